// The gamma family and its relatives: GAMMA, GAMMALN, the gamma, exponential,
// chi-square, Weibull and beta distributions and their quantiles.
//
// Quantiles search by bracketing and a fixed number of bisections, so a call
// costs the same whatever the data; a probability of 1 whose quantile is
// infinite is "#NUM!" rather than the last bisection point.
#include <cmath>

#include "calc/functions/statistical/special.h"
#include "calc/functions/statistical/statistical.h"

namespace movir::calc::stat {

namespace {

// Enters the chi-square density as kMinusLn2 * h, the logarithm of its factor 2^(-k/2).
constexpr double kMinusLn2 = -0.6931471805599453;

// The chi-square quantile: gamma_inv's bracketing and bisection run on the
// chi-square variable itself.
double chisq_search(double t, double k) {
  double h = k * 0.5;
  // The first upper bound is the mean, k, but at least 1, so a tiny k still starts from a bound
  // that doubling moves quickly.
  double hi = k > 1 ? k : 1;
  // The distribution function at x is gamma_p(k/2, x/2), which grows with x, so doubling hi until
  // it reaches t brackets the quantile. With k = 4 and t = 0.95 it is 0.594 at 4, 0.908 at 8 and
  // 0.997 at 16, so hi stops at 16.
  if (t > gamma_p(h, hi * 0.5)) {
    for (int i = 0; i < 64; ++i) {
      hi = hi + hi;
      if (t <= gamma_p(h, hi * 0.5)) break;
    }
  }
  double lo = 0;
  // Once bracketed, the function stays below t at a nonzero lo and at or above t at hi. Each pass
  // halves the gap, so a bracket of 16 ends about 1e-29 wide, or as narrow as doubles allow.
  for (int i = 0; i < 100; ++i) {
    double mid = (lo + hi) * 0.5;
    if (t > gamma_p(h, mid * 0.5)) lo = mid;
    else hi = mid;
  }
  return (lo + hi) * 0.5;
}

}  // namespace

CalcResult gamma_fn(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<1>(ctx, args);
  if (!a) return a.error();
  return finite_number(gamma_value((*a)[0]));
}

CalcResult gammaln(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<1>(ctx, args);
  if (!a) return a.error();
  double x = (*a)[0];
  if (x <= 0) return ErrorCode::Num;
  return finite_number(ln_gamma(x));
}

CalcResult gamma_dist(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<4>(ctx, args);
  if (!a) return a.error();
  auto [x, alpha, beta, cumulative] = *a;
  if (x < 0 || alpha <= 0 || beta <= 0) return ErrorCode::Num;
  if (cumulative != 0) return finite_number(gamma_p(alpha, x / beta));
  // The general formula would take ln 0 here, and for alpha = 1 multiply it by 0, giving NaN. The
  // limits are used instead: 1 / beta at alpha = 1, infinite below it, 0 above.
  if (x == 0) {
    if (alpha == 1) return finite_number(1 / beta);
    if (alpha < 1) return ErrorCode::Num;
    return Value::number(0);
  }
  // Summing logarithms and exponentiating once keeps large powers and Γ(alpha) from overflowing on
  // their own.
  return finite_number(std::exp(((std::log(x) * (alpha - 1) - x / beta) - std::log(beta) * alpha) - ln_gamma(alpha)));
}

CalcResult gamma_inv_fn(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  auto [p, alpha, beta] = *a;
  if (p <= 0 || p >= 1 || alpha <= 0 || beta <= 0) return ErrorCode::Num;
  // The quantile is found for scale 1, and beta then stretches it.
  return finite_number(beta * gamma_inv(p, alpha, alpha));
}

CalcResult expon_dist(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  auto [x, lambda, cumulative] = *a;
  if (x < 0 || lambda <= 0) return ErrorCode::Num;
  double e = std::exp(x * -lambda);
  return finite_number(cumulative != 0 ? 1 - e : lambda * e);
}

CalcResult chisq_dist(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  auto [x, k, cumulative] = *a;
  if (x < 0 || k <= 0) return ErrorCode::Num;
  double h = k * 0.5;
  if (cumulative != 0) return finite_number(gamma_p(h, x * 0.5));
  // At x = 0, ln x is -inf: 0 for k > 2, not finite (so "#NUM!") below.
  return finite_number(std::exp(((std::log(x) * (h - 1) + x * -0.5) + kMinusLn2 * h) - ln_gamma(h)));
}

CalcResult chisq_dist_rt(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<2>(ctx, args);
  if (!a) return a.error();
  // Truncation comes before the range check: 2.9 counts as 2, while 0.9 becomes 0 and is refused.
  double x = (*a)[0], k = std::trunc((*a)[1]);
  if (x < 0 || k < 1) return ErrorCode::Num;
  // The upper tail is asked for directly, since 1 - gamma_p would cancel to 0 far out.
  return finite_number(gamma_q(k * 0.5, x * 0.5));
}

CalcResult chisq_inv(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<2>(ctx, args);
  if (!a) return a.error();
  auto [p, k] = *a;
  if (p <= 0 || p >= 1 || k <= 0) return ErrorCode::Num;
  return finite_number(chisq_search(p, k));
}

CalcResult chisq_inv_rt(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<2>(ctx, args);
  if (!a) return a.error();
  double p = (*a)[0], k = std::trunc((*a)[1]);
  if (p <= 0 || p > 1 || k < 1) return ErrorCode::Num;
  // Searching for probability 0 would only keep halving hi and end on a tiny positive number.
  if (p == 1) return Value::number(0);  // the quantile is exactly 0
  // A right tail of 0.05 is a left tail of 0.95, which is what the search expects.
  return finite_number(chisq_search(1 - p, k));
}

CalcResult weibull_dist(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<4>(ctx, args);
  if (!a) return a.error();
  auto [x, alpha, beta, cumulative] = *a;
  if (x < 0 || alpha <= 0 || beta <= 0) return ErrorCode::Num;
  double t = std::pow(x / beta, alpha);
  if (cumulative != 0) return finite_number(1 - std::exp(-t));
  // At x = 0 the power is infinite for alpha < 1, so the result is not finite, and 1 for alpha =
  // 1, which gives 1 / beta.
  return finite_number((std::pow(x / beta, alpha - 1) * (alpha / beta)) * std::exp(-t));
}

CalcResult beta_dist(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<4>(ctx, args);
  if (!a) return a.error();
  auto [x, alpha, beta, cumulative] = *a;
  // The bounds are read in their turn; a missing upper bound is 1.
  double lower = 0, upper = 1;
  if (args.size() > 4) {
    auto l = stat_number_arg(ctx, args[4]);
    if (!l) return l.error();
    lower = *l;
  }
  if (args.size() > 5) {
    auto u = stat_number_arg(ctx, args[5]);
    if (!u) return u.error();
    upper = *u;
  }
  // Reversed bounds need no test of their own: no x can be both at least lower and at most upper
  // then.
  if (alpha <= 0 || beta <= 0 || lower == upper || x < lower || x > upper) return ErrorCode::Num;
  double z = (x - lower) / (upper - lower);
  // The complement is formed from upper - x, not 1 - z, to keep its digits when x is close to
  // upper.
  if (cumulative != 0) return finite_number(beta_inc(alpha, beta, z, (upper - x) / (upper - lower)));
  double s = (beta - 1) * std::log(1 - z) + (alpha - 1) * std::log(z);
  double l = (ln_gamma(beta) + ln_gamma(alpha)) - ln_gamma(alpha + beta);
  // Stretching the unit interval divides the density by its width: alpha = beta = 1 on 1 to 5
  // gives 0.25 at x = 3.
  return finite_number(std::exp((s - l) - std::log(upper - lower)));
}

CalcResult betadist(const EvalContext& ctx, Args args) {
  // BETA.DIST with TRUE inserted as the cumulative flag, before the bounds.
  std::vector<Arg> copy(args.begin(), args.end());
  // Needs at least three arguments. A lower bound at position 3 moves to 4 and an upper one to 5,
  // where beta_dist looks for them.
  copy.insert(copy.begin() + 3, Arg::of_value(Value::boolean(true)));
  return beta_dist(ctx, copy);
}

CalcResult beta_inv(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  auto [p, alpha, beta] = *a;
  double lower = 0, upper = 1;
  if (args.size() > 3) {
    auto l = stat_number_arg(ctx, args[3]);
    if (!l) return l.error();
    lower = *l;
  }
  if (args.size() > 4) {
    auto u = stat_number_arg(ctx, args[4]);
    if (!u) return u.error();
    upper = *u;
  }
  // A probability of 1 is allowed, unlike in gamma_inv_fn, because the distribution ends at a
  // finite upper bound.
  if (p <= 0 || p > 1 || alpha <= 0 || beta <= 0 || lower == upper) return ErrorCode::Num;
  // The quantile on 0 to 1 is mapped onto the bounds: 0.25 between 2 and 6 becomes 3.
  return finite_number((upper - lower) * beta_inverse(alpha, beta, p) + lower);
}

}  // namespace movir::calc::stat
