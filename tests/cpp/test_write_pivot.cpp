// Pivot source reading, cache texts and the pivot writer's warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"
#include "write/pivot.h"
#include "write/pivot_source.h"

using namespace movir::write;
using namespace movir::model;

namespace {

// Folds both outcomes into one string, "row,column" or the error message, so a single table can
// hold accepted and refused texts.
std::string a1_result(std::string_view text) {
  auto r = parse_a1_cell(text);
  return r ? std::to_string(r->row) + "," + std::to_string(r->column) : r.error();
}

// Places the values from A1 onwards. Empty values are skipped, so the sheet holds no cell there at
// all, which is how the blank cases below arise.
SheetModel sheet_of(std::vector<std::vector<CellValue>> rows) {
  SheetModel s = new_sheet_model("S");
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      if (rows[r][c].kind != CellValue::Kind::Empty)
        place_cell_value(s, static_cast<std::uint32_t>(r + 1), static_cast<std::uint32_t>(c + 1), rows[r][c]);
  return s;
}

// The false flag selects lookup by header text. The index is then only a filler.
PivotFieldRef named(std::string h) { return PivotFieldRef{false, std::move(h), 0}; }

// The sink is a plain function without a context argument, so what it collects has to live in
// globals. The mutex covers messages logged from several threads.
std::mutex g_mutex;
std::vector<std::string> g_warnings;
// Keeps warnings only, in the form "target|message", so one comparison checks both where a message
// came from and what it says.
void capture(movir::log::Level level, std::string_view target, std::string_view message) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (level == movir::log::Level::Warn) g_warnings.push_back(std::string(target) + "|" + std::string(message));
}

}  // namespace

