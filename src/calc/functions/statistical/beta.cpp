// The regularized incomplete beta function I_x(a, b) and the binomial
// distribution function, to the last digit or two of a double.
//
// Integer parameters make I_x(a, b) the upper tail of a binomial sum,
// P(K >= a) for K of a + b - 1 trials with success x; a short sum is added
// term by term, so sums of exact terms (halves, quarters, ...) are exact and
// BINOM.DIST(2, 5, 0.5, TRUE) is 0.5. Otherwise the continued fraction of
// Lentz's method runs after a prefactor x^a y^b / B(a, b) that is formed
// around the mode a / (a + b), where the powers and the gamma functions
// cancel, with Stirling's series for large parameters. Both are carried in
// the platform's extended precision (the x87 80-bit format on x86): the
// hundreds of continued-fraction steps of large parameters and the cancelling
// logarithms then keep the double result to its last bit or two. Where long
// double is double, the results lose a few digits for large parameters only.
#include <cmath>
#include <cstdint>
#include <optional>

#include "calc/functions/statistical/special.h"

namespace movir::calc::stat {

namespace {

using Wide = long double;

constexpr Wide kTwoPi = 6.283185307179586476925286766559L;
constexpr Wide kSqrtPi = 1.772453850905516027298167483341L;
// Below this, a parameter's gamma function is the platform's; from it on,
// Stirling's series with eight terms is exact to far below a unit in the
// last place.
constexpr double kStirlingFrom = 16;
// Binomial sums of at most this many trials are added term by term.
constexpr std::int64_t kMaxSumTrials = 256;
constexpr int kMaxSteps = 10'000;

// Stirling's correction S(z) = ln Γ(z) - ((z - 1/2) ln z - z + ln(2π)/2) for
// z >= kStirlingFrom: the series Σ B(2k) / (2k (2k - 1) z^(2k-1)).
Wide stirling_tail(Wide z) {
  Wide r = 1 / z, r2 = r * r;
  constexpr Wide kTerms[] = {1.0L / 12,   -1.0L / 360,          1.0L / 1260, -1.0L / 1680,
                             1.0L / 1188, -691.0L / 360360, 1.0L / 156,  -3617.0L / 122400};
  Wide sum = 0;
  for (int k = 7; k >= 0; --k) sum = sum * r2 + kTerms[k];
  return r * sum;
}

// Γ(z) for the small z of the prefactor (below 2 kStirlingFrom): whole and
// half-whole z (the parameters of the t, F and binomial distributions) as
// products from Γ(1) = 1 and Γ(1/2) = √π, other z as the platform gives it.
Wide small_gamma(Wide z) {
  const bool whole = z == std::trunc(z);
  if (!whole && 2 * z != std::trunc(2 * z)) return std::tgamma(z);
  Wide g = whole ? 1 : kSqrtPi;
  for (Wide t = whole ? 1 : 0.5L; t < z; t += 1) g *= t;
  return g;
}

// a ln(u (a + o) / a), given d = u (a + o) - a: through d near the mode,
// where the ratio is close to 1, and through ln u away from it.
Wide scaled_log(Wide a, Wide o, Wide u, Wide d) {
  if (std::fabs(d) <= 0.5L * a) return a * std::log1p(d / a);
  return a * (std::log(u) + std::log1p(o / a));
}

// x^a y^b / B(a, b) for 0 < x < 1 and y = 1 - x.
Wide prefactor(Wide a, Wide b, Wide x, Wide y) {
  const Wide c = a + b;
  if (a >= kStirlingFrom && b >= kStirlingFrom) {
    // ln Γ(c) - ln Γ(a) - ln Γ(b) by Stirling: the large terms become
    // a ln(x c / a) + b ln(y c / b), both small near the mode.
    Wide d = x * b - a * y;  // x c - a
    Wide e = scaled_log(a, b, x, d) + scaled_log(b, a, y, -d);
    return std::exp(e + (stirling_tail(c) - stirling_tail(a) - stirling_tail(b))) * std::sqrt(a * b / (kTwoPi * c));
  }
  if (a >= kStirlingFrom || b >= kStirlingFrom) {
    // One large parameter L with its base u, one small s with its base v:
    // Γ(c) / Γ(L) by Stirling, Γ(s) as the platform gives it.
    const bool a_large = a >= kStirlingFrom;
    Wide L = a_large ? a : b, s = a_large ? b : a;
    Wide u = a_large ? x : y, v = a_large ? y : x;
    Wide d = s - v * c;  // u c - L
    Wide e = scaled_log(L, s, u, d) - 0.5L * std::log1p(s / L) - s + (stirling_tail(c) - stirling_tail(L));
    return std::exp(e + s * std::log(v * c)) / small_gamma(s);
  }
  return std::exp(a * std::log(x) + b * std::log(y)) * (small_gamma(c) / (small_gamma(a) * small_gamma(b)));
}

// Lentz's continued fraction of I_x(a, b) (its factor after the prefactor / a).
Wide continued_fraction(Wide a, Wide b, Wide x) {
  constexpr Wide kFloor = 1e-300L;
  auto inverted = [](Wide d) { return std::fabs(d) < kFloor ? 1 / kFloor : 1 / d; };
  auto floored = [](Wide c) { return std::fabs(c) < kFloor ? kFloor : c; };
  const Wide qab = a + b, qap = a + 1, qam = a - 1;
  Wide c = 1;
  Wide d = inverted(1 - qab * x / qap);
  Wide h = d;
  for (int m = 1; m <= kMaxSteps; ++m) {
    const Wide m2 = 2.0L * m;
    Wide aa = (b - m) * m * x / ((qam + m2) * (a + m2));
    d = inverted(aa * d + 1);
    c = floored(aa / c + 1);
    h = h * (d * c);
    aa = (m + qab) * (-(a + m)) * x / ((m2 + qap) * (a + m2));
    d = inverted(aa * d + 1);
    c = floored(aa / c + 1);
    const Wide del = d * c;
    h = h * del;
    // A few units in the last place of the wide format.
    if (std::fabs(del - 1) < 1e-17L) break;
  }
  return h;
}

// P(K <= k), K of n trials with success p, by adding the terms of the smaller
// tail (the other tail is taken from 1 when it is the larger). Each term
// comes from its neighbour by one ratio. None when a first term underflows.
std::optional<Wide> binomial_sum(std::int64_t k, std::int64_t n, Wide wp, Wide wq) {
  if (Wide(k) < Wide(n) * wp) {
    Wide t = std::pow(wq, Wide(n));  // K = 0
    if (!std::isnormal(t)) return std::nullopt;
    const Wide ratio = wp / wq;
    Wide sum = t;
    for (std::int64_t j = 0; j < k; ++j) {
      t = t * Wide(n - j) / Wide(j + 1) * ratio;
      sum += t;
    }
    return sum;
  }
  Wide t = std::pow(wp, Wide(n));  // K = n
  if (!std::isnormal(t)) return std::nullopt;
  const Wide ratio = wq / wp;
  Wide sum = t;
  for (std::int64_t j = n; j > k + 1; --j) {
    t = t * Wide(j) / Wide(n - j + 1) * ratio;
    sum += t;
  }
  return 1 - sum;
}

// I_x(a, b) with y = 1 - x, both as wide as the caller can give them.
Wide incomplete_beta(double a, double b, Wide x, Wide y) {
  if (x <= 0) return 0;
  if (x >= 1 || y <= 0) return 1;
  if (a >= 1 && b >= 1 && a == std::trunc(a) && b == std::trunc(b) && a + b - 1 <= double(kMaxSumTrials)) {
    // K >= a of a + b - 1 trials with success x: at most b - 1 failures.
    if (auto v = binomial_sum(std::int64_t(b) - 1, std::int64_t(a + b) - 1, y, x)) return *v;
  }
  const Wide bt = prefactor(a, b, x, y);
  if (x < (a + 1) / (a + b + 2)) return bt * continued_fraction(a, b, x) / a;
  return 1 - bt * continued_fraction(b, a, y) / b;
}

}  // namespace

double beta_cf(double a, double b, double x) { return double(continued_fraction(a, b, x)); }

double beta_inc(double a, double b, double x, double y) { return double(incomplete_beta(a, b, x, y)); }

double binomial_cdf(std::int64_t k, std::int64_t n, double p) {
  if (k >= n) return 1;
  // 1 - p formed in the wide format is exact for p >= 2^-11 (and off by a
  // unit of its 64th bit below), so a failure's chance adds no double rounding.
  const Wide q = 1 - Wide(p);
  if (n <= kMaxSumTrials)
    if (auto v = binomial_sum(k, n, p, q)) return double(*v);
  return double(incomplete_beta(double(n - k), double(k) + 1, q, p));
}

}  // namespace movir::calc::stat
