// A text given to an editable sheet that begins with "=" is a formula. This
// module decides whether such a text can be one: the check is of shape only
// (closed quotes, brackets and parentheses, something to compute, no operator
// left dangling), so every formula a spreadsheet application accepts passes,
// including the ones the formula engine does not evaluate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace movir::edit {

// Why `text` (what follows the "=") cannot be a formula; none when it can.
std::optional<std::string> formula_shape_error(std::string_view text);

}  // namespace movir::edit
