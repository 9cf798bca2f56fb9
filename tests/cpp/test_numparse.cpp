/*
 * Pins down which texts the number readers accept and what value each gives. An empty result means
 * refusal, and surrounding blanks are refused throughout. Integers that do not fit are refused,
 * except by the saturating reader, which clamps them; floats that do not fit become infinity or a
 * signed zero. The accepted and rejected float texts are also put to is_decimal_float, which must
 * agree with the parsers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/numparse.h"

using namespace movir::num;

TEST(NumParse, UnsignedGrammarAndBounds) {
  EXPECT_EQ(parse_u32("+7"), 7u);
  EXPECT_EQ(parse_u32("007"), 7u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  // 4294967296 is one past the 32-bit range, while the 23-digit text would overflow a 64-bit
  // accumulator too. A minus sign is refused even before zero.
  for (const char* bad : {"-0", " 7", "7 ", "4294967296", "", "+", "1.0", "99999999999999999999999", "0x1"})
    EXPECT_FALSE(parse_u32(bad)) << bad;
  EXPECT_EQ(parse_u8("255"), 255);
  EXPECT_FALSE(parse_u8("256"));
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_FALSE(parse_u64("18446744073709551616"));
}

// Nineteen digits are read straight, more with saturation: the two meet
// where a number stops fitting.
TEST(NumParse, DigitsSaturate) {
  EXPECT_EQ(parse_digits_saturating("0042"), 42u);
  EXPECT_EQ(parse_digits_saturating("9999999999999999999"), 9999999999999999999ull);
  EXPECT_EQ(parse_digits_saturating("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(parse_digits_saturating("18446744073709551616"), UINT64_MAX);
  // Longer than nineteen characters yet small: length alone must not saturate the value.
  EXPECT_EQ(parse_digits_saturating("000000000000000000000000007"), 7u);
  EXPECT_EQ(parse_digits_saturating("99999999999999999999999"), UINT64_MAX);
  // The characters "/" and ":" stand just before 0 and just after 9 in ASCII. The text ending in x
  // has twenty digits first, so the long path must refuse stray characters too.
  for (const char* bad : {"", "+7", " 7", "7 ", "1.0", "12345678901234567890x", "/", ":"})
    EXPECT_FALSE(parse_digits_saturating(bad)) << bad;
}

TEST(NumParse, SignedBounds) {
  EXPECT_EQ(parse_i64("-12"), -12);
  // The negative side reaches one further: this magnitude fits only with its minus sign, and is
  // refused without it below.
  EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_i64("+9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(parse_i64("9223372036854775808"));
  EXPECT_FALSE(parse_i64("-9223372036854775809"));
  EXPECT_EQ(parse_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_FALSE(parse_i32("2147483648"));
  for (const char* bad : {"1e3", "-", "--1", " -1"}) EXPECT_FALSE(parse_i64(bad)) << bad;
}

struct FloatCase {
  const char* text;
  double expected;
};

class FloatAccepted : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatAccepted, Reads) {
  const auto c = GetParam();
  auto v = parse_f64(c.text);
  ASSERT_TRUE(v) << c.text;
  EXPECT_EQ(*v, c.expected) << c.text;
  // Minus zero compares equal to zero, so only the sign bit tells them apart.
  EXPECT_EQ(std::signbit(*v), std::signbit(c.expected)) << c.text;
  EXPECT_TRUE(is_decimal_float(c.text));
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// An exponent is judged together with its digits: 1e-30 times 1e330 is 1e300, and zero stays zero
// under a huge exponent. The twenty-digit exponent does not fit 64 bits, yet must still give
// infinity. 1e-310 is subnormal and must not be flushed to zero.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatAccepted,
    ::testing::Values(FloatCase{"1e3", 1000.0}, FloatCase{".5", 0.5}, FloatCase{"5.", 5.0},
                      FloatCase{"+2.5E-1", 0.25}, FloatCase{"-0", -0.0}, FloatCase{"-inf", -kInf},
                      FloatCase{"Infinity", kInf}, FloatCase{"+INF", kInf}, FloatCase{"1e400", kInf},
                      FloatCase{"-1e99999999999999999999", -kInf}, FloatCase{"1e-400", 0.0},
                      FloatCase{"-1e-400", -0.0}, FloatCase{"0e999999", 0.0},
                      FloatCase{"0.000000000000000000000000000001e330", 1e300},
                      FloatCase{"1e-310", 1e-310},
                      // Halfway between 1 and the next double rounds to even.
                      FloatCase{"1.00000000000000011102230246251565404236316680908203125", 1.0},
                      FloatCase{"0.1", 0.1}));

TEST(NumParse, FloatRejected) {
  for (const char* bad : {"", ".", "+", "-", "1,5", " 1", "1 ", "0x10", "nan(1)", "1e", "1e+", "e5", "in",
                          "infinit", "1_000", "1.2.3", "--1", "+-1"}) {
    EXPECT_FALSE(parse_f64(bad)) << bad;
    EXPECT_FALSE(parse_f32(bad)) << bad;
    EXPECT_FALSE(is_decimal_float(bad)) << bad;
  }
}

TEST(NumParse, NanAnyCase) {
  // NaN is unequal even to itself, so these texts cannot go through the equality check of the
  // table above.
  for (const char* t : {"nan", "NaN", "-NAN", "+nan"}) {
    auto v = parse_f64(t);
    ASSERT_TRUE(v) << t;
    EXPECT_TRUE(std::isnan(*v));
  }
}

TEST(NumParse, Float32RangeIsItsOwn) {
  // 1e39 is beyond the largest float, about 3.4e38, but well within a double; 1e-50 is below the
  // smallest subnormal float.
  EXPECT_EQ(parse_f32("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_f32("-1e39"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_f32("1e-50"), 0.0f);
  EXPECT_EQ(parse_f32("0.1"), 0.1f);
  EXPECT_EQ(parse_f64("1e39"), 1e39);
}

TEST(NumParse, Flags) {
  EXPECT_TRUE(flag_exact("true"));
  EXPECT_TRUE(flag_exact("1"));
  // Both flag readers compare the whole text, so "01" is no "1"; unrecognised text gives false,
  // not an error.
  for (const char* f : {"True", "TRUE", "yes", "01", "", " 1"}) EXPECT_FALSE(flag_exact(f)) << f;
  for (const char* t : {"1", "true", "TRUE", "tRuE"}) EXPECT_TRUE(flag_any_case(t)) << t;
  for (const char* f : {"0", "false", "yes", "truee", "01"}) EXPECT_FALSE(flag_any_case(f)) << f;
}
