#include "edit/mutate.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "edit/sheetrows.h"
#include "edit/storedtext.h"
#include "ooxml/cellwalk.h"
#include "ooxml/formula.h"
#include "ooxml/sheettext.h"
#include "ooxml/xmltext.h"
#include "ooxml/xmlwrite.h"
#include "util/cancel.h"
#include "util/numparse.h"
#include "util/utf8.h"
#include "write/cells.h"

namespace movir::edit {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::size_t find_in(std::string_view text, std::string_view needle, std::size_t from, std::size_t limit) {
  if (from > limit) return npos;
  const std::size_t at = text.substr(0, limit).find(needle, from);
  return at;
}

// Base-26 value of the leading letters (A = 1), saturating; 0 without letters.
std::uint64_t leading_column(std::string_view s) {
  std::uint64_t col = 0;
  for (char c : s) {
    if (!is_alpha(c)) break;
    const std::uint64_t digit = static_cast<std::uint64_t>((c | 0x20) - 'a' + 1);
    col = col > (std::numeric_limits<std::uint64_t>::max() - digit) / 26 ? std::numeric_limits<std::uint64_t>::max()
                                                                         : col * 26 + digit;
  }
  return col;
}

std::uint32_t clamp32(std::uint64_t n) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX)); }

// The formula element of a cell: where it lies and what it says.
struct FormulaSpan {
  std::size_t begin = 0, end = 0;  // relative to the cell element
  std::string_view start_tag;      // "<f ...", without ">"
  std::string_view text;           // raw, as stored
};

// The formula element `found` of the cell element `cell`, placed in it.
FormulaSpan formula_at(std::string_view cell, const ElementSpan& found) {
  FormulaSpan f;
  f.begin = found.begin;
  f.end = found.end;
  f.start_tag = cell.substr(found.begin, found.tag_end - 1 - found.begin);
  if (!found.self_closing) f.text = cell.substr(found.tag_end, found.inner_end - found.tag_end);
  return f;
}

// The shared-formula group number of a formula element, when it is shared.
std::optional<std::uint32_t> shared_group(const FormulaSpan& f) {
  auto t = read_attr_raw(f.start_tag, "t");
  if (!t || *t != "shared") return std::nullopt;
  auto si = read_attr_raw(f.start_tag, "si");
  return si ? num::parse_u32(*si) : std::nullopt;
}

// A shared master about to be overwritten: its place and its formula text.
struct OrphanMaster {
  std::uint64_t row = 0, col = 0;
  std::string text;  // as a parser reads it
};
using OrphanMap = std::map<std::uint32_t, OrphanMaster>;

// Shared masters that a pending value replaces, by group number.
OrphanMap find_orphaned_masters(const std::vector<std::string>& pieces, const SheetEdits& edits) {
  OrphanMap orphans;
  if (edits.cells.empty()) return orphans;
  if (std::none_of(pieces.begin(), pieces.end(),
                   [](const std::string& p) { return p.find("t=\"shared\"") != npos; }))
    return orphans;
  std::uint64_t previous = 0;
  std::vector<cellwalk::PlainCell> cells;
  for (const std::string& piece : pieces) {
    cellwalk::PlainRows rows(piece, previous);
    cellwalk::PlainRow row;
    while (rows.next(row) && rows.cells(row, cells)) {
      for (const cellwalk::PlainCell& cell : cells) {
        const std::uint64_t r = row.number, c = cell.column;
        if (r > 0xFFFFFFFFu || c > 0xFFFFFFFFu || !cell.formula) continue;
        if (!edits.cells.contains(CellKey{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)})) continue;
        const std::string_view element = std::string_view(piece).substr(cell.begin, cell.end - cell.begin);
        const FormulaSpan f = formula_at(element, *cell.formula_in_cell());
        if (f.text.empty()) continue;
        const auto read = StoredText::read(f.text);
        if (!read) continue;  // no formula text to hand its members
        if (auto si = shared_group(f)) orphans[*si] = OrphanMaster{r, c, std::string(read->text())};
      }
    }
    previous = rows.last();
  }
  return orphans;
}

