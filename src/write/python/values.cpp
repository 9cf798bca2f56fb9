// Scalar conversions, dictionary access, cell values and formula cells of the
// writer input.
#include "write/python/choices.h"
#include "write/python/input.h"
#include "write/python/keys.h"
#include "write/python/where.h"

#include <datetime.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "ooxml/limits.h"
#include "write/serial.h"

namespace movir::write::pyin {

using namespace movir::model;
using namespace movir::ooxml;

using bind::Ref;

namespace {

// Inside a sheet or an item the message names them: "data_validations[0]
// sqref of sheet "S": expected str, got 'int'".
bool type_error(const char* what, const char* expected, PyObject* v) {
  if (has_place()) {
    const std::string text = item_key(what) + of_sheet() + ": expected " + expected + ", got '" +
                             Py_TYPE(v)->tp_name + "'";
    PyErr_SetString(PyExc_TypeError, text.c_str());
  } else {
    PyErr_Format(PyExc_TypeError, "'%s': expected %s, got '%s'", what, expected, Py_TYPE(v)->tp_name);
  }
  // Always false, so a converter can refuse with `return type_error(...)`: the exception is set
  // and the failure reported in one expression.
  return false;
}

}  // namespace

// Always false with an exception set. The bounds serve only the message, the comparison being the
// caller's work; `lo` is signed and `hi` unsigned so that the ranges of conv_i64, conv_i32 and
// conv_u32 all fit. With no place known, the message leaves out both the value and the bounds.
bool out_of_range(const char* what, PyObject* value, long long lo, unsigned long long hi) {
  if (!has_place()) {
    PyErr_Format(PyExc_OverflowError, "'%s': int out of range", what);
    return false;
  }
  // str() can itself raise, as Python does for an int with more digits than it is willing to
  // print. That exception then stays set in place of the OverflowError, and the result is false
  // either way.
  Ref repr = Ref::steal(PyObject_Str(value));
  const char* shown = repr ? PyUnicode_AsUTF8(repr.get()) : nullptr;
  if (!shown) return false;
  const std::string text = item_key(what) + " " + shown + of_sheet() + " is not between " + std::to_string(lo) +
                           " and " + std::to_string(hi);
  PyErr_SetString(PyExc_OverflowError, text.c_str());
  return false;
}

namespace {

// Told by type name, so that numpy need be neither imported nor built against; its scalar bool has
// gone by both names. It is not a subclass of Python's bool, so PyBool_Check misses it.
bool is_numpy_bool(PyObject* v) {
  const char* name = Py_TYPE(v)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

// The import may release the interpreter, so a second thread must wait for it
// detached (a function-local static would block that thread attached).
bind::OnceCell<PyDateTime_CAPI*> g_datetime_api;

// Null means the datetime module could not be imported, and callers test for that before comparing
// types. The pointer is needed only for those type objects: the PyDateTime_GET macros read the
// fields straight from the object.
PyDateTime_CAPI* datetime_api() {
  PyDateTime_CAPI** slot = g_datetime_api.get_or_init([](PyDateTime_CAPI*& out) {
    out = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (!out) PyErr_Clear();  // no datetime support: dates are then not recognised
    // True even when the import failed: null is then the cell's value and an ordinary answer, not
    // an error to pass on.
    return true;
  });
  return slot ? *slot : nullptr;
}

// A conversion a cell value may not offer (an integer, a float, a date's
// fields) is tried and, when it raises, dropped for the next one, unless the
// exception stops the call (a failed import does not: the value is then
// refused like any other). True when it was dropped; false leaves it set.
bool drop_failed_attempt() {
  // Asked before the clear, because the answer depends on the exception still pending.
  if (bind::must_stop_call()) return false;
  PyErr_Clear();
  return true;
}

// Raises ValueError `text` caused by the pending exception, as
// `raise ValueError(text) from exc` does.
void value_error_from_pending(const char* text) {
  // The pending exception is taken out first, since PyErr_SetString would replace it and lose the
  // cause. The new one is then fetched too, because context and cause are set on an exception
  // object. Both setters steal a reference, hence one Py_NewRef for each, and `cause` gives up its
  // own reference afterwards.
  bind::Fetched cause = bind::fetch();
  PyErr_SetString(PyExc_ValueError, text);
  bind::Fetched exc = bind::fetch();
  PyException_SetContext(exc.value, Py_NewRef(cause.value));
  PyException_SetCause(exc.value, Py_NewRef(cause.value));
  bind::drop(cause);
  bind::restore(exc);
}

// Integer attribute of a date-like object as signed 32-bit. `found` is false
// when it is missing or not such an integer (the error dropped); false only
// when an exception that stops the call is set.
bool int_attr(PyObject* obj, const char* name, std::int32_t& out, bool& found) {
  // Cleared before anything can fail, so each early return leaves a definite answer. `out` is
  // written only on success, so a default the caller put there survives a missing attribute.
  found = false;
  Ref v = Ref::steal(PyObject_GetAttrString(obj, name));
  if (!v) return drop_failed_attempt();
  // A float has no __index__, so an object whose `year` is NaN counts as having no year.
  Ref idx = Ref::steal(PyNumber_Index(v.get()));
  if (!idx) return drop_failed_attempt();
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
  if (x == -1 && PyErr_Occurred()) return drop_failed_attempt();
  // On overflow the call above returns -1 and sets no exception, so there is nothing to clear
  // here. A number too wide for 32 bits is reported like a missing attribute.
  if (overflow || x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::int32_t>::max())
    return true;
  out = static_cast<std::int32_t>(x);
  found = true;
  return true;
}

// The two date systems start 1462 days apart, so `date1904` has to be the setting the workbook
// itself is written with; the other one would shift each date by about four years.
double date_serial(bool date1904, std::int32_t y, std::int32_t m, std::int32_t d) {
  return date1904 ? excel_serial_date_1904(y, m, d) : excel_serial_date(y, m, d);
}

double datetime_serial(bool date1904, std::int32_t y, std::int32_t m, std::int32_t d, std::int32_t h, std::int32_t mi,
                       std::int32_t s, std::int32_t us) {
  return date1904 ? excel_serial_datetime_1904(y, m, d, h, mi, s, us) : excel_serial_datetime(y, m, d, h, mi, s, us);
}

// Has three outcomes. False means an exception is set, here a warning turned into an error. True
// with `handled` false means the text has no UTF-8 form and `out` is untouched, so the caller goes
// on to its fallback. True with `handled` true means `out` holds the value.
bool text_value(PyObject* obj, CellValue& out, bool& handled) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(obj, &n);
  if (!p) {
    PyErr_Clear();  // lone surrogates: handled by the str() fallback
    handled = false;
    return true;
  }
  handled = true;
  // A view into the UTF-8 buffer Python keeps inside `obj`, so it lasts only as long as the
  // object. The values stored below are made from copies.
  std::string_view t(p, static_cast<std::size_t>(n));
  // An error literal becomes an error cell rather than text. The test of the first character
  // spares other strings the lookup.
  if (!t.empty() && t.front() == '#' && is_error_literal(t)) {
    out = CellValue::error(std::string(t));
    return true;
  }
  // Bytes are compared first because they can never be fewer than the characters. With the limit
  // of 32767, a text of 20000 two-byte characters is 40000 bytes and enters this block, but its
  // 20000 characters are within the limit, so it is neither warned about nor cut.
  if (t.size() > kMaxCellChars) {
    const Py_ssize_t chars = PyUnicode_GET_LENGTH(obj);
    if (chars > static_cast<Py_ssize_t>(kMaxCellChars)) {
      if (!warn_cut_text(static_cast<std::size_t>(chars))) return false;
      t = truncate_cell_text(t);
    }
  }
  out = CellValue::str(std::string(t));
  return true;
}

}  // namespace

// Takes characters, not bytes. False when the caller's warning filter turns the warning into an
// exception, so callers must stop there and not go on to cut the text.
bool warn_cut_text(std::size_t chars) {
  std::string text = "cell string is " + std::to_string(chars) +
                     " characters; Excel's limit is 32767, so it was truncated. Shorten the value or split it across "
                     "cells to silence this.";
  if (names_cell()) text = place_text() + ": " + text;
  return PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 0) == 0;
}

