// Range moves over hand-written worksheet parts: the cells, the dimension
// and the merges, hyperlinks, validations and conditional formats that go
// along.
#include <gtest/gtest.h>

#include "edit/moverange.h"
#include "edit_helpers.h"

namespace ov = movir::edit;
using ov::CellRect;
using ov::PartRewrite;
using ov::RangeMove;

namespace {

// Wraps raw row markup in a minimal worksheet part. Nothing is escaped or checked, so a case can
// pass rows without an r attribute or a tail of any elements. The default dimension A1:C10 matters
// to DimensionOnlyGrows, which checks when a move stretches it and when it stays.
std::string sheet(std::string_view rows, std::string_view tail = "", std::string_view dim = "A1:C10") {
  // The root declares no namespace, so the elements here are found by their plain, unprefixed
  // names.
  return "<worksheet><dimension ref=\"" + std::string(dim) + "\"/><sheetData>" + std::string(rows) + "</sheetData>" +
         std::string(tail) + "</worksheet>";
}

// A CellRect reads first row, first column, last row, last column, all counted from 1: {1, 3, 2,
// 3} is C1:C2, and with dr 0 and dc 1 it lands on D1:D2. The offsets are 64-bit, which lets the
// cases pass INT64_MAX and INT64_MIN and expect a refusal. Without translate, formula text travels
// as it is written.
RangeMove move(CellRect src, std::int64_t dr, std::int64_t dc, bool translate = false) { return {src, dr, dc, translate}; }

// The move over a whole part's text.
PartRewrite move_whole(std::string_view part, const RangeMove& m) {
  // The edit works on a SheetXml, so the helper turns the text into one and hands back the result
  // as a PartRewrite, whose kind tells Unchanged, Rewritten and Refused apart.
  return ov::test_support::on_whole_part(part, [&](ov::SheetXml& x) { return ov::move_range(x, m); });
}

// Folds the three outcomes into one string for the tables: "refused", the new bytes, or the input
// itself when nothing changed. An Unchanged result and a rewrite to identical text look the same
// here, so tests that care about the kind call move_whole instead.
std::string moved(std::string_view part, const RangeMove& m) {
  PartRewrite r = move_whole(part, m);
  // Tested before the bytes are used, so that a refusal shows up as its own word in the comparison
  // and is not taken for the unchanged part.
  if (r.kind == PartRewrite::Kind::Refused) return "refused";
  return r.kind == PartRewrite::Kind::Rewritten ? r.bytes : std::string(part);
}

// Cuts out what lies between the sheetData tags, so row cases need not spell out the dimension.
// The part must hold both tags written exactly so; a self-closing sheetData or the word "refused"
// must not be passed in.
std::string data_of(std::string_view part) {
  // 11 is the length of "<sheetData>", which puts b on the first character after the tag.
  const std::size_t b = part.find("<sheetData>") + 11;
  return std::string(part.substr(b, part.find("</sheetData>") - b));
}

// A plain value cell with no type or style. Expected strings are built with it too, so a moved
// cell has to come out in exactly this spelling, with only r changed.
std::string cell(std::string_view r, std::string_view v) { return "<c r=\"" + std::string(r) + "\"><v>" + std::string(v) + "</v></c>"; }

}  // namespace

// One row-level move. The instantiation passes no name generator, so name reaches the reader only
// through the failure message in the test body.
struct MoveCase {
  const char* name;
  std::string rows;
  // The member shares its name with the helper function, but hides it only inside the struct; the
  // initialisers in the table below still call the function.
  RangeMove move;
  std::string expected;  // the new sheet data, or "refused"
};

class MoveRows : public ::testing::TestWithParam<MoveCase> {};

// Compares the sheet data as exact text, so the order of rows and cells, dropped attributes and
// emptied rows all count. The dimension lies outside the compared piece and has its own test.
TEST_P(MoveRows, SheetData) {
  const auto& c = GetParam();
  const std::string out = moved(sheet(c.rows), c.move);
  // A refusal is compared as it stands, because data_of needs the sheetData tags that "refused"
  // does not have.
  EXPECT_EQ(out == "refused" ? out : data_of(out), c.expected) << c.name;
}

