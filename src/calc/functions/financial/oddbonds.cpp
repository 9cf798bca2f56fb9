// Bonds with an odd first or last coupon period. The odd stretch is measured
// in quasi-coupon periods: the regular periods of the schedule that the first
// coupon date (or the last interest date) defines. Everything that does not
// depend on the yield is measured once, so ODDFYIELD's solver only evaluates
// the closed price formula.
#include <array>
#include <cmath>

#include "calc/functions/financial/coupons.h"

namespace movir::calc::financial {

namespace {

// Dates, the rate, a sixth number (yield or price), the redemption, then the
// frequency and basis (checked as read), then the date range.
template <std::size_t N>
struct OddArgs {
  std::array<double, N> v{};
  int f = 0;
  std::uint8_t basis = 0;
};

template <std::size_t N, std::size_t Dates>
Result<OddArgs<N>, ErrorCode> read_odd(const EvalContext& ctx, Args args) {
  OddArgs<N> out;
  if (auto e = read_numbers(ctx, args, out.v)) return err(*e);
  auto f = frequency_arg(ctx, args, N);
  if (!f) return err(f.error());
  auto b = basis_arg(ctx, args, N + 1);
  if (!b) return err(b.error());
  for (std::size_t i = 0; i < Dates; ++i)
    if (!dates_in_range({out.v[i]}, ctx.date1904)) return err(ErrorCode::Num);
  out.f = int(*f);
  out.basis = static_cast<std::uint8_t>(*b);
  return out;
}

// The yield-independent measures of an odd first period.
struct OddFirst {
  bool is_short = false;
  double e = 0, dfc = 0, x = 0, a = 0;  // short period
  std::int64_t n = 0;                   // regular coupons counted by the formula
  double nq = 0, sum_dc = 0, sum_a = 0;  // long period
};

Result<OddFirst, ErrorCode> odd_first_position(double S, double M, double I, double FC, int f, std::uint8_t basis,
                                               bool d1904) {
  std::int64_t s = serial_day_number(S), m = serial_day_number(M), i = serial_day_number(I),
               t = serial_day_number(FC);
  const int months = 12 / f;
  if (!(i < s && t < m && s < t)) return err(ErrorCode::Num);
  if (!on_coupon_cycle(m, t, f, d1904)) return err(ErrorCode::Num);
  auto issue_step = step_coupon_date(i, m, f, d1904);
  if (!issue_step) return err(issue_step.error());
  if (*issue_step < 0) return err(ErrorCode::Num);
  OddFirst p;
  p.dfc = basis_days_plus(i, t, basis, d1904);
  bool one_year_before_zero = false;
  switch (basis) {
    case kBasisActualActual: {
      auto j = step_coupon_date(s, t, f, d1904);
      if (!j) return err(j.error());
      if (f == 1 && *j < 0) {
        p.e = 365;
        one_year_before_zero = true;
      } else {
        p.e = double(add_months_eom(*j, months, d1904) - *j);
      }
      break;
    }
    case kBasisActual365: p.e = 365.0 / f; break;
    default: p.e = 360.0 / f; break;
  }
  if (p.e == 0) return err(ErrorCode::Num);
  p.is_short = one_year_before_zero ? p.dfc < 365 : p.dfc < p.e;
  if (p.is_short) {
    auto n = count_coupons(s, m, f, d1904);
    if (!n) return err(n.error());
    p.n = *n;
    p.x = basis_days_plus(s, t, basis, d1904) / p.e;
    p.a = basis_days_plus(i, s, basis, d1904);
    return p;
  }
  auto n = count_coupons(t, m, f, d1904);
  if (!n) return err(n.error());
  p.n = *n;
  // Whole quasi-coupon periods between the quasi-coupon date after the
  // settlement and the first coupon, on the same stepped schedule that
  // places x, so that Nq + x spans S to FC and a settlement moving across a
  // quasi-coupon date never jumps a whole period.
  auto before = step_coupon_date(s, t, f, d1904);
  if (!before) return err(before.error());
  auto periods = count_coupons(*before, t, f, d1904);
  if (!periods) return err(periods.error());
  p.nq = double(*periods - 1);
  if (basis == kBasisActual360 || basis == kBasisActual365) {
    // The quasi-coupon date after s on the first coupon's schedule.
    auto q = step_coupon_date(s, t, f, d1904);
    if (!q) return err(q.error());
    p.x = basis_days_plus(s, step_coupon_forward(*q, f, d1904), basis, d1904) / p.e;
  } else {
    auto q = step_coupon_date(s, t, f, d1904);
    if (!q) return err(q.error());
    p.x = (p.e - basis_days(*q, s, basis, d1904)) / p.e;
  }
  auto nc = count_coupons(i, t, f, d1904);
  if (!nc) return err(nc.error());
  std::int64_t end = t;
  for (std::int64_t k = 0; k < *nc; ++k) {
    std::int64_t q = add_months_eom(end, -months, d1904);
    double nl = basis == kBasisActualActual ? double(end - q) : p.e;
    double dc = k == *nc - 1 ? basis_days_plus(i, end, basis, d1904) : nl;
    double ai = basis_days_plus(q > i ? q : i, s < end ? s : end, basis, d1904);
    p.sum_dc += dc / nl;
    p.sum_a += ai / nl;
    end = q;
  }
  return p;
}

double odd_first_price_at(const OddFirst& p, double rate, double y, double red, int f) {
  double g = 100 * rate / f;
  double b = 1 + y / f;
  double n = double(p.n);
  if (p.is_short) {
    double price = red / std::pow(b, n - 1 + p.x) + g * p.dfc / p.e / std::pow(b, p.x);
    for (std::int64_t k = 2; k <= p.n; ++k) price += g / std::pow(b, double(k) - 1 + p.x);
    return price - g * p.a / p.e;
  }
  double price = red / std::pow(b, n + p.nq + p.x) + g * p.sum_dc / std::pow(b, p.nq + p.x);
  for (std::int64_t k = 1; k <= p.n; ++k) price += g / std::pow(b, double(k) + p.nq + p.x);
  return price - g * p.sum_a;
}

// The three period fractions of an odd last period.
struct OddLast {
  double a, t, x;
};

Result<OddLast, ErrorCode> odd_last_position(double S, double M, double LI, int f, std::uint8_t basis, bool d1904) {
  std::int64_t s = serial_day_number(S), m = serial_day_number(M), l = serial_day_number(LI);
  if (!(s < m && l < s)) return err(ErrorCode::Num);
  auto step = step_coupon_date(l, m, f, d1904);
  if (!step) return err(step.error());
  if (*step < 0) return err(ErrorCode::Num);
  auto e = next_coupon_on_or_after(m, l, f, d1904);
  if (!e) return err(e.error());
  auto a = odd_period_fraction(l, s, *e, f, basis, d1904);
  if (!a) return err(a.error());
  auto t = odd_period_fraction(l, m, *e, f, basis, d1904);
  if (!t) return err(t.error());
  auto x = odd_period_fraction(s, m, *e, f, basis, d1904);
  if (!x) return err(x.error());
  return OddLast{*a, *t, *x};
}

}  // namespace

CalcResult oddfprice(const EvalContext& ctx, Args args) {
  auto in = read_odd<7, 4>(ctx, args);
  if (!in) return in.error();
  auto [S, M, I, FC, rate, y, red] = in->v;
  if (rate < 0 || y < 0 || red <= 0) return ErrorCode::Num;
  auto p = odd_first_position(S, M, I, FC, in->f, in->basis, ctx.date1904);
  if (!p) return p.error();
  return finite_number(odd_first_price_at(*p, rate, y, red, in->f));
}

CalcResult oddfyield(const EvalContext& ctx, Args args) {
  auto in = read_odd<7, 4>(ctx, args);
  if (!in) return in.error();
  auto [S, M, I, FC, rate, pr, red] = in->v;
  if (rate < 0 || pr <= 0 || red <= 0) return ErrorCode::Num;
  auto p = odd_first_position(S, M, I, FC, in->f, in->basis, ctx.date1904);
  if (!p) return p.error();
  double dsm = days_between_by_basis(S, M, in->basis, ctx.date1904);
  double guess = (100 * rate * dsm - (pr - 100)) / (100 * dsm + 0.25 * (2 * dsm + 1) * (pr - 100));
  const double starts[] = {guess, 0.1, 0.05, 0.01, 0.5};
  int f = in->f;
  auto root = newton_numeric_with_restarts(starts, [&](double y) -> std::optional<double> {
    double price = odd_first_price_at(*p, rate, y, red, f);
    if (!std::isfinite(price)) return std::nullopt;
    return pr - price;
  });
  if (!root) return ErrorCode::Num;
  return finite_number(*root);
}

CalcResult oddlprice(const EvalContext& ctx, Args args) {
  auto in = read_odd<6, 3>(ctx, args);
  if (!in) return in.error();
  auto [S, M, LI, rate, y, red] = in->v;
  if (rate < 0 || y < 0 || red <= 0) return ErrorCode::Num;
  auto p = odd_last_position(S, M, LI, in->f, in->basis, ctx.date1904);
  if (!p) return p.error();
  double f = in->f;
  double D = p->x * y + f;
  if (D == 0) return ErrorCode::Num;
  return finite_number(((p->t - p->a * (p->x * y / f + 1)) * 100 * rate + f * red) / D);
}

CalcResult oddlyield(const EvalContext& ctx, Args args) {
  auto in = read_odd<6, 3>(ctx, args);
  if (!in) return in.error();
  auto [S, M, LI, rate, pr, red] = in->v;
  if (rate < 0 || pr <= 0 || red <= 0) return ErrorCode::Num;
  auto p = odd_last_position(S, M, LI, in->f, in->basis, ctx.date1904);
  if (!p) return p.error();
  double f = in->f;
  double c = 100 * rate;
  double den = c * p->a * p->x / f + pr * p->x;
  if (den == 0) return ErrorCode::Num;
  return finite_number((c * (p->t - p->a) + (red - pr) * f) / den);
}

}  // namespace movir::calc::financial
