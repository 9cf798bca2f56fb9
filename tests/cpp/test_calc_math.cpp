// The math family's scalar and table functions on grids built in C++: sizes
// that must be refused before any work, non-finite cells, and a sweep of
// extreme arguments that must end in an error or a finite number (run under
// the sanitizer build as well).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "calc/cellmap.h"
#include "calc/eval.h"
#include "calc/registry.h"

using namespace movir::calc;

namespace {

CalcResult eval(const std::string& formula, const CellMapView& view) {
  auto tree = parse_formula(formula);
  EXPECT_TRUE(tree.ok()) << formula;
  if (!tree) return ErrorCode::Error;
  EvalContext ctx{view, 0, 0, 0, false};
  return evaluate_node(*tree, ctx, 0);
}

Value column_of(std::uint32_t rows, std::uint32_t cols, double fill) {
  ArrayValue a;
  a.rows = rows;
  a.cols = cols;
  a.cells.assign(std::size_t(rows) * cols, Value::number(fill));
  return make_array(std::move(a));
}

// No number cell of a result may be NaN or infinite.
bool all_finite(const Value& v) {
  if (v.is_number()) return std::isfinite(v.as_number());
  if (v.is_array())
    for (const Value& c : v.as_array().cells)
      if (!all_finite(c)) return false;
  return true;
}

}  // namespace

TEST(CalcMath, IsoCeilingSharesCeilingPrecise) {
  const FunctionRegistry& reg = function_registry();
  const FunctionSpec* iso = lookup_function(reg, "ISO.CEILING");
  const FunctionSpec* precise = lookup_function(reg, "CEILING.PRECISE");
  ASSERT_NE(iso, nullptr);
  ASSERT_NE(precise, nullptr);
  EXPECT_EQ(iso->handler, precise->handler);
  EXPECT_EQ(iso->name, "ISO.CEILING");
  EXPECT_TRUE(lookup_function(reg, "RAND")->is_volatile);
  EXPECT_TRUE(lookup_function(reg, "RANDBETWEEN")->is_volatile);
  EXPECT_TRUE(lookup_function(reg, "MMULT")->takes_arrays);
  EXPECT_FALSE(lookup_function(reg, "SUBTOTAL")->takes_arrays);
}

// The result's cell count is checked in 64 bits before the product is
// formed: 65,536 x 65,536 would wrap to 0 in 32 bits.
TEST(CalcMath, MmultRefusesOversizedResultsBeforeWork) {
  const FunctionSpec* mmult = lookup_function(function_registry(), "MMULT");
  ASSERT_NE(mmult, nullptr);
  CellMapView view;
  EvalContext ctx{view, 0, 0, 0, false};
  struct Case {
    std::uint32_t r, n, c;
    bool ok;
  };
  for (Case k : {Case{65536, 1, 65536, false}, Case{2001, 1, 2000, false}, Case{2000, 1, 2000, true}}) {
    Arg args[] = {Arg::of_value(column_of(k.r, k.n, 1)), Arg::of_value(column_of(k.n, k.c, 2))};
    CalcResult r = mmult->handler(ctx, std::span<const Arg>(args, 2));
    if (!k.ok) {
      ASSERT_FALSE(r.ok()) << k.r << "x" << k.c;
      EXPECT_EQ(r.error(), ErrorCode::Value);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value().as_array().size(), std::uint64_t(k.r) * k.c);
      EXPECT_EQ(r.value().as_array().at(1999, 1999).as_number(), 2.0);
    }
  }
}

