// The arguments recalculation keeps whole (nothing intersected inside them)
// against the table of argument classes the binary file format documents
// (tests/data/argument-classes.tsv): every argument of class A (array) of a
// function we register is among them. The list may keep more arguments
// whole; those are not checked here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/registry.h"

namespace {

using namespace movir::calc;

std::vector<std::string_view> split(std::string_view line, char sep) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    std::size_t at = line.find(sep, start);
    fields.push_back(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return fields;
    start = at + 1;
  }
}

struct Row {
  std::string name;
  std::size_t max_args = 0;
  std::vector<std::string> classes;  // "..." dropped: the last class repeats
};

const std::filesystem::path kClasses =
    std::filesystem::path(MOVIR_TEST_DATA_DIR) / "argument-classes.tsv";

std::vector<Row> read_classes() {
  std::ifstream in(kClasses);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto f = split(line, '\t');
    if (f.size() < 5) continue;
    Row r{std::string(f[0]), std::stoul(std::string(f[2])), {}};
    for (std::string_view c : split(f[4], ' '))
      if (c == "V" || c == "R" || c == "A") r.classes.emplace_back(c);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Newer names that replaced a listed function take its classes.
constexpr std::pair<std::string_view, std::string_view> kReplacements[] = {
    {"CHISQ.TEST", "CHITEST"}, {"MODE.SNGL", "MODE"}, {"MODE.MULT", "MODE"},       {"T.TEST", "TTEST"},
    {"F.TEST", "FTEST"},       {"COVARIANCE.P", "COVAR"}, {"FORECAST.LINEAR", "FORECAST"},
};

void expect_array_arguments_whole(std::string_view name, const Row& row, int& checked) {
  const FunctionSpec* spec = lookup_function(function_registry(), name);
  if (!spec || row.classes.empty()) return;
  for (std::size_t i = 0; i < row.max_args; ++i) {
    if (row.classes[std::min(i, row.classes.size() - 1)] != "A") continue;
    EXPECT_TRUE(in_args(spec->array_mode_args, i)) << name << " argument " << i + 1 << " is read as an array";
    ++checked;
  }
}

TEST(CalcArrayArguments, EveryArrayClassArgumentIsKeptWhole) {
  const std::vector<Row> rows = read_classes();
  ASSERT_GT(rows.size(), 200u);
  int checked = 0;
  for (const Row& row : rows) {
    expect_array_arguments_whole(row.name, row, checked);
    for (auto [newer, listed] : kReplacements)
      if (row.name == listed) expect_array_arguments_whole(newer, row, checked);
  }
  EXPECT_GE(checked, 60);
}

}  // namespace
