// One reading of worksheet text for every wing that reads it: the two sheet
// readers, the editor, the diff and validation, through the tokenizer
// (xmlwalk.h) walking a worksheet: its fault check and its plain spelling,
// with the worksheet's rules. Rows, cells, values, formulas, texts and the
// cell data are those names in the sheet's namespace (SpreadsheetML's,
// wherever the root binds it; xmlwalk.h); before the cell data's first row,
// text and elements other than rows are passed over, as the readers pass
// over them; between two rows only blanks, comments, instructions and
// elements of another namespace belong; comments and instructions inside
// the cell data are dropped from the plain spelling. Elements before the
// cell data, rows among them, are the head's (no row of the sheet's).
//
// The cell data is walked either as a whole part or as a piece of it cut
// between two rows (`from` at a row start or the cell data's start, `to` at
// a row start, or, for the last piece, past the cell data's end tag, where
// the walk stops): a row start found inside a tag, a value, a comment, a
// section or an element of another namespace is refused right there, so
// that the first fault of a sheet is the same byte and cause however it is
// cut.
//
// Where the cell data begins is the tokenizer's to say (cell_data_start):
// its start tag is the first child of the root that is the sheet
// namespace's sheetData, under any prefix; a "<sheetData" inside a comment,
// a section or an instruction is none, and neither is a sheetData element
// of another namespace or one named like it. Where it ends is the walk's:
// the end tag of its name met between two rows, in a whole part or in the
// last piece (an element named like it inside an element of another
// namespace is none). The cell walk (cellwalk.h) locates the cell data
// through it for every consumer.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "ooxml/closure.h"
#include "ooxml/xmlwalk.h"
#include "util/result.h"

namespace movir::ooxml::sheettext {

using xmlwalk::CellDataStart;
using xmlwalk::Controls;
using xmlwalk::Namespaces;
using xmlwalk::PlainText;
using xmlwalk::Prefixes;
using xmlwalk::References;
using xmlwalk::Start;

// Read from a worksheet's text up to and including its <sheetData> start tag
// (what precedes a fault, when it has one).
Namespaces cell_data_namespaces(std::string_view head);

// The cell data's start tag in a worksheet's text, found by walking the
// text before it as a parser reads it; none when the text holds none, the
// first fault of the text before it otherwise (a cut when the text ends
// first, inside a comment holding a "<sheetData" among others). Costs a walk
// of the head alone.
Result<std::optional<CellDataStart>, PartFault> cell_data_start(std::string_view text);

// The first fault of a whole worksheet part (the prolog, the root element
// and its end, and whatever follows it included).
std::optional<PartFault> part_fault(std::string_view part);

// The first fault of the cell data text[from, to), cut between two rows
// (see above); offsets are text's. `scope`: the declarations around the
// piece; without it, only the SpreadsheetML namespace is the sheet's own.
std::optional<PartFault> cell_data_fault(std::string_view text, std::size_t from, std::size_t to,
                                         const Namespaces* scope = nullptr, Start start = Start::Row);

// The part, or the piece text[from, to), in the plain spelling; its first
// fault instead when it has one (offsets in the text given).
Result<PlainText, PartFault> plain_part(std::string_view part, References refs = References::AsRead,
                                       Controls controls = Controls::Kept, Prefixes prefixes = Prefixes::Sound);
Result<PlainText, PartFault> plain_cell_data(std::string_view text, std::size_t from, std::size_t to,
                                             const Namespaces* scope = nullptr, Controls controls = Controls::Kept,
                                             Start start = Start::Row, Prefixes prefixes = Prefixes::Sound);

// A worksheet's text around its cell data as every reader of a sheet's
// features reads it: in the plain spelling (Prefixes::Dropped) with its
// comments and instructions left out, so that a search for an unprefixed
// name finds the sheet's own elements under whatever prefix, in whichever of
// SpreadsheetML's namespaces, and under whatever root the file writes them,
// and finds none of another namespace's and none inside a comment. The
// cell data's content is never part of it: the text before the cell data's
// start tag (all of it when the text has no cell data) and the text from
// its end tag on (from past a start tag that closes itself; empty when there
// is no cell data), views into a copy of those two alone, or into the text
// itself where it holds no cell data to skip and is written so already.
class Around {
 public:
  Around() = default;
  Around(PlainText plain, std::size_t head_end, std::size_t tail_begin)
      : plain_(std::move(plain)), head_end_(head_end), tail_begin_(tail_begin) {}
  std::string_view head() const { return plain_.view().substr(0, head_end_); }
  std::string_view tail() const { return plain_.view().substr(tail_begin_); }

 private:
  PlainText plain_;
  std::size_t head_end_ = 0, tail_begin_ = 0;
};

// The text around the cell data of a worksheet's text `part`, whose cell
// data's end tag begins at `data_end` (where the walk of its rows met it;
// npos for a start tag that closes itself, or text without cell data): its
// content is not walked. The first fault of the text walked otherwise, as a
// whole part's walk gives it (before the cell data, after it, after the root).
Result<Around, PartFault> plain_around(std::string_view part, std::size_t data_end);
// The same fault alone, nothing spelled.
std::optional<PartFault> around_fault(std::string_view part, std::size_t data_end);
// The same for a text whose rows have not been walked: the cell data's end
// where bytes place it (cellwalk::locate), and where that is not its own
// (an end tag of its name inside an element of another namespace), the
// whole text walked; the text's first fault before the cell data when it
// has one there.
Result<Around, PartFault> plain_around(std::string_view part);

}  // namespace movir::ooxml::sheettext
