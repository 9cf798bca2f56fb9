/*
 * Checks how style XML is parsed into a StyleSheet and how a cell format index is then resolved
 * into a complete style. Small XML fragments go through parse_styles_xml, and the resulting lists
 * are compared by size and position, because a cell format refers to fonts, fills and borders by
 * their index. The parser also derives a number format text and a date flag for each cell format,
 * in lists parallel to cell_xfs. The resolution tests pass a parsed sheet to resolve_style, once
 * with a name index that has to be built from that sheet first. Much of the input is damaged or
 * incomplete, to pin the defaults that take the place of missing data.
 */
#include <gtest/gtest.h>

#include <string>

#include "turbo/styles/styles.h"

using namespace movir::turbo;

namespace {

// The count attribute stays "1" whatever inner holds. FontChildren passes four fonts through here
// and gets four back, so the count does not limit the parser.
std::string fonts(const std::string& inner) { return "<styleSheet><fonts count=\"1\">" + inner + "</fonts></styleSheet>"; }
// There is no styleSheet root around this section, because parse_styles_xml finds sections without
// one.
std::string xfs(const std::string& inner) { return "<cellXfs>" + inner + "</cellXfs>"; }

// The initializer follows Color's field order: value, tint, kind.
Color theme(std::uint32_t v, float tint) { return {v, tint, ColorKind::Theme}; }
Color indexed(std::uint32_t v) { return {v, 0.0f, ColorKind::Indexed}; }
// The default colour, expected on border sides that have no colour element.
const Color kNone{};

// Copies the shared texts into plain strings so that a whole list can be compared with literals in
// one check.
std::vector<std::string> texts(const std::vector<SharedText>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.emplace_back(t.view());
  return out;
}

// These are the values that a font element without children takes, and also those of the one font
// in a sheet that defines none.
void expect_default_font(const Font& f) {
  EXPECT_EQ(f.name, "Calibri");
  EXPECT_EQ(f.size, 11.0f);
  EXPECT_EQ(f.family, 0);
  EXPECT_FALSE(f.scheme);
  EXPECT_FALSE(f.bold);
  EXPECT_FALSE(f.italic);
  EXPECT_FALSE(f.underline);
  EXPECT_EQ(f.color, Color::rgb(0));
}

}  // namespace

TEST(StyleSheet, EmptyTextGivesDefaultSheet) {
  // An empty text and sections without entries must give the same sheet. The default entry in each
  // list keeps index 0 valid for the ids of a cell format.
  for (std::string_view text : {std::string_view{}, std::string_view{"<styleSheet><fonts/><cellXfs count=\"0\"/></styleSheet>"}}) {
    const StyleSheet s = parse_styles_xml(text);
    ASSERT_EQ(s.fonts.size(), 1u);
    expect_default_font(s.fonts[0]);
    ASSERT_EQ(s.fills.size(), 1u);
    EXPECT_EQ(s.fills[0].pattern, "none");
    ASSERT_EQ(s.borders.size(), 1u);
    EXPECT_TRUE(s.borders[0].outline);
    EXPECT_EQ(s.borders[0].left.color, kNone);
    ASSERT_EQ(s.cell_xfs.size(), 1u);
    ASSERT_EQ(s.cell_styles.size(), 1u);
    EXPECT_EQ(s.cell_styles[0].name, "Normal");
    EXPECT_EQ(s.cell_styles[0].builtin_id, 0);
    EXPECT_TRUE(s.num_fmts.empty());
    EXPECT_TRUE(s.dxfs.empty());
    EXPECT_FALSE(s.indexed_colors);
    // This list and xf_is_date run parallel to cell_xfs, so the one default format has one entry
    // in each.
    EXPECT_EQ(texts(s.xf_number_formats), std::vector<std::string>{"General"});
    EXPECT_EQ(s.xf_is_date, std::vector<bool>{false});
  }
}

