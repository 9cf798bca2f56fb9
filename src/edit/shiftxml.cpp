/*
 * Moves the cells of a worksheet for an inserted or deleted run of rows or columns, and shifts the
 * references to them in this sheet's and other sheets' formulas. Row and column edits both go
 * through shift_axis: it refuses a delete that would orphan a shared formula, writes out the
 * shared groups the edit would break, walks the pieces of cell data, and then rewrites the column
 * definitions and dimension in the head. That order matters, since the walk shifts formulas one at
 * a time and cannot repair a group. The last row number is carried between pieces, because a row
 * without r counts from the one before it.
 */
#include "edit/shiftxml.h"

#include <algorithm>
#include <map>
#include <vector>

#include "edit/extfix.h"
#include "edit/sheetrows.h"
#include "edit/splice.h"
#include "edit/storedtext.h"
#include "ooxml/a1ref.h"
#include "ooxml/cellwalk.h"
#include "ooxml/formula.h"
#include "ooxml/limits.h"
#include "ooxml/xmltext.h"
#include "ooxml/xmlwrite.h"
#include "util/numparse.h"
#include "util/utf8.h"

namespace movir::edit {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;
// Signed copies of the grid's limits: positions are added to amounts that may be negative, and
// comparing such sums with an unsigned limit would turn a negative one into a huge number.
constexpr std::int64_t kRowLimit = kMaxRows;
constexpr std::int64_t kColLimit = kMaxCols;

// ASCII letters only, whatever the locale, and a char with a negative value is simply no letter;
// std::isalpha would need a cast for it.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::int64_t limit_of(const ShiftEdit& e) { return e.is_column ? kColLimit : kRowLimit; }
// The first position after the deleted band. With index 5 and amount -3 it is 8: 5, 6 and 7 go,
// and 8 is the first that moves, to 5.
std::int64_t band_end(const ShiftEdit& e) { return static_cast<std::int64_t>(e.index) - e.amount; }  // deletes only

std::size_t find_before(std::string_view t, std::string_view needle, std::size_t from, std::size_t limit) {
  // The text is cut at `limit` before the search, so a match must end by then; one that straddles
  // the limit is not found.
  if (from > limit) return npos;
  return t.substr(0, limit).find(needle, from);
}

// Base-26 column of the leading letters (A = 1); 0 without letters or past the grid.
std::uint32_t letters_column(std::string_view s) {
  std::uint64_t col = 0;
  std::size_t i = 0;
  while (i < s.size() && is_letter(s[i])) {
    // Setting bit 0x20 folds an ASCII capital to its small letter, so either case counts alike:
    // "AB" gives 1, then 1 * 26 + 2 = 28.
    col = col * 26 + static_cast<std::uint64_t>((s[i] | 0x20) - 'a' + 1);
    // Tested at each letter, not after the loop, so that a long run of letters stops here before
    // the sum can overflow.
    if (col > static_cast<std::uint64_t>(kColLimit)) return 0;
    ++i;
  }
  return static_cast<std::uint32_t>(col);
}

// ---- The sheet data walk ---------------------------------------------------------

using Row = cellwalk::PlainRow;
using CellSpan = cellwalk::PlainCell;

// A row's or cell's number as a signed position, saturating: a number past
// the sheet's limit is past every edit's reach alike.
std::int64_t position(std::uint64_t n) { return n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n); }

// ---- Formulas of one cell ----------------------------------------------------------

enum class Verdict { Unchanged, Changed, Refused };

// A shared, array or data-table ref moved with its master; refused when it
// would leave the grid or turn inverted.
Verdict shift_block_ref(std::string_view value, const ShiftEdit& e, std::string& out) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = value.find(':', start);
    parts.push_back(value.substr(start, colon == npos ? npos : colon - start));
    if (colon == npos) break;
    start = colon + 1;
  }
  // One part is a single cell and two are a range; anything longer is no block ref, and stays as
  // stored.
  if (parts.size() > 2) return Verdict::Unchanged;
  struct Pos {
    std::int64_t value;
    std::size_t cut;  // rows: start of the digit run; columns: end of the letter run
    std::size_t letters_begin;
  };
  std::vector<Pos> pos;
  for (std::string_view p : parts) {
    if (e.is_column) {
      std::size_t i = 0;
      while (i < p.size() && p[i] == '$') ++i;
      const std::size_t lb = i;
      while (i < p.size() && is_letter(p[i])) ++i;
      // A part without letters, as in the whole-row ref "5:9", has no column for a column edit to
      // move.
      if (i == lb) return Verdict::Unchanged;
      const std::uint32_t col = letters_column(p.substr(lb, i - lb));
      if (col == 0) return Verdict::Unchanged;
      pos.push_back({col, i, lb});
    } else {
      std::size_t d = p.size();
      while (d > 0 && is_digit(p[d - 1])) --d;
      auto n = num::parse_u32(p.substr(d));
      // The other way round, a part without a row number, as in "A:C", is not touched by a row
      // edit. A number too large for 32 bits leaves the ref as it is too.
      if (d == p.size() || !n) return Verdict::Unchanged;
      pos.push_back({*n, d, 0});
    }
  }
  std::vector<std::int64_t> moved;
  if (pos.size() == 1) {
    auto m = shift_position(pos[0].value, e);
    // The block's single cell lies in the deleted band, so there is no new position to write; the
    // formula goes with its cell.
    if (!m) return Verdict::Unchanged;
    moved.push_back(*m);
  } else {
    auto a = shift_position(pos[0].value, e), b = shift_position(pos[1].value, e);
    if (!a && !b) return Verdict::Unchanged;
    // An end that is deleted shrinks to the nearest position left. Deleting rows 2 to 4 (index 2,
    // amount -3) turns B3:B9 into B2:B6: row 3 is gone, so the start becomes the index, and 9
    // moves to 6. Deleting rows 8 to 10 instead loses the end, which becomes index - 1 = 7.
    moved.push_back(a ? *a : e.index);
    moved.push_back(b ? *b : static_cast<std::int64_t>(e.index) - 1);
    // Possible when one end was deleted and the other lies on the wrong side of the band, as in a
    // ref already stored back to front.
    if (moved[1] < moved[0]) return Verdict::Refused;
  }
  // An insert can push an end of the block past the last row or column even where the cells that
  // exist still fit.
  for (std::int64_t m : moved)
    if (m < 1 || m > limit_of(e)) return Verdict::Refused;
  bool same = true;
  for (std::size_t i = 0; i < moved.size(); ++i) same = same && moved[i] == pos[i].value;
  // Reported as Unchanged with nothing appended to `out`, so the caller copies the stored tag
  // instead.
  if (same) return Verdict::Unchanged;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ':';
    if (e.is_column) {
      append_column_letters(out, static_cast<std::uint32_t>(moved[i]));
      out.append(parts[i].substr(pos[i].cut));
    } else {
      // Everything before the digits, the column letters and any '$' included, is kept; only the
      // row number is written anew.
      out.append(parts[i].substr(0, pos[i].cut));
      out += std::to_string(moved[i]);
    }
  }
  return Verdict::Changed;
}

