#include "edit/moverange.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "edit/fixup.h"
#include "edit/sheetrows.h"
#include "edit/shiftxml.h"
#include "edit/storedtext.h"
#include "ooxml/a1ref.h"
#include "ooxml/cellwalk.h"
#include "ooxml/formula.h"
#include "ooxml/limits.h"
#include "ooxml/xmltext.h"
#include "util/numparse.h"
#include "util/utf8.h"
#include "write/cells.h"

namespace movir::edit {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::int64_t kRowLimit = kMaxRows;
constexpr std::int64_t kColLimit = kMaxCols;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool contains(const CellRect& r, std::int64_t row, std::int64_t col) {
  return row >= r.first_row && row <= r.last_row && col >= r.first_col && col <= r.last_col;
}
bool within(const CellRect& inner, const CellRect& outer) {
  return inner.first_row >= outer.first_row && inner.last_row <= outer.last_row && inner.first_col >= outer.first_col &&
         inner.last_col <= outer.last_col;
}
bool meets(const CellRect& a, const CellRect& b) {
  return a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_col <= b.last_col && b.first_col <= a.last_col;
}
// Offsets no move inside the grid can exceed; larger ones move nothing, and
// checking them first keeps every sum far from overflow.
bool offsets_fit(std::int64_t dr, std::int64_t dc) {
  return dr >= -kRowLimit && dr <= kRowLimit && dc >= -kColLimit && dc <= kColLimit;
}
CellRect offset_rect(const CellRect& r, std::int64_t dr, std::int64_t dc) {
  return {static_cast<std::uint32_t>(r.first_row + dr), static_cast<std::uint32_t>(r.first_col + dc),
          static_cast<std::uint32_t>(r.last_row + dr), static_cast<std::uint32_t>(r.last_col + dc)};
}

// Column of a block ref's letters (either case); 0 when there are none or
// they leave the grid.
std::uint32_t ref_column(std::string_view r) {
  std::uint64_t col = 0;
  for (const char c : r) {
    if (!is_letter(c)) return 0;
    col = col * 26 + static_cast<std::uint64_t>((c | 0x20) - 'a' + 1);
    if (col > static_cast<std::uint64_t>(kColLimit)) return 0;
  }
  return static_cast<std::uint32_t>(col);
}

using Row = cellwalk::PlainRow;
using Cell = cellwalk::PlainCell;

// ---- One moved cell ----------------------------------------------------------------

// A cell that moves: its whole element, copied into the move's one buffer
// of moved text (the pieces it came from are rewritten before it lands).
struct MovedCell {
  std::size_t begin = 0, end = 0;  // in the buffer
  std::uint32_t row = 0, col = 0;
  std::optional<ElementSpan> formula;  // its own, placed in the cell
  cellwalk::Span r;                    // its r value, placed in the cell; none without one
};

// One piece of a block's ref ("$A$1") moved; none when it does not read or
// would leave the grid.
std::optional<std::string> move_piece(std::string_view p, std::int64_t dr, std::int64_t dc) {
  std::size_t i = 0;
  while (i < p.size() && p[i] == '$') ++i;
  const std::size_t lb = i;
  while (i < p.size() && is_letter(p[i])) ++i;
  const std::uint32_t col = ref_column(p.substr(lb, i - lb));
  if (col == 0) return std::nullopt;
  std::size_t db = p.size();
  while (db > i && is_digit(p[db - 1])) --db;
  if (db == p.size()) return std::nullopt;
  auto row = num::parse_u32(p.substr(db));
  if (!row) return std::nullopt;
  const std::int64_t nr = static_cast<std::int64_t>(*row) + dr, nc = static_cast<std::int64_t>(col) + dc;
  if (nr < 1 || nr > kRowLimit || nc < 1 || nc > kColLimit) return std::nullopt;
  std::string out(p.substr(0, lb));
  append_column_letters(out, static_cast<std::uint32_t>(nc));
  out.append(p.substr(i, db - i));
  out += std::to_string(nr);
  return out;
}

// The ref of a moved block master: it names where the block's cells are, so
// it moves with them.
std::optional<std::string> move_block_ref(std::string_view ref, std::int64_t dr, std::int64_t dc) {
  std::string out;
  std::size_t start = 0, pieces = 0;
  while (true) {
    const std::size_t colon = ref.find(':', start);
    auto moved = move_piece(ref.substr(start, colon == npos ? npos : colon - start), dr, dc);
    if (!moved || ++pieces > 2) return std::nullopt;
    out += *moved;
    if (colon == npos) break;
    out += ':';
    start = colon + 1;
  }
  return out;
}

bool is_block_tag(std::string_view ftag) {
  return ftag.find("t=\"shared\"") != npos || ftag.find("t=\"array\"") != npos || ftag.find("t=\"dataTable\"") != npos;
}

// Appends the cell with its r set to its destination, the ref of a block
// master moved with it and, on request, its formula translated. False when
// the block's ref cannot move.
bool write_moved_cell(std::string& out, std::string_view t, const std::optional<ElementSpan>& f, cellwalk::Span r,
                      std::uint32_t row, std::uint32_t col, const RangeMove& mv) {
  const std::size_t gt = t.find('>');
  std::string ref;
  append_cell_ref(ref, row, col);
  append_tag_with_r(out, t, 0, gt + 1, r, ref);
  if (t[gt - 1] == '/') return true;
  if (!f) {
    out.append(t.substr(gt + 1));
    return true;
  }
  out.append(t.substr(gt + 1, f->begin - gt - 1));
  const std::string_view ftag = t.substr(f->begin, f->tag_end - f->begin);
  if (auto v = find_attr_value(ftag, "ref"); v && is_block_tag(ftag)) {
    auto moved = move_block_ref(ftag.substr(v->first, v->second - v->first), mv.row_offset, mv.col_offset);
    if (!moved) return false;
    out.append(ftag.substr(0, v->first));
    out += *moved;
    out.append(ftag.substr(v->second));
  } else {
    out.append(ftag);
  }
  std::size_t rest = f->tag_end;
  if (!f->self_closing) {
    const std::string_view text = t.substr(rest, f->inner_end - rest);
    std::optional<std::string> moved;
    if (mv.translate)
      moved = rewrite_stored_formula(text, [&](std::string_view formula) {
        return translate_formula(formula, static_cast<std::int32_t>(mv.row_offset),
                                 static_cast<std::int32_t>(mv.col_offset));
      });
    out += moved ? std::string_view(*moved) : text;
    rest = f->inner_end;
  }
  out.append(t.substr(rest));
  return true;
}

// ---- The two passes ----------------------------------------------------------------

struct Plan {
  CellRect src, dst;
  RangeMove move;
  bool in_src_rows(std::uint64_t r) const { return r >= src.first_row && r <= src.last_row; }
  bool in_dst_rows(std::uint64_t r) const { return r >= dst.first_row && r <= dst.last_row; }
};

// The cells that move, in document order, their texts in `text`, and the
// destination rows that exist.
struct Moving {
  std::string text;
  std::vector<MovedCell> cells;
  std::unordered_set<std::uint32_t> existing;
  std::string_view of(const MovedCell& m) const { return std::string_view(text).substr(m.begin, m.end - m.begin); }
};

// The rows of one piece of the sheet data, numbered on from `previous`;
// false when the walk stops before a row the move concerns is read.
bool collect_piece(std::string_view c, const Plan& p, std::uint64_t& previous, Moving& moving) {
  cellwalk::PlainRows rows(c, previous);
  Row r;
  std::vector<Cell> cells;
  while (rows.next(r)) {
    const bool s = p.in_src_rows(r.number), d = p.in_dst_rows(r.number);
    if (!s && !d) continue;
    const auto row = static_cast<std::uint32_t>(r.number);
    if (d) moving.existing.insert(row);
    if (!rows.cells(r, cells)) return false;
    for (const Cell& cell : cells) {
      if (!s || !contains(p.src, row, static_cast<std::int64_t>(cell.column))) continue;
      MovedCell m{moving.text.size(), moving.text.size() + (cell.end - cell.begin), row,
                  static_cast<std::uint32_t>(cell.column), cell.formula_in_cell(), {}};
      if (cell.r) m.r = cellwalk::Span{cell.r.begin - cell.begin, cell.r.end - cell.begin};
      moving.cells.push_back(m);
      moving.text.append(c.substr(cell.begin, cell.end - cell.begin));
    }
  }
  previous = rows.last();
  return !rows.broken();
}

bool collect_moved_cells(const std::vector<std::string>& pieces, const Plan& p, Moving& moving) {
  std::uint64_t previous = 0;
  for (const std::string& piece : pieces)
    if (!collect_piece(piece, p, previous, moving)) return false;
  return true;
}

// A row's start tag as written into the new content: with its r, without
// spans (the cells it covers change), and never self-closing.
void append_moved_row_tag(std::string& out, std::string_view c, const Row& r) {
  std::string t;
  append_row_tag(t, c, r, r.number);
  if (auto span = attr_removal_span(t, "spans")) t.erase(span->first, span->second - span->first);
  if (t.size() >= 2 && t[t.size() - 2] == '/') t.erase(t.size() - 2, 1);
  out += t;
}

enum class Outcome { Unchanged, Changed, Refused };

// The second pass: each piece of the sheet data with the moved cells landed,
// the cells they replace and leave dropped, and destination rows that do not
// exist written new at their place.
class MoveWriter {
 public:
  MoveWriter(const Plan& p, const Moving& moving) : p_(p), moving_(moving) {
    // Moved cells by destination row; each row gets its cells from one
    // source row, so they stay in ascending column order.
    for (const MovedCell& m : moving.cells)
      incoming_[static_cast<std::uint32_t>(m.row + p.move.row_offset)].push_back(&m);
    fresh_ = incoming_.begin();
    changed_ = !moving.cells.empty();
  }

