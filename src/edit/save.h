// The overlay save: the edit state of a workbook turned into the bytes of a
// new package. Parts no edit concerns keep their compressed bytes; the
// edited sheets, the workbook part (full-calculation flag), the styles part
// and the sheets holding cached formula values are rewritten as text. A
// signature is dropped once anything changed. Only reads the edit state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "edit/edits.h"
#include "ooxml/error.h"
#include "package/rels.h"
#include "util/result.h"

namespace movir::edit {

// An attribute the save left out of a part it wrote in place of the
// package's: its value held a character XML forbids, which a parser refuses
// (ooxml/sheettext, Controls::Escaped). Names as written.
struct DroppedAttribute {
  std::string part, element, attribute;
};

// The new package, or the first error: Refused for an edit the sheet cannot
// take, the reader's errors for parts that do not inflate, Format errors of
// the patches, Io when the archive cannot be assembled. `dropped`, when
// given, receives the attributes left out, by part in the order written;
// `notes`, the texts of the warnings the new package calls for (a header
// cell that names its column otherwise than its text).
Result<std::string, ooxml::TurboError> save_overlay(const WorkbookEdits& edits,
                                                   std::vector<DroppedAttribute>* dropped = nullptr,
                                                   std::vector<std::string>* notes = nullptr);

// The Refused error of a structural operation that would corrupt the sheet.
ooxml::TurboError refused_edit_error(std::string_view sheet, const EditOp& op);
// The Refused error of an operation whose rewrite of `part` would change two
// overlapping places of it, which no text can hold both of.
ooxml::TurboError overlapping_rewrite(std::string_view sheet, const EditOp& op, std::string_view part);

// The worksheet part of a sheet: its path in the workbook, else the name
// itself when it starts with "xl/", else "xl/worksheets/{name}.xml".
std::string sheet_part_name(const WorkbookEdits& edits, std::string_view sheet);

// The pivot table parts a sheet's relationships name.
std::vector<std::string> pivot_table_parts(const package::RelationshipMap& rels);

}  // namespace movir::edit
