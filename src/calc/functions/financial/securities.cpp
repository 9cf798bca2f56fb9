// Discounted securities and Treasury bills, accrued interest, and securities
// paying interest at maturity. Notation: S settlement, M maturity, I issue,
// DIM and B the days and the year length of the term under the basis.
#include <array>
#include <cmath>

#include "calc/functions/financial/coupons.h"

namespace movir::calc::financial {

namespace {

// Reads the length of February from the shared calendar rather than the Gregorian rule, so 1900
// counts as a leap year in the 1900 date system but not in the 1904 one.
bool leap_year_of(double serial, bool date1904) {
  CivilDate d = serial_to_ymd(serial, date1904);
  return month_length(d.year, 2, date1904) == 29;
}

// S, M, two numbers and the optional basis (checked as read), then the date
// range.
struct TermArgs {
  // x and y keep argument order and change meaning with the caller: price and redemption in
  // discount_rate, investment and discount in received, discount and redemption in pricedisc. S
  // and M may still carry a time of day.
  double S, M, x, y;
  std::uint8_t basis;
};

// Errors surface in a fixed order: unreadable arguments, then the basis, then dates out of range.
// Whether S precedes M is left to the callers.
Result<TermArgs, ErrorCode> read_term(const EvalContext& ctx, Args args) {
  std::array<double, 4> v{};
  if (auto e = read_numbers(ctx, args, v)) return err(*e);
  auto b = basis_arg(ctx, args, 4);
  if (!b) return err(b.error());
  if (!dates_in_range({v[0], v[1]}, ctx.date1904)) return err(ErrorCode::Num);
  return TermArgs{v[0], v[1], v[2], v[3], static_cast<std::uint8_t>(*b)};
}

enum class Discount { Disc, IntRate, YieldDisc };

// Annualizes the gain red - price by b / dim; the kind picks only the divisor, so IntRate and
// YieldDisc compute the same thing. Price 95, redemption 100 and 180 days of 360 give 2 * 5 / 100
// = 0.1 for Disc and 2 * 5 / 95 = 0.1053 for the others.
CalcResult discount_rate(const EvalContext& ctx, Args args, Discount kind) {
  auto in = read_term(ctx, args);
  if (!in) return in.error();
  double price = in->x, red = in->y;
  if (std::trunc(in->S) >= std::trunc(in->M) || price <= 0 || red <= 0) return ErrorCode::Num;
  double dim = days_between_by_basis(in->S, in->M, in->basis, ctx.date1904);
  // S before M does not ensure a positive count: under 30/360 the 30th to the 31st of a month is 0
  // days.
  if (dim == 0) return ErrorCode::Div0;
  double b = year_days_by_basis(in->S, in->M, in->basis, ctx.date1904);
  double base = kind == Discount::Disc ? red : price;
  return finite_number(b / dim * ((red - price) / base));
}

// The third number is a discount or a price, and must be positive in both cases. Passing the order
// check here is what lets tbillyield divide by the day count.
Result<std::array<double, 3>, ErrorCode> read_tbill(const EvalContext& ctx, Args args) {
  std::array<double, 3> v{};
  if (auto e = read_numbers(ctx, args, v)) return err(*e);
  if (!dates_in_range({v[0], v[1]}, ctx.date1904)) return err(ErrorCode::Num);
  if (std::trunc(v[0]) >= std::trunc(v[1]) || v[2] <= 0) return err(ErrorCode::Num);
  return v;
}

// Whole calendar days with the time of day dropped first: 1.9 to 3.1 is 2 days.
double tbill_days(double S, double M) { return double(serial_day_number(M) - serial_day_number(S)); }

// Basis 1 divides by the average length of the calendar years touched: 2023-07-01 to 2024-07-01 is
// 366 / 365.5. The actual-day bases give a signed result, so the caller has to pass a before b.
double year_fraction_by_basis(double a, double b, std::uint8_t basis, bool date1904) {
  double days = double(serial_day_number(b) - serial_day_number(a));
  switch (basis) {
    case kBasisUs30_360: return double(days_30_360_us(a, b, date1904)) / 360;
    case kBasisActualActual: return days / actual_year_length(a, b, date1904);
    case kBasisActual360: return days / 360;
    case kBasisActual365: return days / 365;
    default: return double(days_30e_360(a, b, date1904)) / 360;
  }
}

// The year length of PRICEMAT and YIELDMAT.
double maturity_year(double S, std::uint8_t basis, bool date1904) {
  // Under basis 1 the settlement year alone decides, unlike year_days_by_basis, which averages the
  // years of the term.
  switch (basis) {
    case kBasisActualActual: return leap_year_of(S, date1904) ? 366 : 365;
    case kBasisActual365: return 365;
    default: return 360;
  }
}

// S, M, I, rate, a fifth number and the basis of PRICEMAT and YIELDMAT.
struct MaturityArgs {
  double S, M, I, rate, x;
  std::uint8_t basis;
};

// Checks only readability, basis and date range; the order of the three dates and the sign of the
// numbers are checked by pricemat and yieldmat.
Result<MaturityArgs, ErrorCode> read_maturity(const EvalContext& ctx, Args args) {
  std::array<double, 5> v{};
  if (auto e = read_numbers(ctx, args, v)) return err(*e);
  auto b = basis_arg(ctx, args, 5);
  if (!b) return err(b.error());
  if (!dates_in_range({v[0], v[1], v[2]}, ctx.date1904)) return err(ErrorCode::Num);
  return MaturityArgs{v[0], v[1], v[2], v[3], v[4], static_cast<std::uint8_t>(*b)};
}

// Sums interest in coupon periods (E), then scales by rate * par / f. It picks a schedule date t,
// takes the signed stretch from t to settlement, and walks back from t to issue. Issue 2024-01-01,
// first interest 2024-07-01, settlement 2024-10-01, f 2, basis 0, calc true: t is 2025-01-01, so E
// = -90/180 + 1 + 1 = 1.5 half-years.
Result<double, ErrorCode> accrued_interest(double Iraw, double FIraw, double Sraw, double rate, double par, int f,
                                           std::uint8_t basis, bool calc, bool date1904) {
  std::int64_t I = serial_day_number(Iraw), FI = serial_day_number(FIraw), S = serial_day_number(Sraw);
  const std::int64_t k = 12 / f;
  auto previous = step_coupon_date(S, FI, f, date1904);
  if (!previous) return err(previous.error());
  if (*previous <= 0) return 0.0;
  // t begins one period before the first interest date. With calc set and settlement past that
  // date, it moves forward to the first schedule date not before settlement; otherwise it stays.
  std::int64_t t = add_months_eom(FI, -k, date1904);
  if (calc && S > FI) {
    for (int i = 0; t < S; ++i) {
      if (i == kMaxScheduleSteps) return err(ErrorCode::Num);
      t = add_months_eom(t, k, date1904);
    }
  }
  std::int64_t a = t > I ? t : I;
  // The 30/360 counts never go negative, so the two ends are ordered here and the sign is put back
  // once the days are counted.
  std::int64_t lo = a < S ? a : S, hi = a < S ? S : a;
  double first;
  switch (basis) {
    case kBasisUs30_360: first = double(days_30_360_us(double(lo), double(hi), date1904)); break;
    case kBasisEuro30_360: first = double(days_30e_360(double(lo), double(hi), date1904)); break;
    default:
      // Bases 1 to 3 count actual days only when the date stepped from settlement lies before
      // issue; otherwise they use the European 30/360 count.
      first = *previous < I ? double(hi - lo) : double(days_30e_360(double(lo), double(hi), date1904));
      break;
  }
  if (S < a) first = -first;
  double P;
  switch (basis) {
    case kBasisActualActual: {
      auto q = step_coupon_date(t, FI, f, date1904);
      if (!q) return err(q.error());
      P = f == 1 && *q < 0 ? 365.0 : double(add_months_eom(*q, k, date1904) - *q);
      break;
    }
    case kBasisActual365: P = 365.0 / f; break;
    default: P = 360.0 / f; break;
  }
  double E = first / P;
  // Walks back one period at a time until issue is reached; the bound keeps the loop finite.
  for (int i = 0; t > I && i < 10'001; ++i) {
    std::int64_t h = add_months_eom(t, -k, date1904);
    std::int64_t a2 = h > I ? h : I;
    double L = basis_days(a2, t, basis, date1904);
    double Pp;
    switch (basis) {
      case kBasisActual365: Pp = 365.0 / f; break;
      case kBasisActualActual:
      case kBasisActual360: Pp = double(t - h); break;
      case kBasisUs30_360: Pp = 360.0 / f; break;
      default: Pp = double(days_30e_360(double(h), double(t), date1904)); break;
    }
    // Issue falls inside this period, so only the share L / Pp from issue to t accrues. Whole
    // periods add 1 with calc set and nothing without it.
    if (h < I) E += L / Pp;
    else E += calc ? 1.0 : 0.0;
    t = h;
  }
  return rate * par / f * E;
}

}  // namespace

CalcResult disc(const EvalContext& ctx, Args args) { return discount_rate(ctx, args, Discount::Disc); }
CalcResult intrate(const EvalContext& ctx, Args args) { return discount_rate(ctx, args, Discount::IntRate); }
CalcResult yielddisc(const EvalContext& ctx, Args args) { return discount_rate(ctx, args, Discount::YieldDisc); }

// Solves the simple discount for the maturity amount: 95 invested at 0.1 for 180 days of 360 gives
// 95 / (1 - 0.05) = 100.
CalcResult received(const EvalContext& ctx, Args args) {
  auto in = read_term(ctx, args);
  if (!in) return in.error();
  double investment = in->x, discount = in->y;
  if (std::trunc(in->S) >= std::trunc(in->M) || investment <= 0 || discount <= 0) return ErrorCode::Num;
  double dim = days_between_by_basis(in->S, in->M, in->basis, ctx.date1904);
  double b = year_days_by_basis(in->S, in->M, in->basis, ctx.date1904);
  double d = 1 - discount * dim / b;
  if (d == 0) return ErrorCode::Div0;
  return finite_number(investment / d);
}

// Takes the simple discount off the redemption: 100 - 0.1 * 100 * 180 / 360 = 95, the price from
// which disc gets 0.1 back.
CalcResult pricedisc(const EvalContext& ctx, Args args) {
  auto in = read_term(ctx, args);
  if (!in) return in.error();
  double discount = in->x, red = in->y;
  if (std::trunc(in->S) >= std::trunc(in->M) || discount <= 0 || red <= 0) return ErrorCode::Num;
  double dim = days_between_by_basis(in->S, in->M, in->basis, ctx.date1904);
  double b = year_days_by_basis(in->S, in->M, in->basis, ctx.date1904);
  return finite_number(red - discount * red * dim / b);
}

// Simple discount on a 360-day year per 100 of face value: 0.09 over 182 days gives 100 * (1 -
// 0.0455) = 95.45.
CalcResult tbillprice(const EvalContext& ctx, Args args) {
  auto v = read_tbill(ctx, args);
  if (!v) return v.error();
  auto [S, M, discount] = *v;
  double dsm = tbill_days(S, M);
  if (dsm > 360) return ErrorCode::Num;
  return finite_number(100 * (1 - discount * dsm / 360));
}

// Relates the gain to the price paid rather than to face value: 95.45 over 182 days gives 360 /
// 182 * 4.55 / 95.45 = 0.0943.
CalcResult tbillyield(const EvalContext& ctx, Args args) {
  auto v = read_tbill(ctx, args);
  if (!v) return v.error();
  auto [S, M, pr] = *v;
  double dsm = tbill_days(S, M);
  if (dsm > 360) return ErrorCode::Num;
  return finite_number(360 / dsm * ((100 - pr) / pr));
}

CalcResult tbilleq(const EvalContext& ctx, Args args) {
  auto v = read_tbill(ctx, args);
  if (!v) return v.error();
  auto [S, M, discount] = *v;
  double dsm = std::trunc(M) - std::trunc(S);
  // The longest term is one year, taken from the settlement year: 366 days when that is a leap
  // year.
  if (dsm > (leap_year_of(S, ctx.date1904) ? 366 : 365)) return ErrorCode::Num;
  double l = 360 - dsm * discount;
  if (l == 0) return ErrorCode::Div0;
  double r;
  if (dsm <= 182) {
    r = discount * 365 / l;
  } else {
    // Past 182 days the yield r compounds once at a half-year, so r is the positive root of 100 =
    // P * (1 + r / 2) * (1 + (o - 0.5) * r). Here dsm is at least 183, which keeps o above 0.5 and
    // the divisor positive.
    double o = dsm / 365;
    double P = 100 * (1 - dsm * discount / 360);
    r = (std::sqrt(o * o - (1 - 100 / P) * (2 * o - 1)) - o) / (o - 0.5);
  }
  // A steep discount can drive l below zero, making r negative, or leave a negative number under
  // the root, making it NaN.
  if (!std::isfinite(r) || r < 0) return ErrorCode::Num;
  return Value::number(r);
}

CalcResult accrint(const EvalContext& ctx, Args args) {
  std::array<double, 6> v{};  // I, FI, S, rate, par, f
  if (auto e = read_numbers(ctx, args, v)) return *e;
  auto basis = basis_arg(ctx, args, 6);
  if (!basis) return basis.error();
  auto calc = optional_arg(ctx, args, 7, 1);
  if (!calc) return calc.error();
  auto [I, FI, S, rate, par, f_raw] = v;
  if (!dates_in_range({I, FI, S}, ctx.date1904)) return ErrorCode::Num;
  if (rate <= 0 || par <= 0) return ErrorCode::Num;
  double f = std::trunc(f_raw);
  // With f limited to 1, 2 or 4, the period 12 / f in accrued_interest is a whole 12, 6 or 3
  // months.
  if (f != 1 && f != 2 && f != 4) return ErrorCode::Num;
  if (std::trunc(I) >= std::trunc(FI) || std::trunc(I) >= std::trunc(S)) return ErrorCode::Num;
  auto r = accrued_interest(I, FI, S, rate, par, int(f), static_cast<std::uint8_t>(*basis), *calc != 0,
                            ctx.date1904);
  if (!r) return r.error();
  return finite_number(*r);
}

CalcResult accrintm(const EvalContext& ctx, Args args) {
  std::array<double, 4> v{};  // I, S, rate, par
  if (auto e = read_numbers(ctx, args, v)) return *e;
  auto basis = basis_arg(ctx, args, 4);
  if (!basis) return basis.error();
  auto [I, S, rate, par] = v;
  if (!dates_in_range({I, S}, ctx.date1904)) return ErrorCode::Num;
  if (rate <= 0 || par <= 0 || std::trunc(I) >= std::trunc(S)) return ErrorCode::Num;
  return finite_number(year_fraction_by_basis(I, S, static_cast<std::uint8_t>(*basis), ctx.date1904) * (rate * par));
}

// Discounts the maturity value at simple interest, then takes off the interest accrued up to
// settlement. Rate 0.06, yield 0.05, dim 360, dsm and a 180, B 360: 106 / 1.025 - 3 = 100.4146.
CalcResult pricemat(const EvalContext& ctx, Args args) {
  auto in = read_maturity(ctx, args);
  if (!in) return in.error();
  auto [S, M, I, rate, y, basis] = *in;
  if (rate < 0 || y < 0 || std::trunc(S) >= std::trunc(M) || std::trunc(M) <= std::trunc(I)) return ErrorCode::Num;
  bool d1904 = ctx.date1904;
  double B = maturity_year(S, basis, d1904);
  std::int64_t s = serial_day_number(S), m = serial_day_number(M), i = serial_day_number(I);
  double dsm = basis_days(s, m, basis, d1904), dim = basis_days(i, m, basis, d1904), a = basis_days(i, s, basis, d1904);
  double t = 1 + y * dsm / B;
  if (t == 0) return ErrorCode::Num;
  return finite_number((100 + dim / B * rate * 100) / t - a / B * rate * 100);
}

// Inverts pricemat: with the same terms, price 100.4146 gives t = 1.034146 and (1.06 / 1.034146 -
// 1) / 0.5 = 0.05.
CalcResult yieldmat(const EvalContext& ctx, Args args) {
  auto in = read_maturity(ctx, args);
  if (!in) return in.error();
  auto [S, M, I, rate, pr, basis] = *in;
  if (rate < 0 || pr <= 0 || std::trunc(S) >= std::trunc(M) || std::trunc(M) <= std::trunc(I)) return ErrorCode::Num;
  bool d1904 = ctx.date1904;
  double B = maturity_year(S, basis, d1904);
  std::int64_t s = serial_day_number(S), m = serial_day_number(M), i = serial_day_number(I);
  double dsm = basis_days(s, m, basis, d1904), dim = basis_days(i, m, basis, d1904), a = basis_days(i, s, basis, d1904);
  if (dsm == 0) return ErrorCode::Num;
  double t = a / B * rate + pr / 100;
  if (t == 0) return ErrorCode::Num;
  return finite_number(((1 + rate * dim / B) / t - 1) / (dsm / B));
}

}  // namespace movir::calc::financial
