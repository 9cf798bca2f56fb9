// The workbook part (sheets, views, defined names, external references, pivot
// caches), the pivot cache numbering, and the reading of defined ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.h"
#include "write/worksheet.h"

namespace movir::write {

// One worksheet as the workbook part lists it.
struct SheetListEntry {
  std::string name;
  std::uint8_t visibility = 0;
};

// Text of xl/workbook.xml.
std::string write_workbook_xml(const model::WorkbookModel& model, const std::vector<SheetListEntry>& sheets,
                               const std::vector<std::string>& chartsheet_names,
                               const std::vector<PivotCacheEntry>& pivot_caches,
                               const std::vector<std::string>& pivot_cache_rel_ids);

// The names the workbook part gives sheet `local` (its 0-based place) for its
// auto-filter, print titles and print area, appended in that order.
void append_sheet_defined_names(const model::SheetModel& sheet, std::uint32_t local,
                                std::vector<model::DefinedNameSpec>& names);

// Per sheet, its pivots' (k, cacheId), numbered from 0 across the workbook.
std::vector<std::vector<PivotCacheEntry>> number_pivot_caches(const std::vector<model::SheetModel>& sheets);

// (row, column) of an A1 text, both 1-based: column 0 without letters, row 1
// when the digits are missing or do not form an unsigned 32-bit number.
std::pair<std::uint32_t, std::uint32_t> a1_to_col_row(std::string_view text);

// "b3" -> "$B$3", "C" -> "$C$1".
std::string make_absolute_cell(std::string_view text);
// Both corners made absolute; a text already holding "$" is returned unchanged.
std::string make_absolute_range(std::string_view text);

// One area of a print area or print titles: a cell, a cell range, a column
// range or a row range, with the sheet it names, if any. Numbers are 1-based;
// a column range has rows 0, a row range columns 0.
struct DefinedArea {
  enum class Kind : std::uint8_t { Cell, CellRange, ColumnRange, RowRange };
  std::optional<std::string> sheet;
  Kind kind = Kind::Cell;
  std::uint32_t first_col = 0, first_row = 0, last_col = 0, last_row = 0;
};

// Reads a comma-separated list of areas; absent when the text is anything else.
std::optional<std::vector<DefinedArea>> parse_defined_areas(std::string_view text);

// "'Sheet'" with inner apostrophes doubled.
std::string quote_sheet_name(std::string_view name);

// The value of a sheet's Print_Area or Print_Titles name: every area
// absolute and qualified with its sheet (or `sheet`), joined with ",".
// A text that does not read as areas keeps the older forms: print areas get
// make_absolute_range after the quoted sheet, print titles stay unchanged.
std::string defined_range_value(std::string_view text, std::string_view sheet, bool print_titles);

}  // namespace movir::write
