/*
 * Converts between serials and civil dates through one linear Gregorian day index, and builds the
 * day counts and year lengths on top of that. A serial is first cut to a clamped whole day number,
 * then shifted by the epoch of its date system. The 1900 system also has a 29 February 1900 at
 * serial 60, so conversions both ways skip one day there. The 30/360 counts work on civil dates
 * put in order, while the actual counts subtract day numbers and keep their sign.
 */
#include "calc/functions/financial/serials.h"

#include <cmath>
#include <utility>

namespace movir::calc {

namespace {

// Gregorian day indexes of the two epochs: serial 0 of the 1900 system is
// 1899-12-31, serial 0 of the 1904 system is 1904-01-01.
constexpr std::int64_t kEpoch1900 = 693'900;
constexpr std::int64_t kEpoch1904 = 695'361;

// Rounds toward minus infinity where C++ division truncates toward zero: -1 / 400 must be -1, so
// the remainder within a 400-year era stays non-negative.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Inverse of gregorian_day_index. Years run from March, which puts the leap day at the end of the
// year and keeps the month arithmetic regular.
CivilDate civil_of_index(std::int64_t index) {
  std::int64_t era = floor_div(index, 146'097);
  std::int64_t doe = index - 146'097 * era;
  // Leap days are taken out before dividing by 365. The last day of an era, 146096, becomes
  // 145999, hence year 399 and not 400.
  std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on hold 153 days. Day 31 gives mp = 157 / 153 = 1, which is April, and
  // day 31 - 31 + 1 = 1.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = 400 * era + yoe + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

bool is_leap(std::int64_t year, bool date1904) { return is_gregorian_leap(year) || (!date1904 && year == 1900); }

bool same_date(const CivilDate& a, const CivilDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// Both dates of a 30/360 count, in calendar order (equal indexes keep the
// given order), so the count does not depend on the argument order.
std::pair<CivilDate, CivilDate> ordered_dates(double start, double end, bool date1904) {
  CivilDate a = serial_to_ymd(start, date1904);
  CivilDate b = serial_to_ymd(end, date1904);
  if (gregorian_day_index(a.year, a.month, a.day) > gregorian_day_index(b.year, b.month, b.day)) std::swap(a, b);
  return {a, b};
}

// The day part may be negative: 15 January to 10 March is 60 - 5 = 55.
std::int64_t count_360(const CivilDate& a, const CivilDate& b) {
  return (b.year - a.year) * 360 + (b.month - a.month) * 30 + (b.day - a.day);
}

}  // namespace

std::int64_t serial_day_number(double serial) {
  // NaN and huge values must be dealt with before the cast, since converting them to an integer is
  // undefined.
  if (std::isnan(serial)) return 0;
  double t = std::trunc(serial);
  if (t > double(kMaxDayNumber)) return kMaxDayNumber;
  if (t < -double(kMaxDayNumber)) return -kMaxDayNumber;
  return static_cast<std::int64_t>(t);
}

bool is_gregorian_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t gregorian_day_index(std::int64_t year, std::int64_t month, std::int64_t day) {
  std::int64_t y = month <= 2 ? year - 1 : year;
  std::int64_t m = month <= 2 ? month + 9 : month - 3;
  std::int64_t era = floor_div(y, 400);
  std::int64_t yoe = y - 400 * era;
  std::int64_t doy = (153 * m + 2) / 5 + day - 1;
  std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return 146'097 * era + doe;
}

std::int64_t ymd_to_serial(std::int64_t year, std::int64_t month, std::int64_t day, bool date1904) {
  std::int64_t index = gregorian_day_index(year, month, day);
  if (date1904) return index - kEpoch1904;
  // The index is linear in the day, so this date would otherwise coincide with 1 March and come
  // out as 61.
  if (year == 1900 && month == 2 && day == 29) return 60;
  std::int64_t s = index - kEpoch1900;
  return s < 60 ? s : s + 1;
}

CivilDate serial_to_ymd(double serial, bool date1904) {
  std::int64_t n = serial_day_number(serial);
  if (date1904) return civil_of_index(n + kEpoch1904);
  // Without this case serial 0 would read as 1899-12-31; the month stays 1, a valid index for
  // month names.
  if (n == 0) return {1900, 1, 0};
  if (n == 60) return {1900, 2, 29};
  return civil_of_index(n >= 60 ? n - 1 + kEpoch1900 : n + kEpoch1900);
}

std::int64_t month_length(std::int64_t year, std::int64_t month, bool date1904) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return is_leap(year, date1904) ? 29 : 28;
    default:
      return 31;
  }
}

// 2023-02-28 to 2023-03-31 gives 31: the start moves to 30, but the end stays 31 because the start
// day was below 30.
std::int64_t days_30_360_us(double start, double end, bool date1904) {
  auto [a, b] = ordered_dates(start, end, date1904);
  if (same_date(a, b)) return 0;
  // The day-31 rule looks at the start day before the February rule moves it.
  bool start_was_30_or_31 = a.day >= 30;
  if (a.day == 31) a.day = 30;
  if (start_was_30_or_31 && b.day == 31) b.day = 30;
  if (a.month == 2) {
    std::int64_t last1 = month_length(a.year, 2, date1904);
    // Has to run before the start day is moved to 30, since it tests whether the start is the last
    // day of February.
    if (b.month == 2 && a.day == last1 && b.day == month_length(b.year, 2, date1904)) b.day = 30;
    if (a.day == last1) a.day = 30;
  }
  return count_360(a, b);
}

// February ends are left alone here: 2023-02-28 to 2023-03-31 gives 30 + 2 = 32.
std::int64_t days_30e_360(double start, double end, bool date1904) {
  auto [a, b] = ordered_dates(start, end, date1904);
  if (same_date(a, b)) return 0;
  if (a.day == 31) a.day = 30;
  if (b.day == 31) b.day = 30;
  return count_360(a, b);
}

double days_between_by_basis(double start, double end, std::uint8_t basis, bool date1904) {
  switch (basis) {
    case kBasisUs30_360:
      return double(days_30_360_us(start, end, date1904));
    case kBasisEuro30_360:
      return double(days_30e_360(start, end, date1904));
    default:
      return double(serial_day_number(end) - serial_day_number(start));
  }
}

double year_days_by_basis(double start, double end, std::uint8_t basis, bool date1904) {
  switch (basis) {
    case kBasisActualActual:
      return actual_year_length(start, end, date1904);
    case kBasisActual365:
      return 365.0;
    default:
      return 360.0;
  }
}

// Averages over whole calendar years, however little of each is covered: 2023 into 2024 gives 731
// / 2 = 365.5.
double actual_year_length(double start, double end, bool date1904) {
  std::int64_t y1 = serial_to_ymd(start, date1904).year;
  std::int64_t y2 = serial_to_ymd(end, date1904).year;
  std::int64_t lo = y1 < y2 ? y1 : y2;
  std::int64_t hi = y1 < y2 ? y2 : y1;
  std::int64_t days = ymd_to_serial(hi, 12, 31, date1904) - ymd_to_serial(lo, 1, 1, date1904);
  // Serial 60 already stands for 1900's extra day between the two ends.
  if (date1904 || lo != 1900) days += 1;
  return double(days) / double(hi - lo + 1);
}

}  // namespace movir::calc
