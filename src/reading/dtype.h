// Column dtypes: the vocabulary (DType, DTypeFrom, the dtypes and
// dtype_coercion keywords as parsed), ColumnInfo, and the guessing of a
// column's dtype from its cells with the coercion of mixed samples.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "formats/cell.h"
#include "reading/column_info.h"
#include "reading/rowwindow.h"
#include "util/result.h"

namespace movir::reading {

enum class DType : std::uint8_t { Null = 0, Int, Float, String, Bool, DateTime, Date, Duration };
inline constexpr int kDTypeCount = 8;

enum class DTypeFrom : std::uint8_t { ProvidedForAll = 0, ProvidedByIndex, ProvidedByName, Guessed };

enum class DTypeCoercion : std::uint8_t { Coerce = 0, Strict = 1 };

// "null", "int", ... as Python sees them; the debug names "Null", "Int", ...
std::string_view dtype_text(DType d);
std::string_view dtype_debug(DType d);
std::string_view dtype_from_text(DTypeFrom f);

// Exact, case-sensitive; InvalidParameters "unsupported dtype: \"...\"".
Result<DType, ModuleError> parse_dtype(std::string_view text);
std::optional<DTypeFrom> parse_dtype_from(std::string_view text);
// "coerce" or "strict"; InvalidParameters "unsupported dtype_coercion: \"...\"".
Result<DTypeCoercion, ModuleError> parse_dtype_coercion(std::string_view text);

// The dtypes keyword: one dtype for every column, or per column number and
// per name (a later key replaces an earlier equal one).
struct DTypes {
  std::optional<DType> all;
  std::map<std::uint64_t, DType> by_index;
  std::map<std::string, DType> by_name;
};

struct ColumnInfo {
  std::string name;
  std::uint64_t index = 0;
  std::uint64_t absolute_index = 0;
  ColumnNameFrom column_name_from = ColumnNameFrom::Generated;
  DType dtype = DType::Null;
  DTypeFrom dtype_from = DTypeFrom::Guessed;
  bool operator==(const ColumnInfo&) const = default;
};

// A small set of dtypes, one bit each.
class DTypeSet {
 public:
  constexpr DTypeSet() = default;
  constexpr DTypeSet(std::initializer_list<DType> ds) {
    for (DType d : ds) add(d);
  }
  constexpr void add(DType d) { bits_ |= static_cast<std::uint8_t>(1u << static_cast<int>(d)); }
  constexpr void remove(DType d) { bits_ &= static_cast<std::uint8_t>(~(1u << static_cast<int>(d))); }
  constexpr bool contains(DType d) const { return bits_ >> static_cast<int>(d) & 1u; }
  constexpr bool subset_of(DTypeSet o) const { return (bits_ & ~o.bits_) == 0; }
  constexpr bool empty() const { return bits_ == 0; }
  int size() const { return __builtin_popcount(bits_); }
  // "{Int, Float}": the debug names in code order.
  std::string debug() const;

 private:
  std::uint8_t bits_ = 0;
};

// The dtype of one cell; TabuloCell for "#NAME?" and "#DATA!" errors.
Result<DType, ModuleError> guess_cell_dtype(const formats::Range& range, const formats::Cell& cell,
                                            bool whitespace_as_null);

// The winner of a mixed set: one member; all in the int set (int, boolean):
// int; in the float set (+ float): float; in the string set (+ string,
// datetime, date): string; otherwise none.
std::optional<DType> coerce_dtype_set(DTypeSet set);

// Whether a cell whose own dtype is `cell` fits a column whose dtype was
// guessed as `column`. Only int, float and boolean columns can misfit: int
// holds int and boolean cells, float also floats, boolean only booleans.
// Null cells always fit.
bool guessed_dtype_fits(DType column, DType cell);

// Guesses from the sample rows [sample_begin, sample_end) of one column.
Result<DType, ModuleError> guess_column_dtype(const formats::Range& range, std::uint64_t sample_begin,
                                              std::uint64_t sample_end, std::uint64_t column, DTypeCoercion coercion,
                                              bool whitespace_as_null);

// The column's dtype from the dtypes keyword, else guessed from the sample.
// The column is taken by value: a caller done with it moves its name in.
Result<ColumnInfo, ModuleError> column_dtype(ColumnInfoNoDtype col, const DTypes* dtypes,
                                             const formats::Range& range, std::uint64_t sample_begin,
                                             std::uint64_t sample_end, DTypeCoercion coercion, bool whitespace_as_null);

// The dtype of every selected row of a column (cells that cannot be guessed
// are passed over); none when only nulls are found.
std::optional<DType> full_column_dtype(const formats::Range& range, std::uint64_t column, const RowSelection& rows,
                                       bool whitespace_as_null);

// The log target of the fallback-to-string warning. It names the Python logger
// ("movir.types.dtype") that users configure, so it stays as it is.
inline constexpr std::string_view kDtypeLogTarget = "movir::types::dtype";

// Whether an ISO 8601 text reads as a full date and time.
bool is_iso_date_time(std::string_view text);

}  // namespace movir::reading
