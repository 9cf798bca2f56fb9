// Table parts, pivot tables, pivot caches and defined names under row and
// column inserts and deletes, over hand-written parts.
#include <gtest/gtest.h>

#include "edit/fixup.h"
#include "edit/namefix.h"
#include "edit/tablefix.h"
#include "edit_helpers.h"

namespace ov = movir::edit;
using ov::PartRewrite;
using ov::ShiftEdit;
using ov::test_support::cols;
using ov::test_support::on_whole_part;
using ov::test_support::rows;

namespace {

// attrs is pasted in as raw attribute text, so each caller supplies the ref itself and can also
// pass a malformed one.
std::string table(std::string_view attrs, std::string_view inner = "") {
  return "<?xml version=\"1.0\"?><table xmlns=\"x\" id=\"1\" name=\"T\" " + std::string(attrs) + ">" +
         std::string(inner) + "</table>";
}

// The value of `attr` in the first `element` start tag, or "-" when absent.
std::string attr_of(std::string_view text, std::string_view element, std::string_view attr) {
  // The space after the element name keeps a search for table from stopping at tableColumns. An
  // element without attributes is therefore not found either and gives "-".
  const std::size_t at = text.find("<" + std::string(element) + " ");
  if (at == std::string_view::npos) return "-";
  const std::string_view tag = text.substr(at, text.find('>', at) - at);
  // The leading space makes the match start at an attribute's name, so a longer name that merely
  // ends in the same letters does not match. Only double-quoted values are read.
  const std::string needle = " " + std::string(attr) + "=\"";
  const std::size_t v = tag.find(needle);
  if (v == std::string_view::npos) return "-";
  const std::size_t b = v + needle.size();
  return std::string(tag.substr(b, tag.find('"', b) - b));
}

// The part text after a rewrite; the input when unchanged; "refused".
std::string after(const PartRewrite& r, std::string_view input) {
  // The word "refused" stands in for the text, so one string comparison can cover refusals as well
  // as rewrites.
  if (r.kind == PartRewrite::Kind::Refused) return "refused";
  return r.kind == PartRewrite::Kind::Rewritten ? r.bytes : std::string(input);
}

}  // namespace

// ---- Tables ---------------------------------------------------------------------

struct TableCase {
  // Raw attribute text handed to table(), always including the ref under test.
  const char* attrs;
  ShiftEdit edit;
  const char* ref;     // expected table ref, or "refused"
  const char* totals;  // expected totalsRowCount ("-" when absent)
};

class TableRef : public ::testing::TestWithParam<TableCase> {};

// Runs one table start tag through fix_table_part and reads the two attributes back from whatever
// text results, changed or not.
TEST_P(TableRef, FollowsOrRefuses) {
  const auto& c = GetParam();
  const std::string part = table(c.attrs);
  const std::string out = after(ov::fix_table_part(part, c.edit).part, part);
  if (std::string_view(c.ref) == "refused") {
    EXPECT_EQ(out, "refused") << c.attrs;
    // A refusal has no part text to read attributes from, so the checks below do not apply.
    return;
  }
  EXPECT_EQ(attr_of(out, "table", "ref"), c.ref) << c.attrs;
  EXPECT_EQ(attr_of(out, "table", "totalsRowCount"), c.totals) << c.attrs;
}

