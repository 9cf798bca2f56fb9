// Reading numbers out of texts: VALUE (plain numbers, trailing percent
// signs, times of day and ISO-like dates with an optional time, in the
// workbook's date system) and NUMBERVALUE (numbers written with chosen
// decimal and group separators).
#include <cmath>
#include <optional>
#include <string>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/functions/financial/serials.h"
#include "calc/functions/text/value_text.h"
#include "calc/functions/text_family.h"
#include "util/numparse.h"
#include "util/unicode.h"

namespace movir::calc::text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Plain decimal literal (inf and nan read, then refused as not finite).
Result<double, ErrorCode> standard_number(std::string_view s) {
  auto x = num::parse_f64(s);
  if (!x) return err(ErrorCode::Value);
  if (!std::isfinite(*x)) return err(ErrorCode::Num);
  return *x;
}

// "h:mm" or "h:mm:ss" (one or two hour digits) as a fraction of a day;
// hour 24 only on the dot.
std::optional<double> parse_value_time(std::string_view s) {
  std::size_t i = 0;
  int h = 0, digits = 0;
  while (i < s.size() && digits < 2 && is_digit(s[i])) h = h * 10 + (s[i++] - '0'), ++digits;
  // The hour loop stops after two digits, so a third one lands here and fails the colon test:
  // "123:00" is no time.
  if (digits == 0 || i >= s.size() || s[i] != ':') return std::nullopt;
  ++i;
  auto two_digits = [&](int& out) {
    if (i + 2 > s.size() || !is_digit(s[i]) || !is_digit(s[i + 1])) return false;
    out = (s[i] - '0') * 10 + (s[i + 1] - '0');
    i += 2;
    return true;
  };
  int m = 0, sec = 0;
  if (!two_digits(m)) return std::nullopt;
  // Seconds are optional, but whatever follows the minutes must be exactly a colon and two digits;
  // any trailing character refuses the text.
  if (i < s.size()) {
    if (s[i] != ':') return std::nullopt;
    ++i;
    if (!two_digits(sec) || i != s.size()) return std::nullopt;
  }
  if (m > 59 || sec > 59 || h > 24 || (h == 24 && (m || sec))) return std::nullopt;
  // "18:30" gives 18/24 + 30/1440, about 0.7708; "24:00" gives 1, a whole day.
  return (h / 24.0 + m / 1440.0) + sec / 86400.0;
}

// "yyyy-m-d" or "yyyy/m/d" (one separator throughout), optionally followed by
// ASCII white space or "T" and a time; a valid date only.
std::optional<double> parse_value_date(std::string_view s, bool date1904) {
  // The shortest form, "yyyy-m-d", has eight characters; this check also makes the fixed indexes
  // up to s[4] valid.
  if (s.size() < 8) return std::nullopt;
  for (int i = 0; i < 4; ++i)
    if (!is_digit(s[i])) return std::nullopt;
  char sep = s[4];
  if (sep != '-' && sep != '/') return std::nullopt;
  std::size_t i = 5;
  // Takes at most two digits and leaves a third unread, so a longer month fails the separator test
  // and a longer day fails the test for "T" or white space.
  auto read_1_2 = [&](int& out) {
    int digits = 0;
    out = 0;
    while (i < s.size() && is_digit(s[i]) && digits < 2) out = out * 10 + (s[i++] - '0'), ++digits;
    return digits > 0;
  };
  int month = 0, day = 0;
  if (!read_1_2(month) || i >= s.size() || s[i] != sep) return std::nullopt;
  ++i;
  if (!read_1_2(day)) return std::nullopt;
  double time = 0;
  if (i < s.size()) {
    std::size_t rest = i;
    if (s[rest] == 'T') {
      ++rest;
    } else {
      if (!is_ascii_space(s[rest])) return std::nullopt;
      while (rest < s.size() && is_ascii_space(s[rest])) ++rest;
    }
    // Once something follows the day, a time is required and must use up the rest of the text,
    // otherwise the whole date is refused.
    auto t = parse_value_time(s.substr(rest));
    if (!t) return std::nullopt;
    time = *t;
  }
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  // 29 February 1900 is let past the month length check in the 1900 date system only, because that
  // system counts this day although the calendar never had it.
  bool leap_1900 = !date1904 && year == 1900 && month == 2 && day == 29;
  if (!leap_1900 && day > month_length(year, month, true)) return std::nullopt;
  // The time is a fraction added to the day's serial, so "24:00" adds one full day.
  return double(ymd_to_serial(year, month, day, date1904)) + time;
}

}  // namespace

// Percent signs are dealt with first, and a text carrying them can only be a plain number, never a
// time or date. Otherwise time, date and plain number are tried in turn; the first two give
// nothing for a text not in their form, which lets the next one try, and the last one decides the
// error.
Result<double, ErrorCode> value_text_number(std::string_view text, bool date1904) {
  std::string_view s = trim_white_space(text);
  if (s.empty()) return err(ErrorCode::Value);

  int percents = 0;
  while (!s.empty() && s.back() == '%') s.remove_suffix(1), ++percents;
  if (percents > 0) {
    s = trim_white_space(s);
    if (s.empty()) return err(ErrorCode::Value);
    auto x = standard_number(s);
    if (!x) return err(x.error());
    // Each sign divides by 100: "50%%" is 50 / 10000 = 0.005.
    double y = *x / std::pow(100.0, percents);
    if (!std::isfinite(y)) return err(ErrorCode::Num);
    return y;
  }
  if (auto t = parse_value_time(s)) return *t;
  if (auto d = parse_value_date(s, date1904)) {
    if (!std::isfinite(*d)) return err(ErrorCode::Num);
    return *d;
  }
  auto x = standard_number(s);
  if (!x) return err(x.error());
  return *x;
}

