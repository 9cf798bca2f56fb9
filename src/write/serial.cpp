/*
 * Turns calendar dates and times into spreadsheet serial numbers, and recognises error texts. Both
 * date systems subtract an epoch from the same day_number count, and the datetime variants add
 * time_fraction to the matching date serial. The functions share no state and check no ranges.
 */
#include "write/serial.h"

namespace movir::write {

namespace {

// Rounds towards minus infinity where C++ division truncates towards zero: -1 / 400 gives 0 with
// remainder -1, so the quotient is lowered to -1. Without this, years before 0 would land in the
// wrong era.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Day count of the proleptic Gregorian calendar (1899-12-31 is 693901).
std::int64_t day_number(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The year is counted from March, so a leap day falls at its end and needs no special case;
  // January and February belong to the previous year as months 10 and 11.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t m = month <= 2 ? month + 9 : month - 3;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - 400 * era;
  return 146097 * era + 365 * yoe + floor_div(yoe, 4) - floor_div(yoe, 100) + floor_div(153 * m + 2, 5) + day;
}

// 18:30 gives 0.75 + 30/1440, about 0.7708. Floating-point sums depend on their order, so
// regrouping the terms can change the last bits.
double time_fraction(std::int32_t hour, std::int32_t minute, std::int32_t second, std::int32_t microsecond) {
  return ((hour / 24.0 + minute / 1440.0) + second / 86400.0) + microsecond / 86400000000.0;
}

}  // namespace

double excel_serial_date(std::int32_t year, std::int32_t month, std::int32_t day) {
  // 1900-02-28 gives n = 59 and stays 59, while 1900-03-01 gives 60 and becomes 61. Negative n is
  // also raised by one, so 1899-12-29 (n = -2) becomes -1.
  const std::int64_t n = day_number(year, month, day) - 693901;
  return static_cast<double>(n >= 0 && n < 60 ? n : n + 1);
}

double excel_serial_datetime(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                             std::int32_t minute, std::int32_t second, std::int32_t microsecond) {
  return time_fraction(hour, minute, second, microsecond) + excel_serial_date(year, month, day);
}

double excel_serial_date_1904(std::int32_t year, std::int32_t month, std::int32_t day) {
  return static_cast<double>(day_number(year, month, day) - day_number(1904, 1, 1));
}

double excel_serial_datetime_1904(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                                  std::int32_t minute, std::int32_t second, std::int32_t microsecond) {
  return time_fraction(hour, minute, second, microsecond) + excel_serial_date_1904(year, month, day);
}

bool is_error_literal(std::string_view t) {
  // The length picks the few candidates to compare. The match is exact and case-sensitive.
  switch (t.size()) {
    case 4: return t == "#N/A";
    case 5: return t == "#NUM!" || t == "#REF!";
    case 6: return t == "#NAME?" || t == "#NULL!" || t == "#CALC!";
    case 7: return t == "#DIV/0!" || t == "#VALUE!" || t == "#SPILL!";
    case 13: return t == "#GETTING_DATA";
    default: return false;
  }
}

}  // namespace movir::write
