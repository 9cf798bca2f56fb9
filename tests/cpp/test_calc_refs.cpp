/*
 * Checks how reference text is read, from a single cell part through areas to references qualified
 * by a sheet, workbook or table, and how a cell is written back as text. The parsers return
 * variants, so the tests tell apart text that is not a reference from text that is one but lies
 * outside the grid. Rows and columns are zero-based in the parsed values and one-based in the
 * text.
 */
#include <gtest/gtest.h>

#include "calc/refs.h"

using namespace movir::calc;

namespace {

// The column flag comes before the row flag, as in the text: $B$7 is cell(6, 1, true, true).
CellRef cell(std::uint32_t row, std::uint16_t col, bool col_abs = false, bool row_abs = false) {
  return CellRef{row, col, col_abs, row_abs};
}

// Flattens the variant to a string so one table can hold successes and both kinds of failure. Row
// and column areas print their zero-based line numbers, so "1:3" reads "rows 0 2".
std::string area_text(const AreaParse& p) {
  if (std::holds_alternative<RefError>(p)) return "RefError";
  if (std::holds_alternative<NotArea>(p)) return "NotArea";
  const Area& a = std::get<Area>(p);
  switch (a.kind) {
    case Area::Kind::Cell:
      return "cell " + cell_ref_to_a1(a.first);
    case Area::Kind::Cells:
      return "cells " + cell_ref_to_a1(a.first) + " " + cell_ref_to_a1(a.last);
    case Area::Kind::Rows:
      return "rows " + std::to_string(a.first_line) + " " + std::to_string(a.last_line);
    case Area::Kind::Columns:
      return "cols " + std::to_string(a.first_line) + " " + std::to_string(a.last_line);
  }
  return "";
}

}  // namespace

TEST(CalcRefs, ParseCellPart) {
  CellPart p = parse_cell_part("$B$7");
  ASSERT_EQ(p.kind, CellPart::Kind::Cell);
  EXPECT_EQ(p.cell, cell(6, 1, true, true));
  p = parse_cell_part("XFD1048576");
  ASSERT_EQ(p.kind, CellPart::Kind::Cell);
  EXPECT_EQ(p.cell, cell(1048575, 16383));
  using K = CellPart::Kind;
  // Well-formed text just past the last column XFD or the last row 1048576 is OutOfRange. A
  // leading zero, a fourth column letter or a trailing blank makes the part Malformed instead, and
  // so does a row number too long for 64 bits, which must not wrap into a valid row.
  const std::pair<const char*, K> kinds[] = {
      {"XFE1", K::OutOfRange}, {"A1048577", K::OutOfRange}, {"A0", K::Malformed},   {"A01", K::Malformed},
      {"ABCD", K::Malformed},  {"B$", K::Malformed},        {"", K::Malformed},     {"XFE", K::OutOfRange},
      {"A99999999999999999999999", K::Malformed},  // overflows 64 bits
      {"A1 ", K::Malformed},
  };
  for (auto [text, kind] : kinds) EXPECT_EQ(parse_cell_part(text).kind, kind) << text;
  p = parse_cell_part("12");
  EXPECT_EQ(p.kind, K::Row);
  EXPECT_EQ(p.index, 11u);
  p = parse_cell_part("$C");
  EXPECT_EQ(p.kind, K::Column);
  EXPECT_EQ(p.index, 2u);
}