CalcResult fn_value(const EvalContext& ctx, Args args) {
  CalcResult r = arg_value(args[0], ctx);
  if (!r) return r;
  const Value& v = r.value();
  switch (v.kind()) {
    case ValueKind::Number:
      if (!std::isfinite(v.as_number())) return ErrorCode::Num;
      return v;
    case ValueKind::Error: return v.as_error();
    case ValueKind::Empty: return Value::number(0);  // a blank cell reads as zero
    case ValueKind::Text: break;
    // Booleans and arrays are refused rather than converted.
    default: return ErrorCode::Value;
  }
  auto x = value_text_number(v.as_text(), ctx.date1904);
  if (!x) return x.error();
  return Value::number(*x);
}

CalcResult fn_numbervalue(const EvalContext& ctx, Args args) {
  auto text = text_arg(ctx, args[0]);
  if (!text) return text.error();
  std::u32string dec = U".", grp = U",";
  if (args.size() > 1) {
    auto d = text_arg(ctx, args[1]);
    if (!d) return d.error();
    if (d->empty()) return ErrorCode::Value;
    dec = decode(*d);
  }
  if (args.size() > 2) {
    auto g = text_arg(ctx, args[2]);
    if (!g) return g.error();
    if (g->empty()) return ErrorCode::Value;
    grp = decode(*g);
  }
  // Only the first character of each separator counts. The comparison includes defaults, so
  // passing "," as the decimal separator without naming a group separator is "#VALUE!".
  const char32_t dc = dec[0], gc = grp[0];
  if (dc == gc) return ErrorCode::Value;

  std::u32string s = decode(*text);
  // Run again after the sign and after each percent sign, so "- 5 % %" reads as minus 5 with two
  // percent signs.
  auto trim = [&] {
    std::size_t b = 0, e = s.size();
    while (b < e && unicode::is_white_space(s[b])) ++b;
    while (e > b && unicode::is_white_space(s[e - 1])) --e;
    s = s.substr(b, e - b);
  };
  trim();
  if (s.empty()) return ErrorCode::Value;
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    s.erase(0, 1);
    trim();
  }
  int percents = 0;
  while (!s.empty() && s.back() == '%') {
    s.pop_back();
    ++percents;
    trim();
    if (s.empty()) return ErrorCode::Value;
  }

  auto all_digits = [](std::u32string_view v) {
    for (char32_t c : v)
      if (c < '0' || c > '9') return false;
    return true;
  };
  // This view and the parts cut from it point into s, which must not change from here on.
  std::u32string_view sv(s);
  std::size_t first_dec = sv.find(dc);
  std::u32string_view int_part = sv.substr(0, first_dec), frac_part;
  if (first_dec != sv.npos) {
    frac_part = sv.substr(first_dec + 1);
    if (frac_part.find(dc) != frac_part.npos) return ErrorCode::Value;
  }
  // The group separator is looked for separately because it may itself be a digit, which
  // all_digits would accept.
  if (frac_part.find(gc) != frac_part.npos || !all_digits(frac_part)) return ErrorCode::Value;

  // Collects the whole part without its separators: "1,234,567" becomes "1234567". An empty piece,
  // as in ",123" or "1,", is refused, and so is a later piece not exactly three digits long, as in
  // "1,23". Without separators the single piece may have any length.
  std::string digits;
  if (!int_part.empty()) {
    std::size_t pieces = 0, from = 0;
    for (;;) {
      std::size_t at = int_part.find(gc, from);
      std::u32string_view piece = int_part.substr(from, at == int_part.npos ? int_part.npos : at - from);
      if (piece.empty() || !all_digits(piece)) return ErrorCode::Value;
      if (pieces > 0 && piece.size() != 3) return ErrorCode::Value;
      ++pieces;
      for (char32_t c : piece) digits.push_back(char(c));
      if (at == int_part.npos) break;
      from = at + 1;
    }
    // With groups, the first holds one to three digits.
    if (pieces > 1 && int_part.find(gc) > 3) return ErrorCode::Value;
  }
  // Refuses a lone sign or decimal separator; one side may be missing, so ".5" and "5." both pass.
  if (digits.empty() && frac_part.empty()) return ErrorCode::Value;

  // Rebuilds the number with "." as its point, whatever separators were chosen. With "," for
  // decimals and "." for groups, "-1.234,5%" becomes "-1234.5" and then -12.345. Narrowing to char
  // loses nothing, since both parts were checked to be ASCII digits.
  std::string canonical = negative ? "-" : "";
  canonical += digits.empty() ? "0" : digits;
  if (!frac_part.empty()) {
    canonical += '.';
    for (char32_t c : frac_part) canonical.push_back(char(c));
  }
  auto x = num::parse_f64(canonical);
  if (!x) return ErrorCode::Value;
  double y = *x / std::pow(100.0, percents);
  if (!std::isfinite(y)) return ErrorCode::Num;
  return Value::number(y);
}

}  // namespace movir::calc::text
