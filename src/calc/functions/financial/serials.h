// Date serials and day-count bases: the one calendar every date-time and
// financial function shares. Converts between serials and civil dates in the
// 1900 and 1904 date systems, gives month lengths, and counts days and year
// lengths under the five day-count bases. Pure functions of their arguments:
// they never fail and never allocate; range checks belong to the callers.
#pragma once

#include <cstdint>

namespace movir::calc {

// A proleptic Gregorian date; day 0 is the last day of the previous month
// (serial 0 of the 1900 system reads as 1900-01-00).
struct CivilDate {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
};

// Day-count basis codes of the financial and date-time functions.
enum DayBasis : std::uint8_t {
  kBasisUs30_360 = 0,
  kBasisActualActual = 1,
  kBasisActual360 = 2,
  kBasisActual365 = 3,
  kBasisEuro30_360 = 4,
};

// Day numbers are clamped to this magnitude, so any serial maps to a
// representable date and no day arithmetic overflows.
inline constexpr std::int64_t kMaxDayNumber = 10'000'000;

// 9999-12-31 in each system.
inline constexpr double max_serial(bool date1904) { return date1904 ? 2'957'003.0 : 2'958'465.0; }

// The serial truncated toward zero and clamped to +-kMaxDayNumber; NaN is 0.
std::int64_t serial_day_number(double serial);

// Days since 0000-03-01; month in 1..12, day linear (0 and overflow allowed).
std::int64_t gregorian_day_index(std::int64_t year, std::int64_t month, std::int64_t day);

bool is_gregorian_leap(std::int64_t year);

// Serial of a civil date; 1900-02-29 is 60 in the 1900 system.
std::int64_t ymd_to_serial(std::int64_t year, std::int64_t month, std::int64_t day, bool date1904);

// Civil date of a serial's day number.
CivilDate serial_to_ymd(double serial, bool date1904);

// 28 to 31; February 1900 has 29 days in the 1900 system.
std::int64_t month_length(std::int64_t year, std::int64_t month, bool date1904);

// 30/360 counts of the two serials' days, ordered first so never negative:
// US (NASD, with the end-of-February rules) and European.
std::int64_t days_30_360_us(double start, double end, bool date1904);
std::int64_t days_30e_360(double start, double end, bool date1904);

// Day count under a basis: signed actual days for 1, 2, 3; 30/360 for 0, 4.
double days_between_by_basis(double start, double end, std::uint8_t basis, bool date1904);

// Year length under a basis: 360 or 365, or for basis 1 the average length
// of the calendar years the two serials span.
double year_days_by_basis(double start, double end, std::uint8_t basis, bool date1904);
double actual_year_length(double start, double end, bool date1904);

}  // namespace movir::calc
