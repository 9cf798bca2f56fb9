// The normal family: NORM.DIST, NORM.INV, NORM.S.DIST, NORM.S.INV, the
// lognormal distribution, STANDARDIZE, PHI, GAUSS, FISHER and FISHERINV.
// Every probability comes from Φ and every quantile from its inverse.
#include <cmath>

#include "calc/functions/statistical/special.h"
#include "calc/functions/statistical/statistical.h"

namespace movir::calc::stat {

namespace {

// √(2π) one unit in the last place above the nearest double: the densities
// share the constant the quantile's refinement uses.
constexpr double kSqrt2Pi = 2.5066282746310007;

double density(double z) { return std::exp(z * z * -0.5) / kSqrt2Pi; }

}  // namespace

CalcResult norm_dist(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<4>(ctx, args);
  if (!a) return a.error();
  auto [x, mean, sd, cumulative] = *a;
  if (sd <= 0) return ErrorCode::Num;
  double z = (x - mean) / sd;
  return finite_number(cumulative != 0 ? norm_s_cdf(z) : density(z) / sd);
}

CalcResult norm_inv(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  auto [p, mean, sd] = *a;
  if (p <= 0 || p >= 1 || sd <= 0) return ErrorCode::Num;
  return finite_number(mean + sd * norm_s_inv(p));
}

CalcResult norm_s_dist(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<2>(ctx, args);
  if (!a) return a.error();
  auto [z, cumulative] = *a;
  return finite_number(cumulative != 0 ? norm_s_cdf(z) : density(z));
}

CalcResult normsdist(const EvalContext& ctx, Args args) { return call_with_default_arg(ctx, args, true, norm_s_dist); }

CalcResult norm_s_inv_fn(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<1>(ctx, args);
  if (!a) return a.error();
  double p = (*a)[0];
  if (p <= 0 || p >= 1) return ErrorCode::Num;
  return finite_number(norm_s_inv(p));
}

CalcResult lognorm_dist(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<4>(ctx, args);
  if (!a) return a.error();
  auto [x, mean, sd, cumulative] = *a;
  if (x <= 0 || sd <= 0) return ErrorCode::Num;
  double z = (std::log(x) - mean) / sd;
  if (cumulative != 0) return finite_number(norm_s_cdf(z));
  return finite_number(std::exp(z * z * -0.5) / ((x * sd) * kSqrt2Pi));
}

CalcResult lognormdist(const EvalContext& ctx, Args args) {
  return call_with_default_arg(ctx, args, true, lognorm_dist);
}

CalcResult lognorm_inv(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  auto [p, mean, sd] = *a;
  if (p <= 0 || p >= 1 || sd <= 0) return ErrorCode::Num;
  return finite_number(std::exp(norm_s_inv(p) * sd + mean));
}

CalcResult standardize(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  auto [x, mean, sd] = *a;
  if (sd <= 0) return ErrorCode::Num;
  return finite_number((x - mean) / sd);
}

CalcResult phi(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<1>(ctx, args);
  if (!a) return a.error();
  return finite_number(density((*a)[0]));
}

CalcResult gauss(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<1>(ctx, args);
  if (!a) return a.error();
  double z = (*a)[0];
  // Beyond 10 standard deviations Φ(z) - 0.5 is ±0.5 in double; answering
  // that directly also covers the z whose square would overflow inside Φ.
  if (std::fabs(z) > 10) return Value::number(std::copysign(0.5, z));
  return finite_number(norm_s_cdf(z) + -0.5);
}

CalcResult fisher(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<1>(ctx, args);
  if (!a) return a.error();
  double x = (*a)[0];
  if (std::fabs(x) >= 1) return ErrorCode::Num;
  return finite_number(0.5 * std::log((1 + x) / (1 - x)));
}

CalcResult fisherinv(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<1>(ctx, args);
  if (!a) return a.error();
  return finite_number(std::tanh((*a)[0]));
}

}  // namespace movir::calc::stat
