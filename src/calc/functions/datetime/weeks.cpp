// Weekdays, week numbers and working days. All arithmetic is on whole day
// numbers. Working days are counted per weekday in closed form and holidays
// by binary search, so a count or a step costs the same for a week or a
// billion days, whatever the number of holidays.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "calc/functions/datetime/datetime_family.h"
#include "calc/functions/financial/serials.h"

namespace movir::calc::datetime {

namespace {

// Weekend flags by Monday-based index (0 Monday .. 6 Sunday).
using WeekendMask = std::array<bool, 7>;

constexpr WeekendMask kDefaultWeekend{false, false, false, false, false, true, true};

constexpr std::int64_t kMaxWorkdayStep = 1'000'000'000;

std::int64_t mod7(std::int64_t x) {
  std::int64_t r = x % 7;
  return r < 0 ? r + 7 : r;
}

// 0 Sunday .. 6 Saturday. Serial 1 of the 1900 system is taken as a Sunday,
// serial 0 of the 1904 system is a Friday.
std::int64_t weekday_of(std::int64_t n, bool date1904) { return mod7(n + (date1904 ? 5 : -1)); }

// 0 Monday .. 6 Sunday.
std::int64_t monday_index(std::int64_t n, bool date1904) { return mod7(weekday_of(n, date1904) + 6); }

std::int64_t iso_week_number(std::int64_t n, bool date1904) {
  std::int64_t thursday = n - monday_index(n, date1904) + 3;
  std::int64_t y = serial_to_ymd(double(thursday), date1904).year;
  std::int64_t jan1 = ymd_to_serial(y, 1, 1, date1904);
  std::int64_t first_thursday = jan1 + mod7(3 - monday_index(jan1, date1904));
  return (thursday - first_thursday) / 7 + 1;
}

Result<double, ErrorCode> non_negative_serial(const EvalContext& ctx, const Arg& arg) {
  auto s = arg_to_serial(ctx, arg);
  if (s && *s < 0) return err(ErrorCode::Num);
  return s;
}

// The type argument of WEEKDAY and WEEKNUM, truncated; 1 when absent.
Result<std::int64_t, ErrorCode> type_arg(const EvalContext& ctx, Args args) {
  if (args.size() < 2) return std::int64_t{1};
  auto t = number_arg(ctx, args[1]);
  if (!t) return err(t.error());
  double x = std::trunc(*t);
  if (x < -1e9 || x > 1e9) return std::int64_t{-1};  // no valid type; keeps the cast defined
  return static_cast<std::int64_t>(x);
}

Result<WeekendMask, ErrorCode> weekend_mask(const EvalContext& ctx, const Arg* arg) {
  if (!arg) return kDefaultWeekend;
  CalcResult r = arg_value(*arg, ctx);
  if (!r) return err(r.error());
  const Value& v = r.value();
  WeekendMask mask{};
  switch (v.kind()) {
    case ValueKind::Number: {
      double x = std::trunc(v.as_number());
      if (!(x >= 1 && x <= 17)) return err(ErrorCode::Value);
      int code = int(x);
      if (code <= 7) {
        // Two adjacent days: 1 is Saturday and Sunday, each step one day on.
        mask[std::size_t((code + 4) % 7)] = true;
        mask[std::size_t((code + 5) % 7)] = true;
      } else if (code >= 11) {
        mask[std::size_t((code - 11 + 6) % 7)] = true;  // 11 Sunday, 12 Monday, ...
      } else {
        return err(ErrorCode::Value);
      }
      return mask;
    }
    case ValueKind::Text: {
      std::string_view t = v.as_text();
      if (t.size() != 7) return err(ErrorCode::Value);
      bool any_working = false;
      for (std::size_t i = 0; i < 7; ++i) {
        if (t[i] != '0' && t[i] != '1') return err(ErrorCode::Value);
        mask[i] = t[i] == '1';
        any_working |= !mask[i];
      }
      if (!any_working) return err(ErrorCode::Value);
      return mask;
    }
    case ValueKind::Error:
      return err(v.as_error());
    default:
      return err(ErrorCode::Value);
  }
}

// Holidays as sorted distinct day numbers.
Result<std::vector<std::int64_t>, ErrorCode> gather_holidays(const EvalContext& ctx, const Arg* arg) {
  std::vector<std::int64_t> out;
  if (!arg) return out;
  CalcResult r = arg_value(*arg, ctx);
  if (!r) return err(r.error());
  auto take = [&out](const Value& c) -> std::optional<ErrorCode> {
    switch (c.kind()) {
      case ValueKind::Number: out.push_back(serial_day_number(c.as_number())); return std::nullopt;
      case ValueKind::Empty: return std::nullopt;
      case ValueKind::Error: return c.as_error();
      default: return ErrorCode::Value;
    }
  };
  const Value& v = r.value();
  if (v.is_array()) {
    const ArrayValue& a = v.as_array();
    out.reserve(a.cells.size());
    for (const Value& c : a.cells)
      if (auto e = take(c)) return err(*e);
  } else if (auto e = take(v)) {
    return err(*e);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Counts working days over closed ranges of day numbers.
class WorkingDays {
 public:
  WorkingDays(const WeekendMask& mask, const std::vector<std::int64_t>& holidays, bool date1904)
      : mask_(mask), date1904_(date1904) {
    for (bool weekend : mask) per_week_ += weekend ? 0 : 1;
    // Only holidays on working weekdays take a day away.
    for (std::int64_t h : holidays)
      if (!mask_[std::size_t(monday_index(h, date1904))]) holidays_.push_back(h);
  }

  std::int64_t per_week() const { return per_week_; }
  bool is_working(std::int64_t n) const {
    return !mask_[std::size_t(monday_index(n, date1904_))] &&
           !std::binary_search(holidays_.begin(), holidays_.end(), n);
  }

  // Working days in [lo, hi]; 0 when hi < lo.
  std::int64_t count(std::int64_t lo, std::int64_t hi) const {
    if (hi < lo) return 0;
    std::int64_t total = 0;
    std::int64_t first_index = monday_index(lo, date1904_);
    for (std::int64_t d = 0; d < 7; ++d) {
      if (mask_[std::size_t(d)]) continue;
      std::int64_t first = lo + mod7(d - first_index);
      if (first <= hi) total += (hi - first) / 7 + 1;
    }
    auto a = std::lower_bound(holidays_.begin(), holidays_.end(), lo);
    auto b = std::upper_bound(holidays_.begin(), holidays_.end(), hi);
    return total - (b - a);
  }

  std::size_t holiday_count() const { return holidays_.size(); }

 private:
  WeekendMask mask_;
  bool date1904_;
  std::int64_t per_week_ = 0;
  std::vector<std::int64_t> holidays_;
};

// The day n working days after s (before it when n < 0): the nearest day l
// such that the span between s (excluded) and l (included) holds |n|
// working days. The count is monotone in l, so the nearest such day is found
// by bisection over a span wide enough to hold |n| working days plus every
// holiday.
std::int64_t workday_step(std::int64_t s, std::int64_t n, const WorkingDays& wd) {
  if (n == 0) return s;
  std::int64_t want = n < 0 ? -n : n;
  std::int64_t reach = ((want + std::int64_t(wd.holiday_count())) / wd.per_week() + 2) * 7;
  std::int64_t lo = 1, hi = reach;  // distance from s; count(distance hi) >= want
  auto within = [&](std::int64_t dist) {
    return n > 0 ? wd.count(s + 1, s + dist) : wd.count(s - dist, s - 1);
  };
  while (lo < hi) {
    std::int64_t mid = lo + (hi - lo) / 2;
    if (within(mid) >= want) hi = mid;
    else lo = mid + 1;
  }
  return n > 0 ? s + lo : s - lo;
}

// The weekend (the .INTL forms' third argument, else Saturday and Sunday)
// and the holidays that follow it.
struct CalendarArgs {
  WeekendMask mask;
  std::vector<std::int64_t> holidays;
};

Result<CalendarArgs, ErrorCode> calendar_args(const EvalContext& ctx, Args args, bool intl) {
  CalendarArgs out{kDefaultWeekend, {}};
  std::size_t holiday_at = 2;
  if (intl) {
    auto m = weekend_mask(ctx, args.size() > 2 ? &args[2] : nullptr);
    if (!m) return err(m.error());
    out.mask = *m;
    holiday_at = 3;
  }
  auto holidays = gather_holidays(ctx, args.size() > holiday_at ? &args[holiday_at] : nullptr);
  if (!holidays) return err(holidays.error());
  out.holidays = std::move(*holidays);
  return out;
}

CalcResult networkdays_impl(const EvalContext& ctx, Args args, bool intl) {
  auto start = non_negative_serial(ctx, args[0]);
  if (!start) return start.error();
  auto end = non_negative_serial(ctx, args[1]);
  if (!end) return end.error();
  auto cal = calendar_args(ctx, args, intl);
  if (!cal) return cal.error();
  const WeekendMask mask = cal->mask;
  std::int64_t s = serial_day_number(*start), e = serial_day_number(*end);
  WorkingDays wd(mask, cal->holidays, ctx.date1904);
  std::int64_t c = wd.count(std::min(s, e), std::max(s, e));
  return Value::number(double(s <= e ? c : -c));
}

CalcResult workday_impl(const EvalContext& ctx, Args args, bool intl) {
  auto start = non_negative_serial(ctx, args[0]);
  if (!start) return start.error();
  auto days = number_arg(ctx, args[1]);
  if (!days) return days.error();
  auto cal = calendar_args(ctx, args, intl);
  if (!cal) return cal.error();
  const WeekendMask mask = cal->mask;
  double n = std::trunc(*days);
  if (std::fabs(n) > double(kMaxWorkdayStep)) return ErrorCode::Num;
  WorkingDays wd(mask, cal->holidays, ctx.date1904);
  std::int64_t l = workday_step(serial_day_number(*start), static_cast<std::int64_t>(n), wd);
  if (n == 0) return Value::number(double(l));
  double low = ctx.date1904 ? 0.0 : 1.0;
  if (double(l) < low || double(l) > max_serial(ctx.date1904)) return ErrorCode::Num;
  return Value::number(double(l));
}

}  // namespace

CalcResult weekday(const EvalContext& ctx, Args args) {
  auto s = non_negative_serial(ctx, args[0]);
  if (!s) return s.error();
  auto type = type_arg(ctx, args);
  if (!type) return type.error();
  std::int64_t w = weekday_of(serial_day_number(*s), ctx.date1904);
  switch (*type) {
    case 1: return Value::number(double(w + 1));
    case 2: return Value::number(double(mod7(w + 6) + 1));
    case 3: return Value::number(double(mod7(w + 6)));
    default: return ErrorCode::Num;
  }
}

CalcResult weeknum(const EvalContext& ctx, Args args) {
  auto s = non_negative_serial(ctx, args[0]);
  if (!s) return s.error();
  auto type = type_arg(ctx, args);
  if (!type) return type.error();
  std::int64_t n = serial_day_number(*s);
  std::int64_t first_day;  // weekday on which a week begins, 0 Sunday
  switch (*type) {
    case 1:
    case 17: first_day = 0; break;
    case 2:
    case 11: first_day = 1; break;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16: first_day = *type - 10; break;
    case 21: return Value::number(double(iso_week_number(n, ctx.date1904)));
    default: return ErrorCode::Num;
  }
  std::int64_t y = serial_to_ymd(double(n), ctx.date1904).year;
  std::int64_t jan1 = ymd_to_serial(y, 1, 1, ctx.date1904);
  std::int64_t shift = mod7(weekday_of(jan1, ctx.date1904) - first_day);
  return Value::number(double((n - jan1 + shift) / 7 + 1));
}

CalcResult isoweeknum(const EvalContext& ctx, Args args) {
  auto s = non_negative_serial(ctx, args[0]);
  if (!s) return s.error();
  return Value::number(double(iso_week_number(serial_day_number(*s), ctx.date1904)));
}

CalcResult networkdays(const EvalContext& ctx, Args args) { return networkdays_impl(ctx, args, false); }
CalcResult networkdays_intl(const EvalContext& ctx, Args args) { return networkdays_impl(ctx, args, true); }
CalcResult workday(const EvalContext& ctx, Args args) { return workday_impl(ctx, args, false); }
CalcResult workday_intl(const EvalContext& ctx, Args args) { return workday_impl(ctx, args, true); }

}  // namespace movir::calc::datetime
