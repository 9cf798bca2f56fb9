/*
 * Tests coupon dates, month stepping and the bond formulas built on them, both through direct
 * calls with day serials and through formula text run against an empty cell view. Direct calls
 * take their dates from s1900 in the 1900 system, while formula tests choose the system by the
 * flag passed to eval. The last test runs the same formulas in both systems and expects equal
 * results once the date arguments are shifted.
 */
#include <gtest/gtest.h>

#include <string>

#include "calc/cellmap.h"
#include "calc/coerce.h"
#include "calc/eval.h"
#include "calc/functions/financial/coupons.h"

using namespace movir::calc;
using namespace movir::calc::financial;

namespace {

std::int64_t s1900(int y, int m, int d) { return ymd_to_serial(y, m, d, false); }

Value eval(const std::string& formula, bool date1904) {
  CellMapView view;
  auto tree = parse_formula(formula);
  EXPECT_TRUE(tree.ok()) << formula;
  EvalContext ctx{view, 0, 0, 0, date1904};
  return evaluate_node(*tree, ctx, 0).into_value();
}

}  // namespace

TEST(CalcCoupons, StepsCarryTheClampedDay) {
  // Back from 2012-12-31 by six months: 2012-06-30, then 2011-12-30.
  auto sc = coupon_schedule(double(s1900(2012, 1, 15)), double(s1900(2012, 12, 31)), 2, false);
  ASSERT_TRUE(sc.ok());
  EXPECT_EQ(sc->previous, s1900(2011, 12, 30));
  EXPECT_EQ(sc->next, s1900(2012, 6, 30));
  EXPECT_EQ(sc->count, 2);
  EXPECT_EQ(*step_coupon_date(s1900(2012, 1, 15), s1900(2012, 12, 31), 2, false), s1900(2011, 12, 30));
  // Eight quarterly dates count, since the steps from 2012-12-31 run back to 2011-03-30 and the
  // next one, 2010-12-30, falls before the start.
  EXPECT_EQ(*count_coupons(s1900(2011, 1, 1), s1900(2012, 12, 31), 4, false), 8);
}

TEST(CalcCoupons, AddMonthsKeepsMonthEnds) {
  struct Case {
    std::int64_t from;
    int months;
    std::int64_t want;
  };
  // A month end stays a month end, so February 28 plus one month gives March 31, while January 30
  // is merely clamped to February 28.
  const Case cases[] = {
      {s1900(2021, 1, 31), 1, s1900(2021, 2, 28)},  {s1900(2021, 2, 28), 1, s1900(2021, 3, 31)},
      {s1900(2021, 1, 30), 1, s1900(2021, 2, 28)},  {s1900(2020, 2, 29), 12, s1900(2021, 2, 28)},
      {s1900(2021, 3, 15), -3, s1900(2020, 12, 15)}, {31, 1, 60},  // 1900-02-29 is February's end here
  };
  for (const Case& c : cases) EXPECT_EQ(add_months_eom(c.from, c.months, false), c.want) << c.from;
  EXPECT_TRUE(on_coupon_cycle(s1900(2021, 8, 31), s1900(2009, 2, 28), 2, false));
  EXPECT_FALSE(on_coupon_cycle(s1900(2021, 3, 1), s1900(2009, 3, 15), 2, false));
  // Yearly steps from a February date stay in February, so August 31 fits the half-yearly cycle
  // above but not this one.
  EXPECT_FALSE(on_coupon_cycle(s1900(2021, 8, 31), s1900(2009, 2, 28), 1, false));
}

TEST(CalcCoupons, WalksAreBoundedAndDatesRangeChecked) {
  const char* formulas[] = {
      "=ACCRINT(44000,45000,1E9,0.1,1000,2)", "=COUPNUM(-1E15,45000,2)", "=ODDLPRICE(44000,1E9,43900,0.05,0.05,100,2)",
      "=PRICE(1,2958466,0.05,0.05,100,2)",    "=YIELD(-1,45000,0.05,99,100,4)", "=DISC(45000,3E6,99,100)",
  };
  for (const char* f : formulas) {
    Value v = eval(f, false);
    ASSERT_TRUE(v.is_error()) << f;
    EXPECT_EQ(v.as_error(), ErrorCode::Num) << f;
  }
  // 9999-12-31 is the last date of the 1904 system too.
  EXPECT_TRUE(eval("=COUPNUM(2957000,2957003,4)", true).is_number());
  EXPECT_TRUE(eval("=COUPNUM(2957000,2957004,4)", true).is_error());
}

TEST(CalcCoupons, The1904SystemShiftsDatesOnly) {
  auto shifted = [](std::string f) {
    // Every date argument 1,462 days lower.
    for (const char* d : {"40568", "40862", "39493", "43054", "39508", "39691", "39569"}) {
      // The lowered values, such as 39106 for 40568, are not in the list themselves, so no date is
      // shifted twice.
      auto pos = f.find(d);
      if (pos != std::string::npos) f.replace(pos, 5, std::to_string(std::stoi(d) - 1462));
    }
    return f;
  };
  const std::string same[] = {
      "=PRICE(39493,43054,0.0575,0.065,100,2,0)", "=PRICE(39493,43054,0.0575,0.065,100,4,1)",
      "=ACCRINT(39508,39691,39569,0.1,1000,2,0)", "=ACCRINT(39508,39691,39569,0.1,1000,4,1,FALSE)",
      "=COUPDAYS(40568,40862,2,1)",
  };
  for (const std::string& f : same) {
    Value a = eval(f, false), b = eval(shifted(f), true);
    ASSERT_TRUE(a.is_number() && b.is_number()) << f;
    EXPECT_DOUBLE_EQ(a.as_number(), b.as_number()) << f;
  }
  // COUPPCD returns a date, so here the result moves by 1,462 as well.
  Value pcd = eval(shifted("=COUPPCD(40568,40862,2,1)"), true);
  ASSERT_TRUE(pcd.is_number());
  EXPECT_EQ(pcd.as_number(), 40497.0 - 1462);
}
