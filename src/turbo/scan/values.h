// The value columns of a loaded sheet: one Arrow array per column built from
// the merged scan, the cell-format index arrays and the formula records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/arrow.h"
#include "ooxml/error.h"
#include "turbo/scan/scan.h"
#include "util/result.h"

namespace movir::turbo {

struct ValueColumns {
  // Shared with the scan's header texts (valid UTF-8 as they stand; else
  // their repaired copies, one per distinct text).
  std::vector<SharedText> column_names;
  std::vector<arrow::ArrayPtr> arrays;
  std::vector<TypedCellError> cell_errors;
  std::optional<std::vector<arrow::ArrayPtr>> style_ids;  // uint32, no nulls
  std::optional<FormulaSet> formulas;
  std::uint64_t nrows = 0;
  std::uint64_t ncols = 0;
};

// Consumes the scan. Number columns become float64, text columns
// dictionary<int32, utf8> over one values array shared by the sheet, mixed
// columns utf8 (numbers written as text), empty columns all-null float64.
// Fails with Arrow when the distinct strings or one mixed column would pass
// `string_limit` bytes (the 32-bit offsets of Arrow strings).
Result<ValueColumns, ooxml::TurboError> build_values_batch(SheetScan&& scan,
                                                           std::int64_t string_limit = arrow::kMaxStringBytes);

// Sets the shift of every shared record from its group's master (the last
// anchor of its si); records without a master keep (0, 0).
void resolve_shared_offsets(FormulaSet& set);

// An empty formula set.
FormulaSet new_formula_set();

// One formula as handed to Python.
struct FormulaEntry {
  std::string text;
  std::string_view kind;  // "plain", "shared", "array", "dataTable"
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::optional<std::string> ref;  // array records: the range in A1
};

// The text of every record, in record order: shared children translated
// from their master's text, in parallel blocks of 4,096 records.
std::vector<FormulaEntry> assemble_formula_texts(const FormulaSet& set);

}  // namespace movir::turbo
