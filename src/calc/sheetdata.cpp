/*
 * Turns a workbook model into sorted cell vectors, one per sheet, and answers the reads that
 * formula evaluation makes against them. build_sheet_data converts, sorts and deduplicates the
 * cells, then derives the bounds, the row table and the aggregate list from that final order.
 * Reads find their starting cell through the row table where a sheet has one and by binary search
 * otherwise. References are resolved to a sheet and an area first, and read_rectangle then lays
 * the stored cells out as a dense array. Recalculated results go back in place through
 * store_cell_value, which leaves positions alone so that the derived tables stay valid.
 */
#include "calc/sheetdata.h"

#include <algorithm>

#include "calc/parser.h"
#include "ooxml/a1ref.h"

namespace movir::calc {

namespace {

using model::CellValue;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Names are keyed by their folded text and their scope; the scope goes first
// so that no name text can collide with another scope's key.
std::string name_key(std::string_view name, std::optional<std::uint32_t> local_sheet) {
  std::string key;
  // Five bytes cover the longer prefix: the tag and a four-byte sheet index.
  key.reserve(name.size() + 5);
  if (local_sheet) {
    key.push_back('L');
    // The index is written at a fixed width, highest byte first, so the name text starts at the
    // same offset in every local key. Sheet 258 gives the bytes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8) key.push_back(char((*local_sheet >> shift) & 0xff));
  } else {
    key.push_back('W');
  }
  for (char c : name) key.push_back(lower_ascii(c));
  return key;
}

// Text that matches no known error still reads as an error, the general one, and not as a string.
Value error_value(std::string_view text) {
  return Value::error(error_code_from_text(text).value_or(ErrorCode::Error));
}

// The value a formula reads for a model cell; none for cells that hold nothing.
std::optional<Value> stored_value(const CellValue& v, bool& is_formula) {
  // Cleared first so that the early returns leave it right; only the formula case sets it.
  is_formula = false;
  switch (v.kind) {
    case CellValue::Kind::Empty:
      return std::nullopt;
    case CellValue::Kind::Number:
    case CellValue::Kind::DateTime:
      return Value::number(v.number);
    case CellValue::Kind::Bool:
      return Value::boolean(v.boolean);
    case CellValue::Kind::Error:
      return error_value(v.text);
    case CellValue::Kind::Text:
      return Value::text(v.text);
    case CellValue::Kind::RichText: {
      // A rich-text cell reads as its plain text: the runs joined.
      std::string joined;
      for (const auto& run : v.runs()) joined += run.text;
      return Value::text(joined);
    }
    case CellValue::Kind::Formula: {
      is_formula = true;
      const auto& cached = v.cached();
      // A formula without a cached result still gets an entry, holding an empty value.
      // store_cell_value needs that entry, because it fills existing formula cells and adds none.
      if (!cached) return Value();
      switch (cached->kind) {
        case model::CachedValue::Kind::Number:
          return Value::number(cached->number);
        case model::CachedValue::Kind::Bool:
          return Value::boolean(cached->boolean);
        case model::CachedValue::Kind::Error:
          return error_value(cached->text);
        case model::CachedValue::Kind::Str:
          return Value::text(cached->text);
      }
      return Value();
    }
  }
  return std::nullopt;
}

// Whether a formula text calls SUBTOTAL or AGGREGATE. Only texts naming
// either are parsed: a name inside a string is no call.
bool names_aggregate(std::string_view text) {
  for (std::string_view name : {std::string_view("subtotal"), std::string_view("aggregate")}) {
    // The searched names are lower case already, so folding the text side alone makes the match
    // ignore ASCII case.
    auto it = std::search(text.begin(), text.end(), name.begin(), name.end(),
                          [](char a, char b) { return lower_ascii(a) == b; });
    if (it != text.end()) return true;
  }
  return false;
}

// Searches the tree depth first and stops at the first hit. The comparison is exact, so a call
// node is found only if it carries its name in upper case.
bool calls_aggregate(const Expr& e) {
  if (e.kind == ExprKind::Call && (e.name == "SUBTOTAL" || e.name == "AGGREGATE")) return true;
  for (const Expr& c : e.children)
    if (calls_aggregate(c)) return true;
  return false;
}

// Text that does not parse counts as having no such call. The formula A1&"subtotal" passes the
// text test, but its tree holds only a string, so the answer is false.
bool calls_aggregate(std::string_view text) {
  if (!names_aggregate(text)) return false;
  auto tree = parse_formula(text);
  return tree && calls_aggregate(*tree);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The result is a view into the same characters, so the caller's string must outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters then digits, both at least one, nothing else.
bool is_plain_cell_text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_letter(s[i])) ++i;
  // The index stops at the first character that is no letter: 0 means no column letters, the full
  // size means no row digits. "AB12" passes; "12", "AB" and "A1B" do not.
  if (i == 0 || i == s.size()) return false;
  for (std::size_t j = i; j < s.size(); ++j)
    if (!is_digit(s[j])) return false;
  return true;
}

// Caps the column at 65535, since a plain narrowing to 16 bits would turn column 65536 into column
// 0.
CellRef corner(std::uint32_t row, std::uint32_t col) {
  return CellRef{row, std::uint16_t(std::min<std::uint32_t>(col, 0xffff)), false, false};
}

}  // namespace