TEST(CalcRefs, ParseArea) {
  // A lone "3" or "C" is not an area; a whole row or column needs both ends, and the ends must be
  // of the same kind, so "A1:3" fails too. Blanks around the text and the colon are ignored.
  const std::pair<const char*, const char*> cases[] = {
      {"B2:A1", "cells A1 B2"},
      {"$B$1:A2", "cells A$1 $B2"},  // each flag travels with its coordinate
      {"A1:XFE1", "RefError"},
      {"A1048577", "RefError"},
      {"XFD1048576", "cell XFD1048576"},
      {"1:3", "rows 0 2"},
      {"C:A", "cols 0 2"},
      {"$A:$C", "cols 0 2"},
      {"3", "NotArea"},
      {"C", "NotArea"},
      {"A0", "NotArea"},
      {"A01", "NotArea"},
      {"AAAA1", "NotArea"},
      {"A1:3", "NotArea"},
      {"  a1 ", "cell A1"},
      {"A1 : B2", "cells A1 B2"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(area_text(parse_area(text)), want) << text;
}

TEST(CalcRefs, ParseQualifiedReference) {
  // A failed parse is recorded with its text and gives a default Reference, so the std::get around
  // the call then throws if that holds a different alternative.
  auto ref = [](const char* text) -> Reference {
    QualifiedParse q = parse_qualified_reference(text);
    EXPECT_TRUE(std::holds_alternative<Reference>(q)) << text;
    return std::holds_alternative<Reference>(q) ? std::get<Reference>(q) : Reference{};
  };
  auto sheet_area = std::get<SheetAreaRef>(ref("'It''s here'!A1"));
  EXPECT_EQ(sheet_area.sheet, "It's here");
  EXPECT_EQ(sheet_area.area, Area::cell(cell(0, 0)));

  auto three_d = std::get<ThreeDRef>(ref("Sheet1:Sheet3!B2"));
  EXPECT_EQ(three_d.first_sheet, "Sheet1");
  EXPECT_EQ(three_d.last_sheet, "Sheet3");

  auto ext = std::get<ExternalRef>(ref("[1]Sheet1!A1"));
  EXPECT_EQ(ext.book, "1");
  // The part after the workbook stays as text and is not split into sheet and area.
  EXPECT_EQ(ext.target, "Sheet1!A1");
  ext = std::get<ExternalRef>(ref("[Book.xlsx]Sheet1!A1:B2"));
  EXPECT_EQ(ext.book, "Book.xlsx");
  EXPECT_EQ(ext.target, "Sheet1!A1:B2");

  auto table = std::get<TableRef>(ref("Table1[[#Headers],[Qty]:[Price]]"));
  EXPECT_EQ(table.table, "Table1");
  EXPECT_EQ(table.specials, std::vector<TableSpecial>{TableSpecial::Headers});
  ASSERT_EQ(table.columns.size(), 1u);
  EXPECT_EQ(table.columns[0], (TableColumnSelector{true, "Qty", "Price"}));

  table = std::get<TableRef>(ref("Table1[[#This Row],[Amount]]"));
  EXPECT_EQ(table.specials, std::vector<TableSpecial>{TableSpecial::ThisRow});
  EXPECT_EQ(table.columns[0], (TableColumnSelector{false, "Amount", ""}));
  // The @ form gives the same special as [#This Row] in the longer spelling above.
  table = std::get<TableRef>(ref("T[@Amount]"));
  EXPECT_EQ(table.specials, std::vector<TableSpecial>{TableSpecial::ThisRow});
  EXPECT_EQ(table.columns[0].first, "Amount");
  EXPECT_EQ(std::get<TableRef>(ref("Sheet1!Table1[Qty]")).table, "Table1");

  auto name = std::get<NameRef>(ref("Sheet1!Total"));
  EXPECT_EQ(name.name, "Total");
  EXPECT_EQ(name.sheet, "Sheet1");
  // R1C1 is read as a plain name, not as a row and column address.
  name = std::get<NameRef>(ref("R1C1"));
  EXPECT_EQ(name.name, "R1C1");
  EXPECT_FALSE(name.sheet.has_value());

  // Text that fits no form gives monostate, while the two cases after the loop have a valid shape
  // but an address off the grid and give RefError.
  for (const char* none : {"T[#Bad]", "!A1", "Sheet1!", "", "[1]A1", "A B", "Sheet1!A-B"})
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_qualified_reference(none))) << none;
  EXPECT_TRUE(std::holds_alternative<RefError>(parse_qualified_reference("Sheet1!A1048577")));
  EXPECT_TRUE(std::holds_alternative<RefError>(parse_qualified_reference("S1:S2!XFE1")));
}

TEST(CalcRefs, IsValidName) {
  // The literal with \x9f is split in two because a hex escape takes every hex digit after it, and
  // the following "e" would become part of the escape.
  for (const char* yes : {"_x.y?", "Tax_Rate", "Stra\xc3\x9f" "e", "R1C1", "x.2", "\\a", "\xce\xb1\xd9\xa3"})
    EXPECT_TRUE(is_valid_name(yes)) << yes;
  for (const char* no : {"1A", "A-B", "A B", "", ".a", "a!"}) EXPECT_FALSE(is_valid_name(no)) << no;
}

TEST(CalcRefs, CellRefToA1) {
  // Column 27 is the 28th, two past Z, which gives AB.
  EXPECT_EQ(cell_ref_to_a1(cell(0, 27, true, true)), "$AB$1");
  EXPECT_EQ(cell_ref_to_a1(cell(9, 0)), "A10");
  EXPECT_EQ(cell_ref_to_a1(cell(1048575, 16383, false, true)), "XFD$1048576");
}
