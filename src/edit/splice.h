// Byte-level rewriting of a part as stored: replacements of byte ranges
// gathered in any order and applied in one pass, and the small readings of
// element text the rewrites that splice need (a child's text, a number
// between blanks).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ooxml/xml.h"

namespace movir::edit {

class Splices {
 public:
  void add(std::size_t begin, std::size_t end, std::string text) { list_.push_back({begin, end, std::move(text)}); }
  bool empty() const { return list_.empty(); }
  std::string apply(std::string_view text) {
    std::sort(list_.begin(), list_.end(), [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(text.size() + 16 * list_.size());
    std::size_t copied = 0;
    for (const Splice& s : list_) {
      out.append(text.substr(copied, s.begin - copied));
      out += s.text;
      copied = s.end;
    }
    out.append(text.substr(copied));
    return out;
  }

 private:
  struct Splice {
    std::size_t begin, end;
    std::string text;
  };
  std::vector<Splice> list_;
};

// The digits of an element's text between optional white space; none for
// anything else (a sign included) or a value past 32 bits.
struct Digits {
  std::size_t begin = 0, end = 0;  // in the text walked
  std::uint32_t value = 0;
};
inline std::optional<Digits> read_digits(std::string_view text, std::size_t begin, std::size_t end) {
  while (begin < end && ooxml::xml::is_space(text[begin])) ++begin;
  while (end > begin && ooxml::xml::is_space(text[end - 1])) --end;
  if (begin == end || end - begin > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return Digits{begin, end, static_cast<std::uint32_t>(v)};
}

// The text of the first child `local` of the span [begin, end) of `text`:
// from after its start tag to its end tag; none when missing or empty.
inline std::optional<std::pair<std::size_t, std::size_t>> child_body(std::string_view text, std::size_t begin,
                                                                     std::size_t end, std::string_view local) {
  const std::string_view span = text.substr(0, end);
  const auto tag = ooxml::xml::find_start_local(span, begin, local);
  if (!tag || !tag->has_end() || tag->self_closing) return std::nullopt;
  const auto close = ooxml::xml::find_close_local(span, tag->gt + 1, local);
  if (!close || close->lt >= end) return std::nullopt;
  return std::pair{tag->gt + 1, close->lt};
}

}  // namespace movir::edit
