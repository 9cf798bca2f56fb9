/*
 * Checks the reading of spreadsheet text: XML references and escaped cell text are decoded, and A1
 * references are parsed and formatted. Tables of cases drive most tests, while the rest compare
 * single calls. Decoders take a scratch string that may hold the result, so the string has to
 * outlive the view. The lenient parsers and the formatters count rows and columns from 0, and
 * unreadable input falls back to zeros. The strict parsers count from 1 and return nothing
 * instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "ooxml/a1ref.h"
#include "ooxml/decode.h"

using namespace movir::ooxml;

// Both sides are std::string rather than char pointers because some expected results are a single
// zero byte, which a C string would end at.
struct EntityCase {
  std::string in, out;
};

class Entities : public ::testing::TestWithParam<EntityCase> {};

TEST_P(Entities, Decode) {
  std::string scratch;
  EXPECT_EQ(decode_xml_entities(GetParam().in, scratch).view(), GetParam().out);
}

// A number that cannot be read, or does not fit 32 bits such as 4294967296, decodes to a zero
// byte. A readable one that is no valid character, a surrogate or above 0x10FFFF, vanishes, so
// "a&#xD800;b" gives "ab". Unknown names are copied as written. Output is not decoded again:
// "&amp;lt;" stops at "&lt;".
INSTANTIATE_TEST_SUITE_P(
    Table, Entities,
    ::testing::Values(EntityCase{"&lt;&gt;&amp;&apos;&quot;", "<>&'\""}, EntityCase{"&#65;&#x42;&#X43;&#+68;", "ABCD"},
                      EntityCase{"&#;", std::string(1, '\0')}, EntityCase{"&#x;", std::string(1, '\0')},
                      EntityCase{"&#xG1;", std::string(1, '\0')}, EntityCase{"&#-1;", std::string(1, '\0')},
                      EntityCase{"&#4294967296;", std::string(1, '\0')}, EntityCase{"a&#xD800;b", "ab"},
                      EntityCase{"a&#x110000;b", "ab"}, EntityCase{"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
                      EntityCase{"&nbsp;&AMP;&;", "&nbsp;&AMP;&;"}, EntityCase{"a & b", "a & b"},
                      // A bare "&" reaches the following reference's ";": all copied.
                      EntityCase{"R & D &amp; co", "R & D &amp; co"}, EntityCase{"&amp;lt;", "&lt;"},
                      EntityCase{"caf\xC3\xA9 &amp; th\xC3\xA9", "caf\xC3\xA9 & th\xC3\xA9"},
                      EntityCase{"x&amp;", "x&"}, EntityCase{"&amp;y", "&y"}));

TEST(Entities, NoAmpersandReturnsInputWithoutCopy) {
  std::string scratch = "untouched";
  const std::string_view in = "plain text";
  const auto out = decode_xml_entities(in, scratch);
  // Comparing the pointers, not the characters, is what shows that no copy was made.
  EXPECT_EQ(out.view().data(), in.data());
  EXPECT_FALSE(out.in_scratch());
  EXPECT_EQ(scratch, "untouched");
  const auto decoded = decode_xml_entities("a&amp;b", scratch);
  EXPECT_TRUE(decoded.in_scratch());
  // The result aliases the scratch string, so changing that string afterwards would invalidate the
  // view.
  EXPECT_EQ(decoded.view().data(), scratch.data());
  // A default view has no data pointer at all.
  EXPECT_TRUE(decode_xml_entities(std::string_view(), scratch).view().empty());
}

// Element text decoded over its own bytes reads as the decode into a
// scratch buffer does, whether it is written where it stands or earlier in
// the buffer, and stays within the bytes it came from.
class EscapedInPlace : public ::testing::TestWithParam<std::string> {};

TEST_P(EscapedInPlace, MatchesTheScratchDecode) {
  const std::string& raw = GetParam();
  std::string scratch;
  const std::string expected(decode_escaped_text(raw, scratch).view());
  // Output starts at 0 and input at the shift: 0 makes them overlap fully, while 1 and 5 leave a
  // gap that the output may run through.
  for (std::size_t shift : {0, 1, 5}) {
    std::string buffer = std::string(shift, '#') + raw + "<tail>";
    const std::size_t n = decode_escaped_text_in_place(buffer.data(), 0, shift, raw.size());
    // Decoded text may never outgrow its source, or writing would overtake the bytes still to be
    // read.
    ASSERT_LE(n, raw.size());
    EXPECT_EQ(buffer.substr(0, n), expected) << shift;
    EXPECT_EQ(buffer.substr(shift + raw.size()), "<tail>");
  }
}

// Only inputs are listed, since the test checks that both decoders agree. The second row covers
// shrinking to each longer UTF-8 length: "&#x10FFFF;" goes from ten bytes to four, "&#128;" from
// six to two.
INSTANTIATE_TEST_SUITE_P(Table, EscapedInPlace,
                         ::testing::Values("plain", "", "a&amp;b&lt;&gt;", "&#x10FFFF;&#65536;&#2048;&#128;",
                                           "&#;&#x;&nbsp;&", "_x0041__x00e9__xFFFF_", "_xD83D__xDE00_",
                                           "_xD800_ lone _xDC00_", "x\r\ny\rz\r", "&#13;_x000D_",
                                           "_x005F_x0041_", "R & D &amp; co", "_x00_ &amp"));

// Shared by two tables with different bases: 0-based for the lenient parser, 1-based for the
// strict one.
struct CellCase {
  const char* text;
  std::uint32_t row, col;
};

class LenientCell : public ::testing::TestWithParam<CellCase> {};
TEST_P(LenientCell, Reads) {
  const auto c = GetParam();
  EXPECT_EQ(parse_cell_ref(c.text), (CellPos{c.row, c.col})) << c.text;
}
// A failure reads as {0, 0}, the same as "A1", so callers cannot tell them apart. Columns are not
// held to the grid: "ZZZ" is 26 + 676 + 17576 = 18278, or 18277 from 0.
INSTANTIATE_TEST_SUITE_P(Table, LenientCell,
                         ::testing::Values(CellCase{"B3", 2, 1}, CellCase{"b3", 2, 1}, CellCase{"$B$3", 0, 0},
                                           CellCase{"AAAA1", 0, 0}, CellCase{"A0", 0, 0}, CellCase{"A", 0, 0},
                                           CellCase{"XFD1048576", 1048575, 16383}, CellCase{"ZZZ1", 0, 18277},
                                           CellCase{"A+5", 4, 0}, CellCase{"A4294967296", 0, 0},
                                           CellCase{"A4294967295", 4294967294u, 0}, CellCase{"", 0, 0}));

TEST(A1, LenientRange) {
  EXPECT_EQ(parse_range_ref("A1:C5"), (CellRange{0, 0, 4, 2}));
  // Corners stay in the order written; the strict parser sorts them.
  EXPECT_EQ(parse_range_ref("C5:A1"), (CellRange{4, 2, 0, 0}));
  EXPECT_EQ(parse_range_ref("A1"), (CellRange{0, 0, 0, 0}));
  // The second end keeps column B (1) although its row text is unreadable and becomes 0.
  EXPECT_EQ(parse_range_ref("A1:B2:C3"), (CellRange{0, 0, 0, 1}));
  EXPECT_EQ(parse_range_ref("B2\xFF:C3"), (CellRange{}));
}

class StrictCell : public ::testing::TestWithParam<CellCase> {};
TEST_P(StrictCell, Reads) {
  const auto c = GetParam();
  const auto got = parse_cell_ref_strict(c.text);
  if (c.row == 0) {
    EXPECT_FALSE(got) << c.text;
  } else {
    // ASSERT leaves the test here, so an empty result is not dereferenced below.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, (CellPos{c.row, c.col})) << c.text;
  }
}
// row 0 marks "nothing".
INSTANTIATE_TEST_SUITE_P(Table, StrictCell,
                         ::testing::Values(CellCase{"$A$1", 1, 1}, CellCase{"a1", 1, 1}, CellCase{"A$1", 1, 1},
                                           CellCase{"XFD1048576", 1048576, 16384}, CellCase{"XFE1", 0, 0},
                                           CellCase{"A1048577", 0, 0}, CellCase{"A0", 0, 0}, CellCase{"A+1", 0, 0},
                                           CellCase{"", 0, 0}, CellCase{"$", 0, 0}, CellCase{"$$A1", 0, 0},
                                           CellCase{"AAAA1", 0, 0}, CellCase{"A1 ", 0, 0}, CellCase{"1", 0, 0},
                                           CellCase{"A99999999999999999999", 0, 0}));

TEST(A1, StrictRange) {
  EXPECT_EQ(parse_a1_range("B2:A1"), (A1Area{1, 1, 2, 2}));
  EXPECT_EQ(parse_a1_range("C3"), (A1Area{3, 3, 3, 3}));
  // One bad end discards the whole range, unlike the lenient parser.
  for (const char* bad : {"A1:B2:C3", "", "A1:", ":A1", "A1:XFE1"}) EXPECT_FALSE(parse_a1_range(bad)) << bad;
}

TEST(A1, Format) {
  EXPECT_EQ(format_cell_a1(0, 0), "A1");
  // Column 27 is the 28th, 26 + 2, hence "AB".
  EXPECT_EQ(format_cell_a1(9, 27), "AB10");
  EXPECT_EQ(format_cell_a1(0, 16383), "XFD1");
  EXPECT_EQ(format_range_a1({0, 0, 0, 0}), "A1");
  EXPECT_EQ(format_range_a1({0, 0, 1, 1}), "A1:B2");
  EXPECT_EQ(format_range_a1({4, 2, 0, 0}), "C5:A1");
}