// A member of an orphaned group, copied with a formula of its own: the
// master's text moved by the member's offset, without t, si and ref. `found`
// is the cell's formula element, placed in `cell`.
void append_cell_fixing_orphans(std::string& out, std::string_view cell, const std::optional<ElementSpan>& found,
                                std::uint64_t row, std::uint64_t col, const OrphanMap& orphans) {
  const FormulaSpan f = orphans.empty() || !found ? FormulaSpan{} : formula_at(cell, *found);
  const auto si = shared_group(f);
  const auto it = si ? orphans.find(*si) : orphans.end();
  if (it == orphans.end()) {
    out.append(cell);
    return;
  }
  const auto offset = [](std::uint64_t a, std::uint64_t b) {
    const std::int64_t d = static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, INT32_MIN, INT32_MAX));
  };
  out.append(cell.substr(0, f.begin));
  out += "<f>";
  escape_formula_text(out, translate_formula(it->second.text, offset(row, it->second.row), offset(col, it->second.col)));
  out += "</f>";
  out.append(cell.substr(f.end));
}

// The edit grid: row -> column -> value to write (nullptr: a style-only entry).
using GridRow = std::map<std::uint32_t, const model::CellValue*>;
using Grid = std::map<std::uint32_t, GridRow>;

// Whether a cell (its formula element `found`, placed in it) is a member of
// a group whose master a pending value replaces.
bool orphaned_member(std::string_view cell, const std::optional<ElementSpan>& found, const OrphanMap& orphans) {
  if (orphans.empty() || !found) return false;
  const auto si = shared_group(formula_at(cell, *found));
  return si && orphans.contains(*si);
}

class Overlay {
 public:
  Overlay(const SheetEdits& edits, const StyleIndexMap* styles, const DateStyle* dates)
      : edits_(edits), styles_(styles), dates_(dates) {
    for (const auto& [key, value] : edits.cells) grid_[key.first][key.second] = &value;
    for (const auto& [key, spec] : edits.styles) grid_[key.first].try_emplace(key.second, nullptr);
  }

  bool run(SheetXml& x) {
    if (x.data == SheetXml::Data::None) return false;
    grow_dimension(x.head);
    if (x.data == SheetXml::Data::Empty) {
      // The self-closing element opens to hold the new rows. It ends the
      // head, and a tag holds no '<' of its own.
      const std::size_t tag = x.head.rfind('<');
      std::string name = x.head.substr(tag == npos ? 0 : tag + 1);
      if (const std::size_t end = name.find_first_of(" \t\r\n/>"); end != npos) name.resize(end);
      x.head.resize(tag == npos ? x.head.size() : tag);
      x.head += "<" + name + ">";
      std::string rows;
      for (auto& [row, cells] : grid_) write_new_row(rows, row, cells);
      x.rows.assign(1, std::move(rows));
      x.tail.insert(0, "</" + name + ">");
      x.data = SheetXml::Data::Open;
      return true;
    }
    orphans_ = find_orphaned_masters(x.rows, edits_);
    note_existing_rows(x.rows);
    if (x.rows.empty()) x.rows.emplace_back();
    std::string out;
    for (std::size_t i = 0; i < x.rows.size(); ++i) {
      // Past the last edited row, with no shared group to mend, the pieces
      // stay as they are.
      if (grid_.empty() && orphans_.empty()) break;
      cancel::checkpoint();
      out.clear();
      out.reserve(x.rows[i].size() + 64);
      if (walk_piece(out, x.rows[i], i + 1 == x.rows.size())) replace_piece(x.rows[i], out);
    }
    return true;
  }

 private:
  std::optional<std::string> style_text(std::uint32_t row, std::uint32_t col) const {
    if (styles_ == nullptr) return std::nullopt;
    auto it = styles_->find(CellKey{row, col});
    if (it == styles_->end()) return std::nullopt;
    return std::to_string(it->second);
  }

  void emit(std::string& out, std::uint32_t row, std::uint32_t col, const model::CellValue* value,
            std::optional<std::string_view> fallback_style = std::nullopt) const {
    static const model::CellValue kEmpty;
    auto style = style_text(row, col);
    std::optional<std::string_view> s = style ? std::optional<std::string_view>(*style) : fallback_style;
    // A date without a pending style of its own gets a date format.
    std::optional<std::string> dated;
    if (!style && dates_ && value && value->kind == model::CellValue::Kind::DateTime) {
      dated = (*dates_)(fallback_style, value->number);
      s = dated ? std::optional<std::string_view>(*dated) : std::nullopt;
    }
    write::emit_cell_xml(out, row, col, value ? *value : kEmpty, s);
  }

  void write_new_row(std::string& out, std::uint32_t row, const GridRow& cells) const {
    write::emit_row_start_xml(out, row);
    for (const auto& [col, value] : cells) emit(out, row, col, value);
    write::emit_row_end_xml(out);
  }

