// Rate conversions and growth (PDURATION, RRI, NOMINAL, EFFECT, FVSCHEDULE)
// and fractional prices (DOLLARDE, DOLLARFR). A fractional price writes the
// numerator in the decimals of the price, with as many decimal digits as the
// denominator has (one for 2 to 10, two for 11 to 100): 1.1 with 8 is 1 1/8.
#include <cmath>
#include <vector>

#include "calc/coerce.h"
#include "calc/functions/financial/financial_family.h"

namespace movir::calc::financial {

namespace {

// A number argument and a scalar one (a Boolean refused), such as a rate and
// a count of periods per year, the second truncated.
struct NumberAndCount {
  double x;
  double count;
};

Result<NumberAndCount, ErrorCode> read_number_and_count(const EvalContext& ctx, Args args) {
  auto x = financial_number_arg(ctx, args[0]);
  if (!x) return err(x.error());
  auto n = financial_scalar_arg(ctx, args[1]);
  if (!n) return err(n.error());
  return NumberAndCount{*x, std::trunc(*n)};
}

// 10 raised to the number of decimal digits that a denominator takes.
double digits_scale(double fraction) {
  double scale = 1;
  while (scale < fraction && std::isfinite(scale)) scale *= 10;
  return scale;
}

CalcResult fractional_price(const EvalContext& ctx, Args args, bool to_decimal) {
  auto in = read_number_and_count(ctx, args);
  if (!in) return in.error();
  double price = in->x, fraction = in->count;
  if (fraction < 0) return ErrorCode::Num;
  if (fraction < 1) return ErrorCode::Div0;
  // The sign belongs to the whole price, so the fractional part keeps it.
  double whole = std::trunc(price);
  double part = price - whole;
  double scale = digits_scale(fraction);
  return finite_number(to_decimal ? whole + part * scale / fraction : whole + part * fraction / scale);
}

std::optional<ErrorCode> schedule_rate(const Value& v, bool in_array, std::vector<double>& rates) {
  switch (v.kind()) {
    case ValueKind::Number:
      if (!std::isfinite(v.as_number())) return ErrorCode::Num;
      rates.push_back(v.as_number());
      return std::nullopt;
    case ValueKind::Text: {
      auto n = text_to_number(v.as_text());
      if (!n) return n.error();
      rates.push_back(*n);
      return std::nullopt;
    }
    case ValueKind::Boolean:
      if (in_array) return ErrorCode::Value;
      rates.push_back(v.as_boolean() ? 1.0 : 0.0);
      return std::nullopt;
    case ValueKind::Empty:
      if (!in_array) rates.push_back(0.0);
      return std::nullopt;
    case ValueKind::Error:
      return v.as_error();
    case ValueKind::Array:
      break;
  }
  return ErrorCode::Value;
}

}  // namespace

CalcResult pduration(const EvalContext& ctx, Args args) {
  double a[3];
  for (int i = 0; i < 3; ++i) {
    auto v = financial_number_arg(ctx, args[std::size_t(i)]);
    if (!v) return v.error();
    a[i] = *v;
  }
  double rate = a[0], pv = a[1], fv = a[2];
  if (rate <= -1 || rate == 0 || pv <= 0 || fv <= 0) return ErrorCode::Num;
  return finite_number(std::log(fv / pv) / std::log(1 + rate));
}

CalcResult rri(const EvalContext& ctx, Args args) {
  double a[3];
  for (int i = 0; i < 3; ++i) {
    auto v = financial_number_arg(ctx, args[std::size_t(i)]);
    if (!v) return v.error();
    a[i] = *v;
  }
  double n = a[0], pv = a[1], fv = a[2];
  if (n <= 0 || pv == 0 || fv / pv <= 0) return ErrorCode::Num;
  return finite_number(std::pow(fv / pv, 1 / n) - 1);
}

CalcResult nominal(const EvalContext& ctx, Args args) {
  auto in = read_number_and_count(ctx, args);
  if (!in) return in.error();
  if (in->x <= 0 || in->count < 1) return ErrorCode::Num;
  return finite_number((std::pow(1 + in->x, 1 / in->count) - 1) * in->count);
}

CalcResult effect(const EvalContext& ctx, Args args) {
  auto in = read_number_and_count(ctx, args);
  if (!in) return in.error();
  if (in->x < 0 || in->count < 1) return ErrorCode::Num;
  if (in->x == 0) return Value::number(0);
  return finite_number(std::pow(1 + in->x / in->count, in->count) - 1);
}

CalcResult dollarde(const EvalContext& ctx, Args args) { return fractional_price(ctx, args, true); }
CalcResult dollarfr(const EvalContext& ctx, Args args) { return fractional_price(ctx, args, false); }

CalcResult fvschedule(const EvalContext& ctx, Args args) {
  auto principal = financial_scalar_arg(ctx, args[0]);
  if (!principal) return principal.error();
  CalcResult schedule = arg_value(args[1], ctx);
  if (!schedule) return schedule;
  std::vector<double> rates;
  const Value& v = schedule.value();
  if (v.is_array()) {
    for (const Value& c : v.as_array().cells)
      if (auto e = schedule_rate(c, true, rates)) return *e;
  } else if (auto e = schedule_rate(v, false, rates)) {
    return *e;
  }
  double x = *principal;
  for (double r : rates) x *= 1 + r;
  return finite_number(x);
}

}  // namespace movir::calc::financial
