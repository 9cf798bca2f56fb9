/*
 * Converts spreadsheet serials and ISO texts to day or millisecond counts from 1970-01-01, and
 * such a count back to text. days_from_civil and civil_from_days are inverses that carry the
 * calendar work: the parsers and the serial conversion build on the first, the text form and the
 * year check on the second. The text parsers share digits, date_prefix and time_of_day, and must
 * consume their whole input, so trailing characters make a text absent. The functions keep no
 * state and need no call order.
 */
#include "reading/calendar.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace movir::reading::calendar {

namespace {

// Checked only for serials; the text parsers read exactly four year digits and so stay within
// these bounds.
constexpr std::int64_t kMinYear = -32767, kMaxYear = 32767;

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

// The proleptic Gregorian calendar by eras of 400 years.
Civil civil_from_days(std::int64_t z) {
  // Day 0 becomes 0000-03-01, so that a leap day is the last day of its counted year and month
  // lengths follow one formula. For 1970-01-01, z is 719468, era 4, doe 135080, yoe 369, doy 306
  // and mp 10, which gives January 1.
  z += 719468;
  // Division truncates toward zero, so negative values are lowered first to round down and keep
  // doe within 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil year: 1969
  // becomes 1970 in the example above.
  return {y + (m <= 2), m, d};
}

// Rounds down where plain division rounds toward zero: one millisecond before 1970 is day -1, not
// day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Needs exactly n ASCII digits at the position; after a failure out may hold a partial number.
bool digits(std::string_view s, std::size_t at, std::size_t n, unsigned& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// The month must be 1..12, since it indexes the table; date_prefix tests that before calling.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// "YYYY-MM-DD" at the start of `s` (an optional sign before the year).
std::optional<std::int64_t> date_prefix(std::string_view s, std::size_t& used) {
  std::size_t at = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    at = 1;
  }
  unsigned y = 0, m = 0, d = 0;
  if (!digits(s, at, 4, y) || at + 4 >= s.size() || s[at + 4] != '-' || !digits(s, at + 5, 2, m) ||
      at + 7 >= s.size() || s[at + 7] != '-' || !digits(s, at + 8, 2, d))
    return std::nullopt;
  const std::int64_t year = negative ? -static_cast<std::int64_t>(y) : y;
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(year, m)) return std::nullopt;
  // Written only on success, so callers look at it only after testing the result.
  used = at + 10;
  return days_from_civil(year, m, d);
}

