/*
 * Pins down two text-level XML lookups: find_tag gives the offset of the '<' of the next start tag
 * at or after a position, and read_attr gives an attribute's raw quoted value, or nullopt.
 */
#include <gtest/gtest.h>

#include "turbo/overlay/xmltext.h"

using movir::turbo::overlay::find_tag;
using movir::turbo::overlay::read_attr;

TEST(FindTag, StartTagsOnly) {
  std::string_view text = "<rowBreaks/><row\tr=\"1\"><row><row/></row><x:row r=\"9\"/>";
  EXPECT_EQ(find_tag(text, "row", 0), 12u);  // rowBreaks passed over
  EXPECT_EQ(find_tag(text, "row", 13), 23u);
  EXPECT_EQ(find_tag(text, "row", 24), 28u);
  EXPECT_EQ(find_tag(text, "row", 29), std::nullopt);  // end tags and prefixed names are not found
  // A name cut off by the end of the text does not count as a tag.
  EXPECT_EQ(find_tag("<a><row", "row", 0), std::nullopt);
  EXPECT_EQ(find_tag("<row>", "row", 5), std::nullopt);
  EXPECT_EQ(find_tag("", "row", 0), std::nullopt);
}

TEST(ReadAttr, PlainSubstringRules) {
  EXPECT_EQ(read_attr("<c r=\"B2\" s=\"3\">", "r"), "B2");
  EXPECT_EQ(read_attr("<c r = \"B2\">", "r"), std::nullopt);
  EXPECT_EQ(read_attr("<c r='B2'>", "r"), std::nullopt);
  EXPECT_EQ(read_attr("<c r=\"B2>", "r"), std::nullopt);
  EXPECT_EQ(read_attr("<f t=\"x&amp;y\">", "t"), "x&amp;y");
  // The match on ref=" also hits the tail of sqref, so the earlier A1 wins.
  EXPECT_EQ(read_attr("<d sqref=\"A1\" ref=\"B2\">", "ref"), "A1");
  EXPECT_EQ(read_attr("<c r=\"\xff\">", "r"), "\xEF\xBF\xBD");
}
