// Which rows of a loaded range are data: the skip_rows value, the row window
// (offset, limit and the end of the rows sampled for dtype guessing) fixed
// when a selection is built, and the data rows resolved from them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "error/error.h"
#include "formats/cell.h"
#include "util/result.h"

namespace movir::reading {

// A caller-given test that leaves rows out. Implementations that call back
// into the interpreter take its lock themselves, so this may run detached.
class RowFilter {
 public:
  virtual ~RowFilter() = default;
  // Appends every row r of [offset, limit) to keep; the test sees r - offset.
  // A test that cannot be made fails the whole pass.
  virtual std::optional<ModuleError> keep_rows(std::uint64_t offset, std::uint64_t limit,
                                               std::vector<std::uint64_t>& keep) const = 0;
};

struct SkipRows {
  enum class Kind : std::uint8_t { None, Count, Set, Callable };
  Kind kind = Kind::None;
  std::uint64_t count = 0;                      // Count
  std::unordered_set<std::uint64_t> positions;  // Set: counted from the first row after the header
  std::shared_ptr<const RowFilter> filter;      // Callable

  static SkipRows none() { return {}; }
  static SkipRows rows(std::uint64_t n) { SkipRows s; s.kind = Kind::Count; s.count = n; return s; }
  static SkipRows set(std::unordered_set<std::uint64_t> p) {
    SkipRows s;
    s.kind = Kind::Set;
    s.positions = std::move(p);
    return s;
  }
  static SkipRows callable(std::shared_ptr<const RowFilter> f) {
    SkipRows s;
    s.kind = Kind::Callable;
    s.filter = std::move(f);
    return s;
  }
};

struct WindowOptions {
  std::optional<std::uint64_t> n_rows;
  std::optional<std::uint64_t> schema_sample_rows = 1000;  // none: sample every row of the window
  bool skip_whitespace_tail_rows = false;
};

// Row positions within the range: O the first data row, L one past the last
// row that can be data, S one past the last sampled row.
struct RowWindow {
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  std::uint64_t sample_end = 0;
};

// The data rows: a run [start, end) or an ascending list.
struct RowSelection {
  bool is_run = true;
  std::uint64_t start = 0, end = 0;
  std::vector<std::uint64_t> rows;

  std::uint64_t size() const { return is_run ? (end > start ? end - start : 0) : rows.size(); }
  template <class F>
  void for_each(F&& fn) const {
    if (is_run) {
      for (std::uint64_t r = start; r < end; ++r) fn(r);
    } else {
      for (std::uint64_t r : rows) fn(r);
    }
  }

  // Calls fn(k, row, cell) for the selected rows that hold a stored cell in
  // column `col` of `range`, k being the row's position in the selection, in
  // order. Costs the column's cells within the selection, not its rows, so a
  // column of a sparse range is walked at the price of what it holds.
  template <class F>
  void for_each_stored(const formats::Range& range, std::uint64_t col, F&& fn) const {
    if (is_run) {
      if (end > start)
        range.for_each_in_column(col, start, end,
                                 [&](std::uint64_t r, const formats::Cell& c) { fn(r - start, r, c); });
      return;
    }
    if (rows.empty()) return;
    auto from = rows.begin();
    range.for_each_in_column(col, rows.front(), rows.back() + 1, [&](std::uint64_t r, const formats::Cell& c) {
      from = std::lower_bound(from, rows.end(), r);
      if (from != rows.end() && *from == r) fn(static_cast<std::uint64_t>(from - rows.begin()), r, c);
    });
  }
};

// The range's rows down to its last row holding something other than empty
// cells or white-space texts; at least 1 (the first row always counts), 0
// for a range without cells.
std::uint64_t usable_height(const formats::Range& range);

// H rows in the range, h header rows. Sums saturate rather than wrap.
RowWindow row_window(const formats::Range& range, std::uint64_t header_rows, const SkipRows& skip,
                     const WindowOptions& opts);

// The data rows of a window. Fails only when a callable's test fails.
Result<RowSelection, ModuleError> resolve_skip_rows(const SkipRows& skip, std::uint64_t offset, std::uint64_t limit);

}  // namespace movir::reading
