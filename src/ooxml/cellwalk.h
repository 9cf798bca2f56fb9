// The one walk of a worksheet's cell data. Every consumer of cells takes
// its rows and cells from it: both sheet readers (their fast loops and their
// reading of respelled text alike), the editor's cell reads and
// dependency_query (model/sheetcells), the cells the editor rewrites and
// their formulas, the diff and validation. Where the cell data lies and
// where it ends, where each row and cell begins and ends, each row's number
// and each cell's column, and which children of a cell are its value, its
// formula and its inline string are found here only, so that a spelling is
// read the same by all of them and text they refuse is refused by all of
// them at the same byte, for the same cause. What a consumer makes of a
// cell (a typed value, a finding) stays its own.
//
// The walk reads text in one of two states:
// - as stored (`plain` false): the spelling nearly every writer gives is
//   read at byte level, in place, under the prefix the cell data is written
//   under when it has one ("<x:row>", "<x:c>", "<x:v>": the names compared
//   as they stand, the common bodies as words, markup::Spelling), and with
//   each attribute's prefix held to the bindings around the cell data when
//   the caller gives them; anything else (a comment, a CDATA section, a name
//   without the cell data's prefix or under another, an element of another
//   namespace, markup before the first row, a tag not plain but for its
//   blanks, a namespace declared on a row or cell, an attribute under a
//   prefix bound nowhere) stops the walk with Step::Unusual, and the caller
//   reads the text from there on through the tokenizer, which refuses it or
//   respells it;
// - in the plain spelling (`plain` true), which the tokenizer gives: every
//   '<' opens a tag, elements of the sheet's own namespace carry no prefix,
//   and an element still prefixed is of another namespace, stepped over
//   whole wherever it stands.
// The cell data ends at its own end tag, which the walk of its rows meets
// (first_row, next_row): a walk that may meet it runs to the text's end. A
// fault the walk finds itself (a row or cell left open, an end tag not
// closed by '>', text between two rows) is the one the tokenizer gives for
// the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/bytefind.h"
#include "ooxml/closure.h"
#include "ooxml/limits.h"
#include "ooxml/markup.h"
#include "ooxml/xml.h"
#include "ooxml/xmltext.h"
#include "ooxml/xmlwalk.h"
#include "util/le.h"
#include "util/numparse.h"
#include "util/result.h"

namespace movir::ooxml::cellwalk {

inline constexpr std::size_t npos = std::string_view::npos;

// The walk reads text as stored without looking at it for UTF-8; its
// consumers look once this much of it is read, at a row's end: still in the
// first-level cache, and the look's start and end paid once for many rows.
inline constexpr std::size_t kUtf8Stretch = 8192;

// Where a worksheet's cell data lies: its start tag's '<', its content
// [begin, end) and its end tag [end, after) (all `begin` when the start tag
// closes itself), and the start tag's name as written, a prefix included.
struct CellData {
  std::size_t lt = 0, begin = 0, end = 0, after = 0;
  bool self_closing = false;
  std::string_view name;
  // Its end tag's '<', '/' and name ("</sheetData").
  std::string end_tag() const { return "</" + std::string(name); }
  // The prefix its name is written under, with its colon ("x:"), or none:
  // as stored, the sheet's rows, cells and their children are read under it.
  std::string_view prefix() const {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon + 1);
  }
};

// Where a worksheet's cell data begins: the first child of the root that is
// the sheet's namespace's sheetData, under any prefix, found by the
// tokenizer over the text before it. Its end is left to the walk of its rows,
// which meets its own end tag (Walk::next_row): `end` and `after` are the
// text's end for one that does not close itself. None when the text has no
// cell data and closes its root; otherwise the text's first fault before
// it, or a root that does not close. Costs a walk of the text before it.
Result<std::optional<CellData>, PartFault> cell_data_at(std::string_view text);
// The same as the readers' error naming part `part`.
Result<std::optional<CellData>, TurboError> cell_data_at(std::string_view text, std::string_view part);

// The cell data with its end, where the walk of it meets its own end tag
// (one named like it in a comment, a section or an element of another
// namespace is none): cell_data_at, then the walk of its rows and cells as
// stored, as the readers take it, and where that stops short of the end (a
// spelling it leaves to the tokenizer, a fault), the tokenizer's walk of the
// cell data, whose first fault it gives, as it gives a cell data left open
// or a root that does not close. A consumer that walks the rows itself takes
// cell_data_at; one that has the whole part in the plain spelling, the place
// its walk found (located).
Result<std::optional<CellData>, PartFault> locate(std::string_view text);
// The same as the readers' error naming part `part`.
Result<std::optional<CellData>, TurboError> locate(std::string_view text, std::string_view part);

