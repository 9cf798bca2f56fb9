/*
 * Passes the formula language's character tests and trimming on to the Unicode helpers.
 */
#include "calc/chars.h"

#include "util/unicode.h"

namespace movir::calc {

std::size_t leading_white_space(std::string_view s) {
  std::string_view t = unicode::trim_white_space(s);
  // The trimmed view points into `s`, so the pointer difference counts bytes.
  return t.empty() ? s.size() : std::size_t(t.data() - s.data());
}

std::string_view trim_white_space(std::string_view s) { return unicode::trim_white_space(s); }

bool is_alphabetic(char32_t cp) { return unicode::is_alphabetic(cp); }

bool is_numeric(char32_t cp) { return unicode::is_numeric(cp); }


}  // namespace movir::calc
