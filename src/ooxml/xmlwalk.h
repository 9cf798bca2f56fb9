// The tokenizer every reader of a package's XML shares: a part's text, or a
// piece of a worksheet's cell data, walked once as an XML parser reads it.
// Worksheets (sheettext.h) and every other part (plainxml.h) are its modes.
// Two services, one walk:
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
//   inside the cell data dropped (elsewhere kept), line ends in a text as a
//   parser reads them (a carriage return, alone or before a line feed, is a
//   line feed). An unprefixed element always belongs to the part's own
//   namespace: an element of that namespace under a prefix is written
//   without it where the text keeps its meaning so (see Prefixes), and one
//   of another namespace that
//   is written unprefixed under a default namespace of its own gets a prefix
//   of the walk's ("ns0", "ns1", ..., the first the text does not bind
//   there) declared on it, so that no byte-level search takes it for one of
//   the part's own. Text already plain costs the one walk and no copy.
//
// Elements are placed by namespace: rows, cells, values, formulas, texts and
// the cell data are those names in the part's own namespace, which is read
// at the root: the root's when that is SpreadsheetML's (transitional or
// strict), else SpreadsheetML's wherever the root binds it (Excel's macro
// sheets stand in a namespace of Excel's own and hold SpreadsheetML in the
// default one), else the root's, whatever it is. An element without a
// namespace counts as one of the part's own, as the byte-level readers have
// always read it. An element of another namespace is opaque: between rows
// it is passed over whole, inside a cell what it holds has no cell meaning;
// only a row start inside it is refused, as everywhere but between rows.
//
// A worksheet is held to what a parser that reads namespaces takes (and so
// is any part read as a parser reads it): a prefix bound nowhere, on an
// element or an attribute ("the prefix z is not bound"), a prefix bound to
// no namespace, an XML declaration anywhere but first ("the XML declaration
// is not at the start"), markup or text after the root element, and text
// that is not UTF-8 ("byte 0xFF is not UTF-8", "U+D800 is not a
// character") are refused, each where it begins.
//
// The cell data is walked either as a whole part or as a piece of it cut
// between two rows (`from` at a row start or the cell data's start, `to` at
// a row start or the cell data's end tag): a row start found inside a tag,
// a value, a comment, a section or an element of another namespace is
// refused right there, so that the first fault of a sheet is the same byte
// and cause however it is cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ooxml/closure.h"

namespace movir::ooxml::xmlwalk {

// An attribute a walk left out of the plain spelling (Controls::Escaped):
// its value holds a character XML forbids. Names as written.
struct DroppedAttribute {
  std::string element, attribute;
  bool operator==(const DroppedAttribute&) const = default;
};

// A walk's plain text: the source itself when it was plain, else a copy.
// Where a whole worksheet's cell data lies in its plain spelling, as the walk
// that wrote it read it: its start tag's '<' (`lt`), its content [begin,
// end) and its end tag [end, after) (all `begin` when the start tag closes
// itself). Elements named like it elsewhere (a cell data of another
// namespace, one inside an element of another namespace) are none of it.
struct DataPlace {
  std::size_t lt = 0, begin = 0, end = 0, after = 0;
  bool self_closing = false;
  std::string name;  // the start tag's name as spelled there ("sheetData")
};

class PlainText {
 public:
  PlainText() = default;
  PlainText(std::string_view source, std::string copy, bool copied,
            std::vector<DroppedAttribute> dropped = {}, std::optional<DataPlace> data = std::nullopt)
      : source_(source), copy_(std::move(copy)), copied_(copied), dropped_(std::move(dropped)),
        data_(std::move(data)) {}
  std::string_view view() const { return copied_ ? std::string_view(copy_) : source_; }
  bool changed() const { return copied_; }
  // The respelled text, moved out (a copy of the source when unchanged).
  std::string take() && { return copied_ ? std::move(copy_) : std::string(source_); }
  // The attributes the walk left out, in the order met.
  const std::vector<DroppedAttribute>& dropped() const { return dropped_; }
  // A whole worksheet's cell data in this text; none when it has none.
  const std::optional<DataPlace>& cell_data() const { return data_; }

