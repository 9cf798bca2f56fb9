/*
 * Records the edits made to a workbook, without applying them, and words an operation for
 * messages. The recorders take the state a Guard exposes and write into one entry per sheet:
 * operations are appended in call order, while values and styles are keyed by cell. The recorders
 * take no lock themselves, so a caller must hold the Guard from EditState::lock for as long as it
 * uses the state or a reference into it.
 */
#include "edit/edits.h"

#include <algorithm>
#include <exception>

#include "ooxml/a1ref.h"
#include "ooxml/limits.h"

namespace movir::edit {

// Expects the mutex to be held already. The count of exceptions in flight is a baseline: a guard
// made while another exception is unwinding poisons only if a further one escapes past it.
EditState::Guard::Guard(EditState* s) : state_(s), uncaught_(std::uncaught_exceptions()) {}

EditState::Guard::~Guard() {
  if (state_ == nullptr) return;
  // Leaving by an exception means the edit was cut off half way: nothing
  // recorded from now on could be trusted.
  if (!reads_only_ && std::uncaught_exceptions() > uncaught_) state_->poisoned_ = true;
  // Unlocked last, since the mutex also guards the poisoned flag: the next holder must see it set.
  state_->mu_.unlock();
}

std::optional<EditState::Guard> EditState::lock() {
  mu_.lock();
  if (poisoned_) {
    mu_.unlock();
    return std::nullopt;
  }
  // Moving the temporary into the optional nulls its state pointer, so its destructor returns
  // early and the mutex stays locked for the caller.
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
  // A second value for the same cell replaces the first.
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
  // A1 form, as the user named the range; the destination as it would lie,
  // or the offsets when it would leave the sheet.
  const auto range = [](std::int64_t r1, std::int64_t c1, std::int64_t r2, std::int64_t c2) {
    // Corners go from 1-based to 0-based. Call this only after on_sheet has passed: a row of 0
    // would wrap to 4294967295 in the cast.
    return ooxml::format_range_a1({static_cast<std::uint32_t>(r1 - 1), static_cast<std::uint32_t>(c1 - 1),
                                   static_cast<std::uint32_t>(r2 - 1), static_cast<std::uint32_t>(c2 - 1)});
  };
  const auto on_sheet = [](std::int64_t r, std::int64_t c) {
    return r >= 1 && r <= ooxml::kMaxRows && c >= 1 && c <= ooxml::kMaxCols;
  };
  const std::int64_t r1 = std::min(op.first_row, op.last_row), c1 = std::min(op.first_col, op.last_col),
                     r2 = std::max(op.first_row, op.last_row), c2 = std::max(op.first_col, op.last_col);
  const std::int64_t dr = op.row_offset, dc = op.col_offset;
  const std::string by = " by rows=" + std::to_string(dr) + ", cols=" + std::to_string(dc);
  if (!on_sheet(r1, c1) || !on_sheet(r2, c2))
    return "move the range of rows " + std::to_string(r1) + " to " + std::to_string(r2) + " and columns " +
           std::to_string(c1) + " to " + std::to_string(c2) + by;
  const std::string from = "move range " + range(r1, c1, r2, c2);
  // Offsets past the sheet's size move nothing onto it (and keep the sums small).
  const bool fits = dr > -2 * std::int64_t{ooxml::kMaxRows} && dr < 2 * std::int64_t{ooxml::kMaxRows} &&
                    dc > -2 * std::int64_t{ooxml::kMaxCols} && dc < 2 * std::int64_t{ooxml::kMaxCols};
  // Two opposite corners decide for the whole rectangle. Rows 3 to 4 moved by -2 land on rows 1 to
  // 2 and are named as a range; moved by -3 they would start at row 0, so the offsets are given
  // instead.
  if (fits && on_sheet(r1 + dr, c1 + dc) && on_sheet(r2 + dr, c2 + dc))
    return from + " to " + range(r1 + dr, c1 + dc, r2 + dr, c2 + dc);
  return from + by;
}

}  // namespace movir::edit
