/*
 * Scanners for formula text that step over quoted runs and nested brackets, and a method that
 * gives a qualifier's sheet name without its quoting.
 */
#include "edit/formulawalk.h"

namespace movir::edit::formulawalk {

std::size_t skip_quoted(std::string_view f, std::size_t at) {
  const char q = f[at];
  std::size_t i = at + 1;
  while (i < f.size()) {
    if (f[i] == q) {
      if (i + 1 < f.size() && f[i + 1] == q) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return f.size();
}

std::optional<std::size_t> bracket_end(std::string_view f, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < f.size(); ++i) {
    const char c = f[i];
    // A quote takes the next character as written. In [x']] the first closing bracket is skipped
    // and the second brings the depth to 0.
    if (c == '\'') {
      ++i;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return i;
    }
  }
  return std::nullopt;
}

std::string Qualifier::sheet() const {
  if (!quoted) return std::string(written);
  std::string out;
  out.reserve(written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    out += written[i];
    if (written[i] == '\'' && i + 1 < written.size() && written[i + 1] == '\'') ++i;
  }
  return out;
}

}  // namespace movir::edit::formulawalk
