// Whole-number functions: factorials, binomial coefficients and
// permutations, GCD, LCM, MULTINOMIAL and SUMSQ over lists, remainders,
// quotients and powers.
//
// Everything is double arithmetic, whole numbers included: arguments are
// truncated toward zero as doubles and compared as doubles, so a huge or
// fractional argument never passes through an integer conversion, and every
// running product stops at the first step that leaves the double range
// (which bounds every loop here to a few thousand steps).
#include <atomic>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "calc/arrayargs.h"
#include "calc/functions/math_family.h"

namespace movir::calc::math {

namespace {

Result<std::pair<double, double>, ErrorCode> two_numbers(const EvalContext& ctx, Args args) {
  auto a = number_arg(ctx, args[0]);
  if (!a) return err(a.error());
  auto b = number_arg(ctx, args[1]);
  if (!b) return err(b.error());
  return std::pair{*a, *b};
}

// The product of (n - i) / (m - i) for i below m, each quotient divided
// before it is multiplied in. With m <= n - m every quotient is at least 2,
// so the product overflows within 1,024 steps: infinity means "#NUM!".
double binomial_product(double n, double m) {
  double p = 1;
  for (double i = 0; i < m; ++i) {
    p *= (n - i) / (m - i);
    if (!std::isfinite(p)) return p;
  }
  return p;
}

// n over k for truncated 0 <= k <= n.
double binomial(double n, double k) {
  if (k == 0) return 1;
  return binomial_product(n, std::min(k, n - k));
}

// Euclid's algorithm on whole doubles with the exact floating remainder.
double gcd_of(double a, double b) {
  while (b != 0) {
    double r = std::fmod(a, b);
    a = b;
    b = r;
  }
  return a;
}

// The numbers of GCD, LCM, MULTINOMIAL and SUMSQ: array and area cells count
// only when they are Numbers (an Error cell ends the gathering), any other
// argument is converted as a scalar. With `cells_of_references` a reference
// to one cell is read as an area of one cell, as SUMSQ reads it.
Result<std::vector<double>, ErrorCode> collect_math_numbers(const EvalContext& ctx, Args args,
                                                            bool cells_of_references = false) {
  std::vector<double> out;
  ErrorCode error = ErrorCode::Value;
  for (const Arg& a : args) {
    // An area given as a reference: its stored numbers, without an array.
    const AreaWalk walked = fold_area_cells(a, ctx, [&](const Value& c, std::uint64_t) {
      if (c.is_number()) out.push_back(c.as_number());
      if (!c.is_error()) return true;
      error = c.as_error();
      return false;
    });
    if (walked == AreaWalk::Stopped) return err(error);
    if (walked == AreaWalk::Finished) continue;
    CalcResult r = arg_value(a, ctx);
    if (!r) return err(r.error());
    const Value& v = r.value();
    if (v.is_array() || (cells_of_references && a.kind == Arg::Kind::Reference)) {
      std::span<const Value> cells = v.is_array() ? std::span<const Value>(v.as_array().cells) : std::span(&v, 1);
      for (const Value& c : cells) {
        if (c.is_number()) out.push_back(c.as_number());
        else if (c.is_error()) return err(c.as_error());
      }
      continue;
    }
    auto n = value_to_number(v);
    if (!n) return err(n.error());
    out.push_back(*n);
  }
  return out;
}

// Truncates every gathered number; false when one is negative.
bool truncate_non_negative(std::vector<double>& xs) {
  for (double& x : xs) {
    x = std::trunc(x);
    if (x < 0) return false;
  }
  return true;
}

}  // namespace

CalcResult fact(const EvalContext& ctx, Args args) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  double n = std::trunc(*x);
  if (n < 0 || n > 170) return ErrorCode::Num;
  double p = 1;
  for (double i = 2; i <= n; ++i) p *= i;
  return finite_number(p);
}

CalcResult factdouble(const EvalContext& ctx, Args args) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  double n = std::trunc(*x);
  if (n < 0) return ErrorCode::Num;
  double p = 1;
  for (double f = std::fmod(n, 2.0) == 0 ? 2 : 1; f <= n; f += 2) {
    p *= f;
    if (!std::isfinite(p)) return ErrorCode::Num;
  }
  return finite_number(p);
}

CalcResult combin(const EvalContext& ctx, Args args) {
  auto v = two_numbers(ctx, args);
  if (!v) return v.error();
  double n = std::trunc(v->first), k = std::trunc(v->second);
  if (k > n || n < 0 || k < 0) return ErrorCode::Num;
  return finite_number(binomial(n, k));
}