// The cell data where the walk that wrote a plain spelling placed it.
CellData located(std::string_view plain, const xmlwalk::DataPlace& place);

// A row or cell start tag: its '<', its '>' (that of "/>" for one that
// closes itself) and its r, t and s attributes. Its attribute text is
// [lt + 1 + name length, gt).
struct Tag {
  std::size_t lt = 0, gt = 0;
  markup::TagAttrs attrs;
  bool self_closing = false;
  // A row's number, 1-based: the one its r gives (`numbered`), else the one
  // after the row before it in the walk (1 for a walk's first row; a walk
  // begun past the cell data's start counts from there). A cell's column,
  // 1-based: the one its r gives, else the one after the cell before it in
  // its row.
  std::uint64_t number = 0;
  bool numbered = false;
  std::uint64_t column = 0;
  // A cell's: how many letters its r begins with, when they give its column
  // (its row's digits follow them); 0 otherwise.
  std::uint8_t letters = 0;
};

// The row a cell's r names, 1-based, as every consumer places the cell:
// there, whatever row element holds it. None when its r gives no row (none,
// no digits, row 0): the cell is on its row element's row.
std::optional<std::uint64_t> cell_row(const Tag& cell);

// A row's number as its r gives it, read as XML Schema reads an
// unsignedInt: the blanks around it collapsed, a '+' allowed, its digits
// (saturating past 2^64 - 1, which every consumer takes for past the sheet's
// limit). None for an r that gives none (empty, or anything else): the row
// is the one after the row before it.
namespace detail {
std::optional<std::uint64_t> collapsed_row_number(std::string_view r);
}  // namespace detail
// Inline: nearly every writer gives the digits alone, read in the walk's loop.
inline std::optional<std::uint64_t> row_number(std::string_view r) {
  if (const auto n = num::parse_digits_saturating(r)) return n;
  return detail::collapsed_row_number(r);
}

// The cause a row numbered past the sheet's last row is refused for, by
// every consumer at the row's start: "row number 1048577 exceeds the sheet
// limit of 1048576", the number as its r writes it (its blanks, a '+' and
// leading zeros left out). None for an r within the sheet, or one that gives
// no number (the row then follows the row before it).
std::optional<std::string> row_past_sheet(std::string_view r);

// The cause a cell whose reference names a row past the sheet's last row is
// refused for, by every consumer at the cell's start, whatever row holds
// it: "row number 1048577 exceeds the sheet limit of 1048576", the digits as
// its r writes them (leading zeros left out). None for a cell within the
// sheet, or one whose r gives no row.
std::optional<std::string> cell_past_sheet(std::string_view r);

// A cell reference as every consumer reads it, the blanks around it
// collapsed and a '$' before its letters or digits passed over: its column
// from one to three letters of either case, 1-based (0 for none: without
// leading letters, or with more than three, the cell is the one after the
// cell before it), and the row its digits give (none without digits).
struct CellRef {
  std::uint64_t column = 0;
  std::optional<std::uint64_t> row;
};
CellRef cell_ref(std::string_view r);

// A cell's boolean text: "1", "0", "true" or "false", as XML Schema spells
// a boolean, its references decoded and the blanks around it collapsed;
// none for anything else ("TRUE", "True", "yes"), which every consumer reads
// as no value.
std::optional<bool> cell_boolean(std::string_view s);

// A stretch of the walked text; none when `begin` is npos.
struct Span {
  std::size_t begin = npos, end = npos;
  explicit operator bool() const { return begin != npos; }
  // Within `p`, as every span the walk gives is: no bounds check.
  std::string_view of(std::string_view p) const { return std::string_view(p.data() + begin, end - begin); }
};

// What a cell holds, as its own children (of the main namespace; an element
// of another namespace is stepped over whole, whatever it holds).
struct Body {
  std::size_t close = npos, after = npos;  // its end tag's '<', and past its '>'
  Span value;          // the text of its <v>, references undecoded; none without one or for <v/>
  Span value_element;  // its <v> whole, start and end tags included; none without one
  Span formula_attrs;  // the attribute text of its <f>; none without one
  Span formula_element;  // its <f> whole, start and end tags included; none without one
  Span formula;        // the formula's text, undecoded; empty for <f .../>
  Span inline_string;  // the content of its <is>; none without one, empty for <is/>
};

