// The markup of a worksheet's cell data that both cell readers, the fast
// scanner and read_excel's, read the same way, so that they refuse the same
// text at the same byte: row and cell start tags with their r, t and s
// attributes, the end tags of rows and cells, the text between two rows and
// the text after the cell data. A fault names a byte of the text and what is
// wrong there (ooxml::PartFault); each reader makes its own error of it.
//
// What is refused is markup that, read on, would lose or misplace a value: a
// start tag holding a '<' outside its quoted values, or whose quoted value
// runs into the next attribute; an end tag not closed by '>'; anything but
// white space, comments and processing instructions between two rows; rows
// or another "</sheetData>" after the cell data. Well-formed text never
// meets these checks but on the paths it already takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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

// Whether a row element starts at p[at].
inline bool row_start_at(std::string_view p, std::size_t at) {
  return p.compare(at, 4, "<row") == 0 && (at + 4 >= p.size() || ooxml::xml::is_name_end(p[at + 4]));
}

// The first row start in p[from, end), npos when none.
std::size_t find_row_start(std::string_view p, std::size_t from, std::size_t end);

// The r, t and s attributes of a start tag; an attribute not there has no
// data (a value given empty still points into the tag).
struct TagAttrs {
  std::string_view r, t, s;
};

// Where a start tag breaks, and how: set by read_start_tag when it gives
// npos (left unset otherwise, so that a tag read whole costs no stores).
struct TagFault {
  enum Kind : std::uint8_t { None, NotClosed, BadAttribute };
  Kind kind;
  std::size_t at;
};

// The fault of start tag `element` ("c", "row") at `f`.
ooxml::PartFault tag_fault(std::string_view element, const TagFault& f);
// Element `element` left open at `at`, where the text goes on.
ooxml::PartFault left_open(std::string_view element, std::size_t at);

namespace detail {
// The value of r="..." in a tag's attribute text where its quoted values,
// paired, gave none: the first r=" after white space, else one that no
// name's byte comes before.
std::optional<std::string_view> bare_ref(std::string_view attrs);
// Whether a single quote comes in p[from, to): the quotes of the tag cannot
// be paired as double quotes alone.
bool single_quote_in(std::string_view p, std::size_t from, std::size_t to);
}  // namespace detail

