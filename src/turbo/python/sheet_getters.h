// The feature members of _TurboSheet: formulas, cell errors and comments as
// pyarrow record batches (the formulas batch built once and cached), the rest
// as lists and dictionaries; a feature the load did not request gives None.
// Each body takes a shared hold on the sheet record for the call.
#pragma once

#include "bind/registry.h"
#include "bind/core.h"

namespace movir::turbo::py {

// Like the other getters here, returns a new reference that the caller owns, or null with a Python
// exception set. The method table at the end wraps each method in MOVIR_NOARGS_ENTRY, since
// CPython calls a METH_NOARGS function with two arguments and these take one.
PyObject* sheet_style_table(PyObject* self);
// Safe to call repeatedly at low cost: once a build has succeeded, later calls reuse the batch
// kept on the sheet record.
PyObject* sheet_formulas(PyObject* self);
// Has no None result, unlike formulas and comments, because the errors are not held in an optional
// slot. The batch is rebuilt on each call.
PyObject* sheet_cell_errors(PyObject* self);
// None and an empty list differ: None means the slot was not filled, an empty list means it was
// filled without ranges. The same holds for the other list getters.
PyObject* sheet_merges(PyObject* self);
PyObject* sheet_hyperlinks(PyObject* self);
// Builds a new batch on each call, so a caller that needs it more than once should keep the
// result.
PyObject* sheet_comments(PyObject* self);
// Reads the author list of the same slot as sheet_comments, so the two are None together.
PyObject* sheet_comment_authors(PyObject* self);
// Reads a slot of its own, not the one behind sheet_comments.
PyObject* sheet_threaded_comments(PyObject* self);
PyObject* sheet_charts(PyObject* self);
// Each call copies the picture bytes again, though placements of one picture within a call share a
// single bytes object. Calling this in a loop is therefore costly for large pictures.
PyObject* sheet_images(PyObject* self);
PyObject* sheet_pivots(PyObject* self);
PyObject* sheet_tables(PyObject* self);
// A dictionary by row number, whereas sheet_column_dimensions gives a list, because a column entry
// spans a range from min to max and has no single key.
PyObject* sheet_row_dimensions(PyObject* self);
PyObject* sheet_column_dimensions(PyObject* self);
PyObject* sheet_sheet_format(PyObject* self);
PyObject* sheet_auto_filter(PyObject* self);
PyObject* sheet_sheet_view(PyObject* self);
// Derived from the sheet view and not stored apart, so None may mean that there is no view or that
// the view has no freeze cell.
PyObject* sheet_freeze_panes(PyObject* self);
PyObject* sheet_protection(PyObject* self);
// The four page getters from here to sheet_header_footer read one slot each, so one may give None
// while another gives a dictionary.
PyObject* sheet_page_setup(PyObject* self);
PyObject* sheet_page_margins(PyObject* self);
PyObject* sheet_print_options(PyObject* self);
PyObject* sheet_header_footer(PyObject* self);
PyObject* sheet_data_validations(PyObject* self);
// Draws on two slots: the rules, and the styles for their "dxf" entries. Without styles the rules
// still come back, with "dxf" as None.
PyObject* sheet_conditional_formatting(PyObject* self);
// Depends on the styles slot, as sheet_style_table does, and has no slot of its own.
PyObject* sheet_named_styles(PyObject* self);
// Properties.
PyObject* sheet_legacy_is_mirror(PyObject* self);
// This and the tab colour are converted directly from a field of the sheet, without going through
// a feature converter.
PyObject* sheet_code_name(PyObject* self);
PyObject* sheet_tab_color(PyObject* self);

// The opening "name($self)", then "--" and a blank line, is the form CPython parses into the text
// signature and strips from the help text. The name must match the entry in the method table, or
// the signature is not recognised. The strings need static storage because a method table keeps
// the pointer and does not copy the text.
inline constexpr const char kStyleTableDoc[] =
    "style_table($self)\n--\n\nResolved cellXfs as a list of dicts (one per xf), or None if styles not loaded.";
inline constexpr const char kNamedStylesDoc[] =
    "named_styles($self)\n--\n\nNamed styles from styles.xml (when styles loaded).";
// The row and col described here are 0-based and leave out the header, while row_dimensions has
// 1-based keys. The two cannot be matched without shifting one of them.
inline constexpr const char kFormulasDoc[] =
    "formulas($self)\n--\n\nSparse formulas as a pyarrow `RecordBatch`; None if not requested.\n\n"
    "Columns: `row` (uint32), `col` (uint32), `kind` (dictionary: \"plain\", \"shared\", \"array\",\n"
    "\"dataTable\"), `text` (utf8), `ref` (utf8, the array range; null for other kinds).\n"
    "`row` and `col` are 0-based data indices with the header row excluded.";
// Promises an empty batch and never mentions None, which agrees with sheet_cell_errors having no
// None branch.
inline constexpr const char kCellErrorsDoc[] =
    "cell_errors($self)\n--\n\nSparse typed error caches (`t=\"e\"`) as a pyarrow `RecordBatch`.\n\n"
    "Columns: `row` (uint32), `col` (uint32), `code` (utf8).\n"
    "Always collected on the value path (empty batch when no error cells).";
inline constexpr const char kTablesDoc[] =
    "tables($self)\n--\n\nTables on this sheet; None if tables not requested.";
// The braces are plain text for the reader. The inner dictionary has five keys: height, hidden,
// outline_level, collapsed and style.
inline constexpr const char kRowDimensionsDoc[] =
    "row_dimensions($self)\n--\n\nExplicitly-set row dimensions as `{row_index: {height, hidden, ...}}` "
    "(1-based keys).";

inline constexpr const char kMergesDoc[] =
    "merges($self)\n--\n\nMerged ranges as A1 strings (`\"A1:B2\"`); None if merges not requested.";
inline constexpr const char kHyperlinksDoc[] =
    "hyperlinks($self)\n--\n\nHyperlinks as dicts; None if not requested.";
inline constexpr const char kCommentsDoc[] =
    "comments($self)\n--\n\nComments as a pyarrow `RecordBatch`; None if not requested.\n\nColumns: `ref` (utf8, the A1 cell), `author` (dictionary), `text` (utf8).";
// The None case follows the comments slot, so requesting comments is what makes this list
// available.
inline constexpr const char kCommentAuthorsDoc[] =
    "comment_authors($self)\n--\n\nComment author list (when comments were requested); else None.";
inline constexpr const char kThreadedCommentsDoc[] =
    "threaded_comments($self)\n--\n\nThreaded comments (Office 2018+); None if comments not requested.";
inline constexpr const char kChartsDoc[] =
    "charts($self)\n--\n\nChart metadata on this sheet; None if charts not requested.";
inline constexpr const char kImagesDoc[] =
    "images($self)\n--\n\nImages on this sheet (bytes + anchor); None if images not requested.";
inline constexpr const char kPivotsDoc[] =
    "pivots($self)\n--\n\nPivot table metadata on this sheet; None if pivots not requested.";
// The min and max named here are the first and last column that one entry covers.
inline constexpr const char kColumnDimensionsDoc[] =
    "column_dimensions($self)\n--\n\nColumn dimensions as list of dicts with min/max/width/hidden/...";
// From here to conditional_formatting the strings hold a signature and no help text. The "--" and
// blank line are still needed: without them CPython would show the signature line as ordinary
// help.
inline constexpr const char kSheetFormatDoc[] = "sheet_format($self)\n--\n\n";
inline constexpr const char kAutoFilterDoc[] = "auto_filter($self)\n--\n\n";
inline constexpr const char kSheetViewDoc[] = "sheet_view($self)\n--\n\n";
inline constexpr const char kFreezePanesDoc[] = "freeze_panes($self)\n--\n\n";
inline constexpr const char kProtectionDoc[] = "protection($self)\n--\n\n";
inline constexpr const char kPageSetupDoc[] = "page_setup($self)\n--\n\n";
inline constexpr const char kPageMarginsDoc[] = "page_margins($self)\n--\n\n";
inline constexpr const char kPrintOptionsDoc[] = "print_options($self)\n--\n\n";
inline constexpr const char kHeaderFooterDoc[] = "header_footer($self)\n--\n\n";
inline constexpr const char kDataValidationsDoc[] = "data_validations($self)\n--\n\n";
inline constexpr const char kConditionalFormattingDoc[] = "conditional_formatting($self)\n--\n\n";
// Has no signature line because it describes a property, which is not called.
inline constexpr const char kLegacyIsMirrorDoc[] =
    "True when legacy comments are Excel mirrors of threaded comments on this sheet.";

}  // namespace movir::turbo::py

