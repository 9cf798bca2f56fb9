// read_excel and the _ExcelReader class: opening a workbook from a path or
// bytes, and the listings of its sheets, tables and defined names.
#include <memory>
#include <string>

#include "bind/args.h"
#include "bind/registry.h"
#include "error/python/exceptions.h"
#include "reading/excelreader.h"
#include "reading/python/classes.h"

namespace movir::reading::py {

using namespace movir::formats;

using bind::Ref;

namespace {

// These are declared ahead of reader_type because its ClassDef takes the tables' addresses, while
// the functions behind them need reader_type to check self.
PyObject* reader_repr(PyObject* self);
extern PyMethodDef kReaderMethods[];
extern PyGetSetDef kReaderGetset[];
// The unary plus turns the captureless lambda into a plain function pointer, which is what the
// cast to a slot's void* needs. nullptr is the value a repr slot returns on failure.
PyType_Slot kReaderSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(+[](PyObject* self) -> PyObject* {
                                 return bind::guarded<PyObject*>(nullptr, [&] { return reader_repr(self); });
                               })},
                              {0, nullptr}};

bind::ClassType<ExcelReaderRecord> reader_type(
    bind::ClassDef{"movir._movir._ExcelReader", nullptr, kReaderMethods, kReaderGetset, nullptr, kReaderSlots});

// read_excel_body uses a[0] without a null test, so it relies on bind to refuse a call that leaves
// source out. sheet_name lacks the flag, and table_names_body does test for null.
const bind::Signature kReadExcel{"read_excel", nullptr, {{"source", true}}};
const bind::Signature kTableNames{"table_names", "_ExcelReader", {{"sheet_name"}}};

// Fills a fresh record from a path or a bytes object, then hands it to a new Python object. Until
// the final wrap the unique_ptr owns the record, so an early return frees it.
PyObject* read_excel_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<1> a;
  if (!kReadExcel.bind(args, nargs, kwnames, a.span())) return nullptr;
  PyObject* source = a[0];
  auto record = std::make_unique<ExcelReaderRecord>();
  // Starts out as a placeholder error that each accepted branch overwrites; the remaining branch
  // returns before it is read.
  Result<OpenedWorkbook, ModuleError> opened = err(ModuleError::movir(""));
  if (PyUnicode_Check(source)) {
    if (!bind::arg_path(source, "source", record->source)) return nullptr;
    // The detached open works on the record's own string, not on the Python object it was
    // converted from.
    const std::string& p = record->source;
    opened = bind::detached([&] { return open_by_detected_format(p); });
    if (!opened) return pyerr::raise(std::move(opened).error().with_context("could not load excel file at " + p));
  } else if (PyBytes_Check(source)) {
    // The bytes object cannot change and the caller keeps it alive for the
    // call, so its buffer is read detached and copied once inside.
    const std::string_view bytes(PyBytes_AS_STRING(source), static_cast<std::size_t>(PyBytes_GET_SIZE(source)));
    // Bytes have no path, so this fixed word stands in for one and the repr reads
    // ExcelReader<bytes>.
    record->source = "bytes";
    opened = bind::detached([&] { return open_bytes_by_detected_format(bytes); });
    if (!opened) return pyerr::raise(std::move(opened).error().with_context("could not load excel file for those bytes"));
  } else {
    return pyerr::invalid_parameters("source must be a string or bytes").raise();
  }
  record->workbook = std::move(opened).value();
  // The listing is kept in the record, so sheet_names can answer from it under a shared borrow
  // without calling the workbook.
  record->sheets = record->workbook->sheets();
  return reader_type.wrap(std::move(record));
}

PyObject* reader_repr(PyObject* self) {
  auto* inst = reader_type.check(self);
  if (!inst) return nullptr;
  bind::Borrowed<ExcelReaderRecord> rec;
  if (!rec.shared(inst)) return nullptr;
  return bind::to_py("ExcelReader<" + rec->source + ">").release();
}

PyObject* sheet_names_get(PyObject* self) {
  auto* inst = reader_type.check(self);
  if (!inst) return nullptr;
  bind::Borrowed<ExcelReaderRecord> rec;
  if (!rec.shared(inst)) return nullptr;
  // PyList_New(n) leaves its slots null and PyList_SET_ITEM takes over the reference it is given,
  // hence s.release(). If a conversion fails midway, dropping the half-filled list is fine, since
  // list deallocation skips null slots.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rec->sheets.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < rec->sheets.size(); ++i) {
    Ref s = bind::to_py(rec->sheets[i].name);
    if (!s) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list.release();
}

