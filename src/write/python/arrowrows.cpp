// The cells of a table handed in through the Arrow C interfaces: each entry's
// value, and the feed that takes a table's rows from its buffers a batch at a
// time while the sheet is written (see rowfeed.h), as plain rows from a list
// are taken. A table of a million rows then never becomes twenty million
// cells of the model: the write holds a few batches, and Ctrl-C leaves
// nothing large to drop. What the sheet's head and the style pass need (the
// extent, the date formats, the count of cells) comes from a first pass over
// the buffers, which also finds the texts cut to the cell limit so that their
// warnings come before the write, as they do when the table is converted at
// once.
#include "write/python/input.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ooxml/xmlwrite.h"
#include "util/cancel.h"
#include "write/serial.h"
#include "write/style_engine.h"

namespace movir::write::pyin {

using namespace movir::model;
using namespace movir::ooxml;

using bind::Attached;

namespace {

// Batches close early once their texts reach this size, whatever the cells.
constexpr std::size_t kBatchTextBytes = std::size_t{32} << 20;

// Calls visit(chunk, i, r) for each valid entry i of the column's chunks,
// r being its row in the table (0 to nrows - 1). An entry past nrows is never
// read. The entries are short steps: a stop is looked for every 65,536.
template <class Visit>
void for_each_valid(const arrow::ImportedColumn& col, std::uint32_t nrows, Visit&& visit) {
  cancel::Every look(std::uint32_t{1} << 16);
  std::int64_t start = 0;
  for (const arrow::ImportedChunk& ch : col.chunks()) {
    if (start >= static_cast<std::int64_t>(nrows)) break;
    const std::int64_t n = std::min<std::int64_t>(ch.length, static_cast<std::int64_t>(nrows) - start);
    for (std::int64_t i = 0; i < n; ++i) {
      look.step();
      if (arrow::imported_valid(ch, i)) visit(ch, i, start + i);
    }
    start += ch.length;
  }
}

// What the first pass learns of one column; rows are the table's, 0-based.
struct ColumnScan {
  std::uint64_t cells = 0, written = 0;
  std::int64_t first = -1, last = -1;                 // rows of its first and last cell
  std::int64_t first_date = -1, first_datetime = -1;  // rows of its first cell of each date format
  struct Cut {
    std::int64_t row;
    std::uint32_t column;
    std::size_t chars;
  };
  std::vector<Cut> cuts;  // texts longer than a cell holds, in row order

