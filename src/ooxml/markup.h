// The byte-level reading of a worksheet's cell data under the cell walk
// (cellwalk.h), which every consumer of cells goes through: row and cell
// start tags with their r, t and s attributes, the end tags of rows and
// cells, a cell's content and the two bodies nearly every writer gives it,
// the text between rows and the text after the cell data, as stored plain
// or under the prefix the cell data is written under. A fault names a byte
// of the text and what is wrong there (ooxml::PartFault); each consumer
// makes its own error of it.
//
// What is refused is markup that, read on, would lose or misplace a value: a
// start tag holding a '<' outside its quoted values, or whose quoted value
// runs into the next attribute; an end tag not closed by '>'; text between
// two rows; rows or another end tag of the cell data after it. What only
// the tokenizer can read (a comment in a cell, a name the cell data's prefix
// does not spell, an element between rows, an attribute's prefix) is told
// to the walk, which hands the text to it. Well-formed text never meets
// these checks but on the paths it already takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ooxml/bytefind.h"
#include "ooxml/closure.h"
#include "ooxml/xml.h"
#include "util/le.h"

namespace movir::ooxml::markup {

inline constexpr std::size_t npos = std::string_view::npos;
inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;

// 0x80 in each byte of w that is zero, nothing elsewhere (exact: no borrow
// runs from one byte into the next).
inline std::uint64_t zero_bytes(std::uint64_t w) {
  return ~(((w & (kOnes * 0x7F)) + kOnes * 0x7F) | w | (kOnes * 0x7F));
}

// 0x80 in each byte of w that is '<' or '>', nothing elsewhere: zero_bytes
// of w ^ '>' with bit 1, where the two differ, left out of the test.
inline std::uint64_t angle_bytes(std::uint64_t w) {
  const std::uint64_t t = w ^ (kOnes * '>');
  return ~(((t & (kOnes * 0x7D)) + kOnes * 0x7F) | t | (kOnes * 0x7F));
}

// 0x80 in each byte of w that is '"' or '&', nothing elsewhere: as
// angle_bytes, the two differing in bit 2 alone.
inline std::uint64_t quote_amp_bytes(std::uint64_t w) {
  const std::uint64_t t = w ^ (kOnes * '"');
  return ~(((t & (kOnes * 0x7B)) + kOnes * 0x7F) | t | (kOnes * 0x7F));
}

// The first of byte a, '>' and '<' in p[i, end), or end.
inline std::size_t find_tag_stop(const char* p, std::size_t i, std::size_t end, char a) {
  while (end - i >= 8) {
    const std::uint64_t w = le::word64(p + i);
    const std::uint64_t hit = zero_bytes(w ^ (kOnes * static_cast<unsigned char>(a))) | angle_bytes(w);
    if (hit) return i + static_cast<unsigned>(__builtin_ctzll(hit)) / 8;
    i += 8;
  }
  while (i < end && p[i] != a && (p[i] | 0x02) != '>') ++i;
  return i;
}

// The first of '"', '&', '>' and '<' in p[i, end), or end: where a plain
// double-quoted value ends, or stops being plain.
[[gnu::always_inline]] inline std::size_t find_value_end(const char* p, std::size_t i, std::size_t end) {
  while (end - i >= 8) {
    const std::uint64_t w = le::word64(p + i);
    const std::uint64_t hit = quote_amp_bytes(w) | angle_bytes(w);
    if (hit) return i + static_cast<unsigned>(__builtin_ctzll(hit)) / 8;
    i += 8;
  }
  while (i < end && p[i] != '"' && p[i] != '&' && (p[i] | 0x02) != '>') ++i;
  return i;
}

// XML name bytes, ASCII letters, digits and '_', ':', '-', '.' (and any
// byte of a multi-byte character); a name starts with no digit, '-' or '.'.
inline bool name_start_byte(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return static_cast<unsigned>((c | 0x20) - 'a') < 26u || c == '_' || c == ':' || c >= 0x80;
}
inline bool name_byte(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return name_start_byte(ch) || static_cast<unsigned>(c - '0') < 10u || c == '-' || c == '.';
}

// Whether a number's text holds a reference or markup: not its plain
// spelling, which sheettext gives. A plain loop: a value is a few bytes, and
// a library search for either of two bytes scans the set once per byte.
inline bool holds_markup(std::string_view s) {
  for (const char c : s)
    if (c == '&' || c == '<') return true;
  return false;
}

// Whether a row element starts at p[at]: "<row", or, with a prefix ("x:",
// the one a sheet's cell data is written under), "<x:row".
[[gnu::always_inline]] inline bool row_start_at(std::string_view p, std::size_t at, std::string_view prefix = {}) {
  if (prefix.empty())
    return at < p.size() && p.size() - at >= 4 && std::memcmp(p.data() + at, "<row", 4) == 0 &&
           (at + 4 == p.size() || ooxml::xml::is_name_end(p[at + 4]));
  const std::size_t n = at + 1 + prefix.size();
  return at < p.size() && p[at] == '<' && p.compare(at + 1, prefix.size(), prefix) == 0 &&
         p.compare(n, 3, "row") == 0 && (n + 3 >= p.size() || ooxml::xml::is_name_end(p[n + 3]));
}

// Whether an XML declaration starts at p[lt]: "<?" and "xml" in any letter
// case, then a blank, "?" or `end` (no other instruction has that name). A
// parser takes one only as the document's very first text.
inline bool declaration_at(std::string_view p, std::size_t lt, std::size_t end) {
  return end - lt >= 5 && p[lt] == '<' && p[lt + 1] == '?' && (p[lt + 2] | 0x20) == 'x' &&
         (p[lt + 3] | 0x20) == 'm' && (p[lt + 4] | 0x20) == 'l' &&
         (lt + 5 == end || ooxml::xml::is_space(p[lt + 5]) || p[lt + 5] == '?');
}

// The first row start in p[from, end) (under `prefix`, as row_start_at),
// npos when none.
std::size_t find_row_start(std::string_view p, std::size_t from, std::size_t end, std::string_view prefix = {});

// A row start at p[at] in either spelling a sheet whose cell data is written
// under `prefix` may hold: "<row" (an element without a namespace counts as
// the sheet's own) or "<x:row". The tokenizer refuses either wherever pieces
// may not be cut, so the byte-level reading does too.
inline bool any_row_start_at(std::string_view p, std::size_t at, std::string_view prefix) {
  return row_start_at(p, at) || (!prefix.empty() && row_start_at(p, at, prefix));
}
// The first such row start in p[from, end), npos when none.
std::size_t find_any_row_start(std::string_view p, std::size_t from, std::size_t end, std::string_view prefix);

// The namespace prefixes bound around the cell data (prefix, namespace), as
// the text before it declares them.
using Bindings = std::vector<std::pair<std::string, std::string>>;

// Whether an attribute named `name` reads in the byte-level spelling where
// `bound` is in force: a name without a prefix but a namespace declaration
// ("xmlns"), or one under "xml" or a prefix bound there. A declaration
// changes the bindings, and a prefix bound nowhere a parser refuses: both
// are the tokenizer's to read.
bool prefixed_attribute_in_scope(std::string_view name, const Bindings& bound);
// The same for the prefix of such a name ("x14ac" of x14ac:dyDescent).
bool prefix_in_scope(std::string_view prefix, const Bindings& bound);
inline bool attribute_in_scope(std::string_view name, const Bindings& bound) {
  for (const char c : name)
    if (c == ':') return prefixed_attribute_in_scope(name, bound);
  return name != "xmlns";
}

// Whether every attribute of the start tag whose attribute text is `attrs`
// (read whole by read_start_tag) is in scope where `bound` is in force.
bool tag_in_scope(std::string_view attrs, const Bindings& bound);

// The r, t and s attributes of a start tag; an attribute not there has no
// data (a value given empty still points into the tag).
struct TagAttrs {
  std::string_view r, t, s;
  // An attribute whose name holds a prefix (but xml:) or declares a
  // namespace stands in the tag: the caller holds it to the bindings in
  // force (tag_in_scope). Such names are longer than one letter, so the
  // common tag pays nothing for the look.
  bool qualified = false;
  // With `qualified`: the prefix every such attribute is under ("x14ac"),
  // when they share one and declare no namespace, which is then all the
  // caller holds to the bindings (prefix_in_scope), as Excel's rows with
  // their x14ac:dyDescent ask on every row: its offset in the text read and
  // its length, 0 otherwise (the tag's names then looked at whole). Kept
  // small, so that the record a tag is read into for every cell does not
  // grow.
  std::uint8_t prefix_size = 0;
  std::uint32_t prefix_at = 0;
  std::string_view prefix(std::string_view part) const { return part.substr(prefix_at, prefix_size); }
};

// Where a start tag stops being read, and why: set by read_start_tag when
// it gives npos (left unset otherwise, so that a tag read whole costs no
// stores). `Unusual`: the tag is in a spelling the byte-level code does not
// read (a single quote, a '>' or '<' in a value, anything but a blank, '>'
// or "/>" after a quoted value): the caller reads the text through
// sheettext, which refuses it or respells it.
struct TagFault {
  enum Kind : std::uint8_t { None, NotClosed, BadAttribute, Unusual };
  Kind kind;
  std::size_t at;
};

// The fault of start tag `element` ("c", "row") at `f`.
ooxml::PartFault tag_fault(std::string_view element, const TagFault& f);
// Element `element` left open at `at`, where the text goes on.
ooxml::PartFault left_open(std::string_view element, std::size_t at);

// Where the run of XML blanks from p[i] ends, within `end`.
inline std::size_t skip_blanks(const char* p, std::size_t i, std::size_t end) {
  while (i < end && ooxml::xml::is_space(p[i])) ++i;
  return i;
}

namespace detail {

// One step of read_start_tag at p[i], past the attributes read so far, where
// the plain spelling's ` n="` (a one-letter name) does not stand: blanks,
// a longer name, the tag's end, or markup not plain. Gives the position to
// read on from, or with `gt` set the tag's '>' (npos and `fault` when it
// stops). Out of line: tags in the plain spelling rarely come here.
[[gnu::noinline]] std::size_t read_tag_step(std::string_view part, std::size_t i, std::size_t end, TagAttrs& out,
                                            TagFault& fault, bool plain, bool* spaced, std::size_t& gt);

// The value of a one-letter attribute `name` at p[open, q) kept in `out`
// when it is r, t or s; false when that one is given twice (which one
// counts is not for the byte-level code). An attribute named ':' alone is
// noted as one whose name holds a prefix, under no shared one: the tag's
// names are then held to the bindings whole.
[[gnu::always_inline]] inline bool hold_value(TagAttrs& out, char name, std::string_view value) {
  std::string_view* held = nullptr;
  switch (name) {
    case 'r': held = &out.r; break;
    case 't': held = &out.t; break;
    case 's': held = &out.s; break;
    case ':':
      out.qualified = true;
      out.prefix_size = 0;
      return true;
    default: return true;
  }
  if (held->data()) return false;
  *held = value;
  return true;
}

}  // namespace detail

// A row or cell start tag read in one pass from `from` (just past its
// name): the position of its '>', with the r, t and s attributes (the first
// of each). Blanks are read wherever XML allows them (any run of spaces,
// tabs and line ends between attributes, around '=' and before '>' or
// "/>"): they change no value. npos when the tag is not otherwise in the
// plain spelling (`fault` Unusual) or runs to `end` (`fault` None). A value
// holding a reference is taken as not plain unless `plain` says the text is
// known to be (its values then hold the escapes of '&', '<', '>' and '"').
// The plain spelling, one space before each attribute with a one-letter
// name, is read here, four bytes at a time; anything else, blanks and
// longer names, a step at a time out of line (detail::read_tag_step), and
// blanks set `*spaced` when given.
[[gnu::always_inline]] inline std::size_t read_start_tag(std::string_view part, std::size_t from, std::size_t end,
                                                         TagAttrs& out, TagFault& fault, bool plain = false,
                                                         bool* spaced = nullptr) {
  const char* p = part.data();
  std::size_t i = from;
  while (true) {
    // ` n="`: a space, a one-letter name, '=' and a quote, one word compared.
    std::uint32_t w;
    if (end - i >= 5 && (std::memcpy(&w, p + i, 4), (w & 0xFFFF00FFu) == 0x223D0020u) && name_start_byte(p[i + 1])) {
      std::size_t q = find_value_end(p, i + 4, end);
      while (plain && q < end && p[q] == '&') q = find_value_end(p, q + 1, end);
      if (q < end && p[q] == '"') [[likely]] {
        if (!detail::hold_value(out, p[i + 1], std::string_view(p + i + 4, q - i - 4))) {
          fault = TagFault{TagFault::Unusual, i + 1};
          return npos;
        }
        i = q + 1;
        continue;
      }
    }
    if (i < end && p[i] == '>') return i;
    if (i + 1 < end && p[i] == '/' && p[i + 1] == '>') return i + 1;
    std::size_t gt = npos;
    i = detail::read_tag_step(part, i, end, out, fault, plain, spaced, gt);
    if (gt != npos) return gt;
    if (i == npos) return npos;
  }
}

// An end tag whose name ends at p[name_end] (the "</c" or "</row" before it
// matched): the position past its '>', white space allowed before it; npos
// when the name goes on (another element's end tag, "</color" for "</c");
// npos with `broken` set when anything else follows the name, or the tag
// runs to `end`: the end tag is not closed by '>'.
inline std::size_t end_tag_after(std::string_view p, std::size_t name_end, std::size_t end, bool& broken) {
  std::size_t k = name_end;
  if (k < end && p[k] == '>') return k + 1;
  if (k < end && !ooxml::xml::is_space(p[k])) {
    const auto c = static_cast<unsigned char>(p[k]);
    const bool name_goes_on = static_cast<unsigned>((c | 0x20) - 'a') < 26u || static_cast<unsigned>(c - '0') < 10u || c == '_' || c == '-' || c == '.' ||
                              c == ':' || c >= 0x80;
    if (name_goes_on) return npos;
    broken = true;
    return npos;
  }
  while (k < end && ooxml::xml::is_space(p[k])) ++k;
  if (k < end && p[k] == '>') return k + 1;
  broken = true;
  return npos;
}

// The end tag `name` ("c", "row") at `at` not closed by '>'.
ooxml::PartFault end_tag_fault(std::string_view name, std::size_t at);

// The first end tag `head` ("</v") closed by '>', blanks allowed before it,
// in p[from, end): the position of its '<', npos when none. A value's text
// is mostly short and its end tag plain: the first '<' is looked at first.
std::size_t find_end_tag_from(std::string_view p, std::string_view head, std::size_t from, std::size_t end);
// The same once the first '<' is at `lt`.
inline std::size_t find_end_tag_at(std::string_view p, std::string_view head, std::size_t lt, std::size_t end) {
  if (end - lt > head.size() && p.compare(lt, head.size(), head) == 0 && p[lt + head.size()] == '>') return lt;
  return find_end_tag_from(p, head, lt, end);
}
inline std::size_t find_end_tag(std::string_view p, std::string_view head, std::size_t from, std::size_t end) {
  // The first '<' a word at a time: a value is mostly a few words long, too
  // short for a library search to pay for its call; a longer text is left
  // to one.
  if (from >= end) return npos;
  const char* d = p.data();
  std::size_t lt = from;
  for (int words = 0; words < 4 && end - lt >= 8; ++words, lt += 8)
    if (const std::uint64_t hit = zero_bytes(le::word64(d + lt) ^ (kOnes * '<')))
      return find_end_tag_at(p, head, lt + static_cast<unsigned>(__builtin_ctzll(hit)) / 8, end);
  lt = ooxml::bytes::find_byte(p, '<', lt, end);
  return lt == npos ? npos : find_end_tag_at(p, head, lt, end);
}

// In well-formed text in the plain spelling (no comments, instructions or
// CDATA sections: every '<' opens a tag): the position past the element
// whose start tag begins at p[lt], its content and end tag included; `end`
// when it runs there.
std::size_t skip_element(std::string_view p, std::size_t lt, std::size_t end);

namespace detail {

// Whether p[0, N - 1) holds the literal `lit` (its NUL left out), compared
// a word at a time: 7 to 16 bytes as two words that may overlap, so that no
// library call stands in the loop. The caller knows the bytes are there.
template <std::size_t N>
[[gnu::always_inline]] inline bool holds(const char* p, const char (&lit)[N]) {
  constexpr std::size_t n = N - 1;
  static_assert(n >= 7 && n <= 16);
  if constexpr (n == 7) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + 3, 4);
    std::uint32_t la, lb;
    std::memcpy(&la, lit, 4);
    std::memcpy(&lb, lit + 3, 4);
    return a == la && b == lb;
  } else {
    return le::word64(p) == le::word64(lit) && le::word64(p + n - 8) == le::word64(lit + n - 8);
  }
}

