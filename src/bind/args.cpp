/*
 * Turns the arguments of a Python call into borrowed slots, one for each declared parameter, and
 * the slots into native values. A classic call is first flattened into the fast-call layout, so
 * both kinds go through the same binding: positional values by index, keywords by name, then a
 * check for required slots left null. The conversions then take one slot each. Failure is reported
 * by a false or empty result, in nearly all cases with a Python exception pending, so the caller
 * must stop at the first one. All of it needs the thread attached to the interpreter.
 */
#include "bind/args.h"

#include <cmath>
#include <limits>

namespace movir::bind {

namespace {

// Gives 'a' for one name, 'a' and 'b' for two, and 'a', 'b', and 'c' for three: the comma before
// "and" appears only from three names on.
std::string join_names(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += (i + 1 == names.size()) ? (names.size() > 2 ? ", and " : " and ") : ", ";
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

void type_error(const std::string& text) { PyErr_SetString(PyExc_TypeError, text.c_str()); }

std::string type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// Returns false so that a conversion can raise and leave in one statement.
bool wrong_type(PyObject* value, const char* name, const char* expected) {
  type_error(std::string("argument '") + name + "': expected " + expected + ", got '" + type_name(value) + "'");
  return false;
}

}  // namespace

Signature::Signature(const char* name, const char* owner, std::initializer_list<Param> params)
    : params_(params) {
  callable_ = owner ? std::string(owner) + "." + name + "()" : std::string(name) + "()";
  // Keyword-only parameters stay out of both counts. With a required, b optional and c
  // keyword-only, the counts are 2 positional and 1 required.
  for (const Param& p : params_) {
    if (p.keyword_only) continue;
    ++n_positional_;
    if (p.required) ++n_required_positional_;
  }
}

bool Signature::place_keyword(PyObject* key, PyObject* value, Py_ssize_t nargs, std::span<PyObject*> out) const {
  auto key_text = utf8_view(key);
  if (!key_text) return false;
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (*key_text != params_[i].name) continue;
    // The first nargs slots were filled by position, so a keyword naming one of them is a second
    // value. With nargs 2, the parameter at index 1 is refused and the one at index 2 is accepted.
    if (!params_[i].keyword_only && static_cast<Py_ssize_t>(i) < nargs) {
      type_error(callable_ + " got multiple values for argument '" + params_[i].name + "'");
      return false;
    }
    out[i] = value;
    return true;
  }
  type_error(callable_ + " got an unexpected keyword argument '" + std::string(*key_text) + "'");
  return false;
}

// Only the first non-empty list is reported, positional before keyword-only. If a, b and the
// keyword-only c are missing, the text names 'a' and 'b', and c comes up only once those are
// given.
bool Signature::finish(std::span<PyObject*> out) const {
  std::vector<const char*> missing_pos, missing_kw;
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (out[i] || !params_[i].required) continue;
    (params_[i].keyword_only ? missing_kw : missing_pos).push_back(params_[i].name);
  }
  for (auto* list : {&missing_pos, &missing_kw}) {
    if (list->empty()) continue;
    std::string text = callable_ + " missing " + std::to_string(list->size()) + " required " +
                       (list == &missing_pos ? "positional" : "keyword") + " " +
                       (list->size() == 1 ? "argument" : "arguments") + ": " + join_names(*list);
    type_error(text);
    return false;
  }
  return true;
}

bool Signature::bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> out) const {
  // The raw count may carry the vectorcall offset flag in its top bit; it must be masked off
  // before nargs serves as a count or an index.
  nargs = PyVectorcall_NARGS(nargs);
  // Null marks a parameter as not given, which finish() relies on, so values left from earlier use
  // must go.
  for (auto& slot : out) slot = nullptr;
  // Checked before the copy below, which would otherwise write past the positional slots.
  if (static_cast<std::size_t>(nargs) > n_positional_) {
    std::string given = std::to_string(nargs);
    std::string verb = nargs == 1 ? "was" : "were";
    if (n_required_positional_ == n_positional_) {
      type_error(callable_ + " takes " + std::to_string(n_positional_) + " positional arguments but " + given +
                 " " + verb + " given");
    } else {
      type_error(callable_ + " takes from " + std::to_string(n_required_positional_) + " to " +
                 std::to_string(n_positional_) + " positional arguments but " + given + " " + verb + " given");
    }
    return false;
  }
  // Positional parameters precede keyword-only ones in the description.
  for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = args[i];
  // Keyword values follow the positional ones in args, in the order of kwnames: after 2 positional
  // arguments the first keyword's value is args[2].
  if (kwnames) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      if (!place_keyword(PyTuple_GET_ITEM(kwnames, k), args[nargs + k], nargs, out)) return false;
    }
  }
  return finish(out);
}

bool Signature::bind_tuple(PyObject* args, PyObject* kwargs, std::span<PyObject*> out) const {
  Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  std::vector<PyObject*> flat;
  Ref kwnames;
  flat.reserve(static_cast<std::size_t>(nargs) + (kwargs ? PyDict_GET_SIZE(kwargs) : 0));
  for (Py_ssize_t i = 0; i < nargs; ++i) flat.push_back(PyTuple_GET_ITEM(args, i));
  // An empty dict leaves kwnames null, which bind() takes as no keywords.
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    kwnames = Ref::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
    if (!kwnames) return false;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // PyDict_Next lends the key while PyTuple_SET_ITEM takes over a reference, so one is added
      // first.
      Py_INCREF(key);
      PyTuple_SET_ITEM(kwnames.get(), k++, key);
      flat.push_back(value);
    }
  }
  // The slots point at objects held by args and kwargs, not into flat, so they outlive this
  // function's locals.
  return bind(flat.data(), nargs, kwnames.get(), out);
}