 private:
  std::string_view source_;
  std::string copy_;
  bool copied_ = false;
  std::vector<DroppedAttribute> dropped_;
  std::optional<DataPlace> data_;
};

// The namespace declarations in force where the cell data begins, which a
// piece of it walked alone cannot see: the part's own namespace and every
// prefix declared on the root and on <sheetData> ("" for the default
// namespace), the root's prefix ("" when it has none), and the cell data's
// name, whose prefix its rows are cut under.
struct Namespaces {
  std::string main;
  std::vector<std::pair<std::string, std::string>> bound;  // prefix, namespace; innermost last
  std::string root_prefix;
  std::string data_name;  // the cell data's start tag name as written ("x:sheetData"), where rows are cut
};

// The cell data's start tag: the first <sheetData> child of the root.
struct CellDataStart {
  std::size_t lt = 0;      // its '<'
  std::size_t end = 0;     // past its '>'
  std::string_view name;   // as written, a prefix included
  bool self_closing = false;
};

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
// declarations around it, undeclared), or without it everywhere, for the
// byte-level readers, which search unprefixed names, and for a save that
// puts the prefix the part's namespace is spelled under back on every
// unprefixed element (edit/prefix.h). An element of another namespace
// written unprefixed gets a prefix of the walk's in both.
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

// Which text a walk refuses: what the readers would lose a value by (the
// default), or everything an XML parser refuses (validation, which reports
// it): an unknown `&name;` or a lone '&' in a text, a character XML forbids
// wherever it stands (a text, an attribute value, a comment, an instruction,
// a section), "]]>" in a text ("]]> inside a text"), a name a parser that
// reads namespaces refuses ("<x:> is not a valid name"), and anything after
// the root element but blanks, comments and instructions.
enum class References : bool { AsRead, AsParsed };

// What is walked: a whole worksheet part, a piece of a worksheet's cell data
// cut between two rows (or from the cell data's start), or any other part
// (no rows, its comments and instructions dropped wherever they stand).
enum class Mode : std::uint8_t { Sheet, Piece, Other };

struct Options {
  Mode mode = Mode::Sheet;
  bool emit = false;  // write the plain spelling (else only look for a fault)
  References refs = References::AsRead;
  const Namespaces* scope = nullptr;  // a piece's: the declarations around it
  Controls controls = Controls::Kept;
  Start start = Start::Row;  // a piece's
  Prefixes prefixes = Prefixes::Sound;
  bool stop_at_data = false;  // stop once the cell data's start tag is read
  // A whole worksheet whose cell data ends at this '<' (its end tag): what
  // lies between its start tag and there is not walked, and is left out of
  // the plain spelling (the text around the cell data alone).
  std::size_t skip_data_to = std::string_view::npos;
  // A piece that may run past the cell data (the last one, cut before an end
  // tag found by bytes that may stand in a comment or in an element of
  // another namespace): it ends at the cell data's end tag, met between two
  // rows, which Walked::data_end gives.
  bool until_data_end = false;
  // Comments and processing instructions left out of the plain spelling
  // wherever they stand, as in a part other than a worksheet, so that no
  // byte-level search finds markup inside one.
  bool drop_asides = false;
};

// What a walk found: its first fault, or (when it emits) the plain spelling;
// with stop_at_data, the cell data's start tag and the declarations in
// force there (also when the text before it has a fault: what was read).
struct Walked {
  std::optional<PartFault> fault;
  PlainText plain;
  std::optional<CellDataStart> data_start;
  // The '<' of the cell data's end tag, once met: in a whole worksheet where
  // its cell data closed; in a piece walked until_data_end, where the walk
  // stopped (its plain spelling then ends there).
  std::optional<std::size_t> data_end;
  Namespaces namespaces;
};

// Walks text[from, to).
Walked walk(std::string_view text, std::size_t from, std::size_t to, const Options& options);

// The prefix SpreadsheetML is spelled under where byte-level code takes it
// off (Prefixes::Dropped) and a save puts it back: the root's, when the root
// element stands in SpreadsheetML's namespace, the part's own, under a
// prefix (<x:worksheet xmlns:x="…/spreadsheetml/2006/main">); for a root of
// another namespace whose default namespace is not SpreadsheetML either,
// the first prefix the root binds to SpreadsheetML (<worksheet xmlns="urn:o"
// xmlns:x="…">, its content under x:). Read by the tokenizer from the
// prolog and the root's start tag alone, its bindings as a parser reads them
// (a '>' in a value before them, a reference in the namespace's name); empty
// where the content is written in the default namespace (an unprefixed
// root, Excel's macro sheets), and for text whose root a parser does not
// read. Every consumer that takes the prefix off asks this.
std::string spelling_prefix(std::string_view part);

}  // namespace movir::ooxml::xmlwalk
