// Pending cell values and styles merged into the text of a worksheet part,
// and the removal of cached formula values. Byte splices over the raw part:
// only the dimension's ref and the edited rows and cells change; every other
// byte is copied as it stands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "edit/edits.h"

namespace movir::edit {

// (row, column) to the cell-format index a pending style landed on.
using StyleIndexMap = std::map<CellKey, std::uint32_t>;

// A rectangle of 1-based cells.
struct CellRect {
  std::uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
  bool operator==(const CellRect&) const = default;
};

// The part with the sheet's pending values and styles merged into its
// sheetData (and its dimension grown to cover them); none when the part has
// no sheetData to merge into. A value that overwrites the master of a shared
// formula gives the other members of its group formulas of their own.
std::optional<std::string> rewrite_sheet_data(std::string_view part, const SheetEdits& edits,
                                              const StyleIndexMap* styles);

// A dimension ref ("A1:C3", "B2", "$A$1:$C$3") as a rectangle, corners ordered.
std::optional<CellRect> parse_dimension_ref(std::string_view ref);

// The part with the <v> elements of every formula cell removed; none when
// there was nothing to remove.
std::optional<std::string> strip_formula_values(std::string_view part);

}  // namespace movir::edit