// A leading "=" is optional in the input and not counted, so "=A1" and "A1" both measure 2.
bool check_formula_length(std::string_view t) {
  if (!t.empty() && t.front() == '=') t.remove_prefix(1);
  if (t.size() <= kMaxFormulaChars) return true;  // bytes bound characters from above
  // Counts the bytes that do not continue a UTF-8 character, those not of the form 10xxxxxx. An
  // "é" is the two bytes C3 A9; only C3 is counted, so it measures 1.
  const auto chars = static_cast<std::size_t>(std::count_if(t.begin(), t.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  if (chars <= kMaxFormulaChars) return true;
  return value_error("formula of " + std::to_string(chars) + " characters is longer than " +
                     std::to_string(kMaxFormulaChars) + ", the most spreadsheet applications read");
}

// Always false. For texts that do not say where the value stands: the place is put in front when
// one is known. A text that already names its place goes to named_value_error instead, or the
// place would appear twice.
bool value_error(const std::string& text) {
  if (!has_place()) return named_value_error(text);
  // "hyperlinks[0] of sheet "S": ...", "sheet "S": ...", "defined_names[0]: ...".
  return named_value_error(place_text() + ": " + text);
}

// The format is that of PyUnicode_FromFormatV, not of printf, which has conversions that one
// lacks, such as those for floating point. The finished text is passed on as plain text, so a "%"
// in it is not read again. Should formatting fail, Python's own exception stays set and the result
// is still false.
bool value_errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Ref text = Ref::steal(PyUnicode_FromFormatV(format, args));
  va_end(args);
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  return utf8 ? value_error(utf8) : false;
}

bool named_value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

// Accepts subclasses of str. A text with lone surrogates has no UTF-8 form, and the encoding error
// is left set, unlike in text_value, which clears it for a fallback. The length is passed along
// because the text may contain NUL characters.
bool conv_str(PyObject* v, const char* what, std::string& out) {
  if (!PyUnicode_Check(v)) return type_error(what, "str", v);
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(v, &n);
  if (!p) return false;
  out.assign(p, static_cast<std::size_t>(n));
  return true;
}

// Strict on purpose of type: the ints 0 and 1 are refused, and so is None. Only Python's bool and
// numpy's scalar bool pass.
bool conv_bool(PyObject* v, const char* what, bool& out) {
  if (PyBool_Check(v)) {
    out = v == Py_True;
    return true;
  }
  if (is_numpy_bool(v)) {
    int t = PyObject_IsTrue(v);
    if (t < 0) return false;
    out = t != 0;
    return true;
  }
  return type_error(what, "bool", v);
}

// Takes whatever offers __index__, which includes bool, so True reads as 1. Floats are refused
// rather than rounded, even whole ones such as 3.0.
bool conv_i64(PyObject* v, const char* what, std::int64_t& out) {
  if (PyFloat_Check(v) || PyUnicode_Check(v) || v == Py_None) return type_error(what, "int", v);
  Ref idx = Ref::steal(PyNumber_Index(v));
  if (!idx) {
    // Only a TypeError is reworded to name the key. Any other exception came from the object's own
    // __index__ and is passed on as it is.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      return type_error(what, "int", v);
    }
    return false;
  }
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
  // Tested before the -1 check, because an overflow also returns -1 but sets no exception of its
  // own.
  if (overflow)
    return out_of_range(what, idx.get(), std::numeric_limits<long long>::min(),
                        std::numeric_limits<long long>::max());
  if (x == -1 && PyErr_Occurred()) return false;
  out = x;
  return true;
}

