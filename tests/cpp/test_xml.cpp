/*
 * Pins down how the XML helpers treat small fragments, malformed ones included, when they look up
 * elements, decode text, read attributes and scan for tags. Throughout, a false result means
 * nothing usable was found, while an empty string means the item is there but empty, so the two
 * must not be merged. The decoding readers share one scratch string per test, and each result is
 * compared before the next call reuses it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ooxml/xml.h"

using namespace movir::ooxml::xml;

TEST(Xml, FindElementLocal) {
  EXPECT_EQ(find_element_local(R"(<sheetViews><x:sheetView tabSelected="1"/></sheetViews>)", "sheetView"),
            R"(<x:sheetView tabSelected="1"/>)");
  // Nesting is not tracked: the child's close tag ends the outer element.
  EXPECT_EQ(find_element_local("<a><a>x</a>y</a>", "a"), "<a><a>x</a>");
  // Only the first match counts, even when a later one is complete.
  EXPECT_FALSE(find_element_local("<v>1<v>2</w>", "v"));
  // Input that stops before '>' gives no element, not a partial one.
  EXPECT_FALSE(find_element_local("<t", "t"));
  // Comments, declarations and processing instructions are not elements.
  EXPECT_EQ(find_element_local("<?t x?><!--c--><t>1</t>", "t"), "<t>1</t>");
}

TEST(Xml, ChildText) {
  std::string scratch;
  EXPECT_EQ(child_text("<r><t/></r>", "t", scratch), "");
  EXPECT_FALSE(child_text("<t>abc</u>", "t", scratch));
  EXPECT_EQ(child_text("<t> a&amp;b </t>", "t", scratch), " a&b ");
  // Closing tags are matched by local name alone, so y:t ends x:t.
  EXPECT_EQ(child_text("<x:t>v</y:t>", "t", scratch), "v");
  EXPECT_EQ(child_text("<t>a<b>c</b></t>", "t", scratch), "a<b>c</b>");
  // The byte FF can't occur in UTF-8, so it is replaced by U+FFFD, which encodes as EF BF BD.
  EXPECT_EQ(child_text("<t>\xFF</t>", "t", scratch), "\xEF\xBF\xBD");
}

TEST(Xml, ConcatTextRuns) {
  std::string scratch;
  EXPECT_EQ(concat_text_runs("<r><t>A</t></r><r><t>B</t></r>", scratch), "AB");
  // The self-closed run adds nothing, and the unclosed last run still counts up to the end of the
  // input: "A" + "" + "B".
  EXPECT_EQ(concat_text_runs("<t>A</t><t/><t>B", scratch), "AB");
  EXPECT_EQ(concat_text_runs("<text>no</text><t>y</t>", scratch), "y");
  // Comments are not skipped here, so the run inside one contributes its "c".
  EXPECT_EQ(concat_text_runs("<!-- <t>c</t> --><t>d</t>", scratch), "cd");
  EXPECT_EQ(concat_text_runs("<t xml:space=\"preserve\"> &lt;x </t>", scratch), " <x ");
  EXPECT_EQ(concat_text_runs("", scratch), "");
}

TEST(Xml, ElementText) {
  std::string scratch;
  EXPECT_EQ(element_text("<oddHeader>&amp;P</oddHeader>", "oddHeader", scratch), "&P");
  // A line break between the name and '>' is already enough for no match.
  EXPECT_FALSE(element_text("<oddHeader\n>x</oddHeader>", "oddHeader", scratch));
  EXPECT_FALSE(element_text("<oddHeaderX>x</oddHeaderX>", "oddHeader", scratch));
  EXPECT_EQ(element_text("<oddHeader/>", "oddHeader", scratch), "");
  EXPECT_FALSE(element_text("<oddHeader>x", "oddHeader", scratch));
}

TEST(Xml, Attributes) {
  std::string scratch;
  EXPECT_EQ(read_attr_str(R"(<a v="a&amp;b">)", "v", scratch), "a&b");
  EXPECT_EQ(read_attr_raw(R"(<a v="a&amp;b">)", "v"), "a&amp;b");
  EXPECT_EQ(read_attr_str(R"(<a v="">)", "v", scratch), "");
  EXPECT_EQ(read_attr_raw(R"(<a v="">)", "v"), "");
  // An empty value is present as text but is not a number.
  EXPECT_FALSE(read_attr_u32(R"(<a v="">)", "v"));
  EXPECT_FALSE(read_attr_f64(R"(<a v="">)", "v"));
  EXPECT_EQ(read_attr_str(R"(<a  ref="A1">)", "ref", scratch), "A1");
  // Any XML white space separates attributes (pretty-printed writers).
  EXPECT_EQ(read_attr_str("<a\tref=\"A1\">", "ref", scratch), "A1");
  EXPECT_EQ(read_attr_str("<a\r\n  ref=\"A1\">", "ref", scratch), "A1");
  // Either quote, blanks around '=', and a value ending at its own quote.
  EXPECT_EQ(read_attr_str("<a ref='A1'>", "ref", scratch), "A1");
  EXPECT_EQ(read_attr_str("<a ref = \"A1\">", "ref", scratch), "A1");
  EXPECT_EQ(read_attr_str("<a ref='say \"hi\"'>", "ref", scratch), "say \"hi\"");
  // A name without '=' must not pick up the value of the next attribute.
  EXPECT_FALSE(read_attr_str("<a ref x='1'>", "ref", scratch));
  // Names match whole, prefix included: xref does not answer to ref, nor r:id to id.
  EXPECT_FALSE(read_attr_str(R"(<a xref="A1">)", "ref", scratch));
  EXPECT_FALSE(read_attr_str(R"(<a r:id="rId1">)", "id", scratch));
  EXPECT_EQ(read_attr_raw(R"(<a xref="1" ref="2">)", "ref"), "2");
  EXPECT_EQ(read_attr_raw(R"(<a r:id="rId1">)", "r:id"), "rId1");
  EXPECT_FALSE(read_attr_raw(R"(<a ref="A1)", "ref"));
  EXPECT_FALSE(read_attr_raw(R"(ref="A1")", "ref"));  // nothing before the name
}

TEST(Xml, TypedAttributes) {
  auto u32 = [](const char* v) { return read_attr_u32(std::string("<a n=\"") + v + "\">", "n"); };
  EXPECT_EQ(u32("+7"), 7u);
  EXPECT_EQ(u32("007"), 7u);
  // 4294967296 is 2^32, one above the largest value. The reference "&#55;" stands for '7' but is
  // refused, so digits are parsed from the undecoded text.
  for (const char* bad : {"-0", " 7", "7 ", "4294967296", "", "&#55;"}) EXPECT_FALSE(u32(bad)) << bad;
  EXPECT_EQ(read_attr_u8(R"(<a n="255">)", "n"), 255);
  EXPECT_FALSE(read_attr_u8(R"(<a n="256">)", "n"));
  // Surrounding blanks are trimmed for i64, whereas the u32 and f64 readers reject them.
  EXPECT_EQ(read_attr_i64(R"(<a n=" -12 ">)", "n"), -12);
  // The literal is split because a hex escape would otherwise take the 5 as another digit.
  EXPECT_EQ(read_attr_i64("<a n=\"\xE3\x80\x80" "5\">", "n"), 5);  // U+3000 trimmed
  EXPECT_FALSE(read_attr_i64(R"(<a n="1e3">)", "n"));
  EXPECT_FALSE(read_attr_i64("<a n=\"\xFF" "5\">", "n"));
  auto f64 = [](const char* v) { return read_attr_f64(std::string("<a n=\"") + v + "\">", "n"); };
  EXPECT_EQ(f64("1e3"), 1000.0);
  EXPECT_EQ(f64(".5"), 0.5);
  EXPECT_EQ(f64("5."), 5.0);
  // NaN never equals itself, so EXPECT_EQ can't check it.
  EXPECT_TRUE(std::isnan(*f64("NaN")));
  EXPECT_EQ(f64("-inf"), -INFINITY);
  EXPECT_FALSE(f64("1,5"));
  EXPECT_FALSE(f64(" 1"));
}

TEST(Xml, Scans) {
  // The last tag lacks its '>' to exercise the unclosed case below.
  const std::string_view s = R"(<mergeCells count="2"><mergeCell ref="A1:B2"/><x:mergeCell ref="C1"/><mergeCell ref="D1")";
  // The trailing space in the literal keeps "<mergeCells" from matching.
  auto t = next_literal_tag(s, 0, "<mergeCell ");
  ASSERT_TRUE(t);
  EXPECT_EQ(s.substr(t->begin, t->end - t->begin), R"(<mergeCell ref="A1:B2"/>)");
  // Resuming at the previous end passes over x:mergeCell, since the literal has no prefix, and
  // reaches the cut-off D1 tag.
  t = next_literal_tag(s, t->end, "<mergeCell ");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->closed);
  EXPECT_EQ(t->end, s.size());
  // Local-name scan: prefixes ignored; "x:y:z" has the local name "y:z".
  auto st = find_start_local("<a:b:c/><q:c>", 0, "c");
  ASSERT_TRUE(st);
  // "<a:b:c/>" fills offsets 0 to 7, so the match starts at 8.
  EXPECT_EQ(st->lt, 8u);
  EXPECT_TRUE(find_start_local("<a:b:c/>", 0, "b:c"));
  auto close = find_close_local("x</a:t\n>", 0, "t");
  ASSERT_TRUE(close);
  EXPECT_EQ(close->lt, 1u);
  // Input ending right after "</" or "<" holds no tag, even when the name sought is empty.
  EXPECT_FALSE(find_close_local("abc</", 0, "t"));
  EXPECT_FALSE(find_start_local("<", 0, ""));
}
