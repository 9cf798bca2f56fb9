/*
 * Covers the parts that tie a package together: the workbook, the relationship files, the content
 * types, the document properties and the text form of ranges. The workbook and its relationship
 * file must agree on ids, which are not looked up but counted in a fixed order: worksheets, chart
 * sheets, external links, styles, theme, shared strings if there are any, then pivot caches. A
 * change to that order has to be made on both sides. The tests compare exact pieces of the output
 * and share no state.
 */
#include <gtest/gtest.h>

#include "write/docprops.h"
#include "write/rels.h"
#include "write/workbook.h"
#include "write_helpers.h"

using namespace movir::write;
using namespace movir::model;
using movir::write::test_support::between;

TEST(WorkbookPartWriter, SheetsAndExternalReferences) {
  WorkbookModel m = default_workbook_model();
  m.external_links = {{"a.xlsx"}, {"b.xlsx"}};
  // The number beside each name is its visibility: 0 visible, 1 hidden, 2 very hidden. Three
  // worksheets take rId1 to rId3 and the chart sheet rId4, so the two external links start at
  // rId5.
  std::string xml = write_workbook_xml(m, {{"A", 0}, {"B&\"", 1}, {"V", 2}}, {"C"}, {}, {});
  EXPECT_EQ(between(xml, "<sheets>", "</sheets>"),
            "<sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"B&amp;&quot;\" sheetId=\"2\" state=\"hidden\" "
            "r:id=\"rId2\"/><sheet name=\"V\" sheetId=\"3\" state=\"veryHidden\" r:id=\"rId3\"/>"
            "<sheet name=\"C\" sheetId=\"4\" r:id=\"rId4\"/>");
  EXPECT_EQ(between(xml, "<externalReferences>", "</externalReferences>"),
            "<externalReference r:id=\"rId5\"/><externalReference r:id=\"rId6\"/>");
  EXPECT_NE(xml.find("<workbookPr/><bookViews><workbookView activeTab=\"0\"/></bookViews>"), std::string::npos);
  EXPECT_NE(xml.find("<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>"), std::string::npos);
  // Without any names the element is left out altogether.
  EXPECT_EQ(xml.find("definedNames"), std::string::npos);
  m.date1904 = true;
  m.lock_structure = true;
  EXPECT_NE(write_workbook_xml(m, {{"A", 0}}, {}, {}, {}).find(
                "<workbookPr date1904=\"1\"/><workbookProtection lockStructure=\"1\"/>"),
            std::string::npos);
}

TEST(WorkbookPartWriter, DefinedNames) {
  WorkbookModel m = default_workbook_model();
  // The apostrophe must be doubled inside a quoted sheet name, so references to this sheet read
  // 'Q1''s'!.
  m.sheets[0].name = "Q1's";
  m.sheets[0].auto_filter = AutoFilterSpec{{0, 0, 9, 2}, {}};
  m.sheets[0].print_area = "A1:D20";
  m.sheets[0].print_titles = "1:3";
  // Print_Area is a built-in name and gets the _xlnm. prefix; the entry after it keeps the name it
  // was given.
  m.defined_names.push_back({"Print_Area", "Sheet!$A$1", std::nullopt, false});
  m.defined_names.push_back({"print_area", "1", 2, true});
  // The quote is escaped in the name, which is an attribute, but not in the value, which is
  // element text.
  m.defined_names.push_back({"a\"b&", "\"x\"&<", std::nullopt, false});
  // Names from the model come first, followed by those derived from the sheet: the hidden filter
  // range, the print titles and the print area. The derived ones are tied to the sheet by its
  // position, 0.
  std::string xml = write_workbook_xml(m, {{"Q1's", 0}}, {}, {}, {});
  EXPECT_EQ(between(xml, "<definedNames>", "</definedNames>"),
            "<definedName name=\"_xlnm.Print_Area\">Sheet!$A$1</definedName>"
            "<definedName name=\"print_area\" localSheetId=\"2\" hidden=\"1\">1</definedName>"
            "<definedName name=\"a&quot;b&amp;\">\"x\"&amp;&lt;</definedName>"
            "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">'Q1''s'!$A$1:$C$10</definedName>"
            "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">'Q1''s'!$1:$3</definedName>"
            "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">'Q1''s'!$A$1:$D$20</definedName>");
}

TEST(WorkbookPartWriter, DefinedRanges) {
  // Each case holds the text, whether it is meant for print titles, and the result. An area
  // without a sheet gets "S", one that names a sheet keeps it, and a comma inside a quoted name
  // does not split the list. Text that does not parse is returned unchanged for titles; otherwise
  // it is forced into a cell form.
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"A:D", false, "'S'!$A:$D"},
      {"1:3", true, "'S'!$1:$3"},
      {"A1:B2,D1:E2", false, "'S'!$A$1:$B$2,'S'!$D$1:$E$2"},
      {"$A$1:D20", false, "'S'!$A$1:$D$20"},
      {"b3", false, "'S'!$B$3"},
      {"Sheet1!A1:B2", false, "'Sheet1'!$A$1:$B$2"},
      {"'My ''Q'''!A1", true, "'My ''Q'''!$A$1"},
      {"'a,b'!A1,C2", false, "'a,b'!$A$1,'S'!$C$2"},
      // Texts that are no areas keep the older forms.
      {"Named_Range", false, "'S'!$NAMED$1"},
      {"A1:B2 junk", true, "A1:B2 junk"},
      {"XFE1", true, "XFE1"},
  };
  for (auto [text, titles, expected] : cases) EXPECT_EQ(defined_range_value(text, "S", titles), expected) << text;
  // The strict parser takes a whole list or nothing: a lone column, a mix of cell and column, an
  // empty text, a trailing comma and a row past 1048576 are all refused.
  EXPECT_FALSE(parse_defined_areas("A").has_value());
  EXPECT_FALSE(parse_defined_areas("A1:B").has_value());
  EXPECT_FALSE(parse_defined_areas("").has_value());
  EXPECT_FALSE(parse_defined_areas("A1,").has_value());
  EXPECT_FALSE(parse_defined_areas("A1048577").has_value());
  EXPECT_EQ(make_absolute_range("b3"), "$B$3");
  // A missing row number becomes 1.
  EXPECT_EQ(make_absolute_cell("C"), "$C$1");
}