// The feature methods in the class's member order, for the _TurboSheet method
// table (after to_arrow and style_indices).
#define MOVIR_TURBO_SHEET_FEATURE_METHODS \
  {"style_table", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_style_table), METH_NOARGS, ::movir::turbo::py::kStyleTableDoc}, \
  {"formulas", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_formulas), METH_NOARGS, ::movir::turbo::py::kFormulasDoc}, \
  {"cell_errors", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_cell_errors), METH_NOARGS, ::movir::turbo::py::kCellErrorsDoc}, \
  {"merges", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_merges), METH_NOARGS, ::movir::turbo::py::kMergesDoc}, \
  {"hyperlinks", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_hyperlinks), METH_NOARGS, ::movir::turbo::py::kHyperlinksDoc}, \
  {"comments", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_comments), METH_NOARGS, ::movir::turbo::py::kCommentsDoc}, \
  {"comment_authors", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_comment_authors), METH_NOARGS, ::movir::turbo::py::kCommentAuthorsDoc}, \
  {"threaded_comments", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_threaded_comments), METH_NOARGS, ::movir::turbo::py::kThreadedCommentsDoc}, \
  {"charts", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_charts), METH_NOARGS, ::movir::turbo::py::kChartsDoc}, \
  {"images", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_images), METH_NOARGS, ::movir::turbo::py::kImagesDoc}, \
  {"pivots", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_pivots), METH_NOARGS, ::movir::turbo::py::kPivotsDoc}, \
  {"tables", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_tables), METH_NOARGS, ::movir::turbo::py::kTablesDoc}, \
  {"row_dimensions", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_row_dimensions), METH_NOARGS, ::movir::turbo::py::kRowDimensionsDoc}, \
  {"column_dimensions", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_column_dimensions), METH_NOARGS, ::movir::turbo::py::kColumnDimensionsDoc}, \
  {"sheet_format", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_sheet_format), METH_NOARGS, ::movir::turbo::py::kSheetFormatDoc}, \
  {"auto_filter", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_auto_filter), METH_NOARGS, ::movir::turbo::py::kAutoFilterDoc}, \
  {"sheet_view", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_sheet_view), METH_NOARGS, ::movir::turbo::py::kSheetViewDoc}, \
  {"freeze_panes", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_freeze_panes), METH_NOARGS, ::movir::turbo::py::kFreezePanesDoc}, \
  {"protection", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_protection), METH_NOARGS, ::movir::turbo::py::kProtectionDoc}, \
  {"page_setup", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_page_setup), METH_NOARGS, ::movir::turbo::py::kPageSetupDoc}, \
  {"page_margins", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_page_margins), METH_NOARGS, ::movir::turbo::py::kPageMarginsDoc}, \
  {"print_options", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_print_options), METH_NOARGS, ::movir::turbo::py::kPrintOptionsDoc}, \
  {"header_footer", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_header_footer), METH_NOARGS, ::movir::turbo::py::kHeaderFooterDoc}, \
  {"data_validations", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_data_validations), METH_NOARGS, ::movir::turbo::py::kDataValidationsDoc}, \
  {"conditional_formatting", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_conditional_formatting), METH_NOARGS, ::movir::turbo::py::kConditionalFormattingDoc}, \
  {"named_styles", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_named_styles), METH_NOARGS, ::movir::turbo::py::kNamedStylesDoc}