TEST(StyleSheet, FontChildren) {
  const StyleSheet s = parse_styles_xml(fonts(
      "<font/>"
      "<font><b/><i val=\"0\"/><u/><sz val=\"abc\"/><family val=\"-1\"/><name val=\"A&amp;B\"/></font>"
      "<font><b val=\"0\"/><i val=\"TRUE\"/><u val=\"double\"/><sz val=\"14.5\"/><scheme val=\"minor\"/>"
      "<color theme=\"1\"/></font>"
      "<font><u val=\"none\"/><name/></font>"));
  ASSERT_EQ(s.fonts.size(), 4u);
  // An empty element still takes a slot in the list. Otherwise the fonts after it would move and
  // fontId values would select the wrong one.
  expect_default_font(s.fonts[0]);

  const Font& a = s.fonts[1];
  // A flag element without val means true, and it takes an explicit val such as "0" to turn it
  // off. A bare u element likewise means "single".
  EXPECT_TRUE(a.bold);
  EXPECT_FALSE(a.italic);
  EXPECT_EQ(a.underline, "single");
  // The size "abc" cannot be read as a number, so the default of 11 stays.
  EXPECT_EQ(a.size, 11.0f);
  EXPECT_EQ(a.family, -1);
  EXPECT_EQ(a.name, "A&B");

  const Font& b = s.fonts[2];
  EXPECT_FALSE(b.bold);
  EXPECT_TRUE(b.italic);
  EXPECT_EQ(b.underline, "double");
  EXPECT_EQ(b.size, 14.5f);
  EXPECT_EQ(b.scheme, "minor");
  EXPECT_EQ(b.color, theme(1, 0.0f));

  // "none" is stored as text, so a set underline field does not by itself mean that the font is
  // underlined.
  EXPECT_EQ(s.fonts[3].underline, "none");
  EXPECT_EQ(s.fonts[3].name, "Calibri");  // a name element without val keeps the default
}

TEST(StyleSheet, NumFmtEntries) {
  const StyleSheet s = parse_styles_xml(
      "<numFmts>"
      "<numFmt numFmtId=\"164\" formatCode=\"0.0&quot;x&quot;\"/>"
      "<numFmt numFmtId=\"165\"/>"
      "<numFmt numFmtId=\"abc\" formatCode=\"0\"/>"
      "<numFmt numFmtId=\"70000\" formatCode=\"0\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"first\"/><numFmt numFmtId=\"166\" formatCode=\"second\"/>"
      "<numFmt numFmtId=\"167\" formatCode=\"\"/>"
      "<numFmt numFmtId=\"168\" formatCode=\"a>b\"/>"
      "</numFmts>");
  // A raw '>' in a value is text, as an XML parser reads it.
  const NumFmtMap expected{{164, "0.0\"x\""}, {166, "second"}, {167, ""}, {168, "a>b"}};
  // Eight elements leave four entries. Id 165 has no formatCode, and the ids "abc" and 70000 are
  // not accepted. The second entry for 166 replaces the first, and 167 stays because an empty code
  // differs from a missing one.
  EXPECT_EQ(s.num_fmts, expected);
}

// The tag is the text between the angle brackets, starting with the element name, which is the
// form parse_color_attrs takes.
struct ColorCase {
  const char* tag;
  Color color;
};

class ParseColorAttrs : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ParseColorAttrs, Reads) {
  const Color c = parse_color_attrs(GetParam().tag);
  // The fields are compared one by one, so a failure shows which of them differs, together with
  // the tag.
  EXPECT_EQ(c.kind, GetParam().color.kind) << GetParam().tag;
  EXPECT_EQ(c.value, GetParam().color.value) << GetParam().tag;
  EXPECT_EQ(c.tint, GetParam().color.tint) << GetParam().tag;
}

