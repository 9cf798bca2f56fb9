// Complex and base-digit text where Python cannot reach: bytes that are not
// valid UTF-8 and lengths counted in bytes.
#include <gtest/gtest.h>

#include <string>

#include "turbo/calc/functions/engineering/engineering_family.h"

using namespace movir::calc;
using namespace movir::calc::eng;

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
