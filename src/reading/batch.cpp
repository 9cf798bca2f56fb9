/*
 * Assembles Arrow record batches column by column over a set of selected rows, all columns of a
 * batch sharing one zero buffer. build_record_batch acts on the misfit flag of a guessed column:
 * it fails when strict, or else rebuilds the column with the dtype its selected cells need and
 * notes the change in a per-thread list that take_dtype_promotions empties.
 * build_record_batch_with_errors keeps the given dtypes and returns a list of unreadable cells
 * beside the batch. Both measure string columns before building them.
 */
#include "reading/batch.h"

#include <algorithm>
#include <optional>

#include "reading/arrowcol.h"
#include "util/cancel.h"

namespace movir::reading {

using namespace movir::formats;

namespace {

// Per thread: a build and the warnings it leads to run on one thread, and
// builds on other threads must not see them.
thread_local std::vector<DtypePromotion> t_promotions;

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A string column's text is summed before it is built: past what one Arrow
// string array holds (32-bit offsets), the column is refused without
// building the 2 GiB that would fail anyway.
std::optional<std::string> string_column_too_large(const ColumnInfo& col, DType dtype, const Range& range,
                                                   const RowSelection& rows, bool whitespace_as_null) {
  // The dtype is passed apart from `col` because a promoted column is measured for its new dtype.
  // A result is the refusal's text; nullopt means the column may be built.
  if (dtype != DType::String) return std::nullopt;
  const std::uint64_t bytes = string_column_bytes(range, col.index, rows, whitespace_as_null);
  if (bytes <= static_cast<std::uint64_t>(arrow::kMaxStringBytes)) return std::nullopt;
  return arrow::string_column_limit_text(col.name, bytes);
}

}  // namespace

// Leaves the list empty, so a second call returns nothing. Call it on the thread that ran the
// build and before that thread's next build_record_batch, which clears the list.
std::vector<DtypePromotion> take_dtype_promotions() { return std::exchange(t_promotions, {}); }

std::string promotion_text(const DtypePromotion& p, std::string_view label) {
  return "column " + quoted(p.column) + " of " + std::string(label) + " was inferred as " +
         std::string(dtype_text(p.inferred)) +
         " from a sample of the column, but holds values that do not fit it; the column was read as " +
         std::string(dtype_text(p.used)) + " instead. Pass an explicit dtype, or raise schema_sample_rows, to silence this.";
}

// Uses the dtypes as listed, without reading cells, so a column promoted during the build can have
// another type in the finished batch.
arrow::Schema selection_schema(const std::vector<ColumnInfo>& columns) {
  arrow::Schema schema;
  for (const auto& c : columns) schema.fields.push_back(dtype_to_field(c));
  return schema;
}

Result<arrow::RecordBatch, ModuleError> build_record_batch(const std::vector<ColumnInfo>& columns, const Range& range,
                                                           const RowSelection& rows, bool whitespace_as_null,
                                                           bool strict) {
  // Promotions that nobody took from an earlier build on this thread must not be reported for this
  // one.
  t_promotions.clear();
  arrow::Schema schema;
  std::vector<arrow::ArrayPtr> arrays;
  arrays.reserve(columns.size());
  auto arrow_error = [](std::string text) {
    return ModuleError::arrow(std::move(text)).with_context("could not create RecordBatch from iterable");
  };
  SharedZeros zeros(static_cast<std::int64_t>(rows.size()));
  for (const auto& col : columns) {
    cancel::checkpoint();
    // Only a guessed dtype can be promoted; one that came from elsewhere is kept whatever the
    // cells hold.
    const bool guessed = col.dtype_from == DTypeFrom::Guessed;
    if (auto refused = string_column_too_large(col, col.dtype, range, rows, whitespace_as_null))
      return err(arrow_error(std::move(*refused)));
    auto built = build_arrow_column(col.dtype, range, col.index, rows, whitespace_as_null, guessed, &zeros);
    if (!built) return err(arrow_error(std::move(built).error()));
    DType used = col.dtype;
    if (built->misfit) {
      // This looks at the column again, so it is done only after a misfit. When it finds no dtype,
      // or the same one, the first array stands.
      const auto whole = full_column_dtype(range, col.index, rows, whitespace_as_null);
      if (whole && *whole != col.dtype) {
        if (strict)
          return err(ModuleError::unsupported_column_type_combination(
              "type coercion is strict and column " + quoted(col.name) +
              " contains values that do not fit its inferred dtype " + std::string(dtype_text(col.dtype)) +
              " (holding them requires " + std::string(dtype_text(*whole)) +
              "). The dtype was inferred from a sample of the column: consider raising schema_sample_rows or "
              "specifying the dtype explicitly"));
        // The earlier size check looked at the inferred dtype, so a column that turns into text
        // here has not been measured yet.
        if (auto refused = string_column_too_large(col, *whole, range, rows, whitespace_as_null))
          return err(arrow_error(std::move(*refused)));
        t_promotions.push_back({col.name, col.dtype, *whole});
        // `guessed` is false this time: the new dtype comes from all the selected rows, so the
        // misfit test is not repeated.
        built = build_arrow_column(*whole, range, col.index, rows, whitespace_as_null, false, &zeros);
        if (!built) return err(arrow_error(std::move(built).error()));
        used = *whole;
      }
    }
    // A Null column with rows is marked nullable by its dtype, whatever its null count says; with
    // no rows, no column is nullable.
    const bool nullable = built->array->null_count() > 0 || (used == DType::Null && built->array->length() > 0);
    // The field takes `used` and not `col.dtype`, or a promoted column's field would disagree with
    // its array.
    schema.fields.push_back(arrow::Field{col.name, dtype_to_arrow(used), nullable});
    arrays.push_back(std::move(built->array));
  }
  // A batch without columns has no rows either.
  const auto n = columns.empty() ? 0 : static_cast<std::int64_t>(rows.size());
  auto batch = arrow::RecordBatch::make(std::move(schema), std::move(arrays), n);
  if (!batch) return err(arrow_error(std::move(batch).error()));
  return std::move(batch).value();
}

// Errors come out by column, then by row within it. Even a guessed dtype is kept, and the list of
// promotions is not touched.
Result<std::pair<arrow::RecordBatch, std::vector<CellError>>, ModuleError> build_record_batch_with_errors(
    const std::vector<ColumnInfo>& columns, const Range& range, std::uint64_t first, std::uint64_t end,
    bool whitespace_as_null) {
  RowSelection rows;
  rows.start = first;
  // An end before the start gives an empty selection: first 10 and end 4 become [10, 10).
  rows.end = std::max(first, end);
  arrow::Schema schema;
  std::vector<arrow::ArrayPtr> arrays;
  std::vector<CellError> errors;
  std::vector<std::uint64_t> unreadable;
  SharedZeros zeros(static_cast<std::int64_t>(rows.size()));
  for (const auto& col : columns) {
    cancel::checkpoint();
    // The list is shared by all columns and the build only appends, so without this an earlier
    // column's rows would be reported again under this one.
    unreadable.clear();
    if (auto refused = string_column_too_large(col, col.dtype, range, rows, whitespace_as_null))
      return err(ModuleError::arrow(std::move(*refused)).with_context("could not create RecordBatch from iterable"));
    auto built = build_arrow_column(col.dtype, range, col.index, rows, whitespace_as_null, false, &zeros, &unreadable);
    if (!built)
      return err(ModuleError::arrow(std::move(built).error()).with_context("could not create RecordBatch from iterable"));
    for (const auto r : unreadable) {
      // Each listed row came from a stored, non-empty cell of this column, so the lookup is used
      // without a test.
      const auto cell = range.at(r, col.index);
      errors.push_back({r, col.index, first,
                        "Expected " + std::string(dtype_text(col.dtype)) + " but got '" + cell_debug(range, *cell) + "'"});
    }
    const bool nullable = built->array->null_count() > 0 || (col.dtype == DType::Null && built->array->length() > 0);
    schema.fields.push_back(arrow::Field{col.name, dtype_to_arrow(col.dtype), nullable});
    arrays.push_back(std::move(built->array));
  }
  const auto n = columns.empty() ? 0 : static_cast<std::int64_t>(rows.size());
  auto batch = arrow::RecordBatch::make(std::move(schema), std::move(arrays), n);
  if (!batch)
    return err(ModuleError::arrow(std::move(batch).error()).with_context("could not create RecordBatch from iterable"));
  // Unreadable cells do not fail the call: they are nulls in the batch and are described in the
  // list returned with it.
  return std::pair{std::move(batch).value(), std::move(errors)};
}

}  // namespace movir::reading
