// Pivot caches under edits of their source cells: which range a cache reads,
// and the flag that makes the application refresh it on open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "turbo/overlay/refshift.h"
#include "turbo/overlay/rewrite.h"

namespace movir::turbo::overlay {

struct PivotSource {
  std::string sheet;  // decoded and unquoted
  std::uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;  // 1-based
};

// The worksheetSource of a cache definition; none without a sheet, a ref or
// a ref of two cells.
std::optional<PivotSource> read_pivot_source(std::string_view cache_definition);

// The cache definition with refreshOnLoad="1"; none when already set or the
// root element is missing.
std::optional<std::string> mark_pivot_refresh(std::string_view cache_definition);

// A sheet attribute's raw value to the sheet name: entities decoded, and a
// name in single quotes unquoted ('' inside becomes ').
std::string source_sheet_name(std::string_view raw);

// Equal lengths, ASCII letters compared without case, other bytes exactly.
bool same_sheet_name(std::string_view a, std::string_view b);

// The edited worksheet's own reference-bearing elements after a row or column
// edit: views and selections, merges, hyperlinks, the auto-filter,
// validations and conditional formats with their formulas, and the page
// breaks of the edited axis. The sheet data is left to the row and column
// shift. Refused without an index or sheet data.
PartRewrite fix_sheet_refs(std::string_view part, const ShiftEdit& edit, std::string_view sheet);

// Whether a defined name of the workbook part refers to the sheet.
bool defined_names_mention(std::string_view workbook, std::string_view sheet);

}  // namespace movir::turbo::overlay