struct FormulaContext {
  // `own` names the sheet the formulas stand on and `edited` the sheet whose cells move, for
  // shift_formula_refs to tell which references the edit reaches. shift_axis passes the same name
  // for both. The two names are views, so the caller's strings must outlive the context.
  ShiftEdit edit;
  std::string_view edited;
  std::string_view own;
  bool move_blocks;  // whether the sheet's cells move (the edited sheet)
  // An insert refused because it would push something past the sheet's
  // last row or column names that thing here ("cell XFD3").
  std::string* off_grid = nullptr;
};

std::string cell_text(std::uint64_t row, std::uint64_t col) {
  std::string out;
  append_cell_ref(out, row, col);
  return out;
}

// A formula element's content with its references shifted; none when it
// stays as stored.
std::optional<std::string> shift_stored_formula(std::string_view content, const FormulaContext& ctx) {
  return rewrite_stored_formula(
      content, [&](std::string_view f) { return shift_formula_refs(f, ctx.edit, ctx.edited, ctx.own); });
}

// Appends the body of cell `s` of `c` with its own formula element shifted.
Verdict shift_cell_formula(std::string& out, std::string_view c, const CellSpan& s, const FormulaContext& ctx) {
  const std::string_view cell = c.substr(s.begin, s.end - s.begin);
  // The span `s` counts from the start of the piece, while formula_in_cell counts from the start
  // of the cell; the bounds are brought into the cell's count so that the two can be mixed below.
  const std::size_t body = s.tag_end - s.begin, body_end = s.inner_end - s.begin;  // in the cell
  const std::optional<ElementSpan> f = s.formula_in_cell();
  // A cell that holds a plain value or text is copied whole, from the end of its start tag to its
  // end tag.
  if (!f) {
    out.append(cell.substr(body, body_end - body));
    return Verdict::Unchanged;
  }
  out.append(cell.substr(body, f->begin - body));
  const std::string_view tag = cell.substr(f->begin, f->tag_end - f->begin);
  Verdict verdict = Verdict::Unchanged;
  // The ref of a shared, array or data-table block moves with its master.
  auto ref = ctx.move_blocks ? find_attr_value(tag, "ref") : std::nullopt;
  if (ref) {
    std::string value;
    const Verdict v = shift_block_ref(tag.substr(ref->first, ref->second - ref->first), ctx.edit, value);
    // `out` already holds part of the cell here. Refused is passed up through the row and piece
    // walks, which drop the buffer, so nothing is rolled back.
    if (v == Verdict::Refused) return v;
    if (v == Verdict::Changed) {
      out.append(tag.substr(0, ref->first));
      out += value;
      out.append(tag.substr(ref->second));
      verdict = Verdict::Changed;
    } else {
      out.append(tag);
    }
  } else {
    out.append(tag);
  }
  // A shared member written as <f t="shared" si="0"/> has no text to shift: it takes its formula
  // from the master, and expand_shared_groups has already written out the groups where that would
  // go wrong.
  if (!f->self_closing) {
    const std::string_view text = cell.substr(f->tag_end, f->inner_end - f->tag_end);
    const std::optional<std::string> shifted = shift_stored_formula(text, ctx);
    if (shifted) {
      out += *shifted;
      verdict = Verdict::Changed;
    } else {
      out.append(text);
    }
  }
  out.append(cell.substr(f->inner_end, body_end - f->inner_end));  // its end tag and what follows it
  return verdict;
}

