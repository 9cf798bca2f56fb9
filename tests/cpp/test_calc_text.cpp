// Text functions where Python cannot reach: the 1904 date system, texts
// holding invalid UTF-8, and results refused before they are built.
#include <gtest/gtest.h>

#include <string>

#include "calc/cellmap.h"
#include "calc/coerce.h"
#include "calc/eval.h"
#include "calc/parser.h"

using namespace movir::calc;

namespace {

// Parses a formula, evaluates it at the first cell of the given view and returns the outcome as a
// plain value, with an error result folded into an error value. The tests pass that value through
// show and compare strings, so numbers, texts and errors share one form of expectation. A formula
// that fails to parse is recorded as a test failure and yields an error value, since there is no
// tree to evaluate. The date system is chosen per call and defaults to 1900.
Value eval(const std::string& formula, const CellMapView& view, bool date1904 = false) {
  auto tree = parse_formula(formula);
  EXPECT_TRUE(tree.ok()) << formula;
  if (!tree) return Value::error(ErrorCode::Error);
  EvalContext ctx{view, 0, 0, 0, date1904};
  return evaluate_node(*tree, ctx, 0).into_value();
}

// Kinds other than number, text and error give "?", which matches no expected string here. An
// error and a text with the same spelling look alike.
std::string show(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Number: return number_to_text(v.as_number());
    case ValueKind::Text: return std::string(v.as_text());
    case ValueKind::Error: return std::string(error_code_text(v.as_error()));
    default: return "?";
  }
}

}  // namespace

TEST(CalcText, DateSystemsOfValueAndText) {
  CellMapView none;
  struct Case {
    const char* formula;
    bool date1904;
    const char* want;
  };
  // The 1900 system gives serial 60 to 1900-02-29, a day that never existed, so 1900-03-01 is 61.
  // The 1904 system starts at 0 on 1904-01-01 and runs 1462 lower: 2958465 - 1462 = 2957003 for
  // the same last day.
  const Case cases[] = {
      {"=VALUE(\"1900-02-29\")", false, "60"},
      {"=VALUE(\"1900-02-29\")", true, "#VALUE!"},
      {"=VALUE(\"1904-01-01\")", true, "0"},
      {"=VALUE(\"1904-01-02 12:00\")", true, "1.5"},
      {"=VALUE(\"1900-03-01\")", false, "61"},
      {"=TEXT(0,\"yyyy-mm-dd ddd\")", true, "1904-01-01 Fri"},
      {"=TEXT(0,\"yyyy-mm-dd\")", false, "1900-01-00"},
      {"=TEXT(60,\"yyyy-mm-dd dddd\")", false, "1900-02-29 Wednesday"},
      // 9999-12-31 is the last day of each system; the next one is refused.
      {"=TEXT(2957003,\"yyyy-mm-dd\")", true, "9999-12-31"},
      {"=TEXT(2957004,\"yyyy-mm-dd\")", true, "#VALUE!"},
      {"=TEXT(2958465.999999,\"yyyy-mm-dd\")", false, "#VALUE!"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(eval(c.formula, none, c.date1904)), c.want) << c.formula;
}

TEST(CalcText, InvalidUtf8ReadsAsReplacementCharacters) {
  CellMapView view;
  view.set(0, 0, Value::text("\xC3\x28"));          // a cut-off sequence, then "("
  view.set(1, 0, Value::text("a\xF0\x9F\x98"));      // a truncated 4-byte sequence at the end
  // The surrogate's three bytes become three replacement characters, so A3 has length 4, while the
  // three bytes of the truncated sequence in A2 become one and give length 2.
  view.set(2, 0, Value::text("\xED\xA0\x80x"));      // an encoded surrogate
  EXPECT_EQ(show(eval("=LEN(A1)", view)), "2");
  EXPECT_EQ(show(eval("=MID(A1,1,1)", view)), "\xEF\xBF\xBD");
  EXPECT_EQ(show(eval("=RIGHT(A1,1)", view)), "(");
  EXPECT_EQ(show(eval("=LEN(A2)", view)), "2");
  EXPECT_EQ(show(eval("=RIGHT(A2,1)", view)), "\xEF\xBF\xBD");
  EXPECT_EQ(show(eval("=UPPER(A2)", view)), "A\xEF\xBF\xBD");
  EXPECT_EQ(show(eval("=LEN(A3)", view)), "4");
  EXPECT_EQ(show(eval("=SUBSTITUTE(A3,\"x\",\"y\")", view)), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy");
  EXPECT_EQ(show(eval("=FIND(\"x\",A3)", view)), "4");
  EXPECT_EQ(show(eval("=TRIM(A1)", view)), "\xEF\xBF\xBD(");
  EXPECT_EQ(show(eval("=CONCAT(A1,A2)", view)), "\xEF\xBF\xBD(a\xEF\xBF\xBD");
}

TEST(CalcText, OversizedResultsAreRefusedBeforeTheyAreBuilt) {
  CellMapView view;
  view.set(0, 0, Value::text(std::string(32767, 'a')));
  view.set(0, 1, Value::text(std::string(32767, 'b')));
  view.set(0, 2, Value::text(std::string(10000, 'a')));
  // Built first, this would hold 32,767 x 32,767 characters.
  EXPECT_EQ(show(eval("=SUBSTITUTE(A1,\"a\",B1)", view)), "#VALUE!");
  EXPECT_EQ(show(eval("=REPLACE(A1,1,0,B1)", view)), "#VALUE!");
  // One character replaces one, so the length stays at the 32,767 limit and the result is
  // accepted.
  EXPECT_EQ(show(eval("=REPLACE(A1,1,1,\"b\")", view)), std::string("b") + std::string(32766, 'a'));
  // Replacing just the last "a" with two characters gives 32,768, one over the limit; the next
  // case swaps it for one character and fits.
  EXPECT_EQ(show(eval("=SUBSTITUTE(A1,\"a\",\"bb\",32767)", view)), "#VALUE!");
  EXPECT_EQ(show(eval("=LEN(SUBSTITUTE(A1,\"a\",\"b\",32767))", view)), "32767");
  EXPECT_EQ(show(eval("=REPT(\"\",1E300)", view)), "");
  EXPECT_EQ(show(eval("=MID(A1,1E20,1)", view)), "");
  // C1 holds no "b", so the search must fail. A matcher that tried each way to share 10,000
  // letters among the stars would take far too long.
  EXPECT_EQ(show(eval("=SEARCH(\"*a*a*a*a*b\",C1)", view)), "#VALUE!");
  EXPECT_EQ(show(eval("=SEARCH(\"a*a*a*a*b\",C1)", view)), "#VALUE!");
  // A thousand groups of 301 digits each.
  EXPECT_EQ(show(eval("=TEXT(1E300,REPT(\"0 \",1000))", view)), "#VALUE!");
  // A hundred groups of 301 digits are 30,100 characters, which stays under the limit with the 99
  // others.
  EXPECT_EQ(show(eval("=LEN(TEXT(1E300,REPT(\"0 \",100)))", view)), "30199");
  // A later error still wins over a result that grew too long.
  EXPECT_EQ(show(eval("=CONCAT(A1,B1,1/0)", view)), "#DIV/0!");
}
