// The tables of each worksheet against each other, against the sheet's
// merged cells and against their header cells. A table may neither overlap
// another table nor cover a merged range, and each column's name is the text
// of its header cell: Excel finds any other file damaged and repairs it when
// it opens it. None is mended here, since which of the two to give up is the
// owner's choice, and removing a table means editing the sheet, its
// relationships, the content types and the table part together.
#pragma once

#include "validate/mod.h"
#include "validate/sheet.h"

namespace movir::validate {

// An overlapping_table error for every pair of overlapping tables of one
// worksheet, a table_over_merge error for every table and merged range of it
// that overlap, and a table_header_mismatch error for every column whose
// name, as an XML parser reads it, is not the text its header cell holds (a
// shared or inline string; cells holding anything else are not compared),
// worksheets in byte order of their names. A sheet's
// tables are the table parts its tablePart elements name through its
// relationships, each part once. `markers`, `respelled`, `ends` and
// `elements` as for check_workbook_parts.
void check_sheet_tables(const LoadedParts& parts, ValidationReport& report, const PartMarkers* markers = nullptr,
                        const LoadedParts* respelled = nullptr, const CellDataEnds* ends = nullptr,
                        SheetElementsCache* elements = nullptr);

}  // namespace movir::validate