// In the first case A1:A3 goes ten rows down: A11 is put before B11 to keep column order, the
// self-closing row 12 is opened, row 13 is created before row 20, and the emptied source rows
// stay. In "onto itself" A1 lands on A6 while A6 goes to A11, so sources must be read before they
// are overwritten. Splitting the shared group gives B2 its own formula: A1*2 one row down is A2*2.
// The master moved by 1048570 fits at row 1048571, but its ref would end at 1048580, past the last
// row 1048576.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveRows,
    ::testing::Values(
        MoveCase{"new rows at their place",
                 "<row r=\"1\">" + cell("A1", "1") + cell("B1", "x") + "</row><row r=\"2\">" + cell("A2", "2") +
                     "</row><row r=\"3\">" + cell("A3", "3") + "</row><row r=\"11\">" + cell("B11", "b") +
                     "</row><row r=\"12\"/><row r=\"20\">" + cell("A20", "z") + "</row>",
                 move({1, 1, 3, 1}, 10, 0),
                 "<row r=\"1\">" + cell("B1", "x") + "</row><row r=\"2\"></row><row r=\"3\"></row><row r=\"11\">" +
                     cell("A11", "1") + cell("B11", "b") + "</row><row r=\"12\">" + cell("A12", "2") +
                     "</row><row r=\"13\">" + cell("A13", "3") + "</row><row r=\"20\">" + cell("A20", "z") + "</row>"},
        MoveCase{"gaps stay empty", "<row r=\"1\">" + cell("A1", "1") + "</row><row r=\"3\">" + cell("A3", "3") + "</row>",
                 move({1, 1, 3, 1}, 10, 0),
                 "<row r=\"1\"></row><row r=\"3\"></row><row r=\"11\">" + cell("A11", "1") + "</row><row r=\"13\">" +
                     cell("A13", "3") + "</row>"},
        MoveCase{"overwrites within a row",
                 "<row r=\"2\" spans=\"2:5\">" + cell("B2", "b") + cell("C2", "c") + cell("D2", "d") + cell("E2", "e") +
                     "</row>",
                 move({2, 2, 2, 2}, 0, 2), "<row r=\"2\">" + cell("C2", "c") + cell("D2", "b") + cell("E2", "e") + "</row>"},
        MoveCase{"an empty source still clears the destination",
                 "<row r=\"1\">" + cell("A1", "1") + "</row><row r=\"6\">" + cell("B6", "old") + "</row>",
                 move({1, 2, 1, 2}, 5, 0), "<row r=\"1\">" + cell("A1", "1") + "</row><row r=\"6\"></row>"},
        MoveCase{"onto itself", "<row r=\"1\">" + cell("A1", "1") + "</row><row r=\"6\">" + cell("A6", "6") + "</row>",
                 move({1, 1, 10, 1}, 5, 0),
                 "<row r=\"1\"></row><row r=\"6\">" + cell("A6", "1") + "</row><row r=\"11\">" + cell("A11", "6") + "</row>"},
        MoveCase{"self-closing destination row", "<row r=\"1\">" + cell("A1", "1") + "</row><row r=\"5\" spans=\"1:3\"/>",
                 move({1, 1, 1, 1}, 4, 0), "<row r=\"1\"></row><row r=\"5\">" + cell("A5", "1") + "</row>"},
        MoveCase{"translated formulas and block refs",
                 "<row r=\"1\"><c r=\"A1\"><f>A1+B1</f><v>3</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B2\" si=\"0\">A1*2</f></c></row>"
                 "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/></c></row>",
                 move({1, 1, 2, 2}, 2, 1, true),
                 "<row r=\"1\"></row><row r=\"2\"></row><row r=\"3\"><c r=\"B3\"><f>B3+C3</f><v>3</v></c><c r=\"C3\">"
                 "<f t=\"shared\" ref=\"C3:C4\" si=\"0\">B3*2</f></c></row><row r=\"4\"><c r=\"C4\"><f t=\"shared\" si=\"0\"/></c></row>"},
        // Untranslated, a master's ref still names where its group now is.
        MoveCase{"untranslated block ref",
                 "<row r=\"1\"><c r=\"A1\"><f>A1+B1</f></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B2\" si=\"0\">A1*2</f></c></row>"
                 "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/></c></row>",
                 move({1, 1, 2, 2}, 2, 0),
                 "<row r=\"1\"></row><row r=\"2\"></row><row r=\"3\"><c r=\"A3\"><f>A1+B1</f></c><c r=\"B3\">"
                 "<f t=\"shared\" ref=\"B3:B4\" si=\"0\">A1*2</f></c></row><row r=\"4\"><c r=\"B4\"><f t=\"shared\" si=\"0\"/></c></row>"},
        // A group the move cuts in two: every member gets its own formula.
        MoveCase{"split shared group",
                 "<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B2\" si=\"0\">A1*2</f><v>2</v></c></row>"
                 "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>",
                 move({2, 2, 2, 2}, 0, 1),
                 "<row r=\"1\"><c r=\"B1\"><f>A1*2</f><v>2</v></c></row><row r=\"2\"><c r=\"C2\"><f>A2*2</f><v>4</v></c></row>"},
        MoveCase{"half an array block",
                 "<row r=\"1\"><c r=\"A1\"><f t=\"array\" ref=\"A1:A2\">B1:B2</f></c></row><row r=\"2\"><c r=\"A2\"/></row>",
                 move({1, 1, 1, 1}, 0, 3), "refused"},
        MoveCase{"overwriting half an array block",
                 "<row r=\"1\"><c r=\"A1\"><f t=\"array\" ref=\"A1:A2\">B1:B2</f></c></row><row r=\"2\"><c r=\"A2\"/></row>",
                 move({5, 1, 5, 1}, -3, 0), "refused"},
        MoveCase{"a whole data-table block",
                 "<row r=\"1\"><c r=\"C1\"><f t=\"dataTable\" ref=\"C1:C2\" dt2D=\"0\" r1=\"A1\"/></c></row>",
                 move({1, 3, 2, 3}, 0, 1), "<row r=\"1\"><c r=\"D1\"><f t=\"dataTable\" ref=\"D1:D2\" dt2D=\"0\" r1=\"A1\"/></c></row>"},
        // Rows and cells without r are where their place puts them; a row
        // or cell the move rewrites is written with its r.
        MoveCase{"a row without r in the source", "<row><c><v>1</v></c></row>", move({1, 1, 1, 1}, 1, 0),
                 "<row r=\"1\"></row><row r=\"2\"><c r=\"A2\"><v>1</v></c></row>"},
        MoveCase{"a row without r elsewhere",
                 "<row r=\"1\">" + cell("A1", "1") + "</row><row>" + cell("A2", "2") + "</row>", move({1, 1, 1, 1}, 0, 1),
                 "<row r=\"1\">" + cell("B1", "1") + "</row><row>" + cell("A2", "2") + "</row>"},
        MoveCase{"a cell without r in the destination",
                 "<row r=\"1\">" + cell("A1", "1") + "<c><v>2</v></c><c><v>3</v></c></row>", move({1, 1, 1, 1}, 0, 1),
                 "<row r=\"1\">" + cell("B1", "1") + cell("C1", "3") + "</row>"},
        MoveCase{"rows without r after one numbered with blanks",
                 "<row r=\" 5\">" + cell("A5", "5") + "</row><row><c><v>6</v></c></row>", move({6, 1, 6, 1}, 1, 1),
                 "<row r=\" 5\">" + cell("A5", "5") + "</row><row r=\"6\"></row><row r=\"7\">" + cell("B7", "6") +
                     "</row>"},
        MoveCase{"master ref leaving the grid",
                 "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A10\" si=\"0\">B1</f></c></row>",
                 move({1, 1, 1, 1}, 1048570, 0), "refused"},
        MoveCase{"destination off the grid", "<row r=\"1\">" + cell("A1", "1") + "</row>", move({1, 1, 2, 2}, 1048576, 0),
                 "refused"},
        MoveCase{"destination before row 1", "<row r=\"1\">" + cell("A1", "1") + "</row>", move({1, 1, 1, 1}, -1, 0),
                 "refused"},
        MoveCase{"huge offsets", "<row r=\"1\">" + cell("A1", "1") + "</row>",
                 move({1, 1, 1, 1}, INT64_MAX, INT64_MIN), "refused"},
        MoveCase{"huge negative offsets", "<row r=\"1\">" + cell("A1", "1") + "</row>",
                 move({1, 1, 1, 1}, INT64_MIN + 1, 0), "refused"},
        MoveCase{"corner outside the grid", "<row r=\"1\">" + cell("A1", "1") + "</row>", move({0, 1, 1, 1}, 1, 0),
                 "refused"}));

