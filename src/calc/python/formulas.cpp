// Python entries of the formula engine: evaluate, dependencies and
// list_functions.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "bind/args.h"
#include "bind/registry.h"
#include "calc/catalogue.h"
#include "calc/cellmap.h"
#include "calc/coerce.h"
#include "calc/eval.h"
#include "calc/parser.h"
#include "calc/reach.h"
#include "calc/reftext.h"
#include "calc/registry.h"
#include "ooxml/a1ref.h"

namespace {

using movir::bind::Ref;
namespace calc = movir::calc;

PyObject* raise_parse_error(std::string_view formula, const calc::ParseError& e) {
  std::string text = "could not parse formula " + movir::bind::quoted(formula) + ": ParseError { message: " +
                     movir::bind::quoted(e.message) + ", start: " + std::to_string(e.start) +
                     ", end: " + std::to_string(e.end) + " }";
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return nullptr;
}

Ref value_to_python(const calc::Value& v) {
  switch (v.kind()) {
    case calc::ValueKind::Number:
      return movir::bind::to_py(v.as_number());
    case calc::ValueKind::Text:
      return movir::bind::to_py(v.as_text());
    case calc::ValueKind::Boolean:
      return movir::bind::to_py(v.as_boolean());
    case calc::ValueKind::Empty:
      return movir::bind::none();
    case calc::ValueKind::Error:
      return movir::bind::to_py(calc::error_code_text(v.as_error()));
    case calc::ValueKind::Array: {
      const calc::ArrayValue& a = v.as_array();
      Ref rows = Ref::steal(PyList_New(a.rows));
      if (!rows) return rows;
      for (std::uint32_t r = 0; r < a.rows; ++r) {
        Ref row = Ref::steal(PyList_New(a.cols));
        if (!row) return row;
        for (std::uint32_t c = 0; c < a.cols; ++c) {
          Ref cell = value_to_python(a.at(r, c));
          if (!cell) return cell;
          PyList_SET_ITEM(row.get(), c, cell.release());
        }
        PyList_SET_ITEM(rows.get(), r, row.release());
      }
      return rows;
    }
  }
  return movir::bind::none();
}

// No worksheet cell holds NaN or an infinity: such a number reads as "#NUM!".
calc::Value finite_number(double d) {
  return std::isfinite(d) ? calc::Value::number(d) : calc::Value::error(calc::ErrorCode::Num);
}

// One context value; false with a Python exception set.
bool context_value(PyObject* obj, calc::Value& out) {
  if (obj == Py_None) {
    out = calc::Value();
    return true;
  }
  if (PyFloat_CheckExact(obj)) {
    out = finite_number(PyFloat_AS_DOUBLE(obj));
    return true;
  }
  if (Py_IS_TYPE(obj, &PyBool_Type)) {
    out = calc::Value::boolean(obj == Py_True);
    return true;
  }
  if (PyLong_Check(obj)) {
    int overflow = 0;
    long long i = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (i == -1 && PyErr_Occurred()) return false;
    if (!overflow) {
      out = calc::Value::number(double(i));
      return true;
    }
  }
  if (!PyUnicode_Check(obj)) {
    double d = PyFloat_AsDouble(obj);
    if (!(d == -1.0 && PyErr_Occurred())) {
      out = finite_number(d);
      return true;
    }
    if (movir::bind::must_pass_through()) return false;  // Ctrl-C or no memory in its __float__
    PyErr_Clear();
  } else {
    auto text = movir::bind::utf8_view(obj);
    if (!text) return false;
    if (auto code = calc::error_code_from_text(*text))
      out = calc::Value::error(*code);
    else
      out = calc::Value::text(*text);
    return true;
  }
  Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
  if (!type_name) return false;
  PyErr_Format(PyExc_TypeError, "context values must be a number, string, bool, error code or None; got %U",
               type_name.get());
  return false;
}

// One context key as a cell; false with a ValueError or TypeError set.
bool context_key(PyObject* key, std::uint32_t& row, std::uint16_t& col) {
  if (!PyUnicode_Check(key)) {
    PyErr_SetString(PyExc_TypeError, "context keys must be A1 cell references like 'A1'");
    return false;
  }
  auto key_text = movir::bind::utf8_view(key);
  if (!key_text) return false;
  auto area = movir::ooxml::parse_a1_range(*key_text);
  if (!area) {
    std::string msg = "context key " + movir::bind::quoted(*key_text) + " is not a valid A1 cell reference";
    PyErr_SetString(PyExc_ValueError, msg.c_str());
    return false;
  }
  if (area->top != area->bottom || area->left != area->right) {
    std::string msg = "context key " + movir::bind::quoted(*key_text) + " must be a single cell, not a range";
    PyErr_SetString(PyExc_ValueError, msg.c_str());
    return false;
  }
  row = area->top - 1;
  col = std::uint16_t(area->left - 1);
  return true;
}

// Whether a key is the cell's canonical spelling ("B12": upper-case letters,
// then a row without leading zeros), the one a single look-up finds.
bool canonical_key(PyObject* key) {
  if (!PyUnicode_Check(key) || !PyUnicode_IS_ASCII(key)) return false;
  const char* p = reinterpret_cast<const char*>(PyUnicode_DATA(key));
  Py_ssize_t n = PyUnicode_GET_LENGTH(key), i = 0;
  while (i < n && p[i] >= 'A' && p[i] <= 'Z') ++i;
  if (i == 0 || i > 3 || i == n || p[i] == '0') return false;
  for (; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

// Fills the view from the context dictionary, converting only the entries
// the formula can read (all of them when its reach depends on evaluation);
// false with an exception set. When several keys name one cell, the
// canonical spelling wins, else the one given last.
class ContextFill {
 public:
  static constexpr Py_ssize_t kWholeContextBelow = 64;

  ContextFill(PyObject* context, calc::CellMapView& view) : context_(context), view_(view) {}

  bool fill(const std::optional<std::vector<calc::ReachRect>>& reach) {
    Py_ssize_t size = PyDict_GET_SIZE(context_);
    if (size == 0) return true;
    // A small context is converted (and so checked) whole; a large one only
    // where the formula reads, which is what makes evaluate cheap beside it.
    if (!reach || size < kWholeContextBelow) return walk(nullptr);
    std::uint64_t cells = 0;
    for (const calc::ReachRect& r : *reach) cells += std::min<std::uint64_t>(r.cells(), std::uint64_t(size) + 1);
    if (cells * 2 > std::uint64_t(size)) return walk(&*reach);
    // Few cells against a large context: one look-up each by the canonical
    // spelling; only a miss makes the other spellings worth a walk.
    bool missed = false;
    std::string name;
    for (const calc::ReachRect& r : *reach)
      for (std::uint32_t row = r.first_row; row <= r.last_row; ++row)
        for (std::uint32_t col = r.first_col; col <= r.last_col; ++col) {
          name.clear();
          movir::ooxml::append_column_letters(name, col + 1);
          name += std::to_string(std::uint64_t(row) + 1);
          Ref key = Ref::steal(PyUnicode_FromStringAndSize(name.data(), Py_ssize_t(name.size())));
          if (!key) return false;
          Ref held = dict_get(key.get());  // owned: another thread may replace the entry
          if (!held) {
            if (PyErr_Occurred()) return false;
            missed = true;
            continue;
          }
          calc::Value v;
          if (!context_value(held.get(), v)) return false;
          view_.set(row, std::uint16_t(col), std::move(v));
        }
    return !missed || walk(&*reach, /*variants_only=*/true);
  }

 private:
  // A strong reference to the context's value under `key`; null when absent
  // (or with an exception set).
  Ref dict_get(PyObject* key) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(context_, key, &value) <= 0) return Ref();
    return Ref::steal(value);
#else
    return Ref::borrow(PyDict_GetItemWithError(context_, key));
#endif
  }

  // One pass in iteration order over the entries inside `reach` (all when
  // null). The dictionary is held against other threads during the pass.
  bool walk(const std::vector<calc::ReachRect>* reach, bool variants_only = false) {
    bool ok = false;
#ifdef Py_BEGIN_CRITICAL_SECTION
    Py_BEGIN_CRITICAL_SECTION(context_);
    ok = walk_held(reach, variants_only);
    Py_END_CRITICAL_SECTION();
#else
    ok = walk_held(reach, variants_only);
#endif
    return ok;
  }

  bool walk_held(const std::vector<calc::ReachRect>* reach, bool variants_only) {
    if (!reach) view_.reserve(std::size_t(PyDict_GET_SIZE(context_)));
    // Cells whose value came from a non-canonical spelling: a later spelling
    // of any kind replaces it, while a cell set from its canonical key keeps it.
    std::unordered_set<std::uint64_t> from_variant;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(context_, &pos, &key, &value)) {
      bool is_canonical = canonical_key(key);
      if (variants_only && is_canonical) continue;
      std::uint32_t row = 0;
      std::uint16_t col = 0;
      if (!context_key(key, row, col)) return false;
      if (reach && !inside(*reach, row, col)) continue;
      std::uint64_t cell = (std::uint64_t(row) << 16) | col;
      if (is_canonical) {
        if (!from_variant.empty()) from_variant.erase(cell);
      } else {
        if (view_.has(row, col) && !from_variant.count(cell)) continue;  // its canonical key was given
        from_variant.insert(cell);
      }
      Ref held = Ref::borrow(value);  // a value's conversion may run Python code
      calc::Value v;
      if (!context_value(held.get(), v)) return false;
      view_.set(row, col, std::move(v));
    }
    return true;
  }