enum class Step : std::uint8_t {
  Item,     // a row, a cell or a body was read
  End,      // no more rows, or the row's end tag (`pos` past it)
  Fault,    // text refused: fault() says where and why
  Unusual,  // as stored, a spelling the walk leaves to the tokenizer
};

// A decimal's text read from p[i, end): an optional "-", digits and an
// optional "." with more digits, as nearly every cell number is written.
struct DecimalText {
  std::size_t end = 0;                  // where the text stopped
  std::uint64_t m = 0;                  // all the digits as one integer
  std::size_t whole = 0, fraction = 0;  // digits before and after the point
  bool negative = false, point = false;
  // The value when it can be made exactly from the digits: at most 19 of
  // them making an integer of at most 2^53 and at most 22 after the point,
  // so that the integer and the power of ten are exact doubles and one
  // division rounds correctly, giving what the full number reader gives.
  std::optional<double> exact() const;
};
DecimalText read_decimal(const char* p, std::size_t i, std::size_t end);

// A cell's number text as a number, its references decoded and the blanks
// around it collapsed as XML Schema collapses them ("1&#10;" is 1): the
// short way for a plain decimal, the full reader (num::parse_f64) for
// anything else; none when it is none, which every consumer reads as no
// value.
std::optional<double> cell_number(std::string_view s);

// A cell of a row in the plain spelling: its element, and its own formula
// element when it has one (both placed in the walked text); its column as
// the walk numbers it (the one its r gives, else the one after the cell
// before it in its row), and its r value (none without one).
struct PlainCell : ElementSpan {
  std::optional<ElementSpan> formula;
  std::uint64_t column = 0;
  Span r;
  // The formula placed in the cell element rather than in the walked text.
  std::optional<ElementSpan> formula_in_cell() const {
    if (!formula) return std::nullopt;
    ElementSpan f = *formula;
    for (std::size_t* at : {&f.begin, &f.tag_end, &f.inner_end, &f.end}) *at -= begin;
    return f;
  }
};

// The cells of one row of text in the plain spelling, as the walk finds
// them (the editor rewrites cells where they are found this way): the row's
// content goes on at `from` and its end tag's '<' is at `row_end`. A `<c>`
// inside an element of another namespace is none of the row's, nor is an
// `<f>` inside one in a cell the cell's formula. Each cell goes into `out`
// (its body ends at its own end tag); false when the walk stopped before
// the row's end, the cells before that given.
bool plain_row_cells(std::string_view text, std::size_t from, std::size_t row_end, std::vector<PlainCell>& out);

// The formula element of one cell element in the plain spelling (`cell`
// from its '<' to past its end tag), as plain_row_cells gives it. None
// without one.
std::optional<ElementSpan> plain_cell_formula(std::string_view cell);

class Walk {
 public:
  // `p[0, end)` is walked (a piece of cell data cut between rows, or the
  // whole of it, `end` then at the cell data's end tag or past it); `plain`:
  // the text is in the plain spelling. As stored (`plain` false): `prefix`
  // is the prefix the cell data is written under ("x:", CellData::prefix),
  // under which its rows, cells, their children and its end tag are read in
  // place, compared as they stand; `bound`, when given, the prefixes bound
  // around the cell data, to which an attribute's prefix is held (one bound
  // nowhere, or a namespace declared on a row or cell, is the tokenizer's).
  Walk(std::string_view p, std::size_t end, bool plain, std::string_view prefix = {},
       const markup::Bindings* bound = nullptr);

  std::string_view text() const { return p_; }
  // The fault of the last Step::Fault.
  const PartFault& fault() const { return fault_; }

  // The first row start in [from, end), in `at` (End when there is none, or
  // at the cell data's end tag, `at` then at its '<'). Text before it is
  // passed over, as text before the cell data's first row; as stored, markup
  // there is Unusual (a comment may hold the row start found, or an element
  // of the sheet's namespace may be a row).
  Step first_row(std::size_t from, std::size_t& at) const;

  // The row start tag at `at`.
  Step row(std::size_t at, Tag& out);

  // Where the next row begins once a row has ended at `from`: in `at`, or
  // End when the text holds no more rows, `at` then at the cell data's end
  // tag ('<') or at the walked text's end. Only blanks, comments and
  // instructions (and, in the plain spelling, elements of another
  // namespace) may stand between two rows.
  Step next_row(std::size_t from, std::size_t& at);

