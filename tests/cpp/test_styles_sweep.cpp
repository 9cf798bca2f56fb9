// Damaged input: every prefix and random byte changes of a realistic styles
// part and sheet tail must still give a usable style sheet or rule list. Run
// under the sanitizer build, this catches reads outside the part.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "turbo/meta/condfmt.h"
#include "turbo/styles/styles.h"

using namespace movir::turbo;

namespace {

// The raw literal ends at the first closing parenthesis followed by a double quote, so text added
// here must not hold that pair. The tests below pin its counts, indexes and names; the third cell
// format points at the style named Good, and the fourth uses number format 14, which the part does
// not define.
const std::string kStyles = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd;@"/><numFmt numFmtId="165" formatCode="&quot;$&quot;#,##0.00"/></numFmts><fonts count="3"><font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/><scheme val="minor"/></font><font><b/><i val="0"/><u val="double"/><sz val="14"/><color rgb="FFFF0000"/><name val="Arial &amp; Co"/></font><font><sz val="9"/><color indexed="10"/><name val="Tahoma"/></font></fonts><fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill><fill><patternFill patternType="solid"><fgColor theme="4" tint="-0.249977111117893"/><bgColor indexed="64"/></patternFill></fill></fills><borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border><border diagonalUp="1"><left style="thin"><color auto="1"/></left><right style="medium"><color rgb="FF00FF00"/></right><top style="dashed"/><bottom style="double"><color theme="3"/></bottom><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="164" fontId="1" fillId="2" borderId="1" xfId="0" applyNumberFormat="1"><alignment horizontal="center" vertical="top" wrapText="1" textRotation="45" indent="2"/><protection locked="0" hidden="1"/></xf><xf numFmtId="165" fontId="2" fillId="0" borderId="0" xfId="1"/><xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs><cellStyles count="2"><cellStyle name="Normal" xfId="0" builtinId="0"/><cellStyle name="Good" xfId="1" builtinId="26"/></cellStyles><dxfs count="2"><dxf><font><b/><color rgb="FF9C0006"/></font><fill><patternFill><bgColor rgb="FFFFC7CE"/></patternFill></fill></dxf><dxf><numFmt numFmtId="166" formatCode="0.0"/><border><left style="thin"/></border></dxf></dxfs><tableStyles count="0" defaultTableStyle="TableStyleMedium2"/><colors><indexedColors><rgbColor rgb="FF000000"/><rgbColor rgb="FFFFFFFF"/></indexedColors></colors></styleSheet>)";

// Starts at the merged cells, with no worksheet start tag before them: the rule parser is handed a
// fragment. The six rules stand in an order that differs from their priorities (3, 2, 4, 5, 6, 1).
const std::string kTail = R"(<mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells><conditionalFormatting sqref="A1:A10 C1:C10"><cfRule type="cellIs" dxfId="0" priority="3" operator="between"><formula>1</formula><formula>$B$1&amp;"x"</formula></cfRule><cfRule type="top10" dxfId="1" priority="2" rank="5" percent="1" bottom="0"/></conditionalFormatting><conditionalFormatting sqref="D1:D9"><cfRule type="colorScale" priority="4"><colorScale><cfvo type="min"/><cfvo type="percentile" val="50"/><cfvo type="max"/><color rgb="FFF8696B"/><color rgb="FFFFEB84"/><color theme="4" tint="0.5"/></colorScale></cfRule><cfRule type="dataBar" priority="5"><dataBar minLength="0" maxLength="100"><cfvo type="min"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar></cfRule><cfRule type="iconSet" priority="6"><iconSet iconSet="3Arrows" showValue="0"><cfvo type="percent" val="0"/><cfvo type="percent" val="33"/><cfvo type="percent" val="67" gte="0"/></iconSet></cfRule><cfRule type="expression" priority="1" stopIfTrue="1"><formula>MOD(ROW(),2)=0</formula></cfRule></conditionalFormatting><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)";

// Must return void, since a failing ASSERT leaves the enclosing function. It leaves only this one,
// so a sweep carries on with its next input.
void check_styles(std::string_view text) {
  // The parser has no error result, so even empty text must come back as a sheet with at least one
  // entry in each list checked here.
  const StyleSheet s = parse_styles_xml(text);
  ASSERT_FALSE(s.fonts.empty());
  ASSERT_FALSE(s.fills.empty());
  ASSERT_FALSE(s.borders.empty());
  ASSERT_FALSE(s.cell_xfs.empty());
  ASSERT_EQ(s.xf_number_formats.size(), s.cell_xfs.size());
  ASSERT_EQ(s.xf_is_date.size(), s.cell_xfs.size());
  bool has_xf0 = false;
  // Must hold even when the text is cut before its cellStyles element, so the parser has to supply
  // a style for format 0 itself.
  for (const auto& st : s.cell_styles) has_xf0 = has_xf0 || st.xf_id == 0;
  ASSERT_TRUE(has_xf0);
  // Runs one past the last index on purpose: with four formats, i goes from 0 to 4, and
  // resolve_style must cope with 4 too.
  for (std::uint32_t i = 0; i <= s.cell_xfs.size(); ++i) (void)resolve_style(s, i);
}

void check_rules(std::string_view text) {
  // An empty list passes, since damage may cost any rule; a range text longer than the whole input
  // could not have come from it.
  for (const CfRule& r : parse_conditional_formats(text)) ASSERT_LE(r.sqref.size(), text.size());
}

// Runs `check` on an exact-size heap copy, so that the sanitizer sees any
// read past the end (a std::string would carry a terminating NUL).
template <class Fn>
void on_exact_copy(std::string_view text, Fn&& check) {
  // For an empty prefix this is a zero-length array, where reading even one byte is out of bounds.
  std::unique_ptr<char[]> buf(new char[text.size()]);
  std::copy(text.begin(), text.end(), buf.get());
  // The buffer dies when this function returns, so check must not keep the view or anything
  // pointing into it.
  check(std::string_view(buf.get(), text.size()));
}

// Copies of `text` with a few bytes replaced, biased towards markup bytes.
template <class Fn>
void flip_sweep(const std::string& text, Fn&& check) {
  // A fixed seed makes a failing round come up again on the next run.
  std::mt19937 rng(20261214);
  const char markup[] = {'<', '>', '/', '"', ' ', '=', '&', ';', '\t', '\0', '\xff', 'a'};
  // Needs a non-empty text: a size of 0 would wrap around to the largest index.
  std::uniform_int_distribution<std::size_t> pos(0, text.size() - 1);
  std::uniform_int_distribution<int> count(1, 6);
  // Twice the array's length makes half the draws markup: of 0 to 23, 0 to 11 pick from the array
  // and the rest give a random byte.
  std::uniform_int_distribution<int> which(0, sizeof(markup) * 2 - 1);
  for (int round = 0; round < 3000; ++round) {
    // Each round starts from the intact text, so at most six bytes differ; the length never
    // changes.
    std::string copy = text;
    for (int n = count(rng); n > 0; --n) {
      const int w = which(rng);
      copy[pos(rng)] = w < static_cast<int>(sizeof(markup)) ? markup[w] : static_cast<char>(rng());
    }
    on_exact_copy(copy, check);
  }
}

}  // namespace

