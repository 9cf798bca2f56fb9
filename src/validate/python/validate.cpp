// Python entry of validation: validate_excel, and the report dictionary it
// returns.
#include <string>

#include "bind/args.h"
#include "bind/registry.h"
#include "turbo/python/pyvalues.h"
#include "validate/mod.h"
#include "validate/python/report.h"

namespace movir::validate::py {

using bind::Ref;

namespace {

// An empty `value` is a conversion that failed: the test stops before the dictionary is touched,
// and the Python error the conversion set stays pending. PyDict_SetItemString takes its own
// reference, so the one held by `value` is dropped on return.
bool put_item(const Ref& dict, const char* key, Ref value) {
  return value && PyDict_SetItemString(dict.get(), key, value.get()) == 0;
}

Ref finding_to_dict(const Finding& f) {
  Ref d = Ref::steal(PyDict_New());
  // The chain stops at the first item that fails; the half-built dictionary is then released by
  // `d`, and the caller sees an empty Ref.
  if (!d || !put_item(d, "code", bind::to_py(finding_code_text(f.code))) ||
      !put_item(d, "severity", bind::to_py(severity_text(f.severity))) || !put_item(d, "part", bind::to_py(f.part)) ||
      !put_item(d, "location", turbo::py::val(f.location)) || !put_item(d, "message", bind::to_py(f.message)) ||
      !put_item(d, "repairable", bind::to_py(f.repairable)))
    return {};
  return d;
}

}  // namespace

// {valid, errors, warnings, infos, findings}; any finding makes it invalid.
Ref report_to_dict(const ValidationReport& report) {
  Ref d = Ref::steal(PyDict_New());
  // The flag follows the findings, not the error count: a report with one warning gives valid
  // False beside errors 0.
  if (!d || !put_item(d, "valid", bind::to_py(report.findings.empty())) ||
      !put_item(d, "errors", turbo::py::val(report.errors)) ||
      !put_item(d, "warnings", turbo::py::val(report.warnings)) ||
      !put_item(d, "infos", turbo::py::val(report.infos)) ||
      !put_item(d, "findings", turbo::py::list_of(report.findings, finding_to_dict)))
    return {};
  return d;
}

namespace {

const bind::Signature kValidate{"validate_excel", nullptr, {{"path", true}}};

PyObject* validate_excel_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<1> a;
  if (!kValidate.bind(args, nargs, kwnames, a.span())) return nullptr;
  std::string path;
  if (!bind::arg_str(a[0], "path", path)) return nullptr;
  // The lambda works on the C++ string and touches no Python object; the dictionary is built after
  // `detached` has returned.
  const ValidationReport report = bind::detached([&] { return validate_workbook(path); });
  // Hands the reference to the interpreter. A failed conversion gives a null pointer here, with
  // its error already set.
  return report_to_dict(report).release();
}

}  // namespace

}  // namespace movir::validate::py

MOVIR_FUNCTION_PROVIDER(validate_excel) {
  // Static because a Python function object keeps a pointer to its PyMethodDef instead of copying
  // it.
  static PyMethodDef def{
      "validate_excel", MOVIR_FASTCALL_ENTRY(movir::validate::py::validate_excel_body),
      METH_FASTCALL | METH_KEYWORDS,
      "validate_excel(path)\n--\n\n"
      "Validate an Excel file and return a structured report.\n\n"
      "Never raises for a bad input: a missing file, an encrypted workbook, a\n"
      "legacy .xls, a non-zip, or a valid zip that is not OOXML all come back\n"
      "as findings with distinct codes, a path holding a NUL byte among them.\n"
      "Returns {valid, errors, warnings, infos,\n"
      "findings}, each finding {code, severity, part, location, message, repairable}.\n\n"
      "At most 1,000 findings of one code and severity are listed for one part;\n"
      "the ones after them are counted in errors, warnings and infos, and one\n"
      "more finding of that code (not counted) says how many were left out.\n\n"
      "An .xlsb or .ods file gives one warning that validation does not check it."};
  return &def;
}
