// Python entry of the dependency questions: dependency_query.
#include <string>
#include <vector>

#include "bind/args.h"
#include "bind/registry.h"
#include "calc/depquery.h"
#include "error/python/exceptions.h"

namespace {

using movir::bind::Ref;
namespace calc = movir::calc;

// The order here fixes the indices used after binding: b[0] is the path, b[1] the cells and b[2]
// the mode.
const movir::bind::Signature kDependencyQuery{
    "dependency_query", nullptr, {{"path", true}, {"cells", true}, {"mode", true}}};

// `cells` as seeds: a sequence, not a str, of (sheet, row, col) tuples of
// unsigned 32-bit ints. False with a TypeError or OverflowError set, the
// OverflowError naming the item, the field and the range it takes.
bool seeds_arg(PyObject* obj, std::vector<calc::CellKey>& out, std::vector<std::uint32_t>& cols) {
  // A str passes PySequence_Check as well, so it is tested by type to get this message instead of
  // one about its first character.
  if (PyUnicode_Check(obj) || !PySequence_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "argument 'cells': expected a sequence of (sheet, row, col) tuples, got '%s'",
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  // A private copy: the caller's list may change under other threads.
  Ref items = Ref::steal(PySequence_Tuple(obj));
  if (!items) return false;
  Py_ssize_t n = PyTuple_GET_SIZE(items.get());
  out.reserve(std::size_t(n));
  cols.reserve(std::size_t(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Borrowed from the items tuple, which keeps each item alive for the whole loop.
    PyObject* item = PyTuple_GET_ITEM(items.get(), i);
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 3) {
      PyErr_Format(PyExc_TypeError, "argument 'cells': item %zd must be a (sheet, row, col) tuple of three ints", i);
      return false;
    }
    // A column past the sheet's last one is refused once the mode is known,
    // with its own message; any sheet or row number is taken.
    static constexpr const char* kFields[3] = {"sheet", "row", "col"};
    // The column range serves only the message. The test below allows the full 32 bits, so column
    // 20000 passes here and is refused later, while 5000000000 fails at once with 0 to 16383
    // named.
    static constexpr movir::bind::IntRange kRanges[3] = {movir::bind::kU32Range, movir::bind::kU32Range, {0, 16383}};
    std::uint32_t v[3] = {};
    for (int j = 0; j < 3; ++j) {
      PyObject* field = PyTuple_GET_ITEM(item, j);
      if (!PyLong_Check(field)) return movir::bind::arg_u32(field, "cells", v[j]);  // the TypeError
      const auto n = movir::bind::as_u64(field);
      if (!n || *n > UINT32_MAX)
        return movir::bind::int_out_of_range("argument 'cells': item " + std::to_string(i) + " " + kFields[j], field,
                                             kRanges[j]);
      v[j] = static_cast<std::uint32_t>(*n);
    }
    cols.push_back(v[2]);
    // The key's column has 16 bits, and a plain cast would turn 70000 into the valid column 4464.
    // It is capped at 65535 instead, and the caller refuses the request from the full number kept
    // in cols.
    out.push_back(calc::CellKey{v[0], v[1], std::uint16_t(v[2] > 0xffff ? 0xffff : v[2])});
  }
  return true;
}

}  // namespace

// Checks path, cells, mode and then column limits, so the first failure in that order is the one
// raised. No query runs until all have passed.
static PyObject* dependency_query_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  movir::bind::Bound<3> b;
  if (!kDependencyQuery.bind(args, nargs, kwnames, b.span())) return nullptr;
  std::string path, mode_text;
  if (!movir::bind::arg_path(b[0], "path", path)) return nullptr;
  std::vector<calc::CellKey> seeds;
  std::vector<std::uint32_t> cols;
  if (!seeds_arg(b[1], seeds, cols)) return nullptr;
  if (!movir::bind::arg_str(b[2], "mode", mode_text)) return nullptr;
  auto mode = calc::parse_dependency_mode(mode_text);
  if (!mode) {
    std::string msg =
        "mode must be 'precedents' | 'dependents' | 'precedents_deep' | 'dependents_deep' | 'impact' | 'roots'; got " +
        movir::bind::quoted(mode_text);
    PyErr_SetString(PyExc_ValueError, msg.c_str());
    return nullptr;
  }
  // 16383 is the 0-based index of XFD, the last of 16384 columns. This loop must stay ahead of the
  // query, because seeds may hold capped columns until it has passed.
  for (std::uint32_t col : cols)
    if (col > 16383) {
      std::string msg = "column index " + std::to_string(col) + " exceeds the Excel limit of 16383";
      PyErr_SetString(PyExc_ValueError, msg.c_str());
      return nullptr;
    }
  std::string what_it_is;
  // The lambda uses only C++ values and no Python objects. The string what_it_is is passed along
  // for the error conversion on the next line.
  auto result = movir::bind::detached([&] { return calc::run_dependency_query(path, seeds, *mode, &what_it_is); });
  if (!result) return movir::pyerr::file_error_to_pyerr(std::move(result.error()), std::move(what_it_is)).raise();
  // The new list starts with empty slots, which the loop fills in result order without sorting.
  Ref list = Ref::steal(PyList_New(Py_ssize_t(result->size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < result->size(); ++i) {
    const calc::CellKey& k = (*result)[i];
    // The k format reads an unsigned long, and variadic arguments are not converted to fit, so the
    // casts are required.
    Ref tuple = Ref::steal(Py_BuildValue("(kkk)", (unsigned long)k.sheet, (unsigned long)k.row, (unsigned long)k.col));
    if (!tuple) return nullptr;
    // PyList_SET_ITEM takes over the reference, hence release(); otherwise the tuple would be
    // freed twice.
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), tuple.release());
  }
  return list.release();
}

MOVIR_FUNCTION_PROVIDER(dependency_query) {
  // Static because Python keeps a pointer to the definition for as long as the function exists.
  // The flags must agree with the fastcall signature of the body.
  static PyMethodDef def{
      "dependency_query", MOVIR_FASTCALL_ENTRY(dependency_query_body), METH_FASTCALL | METH_KEYWORDS,
      "dependency_query(path, cells, mode)\n--\n\n"
      "Answer a dependency query over a workbook's formula graph.\n\n"
      "`cells` is a list of `(sheet_index, row, col)` seeds, all 0-based (sheet 0 is\n"
      "an empty default sheet; the file's worksheets count from 1 in part order).\n"
      "`mode` is one of \"precedents\", \"dependents\", \"precedents_deep\",\n"
      "\"dependents_deep\", \"impact\" or \"roots\" (roots ignores `cells`). The graph\n"
      "is built from the file, queried and torn down before returning, so Python\n"
      "never holds a borrow. Returns `(sheet, row, col)` tuples sorted by\n"
      "`(sheet, row, col)`, deduplicated."};
  return &def;
}