// Narrowed in two steps, so the bounds in the message depend on the size: 2147483648 passes
// conv_i64 and is refused here with the 32-bit bounds, while 2**70 is already refused there with
// the 64-bit ones. `out` is unchanged on refusal.
bool conv_i32(PyObject* v, const char* what, std::int32_t& out) {
  std::int64_t x = 0;
  if (!conv_i64(v, what, x)) return false;
  if (x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::int32_t>::max())
    return out_of_range(what, v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  out = static_cast<std::int32_t>(x);
  return true;
}

bool conv_u32(PyObject* v, const char* what, std::uint32_t& out) {
  std::int64_t x = 0;
  if (!conv_i64(v, what, x)) return false;
  // The sign is tested before the cast, which would turn -1 into 4294967295.
  if (x < 0 || x > std::numeric_limits<std::uint32_t>::max())
    return out_of_range(what, v, 0, std::numeric_limits<std::uint32_t>::max());
  out = static_cast<std::uint32_t>(x);
  return true;
}

// Ints and objects with __float__ are accepted. NaN and the infinities pass as well, so a caller
// that needs a finite number tests for that itself, as conv_size does.
bool conv_f64(PyObject* v, const char* what, double& out) {
  if (PyUnicode_Check(v) || PyBytes_Check(v) || v == Py_None) return type_error(what, "float", v);
  out = PyFloat_AsDouble(v);
  // -1.0 is also a valid value, so only a pending exception tells failure from a real -1.0.
  if (out == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      return type_error(what, "float", v);
    }
    return false;
  }
  return true;
}

bool conv_size(PyObject* v, const char* what, double& out) {
  if (!conv_f64(v, what, out)) return false;
  if (std::isfinite(out) && out >= 0) return true;
  // Gives the shortest text that reads back as the same number, as repr() does. The buffer belongs
  // to Python's allocator and must go back through PyMem_Free, after the message has copied it.
  char* text = PyOS_double_to_string(out, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  if (!text) return false;
  // "col_dims[0] width -1.0 of sheet "S" is not a finite number, 0 or more".
  const std::string message = has_place() ? item_key(what) + " " + text + of_sheet() + " is not a finite number, 0 or more"
                                          : std::string(what) + " must be a finite number, 0 or more; got " + text;
  PyMem_Free(text);
  return named_value_error(message);
}

// A missing key is success with an empty `out`; false means an exception is set. A key present
// with None gives a non-empty `out`, and callers treat the two differently.
bool dict_item(PyObject* dict, const char* key, Ref& out) {
  Ref k = Ref::steal(PyUnicode_FromString(key));
  if (!k) return false;
  PyObject* v = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
  if (PyDict_GetItemRef(dict, k.get(), &v) < 0) return false;
  out = Ref::steal(v);
#else
  v = PyDict_GetItemWithError(dict, k.get());
  if (!v && PyErr_Occurred()) return false;
  out = Ref::borrow(v);
#endif
  return true;
}

// The order of `keys` is the order of preference. A later spelling never replaces an earlier one,
// and a None under the first still counts as found and hides the rest. `which` is written only on
// a find, so it means something only when `out` is not empty.
bool dict_first(PyObject* dict, std::initializer_list<const char*> keys, Ref& out, const char** which) {
  out = Ref();
  for (const char* key : keys) {
    Ref v;
    if (!dict_item(dict, key, v)) return false;
    if (v && !out) {
      out = std::move(v);
      if (which) *which = key;
    }
  }
  return true;
}

// A missing key empties `out` and succeeds. None is handed to the converter, and those used below
// refuse it, so None is not a way to leave a key out. Converting into a temporary keeps `out` as
// it was when the value is refused.
template <class T, class Conv>
bool dict_get(PyObject* d, const char* key, std::optional<T>& out, Conv conv) {
  Ref v;
  if (!dict_item(d, key, v)) return false;
  if (!v) {
    out.reset();
    return true;
  }
  T x{};
  if (!conv(v.get(), key, x)) return false;
  out = std::move(x);
  return true;
}

bool dict_get_str(PyObject* d, const char* key, std::optional<std::string>& out) { return dict_get(d, key, out, conv_str); }
bool dict_get_bool(PyObject* d, const char* key, std::optional<bool>& out) { return dict_get(d, key, out, conv_bool); }
bool dict_get_i32(PyObject* d, const char* key, std::optional<std::int32_t>& out) { return dict_get(d, key, out, conv_i32); }
bool dict_get_u32(PyObject* d, const char* key, std::optional<std::uint32_t>& out) { return dict_get(d, key, out, conv_u32); }
bool dict_get_f64(PyObject* d, const char* key, std::optional<double>& out) { return dict_get(d, key, out, conv_f64); }

// `missing` is the whole message for an absent key. A key present with None gets the type error of
// conv_str instead.
bool dict_require_str(PyObject* d, const char* key, const char* missing, std::string& out) {
  Ref v;
  if (!dict_item(d, key, v)) return false;
  if (!v) return value_error(missing);
  return conv_str(v.get(), key, out);
}

// More lenient than the optional getters: a missing key and None both read as 0, so the caller
// cannot tell them from a 0 that was given.
bool dict_get_i64(PyObject* d, const char* key, std::int64_t& out) {
  Ref v;
  if (!dict_item(d, key, v)) return false;
  if (!v || v.get() == Py_None) {
    out = 0;
    return true;
  }
  return conv_i64(v.get(), key, out);
}

// An empty result means the index is past the end, with no exception set. Loops stop on it because
// converting an item can run Python code, which may shorten the list between the size test and
// this call.
Ref list_item(PyObject* list, Py_ssize_t i) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* v = PyList_GetItemRef(list, i);
  // Past the end the call raises IndexError, which would otherwise stay pending through the
  // caller's later work.
  if (!v) PyErr_Clear();
  return Ref::steal(v);
#else
  if (i >= PyList_GET_SIZE(list)) return Ref();
  return Ref::borrow(PyList_GET_ITEM(list, i));
#endif
}

