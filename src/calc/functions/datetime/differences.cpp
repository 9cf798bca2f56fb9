// Distances between two dates by convention: DAYS360 on a 360-day calendar,
// DATEDIF in whole years, months or days, and YEARFRAC under a day-count
// basis.
#include <algorithm>
#include <cmath>
#include <string>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/functions/datetime/datetime_family.h"
#include "calc/functions/financial/serials.h"

namespace movir::calc::datetime {

namespace {

// The sign is tested on the serial as read, before any cut to a whole day, so -0.25 already fails.
// A failed read passes through with its own error code, and large serials get no check here.
Result<double, ErrorCode> non_negative_serial(const EvalContext& ctx, const Arg& arg) {
  auto s = arg_to_serial(ctx, arg);
  if (s && *s < 0) return err(ErrorCode::Num);
  return s;
}

// Start and end of a date difference, each refused below serial 0.
struct Span {
  double start, end;
};

// The start is read first, so its error wins and the end is then not read. Nothing orders the
// pair: each caller decides what a reversed span means.
Result<Span, ErrorCode> read_span(const EvalContext& ctx, Args args) {
  auto s = non_negative_serial(ctx, args[0]);
  if (!s) return err(s.error());
  auto e = non_negative_serial(ctx, args[1]);
  if (!e) return err(e.error());
  return Span{*s, *e};
}

// DAYS360's method: a truth value given as a number, a Boolean or the texts
// TRUE and FALSE; anything else (a blank included) is refused.
Result<bool, ErrorCode> method_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  const Value& v = r.value();
  switch (v.kind()) {
    case ValueKind::Number: return v.as_number() != 0;
    case ValueKind::Boolean: return v.as_boolean();
    case ValueKind::Text: {
      std::string_view t = trim_white_space(v.as_text());
      if (ascii_iequals(t, "TRUE")) return true;
      if (ascii_iequals(t, "FALSE")) return false;
      return err(ErrorCode::Value);
    }
    case ValueKind::Error: return err(v.as_error());
    default: return err(ErrorCode::Value);
  }
}

// Month and day as one comparable number.
std::int64_t month_day(const CivilDate& d) { return d.month * 100 + d.day; }

// Going through month_length keeps the answer in step with the day counts used elsewhere for the
// same date system.
bool is_leap(std::int64_t year, bool date1904) { return month_length(year, 2, date1904) == 29; }

// The actual/actual year length of YEARFRAC between two ordered dates.
double actual_year_days(const CivilDate& a, const CivilDate& b, bool date1904) {
  constexpr std::int64_t kLeapDay = 2 * 100 + 29;
  bool ends_on_leap_day = b.month == 2 && b.day == 29;
  if (a.year == b.year) {
    bool spans_leap_day = is_leap(a.year, date1904) && month_day(a) < kLeapDay && kLeapDay < month_day(b);
    return spans_leap_day || ends_on_leap_day ? 366.0 : 365.0;
  }
  // An exact anniversary still counts as one year: 2023-06-10 to 2024-06-10 passes 29 February and
  // gives 366, so YEARFRAC yields 1. One day later the average below applies, 365.5.
  if (b.year == a.year + 1 && month_day(a) >= month_day(b)) {
    if (is_leap(a.year, date1904)) return 366.0;
    bool spans_leap_day = is_leap(b.year, date1904) && kLeapDay < month_day(b);
    return spans_leap_day || ends_on_leap_day ? 366.0 : 365.0;
  }
  // The average length of every calendar year touched (365.25 over four
  // years with one leap year), not a whole number of days.
  std::int64_t total = 0;
  // Needs a.year <= b.year, which yearfrac ensures by sorting the dates; a reversed pair could
  // make the divisor below zero or negative.
  for (std::int64_t y = a.year; y <= b.year; ++y) total += is_leap(y, date1904) ? 366 : 365;
  return double(total) / double(b.year - a.year + 1);
}

}  // namespace

