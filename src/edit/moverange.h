// Range moves applied to a worksheet part's text: the cells of a source
// rectangle go to a destination of the same size, whatever stood there is
// removed, and the merges, hyperlinks, validations and conditional formats
// lying wholly inside the source go along. Formulas are translated only on
// request; references elsewhere keep pointing where they pointed. Works on
// the raw bytes and copies everything it has no reason to change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "edit/mutate.h"
#include "edit/rewrite.h"
#include "edit/sheetxml.h"

namespace movir::edit {

struct RangeMove {
  CellRect source;  // corners in any order; normalised by the move
  std::int64_t row_offset = 0, col_offset = 0;
  bool translate = false;
};

// The part after the move, changed in place (left half done after a
// refusal, for the caller to drop). Refused when a corner or the destination
// leaves the grid, the part has no usable sheet data, a row or cell the move
// concerns has no number of its own, a moved block's range would leave the
// grid, or the move takes or overwrites only part of an array or data-table
// block.
PartRewrite::Kind move_range(SheetXml& part, const RangeMove& move);

// The part tail (from "</sheetData>") with its merges, hyperlinks,
// validations and conditional formats that lie wholly inside `source` moved
// by the offsets; a merge that is not moved but meets the destination is
// dropped, since the moved cells land on it. None when nothing changed.
std::optional<std::string> move_sheet_refs(std::string_view tail, const CellRect& source, std::int64_t row_offset,
                                           std::int64_t col_offset);

// One range text moved when it lies wholly inside `source`; none otherwise.
std::optional<std::string> move_ref_if_inside(std::string_view ref, const CellRect& source, std::int64_t row_offset,
                                              std::int64_t col_offset);

// A blank-separated range list with each range moved as above; none when no
// range moved.
std::optional<std::string> move_sqref(std::string_view sqref, const CellRect& source, std::int64_t row_offset,
                                      std::int64_t col_offset);

// "B2", "$A$1:$B$2", "b2:a1" as a rectangle with its corners ordered; none
// for anything else or a column past the grid.
std::optional<CellRect> parse_rect_ref(std::string_view text);
// "A1" for one cell, "A1:B2" otherwise; no "$".
std::string format_rect_ref(const CellRect& rect);

}  // namespace movir::edit
