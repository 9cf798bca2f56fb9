// The F and Student t distributions: F.DIST, F.DIST.RT, F.INV, F.INV.RT,
// T.DIST, T.DIST.2T, T.DIST.RT, TDIST, T.INV and T.INV.2T.
//
// Probabilities come from the incomplete beta function, densities from
// ln Γ; quantiles bisect a fixed number of times. A probability of 1 whose
// quantile is infinite is "#NUM!" rather than the last bisection point.
#include <cmath>

#include "calc/coerce.h"
#include "calc/functions/statistical/special.h"
#include "calc/functions/statistical/statistical.h"

namespace movir::calc::stat {

namespace {

constexpr double kPi = 3.141592653589793;

// The two-tailed probability of |t| with df degrees of freedom: I_z(df/2, 1/2)
// with z = df / (df + t^2), whose complement t^2 / (df + t^2) is passed as is.
double t_two_tailed(double t, double df) {
  double s = df + t * t;
  return beta_inc(df / 2, 0.5, df / s, t * t / s);
}

}  // namespace

Result<double, ErrorCode> student_t_inv(double p, double df) {
  if (p <= 0 || p > 1 || df < 1) return err(ErrorCode::Num);
  double x = beta_inverse(df / 2, 0.5, p);
  return std::sqrt(df * (1 - x) / x);
}

CalcResult f_dist(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<4>(ctx, args);
  if (!a) return a.error();
  auto [x, d1, d2, cumulative] = *a;
  if (x < 0 || d1 <= 0 || d2 <= 0) return ErrorCode::Num;
  if (cumulative != 0) return finite_number(beta_inc(d1 / 2, d2 / 2, d1 * x / (d1 * x + d2), d2 / (d1 * x + d2)));
  double p = d1 / 2, q = d2 / 2;
  return finite_number(std::exp(p * std::log(d1 / d2) + (p - 1) * std::log(x) -
                                (ln_gamma(p) + ln_gamma(q) - ln_gamma(p + q)) -
                                (p + q) * std::log(1 + d1 * x / d2)));
}

CalcResult f_dist_rt(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  auto [x, d1, d2] = *a;
  if (x < 0 || d1 <= 0 || d2 <= 0) return ErrorCode::Num;
  return finite_number(beta_inc(d2 / 2, d1 / 2, d2 / (d2 + d1 * x), d1 * x / (d2 + d1 * x)));
}

CalcResult f_inv(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  auto [p, d1, d2] = *a;
  if (p < 0 || p >= 1 || d1 <= 0 || d2 <= 0) return ErrorCode::Num;
  if (p == 0) return Value::number(0);
  double y = beta_inverse(d1 / 2, d2 / 2, p);
  return finite_number(d2 * y / ((1 - y) * d1));
}

CalcResult f_inv_rt(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  auto [p, d1, d2] = *a;
  if (p <= 0 || p > 1 || d1 <= 0 || d2 <= 0) return ErrorCode::Num;
  if (p == 1) return Value::number(0);
  double y = beta_inverse(d2 / 2, d1 / 2, p);
  return finite_number((1 - y) * d2 / (d1 * y));
}

CalcResult t_dist(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  auto [x, df, cumulative] = *a;
  if (df < 1) return ErrorCode::Num;
  if (cumulative != 0) {
    double tail = 0.5 * t_two_tailed(x, df);
    return finite_number(x >= 0 ? 1 - tail : tail);
  }
  return finite_number(std::exp(ln_gamma((df + 1) / 2) - ln_gamma(df / 2) - 0.5 * std::log(kPi * df) -
                                ((df + 1) / 2) * std::log(1 + x * x / df)));
}

CalcResult t_dist_2t(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<2>(ctx, args);
  if (!a) return a.error();
  auto [x, df] = *a;
  if (x < 0 || df < 1) return ErrorCode::Num;
  return finite_number(t_two_tailed(x, df));
}

CalcResult t_dist_rt(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<2>(ctx, args);
  if (!a) return a.error();
  double x = (*a)[0], df = std::trunc((*a)[1]);
  if (x < 0 || df < 1) return ErrorCode::Num;
  return finite_number(0.5 * t_two_tailed(x, df));
}

CalcResult tdist(const EvalContext& ctx, Args args) {
  // The tails are read first: they choose the function that reads the rest.
  auto tails = stat_number_arg(ctx, args[2]);
  if (!tails) return tails.error();
  std::int64_t t = saturating_i64(*tails);
  if (t == 1) return t_dist_rt(ctx, args.first(2));
  if (t == 2) return t_dist_2t(ctx, args.first(2));
  return ErrorCode::Num;
}

CalcResult t_inv(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<2>(ctx, args);
  if (!a) return a.error();
  auto [p, df] = *a;
  if (p <= 0 || p >= 1 || df < 1) return ErrorCode::Num;
  if (p == 0.5) return Value::number(0);  // the median is exactly 0
  double q = p >= 0.5 ? p : 1 - p;
  // The distribution function on t >= 0, where it increases.
  auto upper_cdf = [df](double t) { return 1 - 0.5 * t_two_tailed(t, df); };
  double hi = 1;
  if (q > upper_cdf(hi)) {
    for (int i = 0; i < 64; ++i) {
      hi = hi + hi;
      if (!(q > upper_cdf(hi))) break;
    }
  }
  double lo = 0;
  for (int i = 0; i < 100; ++i) {
    double mid = (lo + hi) / 2;
    if (upper_cdf(mid) < q) lo = mid;
    else hi = mid;
  }
  double t = (lo + hi) / 2;
  return finite_number(p < 0.5 ? -t : t);
}

CalcResult t_inv_2t(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<2>(ctx, args);
  if (!a) return a.error();
  auto x = student_t_inv((*a)[0], std::trunc((*a)[1]));
  if (!x) return x.error();
  return finite_number(*x);
}

}  // namespace movir::calc::stat
