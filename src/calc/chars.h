// Character classes of the formula language over UTF-8 byte spans.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include "util/ascii.h"

namespace movir::calc {

// Number of bytes of Unicode White_Space at the start of `s`.
std::size_t leading_white_space(std::string_view s);

// `s` without Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view s);

// Character classes of defined names.
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);  // general categories Nd, Nl, No

// ASCII-only case folds.
inline char ascii_lower(char c) { return ascii::lower(c); }
inline char ascii_upper(char c) { return ascii::upper(c); }
inline bool ascii_iequals(std::string_view a, std::string_view b) { return ascii::iequals(a, b); }
// A copy of `s` with A-Z lowered.
inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace movir::calc
