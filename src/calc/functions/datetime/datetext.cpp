// Date arguments and date-time texts. A date argument may be a serial or a
// text; the text grammar is deliberately narrow (ISO-like year-first dates
// and clock times) so that it never depends on a locale: a text it does not
// know is read as a plain number or refused.
#include <cmath>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/functions/datetime/datetime_family.h"
#include "calc/functions/financial/serials.h"

namespace movir::calc::datetime {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The five separators allowed between a date and its time and before AM/PM.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Length of the run of ASCII digits at `pos`, so a caller can refuse a run
// longer than it allows.
std::size_t digit_run(std::string_view s, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < s.size() && is_digit(s[pos + n])) ++n;
  return n;
}

std::int64_t digits_value(std::string_view s, std::size_t pos, std::size_t n) {
  std::int64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[pos + i] - '0');
  return v;
}

// Reads exactly two digits after a ':' at `pos`.
std::optional<std::int64_t> two_digits_after_colon(std::string_view s, std::size_t& pos) {
  if (pos + 2 > s.size() || !is_digit(s[pos]) || !is_digit(s[pos + 1])) return std::nullopt;
  std::int64_t v = digits_value(s, pos, 2);
  pos += 2;
  return v;
}

struct YearFirstDate {
  std::int64_t year, month, day;
  std::size_t end;  // position after the day
};

std::optional<YearFirstDate> read_date(std::string_view s, bool date1904) {
  if (s.size() < 6) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i)
    if (!is_digit(s[i])) return std::nullopt;
  char sep = s[4];
  if (sep != '-' && sep != '/') return std::nullopt;
  std::size_t pos = 5;
  std::size_t mlen = digit_run(s, pos);
  if (mlen == 0 || mlen > 2 || pos + mlen >= s.size() || s[pos + mlen] != sep) return std::nullopt;
  std::int64_t month = digits_value(s, pos, mlen);
  pos += mlen + 1;
  std::size_t dlen = digit_run(s, pos);
  if (dlen == 0 || dlen > 2) return std::nullopt;
  std::int64_t day = digits_value(s, pos, dlen);
  std::int64_t year = digits_value(s, 0, 4);
  if (month < 1 || month > 12 || day < 1 || day > month_length(year, month, date1904)) return std::nullopt;
  return YearFirstDate{year, month, day, pos + dlen};
}

CalcResult text_argument(const EvalContext& ctx, Args args, bool want_date) {
  CalcResult v = arg_value(args[0], ctx);
  if (!v) return v;
  auto text = value_to_text(v.value());
  if (!text) return text.error();
  auto parsed = parse_date_text(*text, ctx.date1904);
  if (!parsed) return ErrorCode::Value;
  if (!want_date) {
    if (!std::isfinite(parsed->time)) return ErrorCode::Num;
    return Value::number(parsed->time);
  }
  double d = parsed->date;
  if (d < 0) return ErrorCode::Value;
  if (!std::isfinite(d) || d > max_serial(ctx.date1904)) return ErrorCode::Num;
  return Value::number(d);
}

}  // namespace

std::optional<double> parse_time_text(std::string_view s, std::size_t pos) {
  if (pos >= s.size() || !is_digit(s[pos])) return std::nullopt;
  std::size_t hlen = is_digit(pos + 1 < s.size() ? s[pos + 1] : 'x') ? 2 : 1;
  std::int64_t hour = digits_value(s, pos, hlen);
  pos += hlen;
  std::int64_t minute = 0, second = 0;
  bool colon = false;
  if (pos < s.size() && s[pos] == ':') {
    colon = true;
    ++pos;
    auto m = two_digits_after_colon(s, pos);
    if (!m) return std::nullopt;
    minute = *m;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      auto sec = two_digits_after_colon(s, pos);
      if (!sec) return std::nullopt;
      second = *sec;
    }
  }
  while (pos < s.size() && is_blank(s[pos])) ++pos;
  std::string_view suffix = trim_white_space(s.substr(pos));
  if (minute > 59 || second > 59) return std::nullopt;
  if (suffix.empty()) {
    if (!colon || hour > 24) return std::nullopt;
    if (hour == 24) {
      // "24:00" closes the day: the whole day, which carries into the date.
      if (minute != 0 || second != 0) return std::nullopt;
      return 1.0;
    }
  } else {
    bool am = ascii_iequals(suffix, "AM");
    if (!am && !ascii_iequals(suffix, "PM")) return std::nullopt;
    if (hour < 1 || hour > 12) return std::nullopt;
    hour = hour % 12 + (am ? 0 : 12);
  }
  return (double(hour) / 24.0 + double(minute) / 1'440.0) + double(second) / 86'400.0;
}

std::optional<DateTimeText> parse_date_text(std::string_view text, bool date1904) {
  std::string_view s = trim_white_space(text);
  if (s.empty()) return std::nullopt;
  std::optional<DateTimeText> out;
  if (auto d = read_date(s, date1904)) {
    DateTimeText r{double(ymd_to_serial(d->year, d->month, d->day, date1904)), 0.0};
    std::size_t pos = d->end;
    if (pos < s.size()) {
      if (s[pos] == 'T') {
        ++pos;
      } else if (is_blank(s[pos])) {
        while (pos < s.size() && is_blank(s[pos])) ++pos;
      } else {
        return std::nullopt;
      }
      if (pos < s.size()) {
        auto t = parse_time_text(s, pos);
        if (!t) return std::nullopt;
        r.time = *t;
      }
    }
    out = r;
  } else if (auto t = parse_time_text(s, 0)) {
    out = DateTimeText{0.0, *t};
  } else {
    return std::nullopt;
  }
  if (out->time >= 1.0) {
    out->date += 1.0;
    out->time = 0.0;
  }
  return out;
}

Result<double, ErrorCode> arg_to_serial(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  const Value& v = r.value();
  // A text reads as a date or time first, then as a number.
  if (v.is_text())
    if (auto parsed = parse_date_text(v.as_text(), ctx.date1904)) return parsed->date + parsed->time;
  return value_to_number(v);
}

Result<double, ErrorCode> number_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  return value_to_number(r.value());
}

CalcResult datevalue(const EvalContext& ctx, Args args) { return text_argument(ctx, args, true); }
CalcResult timevalue(const EvalContext& ctx, Args args) { return text_argument(ctx, args, false); }

}  // namespace movir::calc::datetime
