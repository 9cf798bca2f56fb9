// Character classes of the formula language over UTF-8 byte spans.
#pragma once

#include <cstddef>
#include <string_view>

namespace movir::calc {

// Number of bytes of Unicode White_Space at the start of `s`.
std::size_t leading_white_space(std::string_view s);

// `s` without Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view s);

// Character classes of defined names.
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);  // general categories Nd, Nl, No

// ASCII-only case folds.
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace movir::calc
