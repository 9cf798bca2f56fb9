// A rectangle of cells, as the readers report it and the writers take it.
#pragma once

#include <cstdint>
#include <string>

namespace movir::turbo {

// 0-based corners; a single cell has equal corners.
struct CellRange {
  std::uint32_t first_row = 0;
  std::uint32_t first_col = 0;
  std::uint32_t last_row = 0;
  std::uint32_t last_col = 0;
  bool operator==(const CellRange&) const = default;
};

// "A1" for one cell, else "A1:C10"; no "$".
std::string format_range_a1(const CellRange& range);

}  // namespace movir::turbo
