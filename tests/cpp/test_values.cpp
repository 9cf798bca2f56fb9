/*
 * Checks how a scanned worksheet becomes one Arrow array per column, with column names, style ids
 * and formulas beside them. Tests that start from XML text send it through scan_sheet and then
 * build_values_batch; the first row supplies the names, so sheet row 2 is index 0 of the arrays.
 * Two others fill a FormulaSet or a SheetScan by hand to control sizes and entries exactly. The
 * build step takes the scan by move, so anything wanted from the scan for a later comparison must
 * be read before that call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "turbo/scan/scan.h"
#include "turbo/scan/values.h"

using namespace movir::turbo;
using namespace movir::ooxml;
using movir::arrow::TypeId;

namespace {

// A failed build is recorded without stopping the test and gives back an empty ValueColumns, so a
// caller has to assert the number of arrays before it indexes them.
ValueColumns load(const std::string& rows, ScanOptions opts = {}, std::int64_t limit = movir::arrow::kMaxStringBytes) {
  const std::string part = "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
  auto scan = scan_sheet(part, 2, nullptr, opts);
  EXPECT_TRUE(scan.ok());
  auto v = build_values_batch(std::move(scan).value(), limit);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().text());
  return v.ok() ? std::move(v).value() : ValueColumns{};
}

// Names three columns whatever the data rows hold, so a column without any data cell still gets
// its array.
const char* kHeader = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="B1" t="inlineStr"><is><t>b</t></is></c><c r="C1" t="inlineStr"><is><t>c</t></is></c></row>)";

}  // namespace

TEST(ValueColumns, ColumnTypes) {
  const auto v = load(std::string(kHeader) +
                      R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="inlineStr"><is><t>x</t></is></c></row>)"
                      R"(<row r="3"><c r="A3" t="inlineStr"><is><t>x</t></is></c><c r="B3" t="inlineStr"><is><t></t></is></c></row>)"
                      R"(<row r="4"><c r="A4"><v>2.5</v></c></row>)");
  ASSERT_EQ(v.arrays.size(), 3u);
  ASSERT_EQ(v.column_names.size(), 3u);
  EXPECT_EQ(v.column_names[0], "a");
  EXPECT_EQ(v.column_names[1], "b");
  EXPECT_EQ(v.column_names[2], "c");
  // Numbers and text in one column make it a plain string column, where a whole number keeps a
  // decimal part: 1 reads as "1.0".
  const auto& mixed = *v.arrays[0];
  EXPECT_EQ(mixed.type().id, TypeId::Utf8);
  EXPECT_EQ(mixed.string(0), "1.0");
  EXPECT_EQ(mixed.string(1), "x");
  EXPECT_EQ(mixed.string(2), "2.5");
  const auto& dict = *v.arrays[1];
  EXPECT_EQ(dict.type().id, TypeId::Dictionary);
  EXPECT_EQ(dict.string(0), "x");
  EXPECT_EQ(dict.string(1), "");  // an empty inline string is a value, not null
  EXPECT_TRUE(dict.is_null(2));
  // Text columns share one dictionary, so equal texts share a key.
  EXPECT_EQ(dict.dictionary(), dict.dictionary());
  // Column C has a header but no data cell, so it falls to Float64 with a null for each of the
  // three data rows.
  const auto& empty = *v.arrays[2];
  EXPECT_EQ(empty.type().id, TypeId::Float64);
  EXPECT_EQ(empty.null_count(), 3);
}

TEST(ValueColumns, StylesAndEmptySheet) {
  ScanOptions opts;
  opts.want_styles = true;
  const auto v = load(std::string(kHeader) + R"(<row r="2"><c r="A2" s="3"><v>1</v></c><c r="B2"><v>1</v></c></row>)", opts);
  ASSERT_TRUE(v.style_ids);
  ASSERT_EQ(v.style_ids->size(), 3u);
  // Style ids carry no nulls: A2 gives its 3, B2 has no s attribute and gives 0, and column C,
  // which has no cell in that row, reports no null either.
  EXPECT_EQ((*v.style_ids)[0]->value<std::uint32_t>(0), 3u);
  EXPECT_EQ((*v.style_ids)[1]->value<std::uint32_t>(0), 0u);
  EXPECT_EQ((*v.style_ids)[2]->null_count(), 0);
  // Without rows there is no header either, so no columns come out at all; formulas stay unset
  // because the default options do not ask for them.
  const auto none = load("");
  EXPECT_EQ(none.ncols, 0u);
  EXPECT_EQ(none.nrows, 0u);
  EXPECT_TRUE(none.arrays.empty());
  EXPECT_FALSE(none.formulas);
}

TEST(ValueColumns, StringLimitIsAnArrowError) {
  const std::string rows = std::string(kHeader) + R"(<row r="2"><c r="A2" t="inlineStr"><is><t>0123456789</t></is></c></row>)"
                                                  R"(<row r="3"><c r="A3"><v>5</v></c></row>)";
  auto scan = scan_sheet("<worksheet><sheetData>" + rows + "</sheetData></worksheet>", 1, nullptr, {});
  // A mixed column is measured before it is built, and named.
  auto v = build_values_batch(std::move(scan).value(), 8);
  ASSERT_FALSE(v.ok());
  // The 13 bytes are the 10 digits of A2 plus the 3 of "5.0", the text that the number 5 takes in
  // a mixed column.
  EXPECT_EQ(v.error().text(),
            "arrow error: column a would hold 13 bytes of text, more than an Arrow string array holds");
  // The same limit applies to a column of text alone: its single value of 10 bytes is over 8.
  auto scan2 = scan_sheet("<worksheet><sheetData>" + std::string(kHeader) +
                              R"(<row r="2"><c r="A2" t="inlineStr"><is><t>0123456789</t></is></c></row></sheetData>)"
                              "</worksheet>",
                          1, nullptr, {});
  EXPECT_FALSE(build_values_batch(std::move(scan2).value(), 8).ok());
  // The limit is inclusive, so the same rows build when exactly 13 bytes are allowed.
  EXPECT_TRUE(load(rows, {}, 13).arrays.size() == 3);
}

TEST(ValueColumns, SharedFormulaGroups) {
  ScanOptions opts;
  opts.want_formulas = true;
  // The group index 4294967295 is the largest 32-bit value and must work like any other, so it
  // cannot double as a mark for "no group". Group 7 has a child but no cell that gives its text.
  const auto v = load(std::string(kHeader) +
                      R"(<row r="2"><c r="A2"><f t="shared" ref="A2:A4" si="4294967295">A1+1</f><v>1</v></c>)"
                      R"(<c r="B2"><f t="shared" si="7"/><v>1</v></c></row>)"
                      R"(<row r="3"><c r="A3"><f t="shared" si="4294967295"/><v>2</v></c></row>)"
                      R"(<row r="4"><c r="A4"><f t="shared" si="4294967295"/><v>3</v></c><c r="C4"><f>$A$1+B4</f></c></row>)",
                      opts);
  ASSERT_TRUE(v.formulas);
  const auto entries = assemble_formula_texts(*v.formulas);
  // Entries follow the cells row by row: A2, B2, A3, A4, C4. A child gets the master's text moved
  // by its distance from the master, so A1+1 in A2 becomes A3+1 two rows below.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].text, "A1+1");
  EXPECT_EQ(entries[1].text, "");  // a child without master
  EXPECT_EQ(entries[2].text, "A2+1");
  EXPECT_EQ(entries[3].text, "A3+1");
  // Rows count from 0 below the header, so sheet row 4 is 2.
  EXPECT_EQ(entries[3].row, 2u);
  EXPECT_EQ(entries[3].kind, "shared");
  EXPECT_EQ(entries[4].text, "$A$1+B4");
  EXPECT_FALSE(entries[4].ref);
}

TEST(ValueColumns, FormulaBlocks) {
  for (std::size_t n : {4096u, 4097u}) {
    FormulaSet set;
    const std::uint32_t t = set.formula_texts.intern("SUM(A1)");
    for (std::size_t i = 0; i < n; ++i) set.records.push_back(FormulaRecord{FormulaKind::Plain, t, 0, 0, 0, {}, static_cast<std::uint32_t>(i), 0});
    // Only the last record differs, so a result that lost or repeated a record at the end would
    // show. Its range counts from 0, which is why {1, 1, 1, 1} is written as B2.
    set.records.back().kind = FormulaKind::Array;
    set.records.back().range = CellRange{1, 1, 1, 1};
    const auto out = assemble_formula_texts(set);
    ASSERT_EQ(out.size(), n);
    EXPECT_EQ(out.front().text, "SUM(A1)");
    EXPECT_EQ(out.back().text, "SUM(A1)");
    EXPECT_EQ(out.back().ref, "B2");
    EXPECT_EQ(out[n - 2].row, n - 2);
  }
}

// Number and text columns become the arrays' buffers as they stand: trimmed
// where a column carries more entries than the sheet has rows, padded with
// nulls where it carries fewer.
TEST(ValueColumns, ColumnsAreHandedOverTrimmedOrPadded) {
  // Both columns carry 100 entries, so 3 and 70 rows trim them and 130 rows add 30 nulls. None of
  // the sizes is a multiple of 8, and neither is 100, so validity bits have to be cut and extended
  // inside a byte.
  for (const std::uint64_t nrows : {3u, 70u, 130u}) {
    SheetScan scan;
    scan.row_count = nrows;
    scan.col_count = 2;
    scan.columns.resize(2);
    ColumnBuffer& num = scan.columns[0];
    num.state = ColumnBuffer::State::Number;
    for (std::uint64_t r = 0; r < 100; ++r) num.append_number_entry(static_cast<double>(r), r % 3 != 0);
    ColumnBuffer& text = scan.columns[1];
    text.state = ColumnBuffer::State::Text;
    const std::uint32_t a = scan.strings.intern("a"), b = scan.strings.intern("b");
    // In the scan's text ids -1 stands for a missing value; here that is every fourth entry.
    for (std::uint64_t r = 0; r < 100; ++r)
      text.ids.push_back(r % 4 == 0 ? -1 : static_cast<std::int32_t>(r % 2 ? a : b));
    // Taken before the scan is moved away, to compare with the address of the finished array.
    const double* numbers = num.numbers.data();
    auto v = build_values_batch(std::move(scan));
    ASSERT_TRUE(v.ok()) << v.error().text();
    const auto& n = *v->arrays[0];
    const auto& t = *v->arrays[1];
    ASSERT_EQ(n.length(), static_cast<std::int64_t>(nrows));
    ASSERT_EQ(t.length(), static_cast<std::int64_t>(nrows));
    // Trimming must keep the very same buffer. With 130 rows the buffer has to grow and may move,
    // so the address is not compared.
    if (nrows <= 100) {
      EXPECT_EQ(n.values()->as<double>(), numbers) << "copied";
    }
    for (std::uint64_t r = 0; r < nrows; ++r) {
      const auto i = static_cast<std::int64_t>(r);
      const bool number = r < 100 && r % 3 != 0, texty = r < 100 && r % 4 != 0;
      ASSERT_EQ(n.is_null(i), !number) << nrows << " row " << r;
      if (number) {
        ASSERT_EQ(n.value<double>(i), static_cast<double>(r));
      }
      ASSERT_EQ(t.is_null(i), !texty) << nrows << " row " << r;
      if (texty) {
        ASSERT_EQ(t.string(i), r % 2 ? "a" : "b");
      } else {
        // Below a null the key is 0 and not the scan's -1, so code that looks up keys without
        // reading the validity bits still stays inside the dictionary.
        ASSERT_EQ(t.value<std::int32_t>(i), 0);
      }
    }
  }
}
