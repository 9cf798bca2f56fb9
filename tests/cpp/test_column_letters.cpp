/*
 * Checks column numbers against bijective base 26, which has no zero digit: 26 is "Z", 27 carries
 * to "AA", and 0 is empty.
 */
#include <gtest/gtest.h>

#include "ooxml/a1ref.h"

TEST(ColumnToLetters, BijectiveBase26) {
  using movir::ooxml::column_to_letters;
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, ""},      {1, "A"},      {26, "Z"},     {27, "AA"},    {52, "AZ"},
      {53, "BA"},    {702, "ZZ"},   {703, "AAA"},  {16384, "XFD"}, {16385, "XFE"},
      {4294967295u, "MWLQKWU"}};
  for (auto [n, text] : cases) EXPECT_EQ(column_to_letters(n), text) << n;
}
