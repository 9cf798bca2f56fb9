// Depreciation: straight line, sum of years' digits, fixed and variable
// declining balance, and AMORLINC's prorated linear schedule. Notation: c
// cost, s salvage, L life in periods, p period. No loop runs longer than a
// bound fixed here, whatever the life or period a caller gives.
#include <algorithm>
#include <array>
#include <cmath>

#include "calc/functions/financial/financial_family.h"
#include "calc/functions/financial/serials.h"

namespace movir::calc::financial {

namespace {

// VDB is refused beyond this many periods rather than looped over.
constexpr double kMaxVdbPeriods = 1'000'000;

// The declining-balance amount of period i (1-based) at rate r.
double declining_amount(double c, double s, double r, double i) {
  return std::max(0.0, c * std::pow(1 - r, i - 1) - std::max(s, c * std::pow(1 - r, i)));
}

// Depreciation over the first x periods, switching to straight line over the
// remaining life R once that gives more.
double vdb_depreciation_sum(double c, double s, double L, double R, double x, double factor) {
  double n = std::ceil(x);
  if (n <= 0) return 0;
  double r = std::min(factor / L, 1.0);
  double base = c - s;
  double frac = x + 1 - n;
  double total = 0;
  bool switched = false;
  double straight = 0;
  auto periods = static_cast<std::int64_t>(n);  // at most kMaxVdbPeriods + 1: checked by the caller
  for (std::int64_t i = 1; i <= periods; ++i) {
    double amount;
    if (switched) {
      amount = straight;
    } else {
      double dec = declining_amount(c, s, r, double(i));
      double sl = base / (R - double(i - 1));
      if (sl > dec) {
        switched = true;
        straight = sl;
        amount = sl;
      } else {
        amount = dec;
        base -= dec;
      }
    }
    total += i == periods ? amount * frac : amount;
  }
  return total;
}

double vdb_core(double c, double s, double L, double start, double end, double factor, bool no_switch) {
  if (s > c) {
    if (no_switch || start >= 1) return 0;
    double gap = std::fabs(c - s);
    return -std::min(gap, (end - start) * gap);
  }
  if (!no_switch)
    return vdb_depreciation_sum(c - vdb_depreciation_sum(c, s, L, L, start, factor), s, L, L - start, end - start,
                                factor);
  double m = std::floor(start), e = std::ceil(end);
  double r = std::min(factor / L, 1.0);
  double total = 0;
  auto first = static_cast<std::int64_t>(m) + 1, last = static_cast<std::int64_t>(e);
  for (std::int64_t k = first; k <= last; ++k) {
    double amount = declining_amount(c, s, r, double(k));
    if (k == first) amount *= std::min(end, m + 1) - start;
    else if (k == last) amount *= end + 1 - e;
    total += amount;
  }
  return total;
}

}  // namespace

CalcResult sln(const EvalContext& ctx, Args args) {
  std::array<double, 3> a{};
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto [c, s, L] = a;
  if (L == 0) return ErrorCode::Div0;
  return finite_number((c - s) / L);
}

CalcResult syd(const EvalContext& ctx, Args args) {
  std::array<double, 4> a{};
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto [c, s, L, p] = a;
  if (L < p || s < 0 || L <= 0 || p < 1) return ErrorCode::Num;
  return finite_number((L - p + 1) * (c - s) / ((L + 1) * L * 0.5));
}

CalcResult db(const EvalContext& ctx, Args args) {
  std::array<double, 4> a{};
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto months_raw = optional_arg(ctx, args, 4, 12);
  if (!months_raw) return months_raw.error();
  auto [c, s, L, p_raw] = a;
  double p = std::trunc(p_raw), months = std::trunc(*months_raw);
  if (months > 12 || s > c || c <= 0 || s < 0 || L <= 0 || p < 1 || months < 1) return ErrorCode::Num;
  double rate = std::round((1 - std::pow(s / c, 1 / L)) * 1000) / 1000;
  // The last period, trunc(L) + 1, saturating like every conversion here.
  auto whole_life = saturating_int64(std::trunc(L));
  if (!whole_life) return ErrorCode::Num;
  std::int64_t last = *whole_life == std::numeric_limits<std::int64_t>::max() ? *whole_life : *whole_life + 1;
  auto period = saturating_int64(p);
  if (!period) return ErrorCode::Num;
  if (*period > last) return Value::number(0);
  double tail = (12 - months) / 12;
  double total = c * rate * months / 12;
  if (*period == 1) return finite_number(std::max(0.0, total));
  total = std::max(0.0, total);
  for (std::int64_t o = 2;; ++o) {
    double amount = (c - total) * rate;
    if (double(o) > L) amount *= tail;
    amount = std::max(0.0, amount);
    if (o == *period) return finite_number(amount);
    // Once an amount no longer moves the total, every later amount is the
    // same (times the short-year share in a period after the life).
    if (total + amount == total) {
      double later = std::max(0.0, (c - total) * rate);
      if (double(*period) > L) later = std::max(0.0, later * tail);
      return finite_number(later);
    }
    total += amount;
  }
}

CalcResult ddb(const EvalContext& ctx, Args args) {
  std::array<double, 4> a{};
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto factor = optional_arg(ctx, args, 4, 2);
  if (!factor) return factor.error();
  auto [c, s, L, p_raw] = a;
  double p = std::trunc(p_raw);
  if (p > L || p < 1 || s > c || c < 0 || s < 0 || L <= 0 || *factor <= 0) return ErrorCode::Num;
  double r = *factor / L;
  double start;
  if (r >= 1) {
    start = p == 1 ? c : 0;
    r = 1;
  } else {
    start = c * std::pow(1 - r, p - 1);
  }
  double end = c * std::pow(1 - r, p);
  return finite_number(std::max(0.0, start - std::max(s, end)));
}

CalcResult vdb(const EvalContext& ctx, Args args) {
  std::array<double, 5> a{};
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto factor = optional_arg(ctx, args, 5, 2);
  if (!factor) return factor.error();
  auto no_switch = optional_arg(ctx, args, 6, 0);
  if (!no_switch) return no_switch.error();
  auto [c, s, L, start, end] = a;
  if (end > L || start > end || start < 0 || c < 0 || s < 0 || L < 0 || *factor < 0) return ErrorCode::Num;
  if (L == 0 && start == 0 && end == 0) return ErrorCode::Div0;
  if (end > kMaxVdbPeriods) return ErrorCode::Num;
  return finite_number(vdb_core(c, s, L, start, end, *factor, *no_switch != 0));
}

CalcResult amorlinc(const EvalContext& ctx, Args args) {
  std::array<double, 6> a{};  // c, purchased, first period end, s, p, rate
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto basis = basis_arg(ctx, args, 6);
  if (!basis) return basis.error();
  auto [c, purchased, first_end, s, p, rate] = a;
  if (s > c || c <= 0 || s < 0 || std::trunc(purchased) > std::trunc(first_end) || p < 0 || rate <= 0 || *basis == 2)
    return ErrorCode::Num;
  auto code = static_cast<std::uint8_t>(*basis);
  auto t = saturating_int64(p > 1 ? std::floor(p) : std::ceil(p));
  double v = days_between_by_basis(purchased, first_end, code, ctx.date1904) /
             year_days_by_basis(purchased, first_end, code, ctx.date1904);
  double per_year = rate * c;
  auto periods = saturating_int64(std::ceil((c - s) / per_year - v));
  if (!t || !periods) return ErrorCode::Num;
  if (*periods < 0) return Value::number(0);
  if (*t == 0) return finite_number(per_year * v);
  if (*t == *periods) return finite_number(c - s - per_year * (double(*t) + v - 1));
  if (*t > *periods) return Value::number(0);
  return finite_number(per_year);
}

}  // namespace movir::calc::financial
