// The edit state of one editable workbook: the source package as read, and
// per sheet the structural operations in call order, the pending cell values
// and the pending cell styles. Recording never touches the package; the save
// reads this state and never changes it, so every save applies everything
// recorded so far. One mutex guards it; an operation that unwinds while
// holding it poisons it for the rest of the state's life.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.h"
#include "package/archive.h"

namespace movir::edit {

enum class EditOpKind : std::uint8_t { InsertRows = 0, DeleteRows = 1, InsertCols = 2, DeleteCols = 3, MoveRange = 4 };

// One structural edit. Rows and columns are 1-based.
struct EditOp {
  EditOpKind kind = EditOpKind::InsertRows;
  std::uint32_t index = 0;   // kinds 0-3: the first row or column concerned
  std::uint32_t amount = 0;  // kinds 0-3: how many
  // MoveRange: the source rectangle (first <= last), the offsets and whether
  // the moved formulas are translated.
  std::uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
  std::int64_t row_offset = 0, col_offset = 0;
  bool translate = false;

  static EditOp shift(EditOpKind kind, std::uint32_t index, std::uint32_t amount) {
    EditOp op;
    op.kind = kind;
    op.index = index;
    op.amount = amount;
    return op;
  }
  bool is_column() const { return kind == EditOpKind::InsertCols || kind == EditOpKind::DeleteCols; }
  // +amount for inserts, -amount for deletes.
  std::int64_t signed_amount() const {
    const bool del = kind == EditOpKind::DeleteRows || kind == EditOpKind::DeleteCols;
    return del ? -static_cast<std::int64_t>(amount) : static_cast<std::int64_t>(amount);
  }
};

// (row, column), 1-based.
using CellKey = std::pair<std::uint32_t, std::uint32_t>;

struct SheetEdits {
  std::vector<EditOp> ops;
  // Ordered maps, so that a save numbers new cell formats the same way each time.
  std::map<CellKey, model::CellValue> cells;
  std::map<CellKey, model::StyleSpec> styles;
  bool touched = false;
};

struct WorkbookEdits {
  package::WorkbookArchive archive;
  bool date1904 = false;
  std::map<std::string, SheetEdits, std::less<>> sheets;  // by exact (case-sensitive) name
};

// The state shared by an editable workbook and its sheets.
class EditState {
 public:
  explicit EditState(WorkbookEdits edits) : edits_(std::move(edits)) {}

  // Holds the mutex; poisons the state when destroyed during unwinding.
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : state_(std::exchange(o.state_, nullptr)), uncaught_(o.uncaught_), reads_only_(o.reads_only_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    WorkbookEdits& operator*() const { return state_->edits_; }
    WorkbookEdits* operator->() const { return &state_->edits_; }
    // The holder only reads the state: leaving by an exception (an
    // interruption, memory running out) leaves it as it was.
    void reads_only() { reads_only_ = true; }

   private:
    friend class EditState;
    explicit Guard(EditState* s);
    EditState* state_;
    int uncaught_;
    bool reads_only_ = false;
  };

  // Blocks until the mutex is free; none when the state is poisoned.
  std::optional<Guard> lock();

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  WorkbookEdits edits_;
};

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// The sheet's entry, created empty and untouched when absent.
SheetEdits& sheet_edits_entry(WorkbookEdits& edits, std::string_view sheet);
// Appends a non-empty operation (an amount of 0, or a move by 0 rows and 0
// columns, records nothing but still creates the entry).
void record_sheet_edit(WorkbookEdits& edits, std::string_view sheet, const EditOp& op);
void record_cell_value(WorkbookEdits& edits, std::string_view sheet, std::uint32_t row, std::uint32_t col,
                       model::CellValue value);
void record_cell_style(WorkbookEdits& edits, std::string_view sheet, std::uint32_t row, std::uint32_t col,
                       model::StyleSpec style);

// The operation as save errors name it ("insert 2 row(s) at row 5").
std::string describe_edit(const EditOp& op);

}  // namespace movir::edit
