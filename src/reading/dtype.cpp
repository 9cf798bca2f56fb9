/*
 * Maps dtypes to and from their texts and works out the dtype of a column. column_dtype looks in
 * the caller's dtypes first and otherwise guesses: guess_cell_dtype classifies the stored sample
 * cells one by one, a DTypeSet gathers the results, and coerce_dtype_set folds the set into one
 * winner or none. full_column_dtype runs the same two steps over selected rows but has no error
 * result. The enum values serve as indexes into the text tables and as bit positions in the sets,
 * so enums and tables must keep the same order.
 */
#include "reading/dtype.h"

#include <algorithm>
#include <array>

#include "reading/calendar.h"
#include "util/log.h"
#include "util/unicode.h"

namespace movir::reading {

using namespace movir::formats;

namespace {

struct DTypeName {
  std::string_view text;
  std::string_view debug;
};
// Indexed by the numeric value of DType: DType::Bool is 4 and finds {"boolean", "Bool"}. A row out
// of enum order would silently rename dtypes in both directions.
constexpr std::array<DTypeName, kDTypeCount> kDTypes = {{
    {"null", "Null"},
    {"int", "Int"},
    {"float", "Float"},
    {"string", "String"},
    {"boolean", "Bool"},
    {"datetime", "DateTime"},
    {"date", "Date"},
    {"duration", "Duration"},
}};
// Indexed by DTypeFrom. parse_dtype_from loops to a literal 4, which has to follow any change in
// the number of entries.
constexpr std::string_view kDTypeFrom[] = {"provided_for_all", "provided_by_index", "provided_by_name", "guessed"};

// Texts that read as a missing value, compared byte for byte.
constexpr std::string_view kNullTexts[] = {"",     "#N/A", "#N/A N/A", "#NA",  "-1.#IND", "-1.#QNAN", "-NaN",
                                           "-nan", "1.#IND", "1.#QNAN", "<NA>", "N/A",     "NA",       "NULL",
                                           "NaN",  "None", "n/a",      "nan",  "null"};

// The three sets are nested, each holding the one before, and coerce_dtype_set depends on that
// when it tests them from narrow to wide. Duration is in none of them, so it mixes with no other
// dtype.
constexpr DTypeSet kIntSet{DType::Int, DType::Bool};
constexpr DTypeSet kFloatSet{DType::Int, DType::Float, DType::Bool};
constexpr DTypeSet kStringSet{DType::Bool, DType::Int, DType::Float, DType::String, DType::DateTime, DType::Date};

}  // namespace

std::string_view dtype_text(DType d) { return kDTypes[static_cast<int>(d)].text; }
std::string_view dtype_debug(DType d) { return kDTypes[static_cast<int>(d)].debug; }
std::string_view dtype_from_text(DTypeFrom f) { return kDTypeFrom[static_cast<int>(f)]; }

// The index of the matching row is the enum value: "date" matches row 6 and gives DType::Date.
Result<DType, ModuleError> parse_dtype(std::string_view text) {
  for (int i = 0; i < kDTypeCount; ++i)
    if (kDTypes[i].text == text) return static_cast<DType>(i);
  return err(ModuleError::invalid_parameters("unsupported dtype: \"" + std::string(text) + "\""));
}

std::optional<DTypeFrom> parse_dtype_from(std::string_view text) {
  for (int i = 0; i < 4; ++i)
    if (kDTypeFrom[i] == text) return static_cast<DTypeFrom>(i);
  return std::nullopt;
}

Result<DTypeCoercion, ModuleError> parse_dtype_coercion(std::string_view text) {
  if (text == "coerce") return DTypeCoercion::Coerce;
  if (text == "strict") return DTypeCoercion::Strict;
  return err(ModuleError::invalid_parameters("unsupported dtype_coercion: \"" + std::string(text) + "\""));
}

std::string DTypeSet::debug() const {
  std::string out = "{";
  bool first = true;
  for (int i = 0; i < kDTypeCount; ++i) {
    if (!contains(static_cast<DType>(i))) continue;
    if (!first) out += ", ";
    out += kDTypes[i].debug;
    first = false;
  }
  return out + "}";
}

bool is_iso_date_time(std::string_view s) { return calendar::parse_iso_date_time(s).has_value(); }

// String cells are tested only for missing values and never parsed as numbers or dates, so a
// string cell "12" stays String.
Result<DType, ModuleError> guess_cell_dtype(const Range& range, const Cell& cell, bool whitespace_as_null) {
  switch (cell.kind) {
    case CellKind::Int: return DType::Int;
    case CellKind::Float: return DType::Float;
    case CellKind::String:
    case CellKind::SharedString: {
      const std::string_view text = range.text(cell);
      // The whole text has to match: "NULL" and "null" read as missing, while "Null" or " NA" does
      // not.
      for (auto n : kNullTexts)
        if (text == n) return DType::Null;
      if (whitespace_as_null && unicode::trim_white_space(text).empty()) return DType::Null;
      return DType::String;
    }
    case CellKind::Bool: return DType::Bool;
    case CellKind::DateTime:
      return cell.date_time_kind() == DateTimeKind::Duration ? DType::Duration : DType::DateTime;
    // The only test is for a full date and time; any other text under this kind counts as Date.
    case CellKind::DateTimeIso: return is_iso_date_time(range.text(cell)) ? DType::DateTime : DType::Date;
    case CellKind::DurationIso: return DType::Duration;
    case CellKind::Error:
      // These two error kinds make the guess fail, while other error cells count as missing.
      // guess_column_dtype passes the failure on; full_column_dtype skips the cell.
      if (cell.error_kind() == CellErrorKind::Name || cell.error_kind() == CellErrorKind::GettingData)
        return err(ModuleError::tabulo_cell(std::string(cell_error_text(cell.error_kind()))));
      return DType::Null;
    case CellKind::Empty: return DType::Null;
  }
  return DType::Null;
}

// Callers remove Null and deal with an empty set beforehand. An empty set is a subset of kIntSet
// and would come out as Int, and {Null, Int} fits no set and would have no winner.
std::optional<DType> coerce_dtype_set(DTypeSet set) {
  // A lone dtype wins as itself. Without this step {Bool} would become Int, {Date} would become
  // String and {Duration} would have no winner.
  if (set.size() == 1)
    for (int i = 0; i < kDTypeCount; ++i)
      if (set.contains(static_cast<DType>(i))) return static_cast<DType>(i);
  // The first set that fits gives the narrowest dtype: {Int, Bool} gives Int, {Bool, Float} gives
  // Float, {Int, Date} gives String.
  if (set.subset_of(kIntSet)) return DType::Int;
  if (set.subset_of(kFloatSet)) return DType::Float;
  if (set.subset_of(kStringSet)) return DType::String;
  return std::nullopt;
}

bool guessed_dtype_fits(DType column, DType cell) {
  if (cell == DType::Null) return true;
  switch (column) {
    case DType::Int: return kIntSet.contains(cell);
    case DType::Float: return kFloatSet.contains(cell);
    case DType::Bool: return cell == DType::Bool;
    default: return true;
  }
}

// A sample that reaches past the range is an error, not a run of nulls: with a height of 10, rows
// [5, 12) report row 10 and rows [15, 20) report row 15.
Result<DType, ModuleError> guess_column_dtype(const Range& range, std::uint64_t sample_begin, std::uint64_t sample_end,
                                             std::uint64_t column, DTypeCoercion coercion, bool whitespace_as_null) {
  DTypeSet set;
  if (sample_begin < sample_end) {
    // Positions without a stored cell are empty and guess null, which the set
    // drops: only the stored cells are visited, in row order, so a column of
    // a sparse sheet costs its cells and not its rows.
    if (column >= range.width()) return err(ModuleError::cannot_retrieve_cell_data(sample_begin, column));
    // The callback has no way to return an error from this function, so the first one is kept here
    // and later cells are passed over.
    std::optional<ModuleError> failed;
    range.for_each_in_column(column, sample_begin, sample_end, [&](std::uint64_t, const Cell& cell) {
      if (failed) return;
      auto d = guess_cell_dtype(range, cell, whitespace_as_null);
      if (!d) failed = std::move(d).error();
      else set.add(*d);
    });
    if (failed) return err(std::move(*failed));
    // Rows past the range come after every row inside it.
    if (sample_end > range.height())
      return err(ModuleError::cannot_retrieve_cell_data(std::max(sample_begin, range.height()), column));
  }
  // Nulls go before the set is judged; otherwise strict mode would count {Null, Int} as a mix and
  // coercion would find no winner for it.
  set.remove(DType::Null);
  if (set.empty()) {
    // An empty sample gives Null without a warning. Only a sample that had rows but no usable
    // value falls back to String.
    if (sample_end <= sample_begin) return DType::Null;
    log::emit(log::Level::Warn, kDtypeLogTarget,
              "Could not determine dtype for column " + std::to_string(column) + ", falling back to string");
    return DType::String;
  }
  if (coercion == DTypeCoercion::Strict && set.size() > 1)
    return err(ModuleError::unsupported_column_type_combination("type coercion is strict and column contains " +
                                                                set.debug()));
  if (auto winner = coerce_dtype_set(set)) return *winner;
  return err(ModuleError::unsupported_column_type_combination(set.debug()));
}

Result<ColumnInfo, ModuleError> column_dtype(ColumnInfoNoDtype col, const DTypes* dtypes, const Range& range,
                                             std::uint64_t sample_begin, std::uint64_t sample_end,
                                             DTypeCoercion coercion, bool whitespace_as_null) {
  // The name is moved out of col here, so the lookup and the error text below must read out.name.
  ColumnInfo out{std::move(col.name), col.index, col.absolute_index, col.column_name_from, DType::Null,
                 DTypeFrom::Guessed};
  // Precedence is all, then number, then name: a column with absolute index 2 named "a", under
  // by_index {2: Int} and by_name {"a": String}, becomes Int.
  if (dtypes) {
    if (dtypes->all) {
      out.dtype = *dtypes->all;
      out.dtype_from = DTypeFrom::ProvidedForAll;
      return out;
    }
    if (auto it = dtypes->by_index.find(col.absolute_index); it != dtypes->by_index.end()) {
      out.dtype = it->second;
      out.dtype_from = DTypeFrom::ProvidedByIndex;
      return out;
    }
    if (auto it = dtypes->by_name.find(out.name); it != dtypes->by_name.end()) {
      out.dtype = it->second;
      out.dtype_from = DTypeFrom::ProvidedByName;
      return out;
    }
  }
  // The guess reads cells by col.index, which is checked against the range's width, whereas
  // by_index is keyed by absolute_index. The two must not be swapped.
  auto guessed = guess_column_dtype(range, sample_begin, sample_end, col.index, coercion, whitespace_as_null);
  if (!guessed) return err(std::move(guessed).error().with_context("could not determine dtype for column " + out.name));
  out.dtype = *guessed;
  return out;
}

std::optional<DType> full_column_dtype(const Range& range, std::uint64_t column, const RowSelection& rows,
                                       bool whitespace_as_null) {
  DTypeSet set;
  rows.for_each_stored(range, column, [&](std::uint64_t, std::uint64_t, const Cell& cell) {
    if (auto d = guess_cell_dtype(range, cell, whitespace_as_null)) set.add(*d);
  });
  set.remove(DType::Null);
  if (set.empty()) return std::nullopt;
  if (auto winner = coerce_dtype_set(set)) return *winner;
  // A mix without a winner, such as {Int, Duration}, gives String here, where guess_column_dtype
  // returns an error.
  return DType::String;
}

}  // namespace movir::reading
