// Worksheet feature elements as written, where the exact markup matters or a
// reader would hide the difference.
#include <gtest/gtest.h>

#include "write/sheetfeatures.h"
#include "write_helpers.h"

using namespace movir::write;
using namespace movir::model;
using namespace movir::ooxml;
using movir::write::test_support::written;

namespace {

// The range is given as first row, first column, last row, last column, all counted from zero: {0,
// 0, 9, 2} is A1:C10.
AutoFilterSpec filter_with(std::vector<FilterColumnSpec> columns) {
  AutoFilterSpec f;
  f.range = {0, 0, 9, 2};
  f.columns = std::move(columns);
  return f;
}

}  // namespace

// Without the merges bit the element shrinks to its range, even with every other feature on; that
// bit alone is enough to bring the columns back.
TEST(SheetFeatures, AutoFilterColumnsNeedTheMergesBit) {
  FilterColumnSpec c;
  c.col_id = 1;
  const AutoFilterSpec f = filter_with({c});
  EXPECT_EQ(written([&](XmlBuf& o) { write_auto_filter(o, f, feature::kAll & ~feature::kMerges); }),
            "<autoFilter ref=\"A1:C10\"/>");
  EXPECT_EQ(written([&](XmlBuf& o) { write_auto_filter(o, f, feature::kMerges); }),
            "<autoFilter ref=\"A1:C10\"><filterColumn colId=\"1\" hiddenButton=\"0\" showButton=\"1\"/></autoFilter>");
  AutoFilterSpec cell;
  // A range whose two corners coincide is written as one cell, not as A1:A1.
  cell.range = {0, 0, 0, 0};
  EXPECT_EQ(written([&](XmlBuf& o) { write_auto_filter(o, cell, feature::kAll); }), "<autoFilter ref=\"A1\"/>");
}

TEST(SheetFeatures, FilterColumnBlankWithoutValues) {
  FilterColumnSpec c;
  // Setting blank, even to false, is what brings out the filters element; the column in the test
  // above leaves it alone and gets none.
  c.blank = false;
  c.hidden_button = true;
  c.show_button = false;
  EXPECT_EQ(written([&](XmlBuf& o) { write_auto_filter(o, filter_with({c}), feature::kAll); }),
            "<autoFilter ref=\"A1:C10\"><filterColumn colId=\"0\" hiddenButton=\"1\" showButton=\"0\">"
            "<filters blank=\"0\"/></filterColumn></autoFilter>");
}

TEST(SheetFeatures, LegacyPasswordHash) {
  // The empty password leaves the constant alone.
  EXPECT_EQ(legacy_password_hash(""), 0xCE4B);
  SheetProtectionSpec p;
  // An empty password still counts as given: its hash is written as four hex digits, not left out.
  p.password = "";
  EXPECT_NE(written([&](XmlBuf& o) { write_sheet_protection(o, p); }).find(" password=\"CE4B\" objects=\"0\""),
            std::string::npos);
  // A pre-hashed text is escaped, whatever it holds.
  p.password = "a\"b";
  // The flag skips hashing, so the text goes out as it stands apart from the escaping.
  p.already_hashed = true;
  EXPECT_NE(written([&](XmlBuf& o) { write_sheet_protection(o, p); }).find(" password=\"a&quot;b\""), std::string::npos);
  // Switching protection off drops the whole element, although a password is still set.
  p.sheet = false;
  EXPECT_EQ(written([&](XmlBuf& o) { write_sheet_protection(o, p); }), "");
}

// One block holds four kinds of rule, which come out in the order given. Unset optional fields
// leave no attribute, while values that are set to zero or false are written.
TEST(SheetFeatures, ConditionalFormatRules) {
  CfRuleSpec cell;
  cell.kind = CfRuleSpec::Kind::CellIs;
  cell.priority = 1;
  cell.operator_ = "greaterThan";
  // Zero is a valid index into the differential formats, so it must appear as dxfId="0" and not be
  // taken for "none".
  cell.dxf_id = 0;
  cell.formulas = {"5"};
  CfRuleSpec expr;
  expr.kind = CfRuleSpec::Kind::Expression;
  expr.priority = 2;
  expr.stop_if_true = false;
  // In element text only the ampersand and the angle bracket are escaped; the quotes stay as they
  // are.
  expr.formulas = {"A1<\"&\""};
  CfRuleSpec bar;
  bar.kind = CfRuleSpec::Kind::DataBar;
  bar.priority = 3;
  bar.show_value = false;
  // No colour is given, so the bar falls back to the default colour seen in the expected markup.
  bar.cfvos = {{"num", "50"}};
  CfRuleSpec icons;
  icons.kind = CfRuleSpec::Kind::IconSet;
  icons.priority = 4;
  icons.icon_set = "3Arrows";
  icons.reverse = true;
  const ConditionalFormatSpec block{"A1:A9", {cell, expr, bar, icons}};
  EXPECT_EQ(written([&](XmlBuf& o) { write_conditional_formats(o, block); }),
            "<conditionalFormatting sqref=\"A1:A9\">"
            "<cfRule type=\"cellIs\" priority=\"1\" operator=\"greaterThan\" dxfId=\"0\"><formula>5</formula></cfRule>"
            "<cfRule type=\"expression\" priority=\"2\" stopIfTrue=\"0\"><formula>A1&lt;\"&amp;\"</formula></cfRule>"
            "<cfRule type=\"dataBar\" priority=\"3\"><dataBar showValue=\"0\"><cfvo type=\"num\" val=\"50\" />"
            "<color rgb=\"00638EC6\" /></dataBar></cfRule>"
            "<cfRule type=\"iconSet\" priority=\"4\"><iconSet iconSet=\"3Arrows\" reverse=\"1\"></iconSet></cfRule>"
            "</conditionalFormatting>");
  // A block without rules writes nothing, not an empty element.
  EXPECT_EQ(written([&](XmlBuf& o) { write_conditional_formats(o, ConditionalFormatSpec{"A1", {}}); }), "");
}

