// Descriptive statistics: averages and extremes of the A functions, median
// and modes, variances and standard deviations, deviations, skewness and
// kurtosis, geometric and harmonic means, the trimmed mean and COUNTBLANK.
//
// Sums run in list order one term at a time, so results do not depend on
// how the data was laid out; variances use Welford's one-pass update.
#include <algorithm>
#include <cmath>

#include "calc/arrayargs.h"
#include "calc/coerce.h"
#include "calc/functions/statistical/statistical.h"
#include "calc/grid.h"

namespace movir::calc::stat {

namespace {

using Numbers = std::vector<double>;

// Last step of most functions here: an overflow to infinity or a NaN from the arithmetic becomes
// Num instead of reaching a cell.
CalcResult finite(double x) {
  if (!std::isfinite(x)) return ErrorCode::Num;
  return Value::number(x);
}

// Running result of welford. m2 stays undivided so that the caller picks the divisor, n or n - 1.
struct Moments {
  double mean = 0;
  double m2 = 0;  // sum of squared deviations from the mean
};

Moments welford(const Numbers& xs) {
  Moments m;
  double i = 0;
  for (double x : xs) {
    i += 1;
    double d = x - m.mean;
    m.mean = m.mean + d / i;
    // d was taken from the old mean and the other factor uses the new one; both are needed for an
    // exact update. For 2, 4, 9 the mean goes 2, 3, 5 and m2 goes 0, 2, 2 + 4 * 6 = 26, which is 9
    // + 1 + 16.
    m.m2 = m.m2 + (x - m.mean) * d;
  }
  return m;
}

// Needs a non-empty list, as an empty one would give 0 / 0; callers test the size first.
double plain_mean(const Numbers& xs) {
  double sum = 0;
  for (double x : xs) sum += x;
  return sum / double(xs.size());
}

enum class Spread { VarSample, VarPopulation, StdevSample, StdevPopulation };

CalcResult spread(const EvalContext& ctx, Args args, bool count_text, Spread kind) {
  auto xs = collect_numbers(ctx, args, count_text);
  if (!xs) return xs.error();
  std::size_t n = xs->size();
  bool sample = kind == Spread::VarSample || kind == Spread::StdevSample;
  // Must come before the division: n - 1 is 0 for a single sample value and would wrap around for
  // none. A population needs just one value, whose variance is 0.
  if (n < (sample ? 2u : 1u)) return ErrorCode::Div0;
  Moments m = welford(*xs);
  // For 2, 4, 9 with m2 = 26, the sample variance is 26 / 2 = 13 and the population variance 26 /
  // 3, about 8.67.
  double v = m.m2 / double(sample ? n - 1 : n);
  if (kind == Spread::StdevSample || kind == Spread::StdevPopulation) v = std::sqrt(v);
  return finite(v);
}

// The extremes of MAXA and MINA: a NaN operand never replaces the running value.
CalcResult extreme(const EvalContext& ctx, Args args, bool largest) {
  auto xs = collect_numbers(ctx, args, true);
  if (!xs) return xs.error();
  if (xs->empty()) return Value::number(0);
  // The start value may itself be NaN; the first ordinary number then replaces it, so NaN comes
  // out only when the whole list is NaN.
  double acc = (*xs)[0];
  for (double x : *xs) {
    if (std::isnan(x)) continue;
    if (std::isnan(acc) || (largest ? x > acc : x < acc)) acc = x;
  }
  return Value::number(acc);
}

// Sample skewness or excess kurtosis from the standardised deviations.
CalcResult standardised_moment(const EvalContext& ctx, Args args, bool kurtosis) {
  auto xs = collect_numbers(ctx, args, false);
  if (!xs) return xs.error();
  double n = double(xs->size());
  // The size limits keep the divisors below above zero: skewness divides by n - 2, kurtosis also
  // by n - 3.
  if (xs->size() < (kurtosis ? 4u : 3u)) return ErrorCode::Div0;
  Moments m = welford(*xs);
  double s2 = m.m2 / (n - 1);
  // Equal values have no spread to standardise by, and s would be a zero divisor.
  if (s2 == 0) return ErrorCode::Div0;
  double s = std::sqrt(s2);
  double sum = 0;
  for (double x : *xs) {
    double z = (x - m.mean) / s;
    sum += kurtosis ? (z * z) * (z * z) : z * z * z;
  }
  // For 2, 4, 9 the cubed deviations sum to -27 - 1 + 64 = 36; over s^3 (about 46.87) and times 3
  // / 2 that gives about 1.15.
  if (!kurtosis) return finite(n / ((n - 1) * (n - 2)) * sum);
  return finite(n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * sum - 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3)));
}

}  // namespace