  // The head with the dimension grown to cover the edits.
  void grow_dimension(std::string& text) const {
    const std::string_view head = text;
    if (grid_.empty()) return;
    CellRect box{grid_.begin()->first, UINT32_MAX, grid_.rbegin()->first, 0};
    for (const auto& [row, cells] : grid_) {
      box.first_col = std::min(box.first_col, cells.begin()->first);
      box.last_col = std::max(box.last_col, cells.rbegin()->first);
    }
    auto tag = find_tag(head, "dimension", 0);
    if (!tag) return;
    const std::size_t gt = head.find('>', *tag);
    if (gt == npos) return;
    const std::size_t ref = find_in(head, "ref=\"", *tag, gt);
    if (ref == npos) return;
    const std::size_t begin = ref + 5;
    const std::size_t quote = find_in(head, "\"", begin, gt);
    if (quote == npos) return;
    const std::string_view value = head.substr(begin, quote - begin);
    if (!utf8::valid(value)) return;
    auto rect = parse_dimension_ref(value);
    if (!rect) return;
    if (rect->first_row <= box.first_row && rect->first_col <= box.first_col && rect->last_row >= box.last_row &&
        rect->last_col >= box.last_col)
      return;
    const std::string merged = ooxml::format_range_ref(
        std::min(rect->first_row, box.first_row), std::min(rect->first_col, box.first_col),
        std::max(rect->last_row, box.last_row), std::max(rect->last_col, box.last_col));
    text.replace(begin, quote - begin, merged);
  }

  // The edited rows the sheet holds, wherever they stand: a sheet's rows
  // may come in any order, and every reader places each by its number, so
  // an edit of one goes into it, never into a second row of that number.
  void note_existing_rows(const std::vector<std::string>& pieces) {
    existing_.clear();
    if (grid_.empty()) return;
    std::uint64_t previous = 0;
    for (const std::string& piece : pieces) {
      cancel::checkpoint();
      cellwalk::PlainRows rows(piece, previous);
      cellwalk::PlainRow row;
      while (rows.next(row))
        if (row.number <= 0xFFFFFFFFu && grid_.contains(static_cast<std::uint32_t>(row.number)))
          existing_.insert(static_cast<std::uint32_t>(row.number));
      previous = rows.last();
    }
  }

  // Writes, and drops from the grid, every row below `row` the sheet does
  // not hold; false when there was none.
  bool flush_rows_below(std::string& out, std::uint64_t row) {
    bool wrote = false;
    for (auto it = grid_.begin(); it != grid_.end() && it->first < row;) {
      if (existing_.contains(it->first)) {
        ++it;
        continue;
      }
      write_new_row(out, it->first, it->second);
      it = grid_.erase(it);
      wrote = true;
    }
    return wrote;
  }

  // The grid's entry for row `number`, taken out of it.
  std::optional<GridRow> take_row(std::uint64_t number) {
    if (number > 0xFFFFFFFFu) return std::nullopt;
    const auto it = grid_.find(static_cast<std::uint32_t>(number));
    if (it == grid_.end()) return std::nullopt;
    std::optional<GridRow> entry(std::move(it->second));
    grid_.erase(it);
    return entry;
  }

  // One piece of the sheet data, its rows as the walk finds and numbers
  // them (the numbering going on from the piece before); the rows still
  // pending go after the last piece's last row. Rows without an edit are
  // copied as they stand, in runs. False when the piece stays as it is.
  bool walk_piece(std::string& out, std::string_view piece, bool last) {
    cellwalk::PlainRows rows(piece, row_no_);
    cellwalk::PlainRow row, last_row;
    bool any_row = false, changed = false;
    std::size_t copied = 0;
    std::string fresh;
    while (rows.next(row)) {
      any_row = true;
      last_row = row;
      // New rows go before the first row numbered past them; not before a
      // row numbered by its place, which they would renumber (where rows
      // come out of order, one of those may follow a larger number).
      if (!grid_.empty() && grid_.begin()->first < row.number && row.r && cellwalk::row_number(row.r.of(piece))) {
        fresh.clear();
        if (flush_rows_below(fresh, row.number)) {
          out.append(piece.substr(copied, row.begin - copied));
          copied = row.begin;
          out += fresh;
          changed = true;
        }
      }
      std::optional<GridRow> entry = take_row(row.number);
      if (!entry && (orphans_.empty() || row.self_closing)) continue;
      // Past a row the walk cannot read to its end, the piece goes on as it
      // stands (text a parser refuses never reaches here).
      if (!rows.cells(row, cells_)) break;
      last_row = row;
      if (!entry && std::none_of(cells_.begin(), cells_.end(), [&](const cellwalk::PlainCell& c) {
            return orphaned_member(piece.substr(c.begin, c.end - c.begin), c.formula_in_cell(), orphans_);
          }))
        continue;
      out.append(piece.substr(copied, row.begin - copied));
      write_row(out, piece, row, entry ? &*entry : nullptr);
      copied = row.end;
      changed = true;
    }
    row_no_ = rows.last();
    if (last && !grid_.empty()) {
      // After the last row, before what follows it (its end found by walking
      // it, when it was not walked yet).
      std::size_t at = 0;
      if (any_row) at = last_row.end != npos ? last_row.end : rows.cells(last_row, cells_) ? last_row.end : piece.size();
      at = std::max(at, copied);
      out.append(piece.substr(copied, at - copied));
      copied = at;
      for (auto& [r, cells] : grid_) write_new_row(out, r, cells);
      grid_.clear();
      changed = true;
    }
    if (!changed) return false;
    out.append(piece.substr(copied));
    return true;
  }