CalcResult combina(const EvalContext& ctx, Args args) {
  auto v = two_numbers(ctx, args);
  if (!v) return v.error();
  double n = std::trunc(v->first), k = std::trunc(v->second);
  if (n < 0 || k < 0) return ErrorCode::Num;
  if (k == 0) return Value::number(1);
  double big = n + k - 1;
  if (k > big) return Value::number(0);
  return finite_number(binomial(big, k));
}

CalcResult permut(const EvalContext& ctx, Args args) {
  auto v = two_numbers(ctx, args);
  if (!v) return v.error();
  double n = std::trunc(v->first), k = std::trunc(v->second);
  if (k > n || n < 0 || k < 0) return ErrorCode::Num;
  double p = 1;
  // k factors of at least n - k + 1: past about 170 of them the product has
  // left the double range, so the loop stays short for any k.
  for (double i = 0; i < k; ++i) {
    p *= n - i;
    if (!std::isfinite(p)) return ErrorCode::Num;
  }
  return finite_number(p);
}

CalcResult permutationa(const EvalContext& ctx, Args args) {
  auto v = two_numbers(ctx, args);
  if (!v) return v.error();
  double n = std::trunc(v->first), k = std::trunc(v->second);
  if (n < 0 || k < 0) return ErrorCode::Num;
  return finite_number(std::pow(n, k));
}

CalcResult gcd(const EvalContext& ctx, Args args) {
  auto xs = collect_math_numbers(ctx, args);
  if (!xs) return xs.error();
  if (!truncate_non_negative(*xs)) return ErrorCode::Num;
  double g = 0;
  for (double h : *xs) {
    if (g == 0) g = h;
    else if (h != 0) g = gcd_of(g, h);
  }
  return finite_number(g);
}

CalcResult lcm(const EvalContext& ctx, Args args) {
  auto xs = collect_math_numbers(ctx, args);
  if (!xs) return xs.error();
  if (!truncate_non_negative(*xs)) return ErrorCode::Num;
  double f = 1;
  for (double g : *xs) {
    if (g == 0) return Value::number(0);
    f = f / gcd_of(f, g) * g;
    // Past 2^53 the multiple is no longer an exact whole number, and the
    // next divisor found from it would be wrong by whole factors.
    if (!(f < 9007199254740992.0)) return ErrorCode::Num;
  }
  return finite_number(f);
}

CalcResult multinomial(const EvalContext& ctx, Args args) {
  auto xs = collect_math_numbers(ctx, args);
  if (!xs) return xs.error();
  if (!truncate_non_negative(*xs)) return ErrorCode::Num;
  double s = 0;
  for (double g : *xs) s += g;
  double r = 1;
  for (double g : *xs) {
    // A part above the rest of the sum only comes from rounding of huge sums.
    r *= g > s ? 0 : binomial(s, g);
    if (!std::isfinite(r)) return ErrorCode::Num;
    s -= g;
  }
  return finite_number(r);
}

CalcResult sumsq(const EvalContext& ctx, Args args) {
  auto xs = collect_math_numbers(ctx, args, true);
  if (!xs) return xs.error();
  double s = 0;
  for (double x : *xs) s += x * x;
  return finite_number(s);
}

CalcResult mod(const EvalContext& ctx, Args args) {
  auto v = two_numbers(ctx, args);
  if (!v) return v.error();
  auto [n, d] = *v;
  if (d == 0) return ErrorCode::Div0;
  if (std::fabs(n) >= 1099511627776.0) return ErrorCode::Num;  // 2^40
  double r = std::fmod(n, d);
  if (r != 0 && ((r < 0) != (d < 0))) r += d;  // the sign of the divisor
  return finite_number(r);
}

CalcResult quotient(const EvalContext& ctx, Args args) {
  auto v = two_numbers(ctx, args);
  if (!v) return v.error();
  if (v->second == 0) return ErrorCode::Div0;
  return finite_number(std::trunc(v->first / v->second));
}

CalcResult power(const EvalContext& ctx, Args args) {
  auto v = two_numbers(ctx, args);
  if (!v) return v.error();
  auto [b, e] = *v;
  if (b == 0) {
    if (e < 0) return ErrorCode::Div0;
    if (e == 0) return ErrorCode::Num;
  }
  if (b < 0 && e - std::trunc(e) != 0) return ErrorCode::Num;
  return finite_number(std::pow(b, e));
}

}  // namespace movir::calc::math
