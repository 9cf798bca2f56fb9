// Complex and base-digit text where Python cannot reach: bytes that are not
// valid UTF-8 and lengths counted in bytes. Shift amounts and orders at the
// edges of their integer types (clean under the sanitizer build, whose
// float-cast-overflow check catches an unguarded double-to-integer cast).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "calc/cellmap.h"
#include "calc/eval.h"
#include "calc/functions/engineering/engineering_family.h"

using namespace movir::calc;
using namespace movir::calc::eng;

namespace {

CalcResult eval(const std::string& formula, const CellMapView& view = CellMapView()) {
  auto tree = parse_formula(formula);
  EXPECT_TRUE(tree.ok()) << formula;
  if (!tree) return ErrorCode::Error;
  EvalContext ctx{view, 0, 0, 0, false};
  return evaluate_node(*tree, ctx, 0);
}

// A number, or an error code, as one comparable value.
std::variant<double, ErrorCode> outcome(const CalcResult& r) {
  if (!r) return r.error();
  if (r.value().is_error()) return r.value().as_error();
  EXPECT_TRUE(r.value().is_number());
  return r.value().as_number();
}

}  // namespace

TEST(ComplexParse, MalformedUtf8IsNoNumberAndWhiteSpaceAroundItIsDropped) {
  // A lone continuation byte, a truncated sequence and an overlong encoding
  // never read as digits or as white space.
  for (std::string bad : {std::string("1+\x80i"), std::string("1\xC3+2i"), std::string("\xC0\xA0" "1"),
                          std::string("1+2i\xE2\x80")}) {
    auto z = complex_parse_text(bad);
    ASSERT_FALSE(z.ok()) << bad;
    EXPECT_EQ(z.error(), ErrorCode::Num);
  }
  // U+3000 and U+00A0 inside the text are removed.
  auto z = complex_parse_text("1\xE3\x80\x80+\xC2\xA0" "2i");
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(z->re, 1.0);
  EXPECT_EQ(z->im, 2.0);
  EXPECT_EQ(z->suffix, Suffix::I);
}

TEST(BaseDigits, LengthIsCountedInBytesAfterTrimming) {
  // Ten digits after trimming Unicode white space; a multi-byte character
  // among them makes more than ten bytes, a "#NUM!".
  auto v = parse_base_digits("\xE3\x80\x80" "1111111111\xC2\xA0", Radix::Bin);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(static_cast<long long>(*v), -1);
  for (std::string bad : {std::string("11111\xC3\xA9"), std::string("1\x80"), std::string("")}) {
    auto r = parse_base_digits(bad, Radix::Hex);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ErrorCode::Num);
  }
}

struct ShiftCase {
  const char* formula;
  std::variant<double, ErrorCode> expected;
};

TEST(BitShift, AmountsAtAndBeyondSixtyFourBits) {
  const ShiftCase cases[] = {
      {"=BITLSHIFT(1,47)", 140737488355328.0},
      {"=BITLSHIFT(1,48)", ErrorCode::Num},
      {"=BITLSHIFT(1,63)", ErrorCode::Num},
      {"=BITLSHIFT(1,64)", ErrorCode::Num},
      {"=BITLSHIFT(0,64)", 0.0},
      {"=BITLSHIFT(0,1E300)", 0.0},
      {"=BITLSHIFT(8,-63)", 0.0},
      {"=BITLSHIFT(8,-64)", 0.0},
      {"=BITLSHIFT(8,-1E19)", 0.0},
      {"=BITLSHIFT(8,-9223372036854775808)", 0.0},
      {"=BITLSHIFT(8,9223372036854775807)", ErrorCode::Num},
      {"=BITLSHIFT(8,-4294967297)", 0.0},
      {"=BITLSHIFT(8,4294967296)", ErrorCode::Num},
      {"=BITRSHIFT(8,4294967296)", 0.0},
      {"=BITRSHIFT(8,-4294967296)", ErrorCode::Num},
      {"=BITRSHIFT(8,1E300)", 0.0},
      {"=BITRSHIFT(8,-1E300)", ErrorCode::Num},
      {"=BITRSHIFT(0,-1E300)", 0.0},
      {"=BITRSHIFT(2^47,-1)", ErrorCode::Num},
      {"=BITRSHIFT(281474976710655,47)", 1.0},
      {"=BITLSHIFT(1,1.5)", ErrorCode::Num},
  };
  for (const ShiftCase& c : cases) EXPECT_EQ(outcome(eval(c.formula)), c.expected) << c.formula;
}

TEST(Bessel, OrdersAtTheirLimitsAnswerOrFail) {
  // The largest orders run their recurrences to the end and give a finite
  // number; one beyond is refused before any work.
  for (const char* f : {"=BESSELJ(1,1000000)", "=BESSELI(1,1000000)", "=BESSELJ(2000000,1000000)",
                        "=BESSELK(1000,100000)", "=BESSELY(1000,100000)"}) {
    const auto r = outcome(eval(f));
    if (const double* v = std::get_if<double>(&r))
      EXPECT_TRUE(std::isfinite(*v)) << f;
    else
      EXPECT_EQ(std::get<ErrorCode>(r), ErrorCode::Num) << f;
  }
  for (const char* f : {"=BESSELJ(1,1000001)", "=BESSELI(1,1E300)", "=BESSELK(1,100001)", "=BESSELY(1,100001)",
                        "=BESSELY(0.001,100000)", "=BESSELI(1000,2)", "=BESSELJ(1,-1E-300)"})
    EXPECT_EQ(outcome(eval(f)), (std::variant<double, ErrorCode>(ErrorCode::Num))) << f;
}

TEST(Convert, UnitTextsAreMatchedAsBytes) {
  // A1: micro as Greek mu; A2 to A4: malformed UTF-8 around and inside a unit.
  CellMapView view;
  view.set(0, 0, Value::text("\xCE\xBCm"));
  view.set(1, 0, Value::text("\xCEm"));
  view.set(2, 0, Value::text("m\xFF"));
  view.set(3, 0, Value::text("\xC2\xB5m"));
  EXPECT_EQ(outcome(eval("=CONVERT(1,A1,\"m\")", view)), (std::variant<double, ErrorCode>(1e-06)));
  for (const char* f : {"=CONVERT(1,A2,\"m\")", "=CONVERT(1,\"m\",A3)", "=CONVERT(1,A4,\"m\")"})
    EXPECT_EQ(outcome(eval(f, view)), (std::variant<double, ErrorCode>(ErrorCode::NA))) << f;
}
