/*
 * Checks how calc values turn into numbers and texts and how they compare, mostly through tables
 * of inputs with the exact result or error code wanted. Two further tests run over a corpus
 * included from a data file, whose doubles are stored as bit patterns. The later tests build on
 * the same conversions: comparison, equality and wildcard matching mix blanks, numbers, texts,
 * booleans and errors.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "calc/coerce.h"

using namespace movir::calc;

namespace {
#include "data/number_corpus.inc"

// Copies the bits unchanged, so the corpus tests compare against the exact double with no decimal
// literal to round in between.
double from_bits(unsigned long long bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

Value T(const char* s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }
Value B(bool b) { return Value::boolean(b); }
Value E(ErrorCode c) { return Value::error(c); }
}  // namespace

TEST(CalcCoerce, TextToNumberTable) {
  struct Case {
    std::string text;
    double number;  // used when code is none
    std::optional<ErrorCode> code;
  };
  // Too large a number is a Num error, while one too small, 1e-400, quietly becomes 0. Each
  // percent sign divides by 100, so "5%%" is 0.0005. Hex and "nan(1)", which strtod would accept,
  // are Value errors. The U+3000 literal is split before the 7 because a hex escape would
  // otherwise take that digit in.
  const Case cases[] = {
      {" 12.5 ", 12.5, {}},
      {"50%", 0.5, {}},
      {"50 %", 0.5, {}},
      {"%", 0, ErrorCode::Value},
      {"1e3", 1000, {}},
      {".5", 0.5, {}},
      {"5.", 5, {}},
      {"+5", 5, {}},
      {"1,000", 0, ErrorCode::Value},
      {"1e400", 0, ErrorCode::Num},
      {"INF", 0, ErrorCode::Num},
      {"", 0, ErrorCode::Value},
      {"TRUE", 0, ErrorCode::Value},
      {"1e-400", 0, {}},
      {"+inf", 0, ErrorCode::Num},
      {"nan", 0, ErrorCode::Num},
      {"nan(1)", 0, ErrorCode::Value},
      {"0x1A", 0, ErrorCode::Value},
      {"1 000", 0, ErrorCode::Value},
      {"5%%", 0.0005, {}},
      {"\xe3\x80\x80" "7\xe3\x80\x80", 7, {}},  // U+3000 around the number
      {".", 0, ErrorCode::Value},
      {"1e", 0, ErrorCode::Value},
  };
  for (const auto& c : cases) {
    auto r = text_to_number(c.text);
    if (c.code) {
      // ASSERT rather than EXPECT, because the next line reads the error, which is there only if
      // the conversion failed.
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), *c.code) << c.text;
    } else {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.number) << c.text;
    }
  }
}

TEST(CalcCoerce, ManyPercentSignsLoopInsteadOfRecursing) {
  // Dividing 5 by 100 that many times goes far below the smallest double, so the result is exactly
  // 0.
  std::string t = "5" + std::string(100000, '%');
  auto r = text_to_number(t);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0.0);
}

TEST(CalcCoerce, TextToNumberMatchesPythonFloat) {
  for (const auto& c : kTextNumberCorpus) {
    auto r = text_to_number(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, from_bits(c.bits)) << c.text;
  }
}

TEST(CalcCoerce, NumberToTextTable) {
  // At most 15 significant digits are kept, so 0.1 + 0.2 loses its trailing 4 and
  // 999999999999999.9 rounds up to 1E+15. Plain notation ends between 99999999999 and 1E+11, and
  // between 1e-9 and 1e-10. The smallest double gives 5E-324, not 4.94065645841247E-324: the
  // shortest digits that identify the number are used when they are fewer.
  const std::pair<double, const char*> cases[] = {
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {99999999999.0, "99999999999"},
      {100000000000.0, "1E+11"},
      {123456789012.0, "1.23456789012E+11"},
      {1e-9, "0.000000001"},
      {1.5e-9, "0.0000000015"},
      {1e-10, "1E-10"},
      {100, "100"},
      {-2.5, "-2.5"},
      {1e100, "1E+100"},
      {999999999999999.9, "1E+15"},
      {9007199254740992.0, "9.00719925474099E+15"},
      {DBL_MAX, "1.79769313486232E+308"},
      {4.9406564584124654e-324, "5E-324"},
      {0.0, "0"},
      {-0.0, "0"},
  };
  for (auto [x, text] : cases) EXPECT_EQ(number_to_text(x), text) << x;
}

TEST(CalcCoerce, NumberToTextMatchesReprDigits) {
  for (const auto& c : kNumberTextCorpus) EXPECT_EQ(number_to_text(from_bits(c.bits)), c.text) << c.text;
}

TEST(CalcCoerce, ValueConversions) {
  EXPECT_EQ(*value_to_number(B(true)), 1);
  // A blank counts as 0 here and as empty text below. Errors pass through with their own code,
  // while an array is a Value error.
  EXPECT_EQ(*value_to_number(Value()), 0);
  EXPECT_EQ(value_to_number(N(INFINITY)).error(), ErrorCode::Num);
  EXPECT_EQ(value_to_number(E(ErrorCode::NA)).error(), ErrorCode::NA);
  Value arr = make_array(array_from_values({N(1)}, 1, 1));
  EXPECT_EQ(value_to_number(arr).error(), ErrorCode::Value);
  EXPECT_EQ(*value_to_text(B(true)), "TRUE");
  EXPECT_EQ(*value_to_text(Value()), "");
  EXPECT_EQ(value_to_text(E(ErrorCode::Ref)).error(), ErrorCode::Ref);
  EXPECT_EQ(*value_to_text(N(0.5)), "0.5");
}

TEST(CalcCoerce, CompareValues) {
  struct Case {
    Value a, b;
    Ordering want;
  };
  // A blank takes on the type of the other side, so it equals false, "" and 0 alike, although a
  // number and a text never compare equal. Equality is thus not transitive, which matters to code
  // that sorts or groups by it. NaN compares equal to 3 instead of failing.
  const Case cases[] = {
      {N(5), T("5"), Ordering::Less},             // numbers before texts
      {T("b"), T("A"), Ordering::Greater},        // ASCII case folded
      {T("abc"), T("ABC"), Ordering::Equal},
      {T("ab"), T("abc"), Ordering::Less},        // prefix is less
      {Value(), B(false), Ordering::Equal},
      {Value(), T(""), Ordering::Equal},
      {Value(), N(0), Ordering::Equal},
      {Value(), Value(), Ordering::Equal},
      {T("zzz"), B(false), Ordering::Less},       // texts before booleans
      {B(false), B(true), Ordering::Less},
      {N(NAN), N(3), Ordering::Equal},
  };
  for (const auto& c : cases) {
    auto r = compare_values(c.a, c.b);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.want);
  }
  // Non-ASCII letters are compared exactly.
  EXPECT_NE(*compare_values(T("\xc3\xa9"), T("\xc3\x89")), Ordering::Equal);
  EXPECT_EQ(compare_values(N(1), E(ErrorCode::NA)).error(), ErrorCode::NA);
  // With an error on both sides the left one is returned.
  EXPECT_EQ(compare_values(E(ErrorCode::Div0), E(ErrorCode::NA)).error(), ErrorCode::Div0);
  Value arr = make_array(array_from_values({N(1)}, 1, 1));
  EXPECT_EQ(compare_values(arr, N(1)).error(), ErrorCode::Value);
}

TEST(CalcCoerce, ValuesEqual) {
  EXPECT_TRUE(*values_equal(Value(), T(""), false));
  EXPECT_FALSE(*values_equal(N(1), T("1"), false));
  // With the last argument true, the text on the right is a pattern and the left value is matched
  // through its text: 12 as "12", true as "TRUE" with case ignored. An error on the left still
  // wins, even over "*".
  EXPECT_TRUE(*values_equal(N(12), T("1*"), true));
  EXPECT_TRUE(*values_equal(B(true), T("tr?e"), true));
  EXPECT_EQ(values_equal(E(ErrorCode::NA), T("*"), true).error(), ErrorCode::NA);
}

TEST(CalcCoerce, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // "*~*" means anything followed by a real asterisk, so it takes "5*" but not "55". "?" needs
  // exactly one character, counted as a UTF-8 sequence and not as a byte, while "*" also matches
  // nothing. The whole text must match: "*x" fails on "abc".
  const Case cases[] = {
      {"a*c", "ABC", true},   {"a*c", "ac", true},     {"a?c", "ac", false},  {"*~*", "5*", true},
      {"*~*", "55", false},   {"~", "~", true},        {"", "", true},        {"", "a", false},
      {"*", "", true},        {"**", "", true},        {"?", "", false},      {"~?", "?", true},
      {"~?", "x", false},     {"?", "\xc3\xa9", true},  // one character, two bytes
      {"a*b*c", "aXbYbZc", true}, {"*x", "abc", false},
      // "~" escapes before it is compared as itself; only a final "~" is literal.
      {"~*", "~", false},     {"a~*b", "a~b", false},  {"a~*b", "a*b", true}, {"~~", "~", true},
      {"~~", "~~", false},    {"~x", "X", true},       {"~x", "~x", false},   {"b~", "B~", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}
