/*
 * Checks how styles become table indices and then markup. Registering a style interns its font,
 * border and number format, and an equal one registered later gets the index of the first; index 0
 * is the default. Order therefore matters within a test, because the expected numbers follow from
 * the registrations before them, while each test starts with an engine of its own. Most tests
 * check the returned indices first and then search the written XML for the same numbers. The last
 * one runs the pass that styles whole sheets through one engine.
 */
#include <gtest/gtest.h>

#include "write/style_engine.h"

using namespace movir::write;
using namespace movir::model;

namespace {
// A style that sets only the number format, so its other parts stay unset and fall back to the
// defaults or to a named style.
StyleSpec fmt(const char* code) {
  StyleSpec s;
  s.num_fmt = code;
  return s;
}
}  // namespace

TEST(StyleEngine, FreshEngineWritesDefaults) {
  StyleEngine e = new_style_engine();
  std::string xml = write_styles_xml(e);
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<numFmts count=\"0\"></numFmts>"
      "<fonts count=\"1\"><font><name val=\"Calibri\" /><family val=\"2\" /><color theme=\"1\" /><sz val=\"11.0\" />"
      "<scheme val=\"minor\" /></font></fonts>"
      "<fills count=\"2\"><fill><patternFill /></fill><fill><patternFill patternType=\"gray125\" /></fill></fills>"
      "<borders count=\"1\"><border><left /><right /><top /><bottom /><diagonal /></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" /></cellStyleXfs>"
      "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" pivotButton=\"0\" "
      "quotePrefix=\"0\" xfId=\"0\" /></cellXfs>"
      "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\" hidden=\"0\" /></cellStyles>"
      "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\" />"
      "<colors><indexedColors><rgbColor rgb=\"00000000\" /><rgbColor rgb=\"00FFFFFF\" /><rgbColor rgb=\"00FF0000\" />";
  // Only the start is compared in full; the long colour palette is covered by its last entry and
  // by a count of its entries.
  EXPECT_EQ(xml.substr(0, expected.size()), expected);
  EXPECT_NE(xml.find("<rgbColor rgb=\"00333333\" /></indexedColors></colors></styleSheet>"), std::string::npos);
  std::size_t colours = 0;
  // Stepping one character past each match keeps the search from finding the same entry again.
  for (std::size_t i = xml.find("<rgbColor"); i != std::string::npos; i = xml.find("<rgbColor", i + 1)) ++colours;
  EXPECT_EQ(colours, 64u);
}