  // Rows numbered before this walk's first: its rows without r follow
  // row `number`.
  void follow_row(std::uint64_t number) { last_row_ = number; }

  // The next cell of a row whose content goes on at `pos`: its start tag in
  // `out`, `pos` then just past it; or End at the row's end tag, `pos` then
  // past that.
  Step cell(std::size_t& pos, Tag& out);

  // The body of a cell whose start tag does not close itself.
  Step body(const Tag& cell, Body& out);

  // The common bodies (markup::common_body: "<v>text</v></c>" and
  // "<is><t>text</t></is></c>", under the prefix as stored) right after the
  // start tag ('>' at `gt`): true with `out` as body() would give it; false,
  // having read nothing, for any other body. The two below read the same
  // bodies of a number and of an inline string as they step over them,
  // reading the number or looking for what decoding would change on the
  // way, and give the position of their cell's end tag (npos, having read
  // nothing, for any other body).
  bool common_body(std::size_t gt, Body& out) const;
  // A number written as a plain decimal (read_decimal: an optional '-',
  // digits, a point and digits), its value; one written otherwise (an
  // exponent, blanks) is left to common_body and cell_number.
  std::size_t number_body(std::size_t gt, std::optional<double>& value) const;
  // An inline string's text, and whether any byte of it is one decoding
  // would change ('&', '_', a carriage return).
  std::size_t inline_body(std::size_t gt, Span& text, bool& special) const;

 private:
  std::size_t child(std::size_t lt, std::size_t stop, Body& out) const;
  // The start tag `name` ("row", "c", under the prefix as stored) at `lt`.
  Step start_tag(std::string_view name, std::size_t lt, Tag& out);
  // Whether the qualified attributes of a start tag whose attribute text is
  // p[from, to) are in scope where bound_ is in force. A prefix found bound
  // is kept (in_scope_): Excel writes x14ac:dyDescent on every row.
  bool in_scope(const markup::TagAttrs& attrs, std::size_t from, std::size_t to);
  // Excel writes the same attributes after r on every row (spans="1:8"
  // x14ac:dyDescent="0.25"), or two in turn where its rows' spans alternate.
  // A row read whole whose r, digits only, comes first keeps the text after
  // it (a RowTail: up to its '>', when that is eight bytes or more, and what
  // it held) in one of two slots, the older replaced; a later row whose
  // digits are followed by the same bytes as either reads as that one did,
  // its tail not read again: a tag's reading depends on its bytes alone.
  void keep_row_tail(std::size_t at, const Tag& row);
  bool repeated_row(std::size_t at, Tag& out) const;
  // The names the walk compares as stored, under the prefix.
  std::string_view row_name() const { return prefix_.empty() ? std::string_view("row") : std::string_view(row_); }
  std::string_view cell_name() const { return prefix_.empty() ? std::string_view("c") : std::string_view(cell_); }
  // Under a prefix, the readers of the common bodies that compare it.
  std::size_t prefixed_number_body(std::size_t gt, std::optional<double>& value) const;
  std::size_t prefixed_inline_body(std::size_t gt, Span& text, bool& special) const;

  Step fail(PartFault f) {
    fault_ = std::move(f);
    return Step::Fault;
  }

  const markup::Spelling* spelled() const { return spelled_ ? &*spelled_ : nullptr; }

  std::string_view p_;
  std::size_t end_;
  bool plain_;
  std::string_view prefix_;
  const markup::Bindings* bound_;
  // Under a prefix: the names compared in place, and "x:row", "x:c" and the
  // end tags a cell's children close with, "</x:v", "</x:f>", "</x:is".
  std::optional<markup::Spelling> spelled_;
  std::string row_, cell_, v_close_, f_close_, is_close_;
  std::uint64_t last_row_ = 0, last_col_ = 0;
  std::string_view in_scope_;  // the last prefix found bound (in p_)
  struct RowTail {
    std::string_view text;  // in p_; empty: none kept
    markup::TagAttrs attrs;
  };
  RowTail row_tails_[2];
  unsigned next_tail_ = 0;  // the slot the next tail kept replaces
  PartFault fault_;
};

// A row of cell data in the plain spelling: its element (its end tag,
// `inner_end` and `end`, placed once its cells are walked: npos until then;
// both `tag_end` for a row that closes itself), its number as the walk gives
// it, its r value (none without one), and where the row after it begins (the
// text's end after the last row).
struct PlainRow : ElementSpan {
  std::uint64_t number = 0;
  Span r;
  std::size_t next = 0;
};

