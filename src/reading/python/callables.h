// Python callables given as use_columns or skip_rows, behind the native
// interfaces that the selection code calls. Each takes the interpreter lock
// itself, so it may be called detached.
#pragma once

#include <memory>

#include "bind/core.h"
#include "reading/column_info.h"
#include "reading/rowwindow.h"

namespace movir::reading::py {

std::shared_ptr<const ColumnPicker> python_column_picker(PyObject* callable);
std::shared_ptr<const RowFilter> python_row_filter(PyObject* callable);

}  // namespace movir::reading::py