// Deleting the table's first row is refused even with headerRowCount 0, and so is deleting its
// columns whole. An insert at row 10 lands inside A1:C10 and grows it to A1:C11, while one at row
// 11 lies just below and changes nothing. totalsRowCount drops to 0 when row 10, the totals row,
// is deleted; deleting row 5 leaves it at 1, and an unreadable " x" is kept as written. The ref B2
// names a single cell and comes back untouched though rows 1 to 5 go. Whole columns, row 0 and a
// ref that does not parse are refused.
INSTANTIATE_TEST_SUITE_P(
    Tables, TableRef,
    ::testing::Values(TableCase{"ref=\"A1:C10\"", rows(1, -1), "refused", "-"},
                      TableCase{"ref=\"A1:C10\" headerRowCount=\"0\"", rows(1, -1), "refused", "-"},
                      TableCase{"ref=\"A1:C10\"", rows(2, -2), "A1:C8", "-"},
                      TableCase{"ref=\"A1:C10\"", rows(1, 1), "A2:C11", "-"},
                      TableCase{"ref=\"A1:C10\"", rows(10, 1), "A1:C11", "-"},
                      TableCase{"ref=\"A1:C10\"", rows(11, 1), "A1:C10", "-"},
                      TableCase{"ref=\"A1:C10\" totalsRowCount=\"1\"", rows(10, -1), "A1:C9", "0"},
                      TableCase{"ref=\"A1:C10\" totalsRowCount=\"1\"", rows(5, -1), "A1:C9", "1"},
                      TableCase{"ref=\"A1:C10\" totalsRowCount=\" x\"", rows(10, -1), "A1:C9", " x"},
                      TableCase{"ref=\"A1:C10\"", cols(1, -3), "refused", "-"},
                      TableCase{"ref=\"A1:C10\"", cols(1, -1), "A1:B10", "-"},
                      TableCase{"ref=\"A1:C10\"", cols(2, -1), "A1:B10", "-"},
                      TableCase{"ref=\"B2\"", rows(1, -5), "B2", "-"},
                      TableCase{"ref=\"A:C\"", rows(1, 1), "refused", "-"},
                      TableCase{"ref=\"A1:C10\"", rows(0, 1), "refused", "-"},
                      TableCase{"ref=\"nonsense\"", rows(1, 1), "refused", "-"},
                      // The grid's edge clamps an insert rather than wrapping.
                      TableCase{"ref=\"A1:C1048570\"", rows(5, 4294967295), "A1:C1048576", "-"}));

// A tablePart element does not count as a table although its name starts the same way, and a table
// start tag that is never closed is refused even though its ref is readable.
TEST(Tables, PartWithoutTableIsRefused) {
  EXPECT_EQ(ov::fix_table_part("<tablePart/>", rows(1, 1)).part.kind, PartRewrite::Kind::Refused);
  EXPECT_EQ(ov::fix_table_part("<table ref=\"A1:B2\"", rows(1, 1)).part.kind, PartRewrite::Kind::Refused);
}

// The filter has a ref of its own, which is shifted separately from the table's and may cover
// fewer rows.
TEST(Tables, AutoFilterFollowsAndGoesWithItsRows) {
  const std::string own = table("ref=\"A1:C10\"", "<autoFilter ref=\"A1:C10\"/>");
  // Row 5 lies inside both ranges, so the filter shrinks to A1:C9 in step with the table.
  EXPECT_EQ(attr_of(after(ov::fix_table_part(own, rows(5, -1)).part, own), "autoFilter", "ref"), "A1:C9");
  const std::string inner = table("ref=\"A1:C10\"", "<autoFilter ref=\"A5:C6\"><filterColumn colId=\"0\"/></autoFilter><x/>");
  // Rows 5 and 6 are the filter's whole range A5:C6, so the element is removed with its
  // filterColumn child, while the table only shrinks from ten rows to eight.
  const std::string out = after(ov::fix_table_part(inner, rows(5, -2)).part, inner);
  EXPECT_EQ(attr_of(out, "table", "ref"), "A1:C8");
  EXPECT_EQ(out.find("autoFilter"), std::string::npos);
  // The element after the filter must now follow the table's start tag directly, which shows that
  // nothing of the filter was left behind and nothing beyond it was cut.
  EXPECT_NE(out.find("\"><x/></table>"), std::string::npos);
}

struct ColumnCase {
  ShiftEdit edit;
  const char* columns;  // expected tableColumns element
  const char* filter;   // expected autoFilter element
  // The sheet column, 1-based, and the name of each header cell the caller has to write for a new
  // table column. It is empty when the edit adds none.
  std::vector<std::pair<std::uint32_t, std::string>> headers;
};

class TableColumns : public ::testing::TestWithParam<ColumnCase> {};

