// Table columns named after their header cells, and structured references
// following the names, over hand-written parts and formula texts.
#include <gtest/gtest.h>

#include "edit/tablenames.h"
#include "util/namefold.h"

namespace ov = movir::edit;
using movir::model::CellValue;

namespace {

std::vector<ov::TableRenames> renames(std::vector<ov::ColumnRename> t, std::vector<ov::ColumnRename> u = {}) {
  return {{"T", std::move(t)}, {"U", std::move(u)}};
}

const std::string kTable =
    "<table id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:C5\"%s><autoFilter ref=\"A1:C5\"/><tableColumns "
    "count=\"3\"><tableColumn id=\"1\" name=\"k\"/><tableColumn id=\"2\" name=\"v\"/><tableColumn id=\"3\" name=\"w\">"
    "<calculatedColumnFormula>[@v]*2</calculatedColumnFormula></tableColumn></tableColumns></table>";

std::string table(std::string_view attrs = "") {
  std::string out = kTable;
  out.replace(out.find("%s"), 2, attrs);
  return out;
}

}  // namespace

struct RefCase {
  const char* formula;
  const char* expected;  // "" when nothing changes
  bool own = false;      // a column formula of T
};

class StructuredRefs : public ::testing::TestWithParam<RefCase> {};

// Column v of T is renamed x; w of T is renamed "a b]"; v of U is renamed y.
TEST_P(StructuredRefs, FollowTheirColumns) {
  const auto& c = GetParam();
  const auto r = renames({{"v", "x"}, {"w", "a b]"}}, {{"v", "y"}});
  EXPECT_EQ(ov::rename_structured_refs(c.formula, r, c.own ? "T" : "").value_or(""), c.expected) << c.formula;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, StructuredRefs,
    ::testing::Values(
        RefCase{"SUM(T[v])", "SUM(T[x])"},
        RefCase{"t[V]+u[V]", "t[x]+u[y]"},  // names ignore case
        RefCase{"T[[#Headers],[v]]", "T[[#Headers],[x]]"},
        RefCase{"T[[#This Row], [v]:[k]]", "T[[#This Row], [x]:[k]]"},
        RefCase{"T[@v]+T[@[v]]", "T[@x]+T[@[x]]"},
        RefCase{"T[w]&T[[#All],[w]]", "T[[a b']]]&T[[#All],[a b']]]"},  // brackets of its own, "]" escaped
        RefCase{"T[#All]", ""},
        RefCase{"T[]", ""},
        RefCase{"\"T[v]\"&'T[v]'!A1", ""},  // a text and a sheet name
        RefCase{"Book.xlsx!T[v]+[1]!T[v]", ""},  // another workbook's table
        RefCase{"MyT[v]+T1[v]", ""},
        RefCase{"[@v]*2", ""},  // no table name, outside T
        RefCase{"[@v]*2+[1]Sheet1!A1+[v]", "[@x]*2+[1]Sheet1!A1+[x]", true},
        RefCase{"T[v]+T[w']]", "T[x]+T[w']]"}));  // "w]" is no renamed column

TEST(StructuredRefs, SwapsAtOnce) {
  EXPECT_EQ(ov::rename_structured_refs("T[v]+T[[v]:[w]]", renames({{"v", "w"}, {"w", "v"}})), "T[w]+T[[w]:[v]]");
  const auto escaped = renames({{"a]b", "c"}});
  EXPECT_EQ(ov::rename_structured_refs("T[[a']b]]", escaped), "T[[c]]");
}

TEST(StructuredRefs, ElementTextsAreReadAndWrittenEscaped) {
  const auto r = renames({{"a&b", "c<d"}});
  EXPECT_EQ(ov::rename_in_elements("<c r=\"A1\"><f>T[[a&amp;b]]&amp;\"x\"</f><v>1</v></c><f t=\"shared\" si=\"0\"/>", "f", r),
            "<c r=\"A1\"><f>T[[c&lt;d]]&amp;\"x\"</f><v>1</v></c><f t=\"shared\" si=\"0\"/>");
  EXPECT_FALSE(ov::rename_in_elements("<f>SUM(A1)</f>", "f", r));
  // A table's own column formulas name its columns without its name.
  EXPECT_EQ(ov::rename_in_table_part(table(), renames({{"v", "x"}})).value_or(""),
            table().replace(table().find("[@v]"), 4, "[@x]"));
}

