// One reading of worksheet text for every wing that reads it: the two sheet
// readers, the editor, the diff and validation. Two services, one walk:
//
// - The fault check: the first place where an XML parser refuses the text,
//   or where the readers would lose or misplace a value, as a PartFault
//   ("broken at byte N (cause)", N in the text given, so a piece's caller
//   adds the piece's origin). Causes are the readers' own: "<c> is not
//   closed" (an element left open where the text goes on, a cell opened
//   inside a cell, an end tag that closes another element), "<c> has a
//   malformed attribute" (a quote unpaired, a value running into the next
//   attribute, a '<' in a value, a name given twice), "</c is not closed by
//   '>'", "text outside a row", "<c> outside a row", "<row> after
//   </sheetData>", "<row> inside <q:note>" (a row start inside an element of
//   another namespace), "<sheetData> is closed twice", "markup inside <v>",
//   "&bogus; is undefined", "&#0; is not a character", "U+0016 is not a
//   character", "a comment is not closed", "the XML declaration is not
//   closed", "UTF-16 text is not read". An undefined entity, a malformed
//   reference, or a character XML forbids (by reference or as it stands) is
//   a fault in a cell's number text (<v> of any cell but a string or error
//   one), and the references also in an attribute value; in other text they
//   are kept as written, as the entity decoder keeps them (a leniency that
//   loses nothing), and so are a forbidden character standing in an
//   attribute value and "]]>" in a text. Before the cell data's first row,
//   text and elements other than rows are passed over, as the readers pass
//   over them; between two rows only blanks, comments, instructions and
//   elements of another namespace belong.
// - The plain spelling of well-formed text, which the byte-level code reads:
//   start tags `<name a="v" b="w">` or `<name a="v"/>` (double quotes, one
//   blank before each attribute, none around '=' or before '>'), end tags
//   `</name>`, a '>' or '"' in a value written `&gt;` or `&quot;`, blanks in
//   a value as the parser reads them (a tab or line end is a space),
//   character references written as the characters (references to '&',
//   '<', '>', '"' as the named entity; to control characters kept), CDATA
//   sections as escaped text, and comments and processing instructions
//   inside the cell data dropped (elsewhere kept). An unprefixed element
//   always belongs to the part's own namespace (the root's): an element of
//   that namespace under a prefix is written without it where the text
//   keeps its meaning so (see Prefixes), and one of another namespace that
//   is written unprefixed under a default namespace of its own gets a prefix
//   of the walk's ("ns0", "ns1", ..., the first the text does not bind
//   there) declared on it, so that no byte-level search takes it for one of
//   the part's own. Text already plain costs the one walk and no copy.
//
// Elements are placed by namespace: rows, cells, values, formulas, texts and
// the cell data are those names in the part's own namespace (an element
// without a namespace, or under a prefix nothing binds, counts as one of the
// part's own, as the byte-level readers have always read it). An element of
// another namespace is opaque: between rows it is passed over whole, inside a
// cell what it holds has no cell meaning; only a row start inside it is
// refused, as everywhere but between rows.
//
// Every other part (shared strings, styles, the workbook part, relationships,
// content types) is walked by plain_xml: the same rules, no rows, and its
// comments and processing instructions dropped wherever they stand, so that
// a byte-level search never finds markup inside one.
//
// The cell data is walked either as a whole part or as a piece of it cut
// between two rows (`from` at a row start or the cell data's start, `to` at
// a row start or the cell data's end tag): a row start found inside a tag,
// a value, a comment, a section or an element of another namespace is
// refused right there, so that the first fault of a sheet is the same byte
// and cause however it is cut.
//
// Where the cell data begins is the tokenizer's to say (cell_data_start):
// its start tag is the first child of the root that is the sheet
// namespace's sheetData, under any prefix; a "<sheetData" inside a comment,
// a section or an instruction is none, and neither is a sheetData element
// of another namespace. The cell walk (cellwalk.h) locates the cell data
// through it for every consumer, and finds where it ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ooxml/closure.h"
#include "util/result.h"

namespace movir::ooxml::sheettext {

// An attribute a walk left out of the plain spelling (Controls::Escaped):
// its value holds a character XML forbids. Names as written.
struct DroppedAttribute {
  std::string element, attribute;
  bool operator==(const DroppedAttribute&) const = default;
};

// A walk's plain text: the source itself when it was plain, else a copy.
class PlainText {
 public:
  PlainText() = default;
  PlainText(std::string_view source, std::string copy, bool copied,
            std::vector<DroppedAttribute> dropped = {})
      : source_(source), copy_(std::move(copy)), copied_(copied), dropped_(std::move(dropped)) {}
  std::string_view view() const { return copied_ ? std::string_view(copy_) : source_; }
  bool changed() const { return copied_; }
  // The respelled text, moved out (a copy of the source when unchanged).
  std::string take() && { return copied_ ? std::move(copy_) : std::string(source_); }
  // The attributes the walk left out, in the order met.
  const std::vector<DroppedAttribute>& dropped() const { return dropped_; }

