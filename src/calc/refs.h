// Reference syntax of formulas: A1 cells, rectangles, whole rows and columns
// with "$" markers, sheet-qualified, 3-D and external references, structured
// table references and defined names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ooxml/limits.h"

namespace movir::calc {

inline constexpr std::uint32_t kSheetRows = ooxml::kMaxRows;
inline constexpr std::uint32_t kSheetCols = ooxml::kMaxCols;

struct CellRef {
  std::uint32_t row = 0;  // 0-based
  std::uint16_t col = 0;  // 0-based
  bool col_absolute = false;
  bool row_absolute = false;
  bool operator==(const CellRef&) const = default;
};

// The rectangle part of a reference.
struct Area {
  enum class Kind : std::uint8_t { Cell, Cells, Rows, Columns };
  Kind kind = Kind::Cell;
  CellRef first;  // Cell: the cell; Cells: top-left corner
  CellRef last;   // Cells: bottom-right corner
  // Rows: first_line..last_line are rows; Columns: columns. 0-based.
  std::uint32_t first_line = 0;
  std::uint32_t last_line = 0;

  static Area cell(CellRef c) { return Area{Kind::Cell, c, c, 0, 0}; }
  static Area cells(CellRef a, CellRef b) { return Area{Kind::Cells, a, b, 0, 0}; }
  static Area rows(std::uint32_t a, std::uint32_t b) { return Area{Kind::Rows, {}, {}, a, b}; }
  static Area columns(std::uint32_t a, std::uint32_t b) { return Area{Kind::Columns, {}, {}, a, b}; }
  bool operator==(const Area&) const = default;
};

// parse_area's three outcomes.
struct RefError {};
struct NotArea {};
using AreaParse = std::variant<Area, RefError, NotArea>;

// One side of an area.
struct CellPart {
  enum class Kind : std::uint8_t { Cell, Row, Column, OutOfRange, Malformed };
  Kind kind = Kind::Malformed;
  CellRef cell;             // Cell
  std::uint32_t index = 0;  // Row or Column, 0-based
};

enum class TableSpecial : std::uint8_t { All = 0, Data = 1, Headers = 2, Totals = 3, ThisRow = 4 };

struct TableColumnSelector {
  bool span = false;
  std::string first;  // Single: the column
  std::string last;   // Span only
  bool operator==(const TableColumnSelector&) const = default;
};

struct LocalRef {
  Area area;
};
struct SheetAreaRef {
  std::string sheet;  // quotes removed
  Area area;
};
struct ThreeDRef {
  std::string first_sheet;
  std::string last_sheet;
  Area area;
};
struct NameRef {
  std::string name;  // as written
  std::optional<std::string> sheet;
};
struct TableRef {
  std::string table;
  std::vector<TableSpecial> specials;
  std::vector<TableColumnSelector> columns;
};
struct ExternalRef {
  std::string book;
  std::string target;
};

using Reference = std::variant<LocalRef, SheetAreaRef, ThreeDRef, NameRef, TableRef, ExternalRef>;

// parse_qualified_reference: a reference, RefError, or none.
using QualifiedParse = std::variant<std::monostate, Reference, RefError>;

QualifiedParse parse_qualified_reference(std::string_view text);
std::optional<TableRef> parse_table_reference(std::string_view text);
AreaParse parse_area(std::string_view text);
CellPart parse_cell_part(std::string_view text);

// A defined-name identifier: letter/"_"/"\" first, then letters, digits,
// numeric characters, ".", "?", "\", "_".
bool is_valid_name(std::string_view text);

// "$AB$1" style address of one cell.
std::string cell_ref_to_a1(const CellRef& cell);

}  // namespace movir::calc