// The rows of cell data in the plain spelling, in document order, as the
// walk finds and numbers them: the editor rewrites rows and cells where they
// are found this way, and nowhere else. `text` runs from the cell data's
// content or a row start to a row start or the cell data's end tag, as the
// pieces the editor holds a worksheet in do; `previous` is the number of the
// row before it, so that numbering goes on across pieces. A row's cells are
// walked only when asked for: a row passed over costs the search for the
// next row start.
class PlainRows {
 public:
  explicit PlainRows(std::string_view text, std::uint64_t previous = 0);
  // The next row, its start tag read and numbered; false past the last row,
  // or where the walk stops (broken()).
  bool next(PlainRow& row);
  // The cells of the row next() gave last (none for one that closes itself),
  // its end placed; false when the walk stops before the row's end tag.
  bool cells(PlainRow& row, std::vector<PlainCell>& out);
  // The number of the last row given (`previous` before the first).
  std::uint64_t last() const { return last_; }
  bool broken() const { return broken_; }

 private:
  Walk walk_;
  std::size_t at_;
  std::uint64_t last_;
  bool broken_ = false;
};

// Inline definitions follow: the sheet readers' fast loops instantiate
// them, so that no call stands between a cell and the next.

namespace detail {

inline constexpr std::uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Exact powers of ten: each is a double as written.
inline constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Reads the run of decimal digits at p[i..end) into m (m = m * 10^k + the
// run, wrapping past 19 digits, which the caller refuses by count), eight
// at a time while the text has room; gives the run's end.
[[gnu::always_inline]] inline std::size_t digit_run(const char* p, std::size_t i, std::size_t end, std::uint64_t& m) {
  using markup::kOnes;
  while (end - i >= 8) {
    const std::uint64_t w = le::word64(p + i);
    // A byte is a digit when its high nibble is 3 and adding 6 keeps it so; a
    // carry out of a byte starts only at a non-digit and so never touches
    // the digits before it.
    const std::uint64_t high = (w & (kOnes * 0xF0)) ^ (kOnes * 0x30);
    const std::uint64_t six = ((w + kOnes * 0x06) & (kOnes * 0xF0)) ^ (kOnes * 0x30);
    const std::uint64_t other = ~markup::zero_bytes(high | six) & (kOnes * 0x80);
    const unsigned k = other ? static_cast<unsigned>(__builtin_ctzll(other)) / 8 : 8;
    if (k == 0) return i;
    // The k digits moved to the top, zeros (leading zeros) below them, then
    // combined pairwise: 2, 4, then 8 digits per lane.
    std::uint64_t v = (w & (kOnes * 0x0F)) << (8 * (8 - k));
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
    v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
    m = m * kPow10[k] + v;
    i += k;
    if (k < 8) return i;
  }
  while (i < end && static_cast<unsigned char>(p[i] - '0') < 10) m = m * 10 + static_cast<unsigned>(p[i++] - '0');
  return i;
}

}  // namespace detail

[[gnu::always_inline]] inline std::optional<double> DecimalText::exact() const {
  // A point needs digits on both sides.
  if (point && (whole == 0 || fraction == 0)) return std::nullopt;
  const std::size_t digits = whole + fraction;
  if (digits == 0 || digits > 19 || fraction > 22 || m > (std::uint64_t{1} << 53)) return std::nullopt;
  const double v = static_cast<double>(m) / detail::kExactTens[fraction];
  return negative ? -v : v;
}

[[gnu::always_inline]] inline DecimalText read_decimal(const char* p, std::size_t i, std::size_t end) {
  DecimalText d;
  d.negative = i < end && p[i] == '-';
  i += d.negative;
  const std::size_t int_start = i;
  // The whole part is mostly a few digits: read by hand, the rest of a long
  // one eight at a time.
  while (i < end && i - int_start < 4 && static_cast<unsigned char>(p[i] - '0') < 10)
    d.m = d.m * 10 + static_cast<unsigned>(p[i++] - '0');
  if (i - int_start == 4) i = detail::digit_run(p, i, end, d.m);
  d.whole = i - int_start;
  if (i < end && p[i] == '.') {
    d.point = true;
    const std::size_t frac_start = ++i;
    i = detail::digit_run(p, i, end, d.m);
    d.fraction = i - frac_start;
  }
  d.end = i;
  return d;
}

[[gnu::always_inline]] inline Step Walk::start_tag(std::string_view name, std::size_t lt, Tag& out) {
  markup::TagFault tf;
  out.lt = lt;
  out.attrs = {};
  out.gt = markup::read_start_tag(p_, lt + 1 + name.size(), end_, out.attrs, tf, plain_);
  if (out.gt == npos) {
    if (tf.kind == markup::TagFault::Unusual && !plain_) return Step::Unusual;
    return fail(tf.kind ? markup::tag_fault(name, tf) : markup::left_open(name, end_));
  }
  // An attribute under a prefix bound nowhere, or a namespace declared here,
  // as stored: the tokenizer's to read.
  if (out.attrs.qualified && bound_ && !in_scope(out.attrs, lt + 1 + name.size(), out.gt)) [[unlikely]]
    return Step::Unusual;
  out.self_closing = p_[out.gt - 1] == '/';
  return Step::Item;
}

[[gnu::always_inline]] inline Step Walk::row(std::size_t at, Tag& out) {
  if (!repeated_row(at, out)) {
    const Step step = start_tag(row_name(), at, out);
    if (step != Step::Item) return step;
    // `<row r="1"` and a tail of eight bytes: no shorter tag is kept.
    if (out.gt - at >= 17 + prefix_.size()) keep_row_tail(at, out);
  }
  const std::optional<std::uint64_t> given = out.attrs.r.data() ? row_number(out.attrs.r) : std::nullopt;
  if (given && *given > kMaxRows) [[unlikely]]
    return fail(unreadable_at(at, *row_past_sheet(out.attrs.r)));
  out.numbered = given.has_value();
  out.number = given ? *given : last_row_ + 1;
  last_row_ = out.number;
  last_col_ = 0;
  return Step::Item;
}

namespace detail {

// Whether a[0, n) and b[0, n) hold the same bytes, n at least 8, compared a
// word at a time in place: a row's tail is a few words long, too short for
// a library call to pay for itself.
[[gnu::always_inline]] inline bool same_words(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; n - i > 8; i += 8)
    if (le::word64(a + i) != le::word64(b + i)) return false;
  return le::word64(a + n - 8) == le::word64(b + n - 8);
}

}  // namespace detail

