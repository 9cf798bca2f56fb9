// Table parts under row and column inserts and deletes: the table's range,
// its totals row, its auto-filter and its columns follow the edit, and an
// edit that would destroy the table (its header row, or every column) is
// refused. A range move that takes a whole table moves its part. Works on the part's bytes; everything it has no reason to touch is
// copied as it stands. Never reads anything but its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/mutate.h"
#include "edit/refshift.h"
#include "edit/rewrite.h"

namespace movir::edit {

// A header cell a new table column needs in the sheet: its name as text.
struct TableHeaderCell {
  std::uint32_t row = 0, col = 0;
  std::string name;
};

// One column of a table as an edit leaves it: its name before, and after
// (none when the edit deleted it).
struct ColumnRename {
  std::string from;
  std::optional<std::string> to;
};

struct TableFix {
  PartRewrite part;
  // Header cells of columns the edit added inside the table (only for a
  // table with a header row).
  std::vector<TableHeaderCell> headers;
  // When the edit deleted columns of the table: every column it had, in
  // order, those deleted without a name after.
  std::vector<ColumnRename> columns;
};

// One tableColumn entry of a table part.
struct TableColumnEntry {
  std::size_t name_begin = 0, name_end = 0;  // its name attribute's value in the part
  std::string name;                          // as a parser reads it
  bool has_name = false;
};

// The tableColumn entries of a table part, in order; none when the list or
// an entry does not close.
std::optional<std::vector<TableColumnEntry>> read_table_columns(std::string_view part);

// The table part after the edit; refused when the part has no readable
// table range, or when the edit deletes its first row or all its columns.
TableFix fix_table_part(std::string_view part, const ShiftEdit& edit);

// The text after the table's start tag with its auto-filter's range moved
// (or the element removed when its range is deleted) and its filter columns
// following theirs; none when it stays.
std::optional<std::string> fix_table_autofilter(std::string_view text, const ShiftEdit& edit);

// A table part's column formulas (calculated columns and the totals row)
// after an edit of `edited_sheet`, their references into it shifted as cell
// formulas' are; `own_sheet` is the sheet the table stands on, which its
// unqualified references name. None when none changed.
std::optional<std::string> shift_table_formulas(std::string_view part, const ShiftEdit& edit,
                                                std::string_view edited_sheet, std::string_view own_sheet);

// What a table part says of where the table stands: its name, its range
// and whether its first row is a header row.
struct TableHead {
  std::string name;  // the display name (else the name), entities decoded
  CellRect ref;
  bool has_header = true;
};

// None when the part has no table start tag or no readable ref.
std::optional<TableHead> read_table_head(std::string_view part);

// The table part of a table a range move takes whole: its range, its
// auto-filter and its sort ranges moved by the offsets; none when nothing
// lies inside `source`.
std::optional<std::string> move_table_part(std::string_view part, const CellRect& source, std::int64_t row_offset,
                                           std::int64_t col_offset);

}  // namespace movir::edit
