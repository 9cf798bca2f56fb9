// The error function and the Bessel functions J, Y, I and K. The Bessel
// evaluators are the classic rational and polynomial approximations (about
// seven to eight significant digits) with recurrences in the order; every
// polynomial runs by Horner's rule from its highest coefficient down, and the
// fixed decimal constants are used as written, phase shifts included.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "calc/coerce.h"
#include "calc/functions/engineering/engineering_family.h"

namespace movir::calc::eng {

namespace {

// Coefficients in ascending powers.
double horner(std::span<const double> c, double y) {
  double s = 0;
  // The index is tested before it is decremented, so the unsigned i ends the loop at zero without
  // wrapping into the body. With c = {1, 2, 3} and y = 2, s runs 3, 8, 17, which is 1 + 2*2 + 3*4.
  // An empty span gives 0.
  for (std::size_t i = c.size(); i-- > 0;) s = s * y + c[i];
  return s;
}

// ---- error function ----------------------------------------------------

double erf_series(double x) {
  // a holds the signed power x^(2i+1)/i! and s the sum of a/(2i+1). For x = 1, s goes 1, 0.6667,
  // 0.7667 and settles near 0.7468; the final factor, 2/sqrt(pi), makes that 0.8427. erf_core
  // sends only 0 to 1 here, where the alternating terms shrink from the start and cancel little.
  double a = x, s = x;
  const double x2 = x * x;
  for (int i = 1; i <= 5001; ++i) {
    a = (-x2 / i) * a;
    s = s + a / (2 * i + 1);
    if (std::fabs(a) < 1e-19 * std::max(std::fabs(s), 1.0)) break;
  }
  return s * 1.1283791670955126;
}

// 1 - erf by the continued fraction of the complementary function (modified
// Lentz), for x > 1.
double erf_continued_fraction(double x) {
  constexpr double kTiny = 1e-300;
  // f approaches the denominator x + (1/2)/(x + 1/(x + (3/2)/(x + ...))), with j/2 as the
  // successive numerators. c and d are the ratios of successive numerators and denominators, and
  // each pass multiplies f by their product.
  double f = x, c = x, d = 0;
  for (int j = 1; j <= 2000; ++j) {
    const double e = j * 0.5;
    d = x + e * d;
    c = x + e / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    if (std::fabs(d) < kTiny) d = kTiny;
    d = 1 / d;
    const double delta = c * d;
    f = f * delta;
    // Doubles next to 1 lie about 1e-16 apart, so this holds only when delta is exactly 1;
    // otherwise the loop runs to its cap.
    if (std::fabs(delta - 1) < 1e-17) break;
  }
  // The constant is minus the square root of pi, so the addition subtracts the complementary
  // function. For x = 2, exp(-4) is 0.0183 and f about 2.209, giving 1 - 0.00468 = 0.99532.
  return 1 + std::exp(-x * x) / (f * -1.7724538509055159);
}

// ---- Bessel evaluators --------------------------------------------------

constexpr double kJ0N[] = {57568490574.0, -13362590354.0, 651619640.7, -11214424.18, 77392.33017, -184.9052456};
// The arrays ending in N and D are numerator and denominator in powers of x*x, for |x| below 8. At
// x = 0 the J0 quotient is 57568490574/57568490411, so J0(0) comes out about 3e-9 above 1, not
// exactly 1.
constexpr double kJ0D[] = {57568490411.0, 1029532985.0, 9494680.718, 59272.64853, 267.8532712, 1.0};
// The P and Q arrays are in powers of (8/x)^2 and serve from 8 upwards.
constexpr double kJ0P[] = {1.0, -0.001098628627, 2.734510407e-05, -2.073370639e-06, 2.093887211e-07};
constexpr double kJ0Q[] = {-0.01562499995, 0.0001430488765, -6.911147651e-06, 7.621095161e-07, -9.34935152e-08};
// The J1 quotient leaves out a factor x, which bessel_j1 multiplies back; near 0 it is about 0.5,
// matching J1(x) close to x/2.
constexpr double kJ1N[] = {72362614232.0, -7895059235.0, 242396853.1, -2972611.439, 15704.4826, -30.16036606};
constexpr double kJ1D[] = {144725228442.0, 2300535178.0, 18583304.74, 99447.43394, 376.9991397, 1.0};
constexpr double kJ1P[] = {1.0, 0.00183105, -3.516396496e-05, 2.457520174e-06, -2.40337019e-07};
constexpr double kJ1Q[] = {0.04687499995, -0.0002002690873, 8.449199096e-06, -8.8228987e-07, 1.05787412e-07};

constexpr double kI0Small[] = {1.0, 3.5156229, 3.0899424, 1.2067492, 0.2659732, 0.0360768, 0.0045813};
constexpr double kI0Large[] = {0.39894228,  0.01328592,  0.00225319, -0.00157565, 0.00916281,
                               -0.02057706, 0.02635537, -0.01647633, 0.00392377};
constexpr double kI1Small[] = {0.5, 0.87890594, 0.51498869, 0.15084934, 0.02658733, 0.00301532, 0.00032411};
constexpr double kI1Large[] = {0.39894228, -0.03988024, -0.00362018, 0.00163801, -0.01031555,
                               0.02282967, -0.02895312, 0.01787654, -0.00420059};

// The small K sets are in powers of (x/2)^2, the large ones in powers of 2/x. The two branches of
// bessel_k must keep these arguments apart.
constexpr double kK0Small[] = {-0.57721566, 0.4227842, 0.23069756, 0.0348859, 0.00262698, 0.0001075, 7.4e-06};
constexpr double kK1Small[] = {1.0, 0.15443144, -0.67278579, -0.18156897, -0.01919402, -0.00110404, -4.686e-05};
constexpr double kK0Large[] = {1.25331414, -0.07832358, 0.02189568, -0.01062446, 0.00587872, -0.0025154, 0.00053208};
constexpr double kK1Large[] = {1.25331414, 0.23498619, -0.0365562, 0.01504268, -0.00780353, 0.00325614, -0.00068245};

constexpr double kEulerGamma = 0.5772156649015329;
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kOneOverPi = 0.3183098861837907;
constexpr double kPi = 3.141592653589793;

// Needs x >= 0, which bessel_j ensures: there is no absolute value here, so -20 would pass the
// test below 8 and use the quotient far outside its range. From 8 upwards the result is a decaying
// wave with amplitude sqrt(2/(pi*x)) and phase x - pi/4.
double bessel_j0(double x) {
  if (x < 8) {
    const double y = x * x;
    return horner(kJ0N, y) / horner(kJ0D, y);
  }
  const double z = 8 / x, y = z * z, p = x - 0.785398164;
  return std::sqrt(0.636619772 / x) * (std::cos(p) * horner(kJ0P, y) - z * std::sin(p) * horner(kJ0Q, y));
}

// Unlike bessel_j0 this takes either sign: J1 is odd, so the large branch works on |x| and
// restores the sign at the end. Its phase shift is 3*pi/4.
double bessel_j1(double x) {
  if (std::fabs(x) < 8) {
    const double y = x * x;
    return x * horner(kJ1N, y) / horner(kJ1D, y);
  }
  const double a = std::fabs(x), z = 8 / a, y = z * z, p = a - 2.356194491;
  const double v = std::sqrt(0.636619772 / a) * (std::cos(p) * horner(kJ1P, y) - z * std::sin(p) * horner(kJ1Q, y));
  return x < 0 ? -v : v;
}

// Negative x is reflected once, with a sign change for odd orders. Orders above 1 are built from
// J0 and J1 upwards when x > n; for x <= n the upward recurrence would magnify rounding errors, so
// the downward one is used. The x == 0 return must come before 2 / x.
double bessel_j(double x, std::int32_t n) {
  if (x < 0) {
    const double v = bessel_j(-x, n);
    return n % 2 != 0 ? -v : v;
  }
  if (n == 0) return bessel_j0(x);
  if (n == 1) return bessel_j1(x);
  if (x == 0) return 0;
  const double t = 2 / x;
  if (x > n) {
    double prev = bessel_j0(x), cur = bessel_j1(x), next = cur;
    for (std::int32_t j = 1; j < n; ++j) {
      // J(j+1) = (2j/x)*J(j) - J(j-1). For x = 10 and n = 2 one pass gives 0.2*0.04347 + 0.24594 =
      // 0.2546.
      next = j * t * cur - prev;
      prev = cur;
      cur = next;
    }
    return next;
  }
  // Miller's downward recurrence, normalised by the even-order sum.
  const std::int64_t m = 2 * static_cast<std::int64_t>(
                                 std::floor((std::floor(std::sqrt(40.0 * n)) + n) * 0.5));
  // The start values are arbitrary, as only ratios count. For n = 2, m is 2*floor((8 + 2)*0.5) =
  // 10. m must be even: after step j, b stands for order j - 1, so alternate then picks exactly
  // the even orders down to 0.
  double b = 1, b_prev = 0, answer = 0, sum = 0;
  bool alternate = false;
  for (std::int64_t j = m; j >= 1; --j) {
    const double b_new = j * t * b - b_prev;
    b_prev = b;
    b = b_new;
    if (std::fabs(b) > 1e10) {
      // All four running values shrink by the same factor, so the quotient returned at the end is
      // unchanged; leaving one out would spoil it.
      b *= 1e-10;
      b_prev *= 1e-10;
      answer *= 1e-10;
      sum *= 1e-10;
    }
    if (alternate) sum += b;
    alternate = !alternate;
    // After the shift above, b_prev is the unscaled value for order j, and b already the one for j
    // - 1.
    if (j == n) answer = b_prev;
  }
  // sum includes order 0 once, so 2*sum - b is J0 + 2*(J2 + J4 + ...), which equals 1 for the true
  // functions and therefore gives the scale.
  return answer / (2 * sum - b);
}

// I0 is even, so both branches ignore the sign of x. exp(a) becomes infinite once |x| passes about
// 709.78, and bessel_i tests for that before it divides by anything derived from the result.
double bessel_i0(double x) {
  if (std::fabs(x) < 3.75) return horner(kI0Small, x * x / 14.0625);
  const double a = std::fabs(x);
  return std::exp(a) / std::sqrt(a) * horner(kI0Large, 3.75 / a);
}

double bessel_i1(double x) {
  if (std::fabs(x) < 3.75) return x * horner(kI1Small, x * x / 14.0625);
  const double a = std::fabs(x);
  const double v = std::exp(a) / std::sqrt(a) * horner(kI1Large, 3.75 / a);
  return x < 0 ? -v : v;
}

// Orders above 1 come from a downward recurrence on |x|, scaled by the directly computed I0
// instead of a sum over orders. The sign for negative x and odd n is applied last.
double bessel_i(double x, std::int32_t n) {
  if (n == 0) return bessel_i0(x);
  if (n == 1) return bessel_i1(x);
  if (x == 0) return 0;
  const double i0 = bessel_i0(x);
  if (!std::isfinite(i0)) return i0;  // |x| beyond about 713: every order overflows
  // The downward recurrence must start well above x as well as above n, or
  // it has not settled when it reaches the low orders (I3 of 60 would come
  // out 5% low); with I_m(x)/I_0(x) about exp(-m^2/2x), m of sqrt(80x) leaves
  // it below double precision. |x| is at most about 713 here.
  const double by_order = 2 * std::round((std::round(std::sqrt(40.0 * n)) + n) * 0.5);
  // For x = 60 and n = 3, by_order is 14 and by_point 2*ceil(34.64) = 70, so m is 70 and the
  // neglected ratio about exp(-40.8), or 2e-18.
  const double by_point = 2 * std::ceil(std::sqrt(80 * std::fabs(x)) * 0.5);
  const auto m = static_cast<std::int64_t>(std::max(by_order, by_point));
  const double t = 2 / std::fabs(x);
  double b = 1, b_prev = 0, answer = 0;
  for (std::int64_t j = m; j >= 1; --j) {
    const double b_new = b_prev + j * t * b;
    b_prev = b;
    b = b_new;
    if (std::fabs(b) > 1e10) {
      b *= 1e-10;
      b_prev *= 1e-10;
      answer *= 1e-10;
    }
    if (j == n) answer = b_prev;
  }
  // After the step j = 1, b stands for I0 on the arbitrary scale, so i0 / b converts answer to the
  // true one.
  const double v = answer * i0 / b;
  return x < 0 && n % 2 != 0 ? -v : v;
}

// Needs x > 0 for the logarithm and the divisions; bessel_core checks it. The upward recurrence
// suits K because K grows with the order. Its terms are positive, so an overflow stays infinite
// and does not turn into a NaN.
double bessel_k(double x, std::int32_t n) {
  double k0, k1;
  if (x <= 2) {
    // The I0 and I1 polynomials can be used directly since x <= 2 lies within their 3.75 limit.
    // This t is (x/3.75)^2, not the 2/x of the recurrence below.
    const double l = std::log(0.5 * x), y = 0.25 * x * x, t = x * x / 14.0625;
    k0 = -l * horner(kI0Small, t) + horner(kK0Small, y);
    k1 = l * (x * horner(kI1Small, t)) + (1 / x) * horner(kK1Small, y);
  } else {
    const double z = 2 / x, scale = std::exp(-x) / std::sqrt(x);
    k0 = scale * horner(kK0Large, z);
    k1 = scale * horner(kK1Large, z);
  }
  if (n == 0) return k0;
  if (n == 1) return k1;
  const double t = 2 / x;
  double prev = k0, cur = k1, next = k1;
  for (std::int32_t j = 1; j < n; ++j) {
    next = prev + j * t * cur;
    prev = cur;
    cur = next;
  }
  return next;
}

// Y0 or Y1 for large x by the Hankel expansion.
double bessel_y_asymptotic(double x, int v) {
  const double mu = 4.0 * v * v, w = 8 * x;
  // Term k is stored at index k: the loop adds one per pass or stops, and its last k, 399, fills
  // the array exactly. For v = 0 and x = 20 the first terms are 1, -1/160 and 9/51200.
  double terms[400];
  int count = 1;
  terms[0] = 1;
  if (std::isfinite(w)) {
    double numerator = mu - 1, power = w, factorial = 1;
    terms[count++] = numerator / (factorial * power);
    const double w2 = w * w;
    if (std::isfinite(w2)) {
      numerator *= mu - 9;
      power = w2;
      factorial = 2;
      terms[count++] = numerator / (factorial * power);
      if (std::fabs(terms[2]) >= 1e-20) {
        for (int k = 3; k <= 399; ++k) {
          numerator *= mu - static_cast<double>(2 * k - 1) * (2 * k - 1);
          power *= w;
          factorial *= k;
          if (!std::isfinite(numerator) || !std::isfinite(power)) break;
          const double a = numerator / (factorial * power);
          // The expansion eventually diverges, so it is cut before the first term that grows;
          // adding more would worsen the result.
          if (std::fabs(a) > std::fabs(terms[k - 1])) break;
          terms[count++] = a;
          if (std::fabs(a) < 1e-20) break;
        }
      }
    }
  }
  double p = 0, q = 0;
  for (int k = 0; k < count; ++k) {
    // The signs run +, +, -, - over k, with even terms going to p and odd ones to q.
    const double sign = (k / 2) % 2 == 0 ? 1.0 : -1.0;
    (k % 2 == 0 ? p : q) += sign * terms[k];
  }
  const double c = x + v * kPi * -0.5 - 0.7853981633974483;
  return std::sqrt(2 / (kPi * x)) * (std::sin(c) * p + std::cos(c) * q);
}

// The series form for x <= 14.
double bessel_y_series(double x, std::int32_t n) {
  const double h = x / 2, l = std::log(h), h2 = h * h;
  double m0 = 1;
  // m0 becomes (x/2)^n/n!, the leading term of J_n; for x = 2 and n = 3 it is 1/6. Multiplying by
  // h / j step by step avoids forming the power and the factorial separately. For large n it can
  // underflow to 0, and then jn stays 0.
  for (std::int32_t j = 1; j <= n; ++j) m0 *= h / j;
  double jn = 0;
  if (m0 != 0) {
    double term = m0, sum = m0;
    for (int k = 1; k <= 10001; ++k) {
      term = term * -h2 / ((static_cast<double>(n) + k) * k);
      sum += term;
      if (std::fabs(term) < 1e-18 * std::max(std::fabs(sum), 1.0)) break;
    }
    jn = sum;
  }
  double g = (l + kEulerGamma) * kTwoOverPi * jn;
  // The finite sum exists only for n >= 1; its first term is (n-1)!/h^n, so n = 3 and h = 1 give
  // 2.
  if (n >= 1) {
    double term = 1 / h;
    for (std::int32_t j = 1; j < n; ++j) term *= j / h;
    double s1 = term;
    for (std::int32_t k = 1; k < n; ++k) {
      term *= h2 / (static_cast<double>(k) * (n - k));
      s1 += term;
    }
    g -= s1 * kOneOverPi;
  }
  double hn = 0;
  // hn is the harmonic number 1 + 1/2 + ... + 1/n, and 0 for n = 0. From 2000 on, its asymptotic
  // formula replaces the loop.
  if (n < 2000) {
    for (std::int32_t j = 1; j <= n; ++j) hn += 1.0 / j;
  } else {
    const double nn = n;
    hn = std::log(nn) + kEulerGamma + 1 / (2 * nn) - 1 / (12 * nn * nn) + 1 / (120 * nn * nn * nn * nn);
  }
  double hk = 0, hnk = hn, mk = m0, s2 = 0, previous = 1;
  for (int k = 0;; ++k) {
    if (k > 0) {
      mk = mk * h2 / (static_cast<double>(k) * (static_cast<double>(n) + k));
      hk += 1.0 / k;
      hnk += 1.0 / (static_cast<double>(n) + k);
    }
    const double term = (k % 2 == 0 ? 1.0 : -1.0) * mk * (hk + hnk);
    s2 += term;
    const double tol = 1e-18 * std::max(std::fabs(s2), 1.0);
    // Two small terms in a row are required because one can vanish by itself: for n = 0 the k = 0
    // term is 0, both harmonic numbers being 0. previous starts at 1 so that this first term does
    // not end the sum.
    if (k > 19999 || (std::fabs(term) < tol && std::fabs(previous) < tol)) break;
    previous = term;
  }
  return g - s2 * kOneOverPi;
}

// Up to x = 14 the series gives any order directly; beyond that Y0 and Y1 start an upward
// recurrence, which is stable for Y.
double bessel_y(double x, std::int32_t n) {
  if (x <= 14) return bessel_y_series(x, n);
  const double y0 = bessel_y_asymptotic(x, 0);
  if (n == 0) return y0;
  const double y1 = bessel_y_asymptotic(x, 1);
  if (n == 1) return y1;
  double prev = y0, cur = y1, next = y1;
  for (std::int32_t k = 1; k < n; ++k) {
    next = (2.0 * k / x) * cur - prev;
    // Going on after an overflow would soon subtract one infinity from another and give NaN, so
    // the infinity is returned at once.
    if (!std::isfinite(next)) return next;
    prev = cur;
    cur = next;
  }
  return next;
}

enum class BesselKind : std::uint8_t { J, Y, I, K };

// Reads x before the order, so an error in x comes first. first_arg_error is not called on this
// path, which leaves Booleans to number_arg.
CalcResult bessel_core(const EvalContext& ctx, Args args, BesselKind kind) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  auto order = number_arg(ctx, args[1]);
  if (!order) return order.error();
  // The sign is tested before truncation, so -0.5 is refused and not taken as order 0, while 2.9
  // becomes 2. The limit below keeps the cast within 32 bits and bounds the recurrence loops.
  if (*order < 0) return ErrorCode::Num;
  const double n = std::trunc(*order);
  if (n > 1000000) return ErrorCode::Num;
  const auto k = static_cast<std::int32_t>(n);
  double v = 0;
  switch (kind) {
    case BesselKind::Y:
      if (k > 100000 || *x <= 0) return ErrorCode::Num;
      v = bessel_y(*x, k);
      break;
    case BesselKind::K:
      if (k > 100000 || *x <= 0) return ErrorCode::Num;
      v = bessel_k(*x, k);
      break;
    case BesselKind::J: v = bessel_j(*x, k); break;
    case BesselKind::I: v = bessel_i(*x, k); break;
  }
  return finite_number(v);
}

}  // namespace

