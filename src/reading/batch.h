// A selection's record batch: its columns converted in selection order, a
// guessed column that does not fit read again with the whole column's dtype
// (recorded as a promotion of the calling thread) or refused under strict
// coercion; and the schema a selection promises.
#pragma once

#include <string>
#include <vector>

#include "data/arrow.h"
#include "error/error.h"
#include "formats/cell.h"
#include "reading/dtype.h"
#include "reading/rowwindow.h"
#include "util/result.h"

namespace movir::reading {

struct DtypePromotion {
  std::string column;
  DType inferred = DType::Null;
  DType used = DType::Null;
};

// Empties the calling thread's promotion list first, then fills it.
Result<arrow::RecordBatch, ModuleError> build_record_batch(const std::vector<ColumnInfo>& columns,
                                                           const formats::Range& range, const RowSelection& rows,
                                                           bool whitespace_as_null, bool strict);

// The calling thread's promotions, taken (the list is left empty).
std::vector<DtypePromotion> take_dtype_promotions();

// The text of one promotion's warning, for a label such as `sheet "S"`.
std::string promotion_text(const DtypePromotion& p, std::string_view label);

struct CellError {
  std::uint64_t row = 0;     // within the range
  std::uint64_t column = 0;  // the column's index within the range
  std::uint64_t row_offset = 0;
  std::string detail;
};

// Rows [first, end) with every column's own dtype (no promotion, no
// warnings); each present cell without a value for its dtype becomes null
// and a CellError.
Result<std::pair<arrow::RecordBatch, std::vector<CellError>>, ModuleError> build_record_batch_with_errors(
    const std::vector<ColumnInfo>& columns, const formats::Range& range, std::uint64_t first, std::uint64_t end,
    bool whitespace_as_null);

// Every field nullable, typed by the column's dtype.
arrow::Schema selection_schema(const std::vector<ColumnInfo>& columns);

}  // namespace movir::reading
