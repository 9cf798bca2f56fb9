// Defined names of the workbook part under a row or column edit of one
// sheet: print areas, print titles, filter ranges and user names keep naming
// the same cells. Only the texts of the names change, as stored; the rest of
// the part is copied byte for byte. Never refuses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edit/refshift.h"

namespace movir::edit {

// The workbook part with its defined names following an edit of `sheet`;
// none when no name changed. A name that is a single range of that sheet is
// trimmed as a range ("#REF!" when deleted whole); any other text has its
// references into the sheet shifted wherever they stand. Unqualified
// references and other workbooks' references stay.
std::optional<std::string> fix_defined_names(std::string_view workbook, std::string_view sheet, const ShiftEdit& edit);

}  // namespace movir::edit