// A table on B1:D10 whose columns are a, Column1 and c, filtered on its
// second and third columns.
TEST_P(TableColumns, FollowTheirCells) {
  const auto& c = GetParam();
  const std::string part = table(
      "ref=\"B1:D10\"",
      "<autoFilter ref=\"B1:D10\"><filterColumn colId=\"1\"/><filterColumn colId=\"2\"><x/></filterColumn></autoFilter>"
      "<tableColumns count=\"3\"><tableColumn id=\"1\" name=\"a\"/><tableColumn id=\"4\" name=\"column1\"/>"
      "<tableColumn id=\"3\" name=\"c\"><calculatedColumnFormula>1</calculatedColumnFormula></tableColumn>"
      "</tableColumns>");
  ov::TableFix fix = ov::fix_table_part(part, c.edit);
  const std::string out = after(fix.part, part);
  // 15 is the length of the end tag, so the slice runs from the start tag through the end tag; 13
  // does the same for the filter below. Comparing whole elements also checks the count, the order
  // of the entries and the formula child.
  const std::size_t cb = out.find("<tableColumns"), ce = out.find("</tableColumns>") + 15;
  EXPECT_EQ(out.substr(cb, ce - cb), c.columns);
  const std::size_t fb = out.find("<autoFilter"), fe = out.find("</autoFilter>") + 13;
  EXPECT_EQ(out.substr(fb, fe - fb), c.filter);
  std::vector<std::pair<std::uint32_t, std::string>> headers;
  for (const auto& h : fix.headers) {
    // The table starts on row 1 and these edits are to columns, so each new header cell belongs on
    // that row.
    EXPECT_EQ(h.row, 1u);
    headers.emplace_back(h.col, h.name);
  }
  EXPECT_EQ(headers, c.headers);
}

// A filterColumn's colId is its 0-based offset inside the filter's range, not a sheet column. Two
// columns inserted before C turn offsets 1 and 2 into 3 and 4, deleting C turns offset 2 into 1,
// and moving the table whole leaves the offsets alone. New column ids continue after the highest
// one in use, 4, and so are 5 and 6, since ids must stay unique within the table. Deleting A:B
// takes B, the table's first column, and the remaining two shift left to A1:B10.
INSTANTIATE_TEST_SUITE_P(
    Tables, TableColumns,
    ::testing::Values(
        // Two columns inserted before the second: fresh ids, names avoiding
        // "column1" whatever its case.
        ColumnCase{cols(3, 2),
                   "<tableColumns count=\"5\"><tableColumn id=\"1\" name=\"a\"/><tableColumn id=\"5\" name=\"Column2\"/>"
                   "<tableColumn id=\"6\" name=\"Column3\"/><tableColumn id=\"4\" name=\"column1\"/>"
                   "<tableColumn id=\"3\" name=\"c\"><calculatedColumnFormula>1</calculatedColumnFormula></tableColumn>"
                   "</tableColumns>",
                   "<autoFilter ref=\"B1:F10\"><filterColumn colId=\"3\"/><filterColumn colId=\"4\"><x/></filterColumn>"
                   "</autoFilter>",
                   {{3, "Column2"}, {4, "Column3"}}},
        // An insert at the table's first column moves the table whole.
        ColumnCase{cols(2, 1),
                   "<tableColumns count=\"3\"><tableColumn id=\"1\" name=\"a\"/><tableColumn id=\"4\" name=\"column1\"/>"
                   "<tableColumn id=\"3\" name=\"c\"><calculatedColumnFormula>1</calculatedColumnFormula></tableColumn>"
                   "</tableColumns>",
                   "<autoFilter ref=\"C1:E10\"><filterColumn colId=\"1\"/><filterColumn colId=\"2\"><x/></filterColumn>"
                   "</autoFilter>",
                   {}},
        // Deleting the second column drops its entry and its filter.
        ColumnCase{cols(3, -1),
                   "<tableColumns count=\"2\"><tableColumn id=\"1\" name=\"a\"/>"
                   "<tableColumn id=\"3\" name=\"c\"><calculatedColumnFormula>1</calculatedColumnFormula></tableColumn>"
                   "</tableColumns>",
                   "<autoFilter ref=\"B1:C10\"><filterColumn colId=\"1\"><x/></filterColumn></autoFilter>",
                   {}},
        // Deleting A:B trims the table's first column away.
        ColumnCase{cols(1, -2),
                   "<tableColumns count=\"2\"><tableColumn id=\"4\" name=\"column1\"/>"
                   "<tableColumn id=\"3\" name=\"c\"><calculatedColumnFormula>1</calculatedColumnFormula></tableColumn>"
                   "</tableColumns>",
                   "<autoFilter ref=\"A1:B10\"><filterColumn colId=\"0\"/><filterColumn colId=\"1\"><x/></filterColumn>"
                   "</autoFilter>",
                   {}}));