// Appends a row whose cells stay where they are (its cells walked into
// `cells`), formulas shifted; the row and its cells with their r.
Verdict shift_row_formulas(std::string& out, std::string_view c, const Row& r, const std::vector<CellSpan>& cells,
                           const FormulaContext& ctx) {
  append_row_tag(out, c, r, r.number);
  // Unchanged speaks of formulas alone: the tag just written may have gained an r. The piece walks
  // count a row passed through here as changed whatever comes back, and look only for Refused.
  if (r.self_closing) return Verdict::Unchanged;
  std::size_t pos = r.tag_end;
  Verdict verdict = Verdict::Unchanged;
  std::string ref;
  for (const CellSpan& s : cells) {
    // Whatever stands between two cells, or before the first, is copied as it is.
    out.append(c.substr(pos, s.begin - pos));
    ref.clear();
    // A cell without r gets one from its row and counted column. One that has an r keeps its
    // stored value, so `ref` stays empty for it.
    if (!s.r) append_cell_ref(ref, r.number, s.column);
    append_tag_with_r(out, c, s.begin, s.tag_end, s.r, s.r ? s.r.of(c) : std::string_view(ref));
    if (!s.self_closing) {
      const Verdict v = shift_cell_formula(out, c, s, ctx);
      if (v == Verdict::Refused) return v;
      if (v == Verdict::Changed) verdict = v;
      out.append(c.substr(s.inner_end, s.end - s.inner_end));
    }
    pos = s.end;
  }
  out.append(c.substr(pos, r.end - pos));
  return verdict;
}

// ---- Shared formula groups -----------------------------------------------------------

struct Member {
  // Both 1-based, as the cell walk numbers them before the edit, and saturated by position().
  std::int64_t row, col;
  std::size_t piece;           // the piece of the sheet data it lies in
  std::size_t f_begin, f_end;  // the formula element, in that piece
};
struct Group {
  // Set by a member that has both a ref and a formula text; a group may be left without one, and
  // is then passed over by the expansions and the orphan check.
  std::optional<Member> master;
  std::string master_text;  // as a parser reads it
  bool readable = true;     // whether the master's text reads as a formula
  std::vector<Member> members;  // master included
};

// A plain text search that spares most sheets the full cell walk of shared_groups. A match
// elsewhere, say inside a string, costs that walk and nothing more, since the walk looks at
// formula tags.
bool holds_shared(const std::vector<std::string>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(),
                     [](const std::string& p) { return p.find("t=\"shared\"") != npos; });
}

// Shared groups of the sheet data, by si; members with their formula spans.
// None at all when the walk stops before a row's end.
std::map<std::uint32_t, Group> shared_groups(const std::vector<std::string>& pieces) {
  std::map<std::uint32_t, Group> groups;
  // Carried from piece to piece, so that rows without r at the start of a piece are numbered on
  // from the last row of the piece before.
  std::uint64_t previous = 0;
  std::vector<CellSpan> cells;
  for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
    const std::string_view c = pieces[piece];
    cellwalk::PlainRows rows(c, previous);
    Row r;
    while (rows.next(r)) {
      if (r.self_closing) continue;
      // No groups at all, rather than some with members missing: a group known in part could pass
      // as consistent, or as wholly deleted, when it is not.
      if (!rows.cells(r, cells)) return {};
      for (const CellSpan& s : cells) {
        if (s.self_closing || !s.formula) continue;
        const ElementSpan& f = *s.formula;
        const std::string_view ftag = c.substr(f.begin, f.tag_end - f.begin);
        if (ftag.find("t=\"shared\"") == npos) continue;
        auto si_raw = read_attr_raw(ftag, "si");
        // A member whose si is missing or is no number is counted to group 0.
        const std::uint32_t si = si_raw ? num::parse_u32(*si_raw).value_or(0) : 0;
        Member m{position(r.number), position(s.column), piece, f.begin, f.end};
        const std::string_view text =
            f.self_closing ? std::string_view() : c.substr(f.tag_end, f.inner_end - f.tag_end);
        Group& g = groups[si];
        g.members.push_back(m);
        // Other members carry just the si. Should two elements of one group both have a ref and a
        // text, the later one in the sheet becomes the master.
        if (ftag.find("ref=\"") != npos && !text.empty()) {
          g.master = m;
          const auto read = StoredText::read(text);
          // Text that cannot be read, or is not valid UTF-8, cannot be translated for the other
          // members, so the expansions leave such a group alone. Its master still counts for the
          // orphan check, which needs positions only.
          g.readable = read && utf8::valid(read->text());
          g.master_text = read ? std::string(read->text()) : std::string();
        }
      }
    }
    if (rows.broken()) return {};
    previous = rows.last();
  }
  return groups;
}

std::int32_t offset(std::int64_t a, std::int64_t b) {
  // Positions may be saturated at INT64_MAX, so the difference is clamped into 32 bits instead of
  // being cut to its low bits.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(a - b, INT32_MIN, INT32_MAX));
}

// A formula element replaced by a text of its own.
struct FormulaSplice {
  // Offsets into the piece as it stood when shared_groups walked it; a piece changed in between
  // would make them point at the wrong text.
  std::size_t piece, begin, end;
  std::string text;
};

// A plain formula element holding `formula`.
std::string plain_formula(std::string_view formula) {
  std::string out = "<f>";
  escape_formula_text(out, formula);
  out += "</f>";
  return out;
}

// Each piece holding splices rebuilt with them; false without splices. The
// splices are whole formula elements, each a cell's own: none overlaps
// another.
bool splice_formulas(std::vector<std::string>& pieces, std::vector<FormulaSplice> splices) {
  if (splices.empty()) return false;
  std::map<std::size_t, Splices> by_piece;
  // Gathered by piece and applied in one pass, since each offset refers to the text before any
  // splice: replacing one formula first would move all the later ones in that piece.
  for (FormulaSplice& s : splices) by_piece[s.piece].add(s.begin, s.end, std::move(s.text));
  for (auto& [piece, list] : by_piece)
    if (auto text = list.apply(pieces[piece])) pieces[piece] = std::move(*text);
  return true;
}