// A row or cell start tag read in one pass from `from` (just past its
// name): the position of its first '>', with the r, t and s attributes of the
// text before it (each '="' taken with the name before it, a quoted value
// stepped over whole). That '>' ends the tag even inside a quoted value: a
// value cut there is taken as it stands. npos when the tag has no '>' before
// `end`: then `fault` says where it broke, a '<' outside its quoted values or
// a row start inside one (NotClosed), or a quoted value followed by anything
// but white space, '/', '>' or '<' (BadAttribute); with no fault it runs to
// `end`. Pieces are cut at row starts, and a piece that ends in the tag
// finds no '>' either: whatever the cut, the tag breaks at the same byte.
inline std::size_t read_start_tag(std::string_view part, std::size_t from, std::size_t end, TagAttrs& out,
                                  TagFault& fault) {
  const char* p = part.data();
  std::size_t i = from;
  while (true) {
    // Most tags are ` r="A1"`, ` t="s"`, ... then '>': where the next '=' or
    // '>' lies is seen from the bytes at hand, without a search. The letter
    // stepped over is no '<'.
    if (end - i >= 4 && p[i] == ' ' && static_cast<unsigned char>((p[i + 1] | 0x20) - 'a') < 26 && p[i + 2] == '=') {
      i += 2;
    } else if (i >= end || p[i] != '>') {
      // A value runs into what follows it (r="B5 t="s" reads t's name as the
      // end of r's value): the attributes after it would be lost. Only where
      // no single quote makes the pairing of the quotes unsure. (A value is
      // followed here by anything but a space and '>', and its closing quote
      // is the only '"' the tag can stand on here.)
      if (i < end && p[i - 1] == '"' && p[i] != '/' && p[i] != '<' && !ooxml::xml::is_space(p[i]) &&
          !detail::single_quote_in(part, from, i - 1)) {
        fault = TagFault{TagFault::BadAttribute, i};
        return npos;
      }
      i = find_tag_stop(p, i, end, '=');
      if (i < end && p[i] == '<') {
        fault = TagFault{TagFault::NotClosed, i};
        return npos;
      }
    }
    if (i >= end) break;
    if (p[i] == '>') break;
    if (i + 1 >= end || p[i + 1] != '"') {
      ++i;
      continue;
    }
    const std::size_t eq = i;
    std::size_t q = find_tag_stop(p, eq + 2, end, '"');
    if (eq - from >= 2 && ooxml::xml::is_space(p[eq - 2])) {
      const std::string_view value = part.substr(eq + 2, q - eq - 2);
      switch (p[eq - 1]) {
        case 'r': if (!out.r.data()) out.r = value; break;
        case 't': if (!out.t.data()) out.t = value; break;
        case 's': if (!out.s.data()) out.s = value; break;
        default: break;
      }
    }
    if (q >= end) {
      i = q;
      break;
    }
    if (p[q] != '"') {
      if (p[q] == '>') {
        i = q;
        break;
      }
      // A '<' in the value: the value goes on past it, unless a row starts
      // there.
      while (q < end && p[q] == '<') {
        if (row_start_at(part, q)) {
          fault = TagFault{TagFault::NotClosed, q};
          return npos;
        }
        q = find_tag_stop(p, q + 1, end, '"');
      }
      std::string_view* const held[] = {&out.r, &out.t, &out.s};
      for (std::string_view* v : held)
        if (v->data() == p + eq + 2) *v = part.substr(eq + 2, q - eq - 2);
      if (q >= end) {
        i = q;
        break;
      }
      if (p[q] == '>') {
        i = q;
        break;
      }
    }
    i = q + 1;
  }
  if (i >= end) {
    fault = TagFault{TagFault::None, end};
    return npos;
  }
  if (!out.r.data()) {
    if (const auto r = detail::bare_ref(part.substr(from, i - from))) out.r = *r;
  }
  return i;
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

// Where a cell's content p[content, end) ends: `close` at its end tag
// "</c", `after` past that tag's '>' (comments and CDATA sections in it
// stepped over). Fails at the first row start within it (pieces are cut
// there), at an end tag "</c" not closed by '>', or at `end` when the
// content runs there.
struct ContentEnd {
  std::size_t close = npos, after = npos;
};
std::optional<ooxml::PartFault> cell_content_end(std::string_view p, std::size_t content, std::size_t end,
                                                 ContentEnd& out);

// Where the next row begins once a row has ended at `from`: `from` itself
// when a row starts there, `end` when the text [from, end) holds no more
// rows; npos with `fault` set for anything but white space, comments and
// processing instructions before the next row (a comment or instruction
// holding a row start is refused there: pieces are cut at it).
std::optional<ooxml::PartFault> gap_fault(std::string_view p, std::size_t from, std::size_t end, std::size_t& next);
inline std::size_t next_row(std::string_view p, std::size_t from, std::size_t end,
                            std::optional<ooxml::PartFault>& fault) {
  if (from >= end) return end;
  if (row_start_at(p, from)) return from;
  std::size_t next = end;
  fault = gap_fault(p, from, end, next);
  return fault ? npos : next;
}

// A row start, or another "</sheetData>", in the text after the cell data
// p[from, to) (`to`: the root's end tag), comments, CDATA sections and
// processing instructions skipped: the cell data closed before rows that
// every reader would drop.
std::optional<ooxml::PartFault> after_sheet_data_fault(std::string_view p, std::size_t from, std::size_t to);
// The same for a whole part whose cell data ends at `data_end` (its
// "</sheetData>"; nothing for a self-closing one) and whose root closes.
std::optional<ooxml::PartFault> sheet_data_tail_fault(std::string_view part, std::size_t data_end);

}  // namespace movir::ooxml::markup
