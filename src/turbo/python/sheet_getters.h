// The feature members of _TurboSheet: formulas, cell errors and comments as
// pyarrow record batches (the formulas batch built once and cached), the rest
// as lists and dictionaries; a feature the load did not request gives None.
// Each body takes a shared hold on the sheet record for the call.
#pragma once

#include "bind/registry.h"
#include "bind/core.h"

namespace movir::turbo::py {

PyObject* sheet_style_table(PyObject* self);
PyObject* sheet_named_styles(PyObject* self);
PyObject* sheet_formulas(PyObject* self);
PyObject* sheet_cell_errors(PyObject* self);
PyObject* sheet_tables(PyObject* self);
PyObject* sheet_row_dimensions(PyObject* self);

inline constexpr const char kStyleTableDoc[] =
    "style_table($self)\n--\n\nResolved cellXfs as a list of dicts (one per xf), or None if styles not loaded.";
inline constexpr const char kNamedStylesDoc[] =
    "named_styles($self)\n--\n\nNamed styles from styles.xml (when styles loaded).";
inline constexpr const char kFormulasDoc[] =
    "formulas($self)\n--\n\nSparse formulas as a pyarrow `RecordBatch`; None if not requested.\n\n"
    "Columns: `row` (uint32), `col` (uint32), `kind` (dictionary: \"plain\", \"shared\", \"array\",\n"
    "\"dataTable\"), `text` (utf8), `ref` (utf8, the array range; null for other kinds).\n"
    "`row` and `col` are 0-based data indices with the header row excluded.";
inline constexpr const char kCellErrorsDoc[] =
    "cell_errors($self)\n--\n\nSparse typed error caches (`t=\"e\"`) as a pyarrow `RecordBatch`.\n\n"
    "Columns: `row` (uint32), `col` (uint32), `code` (utf8).\n"
    "Always collected on the value path (empty batch when no error cells).";
inline constexpr const char kTablesDoc[] =
    "tables($self)\n--\n\nTables on this sheet; None if tables not requested.";
inline constexpr const char kRowDimensionsDoc[] =
    "row_dimensions($self)\n--\n\nExplicitly-set row dimensions as `{row_index: {height, hidden, ...}}` "
    "(1-based keys).";

}  // namespace movir::turbo::py

// The feature methods in the class's member order, for the _TurboSheet method
// table (after to_arrow and style_indices).
#define MOVIR_TURBO_SHEET_FEATURE_METHODS                                                                       \
  {"style_table", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_style_table), METH_NOARGS,                       \
   ::movir::turbo::py::kStyleTableDoc},                                                                         \
      {"formulas", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_formulas), METH_NOARGS,                         \
       ::movir::turbo::py::kFormulasDoc},                                                                       \
      {"cell_errors", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_cell_errors), METH_NOARGS,                   \
       ::movir::turbo::py::kCellErrorsDoc},                                                                     \
      {"tables", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_tables), METH_NOARGS,                             \
       ::movir::turbo::py::kTablesDoc},                                                                         \
      {"row_dimensions", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_row_dimensions), METH_NOARGS,             \
       ::movir::turbo::py::kRowDimensionsDoc},                                                                  \
      {"named_styles", MOVIR_NOARGS_ENTRY(::movir::turbo::py::sheet_named_styles), METH_NOARGS,                 \
       ::movir::turbo::py::kNamedStylesDoc}