// Groups whose members would no longer follow their master after the edit
// (a member and a cell it names end up on different sides) are written as
// plain formulas, which the shift then moves one by one. False when no group
// needs it.
bool expand_shared_groups(std::vector<std::string>& pieces, const FormulaContext& ctx) {
  if (!holds_shared(pieces)) return false;
  const ShiftEdit& e = ctx.edit;
  // Where a member stands after the edit, as row and column, or none when it is deleted. On a
  // sheet whose own cells do not move it stands where it stood.
  auto moved = [&](const Member& m) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
    if (!ctx.move_blocks) return std::make_pair(m.row, m.col);
    auto p = shift_position(e.is_column ? m.col : m.row, e);
    if (!p) return std::nullopt;
    return e.is_column ? std::make_pair(m.row, *p) : std::make_pair(*p, m.col);
  };
  std::vector<FormulaSplice> splices;
  for (auto& [si, g] : shared_groups(pieces)) {
    if (!g.master || !g.readable) continue;
    const auto new_master = moved(*g.master);
    if (!new_master) continue;  // the orphan check decides about this group
    const std::string shifted_master =
        shift_formula_refs(g.master_text, e, ctx.edited, ctx.own).value_or(g.master_text);
    bool consistent = true;
    std::vector<std::string> own;
    for (const Member& m : g.members) {
      // The formula this member stands for now: the master's text with its relative references
      // moved by the distance between the two cells.
      std::string formula = translate_formula(g.master_text, offset(m.row, g.master->row), offset(m.col, g.master->col));
      const auto to = moved(m);
      if (consistent && to) {
        // The formula is reached in two ways: by shifting the member's own text, which is right,
        // and by deriving it from the shifted master, as a reader of the saved sheet would. Take
        // C1:C3 sharing "A5", and a row inserted at 6: C2 means A6, which must become A7, but the
        // master still says A5, from which C2 derives A6. The two differ, so the group is
        // expanded.
        const std::string right = shift_formula_refs(formula, e, ctx.edited, ctx.own).value_or(formula);
        const std::string derived = translate_formula(shifted_master, offset(to->first, new_master->first),
                                                      offset(to->second, new_master->second));
        consistent = right == derived;
      }
      // Collected even after a mismatch and for deleted members, since the splices below need one
      // formula for each member, in the same order.
      own.push_back(std::move(formula));
    }
    if (consistent) continue;
    for (std::size_t i = 0; i < g.members.size(); ++i)
      splices.push_back({g.members[i].piece, g.members[i].f_begin, g.members[i].f_end, plain_formula(own[i])});
  }
  return splice_formulas(pieces, std::move(splices));
}

// ---- Rows ---------------------------------------------------------------------------

// Appends a moved row (its cells walked into `cells`): its r and each of
// its cells' written for its new number `m`, and its formulas.
Verdict renumber_row(std::string& out, std::string_view c, const Row& r, const std::vector<CellSpan>& cells,
                     std::int64_t m, const FormulaContext& ctx) {
  append_row_tag(out, c, r, static_cast<std::uint64_t>(m));
  if (r.self_closing) return Verdict::Changed;
  std::size_t pos = r.tag_end;
  std::string ref;
  for (const CellSpan& s : cells) {
    out.append(c.substr(pos, s.begin - pos));
    ref.clear();
    // Unlike in shift_row_formulas, a cell's stored r names the old row and is replaced, with the
    // same column and the new row number.
    append_cell_ref(ref, static_cast<std::uint64_t>(m), s.column);
    append_tag_with_r(out, c, s.begin, s.tag_end, s.r, ref);
    if (!s.self_closing) {
      // Only a refusal matters: the row has a new number, so it counts as changed whatever its
      // formulas do.
      if (shift_cell_formula(out, c, s, ctx) == Verdict::Refused) return Verdict::Refused;
      out.append(c.substr(s.inner_end, s.end - s.inner_end));
    }
    pos = s.end;
  }
  out.append(c.substr(pos, r.end - pos));
  return Verdict::Changed;
}

// One piece of the sheet data with its rows moved into `out`, its rows
// numbered on from `previous`; Unchanged keeps the piece as it is.
Verdict shift_piece_rows(std::string_view c, const FormulaContext& ctx, std::uint64_t& previous, std::string& out) {
  const ShiftEdit& e = ctx.edit;
  cellwalk::PlainRows rows(c, previous);
  Row r;
  std::vector<CellSpan> cells;
  bool changed = false;
  // The start of the text not yet copied to `out`. Rows that need no change are passed without
  // copying, and go over in one stretch when the next rewritten row, or the end of the piece, is
  // reached.
  std::size_t pending = 0;
  out.reserve(c.size() + 64);
  while (rows.next(r)) {
    const std::int64_t n = position(r.number);
    if (n < e.index) {
      // A row that stays: only its formulas may change.
      if (c.substr(r.begin, r.next - r.begin).find("<f") == npos) continue;
      // The rows found so far are dropped with `out`; a row that cannot be cut into cells cannot
      // be rewritten.
      if (!rows.cells(r, cells)) return Verdict::Refused;
      out.append(c.substr(pending, r.begin - pending));
      if (shift_row_formulas(out, c, r, cells, ctx) == Verdict::Refused) return Verdict::Refused;
      pending = r.end;
      changed = true;
      continue;
    }
    if (!rows.cells(r, cells)) return Verdict::Refused;
    out.append(c.substr(pending, r.begin - pending));
    // Moved past the row before its fate is decided. A row in the deleted band takes neither
    // branch below, and so vanishes: with index 5 and amount -2, rows 5 and 6 are skipped here,
    // and row 7, equal to band_end, is written as row 5.
    pending = r.end;
    changed = true;
    if (e.amount > 0) {
      if (n + e.amount > kRowLimit) {
        // The row is named by its number before the edit, the one the user sees.
        if (ctx.off_grid) *ctx.off_grid = "row " + std::to_string(n);
        return Verdict::Refused;
      }
      if (renumber_row(out, c, r, cells, n + e.amount, ctx) == Verdict::Refused) return Verdict::Refused;
    } else if (n >= band_end(e)) {
      if (renumber_row(out, c, r, cells, n + e.amount, ctx) == Verdict::Refused) return Verdict::Refused;
    }
  }
  // The loop also ends when the walk meets text it cannot follow, so the end of the piece has to
  // be told apart from a break before the rest is copied.
  if (rows.broken()) return Verdict::Refused;
  // The old number, not the moved one: the next piece is still in its stored form, and its rows
  // without r count from there.
  previous = rows.last();
  if (!changed) return Verdict::Unchanged;
  out.append(c.substr(pending));
  return Verdict::Changed;
}

