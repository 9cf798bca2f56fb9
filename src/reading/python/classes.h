// The reading API's Python classes as the other python/ modules of the wing
// need them: the reader record behind _ExcelReader and constructors of the
// small value classes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bind/core.h"
#include "bind/types.h"
#include "reading/dtype.h"
#include "formats/reader.h"
#include "reading/batch.h"
#include "reading/selection.h"

namespace movir::reading::py {

// The record an _ExcelReader owns: the sheets as listed when opened, the
// path (or "bytes") and the opened workbook.
struct ExcelReaderRecord {
  std::vector<formats::SheetInfo> sheets;
  std::string source;
  formats::OpenedWorkbook workbook;
};

// The _ExcelReader type and its instances' records (null with an error set).
bind::Instance<ExcelReaderRecord>* check_reader(PyObject* self);
PyTypeObject* excel_reader_type();

// _ExcelReader.load_sheet and load_table.
PyObject* load_sheet_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* load_table_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// New instances; null with an error set.
PyObject* new_column_info_no_dtype(const ColumnInfoNoDtype& c);
PyObject* new_column_info(const ColumnInfo& c);
PyObject* new_defined_name(const formats::DefinedNameText& n);

// The record of an _ExcelSheet or _ExcelTable: the selection and what names
// it, with the caches its getters fill.
struct LoadedRecord {
  Selection sel;
  std::string name;        // sheet name, or table name
  std::string sheet_name;  // tables: the table's sheet
  formats::SheetVisible visible = formats::SheetVisible::Visible;
  std::optional<std::uint64_t> width, height, total_height;
  std::optional<std::vector<ColumnInfo>> available;
};
PyObject* new_excel_sheet(std::unique_ptr<LoadedRecord> rec);
// The record's batch as a pyarrow RecordBatch, its promotions issued as
// UserWarnings; null with an exception set.
PyObject* sheet_to_arrow(LoadedRecord& rec);
PyObject* new_cell_errors(std::vector<CellError> errors);
PyObject* table_to_arrow(LoadedRecord& rec);
PyObject* new_excel_table(std::unique_ptr<LoadedRecord> rec);

}  // namespace movir::reading::py