// Loads the workbook's tables if that has not happened yet, then lists their names, optionally for
// one sheet.
PyObject* table_names_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto* inst = reader_type.check(self);
  if (!inst) return nullptr;
  bind::Borrowed<ExcelReaderRecord> rec;
  // The borrow is exclusive because load_tables works on the shared workbook, and it stays held
  // while that load runs detached.
  if (!rec.exclusive(inst)) return nullptr;
  bind::Bound<1> a;
  if (!kTableNames.bind(args, nargs, kwnames, a.span())) return nullptr;
  std::optional<std::string> sheet;
  // A missing sheet_name and an explicit None both leave the filter unset, so the tables of every
  // sheet are listed.
  if (a[0] && a[0] != Py_None) {
    std::string s;
    if (!bind::arg_str(a[0], "sheet_name", s)) return nullptr;
    sheet = std::move(s);
  }
  WorkbookReader& wb = *rec->workbook;
  if (!wb.has_tables_support())
    return pyerr::raise(ModuleError::movir("Currently only XLSX files are supported for tables"));
  if (!wb.tables_loaded()) {
    auto loaded = bind::detached([&] { return wb.load_tables(); });
    if (!loaded) return pyerr::raise(ModuleError::tabulo(std::move(loaded).error().text));
  }
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& t : wb.tables()) {
    // The match is exact, so a sheet name that no table carries gives an empty list, not an error.
    if (sheet && t.sheet_name != *sheet) continue;
    Ref name = bind::to_py(t.name);
    // The filter makes the final length unknown, so the list grows by appending. PyList_Append
    // takes its own reference, and name drops the local one.
    if (!name || PyList_Append(list.get(), name.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* defined_names_body(PyObject* self) {
  auto* inst = reader_type.check(self);
  if (!inst) return nullptr;
  bind::Borrowed<ExcelReaderRecord> rec;
  if (!rec.exclusive(inst)) return nullptr;
  const auto names = rec->workbook->defined_names();
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < names.size(); ++i) {
    PyObject* item = new_defined_name(names[i]);
    if (!item) return nullptr;
    // The list takes over the reference in item, so it must not be released here as well.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// CPython reads the text up to the "--" line as the method's signature for inspection. The
// defaults written there are documentation only and must be kept in step with the ones the load
// bodies apply.
PyMethodDef kReaderMethods[] = {
    {"table_names", MOVIR_FASTCALL_ENTRY(table_names_body), METH_FASTCALL | METH_KEYWORDS,
     "table_names($self, sheet_name=None)\n--\n\n"},
    {"defined_names", MOVIR_NOARGS_ENTRY(defined_names_body), METH_NOARGS, "defined_names($self)\n--\n\n"},
    {"load_sheet", MOVIR_FASTCALL_ENTRY(load_sheet_body), METH_FASTCALL | METH_KEYWORDS,
     "load_sheet($self, idx_or_name, *, header_row=0, column_names=None, skip_rows=None, n_rows=None, "
     "schema_sample_rows=1000, dtype_coercion=\"coerce\", use_columns=None, dtypes=None, eager=False, "
     "skip_whitespace_tail_rows=False, whitespace_as_null=False)\n--\n\n"},
    {"load_table", MOVIR_FASTCALL_ENTRY(load_table_body), METH_FASTCALL | METH_KEYWORDS,
     "load_table($self, name, *, header_row=0, column_names=None, skip_rows=None, n_rows=None, "
     "schema_sample_rows=1000, dtype_coercion=\"coerce\", use_columns=None, dtypes=None, eager=False, "
     "skip_whitespace_tail_rows=False, whitespace_as_null=False)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes sheet_names read-only from Python.
PyGetSetDef kReaderGetset[] = {
    {"sheet_names", MOVIR_GETTER_ENTRY(sheet_names_get), nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kReadExcelDef = {
    "read_excel", MOVIR_FASTCALL_ENTRY(read_excel_body), METH_FASTCALL | METH_KEYWORDS,
    "read_excel(source)\n--\n\nReads an excel file and returns an object allowing to access its sheets, tables, and a "
    "bit of metadata"};

}  // namespace

// reader_type is local to this source, so other sources reach its type check and type object
// through these two functions.
bind::Instance<ExcelReaderRecord>* check_reader(PyObject* self) { return reader_type.check(self); }

PyTypeObject* excel_reader_type() { return reader_type.get(); }

}  // namespace movir::reading::py

MOVIR_FUNCTION_PROVIDER(read_excel) { return &movir::reading::py::kReadExcelDef; }
MOVIR_CLASS_PROVIDER(_ExcelReader) { return movir::reading::py::excel_reader_type(); }