// Past the tag p[at, ...) when it is exactly '<' (or "</" with `end_tag`),
// `prefix`, `local` and '>', within `end`; npos otherwise.
[[gnu::always_inline]] inline std::size_t spelled_tag(std::string_view part, std::size_t at, std::size_t end,
                                                      bool end_tag, std::string_view prefix, std::string_view local) {
  const std::size_t lead = end_tag ? 2 : 1;
  const std::size_t n = lead + prefix.size() + local.size() + 1;
  if (at >= end || end - at < n) return npos;
  const char* p = part.data() + at;
  if (p[0] != '<' || (end_tag && p[1] != '/') || p[n - 1] != '>') return npos;
  // A byte at a time: a prefix and a local name are a few bytes, fewer than
  // a library comparison's call costs.
  p += lead;
  for (const char c : prefix)
    if (*p++ != c) return npos;
  for (const char c : local)
    if (*p++ != c) return npos;
  return at + n;
}

}  // namespace detail

// A literal of a few bytes, compared in place a word at a time (up to 24
// bytes; a longer one byte by byte), for text whose spelling is known only
// when the walk begins (a prefix).
class Literal {
 public:
  Literal() = default;
  explicit Literal(std::string text) : s_(std::move(text)) {
    const std::size_t n = s_.size();
    if (n < 8) {
      char w[8] = {};
      std::memcpy(w, s_.data(), n);
      w_[0] = le::word64(w);
      mask_ = n == 0 ? 0 : ~std::uint64_t{0} >> (8 * (8 - n));
    } else if (n <= 24) {
      w_[0] = le::word64(s_.data());
      w_[1] = n > 16 ? le::word64(s_.data() + 8) : 0;
      w_[2] = le::word64(s_.data() + n - 8);
    }
  }
  std::size_t size() const { return s_.size(); }
  // Whether p[0, size()) holds it, `room` bytes being readable from p.
  [[gnu::always_inline]] bool at(const char* p, std::size_t room) const {
    const std::size_t n = s_.size();
    if (room < n) return false;
    if (n < 8) {
      if (room >= 8) return (le::word64(p) & mask_) == w_[0];
    } else if (n <= 24) {
      return le::word64(p) == w_[0] && (n <= 16 || le::word64(p + 8) == w_[1]) && le::word64(p + n - 8) == w_[2];
    }
    for (std::size_t i = 0; i < n; ++i)
      if (p[i] != s_[i]) return false;
    return true;
  }

