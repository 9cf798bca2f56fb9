// The pieces of the editing save over hand-written parts: the sheet data
// overlay, the workbook and styles patches, signature removal and the edit log.
#include <gtest/gtest.h>

#include "edit/edits.h"
#include "edit/mutate.h"
#include "edit/sheetxml.h"
#include "edit/patch.h"
#include "inventory/signatures.h"
#include "write/style_engine.h"

namespace ov = movir::edit;
namespace md = movir::model;
namespace wr = movir::write;
using movir::inventory::strip_signature_overrides;
using movir::inventory::strip_signature_rels;

namespace {

// Keys are {row, column}, both 1-based. The cells are put straight into the map, so touched is set
// by hand to mark the sheet as edited.
ov::SheetEdits values(std::initializer_list<std::pair<ov::CellKey, md::CellValue>> cells) {
  ov::SheetEdits e;
  for (const auto& [k, v] : cells) e.cells.emplace(k, v);
  e.touched = true;
  return e;
}

// The overlay over a whole part's text; none when it has no sheet data.
std::optional<std::string> overlaid(std::string_view part, const ov::SheetEdits& edits,
                                    const ov::StyleIndexMap* styles) {
  // Splits the part, rewrites the data inside the split form and joins it again, so what surrounds
  // sheetData is carried through by the join. styles may be null when the edits hold values only.
  ov::SheetXml x = ov::split_sheet_xml(part);
  if (!ov::rewrite_sheet_data(x, edits, styles)) return std::nullopt;
  return ov::join_sheet_xml(x);
}

// The dimension in front and the pageMargins behind give each case something on both sides of the
// data that must survive.
std::string sheet(std::string_view dimension, std::string_view data) {
  return "<worksheet><dimension ref=\"" + std::string(dimension) + "\"/>" + std::string(data) + "<pageMargins/></worksheet>";
}

}  // namespace

struct OverlayCase {
  const char* name;
  std::string part;
  ov::SheetEdits edits;
  std::string expected;
};

class Overlay : public ::testing::TestWithParam<OverlayCase> {};

// Compares the whole part, so the dimension and the untouched rows are checked along with the
// edited cells. No style map is passed, as these edits set values only.
TEST_P(Overlay, MergesEditsIntoSheetData) {
  const auto& c = GetParam();
  auto out = overlaid(c.part, c.edits, nullptr);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, c.expected);
}

