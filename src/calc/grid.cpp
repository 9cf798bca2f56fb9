/*
 * Turns evaluated arguments into cells that can be addressed by row and column, either as owned
 * grids or as a sparse list of non-blank cells. The grid readers evaluate the argument first, pass
 * its error on, and then share value_grid for the held block; shaped_grid adds the logical size
 * and the tails. The sparse reader walks an area in place and falls back to evaluation when the
 * argument is not an area.
 */
#include "calc/grid.h"

#include <cmath>

#include "calc/arrayargs.h"
#include "calc/chars.h"
#include "calc/registry.h"
#include "util/numparse.h"

namespace movir::calc {

namespace {

// SizedGrid::at returns references, so its blank needs an object that outlives the call.
const Value kBlank;

}  // namespace

// Takes only the held block of an array; its tails are dropped, so a caller that needs them must
// copy them first.
ValueGrid value_grid(Value v) {
  ValueGrid g;
  if (v.is_array()) {
    const ArrayValue& a = v.as_array();
    g.rows = a.rows;
    g.cols = a.cols;
    g.cells = a.cells;
  } else {
    g.rows = g.cols = 1;
    g.cells.push_back(std::move(v));
  }
  return g;
}

// `*sheet` is cleared up front, so it stays null for a local reference as well as when the result
// is null.
const Area* reference_area(const Arg& arg, const std::string** sheet) {
  if (sheet) *sheet = nullptr;
  if (arg.kind != Arg::Kind::Reference) return nullptr;
  if (auto* l = std::get_if<LocalRef>(arg.reference)) return &l->area;
  if (auto* s = std::get_if<SheetAreaRef>(arg.reference)) {
    if (sheet) *sheet = &s->sheet;
    return &s->area;
  }
  return nullptr;
}

Result<ValueGrid, ErrorCode> arg_to_matrix(const EvalContext& ctx, const Arg& arg) {
  CalcResult v = arg_value(arg, ctx);
  if (!v) return err(v.error());
  return value_grid(std::move(v).value());
}

// With a 3 x 2 stored block, (1, 5) reads tail_col[1], (7, 1) reads tail_row[1] and (7, 5) reads
// tail_corner. Nothing is checked against the own shape.
const Value& SizedGrid::at(std::uint32_t r, std::uint32_t c) const {
  if (r < stored.rows) {
    if (c < stored.cols) return stored.at(r, c);
    return r < tail_col.size() ? tail_col[r] : kBlank;
  }
  if (c < stored.cols) return c < tail_row.size() ? tail_row[c] : kBlank;
  return tail_corner;
}

namespace {

// A value as a grid in its own shape.
SizedGrid shaped_grid(Value v) {
  SizedGrid out;
  out.rows = out.cols = 1;
  if (v.is_array()) {
    const ArrayValue& a = v.as_array();
    out.rows = a.logical_rows();
    out.cols = a.logical_cols();
    out.tail_row = a.tail_row;
    out.tail_col = a.tail_col;
    out.tail_corner = a.tail_corner;
  }
  // Must come last: `a` refers into `v`, which is moved away here.
  out.stored = value_grid(std::move(v));
  return out;
}

}  // namespace

Result<SizedGrid, ErrorCode> arg_to_shaped_grid(const EvalContext& ctx, const Arg& arg) {
  CalcResult v = arg_value(arg, ctx);
  if (!v) return err(v.error());
  return shaped_grid(std::move(v).value());
}

Result<SizedGrid, ErrorCode> arg_to_sized_grid(const EvalContext& ctx, const Arg& arg) {
  CalcResult v = arg_value(arg, ctx);
  if (!v) return err(v.error());
  // A blank tail already reads as blank, so only other tails pay for being written out.
  if (v.value().is_array() && !v.value().as_array().blank_tail()) {
    v = without_tail(v.value());
    if (!v) return err(v.error());
  }
  return shaped_grid(std::move(v).value());
}

Result<StoredCells, ErrorCode> stored_cells_of_value(Value v) {
  if (v.is_array() && !v.as_array().blank_tail()) {
    CalcResult whole = without_tail(v);
    if (!whole) return err(whole.error());
    v = std::move(whole).value();
  }
  // A lone value goes into an array of its own, where its address stays put.
  if (!v.is_array()) v = make_array(array_from_values({std::move(v)}, 1, 1));
  StoredCells out;
  const ArrayValue& a = v.as_array();
  out.rows = a.logical_rows();
  out.cols = a.logical_cols();
  for (std::uint32_t r = 0; r < a.rows; ++r)
    for (std::uint32_t c = 0; c < a.cols; ++c)
      if (const Value& x = a.at(r, c); !x.is_empty()) out.cells.push_back({r, c, &x});
  // The pointers in `cells` lead into this array, so `held` has to live as long as they are used.
  out.held = std::move(v);
  return out;
}

Result<StoredCells, ErrorCode> arg_stored_cells(const EvalContext& ctx, const Arg& arg) {
  StoredCells out;
  SheetRect at;
  std::uint64_t blanks = 0;
  const AreaWalk walk = walk_area_cells(
      arg, ctx, blanks,
      [&](std::uint32_t row, std::uint32_t col, const Value& v) {
        // Sheet positions become offsets from the area's corner, which relies on `at` being filled
        // before the first visit: in C5:D9, cell D7 becomes row 2, column 1.
        if (!v.is_empty()) out.cells.push_back({row - at.rect.first_row, col - at.rect.first_col, &v});
        return true;
      },
      &at);
  if (walk == AreaWalk::NotArea) {
    CalcResult v = arg_value(arg, ctx);
    if (!v) return err(v.error());
    return stored_cells_of_value(std::move(v).value());
  }
  // Both ends are inclusive, hence the + 1.
  out.rows = at.rect.last_row - at.rect.first_row + 1;
  out.cols = at.rect.last_col - at.rect.first_col + 1;
  return out;
}

std::optional<double> parse_plain_number(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  // The plain grammar: no inf/nan words, no "%".
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return std::nullopt;
  auto v = num::parse_f64(text);
  // The character filter still admits exponents too large for a double, so finiteness is tested
  // separately.
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return *v;
}

}  // namespace movir::calc
