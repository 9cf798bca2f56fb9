/*
 * Classifies cell values and turns a builder's loose cells into a row-major range that can be
 * queried by row or by column. finish hands strictly ascending input to finish_sorted and
 * otherwise sorts it and merges repeats; finish_box filters the cells, runs finish and then
 * stretches the bounds to the box. Lookups rely on cells_, cols_, row_begin_ and the bounds
 * agreeing with each other, so a change to one of them means updating the rest and running
 * index_columns again.
 */
#include "formats/cell.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace movir::formats {

namespace {

struct ErrorName {
  CellErrorKind kind;
  std::string_view text;
  std::string_view name;
};

// Indexed directly by the numeric value of CellErrorKind, so the entries must stay in the enum's
// order.
constexpr ErrorName kErrors[] = {
    {CellErrorKind::Div0, "#DIV/0!", "Div0"},   {CellErrorKind::NA, "#N/A", "NA"},
    {CellErrorKind::Name, "#NAME?", "Name"},    {CellErrorKind::Null, "#NULL!", "Null"},
    {CellErrorKind::Num, "#NUM!", "Num"},       {CellErrorKind::Ref, "#REF!", "Ref"},
    {CellErrorKind::Value, "#VALUE!", "Value"}, {CellErrorKind::GettingData, "#DATA!", "GettingData"},
};

}  // namespace

std::string_view cell_error_text(CellErrorKind kind) { return kErrors[static_cast<int>(kind)].text; }
std::string_view cell_error_name(CellErrorKind kind) { return kErrors[static_cast<int>(kind)].name; }

CellErrorKind cell_error_from_text(std::string_view text) {
  // The stored spelling differs from the display text in the table. The loop skips that entry, so
  // "#DATA!" read from a file becomes Value, not GettingData.
  if (text == "#GETTING_DATA") return CellErrorKind::GettingData;
  for (const auto& e : kErrors)
    if (e.kind != CellErrorKind::GettingData && e.text == text) return e.kind;
  return CellErrorKind::Value;
}

Cell number_cell(double v) {
  // 2^63 is exactly representable, so the half-open test is exact.
  constexpr double kTwo63 = 9223372036854775808.0;
  // The range test comes before the cast because converting an out-of-range double to an integer
  // is undefined. 3.0 gives Int 3, while 3.5, 2^63, infinities and NaN stay Float.
  if (std::isfinite(v) && v >= -kTwo63 && v < kTwo63 && std::trunc(v) == v)
    return Cell::integer(static_cast<std::int64_t>(v));
  return Cell::real(v);
}

// Requires row < height() and col < width(); callers check this first, since row_begin_[row + 1]
// is read unconditionally.
const Cell* Range::stored_at(std::uint64_t row, std::uint64_t col) const {
  const std::uint64_t first = row_begin_[row], last = row_begin_[row + 1];
  // A full row holds every column in order: no search needed.
  if (last - first == width()) return &cells_[first + col];
  // Columns ascend strictly within a row, which is what makes the binary search valid.
  const auto begin = cols_.begin() + static_cast<std::ptrdiff_t>(first);
  const auto end = cols_.begin() + static_cast<std::ptrdiff_t>(last);
  const auto it = std::lower_bound(begin, end, static_cast<std::uint32_t>(col));
  if (it == end || *it != col) return nullptr;
  return &cells_[static_cast<std::size_t>(it - cols_.begin())];
}

std::optional<Cell> Range::at(std::uint64_t row, std::uint64_t col) const {
  if (!has_cells_ || row >= height() || col >= width()) return std::nullopt;
  const Cell* c = stored_at(row, col);
  return c ? *c : Cell{};
}

// The result is an index into the whole array, not an offset from k, and equals stop when no row
// qualifies. The comparator takes mixed widths so that the 64-bit row is not narrowed.
std::uint64_t Range::lower_row(const std::uint32_t* rows, std::uint64_t k, std::uint64_t stop, std::uint64_t row) {
  return static_cast<std::uint64_t>(
      std::lower_bound(rows + k, rows + stop, row, [](std::uint32_t a, std::uint64_t b) { return a < b; }) - rows);
}

