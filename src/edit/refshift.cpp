/*
 * Renumbers the rows or columns inside cell references to match one insert or delete, along two
 * separate paths. Formula text goes through shift_formula_refs, where formulawalk::walk drives a
 * FormulaShifter that rewrites just the references that move and copies the text between them byte
 * for byte. Stored ranges go through shift_range, which must parse the entire text, moves its ends
 * and writes it anew; shift_sqref does this for a list. Both paths share shift_span for the
 * arithmetic on ranges, and both report an unaffected text as a result of its own, so a caller can
 * keep what it has.
 */
#include "edit/refshift.h"

#include <algorithm>

#include "edit/fixup.h"
#include "edit/formulawalk.h"
#include "ooxml/a1ref.h"
#include "ooxml/limits.h"

namespace movir::edit {

using namespace movir::ooxml;

namespace {

// Signed 64-bit, so that limits, positions and negative amounts mix without unsigned wraparound.
constexpr std::int64_t kRowLimit = kMaxRows;
constexpr std::int64_t kColLimit = kMaxCols;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::int64_t limit_of(const ShiftEdit& e) { return e.is_column ? kColLimit : kRowLimit; }

// One end of a reference as written in a formula.
struct FormulaEnd {
  RangeEnd end;
  std::size_t begin = 0, end_pos = 0;  // its bytes in the text
  std::size_t letters_begin = 0, letters_end = 0, digits_begin = 0;
};

// Reads one end at `p`: optional "$", up to three letters, optional "$",
// digits. Kind by what is present; none when neither is.
std::optional<FormulaEnd> read_end(std::string_view t, std::size_t p) {
  FormulaEnd f;
  f.begin = p;
  std::size_t i = p;
  bool dollar_first = false;
  if (i < t.size() && t[i] == '$') {
    dollar_first = true;
    ++i;
  }
  f.letters_begin = i;
  while (i < t.size() && is_letter(t[i])) ++i;
  f.letters_end = i;
  const std::size_t letters = f.letters_end - f.letters_begin;
  // More than three letters cannot be a column, so a word such as INDEX is turned away here before
  // its value is computed.
  if (letters > 3) return std::nullopt;
  bool dollar_mid = false;
  if (letters > 0 && i < t.size() && t[i] == '$') {
    dollar_mid = true;
    ++i;
  }
  f.digits_begin = i;
  std::uint64_t row = 0;
  while (i < t.size() && is_digit(t[i])) {
    row = row * 10 + static_cast<std::uint64_t>(t[i] - '0');
    // Stops before the accumulator can overflow on a long run of digits, and keeps the value
    // within the 32 bits it is later cast to.
    if (row > 0xFFFFFFFFull) return std::nullopt;
    ++i;
  }
  const bool digits = i > f.digits_begin;
  std::uint64_t col = 0;
  // Base 26 without a zero digit: setting bit 0x20 folds case, then A is 1 and Z is 26, so "AB"
  // gives 1 * 26 + 2 = 28.
  for (std::size_t k = f.letters_begin; k < f.letters_end; ++k) col = col * 26 + static_cast<std::uint64_t>((t[k] | 0x20) - 'a' + 1);
  if (letters > 0 && digits) {
    // With both parts present the leading "$" pins the column and the middle one pins the row.
    // Without letters, the leading "$" is the row's.
    f.end.kind = RangeEnd::Kind::Cell;
    f.end.col_abs = dollar_first;
    f.end.row_abs = dollar_mid;
  } else if (letters > 0) {
    // "A$" with no digits after it is neither a cell nor a column.
    if (dollar_mid) return std::nullopt;
    f.end.kind = RangeEnd::Kind::Column;
    f.end.col_abs = dollar_first;
  } else if (digits) {
    f.end.kind = RangeEnd::Kind::Row;
    f.end.row_abs = dollar_first;
  } else {
    return std::nullopt;
  }
  // Text shaped like a cell but off the grid is no reference, so it stays untouched. The row is
  // tested only when digits were read, because a whole column leaves it at 0.
  if (col > static_cast<std::uint64_t>(kColLimit) || (digits && (row == 0 || row > static_cast<std::uint64_t>(kRowLimit))))
    return std::nullopt;
  f.end.row = static_cast<std::uint32_t>(row);
  f.end.col = static_cast<std::uint32_t>(col);
  f.end_pos = i;
  return f;
}

// Tells whether a reference may stop at `at`. A following "(" means a function call, as in LOG10(,
// and letters, digits, "_", "." or bytes from 0x80 up mean a longer name; "!" means that what was
// read is a sheet name.
bool ends_reference(std::string_view t, std::size_t at) {
  if (at >= t.size()) return true;
  const char c = t[at];
  return !(c == '(' || is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '!' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80);
}

// The text of one end with its position on the edit's axis replaced.
void write_moved_end(std::string& out, std::string_view t, const FormulaEnd& f, std::int64_t pos, const ShiftEdit& e) {
  // For a column edit the "$" and letters are rewritten and the tail from letters_end is copied,
  // so "$B$7" moved to column 4 keeps its "$7". For a row edit everything before the digits is
  // copied, "$B$" here, and the new number follows.
  if (e.is_column) {
    if (f.end.col_abs) out += '$';
    append_column_letters(out, static_cast<std::uint32_t>(pos));
    out.append(t.substr(f.letters_end, f.end_pos - f.letters_end));
  } else {
    out.append(t.substr(f.begin, f.digits_begin - f.begin));
    out += std::to_string(pos);
  }
}

// Position of an end on the edit's axis; none when the end has no such part.
std::optional<std::int64_t> axis_position(const RangeEnd& end, const ShiftEdit& e) {
  if (e.is_column) {
    if (end.kind == RangeEnd::Kind::Row) return std::nullopt;
    return end.col;
  }
  if (end.kind == RangeEnd::Kind::Column) return std::nullopt;
  return end.row;
}

// New lo and hi of a range under the edit: the band's part trimmed away, the
// grid's edge clamped; none when nothing of the range survives.
struct Span {
  std::int64_t lo, hi;
};
std::optional<Span> shift_span(Span s, const ShiftEdit& e) {
  const std::int64_t limit = limit_of(e);
  const std::int64_t index = e.index;
  if (e.amount >= 0) {
    // Each end moves on its own, so an insert between the two ends widens the range, while one at
    // or before its start moves it whole.
    if (s.lo >= index) s.lo += e.amount;
    if (s.hi >= index) s.hi += e.amount;
    // Only a range whose start leaves the grid is lost; one that merely reaches over the edge is
    // cut to it.
    if (s.lo > limit) return std::nullopt;
    s.hi = std::min(s.hi, limit);
    return s;
  }
  const std::int64_t n = -e.amount;
  const std::int64_t past = index + n;  // first position after the band
  if (s.hi < index) return s;
  if (s.lo >= past) return Span{s.lo - n, s.hi - n};
  // The start lies before the band. Deleting 3 at 8 from 5..10 leaves 5..7, as the end falls
  // inside the band; from 5..12 it leaves 5..9.
  if (s.lo < index) return Span{s.lo, s.hi < past ? index - 1 : s.hi - n};
  if (s.hi < past) return std::nullopt;  // wholly inside the band
  // The start lies in the band and the end beyond it, so the survivors close up to the band's
  // start: deleting 3 at 4 from 5..10 keeps 7..10, which become 4..7.
  return Span{index, s.hi - n};
}

class FormulaShifter {
 public:
  // Keeps views of the text and of the edited sheet's name, so both must outlive the object. The
  // comparison for unqualified references is the same for the whole formula and is made once.
  FormulaShifter(std::string_view text, const ShiftEdit& e, std::string_view edited, std::string_view own)
      : t_(text), e_(e), edited_(edited), own_applies_(same_sheet_name(own, edited)) {}

