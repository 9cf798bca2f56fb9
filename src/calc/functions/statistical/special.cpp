// Numerical kernels of the statistical distributions (see special.h).
#include "calc/functions/statistical/special.h"

#include <cmath>

namespace movir::calc::stat {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLnPi = 1.1447298858494002;
constexpr double kHalfLn2Pi = 0.9189385332046727;
constexpr double kSqrt2Pi = 2.5066282746310007;
constexpr double kMinusSqrt2 = -1.4142135623730951;

// Lentz's floor and the value an inverted quantity below it becomes.
constexpr double kFpMin = 1e-300;
// Also the starting c of the continued fraction in incomplete_gamma: it acts as infinity, so the
// first c = b + an / c is practically b.
constexpr double kFpMinInverse = 9.999999999999999e299;
constexpr double kEps = 1e-14;
constexpr int kMaxSteps = 10'000;
// Each pass halves the bracket, so 100 passes narrow it by 2^100, far more than a double's 53
// bits; the inverses therefore test no tolerance.
constexpr int kBisections = 100;
constexpr int kDoublings = 64;

// These coefficients go with the 7.5 offset in ln_gamma; changing either alone breaks the
// approximation.
constexpr double kLanczos[9] = {
    0.9999999999998099,     676.5203681218851,     -1259.1392167224028,
    771.3234287776531,      -176.6150291621406,    12.507343278686905,
    -0.13857109526572012,   9.984369578019572e-6,  1.5056327351493116e-7,
};

// Acklam's rational approximation of the normal quantile.
constexpr double kA[6] = {-39.69683028665376, 220.9460984245205, -275.9285104469687,
                          138.357751867269,   -30.66479806614716, 2.506628277459239};
constexpr double kB[5] = {-54.47609879822406, 161.5858368580409, -155.6989798598866, 66.80131188771972,
                          -13.28068155288572};
constexpr double kC[6] = {-0.007784894002430293, -0.3223964580411365, -2.400758277161838,
                          -2.549732539343734,    4.374664141464968,   2.938163982698783};
constexpr double kD[4] = {0.007784695709041462, 0.3224671290700398, 2.445134137142996, 3.754408661907416};
constexpr double kPLow = 0.02425;
constexpr double kPHigh = 0.97575;

// Lentz's guard on a denominator that came close to zero.
inline double inverted(double d) { return std::fabs(d) < kFpMin ? kFpMinInverse : 1 / d; }
inline double floored(double c) { return std::fabs(c) < kFpMin ? kFpMin : c; }

// P and Q from one body: {P, Q}.
struct GammaPair {
  double p, q;
};

// Below a + 1 the series converges fast and gives P; from there on the continued fraction gives Q.
// The other of the pair is one minus it, so a tiny upper tail comes out directly and is not lost
// to cancellation.
GammaPair incomplete_gamma(double a, double x) {
  if (x <= 0) return {0, 1};
  double gl = ln_gamma(a);
  if (x < a + 1) {
    // Sums 1/a + x/(a(a+1)) + ... For a = 1, x = 1 that is 1 + 1/2 + 1/6 + ... = 1.71828, and
    // times f = e^-1 it gives P = 0.63212.
    double ap = a, del = 1 / a, sum = del;
    for (int n = 0; n < kMaxSteps; ++n) {
      ap = ap + 1;
      del = (x / ap) * del;
      sum = sum + del;
      if (std::fabs(sum) * kEps > std::fabs(del)) break;
    }
    // Combined as logarithms because x^a and the gamma function can each overflow while their
    // quotient is still ordinary.
    double f = std::exp((std::log(x) * a - x) - gl);
    double p = f * sum;
    return {p, 1 - p};
  }
  // Here x >= a + 1, so b is at least about 2 and 1 / b needs no guard. For a = 1 the first an is
  // 0, the loop stops at once with h = 1 / x, and Q = e^-x.
  double b = (x + 1) - a, c = kFpMinInverse, d = 1 / b, h = d;
  for (int i = 1; i <= kMaxSteps; ++i) {
    double an = (i - a) * double(-i);
    b = b + 2;
    d = an * d + b;
    c = b + an / c;
    d = inverted(d);
    c = floored(c);
    double del = d * c;
    h = h * del;
    if (std::fabs(del - 1) < kEps) break;
  }
  double f = std::exp((std::log(x) * a - x) - gl);
  double q = f * h;
  return {1 - q, q};
}

}  // namespace

