// Python entry of repair: repair_excel.
#include <string>

#include "bind/args.h"
#include "bind/registry.h"
#include "error/python/exceptions.h"
#include "turbo/python/pyvalues.h"
#include "validate/python/report.h"
#include "validate/repair.h"
#include "write/filewrite.h"

namespace movir::validate::py {

using bind::Ref;

namespace {

// A null value stands for a conversion that failed, so callers can pass the result of to_py
// unchecked. PyDict_SetItemString takes its own reference; the one held by value is released on
// return.
bool put_item(const Ref& dict, const char* key, Ref value) {
  return value && PyDict_SetItemString(dict.get(), key, value.get()) == 0;
}

// The chain of || stops at the first failure and returns an empty Ref; the half-filled dict is
// released with d.
Ref action_to_dict(const RepairAction& a) {
  Ref d = Ref::steal(PyDict_New());
  if (!d || !put_item(d, "code", bind::to_py(finding_code_text(a.code))) ||
      !put_item(d, "severity", bind::to_py(severity_text(a.severity))) || !put_item(d, "part", bind::to_py(a.part)) ||
      !put_item(d, "description", bind::to_py(a.description)) || !put_item(d, "before", bind::to_py(a.before)) ||
      !put_item(d, "after", bind::to_py(a.after)))
    return {};
  return d;
}

// Compares with case, so "Error" gives nullopt, which repair_excel_body turns into a ValueError.
std::optional<Severity> severity_from_text(std::string_view text) {
  if (text == "info") return Severity::Info;
  if (text == "warning") return Severity::Warning;
  if (text == "error") return Severity::Error;
  return std::nullopt;
}

// The order of the names fixes the indexes a[0] to a[2] used in the body, and the flag tells
// whether the argument is required.
const bind::Signature kRepair{"repair_excel", nullptr, {{"path", true}, {"out_path", true}, {"severity", false}}};

PyObject* repair_excel_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<3> a;
  if (!kRepair.bind(args, nargs, kwnames, a.span())) return nullptr;
  // The default severity is repeated in the signature text of the docstring below; the two must be
  // changed together.
  std::string path, out_path, severity_text_arg = "warning";
  if (!bind::arg_str(a[0], "path", path) || !bind::arg_path(a[1], "out_path", out_path)) return nullptr;
  // A null slot means that severity was not passed, and the default stays.
  if (a[2] != nullptr && !bind::arg_str(a[2], "severity", severity_text_arg)) return nullptr;
  const auto threshold = severity_from_text(severity_text_arg);
  // An unknown severity is refused here, before any file is read or written.
  if (!threshold) {
    const std::string text = "severity must be 'error' | 'warning' | 'info', got " + bind::quoted(severity_text_arg);
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return nullptr;
  }
  // The lambda uses only C++ values. Arguments are converted before it and the result after it, so
  // no Python object is touched inside.
  auto result = bind::detached([&] { return repair_workbook(path, out_path, *threshold); });
  if (!result) {
    // Only the write of the copy fails.
    return pyerr::file_error_to_pyerr(std::move(result).error(), write::describe_unwritable_file(out_path)).raise();
  }
  Ref d = Ref::steal(PyDict_New());
  if (!d || !put_item(d, "wrote_output", bind::to_py(result->wrote_output)) ||
      !put_item(d, "report", report_to_dict(result->report)) ||
      !put_item(d, "actions", turbo::py::list_of(result->actions, action_to_dict)))
    return nullptr;
  // Hands the reference to the caller; on the failure path above, d releases it instead.
  return d.release();
}

}  // namespace

}  // namespace movir::validate::py

MOVIR_FUNCTION_PROVIDER(repair_excel) {
  // Static because Python keeps the pointer to a PyMethodDef for as long as the function object
  // lives. The flags must suit the body's signature with its argument array, count and kwnames.
  // Python reads the docstring's first line, up to the "--" line, as the text signature.
  static PyMethodDef def{
      "repair_excel", MOVIR_FASTCALL_ENTRY(movir::validate::py::repair_excel_body),
      METH_FASTCALL | METH_KEYWORDS,
      "repair_excel(path, out_path, severity=\"warning\")\n--\n\n"
      "Repair an Excel file conservatively, writing a corrected copy to `out_path`.\n\n"
      "`severity` opts into repairs for findings at that severity or above: \"error\"\n"
      "repairs only errors, \"info\" everything repairable. The source file is never\n"
      "modified; `out_path` is replaced only once the whole copy is written.\n"
      "Returns {wrote_output, report, actions}: the validation report of the input\n"
      "and one {code, severity, part, description, before, after} per repair,\n"
      "findings the report does not list included. A non-package input\n"
      "(encrypted / legacy / not a spreadsheet / unreadable) writes nothing and\n"
      "returns wrote_output False.\n\n"
      "Where the zip's central directory disagrees with its local file headers,\n"
      "the entries are taken from the side that checks out (the local headers\n"
      "first), or nothing is written. An entry copied as stored whose CRC-32 is\n"
      "wrong but whose data inflates is written with the CRC-32 of its data. A\n"
      "copy that would have more errors than the input is never written:\n"
      "wrote_output is False and one action with code \"repair_refused\" says why."};
  return &def;
}
