/*
 * Answers the character questions of formula text by passing white space and character classes to
 * the shared Unicode helpers, and compares names byte by byte with only ASCII letters folded.
 */
#include "turbo/calc/chars.h"

#include "util/unicode.h"

namespace movir::calc {

std::size_t leading_white_space(std::string_view s) {
  std::string_view t = unicode::trim_white_space(s);
  // An empty trim result means all of `s` is white space, so its full size is the count. Otherwise
  // the trimmed view points into `s` and the pointer distance is the count: two spaces before "A"
  // give 2.
  return t.empty() ? s.size() : std::size_t(t.data() - s.data());
}

std::string_view trim_white_space(std::string_view s) { return unicode::trim_white_space(s); }

bool is_alphabetic(char32_t cp) { return unicode::is_alphabetic(cp); }

bool is_numeric(char32_t cp) { return unicode::is_numeric(cp); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Equal sizes are what keep `b[i]` in range in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace movir::calc
