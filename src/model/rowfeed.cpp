/*
 * Appends cells to flat arrays in which a row stores only where its cells end, so its start is the
 * previous row's end. A row must be opened before cells are added, as each addition moves the last
 * row's end. Separately, row extents and date formats are gathered into running facts.
 */
#include "model/rowfeed.h"

#include <algorithm>

namespace movir::model {

void RowBatch::clear() {
  rows.clear();
  cells.clear();
  arena.clear();
}

void RowBatch::open_row(std::uint32_t row) { rows.push_back({row, static_cast<std::uint32_t>(cells.size())}); }

void RowBatch::close_row() {
  // With two rows both ending at 3, the second holds no cells and is removed.
  if (!rows.empty() && rows.back().end == first_cell(rows.size() - 1)) rows.pop_back();
}

void RowBatch::add_text(std::uint16_t column, BatchKind kind, std::string_view text) {
  BatchCell& c = cells.emplace_back();
  c.kind = kind;
  c.column = column;
  // Taken before the append, so it marks where this text starts.
  c.offset = static_cast<std::uint32_t>(arena.size());
  c.length = static_cast<std::uint32_t>(text.size());
  arena.append(text);
  rows.back().end = static_cast<std::uint32_t>(cells.size());
}

void RowBatch::add_number(std::uint16_t column, BatchKind kind, double value) {
  BatchCell& c = cells.emplace_back();
  c.kind = kind;
  c.column = column;
  c.number = value;
  rows.back().end = static_cast<std::uint32_t>(cells.size());
}

void RowBatch::add_bool(std::uint16_t column, bool value) {
  BatchCell& c = cells.emplace_back();
  c.kind = BatchKind::Bool;
  c.column = column;
  c.offset = value ? 1 : 0;
  rows.back().end = static_cast<std::uint32_t>(cells.size());
}

void RowFeedFacts::note_row(std::uint32_t row, std::uint32_t first, std::uint32_t last, std::uint64_t count) {
  if (count == 0) return;
  cells += count;
  // The first row with cells sets the extent outright, since a minimum against the initial zeros
  // would stay 0.
  if (!any) {
    any = true;
    first_row = last_row = row;
    first_column = first;
    last_column = last;
    return;
  }
  first_row = std::min(first_row, row);
  last_row = std::max(last_row, row);
  first_column = std::min(first_column, first);
  last_column = std::max(last_column, last);
}

void RowFeedFacts::note_date(bool date_only) {
  for (std::uint8_t i = 0; i < date_kind_count; ++i)
    if (date_kinds[i] == date_only) return;
  if (date_kind_count < date_kinds.size()) date_kinds[date_kind_count++] = date_only;
}

}  // namespace movir::model