CalcResult averagea(const EvalContext& ctx, Args args) {
  auto xs = collect_numbers(ctx, args, true);
  if (!xs) return xs.error();
  if (xs->empty()) return ErrorCode::Div0;
  return finite(plain_mean(*xs));
}

CalcResult maxa(const EvalContext& ctx, Args args) { return extreme(ctx, args, true); }
CalcResult mina(const EvalContext& ctx, Args args) { return extreme(ctx, args, false); }

CalcResult median(const EvalContext& ctx, Args args) {
  auto xs = collect_numbers(ctx, args, false);
  if (!xs) return xs.error();
  std::size_t n = xs->size();
  if (n == 0) return ErrorCode::Num;
  // Selection instead of a full sort: the same elements, in linear time.
  double b = select_number(*xs, n / 2);
  // b is the middle element of an odd list, but the upper of the two middle ones of an even list.
  if (n % 2 == 1) return finite(b);
  auto mid = xs->begin() + std::ptrdiff_t(n / 2);
  // Relies on select_number having left the n / 2 smallest elements in front of that position, so
  // their largest is the lower middle. For 7, 1, 5, 3, b is 5, the front holds 1 and 3, and the
  // median is 4.
  double a = *std::max_element(xs->begin(), mid, number_less);
  return finite((a + b) * 0.5);
}

CalcResult mode_sngl(const EvalContext& ctx, Args args) {
  auto xs = collect_numbers(ctx, args, false);
  if (!xs) return xs.error();
  auto modes = mode_core(*xs, false);
  // No mode at all is NA; otherwise the order in which mode_core lists its modes decides which one
  // is returned.
  if (modes.empty()) return ErrorCode::NA;
  return finite(modes[0]);
}

CalcResult mode_mult(const EvalContext& ctx, Args args) {
  auto xs = collect_numbers(ctx, args, false);
  if (!xs) return xs.error();
  auto modes = mode_core(*xs, true);
  if (modes.empty()) return ErrorCode::NA;
  std::vector<Value> cells;
  cells.reserve(modes.size());
  for (double m : modes) cells.push_back(Value::number(m));
  // Read before the call below moves cells away. The result is a single column with one mode per
  // row.
  auto rows = std::uint32_t(cells.size());  // at most half the gathered list
  return make_array(array_from_values(std::move(cells), rows, 1));
}

// All eight share spread; the A versions differ only in passing count_text as true to
// collect_numbers.
CalcResult var_s(const EvalContext& ctx, Args args) { return spread(ctx, args, false, Spread::VarSample); }
CalcResult var_p(const EvalContext& ctx, Args args) { return spread(ctx, args, false, Spread::VarPopulation); }
CalcResult vara(const EvalContext& ctx, Args args) { return spread(ctx, args, true, Spread::VarSample); }
CalcResult varpa(const EvalContext& ctx, Args args) { return spread(ctx, args, true, Spread::VarPopulation); }
CalcResult stdev_s(const EvalContext& ctx, Args args) { return spread(ctx, args, false, Spread::StdevSample); }
CalcResult stdev_p(const EvalContext& ctx, Args args) { return spread(ctx, args, false, Spread::StdevPopulation); }
CalcResult stdeva(const EvalContext& ctx, Args args) { return spread(ctx, args, true, Spread::StdevSample); }
CalcResult stdevpa(const EvalContext& ctx, Args args) { return spread(ctx, args, true, Spread::StdevPopulation); }

// Takes two passes, as the deviations need the final mean: 2, 4, 9 have mean 5 and give (3 + 1 +
// 4) / 3, about 2.67.
CalcResult avedev(const EvalContext& ctx, Args args) {
  auto xs = collect_numbers(ctx, args, false);
  if (!xs) return xs.error();
  if (xs->empty()) return ErrorCode::Div0;
  double mean = plain_mean(*xs);
  double sum = 0;
  for (double x : *xs) sum += std::fabs(x - mean);
  return finite(sum / double(xs->size()));
}

CalcResult devsq(const EvalContext& ctx, Args args) {
  auto xs = collect_numbers(ctx, args, false);
  if (!xs) return xs.error();
  if (xs->empty()) return ErrorCode::Div0;
  double mean = plain_mean(*xs);
  double sum = 0;
  for (double x : *xs) sum += (x - mean) * (x - mean);
  return finite(sum);
}

CalcResult skew(const EvalContext& ctx, Args args) { return standardised_moment(ctx, args, false); }
CalcResult kurt(const EvalContext& ctx, Args args) { return standardised_moment(ctx, args, true); }