// Tries the readings from narrow to wide: None, bool, exact float and str, dates, integer, float,
// dict, date-like attributes, and last str(). The order decides what an object offering several
// becomes. `styles_needed` may be null and is only ever set to true, so one flag can serve a whole
// run of cells.
bool py_to_cell_value(PyObject* obj, bool* styles_needed, bool date1904, CellValue& out) {
  if (obj == Py_None) {
    out = CellValue::empty();
    return true;
  }
  // Has to come before the integer test: bool is a subclass of int, and True would be written as
  // the number 1.
  if (PyBool_Check(obj)) {
    out = CellValue::boolean_value(obj == Py_True);
    return true;
  }
  // Fast paths for the exact built-in types; the generic tests follow.
  if (PyFloat_CheckExact(obj)) {
    out = CellValue::num(PyFloat_AS_DOUBLE(obj));
    return true;
  }
  if (PyUnicode_CheckExact(obj)) {
    // When the text has no UTF-8 form, control falls through the dict and attribute tests to the
    // str() conversion at the end.
    bool handled = false;
    if (!text_value(obj, out, handled)) return false;
    if (handled) return true;
  }
  if (!PyUnicode_Check(obj)) {
    // The standard date types neither index nor convert to float, so testing
    // them first gives the same result without raising and clearing errors.
    // Only the exact types: a subclass may answer `year` differently from the
    // fields it stores (a "not a time" value answers NaN and is written as its
    // text), so subclasses take the attribute path below.
    PyDateTime_CAPI* api = datetime_api();
    if (api && (Py_TYPE(obj) == api->DateType || Py_TYPE(obj) == api->DateTimeType)) {
      if (styles_needed) *styles_needed = true;
      // The fields are used as they stand. A time zone on the datetime is not applied, so 09:00 is
      // written as 09:00 whatever its offset.
      if (Py_TYPE(obj) == api->DateTimeType) {
        out = CellValue::date_time(datetime_serial(
            date1904, PyDateTime_GET_YEAR(obj), PyDateTime_GET_MONTH(obj), PyDateTime_GET_DAY(obj),
            PyDateTime_DATE_GET_HOUR(obj), PyDateTime_DATE_GET_MINUTE(obj), PyDateTime_DATE_GET_SECOND(obj),
            PyDateTime_DATE_GET_MICROSECOND(obj)));
      } else {
        out = CellValue::date_time(
            date_serial(date1904, PyDateTime_GET_YEAR(obj), PyDateTime_GET_MONTH(obj), PyDateTime_GET_DAY(obj)));
      }
      return true;
    }
    // An int beyond 64 bits overflows without an exception and goes on to the float test below, so
    // 2**70 is still written as a number, about 1.18e21.
    if (PyIndex_Check(obj)) {
      Ref idx = Ref::steal(PyNumber_Index(obj));
      if (idx) {
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
        if (!overflow && !(x == -1 && PyErr_Occurred())) {
          // A double holds whole numbers exactly only up to 2**53: 9007199254740993 becomes
          // 9007199254740992.
          out = CellValue::num(static_cast<double>(x));
          return true;
        }
      }
      if (PyErr_Occurred() && !drop_failed_attempt()) return false;
    }
    // The slot is looked at first so that an object with neither conversion does not raise an
    // exception merely to have it cleared. Types such as Decimal enter here through __float__.
    PyNumberMethods* nb = Py_TYPE(obj)->tp_as_number;
    if (PyIndex_Check(obj) || (nb && nb->nb_float)) {
      double f = PyFloat_AsDouble(obj);
      if (!(f == -1.0 && PyErr_Occurred())) {
        out = CellValue::num(f);
        return true;
      }
      if (!drop_failed_attempt()) return false;
    }
  } else if (!PyUnicode_CheckExact(obj)) {
    bool handled = false;
    if (!text_value(obj, out, handled)) return false;
    if (handled) return true;
  }
  // "rich" or "runs" wins over "value" when both are present. A dict with none of the three is not
  // refused here: it goes on to the attribute test and is written as its str().
  if (PyDict_Check(obj)) {
    Ref rich, runs, value;
    if (!dict_item(obj, "rich", rich) || !dict_item(obj, "runs", runs) || !dict_item(obj, "value", value)) return false;
    if (rich || runs) {
      if (!warn_unknown_keys(obj, Keys::RichCell)) return false;
      if (styles_needed) *styles_needed = true;
      std::vector<RichRun> list;
      if (!rich_text_from_py(obj, list)) return false;
      out = CellValue::rich(std::move(list));
      return true;
    }
    if (value) {
      if (!warn_unknown_keys(obj, Keys::ValueCell)) return false;
      // A "value" may hold another such dict, even itself. The guard turns endless nesting into a
      // RecursionError instead of a stack overflow. The result is kept in `ok` so that the
      // matching leave call runs on success and failure alike.
      if (Py_EnterRecursiveCall(" while converting a cell value")) return false;
      bool ok = py_to_cell_value(value.get(), styles_needed, date1904, out);
      Py_LeaveRecursiveCall();
      return ok;
    }
  }
  // Other date-like objects, by their attributes.
  std::int32_t y = 0, m = 0, d = 0;
  // Each attribute is read only if the one before it was found, so an object that is no date
  // usually costs a single failed lookup. False is returned only for an exception that stops the
  // call.
  bool found = false;
  if (!int_attr(obj, "year", y, found)) return false;
  if (found && !int_attr(obj, "month", m, found)) return false;
  if (found && !int_attr(obj, "day", d, found)) return false;
  if (found) {
    if (styles_needed) *styles_needed = true;
    std::int32_t h = 0;
    if (!int_attr(obj, "hour", h, found)) return false;
    if (!found) {
      out = CellValue::date_time(date_serial(date1904, y, m, d));
      return true;
    }
    // These start at 0 and int_attr leaves them so when the attribute is missing; `found` is not
    // looked at again. An object with hour 13 and no minute is written as 13:00:00.
    std::int32_t mi = 0, s = 0, us = 0;
    if (!int_attr(obj, "minute", mi, found) || !int_attr(obj, "second", s, found) ||
        !int_attr(obj, "microsecond", us, found))
      return false;
    out = CellValue::date_time(datetime_serial(date1904, y, m, d, h, mi, s, us));
    return true;
  }
  Ref text = Ref::steal(PyObject_Str(obj));
  if (!text) {
    // An exception that must stop the call goes out unchanged. Any other error from the object's
    // __str__ becomes the cause of a ValueError naming the type.
    if (bind::must_stop_call()) return false;
    value_error_from_pending((std::string("unsupported cell value type: ") + Py_TYPE(obj)->tp_name).c_str());
    return false;
  }
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "replace"));
  if (!bytes) return false;
  out = CellValue::str(std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))));
  return true;
}

