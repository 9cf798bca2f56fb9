// Pending cell values and styles merged into the text of a worksheet part,
// and the removal of cached formula values. Byte splices over the raw part:
// only the dimension's ref and the edited rows and cells change; every other
// byte is copied as it stands.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "edit/edits.h"
#include "edit/sheetxml.h"

namespace movir::edit {

// (row, column) to the cell-format index a pending style landed on.
using StyleIndexMap = std::map<CellKey, std::uint32_t>;

// A rectangle of 1-based cells.
struct CellRect {
  std::uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
  bool operator==(const CellRect&) const = default;
};

// The s text a date value gets when its cell has no pending style: given
// the s text of the cell it replaces (none for a new cell) and the serial;
// none writes no s.
using DateStyle = std::function<std::optional<std::string>(std::optional<std::string_view> existing, double serial)>;

// The part with the sheet's pending values and styles merged into its
// sheetData (and its dimension grown to cover them), in place; false when the
// part has no sheetData to merge into. A value that overwrites the master of
// a shared formula gives the other members of its group formulas of their
// own. Without `dates`, a date keeps the style of the cell it replaces.
bool rewrite_sheet_data(SheetXml& part, const SheetEdits& edits, const StyleIndexMap* styles,
                        const DateStyle* dates = nullptr);

// A dimension ref ("A1:C3", "B2", "$A$1:$C$3") as a rectangle, corners ordered.
std::optional<CellRect> parse_dimension_ref(std::string_view ref);

// The part with the <v> elements of every formula cell removed; none when
// there was nothing to remove.
std::optional<std::string> strip_formula_values(std::string_view part);
// The same piece by piece, in place; false when nothing was removed.
bool strip_formula_values(SheetXml& part);

}  // namespace movir::edit