// Six characters are read with "00" put in front: "FF0000" becomes 0x00FF0000. Eight characters
// are read as they are, so "+1234567" passes as a signed number, and nine digits that overflow
// give 0. When both are present, rgb wins over theme. An unusable theme index becomes 0 but the
// kind stays Theme, while auto="0" counts as no colour at all and gives the plain rgb zero.
INSTANTIATE_TEST_SUITE_P(
    Tags, ParseColorAttrs,
    ::testing::Values(ColorCase{"color rgb=\"FFFF0000\"", Color::rgb(0xFFFF0000u)},
                      ColorCase{"color rgb=\"FF0000\"", Color::rgb(0x00FF0000u)},
                      ColorCase{"color rgb=\"ff00aa\"", Color::rgb(0x00FF00AAu)},
                      ColorCase{"color rgb=\"#FF0000\"", Color::rgb(0)},
                      ColorCase{"color rgb=\"+12345\"", Color::rgb(0)},  // "00+12345" is not hexadecimal
                      ColorCase{"color rgb=\"+1234567\"", Color::rgb(0x1234567u)},
                      ColorCase{"color rgb=\"1FFFFFFFF\"", Color::rgb(0)},
                      ColorCase{"color rgb=\"\"", Color::rgb(0)},
                      ColorCase{"color theme=\"4\" tint=\"-0.25\"", theme(4, -0.25f)},
                      ColorCase{"color theme=\"4\" tint=\"x\"", theme(4, 0.0f)},
                      ColorCase{"color theme=\"-1\"", theme(0, 0.0f)},
                      ColorCase{"color indexed=\"64\"", indexed(64)},
                      ColorCase{"color theme=\"3\" rgb=\"FF00FF00\"", Color::rgb(0xFF00FF00u)},
                      ColorCase{"color auto=\"1\"", Color{1, 0.0f, ColorKind::Auto}},
                      ColorCase{"color auto=\"true\"", Color{1, 0.0f, ColorKind::Auto}},
                      ColorCase{"color auto=\"0\"", Color::rgb(0)},
                      ColorCase{"color", Color::rgb(0)},
                      ColorCase{"color\n\ttheme=\"2\"", theme(2, 0.0f)},      // any white space before a name
                      ColorCase{"color theme='2'", theme(2, 0.0f)},           // either quote
                      ColorCase{"color xrgb=\"FF000000\"", Color::rgb(0)}));  // a longer name is another attribute

TEST(StyleSheet, Borders) {
  const StyleSheet s = parse_styles_xml(
      "<borders>"
      "<border><left/><right style=\"\"/><top style=\"thin\"><color indexed=\"64\"/></top>"
      "<bottom style=\"double\"/><diagonal style=\"dashed\"><color rgb=\"FF123456\"/></diagonal></border>"
      "<border diagonalUp=\"1\" diagonalDown=\"true\" outline=\"0\"><right style=\"thick\"/></border>"
      "</borders>");
  ASSERT_EQ(s.borders.size(), 2u);
  const Border& a = s.borders[0];
  EXPECT_FALSE(a.left.style);
  EXPECT_EQ(a.left.color, kNone);
  EXPECT_FALSE(a.right.style);  // an empty style is no style
  EXPECT_EQ(a.top.style, "thin");
  EXPECT_EQ(a.top.color, indexed(64));
  EXPECT_EQ(a.bottom.style, "double");
  // A side can have a style without a colour. It then keeps the default colour while its style is
  // set.
  EXPECT_EQ(a.bottom.color, kNone);
  EXPECT_EQ(a.diagonal.color, Color::rgb(0xFF123456u));
  // The defaults differ: without attributes outline is true, while the diagonal flags are false.
  EXPECT_TRUE(a.outline);
  EXPECT_FALSE(a.diagonal_up);

  const Border& b = s.borders[1];
  EXPECT_FALSE(b.left.style);  // no left element
  EXPECT_EQ(b.right.style, "thick");
  // Both "1" and "true" are accepted as a set flag.
  EXPECT_TRUE(b.diagonal_up);
  EXPECT_TRUE(b.diagonal_down);
  EXPECT_FALSE(b.outline);
}

TEST(StyleSheet, FillsAndDxfFillsDifferOnGradient) {
  const StyleSheet s = parse_styles_xml(
      "<fills>"
      "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/><bgColor indexed=\"64\"/></patternFill></fill>"
      "<fill><patternFill/><gradientFill degree=\"90\"/></fill>"
      "<fill><gradientFill degree=\"90\"><stop position=\"0\"><color theme=\"0\"/></stop></gradientFill></fill>"
      "<fill/>"
      "</fills>"
      "<dxfs><dxf><fill><gradientFill/></fill></dxf></dxfs>");
  // The empty fill element counts too, so a fillId still matches the position in the file.
  ASSERT_EQ(s.fills.size(), 4u);
  EXPECT_EQ(s.fills[0].pattern, "solid");
  EXPECT_EQ(s.fills[0].fg, Color::rgb(0xFFFFFF00u));
  EXPECT_EQ(s.fills[0].bg, indexed(64));
  EXPECT_EQ(s.fills[1].pattern, "none");  // the patternFill is used although a gradient follows
  EXPECT_EQ(s.fills[2].pattern, "gradient");
  // The colour of a gradient stop is not taken over. The stop names theme 0, yet the foreground
  // remains the plain default.
  EXPECT_EQ(s.fills[2].fg, Color::rgb(0));
  EXPECT_EQ(s.fills[3].pattern, "none");
  ASSERT_EQ(s.dxfs.size(), 1u);
  ASSERT_TRUE(s.dxfs[0].fill);
  // The same kind of fill, holding just a gradient, reads as "gradient" in the fills list but as
  // "none" inside a differential format.
  EXPECT_EQ(s.dxfs[0].fill->pattern, "none");
}