  void cell(std::int64_t r, bool shown) {
    if (cells++ == 0) first = r;
    last = r;
    written += shown;
  }
};

ColumnScan scan_column(const arrow::ImportedColumn& col, std::uint32_t column, std::uint32_t nrows, bool date1904) {
  using arrow::ImportType;
  ColumnScan s;
  const arrow::ImportedType& t = col.type();
  switch (t.id) {
    case ImportType::Float64:
      for_each_valid(col, nrows, [&](const arrow::ImportedChunk& ch, std::int64_t i, std::int64_t r) {
        s.cell(r, !std::isnan(arrow::imported_value<double>(ch, i)));
      });
      break;
    case ImportType::Float32:
      for_each_valid(col, nrows, [&](const arrow::ImportedChunk& ch, std::int64_t i, std::int64_t r) {
        s.cell(r, !std::isnan(arrow::imported_value<float>(ch, i)));
      });
      break;
    case ImportType::Utf8:
    case ImportType::LargeUtf8: {
      const bool large = t.id == ImportType::LargeUtf8;
      for_each_valid(col, nrows, [&](const arrow::ImportedChunk& ch, std::int64_t i, std::int64_t r) {
        s.cell(r, true);
        const std::string_view text = arrow::imported_text(ch, i, large);
        if (text.size() <= kMaxCellChars || truncate_cell_text(text).size() == text.size()) return;
        const auto chars = static_cast<std::size_t>(std::count_if(
            text.begin(), text.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }));
        s.cuts.push_back({r, column, chars});
      });
      break;
    }
    case ImportType::Int8:
    case ImportType::Int16:
    case ImportType::Int32:
    case ImportType::Int64:
    case ImportType::UInt8:
    case ImportType::UInt16:
    case ImportType::UInt32:
    case ImportType::UInt64:
    case ImportType::Boolean:
      // Every valid entry is a finite number or a flag.
      for_each_valid(col, nrows, [&](const arrow::ImportedChunk&, std::int64_t, std::int64_t r) { s.cell(r, true); });
      break;
    default:
      // Decimals, dates and timestamps: what each entry gives decides.
      for_each_valid(col, nrows, [&](const arrow::ImportedChunk& ch, std::int64_t i, std::int64_t r) {
        ArrowEntry e;
        if (!arrow_entry(t, ch, i, date1904, e)) return;
        const bool number = e.kind == ArrowEntry::Kind::Number || e.kind == ArrowEntry::Kind::DateTime;
        s.cell(r, !(number && std::isnan(e.number)));
        if (e.kind != ArrowEntry::Kind::DateTime) return;
        std::int64_t& first = is_date_only(e.number) ? s.first_date : s.first_datetime;
        if (first < 0) first = r;
      });
      break;
  }
  return s;
}

// The first cell of a date format in reading order: its row, then its column.
struct FirstCell {
  std::int64_t row = -1;
  std::uint32_t column = 0;
  void offer(std::int64_t r, std::uint32_t c) {
    if (r >= 0 && (row < 0 || r < row || (r == row && c < column))) {
      row = r;
      column = c;
    }
  }
  bool before(const FirstCell& o) const { return o.row < 0 || row < o.row || (row == o.row && column < o.column); }
};

class ArrowRowFeed final : public PyFeed {
 public:
  ArrowRowFeed(std::vector<arrow::ImportedColumn>&& columns, std::uint32_t nrows, std::uint32_t first_row,
               bool date1904, const RowFeedFacts& facts, std::shared_ptr<PyFeed> head)
      : columns_(std::move(columns)),
        cursors_(columns_.size()),
        nrows_(nrows),
        first_row_(first_row),
        date1904_(date1904),
        facts_(facts),
        head_(std::move(head)) {}

  // The buffers go back to their owner while the interpreter is held, as the
  // table's own columns would, whichever thread ends the feed.
  ~ArrowRowFeed() override {
    Attached held;
    columns_.clear();
    head_.reset();
  }

  const RowFeedFacts& facts() const override { return facts_; }

  FeedStatus next(RowBatch& batch, std::size_t min_cells) override {
    // The rows given above the table come first, from their own feed.
    if (head_ && !head_done_) {
      const FeedStatus s = head_->next(batch, min_cells);
      if (s != FeedStatus::End) return s;
      head_done_ = true;
    } else {
      batch.clear();
    }
    while (next_row_ < nrows_ && batch.cells.size() < min_cells && batch.arena.size() < kBatchTextBytes) {
      look_.step();
      const std::uint32_t r = next_row_++;
      batch.open_row(first_row_ + r);
      for (std::size_t j = 0; j < columns_.size(); ++j) {
        const std::vector<arrow::ImportedChunk>& chunks = columns_[j].chunks();
        Cursor& c = cursors_[j];
        while (c.chunk < chunks.size() && r >= c.start + chunks[c.chunk].length) {
          c.start += chunks[c.chunk].length;
          ++c.chunk;
        }
        if (c.chunk >= chunks.size()) continue;  // a column shorter than the table
        const arrow::ImportedChunk& ch = chunks[c.chunk];
        const std::int64_t i = static_cast<std::int64_t>(r) - c.start;
        ArrowEntry e;
        if (!arrow::imported_valid(ch, i) || !arrow_entry(columns_[j].type(), ch, i, date1904_, e)) continue;
        const auto column = static_cast<std::uint16_t>(j + 1);
        switch (e.kind) {
          case ArrowEntry::Kind::Number: batch.add_number(column, BatchKind::Number, e.number); break;
          case ArrowEntry::Kind::DateTime: batch.add_number(column, BatchKind::DateTime, e.number); break;
          case ArrowEntry::Kind::Bool: batch.add_bool(column, e.boolean); break;
          // Cut here, as the cell writer would: the arena then stays small.
          case ArrowEntry::Kind::Text: batch.add_text(column, BatchKind::Text, truncate_cell_text(e.text)); break;
        }
      }
      batch.close_row();
    }
    return next_row_ < nrows_ ? FeedStatus::More : FeedStatus::End;
  }

