/*
 * Checks the conversion between day serials and calendar dates in the 1900 and 1904 systems, then
 * the day-count rules and the date formulas that rest on it. An independent calendar, std::chrono,
 * supplies the expected serials for the full sweep, and hand-written tables cover the edges where
 * the two systems differ from it or from each other. Formula tests compare text, so numbers and
 * error codes fit in one table.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "calc/cellmap.h"
#include "calc/coerce.h"
#include "calc/eval.h"
#include "calc/functions/financial/serials.h"

using namespace movir::calc;
namespace chr = std::chrono;

namespace {

// Days since 1970-01-01 of a civil date, by std::chrono's calendar.
std::int64_t chrono_days(int y, unsigned m, unsigned d) {
  return chr::sys_days{chr::year{y} / chr::month{m} / chr::day{d}}.time_since_epoch().count();
}

// Returns the result as text: an error's code text, a number's text, or "?" for a value of another
// kind. A formula that does not parse yields "parse error", which no table row expects.
std::string eval(const std::string& formula, bool date1904) {
  CellMapView view;
  auto tree = parse_formula(formula);
  if (!tree) return "parse error";
  EvalContext ctx{view, 0, 0, 0, date1904};
  Value v = evaluate_node(*tree, ctx, 0).into_value();
  if (v.is_error()) return std::string(error_code_text(v.as_error()));
  return v.is_number() ? number_to_text(v.as_number()) : "?";
}

}  // namespace

TEST(CalcDatetime, SerialsAgreeWithChronoForEveryDay) {
  const std::int64_t base1900 = chrono_days(1899, 12, 30);  // serial 61 is 1900-03-01
  const std::int64_t base1904 = chrono_days(1904, 1, 1);
  // The sweep starts at 1900-03-01 because the 1900 system counts a February 29 that std::chrono
  // does not have, so one fixed offset holds only from serial 61 on.
  const chr::sys_days first{chr::year{1900} / 3 / 1};
  const chr::sys_days last{chr::year{9999} / 12 / 31};
  for (chr::sys_days day = first; day <= last; day += chr::days{1}) {
    chr::year_month_day ymd{day};
    std::int64_t y = int(ymd.year()), m = unsigned(ymd.month()), d = unsigned(ymd.day());
    std::int64_t epoch = day.time_since_epoch().count();
    for (bool date1904 : {false, true}) {
      std::int64_t want = epoch - (date1904 ? base1904 : base1900);
      if (date1904 && want < 0) continue;
      std::int64_t s = ymd_to_serial(y, m, d, date1904);
      ASSERT_EQ(s, want) << y << "-" << m << "-" << d << " 1904=" << date1904;
      // The added 0.75 is a time of day and must not move the date.
      CivilDate back = serial_to_ymd(double(s) + 0.75, date1904);
      ASSERT_TRUE(back.year == y && back.month == m && back.day == d) << s << " 1904=" << date1904;
    }
  }
}

TEST(CalcDatetime, SerialEdgesOfBothSystems) {
  struct Case {
    double serial;
    bool date1904;
    std::int64_t y, m, d;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Fractions are cut toward zero: -0.5 reads like serial 0, which is day 0 of January 1900, and
  // not like -1. NaN reads like serial 0 too.
  const Case cases[] = {
      {0, false, 1900, 1, 0},   {1, false, 1900, 1, 1},     {59, false, 1900, 2, 28},
      {60, false, 1900, 2, 29}, {61, false, 1900, 3, 1},    {-1, false, 1899, 12, 30},
      {61.99, false, 1900, 3, 1}, {-0.5, false, 1900, 1, 0}, {nan, false, 1900, 1, 0},
      {0, true, 1904, 1, 1},    {-1, true, 1903, 12, 31},   {60, true, 1904, 3, 1},
  };
  for (const Case& c : cases) {
    CivilDate got = serial_to_ymd(c.serial, c.date1904);
    EXPECT_TRUE(got.year == c.y && got.month == c.m && got.day == c.d)
        << c.serial << " -> " << got.year << "-" << got.month << "-" << got.day;
  }
  // Huge serials are clamped to ten million days either way, so they still fit an integer.
  EXPECT_EQ(serial_day_number(1e300), 10'000'000);
  EXPECT_EQ(serial_day_number(-1e300), -10'000'000);
  EXPECT_EQ(ymd_to_serial(1900, 2, 29, false), 60);
  EXPECT_EQ(ymd_to_serial(1900, 3, 0, false), 59);
  // Only February 29 itself gets serial 60. Day 30 overflows by the real calendar to March 2,
  // hence 62, just as March 0 above goes back to February 28, hence 59.
  EXPECT_EQ(ymd_to_serial(1900, 2, 30, false), 62);
  EXPECT_EQ(ymd_to_serial(1899, 12, 31, false), 0);
  EXPECT_EQ(month_length(1900, 2, false), 29);
  EXPECT_EQ(month_length(1900, 2, true), 28);
  EXPECT_EQ(month_length(2000, 2, true), 29);
}

TEST(CalcDatetime, DayCountBases) {
  auto s = [](int y, int m, int d) { return double(ymd_to_serial(y, m, d, false)); };
  struct Case {
    double a, b;
    std::int64_t us, eu;
  };
  const Case cases[] = {
      {s(2021, 1, 31), s(2021, 3, 31), 60, 60},
      {s(2021, 3, 31), s(2021, 1, 31), 60, 60},  // order does not matter
      {s(2020, 2, 29), s(2020, 3, 31), 31, 31},
      {s(2021, 2, 28), s(2022, 2, 28), 360, 360},
      {s(2021, 2, 28), s(2021, 3, 31), 31, 32},  // the start moved to day 30 leaves day 31 alone
      {s(2021, 5, 5), s(2021, 5, 5), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(days_30_360_us(c.a, c.b, false), c.us) << c.a << " " << c.b;
    EXPECT_EQ(days_30e_360(c.a, c.b, false), c.eu) << c.a << " " << c.b;
  }
  // The time of day is dropped before subtracting, giving 10 and not 9.2. The actual basis keeps
  // the sign, while the 30/360 basis below gives the same count in both orders.
  EXPECT_EQ(days_between_by_basis(44'000.9, 44'010.1, kBasisActualActual, false), 10.0);
  EXPECT_EQ(days_between_by_basis(44'010.1, 44'000.9, kBasisActualActual, false), -10.0);
  EXPECT_EQ(days_between_by_basis(44'010.1, 44'000.9, kBasisUs30_360, false),
            days_between_by_basis(44'000.9, 44'010.1, kBasisUs30_360, false));
  EXPECT_EQ(year_days_by_basis(s(2020, 1, 5), s(2020, 9, 1), kBasisActualActual, false), 366.0);
  EXPECT_EQ(year_days_by_basis(s(2021, 1, 5), s(2021, 9, 1), kBasisActualActual, false), 365.0);
  EXPECT_EQ(year_days_by_basis(10, 300, kBasisActualActual, false), 365.0);  // 1900's extra day not counted
  // The mean of the years touched, (366 + 365) / 2.
  EXPECT_EQ(actual_year_length(s(2020, 3, 1), s(2021, 6, 30), false), 365.5);
  EXPECT_EQ(year_days_by_basis(1, 2, kBasisActual365, false), 365.0);
  EXPECT_EQ(year_days_by_basis(1, 2, kBasisEuro30_360, false), 360.0);
}

TEST(CalcDatetime, HandlersFollowThe1904System) {
  struct Case {
    const char* formula;
    const char* want;
  };
  // Serial 0 is Friday 1904-01-01, which ISO counts in week 53 of 1903. February 1904 has 29 days,
  // so its end is serial 31 + 29 - 1 = 59. Dates before serial 0 or after 9999-12-31 are errors.
  const Case cases[] = {
      {"=WEEKDAY(0)", "6"},
      {"=YEAR(0)", "1904"},
      {"=DATE(2024,1,15)", "43844"},
      {"=DATEVALUE(\"1904-01-01\")", "0"},
      {"=DATEVALUE(\"2024-01-15\")", "43844"},
      {"=DATEVALUE(\"1900-02-29\")", "#VALUE!"},
      {"=DATEVALUE(\"1903-12-31\")", "#VALUE!"},
      {"=DATE(9999,12,31)", "2957003"},
      {"=DATE(9999,12,32)", "#NUM!"},
      {"=EOMONTH(0,1)", "59"},
      {"=WORKDAY(3,-1)", "0"},  // serial 0 is a working Friday here
      {"=WORKDAY(2,-1)", "0"},
      {"=WORKDAY(0,-1)", "#NUM!"},
      {"=ISOWEEKNUM(0)", "53"},
      {"=YEARFRAC(0,366,1)", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.formula, true), c.want) << c.formula;
  // Subtracting the 1970 serial cancels the start of each system, so both give the same day count.
  EXPECT_EQ(eval("=TODAY()-DATE(1970,1,1)", true), eval("=TODAY()-DATE(1970,1,1)", false));
}
