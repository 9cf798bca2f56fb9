// Building serials from their parts, taking them apart, the clock, moving by
// whole months and counting days. Years run from 0 to 9999; every result is
// checked against 9999-12-31 of the workbook's date system.
#include <chrono>
#include <cmath>
#include <ctime>

#include "calc/functions/datetime/datetime_family.h"
#include "calc/functions/financial/serials.h"

namespace movir::calc::datetime {

namespace {

// Year and month (1 to 12) of a month count from year 0, or none outside
// 0 to 9999.
std::optional<std::pair<std::int64_t, std::int64_t>> split_months(double total) {
  double y = std::floor(total / 12.0);
  if (!(y >= 0.0 && y <= 9'999.0)) return std::nullopt;
  double m = total - 12.0 * y;  // exact: both are whole numbers below 2^53
  return std::pair{static_cast<std::int64_t>(y), static_cast<std::int64_t>(m) + 1};
}

// A date argument that must not lie before serial 0.
Result<double, ErrorCode> non_negative_serial(const EvalContext& ctx, const Arg& arg) {
  auto s = arg_to_serial(ctx, arg);
  if (s && *s < 0) return err(ErrorCode::Num);
  return s;
}

enum class Part { Year, Month, Day };

CalcResult date_part(const EvalContext& ctx, Args args, Part part) {
  auto s = non_negative_serial(ctx, args[0]);
  if (!s) return s.error();
  CivilDate d = serial_to_ymd(*s, ctx.date1904);
  switch (part) {
    case Part::Year: return Value::number(double(d.year));
    case Part::Month: return Value::number(double(d.month));
    case Part::Day: break;
  }
  return Value::number(double(d.day));
}

enum class Clock { Hour, Minute, Second };

// The time of day is rounded to whole seconds before it is split, so the
// three parts always name one and the same clock time (never second 60) and
// no product grows with the size of the serial.
CalcResult clock_part(const EvalContext& ctx, Args args, Clock part) {
  auto s = non_negative_serial(ctx, args[0]);
  if (!s) return s.error();
  double t = *s - std::floor(*s);
  auto secs = static_cast<std::int64_t>(std::round(t * 86'400.0));
  if (secs >= 86'400) secs = 0;
  switch (part) {
    case Clock::Hour: return Value::number(double(secs / 3'600));
    case Clock::Minute: return Value::number(double(secs / 60 % 60));
    case Clock::Second: break;
  }
  return Value::number(double(secs % 60));
}

// The current local wall-clock time as a serial. The clock is read in UTC and
// turned into the machine's local date and time at that instant (daylight
// saving included), so TODAY near midnight is the user's date.
CalcResult local_clock_serial(bool date1904) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (ns < 0) return ErrorCode::Num;
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  std::int64_t frac_ns = ns % 1'000'000'000;
  std::tm local{};
  if (!localtime_r(&secs, &local)) return ErrorCode::Num;
  std::int64_t day = ymd_to_serial(std::int64_t(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday, date1904);
  double of_day = double(local.tm_hour * 3'600 + local.tm_min * 60 + local.tm_sec) + double(frac_ns) / 1e9;
  double serial = double(day) + of_day / 86'400.0;
  if (!std::isfinite(serial)) return ErrorCode::Num;
  return Value::number(serial);
}

CalcResult month_shift(const EvalContext& ctx, Args args, bool end_of_month) {
  auto start = non_negative_serial(ctx, args[0]);
  if (!start) return start.error();
  auto months = number_arg(ctx, args[1]);
  if (!months) return months.error();
  if (std::fabs(*months) > 10'000'000.0) return ErrorCode::Num;
  CivilDate d = serial_to_ymd(*start, ctx.date1904);
  auto target = split_months(double(d.month - 1) + 12.0 * double(d.year) + std::trunc(*months));
  if (!target) return ErrorCode::Num;
  auto [y, m] = *target;
  std::int64_t last = month_length(y, m, ctx.date1904);
  std::int64_t day = end_of_month ? last : (d.day < last ? d.day : last);
  std::int64_t serial = ymd_to_serial(y, m, day, ctx.date1904);
  if (serial < 0 || double(serial) > max_serial(ctx.date1904)) return ErrorCode::Num;
  return Value::number(double(serial));
}

}  // namespace

CalcResult date(const EvalContext& ctx, Args args) {
  double v[3];
  for (int i = 0; i < 3; ++i) {
    auto n = number_arg(ctx, args[i]);
    if (!n) return n.error();
    v[i] = *n;
  }
  double y = std::trunc(v[0]);
  if (y >= 0 && y <= 1'899) y += 1'900;
  if (y < 0 || y > 9'999) return ErrorCode::Num;
  auto target = split_months((std::trunc(v[1]) - 1.0) + 12.0 * y);
  if (!target) return ErrorCode::Num;
  double first = double(ymd_to_serial(target->first, target->second, 1, ctx.date1904));
  double result = (std::trunc(v[2]) - 1.0) + first;
  if (!std::isfinite(result) || result < 0 || result > max_serial(ctx.date1904)) return ErrorCode::Num;
  return Value::number(result);
}

CalcResult time(const EvalContext& ctx, Args args) {
  double v[3];
  for (int i = 0; i < 3; ++i) {
    auto n = number_arg(ctx, args[i]);
    if (!n) return n.error();
    v[i] = *n;
  }
  if (v[0] < 0 || v[1] < 0 || v[2] < 0) return ErrorCode::Num;
  double t = (std::trunc(v[1]) / 1'440.0 + std::trunc(v[0]) / 24.0) + std::trunc(v[2]) / 86'400.0;
  double f = t - std::floor(t);
  if (!std::isfinite(f)) return ErrorCode::Num;
  return Value::number(f);
}

CalcResult year(const EvalContext& ctx, Args args) { return date_part(ctx, args, Part::Year); }
CalcResult month(const EvalContext& ctx, Args args) { return date_part(ctx, args, Part::Month); }
CalcResult day(const EvalContext& ctx, Args args) { return date_part(ctx, args, Part::Day); }
CalcResult hour(const EvalContext& ctx, Args args) { return clock_part(ctx, args, Clock::Hour); }
CalcResult minute(const EvalContext& ctx, Args args) { return clock_part(ctx, args, Clock::Minute); }
CalcResult second(const EvalContext& ctx, Args args) { return clock_part(ctx, args, Clock::Second); }

CalcResult now(const EvalContext& ctx, Args) { return local_clock_serial(ctx.date1904); }

CalcResult today(const EvalContext& ctx, Args) {
  CalcResult r = local_clock_serial(ctx.date1904);
  if (!r) return r;
  return Value::number(std::floor(r.value().as_number()));
}

CalcResult edate(const EvalContext& ctx, Args args) { return month_shift(ctx, args, false); }
CalcResult eomonth(const EvalContext& ctx, Args args) { return month_shift(ctx, args, true); }

CalcResult days(const EvalContext& ctx, Args args) {
  auto end = arg_to_serial(ctx, args[0]);
  if (!end) return end.error();
  auto start = arg_to_serial(ctx, args[1]);
  if (!start) return start.error();
  double r = std::trunc(*end) - std::trunc(*start);
  if (!std::isfinite(r)) return ErrorCode::Num;
  return Value::number(r);
}

}  // namespace movir::calc::datetime
