// Pivot tables: for each pivot of a sheet, the pivot table definition, the
// pivot cache definition and records, and their relationships, laid out so
// that spreadsheet applications rebuild the summary from the source cells on
// opening. Also the check the input conversion runs on each pivot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.h"
#include "ooxml/a1ref.h"
#include "write/pivot_source.h"
#include "write/worksheet.h"

namespace movir::write {

// The log target of pivot warnings. It names the Python logger
// ("movir.turbo.write.pivot") that users configure, so it stays as it is.
inline constexpr std::string_view kPivotLogTarget = "movir::turbo::write::pivot";

// The five parts of one pivot and the content types of three of them.
struct PivotParts {
  std::string table_part_name;                                          // xl/pivotTables/pivotTable{N}.xml
  std::vector<std::pair<std::string, std::string>> parts;               // (part name, bytes)
  std::vector<std::pair<std::string, std::string_view>> overrides;      // ("/" + part name, content type)
  std::uint64_t k = 0;
  std::uint32_t cache_id = 0;
};

// The name pivot `k` (numbered from 0 across the workbook) is written under:
// its own, or "PivotTable{k + 1}" when it has none.
std::string pivot_table_name(const model::PivotSpec& pivot, std::uint64_t k);

// The parts of `pivot`, numbered N = k + 1; nothing (with a warning for an
// inverted range or a field that does not resolve) when the pivot is unusable.
std::optional<PivotParts> write_pivot_table(const model::SheetModel& sheet, const std::vector<model::RowModel>& rows,
                                            const model::PivotSpec& pivot, std::uint64_t k, std::uint32_t cache_id);

// The emitter's pivot step: parts, one relationship each, and the cache pairs.
void write_sheet_pivots(const model::SheetModel& sheet, const std::vector<PivotCacheEntry>& pivot_inputs,
                        std::vector<SheetRelationship>& rels, RenderedSheet& result);

// Why the pivot cannot be written against the sheet's cells, or nothing.
std::optional<std::string> validate_pivot_spec(const model::PivotSpec& pivot, const model::SheetModel& sheet);

// The cells the pivot's table covers once written, from its target cell;
// nothing when the pivot does not resolve against the sheet's cells.
std::optional<ooxml::A1Area> pivot_table_area(const model::PivotSpec& pivot, const model::SheetModel& sheet);

// "Std Dev", "avg", "countNums", ... ignoring ASCII case, spaces and hyphens.
std::optional<model::PivotAggregation> parse_pivot_aggregation(std::string_view text);

// The distinct tuples of shared-item indices of an axis, in first-appearance
// order over the records; -2 stands for a blank.
std::vector<std::vector<std::int32_t>> pivot_axis_items(const std::vector<model::RowModel>& rows,
                                                        std::uint32_t first_data_row, std::uint32_t first_column,
                                                        std::uint32_t record_count, const PivotSource& source,
                                                        const std::vector<std::uint32_t>& positions);

}  // namespace movir::write
