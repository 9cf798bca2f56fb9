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
// or inline string in s[pos, end), in order: its own text and each rich
// run's, phonetic runs (<rPh>) and elements of another namespace skipped
// whole, whatever they hold, an element left open running to `end`. Reads
// the plain spelling (sheettext), where every '<' opens a tag and an element
// still prefixed is of another namespace.
template <class Fn>
void each_text_run(std::string_view s, std::size_t pos, std::size_t end, Fn&& fn) {
  using detail::find_byte_in, detail::find_in, detail::name_ends;
  constexpr std::size_t npos = std::string_view::npos;
  // Past the element whose start tag begins at s[lt], what it holds
  // included; `end` when it runs there.
  const auto skip = [&](std::size_t lt) {
    std::size_t depth = 0;
    while (true) {
      const std::size_t gt = find_byte_in(s, '>', lt, end);
      if (gt == npos) return end;
      if (s[lt + 1] == '/') --depth;
      else if (s[gt - 1] != '/') ++depth;
      if (depth == 0) return gt + 1;
      lt = find_byte_in(s, '<', gt + 1, end);
      if (lt == npos) return end;
    }
  };
  while (true) {
    const std::size_t lt = find_byte_in(s, '<', pos, end);
    if (lt == npos || lt + 1 >= end) return;
    if (s[lt + 1] == '/') {
      pos = lt + 2;
      continue;
    }
    std::size_t k = lt + 1;
    while (k < end && !name_ends(s, k) && s[k] != ':') ++k;
    if ((k < end && s[k] == ':') || (k - lt == 4 && s.compare(lt, 4, "<rPh") == 0)) {
      pos = skip(lt);
      continue;
    }
    const std::size_t gt = find_byte_in(s, '>', k, end);
    if (gt == npos) return;
    if (k - lt != 2 || s[lt + 1] != 't' || s[gt - 1] == '/') {
      pos = gt + 1;  // a run, its properties, or an empty text: read on inside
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