CalcResult days360(const EvalContext& ctx, Args args) {
  auto span = read_span(ctx, args);
  if (!span) return span.error();
  bool european = false;
  if (args.size() > 2) {
    auto m = method_arg(ctx, args[2]);
    if (!m) return m.error();
    european = *m;
  }
  CivilDate a = serial_to_ymd(span->start, ctx.date1904);
  CivilDate b = serial_to_ymd(span->end, ctx.date1904);
  if (european) {
    if (a.day == 31) a.day = 30;
    if (b.day == 31) b.day = 30;
  } else {
    // The start must be adjusted before the end, because the end's rule tests the adjusted start
    // day.
    if (a.day == month_length(a.year, a.month, ctx.date1904)) a.day = 30;
    if (b.day == month_length(b.year, b.month, ctx.date1904)) {
      // A month-end moves to the first of the next month when the start is before day 30:
      // 2023-12-15 to 2023-12-31 becomes 2024-01-01, and 360 - 330 - 14 gives 16.
      if (a.day < 30) {
        b.day = 1;
        if (++b.month == 13) {
          b.month = 1;
          ++b.year;
        }
      } else {
        b.day = 30;
      }
    }
  }
  // The result is signed, negative when the end comes before the start.
  return Value::number(double((b.year - a.year) * 360 + (b.month - a.month) * 30 + (b.day - a.day)));
}

CalcResult datedif(const EvalContext& ctx, Args args) {
  auto span = read_span(ctx, args);
  if (!span) return span.error();
  CalcResult u = arg_value(args[2], ctx);
  if (!u) return u;
  auto unit_text = value_to_text(u.value());
  if (!unit_text) return unit_text.error();
  std::int64_t s = serial_day_number(span->start), e = serial_day_number(span->end);
  if (s > e) return ErrorCode::Num;
  CivilDate a = serial_to_ymd(double(s), ctx.date1904);
  CivilDate b = serial_to_ymd(double(e), ctx.date1904);
  std::string unit(trim_white_space(*unit_text));
  for (char& c : unit) c = ascii_upper(c);
  bool before_anniversary = month_day(b) < month_day(a);
  std::int64_t r;
  if (unit == "Y") {
    r = b.year - a.year - (before_anniversary ? 1 : 0);
  } else if (unit == "M") {
    // A month counts only once the start's day is reached: 2023-01-31 to 2023-02-28 gives 1 - 1 =
    // 0.
    r = (b.year - a.year) * 12 + (b.month - a.month) - (b.day < a.day ? 1 : 0);
  } else if (unit == "D") {
    r = e - s;
  } else if (unit == "YM") {
    // Months past the last full year: 2022-11-20 to 2023-02-10 gives -9 - 1 = -10, then 2 after
    // adding 12.
    r = (b.month - a.month) - (b.day < a.day ? 1 : 0);
    if (r < 0) r += 12;
  } else if (unit == "MD") {
    r = b.day - a.day;
    if (r < 0) {
      // Borrows the length of the month before the end's, December of the previous year for
      // January. From 2023-01-20 to 2023-03-10, -10 + 28 gives 18.
      std::int64_t pm = b.month == 1 ? 12 : b.month - 1;
      std::int64_t py = b.month == 1 ? b.year - 1 : b.year;
      r += month_length(py, pm, ctx.date1904);
    }
  } else if (unit == "YD") {
    // Counts from the latest anniversary. Adding the day to the first of the month lets a 29
    // February start roll to 1 March in a common year, so 2020-02-29 to 2023-03-01 gives 0.
    std::int64_t y = b.year - (before_anniversary ? 1 : 0);
    r = e - (ymd_to_serial(y, a.month, 1, ctx.date1904) + a.day - 1);
  } else {
    return ErrorCode::Num;
  }
  return Value::number(double(r));
}

CalcResult yearfrac(const EvalContext& ctx, Args args) {
  auto span = read_span(ctx, args);
  if (!span) return span.error();
  std::int64_t basis = 0;
  if (args.size() > 2) {
    auto b = number_arg(ctx, args[2]);
    if (!b) return b.error();
    // Truncation comes before the range test, so 4.9 is basis 4 and -0.5 is basis 0.
    double t = std::trunc(*b);
    if (t < 0 || t > 4) return ErrorCode::Num;
    basis = static_cast<std::int64_t>(t);
  }
  // Sorting makes the fraction the same in either argument order and never negative.
  double lo = std::min(span->start, span->end), hi = std::max(span->start, span->end);
  double days = double(serial_day_number(hi) - serial_day_number(lo));
  double r;
  switch (basis) {
    case kBasisUs30_360: r = double(days_30_360_us(lo, hi, ctx.date1904)) / 360.0; break;
    case kBasisActual360: r = days / 360.0; break;
    case kBasisActual365: r = days / 365.0; break;
    case kBasisEuro30_360: r = double(days_30e_360(lo, hi, ctx.date1904)) / 360.0; break;
    default:
      r = days / actual_year_days(serial_to_ymd(lo, ctx.date1904), serial_to_ymd(hi, ctx.date1904), ctx.date1904);
      break;
  }
  if (!std::isfinite(r)) return ErrorCode::Num;
  return Value::number(r);
}

}  // namespace movir::calc::datetime
