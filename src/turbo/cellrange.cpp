/*
 * Writes a cell rectangle in A1 notation, turning 0-based corners into 1-based ones and shortening
 * equal corners to one cell.
 */
#include "turbo/cellrange.h"

#include "turbo/formula.h"

namespace movir::turbo {

namespace {
void append_cell(std::string& out, std::uint64_t row0, std::uint64_t col0) {
  // The 64-bit sum cannot wrap to 0 at the largest 32-bit column; it is capped instead. Row 9,
  // column 2 gives "C10".
  out += column_to_letters(static_cast<std::uint32_t>(col0 + 1 > 0xFFFFFFFFull ? 0xFFFFFFFFull : col0 + 1));
  out += std::to_string(row0 + 1);
}
}  // namespace

std::string format_range_a1(const CellRange& r) {
  std::string out;
  append_cell(out, r.first_row, r.first_col);
  if (r.first_row == r.last_row && r.first_col == r.last_col) return out;
  out += ':';
  append_cell(out, r.last_row, r.last_col);
  return out;
}

}  // namespace movir::turbo
