#include "edit/edits.h"

#include <exception>

namespace movir::edit {

EditState::Guard::Guard(EditState* s) : state_(s), uncaught_(std::uncaught_exceptions()) {}

EditState::Guard::~Guard() {
  if (state_ == nullptr) return;
  // Leaving by an exception means the edit was cut off half way: nothing
  // recorded from now on could be trusted.
  if (!reads_only_ && std::uncaught_exceptions() > uncaught_) state_->poisoned_ = true;
  state_->mu_.unlock();
}

std::optional<EditState::Guard> EditState::lock() {
  mu_.lock();
  if (poisoned_) {
    mu_.unlock();
    return std::nullopt;
  }
  return Guard(this);
}

SheetEdits& sheet_edits_entry(WorkbookEdits& edits, std::string_view sheet) {
  auto it = edits.sheets.find(sheet);
  if (it == edits.sheets.end()) it = edits.sheets.emplace(std::string(sheet), SheetEdits{}).first;
  return it->second;
}

void record_sheet_edit(WorkbookEdits& edits, std::string_view sheet, const EditOp& op) {
  SheetEdits& entry = sheet_edits_entry(edits, sheet);
  const bool empty = op.kind == EditOpKind::MoveRange ? (op.row_offset == 0 && op.col_offset == 0) : op.amount == 0;
  if (empty) return;
  entry.ops.push_back(op);
  entry.touched = true;
}

void record_cell_value(WorkbookEdits& edits, std::string_view sheet, std::uint32_t row, std::uint32_t col,
                       model::CellValue value) {
  SheetEdits& entry = sheet_edits_entry(edits, sheet);
  entry.cells.insert_or_assign(CellKey{row, col}, std::move(value));
  entry.touched = true;
}

void record_cell_style(WorkbookEdits& edits, std::string_view sheet, std::uint32_t row, std::uint32_t col,
                       model::StyleSpec style) {
  SheetEdits& entry = sheet_edits_entry(edits, sheet);
  entry.styles.insert_or_assign(CellKey{row, col}, std::move(style));
  entry.touched = true;
}

std::string describe_edit(const EditOp& op) {
  const std::string n = std::to_string(op.amount), i = std::to_string(op.index);
  switch (op.kind) {
    case EditOpKind::InsertRows: return "insert " + n + " row(s) at row " + i;
    case EditOpKind::DeleteRows: return "delete " + n + " row(s) starting at row " + i;
    case EditOpKind::InsertCols: return "insert " + n + " column(s) at column " + i;
    case EditOpKind::DeleteCols: return "delete " + n + " column(s) starting at column " + i;
    case EditOpKind::MoveRange: break;
  }
  return "move range " + std::to_string(op.first_row) + ":" + std::to_string(op.first_col) + "-" +
         std::to_string(op.last_row) + ":" + std::to_string(op.last_col) + " by rows=" + std::to_string(op.row_offset) +
         " cols=" + std::to_string(op.col_offset);
}

}  // namespace movir::edit
