/*
 * Pins how the utf8 helpers treat valid, broken and boundary byte sequences, and which code points
 * the unicode predicates accept. One table of input and output texts drives both the lossy
 * conversion and the validity check, so the two are held to agree. The plain tests then encode and
 * decode single code points in both directions, probe the edges of the property tables, and trim
 * white space that takes more than one byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/unicode.h"
#include "util/utf8.h"

using namespace movir;

namespace {
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
}

struct LossyCase {
  std::string in, out;
};

class Lossy : public ::testing::TestWithParam<LossyCase> {};

// Expected texts are what Python's bytes.decode("utf-8", "replace") gives.
TEST_P(Lossy, ReplacesMaximalSubparts) {
  const auto& c = GetParam();
  EXPECT_EQ(utf8::lossy(c.in), c.out);
  // A row needs no validity flag, since text is valid exactly when replacement leaves it
  // unchanged: "\xC3\xA9" must be valid, while "\x80\x80", which turns into two replacements, must
  // not.
  EXPECT_EQ(utf8::valid(c.in), c.in == c.out);
}

// The literal "a\xFF" "b" is split because a hex escape takes in every hex digit after it, and b
// is one. F4 90 would begin a code point above U+10FFFF, so the four bytes give four replacements;
// F0 9F 98 is a good start cut short and gives one.
INSTANTIATE_TEST_SUITE_P(
    Table, Lossy,
    ::testing::Values(LossyCase{"plain", "plain"}, LossyCase{"\xC3\xA9", "\xC3\xA9"},
                      LossyCase{"a\xFF" "b", "a" + R + "b"},
                      // Truncated 3-byte sequence: one replacement for both bytes.
                      LossyCase{"\xE2\x82", R}, LossyCase{"\xE2\x82x", R + "x"},
                      // Overlong lead and surrogate: each byte on its own.
                      LossyCase{"\xC0\xAF", R + R}, LossyCase{"\xED\xA0\x80", R + R + R},
                      LossyCase{"\xF4\x90\x80\x80", R + R + R + R}, LossyCase{"\xF0\x9F\x98", R},
                      LossyCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, LossyCase{"\x80\x80", R + R},
                      LossyCase{"\xE0\x80\x80", R + R + R}, LossyCase{"", ""}));

TEST(Utf8, CodePoints) {
  std::string out;
  EXPECT_TRUE(utf8::append_code_point(out, 0));
  EXPECT_TRUE(utf8::append_code_point(out, 0x41));
  EXPECT_TRUE(utf8::append_code_point(out, 0x10FFFF));
  EXPECT_FALSE(utf8::append_code_point(out, 0xD800));
  EXPECT_FALSE(utf8::append_code_point(out, 0x110000));
  // The length is passed because the text begins with a NUL, which would end it as a C string: 1
  // byte for U+0000, 1 for A and 4 for U+10FFFF. It also shows that the two refused values
  // appended nothing.
  EXPECT_EQ(out, std::string("\0A\xF4\x8F\xBF\xBF", 6));
  std::size_t pos = 0;
  EXPECT_EQ(utf8::decode_next("\xE2\x82\xAC", pos), char32_t{0x20AC});
  EXPECT_EQ(pos, 3u);
  // The position is exclusive here: decoding back from 4 takes the three bytes at 1 to 3 and
  // leaves 1.
  std::size_t end = 4;
  EXPECT_EQ(utf8::decode_prev("a\xE2\x82\xAC", end), char32_t{0x20AC});
  EXPECT_EQ(end, 1u);
  // A continuation byte with no lead is stepped over alone, so the a before it can still be
  // decoded.
  end = 2;
  EXPECT_EQ(utf8::decode_prev("a\x82", end), utf8::kReplacement);
  EXPECT_EQ(end, 1u);
}

TEST(Unicode, Properties) {
  for (char32_t ws : {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x3000})
    EXPECT_TRUE(unicode::is_white_space(ws)) << std::hex << static_cast<unsigned>(ws);
  for (char32_t no : {0x41, 0x200B, 0xFEFF, 0x1C, 0x180E}) EXPECT_FALSE(unicode::is_white_space(no)) << static_cast<unsigned>(no);
  EXPECT_TRUE(unicode::is_alphabetic(U'é'));
  EXPECT_TRUE(unicode::is_alphabetic(0x4E00));
  EXPECT_FALSE(unicode::is_alphabetic(U'1'));
  EXPECT_TRUE(unicode::is_decimal_number(0x0663));  // ARABIC-INDIC DIGIT THREE
  EXPECT_TRUE(unicode::is_letter_number(0x2163));   // ROMAN NUMERAL FOUR
  EXPECT_TRUE(unicode::is_other_number(0x00BD));    // VULGAR FRACTION ONE HALF
  EXPECT_TRUE(unicode::is_decimal_number(0x1FBF9)); // SEGMENTED DIGIT NINE, last of a later block
  EXPECT_TRUE(unicode::is_grapheme_extend(0x0301));
  EXPECT_TRUE(unicode::is_grapheme_extend(0x200C));
  EXPECT_FALSE(unicode::is_grapheme_extend(U'a'));
  EXPECT_TRUE(unicode::is_alphabetic(0xAC01));  // inside the Hangul First/Last span
}

TEST(Unicode, Trim) {
  EXPECT_EQ(unicode::trim_white_space(" \t a b \n"), "a b");
  EXPECT_EQ(unicode::trim_white_space("\xE3\x80\x80x\xC2\xA0"), "x");  // U+3000, U+00A0
  EXPECT_EQ(unicode::trim_white_space("  "), "");
  EXPECT_EQ(unicode::trim_white_space(""), "");
  // Invalid bytes stop the trim and stay.
  EXPECT_EQ(unicode::trim_white_space(" \xFF "), "\xFF");
  // Shares its first two bytes with U+2028, which is white space, so the trim has to judge whole
  // code points.
  EXPECT_EQ(unicode::trim_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B");  // U+200B is not White_Space
}
