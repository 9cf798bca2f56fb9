// SpreadsheetML written with a namespace prefix (<x:worksheet
// xmlns:x="…/spreadsheetml/2006/main">, <x:row>, <x:c>) is edited as if it
// had none: the tokenizer takes the prefix off the elements of that
// namespace when a part is read (ooxml/sheettext, Prefixes::Dropped; an
// element of another namespace keeps a prefix of its own there), and it goes
// back on every unprefixed element tag of what the save writes, the elements
// the save adds included.
#pragma once

#include <string>
#include <string_view>

namespace movir::edit {

// Appends `text` with `prefix` put on every element tag that has no prefix
// of its own; comments, CDATA sections, processing instructions and the
// declaration are copied as they are. A tag cut by the end of `text` must
// not occur (the save's pieces end between elements).
void append_prefixed(std::string_view text, std::string_view prefix, std::string& out);

}  // namespace movir::edit