// Separates moves that have no effect, which are Unchanged, from parts that cannot be edited,
// which are Refused. It uses move_whole where the kind matters, since moved would return the input
// text for an unchanged part.
TEST(Moves, NothingToMoveOrNowhereToMove) {
  const std::string part = sheet("<row r=\"1\">" + cell("A1", "1") + "</row>");
  // A zero offset changes nothing, even though A1 holds a value inside the source.
  EXPECT_EQ(move_whole(part, move({1, 1, 2, 2}, 0, 0)).kind, PartRewrite::Kind::Unchanged);
  // A sheet without cells has nothing of its own to move, but what lies on
  // the source moves with it.
  EXPECT_EQ(move_whole("<worksheet><sheetData/></worksheet>", move({1, 1, 2, 2}, 1, 0)).kind,
            PartRewrite::Kind::Unchanged);
  // The open and close pair has to behave like the self-closing form above.
  EXPECT_EQ(move_whole("<worksheet><sheetData></sheetData></worksheet>", move({1, 1, 2, 2}, 1, 0)).kind,
            PartRewrite::Kind::Unchanged);
  // The merge A1:B2 goes one row down to A2:B3 although there are no cells. The dimension stays
  // A1, as no cell was written to a new place.
  EXPECT_EQ(moved("<worksheet><dimension ref=\"A1\"/><sheetData/><mergeCells count=\"1\">"
                  "<mergeCell ref=\"A1:B2\"/></mergeCells></worksheet>",
                  move({1, 1, 2, 2}, 1, 0)),
            "<worksheet><dimension ref=\"A1\"/><sheetData/><mergeCells count=\"1\"><mergeCell ref=\"A2:B3\"/>"
            "</mergeCells></worksheet>");
  // Without any sheetData the part is refused, unlike one whose sheetData is merely empty.
  EXPECT_EQ(move_whole("<worksheet></worksheet>", move({1, 1, 2, 2}, 1, 0)).kind, PartRewrite::Kind::Refused);
  // The text ends inside a row's start tag; the answer is a refusal, not a partly rewritten part.
  EXPECT_EQ(move_whole("<worksheet><sheetData><row r=\"1\"", move({1, 1, 2, 2}, 1, 0)).kind,
            PartRewrite::Kind::Refused);
}

