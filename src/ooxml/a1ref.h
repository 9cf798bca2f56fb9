// A1 cell references and ranges: lenient and strict readers, and writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ooxml/limits.h"

namespace movir::ooxml {

// A rectangle of cells, 0-based; corners stay as written (not reordered).
// A single cell has equal corners.
struct CellRange {
  std::uint32_t first_row = 0;
  std::uint32_t first_col = 0;
  std::uint32_t last_row = 0;
  std::uint32_t last_col = 0;
  bool operator==(const CellRange&) const = default;
};

struct CellPos {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  bool operator==(const CellPos&) const = default;
};

// 1-based, ordered rectangle from the strict range reader.
struct A1Area {
  std::uint32_t top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const A1Area&) const = default;
};


// Lenient, 0-based, never fails: 1-3 letters (no "$", no bound) then an
// unsigned row; whatever cannot be read is 0.
CellPos parse_cell_ref(std::string_view text);
// Lenient range "A1:C5" (or one cell for both corners); invalid UTF-8 reads
// as empty.
CellRange parse_range_ref(std::string_view bytes);

// Strict, 1-based: optional "$", 1-3 letters, optional "$", digits; bounded
// by the sheet limits.
std::optional<CellPos> parse_cell_ref_strict(std::string_view text);
// Strict range with at most one ":"; corners come back ordered.
std::optional<A1Area> parse_a1_range(std::string_view text);

// 1-based column number to upper-case letters in bijective base 26:
// 1 -> "A", 26 -> "Z", 27 -> "AA", 16384 -> "XFD"; 0 gives "". No upper bound.
std::string column_to_letters(std::uint32_t column);

// Appends the letters of `column` to `out` (as column_to_letters, no allocation).
void append_column_letters(std::string& out, std::uint32_t column);

// (row, col) 0-based to "A1" text.
std::string format_cell_a1(std::uint32_t row, std::uint32_t col);
// "A1" for a single cell, else "A1:B2" with the corners as stored.
std::string format_range_a1(const CellRange& range);

}  // namespace movir::ooxml