// The head with the dimension's rows (or columns) moved; none when it stays.
std::optional<std::string> shift_dimension(std::string_view head, const ShiftEdit& e) {
  auto tag = find_tag(head, "dimension", 0);
  if (!tag) return std::nullopt;
  const std::size_t gt = head.find('>', *tag);
  if (gt == npos) return std::nullopt;
  const std::size_t ref = find_before(head, "ref=\"", *tag, gt);
  if (ref == npos) return std::nullopt;
  // Five is the length of ref=" with its quote, which puts `vb` on the first character of the
  // value.
  const std::size_t vb = ref + 5;
  const std::size_t ve = head.find('"', vb);
  if (ve == npos || ve > gt) return std::nullopt;
  const std::string_view value = head.substr(vb, ve - vb);
  if (!utf8::valid(value)) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = value.find(':', start);
    parts.push_back(value.substr(start, colon == npos ? npos : colon - start));
    if (colon == npos) break;
    start = colon + 1;
  }
  if (parts.size() > 2) return std::nullopt;
  struct Part {
    // For a column edit `after` holds the row part, and for a row edit `before` holds the column
    // part; the side not used stays empty.
    std::string_view before, after;  // around the position's text
    std::optional<std::int64_t> moved;
  };
  std::vector<Part> ps;
  for (std::string_view p : parts) {
    Part part;
    std::int64_t pos = 0;
    if (e.is_column) {
      std::size_t i = 0;
      while (i < p.size() && p[i] == '$') ++i;
      const std::size_t lb = i;
      while (i < p.size() && is_letter(p[i])) ++i;
      const std::uint32_t col = i > lb ? letters_column(p.substr(lb, i - lb)) : 0;
      if (col == 0) return std::nullopt;
      pos = col;
      part.after = p.substr(i);
    } else {
      std::size_t d = p.size();
      while (d > 0 && is_digit(p[d - 1])) --d;
      auto n = d < p.size() ? num::parse_u32(p.substr(d)) : std::nullopt;
      if (!n) return std::nullopt;
      pos = *n;
      part.before = p.substr(0, d);
    }
    part.moved = shift_position(pos, e);
    ps.push_back(part);
  }
  std::optional<std::pair<std::int64_t, std::int64_t>> range;
  if (ps.size() == 1) {
    if (ps[0].moved) range = std::make_pair(*ps[0].moved, *ps[0].moved);
  } else if (ps[0].moved && ps[1].moved) {
    // Put in order, so that a dimension stored back to front comes out with its smaller position
    // first.
    range = std::minmax(*ps[0].moved, *ps[1].moved);
  } else if (ps[0].moved) {
    // The end was deleted: A1:D9 with rows 8 to 10 gone ends at index - 1, which gives A1:D7.
    range = std::make_pair(*ps[0].moved, static_cast<std::int64_t>(e.index) - 1);
  } else if (ps[1].moved) {
    // The start was deleted: A3:D9 with rows 2 to 4 gone starts at the index, and 9 moves to 6,
    // which gives A2:D6.
    range = std::make_pair(static_cast<std::int64_t>(e.index), *ps[1].moved);
  }
  std::string text;
  if (range) {
    // A dimension that would pass the grid's edge is held at the edge and does not refuse the
    // edit; whether real cells would fall off was settled by the walk of the pieces.
    range->first = std::min(range->first, limit_of(e));
    range->second = std::min(range->second, limit_of(e));
  }
  // Nothing of the range is left, as when rows 5 to 7 are deleted under A5:D7; A1 is what an empty
  // sheet's dimension says.
  if (!range || range->first == 0 || range->first > range->second) {
    text = "A1";
  } else {
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (i) text += ':';
      const std::int64_t v = i == 0 ? range->first : range->second;
      if (e.is_column) {
        append_column_letters(text, static_cast<std::uint32_t>(v));
        text.append(ps[i].after);
      } else {
        text.append(ps[i].before);
        text += std::to_string(v);
      }
    }
  }
  if (text == value) return std::nullopt;
  std::string out(head);
  out.replace(vb, ve - vb, text);
  return out;
}

// ---- Columns --------------------------------------------------------------------------

void write_col_range(std::string& out, std::string_view element, std::int64_t lo, std::int64_t hi) {
  std::string el(element);
  for (const char* name : {"min", "max"})
    if (auto span = attr_removal_span(el, name)) el.erase(span->first, span->second - span->first);
  // Four is the length of "<col", so the new pair stands right after the element's name. The old
  // min and max were taken out first, as an attribute given twice would make the part ill-formed.
  // Width, style and the other attributes stay.
  el.insert(4, " min=\"" + std::to_string(lo) + "\" max=\"" + std::to_string(hi) + "\"");
  out += el;
}