  static bool inside(const std::vector<calc::ReachRect>& reach, std::uint32_t row, std::uint32_t col) {
    for (const calc::ReachRect& r : reach)
      if (r.contains(row, col)) return true;
    return false;
  }

  PyObject* context_;
  calc::CellMapView& view_;
};

// The formula text as UTF-8. A str holding lone surrogates is kept with
// their bytes (invalid UTF-8, read as ordinary word characters) so that every
// str gives a value or a parse error.
bool formula_arg(PyObject* obj, std::string& out) {
  if (!PyUnicode_Check(obj)) return movir::bind::arg_str(obj, "formula", out);
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(obj, &n)) {
    out.assign(p, std::size_t(n));
    return true;
  }
  PyErr_Clear();
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(obj, "utf-8", "surrogatepass"));
  if (!bytes) return false;
  out.assign(PyBytes_AS_STRING(bytes.get()), std::size_t(PyBytes_GET_SIZE(bytes.get())));
  return true;
}

const movir::bind::Signature kEvaluate{"evaluate", nullptr, {{"formula", true}, {"context"}}};
const movir::bind::Signature kDependencies{"dependencies", nullptr, {{"formula", true}}};

}  // namespace

static PyObject* evaluate_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  movir::bind::Bound<2> b;
  if (!kEvaluate.bind(args, nargs, kwnames, b.span())) return nullptr;
  std::string formula;
  if (!formula_arg(b[0], formula)) return nullptr;
  PyObject* context = b[1];
  if (context == Py_None) context = nullptr;
  if (context && !PyDict_Check(context)) {
    PyErr_Format(PyExc_TypeError, "argument 'context': expected dict or None, got '%s'", Py_TYPE(context)->tp_name);
    return nullptr;
  }
  auto tree = calc::parse_formula(formula);
  if (!tree) return raise_parse_error(formula, tree.error());
  calc::CellMapView view;
  if (context) {
    auto reach = calc::formula_reach(*tree, "Sheet1");
    if (!ContextFill(context, view).fill(reach)) return nullptr;
  }
  calc::CalcResult result = movir::bind::detached([&] {
    calc::EvalContext ctx{view, 0, 0, 0, false};
    return calc::evaluate_node(*tree, ctx, 0);
  });
  if (!result) return movir::bind::to_py(calc::error_code_text(result.error())).release();
  return value_to_python(result.value()).release();
}