void rewrap_argument_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *tb;
  // Fetching also clears the pending error, so that str() below runs without one set.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
  Ref text = Ref::steal(v ? PyObject_Str(v.get()) : nullptr);
  const char* s = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  // If the text cannot be had, that second error is dropped and "invalid value" stands in.
  if (!s) PyErr_Clear();
  PyErr_Format(PyExc_TypeError, "argument '%s': %s", name, s ? s : "invalid value");
}

std::optional<std::string_view> utf8_view(PyObject* str) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(str, &n);
  if (!p) return std::nullopt;
  return std::string_view(p, static_cast<std::size_t>(n));
}

bool arg_str(PyObject* value, const char* name, std::string& out) {
  if (!PyUnicode_Check(value)) return wrong_type(value, name, "str");
  auto v = utf8_view(value);
  if (!v) {
    // A str with lone surrogates raises UnicodeEncodeError, which is no TypeError and so passes
    // unchanged.
    rewrap_argument_error(name);
    return false;
  }
  out.assign(v->data(), v->size());
  return true;
}

bool arg_opt_str(PyObject* value, const char* name, std::optional<std::string>& out) {
  // An omitted argument (null) and an explicit None mean the same here.
  if (!value || value == Py_None) {
    out.reset();
    return true;
  }
  std::string s;
  if (!arg_str(value, name, s)) return false;
  out = std::move(s);
  return true;
}

bool arg_path(PyObject* value, const char* name, std::string& out) {
  if (!arg_str(value, name, out)) return false;
  if (out.find('\0') == std::string::npos) return true;
  PyErr_Format(PyExc_ValueError, "argument '%s': embedded null byte", name);
  return false;
}

bool arg_bool(PyObject* value, const char* name, bool& out) {
  // Strict: the ints 0 and 1 are refused.
  if (!PyBool_Check(value)) return wrong_type(value, name, "bool");
  out = value == Py_True;
  return true;
}

bool int_out_of_range(const std::string& subject, PyObject* value, IntRange shown) {
  Ref text = Ref::steal(PyObject_Str(value));
  const char* v = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  // When str() fails, its own error stays pending in place of the range message.
  if (!v) return false;
  const std::string message =
      subject + " " + v + " is not between " + std::to_string(shown.lo) + " and " + std::to_string(shown.hi);
  PyErr_SetString(PyExc_OverflowError, message.c_str());
  return false;
}

namespace {

bool out_of_range(PyObject* value, const char* name, IntRange shown) {
  return int_out_of_range(std::string("argument '") + name + "':", value, shown);
}

}  // namespace

bool arg_i64(PyObject* value, const char* name, std::int64_t& out, IntRange shown) {
  if (!PyLong_Check(value)) return wrong_type(value, name, "int");
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
  // On overflow the call returns -1 with no exception set, so this test comes before the one for
  // -1. shown only words the message; it does not narrow what is accepted.
  if (overflow) return out_of_range(value, name, shown);
  if (v == -1 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool arg_u32(PyObject* value, const char* name, std::uint32_t& out, IntRange shown) {
  if (!PyLong_Check(value)) return wrong_type(value, name, "int");
  const std::optional<std::uint64_t> v = as_u64(value);
  // A negative int and one beyond 64 bits both come back empty, so they get the same refusal as
  // 4294967296; 4294967295 still fits.
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return out_of_range(value, name, shown);
  out = static_cast<std::uint32_t>(*v);
  return true;
}

bool arg_u64(PyObject* value, const char* name, std::uint64_t& out, IntRange shown) {
  if (!PyLong_Check(value)) return wrong_type(value, name, "int");
  const unsigned long long v = PyLong_AsUnsignedLongLong(value);
  // The error marker has the same bits as the largest valid value, 18446744073709551615, so only a
  // pending exception tells them apart.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError) && !PyErr_ExceptionMatches(PyExc_ValueError)) return false;
    PyErr_Clear();
    return out_of_range(value, name, shown);
  }
  out = v;
  return true;
}

std::optional<std::uint64_t> as_u64(PyObject* value) {
  if (!PyLong_Check(value)) return std::nullopt;
  const unsigned long long v = PyLong_AsUnsignedLongLong(value);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

bool arg_f64(PyObject* value, const char* name, double& out) {
  // An int is accepted too; one too large for a double leaves Python's OverflowError as it is.
  if (!PyFloat_Check(value) && !PyLong_Check(value)) return wrong_type(value, name, "float");
  out = PyFloat_AsDouble(value);
  return !(out == -1.0 && PyErr_Occurred());
}

bool arg_bytes(PyObject* value, const char* name, std::string& out) {
  if (!PyBytes_Check(value)) return wrong_type(value, name, "bytes");
  // Copied by length, so NUL bytes inside are kept.
  out.assign(PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
  return true;
}

}  // namespace movir::bind
