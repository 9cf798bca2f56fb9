// Arguments as tables: the owned row-major grid that worksheet functions read
// ranges and arrays into, and the plain-number reading of texts in grids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/eval.h"
#include "util/result.h"

namespace movir::calc {

// An owned rectangular block of values, row-major: cells[r * cols + c].
struct ValueGrid {
  std::vector<Value> cells;
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;

  const Value& at(std::uint32_t r, std::uint32_t c) const { return cells[std::size_t(r) * cols + c]; }
};

// A value as a grid: an array its cells, any other value 1 x 1.
ValueGrid value_grid(Value v);

// An argument as a grid: a value 1 x 1 (errors included), an array its cells,
// a reference resolved through the view (its error is the outcome).
Result<ValueGrid, ErrorCode> arg_to_matrix(const EvalContext& ctx, const Arg& arg);

// A grid with the shape its reference was written with. Views may return
// whole rows and columns trimmed to the cells they hold; the cells between
// the stored block (top-left) and the written shape read as blank.
struct SizedGrid {
  ValueGrid stored;
  std::uint32_t rows = 0;  // written shape
  std::uint32_t cols = 0;

  std::uint64_t size() const { return std::uint64_t(rows) * cols; }
  bool same_shape(const SizedGrid& o) const { return rows == o.rows && cols == o.cols; }
  // The cell at (r, c) of the written shape; blank past the stored block.
  const Value& at(std::uint32_t r, std::uint32_t c) const;
};

// arg_to_matrix with the written shape of a Local or SheetArea reference.
Result<SizedGrid, ErrorCode> arg_to_sized_grid(const EvalContext& ctx, const Arg& arg);

// The area of a Local or SheetArea reference argument (with its sheet name
// for the latter, else null), or null for any other argument.
const Area* reference_area(const Arg& arg, const std::string** sheet = nullptr);

// The shape an area was written with (whole rows span every column, whole
// columns every row).
std::pair<std::uint32_t, std::uint32_t> area_extent(const Area& area);

// A text read as a plain finite decimal number (no "%", no separators).
std::optional<double> parse_plain_number(std::string_view text);

}  // namespace movir::calc
