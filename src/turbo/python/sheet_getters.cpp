/*
 * Answers the feature calls of the Python sheet object by reading the native sheet record and
 * converting what it holds. with_record checks the object, takes the shared hold and gives the
 * finished reference to the caller; slot_or_none sends a filled slot through its converter and
 * turns an empty one into None. Formulas, cell errors and comments take another path: a record
 * batch is built inside bind::detached and hand_over passes it to pyarrow. The formulas batch is
 * also kept on the record, so a later call can skip the build.
 */
#include "turbo/python/sheet_getters.h"

#include <optional>
#include <utility>

#include "bind/types.h"
#include "data/python/arrow.h"
#include "error/python/exceptions.h"
#include "turbo/loadslots.h"
#include "turbo/python/records.h"
#include "turbo/python/sheet_dicts.h"
#include "turbo/scan/sheet_batches.h"
#include "turbo/scan/values.h"

namespace movir::turbo::py {

namespace {

// Runs `build(record)` on a shared hold of the sheet; the hold ends on every
// way out.
template <class F>
PyObject* with_record(PyObject* self, F&& build) {
  // A failed type check or a refused hold returns null before the record is touched.
  auto* inst = turbo_sheet_type().check(self);
  if (!inst) return nullptr;
  // Declared ahead of the build so that it outlives it: the references and pointers that the
  // callbacks take into the record are good only while this hold lasts.
  bind::Borrowed<TurboSheetRecord> rec;
  if (!rec.shared(inst)) return nullptr;
  // release() gives up ownership to the Python caller. An empty Ref becomes null, which CPython
  // reads as "exception set", so a callback must not return an empty Ref without raising.
  return build(*rec).release();
}

// `fn(*slot)`, or None for a slot the load did not fill.
template <class T, class Fn>
Ref slot_or_none(const std::optional<T>& slot, Fn&& fn) {
  // Only the slot's presence is tested: a filled slot holding an empty vector still goes to `fn`
  // and gives an empty list, not None.
  return slot ? fn(*slot) : bind::none();
}

// Returns an empty Ref so that a caller can raise and leave in one statement.
Ref raise(ModuleError&& e) {
  pyerr::raise(std::move(e));
  return {};
}

// A built batch handed to pyarrow, or its arrow error raised.
Ref hand_over(BatchResult&& built) {
  // There are two places to fail, the native build and the transfer to pyarrow, and each raises
  // its own error. The result is moved from, so a caller that still needs the batch must use it
  // before this call.
  if (!built) return raise(std::move(built).error());
  auto rb = arrow::py::batch_to_pyarrow(std::move(built).value());
  if (!rb) return raise(std::move(rb).error());
  return std::move(rb).value();
}

}  // namespace

PyObject* sheet_style_table(PyObject* self) {
  // Styles sit on the record itself, not in r.sheet. The same slot serves the named styles and the
  // dxfs of conditional formatting.
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.styles, style_table_to_list); });
}

PyObject* sheet_named_styles(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.styles, named_styles_to_list); });
}

PyObject* sheet_formulas(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) -> Ref {
    if (!r.sheet.formulas) return bind::none();
    // Copies the batch into a new result, because hand_over consumes its argument and the cached
    // batch must stay for later calls.
    if (const arrow::RecordBatch* cached = r.formulas_cache.get()) return hand_over(BatchResult(*cached));
    // Concurrent first calls may each build; the first offer fills the cache
    // and every caller hands over the batch it built (their contents agree).
    const FormulaSet& set = *r.sheet.formulas;
    // The lambda handles native data alone and makes no Python object, as fits work run detached.
    // `set` refers into the record, which the hold in with_record keeps in place meanwhile.
    BatchResult built = bind::detached([&] { return build_formulas_batch(assemble_formula_texts(set)); });
    // Must come before hand_over, which moves the batch out. A failed build is not offered, so the
    // cache stays empty and the next call builds again.
    if (built) r.formulas_cache.offer(built.value());
    return hand_over(std::move(built));
  });
}

