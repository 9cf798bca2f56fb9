// Byte-level rewriting of a part as stored: replacements of byte ranges
// gathered in any order and applied in one pass, and the small readings the
// rewrites that splice need (an element's own child, the number it holds).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/rewrite.h"
#include "edit/storedtext.h"
#include "ooxml/elementwalk.h"
#include "ooxml/xml.h"

namespace movir::edit {

// Replacements of byte ranges of one text, gathered in any order and made
// in one pass. A splice lying wholly inside another is left out, the outer
// one replacing its bytes (an element dropped takes the values spliced in
// it along); two that partly overlap cannot both be made, and the text is
// refused rather than written as neither meant it.
class Splices {
 public:
  void add(std::size_t begin, std::size_t end, std::string text) { list_.push_back({begin, end, std::move(text)}); }
  bool empty() const { return list_.empty(); }
  // The text with the splices made; none when two partly overlap.
  std::optional<std::string> apply(std::string_view text) {
    // By place, and at one place the wider first, so that it is the one made.
    std::stable_sort(list_.begin(), list_.end(), [](const Splice& a, const Splice& b) {
      return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    std::string out;
    out.reserve(text.size() + 16 * list_.size());
    std::size_t copied = 0;
    for (const Splice& s : list_) {
      if (s.begin < copied) {
        if (s.end > copied) return std::nullopt;  // reaches past the one made
        continue;                                 // inside it
      }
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

// The number an element's content holds, between optional white space: the
// bytes a new number replaces, and what stays after it. Content read as a
// parser reads it (a reference, a comment in it) is replaced whole, its
// markup kept after the new number.
struct Digits {
  std::size_t begin = 0, end = 0;  // in the text walked
  std::uint32_t value = 0;
  std::string after;
};

// A part's rewrite by its splices: unchanged without any, refused when two
// of them partly overlap.
inline PartRewrite spliced_part(std::string_view part, Splices& splices) {
  if (splices.empty()) return {};
  auto text = splices.apply(part);
  if (!text) return PartRewrite::refused();
  return PartRewrite::rewritten(std::move(*text));
}

// The digits of text[begin, end) between optional white space; none for
// anything else (a sign included) or a value past 32 bits.
inline std::optional<Digits> read_digits(std::string_view text, std::size_t begin, std::size_t end) {
  const auto digits = [](std::string_view t, std::size_t b, std::size_t e) -> std::optional<Digits> {
    while (b < e && ooxml::xml::is_space(t[b])) ++b;
    while (e > b && ooxml::xml::is_space(t[e - 1])) --e;
    if (b == e || e - b > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = b; i < e; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(t[i] - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return Digits{b, e, static_cast<std::uint32_t>(v), {}};
  };
  if (auto d = digits(text, begin, end)) return d;
  const auto read = StoredText::read(text.substr(begin, end - begin));
  if (!read || read->plain()) return std::nullopt;
  auto d = digits(read->text(), 0, read->text().size());
  if (!d) return std::nullopt;
  return Digits{begin, end, d->value, read->write("")};
}

// `value` spliced in place of the number `at` when it differs.
inline void put_digits(Splices& splices, const Digits& at, std::int64_t value) {
  if (value != at.value) splices.add(at.begin, at.end, std::to_string(value) + at.after);
}

// The first element named `local` that stands directly in nodes[parent]
// (a kept element of the same walk); npos when there is none.
inline std::size_t child_of(const std::vector<ooxml::ElementNode>& nodes, std::size_t parent, std::string_view local) {
  for (std::size_t i = parent + 1; i < nodes.size() && nodes[i].element.lt < nodes[parent].end; ++i)
    if (nodes[i].parent == parent && nodes[i].local() == local) return i;
  return ooxml::ElementNode::npos;
}

// The number held by the element nodes[at] (none without one).
inline std::optional<Digits> node_digits(std::string_view text, const std::vector<ooxml::ElementNode>& nodes,
                                         std::size_t at) {
  if (at == ooxml::ElementNode::npos || !nodes[at].closed()) return std::nullopt;
  return read_digits(text, nodes[at].body, nodes[at].close);
}

}  // namespace movir::edit