// Uses erf(-x) = -erf(x), so both evaluators see only non-negative x.
double erf_core(double x) {
  if (x < 0) return -erf_core(-x);
  return x <= 1 ? erf_series(x) : erf_continued_fraction(x);
}

// With two limits the result is the integral between them, negative when the upper is the smaller:
// limits 1 and 0 give -0.8427. Either limit below 0 is refused here, though erf_core could handle
// it.
CalcResult erf_fn(const EvalContext& ctx, Args args) {
  if (auto e = first_arg_error(ctx, args)) return *e;
  auto lower = number_arg(ctx, args[0]);
  if (!lower) return lower.error();
  if (*lower < 0) return ErrorCode::Num;
  if (args.size() < 2) return finite_number(erf_core(*lower));
  auto upper = number_arg(ctx, args[1]);
  if (!upper) return upper.error();
  if (*upper < 0) return ErrorCode::Num;
  return finite_number(erf_core(*upper) - erf_core(*lower));
}

// Takes negative x, unlike erf_fn, and relies on the reflection in erf_core: -1 gives -0.8427.
CalcResult erf_precise(const EvalContext& ctx, Args args) {
  if (auto e = first_arg_error(ctx, args)) return *e;
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  return finite_number(erf_core(*x));
}

// Negative x is accepted and gives values above 1, such as 1.8427 for -1.
CalcResult erfc_fn(const EvalContext& ctx, Args args) {
  if (auto e = first_arg_error(ctx, args)) return *e;
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  return finite_number(1 - erf_core(*x));
}

CalcResult besselj(const EvalContext& ctx, Args args) { return bessel_core(ctx, args, BesselKind::J); }
CalcResult bessely(const EvalContext& ctx, Args args) { return bessel_core(ctx, args, BesselKind::Y); }
CalcResult besseli(const EvalContext& ctx, Args args) { return bessel_core(ctx, args, BesselKind::I); }
CalcResult besselk(const EvalContext& ctx, Args args) { return bessel_core(ctx, args, BesselKind::K); }

}  // namespace movir::calc::eng