// With headerRowCount 0 there is no header row to write into, so headers stays empty. The column
// list still grows from two entries to three, as the new column needs its entry either way.
TEST(Tables, NoHeaderRowNoHeaderCells) {
  const std::string part =
      table("ref=\"A1:B5\" headerRowCount=\"0\"", "<tableColumns count=\"2\"><tableColumn id=\"1\" name=\"x\"/>"
                                                  "<tableColumn id=\"2\" name=\"y\"/></tableColumns>");
  ov::TableFix fix = ov::fix_table_part(part, cols(2, 1));
  EXPECT_TRUE(fix.headers.empty());
  EXPECT_NE(after(fix.part, part).find("count=\"3\""), std::string::npos);
}

// ---- Pivot tables and caches -------------------------------------------------------------

TEST(Pivots, LocationFollowsOrReportsDeletion) {
  const std::string part = "<pivotTableDefinition cacheId=\"1\"><location ref=\"A3:C20\" firstHeaderRow=\"1\"/></pivotTableDefinition>";
  struct Case {
    ShiftEdit edit;
    const char* ref;
    bool deleted;
  };
  for (const Case& c : {Case{rows(1, -2), "A1:C18", false}, Case{cols(1, 1), "B3:D20", false},
                        Case{rows(3, -18), "A3:C20", true}, Case{rows(21, 1), "A3:C20", false}}) {
    ov::PivotLocationFix fix = ov::fix_pivot_location(part, c.edit);
    EXPECT_EQ(fix.deleted, c.deleted);
    EXPECT_EQ(attr_of(after(fix.part, part), "location", "ref"), c.ref);
  }
  // Without a location element there is nothing to move, and the part is refused instead of being
  // passed as unchanged.
  EXPECT_EQ(ov::fix_pivot_location("<pivotTableDefinition/>", rows(1, 1)).part.kind, PartRewrite::Kind::Refused);
}

struct CacheCase {
  // Starts with a space when not empty, because it is pasted directly behind the xmlns attribute.
  const char* root_attrs;
  const char* source_attrs;
  // The edited sheet's plain name. The one inside source_attrs is written as the part stores it,
  // with XML escapes and, where needed, doubled quotes, so fix_pivot_cache has to undo both before
  // comparing.
  const char* sheet;
  ShiftEdit edit;
  const char* ref;      // expected source ref
  const char* refresh;  // expected refreshOnLoad ("-" absent)
};

class PivotCache : public ::testing::TestWithParam<CacheCase> {};

// Looks at two places in the part: the source's ref, which follows the edit, and the refreshOnLoad
// flag on the root, which has to go with any change of the ref.
TEST_P(PivotCache, SourceFollowsItsSheet) {
  const auto& c = GetParam();
  const std::string part = "<pivotCacheDefinition xmlns=\"x\"" + std::string(c.root_attrs) +
                           "><cacheSource type=\"worksheet\"><worksheetSource " + c.source_attrs +
                           "/></cacheSource></pivotCacheDefinition>";
  const ov::PivotCacheFix fix = ov::fix_pivot_cache(part, c.sheet, c.edit);
  // None of these edits covers a source whole; that outcome has a test of its own below.
  EXPECT_FALSE(fix.deleted) << c.source_attrs;
  const std::string out = after(fix.part, part);
  EXPECT_EQ(attr_of(out, "worksheetSource", "ref"), c.ref) << c.source_attrs;
  EXPECT_EQ(attr_of(out, "pivotCacheDefinition", "refreshOnLoad"), c.refresh) << c.source_attrs;
}

// refreshOnLoad becomes 1 when the ref moves, whether it was absent, 0 or already 1, and an edit
// to another sheet leaves the root alone. Sheet names match without regard to case, beyond ASCII
// too. Five rows inserted at row 50 take A1:D100 to A1:D105. A source that gives a name in place
// of a ref has no cells to shift, so its part stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Pivots, PivotCache,
    ::testing::Values(
        CacheCase{"", "ref=\"A1:D100\" sheet=\"Data\"", "data", rows(50, 5), "A1:D105", "1"},
        CacheCase{"", "ref=\"A1:D100\" sheet=\"Data\"", "Other", rows(50, 5), "A1:D100", "-"},
        CacheCase{" refreshOnLoad=\"0\"", "ref=\"A1:D100\" sheet=\"Data\"", "Data", cols(1, 1), "B1:E100", "1"},
        CacheCase{" refreshOnLoad=\"1\"", "ref=\"A1:D100\" sheet=\"Data\"", "Data", rows(1, -2), "A1:D98", "1"},
        CacheCase{"", "ref=\"A1:D100\" sheet=\"\u00c4rger\"", "\u00e4rger", cols(2, -1), "A1:C100", "1"},
        CacheCase{"", "ref=\"A1:B5\" sheet=\"'My ''Q'' data'\"", "My 'Q' data", rows(1, 1), "A2:B6", "1"},
        CacheCase{"", "ref=\"A1:B5\" sheet=\"R&amp;D\"", "R&D", rows(1, 1), "A2:B6", "1"},
        CacheCase{"", "name=\"Source\"", "Data", rows(1, 1), "-", "-"}));