  // Good for one call, since it moves out_ away. The text after the last replacement is still
  // uncopied when the walk ends and is appended here.
  std::optional<std::string> run() {
    formulawalk::walk(t_, *this);
    if (!changed_) return std::nullopt;
    out_.append(t_.substr(copied_));
    return std::move(out_);
  }

  // The walk's visits: references into the edited sheet shift; a table's
  // structured references name no cell.
  std::size_t reference(std::size_t at, const formulawalk::Qualifier& q) {
    using Kind = formulawalk::Qualifier::Kind;
    // Stays false for the other kinds of qualifier. The reference is still read, so that the walk
    // learns where it ends.
    bool applies = false;
    if (q.kind == Kind::None) applies = own_applies_;
    else if (q.kind == Kind::Sheet)
      applies = q.quoted ? same_sheet_name(q.sheet(), edited_) : same_sheet_name(q.written, edited_);
    return reference_at(at, applies);
  }
  void structured(std::size_t, std::size_t, std::size_t, const formulawalk::Qualifier&) {}
  void brackets(std::size_t, std::size_t) {}

 private:
  // Reads a reference at `p` and shifts it when `applies`; returns the
  // position after it, or `p` when there is none.
  std::size_t reference_at(std::size_t p, bool applies) {
    auto first = read_end(t_, p);
    if (!first) return p;
    std::optional<FormulaEnd> second;
    if (first->end_pos < t_.size() && t_[first->end_pos] == ':') {
      second = read_end(t_, first->end_pos + 1);
      // Both ends must be of one kind and the second must end cleanly; otherwise the first is
      // tried alone. In A1:INDEX(...) the second end fails on its five letters, and A1 is handled
      // as a single cell.
      if (second && (second->end.kind != first->end.kind || !ends_reference(t_, second->end_pos))) second.reset();
    }
    if (!second) {
      // A single end is a reference only as a cell.
      if (first->end.kind != RangeEnd::Kind::Cell || !ends_reference(t_, first->end_pos)) return p;
    }
    const std::size_t end = second ? second->end_pos : first->end_pos;
    if (applies) shift(*first, second ? &*second : nullptr, end);
    return end;
  }