// The dimension is joined with the destination and not recomputed from the cells that remain, so
// emptying the source never shrinks it.
TEST(Moves, DimensionOnlyGrows) {
  const std::string part = sheet("<row r=\"1\">" + cell("A1", "1") + "</row>");
  // A1:A2 moved by 99 rows and 25 columns lands on Z100:Z101, so A1:C10 grows to A1:Z101.
  EXPECT_NE(moved(part, move({1, 1, 2, 1}, 99, 25)).find("<dimension ref=\"A1:Z101\"/>"), std::string::npos);
  // One row and one column over, the destination is B2:B3, already inside A1:C10.
  EXPECT_NE(moved(part, move({1, 1, 2, 1}, 1, 1)).find("<dimension ref=\"A1:C10\"/>"), std::string::npos);
}

// A piece of the worksheet from after the cells, before and after the move. It need not be well
// formed by itself: some cases begin with the closing sheetData tag.
struct TailCase {
  const char* tail;
  const char* expected;
};

class MoveTail : public ::testing::TestWithParam<TailCase> {};

// Source A1:B2 moved ten rows down.
TEST_P(MoveTail, RangesInsideMove) {
  const auto& c = GetParam();
  // An empty result means that no range had to change, so the input stands in for it and cases
  // that stay the same simply repeat their text.
  EXPECT_EQ(ov::move_sheet_refs(c.tail, {1, 1, 2, 2}, 10, 0).value_or(c.tail), c.expected);
}