// The ref and the sheet both match the edit, yet the part is refused because no
// pivotCacheDefinition surrounds the source.
TEST(Pivots, CacheWithoutRootIsLeftAlone) {
  const std::string part = "<worksheetSource ref=\"A1:B5\" sheet=\"Data\"/>";
  EXPECT_EQ(ov::fix_pivot_cache(part, "Data", rows(1, 1)).part.kind, PartRewrite::Kind::Refused);
}

// A source the edit deletes whole is reported, the part left as it was.
TEST(Pivots, CacheSourceDeletedWholeIsReported) {
  const std::string part =
      "<pivotCacheDefinition><cacheSource><worksheetSource ref=\"B2:D100\" sheet=\"'My ''Q'' data'\"/>"
      "</cacheSource></pivotCacheDefinition>";
  // Rows 2 to 100 and columns B to D are the source exactly; the other two edits reach past it.
  // Covering it in one direction is enough.
  for (const ShiftEdit& e : {rows(2, -99), rows(1, -200), cols(2, -3), cols(1, -5)}) {
    const ov::PivotCacheFix fix = ov::fix_pivot_cache(part, "my 'q' DATA", e);
    // The report uses the sheet name as the part spells it, without its quotes and doubled
    // apostrophes, and not the differently cased name that was passed in. The ref is the one from
    // before the edit.
    EXPECT_EQ(fix.deleted.value_or("-"), "My 'Q' data!B2:D100");
    EXPECT_EQ(fix.part.kind, PartRewrite::Kind::Unchanged);
  }
  // Deleting 98 rows from row 2 ends at row 99, so row 100 survives and the source merely shrinks.
  EXPECT_FALSE(ov::fix_pivot_cache(part, "my 'q' DATA", rows(2, -98)).deleted);
}

// ---- Defined names ------------------------------------------------------------------------

struct NameCase {
  // This is XML text, so an ampersand in a formula or a sheet name appears as an entity here,
  // while sheet below holds the plain name.
  const char* text;  // as stored
  const char* sheet;
  ShiftEdit edit;
  const char* expected;
};

class DefinedName : public ::testing::TestWithParam<NameCase> {};

// Rewrites the first of two names and checks that what follows it is untouched, including the line
// break and the self-closing second name.
TEST_P(DefinedName, Follows) {
  const auto& c = GetParam();
  const std::string wb = "<workbook><definedNames><definedName name=\"a\" localSheetId=\"0\">" + std::string(c.text) +
                         "</definedName>\n<definedName name=\"b\"/></definedNames><calcPr/></workbook>";
  // An empty result means no name changed, and the original workbook text is then used for the
  // comparison.
  const std::string out = ov::fix_defined_names(wb, c.sheet, c.edit).value_or(wb);
  // The space in the search string skips the definedNames container, which comes first and shares
  // the prefix.
  const std::size_t b = out.find('>', out.find("<definedName ")) + 1;
  EXPECT_EQ(out.substr(b, out.find("</definedName>") - b), c.expected) << c.text;
  EXPECT_EQ(out.substr(out.find("</definedName>")), wb.substr(wb.find("</definedName>")));
}