// Letters may be in either case, and the digits may carry a plus sign or leading zeros, but dollar
// signs, spaces and trailing text are refused. The last valid cell is XFD1048576. Numbers too long
// for the integer type still report the sheet limit, and messages quote the text as given.
TEST(PivotSource, ParsesA1CellsWithinTheSheet) {
  const std::pair<const char*, const char*> cases[] = {
      {"A1", "1,1"},
      {"b7", "7,2"},
      {"A+5", "5,1"},
      {"A007", "7,1"},
      {"xfd1048576", "1048576,16384"},
      {"A0", "\"A0\" row must be >= 1"},
      {"A", "\"A\" is not an A1 cell reference"},
      {"1", "\"1\" is not an A1 cell reference"},
      {"$A$1", "\"$A$1\" is not an A1 cell reference"},
      {"A1B", "\"A1B\" is not an A1 cell reference"},
      {"A-1", "\"A-1\" is not an A1 cell reference"},
      {"A 1", "\"A 1\" is not an A1 cell reference"},
      {"A+", "\"A+\" is not an A1 cell reference"},
      {"", "\"\" is not an A1 cell reference"},
      {"XFE1", "\"XFE1\" is beyond the sheet (1048576 rows, 16384 columns)"},
      {"A1048577", "\"A1048577\" is beyond the sheet (1048576 rows, 16384 columns)"},
      {"A4294967295", "\"A4294967295\" is beyond the sheet (1048576 rows, 16384 columns)"},
      {"A99999999999999999999", "\"A99999999999999999999\" is beyond the sheet (1048576 rows, 16384 columns)"},
      // A letter run that would wrap 32-bit arithmetic back to a small column.
      {"BKTXHSOGZPA1", "\"BKTXHSOGZPA1\" is beyond the sheet (1048576 rows, 16384 columns)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(a1_result(text), want) << text;
}

// Whole numbers print without a decimal point and negative zero prints as "0". At 2^53, which is
// 9007199254740992, the text changes to the floating form with ".0", and larger values may take an
// exponent.
TEST(PivotSource, NumberText) {
  const std::pair<double, const char*> cases[] = {
      {42.0, "42"}, {-7.0, "-7"}, {-0.0, "0"}, {0.5, "0.5"}, {9007199254740992.0, "9007199254740992.0"},
      {1e17, "1e17"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(pivot_number_text(v), want) << v;
}

TEST(PivotSource, HeadersAndFieldResolution) {
  // A formula cell contributes its cached result, so this header reads "calc" and not the formula
  // text.
  CellValue cached = CellValue::formula("=1", {}, CachedValue{CachedValue::Kind::Str, 0, false, "calc"});
  SheetModel s = sheet_of({{CellValue::num(2024), CellValue::num(2.5), CellValue::empty(), CellValue::boolean_value(true),
                            cached, CellValue::str("Amount"), CellValue::str("Amount")}});
  // An empty header cell is named after its position, so the third becomes "Column3", and true
  // reads as "1". Repeated headers are kept as they are.
  const auto headers = pivot_source_headers(s.rows, 1, 1, 7);
  EXPECT_EQ(headers, (std::vector<std::string>{"2024", "2.5", "Column3", "1", "calc", "Amount", "Amount"}));
  EXPECT_EQ(*resolve_pivot_field(named("Amount"), headers), 5u);  // the first of two equal headers
  // Header names are matched with their case, so "amount" does not find "Amount".
  EXPECT_EQ(resolve_pivot_field(named("amount"), headers).error(), "field \"amount\" not found in source header");
  EXPECT_EQ(resolve_pivot_field(PivotFieldRef{true, "", 9}, headers).error(),
            "field index 9 out of range (source has 7 columns)");
}

TEST(PivotSource, CacheFieldsFollowTheSheetCells) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The five columns cover numbers with a blank, text with a repeat, mixed kinds, dates with a
  // blank, and values that are not finite. Each leads to a different set of sharedItems
  // attributes.
  SheetModel s = sheet_of({
      {CellValue::str("n"), CellValue::str("t"), CellValue::str("mix"), CellValue::str("d"), CellValue::str("odd")},
      {CellValue::num(1), CellValue::str("b"), CellValue::str("x"), CellValue::date_time(45000), CellValue::num(nan)},
      {CellValue::num(2), CellValue::str("a"), CellValue::num(3), CellValue::date_time(45001), CellValue::num(inf)},
      {CellValue::empty(), CellValue::str("b"), CellValue::date_time(3), CellValue::empty(), CellValue::num(-inf)},
  });
  // Reads three data rows and five columns from row 2, column 1, so the header row stays out of
  // the items.
  const PivotSource source = build_pivot_cache_fields(s.rows, 2, 1, 3, 5);
  const std::vector<std::string> headers{"n", "t", "mix", "d", "odd"};
  const std::string def = write_pivot_cache_definition("S", "A1:E4", headers, source.fields, 3);
  // Numbers only with a blank: no count and no listed items.
  EXPECT_NE(def.find("<cacheField name=\"n\" numFmtId=\"0\"><sharedItems containsSemiMixedTypes=\"0\" "
                     "containsString=\"0\" containsBlank=\"1\" containsNumber=\"1\" containsInteger=\"1\" "
                     "minValue=\"1\" maxValue=\"2\"/>"),
            std::string::npos)
      << def;
  // Items are listed by first appearance, not sorted: "b" comes before "a", and the second "b"
  // adds nothing.
  EXPECT_NE(def.find("<sharedItems count=\"2\" containsSemiMixedTypes=\"0\" containsString=\"1\" containsBlank=\"0\" "
                     "containsNumber=\"0\"><s v=\"b\"/><s v=\"a\"/></sharedItems>"),
            std::string::npos);
  // A Number 3 and a Date 3 are two items.
  EXPECT_NE(def.find("<sharedItems count=\"3\" containsSemiMixedTypes=\"1\" containsString=\"1\" containsBlank=\"0\" "
                     "containsNumber=\"1\" containsDate=\"1\" minValue=\"3\" maxValue=\"3\"><s v=\"x\"/><s v=\"3\"/>"
                     "<s v=\"3\"/></sharedItems>"),
            std::string::npos);
  // Dates are written as serial numbers, and the minimum and maximum are taken over those numbers.
  EXPECT_NE(def.find("containsDate=\"1\" minValue=\"45000\" maxValue=\"45001\"><d v=\"45000\"/><d v=\"45001\"/>"),
            std::string::npos);
  // NaN is an empty cell and an infinity #NUM!, as the sheet writes them.
  EXPECT_NE(def.find("<sharedItems count=\"1\" containsSemiMixedTypes=\"0\" containsString=\"1\" containsBlank=\"1\" "
                     "containsNumber=\"0\"><s v=\"#NUM!\"/></sharedItems>"),
            std::string::npos);
  EXPECT_EQ(def.find("NaN"), std::string::npos);
  EXPECT_EQ(def.find("inf"), std::string::npos);
  // A purely numeric field writes its value in the record, and the other fields write the index of
  // their shared item. Row two is 2, "a", 3, 45001 and infinity, which gives the number 2, then
  // the indexes 1, 1, 1 and 0. Empty cells write no element, so the last record holds only three.
  const std::string rec = write_pivot_cache_records(s.rows, 2, 1, source, 3);
  EXPECT_NE(rec.find("count=\"3\"><r><n v=\"1\"/><x v=\"0\"/><x v=\"0\"/><x v=\"0\"/></r>"
                     "<r><n v=\"2\"/><x v=\"1\"/><x v=\"1\"/><x v=\"1\"/><x v=\"0\"/></r>"
                     "<r><x v=\"0\"/><x v=\"2\"/><x v=\"0\"/></r></pivotCacheRecords>"),
            std::string::npos)
      << rec;
}

// The range spans 1048575 rows by 16384 columns, about 17 billion cells, while only three data
// cells exist. Work and memory for the items must therefore follow the stored cells and not the
// area of the range.
TEST(PivotSource, HugeSourceOverFewCellsStaysSmall) {
  SheetModel s = sheet_of({{CellValue::str("k"), CellValue::str("v")}, {CellValue::str("a"), CellValue::num(1)}});
  place_cell_value(s, 1048576, 16384, CellValue::num(5));
  const PivotSource source = build_pivot_cache_fields(s.rows, 2, 1, 1048575, 16384);
  ASSERT_EQ(source.fields.size(), 16384u);
  EXPECT_EQ(source.fields[0].shared_items.size(), 1u);
  // The first column has one value and a blank in each later row. The blanks set this flag without
  // adding items.
  EXPECT_TRUE(source.fields[0].has_blank);
  EXPECT_EQ(source.cell_items.size(), 3u);  // only the cells the sheet holds
  const std::string rec = write_pivot_cache_records(s.rows, 2, 1, source, 1048575);
  // One record per data row, the empty ones as <r></r>.
  EXPECT_EQ(rec.size() - rec.find("<r>"),
            std::string("<r><x v=\"0\"/><n v=\"1\"/></r>").size() + 1048573 * 7 +
                std::string("<r><n v=\"5\"/></r>").size() + std::string("</pivotCacheRecords>").size());
  // The value -2 stands for a blank. More than a million blank rows collapse into one tuple,
  // listed after the tuple for "a".
  const auto tuples = pivot_axis_items(s.rows, 2, 1, 1048575, source, {0});
  EXPECT_EQ(tuples, (std::vector<std::vector<std::int32_t>>{{0}, {-2}}));
}

TEST(PivotWriter, AxisItemsKeepFirstAppearance) {
  SheetModel s = sheet_of({{CellValue::str("r"), CellValue::str("c")},
                           {CellValue::str("y"), CellValue::str("p")},
                           {CellValue::str("x"), CellValue::str("q")},
                           {CellValue::empty(), CellValue::str("p")},
                           {CellValue::str("y"), CellValue::str("p")}});
  const PivotSource source = build_pivot_cache_fields(s.rows, 2, 1, 4, 2);
  // Each tuple holds one item index per axis field, or -2 for a blank. The rows give (y,p) as 0,0,
  // then (x,q) as 1,1, then (blank,p) as -2,0, and the repeated (y,p) adds nothing.
  EXPECT_EQ(pivot_axis_items(s.rows, 2, 1, 4, source, {0, 1}),
            (std::vector<std::vector<std::int32_t>>{{0, 0}, {1, 1}, {-2, 0}}));
  // With no data rows there are no tuples, even though the source still has items.
  EXPECT_TRUE(pivot_axis_items(s.rows, 2, 1, 0, source, {0}).empty());
}

// Case, spaces and dashes do not matter, so "Std Dev" and "std-dev" name the same aggregation, and
// "sum " is accepted. The expected numbers are the enum's own values, with -1 for no match, so
// reordering the enum breaks this table.
TEST(PivotWriter, AggregationSpellings) {
  const std::pair<const char*, int> cases[] = {
      {"Std Dev", 7}, {"std-dev", 7}, {"STDDEV", 7}, {"AVG", 3}, {"mean", 3}, {"Count Nums", 2}, {"varp", 10},
      {"sum", 0},     {"median", -1}, {"", -1},      {"sum ", 0},
  };
  for (const auto& [text, want] : cases) {
    auto a = parse_pivot_aggregation(text);
    EXPECT_EQ(a ? static_cast<int>(*a) : -1, want) << text;
  }
}

TEST(PivotWriter, UnusablePivotsWarnAndWriteNothing) {
  // The install reports failure when another sink is already in place. Without this sink the
  // warnings could not be seen, so the test is skipped.
  if (!movir::log::install_sink(&capture)) GTEST_SKIP() << "another log sink is installed in this process";
  SheetModel s = sheet_of({{CellValue::str("Region"), CellValue::str("Amount")}, {CellValue::str("N"), CellValue::num(1)}});
  PivotSpec inverted{"P", "B5:B1", {}, {}, {}, "D1"};
  PivotSpec missing{"", "A1:B2", {named("region")}, {}, {}, "D1"};
  // Row 0 makes the first corner unreadable. This pivot is passed over without a message, which is
  // why only two warnings are expected for three specs.
  PivotSpec bad_corner{"Q", "A0:B2", {}, {}, {}, "D1"};
  s.pivots = {inverted, missing, bad_corner};
  // The list is global and may hold warnings from earlier tests in the same process.
  g_warnings.clear();
  RenderedSheet result;
  std::vector<SheetRelationship> rels;
  write_sheet_pivots(s, {{0, 0}, {1, 1}, {2, 2}}, rels, result);
  // A refused pivot must leave no trace: no part, no relationship and no cache entry that the
  // workbook would then refer to.
  EXPECT_TRUE(result.parts.empty() && rels.empty() && result.pivot_caches.empty());
  // Warnings follow the order of the pivots in the sheet. The second pivot has no name, so nothing
  // stands between "pivot " and the colon.
  EXPECT_EQ(g_warnings, (std::vector<std::string>{
                            "movir::turbo::write::pivot|pivot P: source range \"B5:B1\" inverted",
                            "movir::turbo::write::pivot|pivot : field \"region\" not found in source header",
                        }));
}

TEST(PivotWriter, LayoutOfOneRowField) {
  SheetModel s = sheet_of({{CellValue::str("k"), CellValue::str("v")},
                           {CellValue::str("a"), CellValue::num(1)},
                           {CellValue::str("b"), CellValue::num(2)},
                           {CellValue::str("c"), CellValue::num(3)}});
  // The table has no name and its target cannot be read, so both the generated name and the
  // fallback position are put to use.
  PivotSpec p{"", "A1:B4", {named("k")}, {}, {{named("v"), PivotAggregation::CountNums}}, "not a cell"};
  auto parts = write_pivot_table(s, s.rows, p, 4, 4);
  ASSERT_TRUE(parts);
  // Part numbers are one higher than the index passed in, so 4 gives pivotTable5, while the cache
  // id stays at 4.
  EXPECT_EQ(parts->table_part_name, "xl/pivotTables/pivotTable5.xml");
  ASSERT_EQ(parts->parts.size(), 5u);
  // The table definition comes first in the list of parts and its relationships second, and the
  // checks below index them by that order.
  const std::string& def = parts->parts[0].second;
  // An unreadable target places the table at A1: three items, rows block 4, height 5.
  EXPECT_NE(def.find("name=\"PivotTable5\" cacheId=\"4\""), std::string::npos);
  EXPECT_NE(def.find("<location ref=\"A1:B5\" firstHeaderRow=\"1\" firstDataRow=\"2\""), std::string::npos);
  // The first item is index 0 and is written without a v attribute. The grand total follows the
  // three items, which makes the count 4.
  EXPECT_NE(def.find("<rowItems count=\"4\"><i><x/></i><i><x v=\"1\"/></i><i><x v=\"2\"/></i><i t=\"grand\"><x/></i>"
                     "</rowItems>"),
            std::string::npos);
  // The caption is built from the aggregation and the field name, and fld is the zero-based source
  // column, so 1 is "v".
  EXPECT_NE(def.find("<dataField name=\"Count of v\" fld=\"1\" baseField=\"0\" baseItem=\"0\" subtotal=\"countNums\"/>"),
            std::string::npos);
  EXPECT_EQ(parts->parts[1].second.find("Target=\"../pivotCache/pivotCacheDefinition5.xml\"") != std::string::npos, true);
}

// Crosses each source range with each target and accepts two outcomes only: a message that is not
// empty from validation, or parts from the writer.
TEST(PivotWriter, OddRangesAndTargetsEndInAMessageOrParts) {
  SheetModel s = sheet_of({{CellValue::str("k"), CellValue::str("v")},
                           {CellValue::str("a"), CellValue::num(1)},
                           {CellValue::num(std::numeric_limits<double>::quiet_NaN()), CellValue::num(2)}});
  // A cell in the last row and column makes the largest ranges meet real data at the edge of the
  // sheet.
  place_cell_value(s, 1048576, 16384, CellValue::str("far"));
  // The octal escape takes three digits, so "A\0001:B2" has a zero byte after the A and reads as
  // just "A" when taken as a C string. The last entry holds bytes that are not valid UTF-8.
  const char* ranges[] = {"",        ":",          "A1:",        ":B2",         "A1:B2:C3",   "a1:b3",      "A+1:B+3",
                          "B3:A1",   "A1:A1",      "B1:A3",      "XFD1048576",  "A1:XFD1048576", "XFD1:XFD1048576",
                          "A1048576:B1048576",     "ZZZZ1:A1",   "A99999999999:B2", "A\0001:B2", "\xff\xfe:A1"};
  const char* targets[] = {"A1", "XFD1048576", "", "$A$1", "A0", "D2", "xfd1"};
  std::size_t written = 0, refused = 0;
  for (const char* range : ranges) {
    for (const char* target : targets) {
      // The column and data fields refer to index 1, so a usable source needs at least two
      // columns.
      PivotSpec p{"", range, {PivotFieldRef{true, "", 0}}, {PivotFieldRef{true, "", 1}},
                  {{PivotFieldRef{true, "", 1}, PivotAggregation::Var}}, target};
      if (auto problem = validate_pivot_spec(p, s)) {
        EXPECT_FALSE(problem->empty());
        ++refused;
        continue;
      }
      auto parts = write_pivot_table(s, s.rows, p, 0, 0);
      // Validation and writer must agree: a pivot accepted by validate_pivot_spec has to produce
      // parts. Tightening the writer alone would break this.
      ASSERT_TRUE(parts) << range << " " << target;
      // Looks for a closing tag in each part, which rules out empty ones.
      for (const auto& [name, bytes] : parts->parts) EXPECT_NE(bytes.find("</"), std::string::npos) << name;
      ++written;
    }
  }
  // Both counts must be above zero, since a validator that refused everything, or accepted
  // everything, would otherwise pass the loop.
  EXPECT_GT(written, 0u);
  EXPECT_GT(refused, 0u);
}