CalcResult skew_p(const EvalContext& ctx, Args args) {
  auto xs = collect_numbers(ctx, args, false);
  if (!xs) return xs.error();
  double n = double(xs->size());
  // Asks for three values as SKEW does, although the divisor here is n throughout.
  if (xs->size() < 3) return ErrorCode::Div0;
  double mean = plain_mean(*xs);
  double s2 = 0, s3 = 0;
  for (double x : *xs) {
    double d = x - mean;
    double d2 = d * d;
    s2 += d2;
    s3 += d2 * d;
  }
  double var = s2 / n;
  if (var == 0) return ErrorCode::Div0;
  double sigma = std::sqrt(var);
  // For 2, 4, 9, s2 is 26 and s3 is 36, so this is 12 / 8.67^1.5, about 0.47, against about 1.15
  // from SKEW.
  return finite((s3 / n) / (sigma * sigma * sigma));
}

CalcResult geomean(const EvalContext& ctx, Args args) {
  auto xs = collect_numbers(ctx, args, false);
  if (!xs) return xs.error();
  if (xs->empty()) return ErrorCode::Num;
  double sum = 0;
  for (double x : *xs) {
    // Written as a negation so that NaN is refused along with zero and negative numbers.
    if (!(x > 0)) return ErrorCode::Num;
    sum += std::log(x);
  }
  // The mean of the logarithms avoids a running product that could overflow or underflow: 2 and 8
  // give exp(ln(16) / 2) = 4.
  return finite(std::exp(sum / double(xs->size())));
}

CalcResult harmean(const EvalContext& ctx, Args args) {
  auto xs = collect_numbers(ctx, args, false);
  if (!xs) return xs.error();
  if (xs->empty()) return ErrorCode::Num;
  double sum = 0;
  for (double x : *xs) {
    // Also keeps 1 / x from dividing by zero. For 2 and 6 the reciprocals sum to 2 / 3, and 2 / (2
    // / 3) = 3.
    if (!(x > 0)) return ErrorCode::Num;
    sum += 1 / x;
  }
  return finite(double(xs->size()) / sum);
}

CalcResult trimmean(const EvalContext& ctx, Args given) {
  auto reduced = reduce_scalar_args(ctx, given, 0b1);
  if (!reduced) return ErrorCode::Value;
  Args args = *reduced;
  // The data is gathered before the percentage is read, so an error in the data is the one
  // reported when both fail.
  auto xs = collect_numbers(ctx, args.first(1), false);
  if (!xs) return xs.error();
  auto percent = stat_number_arg(ctx, args[1]);
  if (!percent) return percent.error();
  if (*percent < 0 || *percent > 1) return ErrorCode::Num;
  std::size_t n = xs->size();
  // n * percent * 0.5 lies in [0, n / 2]: the cast is safe.
  auto t = std::size_t(std::floor(double(n) * *percent * 0.5));
  // t values go from each end: 10 values at 0.3 give floor(1.5) = 1, keeping 8. At 1, an even
  // count loses everything and ends here, as does an empty list, while 9 values keep their middle
  // one.
  if (n <= 2 * t) return ErrorCode::Num;
  std::size_t kept = n - 2 * t;
  // Needed before trimming by position, so that the t values dropped at each end are the smallest
  // and the largest.
  sort_numbers(*xs);
  double sum = 0;
  for (std::size_t i = t; i < t + kept; ++i) sum += (*xs)[i];
  return finite(sum / double(kept));
}

CalcResult countblank(const EvalContext& ctx, Args args) {
  double n = 0;
  for (const Arg& a : args) {
    if (a.kind == Arg::Kind::Lazy) return ErrorCode::Value;
    // An area given as a reference: its cells minus the stored ones that
    // hold something.
    std::uint64_t blanks = 0;
    if (walk_area_cells(a, ctx, blanks, [&](std::uint32_t, std::uint32_t, const Value& v) {
          // Empty text counts as blank too. An error cell does not, and it does not fail the call.
          // The array branch below must keep the same test.
          if (v.is_empty() || (v.is_text() && v.as_text().empty())) n += 1;
          return true;
        }) != AreaWalk::NotArea) {
      n += double(blanks);
      continue;
    }
    // The own shape: a whole column held to its stored cells still counts
    // every blank cell below them, and an array computed from one its tail.
    auto g = arg_to_shaped_grid(ctx, a);
    if (!g) return g.error();
    bool scalar = a.kind == Arg::Kind::Value && !a.value.is_array();
    // Only a lone error value fails the call; error elements inside an array are just not blank.
    if (scalar && g->stored.cells[0].is_error()) return g->stored.cells[0].as_error();
    const SizedGrid* grids[] = {&*g};
    // One visited cell can stand for a run of equal ones, so a blank adds the length of its run,
    // not 1.
    for_each_run(grids, [&](std::uint32_t r, std::uint32_t c, std::uint64_t times) {
      const Value& v = g->at(r, c);
      if (v.is_empty() || (v.is_text() && v.as_text().empty())) n += double(times);
      return true;
    });
  }
  return Value::number(n);
}

}  // namespace movir::calc::stat
