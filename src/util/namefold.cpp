/*
 * Folds names one code point at a time through full upper case and back to lower case.
 */
#include "util/namefold.h"

#include "util/unicode.h"
#include "util/utf8.h"

namespace movir::unicode {

std::string fold_name(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t cp = utf8::decode_next(s, pos);
    // Copied unchanged, which is also what its capital U+1E9E lower-cases to.
    if (cp == U'\u00DF') {
      utf8::append_code_point(out, cp);
      continue;
    }
    char32_t upper[3];
    const int n = to_upper_full(cp, upper);
    for (int i = 0; i < n; ++i) {
      char32_t lower[3];
      to_lower_full(upper[i], lower);
      utf8::append_code_point(out, lower[0]);
    }
  }
  return out;
}

}  // namespace movir::unicode
