// Formula reference translation.
//
// Translation moves the relative references of a formula text the way a copy
// from one cell to another would: row and column parts without "$" move by
// the offsets, parts with "$" stay. It works on the stored text with a small
// tokeniser of its own (no formula parser, no entity decoding) and never
// fails: whatever it does not recognise is copied unchanged, and a reference
// moved off the sheet becomes "#REF!".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ooxml/limits.h"

namespace movir::ooxml {

// Appends `formula` to `out` with every relative reference moved by the offsets
// (positive moves down / right). Never fails.
void scan_formula_text(std::string& out, std::string_view formula, std::int32_t row_offset,
                       std::int32_t col_offset);

// The formula text with its relative references moved, as owned UTF-8 text.
std::string translate_formula(std::string_view formula, std::int32_t row_offset, std::int32_t col_offset);

// One token (optional sheet prefix, then a cell, a range or anything else)
// moved by the offsets; none when a moved part would leave the sheet.
// Tokens that are not references come back unchanged.
std::optional<std::string> translate_reference(std::string_view token, std::int32_t row_offset,
                                               std::int32_t col_offset);

// A column part ("$"? letters) moved by the offset; "$" parts stay; none for
// text that is not a column part or a column moved off the sheet.
std::optional<std::string> shift_column_part(std::string_view part, std::int32_t col_offset);

// A row part ("$"? digits) moved by the offset; "$" parts stay; none for text
// that is not a row part or a row moved off the sheet.
std::optional<std::string> shift_row_part(std::string_view part, std::int32_t row_offset);

}  // namespace movir::ooxml
