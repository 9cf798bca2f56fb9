// Python entries of the workbook diffs: part changes from the stored CRC-32
// values, and cell changes of the worksheets among them.
#include <string>
#include <utility>
#include <vector>

#include "bind/args.h"
#include "bind/registry.h"
#include "error/python/exceptions.h"
#include "inventory/diff.h"
#include "inventory/python/glue.h"
#include "turbo/python/pyvalues.h"

namespace movir::inventory::py {

using namespace movir::package;

namespace {

using turbo::py::list_of;
using turbo::py::val;

const bind::Signature kDiffParts{"diff_parts", nullptr, {{"a_path", true}, {"b_path", true}}};
const bind::Signature kDiffWorkbooks{"diff_workbooks", nullptr, {{"a_path", true}, {"b_path", true}}};

// Both paths are checked before either file is touched.
bool bind_paths(const bind::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                std::string& a, std::string& b) {
  // Checks run left to right and stop at the first failure, so a bad a_path is reported even when
  // b_path is bad too. A false return means the callers give nullptr back to Python at once, which
  // needs the exception to be set already.
  bind::Bound<2> bound;
  return sig.bind(args, nargs, kwnames, bound.span()) && bind::arg_path(bound[0], "a_path", a) &&
         bind::arg_path(bound[1], "b_path", b);
}

// Reads a, then b (not after a failure on a), and runs `work` on both. When
// a file cannot be read or is no zip archive, `what_it_is` receives what it
// looks like, naming it: a's when a's is known, as a is read and listed
// first.
template <class F>
auto on_files(const std::string& a, const std::string& b, std::string& what_it_is, F&& work)
    -> decltype(work(std::string_view(), std::string_view())) {
  // Everything in this lambda runs with the interpreter released, so `work` must not touch Python
  // objects. The entries turn its C++ result into dicts afterwards, once the interpreter is held
  // again.
  return bind::detached([&]() -> decltype(work(std::string_view(), std::string_view())) {
    auto ab = read_path(a, what_it_is);
    if (!ab) return err(std::move(ab).error());
    std::string what_b;
    auto bb = read_path(b, what_b);
    // A failure on b must be described by b's text, even if a was readable but already had a text
    // of its own. If both reads succeed, a's text stays unless it is empty.
    if (what_it_is.empty() || !bb) what_it_is = std::move(what_b);
    if (!bb) return err(std::move(bb).error());
    // The views point into ab and bb, which are freed when this lambda returns, so the result of
    // `work` has to own its strings.
    return work(as_text(*ab), as_text(*bb));
  });
}

// An empty Ref reports failure here. `set` turns down an empty value, so a conversion that fails
// inside `val` also ends in that return.
Ref part_changes(const std::vector<PartChange>& parts) {
  return list_of(parts, [](const PartChange& p) {
    Ref d = Ref::steal(PyDict_New());
    if (!d || !set(d.get(), "name", val(p.name)) || !set(d.get(), "kind", val(change_kind_text(p.kind))))
      return Ref();
    return d;
  });
}

// All five keys are present in each dict; a side without text gives None for before or after, so
// callers can index without testing for the key.
Ref cell_change(const CellChange& c) {
  Ref d = Ref::steal(PyDict_New());
  if (!d || !set(d.get(), "sheet", val(c.sheet)) || !set(d.get(), "cell", val(c.cell)) ||
      !set(d.get(), "kind", val(change_kind_text(c.kind))) || !set(d.get(), "before", opt_text(c.before)) ||
      !set(d.get(), "after", opt_text(c.after)))
    return Ref();
  return d;
}

PyObject* diff_parts_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string a, b;
  if (!bind_paths(kDiffParts, args, nargs, kwnames, a, b)) return nullptr;
  std::string what_it_is;
  auto parts = on_files(a, b, what_it_is, diff_central_directories);
  if (!parts) return raise_file_error(std::move(parts).error(), std::move(what_it_is));
  return part_changes(*parts).release();
}

PyObject* diff_workbooks_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string a, b;
  if (!bind_paths(kDiffWorkbooks, args, nargs, kwnames, a, b)) return nullptr;
  std::string what_it_is;
  auto diff = on_files(a, b, what_it_is, diff_workbook_files);
  if (!diff) return raise_file_error(std::move(diff).error(), std::move(what_it_is));
  Ref d = Ref::steal(PyDict_New());
  // part_changes and list_of are evaluated inside the chain: an empty Ref from either makes `set`
  // return false, and the half-built dict is released with d.
  if (!d || !set(d.get(), "identical", val(diff->identical)) || !set(d.get(), "parts", part_changes(diff->parts)) ||
      !set(d.get(), "cells", list_of(diff->cells, cell_change)))
    return nullptr;
  return d.release();
}

}  // namespace

}  // namespace movir::inventory::py

// The name is used twice, as the Python name and, with _body appended, as the function to call, so
// a new entry needs a body named to match. The macro is expanded outside the namespace, hence the
// full qualification. `def` is static because CPython keeps the pointer to a PyMethodDef for as
// long as the function object lives.
#define MOVIR_DIFF_ENTRY(name, doc)                                                              \
  MOVIR_FUNCTION_PROVIDER(name) {                                                                \
    static PyMethodDef def{#name, MOVIR_FASTCALL_ENTRY(movir::inventory::py::name##_body),  \
                           METH_FASTCALL | METH_KEYWORDS, doc};                                  \
    return &def;                                                                                 \
  }

// The first line of the text, closed by "--" and a blank line, is what CPython shows as the
// signature. It is not derived from kDiffParts, so a renamed parameter has to be changed in both
// places.
MOVIR_DIFF_ENTRY(diff_parts,
                 "diff_parts(a_path, b_path)\n--\n\n"
                 "Compare two workbook files part by part from their stored CRC-32 values.\n\n"
                 "a is before, b after. Returns a list of {name, kind}, kind \"added\", \"removed\" or\n"
                 "\"value_changed\", sorted by the bytes of the names; nothing is inflated, so two parts of\n"
                 "equal CRC-32 compare equal. A damaged central-directory record on either side fails the\n"
                 "call. Raises ArrowError on a missing file or a corrupt archive; never crashes.")
MOVIR_DIFF_ENTRY(diff_workbooks,
                 "diff_workbooks(a_path, b_path)\n--\n\n"
                 "Compare two workbook files part by part and, in changed worksheets, cell by cell.\n\n"
                 "Returns {identical, parts, cells}: parts as diff_parts gives them, and one\n"
                 "{sheet, cell, kind, before, after} per changed cell, comparing formula, then value, then\n"
                 "type (formula_changed, value_changed, type_changed; added and removed for one-sided cells).\n"
                 "Shared strings are compared by index and styles not at all; sheet names come from a.\n"
                 "Raises ArrowError on a missing file or a corrupt archive; never crashes.")
