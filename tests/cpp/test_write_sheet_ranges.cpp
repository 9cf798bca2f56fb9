// A sheet rendered in row ranges on the pool must be byte for byte the sheet
// rendered row by row on one thread, whatever the range size or core count.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "write/worksheet.h"
#include "util/pool.h"
#include "write_helpers.h"

using namespace movir::write;
using namespace movir::model;
using namespace movir::ooxml;
using test_support::cell;
using test_support::row;

namespace {

// A range size that no sheet here can fill, so the whole sheet is one range; its rendering is the
// reference that the split ones are compared with.
constexpr std::size_t kRowByRow = std::numeric_limits<std::size_t>::max();

SheetModel one_row() {
  SheetModel s = new_sheet_model("S");
  s.rows.push_back(row(1, {cell(1, CellValue::num(1.5)), cell(2, CellValue::str("a")), cell(3, CellValue::boolean_value(true))}));
  return s;
}

// Numbers, repeated texts (shared-string numbering by first use), dates and blanks.
SheetModel many_rows() {
  SheetModel s = new_sheet_model("S");
  // The factor 7 walks through all 23 remainders before one repeats: row 1 gives t7, row 2 t14,
  // row 4 t5. Rows 1 to 23 therefore hold every first use, and later ranges must refer back to
  // strings numbered by earlier ones.
  for (std::uint32_t r = 1; r <= 400; ++r) {
    RowModel x = row(r);
    x.cells.push_back(cell(1, CellValue::num(r * 0.25)));
    x.cells.push_back(cell(2, CellValue::str("t" + std::to_string((r * 7) % 23))));
    // A text of its own per row puts a new string between the repeated ones, so numbering ranges
    // in the wrong order changes the table.
    x.cells.push_back(cell(3, CellValue::str("row " + std::to_string(r))));
    // Every third row lacks this cell, so rows hold four or five cells and range ends do not fall
    // at a fixed row step. Column 4 stays empty throughout.
    if (r % 3) x.cells.push_back(cell(5, CellValue::date_time(43000.5 + r), 1));
    // Multiples of 5 hold a huge number and the others a tiny negative one, which brings in
    // exponents of both signs.
    x.cells.push_back(cell(6, CellValue::num(r % 5 ? -1e-7 * r : 1e300)));
    s.rows.push_back(std::move(x));
  }
  return s;
}

// Row numbers with gaps, rows of properties only, and rows given out of order
// with a repeated number (merged before rendering).
SheetModel gaps() {
  SheetModel s = new_sheet_model("S");
  s.rows.push_back(row(1000, {cell(3, CellValue::num(3))}));
  s.rows.push_back(row(2, {cell(1, CellValue::str("two"))}));
  RowModel tall = row(5);
  tall.height = 30;
  tall.custom_height = true;
  s.rows.push_back(std::move(tall));
  RowModel hidden = row(7);
  hidden.hidden = true;
  hidden.style = 2;
  s.rows.push_back(std::move(hidden));
  s.rows.push_back(row(8));  // nothing to say: no element
  // Row 2 comes a second time with its columns out of order, and column 1 was already filled
  // above, so the merge meets unsorted and duplicate cells at once.
  s.rows.push_back(row(2, {cell(4, CellValue::str("two again")), cell(1, CellValue::str("two replaced"))}));
  // The last row and the last column (XFD) that the sheet format allows.
  s.rows.push_back(row(1048576, {cell(16384, CellValue::str("last"))}));
  return s;
}

SheetModel rich_and_formulas() {
  SheetModel s = new_sheet_model("S");
  for (std::uint32_t r = 1; r <= 40; ++r) {
    RunProps bold;
    bold.bold = true;
    // The row number in the second run keeps the rich texts of different rows distinct.
    std::vector<RichRun> runs{{"plain ", std::nullopt}, {"bold " + std::to_string(r), bold}};
    // One formula caches a number and another a text. The text starts with a space and holds angle
    // brackets, so a cached value has to pass through escaping too.
    CachedValue cached;
    cached.number = r * 2.0;
    CachedValue text;
    text.kind = CachedValue::Kind::Str;
    text.text = " spaced <" + std::to_string(r) + ">";
    s.rows.push_back(row(r, {cell(1, CellValue::rich(std::move(runs))),
                             cell(2, CellValue::formula("=A1*2", {}, cached)),
                             cell(3, CellValue::formula("SUM(B1:B2)", FormulaKind::array("C1:C2"))),
                             cell(4, CellValue::formula("\"x\"&\"<y>\"", {}, text)),
                             cell(5, CellValue::error("#N/A"))}));
  }
  return s;
}

// Styled cells, styled blanks, and texts that need escapes or a space-preserving tag.
SheetModel styled_and_escaped() {
  SheetModel s = new_sheet_model("S");
  // The style r % 4 comes back to 0 on every fourth row. The long text fills 40000 characters with
  // one letter; row 27 repeats the "b" of row 1, so large strings are shared between distant
  // ranges as well.
  for (std::uint32_t r = 1; r <= 60; ++r)
    s.rows.push_back(row(r, {cell(1, CellValue::empty(), 3), cell(2, CellValue::num(r), r % 4),
                             cell(3, CellValue::str(" <a & b> \"q\" 'x' ")), cell(4, CellValue::str("tab\tend\x01")),
                             cell(5, CellValue::str(std::string(40000, static_cast<char>('a' + r % 26))))}));
  return s;
}

// What one rendering leaves behind. The strings are kept beside the XML so that a table filled in
// another order is caught directly.
struct Rendered {
  std::string xml;
  std::vector<std::string> strings;  // the shared strings table afterwards
  std::uint32_t count = 0;
};

// Each call builds its own table, counters and buffer, so two renderings never influence each
// other. The text interned up front takes the first place in the table, which exposes a range that
// numbers its strings from zero.
Rendered render(const SheetModel& s, bool sst_mode, std::size_t range_cells) {
  SharedStringTable sst;
  sst_intern(sst, "held before the sheet");  // an edit's table already holds texts
  PartCounters counters;
  XmlBuf out;
  emit_worksheet(s, sst_mode, true, false, sst, counters, 0x7, nullptr, {}, out, range_cells);
  return {out, sst.strings, sst.count};
}

// The guard lasts until this function returns, so fn must finish its rendering before it comes
// back.
Rendered on_one_thread(const std::function<Rendered()>& fn) {
  Rendered r;
  movir::pool::OneThread one;
  r = fn();
  return r;
}

// Holds a function instead of a finished sheet, so the parameter list stays cheap to copy and each
// test builds its sheet when it runs.
struct Shape {
  const char* name;
  SheetModel (*make)();
};

const Shape kShapes[] = {{"one_row", one_row},
                         {"many_rows", many_rows},
                         {"gaps", gaps},
                         {"rich_and_formulas", rich_and_formulas},
                         {"styled_and_escaped", styled_and_escaped}};

class RangeIdentity : public ::testing::TestWithParam<std::tuple<Shape, bool>> {};

TEST_P(RangeIdentity, SameBytesForEveryRangeSizeAndCoreCount) {
  const auto& [shape, sst_mode] = GetParam();
  const SheetModel s = shape.make();
  const Rendered expected = render(s, sst_mode, kRowByRow);
  // A range consists of whole rows, however small the size. At 5, each five-cell row of
  // styled_and_escaped fills a range by itself; at 300 its 60 rows make exactly one.
  for (std::size_t range : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{17}, std::size_t{300}}) {
    SCOPED_TRACE("range " + std::to_string(range));
    const Rendered pooled = render(s, sst_mode, range);
    EXPECT_EQ(pooled.xml, expected.xml);
    EXPECT_EQ(pooled.strings, expected.strings);
    EXPECT_EQ(pooled.count, expected.count);
    // The same split on one thread tells two faults apart: if only the pooled result differs, the
    // order in which ranges ran is the cause, not the way they were cut.
    const Rendered single = on_one_thread([&] { return render(s, sst_mode, range); });
    EXPECT_EQ(single.xml, expected.xml);
    EXPECT_EQ(single.strings, expected.strings);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RangeIdentity, ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::Bool()),
                         [](const auto& info) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores, hence forms such as many_rows_sst and many_rows_inline.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_sst" : "_inline");
                         });

