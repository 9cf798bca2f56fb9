// The reading API's Python classes as the other python/ modules of the wing
// need them: the reader record behind _ExcelReader and constructors of the
// small value classes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bind/core.h"
#include "bind/types.h"
#include "types/dtype.h"
#include "types/excelreader.h"

namespace movir::types::py {

// The record an _ExcelReader owns: the sheets as listed when opened, the
// path (or "bytes") and the opened workbook.
struct ExcelReaderRecord {
  std::vector<SheetInfo> sheets;
  std::string source;
  OpenedWorkbook workbook;
};

// The _ExcelReader type and its instances' records (null with an error set).
bind::Instance<ExcelReaderRecord>* check_reader(PyObject* self);
PyTypeObject* excel_reader_type();

// New instances; null with an error set.
PyObject* new_column_info_no_dtype(const ColumnInfoNoDtype& c);
PyObject* new_column_info(const ColumnInfo& c);
PyObject* new_defined_name(const DefinedNameText& n);

}  // namespace movir::types::py
