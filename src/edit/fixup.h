// Pivot caches under edits of their source cells: which range a cache reads,
// and the flag that makes the application refresh it on open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "edit/refshift.h"
#include "edit/rewrite.h"
#include "edit/sheetxml.h"

namespace movir::edit {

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

// Whether two sheet names name the same sheet: equal by unicode::fold_name,
// as the workbook's list of sheet names compares them.
bool same_sheet_name(std::string_view a, std::string_view b);

// A pivot table as a refusal names it: "'P1' (xl/pivotTables/pivotTable1.xml)",
// its name left out when the part has none.
std::string pivot_table_label(std::string_view pivot_table, std::string_view part_name);

// A pivot table's location after a row or column edit of its sheet.
// `deleted` when the edit removes the whole location: the part is then left
// as it was, and the caller refuses the edit. Refused when the part has no
// location ref.
struct PivotLocationFix {
  PartRewrite part;
  bool deleted = false;
};
PivotLocationFix fix_pivot_location(std::string_view pivot_table, const ShiftEdit& edit);

// A cache definition after a row or column edit of `sheet`: a source range
// on that sheet follows the edit and the cache is flagged for refresh.
// Unchanged for a source on another sheet or named by a defined name;
// refused without a worksheetSource sheet. When the edit removes every row
// or every column of the source, the part is left as it was and `deleted`
// names the source ("Data!A1:D100"), for the caller to refuse the edit.
struct PivotCacheFix {
  PartRewrite part;
  std::optional<std::string> deleted;
};
PivotCacheFix fix_pivot_cache(std::string_view cache_definition, std::string_view sheet, const ShiftEdit& edit);

// The edited worksheet's own reference-bearing elements after a row or column
// edit: views and selections, merges, hyperlinks, the auto-filter,
// validations and conditional formats with their formulas, the page
// breaks of the edited axis, and the extension list (extfix.h). The sheet data is left to the row and column
// shift. The part is changed in place; refused without an index or sheet
// data.
PartRewrite::Kind fix_sheet_refs(SheetXml& part, const ShiftEdit& edit, std::string_view sheet);

// A conditional format's or validation's formulas are relative to the first
// cell of its range list: when the edit takes that cell, they are re-based
// on the cell that is first now, by this many rows and columns, so that every
// remaining cell keeps its own formula.
struct RuleOffset {
  std::int64_t rows = 0, cols = 0;
};
// The offset for a range list the edit turned from `old_sqref` into
// `new_sqref`; none (0, 0) when either does not begin with a range.
RuleOffset rule_offset(std::string_view old_sqref, std::string_view new_sqref, const ShiftEdit& edit);

// One formula of such a rule on the edited sheet `sheet`, as stored in the
// part: re-based by `by`, then its references shifted for the edit; none
// when it stays as written (or is not UTF-8).
std::optional<std::string> shift_rule_formula(std::string_view body, const ShiftEdit& edit, std::string_view sheet,
                                              RuleOffset by);

// The tail with the container `name` ("hyperlinks") of children `child`
// tidied after some children were dropped: removed when none is left (an
// empty one is not valid), its count set to its children otherwise; none
// when it stands as it is.
std::optional<std::string> tidy_child_container(std::string_view tail, std::string_view name, std::string_view child);


}  // namespace movir::edit
