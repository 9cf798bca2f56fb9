// Rows a sheet takes from its caller only while it is written. The input side
// converts them a batch at a time into a RowBatch (one cell array and one text
// arena per batch, no allocation per cell), and the worksheet emitter renders
// each batch on the pool while the next one is converted, so the sheet's cells
// are never all held at once. What the sheet's head and the style pass need
// before any row is converted (the extent of the cells, the date formats they
// take) comes from a first pass of the input side. Knows nothing of Python.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace movir::model {

enum class BatchKind : std::uint8_t {
  Number,    // `number`
  DateTime,  // `number`, a serial; styled with the sheet's automatic date formats
  Bool,      // `offset` 1 for true, 0 for false
  Text,      // `offset`, `length` in the arena
  Error,     // `offset`, `length` in the arena: an error literal such as "#N/A"
  Shared,    // `offset`: the text's index in the workbook's shared strings
};

struct BatchCell {
  double number = 0.0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint16_t column = 0;  // 1-based
  BatchKind kind = BatchKind::Number;
};

struct BatchRow {
  std::uint32_t row = 0;  // 1-based
  std::uint32_t end = 0;  // one past its last cell in `cells`
};

// Consecutive rows, each with at least one cell, in ascending order, their
// cells in ascending column order. A feed keeps a batch's texts below 4 GiB.
struct RowBatch {
  std::vector<BatchRow> rows;
  std::vector<BatchCell> cells;
  std::string arena;  // the texts of Text and Error cells

  // Empties the batch, keeping its room for the next.
  void clear();
  // Cells of row i.
  std::size_t first_cell(std::size_t i) const { return i == 0 ? 0 : rows[i - 1].end; }
  std::string_view text(const BatchCell& c) const { return std::string_view(arena).substr(c.offset, c.length); }
  // Appends a text cell of `kind` Text or Error to the last row.
  void add_text(std::uint16_t column, BatchKind kind, std::string_view text);
  void add_number(std::uint16_t column, BatchKind kind, double value);
  void add_bool(std::uint16_t column, bool value);
  // Opens row `row`; a row left without cells is dropped by `close_row`.
  void open_row(std::uint32_t row);
  void close_row();
};

// What a first pass over the rows found.
struct RowFeedFacts {
  std::uint64_t cells = 0;    // cells the rows hold
  std::uint64_t written = 0;  // of them, the cells the sheet's text shows (all but NaN numbers)
  // The extent of those cells, 1-based; none when no row holds a cell.
  bool any = false;
  std::uint32_t first_row = 0, last_row = 0, first_column = 0, last_column = 0;
  // The automatic date formats the DateTime cells take, in the order of the
  // first cell needing each: true for a date alone, false for date and time.
  std::uint8_t date_kind_count = 0;
  std::array<bool, 2> date_kinds{};

  // Records a row holding `cells` cells from `first_column` to `last_column`
  // (nothing when it holds none), and the date format a DateTime cell takes.
  void note_row(std::uint32_t row, std::uint32_t first_column, std::uint32_t last_column, std::uint64_t cells);
  void note_date(bool date_only);
  bool operator==(const RowFeedFacts&) const = default;
};

enum class FeedStatus { More, End, Failed };

// The source of a sheet's rows. Called from one thread at a time, the
// writer's calling thread; the pool never calls it.
class RowFeed {
 public:
  virtual ~RowFeed() = default;
  virtual const RowFeedFacts& facts() const = 0;
  // Empties `batch` and converts the next rows into it until it holds at least
  // `min_cells` cells or the rows end. More: rows follow; End: no row follows
  // (the batch may still hold some); Failed: a row did not convert, and the
  // feed keeps the error for its caller (the write is abandoned).
  virtual FeedStatus next(RowBatch& batch, std::size_t min_cells) = 0;
};

}  // namespace movir::model
