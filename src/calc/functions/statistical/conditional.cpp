// MAXIFS and MINIFS: the largest or smallest Number of a range among the
// cells whose companions in every criteria range satisfy their criterion.
//
// The criteria go through the one matcher of the conditional aggregates, so a
// criterion selects the same cells here as in SUMIFS; an error cell in a
// criteria range fails its test. Ranges keep their written shape, so whole
// columns of different stored heights still pair cell by cell. A criterion
// given as an array is computed once per element, giving the array of the
// results.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "calc/functions/criteria.h"
#include "calc/functions/statistical/statistical.h"
#include "calc/grid.h"

namespace movir::calc::stat {

namespace {

// The largest (smallest) Number of `values` at the cells where every grid
// meets its criterion; 0 when none does.
double extreme_of(const SizedGrid& values, std::span<const SizedGrid> grids, Criteria crits, bool largest) {
  // Only stored value cells can hold a Number; the rest of the shape is blank.
  const ValueGrid& stored = values.stored;
  std::uint32_t rows = std::min(stored.rows, values.rows);
  std::uint32_t cols = std::min(stored.cols, values.cols);
  bool any = false;
  double acc = 0;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      const Value& v = stored.at(r, c);
      if (!v.is_number()) continue;
      if (!all_match(grids, crits, r, c)) continue;
      double x = v.as_number();
      if (!any) {
        acc = x;
        any = true;
      } else if (!std::isnan(x) && (std::isnan(acc) || (largest ? x > acc : x < acc))) {
        acc = x;
      }
    }
  }
  return any ? acc : 0;
}

CalcResult extreme_if(const EvalContext& ctx, Args args, bool largest) {
  auto values = criteria_range(ctx, args[0]);
  if (!values) return values.error();
  if (args.size() % 2 == 0) return ErrorCode::Value;
  auto conditions = read_conditions(ctx, args, 1, &*values);
  if (!conditions) return conditions.error();
  return per_criterion(conditions->slots, [&](Criteria crits) -> CalcResult {
    return Value::number(extreme_of(*values, conditions->grids, crits, largest));
  });
}

}  // namespace

CalcResult maxifs(const EvalContext& ctx, Args args) { return extreme_if(ctx, args, true); }
CalcResult minifs(const EvalContext& ctx, Args args) { return extreme_if(ctx, args, false); }

}  // namespace movir::calc::stat
