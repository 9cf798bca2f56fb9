/*
 * Checks the dynamic array functions from two sides. The sort test builds random mixed keys, pairs
 * each with its input position, sends the grid straight to the sort function, and reads the
 * positions back to prove order and stability. The other tests call the small argument helpers
 * directly, or parse and evaluate whole formulas and compare their rendered text. Rendering goes
 * through one recursive helper, so scalars, errors and nested arrays can all be written as plain
 * strings in the case table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "calc/cellmap.h"
#include "calc/coerce.h"
#include "calc/functions/dynamic_family.h"

using namespace movir::calc;

namespace {

// Rows of (key, input position) sorted by the key column.
Value sort_pairs(const std::vector<Value>& keys, int order) {
  std::vector<Value> cells;
  // The grid is filled row by row, so keys {5, 7} become the cells 5, 0, 7, 1. The second column
  // travels with its key and later tells where each sorted row came from.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    cells.push_back(keys[i]);
    cells.push_back(Value::number(double(i)));
  }
  Value grid = make_array(array_from_values(std::move(cells), std::uint32_t(keys.size()), 2));
  CellMapView view;
  EvalContext ctx{view, 0, 0, 0, false};
  std::vector<Arg> args{Arg::of_value(grid), Arg::of_value(Value::number(1)), Arg::of_value(Value::number(order))};
  CalcResult r = dynamic::fn_sort(ctx, args);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

std::string show(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Number: return number_to_text(v.as_number());
    case ValueKind::Text: return "'" + std::string(v.as_text()) + "'";
    case ValueKind::Boolean: return v.as_boolean() ? "TRUE" : "FALSE";
    case ValueKind::Empty: return "empty";
    case ValueKind::Error: return std::string(error_code_text(v.as_error()));
    case ValueKind::Array: {
      const ArrayValue& a = v.as_array();
      std::string out = "{";
      // A cell after the first in its row gets a comma, the first cell of a later row a semicolon,
      // and the very first cell nothing. Nested arrays recurse, which is how {1,3;2,{7,8}} can
      // appear as an expected text.
      for (std::uint32_t r = 0; r < a.rows; ++r)
        for (std::uint32_t c = 0; c < a.cols; ++c) out += (c ? "," : r ? ";" : "") + show(a.at(r, c));
      return out + "}";
    }
  }
  return "";
}

// The kinds that must sort after everything else: errors, NaN and both infinities. Negative
// infinity belongs here too, so it is not expected before the finite numbers.
bool last_class(const Value& v) { return v.is_error() || (v.is_number() && !std::isfinite(v.as_number())); }

}  // namespace

TEST(CalcDynamic, SortOfMixedKeysIsAStablePermutationWithNanAndErrorsLast) {
  // The fixed seed repeats the same keys on each run, so a failing round can be reproduced.
  std::mt19937_64 rng(42);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (int round = 0; round < 200; ++round) {
    std::size_t n = 1 + rng() % 60;
    // A blank key equals both 0 and "" while 0 orders before "": with blanks
    // the ordering is not transitive, so ties are checked only without them.
    bool blanks = round % 2 == 0;
    std::vector<Value> keys;
    for (std::size_t i = 0; i < n; ++i) {
      // Draws 5, 6 and 7 all reach the default, so about three keys in eight are small whole
      // numbers. With only five such values, duplicates are frequent and the tie checks have work
      // to do.
      switch (rng() % 8) {
        case 0: keys.push_back(Value::number(nan)); break;
        case 1: keys.push_back(Value::number(rng() % 2 ? inf : -inf)); break;
        case 2: keys.push_back(blanks ? Value() : Value::number(0)); break;
        case 3: keys.push_back(Value::error(ErrorCode(rng() % 12))); break;
        case 4: keys.push_back(Value::text(rng() % 2 ? "a" : "B")); break;
        case 5: keys.push_back(Value::boolean(rng() % 2)); break;
        // The cast must come before the subtraction: the generator is unsigned, so taking 2 from a
        // remainder of 0 or 1 would wrap to a huge number.
        default: keys.push_back(Value::number(double(rng() % 5) - 2)); break;
      }
    }
    for (int order : {1, -1}) {
      Value sorted = sort_pairs(keys, order);
      const ArrayValue& a = sorted.as_array();
      ASSERT_EQ(a.rows, n);
      std::vector<bool> seen(n, false);
      bool in_tail = false;  // ascending: once a last-class key appears, only they follow
      bool in_head = true;   // descending: last-class keys come first
      for (std::uint32_t r = 0; r < a.rows; ++r) {
        // The position column identifies the row's origin even when keys are equal or NaN, where
        // comparing the keys could not.
        std::size_t pos = std::size_t(a.at(r, 1).as_number());
        ASSERT_LT(pos, n);
        // With n rows, every position below n and none repeated, the output is a permutation: no
        // row is lost or doubled.
        ASSERT_FALSE(seen[pos]);
        seen[pos] = true;
        bool last = last_class(a.at(r, 0));
        if (order == 1) {
          ASSERT_TRUE(!in_tail || last);
          in_tail = in_tail || last;
        } else {
          ASSERT_TRUE(in_head || !last);
          in_head = in_head && last;
        }
        // Errors and non-finite numbers are one tie class: input order kept.
        if (r > 0 && last && last_class(a.at(r - 1, 0))) {
          // This holds for both orders. Descending output is therefore not the ascending output
          // reversed: errors at input positions 3 and 8 come out as 3, 8 either way.
          ASSERT_LT(a.at(r - 1, 1).as_number(), a.at(r, 1).as_number());
        }
        // Equal keys of any kind keep input order.
        if (!blanks && r > 0 && !last && !last_class(a.at(r - 1, 0)) && !dynamic::sort_key_less(a.at(r - 1, 0), a.at(r, 0)) &&
            !dynamic::sort_key_less(a.at(r, 0), a.at(r - 1, 0))) {
          // Neither key is less than the other, which is what equal means here. Their positions
          // must rise in descending order as well.
          ASSERT_LT(a.at(r - 1, 1).as_number(), a.at(r, 1).as_number());
        }
      }
    }
  }
}

TEST(CalcDynamic, CountsSaturateAndFlagsReadStrictly) {
  EXPECT_EQ(*dynamic::count_arg(Value::number(1e300)), INT64_MAX);
  EXPECT_EQ(*dynamic::count_arg(Value::number(-1e300)), INT64_MIN);
  // The fraction is cut toward zero, so -2.9 gives -2 and not -3.
  EXPECT_EQ(*dynamic::count_arg(Value::number(-2.9)), -2);
  EXPECT_EQ(*dynamic::count_arg(Value::text("3")), 3);
  EXPECT_EQ(*dynamic::count_arg(Value()), 0);
  // NaN has no nearest end of the range to saturate to, so it is an error instead of a count.
  EXPECT_EQ(dynamic::count_arg(Value::number(std::nan(""))).error(), ErrorCode::Num);
  // The result has to be unsigned, because 2^63 is one more than the largest signed 64-bit value.
  EXPECT_EQ(dynamic::magnitude(INT64_MIN), std::uint64_t(1) << 63);
  EXPECT_FALSE(*dynamic::dynamic_bool_arg(Value::text("false")));
  // Numeric text counts as a flag by being nonzero, while a blank is false. Text is not trimmed,
  // so a leading space makes " TRUE" an error.
  EXPECT_TRUE(*dynamic::dynamic_bool_arg(Value::text("2")));
  EXPECT_FALSE(*dynamic::dynamic_bool_arg(Value()));
  EXPECT_EQ(dynamic::dynamic_bool_arg(Value::text(" TRUE")).error(), ErrorCode::Value);
  EXPECT_EQ(dynamic::dynamic_bool_arg(Value::text("")).error(), ErrorCode::Value);
  // 2000 x 2000 is exactly 4,000,000 cells and still fits, so the cap is inclusive.
  EXPECT_TRUE(dynamic::fits_cap(2000, 2000));
  EXPECT_FALSE(dynamic::fits_cap(4'000'001, 1));
  // The true product is 2^126, which wraps to 0 in 64-bit arithmetic. A check that simply
  // multiplied the two sizes would accept it.
  EXPECT_FALSE(dynamic::fits_cap(std::uint64_t(1) << 63, std::uint64_t(1) << 63));
}

// Sizes at the ends of the 64-bit range, empty results and error cells on
// search paths: every case gives its error or its array, never a fault (the
// sanitizer build runs these too).
TEST(CalcDynamic, ExtremeSizesAndErrorCellsGiveResults) {
  struct Case {
    const char* formula;
    // An empty string marks a result too large to spell out; the loop then checks its cell count
    // instead.
    const char* expected;
  };
  // 9.3E18 lies just above the signed 64-bit maximum of about 9.22E18, so these sizes pass through
  // saturation first. The stacking case asks for 2000 x 2001 = 4,002,000 cells, just over the cap.
  const Case cases[] = {
      {"=TAKE({1;2},-9.3E18)", "{1;2}"},
      {"=TAKE({1;2},-9.3E18,9.3E18)", "{1;2}"},
      {"=DROP({1;2},-9.3E18)", "#CALC!"},
      {"=DROP({1,2},1,-9.3E18)", "#CALC!"},
      {"=CHOOSEROWS({1;2},-9.3E18)", "#VALUE!"},
      {"=CHOOSECOLS({1,2},9.3E18)", "#VALUE!"},
      {"=EXPAND(1,9.3E18,9.3E18)", "#VALUE!"},
      {"=EXPAND(1,-9.3E18)", "#VALUE!"},
      {"=SEQUENCE(9.3E18,9.3E18)", "#VALUE!"},
      {"=SEQUENCE(-9.3E18)", "#VALUE!"},
      {"=SEQUENCE(2000,2000,0,0)", ""},
      {"=WRAPROWS({1,2},9.3E18)", "#VALUE!"},
      {"=WRAPCOLS({1,2},9.3E18,{1,2})", "#VALUE!"},
      {"=WRAPCOLS({1,2,3},2,{7,8})", "{1,3;2,{7,8}}"},
      {"=RANDARRAY(9.3E18,9.3E18)", "#VALUE!"},
      {"=RANDARRAY(1,1,-1E308,1E308,TRUE)", "#NUM!"},
      {"=HSTACK(SEQUENCE(2000,1000),SEQUENCE(2000,1001))", "#VALUE!"},
      {"=VSTACK({1},{1,2,3})", "{1,#N/A,#N/A;1,2,3}"},
      {"=XMATCH(2,{1;#N/A;3;4},0,2)", "#N/A"},
      {"=XMATCH(2,{#DIV/0!;1;3},1,2)", "3"},  // error cells are passed over
      {"=XMATCH(2,{1;#DIV/0!;3},1,2)", "3"},
      {"=XMATCH(9,{1;2;3},-1,-2)", "1"},
      {"=XLOOKUP(1,{1},{1})", "1"},
      {"=UNIQUE({1;1},,TRUE)", "#CALC!"},
      {"=SORT(UNIQUE({1;1},,TRUE))", "{#CALC!}"},
      {"=TEXTSPLIT(\"a\",{\"\",\"\"})", "#VALUE!"},
      {"=TEXTSPLIT(\"aXbxc\",{\"x\",\"X\"},,,1)", "{'a','b','c'}"},
  };
  CellMapView view;
  for (const Case& c : cases) {
    auto tree = parse_formula(c.formula);
    ASSERT_TRUE(tree) << c.formula;
    EvalContext ctx{view, 0, 0, 0, false};
    // Folding a failed result into an error value lets one string comparison cover both failures
    // and error cells.
    Value v = evaluate_node(*tree, ctx, 0).into_value();
    if (*c.expected == 0) {
      // A large valid result: only its shape is checked.
      ASSERT_TRUE(v.is_array()) << c.formula;
      EXPECT_EQ(v.as_array().size(), 4'000'000u) << c.formula;
    } else {
      EXPECT_EQ(show(v), c.expected) << c.formula;
    }
  }
}