  Outcome piece(std::string_view c, bool last, std::string& out);
  bool changed() const { return changed_; }

 private:
  bool write(std::string& out, const MovedCell& m, std::uint32_t row) const {
    return write_moved_cell(out, moving_.of(m), m.formula, m.r, row,
                            static_cast<std::uint32_t>(m.col + p_.move.col_offset), p_.move);
  }
  bool write_new_rows_before(std::string& out, std::uint64_t limit) {
    for (; fresh_ != incoming_.end() && fresh_->first < limit; ++fresh_) {
      if (moving_.existing.contains(fresh_->first)) continue;
      write::emit_row_start_xml(out, fresh_->first);
      for (const MovedCell* m : fresh_->second)
        if (!write(out, *m, fresh_->first)) return false;
      write::emit_row_end_xml(out);
    }
    return true;
  }

  const Plan& p_;
  const Moving& moving_;
  std::map<std::uint32_t, std::vector<const MovedCell*>> incoming_;
  std::map<std::uint32_t, std::vector<const MovedCell*>>::iterator fresh_;  // next destination row to check
  std::uint64_t previous_ = 0;
  std::vector<Cell> cells_;
  bool changed_ = false;
};

Outcome MoveWriter::piece(std::string_view c, bool last, std::string& out) {
  const Plan& p = p_;
  out.reserve(c.size() + 64);
  bool changed = false;
  std::size_t copied = 0;
  cellwalk::PlainRows rows(c, previous_);
  Row r;
  while (rows.next(r)) {
    const bool s = p.in_src_rows(r.number), d = p.in_dst_rows(r.number);
    const auto row = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.number, UINT32_MAX));
    const auto in = d ? incoming_.find(row) : incoming_.end();
    // New destination rows go at their place among the existing ones.
    if (fresh_ != incoming_.end() && fresh_->first < r.number) {
      out.append(c.substr(copied, r.begin - copied));
      copied = r.begin;
      changed = true;
      if (!write_new_rows_before(out, r.number)) return Outcome::Refused;
    }
    if (!s && !d) continue;
    if (!rows.cells(r, cells_)) return Outcome::Refused;
    const auto dropped = [&](const Cell& cell) {
      const auto col = static_cast<std::int64_t>(cell.column);
      return (s && contains(p.src, row, col)) || (d && contains(p.dst, row, col));
    };
    const bool any_dropped = std::any_of(cells_.begin(), cells_.end(), dropped);
    if (!any_dropped && in == incoming_.end()) continue;
    changed = true;
    out.append(c.substr(copied, r.begin - copied));
    append_moved_row_tag(out, c, r);
    std::size_t next = 0;  // next incoming cell
    const std::vector<const MovedCell*> none;
    const auto& arriving = in == incoming_.end() ? none : in->second;
    const auto write_incoming_before = [&](std::int64_t col) -> bool {
      for (; next < arriving.size() && arriving[next]->col + p.move.col_offset < col; ++next)
        if (!write(out, *arriving[next], row)) return false;
      return true;
    };
    std::size_t pos = r.tag_end;
    // The row's cells that stay keep their places with their r: the ones
    // around them move or go.
    for (const Cell& cell : cells_) {
      if (!write_incoming_before(static_cast<std::int64_t>(cell.column))) return Outcome::Refused;
      out.append(c.substr(pos, cell.begin - pos));
      if (!dropped(cell)) append_cell_numbered(out, c, cell, r.number);
      pos = cell.end;
    }
    if (!write_incoming_before(INT64_MAX)) return Outcome::Refused;
    if (r.self_closing) {
      write::emit_row_end_xml(out);
    } else {
      out.append(c.substr(pos, r.end - pos));
    }
    copied = r.end;
    if (in != incoming_.end() && fresh_ == in) ++fresh_;
  }
  if (rows.broken()) return Outcome::Refused;
  previous_ = rows.last();
  const bool fresh_left = last && fresh_ != incoming_.end();
  if (!changed && !fresh_left) return Outcome::Unchanged;
  changed_ = true;
  out.append(c.substr(copied));
  // The rows still to write go at the end of the cell data.
  if (fresh_left && !write_new_rows_before(out, UINT64_MAX)) return Outcome::Refused;
  return Outcome::Changed;
}

