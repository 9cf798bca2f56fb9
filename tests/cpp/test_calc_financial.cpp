/*
 * Checks the financial functions where counts, periods or rates are extreme. One test evaluates
 * formulas and compares their rendered results, while the others call the integer conversion and
 * the Newton root finders directly with hand-made functions whose roots are known.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "calc/cellmap.h"
#include "calc/coerce.h"
#include "calc/eval.h"
#include "calc/functions/financial/financial_family.h"

using namespace movir::calc;

namespace {

std::string eval(const std::string& formula) {
  CellMapView view;
  auto tree = parse_formula(formula);
  if (!tree) return "parse error";
  EvalContext ctx{view, 0, 0, 0, false};
  Value v = evaluate_node(*tree, ctx, 0).into_value();
  if (v.is_error()) return std::string(error_code_text(v.as_error()));
  // A result that is neither a number nor an error becomes "?", which matches no expected text and
  // so fails its case.
  return v.is_number() ? number_to_text(v.as_number()) : "?";
}

}  // namespace

// Huge counts and periods answer at once, and no float reaches an integer
// conversion out of range (checked by the sanitizer build).
TEST(CalcFinancial, HugeCountsAreBoundedAndConvertedSafely) {
  struct Case {
    const char* formula;
    const char* want;
  };
  // The dollar cases read the decimals as a numerator: 1.1 with denominator 8 is 1 + 1/8 = 1.125,
  // and -1.02 with 16 is -(1 + 2/16) = -1.125.
  const Case cases[] = {
      {"=CUMIPMT(0.01,1E15,1000,1,1E15,0)", "#NUM!"},
      {"=CUMPRINC(0.01,1E300,1000,1E299,1E300,1)", "#NUM!"},
      {"=DB(1000000,100000,1E9,5E8)", "0"},
      {"=DB(1000000,100000,1E300,1E300)", "0"},
      {"=DB(1000000,100000,1E300,1E300,1)", "0"},
      {"=DB(1E300,1,1E6,1E300)", "0"},
      {"=VDB(2400,300,1E12,0,1E10)", "#NUM!"},
      {"=VDB(2400,300,1E300,1E299,1E300,2,1)", "#NUM!"},
      {"=AMORLINC(1E-30,0,30,1E-30,1,1E-300,0)", "#NUM!"},
      {"=AMORLINC(2400,0,30,300,1E300,0.15,0)", "0"},
      {"=DOLLARDE(1.1,8)", "1.125"},
      {"=DOLLARDE(-1.02,16)", "-1.125"},
      {"=DOLLARFR(1.125,8)", "1.1"},
      {"=DOLLARDE(1.5,1E308)", "#NUM!"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.formula), c.want) << c.formula;
}

TEST(CalcFinancial, SaturatingConversion) {
  using financial::saturating_int64;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(saturating_int64(1e300), kMax);
  // This literal is 2^63, one above the maximum. The maximum itself has no exact double, so the
  // upper bound has to be tested as "at or above 2^63". The negative counterpart is exactly the
  // minimum and converts as it is.
  EXPECT_EQ(saturating_int64(9223372036854775808.0), kMax);
  EXPECT_EQ(saturating_int64(-9223372036854775808.0), kMin);
  EXPECT_EQ(saturating_int64(-1e300), kMin);
  EXPECT_EQ(saturating_int64(std::numeric_limits<double>::infinity()), kMax);
  EXPECT_EQ(saturating_int64(-2.9), -2);
  EXPECT_FALSE(saturating_int64(std::nan("")).has_value());
}

TEST(CalcFinancial, NewtonTriesStartsInOrderAndDropsRatesAtOrBelowMinusOne) {
  // f(x) = (x - 0.25)(x + 2): the root below -1 is never an answer.
  auto f = [](double x) { return std::pair{(x - 0.25) * (x + 2), 2 * x + 1.75}; };
  // From -3 the iteration heads for the root at -2, and from -1.5 the first step lands at -2.2;
  // both are dropped. From 0 the first step gives about 0.286 and the search settles on 0.25.
  const double from_below[] = {-3.0, -1.5, 0.0};
  auto root = financial::newton_with_restarts(from_below, f);
  ASSERT_TRUE(root.has_value());
  EXPECT_NEAR(*root, 0.25, 1e-12);
  const double none[] = {-3.0, -1.5};
  EXPECT_FALSE(financial::newton_with_restarts(none, f).has_value());
  // A zero derivative abandons a start; the numeric variant has no -1 bound.
  auto g = [](double x) { return std::pair{x * x - 4, 2 * x}; };
  // At 0 the slope is 0 and no step can be taken. The next start, 1, moves to 2.5, then 2.05, and
  // on to 2.
  const double zero_first[] = {0.0, 1.0};
  EXPECT_NEAR(*financial::newton_with_restarts(zero_first, g), 2.0, 1e-12);
  auto h = [](double x) -> std::optional<double> { return x * x - 4; };
  const double negative[] = {-5.0};
  // This variant receives function values without a derivative, and the tolerance is wider than
  // for the exact-slope cases.
  EXPECT_NEAR(*financial::newton_numeric_with_restarts(negative, h), -2.0, 1e-6);
}
