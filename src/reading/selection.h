// What one load_sheet or load_table call decides: the converted keywords,
// the range, how its columns are named, the selected columns with their
// dtypes and the row window. Built once per load and owned by the sheet or
// table object afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "formats/cell.h"
#include "formats/reader.h"
#include "reading/column_info.h"
#include "reading/dtype.h"
#include "reading/rowwindow.h"
#include "util/result.h"

namespace movir::reading {

// The keywords of one load, as converted.
struct LoadOptions {
  std::optional<std::uint64_t> header_row = 0;
  std::optional<std::vector<std::string>> column_names;
  SkipRows skip_rows;
  std::optional<std::uint64_t> n_rows;
  std::optional<std::uint64_t> schema_sample_rows = 1000;
  DTypeCoercion dtype_coercion = DTypeCoercion::Coerce;
  UseColumns use_columns;
  std::optional<DTypes> dtypes;
  bool skip_whitespace_tail_rows = false;
  bool whitespace_as_null = false;
};

struct Selection {
  formats::Range range;
  LoadOptions options;
  HeaderMode header;
  std::uint64_t header_rows = 0;  // h: rows before the data that the header takes
  std::uint64_t limit = 0;        // L
  std::vector<ColumnInfo> columns;

  // O: the header rows plus a count skip_rows.
  std::uint64_t offset() const;
  std::optional<std::uint64_t> header_row_in_range() const;
};

// Where the reader should start a sheet's range for these keywords: exactly
// at header_row (0 when None) when skip_rows is given or header_row > 0,
// else at the first filled row.
formats::HeaderSetting sheet_header_setting(const LoadOptions& opts);

Result<Selection, ModuleError> build_sheet_selection(formats::Range range, LoadOptions opts);
Result<Selection, ModuleError> build_table_selection(formats::TableData table, LoadOptions opts);

// For a table read without a header row: the declared names of the columns
// `use_columns` picks and the list of their sheet column numbers.
Result<std::pair<std::vector<std::string>, UseColumns>, ModuleError> prepare_table_use_columns(
    const formats::TableData& table, const UseColumns& use);

}  // namespace movir::reading
