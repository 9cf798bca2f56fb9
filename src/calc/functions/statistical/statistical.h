// What the statistical family's source files share: the gathering of data
// arguments into numbers, the reading of scalar arguments, the adapter of the
// legacy names, a total order for sorting numbers, the mode table, and the
// handlers the registrar lists.
//
// Data arguments follow one rule: a value typed or computed in the formula is
// converted generously (numeric text parsed, TRUE 1, an omitted argument 0),
// while every cell reached through a reference or inside an array counts only
// when it is a Number (the A functions also count text 0 and Booleans 1/0).
// The first error met, in argument order then row-major, is the result.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "calc/coerce.h"
#include "calc/grid.h"
#include "calc/registry.h"
#include "util/result.h"

namespace movir::calc::stat {

using Args = std::span<const Arg>;

// The numbers of `args` in order; `count_text` is the A functions' flag.
Result<std::vector<double>, ErrorCode> collect_numbers(const EvalContext& ctx, Args args, bool count_text);

// One scalar argument as a number: value_to_number of its value, so a
// reference to several cells is "#VALUE!".
Result<double, ErrorCode> stat_number_arg(const EvalContext& ctx, const Arg& arg);

// The first N arguments through stat_number_arg, in order; the first error
// ends the reading and the arguments after it are not read.
template <std::size_t N>
Result<std::array<double, N>, ErrorCode> stat_numbers(const EvalContext& ctx, Args args) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto x = stat_number_arg(ctx, args[i]);
    if (!x) return err(x.error());
    out[i] = *x;
  }
  return out;
}


// The t value whose two-tailed probability is p with df degrees of freedom
// (df used as given); "#NUM!" for p <= 0, p > 1 or df < 1.
Result<double, ErrorCode> student_t_inv(double p, double df);

// An argument as a grid in its written shape, like arg_to_sized_grid, except
// that an Error value (typed, or held by the one cell referenced) is the
// outcome instead of a 1 x 1 grid.
Result<SizedGrid, ErrorCode> arg_to_matrix_strict(const EvalContext& ctx, const Arg& arg);

// The Number pairs of two equally shaped arguments, position by position in
// row-major order: a position counts when both cells are Numbers; an Error
// cell met on the way (the first argument's first) is the outcome; shapes
// that differ are "#N/A".
struct PairLists {
  std::vector<double> first, second;
};
Result<PairLists, ErrorCode> paired_values(const EvalContext& ctx, const Arg& first, const Arg& second);

// Calls `target` with the arguments and one more, the Boolean `last`.
CalcResult call_with_default_arg(const EvalContext& ctx, Args args, bool last, Handler target);

// A copy of the arguments of a function that gathers some of them whole: every
// argument whose bit in `data_mask` is clear is reduced to one cell as the
// evaluator reduces the arguments of functions that do not take arrays.
// Nothing when a reduction falls outside its array (the call's "#VALUE!").
std::optional<std::vector<Arg>> reduce_scalar_args(const EvalContext& ctx, Args args, std::uint32_t data_mask);

// Ascending numeric order made total: NaN after every number, so sorting
// input that somehow holds one stays defined.
// A function object, so that sorts and searches inline it.
struct NumberLess {
  bool operator()(double a, double b) const { return a < b || (b != b && a == a); }
};
inline constexpr NumberLess number_less{};
void sort_numbers(std::vector<double>& xs);

// The element at index i (< xs.size()) of xs sorted by number_less, found in
// linear time; xs is reordered so that the elements before i are not greater.
double select_number(std::vector<double>& xs, std::size_t i);

// Whether two numbers have the same 64-bit pattern (0 and -0 differ).
bool same_bits(double a, double b);

// The most frequent values of a list, by bit pattern. With `all` clear: the
// first value, in order of first appearance, with the highest count; with it
// set: every value with that count, ascending. Empty when no value repeats.
// Linear in the list's length.
std::vector<double> mode_core(std::span<const double> xs, bool all);

