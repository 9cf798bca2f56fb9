/*
 * Turns header, skip and length settings into the window of data rows, and later into the rows
 * themselves. row_window fixes offset, limit and sample end; resolve_skip_rows expands an offset
 * and limit into a run or a list. Only a count moves the offset, while a set or a callable leaves
 * gaps inside the window.
 */
#include "reading/rowwindow.h"

#include <algorithm>

#include "util/unicode.h"

namespace movir::reading {

using namespace movir::formats;

namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool is_blank(const Range& range, const Cell& c) {
  if (c.kind == CellKind::Empty) return true;
  if (c.is_text()) return unicode::trim_white_space(range.text(c)).empty();
  return false;
}

}  // namespace

std::uint64_t usable_height(const Range& range) {
  if (!range.has_cells()) return 0;
  // Row 0 is never examined: the first row always counts.
  std::uint64_t end = 1;
  range.for_each([&](std::uint64_t row, std::uint64_t, const Cell& c) {
    // Rows already below end are not tested for blankness again.
    if (row >= 1 && row + 1 > end && !is_blank(range, c)) end = row + 1;
  });
  return end;
}

RowWindow row_window(const Range& range, std::uint64_t header_rows, const SkipRows& skip, const WindowOptions& opts) {
  const std::uint64_t usable = opts.skip_whitespace_tail_rows ? usable_height(range) : range.height();
  RowWindow w;
  // With 1 header row, a count of 2, n_rows 5 and 20 usable rows, offset is 3 and limit is min(20,
  // 8) = 8.
  w.offset = skip.kind == SkipRows::Kind::Count ? sat_add(header_rows, skip.count) : header_rows;
  w.limit = opts.n_rows ? std::min(usable, sat_add(w.offset, *opts.n_rows)) : usable;
  w.sample_end = opts.schema_sample_rows ? std::min(w.limit, sat_add(w.offset, *opts.schema_sample_rows)) : w.limit;
  return w;
}

Result<RowSelection, ModuleError> resolve_skip_rows(const SkipRows& skip, std::uint64_t offset, std::uint64_t limit) {
  RowSelection sel;
  switch (skip.kind) {
    case SkipRows::Kind::None:
    case SkipRows::Kind::Count:
      sel.start = offset;
      // A short range can put limit below offset: 5 and 3 give the empty run [5, 5).
      sel.end = std::max(offset, limit);
      return sel;
    case SkipRows::Kind::Set:
      sel.is_run = false;
      for (std::uint64_t r = offset; r < limit; ++r)
        if (!skip.positions.contains(r - offset)) sel.rows.push_back(r);
      return sel;
    case SkipRows::Kind::Callable:
      sel.is_run = false;
      if (skip.filter && offset < limit) {
        if (auto e = skip.filter->keep_rows(offset, limit, sel.rows)) return err(std::move(*e));
      } else {
        for (std::uint64_t r = offset; r < limit; ++r) sel.rows.push_back(r);
      }
      return sel;
  }
  return sel;
}

}  // namespace movir::reading