// The destination is A11:B12. A range moves only when it lies wholly in the source, so A1:C3
// stays, and each entry of an sqref list is judged alone. Rewritten refs lose their $ signs and
// get ordered corners: B2:A1 becomes A11:B12. A merge that stays behind and touches the
// destination is dropped whole, while links and validations are trimmed: A10:C12 without A11:B12
// leaves A10:C10 and C11:C12, and both pieces keep the link's r:id. Counts follow the elements
// left, and formulas inside validations and formats are not touched.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveTail,
    ::testing::Values(
        TailCase{"</sheetData><mergeCells count=\"3\"><mergeCell ref=\"A1:B2\"/>\n<mergeCell ref=\"A1:C3\"/>"
                 "<mergeCell ref=\"D5:E5\"/></mergeCells>",
                 "</sheetData><mergeCells count=\"3\"><mergeCell ref=\"A11:B12\"/><mergeCell ref=\"A1:C3\"/>"
                 "<mergeCell ref=\"D5:E5\"/></mergeCells>"},
        TailCase{"<mergeCells count=\"2\"><mergeCell ref=\"$A$1:$B$1\"/><mergeCell ref=\"B2:A1\"/></mergeCells>",
                 "<mergeCells count=\"2\"><mergeCell ref=\"A11:B11\"/><mergeCell ref=\"A11:B12\"/></mergeCells>"},
        // A merge the moved cells land on goes, and so does an emptied block.
        TailCase{"<mergeCells count=\"2\"><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"A11:C11\"/></mergeCells><x/>",
                 "<mergeCells count=\"1\"><mergeCell ref=\"A11:B12\"/></mergeCells><x/>"},
        TailCase{"<mergeCells count=\"1\"><mergeCell ref=\"B12:C13\"/></mergeCells><x/>", "<x/>"},
        TailCase{"<hyperlinks><hyperlink ref=\"B2\" r:id=\"rId1\"/><hyperlink ref=\"C5\" location=\"A1\"/></hyperlinks>",
                 "<hyperlinks><hyperlink ref=\"B12\" r:id=\"rId1\"/><hyperlink ref=\"C5\" location=\"A1\"/></hyperlinks>"},
        TailCase{"<dataValidations count=\"2\"><dataValidation sqref=\"A1 B2 C3\"><formula1>A1</formula1></dataValidation>"
                 "<dataValidation sqref=\"A1:C3\"/></dataValidations>",
                 "<dataValidations count=\"2\"><dataValidation sqref=\"A11 B12 C3\"><formula1>A1</formula1></dataValidation>"
                 "<dataValidation sqref=\"A1:C3\"/></dataValidations>"},
        TailCase{"<conditionalFormatting sqref=\"A1:B2\"><cfRule><formula>A1&gt;0</formula></cfRule></conditionalFormatting>",
                 "<conditionalFormatting sqref=\"A11:B12\"><cfRule><formula>A1&gt;0</formula></cfRule></conditionalFormatting>"},
        TailCase{"<dataValidation sqref=\" A1  C3\"/><dataValidation sqref=\"C3  D4\"/>",
                 "<dataValidation sqref=\"A11 C3\"/><dataValidation sqref=\"C3  D4\"/>"},
        TailCase{"<hyperlinks/><pageMargins/><drawing r:id=\"rId2\"/>", "<hyperlinks/><pageMargins/><drawing r:id=\"rId2\"/>"},
        // The destination's cells lose the links and validations that do not
        // move: a range keeps what is left of it, one element per rectangle.
        TailCase{"<hyperlinks><hyperlink ref=\"B1\" r:id=\"rId1\"/><hyperlink ref=\"B12\" r:id=\"rId2\"/>"
                 "<hyperlink ref=\"A10:C12\" r:id=\"rId3\"/></hyperlinks>",
                 "<hyperlinks><hyperlink ref=\"B11\" r:id=\"rId1\"/><hyperlink ref=\"A10:C10\" r:id=\"rId3\"/>"
                 "<hyperlink ref=\"C11:C12\" r:id=\"rId3\"/></hyperlinks>"},
        TailCase{"<hyperlinks><hyperlink ref=\"A11\" r:id=\"rId1\"/></hyperlinks><pageMargins/>", "<pageMargins/>"},
        TailCase{"<dataValidations count=\"2\"><dataValidation sqref=\"A2\"/><dataValidation sqref=\"A12:C13 E1\"/>"
                 "</dataValidations>",
                 "<dataValidations count=\"2\"><dataValidation sqref=\"A12\"/><dataValidation sqref=\"C12 A13:C13 E1\"/>"
                 "</dataValidations>"},
        TailCase{"<dataValidations count=\"2\"><dataValidation sqref=\"A11:B11\"><formula1>1</formula1></dataValidation>"
                 "<dataValidation sqref=\"E1\"/></dataValidations>",
                 "<dataValidations count=\"1\"><dataValidation sqref=\"E1\"/></dataValidations>"},
        TailCase{"<dataValidations count=\"1\"><dataValidation sqref=\"B12\"/></dataValidations><x/>", "<x/>"},
        // Formats may overlap: the destination's stay.
        TailCase{"<conditionalFormatting sqref=\"A11\"><cfRule/></conditionalFormatting>",
                 "<conditionalFormatting sqref=\"A11\"><cfRule/></conditionalFormatting>"}));

