#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include <random>
#include <string>

#include "calc/catalogue.h"
#include "calc/cellmap.h"
#include "calc/coerce.h"
#include "calc/functions/statistical/statistical.h"
#include "calc/parser.h"

using namespace movir::calc;

TEST(CalcStatistical, SaturatingConversion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    std::int64_t out;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {nan, 0},
      {1e300, INT64_MAX},
      {-1e300, INT64_MIN},
      {inf, INT64_MAX},
      {-inf, INT64_MIN},
      {9223372036854775808.0, INT64_MAX},   // 2^63: one past the range
      {-9223372036854775808.0, INT64_MIN},  // -2^63: the range's own end
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
  };
  for (const Case& c : cases) EXPECT_EQ(saturating_i64(c.in), c.out) << c.in;
}

TEST(CalcStatistical, ModeTable) {
  // Ties go to the first value to appear; all modes come back ascending.
  const double xs[] = {3, 3, 1, 1, 2};
  EXPECT_EQ(stat::mode_core(xs, false), std::vector<double>{3});
  EXPECT_EQ(stat::mode_core(xs, true), (std::vector<double>{1, 3}));
  // 0 and -0 are different values.
  const double zeros[] = {0.0, -0.0, 5};
  EXPECT_TRUE(stat::mode_core(zeros, false).empty());
  EXPECT_TRUE(stat::mode_core({}, true).empty());
}

TEST(CalcStatistical, NaNCellsStayOrdered) {
  // A NaN cannot be typed, but an array may carry one; the sorts and
  // searches must stay defined and keep the numbers in order.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> xs = {3, nan, 1, nan, 2};
  stat::sort_numbers(xs);
  EXPECT_EQ(xs[0], 1);
  EXPECT_EQ(xs[1], 2);
  EXPECT_EQ(xs[2], 3);
  EXPECT_TRUE(std::isnan(xs[3]) && std::isnan(xs[4]));

  std::vector<Value> cells = {Value::number(3), Value::number(nan), Value::number(1)};
  Value arr = make_array(array_from_values(std::move(cells), 1, 3));
  CellMapView view;
  EvalContext ctx{view, 0, 0, 0, false};
  const FunctionSpec* median = lookup_function(function_registry(), "MEDIAN");
  const FunctionSpec* large = lookup_function(function_registry(), "LARGE");
  const FunctionSpec* freq = lookup_function(function_registry(), "FREQUENCY");
  ASSERT_TRUE(median && large && freq);
  Arg one[] = {Arg::of_value(arr)};
  EXPECT_EQ(median->handler(ctx, std::span<const Arg>(one)).value().as_number(), 3);
  Arg two[] = {Arg::of_value(arr), Arg::of_value(Value::number(3))};
  EXPECT_EQ(large->handler(ctx, std::span<const Arg>(two)).value().as_number(), 1);
  Arg bins[] = {Arg::of_value(arr), Arg::of_value(arr)};
  CalcResult f = freq->handler(ctx, std::span<const Arg>(bins));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.value().as_array().rows, 4u);
}

TEST(CalcStatistical, HostileArgumentsStayDefined) {
  // Extreme counts, probabilities at and past their ends, errors, text,
  // arrays and whole columns: every statistical function answers with a
  // finite number, an error or an array (the sanitizer build checks that no
  // cast overflows and no read leaves its block).
  const char* pieces[] = {"1E300", "-1E300", "0",   "1",          "0.5",  "-3",  "2",   "9.2E18", "-9.3E18",
                          "1E-300", "A1:A3", "{1,2;3,4}", "\"x\"", "1/0", "A:A", "TRUE", ""};
  CellMapView view;
  view.set(0, 0, Value::number(1));
  view.set(1, 0, Value::error(ErrorCode::NA));
  view.set(2, 0, Value::number(4.5));
  view.set(0, 1, Value::number(-2));
  EvalContext ctx{view, 0, 0, 0, false};
  std::mt19937 rng(2024);
  for (const CatalogueRow& row : function_catalogue()) {
    if (row.category != "Statistical") continue;
    for (int round = 0; round < 30; ++round) {
      std::string f = "=" + std::string(row.name) + "(";
      int n = 1 + int(rng() % 6);
      for (int i = 0; i < n; ++i) f += std::string(i ? "," : "") + pieces[rng() % std::size(pieces)];
      f += ")";
      auto parsed = parse_formula(f);
      ASSERT_TRUE(parsed.ok()) << f;
      CalcResult r = evaluate_node(*parsed, ctx, 0);
      if (!r || !r.value().is_number()) continue;
      EXPECT_TRUE(std::isfinite(r.value().as_number())) << f;
    }
  }
}