  // Appends a row the overlay rewrites (its cells in cells_): with its r, its
  // pending cells merged among its own, each of its own written with its r.
  void write_row(std::string& out, std::string_view piece, const cellwalk::PlainRow& row, GridRow* entry) {
    const std::uint64_t row_no = row.number;
    const std::uint32_t r32 = clamp32(row_no);
    std::string tag;
    append_row_tag(tag, piece, row, row_no);
    // A row that closed itself opens to hold its cells.
    if (row.self_closing) tag.erase(tag.size() - 2, 1);
    out += tag;
    std::size_t pos = row.tag_end;
    std::string numbered;
    // The edited cells the row holds, wherever they stand in it: each goes
    // into its own element, as every reader places a row's cells by column.
    std::set<std::uint64_t> held;
    if (entry)
      for (const cellwalk::PlainCell& cell : cells_)
        if (cell.column <= 0xFFFFFFFFu && entry->contains(static_cast<std::uint32_t>(cell.column))) held.insert(cell.column);
    for (const cellwalk::PlainCell& cell : cells_) {
      out.append(piece.substr(pos, cell.begin - pos));
      pos = cell.end;
      const std::uint64_t col_no = cell.column;
      // The cell with its r: as it stands, or with the r of its place put in.
      numbered.clear();
      append_cell_numbered(numbered, piece, cell, row_no);
      const std::string_view element = numbered;
      const std::optional<ElementSpan> formula =
          cell.r ? cell.formula_in_cell() : cellwalk::plain_cell_formula(element);
      if (entry) {
        for (auto it = entry->begin(); it != entry->end() && it->first < col_no;) {
          if (held.contains(it->first)) {
            ++it;
            continue;
          }
          emit(out, r32, it->first, it->second);
          it = entry->erase(it);
        }
        if (auto it = col_no <= 0xFFFFFFFFu ? entry->find(static_cast<std::uint32_t>(col_no)) : entry->end();
            it != entry->end()) {
          const std::uint32_t c32 = it->first;
          const model::CellValue* value = it->second;
          entry->erase(it);
          const std::string_view start_tag = element.substr(0, element.find('>') + 1);
          if (value != nullptr) {
            emit(out, r32, c32, value, read_attr_raw(start_tag, "s"));
          } else if (auto style = style_text(r32, c32)) {
            std::string patched;
            if (auto s = find_attr_value(start_tag, "s")) {
              patched.append(element.substr(0, s->first));
              patched += *style;
              utf8::append_lossy(patched, element.substr(s->second));
            } else {
              patched = "<c s=\"" + *style + "\"";
              patched.append(element.substr(2));
            }
            append_cell_fixing_orphans(out, patched, cellwalk::plain_cell_formula(patched), row_no, col_no, orphans_);
          } else {
            append_cell_fixing_orphans(out, element, formula, row_no, col_no, orphans_);
          }
          continue;
        }
      }
      append_cell_fixing_orphans(out, element, formula, row_no, col_no, orphans_);
    }
    // The pending cells past the row's own, before the text that follows its
    // last cell.
    if (entry)
      for (const auto& [col, value] : *entry) emit(out, r32, col, value);
    if (row.self_closing) {
      write::emit_row_end_xml(out);
      return;
    }
    out.append(piece.substr(pos, row.end - pos));
  }