// A validation without cells is left out and not counted, so the count is 1 for two specs. If
// nothing remains, the enclosing element goes too.
TEST(SheetFeatures, DataValidationsSkipEmptyRanges) {
  DataValidationSpec only2;
  only2.sqref = "B1";
  // The second formula is written even though the first is missing.
  only2.formula2 = "9";
  only2.allow_blank = true;
  DataValidationSpec none;
  EXPECT_EQ(written([&](XmlBuf& o) { write_data_validations(o, {none, only2}); }),
            "<dataValidations count=\"1\"><dataValidation sqref=\"B1\" showDropDown=\"0\" showInputMessage=\"0\""
            " showErrorMessage=\"0\" allowBlank=\"1\"><formula2>9</formula2></dataValidation></dataValidations>");
  EXPECT_EQ(written([&](XmlBuf& o) { write_data_validations(o, {none}); }), "");
}

// Of the four links, A1 has only a location and takes no id, A2 takes rId1 and its location is
// dropped, A3 leads nowhere and vanishes, and A4 takes rId2. The counter ends at 2, ready for the
// next relationship of the sheet.
TEST(SheetFeatures, HyperlinkIdsCountOnlyExternalLinks) {
  std::uint64_t counter = 0;
  XmlBuf out;
  const auto rels = write_hyperlinks(out,
                                     {{"A1", std::nullopt, "S!A2", std::nullopt},
                                      {"A2", "http://x/", "ignored", "go"},
                                      {"A3", std::nullopt, std::nullopt, std::nullopt},
                                      {"A4", "b.xlsx", std::nullopt, std::nullopt}},
                                     counter);
  EXPECT_EQ(out,
            "<hyperlinks><hyperlink ref=\"A1\" location=\"S!A2\"/><hyperlink ref=\"A2\" r:id=\"rId1\" display=\"go\"/>"
            "<hyperlink ref=\"A4\" r:id=\"rId2\"/></hyperlinks>");
  ASSERT_EQ(rels.size(), 2u);
  EXPECT_EQ(rels[1].target, "b.xlsx");
  EXPECT_EQ(rels[1].target_mode, "External");
  EXPECT_EQ(counter, 2u);
}

TEST(SheetFeatures, PageElements) {
  PageSetupSpec setup;
  // This flag has no attribute in pageSetup, so on its own it yields no element.
  setup.fit_to_page = true;
  EXPECT_EQ(written([&](XmlBuf& o) { write_page_setup(o, setup); }), "");
  setup.fit_to_width = 1;
  // A height of 0 differs from an unset one and is written; the negative paper size also passes
  // through unchanged.
  setup.fit_to_height = 0;
  setup.paper_size = -3;
  EXPECT_EQ(written([&](XmlBuf& o) { write_page_setup(o, setup); }),
            "<pageSetup paperSize=\"-3\" fitToWidth=\"1\" fitToHeight=\"0\"/>");
  HeaderFooterSpec hf;
  EXPECT_EQ(written([&](XmlBuf& o) { write_header_footer(o, hf); }), "");
  // Each filled section gets its own code, &L or &R, and the empty centre gets none. The ampersand
  // in the text is escaped for XML but not doubled.
  hf.header_left = "A & B";
  hf.header_right = "Page";
  EXPECT_EQ(written([&](XmlBuf& o) { write_header_footer(o, hf); }),
            "<headerFooter><oddHeader>&amp;LA &amp; B&amp;RPage</oddHeader></headerFooter>");
  // The breaks span columns 0 to 16383, the full width of a sheet counted from zero. The empty
  // column list writes no element.
  EXPECT_EQ(written([&](XmlBuf& o) { write_page_breaks(o, {10, 20}, {}); }),
            "<rowBreaks count=\"2\" manualBreakCount=\"2\"><brk id=\"10\" min=\"0\" max=\"16383\" man=\"1\"/>"
            "<brk id=\"20\" min=\"0\" max=\"16383\" man=\"1\"/></rowBreaks>");
  PrintOptionsSpec po;
  po.grid_lines = true;
  EXPECT_EQ(written([&](XmlBuf& o) { write_print_options(o, po); }), "<printOptions gridLines=\"1\"/>");
}
