// Comparing two workbook files: part by part from the CRC-32 values stored in
// their central directories, and cell by cell in the worksheet parts that
// differ. Side `a` is before, side `b` after. Worksheets are the parts named
// like them and those the workbooks' relationships call worksheets; each is
// compared as an XML parser reads it (in its plain spelling, so that another
// spelling of the same cells is no change), and one the readers refuse fails
// the comparison with their error. No shared strings are resolved, no styles
// compared, and nothing but the changed worksheet parts and the workbook
// parts with their relationships is ever inflated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One row element of a sheetData span.
struct DiffRow {
  std::size_t content_begin = 0, content_end = 0;  // empty for a self-closing row
  std::size_t next = 0;                            // just past the element
  std::uint32_t index = 0;                         // 0-based; a bad `r` reads 0
};

// One cell element of a row's content; every text is a raw slice of the part.
struct DiffCell {
  std::optional<std::string_view> type;
  std::optional<std::string_view> formula;  // empty for a self-closing <f .../>
  // The <v> text; for an inline string its whole content, whose text runs
  // are its value (`runs`), read joined, its phonetic runs left out.
  std::optional<std::string_view> value;
  bool runs = false;
  std::uint32_t column = 0;
};

// A cell's value as the diff compares and reports it: entities decoded and
// an inline string's runs joined; none when the cell has no value.
std::optional<std::string> diff_value_text(const DiffCell& cell);

// Part changes sorted by the bytes of the names. Any warning of either
// listing (a damaged directory record) fails the comparison, side a first.
Result<std::vector<PartChange>, ooxml::TurboError> diff_central_directories(std::string_view a, std::string_view b);

// The part changes plus the cell changes of every changed worksheet part.
Result<WorkbookDiff, ooxml::TurboError> diff_workbook_files(std::string_view a, std::string_view b);

// The next <row> at or after `pos` in a sheetData span; nullopt when none.
Result<std::optional<DiffRow>, ooxml::TurboError> next_diff_row(std::string_view span, std::size_t pos);

// The next <c> at or after `pos` in a row's content. `pos` moves past it and
// `counter` becomes its column + 1 (cells without a usable reference take
// the counter as their column).
Result<std::optional<DiffCell>, ooxml::TurboError> next_diff_cell(std::string_view row, std::size_t& pos,
                                                                  std::uint64_t& counter);

// The sheet name a worksheet part falls back to when the workbook part does
// not name it: "xl/worksheets/sheet3.xml" gives "Sheet3".
std::string fallback_sheet_name(std::string_view part);

}  // namespace movir::inventory