class DeletedColumns : public ::testing::TestWithParam<RefCase> {};

// T had k, v, w, x; the edit deleted v. A reference naming only v is #REF!,
// as a deleted cell reference is; a range of columns keeps those that remain.
TEST_P(DeletedColumns, BecomeRefErrorsOrShrink) {
  const auto& c = GetParam();
  const std::vector<ov::TableRenames> r{{"T", {{"k", "k"}, {"v", std::nullopt}, {"w", "w"}, {"x", "x"}}}};
  EXPECT_EQ(ov::rename_structured_refs(c.formula, r, c.own ? "T" : "").value_or(""), c.expected) << c.formula;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, DeletedColumns,
    ::testing::Values(
        RefCase{"SUM(T[v])", "SUM(#REF!)"},
        RefCase{"SUM(t[V])+T[w]", "SUM(#REF!)+T[w]"},
        RefCase{"T[[#This Row],[v]]*2", "#REF!*2"},
        RefCase{"T[[#Headers],[v]]&T[@v]&T[@[v]]", "#REF!&#REF!&#REF!"},
        RefCase{"[@v]*2+[@w]", "#REF!*2+[@w]", true},
        RefCase{"SUM(T[[v]:[w]])", "SUM(T[[w]:[w]])"},
        RefCase{"SUM(T[[k]:[v]])", "SUM(T[[k]:[k]])"},
        RefCase{"SUM(T[[#Data],[w]:[v]])", "SUM(T[[#Data],[w]:[w]])"},  // written backwards
        RefCase{"SUM(T[[k]:[x]])", ""},  // the range keeps both its ends
        RefCase{"SUM(U[v])+\"T[v]\"", ""}));

TEST(DeletedColumns, ARangeGoesOnlyWithAllItsColumns) {
  const std::vector<ov::TableRenames> both{{"T", {{"k", "k"}, {"v", std::nullopt}, {"w", std::nullopt}, {"x", "x"}}}};
  EXPECT_EQ(ov::rename_structured_refs("SUM(T[[v]:[w]])+SUM(T[[v]:[x]])", both), "SUM(#REF!)+SUM(T[[x]:[x]])");
  // Edits apply in their order: v deleted, then w renamed y.
  const std::vector<ov::TableRenames> then{{"T", {{"k", "k"}, {"v", std::nullopt}, {"w", "w"}}}, {"T", {{"w", "y"}}}};
  EXPECT_EQ(ov::rename_structured_refs("SUM(T[[v]:[w]])", then), "SUM(T[[y]:[y]])");
}

// Names are one name when they fold alike: each letter upper-cased in full,
// then lower-cased one for one.
TEST(StructuredRefs, NamesCompareAsApplicationsCompareThem) {
  const std::vector<ov::TableRenames> r{{"ΑΣ", {{"ﬀx", "y"}}}};
  EXPECT_EQ(ov::rename_structured_refs("ας[FFX]+ΑΣ[ﬀx]", r), "ας[y]+ΑΣ[y]");
  EXPECT_EQ(movir::unicode::fold_name("Straße"), movir::unicode::fold_name("STRAẞE"));
  EXPECT_NE(movir::unicode::fold_name("Straße"), movir::unicode::fold_name("STRASSE"));
}

struct HeaderCase {
  const char* name;
  CellValue value;      // set on B1
  const char* column;   // B's name after
  bool written;         // B1 is written as the name
  const char* warning;  // "" for none
};