// Handlers, by source file.
// descriptive.cpp
CalcResult averagea(const EvalContext&, Args);
CalcResult countblank(const EvalContext&, Args);
CalcResult maxa(const EvalContext&, Args);
CalcResult mina(const EvalContext&, Args);
CalcResult median(const EvalContext&, Args);
CalcResult mode_sngl(const EvalContext&, Args);
CalcResult mode_mult(const EvalContext&, Args);
CalcResult stdev_s(const EvalContext&, Args);
CalcResult stdev_p(const EvalContext&, Args);
CalcResult stdeva(const EvalContext&, Args);
CalcResult stdevpa(const EvalContext&, Args);
CalcResult var_s(const EvalContext&, Args);
CalcResult var_p(const EvalContext&, Args);
CalcResult vara(const EvalContext&, Args);
CalcResult varpa(const EvalContext&, Args);
CalcResult avedev(const EvalContext&, Args);
CalcResult devsq(const EvalContext&, Args);
CalcResult skew(const EvalContext&, Args);
CalcResult skew_p(const EvalContext&, Args);
CalcResult kurt(const EvalContext&, Args);
CalcResult geomean(const EvalContext&, Args);
CalcResult harmean(const EvalContext&, Args);
CalcResult trimmean(const EvalContext&, Args);
// ranking.cpp
CalcResult large(const EvalContext&, Args);
CalcResult small(const EvalContext&, Args);
CalcResult rank_eq(const EvalContext&, Args);
CalcResult rank_avg(const EvalContext&, Args);
CalcResult percentile_inc(const EvalContext&, Args);
CalcResult percentile_exc(const EvalContext&, Args);
CalcResult quartile_inc(const EvalContext&, Args);
CalcResult quartile_exc(const EvalContext&, Args);
CalcResult percentrank_inc(const EvalContext&, Args);
CalcResult percentrank_exc(const EvalContext&, Args);
CalcResult frequency(const EvalContext&, Args);
CalcResult prob(const EvalContext&, Args);
// normal.cpp
CalcResult norm_dist(const EvalContext&, Args);
CalcResult norm_inv(const EvalContext&, Args);
CalcResult norm_s_dist(const EvalContext&, Args);
CalcResult normsdist(const EvalContext&, Args);
CalcResult norm_s_inv_fn(const EvalContext&, Args);
CalcResult lognorm_dist(const EvalContext&, Args);
CalcResult lognormdist(const EvalContext&, Args);
CalcResult lognorm_inv(const EvalContext&, Args);
CalcResult standardize(const EvalContext&, Args);
CalcResult phi(const EvalContext&, Args);
CalcResult gauss(const EvalContext&, Args);
CalcResult fisher(const EvalContext&, Args);
CalcResult fisherinv(const EvalContext&, Args);
// gamma_beta.cpp
CalcResult gamma_fn(const EvalContext&, Args);
CalcResult gammaln(const EvalContext&, Args);
CalcResult gamma_dist(const EvalContext&, Args);
CalcResult gamma_inv_fn(const EvalContext&, Args);
CalcResult expon_dist(const EvalContext&, Args);
CalcResult chisq_dist(const EvalContext&, Args);
CalcResult chisq_dist_rt(const EvalContext&, Args);
CalcResult chisq_inv(const EvalContext&, Args);
CalcResult chisq_inv_rt(const EvalContext&, Args);
CalcResult weibull_dist(const EvalContext&, Args);
CalcResult beta_dist(const EvalContext&, Args);
CalcResult betadist(const EvalContext&, Args);
CalcResult beta_inv(const EvalContext&, Args);
// f_t.cpp
CalcResult f_dist(const EvalContext&, Args);
CalcResult f_dist_rt(const EvalContext&, Args);
CalcResult f_inv(const EvalContext&, Args);
CalcResult f_inv_rt(const EvalContext&, Args);
CalcResult t_dist(const EvalContext&, Args);
CalcResult t_dist_2t(const EvalContext&, Args);
CalcResult t_dist_rt(const EvalContext&, Args);
CalcResult tdist(const EvalContext&, Args);
CalcResult t_inv(const EvalContext&, Args);
CalcResult t_inv_2t(const EvalContext&, Args);
// discrete.cpp
CalcResult binom_dist(const EvalContext&, Args);
CalcResult binom_dist_range(const EvalContext&, Args);
CalcResult binom_inv(const EvalContext&, Args);
CalcResult hypgeom_dist(const EvalContext&, Args);
CalcResult hypgeomdist(const EvalContext&, Args);
CalcResult negbinom_dist(const EvalContext&, Args);
CalcResult negbinomdist(const EvalContext&, Args);
CalcResult poisson_dist(const EvalContext&, Args);
// hypothesis.cpp
CalcResult chisq_test(const EvalContext&, Args);
CalcResult f_test(const EvalContext&, Args);
CalcResult t_test(const EvalContext&, Args);
CalcResult z_test(const EvalContext&, Args);
CalcResult confidence_norm(const EvalContext&, Args);
CalcResult confidence_t(const EvalContext&, Args);
// paired.cpp
CalcResult covariance_p(const EvalContext&, Args);
CalcResult covariance_s(const EvalContext&, Args);
CalcResult correl(const EvalContext&, Args);
CalcResult rsq(const EvalContext&, Args);
CalcResult slope(const EvalContext&, Args);
CalcResult intercept(const EvalContext&, Args);
CalcResult forecast_linear(const EvalContext&, Args);
CalcResult steyx(const EvalContext&, Args);
// regression.cpp
CalcResult linest(const EvalContext&, Args);
CalcResult logest(const EvalContext&, Args);
CalcResult trend(const EvalContext&, Args);
CalcResult growth(const EvalContext&, Args);
// conditional.cpp
CalcResult maxifs(const EvalContext&, Args);
CalcResult minifs(const EvalContext&, Args);

}  // namespace movir::calc::stat