 private:
  std::string_view source_;
  std::string copy_;
  bool copied_ = false;
  std::vector<DroppedAttribute> dropped_;
};

// The namespace declarations in force where the cell data begins, which a
// piece of it walked alone cannot see: the root's namespace and every prefix
// declared on the root and on <sheetData> ("" for the default namespace),
// and the root's prefix ("" when it has none).
struct Namespaces {
  std::string main;
  std::vector<std::pair<std::string, std::string>> bound;  // prefix, namespace; innermost last
  std::string root_prefix;
};

// Read from a worksheet's text up to and including its <sheetData> start tag
// (what precedes a fault, when it has one).
Namespaces cell_data_namespaces(std::string_view head);

// The cell data's start tag: the first <sheetData> child of the root.
struct CellDataStart {
  std::size_t lt = 0;      // its '<'
  std::size_t end = 0;     // past its '>'
  std::string_view name;   // as written, a prefix included
  bool self_closing = false;
};

// The cell data's start tag in a worksheet's text, found by walking the
// text before it as a parser reads it; none when the text holds none, the
// first fault of the text before it otherwise (a cut when the text ends
// first, inside a comment holding a "<sheetData" among others). Costs a walk
// of the head alone.
Result<std::optional<CellDataStart>, PartFault> cell_data_start(std::string_view text);

// What a walk does with text a parser refuses that the readers read on
// (a character XML forbids, a C0 control other than tab and line ends or
// U+FFFE or U+FFFF, standing in a text other than a number or in an
// attribute value; a reference to one, an undefined entity or a lone '&' in
// a text; "]]>" in a text): keeps it as written, or writes it so that a part
// saved from the plain spelling is well-formed and reads back as the readers
// read it: a forbidden character in a text _xHHHH_ as the writer writes one
// (which the readers read back as the character), a reference the readers
// keep as written with its '&' escaped, "]]>" as "]]&gt;", a comment or
// instruction holding a forbidden character left out, and an attribute
// whose value holds one left out with it (PlainText::dropped; in a part
// other than a worksheet also for a reference to one, which in a worksheet
// is refused as the readers refuse it).
enum class Controls : bool { Kept, Escaped };

// How the plain spelling writes an element of the part's own namespace under
// a prefix: without it where the text keeps its meaning so (the default
// namespace there is the part's own, or, in a piece walked without the
// declarations around it, undeclared), or without it wherever the root's
// prefix (when the root has one) still names that namespace, for the byte-
// level readers, which search unprefixed names, and for a save that puts the
// root's prefix back on every unprefixed element (edit/prefix.h). A part
// whose root is prefixed and declares no default namespace keeps every
// prefix in the sound spelling.
enum class Prefixes : bool { Sound, Dropped };

// Where a piece of cell data begins: at a row start, or at the cell data's
// own start, where text and elements before the first row are passed over.
enum class Start : bool { Row, CellData };

// Whether a text holds a character XML forbids, as it stands.
bool holds_forbidden_control(std::string_view text);

// Whether a part may hold text a parser refuses that the readers read on and
// a walk with Controls::Escaped writes otherwise (a character XML forbids as
// it stands, a character reference, "]]>"): a byte search, cheaper than the
// walk it may spare.
bool may_hold_refused_text(std::string_view text);

// The first fault of a whole worksheet part (the prolog, the root element
// and its end, and whatever follows it included).
std::optional<PartFault> part_fault(std::string_view part);

// The first fault of the cell data text[from, to), cut between two rows
// (see above); offsets are text's. `scope`: the declarations around the
// piece; without it, only the SpreadsheetML namespace is the sheet's own.
std::optional<PartFault> cell_data_fault(std::string_view text, std::size_t from, std::size_t to,
                                         const Namespaces* scope = nullptr, Start start = Start::Row);

// Which text a walk refuses: what the readers would lose a value by (the
// default), or everything an XML parser refuses (validation, which reports
// it): an unknown `&name;` or a lone '&' in a text, a character XML forbids
// wherever it stands (a text, an attribute value, a comment, an instruction,
// a section), "]]>" in a text ("]]> inside a text"), a name a parser that
// reads namespaces refuses ("<x:> is not a valid name"), and anything after
// the root element but blanks, comments and instructions.
enum class References : bool { AsRead, AsParsed };

// The part, or the piece text[from, to), in the plain spelling; its first
// fault instead when it has one (offsets in the text given).
Result<PlainText, PartFault> plain_part(std::string_view part, References refs = References::AsRead,
                                       Controls controls = Controls::Kept, Prefixes prefixes = Prefixes::Sound);
Result<PlainText, PartFault> plain_cell_data(std::string_view text, std::size_t from, std::size_t to,
                                             const Namespaces* scope = nullptr, Controls controls = Controls::Kept,
                                             Start start = Start::Row, Prefixes prefixes = Prefixes::Sound);

// Any part other than a worksheet in the plain spelling (see above), or its
// first fault.
Result<PlainText, PartFault> plain_xml(std::string_view part, References refs = References::AsRead,
                                       Controls controls = Controls::Kept, Prefixes prefixes = Prefixes::Sound);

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

}  // namespace movir::ooxml::sheettext
