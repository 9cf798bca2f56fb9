// The byte-level reading of a worksheet's cell data under the cell walk
// (cellwalk.h), which every consumer of cells goes through: row and cell
// start tags with their r, t and s attributes, the end tags of rows and
// cells, a cell's content, the text between rows and the text after the
// cell data. A fault names a byte of the text and what is wrong there
// (ooxml::PartFault); each consumer makes its own error of it.
//
// What is refused is markup that, read on, would lose or misplace a value: a
// start tag holding a '<' outside its quoted values, or whose quoted value
// runs into the next attribute; an end tag not closed by '>'; text between
// two rows; rows or another end tag of the cell data after it. What only
// the tokenizer can read (a comment in a cell, a prefix, an element between
// rows) is told to the walk, which hands the text to it. Well-formed text
// never meets these checks but on the paths it already takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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
inline std::size_t find_value_end(const char* p, std::size_t i, std::size_t end) {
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
inline bool row_start_at(std::string_view p, std::size_t at, std::string_view prefix = {}) {
  if (prefix.empty())
    return p.compare(at, 4, "<row") == 0 && (at + 4 >= p.size() || ooxml::xml::is_name_end(p[at + 4]));
  const std::size_t n = at + 1 + prefix.size();
  return at < p.size() && p[at] == '<' && p.compare(at + 1, prefix.size(), prefix) == 0 &&
         p.compare(n, 3, "row") == 0 && (n + 3 >= p.size() || ooxml::xml::is_name_end(p[n + 3]));
}

// The first row start in p[from, end) (under `prefix`, as row_start_at),
// npos when none.
std::size_t find_row_start(std::string_view p, std::size_t from, std::size_t end, std::string_view prefix = {});

// The r, t and s attributes of a start tag; an attribute not there has no
// data (a value given empty still points into the tag).
struct TagAttrs {
  std::string_view r, t, s;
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

// A row or cell start tag read in one pass from `from` (just past its
// name): the position of its '>', with the r, t and s attributes (the first
// of each). Blanks are read wherever XML allows them (any run of spaces,
// tabs and line ends between attributes, around '=' and before '>' or
// "/>"): they change no value. npos when the tag is not otherwise in the
// plain spelling (`fault` Unusual) or runs to `end` (`fault` None). A value
// holding a reference is taken as not plain unless `plain` says the text is
// known to be (its values then hold the escapes of '&', '<', '>' and '"').
// The plain spelling, one space before each attribute, is read first; other
// blanks cost only the tags that hold them, and set `*spaced` when given.
inline std::size_t read_start_tag(std::string_view part, std::size_t from, std::size_t end, TagAttrs& out,
                                  TagFault& fault, bool plain = false, bool* spaced = nullptr) {
  const char* p = part.data();
  std::size_t i = from;
  const auto stop = [&](std::size_t at) {
    fault = at >= end ? TagFault{TagFault::None, end} : TagFault{TagFault::Unusual, at};
    return npos;
  };
  const auto note_blanks = [&] {
    if (spaced) *spaced = true;
  };
  while (true) {
    if (i >= end) return stop(end);
    const char c = p[i];
    if (c == '>') return i;
    if (c == '/' && i + 1 < end && p[i + 1] == '>') return i + 1;
    std::size_t n = i + 1;
    if (c != ' ' || n >= end) [[unlikely]] {
      // A tab or line end, and the blanks after it (an indented tag).
      if (!ooxml::xml::is_space(c)) return stop(i);
      note_blanks();
      n = skip_blanks(p, n, end);
      if (n >= end) return stop(end);
      if (p[n] == '>' || p[n] == '/') {
        i = n;
        continue;
      }
    }
    // ` name="value"`: most names are one letter, whose '=' is seen from the
    // bytes at hand.
    std::size_t eq, name_end;
    if (end - n >= 2 && p[n + 1] == '=' && name_start_byte(p[n])) {
      eq = name_end = n + 1;
    } else {
      eq = find_tag_stop(p, n, end, '=');
      if (eq >= end) return stop(end);
      bool name_ok = p[eq] == '=' && name_start_byte(p[n]);
      for (std::size_t k = n + 1; name_ok && k < eq; ++k) name_ok = name_byte(p[k]);
      name_end = eq;
      if (!name_ok) [[unlikely]] {
        // More blanks, then the tag's end (read as above) or a name, which
        // blanks may part from its '='.
        if (ooxml::xml::is_space(p[n])) {
          note_blanks();
          n = skip_blanks(p, n, end);
          if (n >= end) return stop(end);
        }
        if (p[n] == '>' || p[n] == '/') {
          note_blanks();
          i = n;
          continue;
        }
        if (!name_start_byte(p[n])) return stop(n);
        name_end = n + 1;
        while (name_end < end && name_byte(p[name_end])) ++name_end;
        eq = skip_blanks(p, name_end, end);
        if (eq >= end) return stop(end);
        if (p[eq] != '=') return stop(eq);
        if (eq != name_end) note_blanks();
      }
    }
    std::size_t open = eq + 1;
    if (open >= end || p[open] != '"') [[unlikely]] {
      note_blanks();
      open = skip_blanks(p, open, end);
      if (open >= end || p[open] != '"') return stop(open);
    }
    // A reference in a value is decoded by sheettext, which also refuses
    // one that is undefined.
    std::size_t q = find_value_end(p, open + 1, end);
    while (plain && q < end && p[q] == '&') q = find_value_end(p, q + 1, end);
    if (q >= end || p[q] != '"') return stop(q);
    if (name_end == n + 1) {
      // In the part, checked above: no bounds check wanted.
      const std::string_view value(p + open + 1, q - open - 1);
      std::string_view* held = nullptr;
      switch (p[n]) {
        case 'r': held = &out.r; break;
        case 't': held = &out.t; break;
        case 's': held = &out.s; break;
        default: break;
      }
      if (held) {
        // Given twice: which one counts is not for the byte-level code.
        if (held->data()) return stop(n);
        *held = value;
      }
    }
    i = q + 1;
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
                                                 ContentEnd& out);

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