[[gnu::always_inline]] inline bool Walk::repeated_row(std::size_t at, Tag& out) const {
  if (row_tails_[0].text.empty()) return false;
  const char* p = p_.data();
  const std::size_t value = at + 1 + row_name().size() + 4;  // past ` r="`
  if (value >= end_ || le::word32(p + value - 4) != le::word32(" r=\"")) return false;
  std::size_t k = value;
  while (k < end_ && static_cast<unsigned char>(p[k] - '0') < 10) ++k;
  if (k == value || k >= end_ || p[k] != '"') return false;
  const std::size_t tail = k + 1;
  for (const RowTail& kept : row_tails_) {
    const std::string_view t = kept.text;
    if (t.empty() || end_ - tail < t.size() || !detail::same_words(p + tail, t.data(), t.size())) continue;
    out.lt = at;
    out.attrs = kept.attrs;
    out.attrs.r = std::string_view(p + value, k - value);
    out.gt = tail + t.size() - 1;
    out.self_closing = p[out.gt - 1] == '/';
    return true;
  }
  return false;
}

inline void Walk::keep_row_tail(std::size_t at, const Tag& row) {
  const char* p = p_.data();
  const std::string_view r = row.attrs.r;
  const std::size_t value = at + 1 + row_name().size() + 4;
  // A tail that holds no more than the tag's end is read as fast whole.
  if (r.data() != p + value || row.gt + 1 - (value + r.size() + 1) < 8) return;
  if (r.empty() || row.attrs.t.data() || row.attrs.s.data()) return;
  for (const char c : r)
    if (static_cast<unsigned char>(c - '0') >= 10) return;
  const std::size_t tail = value + r.size() + 1;
  RowTail& slot = row_tails_[next_tail_];
  next_tail_ ^= 1;
  slot.text = p_.substr(tail, row.gt + 1 - tail);
  slot.attrs = row.attrs;
  slot.attrs.r = {};
}