std::string sheet_name_key(std::string_view name) {
  // The size check keeps a lone quote from counting as both the opening and the closing one, which
  // would make the length below wrap.
  if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
  std::string key(name);
  for (char& c : key) c = lower_ascii(c);
  return key;
}

std::optional<std::uint32_t> SheetData::find_sheet(std::string_view name) const {
  // Lookup and index must fold names alike, so both go through sheet_name_key.
  auto it = sheet_index_.find(sheet_name_key(name));
  if (it == sheet_index_.end()) return std::nullopt;
  return it->second;
}

// The pointer leads into names_ and is valid as long as that entry stays; null means the scope has
// no such name.
const NameEntry* SheetData::find_local_name(std::string_view name, std::uint32_t sheet) const {
  // name_key keeps quotes, so a quoted name has to lose them here to match the key that
  // build_sheet_data stored.
  if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
  auto it = names_.find(name_key(name, sheet));
  return it == names_.end() ? nullptr : &it->second;
}

// Strips the text down and accepts it only if one cell, or two joined by a colon, is left. "=
// $B$2:$D$9" loses the equals sign, the space and the dollar signs, and "B2:D9" is parsed.
std::optional<NamedArea> SheetData::resolve_defined_name(std::string_view name, std::uint32_t sheet) const {
  const NameEntry* entry = find_local_name(name, sheet);
  if (!entry) return std::nullopt;
  std::string_view text = trim(entry->value);
  // The second trim allows a space after the equals sign, which the character check below would
  // otherwise reject.
  if (!text.empty() && text.front() == '=') text = trim(text.substr(1));
  if (text.empty()) return std::nullopt;
  // Other sheets, expressions, external books and intersections stay unresolved.
  if (text.find_first_of("!([ ") != std::string_view::npos) return std::nullopt;
  std::string plain;
  plain.reserve(text.size());
  for (char c : text)
    if (c != '$') plain.push_back(c);
  // Text made of dollar signs alone is empty by now, and text that starts with a digit, such as a
  // constant or "1:5", names no cell.
  if (plain.empty() || !is_letter(plain.front())) return std::nullopt;
  std::string_view body = plain;
  std::size_t colon = body.find(':');
  if (colon == std::string_view::npos) {
    if (!is_plain_cell_text(body)) return std::nullopt;
  } else {
    if (body.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    // Each half needs both letters and digits, so a whole-column text such as "A:C" stays
    // unresolved.
    if (!is_plain_cell_text(body.substr(0, colon)) || !is_plain_cell_text(body.substr(colon + 1)))
      return std::nullopt;
  }
  ooxml::CellRange range = ooxml::parse_range_ref(body);
  CellRef first = corner(range.first_row, range.first_col);
  // A lone cell keeps the kind Cell, which reference_rect turns away, while "B2:B2" becomes an
  // area of kind Cells.
  if (colon == std::string_view::npos) return NamedArea{sheet, Area::cell(first)};
  return NamedArea{sheet, Area::cells(first, corner(range.last_row, range.last_col))};
}

SheetData build_sheet_data(const model::WorkbookModel& model, bool with_cells) {
  SheetData data;
  // Sized even when no cells are loaded, so that the indexes find_sheet returns fit the vector
  // either way.
  data.sheets.resize(model.sheets.size());
  for (std::size_t s = 0; s < model.sheets.size(); ++s) {
    const auto& sheet = model.sheets[s];
    if (with_cells) {
      SheetCells& out = data.sheets[s];
      std::size_t count = 0;
      for (const auto& row : sheet.rows) count += row.cells.size();
      out.cells.reserve(count);
      for (const auto& row : sheet.rows) {
        // Model rows and columns count from 1 and stored ones from 0, so row 5 becomes 4. A 0 is
        // kept as 0, because subtracting would wrap to the largest value.
        std::uint32_t r = row.row == 0 ? 0 : row.row - 1;
        for (const auto& cell : row.cells) {
          std::uint32_t c = cell.column == 0 ? 0 : cell.column - 1;
          // Stored columns are 16 bits wide; a larger one would wrap onto an unrelated column, so
          // the cell is left out.
          if (c > 0xffff) continue;
          bool is_formula = false;
          auto v = stored_value(cell.value, is_formula);
          // An empty cell gets no entry, so it neither widens the bounds nor replaces an earlier
          // cell at the same position.
          if (!v) continue;
          // Formulas are examined once here and the answer is kept as a flag, which spares
          // aggregate_formula_cells any parsing.
          bool aggregate = is_formula && calls_aggregate(cell.value.text);
          out.cells.push_back(StoredCell{std::move(*v), r, std::uint16_t(c), is_formula, aggregate});
        }
      }
      // The sort has to be stable: cells at the same position keep their model order, and the pass
      // below relies on it to tell which came last.
      std::stable_sort(out.cells.begin(), out.cells.end(), [](const StoredCell& a, const StoredCell& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
      });
      // A position listed twice keeps its last cell, the one the writer writes.
      std::size_t kept = 0;
      // Compacts in place. The write index never passes the read index, so no unread cell is
      // overwritten. With positions P, P, Q the first P is skipped, the second goes to slot 0 and
      // Q to slot 1.
      for (std::size_t i = 0; i < out.cells.size(); ++i) {
        if (i + 1 < out.cells.size() && out.cells[i + 1].row == out.cells[i].row &&
            out.cells[i + 1].col == out.cells[i].col)
          continue;
        if (kept != i) out.cells[kept] = std::move(out.cells[i]);
        ++kept;
      }
      out.cells.resize(kept);
      // Taken from the sorted cells, so the list is ascending as well, as the binary search in
      // aggregate_formula_cells requires.
      for (const StoredCell& cell : out.cells)
        if (cell.calls_aggregate) out.aggregate_cells.push_back(CellPosition{cell.row, cell.col});
      if (!out.cells.empty()) {
        // The sorted order gives the first and last row directly. Columns need the full pass,
        // since a later row may start further left.
        UsedBounds b{out.cells.front().row, out.cells.back().row, out.cells.front().col, out.cells.front().col};
        for (const StoredCell& c : out.cells) {
          b.min_col = std::min(b.min_col, c.col);
          b.max_col = std::max(b.max_col, c.col);
        }
        out.bounds = b;
        const std::uint64_t span = std::uint64_t(b.max_row) - b.min_row + 1;
        // The table takes one entry per row of the span, so it is built only for spans of up to
        // four rows per cell plus 1024. Ten cells allow 1064 rows; two cells in rows 0 and 99999
        // get no table. The count check keeps offsets within 32 bits.
        if (span <= 4 * std::uint64_t(out.cells.size()) + 1024 && out.cells.size() < 0xffffffffull) {
          out.row_start.assign(span + 1, 0);
          // Each row is counted one slot late and the counts are then summed. Rows with 2, 0 and 3
          // cells give 0, 2, 0, 3 and then 0, 2, 2, 5, so entry i is where a row starts and entry
          // i + 1 where it ends.
          for (const StoredCell& c : out.cells) ++out.row_start[c.row - b.min_row + 1];
          for (std::uint64_t i = 0; i < span; ++i) out.row_start[i + 1] += out.row_start[i];
        }
      }
    }
    data.sheet_index_[sheet_name_key(sheet.name)] = std::uint32_t(s);
  }
  // A later name with the same folded text and scope replaces an earlier one.
  for (const auto& name : model.defined_names)
    data.names_[name_key(name.name, name.local_sheet)] = NameEntry{name.value};
  data.date1904 = model.date1904;
  return data;
}

}  // namespace movir::calc