// The initialiser order is name, source, row offset, column offset, expected text. Only the check
// is run for these cases; no part is rewritten.
struct ConflictCase {
  const char* name;
  CellRect src;
  std::int64_t dr, dc;
  const char* expected;  // the refusal's end, or "" when the move may go ahead
};

class MoveConflict : public ::testing::TestWithParam<ConflictCase> {};

// A table T on A1:C5 (header A1:C1), a headerless U on H1:I3, merges E2:F3
// and K1:K2.
TEST_P(MoveConflict, MergesAndHeaderRows) {
  // One fixed layout serves every case, so a refusal depends only on the source and the offsets.
  // Keep the merges and tables clear of each other when changing it, or cases will meet a conflict
  // they do not mean to test.
  const auto& c = GetParam();
  const std::string tail = "</sheetData><mergeCells count=\"2\"><mergeCell ref=\"E2:F3\"/><mergeCell ref=\"K1:K2\"/>"
                           "</mergeCells>";
  // The last field tells whether the table has a header row. U has none, so moving its first cell
  // H1 away is allowed, while T's A1:C1 is guarded.
  const std::vector<ov::TableHead> tables{{"T", {1, 1, 5, 3}, true}, {"U", {1, 8, 3, 9}, false}};
  // No conflict comes back as an empty optional, which value_or turns into the "" used in the
  // table.
  EXPECT_EQ(ov::move_conflict(tail, tables, c.src, c.dr, c.dc).value_or(""), c.expected) << c.name;
}

// Both ends of a move count. G3:G4 moved one column left lands on F3:F4 and cuts E2:F3 at F3, and
// B7 moved up six lands on B1 in T's header. The header row alone may not leave, even uncut,
// because its table stays behind; a whole table may, and may overlap its own old place, as A1:C5
// going to B2:D6 does. Six columns right, T lands on G1:I5 and covers U. U moved seven left lands
// on A1:B3, which touches both T and its header, and the table is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveConflict,
    ::testing::Values(
        ConflictCase{"merge moved whole", {2, 5, 3, 6}, 10, 0, ""},
        ConflictCase{"merge landing whole in the destination", {12, 5, 13, 6}, -10, 0, ""},
        ConflictCase{"merge cut by the source", {2, 5, 2, 5}, 10, 0, "cut the merged range E2:F3"},
        ConflictCase{"merge cut by the destination", {3, 7, 4, 7}, 0, -1, "cut the merged range E2:F3"},
        ConflictCase{"merge into a table", {2, 5, 3, 6}, 0, -4, "put the merged range E2:F3 inside table 'T' (A1:C5)"},
        ConflictCase{"merge into a headerless table", {1, 11, 2, 11}, 0, -2,
                     "put the merged range K1:K2 inside table 'U' (H1:I3)"},
        ConflictCase{"body to body", {2, 2, 3, 2}, 2, 0, ""},
        ConflictCase{"out of the body", {4, 1, 5, 3}, 10, 0, ""},
        ConflictCase{"onto a header cell", {7, 2, 7, 2}, -6, 0, "cut the header row A1:C1 of table 'T'"},
        ConflictCase{"the header row alone", {1, 1, 1, 3}, 20, 0, "cut the header row A1:C1 of table 'T'"},
        ConflictCase{"a headerless table's first row", {1, 8, 1, 8}, 10, 0, ""},
        ConflictCase{"a whole table", {1, 1, 5, 3}, 10, 0, ""},
        ConflictCase{"a whole table onto itself", {1, 1, 5, 3}, 1, 1, ""},
        ConflictCase{"a whole table onto another", {1, 1, 5, 3}, 0, 6, "put table 'T' over table 'U' (H1:I3)"},
        // The table it lands on is named, not the header row its landing covers.
        ConflictCase{"a whole table onto another's header", {1, 8, 3, 9}, 0, -7, "put table 'U' over table 'T' (A1:C5)"}));

