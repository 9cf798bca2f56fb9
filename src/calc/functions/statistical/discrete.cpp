// Discrete distributions: BINOM.DIST, BINOM.DIST.RANGE, BINOM.INV,
// HYPGEOM.DIST, NEGBINOM.DIST and POISSON.DIST.
//
// Counts are truncated toward zero and held as 64-bit integers (saturating).
// Single probabilities are computed in logarithms; the binomial and Poisson
// distribution functions come from one incomplete beta or gamma evaluation.
// The cumulative sums add one term per count, and counts reach 2^63 - 1, so
// they are bounded: terms the distribution makes 0 are skipped, and past
// kMaxTerms remaining terms a closed form answers (or "#NUM!" where none is
// at hand). No loop counter steps past its last count.
#include <algorithm>
#include <cmath>

#include "calc/coerce.h"
#include "calc/functions/statistical/special.h"
#include "calc/functions/statistical/statistical.h"

namespace movir::calc::stat {

namespace {

constexpr std::int64_t kMaxTerms = 1'000'000;

// Number of counts in [lo, hi], saturating (hi >= lo).
std::uint64_t span_size(std::int64_t lo, std::int64_t hi) { return std::uint64_t(hi) - std::uint64_t(lo) + 1; }

// The binomial probability of exactly k successes in n trials (0 < p < 1).
double binom_term(double k, double n, double ln_p, double ln_q) {
  return std::exp(ln_gamma(n + 1) - ln_gamma(k + 1) - ln_gamma(n - k + 1) + k * ln_p + (n - k) * ln_q);
}

// The probability of at most k successes in n trials, 0 <= k <= n.
double binom_cdf(std::int64_t k, std::int64_t n, double p) {
  if (k == n) return 1;
  if (p == 0) return 1;
  if (p == 1) return 0;
  return binomial_cdf(k, n, p);
}

double hypgeom_term(std::int64_t M, std::int64_t n, std::int64_t N, std::int64_t i) {
  if (i < 0 || i > M || i > n || N - M < n - i) return 0;
  auto ln_c = [](double a, double b) { return ln_gamma(a + 1) - ln_gamma(b + 1) - ln_gamma(a - b + 1); };
  return std::exp(ln_c(double(M), double(i)) + ln_c(double(N - M), double(n - i)) - ln_c(double(N), double(n)));
}

double negbinom_term(std::int64_t r, double p, std::int64_t i) {
  if (i < 0) return 0;
  // r + i is formed in double: the integers may sum past 2^63.
  double ri = double(r) + double(i);
  return std::exp(ln_gamma(ri) - ln_gamma(double(i) + 1) - ln_gamma(double(r)) + double(r) * std::log(p) +
                  double(i) * std::log(1 - p));
}

// A count argument: read, truncated, converted saturating.
Result<std::int64_t, ErrorCode> count_arg(const EvalContext& ctx, const Arg& a) {
  auto x = stat_number_arg(ctx, a);
  if (!x) return err(x.error());
  return saturating_i64(*x);
}

}  // namespace

CalcResult binom_dist(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<4>(ctx, args);
  if (!a) return a.error();
  double k = std::trunc((*a)[0]), n = std::trunc((*a)[1]), p = (*a)[2];
  bool cumulative = (*a)[3] != 0;
  if (p > 1 || k < 0 || k > n || p < 0) return ErrorCode::Num;
  std::int64_t ki = saturating_i64(k), ni = saturating_i64(n);
  if (cumulative) return finite_number(binom_cdf(ki, ni, p));
  if (p == 0) return Value::number(ki == 0 ? 1 : 0);
  if (p == 1) return Value::number(ki == ni ? 1 : 0);
  return finite_number(binom_term(double(ki), double(ni), std::log(p), std::log(1 - p)));
}

CalcResult binom_dist_range(const EvalContext& ctx, Args args) {
  auto n = count_arg(ctx, args[0]);
  if (!n) return n.error();
  auto pr = stat_number_arg(ctx, args[1]);
  if (!pr) return pr.error();
  auto s = count_arg(ctx, args[2]);
  if (!s) return s.error();
  std::int64_t s2 = *s;
  if (args.size() > 3) {
    auto v = count_arg(ctx, args[3]);
    if (!v) return v.error();
    s2 = *v;
  }
  double p = *pr;
  if (*n < 0 || s2 > *n || p < 0 || p > 1 || *s < 0 || *s > *n || s2 < *s) return ErrorCode::Num;
  if (span_size(*s, s2) > std::uint64_t(kMaxTerms)) {
    // The difference of the distribution function at both ends.
    double below = *s == 0 ? 0 : binom_cdf(*s - 1, *n, p);
    return finite_number(binom_cdf(s2, *n, p) - below);
  }
  double ln_p = std::log(p), ln_q = std::log(1 - p);
  double sum = 0;
  for (std::int64_t k = *s;; ++k) {
    double term;
    if (p == 0) term = k == 0 ? 1 : 0;
    else if (p == 1) term = k == *n ? 1 : 0;
    else term = binom_term(double(k), double(*n), ln_p, ln_q);
    sum += term;
    if (k == s2) break;
  }
  return finite_number(sum);
}

CalcResult binom_inv(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  double n = std::trunc((*a)[0]), p = (*a)[1], alpha = (*a)[2];
  if (n < 0 || p < 0 || alpha >= 1 || p > 1 || alpha <= 0) return ErrorCode::Num;
  std::int64_t ni = saturating_i64(n);
  if (ni == 0) return Value::number(0);
  std::int64_t lo = 0, hi = ni;
  while (lo < hi) {
    std::int64_t mid = lo + (hi - lo) / 2;  // no overflow near 2^63
    double c = binom_cdf(mid, ni, p);
    if (alpha > c) lo = mid + 1;
    else hi = mid;
  }
  return Value::number(double(lo));
}

CalcResult hypgeom_dist(const EvalContext& ctx, Args args) {
  std::int64_t c[4];
  for (int i = 0; i < 4; ++i) {
    auto v = count_arg(ctx, args[std::size_t(i)]);
    if (!v) return v.error();
    c[i] = *v;
  }
  auto cum = stat_number_arg(ctx, args[4]);
  if (!cum) return cum.error();
  auto [k, n, M, N] = c;
  if (k < 0 || n < 0 || M < 0 || N < 0 || k > n || M > N || n > N) return ErrorCode::Num;
  if (*cum == 0) return finite_number(hypgeom_term(M, n, N, k));
  // Terms outside [max(0, n - (N - M)), min(k, M, n)] are 0.
  std::int64_t lo = std::max<std::int64_t>(0, n - (N - M));
  std::int64_t hi = std::min({k, M, n});
  if (hi < lo) return Value::number(0);
  if (span_size(lo, hi) > std::uint64_t(kMaxTerms)) return ErrorCode::Num;
  double sum = 0;
  for (std::int64_t i = lo;; ++i) {
    sum += hypgeom_term(M, n, N, i);
    if (i == hi) break;
  }
  return finite_number(sum);
}

CalcResult negbinom_dist(const EvalContext& ctx, Args args) {
  auto k = count_arg(ctx, args[0]);
  if (!k) return k.error();
  auto r = count_arg(ctx, args[1]);
  if (!r) return r.error();
  auto pr = stat_number_arg(ctx, args[2]);
  if (!pr) return pr.error();
  auto cum = stat_number_arg(ctx, args[3]);
  if (!cum) return cum.error();
  double p = *pr;
  bool cumulative = *cum != 0;
  if (p > 1 || *k < 0 || *r < 0 || p < 0) return ErrorCode::Num;
  // With p = 0 no success ever comes: every count of failures has probability 0.
  if (p == 0) return Value::number(0);
  if (p == 1) return Value::number(*k == 0 || cumulative ? 1 : 0);
  if (!cumulative) return finite_number(negbinom_term(*r, p, *k));
  if (span_size(0, *k) > std::uint64_t(kMaxTerms)) {
    // P(at most k failures) = I_p(r, k + 1).
    return finite_number(beta_inc(double(*r), double(*k) + 1, p));
  }
  double sum = 0;
  for (std::int64_t i = 0;; ++i) {
    sum += negbinom_term(*r, p, i);
    if (i == *k) break;
  }
  return finite_number(sum);
}

CalcResult hypgeomdist(const EvalContext& ctx, Args args) {
  return call_with_default_arg(ctx, args, false, hypgeom_dist);
}

CalcResult negbinomdist(const EvalContext& ctx, Args args) {
  return call_with_default_arg(ctx, args, false, negbinom_dist);
}

CalcResult poisson_dist(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a.error();
  double x = std::trunc((*a)[0]), mean = (*a)[1];
  bool cumulative = (*a)[2] != 0;
  if (x < 0 || mean < 0) return ErrorCode::Num;
  double k = double(saturating_i64(x));
  if (cumulative) return finite_number(gamma_q(k + 1, mean));
  if (mean == 0) return Value::number(k == 0 ? 1 : 0);
  return finite_number(std::exp(k * std::log(mean) - mean - ln_gamma(k + 1)));
}

}  // namespace movir::calc::stat