TEST(WorkbookPartWriter, PivotCaches) {
  std::vector<SheetModel> sheets{new_sheet_model("A"), new_sheet_model("B"), new_sheet_model("C")};
  sheets[0].pivots.resize(2);
  sheets[2].pivots.resize(1);
  // Caches are numbered across the whole workbook: the two on the first sheet get 0 and 1, the
  // second sheet has an empty list, and the third goes on with 2.
  auto numbered = number_pivot_caches(sheets);
  ASSERT_EQ(numbered.size(), 3u);
  EXPECT_EQ(numbered[0].size(), 2u);
  EXPECT_TRUE(numbered[1].empty());
  EXPECT_EQ(numbered[2][0].k, 2u);
  std::vector<PivotCacheEntry> caches = {numbered[0][0], numbered[0][1], numbered[2][0]};
  WorkbookModel m = default_workbook_model();
  // Three caches meet two ids and two elements come out, so an entry needs both its cache and its
  // id.
  std::string xml = write_workbook_xml(m, {{"A", 0}}, {}, caches, {"rId4", "rId5"});
  EXPECT_EQ(between(xml, "<pivotCaches>", "</pivotCaches>"),
            "<pivotCache cacheId=\"0\" r:id=\"rId4\"/><pivotCache cacheId=\"1\" r:id=\"rId5\"/>");
}

TEST(Relationships, WorkbookRelsNumbering) {
  std::vector<PivotCacheEntry> caches = {{0, 0}, {1, 1}};
  // Two worksheets, one chart sheet, one external link, styles, theme and shared strings use up
  // seven ids, so the two caches get rId8 and rId9.
  auto ids = pivot_cache_rel_ids(2, 1, 1, true, 2);
  EXPECT_EQ(ids, (std::vector<std::string>{"rId8", "rId9"}));
  std::string rels = write_workbook_rels(2, 1, 1, true, caches, ids);
  const char* expected[] = {
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\" Id=\"rId1\"",
      "Target=\"worksheets/sheet2.xml\" Id=\"rId2\"",
      "relationships/chartsheet\" Target=\"chartsheets/sheet1.xml\" Id=\"rId3\"",
      "relationships/externalLink\" Target=\"externalLinks/externalLink1.xml\" Id=\"rId4\"",
      "relationships/styles\" Target=\"styles.xml\" Id=\"rId5\"",
      "relationships/theme\" Target=\"theme/theme1.xml\" Id=\"rId6\"",
      "relationships/sharedStrings\" Target=\"sharedStrings.xml\" Id=\"rId7\"",
      "relationships/pivotCacheDefinition\" Target=\"pivotCache/pivotCacheDefinition1.xml\" Id=\"rId8\"",
      "relationships/pivotCacheDefinition\" Target=\"pivotCache/pivotCacheDefinition2.xml\" Id=\"rId9\"",
  };
  // Each search starts where the last match began, so the entries must be present and also stand
  // in this order.
  std::size_t at = 0;
  for (const char* e : expected) {
    auto i = rels.find(e, at);
    ASSERT_NE(i, std::string::npos) << e;
    at = i;
  }
  // Without shared strings no id is reserved for them; after one sheet, styles and theme take rId2
  // and rId3.
  std::string one = write_workbook_rels(1, 0, 0, false, {}, {});
  EXPECT_NE(one.find("Target=\"styles.xml\" Id=\"rId2\""), std::string::npos);
  EXPECT_NE(one.find("Target=\"theme/theme1.xml\" Id=\"rId3\""), std::string::npos);
  EXPECT_EQ(one.find("sharedStrings"), std::string::npos);
}