// An array or data-table block the move takes or overwrites only in part:
// the application would read the rest as broken.
bool splits_a_block(std::string_view c, const Plan& p) {
  if (c.find("t=\"array\"") == npos && c.find("t=\"dataTable\"") == npos) return false;
  std::size_t pos = 0;
  while (auto at = find_tag(c, "f", pos)) {
    const std::size_t gt = c.find('>', *at);
    if (gt == npos) return false;
    pos = gt + 1;
    const std::string_view tag = c.substr(*at, gt + 1 - *at);
    if (tag.find("t=\"array\"") == npos && tag.find("t=\"dataTable\"") == npos) continue;
    auto ref = read_attr_raw(tag, "ref");
    auto block = ref ? parse_rect_ref(*ref) : std::nullopt;
    if (!block) continue;
    const bool moves = within(*block, p.src);
    if (!moves && meets(*block, p.src)) return true;
    if (!moves && meets(*block, p.dst) && !within(*block, p.dst)) return true;
  }
  return false;
}

std::optional<std::string> grow_dimension(std::string_view head, const CellRect& dst) {
  auto tag = find_tag(head, "dimension", 0);
  if (!tag) return std::nullopt;
  const std::size_t gt = head.find('>', *tag);
  if (gt == npos) return std::nullopt;
  auto v = find_attr_value(head.substr(*tag, gt + 1 - *tag), "ref");
  if (!v) return std::nullopt;
  const std::size_t b = *tag + v->first, e = *tag + v->second;
  auto old = parse_rect_ref(head.substr(b, e - b));
  if (!old) return std::nullopt;
  const CellRect grown{std::max<std::uint32_t>(1, std::min(old->first_row, dst.first_row)),
                       std::max<std::uint32_t>(1, std::min(old->first_col, dst.first_col)),
                       std::min<std::uint32_t>(std::max(old->last_row, dst.last_row), kRowLimit),
                       std::min<std::uint32_t>(std::max(old->last_col, dst.last_col), kColLimit)};
  const std::string text = format_rect_ref(grown);
  if (text == head.substr(b, e - b)) return std::nullopt;
  std::string out(head.substr(0, b));
  out += text;
  out.append(head.substr(e));
  return out;
}

