/*
 * Pins how the small XML parts of a workbook package are read: relationships, the sheet list,
 * defined names, workbook settings and document properties. Each parser gets a whole part as text
 * and is called on its own, so the tests depend on no order. In a package the results meet: a
 * sheet's rel_id is looked up in the relationship map, and the target found there is joined to a
 * base folder by resolve_part_path. Broken or partial input is expected to give defaults, absent
 * values or shorter lists instead of errors, and two tests use large generated parts to keep
 * reading cost in bounds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "turbo/meta/props.h"
#include "package/rels.h"
#include "turbo/meta/workbook.h"

using namespace movir::turbo;
using namespace movir::package;

namespace {
const std::string kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Takes the attributes as raw text, so a case can leave one out, repeat an id or contain escapes.
std::string rel(const std::string& attrs) { return "<Relationship " + attrs + "/>"; }
}  // namespace

TEST(Relationships, ReadsAndReplacesInPlace) {
  const std::string part = "<Relationships xmlns=\"x\">" +
                           rel("Id=\"rId1\" Type=\"" + kRelNs + "worksheet\" Target=\"a.xml\"") +
                           rel("Id=\"rId2\" Type=\"" + kRelNs + "hyperlink\" Target=\"http://x?a=1&amp;b=2\" TargetMode=\"External\"") +
                           rel("Id=\"rId1\" Type=\"" + kRelNs + "chartsheet\" Target=\"b.xml\"") +
                           rel("Type=\"" + kRelNs + "table\" Target=\"t.xml\"") + rel("Id=\"rId9\" Type=\"x\"") +
                           rel("Id=\"rId3\" Target=\"c.xml\" TargetMode=\"external\"") +
                           "<p:Relationship Id=\"rId4\" Type=\"" + kRelNs + "Chart\" Target=\"d.xml\"/></Relationships>";
  // Seven elements leave four entries: the one without an Id and the one without a Target are
  // dropped, and the second rId1 replaces the first.
  const auto map = parse_relationships(part);
  ASSERT_EQ(map.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& [id, r] : map) ids.push_back(id);
  // The replaced rId1 keeps the first place although its new content stood third, so iteration
  // follows the first appearance of each id.
  EXPECT_EQ(ids, (std::vector<std::string>{"rId1", "rId2", "rId3", "rId4"}));
  EXPECT_EQ(map.find("rId1")->target, "b.xml");
  EXPECT_EQ(map.find("rId1")->kind, RelKind::Chartsheet);
  EXPECT_EQ(map.find("rId2")->target, "http://x?a=1&b=2");
  EXPECT_TRUE(map.find("rId2")->external);
  // A missing Type does not drop the entry; it only leaves the kind at Other.
  EXPECT_EQ(map.find("rId3")->kind, RelKind::Other);
  // TargetMode is compared with exact letter case, so "external" does not count.
  EXPECT_FALSE(map.find("rId3")->external);
  EXPECT_EQ(map.find("rId4")->kind, RelKind::Other);  // letter case differs
  EXPECT_EQ(map.find("rId9"), nullptr);
  EXPECT_TRUE(parse_relationships("").empty());
  EXPECT_TRUE(parse_relationships("<Relationships/>").empty());
}

// However a part is spelled, it reads as an XML parser reads it: as Python's
// ElementTree writes it (every element under ns0), in single quotes, by
// character references, with a relationship inside a comment.
TEST(Relationships, ReadAsTheParserReadsThem) {
  const std::string type = kRelNs + "worksheet";
  const std::string parts[] = {
      "<ns0:Relationships xmlns:ns0=\"p\"><ns0:Relationship Type=\"" + type +
          "\" Target=\"a.xml\" Id=\"rId1\" /></ns0:Relationships>",
      "<Relationships xmlns=\"p\"><Relationship Id='rId1' Type='" + type + "' Target='a.xml'/></Relationships>",
      "<Relationships xmlns=\"p\"><Relationship Id=\"r&#73;d1\" Type=\"" + kRelNs +
          "&#119;orksheet\" Target=\"&#x61;.xml\"/></Relationships>",
      "<Relationships xmlns=\"p\"><Relationship Id=\"rId1\" Type=\"" + type +
          "\" Target=\"a.xml\"/><!-- <Relationship Id=\"rId1\" Target=\"b.xml\"/> --></Relationships>",
  };
  // The spellings must all give the same single entry. &#73; is I, &#119; is w and &#x61; is a, so
  // id, type and target each need their references resolved. In the last part the commented-out
  // tag repeats rId1, and reading it would change the target to b.xml.
  for (const std::string& part : parts) {
    const auto map = parse_relationships(part);
    ASSERT_EQ(map.size(), 1u) << part;
    const Relationship* r = map.find("rId1");
    ASSERT_NE(r, nullptr) << part;
    EXPECT_EQ(r->target, "a.xml") << part;
    EXPECT_EQ(r->kind, RelKind::Worksheet) << part;
  }
}

TEST(Relationships, KindEndings) {
  // The whole last segment decides, with its letter case: "chartsheet" is not taken for a chart,
  // nor "pivotTable" for a table.
  EXPECT_EQ(rel_kind_from_type(kRelNs + "chart"), RelKind::Chart);
  EXPECT_EQ(rel_kind_from_type(kRelNs + "chartsheet"), RelKind::Chartsheet);
  EXPECT_EQ(rel_kind_from_type(kRelNs + "pivotTable"), RelKind::PivotTable);
  EXPECT_EQ(rel_kind_from_type(kRelNs + "table"), RelKind::Table);
  // Types under bases other than kRelNs are recognised too, so a comparison against that one
  // prefix would lose them.
  EXPECT_EQ(rel_kind_from_type("http://schemas.microsoft.com/office/2006/relationships/vbaProject"), RelKind::VbaProject);
  EXPECT_EQ(rel_kind_from_type("http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet"), RelKind::Worksheet);
  // The text is compared as given and no reference is resolved here, so decoding has to happen
  // before this call.
  EXPECT_EQ(rel_kind_from_type(kRelNs + "&#116;able"), RelKind::Other);
}

struct PathCase {
  const char *base, *target, *expected;
};
class ResolvePath : public ::testing::TestWithParam<PathCase> {};
TEST_P(ResolvePath, Joins) {
  const auto c = GetParam();
  EXPECT_EQ(resolve_part_path(c.base, c.target), c.expected);
}
// Only the target is cleaned: its empty and "." segments vanish, and ".." takes one segment off
// the joined path but stops at the root, so three of them from xl/worksheets leave x.xml. The base
// loses just its trailing slash, as "xl/./" shows. A target with a leading slash ignores the base,
// drops that one slash and is otherwise left alone, so "//a/../b" gives "/a/../b". A backslash is
// an ordinary character.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolvePath,
    ::testing::Values(PathCase{"xl/worksheets/", "../drawings/drawing1.xml", "xl/drawings/drawing1.xml"},
                      PathCase{"xl", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
                      PathCase{"xl/worksheets", "/xl/media/image1.png", "xl/media/image1.png"},
                      PathCase{"xl/worksheets", "../../../x.xml", "x.xml"},
                      PathCase{"xl", "./a//./b/c.xml", "xl/a/b/c.xml"}, PathCase{"xl/worksheets", "", "xl/worksheets"},
                      PathCase{"", "a/../b.xml", "b.xml"}, PathCase{"xl", "//a/../b", "/a/../b"},
                      PathCase{"xl/./", "a\\b.xml", "xl/./a\\b.xml"}));

TEST(WorkbookPartReader, Sheets) {
  const auto wb = parse_workbook_xml(
      R"(<x:workbook><x:sheets><x:sheet name="A" sheetId="1" r:id="rId1"/>)"
      R"(<x:sheet sheetId="2" r:id="rId2"/><x:sheet name="R&amp;D" state="hidden" r:id="rId&amp;3"/>)"
      R"(<x:sheet name="V" state="veryHidden"/><x:sheet name="H" state="Hidden" r:id="rId5"/>)"
      "<x:sheet\n\tname=\"T\"\tstate=\"VERYHIDDEN\"/></x:sheets><x:sheet name=\"after\"/></x:workbook>");
  // The list holds six sheet elements; the one without a name is left out, and "after" stands
  // behind the end of the list and is not read.
  ASSERT_EQ(wb.sheets.size(), 5u);
  EXPECT_EQ(wb.sheets[0].name, "A");
  EXPECT_EQ(wb.sheets[0].rel_id, "rId1");
  EXPECT_EQ(wb.sheets[1].name, "R&D");
  EXPECT_EQ(wb.sheets[1].state, SheetState::Hidden);
  EXPECT_EQ(wb.sheets[1].rel_id, "rId&amp;3");  // ids are not decoded
  EXPECT_EQ(wb.sheets[2].state, SheetState::VeryHidden);
  EXPECT_FALSE(wb.sheets[2].rel_id);
  // States match by exact letter case, so both "Hidden" here and "VERYHIDDEN" below fall back to
  // Visible instead of hiding the sheet.
  EXPECT_EQ(wb.sheets[3].state, SheetState::Visible);
  EXPECT_EQ(wb.sheets[4].name, "T");
  EXPECT_EQ(wb.sheets[4].state, SheetState::Visible);
  EXPECT_TRUE(parse_workbook_xml("<workbook/>").sheets.empty());
}

TEST(WorkbookPartReader, ReadAsTheParserReadsThem) {
  // The default namespace and x are both bound to "m", so x:sheet counts as a sheet, while the one
  // inside the comment does not.
  const auto wb = parse_workbook_xml(
      "<workbook xmlns=\"m\" xmlns:x=\"m\" xmlns:r=\"r\"><sheets><!-- <sheet name=\"Ghost\" r:id=\"rId9\"/> -->"
      "<x:sheet\n name = 'A&amp;B' r:id='&#114;Id1'/></sheets><definedNames>"
      "<definedName name=\"c\"><![CDATA[IF(A!$A$1<2,\"a&b\",0)]]></definedName></definedNames></workbook>");
  ASSERT_EQ(wb.sheets.size(), 1u);
  EXPECT_EQ(wb.sheets[0].name, "A&B");
  // The reference in this id is resolved, whereas the Sheets test expects &amp; to stay in its id;
  // a change to how ids are read has to satisfy both.
  EXPECT_EQ(wb.sheets[0].rel_id, "rId1");
  ASSERT_EQ(wb.defined_names.size(), 1u);
  // Text in a CDATA section is taken literally, so its < neither starts a tag nor ends the value.
  EXPECT_EQ(wb.defined_names[0].value, "IF(A!$A$1<2,\"a&b\",0)");
  EXPECT_EQ(wb.defined_names[0].kind, NameKind::Formula);
}

TEST(WorkbookPartReader, DefinedNames) {
  const auto wb = parse_workbook_xml(
      R"(<workbook><sheets><sheet name="S" r:id="rId1"/></sheets><definedNames>)"
      R"(<definedName name="_xlnm.Print_Area" localSheetId="0">Sheet1!$A$1:$B$2</definedName>)"
      R"(<definedName name="_xlnm.print_area">x</definedName>)"
      R"(<definedName name="_xlnm._FilterDatabase" localSheetId="-1" hidden="1">S!$A$1</definedName>)"
      R"(<definedName name="e"/>)"
      R"(<definedName name="t" hidden="True" localSheetId="a">[1]Sheet1!$A$1</definedName>)"
      R"(<definedName hidden="true">[a]x</definedName>)"
      R"(<definedName name="sp"> Sheet1!$A$1 </definedName>)"
      R"(</definedNames></workbook>)");
  // All seven are kept, including the one without a name and the one without a value, so callers
  // must expect either to be empty.
  ASSERT_EQ(wb.defined_names.size(), 7u);
  const auto& d = wb.defined_names;
  EXPECT_EQ(d[0].name, "_xlnm.Print_Area");
  // Reserved names are stored without the _xlnm. prefix and match by exact letter case, so the
  // lower-case print_area below is an ordinary name.
  EXPECT_EQ(d[0].reserved, "Print_Area");
  EXPECT_EQ(d[0].scope, 0u);
  EXPECT_EQ(d[0].kind, NameKind::Range);
  EXPECT_FALSE(d[1].reserved);
  EXPECT_EQ(d[2].reserved, "_FilterDatabase");
  // A localSheetId that is not a plain non-negative number, such as -1 here or "a" below, leaves
  // the scope unset, as if the attribute were absent.
  EXPECT_FALSE(d[2].scope);
  EXPECT_TRUE(d[2].hidden);
  EXPECT_EQ(d[3].value, "");
  EXPECT_EQ(d[3].kind, NameKind::Formula);
  // "True" does not hide a name, although "1" and "true" do.
  EXPECT_FALSE(d[4].hidden);
  EXPECT_FALSE(d[4].scope);
  // A number in the leading brackets marks a reference to another workbook; "[a]x" below does not
  // qualify. Such a reference is classed as Formula even where the rest looks like a plain cell.
  EXPECT_TRUE(d[4].external);
  EXPECT_EQ(d[4].kind, NameKind::Formula);
  EXPECT_EQ(d[5].name, "");
  EXPECT_TRUE(d[5].hidden);
  EXPECT_FALSE(d[5].external);
  // Surrounding spaces stay in the value but are ignored when its kind is decided.
  EXPECT_EQ(d[6].value, " Sheet1!$A$1 ");
  EXPECT_EQ(d[6].kind, NameKind::Range);
}

TEST(WorkbookPartReader, DefinedNameWithoutEndStaysInsideList) {
  // The start tag never gets its own closing bracket, so the end of the list has to stop it; the
  // name survives with an empty value, and "tail" is not drawn in.
  const auto wb = parse_workbook_xml("<definedNames><definedName name=\"a\"</definedNames>tail");
  ASSERT_EQ(wb.defined_names.size(), 1u);
  EXPECT_EQ(wb.defined_names[0].value, "");
}

// A name left open ends where the next one begins: were each value to run to
// the list end (or to a later name's close tag), a small part of many open
// names would copy the rest of the part once per name.
TEST(WorkbookPartReader, OpenDefinedNamesEndAtTheNextName) {
  // The tails cover a closed list, a list whose last name alone is closed, and a part that simply
  // stops. At 33 bytes per name the part is about 99 kB; values that each ran to the end would add
  // up to nearly 150 MB.
  for (const char* tail : {"</definedNames>", "</definedName></definedNames>", ""}) {
    std::string part = "<workbook><definedNames>";
    for (int i = 0; i < 3000; ++i) part += "<definedName name=\"n\">Sheet1!$A$1";
    part += tail;
    const auto wb = parse_workbook_xml(part);
    ASSERT_EQ(wb.defined_names.size(), 3000u) << tail;
    // Prints just the size on failure, since a wrong value could be almost as long as the part.
    for (const auto& d : wb.defined_names)
      ASSERT_TRUE(d.value == "Sheet1!$A$1") << tail << ": a value of " << d.value.size() << " bytes";
  }
}

// Many start tags that never close: each is given up on without searching the
// rest of the part again, so a small docProps part cannot stall a load.
TEST(Props, UnclosedElementsAreReadInOnePass) {
  // This makes 1.4 MB of text. Searching the remainder anew for each tag would read about 140
  // billion bytes, which is what the time limit at the end would catch.
  std::string tags;
  for (int i = 0; i < 200000; ++i) tags += "<title>";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(prop_text(tags, "title"), std::nullopt);
  // The first start tag wins and its value runs to the first end tag of that local name, whatever
  // the prefix. substr(7) removes that one "<title>", and the later tags stay in the value as raw
  // text.
  EXPECT_EQ(prop_text(tags + "</dc:title>", "title"), tags.substr(7));
  // Start tags inside the value are not counted as nesting, so the end tag of x:title closes the
  // first title.
  EXPECT_EQ(prop_text(tags + "<x:title>a</x:title>", "title"), tags.substr(7) + "<x:title>a");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

struct KindCase {
  const char* value;
  NameKind kind;
};
class NameKinds : public ::testing::TestWithParam<KindCase> {};
TEST_P(NameKinds, Classify) { EXPECT_EQ(classify_name_value(GetParam().value), GetParam().kind) << GetParam().value; }
// Range needs full cell references behind a sheet name, alone, as a block or in a comma list; a
// whole column such as $A:$A is a Formula. Numbers, "nan", truth values in either case and quoted
// text are Constants. Formula is what remains, including empty text, error values, links to other
// workbooks and an unquoted sheet name with a non-ASCII letter.
INSTANTIATE_TEST_SUITE_P(
    Table, NameKinds,
    ::testing::Values(KindCase{"Sheet1!$A:$A", NameKind::Formula}, KindCase{"'My Sheet'!$A$1", NameKind::Range},
                      KindCase{"1E3", NameKind::Constant}, KindCase{"TRUE", NameKind::Constant},
                      KindCase{"false", NameKind::Constant}, KindCase{"nan", NameKind::Constant},
                      KindCase{"-2", NameKind::Constant}, KindCase{"\"x\"", NameKind::Constant},
                      KindCase{"Sheet1!$A$1:$B$2", NameKind::Range}, KindCase{"S!$A$1,S!$B$2", NameKind::Range},
                      KindCase{"A1+1", NameKind::Formula}, KindCase{"A:A", NameKind::Formula},
                      KindCase{"#REF!", NameKind::Formula}, KindCase{"[1]S!A1", NameKind::Formula},
                      KindCase{"Feuille\xC3\xA9!A1", NameKind::Formula}, KindCase{"", NameKind::Formula},
                      KindCase{" \t", NameKind::Formula}, KindCase{"SUM(A1)", NameKind::Formula}));

TEST(Props, WorkbookSettings) {
  // "TRUE" is accepted here, unlike the hidden flag of a defined name, where "True" is refused.
  for (const char* yes : {"1", "true", "TRUE"})
    EXPECT_TRUE(parse_workbook_props(std::string("<workbookPr date1904=\"") + yes + "\"/>").date1904) << yes;
  for (const char* no : {"0", "false", "yes"})
    EXPECT_FALSE(parse_workbook_props(std::string("<workbookPr date1904=\"") + no + "\"/>").date1904) << no;
  EXPECT_FALSE(parse_workbook_props("<workbook/>").date1904);
  auto p = parse_workbook_props(R"(<workbookPr codeName="ThisWorkbook"/><calcPr calcId="191029" fullCalcOnLoad="1"/>)");
  EXPECT_EQ(p.code_name, "ThisWorkbook");
  EXPECT_EQ(p.calc_id, 191029u);
  EXPECT_EQ(p.full_calc_on_load, true);
  // A calcId that is negative or not a number is treated as absent. full_calc_on_load has three
  // states: absent here, but false when the attribute says 0.
  p = parse_workbook_props(R"(<workbookPr/><calcPr calcId="-1"/>)");
  EXPECT_FALSE(p.code_name);
  EXPECT_FALSE(p.calc_id);
  EXPECT_FALSE(p.full_calc_on_load.has_value());
  // The start tag is enough; this calcPr is never closed.
  EXPECT_FALSE(parse_workbook_props(R"(<calcPr calcId="abc" fullCalcOnLoad="0">)").calc_id);
  EXPECT_EQ(parse_workbook_props(R"(<calcPr fullCalcOnLoad="0">)").full_calc_on_load, false);
  // The first "<workbookPr" may be a workbookProtection tag: defaults.
  EXPECT_FALSE(parse_workbook_props(R"(<workbookProtection lockStructure="1"/><workbookPr date1904="1"/>)").date1904);
}

TEST(Props, CoreAndApp) {
  const auto c = parse_core_props(
      R"(<cp:coreProperties xmlns:cp="c" xmlns:dc="d"><dc:title>R &amp; D</dc:title><cp:keywords/>)"
      R"(<dcterms:created xsi:type="dcterms:W3CDTF">2024-01-02T03:04:05Z</dcterms:created>)"
      R"(<dc:creator>me</x:creator></cp:coreProperties>)");
  EXPECT_EQ(c.title, "R & D");
  // An empty element gives an empty text and a missing one gives no value, so the two stay
  // distinguishable.
  EXPECT_EQ(c.keywords, "");
  EXPECT_FALSE(c.subject);
  // The timestamp is passed on as text and not converted.
  EXPECT_EQ(c.created, "2024-01-02T03:04:05Z");
  // The end tag has another prefix than the start tag, and only the local name has to agree.
  EXPECT_EQ(c.creator, "me");
  const auto a = parse_app_props("<Properties><Application>Microsoft Excel</Application><AppVersion>16.0300</AppVersion></Properties>");
  EXPECT_EQ(a.application, "Microsoft Excel");
  EXPECT_EQ(a.app_version, "16.0300");
  EXPECT_FALSE(parse_core_props("").title);
  // "title" does not stop at a titles element.
  EXPECT_EQ(prop_text("<titles>a</titles><title>b</title>", "title"), "b");
}
