// The text of a package part other than a worksheet (the workbook part,
// relationships, content types, styles) as every consumer reads it: the
// readers, the editor, validation and repair, the diff and the inventories.
// Their byte-level searches read one spelling; this gives them that spelling
// however the file writes the part (single quotes, blanks inside tags,
// character references, CDATA, comments, an element of the part's own
// namespace under a prefix), as an XML parser reads it.
#pragma once

#include <string>
#include <string_view>

#include "ooxml/xmlwalk.h"

namespace movir::package {

// The part in the plain spelling of ooxml/sheettext: one walk, and no copy
// when it is written so already. For the readers its own namespace's prefix
// is taken off wherever it stands (Prefixes::Dropped); a text that is written
// to a file as it comes keeps it where taking it off changes what the text
// means (Prefixes::Sound). Damaged text is given as written, so that each
// reader keeps what it did with damage.
ooxml::xmlwalk::PlainText part_as_read(
    std::string_view part, ooxml::xmlwalk::Prefixes prefixes = ooxml::xmlwalk::Prefixes::Dropped);

}  // namespace movir::package
