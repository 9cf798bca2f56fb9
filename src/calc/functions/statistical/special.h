// The numerical kernels behind the statistical distributions: ln Γ and Γ,
// the regularized incomplete gamma functions P and Q, the regularized
// incomplete beta function with its continued fraction, the bisection
// searches that invert P and the incomplete beta function, and the standard
// normal distribution function with its quantile.
//
// Pure functions of doubles: no state, no errors, no allocation. Outside its
// domain a kernel yields NaN or an infinity; callers check their parameters
// first and turn any non-finite result into "#NUM!". Every series and
// continued fraction stops after 10,000 steps and every search after a fixed
// number of bisections, so costs are bounded whatever the input. Sums and
// products are written in the order that fixes the last digits (the build
// keeps -ffp-contract=off).
#pragma once

#include <cstdint>

namespace movir::calc::stat {

// ln Γ(x) for x > 0 (Lanczos, g = 7; reflection below 0.5); NaN for x <= 0.
double ln_gamma(double x);
// Γ(x); NaN at 0 and the negative integers, infinity past about 171.62.
double gamma_value(double x);
// Regularized lower incomplete gamma P(a, x); exactly 0 for x <= 0.
double gamma_p(double a, double x);
// Regularized upper incomplete gamma Q(a, x) = 1 - P(a, x); exactly 1 for x <= 0.
double gamma_q(double a, double x);
// The continued fraction of the incomplete beta function (0 < x < 1).
double beta_cf(double a, double b, double x);
// Regularized incomplete beta I_x(a, b) to the last digit or two (beta.cpp);
// exactly 0 for x <= 0, 1 for x >= 1. `y` is 1 - x as the caller knows it,
// more exactly than 1 - x can be formed when x is near 1.
double beta_inc(double a, double b, double x, double y);
inline double beta_inc(double a, double b, double x) { return beta_inc(a, b, x, 1 - x); }
// P(K <= k) for K binomial with n trials and success probability p
// (0 <= k, 0 < p < 1): an exact sum of terms where it is short, so that
// halves sum to their exact value, else I_(1-p)(n - k, k + 1).
double binomial_cdf(std::int64_t k, std::int64_t n, double p);
// The y in [0, 1] with I_y(a, b) = p: 100 bisections.
double beta_inverse(double a, double b, double p);
// The x >= 0 with P(a, x) = p: doubling from max(s, 1), then 100 bisections.
double gamma_inv(double p, double s, double a);
// Standard normal distribution function Φ(x).
double norm_s_cdf(double x);
// Standard normal quantile for 0 < p < 1 (rational start, one Halley step).
double norm_s_inv(double p);

}  // namespace movir::calc::stat