TEST(StyleSheet, CellFormats) {
  const StyleSheet s = parse_styles_xml(
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\"/></numFmts>" +
      xfs("<xf numFmtId=\"14\" fontId=\"1\" fillId=\"2\" borderId=\"3\" xfId=\"4\" applyFont=\"1\"/>"
          "<xf numFmtId=\"164\"><alignment horizontal=\"\" vertical=\"top\" textRotation=\"255\" indent=\"300\""
          " relativeIndent=\"-5\" wrapText=\"1\" shrinkToFit=\"no\" readingOrder=\"2\"/><protection/></xf>"
          "<xf numFmtId=\"70000\"><protection locked=\"0\" hidden=\"true\"/></xf>"
          "<xf fontId=\"1\"\n numFmtId=\"14\"\tborderId=\"2\"/>"));
  ASSERT_EQ(s.cell_xfs.size(), 4u);
  const Xf& a = s.cell_xfs[0];
  EXPECT_EQ(a.num_fmt_id, 14);
  EXPECT_EQ(a.font_id, 1);
  EXPECT_EQ(a.fill_id, 2);
  EXPECT_EQ(a.border_id, 3);
  EXPECT_EQ(a.xf_id, 4);
  EXPECT_FALSE(a.alignment.horizontal);
  // With no alignment element the flag is unset, which differs from the explicit false that
  // shrinkToFit="no" gives in the next format.
  EXPECT_FALSE(a.alignment.wrap_text);
  // Cells are locked by default, and a protection element without attributes, as in the second
  // format, leaves it that way.
  EXPECT_TRUE(a.protection.locked);
  EXPECT_FALSE(a.protection.hidden);

  const Alignment& al = s.cell_xfs[1].alignment;
  EXPECT_EQ(al.horizontal, "");  // empty stays an empty text
  EXPECT_EQ(al.vertical, "top");
  EXPECT_EQ(al.text_rotation, 255);
  EXPECT_EQ(al.indent, 0);  // 300 does not fit 8 bits
  EXPECT_EQ(al.relative_indent, -5);
  EXPECT_EQ(al.wrap_text, true);
  EXPECT_EQ(al.shrink_to_fit, false);
  EXPECT_FALSE(al.justify_last_line);
  EXPECT_EQ(al.reading_order, 2);
  EXPECT_TRUE(s.cell_xfs[1].protection.locked);

  // An id of 70000 is not usable and falls back to 0, so this format is listed below as "General".
  EXPECT_EQ(s.cell_xfs[2].num_fmt_id, 0);
  EXPECT_FALSE(s.cell_xfs[2].protection.locked);
  EXPECT_TRUE(s.cell_xfs[2].protection.hidden);

  // Attributes after a line break or a tab are read like those after a space.
  EXPECT_EQ(s.cell_xfs[3].num_fmt_id, 14);
  EXPECT_EQ(s.cell_xfs[3].border_id, 2);

  // Both lists follow the order of cell_xfs. Id 14 is resolved to a built-in code without any
  // numFmt element, 164 takes its code from the numFmts section, and id 0 gives "General".
  EXPECT_EQ(texts(s.xf_number_formats), (std::vector<std::string>{"mm-dd-yy", "yyyy", "General", "mm-dd-yy"}));
  EXPECT_EQ(s.xf_is_date, (std::vector<bool>{true, true, false, true}));
}

