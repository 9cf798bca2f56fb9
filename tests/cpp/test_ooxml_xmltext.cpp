#include <gtest/gtest.h>

#include "ooxml/xmltext.h"

using movir::ooxml::closed_element;
using movir::ooxml::element_span;
using movir::ooxml::find_block;
using movir::ooxml::find_tag;
using movir::ooxml::read_attr;

TEST(FindTag, StartTagsOnly) {
  std::string_view text = "<rowBreaks/><row\tr=\"1\"><row><row/></row><x:row r=\"9\"/>";
  EXPECT_EQ(find_tag(text, "row", 0), 12u);  // rowBreaks passed over
  EXPECT_EQ(find_tag(text, "row", 13), 23u);
  EXPECT_EQ(find_tag(text, "row", 24), 28u);
  EXPECT_EQ(find_tag(text, "row", 29), std::nullopt);  // end tags and prefixed names are not found
  EXPECT_EQ(find_tag("<a><row", "row", 0), std::nullopt);
  EXPECT_EQ(find_tag("<row>", "row", 5), std::nullopt);
  EXPECT_EQ(find_tag("", "row", 0), std::nullopt);
}

TEST(ReadAttr, PlainSubstringRules) {
  EXPECT_EQ(read_attr("<c r=\"B2\" s=\"3\">", "r"), "B2");
  EXPECT_EQ(read_attr("<c r = \"B2\">", "r"), std::nullopt);
  EXPECT_EQ(read_attr("<c r='B2'>", "r"), "B2");
  EXPECT_EQ(read_attr("<c x='a\"b' r=\"B2\">", "x"), "a\"b");  // the value ends at its own quote
  EXPECT_EQ(read_attr("<c r=\"B2>", "r"), std::nullopt);
  EXPECT_EQ(read_attr("<f t=\"x&amp;y\">", "t"), "x&amp;y");
  EXPECT_EQ(read_attr("<d sqref=\"A1\" ref=\"B2\">", "ref"), "A1");
  EXPECT_EQ(read_attr("<c r=\"\xff\">", "r"), "\xEF\xBF\xBD");
}

// The extents of one element: a body, a self-closing tag, a cut body and a
// cut start tag. A cut body runs to the end for the lenient walk and is
// refused by the strict one.
TEST(ElementSpan, WholeSelfClosingAndCut) {
  const std::string_view text = "x<c r=\"A1\"><v>1</v></c><c/>";
  auto s = element_span(text, 1, "</c>");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->begin, 1u);
  EXPECT_EQ(text.substr(s->begin, s->tag_end - s->begin), "<c r=\"A1\">");
  EXPECT_EQ(text.substr(s->tag_end, s->inner_end - s->tag_end), "<v>1</v>");
  EXPECT_EQ(text.substr(s->begin, s->end - s->begin), "<c r=\"A1\"><v>1</v></c>");
  EXPECT_FALSE(s->self_closing);
  EXPECT_EQ(closed_element(text, 1, "</c>")->end, s->end);

  auto e = element_span(text, 23, "</c>");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->self_closing);
  EXPECT_EQ(e->inner_end, text.size());
  EXPECT_EQ(e->end, text.size());
  EXPECT_TRUE(closed_element(text, 23, "</c>"));

  const std::string_view cut = "<c><v>1</v>";
  auto c = element_span(cut, 0, "</c>");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->inner_end, cut.size());
  EXPECT_EQ(c->end, cut.size());
  EXPECT_FALSE(closed_element(cut, 0, "</c>"));

  EXPECT_FALSE(element_span("<c r=\"A1\"", 0, "</c>"));
  EXPECT_FALSE(closed_element("<c r=\"A1\"", 0, "</c>"));
}

TEST(FindBlock, FirstElementWithABody) {
  const std::string_view text = "<a/><mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells>";
  auto b = find_block(text, "mergeCells");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->begin, 4u);
  EXPECT_EQ(text.substr(b->body_begin, b->body_end - b->body_begin), "<mergeCell ref=\"A1:B2\"/>");
  EXPECT_EQ(b->end, text.size());
  // Self-closing, unclosed or missing: no block, and a later one is not sought.
  EXPECT_FALSE(find_block("<mergeCells/><mergeCells></mergeCells>", "mergeCells"));
  EXPECT_FALSE(find_block("<mergeCells><mergeCell/>", "mergeCells"));
  EXPECT_FALSE(find_block("<mergeCells", "mergeCells"));
  EXPECT_FALSE(find_block("<mergeCell/>", "mergeCells"));
}