class HeaderCells : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCells, NameTheirColumns) {
  const auto& c = GetParam();
  std::map<ov::CellKey, CellValue> cells{{{1, 2}, c.value}, {{2, 2}, CellValue::str("body")}};
  const ov::HeaderRenames r = ov::rename_header_columns(table(), cells, "S");
  const std::string part = r.part.value_or(table());
  const std::string expected_attr = std::string("name=\"") + c.column + "\"/><tableColumn id=\"3\"";
  EXPECT_NE(part.find(expected_attr), std::string::npos) << c.name << ": " << part;
  EXPECT_EQ(r.cells.size(), c.written ? 1u : 0u) << c.name;
  if (c.written) {
    EXPECT_EQ(r.cells[0].row * 100 + r.cells[0].col, 102u) << c.name;
  }
  EXPECT_EQ(r.warnings.empty() ? "" : r.warnings[0], c.warning) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, HeaderCells,
    ::testing::Values(
        HeaderCase{"text", CellValue::str("x"), "x", false, ""},
        HeaderCase{"entity", CellValue::str("a&b"), "a&amp;b", false, ""},
        HeaderCase{"same name", CellValue::str("v"), "v", false, ""},
        HeaderCase{"case only", CellValue::str("V"), "V", false, ""},
        HeaderCase{"number", CellValue::num(2.5), "2.5", true, ""},
        HeaderCase{"boolean", CellValue::boolean_value(true), "TRUE", true, ""},
        HeaderCase{"another column's", CellValue::str("W"), "W2", true,
                   "sheet \"S\" cell B1: column \"v\" of table \"T\" is named \"W2\", since \"W\" is the name of its "
                   "column \"w\" (names are compared ignoring case)"},
        HeaderCase{"empty", CellValue::empty(), "Column2", true,
                   "sheet \"S\" cell B1: column \"v\" of table \"T\" is named \"Column2\", since the cell is empty (a "
                   "table's column names are not empty)"},
        HeaderCase{"error", CellValue::error("#N/A"), "Column2", true,
                   "sheet \"S\" cell B1: column \"v\" of table \"T\" is named \"Column2\", since the error \"#N/A\" "
                   "names no column (a header cell holds its column's name as text)"}));

TEST(HeaderCells, TablesWithoutHeaderRowsOrEditsStay) {
  const std::map<ov::CellKey, CellValue> b1{{{1, 2}, CellValue::str("x")}};
  EXPECT_FALSE(ov::rename_header_columns(table(" headerRowCount=\"0\""), b1, "S").part);
  const std::map<ov::CellKey, CellValue> outside{{{1, 4}, CellValue::str("x")}, {{2, 2}, CellValue::str("x")}};
  const ov::HeaderRenames r = ov::rename_header_columns(table(), outside, "S");
  EXPECT_FALSE(r.part);
  EXPECT_TRUE(r.cells.empty());
}

// A header cell's name equal, as applications compare names, to another
// column's gets a number that sets it apart.
TEST(HeaderCells, NamesCompareAsApplicationsCompareThem) {
  struct Case {
    const char* other;  // column A's name
    const char* given;  // set on B1
    const char* named;  // B's name after
  };
  for (const Case& c : {Case{"ΑΣ", "ας", "ας2"}, Case{"ﬀx", "FFx", "FFx2"}, Case{"STRASSE", "Straße", "Straße"}}) {
    std::string part = "<table id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:B3\"><tableColumns count=\"2\">"
                       "<tableColumn id=\"1\" name=\"" + std::string(c.other) + "\"/><tableColumn id=\"2\" name=\"b\"/>"
                       "</tableColumns></table>";
    const std::map<ov::CellKey, CellValue> b1{{{1, 2}, CellValue::str(c.given)}};
    const ov::HeaderRenames r = ov::rename_header_columns(part, b1, "S");
    ASSERT_EQ(r.renames.columns.size(), 1u) << c.given;
    EXPECT_EQ(r.renames.columns[0].to, c.named) << c.given;
    EXPECT_EQ(r.warnings.size(), std::string(c.named) == c.given ? 0u : 1u) << c.given;
  }
}