  std::vector<cellwalk::PlainCell> cells_;  // the cells of the row being walked
  std::uint64_t row_no_ = 0;                // the last row of the pieces walked
  std::set<std::uint32_t> existing_;        // the grid's rows the sheet holds
  const SheetEdits& edits_;
  const StyleIndexMap* styles_;
  const DateStyle* dates_;
  Grid grid_;
  OrphanMap orphans_;
};

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_dimension_corner(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != '$') s += c;
  std::size_t letters = 0;
  while (letters < s.size() && is_alpha(s[letters])) ++letters;
  if (letters == 0) return std::nullopt;
  const std::uint64_t col = leading_column(s);
  if (col > UINT32_MAX) return std::nullopt;
  auto row = num::parse_u32(std::string_view(s).substr(letters));
  if (!row || *row == 0) return std::nullopt;
  return std::make_pair(*row, static_cast<std::uint32_t>(col));
}

}  // namespace

std::optional<CellRect> parse_dimension_ref(std::string_view ref) {
  const std::size_t colon = ref.find(':');
  auto a = parse_dimension_corner(ref.substr(0, colon));
  if (!a) return std::nullopt;
  auto b = a;
  if (colon != npos) {
    std::string_view second = ref.substr(colon + 1);
    second = second.substr(0, second.find(':'));
    b = parse_dimension_corner(second);
    if (!b) return std::nullopt;
  }
  return CellRect{std::min(a->first, b->first), std::min(a->second, b->second), std::max(a->first, b->first),
                  std::max(a->second, b->second)};
}

bool rewrite_sheet_data(SheetXml& part, const SheetEdits& edits, const StyleIndexMap* styles, const DateStyle* dates) {
  return Overlay(edits, styles, dates).run(part);
}

namespace {

// The cuts that take the cached values out of the formula cells of the
// cell data part[begin, end), in the plain spelling: each formula cell's own
// value element, as the cell walk finds it (one inside an element of another
// namespace is none of the cell's).
std::vector<std::pair<std::size_t, std::size_t>> formula_value_cuts(std::string_view part, std::size_t begin,
                                                                    std::size_t end) {
  using ooxml::cellwalk::Step;
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  ooxml::cellwalk::Walk walk(part, end, true);
  std::size_t at = 0, pos = 0;
  for (Step step = walk.first_row(begin, at); step == Step::Item; step = walk.next_row(pos, at)) {
    ooxml::cellwalk::Tag tag;
    if (walk.row(at, tag) != Step::Item) break;
    pos = tag.gt + 1;
    if (tag.self_closing) continue;
    while (true) {
      if (const Step got = walk.cell(pos, tag); got != Step::Item) {
        if (got == Step::End) break;
        return cuts;  // as far as the walk reads
      }
      if (tag.self_closing) continue;
      ooxml::cellwalk::Body body;
      if (walk.body(tag, body) != Step::Item) return cuts;
      if (body.formula_attrs && body.value_element) cuts.emplace_back(body.value_element.begin, body.value_element.end);
      pos = body.after;
    }
  }
  return cuts;
}

std::optional<std::string> strip_formula_values_in(std::string_view part, std::size_t begin, std::size_t end) {
  const auto cuts = formula_value_cuts(part, begin, end);
  if (cuts.empty()) return std::nullopt;
  std::string out;
  out.reserve(part.size());
  std::size_t from = 0;
  for (auto [b, e] : cuts) {
    out.append(part.substr(from, b - from));
    from = e;
  }
  out.append(part.substr(from));
  return out;
}

}  // namespace

std::optional<std::string> strip_formula_values(std::string_view part) {
  // Cells stand in the cell data only: one in a comment before it is text.
  // Its rows are walked to its own end tag, where the walk meets it.
  auto span = ooxml::cellwalk::cell_data_at(part);
  if (!span) return strip_formula_values_in(part, 0, part.size());  // as far as the bytes allow
  if (!*span || (*span)->self_closing) return std::nullopt;
  return strip_formula_values_in(part, (*span)->begin, part.size());
}

bool strip_formula_values(SheetXml& part) {
  bool changed = false;
  if (part.data == SheetXml::Data::None) {
    if (auto stripped = strip_formula_values(part.head)) {
      part.head = std::move(*stripped);
      changed = true;
    }
    return changed;
  }
  for (std::string& piece : part.rows) {
    cancel::checkpoint();
    if (auto stripped = strip_formula_values_in(piece, 0, piece.size())) {
      piece = std::move(*stripped);
      changed = true;
    }
  }
  return changed;
}

}  // namespace movir::edit
