// Rounding to decimal places (ROUND … TRUNC), to integers (INT, EVEN, ODD)
// and to multiples (MROUND, the CEILING and FLOOR kinds).
//
// ROUND, ROUNDUP, ROUNDDOWN and TRUNC round the decimal number a cell shows:
// the double taken to 15 significant digits, then cut at the asked place on
// its digits, so 1.005 rounds to 1.01 as written and 0.1*3 to the 0.3 it
// shows. A place at the 15th digit itself cuts the shown number too while it
// lies at most 11 decimals right of the point (999999999999999.9 rounds down
// to the 1E+15 it shows); further right the double is scaled by the power of
// ten and stepped, as the spreadsheet application does there, so
// ROUNDUP(1/3,15) steps to 0.333333333333334 while ROUNDUP(1.1*3,14), whose
// scaled value is whole, stays 3.3. Past the 15th digit the double's own
// digits are cut, and a place past all of them leaves the double as it is
// (ROUND(PI(),20) is PI()). Everything else is plain double arithmetic: no
// epsilon nudges a quotient before it is rounded.
#include <cmath>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "calc/functions/math_family.h"
#include "util/numparse.h"
#include "util/shortest.h"

namespace movir::calc::math {

namespace {

enum class Step { Nearest, Up, Down };

// Digits truncated toward zero and held to the 32-bit range, so 1e12 digits
// means the largest count rather than an overflowing conversion.
double digits_of(double d) {
  d = std::trunc(d);
  if (d > 2147483647.0) return 2147483647.0;
  if (d < -2147483648.0) return -2147483648.0;
  return d;
}

constexpr long kShownDigits = 15;
// The most decimals at which a place on the 15th digit still cuts the shown
// number rather than the scaled double.
constexpr double kShownDecimals = 11;

double step_of(double v, Step step) {
  switch (step) {
    case Step::Nearest: return std::round(v);
    case Step::Up: return v < 0 ? std::floor(v) : std::ceil(v);
    case Step::Down: break;
  }
  return v < 0 ? std::ceil(v) : std::floor(v);
}

// x stepped at `digits` (> 0) decimals on the double itself: x * 10^digits
// rounded to a whole number and divided back. Empty when the scaling leaves
// the finite normal range, where only the digits can be cut.
std::optional<double> scaled_round(double x, double digits, Step step) {
  const double p = std::pow(10.0, digits);
  const double v = x * p;
  if (!std::isfinite(p) || !std::isfinite(v)) return std::nullopt;
  const double r = step_of(v, step) / p;
  if (!std::isnormal(r)) return std::nullopt;
  return r;
}

// x rounded at `digits` places on its decimal digits: nearest with halves
// away from zero, away from zero, or toward zero. A place within the first 15
// significant digits cuts the number a cell shows (x taken to 15 digits, as
// number text rounds them), and so does one on the 15th digit up to 11
// decimals right of the point; one on the 15th digit further right steps the
// scaled double; a place further right still cuts x's own shortest digits, and
// a place past all of them gives x itself. A zero keeps the sign of x.
double shown_round(double x, double digits, Step step) {
  if (x == 0) return x;
  if (digits <= -309) return 0.0;  // a place past the double range: +0 for every x
  shortest::Digits d = shortest::decompose(x);
  long keep = long(d.point) + long(digits);
  if (keep >= d.count) return x;
  if (keep == kShownDigits && digits > kShownDecimals) {
    if (auto r = scaled_round(x, digits, step)) return *r;
  }
  if (keep < kShownDigits || (keep == kShownDigits && digits <= kShownDecimals)) {
    shortest::round_digits(d, int(kShownDigits));
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
    keep = long(d.point) + long(digits);  // a carry may move the point
  }
  // Digit i stands for 10^(point - 1 - i): the first `keep` digits lie at or
  // above the place 10^-digits.
  std::string text;
  long exponent = 0;
  if (keep >= d.count) {
    text.assign(d.digits, std::size_t(d.count));
    exponent = long(d.point) - d.count;
  } else {
    // Digits are cut, and the last one is not zero: ROUNDUP always steps.
    bool up = step == Step::Up || (step == Step::Nearest && keep >= 0 && d.digits[keep] >= '5');
    if (keep > 0) text.assign(d.digits, std::size_t(keep));
    if (up) {
      long i = long(text.size()) - 1;
      while (i >= 0 && text[std::size_t(i)] == '9') text[std::size_t(i--)] = '0';
      if (i >= 0) ++text[std::size_t(i)];
      else text.insert(text.begin(), '1');
    }
    if (text.empty()) return std::copysign(0.0, x);
    exponent = -long(digits);
  }
  text += 'e';
  text += std::to_string(exponent);
  // Correctly rounded reading; a carry past the largest double gives infinity.
  auto v = num::parse_f64(text);
  return std::copysign(v ? *v : HUGE_VAL, x);
}

CalcResult rounded(const EvalContext& ctx, Args args, Step step) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  double digits = 0;
  if (args.size() > 1) {
    auto d = number_arg(ctx, args[1]);
    if (!d) return d.error();
    digits = digits_of(*d);
  }
  return finite_number(shown_round(*x, digits, step));
}

// Reads the arguments that are present in order; `defaults` fill the rest.
template <std::size_t N>
Result<std::array<double, N>, ErrorCode> numbers_or(const EvalContext& ctx, Args args, std::array<double, N> defaults) {
  for (std::size_t i = 0; i < N && i < args.size(); ++i) {
    auto v = number_arg(ctx, args[i]);
    if (!v) return err(v.error());
    defaults[i] = *v;
  }
  return defaults;
}

}  // namespace

