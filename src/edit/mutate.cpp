#include "edit/mutate.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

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

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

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

// Row numbering: the r attribute, or the previous row plus one.
std::uint64_t number_row(std::string_view start_tag, std::uint64_t previous) {
  if (auto r = read_attr_raw(start_tag, "r"))
    if (auto n = num::parse_u32(trim(*r))) return *n;
  return previous + 1;
}

// Column numbering: the letters of r, or the previous cell plus one.
std::uint64_t number_cell(std::string_view start_tag, std::uint64_t previous) {
  if (auto r = read_attr_raw(start_tag, "r"); r && !r->empty() && is_alpha(r->front())) return leading_column(*r);
  return previous + 1;
}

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
  std::string text;
};
using OrphanMap = std::map<std::uint32_t, OrphanMaster>;

// Walks every row and cell of the content (or of one piece of it, `row_no`
// carrying the number of the row before) with the overlay's numbering.
template <class OnCell>
void walk_cells(std::string_view part, std::size_t begin, std::size_t end, std::uint64_t& row_no, OnCell&& on_cell) {
  std::size_t pos = begin;
  std::vector<cellwalk::PlainCell> cells;
  while (true) {
    auto row = find_tag(part.substr(0, end), "row", pos);
    if (!row) return;
    const std::size_t gt = find_in(part, ">", *row, end);
    if (gt == npos) return;
    row_no = number_row(part.substr(*row, gt + 1 - *row), row_no);
    if (part[gt - 1] == '/') {
      pos = gt + 1;
      continue;
    }
    const std::size_t close = find_in(part, "</row>", gt + 1, end);
    const std::size_t cells_end = close == npos ? end : close;
    std::uint64_t col_no = 0;
    cellwalk::plain_row_cells(part, gt + 1, cells_end, cells);
    for (const cellwalk::PlainCell& cell : cells) {
      col_no = number_cell(part.substr(cell.begin, cell.tag_end - cell.begin), col_no);
      on_cell(row_no, col_no, part.substr(cell.begin, cell.end - cell.begin), cell.formula_in_cell());
    }
    pos = close == npos ? end : close + 6;
  }
}

// Shared masters that a pending value replaces, by group number.
OrphanMap find_orphaned_masters(const std::vector<std::string>& pieces, const SheetEdits& edits) {
  OrphanMap orphans;
  if (edits.cells.empty()) return orphans;
  if (std::none_of(pieces.begin(), pieces.end(),
                   [](const std::string& p) { return p.find("t=\"shared\"") != npos; }))
    return orphans;
  std::uint64_t row_no = 0;
  for (const std::string& piece : pieces)
    walk_cells(piece, 0, piece.size(), row_no,
               [&](std::uint64_t r, std::uint64_t c, std::string_view cell, const std::optional<ElementSpan>& found) {
                 if (r > 0xFFFFFFFFu || c > 0xFFFFFFFFu || !found) return;
                 if (!edits.cells.contains(CellKey{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)}))
                   return;
                 const FormulaSpan f = formula_at(cell, *found);
                 if (f.text.empty()) return;
                 if (auto si = shared_group(f)) orphans[*si] = OrphanMaster{r, c, std::string(f.text)};
               });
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
  out += translate_formula(it->second.text, offset(row, it->second.row), offset(col, it->second.col));
  out += "</f>";
  out.append(cell.substr(f.end));
}