// "HH:MM:SS[.fraction]" as milliseconds of the day (the fraction truncated).
std::optional<std::int64_t> time_of_day(std::string_view s) {
  unsigned h = 0, mi = 0, se = 0;
  if (!digits(s, 0, 2, h) || s.size() < 8 || s[2] != ':' || !digits(s, 3, 2, mi) || s[5] != ':' ||
      !digits(s, 6, 2, se))
    return std::nullopt;
  // Neither 24:00:00 nor a leap second 60 is accepted.
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::int64_t ms = 0;
  if (s.size() > 8) {
    if (s[8] != '.' || s.size() == 9) return std::nullopt;
    // The scale runs 100, 10, 1, then 0, so digits past the third add nothing but must still be
    // digits: ".5" gives 500 and ".1239" gives 123.
    std::int64_t scale = 100;
    for (std::size_t i = 9; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      ms += (s[i] - '0') * scale;
      scale /= 10;
    }
  }
  return (static_cast<std::int64_t>(h) * 3600 + mi * 60 + se) * 1000 + ms;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous March-based year, as
  // civil_from_days expects.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t day_of(Millis ms) { return floor_div(ms, kMsPerDay); }

std::optional<Millis> serial_to_millis(double serial, bool date1904) {
  double v = serial;
  if (date1904) v += 1462;
  // Serial 1 becomes 2 days after 1899-12-30, which is 1900-01-01, while serial 61 reaches
  // 1900-03-01 unshifted. The 1904 offset is added first, so serial 0 of that system is 1462 and
  // gains no day.
  if (v < 60) v += 1;
  double scaled = std::round(v * static_cast<double>(kMsPerDay));
  std::int64_t ms;
  // Converting NaN or an out-of-range double to an integer is undefined, so these cases are
  // settled before the cast. The upper limit rounds to 2^63 as a double, hence the test with >=.
  if (std::isnan(scaled)) ms = 0;
  else if (scaled >= 9223372036854775807.0) ms = std::numeric_limits<std::int64_t>::max();
  else if (scaled <= -9223372036854775808.0) ms = std::numeric_limits<std::int64_t>::min();
  else ms = static_cast<std::int64_t>(scaled);
  // From 1899-12-30, checked against the year bounds before any sum.
  const std::int64_t base_days = days_from_civil(1899, 12, 30);
  const std::int64_t days = floor_div(ms, kMsPerDay) + base_days;
  const Civil c = civil_from_days(days);
  if (c.y < kMinYear || c.y > kMaxYear) return std::nullopt;
  // The base is negative, so this sum could overflow near the lowest value; the year check has
  // already returned for such input.
  return ms + base_days * kMsPerDay;
}

std::optional<Millis> parse_iso_date_time(std::string_view text) {
  std::size_t used = 0;
  const auto days = date_prefix(text, used);
  // A date alone is refused here; parse_iso_date takes that form.
  if (!days || used >= text.size() || (text[used] != 'T' && text[used] != ' ')) return std::nullopt;
  const auto tod = time_of_day(text.substr(used + 1));
  if (!tod) return std::nullopt;
  return *days * kMsPerDay + *tod;
}

std::optional<std::int64_t> parse_iso_date(std::string_view text) {
  std::size_t used = 0;
  const auto days = date_prefix(text, used);
  if (!days || used != text.size()) return std::nullopt;
  return days;
}

std::optional<std::int64_t> parse_iso_time_duration(std::string_view text) {
  if (!text.starts_with("PT")) return std::nullopt;
  std::size_t at = 2;
  // Reads one number and its unit letter, moving the shared position past both, so the calls below
  // must run in text order.
  auto number = [&](char unit, std::int64_t& whole, std::int64_t& frac_ms, bool allow_fraction) -> bool {
    const std::size_t start = at;
    whole = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Tested before the multiplication, so a long run of digits cannot overflow.
      if (whole > 1'000'000) return false;
      whole = whole * 10 + (text[at++] - '0');
    }
    if (at == start) return false;
    frac_ms = 0;
    if (allow_fraction && at < text.size() && text[at] == '.') {
      ++at;
      std::int64_t scale = 100;
      const std::size_t fs = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        frac_ms += (text[at++] - '0') * scale;
        scale /= 10;
      }
      if (at == fs) return false;
    }
    if (at >= text.size() || text[at] != unit) return false;
    ++at;
    return true;
  };
  std::int64_t h = 0, m = 0, s = 0, f = 0, unused = 0;
  // Hours, minutes and seconds must each be present, even when zero, and only seconds may carry a
  // fraction: "PT1H2M3.5S" gives 3723500, "PT1H" nothing.
  if (!number('H', h, unused, false) || !number('M', m, unused, false) || !number('S', s, f, true)) return std::nullopt;
  if (at != text.size() || h > 23 || m > 59 || s > 59) return std::nullopt;
  return ((h * 60 + m) * 60 + s) * 1000 + f;
}

std::string date_time_text(Millis ms) {
  const std::int64_t days = day_of(ms);
  // day_of rounds down, so this is never negative: -1 gives day -1 and 86399999, printed as
  // 1969-12-31 23:59:59.999.
  const std::int64_t in_day = ms - days * kMsPerDay;
  const Civil c = civil_from_days(days);
  char buf[64];
  const auto secs = in_day / 1000;
  const int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(c.y), c.m,
                              c.d, static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                              static_cast<long long>(secs % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (const auto frac = in_day % 1000) {
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(frac));
    out += buf;
  }
  return out;
}

}  // namespace movir::reading::calendar
