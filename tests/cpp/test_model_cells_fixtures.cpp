// Cells of worksheet parts written by openpyxl and xlsxwriter, against
// openpyxl's reading of the same parts (tests/data/gen_cell_fixtures.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/sheetcells.h"

namespace {

namespace fs = std::filesystem;
using namespace movir::model;
using movir::model::parse_sheet_cells;
using movir::model::SharedStringsView;

// A fixture is three files sharing one stem: .sheet.xml holds the worksheet part, .strings.txt its
// shared strings and .expected.tsv one line per cell.
const fs::path kDir = fs::path(MOVIR_TEST_DATA_DIR) / "cells";

// Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty string,
// with no error here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Undoes the fixtures' escapes in one pass from left to right, so an escaped backslash followed by
// t stays a backslash and a t. Call it after splitting, or tabs and newlines inside a value would
// count as separators.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash ending the text has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char c = text[++i];
    out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c);
  }
  return out;
}

// An empty piece after the last separator is not returned, so a file's final newline adds no line,
// while empty pieces in between are kept.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, sep)) out.push_back(field);
  return out;
}

// One cell as the expected file writes it: kind and value text, cached kind
// and cached text (numbers compared as doubles).
// Exact text of a double: equal texts mean equal values.
std::string exact(double v) {
  // Seventeen significant digits tell any two doubles apart, and the longest such text fits well
  // within 40 characters.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

struct Seen {
  std::string kind, value, cached_kind, cached;
};

// Only a formula can carry a cached result; each other kind reports "none" for it, as a formula
// without one does.
Seen describe(const CellValue& value) {
  using K = CellValue::Kind;
  switch (value.kind) {
    case K::Empty: return {"empty", "", "none", ""};
    case K::Number: return {"number", exact(value.number), "none", ""};
    case K::Bool: return {"bool", value.boolean ? "1" : "0", "none", ""};
    case K::Error: return {"error", value.text, "none", ""};
    case K::Text: return {"text", value.text, "none", ""};
    case K::Formula: break;
    default: return {"unexpected", "", "none", ""};
  }
  Seen seen{"formula", value.text, "none", ""};
  if (const auto& cached = value.cached()) {
    switch (cached->kind) {
      case CachedValue::Kind::Number: seen.cached_kind = "number", seen.cached = exact(cached->number); break;
      case CachedValue::Kind::Bool: seen.cached_kind = "bool", seen.cached = cached->boolean ? "1" : "0"; break;
      case CachedValue::Kind::Error: seen.cached_kind = "error", seen.cached = cached->text; break;
      case CachedValue::Kind::Str: seen.cached_kind = "str", seen.cached = cached->text; break;
    }
  }
  return seen;
}

// Numbers are written with Python's repr; compare their doubles.
std::string normalise(const std::string& kind, const std::string& text) {
  // The kind comes from the expected line, so text such as "0.1" becomes "0.10000000000000001",
  // the form describe gives.
  if (kind != "number") return text;
  return exact(std::strtod(text.c_str(), nullptr));
}

TEST(ParseSheetCellsFixtures, AgreeWithOpenpyxl) {
  int fixtures = 0;
  for (const auto& entry : fs::directory_iterator(kDir)) {
    std::string file = entry.path().filename().string();
    if (!file.ends_with(".expected.tsv")) continue;
    std::string name = file.substr(0, file.size() - std::string(".expected.tsv").size());
    SCOPED_TRACE(name);
    ++fixtures;

    std::vector<std::string> strings;
    // A cell refers to a shared string by its position, so the line order matters and an empty
    // line must stay as an empty string.
    for (const auto& line : split(read_file(kDir / (name + ".strings.txt")), '\n')) strings.push_back(unescape(line));
    std::string part = read_file(kDir / (name + ".sheet.xml"));
    SheetModel sheet = parse_sheet_cells(part, SharedStringsView(strings));

    std::vector<std::string> expected = split(read_file(entry.path()), '\n');
    std::size_t line = 0;
    for (const auto& row : sheet.rows) {
      for (const auto& cell : row.cells) {
        // Stops the test before the read past the last expected line.
        ASSERT_LT(line, expected.size()) << "more cells than expected";
        // The added tab keeps an empty last field, which split would otherwise drop; resize then
        // makes indexes 0 to 6 valid even for a short line.
        auto fields = split(expected[line] + "\t", '\t');
        fields.resize(7);
        ++line;
        SCOPED_TRACE(expected[line - 1]);
        EXPECT_EQ(std::to_string(row.row), fields[0]);
        EXPECT_EQ(std::to_string(cell.column), fields[1]);
        EXPECT_EQ(cell.style ? std::to_string(*cell.style) : "-", fields[2]);
        Seen seen = describe(cell.value);
        EXPECT_EQ(seen.kind, fields[3]);
        EXPECT_EQ(seen.value, normalise(fields[3], unescape(fields[4])));
        EXPECT_EQ(seen.cached_kind, fields[5]);
        EXPECT_EQ(seen.cached, normalise(fields[5], unescape(fields[6])));
      }
    }
    EXPECT_EQ(line, expected.size()) << "fewer cells than expected";
  }
  // Guards against a directory without fixtures passing unnoticed; the number changes whenever a
  // fixture is added or removed.
  EXPECT_EQ(fixtures, 4);
}

}  // namespace
