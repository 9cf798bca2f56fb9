// Elementary functions: absolute value and sign, roots, exponential and
// logarithms, angle conversion, and the circular and hyperbolic functions
// with their reciprocals and inverses, on the platform's math library.
//
// Each reads its number, refuses arguments outside its domain before
// computing, and turns a result that is not finite into "#NUM!".
#include <cmath>

#include "calc/functions/math_family.h"

namespace movir::calc::math {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;
// Past 2^27 the argument reduction of the reciprocal circular functions has
// lost every bit of the angle that matters.
constexpr double kReciprocalBound = 134217728.0;

// Reads one number and applies `f`, which returns a number or an error.
template <class F>
CalcResult unary(const EvalContext& ctx, Args args, F f) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  return f(*x);
}

// 1 / d, "#DIV/0!" when d is zero.
CalcResult reciprocal(double d) {
  if (d == 0) return ErrorCode::Div0;
  return finite_number(1.0 / d);
}

}  // namespace

CalcResult abs(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult { return Value::number(std::fabs(x)); });
}

CalcResult sign(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult { return Value::number(x > 0 ? 1 : x < 0 ? -1 : 0); });
}

CalcResult sqrt(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (x < 0) return ErrorCode::Num;
    return finite_number(std::sqrt(x));
  });
}

CalcResult sqrtpi(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (x < 0) return ErrorCode::Num;
    return finite_number(std::sqrt(x * kPi));
  });
}

CalcResult exp(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return finite_number(std::exp(x)); });
}

CalcResult ln(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (x <= 0) return ErrorCode::Num;
    return finite_number(std::log(x));
  });
}

CalcResult log10(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (x <= 0) return ErrorCode::Num;
    return finite_number(std::log10(x));
  });
}

CalcResult log(const EvalContext& ctx, Args args) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  // The number is judged before the base is read.
  if (*x <= 0) return ErrorCode::Num;
  double base = 10;
  if (args.size() > 1) {
    auto b = number_arg(ctx, args[1]);
    if (!b) return b.error();
    base = *b;
    if (base <= 0) return ErrorCode::Num;
    if (base == 1) return ErrorCode::Div0;
  }
  // A quotient of natural logarithms for every base, 10 included, so
  // LOG(1000) is 2.9999999999999996 where LOG10 gives 3.
  return finite_number(std::log(*x) / std::log(base));
}

CalcResult pi(const EvalContext&, Args) { return Value::number(kPi); }

CalcResult degrees(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return finite_number(x * kDegreesPerRadian); });
}

CalcResult radians(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return finite_number(x * kRadiansPerDegree); });
}

CalcResult sin(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return finite_number(std::sin(x)); });
}

CalcResult cos(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return finite_number(std::cos(x)); });
}

CalcResult tan(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return finite_number(std::tan(x)); });
}

CalcResult cot(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (std::fabs(x) >= kReciprocalBound) return ErrorCode::Num;
    return reciprocal(std::tan(x));
  });
}

CalcResult sec(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (std::fabs(x) >= kReciprocalBound) return ErrorCode::Num;
    return reciprocal(std::cos(x));
  });
}

CalcResult csc(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (std::fabs(x) >= kReciprocalBound) return ErrorCode::Num;
    return reciprocal(std::sin(x));
  });
}

CalcResult asin(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (std::fabs(x) > 1) return ErrorCode::Num;
    return finite_number(std::asin(x));
  });
}

CalcResult acos(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (std::fabs(x) > 1) return ErrorCode::Num;
    return finite_number(std::acos(x));
  });
}

CalcResult atan(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return finite_number(std::atan(x)); });
}

CalcResult acot(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (x == 0) return Value::number(kHalfPi);
    double r = std::atan(1.0 / x);
    if (x < 0) r += kPi;  // the range is (0, pi)
    return finite_number(r);
  });
}

CalcResult atan2(const EvalContext& ctx, Args args) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  auto y = number_arg(ctx, args[1]);
  if (!y) return y.error();
  if (*x == 0 && *y == 0) return ErrorCode::Div0;
  // The worksheet order is (x, y); the library's is (y, x).
  return finite_number(std::atan2(*y, *x));
}

CalcResult sinh(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return finite_number(std::sinh(x)); });
}

CalcResult cosh(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return finite_number(std::cosh(x)); });
}

CalcResult tanh(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return finite_number(std::tanh(x)); });
}

CalcResult coth(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return reciprocal(std::tanh(x)); });
}

// 1 / infinity is 0: a huge argument gives 0 rather than an error.
CalcResult csch(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return reciprocal(std::sinh(x)); });
}

CalcResult sech(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) { return finite_number(1.0 / std::cosh(x)); });
}

CalcResult asinh(const EvalContext& ctx, Args args) {
  // The library's odd form: ln(x + sqrt(x² + 1)) cancels for large negative x
  // and its square overflows for large x, while asinh is finite everywhere.
  return unary(ctx, args, [](double x) { return finite_number(std::asinh(x)); });
}

CalcResult acosh(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (x < 1) return ErrorCode::Num;
    return finite_number(2.0 * std::log(std::sqrt((x + 1) * 0.5) + std::sqrt((x - 1) * 0.5)));
  });
}

CalcResult atanh(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (x < -1 || x >= 1) return ErrorCode::Num;
    return finite_number(0.5 * std::log((x + 1) / (1 - x)));
  });
}

CalcResult acoth(const EvalContext& ctx, Args args) {
  return unary(ctx, args, [](double x) -> CalcResult {
    if (std::fabs(x) <= 1) return ErrorCode::Num;
    return finite_number(0.5 * std::log((x + 1) / (x - 1)));
  });
}

}  // namespace movir::calc::math