namespace detail {

// The column of a cell reference's leading letters (one to three, either
// case), 1-based, their count in `letters`; 0 for none. Its blanks are the
// caller's.
[[gnu::always_inline]] inline std::uint64_t leading_column(std::string_view r, std::uint8_t& letters) {
  // Unrolled: nearly every reference has one or two letters, read with a
  // test each and no loop.
  const auto letter = [&](std::size_t n) -> unsigned {
    return n < r.size() ? static_cast<unsigned char>((r[n] | 0x20) - 'a') : 26u;
  };
  const unsigned a = letter(0);
  if (a >= 26) return 0;
  const unsigned b = letter(1);
  if (b >= 26) return letters = 1, a + 1;
  const unsigned c = letter(2);
  if (c >= 26) return letters = 2, (a + 1) * 26 + b + 1;
  if (letter(3) < 26) return 0;  // four letters name no column
  letters = 3;
  return ((a + 1) * 26 + b + 1) * 26 + c + 1;
}
[[gnu::always_inline]] inline std::uint64_t leading_column(std::string_view r) {
  std::uint8_t letters = 0;
  return leading_column(r, letters);
}

}  // namespace detail

[[gnu::always_inline]] inline Step Walk::next_row(std::size_t from, std::size_t& at) {
  // Rows mostly follow each other with nothing between them.
  if (from >= end_) {
    at = end_;
    return Step::End;
  }
  if (markup::row_start_at(p_, from, prefix_)) {
    at = from;
    return Step::Item;
  }
  std::optional<PartFault> gap = markup::gap_fault(p_, from, end_, at, plain_, prefix_);
  if (gap) return fail(std::move(*gap));
  if (at == npos) return Step::Unusual;
  if (at >= end_) {
    at = end_;
    return Step::End;
  }
  // A row start, or the cell data's end tag.
  return p_[at + 1] == '/' ? Step::End : Step::Item;
}

[[gnu::always_inline]] inline Step Walk::cell(std::size_t& pos, Tag& out) {
  const char* p = p_.data();
  const std::size_t plen = prefix_.size();
  while (true) {
    const std::size_t lt = bytes::find_byte(p_, '<', pos, end_);
    if (lt == npos) return fail(markup::left_open("row", end_));
    const char next = lt + 1 < p_.size() ? p[lt + 1] : '\0';
    // "<c", or as stored under a prefix "<x:c", and a name end.
    bool cell_start;
    if (plen == 0) [[likely]] {
      cell_start = next == 'c' && (lt + 2 >= p_.size() || xml::is_name_end(p[lt + 2]));
    } else {
      const std::size_t name_end = lt + 2 + plen;
      cell_start = spelled_->cell_open.at(p + lt, p_.size() - lt) &&
                   (name_end == p_.size() || xml::is_name_end(p[name_end]));
    }
    if (cell_start) {
      const Step step = start_tag(plen == 0 ? std::string_view("c") : std::string_view(cell_), lt, out);
      if (step == Step::Item) {
        pos = out.gt + 1;
        std::uint64_t col = 0;
        out.letters = 0;
        if (const std::string_view r = out.attrs.r; r.data()) {
          col = detail::leading_column(r, out.letters);
          if (col == 0 && !r.empty() && (xml::is_space(r.front()) || r.front() == '$')) [[unlikely]]
            col = cell_ref(r).column;
        }
        out.column = last_col_ = col ? col : last_col_ + 1;
        // A row past the sheet's last has seven digits or more: only such a
        // reference is read for its row here.
        if (const std::string_view r = out.attrs.r; r.size() >= out.letters + 7u) [[unlikely]]
          if (auto past = cell_past_sheet(r)) return fail(unreadable_at(lt, std::move(*past)));
      }
      return step;
    }
    if (next == '/') {
      const std::size_t close =
          plen == 0 ? (p_.compare(lt, 5, "</row") == 0 ? 5 : 0)
                    : (spelled_->row_close.at(p + lt, p_.size() - lt) ? spelled_->row_close.size() : 0);
      if (close != 0) {
        bool broken = false;
        const std::size_t after = markup::end_tag_after(p_, lt + close, end_, broken);
        if (broken) return fail(markup::end_tag_fault(row_name(), lt));
        if (after != npos) {
          pos = after;
          return Step::End;
        }
      }
      // An end tag of nothing open in the row.
      if (!plain_) return Step::Unusual;
      pos = lt + 1;
      continue;
    }
    // The next row before this one's end tag: this one was left open.
    if (markup::any_row_start_at(p_, lt, prefix_)) return fail(markup::left_open(row_name(), lt));
    // Anything but a cell in a row (a comment may hide one); in the plain
    // spelling, an element of another namespace, stepped over whole.
    if (!plain_) return Step::Unusual;
    pos = markup::skip_element(p_, lt, end_);
  }
}