// A deleted reference becomes #REF! behind its sheet prefix, and the prefix keeps the case it was
// written in. A whole-row reference such as $1:$1 follows row edits but not column edits, and
// $A:$A is the reverse. [1]Sheet1 points into another workbook and stays although the sheet's name
// matches. Entities and quoted text inside a formula come back escaped just as they were.
INSTANTIATE_TEST_SUITE_P(
    Names, DefinedName,
    ::testing::Values(
        NameCase{"Sheet1!$A$1:$B$5", "Sheet1", rows(3, 1), "Sheet1!$A$1:$B$6"},
        NameCase{"Sheet1!$A$1:$B$5", "Sheet1", rows(1, -5), "Sheet1!#REF!"},
        NameCase{"'My Sheet'!$A$2:$A$10", "My Sheet", rows(1, -2), "'My Sheet'!$A$1:$A$8"},
        NameCase{"sheet1!$A$5", "Sheet1", rows(5, -1), "sheet1!#REF!"},
        NameCase{"Sheet1!$1:$1", "Sheet1", rows(1, 1), "Sheet1!$2:$2"},
        NameCase{"Sheet1!$1:$1", "Sheet1", cols(1, 1), "Sheet1!$1:$1"},
        NameCase{"'It''s'!$A$1", "It's", rows(1, 1), "'It''s'!$A$2"},
        NameCase{"'My ''Q'' data'!$A$1", "My 'Q' data", rows(1, 1), "'My ''Q'' data'!$A$2"},
        NameCase{"'R&amp;D'!$A$1", "R&D", rows(1, 1), "'R&amp;D'!$A$2"},
        NameCase{"Sheet2!$A$1", "Sheet1", rows(1, 1), "Sheet2!$A$1"},
        NameCase{"[1]Sheet1!$A$1", "Sheet1", rows(1, 1), "[1]Sheet1!$A$1"},
        // References anywhere in the text follow, not only a leading one.
        NameCase{"SUM(Sheet1!A1:A3)", "Sheet1", rows(1, 1), "SUM(Sheet1!A2:A4)"},
        NameCase{"OFFSET(Data!$A$1,0,0,COUNTA(Data!$A:$A),1)", "Data", rows(1, 1),
                 "OFFSET(Data!$A$2,0,0,COUNTA(Data!$A:$A),1)"},
        NameCase{"Data!$A$1,Other!$B$2", "Other", rows(1, 1), "Data!$A$1,Other!$B$3"},
        NameCase{"Data!$A$1,Data!$B$2", "Data", rows(2, -1), "Data!$A$1,Data!#REF!"},
        NameCase{"'R&amp;D'!$A$1&amp;\"x&lt;\"", "R&D", rows(1, 1), "'R&amp;D'!$A$2&amp;\"x&lt;\""},
        // Unqualified references belong to no sheet; constants stay.
        NameCase{"$A$1+0.5", "Sheet1", rows(1, 1), "$A$1+0.5"},
        NameCase{"", "Sheet1", rows(1, 1), ""}));

// In order: no list of names, a self-closing list, a name without its end tag, and a list without
// its end tag. The last two hold a reference that would otherwise move to row 2, so returning
// nothing shows that broken markup is not half edited.
TEST(Names, MalformedPartsStay) {
  for (const char* wb : {"<workbook/>", "<workbook><definedNames/></workbook>",
                         "<workbook><definedNames><definedName name=\"a\">Sheet1!$A$1</definedNames>",
                         "<workbook><definedNames><definedName name=\"a\">Sheet1!$A$1</definedName>"})
    EXPECT_FALSE(ov::fix_defined_names(wb, "Sheet1", rows(1, 1))) << wb;
}

// ---- Containers a row edit empties ------------------------------------------------------

namespace {

// fix_sheet_refs works on a split SheetXml, so on_whole_part bridges to the whole text, and the
// result can be read with after() like the other parts.
PartRewrite fixed_refs(std::string_view part, const ShiftEdit& e) {
  return on_whole_part(part, [&](ov::SheetXml& x) { return ov::fix_sheet_refs(x, e, "Data"); });
}

}  // namespace

// A container has to go with its last child, since SpreadsheetML does not allow an empty
// hyperlinks or dataValidations element. Deleting row 5 takes the link and the first validation:
// the second moves from B9 to B8 and the count falls from 2 to 1.
TEST(Containers, EmptiedOnesGoKeptOnesCountTheirChildren) {
  const std::string part =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
      "<hyperlinks><hyperlink ref=\"A5\" r:id=\"rId1\"/></hyperlinks>"
      "<dataValidations count=\"2\"><dataValidation sqref=\"A5\"/><dataValidation sqref=\"B9\"/></dataValidations>"
      "<pageMargins/></worksheet>";
  EXPECT_EQ(after(fixed_refs(part, rows(5, -1)), part),
            "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
            "<dataValidations count=\"1\"><dataValidation sqref=\"B8\"/></dataValidations><pageMargins/></worksheet>");
  // Rows 5 to 9 include B9 as well, so the validations go together with their container. Row 1
  // lies above the edits and its data is the same in both results.
  EXPECT_EQ(after(fixed_refs(part, rows(5, -5)), part),
            "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData><pageMargins/></worksheet>");
}
