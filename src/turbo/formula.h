// Formula reference translation and the system's one conversion of column
// numbers to letters.
#pragma once

#include <cstdint>
#include <string>

namespace movir::turbo {

// 1-based column number to upper-case letters in bijective base 26:
// 1 -> "A", 26 -> "Z", 27 -> "AA", 16384 -> "XFD"; 0 gives "". No upper bound.
std::string column_to_letters(std::uint32_t column);

}  // namespace movir::turbo
