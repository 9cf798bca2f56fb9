// The text runs of one string item or inline string, as the shared-strings
// scan, the cell readers and the diff read them.
#pragma once

#include <cstddef>
#include <string_view>

#include "ooxml/bytefind.h"
#include "ooxml/xml.h"

namespace movir::package {

namespace detail {

inline std::size_t find_in(std::string_view s, std::string_view needle, std::size_t from, std::size_t end) {
  return ooxml::bytes::find(s, needle, from, end);
}

inline std::size_t find_byte_in(std::string_view s, char c, std::size_t from, std::size_t end) {
  return ooxml::bytes::find_byte(s, c, from, end);
}

// After an element-name prefix: the name ends here (space, "/", ">" or the end).
inline bool name_ends(std::string_view s, std::size_t at) {
  return at >= s.size() || ooxml::xml::is_name_end(s[at]);
}

// The next element named exactly `name` ("<t", "<rPh") in [from, end).
inline std::size_t find_element(std::string_view s, std::string_view open, std::size_t from, std::size_t end) {
  while (true) {
    const std::size_t at = find_in(s, open, from, end);
    if (at == std::string_view::npos || name_ends(s, at + open.size())) return at;
    from = at + open.size();
  }
}

}  // namespace detail

// Calls fn(begin, end) for the text of every <t> element of one string item
// or inline string in s[pos, end), in order: rich runs taken, phonetic runs
// (<rPh>) skipped, an element left open running to `end`. Reads the plain
// spelling (sheettext): every tag as it stands.
template <class Fn>
void each_text_run(std::string_view s, std::size_t pos, std::size_t end, Fn&& fn) {
  using detail::find_byte_in, detail::find_element, detail::find_in;
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t phonetic = find_element(s, "<rPh", pos, end);
  while (true) {
    const std::size_t t = find_element(s, "<t", pos, end);
    if (t == npos) return;
    if (phonetic != npos && phonetic < t) {
      // Skip the reading: everything up to the phonetic run's close tag.
      const std::size_t gt = find_byte_in(s, '>', phonetic, end);
      if (gt == npos) return;
      if (s[gt - 1] != '/') {
        const std::size_t close = find_in(s, "</rPh>", gt, end);
        if (close == npos) return;
        pos = close + 6;
      } else {
        pos = gt + 1;
      }
      phonetic = find_element(s, "<rPh", pos, end);
      continue;
    }
    const std::size_t gt = find_byte_in(s, '>', t + 2, end);
    if (gt == npos) return;
    if (s[gt - 1] == '/') {
      pos = gt + 1;
      continue;
    }
    const std::size_t close = find_in(s, "</t>", gt + 1, end);
    if (close == npos) {
      fn(gt + 1, end);
      return;
    }
    fn(gt + 1, close);
    pos = close + 4;
  }
}

}  // namespace movir::package
