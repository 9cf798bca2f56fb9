// Every part other than a worksheet (shared strings, styles, the workbook
// part, relationships, content types, the parts hung off a sheet) read as an
// XML parser reads it, for every wing that reads one: the tokenizer
// (xmlwalk.h) with no rows, and the part's comments and processing
// instructions dropped wherever they stand, so that a byte-level search
// never finds markup inside one. Also where SpreadsheetML written under a
// prefix has it taken off, for any part.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ooxml/closure.h"
#include "ooxml/xmlwalk.h"
#include "util/result.h"

namespace movir::ooxml::plainxml {

// Any part other than a worksheet in the plain spelling (xmlwalk.h), or its
// first fault.
Result<xmlwalk::PlainText, PartFault> plain_xml(std::string_view part,
                                                xmlwalk::References refs = xmlwalk::References::AsRead,
                                                xmlwalk::Controls controls = xmlwalk::Controls::Kept,
                                                xmlwalk::Prefixes prefixes = xmlwalk::Prefixes::Sound);

// The first place an XML parser refuses a part other than a worksheet
// (References::AsParsed), or none; nothing is copied.
std::optional<PartFault> xml_fault(std::string_view part);

// A part whose root element is written under a prefix bound to the
// SpreadsheetML namespace, in the plain spelling with that prefix taken off
// (Prefixes::Dropped; a worksheet walked as one), for the byte-level readers.
// None when the root carries no such prefix, which the root alone tells, so
// that any other part costs no walk; and none when the walk refuses the
// text, which is then read as stored, for its reader to refuse with its own
// fault.
std::optional<std::string> spreadsheetml_unprefixed(std::string_view part);

}  // namespace movir::ooxml::plainxml
