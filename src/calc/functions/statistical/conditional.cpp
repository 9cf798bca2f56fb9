// MAXIFS and MINIFS: the largest or smallest Number of a range among the
// cells whose companions in every criteria range satisfy their criterion.
//
// The criteria go through the one matcher of the conditional aggregates, so a
// criterion selects the same cells here as in SUMIFS; an error cell in a
// criteria range fails its test, and one in the range searched is passed
// over. Ranges keep their written shape, so whole columns of different
// stored heights still pair cell by cell. A criterion given as an array is
// computed once per element, giving the array of the results.
#include "calc/functions/criteria.h"
#include "calc/functions/statistical/statistical.h"

namespace movir::calc::stat {

namespace {

CalcResult extreme_if(const EvalContext& ctx, Args args, Gather how) {
  auto values = criteria_range(ctx, args[0]);
  if (!values) return values.error();
  if (args.size() % 2 == 0) return ErrorCode::Value;
  auto conditions = read_conditions(ctx, args, 1, &*values);
  if (!conditions) return conditions.error();
  return gather_matches(*conditions, &*values, how);
}

}  // namespace

CalcResult maxifs(const EvalContext& ctx, Args args) { return extreme_if(ctx, args, Gather::Max); }
CalcResult minifs(const EvalContext& ctx, Args args) { return extreme_if(ctx, args, Gather::Min); }

}  // namespace movir::calc::stat
