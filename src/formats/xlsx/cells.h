// The cells of one worksheet part read into a Range in one forward pass over
// <sheetData>: values typed by the cell's t attribute and, for numbers, by
// whether its cell format shows dates or elapsed times.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/cell.h"
#include "formats/reader.h"
#include "util/result.h"

namespace movir::formats::xlsx {

// What a cell's number format makes of a number.
enum class NumberShape : std::uint8_t { Plain, Date, Duration };

struct CellContext {
  // The workbook's shared strings; null when it has none.
  std::shared_ptr<const formats::TextTable> shared;
  // Shared-string cells as SharedString cells (a range read by reference);
  // otherwise as String cells that show the table's text. Either way the text
  // stays in the table, held once.
  bool borrow = false;
  // NumberShape per cell-format index; indices past the end are Plain.
  const std::vector<NumberShape>* shapes = nullptr;
  bool date1904 = false;
  // The range begins at this sheet row (0-based); otherwise at the first row
  // holding a value.
  std::optional<std::uint32_t> exact_row;
  // The part's name in the error of a part cut short or an element left open.
  std::string_view part = "worksheet";
};

// The shape of a number-format code: Duration when its first section holds an
// elapsed-time bracket ([h], [mm], [S] ...), Date when it formats dates or
// times otherwise, else Plain.
NumberShape number_shape(std::string_view code);

// A number as its cell format shows it: a date-time or duration serial in the
// workbook's date system, or a plain number by the Int rule.
formats::Cell shaped_number(double v, NumberShape shape, bool date1904);

// Fails on a row or column past the sheet limits, a text too long for one
// cell, and a part that does not hold together (ooxml/closure.h) or leaves a
// row or cell element open in its cell data.
Result<formats::Range, formats::ReaderError> scan_sheet_cells(std::string_view part, const CellContext& ctx);

}  // namespace movir::formats::xlsx
