// Well-formedness of XML parts, as an XML parser reads them: every ".xml"
// and ".rels" part is walked once by the tokenizer every reader shares
// (ooxml/sheettext), which refuses what a parser refuses: tags that do not
// pair up, malformed attributes and references, a character XML forbids
// wherever it stands, "]]>" in a text, anything but blanks, comments and
// instructions after the root element.
#pragma once

#include "validate/mod.h"

namespace movir::validate {

// At most one xml_not_wellformed finding per ".xml" or ".rels" part, its
// first fault: "broken at byte N (cause)", or "cut at byte N (cause)" for a
// part that ends too soon. A worksheet is read as the sheet readers read it
// too: a fault they refuse it for (an undefined entity or forbidden
// character in a number, markup inside a value, a cell opened inside a cell,
// a declaration cut short) is its finding, as they say it; one the readers
// refuse though a parser reads it (a row start inside a comment, an
// instruction, a CDATA section or an element of another namespace, a row
// past the sheet's last) is an unreadable_sheet finding instead. A
// worksheet without a fault whose spelling is not the plain one goes into
// `respelled` in that spelling, when given, and the end of the cell data of
// every well-formed worksheet into `ends`.
void check_xml_well_formed(const LoadedParts& parts, ValidationReport& report, LoadedParts* respelled = nullptr,
                           CellDataEnds* ends = nullptr);

// Whether a finding says its part is not read as the checks read it: not
// well-formed, or a worksheet every reader refuses.
inline bool unreadable_part(const Finding& f) {
  return f.code == FindingCode::XmlNotWellformed || f.code == FindingCode::UnreadableSheet;
}

// A part that is not well-formed is not what the other checks took it for
// (the rows of a cut worksheet are missing, and mending its dimension would
// hide that): its recorded repairs are dropped and its findings are no
// longer repairable.
void hold_repairs_of_malformed_parts(ValidationReport& report, std::vector<RepairEdit>* edits);

}  // namespace movir::validate