// The cols section with its ranges moved; none when it stays, Refused verdict via `refused`.
std::optional<std::string> shift_cols(std::string_view head, const ShiftEdit& e, bool& refused,
                                      std::string* off_grid) {
  refused = false;
  auto tag = find_tag(head, "cols", 0);
  if (!tag) return std::nullopt;
  const std::size_t gt = head.find('>', *tag);
  // A self-closing section holds no definitions to move.
  if (gt == npos || head[gt - 1] == '/') return std::nullopt;
  const std::size_t close = head.find("</cols>", gt);
  if (close == npos) return std::nullopt;
  std::string section;
  bool changed = false;
  std::size_t pos = gt + 1;
  const std::int64_t index = e.index;
  while (auto at = find_tag(head.substr(0, close), "col", pos)) {
    const std::size_t cgt = find_before(head, ">", *at, close);
    if (cgt == npos) {
      refused = true;
      return std::nullopt;
    }
    std::size_t end = cgt + 1;
    if (head[cgt - 1] != '/') {
      // A definition written with an end tag is taken up to and including it, six characters; one
      // whose end tag is not found before </cols> is taken to the end of the section.
      const std::size_t cclose = find_before(head, "</col>", cgt, close);
      end = cclose == npos ? close : cclose + 6;
    }
    section.append(head.substr(pos, *at - pos));
    const std::string_view element = head.substr(*at, end - *at);
    const std::string_view start_tag = head.substr(*at, cgt + 1 - *at);
    auto mn = read_attr_raw(start_tag, "min"), mx = read_attr_raw(start_tag, "max");
    auto lo = mn ? num::parse_u32(*mn) : std::nullopt, hi = mx ? num::parse_u32(*mx) : std::nullopt;
    // Without both bounds there is no telling whether the definition lies before or after the
    // edit, so the edit is refused rather than leave it on the wrong columns.
    if (!lo || !hi) {
      refused = true;
      return std::nullopt;
    }
    const std::int64_t a = *lo, b = *hi;
    if (b < index) {
      section.append(element);
    } else if (e.amount > 0) {
      // Refused even when no cell stands in those columns: a definition reaching the last column
      // cannot move right.
      if (b + e.amount > kColLimit) {
        if (off_grid) {
          std::string range;
          append_column_letters(range, static_cast<std::uint32_t>(a));
          range += ':';
          append_column_letters(range, static_cast<std::uint32_t>(b));
          *off_grid = "the column definition <col min=\"" + std::to_string(a) + "\" max=\"" + std::to_string(b) +
                      "\"> (columns " + range + ")";
        }
        refused = true;
        return std::nullopt;
      }
      // A definition around the insertion point grows over the new columns, one at or after it
      // moves whole. Inserting 2 columns at 4 turns 2-6 into 2-8, and 4-6 into 6-8.
      write_col_range(section, element, a < index ? a : a + e.amount, b + e.amount);
      changed = true;
    } else {
      const std::int64_t past = band_end(e), n = -e.amount;
      changed = true;
      // Take index 3 and amount -2, so that columns 3 and 4 go and `past` is 5. A definition
      // wholly after the band moves: 6-8 becomes 4-6.
      if (a >= past) {
        write_col_range(section, element, a - n, b - n);
      } else if (a >= index) {
        // One that starts inside the band keeps what lies after it: 3-7 becomes 3-5. One wholly
        // inside, such as 3-4, is written nowhere and so goes with its columns.
        if (b >= past) write_col_range(section, element, index, b - n);
      } else if (b < past) {
        // One that starts before the band and ends in it is cut short: 2-4 becomes 2-2.
        write_col_range(section, element, a, index - 1);
      } else {
        // One that reaches over the whole band is written as two with the same attributes: 2-7
        // becomes 2-2 and 3-5, which together cover the five columns left... the first up to the
        // band, the second from the index on.
        write_col_range(section, element, a, index - 1);
        write_col_range(section, element, index, b - n);
      }
    }
    pos = end;
  }
  if (!changed) return std::nullopt;
  section.append(head.substr(pos, close - pos));
  std::string out(head.substr(0, gt + 1));
  out += section;
  out.append(head.substr(close));
  return out;
}