[[gnu::always_inline]] inline bool Walk::common_body(std::size_t gt, Body& out) const {
  markup::CommonBody common;
  if (!markup::common_body(p_, gt + 1, end_, spelled(), common)) return false;
  out = Body{};
  out.close = common.close;
  out.after = common.after;
  if (common.value) {
    out.value = Span{common.text, common.text_end};
    out.value_element = Span{common.inner, common.inner_end};
  } else {
    out.inline_string = Span{common.inner, common.inner_end};
  }
  return true;
}

[[gnu::always_inline]] inline std::size_t Walk::number_body(std::size_t gt, std::optional<double>& value) const {
  if (!prefix_.empty()) [[unlikely]]
    return prefixed_number_body(gt, value);
  const char* p = p_.data();
  const std::size_t text = gt + 4;
  if (end_ - gt < 4 || p[gt + 1] != '<' || p[gt + 2] != 'v' || p[gt + 3] != '>') return npos;
  const DecimalText d = read_decimal(p, text, end_);
  const std::size_t i = d.end;
  // The number's text ends at the value's end tag, or this is not the
  // common body.
  if (end_ - i < 8 || !markup::detail::holds(p + i, "</v></c>")) return npos;
  value = d.exact();
  if (!value) value = num::parse_f64(std::string_view(p + text, i - text));
  return i + 4;
}

namespace detail {

// The first '<' in p[i, end), and whether any byte before it is one that
// decoding an inline string's text would change ('&', '_', a carriage
// return), eight bytes at a time; `end` when there is none.
[[gnu::always_inline]] inline std::size_t text_end(const char* p, std::size_t i, std::size_t end, bool& special) {
  using markup::kOnes;
  using markup::zero_bytes;
  while (end - i >= 8) {
    const std::uint64_t w = le::word64(p + i);
    const std::uint64_t lt = zero_bytes(w ^ (kOnes * '<'));
    const std::uint64_t sp =
        zero_bytes(w ^ (kOnes * '&')) | zero_bytes(w ^ (kOnes * '_')) | zero_bytes(w ^ (kOnes * '\r'));
    if (lt) {
      special |= (sp & ((lt & (~lt + 1)) - 1)) != 0;
      return i + static_cast<unsigned>(__builtin_ctzll(lt)) / 8;
    }
    special |= sp != 0;
    i += 8;
  }
  for (; i < end && p[i] != '<'; ++i) special |= p[i] == '&' || p[i] == '_' || p[i] == '\r';
  return i;
}

}  // namespace detail

[[gnu::always_inline]] inline std::size_t Walk::inline_body(std::size_t gt, Span& out, bool& special) const {
  if (!prefix_.empty()) [[unlikely]]
    return prefixed_inline_body(gt, out, special);
  const char* p = p_.data();
  const std::size_t content = gt + 1;
  if (end_ - content < 7 || !markup::detail::holds(p + content, "<is><t>")) return npos;
  const std::size_t text = content + 7;
  special = false;
  const std::size_t i = detail::text_end(p, text, end_, special);
  if (end_ - i < 13 || !markup::detail::holds(p + i, "</t></is></c>")) return npos;
  out = Span{text, i};
  return i + 9;
}

inline std::size_t Walk::prefixed_number_body(std::size_t gt, std::optional<double>& value) const {
  const char* p = p_.data();
  const markup::Spelling& sp = *spelled_;
  const std::size_t content = gt + 1;
  if (!sp.v_open.at(p + content, end_ - content)) return npos;
  const std::size_t text = content + sp.v_open.size();
  const DecimalText d = read_decimal(p, text, end_);
  if (!sp.v_tail.at(p + d.end, end_ - d.end)) return npos;
  value = d.exact();
  if (!value) value = num::parse_f64(std::string_view(p + text, d.end - text));
  return d.end + sp.tag;
}

inline std::size_t Walk::prefixed_inline_body(std::size_t gt, Span& out, bool& special) const {
  const char* p = p_.data();
  const markup::Spelling& sp = *spelled_;
  const std::size_t content = gt + 1;
  if (!sp.is_open.at(p + content, end_ - content)) return npos;
  const std::size_t text = content + sp.is_open.size();
  special = false;
  const std::size_t i = detail::text_end(p, text, end_, special);
  if (!sp.t_tail.at(p + i, end_ - i)) return npos;
  out = Span{text, i};
  return i + sp.t_tail.size() - sp.tag;
}

}  // namespace movir::ooxml::cellwalk
