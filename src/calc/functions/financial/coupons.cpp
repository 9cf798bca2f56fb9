// Coupon schedule stepping and the six COUP functions.
#include "calc/functions/financial/coupons.h"

#include <cmath>

namespace movir::calc::financial {

namespace {

// A date while stepping: the day may exceed its month before the first step
// (it then runs on into the next month) and keeps a clamped day afterwards.
struct Ymd {
  std::int64_t y, m, d;
};

Ymd ymd_of(std::int64_t serial, bool date1904) {
  CivilDate c = serial_to_ymd(double(serial), date1904);
  return {c.year, c.month, c.day};
}

// Index values are only compared with one another while stepping; the dates handed back to callers
// go through serial_of.
std::int64_t index_of(const Ymd& x) { return gregorian_day_index(x.y, x.m, x.d); }
std::int64_t serial_of(const Ymd& x, bool date1904) { return ymd_to_serial(x.y, x.m, x.d, date1904); }

// Plain integer division rounds toward zero, which would put negative month totals in the wrong
// year. Here -1 gives -1, -12 gives -1 and -13 gives -2.
std::int64_t floor_div12(std::int64_t a) { return a >= 0 ? a / 12 : -((-a + 11) / 12); }

// One step of `months` months (negative: back), the day clamped to the new month.
Ymd step(const Ymd& x, std::int64_t months, bool date1904) {
  // Months are counted from year 0 with January as 0, so year changes need no special case: one
  // month back from January 2024 is 24287, which is year 2023, month 12.
  std::int64_t total = 12 * x.y + (x.m - 1) + months;
  std::int64_t y = floor_div12(total);
  std::int64_t m = total - 12 * y + 1;
  std::int64_t last = month_length(y, m, date1904);
  // The clamped day isn't restored by later steps: 31 August goes back six months to the end of
  // February, then to 28 or 29 August.
  return {y, m, x.d < last ? x.d : last};
}

// Exact for the frequencies that frequency_arg admits: 1, 2 and 4 give 12, 6 and 3 months.
int months_of(int frequency) { return 12 / frequency; }

// What the six COUP functions share once their arguments are checked.
struct CoupCall {
  CouponSchedule schedule;
  double settlement = 0;
  std::uint8_t basis = 0;
};

// The order of the checks decides which error is reported when several arguments are bad: reading
// errors and a bad frequency or basis come before the date range.
Result<CoupCall, ErrorCode> coup_call(const EvalContext& ctx, Args args) {
  auto s = financial_number_arg(ctx, args[0]);
  if (!s) return err(s.error());
  auto m = financial_number_arg(ctx, args[1]);
  if (!m) return err(m.error());
  auto f = frequency_arg(ctx, args, 2);
  if (!f) return err(f.error());
  auto b = basis_arg(ctx, args, 3);
  if (!b) return err(b.error());
  if (!dates_in_range({*s, *m}, ctx.date1904)) return err(ErrorCode::Num);
  auto sched = coupon_schedule(*s, *m, int(*f), ctx.date1904);
  if (!sched) return err(sched.error());
  return CoupCall{*sched, *s, static_cast<std::uint8_t>(*b)};
}

enum class Coup { DayBs, Days, DaysNc, Ncd, Num, Pcd };

CalcResult coup(const EvalContext& ctx, Args args, Coup which) {
  auto call = coup_call(ctx, args);
  if (!call) return call.error();
  const CouponSchedule& sc = call->schedule;
  double prev = double(sc.previous), next = double(sc.next), settlement = call->settlement;
  std::uint8_t basis = call->basis;
  switch (which) {
    case Coup::DayBs: return finite_number(days_between_by_basis(prev, settlement, basis, ctx.date1904));
    case Coup::Days: return finite_number(days_between_by_basis(prev, next, basis, ctx.date1904));
    case Coup::DaysNc: return finite_number(days_between_by_basis(settlement, next, basis, ctx.date1904));
    case Coup::Ncd: return Value::number(next);
    case Coup::Num: return Value::number(double(sc.count));
    case Coup::Pcd: break;
  }
  // Stepping back from an early settlement can pass the start of the serial calendar, so a
  // previous date below 0 is reported as 0.
  return Value::number(prev > 0 ? prev : 0.0);
}

}  // namespace

Number frequency_arg(const EvalContext& ctx, Args args, std::size_t i) {
  auto f = financial_number_arg(ctx, args[i]);
  if (!f) return f;
  // Fractions are dropped before the test, so 2.9 is read as 2 while 3 is refused.
  double v = std::trunc(*f);
  if (v != 1 && v != 2 && v != 4) return err(ErrorCode::Num);
  return v;
}

bool dates_in_range(std::initializer_list<double> dates, bool date1904) {
  for (double d : dates) {
    double t = std::trunc(d);
    // Written as a negated range so that NaN fails too. Since the time of day is cut off first,
    // -0.5 still counts as day 0.
    if (!(t >= 0 && t <= max_serial(date1904))) return false;
  }
  return true;
}

// Walks back from maturity. Each date still after settlement becomes next and adds to the count,
// which starts at 1 for maturity itself. For settlement 15 January 2024, maturity 1 September 2025
// and two coupons a year, it passes March 2025, September 2024 and March 2024, so the count is 4.
Result<CouponSchedule, ErrorCode> coupon_schedule(double settlement, double maturity, int frequency, bool date1904) {
  std::int64_t s = serial_day_number(settlement), t = serial_day_number(maturity);
  if (s >= t) return err(ErrorCode::Num);
  Ymd cur = ymd_of(t, date1904);
  CouponSchedule out{serial_of(cur, date1904), 0, 1};
  for (int i = 0; i < kMaxScheduleSteps; ++i) {
    cur = step(cur, -months_of(frequency), date1904);
    std::int64_t u = serial_of(cur, date1904);
    // A settlement on a coupon date takes that date as previous, so next is strictly later.
    if (s >= u) {
      out.previous = u;
      return out;
    }
    out.next = u;
    ++out.count;
  }
  return err(ErrorCode::Num);
}

// Finds the last date of b's cycle on or before a. It starts from b's month and day in a's year,
// so a distant b costs no extra steps. For a = 10 May 2024 and b = 1 September 2030, twice a year,
// it goes from 1 September 2024 to 1 March 2024.
Day step_coupon_date(std::int64_t a, std::int64_t b, int frequency, bool date1904) {
  Ymd ya = ymd_of(a, date1904), yb = ymd_of(b, date1904);
  Ymd cur{ya.y, yb.m, yb.d};
  std::int64_t ia = index_of(ya);
  // The start must not lie before a, or the backward loop would stop at once and could miss a
  // later cycle date.
  if (index_of(cur) < ia) cur.y += 1;
  for (int i = 0; index_of(cur) > ia; ++i) {
    if (i == kMaxScheduleSteps) return err(ErrorCode::Num);
    cur = step(cur, -months_of(frequency), date1904);
  }
  return serial_of(cur, date1904);
}

Day count_coupons(std::int64_t a, std::int64_t b, int frequency, bool date1904) {
  Ymd cur = ymd_of(b, date1904);
  std::int64_t ia = index_of(ymd_of(a, date1904));
  std::int64_t count = 0;
  // The strict test leaves out a cycle date equal to a but counts b itself; b on or before a gives
  // 0.
  while (index_of(cur) > ia) {
    if (count == kMaxScheduleSteps) return err(ErrorCode::Num);
    cur = step(cur, -months_of(frequency), date1904);
    ++count;
  }
  return count;
}

// The day is only clamped, so 28 February moves to 28 August; add_months_eom would go to 31
// August.
std::int64_t step_coupon_forward(std::int64_t serial, int frequency, bool date1904) {
  return serial_of(step(ymd_of(serial, date1904), months_of(frequency), date1904), date1904);
}

std::int64_t add_months_eom(std::int64_t serial, std::int64_t months, bool date1904) {
  Ymd x = ymd_of(serial, date1904);
  Ymd t = step(x, months, date1904);
  // A month end stays a month end, even in a longer month: 30 April plus one month is 31 May.
  if (x.d == month_length(x.y, x.m, date1904)) t.d = month_length(t.y, t.m, date1904);
  return serial_of(t, date1904);
}

bool on_coupon_cycle(std::int64_t a, std::int64_t b, int frequency, bool date1904) {
  Ymd x = ymd_of(a, date1904), y = ymd_of(b, date1904);
  if (x.d != y.d && !(x.d == month_length(x.y, x.m, date1904) && y.d == month_length(y.y, y.m, date1904)))
    return false;
  // The sign of the month difference doesn't matter, as only a zero remainder counts. 31 August
  // and the following 28 February of a common year fit a half-yearly cycle.
  return (12 * (y.y - x.y) + y.m - x.m) % months_of(frequency) == 0;
}

Day next_coupon_on_or_after(std::int64_t a, std::int64_t b, int frequency, bool date1904) {
  Ymd ya = ymd_of(a, date1904), yb = ymd_of(b, date1904);
  Ymd cur{ya.y, yb.m, yb.d};
  std::int64_t ia = index_of(ya);
  // The start must be on or before a, so that stepping forward reaches the first cycle date not
  // before it.
  if (index_of(cur) > ia) cur.y -= 1;
  for (int i = 0; i < 10'001 && index_of(cur) < ia; ++i) cur = step(cur, months_of(frequency), date1904);
  return serial_of(cur, date1904);
}

double basis_days(std::int64_t a, std::int64_t b, std::uint8_t basis, bool date1904) {
  return days_between_by_basis(double(a), double(b), basis, date1904);
}

namespace {

// The length of the quasi-coupon period starting at p.
double quasi_period_length(std::int64_t p, std::int64_t q, int frequency, std::uint8_t basis, bool date1904,
                           bool& failed) {
  switch (basis) {
    case kBasisActualActual: {
      // The actual length is measured from the cycle date at or before p, so it can follow q's day
      // rather than p's.
      auto v = step_coupon_date(p, q, frequency, date1904);
      if (!v) {
        // The 0 is only a placeholder; the caller must look at the flag before using its result.
        failed = true;
        return 0;
      }
      if (frequency == 1 && *v < 0) return 365;
      return double(add_months_eom(*v, months_of(frequency), date1904) - *v);
    }
    case kBasisActual365: return 365.0 / frequency;
    default: return 360.0 / frequency;
  }
}

double share(double days, double length) { return length == 0 ? 0.0 : days / length; }

}  // namespace

// Measures a to b in coupon periods of c's cycle: a first part up to the cycle date q, then whole
// periods, then a last part. For 1 April 2024 to 1 January 2026 on a half-yearly January cycle,
// with 90 of 180 days in the first part, this is 0.5 + 2 + 1 = 3.5.
Result<double, ErrorCode> odd_period_fraction(std::int64_t a, std::int64_t b, std::int64_t c, int frequency,
                                              std::uint8_t basis, bool date1904) {
  const int months = months_of(frequency);
  Ymd ya = ymd_of(a, date1904), yc = ymd_of(c, date1904);
  Ymd cur{ya.y, yc.m, yc.d};
  std::int64_t ia = index_of(ya);
  if (index_of(cur) < ia) cur.y += 1;
  for (int i = 0; i < 10'001 && index_of(cur) > ia; ++i) cur = step(cur, -months, date1904);
  std::int64_t p = serial_of(cur, date1904);
  std::int64_t q = add_months_eom(p, months, date1904);
  bool failed = false;
  double len = quasi_period_length(p, q, frequency, basis, date1904, failed);
  double r;
  if (q >= b) {
    r = share(basis_days(a, b, basis, date1904), len);
  } else {
    r = share(basis_days(a, q, basis, date1904), len);
    std::int64_t F = q;
    for (int i = 0;; ++i) {
      if (i == kMaxScheduleSteps) return err(ErrorCode::Num);
      std::int64_t after = add_months_eom(F, months, date1904);
      // A period ending exactly on b isn't counted as whole here; the final share adds it, which
      // avoids counting it twice.
      if (after >= b) break;
      F = after;
      r += 1;
    }
    std::int64_t end = add_months_eom(F, months, date1904);
    r += share(basis_days(F, b, basis, date1904), quasi_period_length(F, end, frequency, basis, date1904, failed));
  }
  // Both length measurements set the same flag, so one test after the sum covers them.
  if (failed) return err(ErrorCode::Num);
  return r;
}

CalcResult coupdaybs(const EvalContext& ctx, Args args) { return coup(ctx, args, Coup::DayBs); }
CalcResult coupdays(const EvalContext& ctx, Args args) { return coup(ctx, args, Coup::Days); }
CalcResult coupdaysnc(const EvalContext& ctx, Args args) { return coup(ctx, args, Coup::DaysNc); }
CalcResult coupncd(const EvalContext& ctx, Args args) { return coup(ctx, args, Coup::Ncd); }
CalcResult coupnum(const EvalContext& ctx, Args args) { return coup(ctx, args, Coup::Num); }
CalcResult couppcd(const EvalContext& ctx, Args args) { return coup(ctx, args, Coup::Pcd); }

}  // namespace movir::calc::financial