// ---- The part tail -----------------------------------------------------------------

// Each element `name` through `rule` (which returns a replacement or none).
template <class Rule>
std::optional<std::string> rewrite_each_element(std::string_view text, std::string_view name, Rule&& rule) {
  std::string out;
  bool changed = false;
  std::size_t pos = 0, copied = 0;
  const std::string close = "</" + std::string(name) + ">";
  while (auto at = find_tag(text, name, pos)) {
    auto span = closed_element(text, *at, close);
    if (!span) break;
    const std::size_t end = span->end;
    pos = end;
    std::optional<std::string> r = rule(text.substr(*at, end - *at), span->tag_end - *at);
    if (!r) continue;
    out.append(text.substr(copied, *at - copied));
    out += *r;
    copied = end;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// The element with the value of `attr` of its start tag through `move`.
template <class Move>
std::optional<std::string> splice_attr(std::string_view el, std::size_t tag_len, std::string_view attr, Move&& move) {
  auto v = find_attr_value(el.substr(0, tag_len), attr);
  if (!v) return std::nullopt;
  auto moved = move(el.substr(v->first, v->second - v->first));
  if (!moved) return std::nullopt;
  std::string out(el.substr(0, v->first));
  out += *moved;
  out.append(el.substr(v->second));
  return out;
}

// `r` without the cells of `cut`: up to four rectangles, the bands above and
// below the cut and the pieces beside it, in reading order.
std::vector<CellRect> subtract(const CellRect& r, const CellRect& cut) {
  if (!meets(r, cut)) return {r};
  std::vector<CellRect> out;
  const std::uint32_t top = std::max(r.first_row, cut.first_row), bottom = std::min(r.last_row, cut.last_row);
  if (r.first_row < cut.first_row) out.push_back({r.first_row, r.first_col, cut.first_row - 1, r.last_col});
  if (r.first_col < cut.first_col) out.push_back({top, r.first_col, bottom, cut.first_col - 1});
  if (r.last_col > cut.last_col) out.push_back({top, cut.last_col + 1, bottom, r.last_col});
  if (r.last_row > cut.last_row) out.push_back({cut.last_row + 1, r.first_col, r.last_row, r.last_col});
  return out;
}

// A hyperlink after the move: moved when it lies inside the source; else,
// when it covers cells of the destination, those cells lose it (the moved
// cells bring their own links, or none): the element goes, or stands for
// what is left of its range, one element for each rectangle of it. None
// when it stays as it is.
std::optional<std::string> replace_hyperlink(std::string_view el, std::size_t tag_len, const CellRect& src,
                                             const CellRect& dst, std::int64_t dr, std::int64_t dc) {
  auto v = find_attr_value(el.substr(0, tag_len), "ref");
  if (!v) return std::nullopt;
  const std::string_view ref = el.substr(v->first, v->second - v->first);
  const auto spliced = [&](std::string_view text) {
    std::string out(el.substr(0, v->first));
    out += text;
    out.append(el.substr(v->second));
    return out;
  };
  if (auto moved = move_ref_if_inside(ref, src, dr, dc)) return spliced(*moved);
  auto rect = parse_rect_ref(ref);
  if (!rect || within(*rect, src) || !meets(*rect, dst)) return std::nullopt;
  std::string out;
  for (const CellRect& piece : subtract(*rect, dst)) out += spliced(format_rect_ref(piece));
  return out;
}

// A validation's range list after the move: ranges inside the source moved,
// and the destination's cells taken out of the others, since the moved cells
// replace them. None when it stays; an empty text when no range is left.
std::optional<std::string> replace_sqref(std::string_view sqref, const CellRect& src, const CellRect& dst,
                                         std::int64_t dr, std::int64_t dc) {
  return each_sqref_range(sqref, [&](std::string_view piece, std::vector<std::string>& pieces) {
    if (auto moved = move_ref_if_inside(piece, src, dr, dc)) {
      pieces.push_back(std::move(*moved));
      return true;
    }
    auto rect = parse_rect_ref(piece);
    if (!rect || within(*rect, src) || !meets(*rect, dst)) {
      pieces.emplace_back(piece);
      return false;
    }
    for (const CellRect& rest : subtract(*rect, dst)) pieces.push_back(format_rect_ref(rest));
    return true;
  });
}

std::optional<std::string> replace_validation(std::string_view el, std::size_t tag_len, const CellRect& src,
                                              const CellRect& dst, std::int64_t dr, std::int64_t dc) {
  auto v = find_attr_value(el.substr(0, tag_len), "sqref");
  if (!v) return std::nullopt;
  auto list = replace_sqref(el.substr(v->first, v->second - v->first), src, dst, dr, dc);
  if (!list) return std::nullopt;
  if (list->empty()) return std::string();  // it covered destination cells only
  std::string out(el.substr(0, v->first));
  out += *list;
  out.append(el.substr(v->second));
  return out;
}

std::optional<std::string> move_merges(std::string_view tail, const CellRect& src, std::int64_t dr, std::int64_t dc) {
  auto merges = find_block(tail, "mergeCells");
  if (!merges) return std::nullopt;
  const std::string_view block = tail.substr(0, merges->body_end);
  const CellRect dst = offset_rect(src, dr, dc);
  std::vector<std::string> kept;
  bool changed = false;
  std::size_t pos = merges->body_begin;
  while (auto at = find_tag(block, "mergeCell", pos)) {
    auto span = closed_element(block, *at, "</mergeCell>");
    if (!span) return std::nullopt;
    const std::size_t end = span->end;
    pos = end;
    const std::string_view el = block.substr(*at, end - *at);
    auto v = find_attr_value(el.substr(0, span->tag_end - *at), "ref");
    if (!v) {
      kept.emplace_back(el);
      continue;
    }
    const std::string_view ref = el.substr(v->first, v->second - v->first);
    if (auto moved = move_ref_if_inside(ref, src, dr, dc)) {
      kept.push_back(std::string(el.substr(0, v->first)) + *moved + std::string(el.substr(v->second)));
      changed = true;
      continue;
    }
    auto rect = parse_rect_ref(ref);
    if (rect && !within(*rect, src) && meets(*rect, dst)) {
      changed = true;  // the moved cells land on it
      continue;
    }
    kept.emplace_back(el);
  }
  if (!changed) return std::nullopt;
  std::string out(tail.substr(0, merges->begin));
  if (!kept.empty()) {
    std::string stag(tail.substr(merges->begin, merges->body_begin - merges->begin));
    if (auto v = find_attr_value(stag, "count")) stag.replace(v->first, v->second - v->first, std::to_string(kept.size()));
    out += stag;
    for (const std::string& k : kept) out += k;
    out += "</mergeCells>";
  }
  out.append(tail.substr(merges->end));
  return out;
}

// The ranges of the sheet's merges, in document order; those without a
// readable ref are left out.
std::vector<CellRect> merged_ranges(std::string_view tail) {
  std::vector<CellRect> out;
  auto merges = find_block(tail, "mergeCells");
  if (!merges) return out;
  const std::string_view block = tail.substr(0, merges->body_end);
  std::size_t pos = merges->body_begin;
  while (auto at = find_tag(block, "mergeCell", pos)) {
    auto span = closed_element(block, *at, "</mergeCell>");
    if (!span) break;
    pos = span->end;
    auto ref = read_attr_raw(block.substr(*at, span->tag_end - *at), "ref");
    if (auto rect = ref ? parse_rect_ref(*ref) : std::nullopt) out.push_back(*rect);
  }
  return out;
}

std::string quoted_name(std::string_view name) { return "'" + std::string(name) + "'"; }

}  // namespace

std::optional<std::string> move_conflict(std::string_view tail, const std::vector<TableHead>& tables,
                                         const CellRect& src, std::int64_t dr, std::int64_t dc) {
  const CellRect dst = offset_rect(src, dr, dc);
  const std::vector<CellRect> merges = merged_ranges(tail);
  // A merge moves whole or stays whole: one the source or the destination
  // cuts would be split from its cells.
  for (const CellRect& m : merges) {
    if (within(m, src)) continue;
    if (meets(m, src) || (meets(m, dst) && !within(m, dst))) return "cut the merged range " + format_rect_ref(m);
  }
  // No table stands on another: a table moved whole names the one it
  // would land on, before the header row its landing would cover.
  for (const TableHead& moving : tables) {
    if (!within(moving.ref, src)) continue;
    const CellRect landed = offset_rect(moving.ref, dr, dc);
    for (const TableHead& t : tables)
      if (!within(t.ref, src) && meets(landed, t.ref))
        return "put table " + quoted_name(moving.name) + " over table " + quoted_name(t.name) + " (" +
               format_rect_ref(t.ref) + ")";
  }
  // A table's header cells name its columns: they move with the whole table
  // or not at all, and no moved cell lands on them.
  for (const TableHead& t : tables) {
    if (within(t.ref, src) || !t.has_header) continue;
    const CellRect header{t.ref.first_row, t.ref.first_col, t.ref.first_row, t.ref.last_col};
    if (meets(header, src) || meets(header, dst))
      return "cut the header row " + format_rect_ref(header) + " of table " + quoted_name(t.name);
  }
  // Tables hold no merged cells.
  for (const CellRect& m : merges) {
    if (!within(m, src)) continue;
    const CellRect landed = offset_rect(m, dr, dc);
    for (const TableHead& t : tables)
      if (!within(t.ref, src) && meets(landed, t.ref))
        return "put the merged range " + format_rect_ref(m) + " inside table " + quoted_name(t.name) + " (" +
               format_rect_ref(t.ref) + ")";
  }
  return std::nullopt;
}

std::set<std::string, std::less<>> hyperlink_rel_ids(std::string_view tail) {
  std::set<std::string, std::less<>> ids;
  std::size_t pos = 0;
  while (auto at = find_tag(tail, "hyperlink", pos)) {
    const std::size_t gt = tail.find('>', *at);
    if (gt == npos) break;
    pos = gt + 1;
    if (auto id = read_attr_raw(tail.substr(*at, gt + 1 - *at), "r:id")) ids.emplace(*id);
  }
  return ids;
}

std::optional<CellRect> parse_rect_ref(std::string_view text) {
  if (!utf8::valid(text)) return std::nullopt;
  auto rect = parse_dimension_ref(text);
  if (!rect || rect->last_col > kColLimit) return std::nullopt;
  return rect;
}

std::string format_rect_ref(const CellRect& r) {
  std::string out;
  append_column_letters(out, r.first_col);
  out += std::to_string(r.first_row);
  if (r.last_row != r.first_row || r.last_col != r.first_col) {
    out += ':';
    append_column_letters(out, r.last_col);
    out += std::to_string(r.last_row);
  }
  return out;
}

std::optional<std::string> move_ref_if_inside(std::string_view ref, const CellRect& src, std::int64_t dr,
                                              std::int64_t dc) {
  if (!offsets_fit(dr, dc)) return std::nullopt;
  auto rect = parse_rect_ref(ref);
  if (!rect || !within(*rect, src)) return std::nullopt;
  const std::int64_t r1 = rect->first_row + dr, c1 = rect->first_col + dc, r2 = rect->last_row + dr,
                     c2 = rect->last_col + dc;
  if (r1 < 1 || c1 < 1 || r2 > kRowLimit || c2 > kColLimit) return std::nullopt;
  std::string text = format_rect_ref(offset_rect(*rect, dr, dc));
  if (text == ref) return std::nullopt;
  return text;
}

std::optional<std::string> move_sqref(std::string_view sqref, const CellRect& src, std::int64_t dr, std::int64_t dc) {
  return each_sqref_range(sqref, [&](std::string_view piece, std::vector<std::string>& pieces) {
    auto moved = move_ref_if_inside(piece, src, dr, dc);
    pieces.push_back(moved ? std::move(*moved) : std::string(piece));
    return moved.has_value();
  });
}

std::optional<std::string> move_sheet_refs(std::string_view tail, const CellRect& src, std::int64_t dr,
                                           std::int64_t dc) {
  if (!offsets_fit(dr, dc)) return std::nullopt;
  std::string text(tail);
  bool changed = false;
  const auto step = [&](std::optional<std::string> r) {
    if (!r) return;
    text = std::move(*r);
    changed = true;
  };
  const CellRect dst = offset_rect(src, dr, dc);
  step(move_merges(text, src, dr, dc));
  // A cell holds one link and one validation: the moved cells' replace the
  // destination's.
  if (auto r = rewrite_each_element(text, "hyperlink", [&](std::string_view el, std::size_t tag_len) {
        return replace_hyperlink(el, tag_len, src, dst, dr, dc);
      })) {
    step(std::move(r));
    step(tidy_child_container(text, "hyperlinks", "hyperlink"));
  }
  if (auto r = rewrite_each_element(text, "dataValidation", [&](std::string_view el, std::size_t tag_len) {
        return replace_validation(el, tag_len, src, dst, dr, dc);
      })) {
    step(std::move(r));
    step(tidy_child_container(text, "dataValidations", "dataValidation"));
  }
  // Formats may overlap: the destination's stay beside the moved ones.
  step(rewrite_each_element(text, "conditionalFormatting", [&](std::string_view el, std::size_t tag_len) {
    return splice_attr(el, tag_len, "sqref", [&](std::string_view v) { return move_sqref(v, src, dr, dc); });
  }));
  if (!changed) return std::nullopt;
  return text;
}

PartRewrite::Kind move_range(SheetXml& x, const RangeMove& mv) {
  using Kind = PartRewrite::Kind;
  const CellRect src{std::min(mv.source.first_row, mv.source.last_row), std::min(mv.source.first_col, mv.source.last_col),
                     std::max(mv.source.first_row, mv.source.last_row), std::max(mv.source.first_col, mv.source.last_col)};
  if (src.first_row == 0 || src.first_col == 0 || src.last_row > kRowLimit || src.last_col > kColLimit)
    return Kind::Refused;
  if (mv.row_offset == 0 && mv.col_offset == 0) return Kind::Unchanged;
  if (!offsets_fit(mv.row_offset, mv.col_offset)) return Kind::Refused;
  if (src.first_row + mv.row_offset < 1 || src.last_row + mv.row_offset > kRowLimit ||
      src.first_col + mv.col_offset < 1 || src.last_col + mv.col_offset > kColLimit)
    return Kind::Refused;
  if (x.data == SheetXml::Data::None) return Kind::Refused;
  if (x.data == SheetXml::Data::Empty || !holds_rows(x.rows)) {
    // No cell to move: only what lies on the source moves with it, and the
    // dimension, describing no cell, stays.
    auto new_tail = move_sheet_refs(x.tail, src, mv.row_offset, mv.col_offset);
    if (!new_tail) return Kind::Unchanged;
    x.tail = std::move(*new_tail);
    return Kind::Rewritten;
  }

  const Plan plan{src, offset_rect(src, mv.row_offset, mv.col_offset), mv};
  for (const std::string& piece : x.rows)
    if (splits_a_block(piece, plan)) return Kind::Refused;
  // A shared group the move cuts through cannot keep one master: its
  // members become formulas of their own first.
  const bool expanded = expand_split_groups(x.rows, [&](std::int64_t row, std::int64_t col) {
    return contains(plan.src, row, col) ? 1 : contains(plan.dst, row, col) ? 2 : 0;
  });

  Moving moving;
  if (!collect_moved_cells(x.rows, plan, moving)) return Kind::Refused;
  MoveWriter mover(plan, moving);
  std::string out;
  for (std::size_t i = 0; i < x.rows.size(); ++i) {
    out.clear();
    const Outcome o = mover.piece(x.rows[i], i + 1 == x.rows.size(), out);
    if (o == Outcome::Refused) return Kind::Refused;
    if (o == Outcome::Changed) replace_piece(x.rows[i], out);
  }
  auto new_head = grow_dimension(x.head, plan.dst);
  auto new_tail = move_sheet_refs(x.tail, src, mv.row_offset, mv.col_offset);
  if (!mover.changed() && !expanded && !new_head && !new_tail) return Kind::Unchanged;
  if (new_head) x.head = std::move(*new_head);
  if (new_tail) x.tail = std::move(*new_tail);
  return Kind::Rewritten;
}

}  // namespace movir::edit