TEST(StyleSheet, ElementNameEndsAtABlankSlashOrGt) {
  // "<xf\t" is an xf element; "<xfx" is not.
  const std::string body = "<xf\tnumFmtId=\"14\"/><xfx numFmtId=\"14\"/><xf numFmtId=\"2\"/>";
  // The tab after "xf" ends the name, so the element counts, while "xfx" is a longer name and does
  // not.
  const StyleSheet s = parse_styles_xml(xfs(body));
  ASSERT_EQ(s.cell_xfs.size(), 2u);
  EXPECT_EQ(s.cell_xfs[0].num_fmt_id, 14);
  EXPECT_EQ(s.cell_xfs[1].num_fmt_id, 2);
  // Text that is not well-formed is read as written, where a tab ends no name.
  const StyleSheet damaged = parse_styles_xml(xfs(body + "<b>"));
  // The added "<b>" is never closed, which makes the text ill-formed. The element with the tab is
  // then missed, and the format with numFmtId 2 moves from index 1 to index 0.
  ASSERT_EQ(damaged.cell_xfs.size(), 1u);
  EXPECT_EQ(damaged.cell_xfs[0].num_fmt_id, 2);
}

// A whole part in another spelling reads as written plainly: end tags with
// blanks, single quotes, comments and instructions (one holding a section),
// SpreadsheetML under a prefix bound on the root.
TEST(StyleSheet, AnySpellingOfAWholePart) {
  // The same namespace is bound both as the default and to the prefix x, so x:numFmts and numFmts
  // name the same element.
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const StyleSheet s = parse_styles_xml(
      "<styleSheet xmlns=\"" + ns + "\" xmlns:x='" + ns + "'>"
      "<!-- <numFmts><numFmt numFmtId=\"164\" formatCode=\"0\"/></numFmts> -->"
      "<x:numFmts count='1'><x:numFmt\nnumFmtId='164' formatCode='yyyy&quot;y&quot;'/></x:numFmts >"
      "<fonts><font><b/></font><?pi <fonts>?><font><i\n/></font\t></fonts>"
      "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><!-- <xf numFmtId=\"3\"/> -->"
      "<x:xf\r\nfontId = \"1\" numFmtId=\"164\"></x:xf></cellXfs\n></styleSheet>");
  // The commented-out section gives another code for id 164. It must not count, whether as an
  // entry or as the first section found.
  EXPECT_EQ(s.num_fmts, (NumFmtMap{{164, "yyyy\"y\""}}));
  ASSERT_EQ(s.fonts.size(), 2u);
  EXPECT_TRUE(s.fonts[0].bold);
  EXPECT_TRUE(s.fonts[1].italic);
  // Two formats remain, because the one inside the comment is ignored. Index 1 also shows that
  // blanks around the equals sign do not hide fontId.
  ASSERT_EQ(s.cell_xfs.size(), 2u);
  EXPECT_EQ(s.cell_xfs[1].font_id, 1);
  EXPECT_EQ(texts(s.xf_number_formats), (std::vector<std::string>{"General", "yyyy\"y\""}));
  EXPECT_EQ(s.xf_is_date, (std::vector<bool>{false, true}));
}

TEST(StyleSheet, NamedStyles) {
  const StyleSheet first_wins = parse_styles_xml(
      "<cellStyles><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
      "<cellStyle name=\"Other\" xfId=\"0\"/>"
      "<cellStyle name=\"Good\" xfId=\"1\" builtinId=\"x\" hidden=\"1\"/></cellStyles>");
  // "Other" repeats xfId 0, which "Normal" already holds, so it is dropped and "Good" moves up to
  // index 1.
  ASSERT_EQ(first_wins.cell_styles.size(), 2u);
  EXPECT_EQ(first_wins.cell_styles[0].name, "Normal");
  EXPECT_EQ(first_wins.cell_styles[1].name, "Good");
  // An unreadable builtinId leaves the field unset. It must not become 0, which is the id that
  // "Normal" carries.
  EXPECT_FALSE(first_wins.cell_styles[1].builtin_id);
  EXPECT_TRUE(first_wins.cell_styles[1].hidden);

  const StyleSheet inserted = parse_styles_xml(
      "<cellStyles><cellStyle name=\"Good\" xfId=\"1\" builtinId=\"26\"/><cellStyle xfId=\"2\"/></cellStyles>");
  // Neither style in the input uses xfId 0, so a "Normal" with xfId 0 is inserted at the front and
  // the others move back by one. The style without a name is kept, with an empty one.
  ASSERT_EQ(inserted.cell_styles.size(), 3u);
  EXPECT_EQ(inserted.cell_styles[0].name, "Normal");
  EXPECT_EQ(inserted.cell_styles[0].xf_id, 0);
  EXPECT_EQ(inserted.cell_styles[0].builtin_id, 0);
  EXPECT_EQ(inserted.cell_styles[1].name, "Good");
  EXPECT_EQ(inserted.cell_styles[1].builtin_id, 26);
  EXPECT_EQ(inserted.cell_styles[2].name, "");
}