// The column counterpart of shift_piece_rows, with the same use of `previous`, `out` and
// Unchanged. No row is ever dropped: one that loses all its cells stays with its tag and
// attributes.
Verdict shift_piece_columns(std::string_view c, const FormulaContext& ctx, std::uint64_t& previous,
                            std::string& out) {
  const ShiftEdit& e = ctx.edit;
  cellwalk::PlainRows rows(c, previous);
  Row r;
  std::vector<CellSpan> cells;
  bool changed = false;
  std::size_t pending = 0;
  std::string ref;
  while (rows.next(r)) {
    if (r.self_closing) continue;
    if (!rows.cells(r, cells)) return Verdict::Refused;
    const bool any = std::any_of(cells.begin(), cells.end(),
                                 [&](const CellSpan& s) { return position(s.column) >= e.index; });
    if (!any) {
      // The cells all stand before the edit and stay, but a formula among them may refer to cells
      // that move. A "<f" that starts some other element only costs a needless rewrite.
      if (c.substr(r.begin, r.end - r.begin).find("<f") == npos) continue;
      out.append(c.substr(pending, r.begin - pending));
      if (shift_row_formulas(out, c, r, cells, ctx) == Verdict::Refused) return Verdict::Refused;
      pending = r.end;
      changed = true;
      continue;
    }
    out.append(c.substr(pending, r.begin - pending));
    pending = r.end;
    changed = true;
    // The row is rebuilt, every cell with its r: the columns of the cells
    // after the edit change, and so does the place of every cell without r.
    std::string rtag;
    append_row_tag(rtag, c, r, r.number);
    // spans records which columns the row's cells take up, which the move makes stale. It is an
    // optional hint in SpreadsheetML, so it is dropped rather than worked out again.
    if (auto span = attr_removal_span(rtag, "spans")) rtag.erase(span->first, span->second - span->first);
    out += rtag;
    std::size_t pos = r.tag_end;
    for (const CellSpan& s : cells) {
      out.append(c.substr(pos, s.begin - pos));
      // Set before the deleted cells are skipped below, so that their text is not copied with the
      // gap before the next cell.
      pos = s.end;
      const std::int64_t col = position(s.column);
      std::int64_t to = col;
      if (col >= e.index) {
        if (e.amount > 0) {
          to = col + e.amount;
          if (to > kColLimit) {
            // Named by its column before the edit.
            if (ctx.off_grid) *ctx.off_grid = "cell " + cell_text(r.number, static_cast<std::uint64_t>(col));
            return Verdict::Refused;
          }
        } else if (col < band_end(e)) {
          continue;  // deleted with its column
        } else {
          to = col + e.amount;
        }
      }
      ref.clear();
      append_cell_ref(ref, r.number, static_cast<std::uint64_t>(to));
      append_tag_with_r(out, c, s.begin, s.tag_end, s.r, ref);
      if (!s.self_closing) {
        if (shift_cell_formula(out, c, s, ctx) == Verdict::Refused) return Verdict::Refused;
        out.append(c.substr(s.inner_end, s.end - s.inner_end));
      }
    }
    out.append(c.substr(pos, r.end - pos));
  }
  if (rows.broken()) return Verdict::Refused;
  previous = rows.last();
  if (!changed) return Verdict::Unchanged;
  out.append(c.substr(pending));
  return Verdict::Changed;
}

// Every piece of the sheet data through `walk`, a changed piece replacing
// its text at once, so that the data is never held twice.
template <class Walk>
Verdict walk_pieces(std::vector<std::string>& pieces, Walk&& walk) {
  Verdict verdict = Verdict::Unchanged;
  std::uint64_t previous = 0;
  // One buffer for all pieces: it is cleared but keeps its room, and replace_piece copies from it.
  std::string out;
  for (std::string& piece : pieces) {
    out.clear();
    const Verdict v = walk(piece, previous, out);
    // The pieces before this one have been replaced already, so after a refusal the sheet is
    // partly rewritten and must not be saved.
    if (v == Verdict::Refused) return v;
    if (v == Verdict::Changed) {
      replace_piece(piece, out);
      verdict = v;
    }
  }
  return verdict;
}

// The shared framing of row and column edits.
PartRewrite::Kind shift_axis(SheetXml& x, const ShiftEdit& e, std::string_view sheet, std::string* off_grid) {
  // Positions are 1-based, so 0 names no row or column.
  if (e.index == 0) return PartRewrite::Kind::Refused;
  if (e.amount == 0) return PartRewrite::Kind::Unchanged;
  if (x.data == SheetXml::Data::None) return PartRewrite::Kind::Refused;
  if (x.data == SheetXml::Data::Empty || !holds_rows(x.rows)) {
    // A sheet without cells: only its column definitions move. Its dimension
    // describes no cell and stays.
    if (!e.is_column) return PartRewrite::Kind::Unchanged;
    bool refused = false;
    std::optional<std::string> cols = shift_cols(x.head, e, refused, off_grid);
    if (refused) return PartRewrite::Kind::Refused;
    if (!cols) return PartRewrite::Kind::Unchanged;
    x.head = std::move(*cols);
    return PartRewrite::Kind::Rewritten;
  }
  // Comes before the expansion, which passes over a group whose master is deleted and relies on
  // this check to have refused it where members remain.
  if (e.amount < 0 && holds_shared(x.rows) && shared_master_orphaned(x.rows, e)) return PartRewrite::Kind::Refused;
  const FormulaContext ctx{e, sheet, sheet, true, off_grid};
  const bool expanded = expand_shared_groups(x.rows, ctx);
  const Verdict v = walk_pieces(x.rows, [&](std::string_view c, std::uint64_t& previous, std::string& out) {
    return e.is_column ? shift_piece_columns(c, ctx, previous, out) : shift_piece_rows(c, ctx, previous, out);
  });
  if (v == Verdict::Refused) return PartRewrite::Kind::Refused;
  std::optional<std::string> new_head;
  if (e.is_column) {
    bool refused = false;
    // After the walk, so that when both a cell and a column definition would fall off the grid,
    // the message names the cell.
    new_head = shift_cols(x.head, e, refused, off_grid);
    if (refused) return PartRewrite::Kind::Refused;
  } else if (v == Verdict::Unchanged && !expanded) {
    return PartRewrite::Kind::Unchanged;
  }
  {
    // The dimension is looked for in the head as shift_cols left it, so that the second rewrite
    // carries the first along instead of undoing it.
    const std::string_view h = new_head ? std::string_view(*new_head) : std::string_view(x.head);
    if (auto d = shift_dimension(h, e)) new_head = std::move(d);
  }
  if (v == Verdict::Unchanged && !expanded && !new_head) return PartRewrite::Kind::Unchanged;
  if (new_head) x.head = std::move(*new_head);
  return PartRewrite::Kind::Rewritten;
}