// Does the datetime import ahead of time, so that plain_cell_value need not start one in the
// middle of a run of conversions.
void prepare_plain_cell_values() { (void)datetime_api(); }

// False is not a failure: it means the object is not one of the simple exact types, no exception
// is pending and `out` is unchanged, so the value is left to the general conversion. `out.text` is
// a view into the object's own UTF-8 buffer, so the object must outlive the use of `out`.
bool plain_cell_value(PyObject* obj, bool date1904, PlainValue& out) {
  if (obj == Py_None) {
    out.kind = PlainValue::Kind::Blank;
    return true;
  }
  if (PyFloat_CheckExact(obj)) {
    out.kind = PlainValue::Kind::Number;
    out.number = PyFloat_AS_DOUBLE(obj);
    return true;
  }
  if (PyUnicode_CheckExact(obj)) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(obj, &n);
    if (!p) {
      PyErr_Clear();
      return false;
    }
    const std::string_view t(p, static_cast<std::size_t>(n));
    // Past the cell limit the conversion warns and cuts.
    if (t.size() > kMaxCellChars && PyUnicode_GET_LENGTH(obj) > static_cast<Py_ssize_t>(kMaxCellChars)) return false;
    out.kind = !t.empty() && t.front() == '#' && is_error_literal(t) ? PlainValue::Kind::Error : PlainValue::Kind::Text;
    out.text = t;
    return true;
  }
  if (PyBool_Check(obj)) {
    out.kind = PlainValue::Kind::Bool;
    out.boolean = obj == Py_True;
    return true;
  }
  // An int beyond 64 bits is declined here; py_to_cell_value then tries it as a float.
  if (PyLong_CheckExact(obj)) {
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow || (x == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return false;
    }
    out.kind = PlainValue::Kind::Number;
    out.number = static_cast<double>(x);
    return true;
  }
  PyDateTime_CAPI* api = datetime_api();
  if (!api) return false;
  if (Py_TYPE(obj) == api->DateTimeType) {
    out.kind = PlainValue::Kind::Date;
    out.number = datetime_serial(date1904, PyDateTime_GET_YEAR(obj), PyDateTime_GET_MONTH(obj), PyDateTime_GET_DAY(obj),
                                 PyDateTime_DATE_GET_HOUR(obj), PyDateTime_DATE_GET_MINUTE(obj),
                                 PyDateTime_DATE_GET_SECOND(obj), PyDateTime_DATE_GET_MICROSECOND(obj));
    return true;
  }
  if (Py_TYPE(obj) == api->DateType) {
    out.kind = PlainValue::Kind::Date;
    out.number = date_serial(date1904, PyDateTime_GET_YEAR(obj), PyDateTime_GET_MONTH(obj), PyDateTime_GET_DAY(obj));
    return true;
  }
  return false;
}

