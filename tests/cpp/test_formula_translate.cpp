/*
 * Checks how a formula's text changes when the formula moves by some rows and columns: relative
 * references shift, parts fixed with $ stay, and text that is no reference is copied. One
 * parameterised test runs two tables of cases, the second for references pushed off the sheet.
 * Plain tests cover malformed UTF-8, the scanner that appends to a string, and the helpers for
 * single references and their parts. Those helpers report a reference leaving the sheet as
 * nullopt, where the formula translator writes #REF! into its result.
 */
#include <gtest/gtest.h>

#include <string>

#include "ooxml/formula.h"

using movir::ooxml::scan_formula_text;
using movir::ooxml::shift_column_part;
using movir::ooxml::shift_row_part;
using movir::ooxml::translate_formula;
using movir::ooxml::translate_reference;

namespace {

// rows and cols are signed distances to move by, not a target position.
struct Case {
  const char* text;
  int rows;
  int cols;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failing parameter prints as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << "\" by (" << c.rows << ", " << c.cols << ")"; }

class TranslateFormula : public testing::TestWithParam<Case> {};

TEST_P(TranslateFormula, MovesRelativeParts) {
  const Case& c = GetParam();
  EXPECT_EQ(translate_formula(c.text, c.rows, c.cols), c.expected) << c.text << " by (" << c.rows << ", " << c.cols << ")";
}

// What counts as a reference depends on the sheet's limits. Tax2020 is column TAX, row 2020, so it
// moves and comes back upper-cased as TAX2021, while Revenue2020 has too many letters for a column
// and A10000000 too large a row. In A1:C the second half is no cell, so just A1 moves.
INSTANTIATE_TEST_SUITE_P(
    Copies, TranslateFormula,
    testing::Values(
        Case{"SUM(A1:B2)*$C$3+Sheet2!D4", 1, 2, "SUM(C2:D3)*$C$3+Sheet2!F5"},
        Case{"A$1", 5, 1, "B$1"}, Case{"$A1", 1, 1, "$A2"}, Case{"$A$1", 7, 9, "$A$1"},
        Case{"A:C", 0, 1, "B:D"}, Case{"1:3", 2, 0, "3:5"}, Case{"$A:C", 0, 1, "$A:D"},
        Case{"$1:3", 2, 5, "$1:5"},
        Case{"'My Sheet'!A1", 1, 0, "'My Sheet'!A2"}, Case{"'It''s'!B2*2", 1, 1, "'It''s'!C3*2"},
        Case{"\"A1\"&A1", 1, 0, "\"A1\"&A2"}, Case{"\"say \"\"B2\"\"\"&B2", 0, 1, "\"say \"\"B2\"\"\"&C2"},
        Case{"LOG10(A1)", 1, 0, "LOG10(A2)"}, Case{"R1C1", 3, 3, "R1C1"},
        Case{"Revenue2020", 1, 0, "Revenue2020"}, Case{"A10000000", 1, 0, "A10000000"},
        Case{"Tax2020", 1, 0, "TAX2021"}, Case{"a1", 1, 0, "A2"},
        Case{"1E+5+A1", 1, 0, "1E+5+A2"}, Case{"1.5E-3*B1", 1, 0, "1.5E-3*B2"},
        // 12E is not normalised: the sign is an operator and 12E stays as it was.
        Case{"12E+3", 1, 1, "12E+3"}, Case{"1.E+3", 1, 1, "1.E+3"},
        Case{"TRUE+FALSE", 1, 1, "TRUE+FALSE"}, Case{"A1\t+1", 1, 0, "A1\t+1"},
        Case{"A0+A01", 1, 1, "A0+A01"}, Case{"", 1, 1, ""},
        Case{"Sheet1!#REF!+A1", 1, 0, "Sheet1!#REF!+A2"}, Case{"#N/A", 1, 1, "#N/A"},
        Case{"IFERROR(A1,#SPILL!)", 1, 0, "IFERROR(A2,#SPILL!)"},
        Case{"Table1[[Col1]:[Col2]]", 3, 3, "Table1[[Col1]:[Col2]]"},
        Case{"SUM(Table1[[#This Row],[A1]])", 1, 1, "SUM(Table1[[#This Row],[A1]])"},
        Case{"A1:C", 1, 1, "B2:C"}, Case{"Sheet1:Sheet3!A1", 1, 0, "Sheet1:Sheet3!A2"},
        Case{"[1]Data!B2", 1, 0, "[1]Data!B3"},
        Case{"A1<>B1", 0, 1, "B1<>C1"}, Case{"A1<=B1", 1, 0, "A2<=B2"}, Case{"A1>=B1", 1, 0, "A2>=B2"},
        Case{"{1,2;3,4}", 1, 1, "{1,2;3,4}"}, Case{"=A1%", 1, 0, "=A2%"}, Case{"A1 B1", 1, 0, "A2 B2"},
        Case{"@A1", 1, 0, "@A1"}, Case{"Z1", 0, 1, "AA1"}, Case{"AA10", -9, -26, "A1"},
        // Unbalanced quotes and brackets are copied.
        Case{"\"A1&B1", 1, 1, "\"A1&B1"}, Case{"'Sheet!A1", 1, 1, "'Sheet!A1"}, Case{"T[A1+B1", 1, 1, "T[A1+B1"},
        Case{"A1+[1]S!A1+[A1!B2", 1, 1, "B2+[1]S!B2+[A1!B2"}, Case{"A1&'x''!A1", 1, 0, "A2&'x''!A1"}));

// A range with one end off the sheet is lost whole, along with its sheet prefix: Sheet2!A1:B2
// moved up one row puts A1 on row 0, so all of it becomes #REF! though B2 alone would fit. The
// last two cases use the extremes of int: row 1 plus 2147483647 does not fit a 32-bit int, so the
// sum needs a wider type or a check beforehand.
INSTANTIATE_TEST_SUITE_P(
    OffTheSheet, TranslateFormula,
    testing::Values(Case{"A1", -1, 0, "#REF!"}, Case{"A1", 0, -1, "#REF!"}, Case{"Sheet2!A1:B2", -1, 0, "#REF!"},
                    Case{"SUM(Sheet2!A1:B2)+C5", -1, 0, "SUM(#REF!)+C4"}, Case{"A:B", 0, -1, "#REF!"},
                    Case{"XFD1", 0, 1, "#REF!"}, Case{"A1048576", 1, 0, "#REF!"}, Case{"A:XFD", 0, 1, "#REF!"},
                    Case{"1:1048576", 1, 0, "#REF!"}, Case{"'S x'!XFD5", 0, 1, "#REF!"},
                    Case{"$XFD$1048576+XFD1048576", 0, 0, "$XFD$1048576+XFD1048576"},
                    // Beyond the sheet already: a name, not a reference.
                    Case{"XFE1+A1048577+A1:XFE1", 1, 1, "XFE1+A1048577+B2:XFE1"},
                    Case{"1:1048577+A:XFE", 1, 1, "1:1048577+A:XFE"},
                    Case{"A1", 2147483647, 0, "#REF!"}, Case{"B2", -2147483647 - 1, 0, "#REF!"}));

// A stray byte FF becomes the replacement character EF BF BD, even inside a quoted text that is
// otherwise copied. The complete sequence E2 82 AC passes unchanged, and the reference after the
// text still moves.
TEST(TranslateFormula, InvalidUtf8IsReplaced) {
  EXPECT_EQ(translate_formula("\"\xff\"&A1", 1, 0), "\"\xEF\xBF\xBD\"&A2");
  EXPECT_EQ(translate_formula("\"\xE2\x82\"&A1", 1, 0), "\"\xEF\xBF\xBD\"&A2");  // one mark per truncated sequence
  EXPECT_EQ(translate_formula("\"\xE2\x82\xAC\"&A1", 1, 0), "\"\xE2\x82\xAC\"&A2");
}

// The prefix shows that the scanner adds to the string rather than overwriting it. XFD1 moved two
// columns leaves the sheet, so the #REF! path is compared too.
TEST(ScanFormulaText, AppendsWhatTranslateReturns) {
  for (const char* text : {"SUM(A1:B2)*$C$3+Sheet2!D4", "A1", "\"x\"", "1:3", "XFD1"}) {
    std::string out = "prefix|";
    scan_formula_text(out, text, 1, 2);
    EXPECT_EQ(out, "prefix|" + translate_formula(text, 1, 2)) << text;
  }
}

// A part fixed with $ ignores the distance, even one that would leave the sheet, as in $C by -5. A
// distance of 0 still validates: empty text, A1 as a column, a lone + and 99999999999 all give
// nullopt. For a whole reference, text that names no cell comes back unchanged.
TEST(ReferenceParts, ShiftAndRefuse) {
  EXPECT_EQ(shift_column_part("c", 1), "D");
  EXPECT_EQ(shift_column_part("$C", -5), "$C");
  EXPECT_EQ(shift_column_part("A", -1), std::nullopt);
  EXPECT_EQ(shift_column_part("", 0), std::nullopt);
  EXPECT_EQ(shift_column_part("A1", 0), std::nullopt);
  EXPECT_EQ(shift_row_part("9", 1), "10");
  EXPECT_EQ(shift_row_part("$9", -100), "$9");
  EXPECT_EQ(shift_row_part("1", -1), std::nullopt);
  EXPECT_EQ(shift_row_part("+", 0), std::nullopt);
  EXPECT_EQ(shift_row_part("99999999999", 0), std::nullopt);
  EXPECT_EQ(translate_reference("Sheet1!A1:B2", 1, 1), "Sheet1!B2:C3");
  EXPECT_EQ(translate_reference("Name", 1, 1), "Name");
  EXPECT_EQ(translate_reference("A1", -1, 0), std::nullopt);
}

}  // namespace