TEST(DamagedStyles, EveryPrefix) {
  for (std::size_t n = 0; n <= kStyles.size(); ++n) {
    on_exact_copy(std::string_view(kStyles).substr(0, n), check_styles);
  }
}

TEST(DamagedStyles, ByteChanges) { flip_sweep(kStyles, check_styles); }

// The sweeps would also pass for a parser that always returned defaults; this shows that the
// intact text is really read.
TEST(DamagedStyles, FullPartReadsAsWritten) {
  const StyleSheet s = parse_styles_xml(kStyles);
  EXPECT_EQ(s.fonts.size(), 3u);
  EXPECT_EQ(s.fills.size(), 3u);
  EXPECT_EQ(s.borders.size(), 2u);
  EXPECT_EQ(s.cell_xfs.size(), 4u);  // the cellStyleXfs entry is not read
  EXPECT_EQ(s.dxfs.size(), 2u);
  // Formats 164 (a date pattern) and the built-in 14 count as dates; 0 and 165 (an amount) do not.
  EXPECT_EQ(s.xf_is_date, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(resolve_style(s, 1).font.name, "Arial & Co");
  // The name comes through xfId: format 2 has xfId 1, which the second cellStyle names.
  EXPECT_EQ(resolve_style(s, 2).name, "Good");
}

TEST(DamagedSheetTail, EveryPrefix) {
  for (std::size_t n = 0; n <= kTail.size(); ++n) {
    on_exact_copy(std::string_view(kTail).substr(0, n), check_rules);
  }
}

TEST(DamagedSheetTail, ByteChanges) { flip_sweep(kTail, check_rules); }

// Guards against a parser that finds nothing, which check_rules would accept.
TEST(DamagedSheetTail, FullTailReadsAsWritten) {
  const auto rules = parse_conditional_formats(kTail);
  // Two rules from the first block and four from the second. Stops here on a mismatch, as the
  // lines below index up to 5.
  ASSERT_EQ(rules.size(), 6u);
  EXPECT_EQ(rules[0].formulas, (std::vector<std::string>{"1", "$B$1&\"x\""}));
  EXPECT_EQ(rules[1].rank, 5);
  EXPECT_EQ(rules[2].color_scale->colors.size(), 3u);
  EXPECT_EQ(rules[3].data_bar->max_length, 100u);
  EXPECT_EQ(rules[4].icon_set->cfvos.size(), 3u);
  // The rule with priority 1 is still last, so the list keeps document order.
  EXPECT_EQ(rules[5].stop_if_true, true);
}
