// The source rectangle of a pivot table and its pivot cache: A1 references of
// corners and targets, header texts, field references, source cell values,
// the cache fields with their shared items, and the texts of the cache
// definition and cache records parts. Reads the sheet model's rows (sorted
// by row number, cells by column) and keeps no state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/model.h"
#include "util/result.h"

namespace movir::write {

// A cell reference, both 1-based.
struct A1Cell {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};

// The two corners of a source range as written (not reordered).
struct PivotCorners {
  A1Cell first, last;
};

// The value a source cell gives the pivot cache.
struct PivotSourceValue {
  enum class Kind : std::uint8_t { Blank, Number, Date, Text };
  Kind kind = Kind::Blank;
  double number = 0.0;     // Number, Date
  std::string_view view;   // Text held by the sheet model
  std::string joined;      // Text made here (rich text runs joined)
  bool owns_text = false;  // the Text is `joined`
  std::string_view text() const { return owns_text ? std::string_view(joined) : view; }
};

// A distinct non-blank value of a source column.
struct PivotItem {
  PivotSourceValue::Kind kind = PivotSourceValue::Kind::Number;
  double number = 0.0;
  std::string text;
};

// Key of a shared item: kind first, numbers by value (0 equals -0), texts by bytes.
struct PivotItemKey {
  PivotSourceValue::Kind kind;
  std::uint64_t bits;     // Number, Date
  std::string_view text;  // Text
  bool operator==(const PivotItemKey&) const = default;
};
struct PivotItemKeyHash {
  std::size_t operator()(const PivotItemKey& k) const;
};

// One source column as the cache describes it.
struct PivotCacheField {
  std::deque<PivotItem> shared_items;  // first-appearance order; stable for the keys below
  std::unordered_map<PivotItemKey, std::uint32_t, PivotItemKeyHash> index;
  std::uint64_t non_blank = 0;
  bool has_number = false, has_string = false, has_date = false, has_blank = false;
  bool integers_only = false, mixed = false;
  std::optional<double> min, max;

  PivotCacheField() = default;
  PivotCacheField(PivotCacheField&&) = default;
  PivotCacheField& operator=(PivotCacheField&&) = default;
  PivotCacheField(const PivotCacheField&) = delete;  // the keys view the items

  bool numbers_only() const { return has_number && !has_string && !has_date; }
  // The 0-based index of the shared item equal to `v`; absent for a Blank.
  std::optional<std::uint32_t> find(const PivotSourceValue& v) const;
};

// "b7" -> (7, 2). Refuses anything but letters then an optional "+" and
// digits, row 0, and cells beyond the sheet, with a message naming the text.
Result<A1Cell, std::string> parse_a1_cell(std::string_view text);
// Split at the first ":" (one cell for both corners without one).
Result<PivotCorners, std::string> parse_pivot_corners(std::string_view range);

// A model cell's pivot value; `cell` null is a Blank.
PivotSourceValue pivot_source_value(const model::CellModel* cell);
// The cell at (row, column) by bisection; null when the sheet holds none.
const model::CellModel* find_source_cell(const std::vector<model::RowModel>& rows, std::uint32_t row,
                                         std::uint32_t column);

// One header text per column of the range, from its header row.
std::vector<std::string> pivot_source_headers(const std::vector<model::RowModel>& rows, std::uint32_t header_row,
                                              std::uint32_t first_column, std::uint32_t column_count);

// The 0-based source column of a field, or the message why there is none.
Result<std::uint32_t, std::string> resolve_pivot_field(const model::PivotFieldRef& field,
                                                       const std::vector<std::string>& headers);

// No shared item: the cell is a blank.
inline constexpr std::uint32_t kNoPivotItem = 0xFFFFFFFFu;

// The analysed source: its fields, and the shared item of every cell the
// sheet holds inside the data rows, in row then column order, so that the
// records and the axes need no second lookup of any value.
struct PivotSource {
  std::vector<PivotCacheField> fields;
  std::vector<std::uint32_t> cell_items;
};

// The cache fields of the data rows first_data_row .. first_data_row + records - 1.
// Only the cells the sheet holds are visited; absent cells are blanks.
PivotSource build_pivot_cache_fields(const std::vector<model::RowModel>& rows, std::uint32_t first_data_row,
                                     std::uint32_t first_column, std::uint32_t record_count,
                                     std::uint32_t column_count);

// Calls visit(row, first cell, end of cells, index of the first cell in
// cell_items) for each row the sheet holds inside the data rows, in order.
template <class Visit>
void for_each_source_row(const std::vector<model::RowModel>& rows, std::uint32_t first_data_row,
                         std::uint32_t first_column, std::uint32_t record_count, std::uint32_t column_count,
                         Visit&& visit);

std::string write_pivot_cache_definition(std::string_view sheet_name, std::string_view source_range,
                                         const std::vector<std::string>& headers,
                                         const std::vector<PivotCacheField>& fields, std::uint32_t record_count);

std::string write_pivot_cache_records(const std::vector<model::RowModel>& rows, std::uint32_t first_data_row,
                                      std::uint32_t first_column, const PivotSource& source,
                                      std::uint32_t record_count);

// Whole numbers below 2^53 as integers ("42", "-7", "0" for -0); others as the float text.
void write_pivot_number(std::string& out, double value);
std::string pivot_number_text(double value);

template <class Visit>
void for_each_source_row(const std::vector<model::RowModel>& rows, std::uint32_t first_data_row,
                         std::uint32_t first_column, std::uint32_t record_count, std::uint32_t column_count,
                         Visit&& visit) {
  const std::uint64_t end_row = std::uint64_t{first_data_row} + record_count;
  const std::uint64_t end_column = std::uint64_t{first_column} + column_count;
  auto r = std::lower_bound(rows.begin(), rows.end(), first_data_row,
                            [](const model::RowModel& m, std::uint32_t n) { return m.row < n; });
  std::size_t cursor = 0;
  for (; r != rows.end() && r->row < end_row; ++r) {
    auto c = std::lower_bound(r->cells.begin(), r->cells.end(), first_column,
                              [](const model::CellModel& m, std::uint32_t n) { return m.column < n; });
    auto end = std::lower_bound(c, r->cells.end(), end_column,
                                [](const model::CellModel& m, std::uint64_t n) { return m.column < n; });
    visit(*r, c, end, cursor);
    cursor += static_cast<std::size_t>(end - c);
  }
}

}  // namespace movir::write
