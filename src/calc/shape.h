// Arrays in their own shape for the functions that cut, join, reorder and
// fold them: the extent of a value, any position of it, and results whose
// positions past a held block are uniform. An array formed from a whole
// column keeps its 1,048,576 rows through these functions while holding only
// the rows up to the sheet's last stored one, so no result depends on where
// the sheet's last stored cell lies. Knows nothing of functions or views.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "calc/value.h"
#include "util/result.h"
#include "ooxml/limits.h"

namespace movir::calc::shape {

// Rows and columns of a value: an array's own shape (tail included) or its
// held block; any other value is 1 x 1.
struct Extent {
  std::uint32_t rows = 1;
  std::uint32_t cols = 1;
};

Extent extent_of(const Value& v);
Extent held_of(const Value& v);

// The value at (r, c) of a value's own shape; a value that is no array
// stands at every position.
const Value& at(const Value& v, std::uint32_t r, std::uint32_t c);

// Whether a result of rows x cols fits on a sheet; a larger one is "#NUM!".
inline bool fits_sheet(std::uint64_t rows, std::uint64_t cols) {
  return rows <= ooxml::kMaxRows && cols <= ooxml::kMaxCols;
}

// Whether two values are one value: same kind and payload, texts byte for
// byte, arrays the same block. A run of such values is uniform.
bool same_value(const Value& a, const Value& b);

// Builds an array of shape rows x cols of which only the top-left block of
// held_rows x held_cols is computed position by position with at(r, c); the
// caller guarantees that every row from held_rows on reads as row held_rows
// and every column from held_cols on as column held_cols, which are read
// once. A held extent of 0 (or past the shape) is taken as 1 (the shape).
// "#VALUE!" when the held block passes MAX_ARRAY_CELLS.
template <class At>
CalcResult build(std::uint32_t rows, std::uint32_t cols, std::uint32_t held_rows, std::uint32_t held_cols, At&& at) {
  const std::uint32_t hr = std::clamp<std::uint32_t>(held_rows, rows ? 1 : 0, rows);
  const std::uint32_t hc = std::clamp<std::uint32_t>(held_cols, cols ? 1 : 0, cols);
  if (std::uint64_t(hr) * hc > MAX_ARRAY_CELLS) return ErrorCode::Value;
  ArrayValue out;
  out.cells.reserve(std::size_t(hr) * hc);
  for (std::uint32_t r = 0; r < hr; ++r)
    for (std::uint32_t c = 0; c < hc; ++c) out.cells.push_back(at(r, c));
  if (hc < cols) {
    out.tail_col.reserve(hr);
    for (std::uint32_t r = 0; r < hr; ++r) out.tail_col.push_back(at(r, hc));
  }
  if (hr < rows) {
    out.tail_row.reserve(hc);
    for (std::uint32_t c = 0; c < hc; ++c) out.tail_row.push_back(at(hr, c));
    if (hc < cols) out.tail_corner = at(hr, hc);
  }
  out.rows = hr;
  out.cols = hc;
  out.tail_rows = rows - hr;
  out.tail_cols = cols - hc;
  return make_array(std::move(out));
}

// Values broadcast against each other as the operators broadcast theirs
// (broadcast_cells), any number of them: a value that is no array counts as
// 1 x 1, an operand of one row (column) repeats it, one of another extent
// has no value past its end. cell(values) is given each operand's value at
// one position, null where it has none; past every operand's held block
// positions are alike and computed once.
template <class Cell>
CalcResult broadcast(std::span<const Value* const> operands, Cell&& cell) {
  std::uint32_t R = 1, C = 1;
  for (const Value* v : operands) {
    const Extent e = extent_of(*v);
    R = std::max(R, e.rows);
    C = std::max(C, e.cols);
  }
  // The held extent: past it an operand spanning the result is in its tail
  // and a shorter one has ended.
  std::uint32_t hr = 0, hc = 0;
  bool rows_vary = false, cols_vary = false;
  for (const Value* v : operands) {
    const Extent e = extent_of(*v), h = held_of(*v);
    if (e.rows != 1) rows_vary = true, hr = std::max(hr, e.rows < R ? e.rows : h.rows);
    if (e.cols != 1) cols_vary = true, hc = std::max(hc, e.cols < C ? e.cols : h.cols);
  }
  if (!rows_vary) hr = R;
  if (!cols_vary) hc = C;
  std::vector<const Value*> here(operands.size());
  return build(R, C, hr, hc, [&](std::uint32_t r, std::uint32_t c) {
    for (std::size_t k = 0; k < operands.size(); ++k) {
      const Value& v = *operands[k];
      const Extent e = extent_of(v);
      if ((e.rows != 1 && r >= e.rows) || (e.cols != 1 && c >= e.cols)) here[k] = nullptr;
      else here[k] = &at(v, e.rows == 1 ? 0 : r, e.cols == 1 ? 0 : c);
    }
    return cell(std::span<const Value* const>(here));
  });
}

// The lines (rows, or columns when `by_col`) of `src` picked in order:
// `picks` first, then `tail_count` copies of line `tail_line`, which lies
// past src's held block along that axis so that its copies are alike. The
// other axis keeps src's own shape. With `blank_as_zero` a blank cell
// comes out as the number 0.
CalcResult pick_lines(const Value& src, std::span<const std::uint32_t> picks, std::uint64_t tail_count,
                      std::uint32_t tail_line, bool by_col, bool blank_as_zero = false);

// A sequence held as values followed by a run of one value repeated (the
// positions past an array's held block).
struct Sequence {
  std::vector<Value> held;
  Value tail;
  std::uint64_t tail_count = 0;

  std::uint64_t size() const { return held.size() + tail_count; }
  const Value& operator[](std::uint64_t i) const { return i < held.size() ? held[std::size_t(i)] : tail; }
};

// The positions of a value's own shape in row-major order (column by column
// when `by_col`), blanks and errors left out on request. Positions past the
// array's held block that end the sequence holding one value are kept as one
// run however many; the rest is written out: "#VALUE!" when more than
// MAX_ARRAY_CELLS would be.
Result<Sequence, ErrorCode> flatten(const Value& v, bool by_col, bool drop_blank, bool drop_error);

}  // namespace movir::calc::shape
