// A sheet whose rows come from a feed while it is written must be byte for
// byte the sheet holding the same rows as cells, whatever the batch size,
// core count or writer; a feed that fails stops the write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "write/cells.h"
#include "write/style_engine.h"
#include "write/worksheet.h"
#include "write/writer.h"
#include "util/pool.h"
#include "write_helpers.h"

using namespace movir::write;
using namespace movir::model;
using namespace movir::ooxml;
using test_support::cell;
using test_support::row;

namespace {

// Used by both as_cells and as_fed. The two forms can only match byte for byte while they give
// dates the same style numbers.
constexpr std::uint32_t kDateStyle = 5, kDateTimeStyle = 6;

// Rows of plain values handed out a batch at a time; fails at batch `fail_at`
// (counting from 0) when given.
class VectorFeed : public RowFeed {
 public:
  // Gathers the facts over all rows up front, because a sheet states its dimension before its
  // first row. The cells of a row must be in column order, as the first and last are taken as its
  // edges.
  explicit VectorFeed(std::vector<RowModel> rows, std::optional<std::size_t> fail_at = {})
      : rows_(std::move(rows)), fail_at_(fail_at) {
    for (const RowModel& r : rows_) {
      for (const CellModel& c : r.cells) {
        if (c.value.kind == CellValue::Kind::DateTime) facts_.note_date(is_date_only(c.value.number));
        const bool number = c.value.kind == CellValue::Kind::Number || c.value.kind == CellValue::Kind::DateTime;
        // A NaN number is not written and so not counted, though its row is still noted with its
        // full number of cells.
        if (!(number && std::isnan(c.value.number))) ++facts_.written;
      }
      if (!r.cells.empty()) facts_.note_row(r.row, r.cells.front().column, r.cells.back().column, r.cells.size());
    }
  }
  const RowFeedFacts& facts() const override { return facts_; }
  // Hands out whole rows until at least min_cells cells are in the batch. With six cells a row, a
  // minimum of 7 takes two rows and gives 12. The minimum must be 1 or more, since 0 would take no
  // row and report More for ever.
  FeedStatus next(RowBatch& batch, std::size_t min_cells) override {
    batch.clear();
    // The count goes up after the comparison, so fail_at 3 lets three batches through and fails
    // the fourth call. The batch is cleared first and holds no old rows then.
    if (fail_at_ && batches_++ == *fail_at_) return FeedStatus::Failed;
    while (next_ < rows_.size() && batch.cells.size() < min_cells) {
      const RowModel& r = rows_[next_++];
      batch.open_row(r.row);
      for (const CellModel& c : r.cells) {
        const auto col = static_cast<std::uint16_t>(c.column);
        switch (c.value.kind) {
          case CellValue::Kind::Number: batch.add_number(col, BatchKind::Number, c.value.number); break;
          case CellValue::Kind::DateTime: batch.add_number(col, BatchKind::DateTime, c.value.number); break;
          case CellValue::Kind::Bool: batch.add_bool(col, c.value.boolean); break;
          case CellValue::Kind::Text: batch.add_text(col, BatchKind::Text, c.value.text); break;
          case CellValue::Kind::Error: batch.add_text(col, BatchKind::Error, c.value.text); break;
          // Empty cells, formulas and rich texts are skipped without a word, so rows given to this
          // feed should hold plain values only.
          default: break;
        }
      }
      batch.close_row();
    }
    // End comes together with the last rows, not after them, so a caller has to use the batch
    // before it stops.
    return next_ < rows_.size() ? FeedStatus::More : FeedStatus::End;
  }