// Every element named `name` (f, formula, formula1, formula2) with text:
// its text through the shift.
bool shift_named_formulas(std::string& text, std::string_view name, const FormulaContext& ctx) {
  auto shifted =
      rewrite_element_texts(text, name, [&](std::string_view body) { return shift_stored_formula(body, ctx); });
  if (!shifted) return false;
  text = std::move(*shifted);
  return true;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> attr_removal_span(std::string_view tag, std::string_view name) {
  const std::string needle = std::string(name) + "=\"";
  std::size_t at = 0;
  while ((at = tag.find(needle, at)) != npos) {
    const char before = at == 0 ? '<' : tag[at - 1];
    // The name must follow white space, or stand at the very start or after '<': a search for min
    // must not stop at the end of a longer name such as xmin.
    if (at == 0 || before == '\t' || before == '\n' || before == '\f' || before == '\r' || before == ' ' || before == '<') {
      const std::size_t close = tag.find('"', at + needle.size());
      if (close == npos) return std::nullopt;
      // One white space character before the attribute goes with it: from <row r="3" spans="1:4">
      // the span covers the space and the attribute, leaving <row r="3">.
      const bool space = at > 0 && before != '<';
      return std::make_pair(space ? at - 1 : at, close + 1);
    }
    at += 1;
  }
  return std::nullopt;
}

bool shared_master_orphaned(const std::vector<std::string>& pieces, const ShiftEdit& e) {
  // An insert deletes nothing, so no master can be lost.
  if (e.amount >= 0) return false;
  for (const auto& [si, g] : shared_groups(pieces)) {
    bool has_master = false, masters_gone = true, member_left = false;
    for (const Member& m : g.members) {
      const std::int64_t p = e.is_column ? m.col : m.row;
      const bool gone = p >= e.index && p < band_end(e);
      member_left = member_left || !gone;
    }
    if (g.master) {
      has_master = true;
      const std::int64_t p = e.is_column ? g.master->col : g.master->row;
      masters_gone = p >= e.index && p < band_end(e);
    }
    // With the master in row 5 and members down to row 8, deleting row 5 alone leaves three
    // members with no formula text to follow; deleting rows 5 to 8 takes the whole group and is
    // allowed.
    if (has_master && masters_gone && member_left) return true;
  }
  return false;
}

bool expand_split_groups(std::vector<std::string>& pieces, const std::function<int(std::int64_t, std::int64_t)>& side) {
  if (!holds_shared(pieces)) return false;
  std::vector<FormulaSplice> splices;
  for (auto& [si, g] : shared_groups(pieces)) {
    if (!g.master || !g.readable || g.members.empty()) continue;
    // The numbers `side` returns are only compared with each other: a group is split when a
    // member's differs from the first member's. Its members are then written out with the formulas
    // they have now, not shifted.
    const int first = side(g.members.front().row, g.members.front().col);
    bool split = false;
    for (const Member& m : g.members) split = split || side(m.row, m.col) != first;
    if (!split) continue;
    for (const Member& m : g.members)
      splices.push_back({m.piece, m.f_begin, m.f_end,
                         plain_formula(translate_formula(g.master_text, offset(m.row, g.master->row),
                                                         offset(m.col, g.master->col)))});
  }
  return splice_formulas(pieces, std::move(splices));
}

PartRewrite::Kind shift_rows(SheetXml& x, const ShiftEdit& edit, std::string_view sheet, std::string* off_grid) {
  ShiftEdit e = edit;
  // The axis is set here whatever the caller's edit says, on a copy, so that shift_axis and all
  // below it can read it from the edit.
  e.is_column = false;
  return shift_axis(x, e, sheet, off_grid);
}

PartRewrite::Kind shift_columns(SheetXml& x, const ShiftEdit& edit, std::string_view sheet, std::string* off_grid) {
  ShiftEdit e = edit;
  e.is_column = true;
  return shift_axis(x, e, sheet, off_grid);
}

PartRewrite::Kind shift_foreign_refs(SheetXml& x, std::string_view own_sheet, const ShiftEdit& edit,
                                     std::string_view edited_sheet) {
  if (edit.amount == 0 || edit.index == 0) return PartRewrite::Kind::Unchanged;
  // move_blocks is false: this sheet's cells stay, so the refs of its shared and array blocks stay
  // too, and only references to the edited sheet change.
  const FormulaContext ctx{edit, edited_sheet, own_sheet, false};
  // Before the formulas are shifted below, for the reason it comes first in shift_axis: afterwards
  // the masters would already hold shifted text.
  bool changed = x.data == SheetXml::Data::Open && expand_shared_groups(x.rows, ctx);
  for (std::string_view name : {"f", "formula", "formula1", "formula2"}) {
    // The call stands left of ||, so that it runs even when something has changed already; the
    // other way round, the first change would stop all later text from being shifted.
    changed = shift_named_formulas(x.head, name, ctx) || changed;
    for (std::string& piece : x.rows) changed = shift_named_formulas(piece, name, ctx) || changed;
    changed = shift_named_formulas(x.tail, name, ctx) || changed;
  }
  const PartRewrite::Kind ext = shift_foreign_extension_refs(x, own_sheet, edit, edited_sheet);
  // A refusal or a rewrite of the extension formulas decides the result; otherwise it rests on
  // what changed above.
  if (ext != PartRewrite::Kind::Unchanged) return ext;
  return changed ? PartRewrite::Kind::Rewritten : PartRewrite::Kind::Unchanged;
}

}  // namespace movir::edit