TEST(StyleSheet, DifferentialFormats) {
  const StyleSheet s = parse_styles_xml(
      "<dxfs count=\"2\">"
      "<dxf><font><b/><i val=\"0\"/><color rgb=\"FF9C0006\"/><name/></font>"
      "<fill><patternFill><bgColor rgb=\"FFFFC7CE\"/></patternFill></fill>"
      "<numFmt numFmtId=\"164\" formatCode=\"0.0\"/><border><left style=\"thin\"/></border>"
      "<alignment horizontal=\"center\"/><protection hidden=\"1\"/></dxf>"
      "<dxf><font><u/><sz val=\"9\"/></font><numFmt numFmtId=\"165\"/></dxf>"
      "</dxfs>");
  ASSERT_EQ(s.dxfs.size(), 2u);
  const Dxf& a = s.dxfs[0];
  ASSERT_TRUE(a.font);
  EXPECT_EQ(a.font->bold, true);
  // In a differential font, false means that italic is switched off explicitly, while an unset
  // field, like underline below, says nothing about it. Merging the two states would lose that
  // difference.
  EXPECT_EQ(a.font->italic, false);
  EXPECT_EQ(a.font->color, Color::rgb(0xFF9C0006u));
  EXPECT_FALSE(a.font->name);  // without val the name stays absent
  EXPECT_FALSE(a.font->size);
  EXPECT_FALSE(a.font->underline);
  ASSERT_TRUE(a.fill);
  // The patternFill has no patternType, so the pattern reads "none" although a background colour
  // was given. Code that applies this fill has to look at bg as well as at the pattern.
  EXPECT_EQ(a.fill->pattern, "none");
  EXPECT_EQ(a.fill->fg, Color::rgb(0));
  EXPECT_EQ(a.fill->bg, Color::rgb(0xFFFFC7CEu));
  // A differential format holds the code text itself instead of an id. In the second entry the
  // numFmt has no formatCode, so nothing is stored there.
  EXPECT_EQ(a.num_fmt, "0.0");
  ASSERT_TRUE(a.border);
  EXPECT_EQ(a.border->left.style, "thin");
  ASSERT_TRUE(a.alignment);
  EXPECT_EQ(a.alignment->horizontal, "center");
  ASSERT_TRUE(a.protection);
  // Just hidden is given, and locked keeps its default of true.
  EXPECT_TRUE(a.protection->locked);
  EXPECT_TRUE(a.protection->hidden);

  const Dxf& b = s.dxfs[1];
  EXPECT_EQ(b.font->underline, "single");
  EXPECT_EQ(b.font->size, 9.0f);
  EXPECT_FALSE(b.font->bold);
  EXPECT_FALSE(b.font->color);
  EXPECT_FALSE(b.num_fmt);
  EXPECT_FALSE(b.fill);
  EXPECT_FALSE(b.border);
}

TEST(StyleSheet, IndexedPalette) {
  // The palette is unset when there is no indexedColors element. An element with a start and an
  // end tag but no colours gives a palette that is present and empty.
  EXPECT_FALSE(parse_styles_xml("<colors/>").indexed_colors);
  const auto empty = parse_styles_xml("<colors><indexedColors></indexedColors></colors>").indexed_colors;
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const auto palette = parse_styles_xml(
      "<indexedColors><rgbColor rgb=\"FF000000\"/><rgbColor rgb=\"FFFFFF\"/><rgbColor/></indexedColors>").indexed_colors;
  ASSERT_TRUE(palette);
  // The entry without an rgb value becomes 0 and keeps its slot, because a colour is selected by
  // its position. "FFFFFF" gets zero as its top byte.
  EXPECT_EQ(*palette, (std::vector<std::uint32_t>{0xFF000000u, 0x00FFFFFFu, 0}));
}

