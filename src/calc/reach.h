// The cells a formula can read: the rectangles of its references, found from
// the tree without evaluating it. Callers that hold many more cells than a
// formula reads (the stand-alone context of `evaluate`) convert only these.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "calc/parser.h"

namespace movir::calc {

// A rectangle of cells on the formula's own sheet, 0-based and inclusive.
struct ReachRect {
  std::uint32_t first_row = 0, last_row = 0;
  std::uint32_t first_col = 0, last_col = 0;
  std::uint64_t cells() const {
    return (std::uint64_t(last_row) - first_row + 1) * (std::uint64_t(last_col) - first_col + 1);
  }
  bool contains(std::uint32_t row, std::uint32_t col) const {
    return row >= first_row && row <= last_row && col >= first_col && col <= last_col;
  }
};

// The rectangle an area covers.
ReachRect rect_of(const Area& area);

// The rectangles the formula's references cover on its own sheet (a sheet
// name other than `own_sheet` reads no cell). None when the cells read depend
// on evaluation (INDIRECT, OFFSET, a range operator over computed operands),
// so every cell may be read.
std::optional<std::vector<ReachRect>> formula_reach(const Expr& tree, std::string_view own_sheet);

}  // namespace movir::calc