 private:
  std::vector<RowModel> rows_;
  std::optional<std::size_t> fail_at_;
  // The position is never set back, so a feed serves one write. Tests that write again build a new
  // one.
  std::size_t next_ = 0, batches_ = 0;
  RowFeedFacts facts_;
};

// Numbers with their edge values, texts to escape or keep spaces in, error
// literals, booleans, dates of both formats, gaps between rows and columns.
std::vector<RowModel> plain_rows(std::uint32_t n) {
  // Picked by r % 8, so NaN falls on r = 4, 12, 20 and so on, and the infinities on the two after
  // it.
  const double edges[] = {0.0, -0.0, 1e300, 5e-324, NAN, INFINITY, -INFINITY, 1.0 / 3};
  std::vector<RowModel> rows;
  for (std::uint32_t r = 1; r <= n; ++r) {
    if (r % 11 == 0) continue;  // a row number left out
    RowModel x = row(r * 2);
    // Columns 1 to 3 in turn, below the fixed column 4, so the cells stay in ascending order as
    // the feed requires.
    x.cells.push_back(cell(1 + r % 3, CellValue::num(edges[r % 8])));
    x.cells.push_back(cell(4, CellValue::str("k" + std::to_string(r % 13))));
    x.cells.push_back(cell(5, CellValue::str(r % 5 ? " <a & b> " : "")));
    x.cells.push_back(cell(6, CellValue::error(r % 2 ? "#N/A" : "#DIV/0!")));
    x.cells.push_back(cell(7, CellValue::boolean_value(r % 2 == 0)));
    // Every fourth r gives a whole number, a date alone; the others add a quarter of a day and
    // need the date-time style.
    x.cells.push_back(cell(9, CellValue::date_time(r % 4 ? 43000.25 + r : 43000.0 + r)));
    // Column 16384 is the last one a sheet has, and 33000 characters are more than the 32767 a
    // cell may hold, so this covers both the widest address and the cut.
    if (r % 7 == 0) x.cells.push_back(cell(16384, CellValue::str(std::string(33000, 'z'))));
    rows.push_back(std::move(x));
  }
  return rows;
}

// The same rows as cells, with the styles the style pass would give their dates.
SheetModel as_cells(const std::vector<RowModel>& rows) {
  SheetModel s = new_sheet_model("S");
  s.rows = rows;
  for (RowModel& r : s.rows)
    for (CellModel& c : r.cells)
      if (c.value.kind == CellValue::Kind::DateTime)
        c.style = is_date_only(c.value.number) ? kDateStyle : kDateTimeStyle;
  return s;
}

// The feed gets its own copy of the rows, and the date styles are set beforehand because no style
// pass runs when a sheet is rendered directly.
SheetModel as_fed(const std::vector<RowModel>& rows, std::optional<std::size_t> fail_at = {}) {
  SheetModel s = new_sheet_model("S");
  s.fed = FedRows{std::make_shared<VectorFeed>(rows, fail_at), kDateStyle, kDateTimeStyle};
  return s;
}

struct Rendered {
  std::string xml;
  std::vector<std::string> strings;
  std::uint32_t count = 0;
};

// Compresses one sheet, range_cells cells at a time, and keeps the string table beside it. The xml
// field holds the deflater's output and not readable text, so it is good for comparing only.
Rendered render(const SheetModel& s, bool sst_mode, std::size_t range_cells) {
  SharedStringTable sst;
  // Takes index 0 before the sheet starts, so the first text of the sheet must get 1. Indexes
  // counted from the sheet's own start would show up as a difference.
  sst_intern(sst, "held before the sheet");
  PartCounters counters;
  TextDeflater text(kDeflateLevel);
  XmlBuf scratch;
  Rendered out;
  auto r = deflate_worksheet(s, sst_mode, true, false, sst, counters, 0x7, nullptr, {}, text, scratch, range_cells);
  EXPECT_TRUE(r.ok());
  std::uint32_t crc = 0;
  out.xml = text_deflater_finish(text, crc).bytes;
  out.strings = sst.strings;
  out.count = sst.count;
  return out;
}

class FedIdentity : public ::testing::TestWithParam<bool> {};

TEST_P(FedIdentity, SameBytesForEveryBatchSizeAndCoreCount) {
  const bool sst_mode = GetParam();
  const std::vector<RowModel> rows = plain_rows(700);
  // The reference is rendered as one range, free of any splitting.
  const Rendered expected = render(as_cells(rows), sst_mode, std::numeric_limits<std::size_t>::max());
  // From one row per batch up to 2^20 cells, far more than these 700 rows hold, so that everything
  // comes in one batch.
  for (std::size_t cells : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 20}) {
    SCOPED_TRACE("batch " + std::to_string(cells));
    const Rendered pooled = render(as_fed(rows), sst_mode, cells);
    EXPECT_EQ(pooled.xml, expected.xml);
    EXPECT_EQ(pooled.strings, expected.strings);
    EXPECT_EQ(pooled.count, expected.count);
    Rendered single;
    {
      // Holds the work to one thread until the block ends, so the next batch size is rendered with
      // the pool again.
      movir::pool::OneThread one;
      single = render(as_fed(rows), sst_mode, cells);
    }
    EXPECT_EQ(single.xml, expected.xml);
  }
}

