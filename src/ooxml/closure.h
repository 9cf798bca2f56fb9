// Whether a part's text holds together: its root element's start tag is
// whole, and the root's end tag is there (what follows it is not read). The byte-level readers
// call it on the text they already hold, so that an element their searches
// did not find means "not there" rather than "cut off"; it reads the prolog
// and the last bytes of the text, never what lies between (a worksheet's
// cell data is searched once for its end tag, as its readers always did).
//
// A fault names the part and a byte offset, in one shape for every reader:
//   "{part} is cut at byte {n} ({what})"     the text ends before it closes
//   "{part} is broken at byte {n} ({what})"  an element is left open where
//                                            the text goes on
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ooxml/error.h"
#include "util/result.h"

namespace movir::ooxml {

struct PartFault {
  std::uint64_t at = 0;  // byte offset in the text the fault was found in
  bool cut = false;      // the text ends at `at`
  std::string what;      // "<sheetData> is not closed", "no root element"
  // Well-formed, but a save cannot write it so that it reads the same: its
  // error says so rather than that the text is broken.
  bool unsaveable = false;
  // Well-formed, but refused by every reader: a row start inside a comment,
  // an instruction, a CDATA section or an element of another namespace (the
  // readers cut the cell data into pieces at row starts), or a row past the
  // sheet's last. Validation reports it as such, not as text a parser refuses.
  bool unreadable = false;
};

// A fault of well-formed text every reader refuses (PartFault::unreadable).
inline PartFault unreadable_at(std::uint64_t at, std::string what) {
  return PartFault{at, false, std::move(what), false, true};
}

// The root element's start tag.
struct RootTag {
  std::size_t lt = 0;      // its "<"
  std::string_view name;   // as written, prefix included
  std::size_t end = 0;     // just past its ">"
  bool self_closing = false;
};

// The cause of an XML declaration that runs into the markup after it, or is
// cut short before its name is whole ("<?xm").
inline constexpr std::string_view kDeclarationNotClosed = "the XML declaration is not closed";

// The cause of an XML declaration anywhere but at the document's start,
// where a parser refuses it.
inline constexpr std::string_view kDeclarationNotAtStart = "the XML declaration is not at the start";

// The cause of a part written in UTF-16: a parser reads it, the byte-level
// readers read UTF-8 only, so it is refused at byte 0.
inline constexpr std::string_view kUtf16 = "UTF-16 text is not read";

// Whether `text` begins as UTF-16 does: a byte-order mark of either order,
// or a '<' with a NUL byte beside it.
bool utf16_text(std::string_view text);

// The fault of an instruction at text[lt] where a part's XML declaration
// stands (its first bytes, after a byte-order mark) whose name is "xml" or
// cut short of it: one that runs into what follows ("<?xm<worksheet"),
// holds a '<' ("<?xm\n<worksheet ...") or never closes; none for a
// declaration that closes and for any other instruction.
std::optional<PartFault> cut_declaration(std::string_view text, std::size_t lt);

// Element `name` left open, noticed at byte `at` of a text of `size` bytes:
// a cut when `at` is the end of the text.
PartFault unclosed(std::string_view name, std::uint64_t at, std::uint64_t size);

// The format error of a fault found in part `part`, in text that begins at
// byte `origin` of the part (a piece of a part read as a stream).
TurboError fault_error(std::string_view part, const PartFault& fault, std::uint64_t origin = 0);

// The root's start tag, after the declaration, comments, processing
// instructions and a document type; a cut when the text ends first.
Result<RootTag, PartFault> read_root_tag(std::string_view text);

// Where the root's end tag "</name" begins: the last one at or after
// `from`. A cut when there is none.
Result<std::size_t, PartFault> root_end_tag(std::string_view text, std::size_t from, std::string_view name);

// The fault of a part whose root element does not close, if any.
std::optional<PartFault> root_fault(std::string_view text);

// root_fault as the part's format error.
std::optional<TurboError> check_part_closed(std::string_view part, std::string_view text);

// The start of the cell data's end tag, which blanks and ">" complete.
inline constexpr std::string_view kSheetDataEndName = "</sheetData";

// The length of the end tag whose '<', '/' and name are `head` ("</row")
// at `at` of `text`, blanks and '>' completing it; 0 when none stands there
// whole.
std::size_t end_tag_at(std::string_view text, std::size_t at, std::string_view head);

// Where the first whole end tag `head` at or after `from` begins; npos when
// there is none. Found with a library search for the whole name, as long
// texts (the cell data) want.
std::size_t find_end_tag(std::string_view text, std::string_view head, std::size_t from);

// The length of the cell data's end tag at `at` of `text`; 0 when none
// stands there whole.
std::size_t sheet_data_end_tag(std::string_view text, std::size_t at);

}  // namespace movir::ooxml
