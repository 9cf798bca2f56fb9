// A worksheet part as the save holds it: the text up to and including the
// cell data's start tag, the cell data's rows in pieces cut between two rows
// (before a row start), and the text from the cell data's end tag on, each
// where the tokenizer and the cell walk place them. A part of hundreds
// of megabytes is read once, in pieces, each row rewrite of the save
// replaces one piece at a time, and the part goes to the compressor piece by
// piece; so no step holds a second copy of the whole part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/error.h"
#include "ooxml/sheettext.h"
#include "package/archive.h"
#include "util/result.h"
#include "write/zip.h"

namespace movir::edit {

struct SheetXml {
  enum class Data : std::uint8_t {
    None,   // no cell data of the sheet's namespace: `head` is the whole part
    Empty,  // <sheetData/>: `head` ends with it
    Open,   // `head` ends with the start tag's ">", `tail` begins with the end tag
  };
  Data data = Data::None;
  std::string head;
  std::vector<std::string> rows;  // each piece after the first begins at a row start
  std::string tail;
  // The part was SpreadsheetML under this prefix, taken off when it was read
  // (prefix.h); it goes back on when the part is compressed.
  std::string prefix;
  // Attributes left out when the part was read: each held a character XML
  // forbids (ooxml/sheettext, Controls::Escaped).
  std::vector<ooxml::xmlwalk::DroppedAttribute> dropped;

  std::size_t size() const;
  // Whether the sheet data holds no text at all.
  bool rows_empty() const;
};

// A piece is cut before the first row start past this many bytes.
inline constexpr std::size_t kSheetPiece = std::size_t{8} << 20;

// A piece replaced by its rewritten text. The text is copied into a buffer
// of its own size, so that no piece keeps the spare room a growing buffer
// takes (the rewrite's buffer is kept for the next piece).
inline void replace_piece(std::string& piece, const std::string& text) {
  if (text.size() <= piece.capacity())
    piece.assign(text);
  else
    piece = std::string(text);
}

// A whole part in pieces (the part's text is copied): the head up to the
// cell data's start tag where the tokenizer finds it, the rows cut before
// row starts, and the tail from the cell data's end tag, where the walk of
// the rows meets it. A part whose cell data does not close, or that a parser
// refuses there, is all head (for respell_sheet_xml to refuse).
SheetXml split_sheet_xml(std::string_view part, std::size_t piece = kSheetPiece);
// The part's text again.
std::string join_sheet_xml(const SheetXml& x);

// A whole worksheet part in the plain spelling the byte-level code reads,
// written so that a parser takes it (Controls::Escaped; no copy when it is
// plain already); the readers' error naming part `name` when an XML parser
// refuses it or its cell data is cut.
Result<ooxml::sheettext::PlainText, ooxml::TurboError> plain_sheet_text(
    std::string_view part, std::string_view name,
    ooxml::sheettext::Prefixes prefixes = ooxml::sheettext::Prefixes::Sound);

// The part in the plain spelling, in place, piece by piece (a piece already
// plain is neither copied nor changed), written so that a parser takes it,
// its SpreadsheetML prefix (x.prefix) taken off; the readers' error when an
// XML parser refuses it.
Result<Unit, ooxml::TurboError> respell_sheet_xml(SheetXml& x, std::string_view name,
                                                  std::size_t piece = kSheetPiece);

// A part of the package, inflated as a stream into pieces, its text in the
// plain spelling with its SpreadsheetML prefix taken off; none when the
// package lacks it. Text an XML parser refuses gives the readers' error.
Result<std::optional<SheetXml>, ooxml::TurboError> read_sheet_xml(const package::WorkbookArchive& archive,
                                                                 std::string_view name,
                                                                 std::size_t piece = kSheetPiece);

// A part without cell data (Data::None) given an empty one at its place:
// after the sheet properties, dimension, views, format properties and column
// definitions, whichever it has, and before every other element, all of
// which are kept; but after any element holding a row start (rows of the
// sheet's namespace inside an element of another), since every reader
// refuses one after the cell data.
void place_cell_data(SheetXml& x);

// The part compressed as a zip entry, its prefix put back; the pieces are
// handed to the compressor and freed one by one.
write::ZipEntry deflate_sheet_xml(std::string_view name, SheetXml&& x, int level);

}  // namespace movir::edit
