// The workbook-wide cell store that formula analysis and recalculation work
// against: every sheet's readable cells as formula values sorted by (row,
// col), the sheet-name index, the defined names by scope and the 1904 flag.
// Built once from a writer model, which it never changes; used by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calc/eval.h"
#include "calc/refs.h"
#include "calc/value.h"
#include "model/model.h"

namespace movir::calc {

struct StoredCell {
  Value value;
  std::uint32_t row = 0;  // 0-based
  std::uint16_t col = 0;  // 0-based
  bool is_formula = false;
  bool calls_aggregate = false;  // a formula calling SUBTOTAL or AGGREGATE
};

// The smallest rectangle holding every stored cell of a sheet, inclusive.
struct UsedBounds {
  std::uint32_t min_row = 0, max_row = 0;
  std::uint16_t min_col = 0, max_col = 0;
};

struct SheetCells {
  std::vector<StoredCell> cells;     // ascending by (row, col)
  std::optional<UsedBounds> bounds;  // present exactly when cells is not empty
  // Where each row from bounds->min_row starts in `cells` (one extra entry at
  // the end); empty for sheets whose rows are too sparse for a table.
  std::vector<std::uint32_t> row_start;
  // The formula cells that call SUBTOTAL or AGGREGATE, ascending by (row, col).
  std::vector<CellPosition> aggregate_cells;
};

// A defined name of one scope: its text as written, with or without "=".
struct NameEntry {
  std::string value;
};

// A resolved defined name: the sheet it lives on and the area it names.
struct NamedArea {
  std::uint32_t sheet = 0;
  Area area;
};

// Formulas read it through the `WorkbookView` operations; recalculation
// stores each computed result back with `store_cell_value`.
class SheetData final : public WorkbookView {
 public:
  std::vector<SheetCells> sheets;  // model order; the position is the sheet index
  bool date1904 = false;

  // The stored value of a cell; none for no cell or a formula without value.
  std::optional<Value> cell_value(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const override;
  // Local and sheet-qualified areas, and sheet-scoped names standing for an
  // area; other names "#NAME?"; 3-D and external references "#REF!".
  CalcResult reference_value(std::uint32_t sheet, const Reference& ref) const override;
  // An area is read whole (absent cells Empty) so that positions in it keep
  // their meaning, except that one running to the sheet's last row (column)
  // is held only to the sheet's last stored row (column), with a blank tail
  // past it. A held block above the array limit: "#VALUE!", marked
  // uncomputable.
  CalcResult area_value(std::uint32_t sheet, const Area& area) const override;
  CalcResult range_values(std::uint32_t sheet, std::uint32_t first_row, std::uint32_t last_row,
                          std::uint16_t first_col, std::uint16_t last_col) const override;
  std::optional<SheetRect> reference_rect(std::uint32_t sheet, const Reference& ref) const override;
  bool visit_stored(const SheetRect& at, StoredCellVisitor& visitor) const override;
  void mark_uncomputable() const override { uncomputable_ = true; }
  bool cuts_references() const override { return true; }
  std::vector<CellPosition> aggregate_formula_cells(std::uint32_t sheet, std::uint32_t first_row,
                                                    std::uint32_t last_row, std::uint32_t first_col,
                                                    std::uint32_t last_col) const override;

  // Whether an evaluation since the last reset met something it cannot
  // compute exactly; the reset clears it.
  bool uncomputable() const { return uncomputable_; }
  void reset_uncomputable() { uncomputable_ = false; }

  // Replaces the value of a stored formula cell; false (nothing changed) for
  // any other position.
  bool store_cell_value(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, Value value);

  // Index of a sheet by name (one pair of enclosing quotes dropped, ASCII
  // case folded); a later sheet with the same key wins.
  std::optional<std::uint32_t> find_sheet(std::string_view name) const;
  // The name defined for exactly that sheet's scope (never a workbook-scoped one).
  const NameEntry* find_local_name(std::string_view name, std::uint32_t sheet) const;
  // A sheet-scoped name that stands for one cell or one rectangle of its own
  // sheet, with the corners as written; none for anything else.
  std::optional<NamedArea> resolve_defined_name(std::string_view name, std::uint32_t sheet) const;

 private:
  friend SheetData build_sheet_data(const model::WorkbookModel&, bool);
  // The array of a held block, in a shape of logical_rows x logical_cols.
  CalcResult read_rectangle(std::uint32_t sheet, const ReachRect& held, std::uint32_t logical_rows,
                            std::uint32_t logical_cols) const;
  std::unordered_map<std::string, std::uint32_t> sheet_index_;
  std::unordered_map<std::string, NameEntry> names_;  // by name_key
  mutable bool uncomputable_ = false;
};

// The key sheet names are indexed and looked up by: one pair of enclosing
// single quotes removed (names of two bytes or more), A-Z lower-cased, every
// other byte kept.
std::string sheet_name_key(std::string_view name);

// The store of a model. Without `with_cells` only the names are indexed and
// every sheet is empty, which is all the formula graph needs.
SheetData build_sheet_data(const model::WorkbookModel& model, bool with_cells = true);

}  // namespace movir::calc
