// Structural well-formedness of XML parts: start and end tags pair up and
// names are not empty. Attributes, entities, character data and namespaces
// are not examined.
#pragma once

#include "validate/mod.h"

namespace movir::validate {

// At most one xml_not_wellformed finding per ".xml" or ".rels" part, the
// first fault found.
void check_xml_well_formed(const LoadedParts& parts, ValidationReport& report);

// The fault detail of one text, or nothing when it is well-formed or cut off
// inside a construct (a truncated part is not reported as malformed).
std::optional<std::string> xml_fault(std::string_view text);

}  // namespace movir::validate