// An emptied cell keeps its s attribute but loses its type and value. Numbers written by an edit
// read 3.0, while an untouched 2 keeps its spelling. The dimension grows to take in new cells:
// A2:A5 becomes A2:A9 once row 9 exists. A row without numbers gets them only when it is edited:
// the second row is then written as r 2 with A2 and B2, while the first stays bare. Line breaks
// inside sheetData stay at its ends, and new rows go between them in row order.
INSTANTIATE_TEST_SUITE_P(
    SheetData, Overlay,
    ::testing::Values(
        OverlayCase{"ReplaceKeepsStyle",
                    sheet("A1:B2", "<sheetData><row r=\"2\"><c r=\"B2\" s=\"5\" t=\"s\"><v>0</v></c></row></sheetData>"),
                    values({{{2, 2}, md::CellValue::empty()}}),
                    sheet("A1:B2", "<sheetData><row r=\"2\"><c r=\"B2\" s=\"5\"/></row></sheetData>")},
        OverlayCase{"CellsInColumnOrder",
                    sheet("B1", "<sheetData><row r=\"1\"><c r=\"B1\"><v>2</v></c></row></sheetData>"),
                    values({{{1, 3}, md::CellValue::num(3)}, {{1, 1}, md::CellValue::num(1)}}),
                    sheet("A1:C1",
                          "<sheetData><row r=\"1\"><c r=\"A1\"><v>1.0</v></c><c r=\"B1\"><v>2</v></c><c "
                          "r=\"C1\"><v>3.0</v></c></row></sheetData>")},
        OverlayCase{"NewRowBetweenAndAfter",
                    sheet("A2:A5", "<sheetData>\n<row r=\"2\"/><row r=\"5\"/>\n</sheetData>"),
                    values({{{3, 1}, md::CellValue::num(3)}, {{9, 1}, md::CellValue::num(9)}}),
                    sheet("A2:A9",
                          "<sheetData>\n<row r=\"2\"/><row r=\"3\"><c r=\"A3\"><v>3.0</v></c></row><row "
                          "r=\"5\"/><row r=\"9\"><c r=\"A9\"><v>9.0</v></c></row>\n</sheetData>")},
        OverlayCase{"SelfClosingRowOpens", sheet("A1", "<sheetData><row r=\"4\" ht=\"20\"/></sheetData>"),
                    values({{{4, 4}, md::CellValue::boolean_value(true)}}),
                    sheet("A1:D4", "<sheetData><row r=\"4\" ht=\"20\"><c r=\"D4\" t=\"b\"><v>1</v></c></row></sheetData>")},
        OverlayCase{"UnnumberedRowsAndCells",
                    sheet("A1:B2", "<sheetData><row><c><v>1</v></c></row><row><c><v>2</v></c><c><v>3</v></c></row></sheetData>"),
                    values({{{2, 2}, md::CellValue::num(7)}}),
                    sheet("A1:B2",
                          "<sheetData><row><c><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\">"
                          "<v>7.0</v></c></row></sheetData>")},
        OverlayCase{"SelfClosingSheetData", sheet("A1", "<sheetData/>"), values({{{2, 1}, md::CellValue::str("x")}}),
                    sheet("A1:A2", "<sheetData><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>")},
        OverlayCase{"UnreadableDimensionStays", sheet("nonsense", "<sheetData></sheetData>"),
                    values({{{1, 1}, md::CellValue::num(1)}}),
                    sheet("nonsense", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1.0</v></c></row></sheetData>")}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the three places a style can land: a cell without s, a cell that already has one, and a
// cell that does not exist yet.
TEST(Overlay, StyleOnlyEditsPatchTheStyleAttribute) {
  ov::SheetEdits e;
  e.touched = true;
  // The style specs are left empty because the overlay takes the number to write from the map
  // below; the entry here only marks the cell as styled.
  e.styles[{1, 2}] = {};
  e.styles[{1, 3}] = {};
  e.styles[{1, 4}] = {};
  // Cell to final format index, already in the package's own numbering.
  const ov::StyleIndexMap map{{{1, 2}, 7}, {{1, 3}, 8}, {{1, 4}, 9}};
  const std::string part =
      sheet("A1:D1", "<sheetData><row r=\"1\"><c r=\"B1\" t=\"n\"><v>1</v></c><c r=\"C1\" s=\"3\"/></row></sheetData>");
  auto out = overlaid(part, e, &map);
  ASSERT_TRUE(out);
  // B1 gains s as its first attribute and keeps its value and type, C1 has 3 replaced by 8 in
  // place, and D1 is created with a style and no value.
  EXPECT_EQ(*out, sheet("A1:D1",
                        "<sheetData><row r=\"1\"><c s=\"7\" r=\"B1\" t=\"n\"><v>1</v></c><c r=\"C1\" s=\"8\"/><c "
                        "r=\"D1\" s=\"9\"/></row></sheetData>"));
}

// The master cell holds the only text of a shared formula; the members carry just the group's si.
// Overwriting the master would leave B2 with no formula, so B2 has to be given its own text first.
TEST(Overlay, OverwrittenSharedMasterLeavesMembersTheirOwnFormulas) {
  const std::string part = sheet(
      "A1:B3",
      "<sheetData><row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1*2</f><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"
      "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"1\"/></c></row></sheetData>");
  // Writes 9 over B1, the master of group 0.
  auto out = overlaid(part, values({{{1, 2}, md::CellValue::num(9)}}), nullptr);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("<c r=\"B1\"><v>9.0</v></c>"), std::string::npos) << *out;
  // A1*2 shifted down one row, from B1 to B2, reads A2*2. The cached value 4 stays, since the
  // formula's meaning did not change.
  EXPECT_NE(out->find("<c r=\"B2\"><f>A2*2</f><v>4</v></c>"), std::string::npos) << *out;
  // B3 lies inside the master's ref B1:B3 but belongs to group 1, so membership goes by si and not
  // by position.
  EXPECT_NE(out->find("<f t=\"shared\" si=\"1\"/>"), std::string::npos) << "another group stays";
}

// An edit needs a sheetData element to go into. Both a sheet without one and a sheet whose element
// is never closed give an empty result, so the caller learns that nothing was written.
TEST(Overlay, NoSheetDataGivesNone) {
  EXPECT_FALSE(overlaid("<worksheet/>", values({{{1, 1}, md::CellValue::num(1)}}), nullptr));
  EXPECT_FALSE(overlaid("<worksheet><sheetData>", values({{{1, 1}, md::CellValue::num(1)}}), nullptr));
}

// Dollar signs and lower case are accepted, corners given in reverse are put in order, and a
// single cell becomes a rectangle of one cell.
TEST(DimensionRef, Forms) {
  EXPECT_EQ(ov::parse_dimension_ref("A1:C3"), (ov::CellRect{1, 1, 3, 3}));
  EXPECT_EQ(ov::parse_dimension_ref("$C$3:a1"), (ov::CellRect{1, 1, 3, 3}));
  EXPECT_EQ(ov::parse_dimension_ref("B2"), (ov::CellRect{2, 2, 2, 2}));
  // Rows start at 1, so A0 is no cell. Whole rows such as 1:3 have no columns to fill a rectangle
  // with, and an empty text is refused too.
  EXPECT_FALSE(ov::parse_dimension_ref("A0"));
  EXPECT_FALSE(ov::parse_dimension_ref("1:3"));
  EXPECT_FALSE(ov::parse_dimension_ref(""));
}

// Cached results go while the formulas and plain constants stay. C1 keeps t="str" although its
// value is gone, and D1, which has neither formula nor value, is not touched.
TEST(StripFormulaValues, OnlyFormulaCellsLoseValues) {
  const std::string part =
      "<worksheet><sheetData><row><c r=\"A1\"><f>B1*2</f><v>4</v></c><c r=\"B1\"><v>2</v></c>"
      "<c r=\"C1\" t=\"str\"><f>\"a\"</f><v>a</v></c><c r=\"D1\"/></row></sheetData></worksheet>";
  EXPECT_EQ(ov::strip_formula_values(part),
            "<worksheet><sheetData><row><c r=\"A1\"><f>B1*2</f></c><c r=\"B1\"><v>2</v></c>"
            "<c r=\"C1\" t=\"str\"><f>\"a\"</f></c><c r=\"D1\"/></row></sheetData></worksheet>");
  // An empty result means that no cell held a formula, so the caller can keep the part it already
  // has.
  EXPECT_FALSE(ov::strip_formula_values("<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"));
}

struct CalcCase {
  const char* name;
  std::string workbook;
  std::optional<std::string> expected;  // none: unchanged
};

class FullCalc : public ::testing::TestWithParam<CalcCase> {};

// The outer result reports malformed input and the inner optional reports whether the text
// changed, so an already set flag comes back as success with no new text.
TEST_P(FullCalc, SetsTheFlagOnce) {
  auto r = ov::set_full_calc_on_load(GetParam().workbook);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Compares optional with optional: a case expecting none fails if any text is returned, even
  // text equal to the input.
  EXPECT_EQ(*r, GetParam().expected);
}

// An existing flag is overwritten in place, also when a line break and not a space stands before
// it; a calcPr without the flag gets it at the end of its start tag. With no calcPr at all, one is
// created where the schema's fixed child order allows it: after definedNames and before
// pivotCaches, before webPublishing, or, with neither present, just before the workbook's end tag.
INSTANTIATE_TEST_SUITE_P(
    Workbook, FullCalc,
    ::testing::Values(
        CalcCase{"AlreadySet", "<workbook><calcPr calcId=\"1\" fullCalcOnLoad=\"1\"/></workbook>", std::nullopt},
        CalcCase{"ZeroBecomesOne", "<workbook><calcPr fullCalcOnLoad=\"0\"/></workbook>",
                 "<workbook><calcPr fullCalcOnLoad=\"1\"/></workbook>"},
        CalcCase{"AfterLineBreak", "<workbook><calcPr calcId=\"1\"\n fullCalcOnLoad=\"0\"/></workbook>",
                 "<workbook><calcPr calcId=\"1\"\n fullCalcOnLoad=\"1\"/></workbook>"},
        CalcCase{"SelfClosing", "<workbook><calcPr calcId=\"1\"/></workbook>",
                 "<workbook><calcPr calcId=\"1\" fullCalcOnLoad=\"1\"/></workbook>"},
        CalcCase{"WithEndTag", "<workbook><calcPr calcId=\"1\"></calcPr></workbook>",
                 "<workbook><calcPr calcId=\"1\" fullCalcOnLoad=\"1\"></calcPr></workbook>"},
        CalcCase{"AfterDefinedNames", "<workbook><definedNames><definedName/></definedNames><pivotCaches/></workbook>",
                 "<workbook><definedNames><definedName/></definedNames><calcPr fullCalcOnLoad=\"1\"/><pivotCaches/></workbook>"},
        CalcCase{"BeforeWebPublishing", "<workbook><sheets/><webPublishing/><extLst/></workbook>",
                 "<workbook><sheets/><calcPr fullCalcOnLoad=\"1\"/><webPublishing/><extLst/></workbook>"},
        CalcCase{"BeforeEnd", "<workbook><sheets/></workbook>",
                 "<workbook><sheets/><calcPr fullCalcOnLoad=\"1\"/></workbook>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole message is compared, including the part's name. The cases are a calcPr tag that never
// ends, a workbook without an end tag to insert before, and a flag whose closing quote is missing
// although the tag itself ends.
TEST(FullCalc, MalformedWorkbooksFail) {
  EXPECT_EQ(ov::set_full_calc_on_load("<workbook><calcPr calcId=\"1\"").error().text(),
            "format error: unterminated <calcPr> tag in xl/workbook.xml");
  EXPECT_EQ(ov::set_full_calc_on_load("<workbook>").error().text(),
            "format error: xl/workbook.xml is missing </workbook>");
  EXPECT_EQ(ov::set_full_calc_on_load("<calcPr fullCalcOnLoad=\"0/>").error().text(),
            "format error: malformed fullCalcOnLoad in xl/workbook.xml");
}

namespace {

// The font is optional in a StyleSpec, so it has to be created before bold can be set. The rest of
// the spec is left at its defaults.
md::StyleSpec bold() {
  md::StyleSpec s;
  s.font.emplace().bold = true;
  return s;
}

}  // namespace

TEST(StylesPatch, AppendsAfterThePackagesOwnEntries) {
  // 2 fonts, 2 fills, 1 border, 3 cell formats: a new font lands at 2 and its
  // format at 3; fills and borders stay.
  const std::string styles =
      "<styleSheet><fonts count=\"2\"><font/><font><b/></font></fonts><fills count=\"2\"><fill/><fill/></fills>"
      "<borders count=\"1\"><border/></borders><cellXfs count=\"3\"><xf/><xf/><xf/></cellXfs></styleSheet>";
  wr::StyleEngine engine = wr::new_style_engine();
  // This index is in the engine's numbering. It means nothing to the package until map_cell_format
  // translates it.
  const std::uint32_t xf = wr::register_cell_style(engine, bold());
  ov::StylesPatch patch(styles, engine);
  // The package has formats 0 to 2, so the first one appended is 3.
  EXPECT_EQ(patch.map_cell_format(xf), 3u);
  const std::string out = patch.text();
  EXPECT_NE(out.find("<fonts count=\"3\">"), std::string::npos) << out;
  // The new format points at font 2, the appended one, while its fill and border point at the
  // package's existing entries at 0.
  EXPECT_NE(out.find("<cellXfs count=\"4\"><xf/><xf/><xf/><xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\" borderId=\"0\" />"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<fills count=\"2\"><fill/><fill/></fills><borders count=\"1\"><border/></borders>"),
            std::string::npos);
}

// Trusting the attributes would misplace the new entries: cellXfs claims 1 but holds 2, so the new
// format is 2 and the corrected count is 3.
TEST(StylesPatch, CountsChildrenNotCountAttributes) {
  // The counts lie (or are missing); positions follow the elements present.
  const std::string styles =
      "<styleSheet><fonts><font/><font/><font/></fonts><fills count=\"9\"><fill/><fill/></fills><borders/>"
      "<cellXfs count=\"1\"><xf/><xf/></cellXfs></styleSheet>";
  wr::StyleEngine engine = wr::new_style_engine();
  const std::uint32_t xf = wr::register_cell_style(engine, bold());
  ov::StylesPatch patch(styles, engine);
  EXPECT_EQ(patch.map_cell_format(xf), 2u);
  const std::string out = patch.text();
  // A fonts element that had no count is not given one. The new font comes fourth, at index 3, and
  // the format below refers to it as such.
  EXPECT_NE(out.find("<fonts><font/><font/><font/><font><b val=\"1\" /></font></fonts>"), std::string::npos) << out;
  EXPECT_NE(out.find("<cellXfs count=\"3\"><xf/><xf/><xf numFmtId=\"0\" fontId=\"3\""), std::string::npos) << out;
  // The empty borders element is opened and gets the engine's default border.
  EXPECT_NE(out.find("<borders><border"), std::string::npos) << out;
}

// A cell that receives a date needs a date format but should keep the rest of its look, so the
// patch appends a copy of the cell's format with another numFmtId.
TEST(StylesPatch, DatesTakeACopyOfAGeneralFormatWithTheDateFormat) {
  // Format 1 is bold and General, 2 has a number format of its own, 3 a
  // custom code that reads General.
  const std::string styles =
      "<styleSheet><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"General\"/></numFmts>"
      "<fonts count=\"2\"><font/><font><b/></font></fonts><fills count=\"2\"><fill/><fill/></fills>"
      "<borders count=\"1\"><border/></borders><cellXfs count=\"4\"><xf/><xf fontId=\"1\" applyFont=\"1\">"
      "<alignment horizontal=\"left\"/></xf><xf numFmtId=\"2\" applyNumberFormat=\"0\"/><xf numFmtId=\"164\"/>"
      "</cellXfs></styleSheet>";
  wr::StyleEngine engine = wr::new_style_engine();
  const std::uint32_t xf = wr::register_cell_style(engine, bold());
  ov::StylesPatch patch(styles, engine);
  EXPECT_EQ(patch.map_cell_format(xf), 4u);  // the engine's own comes first
  // The first argument is a format index in the package, the second the numFmtId its copy gets.
  EXPECT_EQ(patch.dated_cell_format(1, 14), 5u);
  EXPECT_EQ(patch.dated_cell_format(1, 14), 5u);  // made once
  EXPECT_EQ(patch.dated_cell_format(0, 22), 6u);
  // Format 0 with 22 was already made on the line above, so falling back to format 0 finds that
  // copy again and returns 6.
  EXPECT_EQ(patch.dated_cell_format(9, 22), 6u);  // an index the package lacks is format 0
  // Format 2 names a number format of its own, so it is left alone and the empty result says that
  // no copy is needed. Its applyNumberFormat of 0 makes no difference.
  EXPECT_EQ(patch.dated_cell_format(2, 14), std::nullopt);
  // Format 3 counts as General because the code declared under 164 is looked up; the id alone
  // would make it seem custom.
  EXPECT_EQ(patch.dated_cell_format(3, 14), 7u);
  const std::string out = patch.text();
  // Four original formats, one from the engine and three dated copies make 8. The repeated request
  // and the missing index 9 added nothing.
  EXPECT_NE(out.find("<cellXfs count=\"8\">"), std::string::npos) << out;
  // The copies follow the engine's format in the order they were first asked for. Each keeps its
  // source's attributes and its alignment child, and an existing numFmtId is replaced, not
  // repeated.
  EXPECT_NE(out.find("borderId=\"0\" /><xf numFmtId=\"14\" applyNumberFormat=\"1\" fontId=\"1\" applyFont=\"1\">"
                     "<alignment horizontal=\"left\"/></xf><xf numFmtId=\"22\" applyNumberFormat=\"1\"/>"
                     "<xf applyNumberFormat=\"1\" numFmtId=\"14\"/></cellXfs>"),
            std::string::npos)
      << out;
}

// Engine formats must not reuse an id the package has already given to another code.
TEST(StylesPatch, CustomNumberFormatsAreDeclaredAboveTheirIds) {
  const std::string styles =
      "<styleSheet><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0&quot;x&quot;\"/></numFmts>"
      "<fonts count=\"1\"><font/></fonts><fills count=\"2\"><fill/><fill/></fills><borders count=\"1\"><border/>"
      "</borders><cellXfs count=\"1\"><xf/></cellXfs></styleSheet>";
  wr::StyleEngine engine = wr::new_style_engine();
  md::StyleSpec fresh, known;
  // A code the package lacks, so it takes the next free id, 165.
  fresh.num_fmt = "0.000%";
  // The package stores this same code with its quotes as entities, so it must be unescaped before
  // comparing. The match reuses 164 and adds no second declaration.
  known.num_fmt = "0.0\"x\"";
  wr::register_cell_style(engine, fresh);
  wr::register_cell_style(engine, known);
  // The registered formats are written although map_cell_format was not called for either of them.
  const std::string out = ov::StylesPatch(styles, engine).text();
  EXPECT_NE(out.find("<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"0.0&quot;x&quot;\"/><numFmt "
                     "numFmtId=\"165\" formatCode=\"0.000%\"/></numFmts>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<xf numFmtId=\"165\""), std::string::npos);
  EXPECT_NE(out.find("<xf numFmtId=\"164\""), std::string::npos);

  // Without a numFmts element one is created before the fonts.
  const std::string bare = "<styleSheet><fonts count=\"1\"><font/></fonts><cellXfs count=\"1\"><xf/></cellXfs></styleSheet>";
  // The same engine serves a second patch over another package. Nothing is declared there, so
  // numbering starts at 164 and both codes are new: 0.000% had 165 before and gets 164 now.
  const std::string made = ov::StylesPatch(bare, engine).text();
  EXPECT_NE(made.find("<styleSheet><numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"0.000%\"/>"),
            std::string::npos)
      << made;
}

// Covers a package that has no styles part yet, which needs both a content type and a relationship
// from the workbook before the part can be found.
TEST(StylesPatch, NewPartDeclarations) {
  EXPECT_EQ(ov::declare_styles_content_type("<Types><Default Extension=\"xml\"/></Types>"),
            "<Types><Default Extension=\"xml\"/><Override PartName=\"/xl/styles.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>");
  // Already declared, so the result is empty and no second Override for the same part is written.
  EXPECT_FALSE(ov::declare_styles_content_type("<Types><Override PartName=\"/xl/styles.xml\"/></Types>"));
  // Ids rId1 and rId3 are taken. The new one follows the highest and is rId4; the gap at rId2 is
  // not filled.
  auto rels = ov::add_styles_relationship(
      "<Relationships><Relationship Id=\"rId1\" Target=\"a\"/><Relationship Id=\"rId3\" Target=\"b\"/></Relationships>");
  ASSERT_TRUE(rels);
  EXPECT_NE(rels->find("<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/styles\" Target=\"styles.xml\"/></Relationships>"),
            std::string::npos)
      << *rels;
  // Written under the root's prefix, as Python's ElementTree writes a part,
  // and under an Id no element holds.
  rels = ov::add_styles_relationship(
      "<ns0:Relationships xmlns:ns0=\"p\"><ns0:Relationship Id=\"rId1\" Target=\"a\"/><ns0:Relationship "
      "Id=\"rId2\"/></ns0:Relationships>");
  ASSERT_TRUE(rels);
  EXPECT_NE(rels->find("<ns0:Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/styles\" Target=\"styles.xml\"/></ns0:Relationships>"),
            std::string::npos)
      << *rels;
  // The content types follow the same rule: the new Override takes the prefix ns0 from the root,
  // since without it the element would fall outside the package's namespace.
  EXPECT_EQ(ov::declare_styles_content_type("<ns0:Types xmlns:ns0=\"t\"><ns0:Default Extension=\"xml\"/></ns0:Types>"),
            "<ns0:Types xmlns:ns0=\"t\"><ns0:Default Extension=\"xml\"/><ns0:Override PartName=\"/xl/styles.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></ns0:Types>");
  // A self-closing root has no end tag to insert before, so nothing is added and the caller gets
  // an empty result.
  EXPECT_FALSE(ov::add_styles_relationship("<Relationships xmlns=\"p\"/>"));
}

// r2 is matched across a line break and a tab between its attributes. r3 goes because its Target
// lies under _xmlsignatures, although its Type is unrelated, and it is removed through its
// separate end tag and in spite of its prefix. r4 stays although its Type mentions a digital
// signature.
TEST(Signatures, StripRelationships) {
  const std::string rels =
      "<Relationships>\n <Relationship Id=\"r1\" Type=\"x/officeDocument\" Target=\"xl/workbook.xml\"/>\n"
      " <Relationship Id=\"r2\"\n\tType=\"http://s/package/2006/relationships/digital-signature/origin\" "
      "Target=\"_xmlsignatures/origin.sigs\"/>\n"
      " <pr:Relationship Id=\"r3\" Type=\"x/other\" Target=\"_xmlsignatures/a.xml\"></pr:Relationship>\n"
      " <Relationship Id=\"r4\" Type=\"x/digital-signature/signature\" Target=\"docProps/x.xml\"/>\n</Relationships>";
  auto r = strip_signature_rels(rels);
  ASSERT_TRUE(r.ok());
  // Only the elements are cut. The spaces and line breaks around r2 and r3 remain, which is why
  // two lines holding just a space are expected here.
  EXPECT_EQ(*r,
            "<Relationships>\n <Relationship Id=\"r1\" Type=\"x/officeDocument\" Target=\"xl/workbook.xml\"/>\n \n \n"
            " <Relationship Id=\"r4\" Type=\"x/digital-signature/signature\" Target=\"docProps/x.xml\"/>\n</Relationships>");
  // A tag cut off before its closing bracket and an element without an end tag give different
  // messages, and both fail instead of removing up to the end of the text.
  EXPECT_EQ(strip_signature_rels("<Relationship Id=\"r1\"").error().text(),
            "format error: unterminated <Relationship> tag in .rels");
  EXPECT_EQ(strip_signature_rels("<Relationship Id=\"r1\">").error().text(),
            "format error: unterminated <Relationship> element in .rels");
}

// The extension sigs matches in any case, but it must match whole, so sig is kept. An Override
// goes by its PartName under /_xmlsignatures/, even with a line break after the element's name.
TEST(Signatures, StripDeclarations) {
  auto r = strip_signature_overrides(
      "<Types><Default Extension=\"SIGS\" ContentType=\"a\"/><Default Extension=\"sig\" ContentType=\"b\"/>"
      "<Override\nPartName=\"/_xmlsignatures/sig1.xml\" ContentType=\"c\"/><Override PartName=\"/xl/workbook.xml\"/></Types>");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "<Types><Default Extension=\"sig\" ContentType=\"b\"/><Override PartName=\"/xl/workbook.xml\"/></Types>");
  // A declaration has to be self-closing here. A separate end tag is an error even for an
  // extension that has nothing to do with signatures, unlike in strip_signature_rels, which
  // accepts that form.
  EXPECT_EQ(strip_signature_overrides("<Types><Default Extension=\"x\"></Default></Types>").error().text(),
            "format error: unterminated declaration element in [Content_Types].xml");
  EXPECT_EQ(strip_signature_overrides("<Types><Override").error().text(),
            "format error: unterminated declaration tag in [Content_Types].xml");
}

TEST(EditLog, RecordsInCallOrderAndDescribes) {
  ov::WorkbookEdits edits;
  // A count of 0 still creates the sheet's entry, but it records no operation and leaves touched
  // false.
  ov::record_sheet_edit(edits, "Data", ov::EditOp::shift(ov::EditOpKind::InsertRows, 3, 0));
  ASSERT_TRUE(edits.sheets.contains("Data"));
  EXPECT_FALSE(edits.sheets.at("Data").touched);
  ov::record_sheet_edit(edits, "Data", ov::EditOp::shift(ov::EditOpKind::InsertRows, 5, 2));
  ov::record_sheet_edit(edits, "Data", ov::EditOp::shift(ov::EditOpKind::DeleteCols, 1, 4));
  ov::EditOp move;
  move.kind = ov::EditOpKind::MoveRange;
  // Rows and columns 2 to 3, that is B2:C3. The offsets are still 0 at this point.
  move.first_row = move.first_col = 2;
  move.last_row = move.last_col = 3;
  ov::record_sheet_edit(edits, "data", move);  // both offsets 0: nothing
  EXPECT_FALSE(edits.sheets.at("data").touched);
  move.row_offset = 1;
  // The log keys sheets by their exact spelling, so data and Data are separate entries, and this
  // move does not show up among the operations read below.
  ov::record_sheet_edit(edits, "data", move);
  const auto& ops = edits.sheets.at("Data").ops;
  // Two operations, not three: the insert of 0 rows was dropped, and the remaining two keep the
  // order of the calls.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ov::describe_edit(ops[0]), "insert 2 row(s) at row 5");
  EXPECT_EQ(ov::describe_edit(ops[1]), "delete 4 column(s) starting at column 1");
  // Ranges in A1 form; the destination, or the offsets when it would leave the sheet.
  EXPECT_EQ(ov::describe_edit(edits.sheets.at("data").ops.at(0)), "move range B2:C3 to B3:C4");
  // Two rows up from row 2 would be row 0, which has no A1 form, so the text gives the offsets
  // instead of a destination.
  move.row_offset = -2;
  EXPECT_EQ(ov::describe_edit(move), "move range B2:C3 by rows=-2, cols=0");
  // Now the source itself has no A1 form, so the range is spelled out in plain numbers, and
  // describing a bad edit still gives a readable text.
  move.first_row = 0;
  EXPECT_EQ(ov::describe_edit(move), "move the range of rows 0 to 3 and columns 2 to 3 by rows=-2, cols=0");
}

// An exception that passes through a held guard may leave the edits half changed, so the state
// refuses later locks instead of handing out what was left behind.
TEST(EditLog, UnwindingPoisonsTheLock) {
  ov::EditState state{ov::WorkbookEdits{}};
  try {
    auto guard = state.lock();
    ASSERT_TRUE(guard);
    // Thrown while guard is alive, so its destructor runs during unwinding, and that is what marks
    // the state. A guard that ends normally is not covered by this test.
    throw std::runtime_error("cut off");
  } catch (const std::runtime_error&) {
  }
  // The exception has been caught and the guard is gone, yet the lock still comes back empty: the
  // mark outlives the handler.
  EXPECT_FALSE(state.lock());
}