// The edit grid: row -> column -> value to write (nullptr: a style-only entry).
using GridRow = std::map<std::uint32_t, const model::CellValue*>;
using Grid = std::map<std::uint32_t, GridRow>;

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
      x.head.resize(tag == npos ? x.head.size() : tag);
      x.head += "<sheetData>";
      std::string rows;
      for (auto& [row, cells] : grid_) write_new_row(rows, row, cells);
      x.rows.assign(1, std::move(rows));
      x.tail.insert(0, "</sheetData>");
      x.data = SheetXml::Data::Open;
      return true;
    }
    orphans_ = find_orphaned_masters(x.rows, edits_);
    if (x.rows.empty()) x.rows.emplace_back();
    std::string out;
    for (std::size_t i = 0; i < x.rows.size(); ++i) {
      // Past the last edited row, with no shared group to mend, the pieces
      // stay as they are.
      if (grid_.empty() && orphans_.empty()) break;
      cancel::checkpoint();
      part_ = x.rows[i];
      out.clear();
      out.reserve(part_.size() + 64);
      walk_rows(out, 0, part_.size(), i + 1 == x.rows.size());
      replace_piece(x.rows[i], out);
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
    out += "<row r=\"";
    out += std::to_string(row);
    out += "\">";
    for (const auto& [col, value] : cells) emit(out, row, col, value);
    out += "</row>";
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

  // Writes, and drops from the grid, every row below `row`.
  void flush_rows_below(std::string& out, std::uint64_t row) {
    while (!grid_.empty() && grid_.begin()->first < row) {
      write_new_row(out, grid_.begin()->first, grid_.begin()->second);
      grid_.erase(grid_.begin());
    }
  }

  // One piece of the sheet data; the rows still pending go after the last
  // piece's last row.
  void walk_rows(std::string& out, std::size_t begin, std::size_t end, bool last) {
    std::size_t pos = begin;
    std::uint64_t& row_no = row_no_;
    while (true) {
      auto row = find_tag(part_.substr(0, end), "row", pos);
      if (!row) break;
      out.append(part_.substr(pos, *row - pos));
      pos = *row;
      const std::size_t gt = find_in(part_, ">", *row, end);
      if (gt == npos) break;
      const std::string_view start_tag = part_.substr(*row, gt + 1 - *row);
      row_no = number_row(start_tag, row_no);
      flush_rows_below(out, row_no);
      std::optional<GridRow> entry;
      if (row_no <= 0xFFFFFFFFu) {
        if (auto it = grid_.find(static_cast<std::uint32_t>(row_no)); it != grid_.end()) {
          entry = std::move(it->second);
          grid_.erase(it);
        }
      }
      const std::uint32_t r32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(row_no, UINT32_MAX));
      if (part_[gt - 1] == '/') {
        if (entry) {
          out.append(start_tag.substr(0, start_tag.size() - 2));
          out += '>';
          for (const auto& [col, value] : *entry) emit(out, r32, col, value);
          out += "</row>";
        } else {
          out.append(start_tag);
        }
        pos = gt + 1;
        continue;
      }
      const std::size_t close = find_in(part_, "</row>", gt + 1, end);
      const std::size_t cells_end = close == npos ? end : close;
      const std::size_t row_end = close == npos ? end : close + 6;
      if (!entry && orphans_.empty()) {
        // Nothing to merge into this row: it goes out as it stands.
        out.append(part_.substr(*row, row_end - *row));
        pos = row_end;
        continue;
      }
      out.append(start_tag);
      std::size_t at = walk_cells_of_row(out, gt + 1, cells_end, row_no, entry ? &*entry : nullptr);
      out.append(part_.substr(at, row_end - at));
      pos = row_end;
    }
    if (last) {
      for (auto& [row, cells] : grid_) write_new_row(out, row, cells);
      grid_.clear();
    }
    out.append(part_.substr(pos, end - pos));
  }

  // Returns the end of the last cell handled.
  std::size_t walk_cells_of_row(std::string& out, std::size_t begin, std::size_t end, std::uint64_t row_no,
                                GridRow* entry) {
    const std::uint32_t r32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(row_no, UINT32_MAX));
    std::size_t pos = begin;
    std::uint64_t col_no = 0;
    cellwalk::plain_row_cells(part_, begin, end, cells_);
    for (const cellwalk::PlainCell& cell : cells_) {
      out.append(part_.substr(pos, cell.begin - pos));
      const std::string_view start_tag = part_.substr(cell.begin, cell.tag_end - cell.begin);
      const std::string_view element = part_.substr(cell.begin, cell.end - cell.begin);
      col_no = number_cell(start_tag, col_no);
      bool handled = false;
      if (entry) {
        while (!entry->empty() && entry->begin()->first < col_no) {
          emit(out, r32, entry->begin()->first, entry->begin()->second);
          entry->erase(entry->begin());
        }
        if (auto it = col_no <= 0xFFFFFFFFu ? entry->find(static_cast<std::uint32_t>(col_no)) : entry->end();
            it != entry->end()) {
          const std::uint32_t c32 = it->first;
          const model::CellValue* value = it->second;
          entry->erase(it);
          handled = true;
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
            append_cell_fixing_orphans(out, element, cell.formula_in_cell(), row_no, col_no, orphans_);
          }
        }
      }
      if (!handled) append_cell_fixing_orphans(out, element, cell.formula_in_cell(), row_no, col_no, orphans_);
      pos = cell.end;
    }
    // Where the walk stopped early, the rest of the row goes out as it
    // stands, after the pending cells of the row.
    if (entry)
      for (const auto& [col, value] : *entry) emit(out, r32, col, value);
    return pos;
  }

  std::string_view part_;  // the piece being walked
  std::vector<cellwalk::PlainCell> cells_;  // the cells of the row being walked
  std::uint64_t row_no_ = 0;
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
  auto span = ooxml::cellwalk::locate(part);
  if (!span) return strip_formula_values_in(part, 0, part.size());  // as far as the bytes allow
  if (!*span) return std::nullopt;
  return strip_formula_values_in(part, (*span)->begin, (*span)->end);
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