  bool restore_error() override { return head_ && head_->restore_error(); }

 private:
  // Where a column's next row lies: its chunk, and that chunk's first row.
  struct Cursor {
    std::size_t chunk = 0;
    std::int64_t start = 0;
  };

  std::vector<arrow::ImportedColumn> columns_;
  std::vector<Cursor> cursors_;
  std::uint32_t nrows_, first_row_;
  std::uint32_t next_row_ = 0;
  bool date1904_;
  // Counts rows over the whole table, as a batch holds few of them.
  cancel::Every look_{4096};
  RowFeedFacts facts_;
  std::shared_ptr<PyFeed> head_;
  bool head_done_ = false;
};

}  // namespace

bool arrow_entry(const arrow::ImportedType& t, const arrow::ImportedChunk& c, std::int64_t i, bool date1904,
                 ArrowEntry& out) {
  using arrow::ImportType;
  auto number = [&](double v) {
    out.kind = ArrowEntry::Kind::Number;
    out.number = v;
    return true;
  };
  auto date_of = [&](std::int64_t days, std::int64_t micros_of_day, bool with_time) {
    std::int64_t y;
    unsigned m, d;
    arrow::civil_from_days(days, y, m, d);
    if (y < 1 || y > 9999) return false;  // outside the dates a sheet can show
    const auto yy = static_cast<std::int32_t>(y);
    out.kind = ArrowEntry::Kind::DateTime;
    if (!with_time) {
      out.number = date1904 ? excel_serial_date_1904(yy, static_cast<std::int32_t>(m), static_cast<std::int32_t>(d))
                            : excel_serial_date(yy, static_cast<std::int32_t>(m), static_cast<std::int32_t>(d));
      return true;
    }
    const auto hh = static_cast<std::int32_t>(micros_of_day / 3'600'000'000LL);
    const auto mi = static_cast<std::int32_t>(micros_of_day / 60'000'000LL % 60);
    const auto ss = static_cast<std::int32_t>(micros_of_day / 1'000'000LL % 60);
    const auto us = static_cast<std::int32_t>(micros_of_day % 1'000'000LL);
    out.number =
        date1904 ? excel_serial_datetime_1904(yy, static_cast<std::int32_t>(m), static_cast<std::int32_t>(d), hh, mi, ss, us)
                 : excel_serial_datetime(yy, static_cast<std::int32_t>(m), static_cast<std::int32_t>(d), hh, mi, ss, us);
    return true;
  };
  auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  switch (t.id) {
    case ImportType::Float64: return number(arrow::imported_value<double>(c, i));
    case ImportType::Float32: return number(static_cast<double>(arrow::imported_value<float>(c, i)));
    case ImportType::Int8: return number(arrow::imported_value<std::int8_t>(c, i));
    case ImportType::Int16: return number(arrow::imported_value<std::int16_t>(c, i));
    case ImportType::Int32: return number(arrow::imported_value<std::int32_t>(c, i));
    case ImportType::Int64: return number(static_cast<double>(arrow::imported_value<std::int64_t>(c, i)));
    case ImportType::UInt8: return number(arrow::imported_value<std::uint8_t>(c, i));
    case ImportType::UInt16: return number(arrow::imported_value<std::uint16_t>(c, i));
    case ImportType::UInt32: return number(arrow::imported_value<std::uint32_t>(c, i));
    case ImportType::UInt64: return number(static_cast<double>(arrow::imported_value<std::uint64_t>(c, i)));
    case ImportType::Boolean:
      out.kind = ArrowEntry::Kind::Bool;
      out.boolean = arrow::imported_bit(c, i);
      return true;
    case ImportType::Utf8:
    case ImportType::LargeUtf8:
      out.kind = ArrowEntry::Kind::Text;
      out.text = arrow::imported_text(c, i, t.id == ImportType::LargeUtf8);
      return true;
    case ImportType::Decimal128: return number(arrow::imported_decimal(c, i, 16, t.scale));
    case ImportType::Decimal256: return number(arrow::imported_decimal(c, i, 32, t.scale));
    case ImportType::Date32: return date_of(arrow::imported_value<std::int32_t>(c, i), 0, false);
    case ImportType::Date64: return date_of(floor_div(arrow::imported_value<std::int64_t>(c, i), 86'400'000), 0, false);
    case ImportType::Timestamp: {
      static constexpr std::int64_t kPerSecond[] = {1, 1'000, 1'000'000, 1'000'000'000};
      const std::int64_t per = kPerSecond[static_cast<int>(t.unit)];
      const std::int64_t v = arrow::imported_value<std::int64_t>(c, i);
      const std::int64_t secs = floor_div(v, per);
      const std::int64_t frac = v - secs * per;  // 0 to per - 1
      const std::int64_t micros = per >= 1'000'000 ? frac / (per / 1'000'000) : frac * (1'000'000 / per);
      const std::int64_t days = floor_div(secs, 86'400);
      return date_of(days, (secs - days * 86'400) * 1'000'000 + micros, true);
    }
    case ImportType::Other: return false;
  }
  return false;
}

bool feed_table(SheetModel& sheet, std::vector<arrow::ImportedColumn>&& columns, std::uint32_t nrows,
                std::uint32_t first_row, bool date1904, bool& styles) {
  std::vector<ColumnScan> scans(columns.size());
  bind::detached([&] {
    for (std::size_t j = 0; j < columns.size(); ++j)
      scans[j] = scan_column(columns[j], static_cast<std::uint32_t>(j + 1), nrows, date1904);
  });
  // The rows feed_rows took are the sheet's first: their facts come first.
  std::shared_ptr<PyFeed> head;
  RowFeedFacts facts;
  if (sheet.fed) {
    head = std::dynamic_pointer_cast<PyFeed>(sheet.fed->feed);
    facts = sheet.fed->feed->facts();
  }
  FirstCell first_date, first_datetime;
  std::vector<ColumnScan::Cut> cuts;
  for (std::size_t j = 0; j < scans.size(); ++j) {
    const ColumnScan& s = scans[j];
    const auto column = static_cast<std::uint32_t>(j + 1);
    first_date.offer(s.first_date, column);
    first_datetime.offer(s.first_datetime, column);
    cuts.insert(cuts.end(), s.cuts.begin(), s.cuts.end());
    if (s.cells == 0) continue;
    facts.cells += s.cells;
    facts.written += s.written;
    const auto r1 = static_cast<std::uint32_t>(first_row + s.first);
    const auto r2 = static_cast<std::uint32_t>(first_row + s.last);
    if (!facts.any) {
      facts.any = true;
      facts.first_row = r1;
      facts.last_row = r2;
      facts.first_column = facts.last_column = column;
    } else {
      facts.first_row = std::min(facts.first_row, r1);
      facts.last_row = std::max(facts.last_row, r2);
      facts.first_column = std::min(facts.first_column, column);
      facts.last_column = std::max(facts.last_column, column);
    }
  }
  // The date formats in the order of the first cell needing each.
  if (first_date.before(first_datetime)) {
    if (first_date.row >= 0) facts.note_date(true);
    if (first_datetime.row >= 0) facts.note_date(false);
  } else {
    if (first_datetime.row >= 0) facts.note_date(false);
    if (first_date.row >= 0) facts.note_date(true);
  }
  // The warnings of cut texts, in the order of their cells.
  std::stable_sort(cuts.begin(), cuts.end(), [](const ColumnScan::Cut& a, const ColumnScan::Cut& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  for (const ColumnScan::Cut& c : cuts)
    if (!warn_cut_text(c.chars)) return false;
  if (facts.date_kind_count > 0) styles = true;
  sheet.fed = FedRows{std::make_shared<ArrowRowFeed>(std::move(columns), nrows, first_row, date1904, facts,
                                                     std::move(head))};
  return true;
}

}  // namespace movir::write::pyin
