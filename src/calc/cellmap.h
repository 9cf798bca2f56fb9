// The stand-alone evaluation context: one sheet ("Sheet1") whose cells come
// from a map, as the Python `evaluate` function fills it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "calc/eval.h"

namespace movir::calc {

class CellMapView final : public WorkbookView {
 public:
  // A cell set twice keeps the value set last.
  void set(std::uint32_t row, std::uint16_t col, Value v);
  std::size_t size() const { return cells_.size(); }
  bool has(std::uint32_t row, std::uint16_t col) const { return cells_.count(key(row, col)) != 0; }
  void reserve(std::size_t n) { cells_.reserve(n); }

  std::optional<Value> cell_value(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const override;
  std::optional<std::uint32_t> find_sheet(std::string_view name) const override;
  CalcResult reference_value(std::uint32_t sheet, const Reference& ref) const override;
  // An area that runs to the sheet's last row (column) is held only to the
  // last stored row (column) of the sheet, with a blank tail past it: sparse
  // contexts never materialise a full sheet line, and all such areas share
  // one held extent.
  CalcResult area_value(std::uint32_t sheet, const Area& area) const override;
  CalcResult range_values(std::uint32_t sheet, std::uint32_t first_row, std::uint32_t last_row,
                          std::uint16_t first_col, std::uint16_t last_col) const override;
  std::optional<SheetRect> reference_rect(std::uint32_t sheet, const Reference& ref) const override;
  bool visit_stored(const SheetRect& at, StoredCellVisitor& visitor) const override;

 private:
  // Last stored row and column of a sheet (0 when it holds nothing).
  std::pair<std::uint32_t, std::uint32_t> stored_extent(std::uint32_t sheet) const;
  // The array of a held block, in a shape of logical_rows x logical_cols.
  CalcResult read_rectangle(std::uint32_t sheet, const ReachRect& held, std::uint32_t logical_rows,
                            std::uint32_t logical_cols) const;
  static std::uint64_t key(std::uint32_t row, std::uint32_t col) { return (std::uint64_t(row) << 16) | col; }
  std::unordered_map<std::uint64_t, Value> cells_;
};

}  // namespace movir::calc
