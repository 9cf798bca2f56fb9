// Range moves applied to a worksheet part's text: the cells of a source
// rectangle go to a destination of the same size, whatever stood there is
// removed (its links and validations included), and the merges, hyperlinks,
// validations and conditional formats lying wholly inside the source go
// along. What a move may not do to merges and tables is judged here; the
// tables it takes whole are moved by their own parts (tablefix). Formulas
// are translated only on request; references elsewhere keep pointing where
// they pointed. Works on the raw bytes and copies everything it has no
// reason to change.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "edit/mutate.h"
#include "edit/rewrite.h"
#include "edit/sheetxml.h"
#include "edit/tablefix.h"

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

// Why a move may not be made, as the end of its refusal ("cut the merged
// range E2:F3"): the source or the destination takes part of a merged range
// or of a table's header row, a moved merge would land in a table, or a
// table moved whole on another table; none when it may. A table lying
// wholly inside the source moves with its cells. `tail` is the part's text
// from "</sheetData>" on, `tables` those of the sheet. The destination must
// lie on the grid.
std::optional<std::string> move_conflict(std::string_view tail, const std::vector<TableHead>& tables,
                                         const CellRect& source, std::int64_t row_offset, std::int64_t col_offset);

// The part tail (from "</sheetData>") with its merges, hyperlinks,
// validations and conditional formats that lie wholly inside `source` moved
// by the offsets. The moved cells replace the destination's: a merge that is
// not moved but meets the destination is dropped, and so are the
// destination's cells from the links and validations that are not moved (an
// emptied one goes, and so does an emptied list of them). None when nothing
// changed.
std::optional<std::string> move_sheet_refs(std::string_view tail, const CellRect& source, std::int64_t row_offset,
                                           std::int64_t col_offset);

// The relationship ids (r:id) the hyperlinks of a part tail name, each once.
std::set<std::string, std::less<>> hyperlink_rel_ids(std::string_view tail);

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