  void replace(std::size_t begin, std::size_t end, const std::string& text) {
    if (!changed_) out_.reserve(t_.size() + 8);
    changed_ = true;
    // Copies the untouched stretch since the previous replacement. Replacements must therefore
    // come from left to right without overlap, with copied_ marking how much of the source is
    // already accounted for.
    out_.append(t_.substr(copied_, begin - copied_));
    out_ += text;
    copied_ = end;
  }

  void shift(const FormulaEnd& a, const FormulaEnd* b, std::size_t end) {
    const auto pa = axis_position(a.end, e_);
    if (!pa) return;  // whole columns under a row edit, or the reverse
    if (!b) {
      const auto moved = shift_position(*pa, e_);
      if (moved && *moved == *pa) return;
      std::string text;
      // shift_position does not look at the grid, so a cell pushed over the edge by an insert has
      // to be caught here.
      if (!moved || *moved > limit_of(e_)) text = "#REF!";
      else write_moved_end(text, t_, a, *moved, e_);
      replace(a.begin, end, text);
      return;
    }
    // Safe to dereference: reference_at pairs only ends of the same kind, and the first one has a
    // position on this axis.
    const std::int64_t pb = *axis_position(b->end, e_);
    // A range may be written backwards, such as B9:B2. The ends are ordered for shift_span and
    // then put back in their written order.
    const bool a_low = *pa <= pb;
    auto span = shift_span(Span{std::min(*pa, pb), std::max(*pa, pb)}, e_);
    if (!span) {
      // One #REF! replaces both ends and the colon.
      replace(a.begin, end, "#REF!");
      return;
    }
    const std::int64_t na = a_low ? span->lo : span->hi, nb = a_low ? span->hi : span->lo;
    if (na == *pa && nb == pb) return;
    std::string text;
    write_moved_end(text, t_, a, na, e_);
    text += ':';
    write_moved_end(text, t_, *b, nb, e_);
    replace(a.begin, end, text);
  }