TEST(FedRows, ALargeSheetCompressedFromItsFirstPieceIsTheSameEntry) {
  // Its cells promise more text than the piece threshold, so its first
  // pieces are compressed before that much text exists.
  const std::vector<RowModel> rows = plain_rows(40000);
  const SheetModel fed = as_fed(rows);
  // Makes sure the sheet is big enough for the early path. About 218,800 written cells times 22 is
  // some 4.8 million; fewer rows could pass the comparison without ever taking that path.
  ASSERT_GE(fed.fed->feed->facts().written * 22, kPieceDeflateMin);
  const Rendered expected = render(as_cells(rows), true, kRenderRangeCells);
  const Rendered got = render(fed, true, kRenderRangeCells);
  EXPECT_EQ(got.xml, expected.xml);
  EXPECT_EQ(got.strings, expected.strings);
}

INSTANTIATE_TEST_SUITE_P(Modes, FedIdentity, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("sst") : std::string("inline"); });

TEST(FedRows, AFailedFeedStopsTheSheet) {
  const std::vector<RowModel> rows = plain_rows(400);
  // Fails once before any row and once after three batches of at least 8 cells, so both an
  // untouched and a half-written sheet are covered.
  for (std::size_t at : {std::size_t{0}, std::size_t{3}}) {
    SharedStringTable sst;
    PartCounters counters;
    TextDeflater text(kDeflateLevel);
    XmlBuf scratch;
    auto r = deflate_worksheet(as_fed(rows, at), false, true, false, sst, counters, 0x7, nullptr, {}, text, scratch, 8);
    EXPECT_FALSE(r.ok());
  }
  // A failure after some batches of the default size were rendered.
  WorkbookModel m = default_workbook_model();
  // The third batch fails here. There must be enough rows for three batches of the default size,
  // or the feed would end first and the build would succeed.
  m.sheets[0] = as_fed(plain_rows(4000), 2);
  EXPECT_FALSE(build_workbook_in_memory(m).ok());
}

TEST(FedRows, EmptyFeedWritesTheEmptySheet) {
  EXPECT_EQ(render(as_fed({}), false, 8).xml, render(as_cells({}), false, 8).xml);
  XmlBuf out;
  SharedStringTable sst;
  PartCounters counters;
  // Writes into a plain buffer because the search below needs readable text, which render doesn't
  // give.
  emit_worksheet(as_fed({}), false, true, false, sst, counters, 0x7, nullptr, {}, out);
  EXPECT_NE(out.find("<dimension ref=\"A1\"/>"), std::string::npos);
  EXPECT_NE(out.find("<sheetData></sheetData>"), std::string::npos);
}

