// The arguments spreadsheet applications read as arrays: SUMPRODUCT's, the
// lookup arrays, the matrix, regression and test arguments, MODE's, the cash
// flows of IRR and MIRR, the argument of ROWS and COLUMNS. Where a formula has a
// cell of its own, a range given where a function takes one value stands for
// its cell in the formula's row or column; inside these arguments nothing is
// intersected, so ABS(A1:A5) there is five values, which the engine, lifting
// no scalar function over an array, leaves for the application.
//
// A second list names the arguments computed once per element of an array
// given there, the criteria of COUNTIF and its kin, MAXIFS and MINIFS.
//
// The lists are closed: one (function, argument) row each, read into the
// registry's records once, when the registry is built.
//
// Beside them, the walk of an area given to an aggregate: its stored cells
// one by one, without an array.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "calc/eval.h"
#include "calc/registry.h"

namespace movir::calc {

struct ArrayArgument {
  std::string_view function;  // upper case, as registered
  ArgSet args;                // the function's arguments this row names
};

// Sets array_mode_args and lifted_args on copies of the records the rows
// name, kept in the registry in place of the originals.
void mark_array_arguments(FunctionRegistry& registry);

// How a walk of an argument's area ended.
enum class AreaWalk : std::uint8_t {
  NotArea,   // no reference to several cells the view walks: read the argument's value
  Finished,  // every stored cell visited
  Stopped,   // the callback stopped it
};

// The aggregates read an area given as a reference cell by cell, never as
// an array, so an area of any size is read, in the time its stored cells
// take: cell(row, col, value) for each stored cell in row-major order (it
// returns false to stop), and `blanks` is set to the count of the area's
// other cells, which are blank. `where`, when given, receives the area.
template <class Cell>
AreaWalk walk_area_cells(const Arg& arg, const EvalContext& ctx, std::uint64_t& blanks, Cell&& cell,
                         SheetRect* where = nullptr) {
  if (arg.kind != Arg::Kind::Reference) return AreaWalk::NotArea;
  const std::optional<SheetRect> at = ctx.view.reference_rect(ctx.sheet, *arg.reference);
  if (!at) return AreaWalk::NotArea;
  if (where) *where = *at;
  struct Visitor final : StoredCellVisitor {
    explicit Visitor(Cell& f) : fn(f) {}
    Cell& fn;
    std::uint64_t seen = 0;
    bool cell(std::uint32_t row, std::uint32_t col, const Value& value) override {
      ++seen;
      return fn(row, col, value);
    }
  } visitor(cell);
  const bool finished = ctx.view.visit_stored(*at, visitor);
  blanks = at->rect.cells() - visitor.seen;
  return finished ? AreaWalk::Finished : AreaWalk::Stopped;
}

// The same walk for a fold that takes a cell and a count of equal cells:
// fn(value, 1) for each stored cell, then fn(Empty, n) once for the n
// blank cells, if any.
template <class Fn>
AreaWalk fold_area_cells(const Arg& arg, const EvalContext& ctx, Fn&& fn) {
  std::uint64_t blanks = 0;
  AreaWalk w = walk_area_cells(arg, ctx, blanks, [&](std::uint32_t, std::uint32_t, const Value& v) {
    return fn(v, std::uint64_t(1));
  });
  if (w == AreaWalk::Finished && blanks != 0 && !fn(Value(), blanks)) return AreaWalk::Stopped;
  return w;
}

}  // namespace movir::calc