 private:
  std::string s_;
  std::uint64_t w_[3] = {};
  std::uint64_t mask_ = 0;
};

// The cell data as stored under a prefix ("x:"), the spelling its rows,
// cells and their children carry: the names the byte-level reading compares
// in place, made once per walk.
struct Spelling {
  explicit Spelling(std::string_view x)
      : prefix(x), row_close("</" + prefix + "row"), cell_open("<" + prefix + "c"), v_open("<" + prefix + "v>"),
        v_tail("</" + prefix + "v></" + prefix + "c>"), is_open("<" + prefix + "is><" + prefix + "t>"),
        t_tail("</" + prefix + "t></" + prefix + "is></" + prefix + "c>"), tag(4 + prefix.size()) {}
  std::string prefix;
  Literal row_close, cell_open;  // "</x:row", "<x:c"
  Literal v_open, v_tail;        // "<x:v>", "</x:v></x:c>"
  Literal is_open, t_tail;       // "<x:is><x:t>", "</x:t></x:is></x:c>"
  std::size_t tag;               // the length of "<x:is>", "</x:v>" and "</x:t>"
};

// The two bodies nearly every writer gives a cell, "<v>text</v></c>" and
// "<is><t>text</t></is></c>" (under the cell data's prefix as stored,
// `spelled`: "<x:v>text</x:v></x:c>"), their text holding no markup: where
// the parts of the one found lie. `inner` is the <v> element whole, or the
// content of the <is> ("<t>text</t>"); `close` is the cell's end tag,
// `after` past it.
struct CommonBody {
  bool value = false;  // "<v>"; else an inline string
  std::size_t text = 0, text_end = 0;
  std::size_t inner = 0, inner_end = 0;
  std::size_t close = 0, after = 0;
};