// The table's own part must follow when its cells move: the table ref, the filter, the sort state
// and the sort condition each shift by the same offsets, and the names, ids and columns stay.
TEST(Moves, TablePartsMoveWhole) {
  const std::string part =
      "<table id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:C5\"><autoFilter ref=\"A1:C5\"><sortState ref=\"A2:C5\">"
      "<sortCondition ref=\"B2:B5\"/></sortState></autoFilter><tableColumns count=\"1\"><tableColumn id=\"1\" "
      "name=\"a\"/></tableColumns></table>";
  // Ten rows down and one column right, A1:C5 becomes B11:D15. The sort ranges start at row 2,
  // below the header, and so end up starting at row 12.
  EXPECT_EQ(ov::move_table_part(part, {1, 1, 5, 3}, 10, 1),
            "<table id=\"1\" name=\"T\" displayName=\"T\" ref=\"B11:D15\"><autoFilter ref=\"B11:D15\"><sortState "
            "ref=\"B12:D15\"><sortCondition ref=\"C12:C15\"/></sortState></autoFilter><tableColumns count=\"1\">"
            "<tableColumn id=\"1\" name=\"a\"/></tableColumns></table>");
  // The source A1:C4 leaves out the table's last row. A table moves whole or not at all, so there
  // is no rewritten part.
  EXPECT_FALSE(ov::move_table_part(part, {1, 1, 4, 3}, 10, 0));
  auto head = ov::read_table_head(part);
  // Ends the test on an empty result, since the checks below dereference head.
  ASSERT_TRUE(head);
  EXPECT_EQ(head->name, "T");
  EXPECT_EQ(head->ref, (CellRect{1, 1, 5, 3}));
  // The part has no headerRowCount attribute, and a missing one counts as a header row being
  // present.
  EXPECT_TRUE(head->has_header);
  // Only an explicit zero takes the header away here. This table has no name either, and a head is
  // still read from it.
  EXPECT_FALSE(ov::read_table_head("<table headerRowCount=\"0\" ref=\"A1:B2\"/>")->has_header);
}

TEST(Moves, RangeTexts) {
  // Lower case, $ signs and swapped corners are all accepted, and the result is put in order,
  // first corner at the top left.
  EXPECT_EQ(ov::parse_rect_ref("b2:$A$1"), (CellRect{1, 1, 2, 2}));
  // XFD is the last column of the grid, so XFE lies one past it and gives no rectangle.
  EXPECT_FALSE(ov::parse_rect_ref("XFE1"));
  // A whole-row reference names no columns and is not read as a rectangle of cells.
  EXPECT_FALSE(ov::parse_rect_ref("1:2"));
  // A single cell is written without a colon, as A5 and not A5:A5.
  EXPECT_EQ(ov::format_rect_ref({5, 1, 5, 1}), "A5");
  // A1:A1 lies inside A1:B2 and moves ten rows down; the text is formatted afresh, so the doubled
  // corner shrinks to A11.
  EXPECT_EQ(ov::move_ref_if_inside("A1:A1", {1, 1, 2, 2}, 10, 0), "A11");
}
