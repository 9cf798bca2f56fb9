#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "model/sheetcells.h"

namespace {

using namespace movir::model;
using movir::model::parse_sheet_cells;
using movir::model::SharedStringsView;

const std::vector<std::string> kStrings = {"zero", "one & two"};

SheetModel parse(std::string_view sheet_data) {
  std::string part = "<worksheet><sheetData>" + std::string(sheet_data) + "</sheetData></worksheet>";
  return parse_sheet_cells(part, SharedStringsView(kStrings));
}

// The one cell of a one-cell sheet.
const CellModel& only_cell(const SheetModel& sheet) {
  EXPECT_EQ(sheet.rows.size(), 1u);
  EXPECT_EQ(sheet.rows.at(0).cells.size(), 1u);
  return sheet.rows.at(0).cells.at(0);
}

CellValue value_of(std::string_view cell_xml) { return only_cell(parse("<row r=\"1\">" + std::string(cell_xml) + "</row>")).value; }

std::vector<std::uint32_t> row_numbers(const SheetModel& sheet) {
  std::vector<std::uint32_t> out;
  for (const auto& row : sheet.rows) out.push_back(row.row);
  return out;
}

std::vector<std::uint32_t> columns(const RowModel& row) {
  std::vector<std::uint32_t> out;
  for (const auto& cell : row.cells) out.push_back(cell.column);
  return out;
}

using Kind = CellValue::Kind;

const CellValue& formula_of(const CellModel& cell) {
  EXPECT_EQ(cell.value.kind, Kind::Formula);
  return cell.value;
}

bool is_empty(const CellValue& v) { return v.kind == Kind::Empty; }

std::string text_of(const CellValue& v) {
  EXPECT_EQ(v.kind, Kind::Text);
  return v.text;
}

double number_of(const CellValue& v) {
  EXPECT_EQ(v.kind, Kind::Number);
  return v.number;
}

bool bool_of(const CellValue& v) {
  EXPECT_EQ(v.kind, Kind::Bool);
  return v.boolean;
}

TEST(ParseSheetCells, RowNumbering) {
  auto sheet = parse("<row r=\"3\"/><row r=\"4\"><c r=\"A4\"><v>1</v></c></row>");
  EXPECT_EQ(row_numbers(sheet), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(number_of(only_cell(sheet).value), 1.0);
  EXPECT_EQ(only_cell(sheet).column, 1u);

  // A row without a readable number follows the previous row element, with
  // or without cells; tabs and bare start tags are found. The reading stops
  // where the text is refused: at an element between two rows.
  sheet = parse(
      "<row r=\"5\"><c r=\"A5\"/></row><row r=\"9\"><c/></row><row><c/></row><row r=\"x\"/>"
      "<row r=\"-1\"><c/></row><row\tr=\"3\"><c/></row><rowBreaks><row\n><c/></row></rowBreaks>");
  EXPECT_EQ(row_numbers(sheet), (std::vector<std::uint32_t>{5, 9, 10, 12, 3}));
  EXPECT_EQ(row_numbers(parse("<row><c/></row><row><c/></row>")), (std::vector<std::uint32_t>{1, 2}));
  // A row past the sheet's last stops the reading, as every reader refuses
  // it; one without r that the count takes past it is read.
  EXPECT_EQ(row_numbers(parse("<row r=\"1048576\"><c/></row><row r=\"4294967297\"><c/></row>")),
            (std::vector<std::uint32_t>{1048576u}));
  EXPECT_EQ(row_numbers(parse("<row r=\"1048576\"><c/></row><row><c/></row>")),
            (std::vector<std::uint32_t>{1048576u, 1048577u}));
  EXPECT_TRUE(parse("<c r=\"A1\"><v>1</v></c>").rows.empty());
  EXPECT_TRUE(parse("<row r=\"1\"><c r=\"A1\"><v>1</v></c>").rows.empty());  // no </row>: no cells
}

TEST(ParseSheetCells, CellColumns) {
  auto sheet = parse(
      "<row r=\"1\"><c r=\"C1\"/><c s=\"1\"/><c r=\"AB12\"/><c r=\"ab12\"/><c r=\"12\"/><c>"
      "<v>2</v></c><c\tr=\"XFD1\"/><c r=\"ZZZZZZZ1\"/><c r=\"MWLQKWU1\"/><col/><c/></row>");
  // Four letters or more name no column: such a cell follows the one before.
  // A reference's row places its cell there, whatever row holds it: AB12,
  // given twice, is one cell of row 12.
  EXPECT_EQ(columns(sheet.rows.at(0)), (std::vector<std::uint32_t>{3, 4, 29, 30, 16384, 16385, 16386, 16387}));
  EXPECT_EQ(number_of(sheet.rows.at(0).cells.at(3).value), 2.0);
  ASSERT_EQ(sheet.rows.size(), 2u);
  EXPECT_EQ(sheet.rows.at(1).row, 12u);
  EXPECT_EQ(columns(sheet.rows.at(1)), (std::vector<std::uint32_t>{28}));
}

TEST(ParseSheetCells, StyleIds) {
  auto sheet = parse("<row r=\"1\"><c r=\"A1\" s=\"7\"/><c r=\"B1\" s=\"x\"/><c r=\"C1\" s=\"4294967296\"/>"
                     "<c r=\"D1\" s=\"+4\"><v>1</v></c></row>");
  const auto& cells = sheet.rows.at(0).cells;
  EXPECT_TRUE(is_empty(cells.at(0).value));
  EXPECT_EQ(cells.at(0).style, 7u);
  EXPECT_EQ(cells.at(1).style, std::nullopt);
  EXPECT_EQ(cells.at(2).style, std::nullopt);
  EXPECT_EQ(cells.at(3).style, 4u);
}

TEST(ParseSheetCells, PlainValues) {
  EXPECT_EQ(number_of(value_of("<c><v>1e3</v></c>")), 1000.0);
  EXPECT_EQ(number_of(value_of("<c t=\"n\"><v>-2.5</v></c>")), -2.5);
  EXPECT_TRUE(std::isinf(number_of(value_of("<c><v>inf</v></c>"))));
  // Blanks around a number are collapsed, as XML Schema reads it.
  EXPECT_EQ(number_of(value_of("<c><v> 5</v></c>")), 5.0);
  EXPECT_EQ(number_of(value_of("<c><v>5&#10;</v></c>")), 5.0);
  // A number that does not read as one is no value, as every reader reads it.
  for (const char* text : {"5 5", "a&lt;b", "a\xffz"})
    EXPECT_TRUE(is_empty(value_of("<c><v>" + std::string(text) + "</v></c>"))) << text;
  EXPECT_TRUE(is_empty(value_of("<c><v></v></c>")));
  EXPECT_TRUE(is_empty(value_of("<c r=\"A1\"></c>")));

  EXPECT_EQ(text_of(value_of("<c t=\"s\"><v>1</v></c>")), "one & two");
  for (const char* index : {"2", "-1", "x", "4294967296"})
    EXPECT_TRUE(is_empty(value_of("<c t=\"s\"><v>" + std::string(index) + "</v></c>"))) << index;

  for (const char* text : {"1", "true", "true "})
    EXPECT_TRUE(bool_of(value_of("<c t=\"b\"><v>" + std::string(text) + "</v></c>")));
  for (const char* text : {"0", "false", "\n0&#10;"})
    EXPECT_FALSE(bool_of(value_of("<c t=\"b\"><v>" + std::string(text) + "</v></c>")));
  // A boolean that is not one is no value.
  for (const char* text : {"yes", "2", "0.0", "TRUE", "tRuE", "False"})
    EXPECT_TRUE(is_empty(value_of("<c t=\"b\"><v>" + std::string(text) + "</v></c>"))) << text;
  EXPECT_TRUE(is_empty(value_of("<c t=\"b\"/>")));

  CellValue error = value_of("<c t=\"e\"><v>#N/A</v></c>");
  EXPECT_EQ(error.kind, Kind::Error);
  EXPECT_EQ(error.text, "#N/A");
  EXPECT_EQ(text_of(value_of("<c t=\"str\"><v>R&amp;D</v></c>")), "R&D");
  EXPECT_EQ(text_of(value_of("<c t=\"str\"><v>1</v></c>")), "1");
  EXPECT_EQ(text_of(value_of("<c t=\"str\"><v>a\xffz</v></c>")), "a\xEF\xBF\xBDz");
}

TEST(ParseSheetCells, InlineStrings) {
  EXPECT_EQ(text_of(value_of("<c t=\"inlineStr\"><is><t xml:space=\"preserve\">  two words </t></is></c>")),
            "  two words ");
  // Rich runs are joined; phonetic readings are left out.
  EXPECT_EQ(text_of(value_of("<c t=\"inlineStr\"><is><r><t>first</t></r><r><rPr><b/></rPr><t> second</t></r>"
                             "<rPh sb=\"0\" eb=\"1\"><t>reading</t></rPh></is></c>")),
            "first second");
  EXPECT_EQ(text_of(value_of("<c t=\"inlineStr\"><is><t>&#65;&amp;</t></is></c>")), "A&");
  // A text whose end tag is missing leaves its cell open: the reading stops there.
  EXPECT_TRUE(parse("<row r=\"1\"><c t=\"inlineStr\"><is><t>open</is></c></row>").rows.empty());
  // An inline string with no text is the empty text; a cell without one has none.
  for (const char* is : {"<is><t></t></is>", "<is><t/></is>", "<is></is>", "<is/>"})
    EXPECT_EQ(text_of(value_of("<c t=\"inlineStr\">" + std::string(is) + "</c>")), "") << is;
  EXPECT_TRUE(is_empty(value_of("<c t=\"inlineStr\"><t>no string</t></c>")));
  // Only the string's own texts: what an element of another namespace holds is none of them.
  EXPECT_EQ(text_of(value_of("<c t=\"inlineStr\"><is><q:n xmlns:q=\"urn:o\"><t>zz</t></q:n><t>n2</t></is></c>")), "n2");
}

TEST(ParseSheetCells, FormulaKindsAndCaches) {
  auto f = formula_of(only_cell(parse("<row r=\"1\"><c r=\"A1\"><f>SUM(B1:B2)&amp;\"x\"</f><v>3</v></c></row>")));
  EXPECT_EQ(f.text, "SUM(B1:B2)&\"x\"");
  EXPECT_EQ(f.formula_kind().tag, FormulaKind::Tag::Normal);
  ASSERT_TRUE(f.cached().has_value());
  EXPECT_EQ(f.cached()->kind, CachedValue::Kind::Number);
  EXPECT_EQ(f.cached()->number, 3.0);

  f = formula_of(only_cell(parse("<row r=\"1\"><c r=\"A1\"><f t=\"array\">{1,2}</f></c></row>")));
  EXPECT_EQ(f.formula_kind().tag, FormulaKind::Tag::Array);
  EXPECT_EQ(f.formula_kind().ref, "A1");
  EXPECT_EQ(f.cached(), std::nullopt);

  f = formula_of(only_cell(parse(
      "<row r=\"1\"><c r=\"A1\"><f t=\"dataTable\" ref=\"B2:C3\" dt2D=\"1\" dtr=\"true\" r1=\"A1\" ca=\"1\"/></c></row>")));
  const auto& table = f.formula_kind();
  EXPECT_EQ(table.tag, FormulaKind::Tag::DataTable);
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(table.ref, "B2:C3");
  EXPECT_TRUE(table.dt2d);
  EXPECT_FALSE(table.dtr);
  EXPECT_EQ(table.r1, "A1");
  EXPECT_EQ(table.r2, std::nullopt);
  EXPECT_TRUE(table.ca);
  EXPECT_FALSE(table.del1);

  // <fx> is not a formula element; any other kind is a normal formula and keeps no ref.
  EXPECT_EQ(text_of(value_of("<c t=\"str\"><fx>1</fx><v>x</v></c>")), "x");
  auto other = value_of("<c><f t=\"Array\" ref=\"A1:B1\">1</f></c>");
  EXPECT_EQ(other.formula_kind().tag, FormulaKind::Tag::Normal);
  EXPECT_EQ(other.formula_kind().ref, "");

  struct CacheCase {
    const char* cell;
    CachedValue::Kind kind;
    const char* text;
    double number;
    bool boolean;
  };
  using CK = CachedValue::Kind;
  const CacheCase cases[] = {
      {"<c t=\"s\"><f>A1</f><v>0</v></c>", CK::Str, "zero", 0, false},
      {"<c t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>", CK::Error, "#DIV/0!", 0, false},
      {"<c t=\"b\"><f>TRUE</f><v>true</v></c>", CK::Bool, "", 0, true},
      {"<c t=\"str\"><f>\"1\"</f><v>1</v></c>", CK::Str, "1", 0, false},
      {"<c t=\"inlineStr\"><f>1</f><v>2</v></c>", CK::Number, "", 2.0, false},
  };
  for (const auto& c : cases) {
    auto value = value_of(c.cell);
    ASSERT_TRUE(value.cached().has_value()) << c.cell;
    const CachedValue& cached = *value.cached();
    EXPECT_EQ(cached.kind, c.kind) << c.cell;
    EXPECT_EQ(cached.text, c.text) << c.cell;
    EXPECT_EQ(cached.number, c.number) << c.cell;
    EXPECT_EQ(cached.boolean, c.boolean) << c.cell;
  }
  EXPECT_EQ(value_of("<c t=\"s\"><f>A1</f><v>2</v></c>").cached(), std::nullopt);
  EXPECT_EQ(value_of("<c><f>A1</f><v></v></c>").cached(), std::nullopt);
  // A boolean or number that does not read as one is no cached value.
  EXPECT_EQ(value_of("<c t=\"b\"><f>TRUE</f><v>no</v></c>").cached(), std::nullopt);
  EXPECT_EQ(value_of("<c><f>\"a\"</f><v>a&amp;b</v></c>").cached(), std::nullopt);
}

TEST(ParseSheetCells, SharedFormulas) {
  // A child before its master, two after it, a master written with "=", and
  // a group without a master.
  auto sheet = parse(
      "<row r=\"1\"><c r=\"D1\" s=\"2\"><f t=\"shared\" si=\"0\"/><v>8</v></c>"
      "<c r=\"C1\"><f t=\"shared\" ref=\"C1:D3\" si=\"0\">A1*2</f><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"C2\"><f t=\"shared\" si=\"0\"/><v>4</v></c>"
      "<c r=\"E2\"><f t=\"shared\" si=\"1\">=$A1+B$1</f></c></row>"
      "<row r=\"3\"><c r=\"C3\"><f t=\"shared\" si=\"0\"></f><v>6</v></c><c r=\"F3\"><f t=\"shared\" si=\"1\"/></c>"
      "<c r=\"G3\" s=\"5\"><f t=\"shared\" si=\"7\"/><v>1</v></c><c r=\"H3\"><f t=\"shared\" si=\"x\"/></c></row>"
      "<row r=\"4\"><c r=\"C4\"><f t=\"shared\" si=\"0\"/></c></row>");
  ASSERT_EQ(sheet.rows.size(), 4u);
  const auto& d1 = sheet.rows[0].cells[0];
  EXPECT_EQ(formula_of(d1).text, "B1*2");
  EXPECT_EQ(formula_of(d1).cached()->number, 8.0);
  EXPECT_EQ(d1.style, 2u);
  EXPECT_EQ(formula_of(sheet.rows[0].cells[1]).text, "A1*2");
  EXPECT_EQ(formula_of(sheet.rows[1].cells[0]).text, "A2*2");
  EXPECT_EQ(formula_of(sheet.rows[1].cells[0]).cached()->number, 4.0);
  EXPECT_EQ(formula_of(sheet.rows[2].cells[0]).text, "A3*2");
  EXPECT_EQ(formula_of(sheet.rows[2].cells[1]).text, "=$A2+C$1");
  const auto& orphan = sheet.rows[2].cells[2];
  EXPECT_TRUE(is_empty(orphan.value));
  EXPECT_EQ(orphan.value.cached(), std::nullopt);
  EXPECT_EQ(orphan.style, 5u);
  EXPECT_EQ(formula_of(sheet.rows[2].cells[3]).text, "");  // unreadable si: an ordinary formula
  EXPECT_EQ(formula_of(sheet.rows[3].cells[0]).text, "A4*2");
}

TEST(ParseSheetCells, SharedChildMovedOffTheSheet) {
  auto sheet = parse("<row r=\"2\"><c r=\"A2\"><f t=\"shared\" si=\"0\">A1+XFD1</f></c>"
                     "<c r=\"B2\"><f t=\"shared\" si=\"0\"/></c></row>"
                     "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" si=\"0\"/></c></row>");
  EXPECT_EQ(formula_of(sheet.rows[0].cells[1]).text, "B1+#REF!");
  EXPECT_EQ(formula_of(sheet.rows[1].cells[0]).text, "#REF!+#REF!");
}

// Rows and cells whose closing tags never come must not make each element
// search the rest of the part again: 100,000 of them stay a linear read,
// which stops where the walk meets the first one left open.
TEST(ParseSheetCells, UnclosedElementsStayLinear) {
  constexpr int kCount = 100000;
  std::string rows, cells;
  for (int i = 1; i <= kCount; ++i) {
    rows += "<row r=\"" + std::to_string(i) + "\"><c r=\"A1\"><v>1</v>";
    cells += "<c><v>" + std::to_string(i) + "</v>";
  }
  auto start = std::chrono::steady_clock::now();
  auto unclosed_rows = parse(rows);
  auto unclosed_cells = parse("<row r=\"1\">" + cells + "</row>");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(unclosed_rows.rows.empty());  // a row without its end holds no cells
  // The reading stops at the first cell left open: its row holds none.
  EXPECT_TRUE(unclosed_cells.rows.empty());
  EXPECT_LT(seconds, 3.0);
}

}  // namespace