namespace movir::calc {

namespace {

// Both paths end in the same search by (row, col); the row table only narrows the range. The
// result points into the sheet's own vector, which lets store_cell_value change the cell in place.
const StoredCell* find_cell(const SheetCells& sheet, std::uint32_t row, std::uint32_t col) {
  const auto& cells = sheet.cells;
  auto begin = cells.begin(), end = cells.end();
  // A filled row table implies that the bounds are set, so they can be dereferenced below.
  if (!sheet.row_start.empty()) {
    // The row's own cells only, through the row table.
    if (row < sheet.bounds->min_row || row > sheet.bounds->max_row) return nullptr;
    const std::uint32_t i = row - sheet.bounds->min_row;
    // A row without cells has two equal offsets, which makes the range empty and the lookup fail
    // at once.
    begin = cells.begin() + sheet.row_start[i];
    end = cells.begin() + sheet.row_start[i + 1];
  }
  auto it = std::lower_bound(begin, end, std::pair<std::uint32_t, std::uint32_t>(row, col),
                             [](const StoredCell& c, const std::pair<std::uint32_t, std::uint32_t>& k) {
                               return c.row != k.first ? c.row < k.first : c.col < k.second;
                             });
  // The search gives the first cell at or after the position, so it still has to be compared.
  if (it == end || it->row != row || it->col != col) return nullptr;
  return &*it;
}

}  // namespace

std::optional<Value> SheetData::cell_value(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const {
  if (sheet >= sheets.size() || col > 0xffff) return std::nullopt;
  const StoredCell* c = find_cell(sheets[sheet], row, col);
  if (!c || c->value.is_empty()) return std::nullopt;
  return c->value;
}

CalcResult SheetData::reference_value(std::uint32_t sheet, const Reference& ref) const {
  if (auto* l = std::get_if<LocalRef>(&ref)) return area_value(sheet, l->area);
  if (auto* s = std::get_if<SheetAreaRef>(&ref)) {
    auto idx = find_sheet(s->sheet);
    if (!idx) return ErrorCode::Ref;
    return area_value(*idx, s->area);
  }
  if (auto* n = std::get_if<NameRef>(&ref)) {
    std::optional<std::uint32_t> scope = sheet;
    // A qualified name is looked up in the scope of the sheet it mentions. If that sheet is
    // unknown the scope becomes empty, and the result is the Name error, not Ref.
    if (n->sheet) scope = find_sheet(*n->sheet);
    if (scope)
      if (auto named = resolve_defined_name(n->name, *scope)) {
        // Copied so that the corners can be reordered: both D9:B2 and B9:D2 become B2:D9.
        Area a = named->area;
        if (a.kind == Area::Kind::Cells) {
          // The rectangle the corners span, whichever order they were written in.
          CellRef top{std::min(a.first.row, a.last.row), std::min(a.first.col, a.last.col)};
          CellRef bottom{std::max(a.first.row, a.last.row), std::max(a.first.col, a.last.col)};
          a = Area::cells(top, bottom);
        }
        return area_value(named->sheet, a);
      }
    return ErrorCode::Name;
  }
  return ErrorCode::Ref;
}

// Resolves along the same paths as reference_value but reads no cell. Every failure comes out as
// none, so a caller cannot tell an unknown sheet from a reference to a single cell.
std::optional<SheetRect> SheetData::reference_rect(std::uint32_t sheet, const Reference& ref) const {
  Area area;
  if (auto* l = std::get_if<LocalRef>(&ref)) {
    area = l->area;
  } else if (auto* s = std::get_if<SheetAreaRef>(&ref)) {
    auto idx = find_sheet(s->sheet);
    if (!idx) return std::nullopt;
    sheet = *idx;
    area = s->area;
  } else if (auto* n = std::get_if<NameRef>(&ref)) {
    std::optional<std::uint32_t> scope = sheet;
    if (n->sheet) scope = find_sheet(*n->sheet);
    if (!scope) return std::nullopt;
    auto named = resolve_defined_name(n->name, *scope);
    if (!named) return std::nullopt;
    sheet = named->sheet;
    area = named->area;
    // The rectangle the corners span, whichever order they were written in.
    if (area.kind == Area::Kind::Cells)
      area = Area::cells({std::min(area.first.row, area.last.row), std::min(area.first.col, area.last.col)},
                         {std::max(area.first.row, area.last.row), std::max(area.first.col, area.last.col)});
  } else {
    return std::nullopt;
  }
  // For a local reference the sheet is still the caller's index, and this is the first check of
  // its range.
  if (sheet >= sheets.size() || area.kind == Area::Kind::Cell) return std::nullopt;
  auto rect = area_rect(area);
  if (!rect) return std::nullopt;
  return SheetRect{sheet, *rect};
}

// Visits the stored cells inside the rectangle in (row, col) order, formulas with an empty value
// included. False means the visitor stopped the walk; a sheet with nothing in reach counts as a
// finished one.
bool SheetData::visit_stored(const SheetRect& at, StoredCellVisitor& visitor) const {
  if (at.sheet >= sheets.size()) return true;
  const SheetCells& sc = sheets[at.sheet];
  // Leaving here when the rectangle starts past the last used row also keeps the table index below
  // in range.
  if (!sc.bounds || at.rect.first_row > sc.bounds->max_row) return true;
  const ReachRect& r = at.rect;
  const auto& cells = sc.cells;
  auto it = cells.begin();
  // A rectangle that starts above the used rows begins at entry 0, because the subtraction would
  // wrap.
  if (!sc.row_start.empty())
    it += sc.row_start[r.first_row < sc.bounds->min_row ? 0 : r.first_row - sc.bounds->min_row];
  else
    it = std::lower_bound(cells.begin(), cells.end(), r.first_row,
                          [](const StoredCell& c, std::uint32_t row) { return c.row < row; });
  // A plain loop over the sorted cells: the one pass of a whole-sheet sum.
  for (; it != cells.end() && it->row <= r.last_row; ++it)
    if (it->col >= r.first_col && it->col <= r.last_col && !visitor.cell(it->row, it->col, it->value)) return false;
  return true;
}

CalcResult SheetData::area_value(std::uint32_t sheet, const Area& area) const {
  return read_area(*this, sheet, area, [&](const ReachRect& b) -> CalcResult {
    if (sheet >= sheets.size()) return ErrorCode::Ref;
    const auto& used = sheets[sheet].bounds;
    // A sheet without cells has no bounds, and the held block is then worked out against row 0 and
    // column 0.
    const ReachRect held = held_block(b, used ? used->max_row : 0, used ? used->max_col : 0);
    // The size of the full block goes along as the logical shape, and the part that is not held
    // becomes the blank tail.
    return read_rectangle(sheet, held, b.last_row - b.first_row + 1, b.last_col - b.first_col + 1);
  });
}

CalcResult SheetData::range_values(std::uint32_t sheet, std::uint32_t first_row, std::uint32_t last_row,
                                   std::uint16_t first_col, std::uint16_t last_col) const {
  // Reversed corners are refused, not swapped, and this must happen before the subtractions below,
  // which would wrap. Held and logical shape are the same here, so the array gets no tail.
  if (last_row < first_row || last_col < first_col) return ErrorCode::Value;
  return read_rectangle(sheet, {first_row, last_row, first_col, last_col}, last_row - first_row + 1,
                        std::uint32_t(last_col - first_col) + 1);
}

CalcResult SheetData::read_rectangle(std::uint32_t sheet, const ReachRect& held, std::uint32_t logical_rows,
                                     std::uint32_t logical_cols) const {
  if (sheet >= sheets.size()) return ErrorCode::Ref;
  const std::uint32_t first_row = held.first_row, last_row = held.last_row;
  const std::uint32_t first_col = held.first_col, last_col = held.last_col;
  // Counted in 64 bits so that a block of 1048576 rows by 16384 columns, 17179869184 cells, is
  // compared with the limit without wrapping.
  const std::uint64_t rows = std::uint64_t(last_row) - first_row + 1;
  const std::uint64_t cols = std::uint64_t(last_col) - first_col + 1;
  if (rows * cols > MAX_ARRAY_CELLS) {
    // The flag tells this limit apart from a Value error that a formula really yields, since the
    // code returned is the same.
    mark_uncomputable();
    return ErrorCode::Value;
  }
  // Every slot starts as an empty value, so positions without a stored cell need no further work.
  std::vector<Value> out(rows * cols);
  // One forward pass over the sorted cells from the rectangle's first row.
  const SheetCells& sc = sheets[sheet];
  const auto& cells = sc.cells;
  // Stays at the end when the table shows that the rectangle starts below the last used row, and
  // the copy loop then does nothing.
  auto it = cells.end();
  if (!sc.row_start.empty()) {
    if (first_row <= sc.bounds->max_row)
      it = cells.begin() + sc.row_start[first_row < sc.bounds->min_row ? 0 : first_row - sc.bounds->min_row];
  } else {
    it = std::lower_bound(cells.begin(), cells.end(), first_row,
                          [](const StoredCell& c, std::uint32_t r) { return c.row < r; });
  }
  // Slots run row by row. In a rectangle from row 2, column 1 with 3 columns, the cell at row 4,
  // column 2 goes to slot 2 * 3 + 1 = 7.
  for (; it != cells.end() && it->row <= last_row; ++it)
    if (it->col >= first_col && it->col <= last_col)
      out[std::size_t(it->row - first_row) * cols + (it->col - first_col)] = it->value;
  ArrayValue array = array_from_values(std::move(out), std::uint32_t(rows), std::uint32_t(cols));
  // Records the sheet position of the array's first element, from which the position of the others
  // follows.
  array.has_origin = true;
  array.origin_sheet = sheet;
  array.origin_row = first_row;
  array.origin_col = first_col;
  array.extend_blank(logical_rows, logical_cols);
  return make_array(std::move(array));
}

std::vector<CellPosition> SheetData::aggregate_formula_cells(std::uint32_t sheet, std::uint32_t first_row,
                                                             std::uint32_t last_row, std::uint32_t first_col,
                                                             std::uint32_t last_col) const {
  std::vector<CellPosition> out;
  if (sheet >= sheets.size()) return out;
  const auto& cells = sheets[sheet].aggregate_cells;
  // The list is ordered by row first, so the search uses the row alone and columns are filtered
  // during the walk.
  auto it = std::lower_bound(cells.begin(), cells.end(), first_row,
                             [](const CellPosition& p, std::uint32_t r) { return p.row < r; });
  for (; it != cells.end() && it->row <= last_row; ++it)
    if (it->col >= first_col && it->col <= last_col) out.push_back(*it);
  return out;
}

bool SheetData::store_cell_value(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, Value value) {
  if (sheet >= sheets.size()) return false;
  // find_cell takes a const sheet, but this method is not const and owns the cells, so dropping
  // the const is well defined. Only the value changes; row, column and flags stay, which keeps the
  // sort order, row table and aggregate list true.
  StoredCell* c = const_cast<StoredCell*>(find_cell(sheets[sheet], row, col));
  if (!c || !c->is_formula) return false;
  c->value = std::move(value);
  return true;
}

}  // namespace movir::calc