void Range::index_columns() {
  // Cleared first because finish_box runs this a second time on a range that may already have an
  // index.
  col_begin_ = {};
  col_rows_ = {};
  col_cells_ = {};
  // A dense range is walked row by row at about the cost of its cells; only a
  // mostly empty one (a few cells far apart) needs the index.
  const std::uint64_t w = width(), h = height();
  // A 10 by 10 range is indexed only when it holds fewer than 50 cells. The product is taken in
  // 128 bits because two sides of up to 2^32 can overflow 64.
  if (!has_cells_ || h <= 1 || w <= 1 || static_cast<unsigned __int128>(h) * w / 2 <= cells_.size()) return;
  col_begin_.assign(w + 1, 0);
  // Counting sort: counts go one slot up, so the running sum turns them into start offsets. Cells
  // in columns 0, 2, 0 of a width of 3 give 0, 2, 0, 1 and then 0, 2, 2, 3.
  for (const std::uint32_t c : cols_) ++col_begin_[c + 1];
  for (std::uint64_t c = 1; c <= w; ++c) col_begin_[c] += col_begin_[c - 1];
  col_rows_.resize(cells_.size());
  col_cells_.resize(cells_.size());
  // A separate write cursor per column, so that col_begin_ keeps the starts.
  std::vector<std::uint64_t> next(col_begin_.begin(), col_begin_.end() - 1);
  // Row-major order keeps every column's cells in row order.
  for (std::uint64_t r = 0; r < h; ++r)
    for (std::uint64_t k = row_begin_[r]; k < row_begin_[r + 1]; ++k) {
      const std::uint64_t at = next[cols_[k]]++;
      col_rows_[at] = static_cast<std::uint32_t>(r);
      col_cells_[at] = k;
    }
}

bool Range::any_in_column(std::uint64_t col, std::uint64_t first, std::uint64_t end) const {
  if (!has_cells_ || col >= width()) return false;
  end = std::min(end, height());
  if (first >= end) return false;
  if (col_begin_.empty()) {
    // Dense: a cell turns up within a few rows unless the column is empty,
    // and an empty column of a dense range costs no more than its rows.
    for (std::uint64_t r = first; r < end; ++r)
      if (stored_at(r, col)) return true;
    return false;
  }
  // The first stored row at or after `first` decides the answer; k must be checked against the
  // column's end before its row is read, or it could belong to the next column.
  const std::uint64_t k = lower_row(col_rows_.data(), col_begin_[col], col_begin_[col + 1], first);
  return k < col_begin_[col + 1] && col_rows_[k] < end;
}

std::string_view Range::text(const Cell& c) const {
  const bool in_table = c.kind == CellKind::SharedString || (c.kind == CellKind::String && c.in_table);
  const std::string_view pool = in_table ? (shared_ ? std::string_view(shared_->strings.text) : std::string_view())
                                         : std::string_view(arena_);
  // Written as a subtraction because offset plus length could wrap around. A span outside the pool
  // yields an empty text.
  if (c.text_off > pool.size() || c.text_len > pool.size() - c.text_off) return {};
  return pool.substr(c.text_off, c.text_len);
}

Range Range::Builder::finish(std::optional<std::uint32_t> first_row, std::shared_ptr<const TextTable> shared) {
  Range r;
  r.arena_ = std::move(arena_);
  r.shared_ = std::move(shared);
  const std::size_t n = cells_.size();
  if (sorted_) return finish_sorted(first_row, std::move(r));
  std::vector<std::size_t> order;
  {
    order.resize(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable, so that of two cells at one position the later one comes last
    // and wins below.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return rows_[a] != rows_[b] ? rows_[a] < rows_[b] : cols_[a] < cols_[b];
    });
  }
  auto idx = [&](std::size_t k) { return order[k]; };
  // The bounds of the kept cells.
  bool any = false;
  std::uint32_t top = 0, bottom = 0, left = 0, right = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = idx(k);
    // Dropped cells must not affect the bounds; the filling loop below repeats the same test.
    if (first_row && rows_[i] < *first_row) continue;
    if (!any) {
      top = bottom = rows_[i];
      left = right = cols_[i];
      any = true;
    }
    top = std::min(top, rows_[i]);
    bottom = std::max(bottom, rows_[i]);
    left = std::min(left, cols_[i]);
    right = std::max(right, cols_[i]);
  }
  if (!any) return r;
  r.has_cells_ = true;
  // A given first row stays the top even if the rows under it are empty: with 2 given and cells in
  // rows 5 to 7, the height is 6.
  r.first_row_ = first_row ? *first_row : top;
  r.first_col_ = left;
  r.last_row_ = bottom;
  r.last_col_ = right;
  const std::uint64_t height = r.height();
  r.row_begin_.assign(height + 1, 0);
  r.cells_.reserve(n);
  r.cols_.reserve(n);
  std::uint64_t row_of_last = 0;
  bool have_last = false;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = idx(k);
    if (first_row && rows_[i] < *first_row) continue;
    const std::uint64_t row = rows_[i] - r.first_row_;
    const std::uint32_t col = cols_[i] - left;
    // A repeat overwrites the stored cell without touching cols_ or the row count, so the row
    // offsets still match.
    if (have_last && row_of_last == row && r.cols_.back() == col) {
      r.cells_.back() = cells_[i];
      continue;
    }
    r.cells_.push_back(cells_[i]);
    r.cols_.push_back(col);
    ++r.row_begin_[row + 1];
    row_of_last = row;
    have_last = true;
  }
  for (std::uint64_t i = 1; i <= height; ++i) r.row_begin_[i] += r.row_begin_[i - 1];
  rows_ = {};
  cols_ = {};
  cells_ = {};
  r.index_columns();
  return r;
}