  std::string_view t_;
  ShiftEdit e_;
  std::string_view edited_;
  bool own_applies_;
  bool changed_ = false;
  std::size_t copied_ = 0;
  std::string out_;
};

}  // namespace

// Deleting 3 at 5 leaves 4 alone, gives none for 5 to 7 and turns 8 into 5.
std::optional<std::int64_t> shift_position(std::int64_t p, const ShiftEdit& e) {
  const std::int64_t index = e.index;
  if (p < index) return p;
  if (e.amount >= 0) return p + e.amount;
  const std::int64_t n = -e.amount;
  if (p < index + n) return std::nullopt;
  return p - n;
}

std::int64_t shift_anchor_position(std::int64_t p, const ShiftEdit& e) {
  return std::min(shift_position(p, e).value_or(e.index), limit_of(e));
}

std::optional<std::string> shift_formula_refs(std::string_view text, const ShiftEdit& edit,
                                              std::string_view edited_sheet, std::string_view own_sheet) {
  // Indexes are 1-based, so index 0 is treated as no edit, like amount 0.
  if (edit.amount == 0 || edit.index == 0 || text.empty()) return std::nullopt;
  return FormulaShifter(text, edit, edited_sheet, own_sheet).run();
}

// Stricter than read_end in that each piece must be used up to its last character, but looser in
// that positions are not held to the grid and the two ends may differ in kind.
std::optional<std::vector<RangeEnd>> parse_range_ends(std::string_view text) {
  std::vector<RangeEnd> ends;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    const std::string_view piece = text.substr(start, colon == std::string_view::npos ? text.npos : colon - start);
    // Refuses a third piece, as in "A1:B2:C3". An empty piece, from an empty text or a trailing
    // colon, fails further down for having neither letters nor digits.
    if (ends.size() == 2) return std::nullopt;
    std::size_t i = 0;
    RangeEnd e;
    const bool dollar_first = i < piece.size() && piece[i] == '$';
    if (dollar_first) ++i;
    const std::size_t lb = i;
    while (i < piece.size() && is_letter(piece[i])) ++i;
    const std::size_t letters = i - lb;
    if (letters > 3) return std::nullopt;
    bool dollar_mid = false;
    if (letters > 0 && i < piece.size() && piece[i] == '$') {
      dollar_mid = true;
      ++i;
    }
    const std::size_t db = i;
    std::uint64_t row = 0;
    while (i < piece.size() && is_digit(piece[i])) {
      row = row * 10 + static_cast<std::uint64_t>(piece[i] - '0');
      if (row > 0xFFFFFFFFull) return std::nullopt;
      ++i;
    }
    if (i != piece.size()) return std::nullopt;
    const bool digits = i > db;
    std::uint32_t col = 0;
    for (std::size_t k = lb; k < lb + letters; ++k) col = col * 26 + static_cast<std::uint32_t>((piece[k] | 0x20) - 'a' + 1);
    if (letters > 0 && digits) {
      e = RangeEnd{RangeEnd::Kind::Cell, static_cast<std::uint32_t>(row), col, dollar_mid, dollar_first};
    } else if (letters > 0) {
      e = RangeEnd{RangeEnd::Kind::Column, 0, col, false, dollar_first};
    } else if (digits) {
      e = RangeEnd{RangeEnd::Kind::Row, static_cast<std::uint32_t>(row), 0, dollar_first, false};
    } else {
      return std::nullopt;
    }
    ends.push_back(e);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return ends;
}

std::string write_range_end(const RangeEnd& end) {
  std::string out;
  if (end.kind != RangeEnd::Kind::Row) {
    if (end.col_abs) out += '$';
    append_column_letters(out, end.col);
  }
  if (end.kind != RangeEnd::Kind::Column) {
    if (end.kind == RangeEnd::Kind::Cell ? end.row_abs : end.row_abs) out += '$';
    out += std::to_string(end.row);
  }
  return out;
}

ShiftOutcome shift_range(std::string_view text, const ShiftEdit& edit, TrimMode mode) {
  if (edit.amount == 0 || edit.index == 0) return {};
  auto ends = parse_range_ends(text);
  if (!ends) return {};
  std::vector<std::int64_t> pos;
  for (const RangeEnd& e : *ends) {
    auto p = axis_position(e, edit);
    // A whole column has no row to move, and the reverse, so the range is reported as Unchanged.
    if (!p) return {};
    pos.push_back(*p);
  }
  // For a single cell this is 0, so both ends of the span below are the same position.
  const std::size_t last = ends->size() - 1;
  const bool first_low = pos[0] <= pos[last];
  Span s{std::min(pos[0], pos[last]), std::max(pos[0], pos[last])};
  std::optional<Span> moved;
  const std::int64_t index = edit.index;
  if (edit.amount < 0 && s.lo >= index && s.hi < index - edit.amount) {
    if (mode != TrimMode::Collapse) return {ShiftOutcome::Kind::Removed, {}};
    // The range shrinks to the position just before the band, or to 1 when the band starts there:
    // rows 5 to 6 under a delete of 3 at 5 become row 4.
    const std::int64_t to = std::max<std::int64_t>(1, index - 1);
    // Strict gives up a range as soon as its low end is deleted, even if its tail would survive.
    // One that loses only its high end is still trimmed by shift_span.
    moved = Span{to, to};
  } else if (edit.amount < 0 && mode == TrimMode::Strict && s.lo >= index && s.lo < index - edit.amount) {
    return {ShiftOutcome::Kind::Removed, {}};
  } else {
    moved = shift_span(s, edit);
    // Deletes that swallow the range were handled above, so this is an insert that pushed its
    // start past the grid.
    if (!moved) return {ShiftOutcome::Kind::Removed, {}};
    moved->lo = std::max<std::int64_t>(1, moved->lo);
    moved->hi = std::max<std::int64_t>(1, moved->hi);
  }
  const std::int64_t n0 = first_low ? moved->lo : moved->hi, n1 = first_low ? moved->hi : moved->lo;
  if (n0 == pos[0] && n1 == pos[last]) return {};
  auto set = [&](RangeEnd& e, std::int64_t v) {
    if (edit.is_column) e.col = static_cast<std::uint32_t>(v);
    else e.row = static_cast<std::uint32_t>(v);
  };
  set((*ends)[0], n0);
  if (last > 0) set((*ends)[last], n1);
  std::string out = write_range_end((*ends)[0]);
  if (last > 0) out += ":" + write_range_end((*ends)[last]);
  if (out == text) return {};
  return {ShiftOutcome::Kind::Shifted, std::move(out)};
}

std::optional<std::string> shift_sqref(std::string_view text, const ShiftEdit& edit, TrimMode mode, bool drop_removed) {
  return each_sqref_range(text, [&](std::string_view piece, std::vector<std::string>& pieces) {
    ShiftOutcome r = shift_range(piece, edit, mode);
    if (r.kind == ShiftOutcome::Kind::Shifted) {
      pieces.push_back(std::move(r.text));
      return true;
    }
    // Returning true without adding a piece drops the range and marks the list as changed; if
    // every range goes, the result is an empty string rather than none. Without drop_removed, the
    // piece stays as written and does not count as a change.
    if (r.kind == ShiftOutcome::Kind::Removed && drop_removed) return true;
    pieces.emplace_back(piece);
    return false;
  });
}

}  // namespace movir::edit