// Whether the cell content p[content, end) is one of the common bodies,
// read in one pass; `out` then says where its parts lie. Every reading of a
// cell's body, fast or full, recognises them here. `spelled`: as stored
// under a prefix; none for the plain spelling, whose names are compared as
// constants.
[[gnu::always_inline]] inline bool common_body(std::string_view part, std::size_t content, std::size_t end,
                                              const Spelling* spelled, CommonBody& out) {
  const char* p = part.data();
  if (content >= end || end - content < 3 || p[content] != '<') return false;
  if (!spelled) {
    if (p[content + 1] == 'v' && p[content + 2] == '>') {
      const std::size_t text = content + 3;
      const std::size_t lt = ooxml::bytes::find_byte(part, '<', text, end);
      if (lt == npos || end - lt < 8 || !detail::holds(p + lt, "</v></c>")) return false;
      out = CommonBody{true, text, lt, content, lt + 4, lt + 4, lt + 8};
      return true;
    }
    if (end - content < 7 || !detail::holds(p + content, "<is><t>")) return false;
    const std::size_t text = content + 7;
    const std::size_t lt = ooxml::bytes::find_byte(part, '<', text, end);
    if (lt == npos || end - lt < 13 || !detail::holds(p + lt, "</t></is></c>")) return false;
    out = CommonBody{false, text, lt, content + 4, lt + 4, lt + 9, lt + 13};
    return true;
  }
  const Spelling& sp = *spelled;
  const bool value = sp.v_open.at(p + content, end - content);
  if (!value && !sp.is_open.at(p + content, end - content)) return false;
  const std::size_t text = content + (value ? sp.v_open.size() : sp.is_open.size());
  const std::size_t lt = ooxml::bytes::find_byte(part, '<', text, end);
  if (lt == npos) return false;
  if (value) {
    if (!sp.v_tail.at(p + lt, end - lt)) return false;
    out = CommonBody{true, text, lt, content, lt + sp.tag, lt + sp.tag, lt + sp.v_tail.size()};
    return true;
  }
  if (!sp.t_tail.at(p + lt, end - lt)) return false;
  const std::size_t close = lt + sp.t_tail.size() - sp.tag;
  out = CommonBody{false, text, lt, content + sp.tag, lt + sp.tag, close, lt + sp.t_tail.size()};
  return true;
}

