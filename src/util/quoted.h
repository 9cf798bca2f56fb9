// Quoting a user-given text inside a message, shared by native error texts,
// log records and the binding layer's exceptions.
#pragma once

#include <string>
#include <string_view>

namespace movir::text {

// Between double quotes, a backslash before an inner quote or backslash,
// \t \r \n \0 for those controls, and \u{hex} for other non-printable
// characters and combining marks.
std::string quoted(std::string_view text);

}  // namespace movir::text
