// Agreement with an independent translator: pairs drawn and translated by
// openpyxl (tests/data/gen_translate_pairs.py).
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ooxml/formula.h"

namespace {

// Empty fields are kept: n tabs give n + 1 fields. The views point into the caller's line, so they
// are valid until that line changes.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Text that does not start with a number gives 0, since the parse result is not checked.
int to_int(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

TEST(TranslateFormulaPairs, AgreesWithOpenpyxl) {
  auto path = std::filesystem::path(MOVIR_TEST_DATA_DIR) / "translate_pairs.tsv";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    auto fields = split_tabs(line);
    // Stops the test before a short line makes fields[3] read past the end.
    ASSERT_EQ(fields.size(), 4u) << line;
    EXPECT_EQ(movir::ooxml::translate_formula(fields[0], to_int(fields[1]), to_int(fields[2])), fields[3])
        << fields[0] << " by (" << fields[1] << ", " << fields[2] << ")";
    ++checked;
  }
  // An empty or cut data file would otherwise pass with few or no comparisons made.
  EXPECT_GE(checked, 500);
}

}  // namespace