TEST(StyleSheet, SectionsAreMissingWhenEmptyOrUnclosed) {
  // The fonts element closes itself, so the bold font after it lies outside any section. The fills
  // section is never closed, and its solid fill is not used. Both lists then hold their default
  // entry.
  const StyleSheet s = parse_styles_xml("<fonts count=\"1\"/><font><b/></font><fills><fill><patternFill patternType=\"solid\"/></fill>");
  ASSERT_EQ(s.fonts.size(), 1u);
  EXPECT_FALSE(s.fonts[0].bold);
  ASSERT_EQ(s.fills.size(), 1u);
  EXPECT_EQ(s.fills[0].pattern, "none");
}

TEST(StylesPrimitives, FindElements) {
  const std::string_view hay = "<a x=\"1\"><a>in</a>tail</a><ab/><a y=\"2\">text";
  const auto els = styles_find_elements(hay, "a");
  // The "ab" element has a longer name and does not match, and the inner start tag is part of the
  // first match instead of a result of its own.
  ASSERT_EQ(els.size(), 2u);
  // No nesting: the outer element ends at the inner one's end tag.
  EXPECT_EQ(els[0].whole, "<a x=\"1\"><a>in</a>");
  EXPECT_EQ(els[0].tag, "a x=\"1\"");
  EXPECT_EQ(els[1].whole, "<a y=\"2\">text");  // no end tag: runs to the end
  EXPECT_EQ(els[1].tag, "a y=\"2\"");

  const auto empty = styles_find_elements("<b/>", "b");
  ASSERT_EQ(empty.size(), 1u);
  // The tag text leaves out the closing slash of a self-closed element, so it has the same form as
  // that of an ordinary start tag.
  EXPECT_EQ(empty[0].tag, "b");
  // A start tag that is never ended by '>' gives no element, whereas a missing end tag merely
  // extends the element to the end of the text.
  EXPECT_TRUE(styles_find_elements("<b", "b").empty());
  EXPECT_TRUE(styles_find_elements("<b x=\"1\"", "b").empty());
}

TEST(StyleResolution, DefaultSheet) {
  const StyleSheet s = parse_styles_xml("");
  // Index 0 is the one default format and 7 lies past the end of the list. Both must resolve to
  // the same style.
  for (std::uint32_t index : {0u, 7u}) {
    const ResolvedStyle r = resolve_style(s, index);
    EXPECT_EQ(r.number_format, "General");
    EXPECT_FALSE(r.is_date);
    EXPECT_EQ(r.font.name, "Calibri");
    EXPECT_EQ(r.font.size, 11.0f);
    EXPECT_EQ(r.fill.pattern, "none");
    EXPECT_FALSE(r.border.left.style);
    EXPECT_EQ(r.border_id, 0);
    EXPECT_TRUE(r.protection.locked);
    EXPECT_FALSE(r.protection.hidden);
    EXPECT_EQ(r.name, "Normal");
  }
}

TEST(StyleResolution, IdsPastTheirLists) {
  const StyleSheet s = parse_styles_xml(
      "<fonts><font><b/></font><font/><font/></fonts>"
      "<fills><fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders><border><left style=\"thin\"/></border><border/></borders>"
      "<cellStyles><cellStyle name=\"Normal\" xfId=\"0\"/><cellStyle name=\"Heading\" xfId=\"3\"/>"
      "<cellStyle name=\"Shadow\" xfId=\"3\"/></cellStyles>" +
      xfs("<xf numFmtId=\"14\" fontId=\"9\" fillId=\"4\" borderId=\"5\" xfId=\"3\"><protection hidden=\"1\"/></xf>"
          "<xf fontId=\"1\" xfId=\"8\"/>"));
  // Format 0 has ids beyond the end of the font, fill and border lists. Each of those lookups
  // falls back to entry 0 of its list.
  const ResolvedStyle a = resolve_style(s, 0);
  EXPECT_EQ(a.number_format, "mm-dd-yy");
  EXPECT_TRUE(a.is_date);
  EXPECT_TRUE(a.font.bold);  // font 9 of three gives font 0
  EXPECT_EQ(a.fill.pattern, "gray125");  // fill 4 of one gives fill 0
  EXPECT_EQ(a.border.left.style, "thin");
  EXPECT_EQ(a.border_id, 5);  // the stored id is kept
  // "Heading" and "Shadow" both have xfId 3, and the first one in the file gives the name.
  EXPECT_EQ(a.name, "Heading");

  // There are two formats, so index 2 is past the end. Font, border, protection and name then come
  // from format 0, but the number format does not: it is "General" and not a date, although format
  // 0 has a date code.
  const ResolvedStyle past = resolve_style(s, 2);
  EXPECT_EQ(past.number_format, "General");  // not format 0's code
  EXPECT_FALSE(past.is_date);
  EXPECT_TRUE(past.font.bold);
  EXPECT_EQ(past.border_id, 5);
  EXPECT_TRUE(past.protection.hidden);
  EXPECT_EQ(past.name, "Heading");

  const ResolvedStyle b = resolve_style(s, 1);
  // This format names font 1, a valid index, so the bold font 0 is not used.
  EXPECT_FALSE(b.font.bold);
  EXPECT_FALSE(b.name);  // xfId 8 matches no named style
}

