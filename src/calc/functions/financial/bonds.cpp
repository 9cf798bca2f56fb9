// Bonds with regular coupons: PRICE, YIELD (Newton on the price), and the
// Macaulay and modified durations. Notation: S settlement, M maturity, f
// coupons per year, A days from the previous coupon to S, E days of the
// coupon period, DSC days from S to the next coupon, n coupons left.
#include <array>
#include <cmath>

#include "calc/functions/financial/coupons.h"

namespace movir::calc::financial {

namespace {

// What the price needs of the schedule, measured once per call so that the
// yield solver does not walk the schedule at every step.
struct PricePosition {
  double a, e, dsc;
  std::int64_t n;
};

Result<PricePosition, ErrorCode> price_position(double S, double M, int f, std::uint8_t basis, bool date1904) {
  auto sc = coupon_schedule(S, M, f, date1904);
  if (!sc) return err(sc.error());
  std::int64_t s = serial_day_number(S);
  PricePosition p{basis_days(sc->previous, s, basis, date1904), basis_days(sc->previous, sc->next, basis, date1904),
                  basis_days(s, sc->next, basis, date1904), sc->count};
  if (p.e == 0) return err(ErrorCode::Num);
  return p;
}

Result<double, ErrorCode> price_at(const PricePosition& p, double rate, double y, double red, int f) {
  double x = p.dsc / p.e;
  double c = 100 * rate / f;
  double price;
  if (p.n == 1) {
    double B = y / f * x + 1;
    if (B == 0) return err(ErrorCode::Num);
    price = (red + c) / B - p.a * c / p.e;
  } else {
    double b = 1 + y / f;
    price = red / std::pow(b, x + double(p.n) - 1);
    for (std::int64_t k = 0; k < p.n; ++k) price += c / std::pow(b, x + double(k));
    price -= c * p.a / p.e;
  }
  if (!std::isfinite(price)) return err(ErrorCode::Num);
  return price;
}

// S, M, two numbers, then the frequency and the basis (checked as read) at
// `freq_at` and `freq_at + 1`, and the date range.
struct BondArgs {
  std::array<double, 5> v{};  // S, M, and up to three numbers
  int f = 0;
  std::uint8_t basis = 0;
};

template <std::size_t N>
Result<BondArgs, ErrorCode> read_bond(const EvalContext& ctx, Args args) {
  BondArgs out;
  std::array<double, N> v{};
  if (auto e = read_numbers(ctx, args, v)) return err(*e);
  for (std::size_t i = 0; i < N; ++i) out.v[i] = v[i];
  auto f = frequency_arg(ctx, args, N);
  if (!f) return err(f.error());
  auto b = basis_arg(ctx, args, N + 1);
  if (!b) return err(b.error());
  if (!dates_in_range({v[0], v[1]}, ctx.date1904)) return err(ErrorCode::Num);
  out.f = int(*f);
  out.basis = static_cast<std::uint8_t>(*b);
  return out;
}

Result<double, ErrorCode> bond_duration(double S, double M, double coupon, double y, int f, std::uint8_t basis,
                                        bool date1904) {
  std::int64_t s = serial_day_number(S), m = serial_day_number(M);
  if (s >= m) return err(ErrorCode::Num);
  auto previous = step_coupon_date(s, m, f, date1904);
  if (!previous) return err(previous.error());
  double A = basis_days(*previous, s, basis, date1904);
  double E;
  switch (basis) {
    case kBasisActualActual:
      E = f == 1 && *previous < 0 ? 365.0 : double(add_months_eom(*previous, 12 / f, date1904) - *previous);
      break;
    case kBasisActual365: E = 365.0 / f; break;
    default: E = 360.0 / f; break;
  }
  if (E == 0) return err(ErrorCode::Num);
  auto n = count_coupons(s, m, f, date1904);
  if (!n) return err(n.error());
  if (*n == 0) return err(ErrorCode::Num);
  double b = 1 + y / f;
  double x = (E - A) / E - 1;
  double sum_t = 0, sum_w = 0;
  for (std::int64_t k = 1; k <= *n; ++k) {
    double w = (100 * coupon / f) / std::pow(b, double(k) + x);
    sum_t += (double(k) + x) * w;
    sum_w += w;
  }
  double p = 100 / std::pow(b, x + double(*n));
  double denominator = p + sum_w;
  if (denominator == 0 || !std::isfinite(denominator)) return err(ErrorCode::Num);
  double numerator = (x + double(*n)) * p + sum_t;
  if (!std::isfinite(numerator)) return err(ErrorCode::Num);
  return numerator / denominator / f;
}

CalcResult duration_impl(const EvalContext& ctx, Args args, bool modified) {
  auto in = read_bond<4>(ctx, args);
  if (!in) return in.error();
  auto [S, M, coupon, y, unused] = in->v;
  if (coupon < 0 || y < 0) return ErrorCode::Num;
  auto d = bond_duration(S, M, coupon, y, in->f, in->basis, ctx.date1904);
  if (!d) return d.error();
  return finite_number(modified ? *d / (1 + y / in->f) : *d);
}

}  // namespace

CalcResult price(const EvalContext& ctx, Args args) {
  auto in = read_bond<5>(ctx, args);
  if (!in) return in.error();
  auto [S, M, rate, y, red] = in->v;
  if (rate < 0 || y < 0 || red <= 0) return ErrorCode::Num;
  auto pos = price_position(S, M, in->f, in->basis, ctx.date1904);
  if (!pos) return pos.error();
  auto p = price_at(*pos, rate, y, red, in->f);
  if (!p) return p.error();
  return Value::number(*p);
}

CalcResult yield(const EvalContext& ctx, Args args) {
  auto in = read_bond<5>(ctx, args);
  if (!in) return in.error();
  auto [S, M, rate, pr, red] = in->v;
  if (rate < 0 || pr <= 0 || red <= 0) return ErrorCode::Num;
  auto pos = price_position(S, M, in->f, in->basis, ctx.date1904);
  if (!pos) return ErrorCode::Num;  // every start would fail
  const double starts[] = {0.1, rate, 0.05, 0.01, 0.5};
  int f = in->f;
  auto root = newton_numeric_with_restarts(starts, [&](double y) -> std::optional<double> {
    auto p = price_at(*pos, rate, y, red, f);
    if (!p) return std::nullopt;
    return *p - pr;
  });
  if (!root) return ErrorCode::Num;
  return finite_number(*root);
}

CalcResult duration(const EvalContext& ctx, Args args) { return duration_impl(ctx, args, false); }
CalcResult mduration(const EvalContext& ctx, Args args) { return duration_impl(ctx, args, true); }

}  // namespace movir::calc::financial