TEST(StyleEngine, NumberFormats) {
  StyleEngine e = new_style_engine();
  // A built-in format returns its fixed id and is not stored, so the custom list stays empty.
  EXPECT_EQ(register_number_format(e, "0.00"), 2u);
  EXPECT_TRUE(e.custom_num_fmts.items.empty());
  // Custom ids begin at 164 and rise by one for each new format; asking for a known one again
  // returns its first id and uses up none.
  EXPECT_EQ(register_number_format(e, "0.000"), 164u);
  EXPECT_EQ(register_number_format(e, "0.0000"), 165u);
  EXPECT_EQ(register_number_format(e, "0.000"), 164u);
  // Id 44 is matched on the spelling without semicolons. The spelling with them on the next line
  // is a different text and gets the next custom id, 166.
  EXPECT_EQ(register_number_format(e, "_(\"$\"* #,##0.00_)_(\"$\"* \\(#,##0.00\\)_(\"$\"* \"-\"??_)_(@_)"), 44u);
  EXPECT_EQ(register_number_format(e, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"), 166u);
  // Quotes and ampersands are stored raw and escaped only when the attribute is written.
  EXPECT_EQ(register_number_format(e, "\"q\"&"), 167u);
  EXPECT_NE(write_styles_xml(e).find("<numFmt numFmtId=\"167\" formatCode=\"&quot;q&quot;&amp;\" /></numFmts>"),
            std::string::npos);
}

TEST(StyleEngine, CellStylesAndApplyAttributes) {
  StyleEngine e = new_style_engine();
  // A style that asks for nothing is the default format, so no entry is added.
  EXPECT_EQ(register_cell_style(e, StyleSpec{}), 0u);
  StyleSpec bold;
  bold.font = FontSpec{};
  bold.font->bold = true;
  const std::uint32_t b = register_cell_style(e, bold);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(register_cell_style(e, bold), b);
  // A font equal to the default font interns to font 0.
  StyleSpec calibri;
  // The font is copied from the engine itself so that it is equal in every field. The count below
  // stays at 2, the default and the bold one, and the new format differs only in its number
  // format.
  calibri.font = e.fonts.items[0];
  calibri.num_fmt = "0.00";
  register_cell_style(e, calibri);
  EXPECT_EQ(e.fonts.items.size(), 2u);
  StyleSpec wrap;
  wrap.alignment = AlignmentSpec{};
  // A value set to false still differs from an unset one. The format gets applyAlignment, although
  // the alignment element carries no attribute.
  wrap.alignment->wrap_text = false;  // not the empty alignment
  wrap.protection = CellProtectionSpec{false, false};
  wrap.quote_prefix = true;
  register_cell_style(e, wrap);
  StyleSpec plain_align;
  // An alignment and a protection left at their defaults count as no request, so this style falls
  // back to format 0.
  plain_align.alignment = AlignmentSpec{};
  plain_align.protection = CellProtectionSpec{};
  EXPECT_EQ(register_cell_style(e, plain_align), 0u);
  std::string xml = write_styles_xml(e);
  EXPECT_NE(xml.find("<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" applyFont=\"1\" pivotButton=\"0\" "
                     "quotePrefix=\"0\" xfId=\"0\" />"),
            std::string::npos);
  EXPECT_NE(xml.find("<xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\" "
                     "pivotButton=\"0\" quotePrefix=\"0\" xfId=\"0\" />"),
            std::string::npos);
  EXPECT_NE(xml.find("<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyAlignment=\"1\" "
                     "applyProtection=\"1\" pivotButton=\"0\" quotePrefix=\"1\" xfId=\"0\"><alignment />"
                     "<protection locked=\"0\" hidden=\"0\" /></xf>"),
            std::string::npos);
  // An input border never equals the engine's default border.
  StyleSpec bordered;
  bordered.border = BorderSpec{};
  // Five empty sides would be written just like the default border, and yet they make a second
  // entry.
  bordered.border->left = bordered.border->right = bordered.border->top = bordered.border->bottom =
      bordered.border->diagonal = BorderSideSpec{};
  EXPECT_NE(register_cell_style(e, bordered), 0u);
  EXPECT_EQ(e.borders.items.size(), 2u);
}

TEST(StyleEngine, NamedStyles) {
  StyleEngine e = new_style_engine();
  // Normal exists from the start. Registering it again returns 0 and changes nothing, whatever
  // format or built-in id comes along.
  EXPECT_EQ(register_named_style(e, "Normal", fmt("0.00"), 5), 0u);
  EXPECT_EQ(e.named_styles.size(), 1u);
  StyleSpec money = fmt("0.00");
  money.alignment = AlignmentSpec{};
  money.alignment->horizontal = "center";
  EXPECT_EQ(register_named_style(e, "Money", money, 3), 1u);
  EXPECT_EQ(e.borders.items.size(), 2u);  // no border given: the plain border is added
  // This style also needs the plain border and reuses the one added for Money, so the count stays
  // at 2. Without a built-in id its cellStyle has no builtinId attribute.
  EXPECT_EQ(register_named_style(e, "Other", StyleSpec{}, std::nullopt), 2u);
  EXPECT_EQ(e.borders.items.size(), 2u);
  // A known name returns its index and the new spec is ignored: the XML below still shows Money
  // centred with format 2.
  EXPECT_EQ(register_named_style(e, "Money", StyleSpec{}, std::nullopt), 1u);
  // A cell based on Money that keeps its number format, and one that changes it.
  StyleSpec keep;
  // Parts that the cell leaves unset come from Money: number format 2, border 1 and the centring.
  // Since the number format equals that of the base style, applyNumberFormat is left out.
  keep.named_style = "Money";
  StyleSpec change = fmt("0%");
  change.named_style = "Money";
  StyleSpec unknown = fmt("0");
  // An unknown name is no error; the cell is simply based on style 0.
  unknown.named_style = "Nope";
  const auto k = register_cell_style(e, keep);
  const auto c = register_cell_style(e, change);
  const auto u = register_cell_style(e, unknown);
  EXPECT_EQ(e.cell_xfs.items[k].xf_id, 1u);
  EXPECT_EQ(e.cell_xfs.items[u].xf_id, 0u);
  std::string xml = write_styles_xml(e);
  EXPECT_NE(xml.find("<xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"1\" applyAlignment=\"1\" pivotButton=\"0\" "
                     "quotePrefix=\"0\" xfId=\"1\"><alignment horizontal=\"center\" /></xf>"),
            std::string::npos);
  EXPECT_NE(xml.find("<xf numFmtId=\"9\" fontId=\"0\" fillId=\"0\" borderId=\"1\" applyNumberFormat=\"1\" "
                     "applyAlignment=\"1\""),
            std::string::npos);
  // One base format per named style, in order of registration, so the xfId of each cellStyle is a
  // position in this list.
  EXPECT_NE(xml.find("<cellStyleXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" />"
                     "<xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"1\" applyAlignment=\"1\">"
                     "<alignment horizontal=\"center\" /></xf><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" />"),
            std::string::npos);
  EXPECT_NE(xml.find("<cellStyle name=\"Money\" xfId=\"1\" builtinId=\"3\" hidden=\"0\" />"
                     "<cellStyle name=\"Other\" xfId=\"2\" hidden=\"0\" />"),
            std::string::npos);
  (void)c;
}

TEST(StyleEngine, Dxfs) {
  StyleEngine e = new_style_engine();
  // An empty differential format gets no id, so a rule without formatting refers to nothing.
  EXPECT_FALSE(register_dxf(e, DxfSpec{}).has_value());
  DxfSpec red;
  red.font = FontSpec{};
  red.font->color = ColorSpec::rgb(0xFFFF0000);
  red.fill = FillSpec{};
  red.fill->pattern_type = "solid";
  // Three rules carry the same format. The first two share entry 0, and the data bar gets no id
  // because its kind does not take one.
  std::vector<CfRuleSpec> rules(3);
  rules[0].kind = CfRuleSpec::Kind::CellIs;
  rules[0].dxf = red;
  rules[1].kind = CfRuleSpec::Kind::Expression;
  rules[1].dxf = red;
  rules[2].kind = CfRuleSpec::Kind::DataBar;
  rules[2].dxf = red;
  register_rule_dxfs(rules, e);
  EXPECT_EQ(rules[0].dxf_id, 0u);
  EXPECT_EQ(rules[1].dxf_id, 0u);
  EXPECT_FALSE(rules[2].dxf_id.has_value());
  // The dxfs element has to stand between cellStyles and tableStyles, as the schema fixes the
  // order of these parts.
  EXPECT_NE(write_styles_xml(e).find("</cellStyles><dxfs count=\"1\"><dxf><font><color rgb=\"FFFF0000\" /></font>"
                                     "<fill><patternFill patternType=\"solid\" /></fill></dxf></dxfs><tableStyles"),
            std::string::npos);
}

TEST(StyleEngine, StylePass) {
  StyleEngine e = new_style_engine();
  std::vector<SheetModel> sheets{new_sheet_model("A"), new_sheet_model("B")};
  // The format of an unstyled date depends on its time part: a whole day gets 14, and 45000.5,
  // which is noon, gets 22.
  place_cell_value(sheets[0], 1, 1, CellValue::date_time(45000.0));
  place_cell_value(sheets[0], 2, 1, CellValue::date_time(45000.5));
  place_cell_value(sheets[0], 4, 1, CellValue::num(1));
  place_cell_value(sheets[1], 1, 1, CellValue::date_time(1.0));
  // At this point index 2 is row 4, since row 3 does not exist yet. After the pass the same cell
  // is found at index 3.
  sheets[0].rows[2].cells[0].style_spec = StyleSpec{};  // registers to 0: no style
  // Row requests name a row by its number, and the pass creates row 3 to hold the style. The empty
  // request for row 1 leaves that row without one.
  sheets[0].row_style_requests.push_back({3, fmt("0.00")});
  sheets[0].row_style_requests.push_back({1, StyleSpec{}});
  sheets[0].col_dims.push_back(ColumnDimSpec{});
  // Column requests name a position in col_dims, which has a single entry here, so only position 0
  // can be served.
  sheets[0].col_style_requests.push_back({0, fmt("0%")});
  sheets[0].col_style_requests.push_back({5, fmt("0.0%")});  // past the dims: dropped unregistered
  assign_cell_styles(e, sheets);
  const auto& rows = sheets[0].rows;
  ASSERT_EQ(rows.size(), 4u);  // row 3 inserted at its sorted place
  EXPECT_EQ(rows[2].row, 3u);
  EXPECT_TRUE(rows[2].style.has_value());
  EXPECT_FALSE(rows[0].style.has_value());
  EXPECT_TRUE(sheets[0].col_dims[0].style.has_value());
  const auto date_xf = *rows[0].cells[0].style;
  EXPECT_EQ(e.cell_xfs.items[date_xf].num_fmt_id, 14u);
  EXPECT_EQ(e.cell_xfs.items[*rows[1].cells[0].style].num_fmt_id, 22u);
  EXPECT_FALSE(rows[3].cells[0].style.has_value());
  // All sheets go through one engine, so equal dates on different sheets share one cell format.
  EXPECT_EQ(*sheets[1].rows[0].cells[0].style, date_xf);
  EXPECT_TRUE(sheets[0].row_style_requests.empty());
  // The format of the dropped column request would have shown up here had it been registered.
  EXPECT_TRUE(e.custom_num_fmts.items.empty());
  EXPECT_NE(write_styles_xml(e).find("<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
                                     "applyNumberFormat=\"1\" pivotButton=\"0\" quotePrefix=\"0\" xfId=\"0\" />"),
            std::string::npos);
}
