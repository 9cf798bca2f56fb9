// Structural well-formedness of XML parts: start and end tags pair up and
// names are not empty. Attributes, entities, character data and namespaces
// are not examined.
#pragma once

#include "validate/mod.h"

namespace movir::validate {

// At most one xml_not_wellformed finding per ".xml" or ".rels" part, the
// first fault found. A worksheet whose tags pair up is read further as the
// sheet readers read it: a fault they refuse it for (an undefined entity or
// forbidden character in a number, markup inside a value, a cell opened
// inside a cell, a declaration cut short) is its finding, "broken at byte N
// (cause)" as they say it. A worksheet without a fault whose spelling is not
// the plain one goes into `respelled` in that spelling, when given.
void check_xml_well_formed(const LoadedParts& parts, ValidationReport& report, LoadedParts* respelled = nullptr);

// The fault detail of one text, or nothing when it is well-formed. A text
// without any element, or cut off inside a tag, comment, CDATA section,
// declaration or processing instruction, is a fault too: rows and strings
// past the cut are missing.
std::optional<std::string> xml_fault(std::string_view text);

// A part that is not well-formed is not what the other checks took it for
// (the rows of a cut worksheet are missing, and mending its dimension would
// hide that): its recorded repairs are dropped and its findings are no
// longer repairable.
void hold_repairs_of_malformed_parts(ValidationReport& report, std::vector<RepairEdit>* edits);

}  // namespace movir::validate
