/*
 * Answers the evaluator's reads from one hash map that stands for sheet 0, "Sheet1"; any other
 * sheet index reads as blank. A key holds the row above its low 16 bits and the column in them, so
 * scans recover the position from the key alone. References resolve to an area, and read_rectangle
 * turns its held block into an array, while visit_stored hands over just the stored cells.
 */
#include "calc/cellmap.h"

#include <algorithm>

#include "calc/chars.h"

namespace movir::calc {

namespace {
bool is_sheet1(std::string_view name) { return ascii_iequals(name, "sheet1"); }
}  // namespace

std::pair<std::uint32_t, std::uint32_t> CellMapView::stored_extent(std::uint32_t sheet) const {
  // One extent for the whole sheet, so that any two whole columns (or rows)
  // read with the same height (or width) and compare cell by cell.
  std::uint32_t last_row = 0, last_col = 0;
  // The two maxima may come from different cells: cells at (9, 0) and (0, 4) give (9, 4).
  if (sheet == 0)
    for (const auto& [k, v] : cells_) {
      last_row = std::max(last_row, std::uint32_t(k >> 16));
      last_col = std::max(last_col, std::uint32_t(k & 0xffff));
    }
  return {last_row, last_col};
}

void CellMapView::set(std::uint32_t row, std::uint16_t col, Value v) { cells_[key(row, col)] = std::move(v); }

std::optional<Value> CellMapView::cell_value(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const {
  // The column is checked before the key is built, because key() does not mask it: column 65536 of
  // row 0 would give the key of row 1, column 0.
  if (sheet != 0 || col > 65535 || cells_.empty()) return std::nullopt;
  auto it = cells_.find(key(row, col));
  if (it == cells_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> CellMapView::find_sheet(std::string_view name) const {
  if (is_sheet1(name)) return 0u;
  return std::nullopt;
}

CalcResult CellMapView::reference_value(std::uint32_t sheet, const Reference& ref) const {
  if (auto* l = std::get_if<LocalRef>(&ref)) return area_value(sheet, l->area);
  // A sheet named in the reference overrides the `sheet` argument, and its name matches in any
  // ASCII case.
  if (auto* s = std::get_if<SheetAreaRef>(&ref)) {
    if (!is_sheet1(s->sheet)) return ErrorCode::Ref;
    return area_value(0, s->area);
  }
  if (std::holds_alternative<NameRef>(ref)) return ErrorCode::Name;
  return ErrorCode::Ref;
}

CalcResult CellMapView::area_value(std::uint32_t sheet, const Area& area) const {
  return read_area(*this, sheet, area, [&](const ReachRect& b) {
    const auto [last_row, last_col] = stored_extent(sheet);
    // The logical shape comes from the uncut bounds: a whole column whose last stored row is 9
    // holds 10 rows but keeps its full height.
    return read_rectangle(sheet, held_block(b, last_row, last_col), b.last_row - b.first_row + 1,
                          b.last_col - b.first_col + 1);
  });
}

CalcResult CellMapView::range_values(std::uint32_t sheet, std::uint32_t first_row, std::uint32_t last_row,
                                     std::uint16_t first_col, std::uint16_t last_col) const {
  // Reversed bounds must be turned away here, since the unsigned subtractions below would wrap.
  if (last_row < first_row || last_col < first_col) return ErrorCode::Value;
  return read_rectangle(sheet, {first_row, last_row, first_col, last_col}, last_row - first_row + 1,
                        std::uint32_t(last_col - first_col) + 1);
}

std::optional<SheetRect> CellMapView::reference_rect(std::uint32_t sheet, const Reference& ref) const {
  const Area* area = nullptr;
  if (auto* l = std::get_if<LocalRef>(&ref)) {
    area = &l->area;
  } else if (auto* s = std::get_if<SheetAreaRef>(&ref)) {
    if (!is_sheet1(s->sheet)) return std::nullopt;
    sheet = 0;
    area = &s->area;
  } else {
    return std::nullopt;
  }
  // A single cell is no area to walk; walk_area_cells then reports NotArea and its caller reads
  // the value.
  if (area->kind == Area::Kind::Cell) return std::nullopt;
  auto rect = area_rect(*area);
  if (!rect) return std::nullopt;
  return SheetRect{sheet, *rect};
}

bool CellMapView::visit_stored(const SheetRect& at, StoredCellVisitor& visitor) const {
  // Nothing is stored on other sheets, so the walk counts as finished and the caller takes the
  // whole area as blank.
  if (at.sheet != 0) return true;
  // The map has no order: the cells inside are found, then sorted by position.
  std::vector<std::pair<std::uint64_t, const Value*>> inside;
  for (const auto& [k, v] : cells_) {
    std::uint32_t r = std::uint32_t(k >> 16), c = std::uint32_t(k & 0xffff);
    if (at.rect.contains(r, c)) inside.emplace_back(k, &v);
  }
  // With the row in the high bits, ascending keys are row-major order.
  std::sort(inside.begin(), inside.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [k, v] : inside)
    if (!visitor.cell(std::uint32_t(k >> 16), std::uint32_t(k & 0xffff), *v)) return false;
  return true;
}

CalcResult CellMapView::read_rectangle(std::uint32_t sheet, const ReachRect& held, std::uint32_t logical_rows,
                                       std::uint32_t logical_cols) const {
  const std::uint64_t rows = std::uint64_t(held.last_row) - held.first_row + 1;
  const std::uint64_t cols = std::uint64_t(held.last_col) - held.first_col + 1;
  // The size is checked before the vector below allocates that many cells.
  if (rows * cols > MAX_ARRAY_CELLS) return ErrorCode::Value;
  // Start from Empty cells and place the stored ones: the map is small.
  std::vector<Value> cells(rows * cols);
  if (sheet == 0)
    for (const auto& [k, v] : cells_) {
      std::uint32_t r = std::uint32_t(k >> 16), c = std::uint32_t(k & 0xffff);
      // Row-major placement relative to the block's corner: in a block 3 columns wide starting at
      // (2, 1), cell (3, 2) goes to index 1 * 3 + 1 = 4.
      if (held.first_row <= r && r <= held.last_row && held.first_col <= c && c <= held.last_col)
        cells[std::size_t(r - held.first_row) * cols + (c - held.first_col)] = v;
    }
  ArrayValue array = array_from_values(std::move(cells), std::uint32_t(rows), std::uint32_t(cols));
  array.has_origin = true;
  array.origin_sheet = sheet;
  array.origin_row = held.first_row;
  array.origin_col = held.first_col;
  array.extend_blank(logical_rows, logical_cols);
  return make_array(std::move(array));
}

}  // namespace movir::calc