TEST(StyleResolution, EmptySheetDoesNotCrash) {
  // This sheet did not come from parse_styles_xml, which puts the default entries in place, and
  // index 3 must still resolve to usable values.
  const ResolvedStyle r = resolve_style(StyleSheet{}, 3);
  EXPECT_EQ(r.number_format, "General");
  EXPECT_EQ(r.font.name, "Calibri");
}

// Resolving a whole table looks names up by xf_id once per format; it must
// name the same style as the one-at-a-time search: the first per id, the
// inserted "Normal" for id 0, none for an id without a style.
TEST(StyleResolution, IndexedNamesAgreeWithSearch) {
  const StyleSheet s = parse_styles_xml(
      R"(<cellStyles><cellStyle name="Good" xfId="2"/><cellStyle name="Again" xfId="2"/>)"
      R"(<cellStyle name="Bad" xfId="1"/></cellStyles>)"
      R"(<cellXfs><xf xfId="2"/><xf xfId="1"/><xf xfId="0"/><xf xfId="7"/></cellXfs>)");
  // The index is built once from the parsed sheet and passed to each lookup below, in place of a
  // search through the styles for every format.
  const NamedStyleIndex names = named_style_index(s);
  // The formats have xfId 2, 1, 0 and 7. The first style with id 2 is "Good", id 1 is "Bad", id 0
  // finds the inserted "Normal", and 7 has none. The last value belongs to index 4, which falls
  // back to format 0 and so to "Good" again.
  const std::optional<std::string> expected[] = {"Good", "Bad", "Normal", std::nullopt, "Good"};
  for (std::uint32_t i = 0; i < 5; ++i) {  // 4 is past the end: format 0's name
    EXPECT_EQ(resolve_style(s, i, names).name, expected[i]) << i;
    EXPECT_EQ(resolve_style(s, i).name, expected[i]) << i;
  }
}

// A long custom number format under many cell formats is held once.
TEST(StyleSheet, CellFormatsShareTheirNumberFormatCode) {
  const std::string code(5000, '0');
  std::string cells;
  // The two kinds alternate, so even indexes use the long custom code and odd ones the built-in
  // format 14. With a copy per format, the 300 custom ones would hold 1.5 million characters.
  for (int i = 0; i < 300; ++i) cells += R"(<xf numFmtId="164"/><xf numFmtId="14"/>)";
  const StyleSheet s = parse_styles_xml(R"(<numFmts><numFmt numFmtId="164" formatCode=")" + code + R"("/></numFmts>)" +
                                        xfs(cells));
  ASSERT_EQ(s.xf_number_formats.size(), 600u);
  for (std::size_t i = 0; i < 600; i += 2) {
    // Identity is compared because equal text would not reveal separate copies.
    EXPECT_EQ(s.xf_number_formats[i].identity(), s.xf_number_formats[0].identity());
    EXPECT_EQ(s.xf_number_formats[i + 1], "mm-dd-yy");
  }
  EXPECT_EQ(s.xf_number_formats[0], code);
  EXPECT_FALSE(s.xf_is_date[0]);
  EXPECT_TRUE(s.xf_is_date[1]);
  // Index 598 is the last one with the custom code, and resolving it must still give the full
  // text.
  EXPECT_EQ(resolve_style(s, 598).number_format, code);
}