// A sheet of `cells` one-cell rows.
SheetModel column_of(std::size_t cells) {
  SheetModel s = new_sheet_model("S");
  s.rows.reserve(cells);
  // The remainder leaves 97 distinct texts, so the shared table stays small however many rows are
  // asked for.
  for (std::size_t r = 1; r <= cells; ++r)
    s.rows.push_back(row(static_cast<std::uint32_t>(r), {cell(1, CellValue::str("v" + std::to_string(r % 97)))}));
  return s;
}

// With one cell per row, row indices and cell counts agree, so the limit can be compared with
// both. A sheet of exactly the default size stays whole, and one more cell opens a second range.
TEST(RangePlan, RangesStartAtTheDefaultSize) {
  const SheetModel below = column_of(kRenderRangeCells);
  const SheetModel above = column_of(kRenderRangeCells + 1);
  EXPECT_EQ(plan_row_ranges(below.rows, kRenderRangeCells).size(), 1u);
  const auto ranges = plan_row_ranges(above.rows, kRenderRangeCells);
  ASSERT_EQ(ranges.size(), 2u);
  // The end of a range is exclusive: the first covers rows 0 up to the limit, the second only the
  // row at the limit.
  EXPECT_EQ(ranges[0].first, 0u);
  EXPECT_EQ(ranges[0].last, kRenderRangeCells);
  EXPECT_EQ(ranges[1].last, kRenderRangeCells + 1);
  for (const SheetModel* s : {&below, &above})
    for (bool sst_mode : {false, true}) {
      const Rendered expected = render(*s, sst_mode, kRowByRow);
      const Rendered got = render(*s, sst_mode, kRenderRangeCells);
      EXPECT_EQ(got.xml, expected.xml);
      EXPECT_EQ(got.strings, expected.strings);
      EXPECT_EQ(got.count, expected.count);
    }
}

