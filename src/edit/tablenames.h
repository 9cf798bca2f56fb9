// A table's header cells are its column names. A value set on a header cell
// renames its column as the writer names columns from header cells, and the
// structured references of the workbook's formulas ("T[v]",
// "T[[#Headers],[v]]", "T[@v]") follow the new names; a reference naming only
// deleted columns becomes #REF!, as a deleted cell reference does, and a
// range of columns ("T[[v]:[w]]") shrinks to those that remain. Works on the
// bytes of table parts and on formula texts; never reads anything but its
// arguments.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/edits.h"
#include "edit/sheetxml.h"
#include "edit/tablefix.h"
#include "model/model.h"

namespace movir::edit {

// What one edit did to the columns of one table.
struct TableRenames {
  std::string table;  // its name, as formulas write it
  // The columns renamed or deleted (ColumnRename, tablefix). With a
  // deletion, every column of the table in order, those kept naming
  // themselves, so that a range of columns shrinks to those that remain.
  std::vector<ColumnRename> columns;
};

// A formula that the renames would write longer than the 8,192 characters
// spreadsheet applications read: the table and column whose rename (or
// deletion) grew it, where it stands ("B7" for a cell, a defined name's
// name, the column of a table's column formula) and its length after the
// renames, in characters.
struct LongFormula {
  std::string table, column;
  std::optional<std::string> to;  // the column's new name; none when deleted
  std::string place;
  std::size_t chars = 0;
};

// The refusal of such a formula, `where` saying where it stands ("cell B7 of
// sheet 'S'").
std::string long_formula_refusal(const LongFormula& formula, std::string_view where);

// What the pending values on a table's header row do to the table.
struct HeaderRenames {
  std::optional<std::string> part;  // the table part with its columns renamed; none when none is
  TableRenames renames;
  // Header cells whose pending value is not their column's name as text:
  // they get the name, as text.
  std::vector<TableHeaderCell> cells;
  // One text for each name that is not the cell's own text because that
  // would be empty or the name of another column of the table.
  std::vector<std::string> warnings;
};

// The columns of the table in `part` named after the pending values on its
// header row (none without a header row). A name is the cell's text (a
// number's, a boolean's, a formula's cached value's); an empty one becomes
// "Column{n}" (n its place in the table), and one equal to another column's
// (compared by unicode::fold_name) gets the smallest suffix from 2 that sets it apart.
// Columns whose header cells were not set keep their names. `sheet` names
// the sheet in the warnings.
HeaderRenames rename_header_columns(std::string_view part, const std::map<CellKey, model::CellValue>& cells,
                                    std::string_view sheet);

// A formula text (as the user reads it) with its structured references
// following the edits `renames` made, one after another: renamed columns
// named by their new names, deleted ones as above; none when nothing
// changed. `own`, when given, is the table whose column formula this is:
// references without a table name ("[v]", "[@v]") are to its columns.
std::optional<std::string> rename_structured_refs(std::string_view formula, const std::vector<TableRenames>& renames,
                                                  std::string_view own = {});

// The texts of the elements `element` of a part ("f", "definedName",
// "calculatedColumnFormula") through rename_structured_refs, entities read
// and written back; none when none changed. The first formula the renames
// make too long goes into `too_long`, when given and still empty.
std::optional<std::string> rename_in_elements(std::string_view text, std::string_view element,
                                              const std::vector<TableRenames>& renames, std::string_view own = {},
                                              std::optional<LongFormula>* too_long = nullptr);

// The formulas of a worksheet part through rename_structured_refs, piece by
// piece, in place; whether any changed. `too_long` as above.
bool rename_in_sheet(SheetXml& part, const std::vector<TableRenames>& renames,
                     std::optional<LongFormula>* too_long = nullptr);

// A table part's column formulas through rename_structured_refs, references
// without a table name being to its own columns; none when none changed.
// `too_long` as above.
std::optional<std::string> rename_in_table_part(std::string_view part, const std::vector<TableRenames>& renames,
                                                std::optional<LongFormula>* too_long = nullptr);

}  // namespace movir::edit
