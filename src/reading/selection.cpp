/*
 * Builds the Selection for one sheet or table load from a range and the converted keywords. The
 * sheet and table builders each check a skip count and settle the header mode with its number of
 * header rows, then pass both to finish_selection, which picks columns, computes the row window
 * and guesses dtypes. A table read without a header row or given names first has its column choice
 * rewritten as sheet column numbers with matching declared names. Errors return early, before a
 * Selection is handed out.
 */
#include "reading/selection.h"

#include <algorithm>

namespace movir::reading {

using namespace movir::formats;

namespace {

std::string names_debug(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

// Rows to sample, columns to type, window: the steps both loads share once
// the header mode is known.
Result<Selection, ModuleError> finish_selection(Range range, LoadOptions opts, HeaderMode header,
                                                std::uint64_t header_rows) {
  auto available = build_available_columns(range, opts.use_columns, header);
  if (!available) return err(std::move(available).error());
  auto selected = select_columns(opts.use_columns, std::move(available).value());
  if (!selected) return err(std::move(selected).error());
  WindowOptions wo;
  wo.n_rows = opts.n_rows;
  wo.schema_sample_rows = opts.schema_sample_rows;
  wo.skip_whitespace_tail_rows = opts.skip_whitespace_tail_rows;
  const RowWindow w = row_window(range, header_rows, opts.skip_rows, wo);
  Selection sel;
  sel.columns.reserve(selected->size());
  for (auto& col : *selected) {
    // Dtypes are guessed from the rows between offset and sample_end only, so the window has to be
    // computed before this loop.
    auto info = column_dtype(std::move(col), opts.dtypes ? &*opts.dtypes : nullptr, range, w.offset, w.sample_end,
                             opts.dtype_coercion, opts.whitespace_as_null);
    if (!info) return err(std::move(info).error());
    sel.columns.push_back(std::move(info).value());
  }
  // range and opts are moved only now, because the column and window steps above still read them.
  sel.range = std::move(range);
  sel.options = std::move(opts);
  sel.header = std::move(header);
  sel.header_rows = header_rows;
  sel.limit = w.limit;
  return sel;
}

// The count is held against the full height, header rows and blank tail included. For a height of
// 10, a count of 10 passes and 11 fails.
std::optional<ModuleError> check_skip_count(const Range& range, const SkipRows& skip) {
  if (skip.kind == SkipRows::Kind::Count && skip.count > range.height())
    return ModuleError::invalid_parameters("Too many rows skipped. Max height is " + std::to_string(range.height()));
  return std::nullopt;
}

}  // namespace

// Only limit is stored, so the offset is worked out again here. It must stay the same saturating
// sum that row_window uses.
std::uint64_t Selection::offset() const {
  const std::uint64_t n = options.skip_rows.kind == SkipRows::Kind::Count ? options.skip_rows.count : 0;
  return header_rows > UINT64_MAX - n ? UINT64_MAX : header_rows + n;
}

std::optional<std::uint64_t> Selection::header_row_in_range() const {
  if (const auto* row = std::get_if<HeaderMode::Row>(&header.v)) return row->row;
  return std::nullopt;
}

// A header_row of 3 gives an exact start at row 3, and None with any skip_rows gives row 0. With
// header_row 0 or None and no skip_rows the default setting is returned.
HeaderSetting sheet_header_setting(const LoadOptions& opts) {
  const bool exact = opts.skip_rows.kind != SkipRows::Kind::None || (opts.header_row && *opts.header_row > 0);
  if (!exact) return {};
  // Rows past the sheet limit hold no cells: the range is empty either way.
  const std::uint64_t row = std::min<std::uint64_t>(opts.header_row.value_or(0), UINT32_MAX);
  return HeaderSetting{static_cast<std::uint32_t>(row)};
}

Result<Selection, ModuleError> build_sheet_selection(Range range, LoadOptions opts) {
  HeaderMode header;
  std::uint64_t h = 0;
  if (opts.column_names) {
    header.v = HeaderMode::Given{*opts.column_names};
  } else if (opts.header_row) {
    // The range is expected to start at the header row already, as sheet_header_setting asks, so
    // the header is row 0 here whatever header_row was. Given column_names win over header_row and
    // leave h at 0, which makes the first row data.
    header.v = HeaderMode::Row{0};
    h = 1;
  }
  if (auto e = check_skip_count(range, opts.skip_rows)) return err(std::move(*e));
  return finish_selection(std::move(range), std::move(opts), std::move(header), h);
}

// Works in three steps: open ranges become explicit items, names become sheet column numbers, and
// numbers inside the table are matched to declared names. use must hold OpenRanges or Selection,
// since std::get throws on any other alternative.
Result<std::pair<std::vector<std::string>, UseColumns>, ModuleError> prepare_table_use_columns(
    const TableData& table, const UseColumns& use) {
  const Range& area = table.data;
  const std::uint64_t first = area.has_cells() ? area.first_col() : 0;
  const std::uint64_t last = area.has_cells() ? area.last_col() : 0;
  std::vector<ColumnKey> items;
  if (const auto* open = std::get_if<UseColumns::OpenRanges>(&use.v)) {
    for (const auto& item : open->items) {
      switch (item.kind) {
        case OpenItem::Kind::One: items.emplace_back(item.column); break;
        case OpenItem::Kind::From:
          // An open end is closed at the area's last column, so starting at 5 when last is 3 adds
          // nothing.
          for (std::uint64_t c = item.column; c <= last; ++c) items.emplace_back(c);
          break;
        case OpenItem::Kind::UpTo:
          for (std::uint64_t c = 0; c <= std::min(item.column, last); ++c) items.emplace_back(c);
          break;
      }
    }
  } else {
    items = std::get<UseColumns::Selection>(use.v).items;
  }
  std::vector<std::uint64_t> numbers;
  for (const auto& item : items) {
    if (const auto* n = std::get_if<std::uint64_t>(&item)) {
      numbers.push_back(*n);
      continue;
    }
    const auto& name = std::get<std::string>(item);
    const auto it = std::find(table.columns.begin(), table.columns.end(), name);
    if (it == table.columns.end())
      return err(ModuleError::column_not_found(IdxOrName::name(name))
                     .with_context("available columns are: " + names_debug(table.columns)));
    // Declared names are counted from the area's first column: with first 2 and columns a, b, c,
    // the name b becomes 3.
    numbers.push_back(first + static_cast<std::uint64_t>(it - table.columns.begin()));
  }
  std::vector<std::string> names;
  std::vector<bool> named(table.columns.size(), false);
  for (const auto n : numbers) {
    // Numbers outside the table get no name but stay in the returned selection. n < first is
    // tested first because the unsigned subtraction would wrap.
    if (n < first || n - first >= table.columns.size()) continue;
    const std::size_t pos = static_cast<std::size_t>(n - first);
    // A repeated column is named once, though its number is kept each time. With first 2 and
    // columns a, b, c, the numbers 4, 2, 4 give the names c, a.
    if (named[pos]) continue;
    named[pos] = true;
    names.push_back(table.columns[pos]);
  }
  UseColumns::Selection sel;
  for (const auto n : numbers) sel.items.emplace_back(n);
  return std::pair{std::move(names), UseColumns{std::move(sel)}};
}

Result<Selection, ModuleError> build_table_selection(TableData table, LoadOptions opts) {
  if (auto e = check_skip_count(table.data, opts.skip_rows)) return err(std::move(*e));
  HeaderMode header;
  std::uint64_t h = 0;
  if (opts.column_names) {
    header.v = HeaderMode::Given{*opts.column_names};
  } else if (opts.header_row) {
    // Unlike for a sheet, header_row counts within the table's own range. A header_row of 2 takes
    // rows 0 to 2, so h is 3, and the largest value saturates.
    header.v = HeaderMode::Row{*opts.header_row};
    h = *opts.header_row == UINT64_MAX ? UINT64_MAX : *opts.header_row + 1;
  } else if (std::holds_alternative<UseColumns::Selection>(opts.use_columns.v) ||
             std::holds_alternative<UseColumns::OpenRanges>(opts.use_columns.v)) {
    auto prepared = prepare_table_use_columns(table, opts.use_columns);
    if (!prepared) return err(std::move(prepared).error());
    header.v = HeaderMode::Given{std::move(prepared->first)};
    // The names and the rewritten use_columns come from the same pass and must be replaced
    // together.
    opts.use_columns = std::move(prepared->second);
  } else {
    header.v = HeaderMode::Given{table.columns};
  }
  return finish_selection(std::move(table.data), std::move(opts), std::move(header), h);
}

}  // namespace movir::reading
