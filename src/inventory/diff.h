// Comparing two workbook files: part by part from the CRC-32 values stored in
// their central directories, and cell by cell in the worksheet parts that
// differ. Side `a` is before, side `b` after. Worksheets are the parts named
// like them and those the workbooks' relationships call worksheets; each is
// compared as an XML parser reads it (in its plain spelling, so that another
// spelling of the same cells is no change), its rows and cells placed where
// the readers place them whatever their order, and one the readers refuse
// fails the comparison with their error. No shared strings are resolved, no styles
// compared, and nothing but the changed worksheet parts and the workbook
// parts with their relationships is ever inflated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ooxml/cellwalk.h"
#include "ooxml/error.h"
#include "util/result.h"

namespace movir::inventory {

enum class ChangeKind : std::uint8_t { Added, Removed, ValueChanged, FormulaChanged, TypeChanged };

// "added", "removed", "value_changed", "formula_changed", "type_changed".
std::string_view change_kind_text(ChangeKind kind);

struct PartChange {
  std::string name;
  ChangeKind kind = ChangeKind::ValueChanged;
};

struct CellChange {
  std::string sheet;
  std::string cell;  // A1
  ChangeKind kind = ChangeKind::ValueChanged;
  std::optional<std::string> before;
  std::optional<std::string> after;
};

struct WorkbookDiff {
  bool identical = true;
  std::vector<PartChange> parts;
  std::vector<CellChange> cells;
};

// One cell of a row; every text is a raw slice of the part.
struct DiffCell {
  std::optional<std::string_view> type;
  std::optional<std::string_view> formula;  // empty for a self-closing <f .../>
  // The <v> text; for an inline string the content of its <is>, whose text
  // runs are its value (`runs`), read joined, its phonetic runs left out.
  std::optional<std::string_view> value;
  bool runs = false;
  std::uint32_t column = 0;
};

// One row element of the cell data, with its cells in document order.
struct DiffRow {
  std::uint32_t index = 0;  // 0-based, as the walk numbers it (a row without r follows the one before)
  std::vector<DiffCell> cells;
  // Its cells whose r names another row, with that row (0-based), in
  // document order: each is compared there, as the readers place it.
  std::vector<std::pair<std::uint32_t, DiffCell>> strays;
};

// A cell's value as the diff compares and reports it: entities decoded and
// an inline string's runs joined; none when the cell has no value.
std::optional<std::string> diff_value_text(const DiffCell& cell);

// Part changes sorted by the bytes of the names. Any warning of either
// listing (a damaged directory record) fails the comparison, side a first.
Result<std::vector<PartChange>, ooxml::TurboError> diff_central_directories(std::string_view a, std::string_view b);

// The part changes plus the cell changes of every changed worksheet part.
Result<WorkbookDiff, ooxml::TurboError> diff_workbook_files(std::string_view a, std::string_view b);

// The rows of a worksheet's cell data in the plain spelling (`data`: from
// its content's start, the walk ending at its end tag), one at a time, as
// the cell walk reads and numbers them: rows and cells without a usable
// reference follow the one before them. Each row's cells are placed as the
// readers place them, by column, a column given twice holding the later
// cell; rows come in document order (the comparison places them by number).
class DiffRows {
 public:
  DiffRows(std::string_view data, std::string_view part) : walk_(data, data.size(), true), part_(part) {}
  // The next row in `out`; false after the last. Fails where the walk does.
  Result<bool, ooxml::TurboError> next(DiffRow& out);

 private:
  ooxml::cellwalk::Walk walk_;
  std::string_view part_;
  std::size_t pos_ = 0;
  bool started_ = false;
};

// The sheet name a worksheet part falls back to when the workbook part does
// not name it: "xl/worksheets/sheet3.xml" gives "Sheet3".
std::string fallback_sheet_name(std::string_view part);

}  // namespace movir::inventory