// Only a dict with a "value" key carries a style; without that key, or with a style of None, `out`
// stays empty and the call succeeds. Only the outermost dict is looked at, not one nested under
// "value".
bool cell_style_of(PyObject* obj, std::optional<StyleSpec>& out) {
  out.reset();
  if (!PyDict_Check(obj)) return true;
  Ref value;
  if (!dict_item(obj, "value", value)) return false;
  if (!value) return true;
  Ref style;
  if (!dict_item(obj, "style", style)) return false;
  if (!style || style.get() == Py_None) return true;
  StyleSpec s;
  if (!style_spec_from_dict(style.get(), s)) return false;
  out = std::move(s);
  return true;
}

namespace {

// The runs of a rich text held to the cell limit, as a plain text is: the
// run that crosses it is cut and the runs after it are left out.
bool cut_rich_text(std::vector<RichRun>& runs) {
  std::size_t bytes = 0;
  for (const RichRun& r : runs) bytes += r.text.size();
  if (bytes <= kMaxCellChars) return true;  // bytes bound characters from above
  const auto chars_of = [](std::string_view t) {
    return static_cast<std::size_t>(std::count_if(t.begin(), t.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  std::size_t total = 0;
  for (const RichRun& r : runs) total += chars_of(r.text);
  if (total <= kMaxCellChars) return true;
  // Warned before any run is touched, so a warning raised as an error leaves the runs whole.
  if (!warn_cut_text(total)) return false;
  std::size_t left = kMaxCellChars, kept = 0;
  // `left` is what remains of the limit. Were it 5, the runs "abc", "def" and "g" would go like
  // this: "abc" leaves 2, "def" is cut to "de" and leaves 0, the loop ends with `kept` at 2, and
  // "g" is dropped.
  for (; kept < runs.size() && left > 0; ++kept) {
    std::string& t = runs[kept].text;
    std::size_t seen = 0, at = 0;
    // Stops on the first byte of the character after the last one allowed, so the cut never splits
    // a character. With 2 left, "aéb" stops at the "b", byte 3, and keeps "aé". A run that fits is
    // scanned to its end and keeps its size.
    for (; at < t.size(); ++at)
      if ((static_cast<unsigned char>(t[at]) & 0xC0) != 0x80 && seen++ == left) break;
    t.resize(at);
    left -= std::min(left, chars_of(t));
  }
  runs.resize(kept);
  return true;
}

}  // namespace

// Replaces what `out` held. On failure it may hold the runs read so far, so callers use it only
// after success.
bool rich_text_from_py(PyObject* dict, std::vector<RichRun>& out) {
  Ref runs;
  const char* rich = nullptr;
  if (!dict_first(dict, {"rich", "runs"}, runs, &rich)) return false;
  if (!runs) return value_error("rich text dict needs 'rich' or 'runs'");
  if (!PyList_Check(runs.get())) return value_error("rich text runs must be a list");
  out.clear();
  // The size is read anew on each turn because the conversions and warnings inside can run Python
  // code that changes the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(runs.get()); ++i) {
    Ref item = list_item(runs.get(), i);
    if (!item) break;
    // "rich[1] font underline ...": the run a refusal is about.
    Step in_run(rich, i);
    RichRun run;
    if (PyUnicode_Check(item.get())) {
      if (!conv_str(item.get(), "run", run.text)) return false;
    } else if (PyDict_Check(item.get())) {
      if (!warn_unknown_keys(item.get(), Keys::RichRun)) return false;
      Ref text;
      if (!dict_item(item.get(), "text", text)) return false;
      if (!text) return value_error("rich run missing text");
      if (!conv_str(text.get(), "text", run.text)) return false;
      Ref font;
      if (!dict_item(item.get(), "font", font)) return false;
      // A run with a "font" key has props even when the dict is empty, while one without the key
      // has none. None is refused rather than read as no font.
      if (font) {
        if (!PyDict_Check(font.get())) return value_error("run font must be a dict");
        if (!warn_unknown_keys(font.get(), Keys::RunFont)) return false;
        Step in_font("font");
        RunProps p;
        Ref v;
        const char* key = nullptr;
        if (!dict_first(font.get(), {"rFont", "r_font", "name"}, v, &key)) return false;
        if (v) {
          std::string s;
          if (!conv_str(v.get(), key, s)) return false;
          p.font_name = std::move(s);
        }
        if (!dict_first(font.get(), {"sz", "size"}, v, &key)) return false;
        if (v) {
          double x = 0;
          if (!conv_size(v.get(), key, x)) return false;
          p.size = x;
        }
        // `v` and `key` are shared by the reads of this font. `key` ends up as the spelling the
        // caller used, so an error names "b" and not "bold". A missing key leaves the field unset,
        // which stays distinct from a given False.
        auto read_flag = [&](std::initializer_list<const char*> keys, std::optional<bool>& field) {
          if (!dict_first(font.get(), keys, v, &key)) return false;
          if (!v) return true;
          bool b = false;
          if (!conv_bool(v.get(), key, b)) return false;
          field = b;
          return true;
        };
        auto read_text = [&](std::initializer_list<const char*> keys, std::optional<std::string>& field) {
          if (!dict_first(font.get(), keys, v, &key)) return false;
          if (!v) return true;
          std::string t;
          if (!conv_str(v.get(), key, t)) return false;
          field = std::move(t);
          return true;
        };
        // The chain stops at the first refusal, since no further Python calls should be made while
        // an exception is pending.
        if (!read_flag({"bold", "b"}, p.bold) || !read_flag({"italic", "i"}, p.italic) ||
            !read_flag({"strike"}, p.strike) || !read_text({"underline"}, p.underline) ||
            !read_text({"vertAlign", "vert_align"}, p.vert_align))
          return false;
        // The words a cell font takes: a reader refuses the file over any other.
        if ((p.underline && !check_word(Choice::Underline, *p.underline)) ||
            (p.vert_align && !check_word(Choice::VertAlign, *p.vert_align)))
          return false;
        if (!dict_item(font.get(), "color", v)) return false;
        if (v) {
          ColorSpec c;
          if (!color_from_py(v.get(), "color", c)) return false;
          p.color = c;
        }
        run.props = std::move(p);
      }
    } else {
      return value_error("rich run must be str or dict{text, font?}");
    }
    out.push_back(std::move(run));
  }
  // The limit is for the text of all the runs together, so it can be applied only once the last
  // one is read.
  return cut_rich_text(out);
}

// Row and column come out 0-based, as given; the caller adds 1. A tuple keeps the precise error of
// the number that failed, while for other sequences a failure to convert is replaced by the
// general message.
bool formula_key_from_py(PyObject* key, std::uint32_t& row, std::uint32_t& col) {
  static const char* kMsg = "formula key must be (row, col) 0-based";
  if (PyTuple_Check(key) && PyTuple_GET_SIZE(key) == 2) {
    if (!conv_u32(PyTuple_GET_ITEM(key, 0), "row", row) || !conv_u32(PyTuple_GET_ITEM(key, 1), "col", col))
      return false;
  } else {
    // str and bytes are sequences too, and "AB" has two items, so they are refused before they can
    // be taken for a pair.
    if (PyUnicode_Check(key) || PyBytes_Check(key) || !PySequence_Check(key)) return value_error(kMsg);
    Ref seq = Ref::steal(PySequence_Fast(key, kMsg));
    // A failed conversion has an exception pending and a wrong length has not; the clear below
    // covers both.
    if (!seq || PySequence_Fast_GET_SIZE(seq.get()) != 2) {
      PyErr_Clear();
      return value_error(kMsg);
    }
    if (!conv_u32(PySequence_Fast_GET_ITEM(seq.get(), 0), "row", row) ||
        !conv_u32(PySequence_Fast_GET_ITEM(seq.get(), 1), "col", col)) {
      PyErr_Clear();
      return value_error(kMsg);
    }
  }
  // Keys past the sheet would have no place in the sheet's 1-based numbering.
  if (row >= kMaxRows || col >= kMaxCols) {
    return value_error("cell (" + std::to_string(row) + ", " + std::to_string(col) +
                       ") is outside the sheet (1048576 rows, 16384 columns)");
  }
  return true;
}

// A missing "kind" means normal, for which no other key is read. None is not the same as missing:
// conv_str refuses it.
bool formula_kind_from_dict(PyObject* d, FormulaKind& out) {
  out = FormulaKind{};
  std::optional<std::string> kind;
  if (!dict_get_str(d, "kind", kind)) return false;
  const std::string k = kind.value_or("normal");
  if (k == "normal") return true;
  std::optional<std::string> ref;
  if (k == "array") {
    if (!dict_get_str(d, "ref", ref)) return false;
    out.tag = FormulaKind::Tag::Array;
    out.ref = ref.value_or("A1");
    return true;
  }
  if (k == "dataTable" || k == "data_table") {
    out.tag = FormulaKind::Tag::DataTable;
    std::optional<bool> dt2d, dtr, del1, del2, ca;
    if (!dict_get_str(d, "ref", ref) || !dict_get_bool(d, "dt2d", dt2d) || !dict_get_bool(d, "dtr", dtr) ||
        !dict_get_str(d, "r1", out.r1) || !dict_get_str(d, "r2", out.r2) || !dict_get_bool(d, "del1", del1) ||
        !dict_get_bool(d, "del2", del2) || !dict_get_bool(d, "ca", ca))
      return false;
    // Absent flags read as false and an absent ref as "A1", while r1 and r2 stay unset when not
    // given.
    out.ref = ref.value_or("A1");
    out.dt2d = dt2d.value_or(false);
    out.dtr = dtr.value_or(false);
    out.del1 = del1.value_or(false);
    out.del2 = del2.value_or(false);
    out.ca = ca.value_or(false);
    return true;
  }
  return value_error("unknown formula kind " + bind::quoted(k) + "; expected one of normal, array, dataTable, data_table");
}

// Unlike a cell value, a cached value has no fallback to str(): what is neither None, bool, number
// nor text is refused.
bool cached_value_from_py(PyObject* v, CachedValue& out) {
  out = CachedValue{};
  if (v == Py_None) return true;  // Number 0.0
  // Before the integer test for the same reason as in py_to_cell_value: True would otherwise be
  // cached as the number 1.
  if (PyBool_Check(v)) {
    out.kind = CachedValue::Kind::Bool;
    out.boolean = v == Py_True;
    return true;
  }
  if (!PyUnicode_Check(v)) {
    Ref idx = Ref::steal(PyNumber_Index(v));
    if (idx) {
      int overflow = 0;
      long long x = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
      // An int too large for 64 bits gets past this without an exception and is read as a float
      // below.
      if (!overflow && !(x == -1 && PyErr_Occurred())) {
        out.number = static_cast<double>(x);
        return true;
      }
    }
    if (PyErr_Occurred() && !drop_failed_attempt()) return false;
    double f = PyFloat_AsDouble(v);
    if (!(f == -1.0 && PyErr_Occurred())) {
      out.number = f;
      return true;
    }
    if (!drop_failed_attempt()) return false;
    return value_error("unsupported cached formula value");
  }
  std::string s;
  if (!conv_str(v, "cached", s)) {
    if (!drop_failed_attempt()) return false;
    return value_error("unsupported cached formula value");
  }
  // Decided on the whole text, before any cut to the cell limit.
  out.kind = is_error_literal(s) ? CachedValue::Kind::Error : CachedValue::Kind::Str;
  // The cell writer cuts a cached text to the cell limit, as it does a value.
  if (s.size() > kMaxCellChars && PyUnicode_GET_LENGTH(v) > static_cast<Py_ssize_t>(kMaxCellChars)) {
    if (!warn_cut_text(static_cast<std::size_t>(PyUnicode_GET_LENGTH(v)))) return false;
    s = std::string(truncate_cell_text(s));
  }
  out.text = std::move(s);
  return true;
}

namespace {

// A formula text given under `key`; a longer one than applications read is
// refused rather than written into a file they would not open as written.
bool formula_text(PyObject* v, const char* key, std::string& out) {
  return conv_str(v, key, out) && check_formula_length(out);
}

// Serves both the dict and the list form of the input, which differ only in the message for a
// missing text. With `read_cached` false the "cached" key is not read, so a bad value under it is
// not refused either.
bool formula_from_dict(PyObject* d, const std::string& sheet, bool read_cached, const char* missing_text,
                       CellValue& out) {
  Ref text;
  const char* key = nullptr;
  if (!dict_first(d, {"text", "formula"}, text, &key)) return false;
  if (!text) return value_error(missing_text);
  std::string t;
  if (!formula_text(text.get(), key, t)) return false;
  std::optional<CachedValue> cached;
  if (read_cached) {
    Ref c;
    if (!dict_item(d, "cached", c)) return false;
    // A missing key leaves the formula without a cached value, while None under the key gives it a
    // cached number 0.
    if (c) {
      CachedValue cv;
      if (!cached_value_from_py(c.get(), cv)) return false;
      cached = std::move(cv);
    }
  }
  FormulaKind kind;
  if (!formula_kind_from_dict(d, kind)) return false;
  // The range an array formula fills: readers refuse the file over any other text.
  if (kind.tag == FormulaKind::Tag::Array && !checked_range(sheet, "formulas ref", kind.ref, kind.ref)) return false;
  out = CellValue::formula(std::move(t), std::move(kind), std::move(cached));
  return true;
}
}  // namespace

// The sheet changes only in the place_cells call at the end of each form, so an error in any entry
// leaves its cells as they were.
bool formulas_to_model(SheetModel& sheet, PyObject* formulas, bool read_cached) {
  // Collected and merged in once: placing each in turn would insert into the
  // middle of the rows, which is quadratic for keys in no particular order.
  std::vector<CellPlacement> placed;
  if (PyDict_Check(formulas)) {
    // A list of the pairs, made up front, holds its own references. Converting a value can run
    // Python code, and changing the dict at that point cannot disturb this loop. The key and value
    // taken from a pair are borrowed from that list.
    Ref items = Ref::steal(PyDict_Items(formulas));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      Step in_cell("formulas", PyTuple_GET_ITEM(pair, 0));
      std::uint32_t row = 0, col = 0;
      if (!formula_key_from_py(PyTuple_GET_ITEM(pair, 0), row, col)) return false;
      PyObject* v = PyTuple_GET_ITEM(pair, 1);
      CellValue value;
      if (PyUnicode_Check(v)) {
        std::string t;
        if (!formula_text(v, "formula", t)) return false;
        value = CellValue::formula(std::move(t));
      } else if (PyDict_Check(v)) {
        if (!warn_unknown_keys(v, Keys::Formula)) return false;
        if (!formula_from_dict(v, sheet.name, read_cached, "formula dict needs text", value)) return false;
      } else {
        return value_error("formula value must be str or dict{text, cached?, kind?, ref?}");
      }
      // From the 0-based key to the 1-based numbering of the sheet: (0, 2) is placed at row 1,
      // column 3, the cell C1.
      placed.push_back({row + 1, col + 1, std::move(value), std::nullopt});
    }
    place_cells(sheet, std::move(placed));
    return true;
  }
  if (PyList_Check(formulas)) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(formulas); ++i) {
      Ref item = list_item(formulas, i);
      if (!item) break;
      Step in_item("formulas", i);
      if (!PyDict_Check(item.get())) return value_error("formulas list items must be dicts with row, col, text");
      if (!warn_unknown_keys(item.get(), Keys::FormulaItem, Keys::Formula)) return false;
      Ref r, c;
      if (!dict_item(item.get(), "row", r)) return false;
      if (!r) return value_error("formula missing row");
      if (!dict_item(item.get(), "col", c)) return false;
      if (!c) return value_error("formula missing col");
      std::uint32_t row = 0, col = 0;
      if (!conv_u32(r.get(), "row", row) || !conv_u32(c.get(), "col", col)) return false;
      // The same bound as in formula_key_from_py, repeated because this form gives row and column
      // as separate keys and does not pass through it.
      if (row >= kMaxRows || col >= kMaxCols)
        return value_error("cell (" + std::to_string(row) + ", " + std::to_string(col) +
                           ") is outside the sheet (1048576 rows, 16384 columns)");
      CellValue value;
      if (!formula_from_dict(item.get(), sheet.name, read_cached, "formula missing text", value)) return false;
      placed.push_back({row + 1, col + 1, std::move(value), std::nullopt});
    }
    place_cells(sheet, std::move(placed));
    return true;
  }
  return value_error("formulas must be a dict{(row,col): ...} or list of dicts");
}

}  // namespace movir::write::pyin