TEST(CalcMath, NonFiniteCellsNeverEscape) {
  CellMapView view;
  double nan = std::numeric_limits<double>::quiet_NaN();
  view.set(0, 0, Value::number(nan));  // A1
  view.set(1, 0, Value::number(1));    // A2
  view.set(0, 1, Value::number(std::numeric_limits<double>::infinity()));  // B1
  view.set(1, 1, Value::number(2));    // B2
  const std::pair<const char*, const char*> cases[] = {
      {"=SUBTOTAL(4,A1:A2)", "#NUM!"},     {"=SUBTOTAL(9,A1:A2)", "#NUM!"},
      {"=AGGREGATE(12,0,A1:A2)", "#NUM!"}, {"=AGGREGATE(13,0,A1:A2)", "#NUM!"},
      {"=AGGREGATE(14,0,A1:A2,1)", "#NUM!"}, {"=AGGREGATE(15,6,B1:B2,1)", "#NUM!"},
      {"=AGGREGATE(16,0,A1:B2,0.5)", "#NUM!"}, {"=AGGREGATE(5,0,B1:B2)", "#NUM!"},
  };
  for (auto [formula, want] : cases) {
    CalcResult r = eval(formula, view);
    ASSERT_FALSE(r.ok()) << formula;
    EXPECT_EQ(error_code_text(r.error()), want) << formula;
  }
  CalcResult count = eval("=SUBTOTAL(2,A1:A2)", view);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value().as_number(), 2.0);
  // Matrix results hold "#NUM!" in the cells that are not finite.
  for (const char* f : {"=MMULT(A1:B2,{1;1})", "=MINVERSE(A1:B2)", "=MMULT({1E308;1},{10,1})"}) {
    CalcResult r = eval(f, view);
    ASSERT_TRUE(r.ok()) << f;
    EXPECT_TRUE(all_finite(r.value())) << f;
  }
  CalcResult overflow = eval("=MMULT({1E308;1},{10,1})", view);
  EXPECT_EQ(overflow.value().as_array().at(0, 0).as_error(), ErrorCode::Num);
  EXPECT_EQ(overflow.value().as_array().at(1, 1).as_number(), 1.0);
}

// Every function of the family on extreme arguments: an error or a finite
// number, never a crash, a hang or a NaN (TRANSPOSE, which moves cells as
// they are, is left out).
TEST(CalcMath, ExtremeArgumentsGiveErrorsOrFiniteNumbers) {
  const char* unary[] = {
      "ABS", "INT", "SQRT", "SQRTPI", "PI", "EXP", "LN", "LOG", "LOG10", "SIN", "COS", "TAN", "CSC", "SEC",
      "COT", "ASIN", "ACOS", "ATAN", "ACOT", "SINH", "COSH", "TANH", "CSCH", "SECH", "COTH", "ASINH", "ACOSH",
      "ATANH", "ACOTH", "DEGREES", "RADIANS", "CEILING.MATH", "CEILING.PRECISE", "FLOOR.MATH", "FLOOR.PRECISE",
      "ISO.CEILING", "TRUNC", "EVEN", "ODD", "SIGN", "FACT", "FACTDOUBLE", "GCD", "LCM", "MULTINOMIAL", "SUMSQ",
      "MUNIT", "MDETERM", "MINVERSE", "SUMPRODUCT"};
  const char* binary[] = {"MOD", "POWER", "ROUND", "ROUNDUP", "ROUNDDOWN", "TRUNC", "LOG", "ATAN2", "CEILING",
                          "FLOOR", "CEILING.MATH", "FLOOR.MATH", "MROUND", "QUOTIENT", "COMBIN", "COMBINA",
                          "PERMUT", "PERMUTATIONA", "GCD", "LCM", "MULTINOMIAL", "RANDBETWEEN", "SUMX2MY2",
                          "SUMX2PY2", "SUMXMY2", "SUBTOTAL", "MMULT"};
  const char* values[] = {"0",   "-0",      "1E308",   "-1E308", "1E-308", "9.3E18", "-9.3E18", "2147483648",
                          "-2147483649", "4294967297", "0.5", "-0.5", "A1", "A2", "1/0", "\"x\"", "TRUE"};
  CellMapView view;
  view.set(0, 0, Value::number(std::numeric_limits<double>::quiet_NaN()));
  view.set(1, 0, Value::number(-std::numeric_limits<double>::infinity()));
  for (const char* f : unary) {
    for (const char* a : values) {
      std::string formula = std::string("=") + f + "(" + (std::string(f) == "PI" ? "" : a) + ")";
      CalcResult r = eval(formula, view);
      if (r.ok()) {
        EXPECT_TRUE(all_finite(r.value())) << formula;
      }
    }
  }
  for (const char* f : binary) {
    for (const char* a : values) {
      for (const char* b : values) {
        std::string formula = std::string("=") + f + "(" + a + "," + b + ")";
        CalcResult r = eval(formula, view);
        if (r.ok()) {
        EXPECT_TRUE(all_finite(r.value())) << formula;
      }
      }
    }
  }
  for (const char* a : values) {
    for (const char* fn : {"12", "13", "14", "16", "18", "19"}) {
      std::string formula = std::string("=AGGREGATE(") + fn + ",0,{1,2,3}," + a + ")";
      CalcResult r = eval(formula, view);
      if (r.ok()) {
        EXPECT_TRUE(all_finite(r.value())) << formula;
      }
    }
    for (const char* f : {"=SERIESSUM(", "=CEILING.MATH(1,"}) {
      std::string formula = std::string(f) + a + "," + a + "," + a + ")";
      if (std::string(f) == "=SERIESSUM(") formula = std::string(f) + a + "," + a + "," + a + ",{1,2})";
      CalcResult r = eval(formula, view);
      if (r.ok()) {
        EXPECT_TRUE(all_finite(r.value())) << formula;
      }
    }
  }
}