CalcResult round(const EvalContext& ctx, Args args) { return rounded(ctx, args, Step::Nearest); }
CalcResult roundup(const EvalContext& ctx, Args args) { return rounded(ctx, args, Step::Up); }
CalcResult rounddown(const EvalContext& ctx, Args args) { return rounded(ctx, args, Step::Down); }

CalcResult int_(const EvalContext& ctx, Args args) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  return finite_number(std::floor(*x));
}

CalcResult even(const EvalContext& ctx, Args args) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  if (*x == 0) return Value::number(0);
  double c = *x > 0 ? std::ceil(*x) : std::floor(*x);
  if (std::fmod(c, 2.0) != 0) c += *x > 0 ? 1 : -1;
  return finite_number(c);
}

CalcResult odd(const EvalContext& ctx, Args args) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  if (*x == 0) return Value::number(1);
  if (*x > 0) {
    double c = std::ceil(*x);
    return finite_number(std::fmod(c, 2.0) != 1 ? c + 1 : c);
  }
  double c = std::floor(*x);
  return finite_number(std::fmod(c, 2.0) != -1 ? c - 1 : c);
}

CalcResult mround(const EvalContext& ctx, Args args) {
  double v[2];
  for (int i = 0; i < 2; ++i) {
    CalcResult r = arg_value(args[i], ctx);
    if (!r) return r.error();
    // A truth value is no quantity to round to a multiple of.
    if (r.value().is_boolean()) return ErrorCode::Value;
    auto n = value_to_number(r.value());
    if (!n) return n.error();
    v[i] = *n;
  }
  double n = v[0], m = v[1];
  if (n == 0) return Value::number(0);
  if (m == 0) return ErrorCode::Div0;
  if ((n > 0) != (m > 0)) return ErrorCode::Num;
  return finite_number(std::round(n / m) * m);
}

CalcResult ceiling(const EvalContext& ctx, Args args) {
  auto v = numbers_or<2>(ctx, args, {0, 1});
  if (!v) return v.error();
  auto [x, s] = *v;
  if (x == 0 || s == 0) return Value::number(0);
  if (x > 0 && s < 0) return ErrorCode::Num;
  // Up the number line for either sign: CEILING(-2.5, 2) is -2, and a
  // negative significance (-2.5, -2) goes to -4 through q = 1.25.
  return finite_number(std::ceil(x / s) * s);
}

CalcResult floor(const EvalContext& ctx, Args args) {
  auto v = numbers_or<2>(ctx, args, {0, 1});
  if (!v) return v.error();
  auto [x, s] = *v;
  if (x == 0) return Value::number(0);
  if (s == 0) return ErrorCode::Div0;
  if (x > 0 && s < 0) return ErrorCode::Num;
  return finite_number(std::floor(x / s) * s);
}

CalcResult ceiling_math(const EvalContext& ctx, Args args) {
  auto v = numbers_or<3>(ctx, args, {0, 1, 0});
  if (!v) return v.error();
  auto [x, s, mode] = *v;
  if (x == 0 || s == 0) return Value::number(0);
  s = std::fabs(s);
  double q = x / s;
  // The mode sends negative numbers away from zero, as FLOOR.MATH's mode
  // sends them toward it.
  double r = x < 0 && mode != 0 ? std::floor(q) : std::ceil(q);
  return finite_number(r * s);
}

CalcResult floor_math(const EvalContext& ctx, Args args) {
  auto v = numbers_or<3>(ctx, args, {0, 1, 0});
  if (!v) return v.error();
  auto [x, s, mode] = *v;
  if (x == 0 || s == 0) return Value::number(0);
  s = std::fabs(s);
  double q = x / s;
  double r = x < 0 && mode != 0 ? std::trunc(q) : std::floor(q);
  return finite_number(r * s);
}

CalcResult ceiling_precise(const EvalContext& ctx, Args args) {
  auto v = numbers_or<2>(ctx, args, {0, 1});
  if (!v) return v.error();
  auto [x, s] = *v;
  s = std::fabs(s);
  if (x == 0 || s == 0) return Value::number(0);
  return finite_number(std::ceil(x / s) * s);
}

CalcResult floor_precise(const EvalContext& ctx, Args args) {
  auto v = numbers_or<2>(ctx, args, {0, 1});
  if (!v) return v.error();
  auto [x, s] = *v;
  s = std::fabs(s);
  if (x == 0 || s == 0) return Value::number(0);
  return finite_number(std::floor(x / s) * s);
}

}  // namespace movir::calc::math