// The text of an inline string's content `is` when it is one text element
// of the cell data's own, "<t>text</t>" (as stored under the prefix:
// "<x:t>text</x:t>"), its text holding no markup: the text's place within
// `is`; none for any other content (text runs, phonetic runs).
inline std::optional<std::pair<std::size_t, std::size_t>> lone_text(std::string_view is, std::string_view prefix) {
  const std::size_t text = detail::spelled_tag(is, 0, is.size(), false, prefix, "t");
  if (text == npos) return std::nullopt;
  const std::size_t lt = is.find('<', text);
  if (lt == npos || detail::spelled_tag(is, lt, is.size(), true, prefix, "t") != is.size()) return std::nullopt;
  return std::pair<std::size_t, std::size_t>{text, lt};
}

// Where a cell's content p[content, end) ends: `close` at its end tag
// "</c", `after` past that tag's '>' (comments and CDATA sections in it
// stepped over). Fails at the first row start within it (pieces are cut
// there), at an end tag "</c" not closed by '>', or at `end` when the
// content runs there.
// `unusual`: the content is not in a spelling the byte-level readers read,
// or not well-formed (a comment, instruction or CDATA section, a tag not
// plain but for its blanks, a formula's tag with blanks other than one
// space before each attribute, blanks in the end tag of a text or formula,
// a prefixed name, a reference in a tag, an end tag of no open element, a
// cell inside it, markup inside a value, text or formula): the caller reads
// the text through sheettext.
struct ContentEnd {
  std::size_t close = npos, after = npos;
  bool unusual = false;
};
std::optional<ooxml::PartFault> cell_content_end(std::string_view p, std::size_t content, std::size_t end,
                                                 ContentEnd& out, const Spelling* spelled = nullptr,
                                                 const Bindings* bound = nullptr);

