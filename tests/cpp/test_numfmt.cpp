/*
 * Checks how a number format id is turned into its code and how a code is judged to be a date
 * format or not. The lookup tries the caller's map first, then the built-in codes, and ends at
 * "General". The date verdicts come from a table of codes run through one parameterised test.
 */
#include <gtest/gtest.h>

#include "turbo/styles/numfmt.h"

using movir::turbo::is_date_format;
using movir::turbo::number_format_code;
using movir::turbo::NumFmtMap;

TEST(NumberFormatCode, BuiltinsCustomAndGaps) {
  const NumFmtMap none;
  EXPECT_EQ(number_format_code(none, 14), "mm-dd-yy");
  EXPECT_EQ(number_format_code(none, 49), "@");
  for (std::uint16_t id : {0, 23, 36, 50, 65535}) EXPECT_EQ(number_format_code(none, id), "General") << id;

  const NumFmtMap custom{{14, "yyyy-mm-dd"}, {164, "0.000"}};
  EXPECT_EQ(number_format_code(custom, 14), "yyyy-mm-dd");  // custom code replaces the built-in one
  EXPECT_EQ(number_format_code(custom, 164), "0.000");
  EXPECT_EQ(number_format_code(custom, 165), "General");
}

struct DateCase {
  const char* code;
  bool is_date;
};

class IsDateFormat : public ::testing::TestWithParam<DateCase> {};

TEST_P(IsDateFormat, FirstSectionAfterCleaning) { EXPECT_EQ(is_date_format(GetParam().code), GetParam().is_date); }

// Quoted text, a character after a backslash or underscore, and brackets such as [Red] carry no
// date letters. The section is cut at the first semicolon even inside quotes: "a;b"d leaves only
// "a, so its d is never seen.
INSTANTIATE_TEST_SUITE_P(
    Codes, IsDateFormat,
    ::testing::Values(DateCase{"mm-dd-yy", true}, DateCase{"h:mm AM/PM", true}, DateCase{"[h]:mm:ss", true},
                      DateCase{"mmss.0", true}, DateCase{"yyyy-mm-dd", true}, DateCase{"[$-409]d-mmm", true},
                      DateCase{"[HH]:MM", true},  // the bracketed HH is dropped, the M counts
                      DateCase{"[mm]", true}, DateCase{"AM/PM", true},
                      DateCase{"General", false}, DateCase{"0.00E+00", false}, DateCase{"@", false},
                      DateCase{"[Red]0.00", false}, DateCase{"0.00 \"days\"", false}, DateCase{"0_m", false},
                      DateCase{"0\\d", false}, DateCase{"", false}, DateCase{"0.00;d-m", false},
                      DateCase{"[HH]", false}, DateCase{"\"a;b\"d", false},
                      DateCase{"[<=9999999]###-####", false},
                      DateCase{"\"unclosed d", false}, DateCase{"[unclosed d", false},
                      DateCase{"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)", false}));