static PyObject* dependencies_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  movir::bind::Bound<1> b;
  if (!kDependencies.bind(args, nargs, kwnames, b.span())) return nullptr;
  std::string formula;
  if (!formula_arg(b[0], formula)) return nullptr;
  auto deps = movir::bind::detached([&] { return calc::formula_dependencies(formula); });
  if (!deps) return raise_parse_error(formula, deps.error());
  Ref list = Ref::steal(PyList_New(Py_ssize_t(deps->size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < deps->size(); ++i) {
    Ref s = movir::bind::to_py((*deps)[i]);
    if (!s) return nullptr;
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), s.release());
  }
  return list.release();
}

static PyObject* list_functions_body(PyObject*) {
  const calc::FunctionRegistry& registry = calc::function_registry();
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const calc::CatalogueRow& row : calc::function_catalogue()) {
    const calc::FunctionSpec* spec = calc::lookup_function(registry, row.name);
    if (!spec) continue;
    Ref name = movir::bind::to_py(spec->name);
    Ref category = movir::bind::to_py(row.category);
    if (!name || !category) return nullptr;
    Ref tuple = Ref::steal(PyTuple_Pack(2, name.get(), category.get()));
    if (!tuple || PyList_Append(list.get(), tuple.get()) < 0) return nullptr;
  }
  return list.release();
}

MOVIR_FUNCTION_PROVIDER(evaluate) {
  static PyMethodDef def{"evaluate", MOVIR_FASTCALL_ENTRY(evaluate_body), METH_FASTCALL | METH_KEYWORDS,
                         "evaluate(formula, context=None)\n--\n\n`formulas.evaluate(formula, context=None)`."};
  return &def;
}

MOVIR_FUNCTION_PROVIDER(dependencies) {
  static PyMethodDef def{"dependencies", MOVIR_FASTCALL_ENTRY(dependencies_body), METH_FASTCALL | METH_KEYWORDS,
                         "dependencies(formula)\n--\n\n"
                         "`formulas.dependencies(formula)` \xe2\x80\x94 every static cell reference the formula\n"
                         "reads, as A1 strings (deduplicated, sorted)."};
  return &def;
}

MOVIR_FUNCTION_PROVIDER(list_functions) {
  static PyMethodDef def{"list_functions", MOVIR_NOARGS_ENTRY(list_functions_body), METH_NOARGS,
                         "list_functions()\n--\n\n`formulas.list_functions()`."};
  return &def;
}
