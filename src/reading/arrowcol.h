// One selected column of a range as one Arrow array of its dtype, over the
// selected rows, with the flag that a guessed column holds values that do
// not fit its dtype. Also the text form of cells in string columns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "data/arrow.h"
#include "formats/cell.h"
#include "reading/dtype.h"
#include "reading/rowwindow.h"

namespace movir::reading {

struct BuiltColumn {
  arrow::ArrayPtr array;
  bool misfit = false;
};

// A zero-filled buffer for the columns of one batch that hold no value,
// made on first need and shared by all of them.
class SharedZeros {
 public:
  explicit SharedZeros(std::int64_t rows) : rows_(rows) {}
  Result<arrow::BufferPtr, std::string> get();

 private:
  std::int64_t rows_;
  arrow::BufferPtr zeros_;
};

// Fails only when the Arrow layer refuses the array (text past 2 GiB). With
// `zeros` (sized for the selection's rows), a column without a cell in the
// selected rows is built over that shared buffer. With `unreadable`, the
// rows of present, non-empty cells that have no value for the dtype are
// listed there.
Result<BuiltColumn, std::string> build_arrow_column(DType dtype, const formats::Range& range, std::uint64_t column,
                                                    const RowSelection& rows, bool whitespace_as_null, bool guessed,
                                                    SharedZeros* zeros = nullptr,
                                                    std::vector<std::uint64_t>* unreadable = nullptr);

// The bytes of text a string column of these rows holds, known before it is
// built (stored texts counted as stored; blank texts left out with
// `whitespace_as_null`), so that a column past what an Arrow string array
// holds is refused without building it.
std::uint64_t string_column_bytes(const formats::Range& range, std::uint64_t column, const RowSelection& rows,
                                  bool whitespace_as_null);

// The reader's debug form of a cell: Int(5), Float(1.0), String("a"),
// Error(Div0), Empty, ...
std::string cell_debug(const formats::Range& range, const formats::Cell& c);

// The Arrow type of a dtype, and a column's field (always nullable).
arrow::DataType dtype_to_arrow(DType d);
arrow::Field dtype_to_field(const ColumnInfo& c);

// Fixed notation with nine fraction digits, trailing zeros and point removed.
std::string float_to_text(double x);
// The text of a cell in a string column; absent for errors, empty cells,
// ISO durations and date-times that cannot be read. `scratch` holds texts
// that are made rather than borrowed.
std::optional<std::string_view> cell_to_text(const formats::Range& range, const formats::Cell& c, std::string& scratch);

// The readings of one cell for each dtype; absent when the cell has none.
std::optional<std::int64_t> int_reading(const formats::Range& range, const formats::Cell& c);
std::optional<double> float_reading(const formats::Range& range, const formats::Cell& c);
std::optional<bool> bool_reading(const formats::Cell& c);
std::optional<std::int64_t> datetime_reading(const formats::Range& range, const formats::Cell& c);  // ms from 1970
std::optional<std::int32_t> date_reading(const formats::Range& range, const formats::Cell& c);      // days from 1970
std::optional<std::int64_t> duration_reading(const formats::Range& range, const formats::Cell& c);  // ms

}  // namespace movir::reading
