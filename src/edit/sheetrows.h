// The rows of a worksheet the editor holds, as the edits find and write
// them. They are found by the cell walk alone (ooxml/cellwalk.h, PlainRows),
// which gives each row and cell its number and its r; every row and cell an
// edit rewrites is written with its r, so that one that had none (numbered
// by its place, as every reader numbers it) keeps its place whatever the
// edit moved around it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/cellwalk.h"

namespace movir::edit {

// Appends the start tag text[begin, tag_end) with its r value (`r`, none
// when the tag has no r) written `value`: replaced where it stands, or put
// first after the element's name.
void append_tag_with_r(std::string& out, std::string_view text, std::size_t begin, std::size_t tag_end,
                       ooxml::cellwalk::Span r, std::string_view value);

// Appends a cell reference ("B12") for a 1-based row and column.
void append_cell_ref(std::string& out, std::uint64_t row, std::uint64_t col);

// Appends a cell of a row the edit rewrites: as it stands when it has an r,
// else with the r of its place (`row`, its column) put in.
void append_cell_numbered(std::string& out, std::string_view text, const ooxml::cellwalk::PlainCell& cell,
                          std::uint64_t row);

// Appends a row's start tag with r `number` (its own r rewritten, or put in).
void append_row_tag(std::string& out, std::string_view text, const ooxml::cellwalk::PlainRow& row,
                    std::uint64_t number);

// Whether pieces of cell data in the plain spelling hold any row.
bool holds_rows(const std::vector<std::string>& pieces);

}  // namespace movir::edit