TEST(RangePlan, EveryRowOnceInOrderAndEmptyRowsCount) {
  std::vector<RowModel> rows;
  // Odd rows are empty but weigh as one cell, even rows weigh two, so every pair of rows reaches
  // 3. If empty rows weighed nothing, a range would need more than one pair.
  for (std::uint32_t r = 1; r <= 10; ++r) rows.push_back(row(r, r % 2 ? std::vector<CellModel>{} : std::vector<CellModel>{cell(1, CellValue::num(1)), cell(2, CellValue::num(2))}));
  const auto ranges = plan_row_ranges(rows, 3);
  // Rows of 1 and 2 cells alternate: each range closes at 3 cells.
  ASSERT_EQ(ranges.size(), 5u);
  // Carries the end of the previous range. Each range must start there, so no row is skipped or
  // taken twice, and five ranges of two rows cover all ten.
  std::size_t next = 0;
  for (const RowRange& r : ranges) {
    EXPECT_EQ(r.first, next);
    EXPECT_EQ(r.last, r.first + 2);
    next = r.last;
  }
  EXPECT_TRUE(plan_row_ranges({}, 3).empty());
}

TEST(RangeStream, StreamedRangesGiveTheRowByRowEntry) {
  const SheetModel s = many_rows();
  const Rendered expected = render(s, true, kRowByRow);
  const std::string path = std::string(::testing::TempDir()) + "movir_stream_ranges.zip";
  FILE* f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  // The writer works on the descriptor that f owns, so f has to stay open until streaming and the
  // checks are done.
  ZipStreamWriter w = zip_stream_new(fileno(f));
  SharedStringTable sst;
  // The same seed as in render; without it the string numbers, and with them the bytes, would
  // differ from the reference.
  sst_intern(sst, "held before the sheet");
  PartCounters counters;
  XmlBuf scratch;
  auto r = stream_worksheet(w, "xl/worksheets/sheet1.xml", s, true, true, sst, counters, 0x7, nullptr, {}, scratch, 7);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(w.entries.size(), 1u);
  // Size and checksum of the uncompressed data stand in for a byte comparison, so the entry need
  // not be unpacked.
  EXPECT_EQ(w.entries[0].uncompressed_size, expected.xml.size());
  EXPECT_EQ(w.entries[0].crc32, crc32(expected.xml));
  EXPECT_EQ(sst.strings, expected.strings);
  EXPECT_EQ(sst.count, expected.count);
  std::fclose(f);
  std::remove(path.c_str());
}

TEST(RangeStream, AFailedWriteStopsTheRangesAndReportsTheError) {
  // The file may not grow past 64 KiB: the header goes out, the first batch of
  // compressed pieces fails while ranges are still being rendered, and the
  // error must come back once every running range has finished.
  const SheetModel s = column_of(400000);  // about 28 MB of text, more than one batch
  const std::string path = std::string(::testing::TempDir()) + "movir_stream_ranges_full.zip";
  FILE* f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. When it is
  // ignored, the write fails with EFBIG instead, the code expected below.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process may
  // raise the soft one again.
  rlimit small = before;
  small.rlim_cur = 64 << 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ZipStreamWriter w = zip_stream_new(fileno(f));
  SharedStringTable sst;
  PartCounters counters;
  XmlBuf scratch;
  // With one cell per row, 64 cells a range make 6250 ranges, so plenty are still waiting when the
  // write fails.
  auto r = stream_worksheet(w, "xl/worksheets/sheet1.xml", s, false, true, sst, counters, 0x7, nullptr, {}, scratch, 64);
  ::setrlimit(RLIMIT_FSIZE, &before);
  // The limit and the signal setting apply to the whole process and are put back before the
  // assertions, because a failing ASSERT leaves the test at once.
  std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, EFBIG);
  std::fclose(f);
  std::remove(path.c_str());
}

}  // namespace
