// Row and column inserts and deletes over hand-written texts: formula
// references, range texts, the sheet data and the sheet's other elements.
#include <gtest/gtest.h>

#include "edit/fixup.h"
#include "edit/refshift.h"
#include "edit/shiftxml.h"
#include "edit_helpers.h"

namespace ov = movir::edit;
using ov::PartRewrite;
using ov::ShiftEdit;
using ov::test_support::cols;
using ov::test_support::on_whole_part;
using ov::test_support::rows;

namespace {

// The edited sheet is fixed as "Data"; own names the sheet that holds the formula, which decides
// whether an unqualified reference such as B5 points into the edited sheet.
std::string shifted(std::string_view text, ShiftEdit e, std::string_view own = "Data") {
  // An empty optional becomes the input text, so a case for a formula that must stay put simply
  // repeats it as its expected value.
  return ov::shift_formula_refs(text, e, "Data", own).value_or(std::string(text));
}

}  // namespace

// A positive count in the edit inserts that many rows or columns before the given 1-based
// position, and a negative one deletes from that position on: rows(5, 2) opens rows 5 and 6,
// rows(5, -3) removes rows 5 to 7.
struct FormulaCase {
  const char* text;
  ShiftEdit edit;
  // With own set to "Other", the plain B5 stays while Data!B5 becomes Data!B6.
  const char* own;
  const char* expected;
};

class Formula : public ::testing::TestWithParam<FormulaCase> {};

TEST_P(Formula, References) {
  const auto& c = GetParam();
  EXPECT_EQ(shifted(c.text, c.edit, c.own), c.expected) << c.text;
}