TEST(Relationships, PackageRelsAndContentTypes) {
  std::string three = write_package_rels(false);
  std::string four = write_package_rels(true);
  auto count = [](const std::string& s) {
    std::size_t n = 0;
    // The space at the end of the pattern keeps the enclosing Relationships element out of the
    // count.
    for (auto i = s.find("<Relationship "); i != std::string::npos; i = s.find("<Relationship ", i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(three), 3u);
  EXPECT_EQ(count(four), 4u);
  EXPECT_NE(four.find("Target=\"docProps/custom.xml\" Id=\"rId4\""), std::string::npos);

  std::string plain = write_content_types(1, 0, false, false, false, {}, {});
  std::size_t defaults = 0;
  for (auto i = plain.find("<Default "); i != std::string::npos; i = plain.find("<Default ", i + 1)) ++defaults;
  EXPECT_EQ(defaults, 2u);
  EXPECT_EQ(plain.find("sharedStrings"), std::string::npos);
  std::string macro = write_content_types(1, 0, false, true, false, {}, {});
  EXPECT_NE(macro.find("application/vnd.ms-excel.sheet.macroEnabled.main+xml"), std::string::npos);
  // The lengths differ by exactly the difference between the two workbook types, a sign that the
  // macro flag changes nothing else.
  EXPECT_EQ(macro.size() - plain.size(),
            std::string_view("application/vnd.ms-excel.sheet.macroEnabled.main+xml").size() -
                std::string_view("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml").size());
  std::string full = write_content_types(
      2, 1, true, false, true, {{"png", "image/png"}},
      {{"/xl/chartsheets/sheet1.xml", "x"}, {"/xl/drawings/drawing1.xml", "application/vnd.openxmlformats-officedocument.drawing+xml"}});
  EXPECT_NE(full.find("<Default Extension=\"vml\""), std::string::npos);
  EXPECT_NE(full.find("<Default Extension=\"png\" ContentType=\"image/png\"/>"), std::string::npos);
  EXPECT_NE(full.find("PartName=\"/xl/drawings/drawing1.xml\""), std::string::npos);
  // The chart sheet is already covered by the count of 1, so the extra entry for the same part is
  // dropped along with its type; a second one would make the part list ambiguous.
  EXPECT_EQ(full.find("ContentType=\"x\""), std::string::npos);
  EXPECT_NE(full.find("PartName=\"/xl/chartsheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml\""),
            std::string::npos);
}

TEST(DocProps, Parts) {
  // With nothing set, the creator is the fallback passed in and both times are a fixed date, so
  // the output is the same on every run.
  std::string core = write_core_props(DocProps{}, "movir");
  EXPECT_NE(core.find("<dc:creator>movir</dc:creator><dcterms:created xsi:type=\"dcterms:W3CDTF\">2020-01-01T00:00:00Z"
                      "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">2020-01-01T00:00:00Z"
                      "</dcterms:modified></cp:coreProperties>"),
            std::string::npos);
  DocProps p;
  // The fields come out in a fixed order, creator, title, description, whatever order they are set
  // in.
  p.title = "a<b";
  p.description = "d";
  p.company = "Co";
  p.creator = "me";
  std::string full = write_core_props(p, "movir");
  EXPECT_NE(full.find("<dc:creator>me</dc:creator><dc:title>a&lt;b</dc:title><dc:description>d</dc:description>"
                      "<dcterms:created"),
            std::string::npos);
  EXPECT_EQ(full.find("Co"), std::string::npos);  // the company is only in app.xml
  // The names are listed as given and the count under Worksheets is their number, 4, with the
  // chart included.
  std::string app = write_app_props(p, {"S1", "S2", "S3", "Chart"});
  EXPECT_NE(app.find("<vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>4</vt:i4>"), std::string::npos);
  EXPECT_NE(app.find("<vt:vector size=\"4\" baseType=\"lpstr\"><vt:lpstr>S1</vt:lpstr><vt:lpstr>S2</vt:lpstr>"
                     "<vt:lpstr>S3</vt:lpstr><vt:lpstr>Chart</vt:lpstr></vt:vector></TitlesOfParts><Company>Co</Company>"
                     "</Properties>"),
            std::string::npos);
  // Property ids start at 2, because 0 and 1 are reserved in property sets, and rise by one for
  // each entry.
  std::string custom = write_custom_props({{"a\"b", "1"}, {"c", "<2>"}});
  EXPECT_NE(custom.find("<property name=\"a&quot;b\" fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"2\">"
                        "<vt:lpwstr>1</vt:lpwstr></property><property name=\"c\" "
                        "fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"3\"><vt:lpwstr>&lt;2&gt;</vt:lpwstr>"),
            std::string::npos);
}

TEST(CellRange, FormatRangeA1) {
  using movir::ooxml::CellRange;
  using movir::ooxml::format_range_a1;
  EXPECT_EQ(format_range_a1(CellRange{0, 0, 0, 0}), "A1");
  EXPECT_EQ(format_range_a1(CellRange{0, 0, 9, 2}), "A1:C10");
  // The largest 32-bit indices: the row number is one higher, 4294967296, so the addition needs a
  // wider type or it would wrap to 0. The corners are equal, so a single cell is written.
  EXPECT_EQ(format_range_a1(CellRange{4294967295u, 4294967295u, 4294967295u, 4294967295u}), "MWLQKWU4294967296");
}