// Whether the cell data's end tag ("</sheetData", or "</x:sheetData" under
// the prefix x:, closed by '>') stands at p[at]: past its '>', or npos.
std::size_t data_end_tag_after(std::string_view p, std::size_t at, std::size_t end, std::string_view prefix = {});

// Where the next row begins once a row has ended at `from`, in `next`:
// `end` when the text [from, end) holds no more rows, or the '<' of the cell
// data's end tag (under `prefix`, as stored) when that comes first. Blanks,
// comments and processing instructions are stepped over (a comment or
// instruction holding a row start is refused there: pieces are cut at it),
// and so, in the plain spelling, is an element of another namespace; text is
// refused, and so, in the plain spelling, is an end tag but a row's, which
// closes the cell data there as the tokenizer reads it. Any other markup as
// stored is for the tokenizer to read: `next` npos and no fault.
std::optional<ooxml::PartFault> gap_fault(std::string_view p, std::size_t from, std::size_t end, std::size_t& next,
                                          bool plain, std::string_view prefix = {});

// Past the end of the comment, CDATA section or processing instruction that
// begins at p[lt], its close found before `to`: 0 when none begins there,
// npos when it is not closed.
std::size_t aside_end(std::string_view p, std::size_t lt, std::size_t to);

// Whether a comment, CDATA section or instruction begun in p[0, at) is
// still open at `at`, as far as p shows.
bool aside_open_at(std::string_view p, std::size_t at);

// A row start, or another end tag of the cell data (`close`: "</sheetData"
// under the start tag's prefix), in the text after the cell data p[from,
// to) (`to`: the root's end tag), comments, CDATA sections and processing
// instructions skipped: the cell data closed before rows that every reader
// would drop.
std::optional<ooxml::PartFault> after_sheet_data_fault(std::string_view p, std::size_t from, std::size_t to,
                                                       std::string_view close = kSheetDataEndName);
// The same for a whole part whose cell data ends at `data_end` with its end
// tag `close` (nothing for a self-closing one) and whose root closes.
std::optional<ooxml::PartFault> sheet_data_tail_fault(std::string_view part, std::size_t data_end,
                                                      std::string_view close = kSheetDataEndName);

}  // namespace movir::ooxml::markup