Range Range::Builder::finish_box(std::uint32_t top, std::uint32_t left, std::uint32_t bottom, std::uint32_t right,
                                 std::shared_ptr<const TextTable> shared) {
  std::size_t kept = 0;
  // Compacts in place; kept never passes k, and the order is preserved, so sorted_ still holds for
  // what remains.
  for (std::size_t k = 0; k < cells_.size(); ++k) {
    if (rows_[k] < top || rows_[k] > bottom || cols_[k] < left || cols_[k] > right) continue;
    rows_[kept] = rows_[k];
    cols_[kept] = cols_[k];
    cells_[kept] = cells_[k];
    ++kept;
  }
  rows_.resize(kept);
  cols_.resize(kept);
  cells_.resize(kept);
  Range r = finish(top, std::move(shared));
  if (top > bottom || left > right) return Range{};
  // finish counted columns from the leftmost kept cell, so they are shifted to count from the box:
  // with a box starting at column 2 and a leftmost cell at 4, column 0 becomes 2. Rows need no
  // shift because finish was given top.
  const std::uint32_t old_left = r.has_cells_ ? r.first_col_ : left;
  for (auto& c : r.cols_) c += old_left - left;
  r.has_cells_ = true;
  r.first_row_ = top;
  r.first_col_ = left;
  r.last_row_ = bottom;
  r.last_col_ = right;
  const std::uint64_t total = r.cells_.size();
  // Rows below the last stored cell get the total as their offset and so read as empty. The new
  // bounds must be set before this, as height() depends on them.
  r.row_begin_.resize(r.height() + 1, total);
  // The index made inside finish used the old width and columns.
  r.index_columns();
  return r;
}

Range Range::Builder::finish_sorted(std::optional<std::uint32_t> first_row, Range r) {
  // Cells came in row-major order without repeats: the vectors are taken
  // over, not copied, after dropping the rows above the first one.
  std::size_t skip = 0;
  if (first_row)
    skip = static_cast<std::size_t>(std::lower_bound(rows_.begin(), rows_.end(), *first_row) - rows_.begin());
  // Also covers a builder without cells; past this point front(), back() and the minimum and
  // maximum need at least one.
  if (skip == cells_.size()) return r;
  cells_.erase(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(skip));
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(skip));
  cols_.erase(cols_.begin(), cols_.begin() + static_cast<std::ptrdiff_t>(skip));
  // Only rows are ordered across the whole input, so the column bounds need a full scan. The
  // iterators point into cols_ and are read before the loop below rebases it.
  const auto [left, right] = std::minmax_element(cols_.begin(), cols_.end());
  r.has_cells_ = true;
  r.first_row_ = first_row ? *first_row : rows_.front();
  r.last_row_ = rows_.back();
  r.first_col_ = *left;
  r.last_col_ = *right;
  const std::uint64_t height = r.height();
  r.row_begin_.assign(height + 1, 0);
  const std::uint32_t base = r.first_col_;
  for (std::size_t k = 0; k < rows_.size(); ++k) {
    ++r.row_begin_[rows_[k] - r.first_row_ + 1];
    cols_[k] -= base;
  }
  for (std::uint64_t i = 1; i <= height; ++i) r.row_begin_[i] += r.row_begin_[i - 1];
  r.cells_ = std::move(cells_);
  r.cols_ = std::move(cols_);
  rows_ = {};
  cells_ = {};
  cols_ = {};
  r.index_columns();
  return r;
}

}  // namespace movir::formats