TEST(RowBatch, CellsAndTextsStayInTheirRows) {
  RowBatch b;
  // The second round runs on the same batch, so anything clear left behind would shift the indexes
  // checked below.
  for (int round = 0; round < 2; ++round) {
    b.clear();
    b.open_row(3);
    b.close_row();  // no cells: dropped
    b.open_row(4);
    b.add_text(1, BatchKind::Text, "");
    b.add_text(2, BatchKind::Text, "abc");
    b.add_number(3, BatchKind::Number, 2.5);
    b.close_row();
    b.open_row(9);
    b.close_row();
    b.open_row(10);
    b.add_text(7, BatchKind::Error, "#REF!");
    b.add_bool(8, true);
    b.close_row();
    ASSERT_EQ(b.rows.size(), 2u);
    EXPECT_EQ(b.rows[0].row, 4u);
    // The end is one past the row's last cell in an array shared by all rows. Row 4 has cells 0 to
    // 2, so row 10 starts at 3 and ends at 5.
    EXPECT_EQ(b.rows[0].end, 3u);
    EXPECT_EQ(b.rows[1].row, 10u);
    EXPECT_EQ(b.first_cell(1), 3u);
    EXPECT_EQ(b.rows[1].end, 5u);
    EXPECT_EQ(b.text(b.cells[0]), "");
    EXPECT_EQ(b.text(b.cells[1]), "abc");
    // The number in between has no text, yet the texts around it are still found at their right
    // places.
    EXPECT_EQ(b.text(b.cells[3]), "#REF!");
    const std::size_t room = b.cells.capacity();
    b.clear();
    EXPECT_TRUE(b.cells.empty() && b.rows.empty() && b.arena.empty());
    // Clearing keeps the memory, so a batch used again and again doesn't have to allocate each
    // time.
    EXPECT_EQ(b.cells.capacity(), room);
  }
}

TEST(FedRows, StylePassNumbersDatesByTheirFirstCells) {
  // Date-times before dates, after a sheet whose own cell takes a format first.
  std::vector<RowModel> rows{row(1, {cell(1, CellValue::date_time(44000.5))}),
                             row(2, {cell(1, CellValue::date_time(44001.0))})};
  // The fed sheet leaves both date styles unset, so the style pass has to number them from the
  // feed's facts. Row 1 holds 44000.5, so the date-time format must come before the date format,
  // as it does for cells.
  auto workbook = [&](bool fed) {
    WorkbookModel m = default_workbook_model();
    m.sheets[0].rows.push_back(row(1, {cell(1, CellValue::num(1))}));
    StyleSpec bold;
    bold.font = FontSpec{};
    bold.font->bold = true;
    m.sheets[0].rows[0].cells[0].style_spec = bold;
    SheetModel s = new_sheet_model("T");
    if (fed)
      s.fed = FedRows{std::make_shared<VectorFeed>(rows), std::nullopt, std::nullopt};
    else
      s.rows = rows;
    s.needs_styles = true;
    m.sheets.push_back(std::move(s));
    return build_workbook_in_memory(m);
  };
  auto fed = workbook(true), cells = workbook(false);
  ASSERT_TRUE(fed.ok() && cells.ok());
  EXPECT_EQ(*fed, *cells);
}

TEST(FedRows, WorkbookOfFedAndHeldSheetsMatchesHeldSheets) {
  // Fed sheets rendered alone between batches of the others, shared strings
  // numbered across all of them in sheet order; the file path writes the
  // same bytes as the in-memory package.
  auto workbook = [&](bool fed) {
    WorkbookModel m = default_workbook_model();
    m.sheets.clear();
    m.string_mode = StringMode::Sst;
    for (int k = 0; k < 5; ++k) {
      std::vector<RowModel> rows = plain_rows(150 + 40 * k);
      // Sheets 0, 2 and 4 are fed and 1 and 3 hold cells, so a fed sheet comes first, last and
      // between held ones.
      SheetModel s = (fed && k % 2 == 0) ? as_fed(rows) : as_cells(rows);
      s.name = "S" + std::to_string(k);
      m.sheets.push_back(std::move(s));
    }
    return m;
  };
  auto held = build_workbook_in_memory(workbook(false));
  auto mixed = build_workbook_in_memory(workbook(true));
  ASSERT_TRUE(held.ok() && mixed.ok());
  EXPECT_EQ(*mixed, *held);
  char path[] = "/tmp/movir-fed-XXXXXX";
  // mkstemp creates the file and opens it. Only the name is needed, so the descriptor is closed
  // before the workbook is written to that path.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The workbook is built anew because the in-memory build above has already used up its feeds.
  ASSERT_TRUE(write_workbook_to_path(workbook(true), path).ok());
  std::FILE* f = std::fopen(path, "rb");
  std::string on_disk;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) on_disk.append(chunk, n);
  std::fclose(f);
  ::unlink(path);
  EXPECT_EQ(on_disk, *held);
}

}  // namespace
