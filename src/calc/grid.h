// Arguments as tables: the owned row-major grid that worksheet functions read
// ranges and arrays into, and the plain-number reading of texts in grids.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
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

// A grid in its own shape (a reference's as written: a whole column counts
// every row). A view may hold an area only up to the sheet's last stored row
// and column, and an array computed cell by cell from such an area holds no
// more: `stored` is that held block (top-left), and what stands past it is
// uniform: every row past the block is `tail_row` (one value per stored
// column), every column past it `tail_col` (one value per stored row), and
// past both `tail_corner`. An empty tail line reads as blank.
struct SizedGrid {
  ValueGrid stored;
  std::uint32_t rows = 0;  // own shape
  std::uint32_t cols = 0;
  std::vector<Value> tail_row;
  std::vector<Value> tail_col;
  Value tail_corner;

  std::uint64_t size() const { return std::uint64_t(rows) * cols; }
  bool same_shape(const SizedGrid& o) const { return rows == o.rows && cols == o.cols; }
  // The cell at (r, c) of the own shape.
  const Value& at(std::uint32_t r, std::uint32_t c) const;
};

// An argument as a grid in its own shape, its tail kept for code that reads
// it (at(), for_each_run).
Result<SizedGrid, ErrorCode> arg_to_shaped_grid(const EvalContext& ctx, const Arg& arg);

// The same for code that takes every position past the stored block as
// blank: a tail that is not blank is written out into the block (the whole
// own shape; "#VALUE!" above MAX_ARRAY_CELLS).
Result<SizedGrid, ErrorCode> arg_to_sized_grid(const EvalContext& ctx, const Arg& arg);

// One cell an argument holds: its position in the argument's own shape,
// counted from the top-left, and its value, which is never blank.
struct StoredCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  const Value* value = nullptr;
};

// An argument as the cells it holds, for code that matches or gathers cells
// by position and reads every other position as blank: its own shape (a
// whole column's 1,048,576 rows) and the positions holding a value, in
// row-major order. The values lie in the view or in `held`, so they stay in
// place for the evaluation.
struct StoredCells {
  std::uint32_t rows = 0;  // own shape
  std::uint32_t cols = 0;
  std::vector<StoredCell> cells;
  Value held;  // the array a value's cells lie in

  std::uint64_t size() const { return std::uint64_t(rows) * cols; }
  bool same_shape(const StoredCells& o) const { return rows == o.rows && cols == o.cols; }
};

// An argument as the cells it holds: a reference to an area through the
// view's stored cells (walk_area_cells), so an area of any size is read in
// the time its stored cells take and no array limit applies; any other
// argument through its value (stored_cells_of_value).
Result<StoredCells, ErrorCode> arg_stored_cells(const EvalContext& ctx, const Arg& arg);

// A value as the cells it holds: an array's held cells, its positions past
// them blank (a tail that is not blank is written out, "#VALUE!" above
// MAX_ARRAY_CELLS); any other value a 1 x 1 shape holding it.
Result<StoredCells, ErrorCode> stored_cells_of_value(Value v);

// Visits the own shape of same-shaped grids in row-major order: each(r, c,
// count) once for every position of the block where some grid is stored
// (count 1); past it every grid is uniform along each row (column), so the
// rest of each such row, of each such column and the corner is visited once
// at its first position with the number of positions it stands for. Stops
// when `each` returns false.
template <class Each>
void for_each_run(std::span<const SizedGrid* const> grids, Each&& each) {
  if (grids.empty()) return;
  const std::uint32_t R = grids[0]->rows, C = grids[0]->cols;
  std::uint32_t hr = 0, hc = 0;
  for (const SizedGrid* g : grids) {
    hr = std::max(hr, std::min(g->stored.rows, R));
    hc = std::max(hc, std::min(g->stored.cols, C));
  }
  const std::uint64_t past_rows = R - hr, past_cols = C - hc;
  for (std::uint32_t r = 0; r < hr; ++r) {
    for (std::uint32_t c = 0; c < hc; ++c)
      if (!each(r, c, std::uint64_t(1))) return;
    if (past_cols && !each(r, hc, past_cols)) return;
  }
  if (!past_rows) return;
  for (std::uint32_t c = 0; c < hc; ++c)
    if (!each(hr, c, past_rows)) return;
  if (past_cols) each(hr, hc, past_rows * past_cols);
}

// The area of a Local or SheetArea reference argument (with its sheet name
// for the latter, else null), or null for any other argument.
const Area* reference_area(const Arg& arg, const std::string** sheet = nullptr);

// A text read as a plain finite decimal number (no "%", no separators).
std::optional<double> parse_plain_number(std::string_view text);

}  // namespace movir::calc