// The criteria functions read their ranges by the cells the view stores,
// or through the values a function gives (IF), and keep addresses of those
// cells while they compute once per criterion: each form is run here under
// the sanitizer build. A1:A5 = a, b, a, c, b; B1:B5 = 1 ... 5 (hand-checked).
TEST(CalcMath, CriteriaReadStoredCellsOfEveryForm) {
  CellMapView view;
  const char* keys[] = {"a", "b", "a", "c", "b"};
  for (std::uint32_t r = 0; r < 5; ++r) {
    view.set(r, 0, Value::text(keys[r]));
    view.set(r, 1, Value::number(r + 1.0));
  }
  struct Case {
    const char* formula;
    double want;
  };
  const Case cases[] = {
      {"=SUMPRODUCT((A:A<>\"\")/COUNTIF(A:A,A:A&\"\"))", 3},
      {"=SUMPRODUCT(SUMIF(A:A,A:A,B:B))", 26},
      {"=SUMPRODUCT(SUMIF(IF(TRUE,A1:A5),A1:A5,B1))", 26},  // a returned range, a sum range of one cell
      {"=SUMPRODUCT(COUNTIFS(A:A,A:A,B:B,\">1\"))", 7},
      {"=SUMPRODUCT(MAXIFS(B:B,A:A,{\"a\";\"b\"}))", 8},
      {"=COUNTIF(A1,\"a\")", 1},
      {"=COUNTIF(A:B,\"<>a\")", 1048576 * 2 - 2},
      {"=SUMIFS(B:B,A:A,\"b\",B:B,\">2\")", 5},
      {"=ROWS(COUNTIF(A:A,A:A))", 1048576},
  };
  for (const Case& c : cases) {
    CalcResult r = eval(c.formula, view);
    ASSERT_TRUE(r.ok() && r.value().is_number()) << c.formula;
    EXPECT_DOUBLE_EQ(r.value().as_number(), c.want) << c.formula;
  }
}

// A database read by its stored cells: the header row, the records holding
// a cell, and the blank records counted together (hand-checked).
TEST(CalcMath, DatabaseReadsStoredCells) {
  CellMapView view;
  view.set(0, 0, Value::text("v"));
  view.set(1, 0, Value::number(1));
  view.set(9, 0, Value::number(5));
  view.set(0, 3, Value::text("v"));
  view.set(1, 3, Value::text("="));
  CalcResult blank = eval("=DCOUNT(A:A,,D1:D2)", view);
  ASSERT_TRUE(blank.ok() && blank.value().is_number());
  EXPECT_EQ(blank.value().as_number(), 1048575 - 2);
  CalcResult sum = eval("=DSUM(A:B,\"v\",D1:D1)", view);
  ASSERT_TRUE(sum.ok() && sum.value().is_number());
  EXPECT_EQ(sum.value().as_number(), 0);  // no criteria rows select nothing
}
