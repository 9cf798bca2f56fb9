#include "turbo/python/sheet_getters.h"

#include <optional>
#include <utility>

#include "bind/types.h"
#include "data/python/arrow.h"
#include "error/python/exceptions.h"
#include "turbo/python/records.h"
#include "turbo/python/sheet_dicts.h"
#include "turbo/sheet_batches.h"
#include "turbo/values.h"

namespace movir::turbo::py {

namespace {

// Runs `build(record)` on a shared hold of the sheet; the hold ends on every
// way out.
template <class F>
PyObject* with_record(PyObject* self, F&& build) {
  auto* inst = turbo_sheet_type().check(self);
  if (!inst) return nullptr;
  bind::Borrowed<TurboSheetRecord> rec;
  if (!rec.shared(inst)) return nullptr;
  return build(*rec).release();
}

// `fn(*slot)`, or None for a slot the load did not fill.
template <class T, class Fn>
Ref slot_or_none(const std::optional<T>& slot, Fn&& fn) {
  return slot ? fn(*slot) : bind::none();
}

Ref raise(ModuleError&& e) {
  pyerr::raise(std::move(e));
  return {};
}

// A built batch handed to pyarrow, or its arrow error raised.
Ref hand_over(BatchResult&& built) {
  if (!built) return raise(std::move(built).error());
  auto rb = arrow::py::batch_to_pyarrow(std::move(built).value());
  if (!rb) return raise(std::move(rb).error());
  return std::move(rb).value();
}

}  // namespace

PyObject* sheet_style_table(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.styles, style_table_to_list); });
}

PyObject* sheet_named_styles(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.styles, named_styles_to_list); });
}

PyObject* sheet_formulas(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) -> Ref {
    if (!r.sheet.formulas) return bind::none();
    if (const arrow::RecordBatch* cached = r.formulas_cache.get()) return hand_over(BatchResult(*cached));
    // Concurrent first calls may each build; the first offer fills the cache
    // and every caller hands over the batch it built (their contents agree).
    const FormulaSet& set = *r.sheet.formulas;
    BatchResult built = bind::detached([&] { return build_formulas_batch(assemble_formula_texts(set)); });
    if (built) r.formulas_cache.offer(built.value());
    return hand_over(std::move(built));
  });
}

PyObject* sheet_cell_errors(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) {
    const auto& errors = r.sheet.cell_errors;
    return hand_over(bind::detached([&] { return build_cell_errors_batch(errors); }));
  });
}

PyObject* sheet_tables(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.tables, tables_to_list); });
}

PyObject* sheet_row_dimensions(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) {
    return slot_or_none(r.sheet.row_dimensions, [](const auto& rows) { return row_dimensions_to_dict(rows); });
  });
}

}  // namespace movir::turbo::py