// Deleting rows 5 to 7 leaves rows 8 to 10 of A5:A10, which move up to A5:A7; A5:A7 itself loses
// every row and becomes #REF!, and the reversed A10:A5 stays reversed as A7:A5. Inserting at 11
// does not stretch A1:A10, as the new rows lie below it. A range ending on the last row is clamped
// there, while a single cell pushed past it becomes #REF!. The huge counts guard the arithmetic: 5
// + 4294967295 would wrap to 4 in 32 bits and pass for a valid row.
INSTANTIATE_TEST_SUITE_P(
    Shift, Formula,
    ::testing::Values(
        FormulaCase{"SUM(A1:A10)", rows(5, 2), "Data", "SUM(A1:A12)"},
        FormulaCase{"SUM(A1:A10)", rows(11, 2), "Data", "SUM(A1:A10)"},
        FormulaCase{"B5", rows(5, 1), "Data", "B6"},
        FormulaCase{"$A$5+A$5+$A5", rows(1, 1), "Data", "$A$6+A$6+$A6"},
        FormulaCase{"$B5+B$5", cols(1, 1), "Data", "$C5+C$5"},
        FormulaCase{"b5", rows(1, 1), "Data", "b6"},
        FormulaCase{"b5", cols(1, 1), "Data", "C5"},
        FormulaCase{"SUM(C:C)+SUM($1:$3)", cols(1, 1), "Data", "SUM(D:D)+SUM($1:$3)"},
        FormulaCase{"SUM(C:C)+SUM($1:$3)", rows(2, 1), "Data", "SUM(C:C)+SUM($1:$4)"},
        FormulaCase{"\"B5\"&LOG10(2)&R1C1&Tax_2020&x.A1", rows(1, 1), "Data", "\"B5\"&LOG10(2)&R1C1&Tax_2020&x.A1"},
        // Qualified references shift only when they name the edited sheet.
        FormulaCase{"Other!B5+Data!B5+'Data'!B5+data!B5", rows(1, 1), "Data", "Other!B5+Data!B6+'Data'!B6+data!B6"},
        FormulaCase{"B5+Data!B5+Other!B5", rows(1, 1), "Other", "B5+Data!B6+Other!B5"},
        FormulaCase{"Q1!B5", rows(1, 1), "Q1", "Q1!B5"},
        FormulaCase{"'It''s'!B5+Sheet1:Sheet3!B5+[1]Data!B5", rows(1, 1), "Data",
                    "'It''s'!B5+Sheet1:Sheet3!B5+[1]Data!B5"},
        // The deleted band and the grid's edge.
        FormulaCase{"A6+Data!A6+A4+A9", rows(5, -3), "Data", "#REF!+Data!#REF!+A4+A6"},
        FormulaCase{"SUM(A5:A10)+SUM(A1:A6)+SUM(A5:A7)+SUM(A10:A5)", rows(5, -3), "Data",
                    "SUM(A5:A7)+SUM(A1:A4)+SUM(#REF!)+SUM(A7:A5)"},
        FormulaCase{"A1048576+SUM(A1:A1048576)+SUM(A1048570:A1048576)", rows(5, 1), "Data",
                    "#REF!+SUM(A1:A1048576)+SUM(A1048571:A1048576)"},
        FormulaCase{"XFD1+A1", cols(1, 1), "Data", "#REF!+B1"},
        FormulaCase{"D9:B7", rows(8, 1), "Data", "D10:B7"},
        FormulaCase{"A5", rows(4294967295u, 4294967295ll), "Data", "A5"},
        FormulaCase{"A5", rows(1, 4294967295ll), "Data", "#REF!"},
        FormulaCase{"A5", rows(1, -4294967295ll), "Data", "#REF!"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct RangeCase {
  const char* text;
  ShiftEdit edit;
  // The mode decides what becomes of a range that loses cells. Deleting rows 2 to 4 under B3:D7
  // drops it in Strict, but leaves old rows 5 to 7 as B2:D4 in Trim and Collapse. When no row
  // remains, as for B3:D4 with rows 2 to 5 deleted, Trim removes the range and Collapse keeps it
  // as B1:D1.
  ov::TrimMode mode;
  const char* expected;  // "" for Removed, the text itself for Unchanged
};

class Range : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Range, Shift) {
  const auto& c = GetParam();
  ov::ShiftOutcome r = ov::shift_range(c.text, c.edit, c.mode);
  // The outcome is folded into one string so that each case needs a single expected value; r.text
  // is read just for the kind that carries a new range.
  const std::string got = r.kind == ov::ShiftOutcome::Kind::Removed    ? ""
                          : r.kind == ov::ShiftOutcome::Kind::Unchanged ? std::string(c.text)
                                                                        : r.text;
  EXPECT_EQ(got, c.expected) << c.text;
}

// A:C has no row part, so a row insert leaves it alone, while deleting column 2 gives A:B.
// Lower-case b2 comes back as B3, unlike the formula path, where b5 becomes b6. Text that is not a
// plain range, such as three joined cells, a sheet-qualified cell or a four-letter column, is
// returned as it was. The generated names are just indexes, so a case added in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Trim, Range,
    ::testing::Values(RangeCase{"B3:D7", rows(5, 2), ov::TrimMode::Trim, "B3:D9"},
                      RangeCase{"B3", rows(5, 2), ov::TrimMode::Trim, "B3"},
                      RangeCase{"B3:D7", rows(2, -3), ov::TrimMode::Strict, ""},
                      RangeCase{"B3:D7", rows(2, -3), ov::TrimMode::Trim, "B2:D4"},
                      RangeCase{"B3:D7", rows(2, -3), ov::TrimMode::Collapse, "B2:D4"},
                      RangeCase{"B3:D4", rows(2, -4), ov::TrimMode::Collapse, "B1:D1"},
                      RangeCase{"B3:D4", rows(2, -4), ov::TrimMode::Trim, ""},
                      RangeCase{"A2", rows(1, -3), ov::TrimMode::Collapse, "A1"},
                      RangeCase{"$A$1:$B$2", rows(1, 1), ov::TrimMode::Trim, "$A$2:$B$3"},
                      RangeCase{"A:C", rows(1, 1), ov::TrimMode::Trim, "A:C"},
                      RangeCase{"A:C", cols(2, -1), ov::TrimMode::Trim, "A:B"},
                      RangeCase{"b2", rows(1, 1), ov::TrimMode::Trim, "B3"},
                      RangeCase{"D9:B7", rows(8, 1), ov::TrimMode::Trim, "D10:B7"},
                      RangeCase{"A1:A1048576", rows(5, 1), ov::TrimMode::Trim, "A1:A1048576"},
                      RangeCase{"A1048576", rows(5, 1), ov::TrimMode::Trim, ""},
                      RangeCase{"A1:B2:C3", rows(1, 1), ov::TrimMode::Trim, "A1:B2:C3"},
                      RangeCase{"Sheet1!A1", rows(1, 1), ov::TrimMode::Trim, "Sheet1!A1"},
                      RangeCase{"AAAA1", rows(1, 1), ov::TrimMode::Trim, "AAAA1"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Sqref, ListsKeepTheirSpacingUnlessChanged) {
  // Nothing lies at or below row 10, so the result is nullopt and the caller's text, double blank
  // included, can stand.
  EXPECT_EQ(ov::shift_sqref("A1  B5", rows(10, 1), ov::TrimMode::Strict, true), std::nullopt);
  // Once one entry moves, the list is joined anew with single blanks.
  EXPECT_EQ(ov::shift_sqref("A1  B5", rows(3, 1), ov::TrimMode::Strict, true), "A1 B6");
  EXPECT_EQ(ov::shift_sqref("A2 C5", rows(2, -1), ov::TrimMode::Strict, true), "C4");
  // The last argument settles what a list with no ranges left gives: an empty string when true,
  // nullopt when false, as the next check shows.
  EXPECT_EQ(ov::shift_sqref("A2", rows(2, -1), ov::TrimMode::Strict, true), "");
  EXPECT_EQ(ov::shift_sqref("A2", rows(2, -1), ov::TrimMode::Strict, false), std::nullopt);
}

namespace {

// The head goes before sheetData and the tail after it, so a test can place dimension and cols
// ahead of the rows, and merges, validations or breaks behind them.
std::string part(std::string_view head, std::string_view data, std::string_view tail = "") {
  return "<worksheet>" + std::string(head) + "<sheetData>" + std::string(data) + "</sheetData>" + std::string(tail) +
         "</worksheet>";
}

std::string ten_rows() {
  std::string s;
  // The value repeats the original row number and no shift rewrites it, so it identifies a row
  // after a move: row 7 holding 5 is the old row 5.
  for (int r = 1; r <= 10; ++r) s += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                                     std::to_string(r) + "</v></c></row>";
  return s;
}

std::string rewritten(const PartRewrite& r) {
  // EXPECT is used because a fatal ASSERT cannot return from a function that yields a value; after
  // a mismatch the bytes are still returned and the caller's own checks run too.
  EXPECT_EQ(r.kind, PartRewrite::Kind::Rewritten);
  return r.bytes;
}

// The row and column shifts and the element fix-ups over a whole part's text.
PartRewrite shift_rows_whole(std::string_view part, const ShiftEdit& e, std::string_view sheet) {
  return on_whole_part(part, [&](ov::SheetXml& x) { return ov::shift_rows(x, e, sheet); });
}
PartRewrite shift_columns_whole(std::string_view part, const ShiftEdit& e, std::string_view sheet) {
  return on_whole_part(part, [&](ov::SheetXml& x) { return ov::shift_columns(x, e, sheet); });
}
PartRewrite fix_sheet_refs_whole(std::string_view part, const ShiftEdit& e, std::string_view sheet) {
  // The fix-ups are a step of their own, apart from the row and column shifts, so the tests of
  // merges, links, breaks and rules call this wrapper on a text whose rows have not been moved.
  return on_whole_part(part, [&](ov::SheetXml& x) { return ov::fix_sheet_refs(x, e, sheet); });
}

}  // namespace

TEST(ShiftRows, InsertAndDeleteMoveRowsCellsAndDimension) {
  const std::string src = part("<dimension ref=\"A1:C10\"/>", ten_rows());
  const std::string ins = rewritten(shift_rows_whole(src, rows(5, 2), "Data"));
  const std::size_t row5 = src.find("<row r=\"5\"");
  // The offset found in the source also fits the result, because A1:C10 and A1:C12 have the same
  // length. Apart from that one change, everything before row 5 must be byte for byte the same.
  EXPECT_EQ(ins.substr(0, row5), std::string(src.substr(0, row5)).replace(src.find("A1:C10"), 6, "A1:C12"));
  EXPECT_NE(ins.find("<row r=\"7\"><c r=\"A7\"><v>5</v></c></row>"), std::string::npos);
  EXPECT_NE(ins.find("<row r=\"12\"><c r=\"A12\"><v>10</v></c></row></sheetData>"), std::string::npos);
  const std::string del = rewritten(shift_rows_whole(src, rows(5, -2), "Data"));
  EXPECT_EQ(del.find("<v>5</v>"), std::string::npos);
  EXPECT_NE(del.find("<dimension ref=\"A1:C8\"/>"), std::string::npos);
  // Rows 5 and 6 are gone, so the old row 7 takes number 5 in both the row and its cell, and still
  // holds 7.
  EXPECT_NE(del.find("<row r=\"5\"><c r=\"A5\"><v>7</v></c></row>"), std::string::npos);
  // With all ten rows deleted no used range remains, and the dimension falls back to A1.
  EXPECT_NE(rewritten(shift_rows_whole(src, rows(1, -10), "Data")).find("<dimension ref=\"A1\"/>"), std::string::npos);
}

TEST(ShiftRows, Refusals) {
  const std::string last = part("", "<row r=\"1048576\"><c r=\"A1048576\"><v>1</v></c></row>");
  // A cell on the last row has nowhere to go, so the whole edit is refused instead of dropping its
  // content. A formula reference in the same position becomes #REF! instead.
  EXPECT_EQ(shift_rows_whole(last, rows(5, 1), "Data").kind, PartRewrite::Kind::Refused);
  // A part without a sheetData element is refused, whereas an empty sheetData is accepted by the
  // next test.
  EXPECT_EQ(shift_rows_whole("<worksheet></worksheet>", rows(1, 1), "Data").kind, PartRewrite::Kind::Refused);
  // Positions count from 1, so 0 is refused; a position below the last row is valid and merely
  // changes nothing.
  EXPECT_EQ(shift_rows_whole(part("", ten_rows()), rows(0, 1), "Data").kind, PartRewrite::Kind::Refused);
  EXPECT_EQ(shift_rows_whole(part("", ten_rows()), rows(20, 1), "Data").kind, PartRewrite::Kind::Unchanged);
}

TEST(ShiftRows, SheetsWithoutCellsTakeEveryEdit) {
  const std::string cols_part = "<worksheet><dimension ref=\"A1\"/><cols><col min=\"2\" max=\"3\" width=\"9\"/></cols>";
  // The self-closed, the empty and the blank-only spelling must behave alike, and the expected
  // text shows that each is kept as written.
  for (const std::string data : {"<sheetData/>", "<sheetData></sheetData>", "<sheetData>\n</sheetData>"}) {
    const std::string src = cols_part + data + "</worksheet>";
    EXPECT_EQ(shift_rows_whole(src, rows(1, 2), "Data").kind, PartRewrite::Kind::Unchanged) << data;
    EXPECT_EQ(shift_rows_whole(src, rows(1, -2), "Data").kind, PartRewrite::Kind::Unchanged) << data;
    // The column definitions move; the dimension, describing no cell, stays.
    EXPECT_EQ(rewritten(shift_columns_whole(src, cols(1, 1), "Data")),
              "<worksheet><dimension ref=\"A1\"/><cols><col min=\"3\" max=\"4\" width=\"9\"/></cols>" + data +
                  "</worksheet>");
    // Column 5 lies past the definition for columns 2 to 3, so deleting it has nothing to move.
    EXPECT_EQ(shift_columns_whole(src, cols(5, -1), "Data").kind, PartRewrite::Kind::Unchanged) << data;
    EXPECT_EQ(rewritten(fix_sheet_refs_whole(src + "<mergeCells count=\"1\"><mergeCell ref=\"B2:C3\"/></mergeCells>",
                                           rows(1, 1), "Data"))
                  .find("<mergeCell ref=\"B3:C4\"/>") != std::string::npos,
              true)
        << data;
  }
}

TEST(ShiftRows, SharedFormulas) {
  // Master B2 = A2*2 over B2:B10; its members name cells on their own rows.
  std::string data = "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" ref=\"B2:B10\" si=\"0\">A2*2</f></c></row>";
  // Members carry just the group index and no text; their formulas follow from the master, so B5
  // means A5*2.
  for (int r = 3; r <= 10; ++r)
    data += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) + "\"><f t=\"shared\" si=\"0\"/></c></row>";
  const std::string src = part("", data);
  // The insert at 5 lies inside the group, yet it can stay shared: old B5 becomes B8 and its A5
  // becomes A8, so each member still reads its own row. The master's text is above the insert and
  // stays, while the range grows by three.
  EXPECT_NE(rewritten(shift_rows_whole(src, rows(5, 3), "Data")).find("ref=\"B2:B13\" si=\"0\">A2*2</f>"),
            std::string::npos);
  EXPECT_NE(rewritten(shift_columns_whole(src, cols(1, 3), "Data")).find("ref=\"E2:E10\" si=\"0\">D2*2</f>"),
            std::string::npos);
  // Rows 2 and 3 take the master away but leave members in rows 4 to 10 that depend on its text,
  // so the edit is refused. Deleting nine rows from 2 removes the whole group and is accepted.
  EXPECT_EQ(shift_rows_whole(src, rows(2, -2), "Data").kind, PartRewrite::Kind::Refused);
  EXPECT_EQ(shift_rows_whole(src, rows(2, -9), "Data").kind, PartRewrite::Kind::Rewritten);
  // The deletion covers rows 5 to 20 and runs past the group's end; rows 2 to 4 remain.
  EXPECT_NE(rewritten(shift_rows_whole(src, rows(5, -16), "Data")).find("ref=\"B2:B4\""), std::string::npos);
}

TEST(ShiftRows, GroupsWhoseMembersWouldDriftBecomePlainFormulas) {
  // Master B1 = A5 shared down to B10; inserting at 6 moves the cells some
  // members name but not others.
  std::string data = "<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B10\" si=\"0\">A5</f></c></row>";
  // Each member reads four rows below itself: B2 means A6 and B10 means A14.
  for (int r = 2; r <= 10; ++r)
    data += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) + "\"><f t=\"shared\" si=\"0\"/></c></row>";
  const std::string out = rewritten(shift_rows_whole(part("", data), rows(6, 1), "Data"));
  EXPECT_EQ(out.find("t=\"shared\""), std::string::npos) << out;
  EXPECT_NE(out.find("<c r=\"B1\"><f>A5</f>"), std::string::npos) << out;
  // B1 and its A5 both stay, four rows apart, but B2 stays while A6 moves to A7, five apart. One
  // shared text cannot express both, so each cell gets its own formula. B10 moves to B11 and its
  // A14 to A15.
  EXPECT_NE(out.find("<c r=\"B2\"><f>A7</f>"), std::string::npos) << out;
  EXPECT_NE(out.find("<c r=\"B11\"><f>A15</f>"), std::string::npos) << out;
}

TEST(ShiftRows, ArrayRefMovesWithItsMaster) {
  // The array's range, the cell holding it and the references in its text must move together by
  // two rows, or the range would no longer start at its master.
  const std::string src = part("", "<row r=\"5\"><c r=\"A5\"><f t=\"array\" ref=\"A5:A6\">B5:B6*2</f></c></row>");
  EXPECT_NE(rewritten(shift_rows_whole(src, rows(1, 2), "Data")).find("<c r=\"A7\"><f t=\"array\" ref=\"A7:A8\">B7:B8*2</f>"),
            std::string::npos);
}

TEST(ShiftColumns, CellsColsAndDimension) {
  const std::string src = part("<dimension ref=\"A1:E10\"/><cols><col min=\"1\" max=\"5\" width=\"9\"/></cols>",
                               "<row r=\"1\" spans=\"1:5\"><c r=\"A1\"/><c r=\"B1\"/><c r=\"C1\"/><c r=\"D1\"/><c r=\"E1\"/></row>");
  const std::string del = rewritten(shift_columns_whole(src, cols(2, -2), "Data"));
  EXPECT_NE(del.find("<dimension ref=\"A1:C10\"/>"), std::string::npos) << del;
  // Deleting columns 2 and 3 splits the definition for 1 to 5 at the cut: column 1 stays, and old
  // columns 4 and 5 become 2 and 3 with the same width.
  EXPECT_NE(del.find("<col min=\"1\" max=\"1\" width=\"9\"/><col min=\"2\" max=\"3\" width=\"9\"/>"), std::string::npos) << del;
  // The old D1 and E1 become B1 and C1, and the row's spans attribute, which named columns 1 to 5,
  // is dropped.
  EXPECT_NE(del.find("<row r=\"1\"><c r=\"A1\"/><c r=\"B1\"/><c r=\"C1\"/></row>"), std::string::npos) << del;
  const std::string ins = rewritten(shift_columns_whole(src, cols(3, 2), "Data"));
  EXPECT_NE(ins.find("<dimension ref=\"A1:G10\"/>"), std::string::npos);
  // An insert inside a definition widens it instead of splitting it, so the two new columns take
  // its width.
  EXPECT_NE(ins.find("<col min=\"1\" max=\"7\" width=\"9\"/>"), std::string::npos);
  EXPECT_NE(ins.find("<c r=\"E1\"/><c r=\"F1\"/><c r=\"G1\"/>"), std::string::npos);
  const std::string wide = part("<cols><col min=\"5\" max=\"16384\"/></cols>", "<row r=\"1\"><c r=\"A1\"/></row>");
  // The definition already reaches column 16384, the last one, so moving it right is refused even
  // though the lone cell in A1 would fit. The next check refuses for a cell in XFD, that same
  // column.
  EXPECT_EQ(shift_columns_whole(wide, cols(3, 1), "Data").kind, PartRewrite::Kind::Refused);
  EXPECT_EQ(shift_columns_whole(part("", "<row r=\"1\"><c r=\"XFD1\"/></row>"), cols(1, 1), "Data").kind,
            PartRewrite::Kind::Refused);
}

TEST(SheetElements, MergesBreaksSelectionsAndRules) {
  const std::string src = part(
      "<sheetViews><sheetView topLeftCell=\"A10\"><selection activeCell=\"B7\" sqref=\"B7:C8\"/></sheetView></sheetViews>",
      "<row r=\"1\"/>",
      "<mergeCells count=\"3\"><mergeCell ref=\"B2:C3\"/><mergeCell ref=\"B2:B3\"/><mergeCell ref=\"A5:B6\"/></mergeCells>"
      "<hyperlinks><hyperlink ref=\"A3\" location=\"Data!A3\"/></hyperlinks>"
      "<dataValidations count=\"1\"><dataValidation sqref=\"A1:A10 C3\"><formula1>$A$3:$A$9</formula1></dataValidation>"
      "</dataValidations><rowBreaks count=\"2\" manualBreakCount=\"2\"><brk id=\"3\" man=\"1\"/><brk id=\"20\" man=\"1\"/>"
      "</rowBreaks>");
  const std::string del = rewritten(fix_sheet_refs_whole(src, rows(3, -1), "Data"));
  // B2:B3 shrinks to one cell and goes; the count follows.
  EXPECT_NE(del.find("<mergeCells count=\"2\"><mergeCell ref=\"B2:C2\"/><mergeCell ref=\"A4:B5\"/></mergeCells>"),
            std::string::npos)
      << del;
  // Rows 2 to 6 hold all three merges, so the mergeCells element goes too instead of staying
  // empty.
  EXPECT_EQ(rewritten(fix_sheet_refs_whole(src, rows(2, -5), "Data")).find("<mergeCells"), std::string::npos);
  // The link sat on the deleted row 3. The trailing blank in the search keeps it from matching the
  // enclosing hyperlinks element.
  EXPECT_EQ(del.find("<hyperlink "), std::string::npos);
  // C3 drops out of the list and A1:A10 shortens to A1:A9. In the formula, $A$3 is the deleted
  // row, so old rows 4 to 9 remain and become 3 to 8.
  EXPECT_NE(del.find("<dataValidation sqref=\"A1:A9\"><formula1>$A$3:$A$8</formula1>"), std::string::npos) << del;
  // The break at 3 goes and the one at 20 becomes 19; both count attributes must follow.
  EXPECT_NE(del.find("<rowBreaks count=\"1\" manualBreakCount=\"1\"><brk id=\"19\" man=\"1\"/></rowBreaks>"),
            std::string::npos)
      << del;
  const std::string ins = rewritten(fix_sheet_refs_whole(src, rows(3, 1), "Data"));
  EXPECT_NE(ins.find("<sheetView topLeftCell=\"A11\"><selection activeCell=\"B8\" sqref=\"B8:C9\"/>"), std::string::npos);
  // This step moves the cell the link sits on but leaves its location text alone.
  EXPECT_NE(ins.find("<hyperlink ref=\"A4\" location=\"Data!A3\"/>"), std::string::npos);
  EXPECT_EQ(fix_sheet_refs_whole(src, cols(20, 1), "Data").kind, PartRewrite::Kind::Unchanged);
}

// A rule's formula is written for the first cell of its list, so losing that cell can change which
// text is right. A3 on C2 means one row down, hence C10 reads A11; once row 2 goes, C10 is C9 and
// leads the list, and its formula must be A10.
TEST(SheetElements, RulesKeepTheCellsThatRemainWithTheirOwnFormulas) {
  // Each call gives the range under test to one rule and parks the other on Z1, whose outcome is
  // not checked.
  const auto rules = [](std::string_view validation, std::string_view format) {
    return part("", "<row r=\"1\"/>",
                "<conditionalFormatting sqref=\"" + std::string(format) +
                    "\"><cfRule type=\"expression\" priority=\"1\"><formula>$A5+B$1</formula></cfRule>"
                    "</conditionalFormatting><dataValidations count=\"1\"><dataValidation type=\"custom\" sqref=\"" +
                    std::string(validation) + "\"><formula1>A3&lt;&gt;&quot;x&quot;</formula1></dataValidation>" +
                    "</dataValidations>");
  };
  // Row 2, the first of C2:C4, goes: C3 and C4 remain as C2:C3, and the
  // formula, relative to the first cell, still reads the row below each.
  const std::string top = rewritten(fix_sheet_refs_whole(rules("C2:C4", "Z1"), rows(2, -1), "Data"));
  EXPECT_NE(top.find("sqref=\"C2:C3\"><formula1>A3&lt;&gt;&quot;x&quot;</formula1>"), std::string::npos) << top;
  // The first range goes whole: the next one leads, its cells keep theirs.
  const std::string first = rewritten(fix_sheet_refs_whole(rules("C2 C10", "Z1"), rows(2, -1), "Data"));
  // A formula the edit rewrites is read as a parser reads it and escaped
  // once on the way back, where a quote needs no reference.
  EXPECT_NE(first.find("sqref=\"C9\"><formula1>A10&lt;&gt;\"x\"</formula1>"), std::string::npos) << first;
  // Column B, the first of B5:D5, goes.
  const std::string left = rewritten(fix_sheet_refs_whole(rules("Z1", "B5:D5"), cols(2, -1), "Data"));
  // C5 read $A5+C$1. It moves to B5 and its C$1 to B$1, so the stored text ends up the same
  // although the leading cell is a different one.
  EXPECT_NE(left.find("sqref=\"B5:C5\"><cfRule type=\"expression\" priority=\"1\"><formula>$A5+B$1</formula>"),
            std::string::npos)
      << left;
  // Nothing of the range remains: the rule goes.
  const std::string gone = rewritten(fix_sheet_refs_whole(rules("C2", "Z1"), rows(2, -1), "Data"));
  // The trailing blank again matches the single rule and not its dataValidations container.
  EXPECT_EQ(gone.find("<dataValidation "), std::string::npos) << gone;
}