PyObject* sheet_cell_errors(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) {
    // Not an optional slot, so there is no None case: a sheet without errors still gives a batch.
    // It is built anew on each call.
    const auto& errors = r.sheet.cell_errors;
    return hand_over(bind::detached([&] { return build_cell_errors_batch(errors); }));
  });
}

PyObject* sheet_tables(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.tables, tables_to_list); });
}

PyObject* sheet_row_dimensions(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) {
    // The lambda is needed because row_dimensions_to_dict is a template, and its bare name could
    // not be deduced as `fn`.
    return slot_or_none(r.sheet.row_dimensions, [](const auto& rows) { return row_dimensions_to_dict(rows); });
  });
}

PyObject* sheet_merges(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.merges, merges_to_list); });
}
PyObject* sheet_hyperlinks(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.hyperlinks, hyperlinks_to_list); });
}
PyObject* sheet_comments(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) -> Ref {
    if (!r.sheet.comments) return bind::none();
    const CommentsPart& part = *r.sheet.comments;
    // Unlike the formulas batch, this one is not cached, so repeated calls repeat the work.
    return hand_over(bind::detached([&] { return build_comments_batch(part); }));
  });
}
PyObject* sheet_comment_authors(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) {
    // Uses the same slot as sheet_comments, so both give None in the same case.
    return slot_or_none(r.sheet.comments, [](const CommentsPart& p) { return strings_to_list(p.authors); });
  });
}
PyObject* sheet_threaded_comments(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) {
    return slot_or_none(r.sheet.threaded_comments, threaded_comments_to_list);
  });
}
PyObject* sheet_legacy_is_mirror(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) {
    // The flag counts only when comments were loaded; without them the answer is False, not None.
    return bind::to_py(r.sheet.comments.has_value() && r.sheet.legacy_is_mirror);
  });
}
PyObject* sheet_charts(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.charts, charts_to_list); });
}
PyObject* sheet_images(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.images, images_to_list); });
}
PyObject* sheet_pivots(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.pivots, pivots_to_list); });
}
PyObject* sheet_column_dimensions(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) {
    return slot_or_none(r.sheet.column_dimensions, column_dimensions_to_list);
  });
}
PyObject* sheet_sheet_format(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.sheet_format, sheet_format_to_dict); });
}
PyObject* sheet_auto_filter(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.auto_filter, auto_filter_to_dict); });
}
PyObject* sheet_sheet_view(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.sheet_view, sheet_view_to_dict); });
}
PyObject* sheet_freeze_panes(PyObject* self) {
  // Hands over the whole optional, since None has two causes here: no sheet view, or a view
  // without a freeze cell.
  return with_record(self, [](TurboSheetRecord& r) { return freeze_panes_of(r.sheet.sheet_view); });
}
PyObject* sheet_protection(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) {
    return slot_or_none(r.sheet.protection, sheet_protection_to_dict);
  });
}
PyObject* sheet_page_setup(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.page_setup, page_setup_to_dict); });
}
PyObject* sheet_page_margins(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.page_margins, page_margins_to_dict); });
}
PyObject* sheet_print_options(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.print_options, print_options_to_dict); });
}
PyObject* sheet_header_footer(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return slot_or_none(r.sheet.header_footer, header_footer_to_dict); });
}
PyObject* sheet_data_validations(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) {
    return slot_or_none(r.sheet.data_validations, data_validations_to_list);
  });
}
PyObject* sheet_conditional_formatting(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) {
    // Null when styles were not loaded. The rules are still returned then, with None as their
    // "dxf".
    const std::vector<Dxf>* dxfs = r.styles ? &r.styles->dxfs : nullptr;
    return slot_or_none(r.sheet.conditional_formatting,
                        [dxfs](const std::vector<CfRule>& rules) { return cf_rules_to_list(rules, dxfs); });
  });
}
PyObject* sheet_code_name(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return val(r.sheet.code_name); });
}
PyObject* sheet_tab_color(PyObject* self) {
  return with_record(self, [](TurboSheetRecord& r) { return val(r.sheet.tab_color); });
}

}  // namespace movir::turbo::py
