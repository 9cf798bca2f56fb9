// References under row and column inserts and deletes: formula texts, range
// texts and range lists. A reference keeps naming the same cells after the
// rows or columns around it moved; one whose cells are deleted, or pushed
// past the grid, becomes #REF!, and a range loses only what it had in the
// deleted band. Formulas are taken as a parser reads them from their
// element (storedtext.h), range texts as stored; no formula parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movir::edit {

// One row or column insert (+n) or delete (-n) at a 1-based index.
struct ShiftEdit {
  bool is_column = false;
  std::uint32_t index = 0;
  std::int64_t amount = 0;
};

// Where one position goes under the edit: its new value (possibly past the
// grid), or none when the edit deletes it.
std::optional<std::int64_t> shift_position(std::int64_t p, const ShiftEdit& e);
// Where an anchor of a drawn object goes (a position, 1-based): objects are
// kept, so a position in the deleted band goes to the band's start, and one
// pushed past the grid stays on its last row or column.
std::int64_t shift_anchor_position(std::int64_t p, const ShiftEdit& e);

// The formula text of a cell on sheet `own_sheet` with its references into
// `edited_sheet` shifted for the edit; none when nothing changed. An
// unqualified reference belongs to `own_sheet`; a qualified one to its sheet
// (names compared as the workbook compares its sheets' names:
// same_sheet_name); 3-D and external ones never shift.
std::optional<std::string> shift_formula_refs(std::string_view text, const ShiftEdit& edit,
                                              std::string_view edited_sheet, std::string_view own_sheet);

// One end of a range text.
struct RangeEnd {
  enum class Kind : std::uint8_t { Cell, Row, Column };
  Kind kind = Kind::Cell;
  std::uint32_t row = 0, col = 0;
  bool row_abs = false, col_abs = false;
};

// How a delete treats a range it cuts into (a range wholly inside the band).
enum class TrimMode : std::uint8_t { Strict, Trim, Collapse };

struct ShiftOutcome {
  enum class Kind : std::uint8_t { Unchanged, Removed, Shifted };
  Kind kind = Kind::Unchanged;
  std::string text;  // Shifted
};

// "B7", "B7:D9", "3:5", "A:C" (with "$" marks) as one or two ends.
std::optional<std::vector<RangeEnd>> parse_range_ends(std::string_view text);
std::string write_range_end(const RangeEnd& end);
// One range shifted; a range pushed past the grid is clamped to it, one
// wholly past it is Removed.
ShiftOutcome shift_range(std::string_view text, const ShiftEdit& edit, TrimMode mode);
// A space-separated list; removed pieces are dropped only with drop_removed.
std::optional<std::string> shift_sqref(std::string_view text, const ShiftEdit& edit, TrimMode mode, bool drop_removed);

// A range list ("A1:B2 D4", ranges between single blanks) with each of its
// ranges through `each(range, pieces)`, which appends what the range becomes
// (nothing, itself, or several ranges) to `pieces` and says whether it
// changed it; none when no range changed, the list then standing as written.
// Empty pieces (leading, trailing or doubled blanks) are passed over; a list
// that changes is written with single blanks, and may be empty.
template <class Each>
std::optional<std::string> each_sqref_range(std::string_view sqref, Each&& each) {
  std::vector<std::string> pieces;
  bool changed = false;
  std::size_t start = 0;
  while (start <= sqref.size()) {
    std::size_t space = sqref.find(' ', start);
    if (space == std::string_view::npos) space = sqref.size();
    const std::string_view piece = sqref.substr(start, space - start);
    start = space + 1;
    if (!piece.empty()) changed = each(piece, pieces) || changed;
  }
  if (!changed) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ' ';
    out += pieces[i];
  }
  return out;
}

}  // namespace movir::edit
