// The cells and ranges every spreadsheet-file reader hands out to the reading
// API: 16-byte tagged cells whose texts live in one arena or in the reader's
// shared-string table (shared, never copied per cell), and a sparse range
// that stores only the cells it holds and can be walked by row or by column
// at the cost of its cells, never of its rectangle. Knows nothing of Python
// or Arrow.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/sst.h"

namespace movir::formats {

enum class CellKind : std::uint8_t {
  Empty,
  Int,
  Float,
  String,
  SharedString,  // text of the reader's shared-string table (borrowed ranges)
  Bool,
  DateTime,      // serial number with a date-time or duration kind
  DateTimeIso,   // ISO 8601 date-time text
  DurationIso,   // ISO 8601 duration text
  Error,
};

enum class CellErrorKind : std::uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

enum class DateTimeKind : std::uint8_t { DateTime, Duration };

// "#DIV/0!", "#N/A", ... ; GettingData shows as "#DATA!".
std::string_view cell_error_text(CellErrorKind kind);
// "Div0", "NA", ... as written in a cell's debug form.
std::string_view cell_error_name(CellErrorKind kind);
// An error cell's kind from the text a file stores; unknown texts are Value.
CellErrorKind cell_error_from_text(std::string_view text);

// One cell. Texts are (offset, length) into the range's arena or shared
// table, so a cell never owns memory of its own.
struct Cell {
  CellKind kind = CellKind::Empty;
  std::uint8_t sub = 0;      // Bool: 0/1; Error: CellErrorKind; DateTime: DateTimeKind
  std::uint8_t date1904 = 0;  // DateTime only
  // String only: the text lives in the range's shared-string table, not its
  // arena, so that a text many cells show is held once.
  std::uint8_t in_table = 0;
  std::uint32_t text_len = 0;
  union {
    std::int64_t i;
    double f;
    std::uint64_t text_off;
  };
  Cell() : i(0) {}

  static Cell integer(std::int64_t v) { Cell c; c.kind = CellKind::Int; c.i = v; return c; }
  static Cell real(double v) { Cell c; c.kind = CellKind::Float; c.f = v; return c; }
  static Cell boolean(bool b) { Cell c; c.kind = CellKind::Bool; c.sub = b; return c; }
  static Cell error(CellErrorKind e) { Cell c; c.kind = CellKind::Error; c.sub = static_cast<std::uint8_t>(e); return c; }
  static Cell date_time(double serial, DateTimeKind k, bool date1904) {
    Cell c;
    c.kind = CellKind::DateTime;
    c.f = serial;
    c.sub = static_cast<std::uint8_t>(k);
    c.date1904 = date1904;
    return c;
  }
  static Cell text(CellKind k, std::uint64_t off, std::uint32_t len) {
    Cell c;
    c.kind = k;
    c.text_off = off;
    c.text_len = len;
    return c;
  }
  // A String cell showing a text of the shared-string table.
  static Cell table_text(std::uint64_t off, std::uint32_t len) {
    Cell c = text(CellKind::String, off, len);
    c.in_table = 1;
    return c;
  }

  bool is_text() const { return kind == CellKind::String || kind == CellKind::SharedString; }
  bool bool_value() const { return sub != 0; }
  CellErrorKind error_kind() const { return static_cast<CellErrorKind>(sub); }
  DateTimeKind date_time_kind() const { return static_cast<DateTimeKind>(sub); }
};
static_assert(sizeof(Cell) == 16, "cells are 16-byte tagged values");

// The rule every reader applies to a number: Int when finite, whole and in
// [-2^63, 2^63), else Float.
Cell number_cell(double v);

// The reader's shared strings, shared with every range whose cells show them.
struct TextTable {
  package::SharedStrings strings;
};

// A rectangle of cells. Bounds are sheet numbers (0-based); only the cells
// read are stored, row-major, so a position inside the bounds without a stored
// cell reads as Empty and nothing is sized from the rectangle's area.
class Range {
 public:
  Range() = default;

  bool has_cells() const { return has_cells_; }
  std::uint32_t first_row() const { return first_row_; }
  std::uint32_t first_col() const { return first_col_; }
  std::uint32_t last_row() const { return last_row_; }
  std::uint32_t last_col() const { return last_col_; }
  // Rows and columns of the rectangle; 0 without cells.
  std::uint64_t height() const { return has_cells_ ? std::uint64_t{last_row_} - first_row_ + 1 : 0; }
  std::uint64_t width() const { return has_cells_ ? std::uint64_t{last_col_} - first_col_ + 1 : 0; }
  std::size_t stored() const { return cells_.size(); }

