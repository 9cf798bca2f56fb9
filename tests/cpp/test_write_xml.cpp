/*
 * Pins the exact text the XML writers produce for numbers, cell references, escaped strings, style
 * fragments and relationship records. A writer appends to an XmlBuf and the test compares the
 * result with a literal, so attribute order, the space before a closing slash and the omission of
 * unset values are all held fixed. Small wrappers supply the buffer for the number and escape
 * writers, while the style and relationship tests pass a lambda to written. The number layouts
 * recur in the fragments: font sizes and tints keep a decimal point, gradient angles and stops use
 * the compact form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "model/style.h"
#include "ooxml/xmlwrite.h"
#include "write_helpers.h"

using namespace movir::model;
using namespace movir::ooxml;
using movir::write::test_support::written;

namespace {
std::string float_text(double v) {
  XmlBuf b;
  write_float_text(b, v);
  return b;
}
std::string compact(double v) {
  XmlBuf b;
  write_compact_number(b, v);
  return b;
}
std::string esc(std::string_view s, bool attr) {
  XmlBuf b;
  escape_xml(b, s, attr);
  return b;
}
}  // namespace

// kk in the rows below is the place of the decimal point counted from the first significant digit:
// 12.34 has kk = 2, 0.001234 has kk = -2. From -4 to 16 the number is written out in full, and an
// integral one gets ".0" so that it still reads as a float. Outside that range the exponent form
// is used, with no plus sign, no padding and no forced ".0": 1e16 has kk = 17 and stays "1e16".
TEST(WriteFloatText, Layouts) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1234.0, "1234.0"},
      {1e15, "1000000000000000.0"},
      {9007199254740994.0, "9007199254740994.0"},  // integral, 16 digits before the point
      {1e16, "1e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {12.34, "12.34"},
      {1234567890123456.5, "1234567890123456.5"},  // kk = 16, not integral
      {12345678901234568.0, "1.2345678901234568e16"},  // integral but kk = 17
      {0.5, "0.5"},
      {0.001234, "0.001234"},
      {0.00001, "0.00001"},  // kk = -4
      {1e-6, "1e-6"},        // kk = -5
      {1.5e-7, "1.5e-7"},
      {1.234e20, "1.234e20"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(float_text(v), text) << v;
  // Non-finite values come out as words rather than as an error, and only infinity shows a sign
  // here.
  EXPECT_EQ(float_text(NAN), "NaN");
  EXPECT_EQ(float_text(INFINITY), "inf");
  EXPECT_EQ(float_text(-INFINITY), "-inf");
}

TEST(WriteFloatText, RandomDoublesReadBack) {
  // The fixed seed makes the engine yield the same sequence on each run, so a failing value can be
  // reproduced.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns, unlike random values from a range, reach the whole exponent range, both
    // signs and subnormals.
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, 8);
    // An exponent field of all ones means NaN or infinity, about 1 pattern in 2048, and those
    // texts are not meant to round-trip bit for bit.
    if (!std::isfinite(v)) continue;
    std::string t = float_text(v);
    double back = std::strtod(t.c_str(), nullptr);
    std::uint64_t back_bits;
    std::memcpy(&back_bits, &back, 8);
    // Comparing bits is stricter than comparing doubles: it also tells -0.0 from 0.0 and catches
    // an error in the last place.
    ASSERT_EQ(back_bits, bits) << t;
  }
}

// Integral values up to 2^53 are written as plain integers, and -0.0 loses its sign. Past that
// limit the float layout takes over: 9007199254740992 is 2^53 and has no point, while the next
// double, 9007199254740994, ends in ".0".
TEST(WriteCompactNumber, IntegersUpTo2Pow53) {
  const std::pair<double, const char*> cases[] = {{90.0, "90"},   {-45.0, "-45"}, {-0.0, "0"},
                                                 {0.5, "0.5"},   {1e20, "1e20"}, {9007199254740992.0, "9007199254740992"},
                                                 {9007199254740994.0, "9007199254740994.0"}};
  for (auto [v, text] : cases) EXPECT_EQ(compact(v), text) << v;
  EXPECT_EQ(compact(NAN), "NaN");
}

// Column letters are base 26 without a zero digit: 702 = 26*26 + 26 gives ZZ, and 703 = 1*676 +
// 1*26 + 1 gives AAA. Column 0 writes no letters and row 0 is written as it is. Nothing is clamped
// to the sheet size, so the largest 32-bit column still gets its seven letters.
TEST(WriteCellRef, ColumnsAndRows) {
  const std::tuple<std::uint32_t, std::uint32_t, const char*> cases[] = {
      {1, 1, "A1"},        {1, 26, "Z1"},       {1, 27, "AA1"},         {1, 702, "ZZ1"},
      {1, 703, "AAA1"},    {1, 16384, "XFD1"},  {1048576, 1, "A1048576"}, {5, 0, "5"},
      {0, 1, "A0"},        {1, 18279, "AAAA1"}, {1, 4294967295u, "MWLQKWU1"}};
  for (auto [r, c, text] : cases) {
    XmlBuf b;
    write_cell_ref(b, r, c);
    EXPECT_EQ(b, text) << r << "," << c;
  }
  // The arguments run first row, first column, last row, last column. A single cell is still
  // written with both ends.
  EXPECT_EQ(format_range_ref(1, 1, 1, 1), "A1:A1");
  EXPECT_EQ(format_range_ref(2, 1, 10, 4), "A2:D10");
}

TEST(TruncateCellText, CutsAtCharacters) {
  std::string exact(32767, 'a');
  // The limit is 32767 characters: a text of exactly that length passes whole, and one more
  // character is cut off.
  EXPECT_EQ(truncate_cell_text(exact).size(), 32767u);
  std::string over(32768, 'a');
  EXPECT_EQ(truncate_cell_text(over).size(), 32767u);
  std::string three;  // 20,000 characters of U+20AC, 60,000 bytes
  for (int i = 0; i < 20000; ++i) three += "\xE2\x82\xAC";
  // 60,000 bytes are well over 32767, yet nothing is cut, because the count is of characters and
  // not of bytes.
  EXPECT_EQ(truncate_cell_text(three).size(), three.size());
  std::string long_three;
  for (int i = 0; i < 40000; ++i) long_three += "\xE2\x82\xAC";
  // The cut falls after a whole character: 32767 * 3 = 98301 bytes remain of 120,000.
  EXPECT_EQ(truncate_cell_text(long_three).size(), 32767u * 3);
}

// Only attribute mode replaces the double quote. The apostrophe stays in both modes, so an
// attribute written this way has to be delimited by double quotes.
TEST(EscapeXml, BothModes) {
  const std::string text = "a<b&c\"d'e>f";
  EXPECT_EQ(esc(text, false), "a&lt;b&amp;c\"d'e&gt;f");
  EXPECT_EQ(esc(text, true), "a&lt;b&amp;c&quot;d'e&gt;f");
  // Long enough to pass through the word scan, specials in both halves.
  const std::string longer = "plain text here & more plain text <there> \"q\" done";
  EXPECT_EQ(esc(longer, true), "plain text here &amp; more plain text &lt;there&gt; &quot;q&quot; done");
}

// In a URI attribute, a character XML cannot carry is percent-encoded from its UTF-8 bytes, so
// U+FFFE becomes %EF%BF%BE. Tab, LF and CR become character references, and text that looks like
// an _xHHHH_ escape is left alone. Valid non-ASCII text passes through unchanged.
TEST(EscapeXml, UriAttributesUseEntitiesAndPercentEncodingNeverEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/a_x0041_b", "http://h/a_x0041_b"},
      {"http://h/?a=1&b=\"<2>\"", "http://h/?a=1&amp;b=&quot;&lt;2&gt;&quot;"},
      {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"x\x01y\x1F", "x%01y%1F"},
      {"\xEF\xBF\xBE.", "%EF%BF%BE."},
      {"caf\xC3\xA9 \xEF\xBF\xBD", "caf\xC3\xA9 \xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    XmlBuf b;
    escape_uri_attr(b, in);
    EXPECT_EQ(b, out) << in;
  }
}

TEST(EscapeXml, ForbiddenCharactersBecomeEscapes) {
  // An escape has exactly four hex digits, so _x00_ and _xZZZZ_ are ordinary text, while a literal
  // _x0041_ gets its first underscore written as _x005F_ and can be told from a real escape. In
  // the inputs, "a\x01" and "b" are separate literals because \x01b would be read as one hex
  // escape, and the NUL needs an explicit length because a C string would end there.
  const std::pair<std::string, std::string> cases[] = {
      {"a\x01" "b", "a_x0001_b"},
      {std::string("\0", 1), "_x0000_"},
      {"x\x1F", "x_x001F_"},
      {"\x0B\x0C", "_x000B__x000C_"},
      {"\xEF\xBF\xBE and \xEF\xBF\xBF", "_xFFFE_ and _xFFFF_"},
      {"\xEF\xBF\xBD ok", "\xEF\xBF\xBD ok"},  // U+FFFD stays
      {"0123456\xEF\xBF\xBE", "0123456_xFFFE_"},  // straddles the 8-byte word
      {"_x0041_ and _x00_ and _xZZZZ_", "_x005F_x0041_ and _x00_ and _xZZZZ_"},  // a literal escape is kept
  };
  for (const auto& [in, out] : cases) {
    // The inputs hold no quotes, tabs or line breaks, so both modes must agree.
    EXPECT_EQ(esc(in, false), out);
    EXPECT_EQ(esc(in, true), out);
  }
  // A parser reads a literal CR as LF, and in an attribute a literal tab, LF
  // or CR as a space: character references keep them. Element text keeps tab
  // and LF as they are.
  EXPECT_EQ(esc("tab\tlf\ncr\r del\x7F", false), "tab\tlf\ncr&#13; del\x7F");
  EXPECT_EQ(esc("tab\tlf\ncr\r del\x7F", true), "tab&#9;lf&#10;cr&#13; del\x7F");
  EXPECT_EQ(esc("a long text\r\nover two lines\tand a tab", true),
            "a long text&#13;&#10;over two lines&#9;and a tab");
  // The variant that returns a string follows the attribute rules: the quote and the line feed are
  // replaced too.
  EXPECT_EQ(escape_xml_string("n\x01\"&<>\n"), "n_x0001_&quot;&amp;&lt;&gt;&#10;");
  // A character that needs no escape adds nothing to the buffer. Of the seven calls, the plain
  // quote, the z and the line feed in text mode leave it as it was.
  XmlBuf b;
  escape_xml_char(b, 0x01, false);
  escape_xml_char(b, '"', false);
  escape_xml_char(b, '"', true);
  escape_xml_char(b, 'z', true);
  escape_xml_char(b, '\n', false);
  escape_xml_char(b, '\n', true);
  escape_xml_char(b, '\r', false);
  EXPECT_EQ(b, "_x0001_&quot;&#10;&#13;");
}

// Formula text and literal attributes leave _x0041_ as it stands, where escape_xml would write
// _x005F_x0041_. The other rules still hold: a CR becomes a reference in text, and tab, LF and the
// quote do so in an attribute.
TEST(EscapeXml, FormulaTextKeepsLiteralEscapes) {
  XmlBuf f;
  escape_formula_text(f, "\"a\r\nb\" & \"_x0041_\"");
  EXPECT_EQ(f, "\"a&#13;\nb\" &amp; \"_x0041_\"");
  XmlBuf a;
  escape_literal_attr(a, "x\ty\n_x0041_\"");
  EXPECT_EQ(a, "x&#9;y&#10;_x0041_&quot;");
}

// Here a character XML cannot carry disappears without a trace instead of turning into _x0001_,
// and a literal _x0041_ is not protected.
TEST(EscapeXml, PlainTextDropsWhatXmlCannotCarry) {
  const std::pair<std::string, std::string> cases[] = {
      {"t\x01itle \xEF\xBF\xBE_x0041_", "title _x0041_"},
      {"two\nlines\r", "two\nlines&#13;"},
      {"a<b & \"c\"", "a&lt;b &amp; \"c\""},
  };
  for (const auto& [in, out] : cases) {
    XmlBuf b;
    escape_plain_text(b, in, false);
    EXPECT_EQ(b, out) << in;
  }
  XmlBuf b;
  // The last argument selects attribute rules, so the tab and the quote become references while
  // \x02 is still dropped.
  escape_plain_text(b, "x\ty\x02\"", true);
  EXPECT_EQ(b, "x&#9;y&quot;");
}

// ---- Style fragments ---------------------------------------------------------------

TEST(StyleFragments, Colours) {
  // The colour is written as eight hex digits, alpha first, and leading zeros are kept, as the
  // 00FF0000 case further down shows.
  EXPECT_EQ(written([](XmlBuf& b) { write_color_attrs(ColorSpec::rgb(0xFFFF0000), "color", b); }), "<color rgb=\"FFFF0000\" />");
  EXPECT_EQ(written([](XmlBuf& b) { write_color_attrs(ColorSpec::theme(4, -0.25), "fgColor", b); }),
            "<fgColor theme=\"4\" tint=\"-0.25\" />");
  EXPECT_EQ(written([](XmlBuf& b) { write_color_attrs(ColorSpec::indexed(64), "bgColor", b); }), "<bgColor indexed=\"64\" />");
  EXPECT_EQ(written([](XmlBuf& b) { write_color_attrs(ColorSpec::theme(1, 1.0), "color", b); }), "<color theme=\"1\" tint=\"1.0\" />");
  // A tint of zero is left out, and -0.0 counts as zero although its bits differ.
  EXPECT_EQ(written([](XmlBuf& b) { write_color_attrs(ColorSpec::theme(1, -0.0), "color", b); }), "<color theme=\"1\" />");
  EXPECT_EQ(written([](XmlBuf& b) { write_color_attrs(ColorSpec::rgb(0x00FF0000), "color", b); }), "<color rgb=\"00FF0000\" />");
}

TEST(StyleFragments, Fonts) {
  FontSpec f;
  f.name = "Arial";
  f.size = 10.0;
  f.bold = true;
  f.color = ColorSpec::rgb(0xFF0000FF);
  // Elements come out in one fixed order whatever order the fields were set in: colour and size
  // follow the bold flag here.
  EXPECT_EQ(written([&](XmlBuf& b) { write_font_fragment(f, b); }),
            "<font><name val=\"Arial\" /><b val=\"1\" /><color rgb=\"FF0000FF\" /><sz val=\"10.0\" /></font>");
  // An unset field writes nothing, which leaves just the empty element.
  EXPECT_EQ(written([](XmlBuf& b) { write_font_fragment(FontSpec{}, b); }), "<font></font>");

  FontSpec def;  // the engine's default font
  def.name = "Calibri";
  def.size = 11.0;
  // A bold or italic flag set to false writes no element, the same as an unset one.
  def.bold = false;
  def.italic = false;
  def.color = ColorSpec::theme(1);
  def.family = 2;
  def.scheme = "minor";
  EXPECT_EQ(written([&](XmlBuf& b) { write_font_fragment(def, b); }),
            "<font><name val=\"Calibri\" /><family val=\"2\" /><color theme=\"1\" /><sz val=\"11.0\" /><scheme val=\"minor\" /></font>");

  FontSpec all;
  all.name = "A\"b";
  all.family = -1;
  all.charset = 0;
  all.italic = true;
  // Strike differs from bold and italic: an explicit false is written as val="0".
  all.strike = false;
  // These four are written as bare elements, with neither a val attribute nor a space before the
  // slash.
  all.outline = all.shadow = all.condense = all.extend = true;
  all.size = 10.5;
  all.underline = "double";
  all.vert_align = "superscript";
  EXPECT_EQ(written([&](XmlBuf& b) { write_font_fragment(all, b); }),
            "<font><name val=\"A&quot;b\" /><family val=\"-1\" /><charset val=\"0\" /><i val=\"1\" /><strike val=\"0\" />"
            "<outline/><shadow/><condense/><extend/><sz val=\"10.5\" /><u val=\"double\" /><vertAlign val=\"superscript\" /></font>");
}

TEST(StyleFragments, Fills) {
  FillSpec solid;
  solid.pattern_type = "solid";
  solid.fg_color = ColorSpec::rgb(0xFFFF0000);
  EXPECT_EQ(written([&](XmlBuf& b) { write_fill_fragment(solid, b); }),
            "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFF0000\" /></patternFill></fill>");
  FillSpec none;
  none.pattern_type = "none";
  EXPECT_EQ(written([&](XmlBuf& b) { write_fill_fragment(none, b); }), "<fill><patternFill patternType=\"none\" /></fill>");
  // A default FillSpec is a pattern fill with no type, so the inner element is still written.
  EXPECT_EQ(written([](XmlBuf& b) { write_fill_fragment(FillSpec{}, b); }), "<fill><patternFill /></fill>");
  FillSpec bg;
  bg.bg_color = ColorSpec::indexed(64);
  EXPECT_EQ(written([&](XmlBuf& b) { write_fill_fragment(bg, b); }), "<fill><patternFill><bgColor indexed=\"64\" /></patternFill></fill>");

  FillSpec lin;
  lin.kind = FillSpec::Kind::LinearGradient;
  // Degree and stop positions take the compact form, so 90 and 0.0 appear as "90" and "0".
  lin.degree = 90;
  lin.stops = {{ColorSpec::rgb(0xFFFFFFFF), 0.0}, {ColorSpec::rgb(0xFF000000), 1.0}};
  EXPECT_EQ(written([&](XmlBuf& b) { write_fill_fragment(lin, b); }),
            "<fill><gradientFill type=\"linear\" degree=\"90\"><stop position=\"0\"><color rgb=\"FFFFFFFF\" /></stop>"
            "<stop position=\"1\"><color rgb=\"FF000000\" /></stop></gradientFill></fill>");
  // With no stops the gradient keeps separate open and close tags, and an angle left at its
  // default is not written.
  FillSpec empty_lin;
  empty_lin.kind = FillSpec::Kind::LinearGradient;
  EXPECT_EQ(written([&](XmlBuf& b) { write_fill_fragment(empty_lin, b); }), "<fill><gradientFill type=\"linear\"></gradientFill></fill>");
  FillSpec path;
  path.kind = FillSpec::Kind::PathGradient;
  EXPECT_EQ(written([&](XmlBuf& b) { write_fill_fragment(path, b); }), "<fill><gradientFill type=\"path\"></gradientFill></fill>");
  path.left = path.right = path.top = path.bottom = 0.5;
  EXPECT_EQ(written([&](XmlBuf& b) { write_fill_fragment(path, b); }),
            "<fill><gradientFill type=\"path\" left=\"0.5\" right=\"0.5\" top=\"0.5\" bottom=\"0.5\"></gradientFill></fill>");
}

TEST(StyleFragments, Borders) {
  EXPECT_EQ(written([](XmlBuf& b) { write_border_fragment(BorderSpec{}, b); }), "<border />");
  BorderSpec diag;
  diag.diagonal_up = true;
  EXPECT_EQ(written([&](XmlBuf& b) { write_border_fragment(diag, b); }), "<border diagonalUp=\"1\" />");
  BorderSpec left;
  left.left = BorderSideSpec{"thin", std::nullopt};
  // An outline of false is written as "0", whereas the borders that leave it alone show no such
  // attribute.
  left.outline = false;
  EXPECT_EQ(written([&](XmlBuf& b) { write_border_fragment(left, b); }), "<border outline=\"0\"><left style=\"thin\" /></border>");
  BorderSpec bottom;
  bottom.bottom = BorderSideSpec{"medium", ColorSpec::rgb(0xFF000000)};
  // A side that is present but empty still writes its element, unlike a side that was never set.
  // Top comes before bottom although it is assigned later.
  bottom.top = BorderSideSpec{};
  EXPECT_EQ(written([&](XmlBuf& b) { write_border_fragment(bottom, b); }),
            "<border><top /><bottom style=\"medium\"><color rgb=\"FF000000\" /></bottom></border>");
}

TEST(StyleFragments, AlignmentAndProtection) {
  EXPECT_EQ(written([](XmlBuf& b) { write_alignment_fragment(AlignmentSpec{}, b); }), "<alignment />");
  AlignmentSpec a;
  a.horizontal = "center";
  a.vertical = "top";
  a.text_rotation = -45;
  // A wrap flag of false leaves no attribute, the same as an unset one.
  a.wrap_text = false;
  a.shrink_to_fit = true;
  a.indent = 2;
  a.relative_indent = -1;
  a.justify_last_line = true;
  a.reading_order = 1;
  EXPECT_EQ(written([&](XmlBuf& b) { write_alignment_fragment(a, b); }),
            "<alignment horizontal=\"center\" vertical=\"top\" textRotation=\"-45\" shrinkToFit=\"1\" indent=\"2\" "
            "relativeIndent=\"-1\" justifyLastLine=\"1\" readingOrder=\"1\" />");
  // Protection writes both flags in each case, false ones included.
  EXPECT_EQ(written([](XmlBuf& b) { write_protection_fragment(true, false, b); }), "<protection locked=\"1\" hidden=\"0\" />");
  EXPECT_EQ(written([](XmlBuf& b) { write_protection_fragment(false, true, b); }), "<protection locked=\"0\" hidden=\"1\" />");
}

TEST(StyleFragments, RichText) {
  RunProps bold;
  bold.bold = true;
  // A run without properties gets no rPr element, while a run with default-constructed RunProps
  // gets an empty one, as the single-run case below shows.
  std::vector<RichRun> runs = {{"Hello ", std::nullopt}, {"World", bold}};
  EXPECT_EQ(written([&](XmlBuf& b) { write_rich_text(runs, b); }),
            "<is><r><t xml:space=\"preserve\">Hello </t></r><r><rPr><b val=\"1\" /></rPr><t>World</t></r></is>");
  EXPECT_EQ(written([](XmlBuf& b) { write_rich_text({}, b); }), "<is></is>");
  EXPECT_EQ(written([](XmlBuf& b) { write_rich_text({{"x", RunProps{}}}, b); }), "<is><r><rPr></rPr><t>x</t></r></is>");

  RunProps all;
  // In a run the font name goes into rFont, where a font fragment uses name.
  all.font_name = "F\"";
  all.italic = true;
  all.strike = false;  // a false strike writes nothing in runs
  all.color = ColorSpec::theme(3);
  all.size = 9;
  all.underline = "single";
  all.vert_align = "subscript";
  EXPECT_EQ(written([&](XmlBuf& b) { write_rich_text({{"a&<\"", all}}, b); }),
            "<is><r><rPr><rFont val=\"F&quot;\" /><i val=\"1\" /><color theme=\"3\" /><sz val=\"9.0\" /><u val=\"single\" />"
            "<vertAlign val=\"subscript\" /></rPr><t>a&amp;&lt;\"</t></r></is>");

  // Only whitespace at either end of the text asks for xml:space. The inner blank of "x y" does
  // not, and neither does an empty text.
  const std::pair<const char*, bool> preserve[] = {{" x", true}, {"x\n", true}, {"\tx", true}, {"x y", false}, {"", false}};
  for (auto [text, kept] : preserve) {
    std::string out = written([&](XmlBuf& b) { write_rich_text({{text, std::nullopt}}, b); });
    EXPECT_EQ(out.find("xml:space") != std::string::npos, kept) << text;
  }
  // A form feed selects the preserve form and is itself written as an escape.
  EXPECT_EQ(written([](XmlBuf& b) { write_rich_text({{"\fx", std::nullopt}}, b); }),
            "<is><r><t xml:space=\"preserve\">_x000C_x</t></r></is>");
  // Run texts are not cut to the cell limit.
  std::string big(40000, 'r');
  EXPECT_GT(written([&](XmlBuf& b) { write_rich_text({{big, std::nullopt}}, b); }).size(), 40000u);
}

TEST(StyleRecords, EqualityFollowsFieldsAndBits) {
  FontSpec a, b;
  a.bold = false;
  EXPECT_FALSE(a == b);  // false differs from absent
  b.bold = false;
  EXPECT_TRUE(a == b);
  a.size = 0.0;
  b.size = -0.0;
  EXPECT_FALSE(a == b);  // compared by bit pattern
  b.size = 0.0;
  EXPECT_TRUE(a == b);
  FillSpec n1, n2;
  n1.kind = n2.kind = FillSpec::Kind::LinearGradient;
  // NaN never equals itself under ==, but the same bit pattern on both sides counts as equal here.
  n1.degree = n2.degree = NAN;
  EXPECT_TRUE(n1 == n2);
  BorderSpec e1, e2;
  // The engine_default mark takes part in equality, so two borders that agree in the rest remain
  // different.
  e1.engine_default = true;
  EXPECT_FALSE(e1 == e2);
}

TEST(Relationships, InternalAndExternalTargets) {
  // The short type name is appended to the officeDocument namespace, and the number becomes an
  // rId.
  EXPECT_EQ(written([](XmlBuf& b) { write_relationship(b, "image", "../media/a&b.png", 7); }),
            "<Relationship Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
            "Target=\"../media/a&amp;b.png\" Id=\"rId7\"/>");
  EXPECT_EQ(written([](XmlBuf& b) { write_relationship(b, "externalLinkPath", "book\".xlsx", 1, true); }),
            "<Relationship Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "externalLinkPath\" Target=\"book&quot;.xlsx\" TargetMode=\"External\" Id=\"rId1\"/>");
  // This opens the Relationships element and leaves it open, so the closing tag has to be written
  // after the entries.
  EXPECT_EQ(written(write_rels_open),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
  // Sheet lists write the Id first; an empty mode writes no TargetMode.
  EXPECT_EQ(written([](XmlBuf& b) {
              // This form takes the Id and the full type string verbatim instead of building them
              // from a number and a short name.
              write_relationship_with_id(b, "rId2", "t/hyperlink", "http://x?a=1&b=\"2\"", "External");
              write_relationship_with_id(b, "comments", "t/comments", "/xl/comments/comment1.xml");
            }),
            "<Relationship Id=\"rId2\" Type=\"t/hyperlink\" Target=\"http://x?a=1&amp;b=&quot;2&quot;\" "
            "TargetMode=\"External\"/><Relationship Id=\"comments\" Type=\"t/comments\" "
            "Target=\"/xl/comments/comment1.xml\"/>");
}