double ln_gamma(double x) {
  if (!(x > 0)) return NAN;
  // Reflection: 1 - x is above 0.5, so this recurses only once.
  if (x < 0.5) return (kLnPi - ln_gamma(1 - x)) - std::log(std::fabs(std::sin(x * kPi)));
  double y = x - 1;
  double s = kLanczos[0] + kLanczos[1] / (y + 1);
  s = s + kLanczos[2] / (y + 2);
  s = s + kLanczos[3] / (y + 3);
  s = s + kLanczos[4] / (y + 4);
  s = s + kLanczos[5] / (y + 5);
  s = s + kLanczos[6] / (y + 6);
  s = kLanczos[7] / (y + 7) + s;
  s = s + kLanczos[8] / (y + 8);
  double t = y + 7.5;
  return std::log(s) + ((std::log(t) * (y + 0.5) + kHalfLn2Pi) - t);
}

double gamma_value(double x) {
  if (x > 0) return std::exp(ln_gamma(x));
  if (x == std::trunc(x)) return NAN;  // 0 and the negative integers
  double s = std::sin(kPi * x);
  if (s == 0) return NAN;
  // For x = -0.5: s = -1, gamma_value(1.5) = 0.88623, result -3.54491.
  return kPi / (s * gamma_value(1 - x));  // 1 - x > 0: one level deep
}

double gamma_p(double a, double x) { return incomplete_gamma(a, x).p; }
double gamma_q(double a, double x) { return incomplete_gamma(a, x).q; }

// Bisection relies on beta_inc rising with its last argument.
double beta_inverse(double a, double b, double p) {
  double lo = 0, hi = 1;
  for (int i = 0; i < kBisections; ++i) {
    double mid = (lo + hi) * 0.5;
    if (p > beta_inc(a, b, mid)) lo = mid;
    else hi = mid;
  }
  return (lo + hi) * 0.5;
}

// s only seeds the upper end of the bracket and does not scale the result. The end is doubled
// until gamma_p there reaches p, since bisection can't find a root outside the bracket.
double gamma_inv(double p, double s, double a) {
  double hi = s > 1 ? s : 1;
  if (p > gamma_p(a, hi)) {
    for (int i = 0; i < kDoublings; ++i) {
      hi = hi + hi;
      if (p <= gamma_p(a, hi)) break;
    }
  }
  double lo = 0;
  for (int i = 0; i < kBisections; ++i) {
    double mid = (lo + hi) * 0.5;
    if (p > gamma_p(a, mid)) lo = mid;
    else hi = mid;
  }
  return (lo + hi) * 0.5;
}

double norm_s_cdf(double x) {
  double w = x / kMinusSqrt2;
  double q = gamma_q(0.5, w * w);
  // erfc(w) is Q(1/2, w²) for w >= 0 and 2 - Q below. For x = 1: w² = 0.5, q = 0.3173, erfc =
  // 1.6827, result 0.8413.
  double erfc = w >= 0 ? q : 2 - q;
  return erfc * 0.5;
}

// p must lie strictly between 0 and 1: at either end the logarithm is infinite and the quotient
// becomes NaN.
double norm_s_inv(double p) {
  double x;
  if (p < kPLow) {
    double q = std::sqrt(std::log(p) * -2.0);
    x = (((((kC[0] * q + kC[1]) * q + kC[2]) * q + kC[3]) * q + kC[4]) * q + kC[5]) /
        ((((kD[0] * q + kD[1]) * q + kD[2]) * q + kD[3]) * q + 1);
  } else if (p <= kPHigh) {
    double q = p - 0.5, r = q * q;
    x = (((((kA[0] * r + kA[1]) * r + kA[2]) * r + kA[3]) * r + kA[4]) * r + kA[5]) * q /
        (((((kB[0] * r + kB[1]) * r + kB[2]) * r + kB[3]) * r + kB[4]) * r + 1);
  } else {
    // The upper tail mirrors the lower one: same polynomials on 1 - p, sign reversed.
    double q = std::sqrt(std::log(1 - p) * -2.0);
    x = -(((((kC[0] * q + kC[1]) * q + kC[2]) * q + kC[3]) * q + kC[4]) * q + kC[5]) /
        ((((kD[0] * q + kD[1]) * q + kD[2]) * q + kD[3]) * q + 1);
  }
  // One Halley step on Φ(x) = p.
  double w = x / kMinusSqrt2;
  double g = gamma_q(0.5, w * w);
  double e = w >= 0 ? g : 2 - g;
  // u is the error in Φ(x) divided by the normal density at x. Far out the exponential can
  // overflow; the unrefined x is then kept.
  double u = std::exp(x * x * 0.5) * ((e * 0.5 - p) * kSqrt2Pi);
  if (std::isfinite(u)) x = x - u / (x * u * 0.5 + 1);
  return x;
}

}  // namespace movir::calc::stat