  // The cell at (row, col) counted from the range's corner: nullopt outside
  // the rectangle, Empty where nothing is stored.
  std::optional<Cell> at(std::uint64_t row, std::uint64_t col) const;
  // The text of a String, SharedString, DateTimeIso or DurationIso cell.
  std::string_view text(const Cell& c) const;
  // The shared-string table the range's cells may show texts of, or null.
  const std::shared_ptr<const TextTable>& table() const { return shared_; }
  // Calls fn(row, col, cell) for every stored cell, row-major, positions
  // counted from the range's corner.
  template <class F>
  void for_each(F&& fn) const {
    for (std::uint64_t r = 0; r + 1 < row_begin_.size(); ++r)
      for (std::uint64_t k = row_begin_[r]; k < row_begin_[r + 1]; ++k) fn(r, std::uint64_t{cols_[k]}, cells_[k]);
  }
  // Whether column `col` stores a cell in the rows [first, end).
  bool any_in_column(std::uint64_t col, std::uint64_t first, std::uint64_t end) const;
  // Calls fn(row, cell) for the stored cells of column `col` whose rows lie
  // in [first, end), in row order; positions count from the range's corner.
  // Costs the cells of that stretch of the column, not its rows: a sparse
  // range keeps a column index for it.
  template <class F>
  void for_each_in_column(std::uint64_t col, std::uint64_t first, std::uint64_t end, F&& fn) const {
    if (!has_cells_ || col >= width()) return;
    end = end < height() ? end : height();
    if (first >= end) return;
    if (col_begin_.empty()) {
      for (std::uint64_t r = first; r < end; ++r)
        if (const Cell* c = stored_at(r, col)) fn(r, *c);
      return;
    }
    const std::uint32_t* rows = col_rows_.data();
    std::uint64_t k = col_begin_[col], stop = col_begin_[col + 1];
    k = static_cast<std::uint64_t>(lower_row(rows, k, stop, first));
    for (; k < stop && rows[k] < end; ++k) fn(std::uint64_t{rows[k]}, cells_[col_cells_[k]]);
  }

  // Builds a range from cells given in any order with their sheet positions
  // (a later cell at the same position replaces an earlier one). `first_row`,
  // when given, fixes the rectangle's top row; cells above it are dropped.
  class Builder {
   public:
    void reserve(std::size_t n) {
      cells_.reserve(n);
      rows_.reserve(n);
      cols_.reserve(n);
    }
    void add(std::uint32_t row, std::uint32_t col, const Cell& c) {
      if (row < prev_row_ || (row == prev_row_ && col <= prev_col_ && !rows_.empty())) sorted_ = false;
      prev_row_ = row;
      prev_col_ = col;
      rows_.push_back(row);
      cols_.push_back(col);
      cells_.push_back(c);
    }
    std::string& arena() { return arena_; }
    // The cells added so far, and rewind() back to them: the cells added
    // since, and their texts, are dropped.
    struct Mark {
      std::size_t cells = 0, arena = 0;
      std::uint32_t prev_row = 0, prev_col = 0;
      bool sorted = true;
    };
    Mark mark() const { return Mark{cells_.size(), arena_.size(), prev_row_, prev_col_, sorted_}; }
    void rewind(const Mark& m) {
      rows_.resize(m.cells);
      cols_.resize(m.cells);
      cells_.resize(m.cells);
      arena_.resize(m.arena);
      prev_row_ = m.prev_row;
      prev_col_ = m.prev_col;
      sorted_ = m.sorted;
    }
    // `shared`: the table whose texts the cells show (SharedString cells and
    // String cells marked in_table); null when none does.
    Range finish(std::optional<std::uint32_t> first_row, std::shared_ptr<const TextTable> shared);
    // A range whose rectangle is exactly the box (sheet numbers, inclusive),
    // filled or not; cells outside it are dropped.
    Range finish_box(std::uint32_t top, std::uint32_t left, std::uint32_t bottom, std::uint32_t right,
                     std::shared_ptr<const TextTable> shared = nullptr);

   private:
    Range finish_sorted(std::optional<std::uint32_t> first_row, Range r);
    std::vector<std::uint32_t> rows_, cols_;
    std::vector<Cell> cells_;
    std::string arena_;
    std::uint32_t prev_row_ = 0, prev_col_ = 0;
    bool sorted_ = true;
  };

 private:
  // The stored cell at (row, col) inside the rectangle, or null.
  const Cell* stored_at(std::uint64_t row, std::uint64_t col) const;
  // The first position in rows[k, stop) whose row is at least `row`.
  static std::uint64_t lower_row(const std::uint32_t* rows, std::uint64_t k, std::uint64_t stop, std::uint64_t row);
  // Builds the column index when most of the rectangle is empty.
  void index_columns();

  bool has_cells_ = false;
  std::uint32_t first_row_ = 0, first_col_ = 0, last_row_ = 0, last_col_ = 0;
  std::vector<Cell> cells_;           // row-major
  std::vector<std::uint32_t> cols_;   // column of each cell, from first_col_
  std::vector<std::uint64_t> row_begin_;  // height + 1 entries: cells of row r are [row_begin_[r], row_begin_[r+1])
  // The column index of a sparse range (empty for a dense one): the cells of
  // column c are col_cells_[col_begin_[c] .. col_begin_[c + 1]), in row
  // order, their rows in col_rows_.
  std::vector<std::uint64_t> col_begin_;
  std::vector<std::uint32_t> col_rows_;
  std::vector<std::uint64_t> col_cells_;
  std::string arena_;
  std::shared_ptr<const TextTable> shared_;
};

}  // namespace movir::formats
