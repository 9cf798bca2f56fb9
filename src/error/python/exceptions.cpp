/*
 * Turns module errors into Python exceptions in two steps: module_error_to_pyerr flattens one into
 * a PendingError of class, text and cause, and raise() later sets it as the interpreter's current
 * error. The exception classes are created on first use and kept in g_cells. A Python exception
 * can also travel the other way: take_pending_cause moves it out of the interpreter's error state
 * into an ErrorCause, which raise() attaches to the new exception.
 */
#include "error/python/exceptions.h"

namespace movir::pyerr {

namespace {

struct ClassInfo {
  const char* name;
  const char* qualified;
  const char* doc;
};

// Indexed by the numeric value of ExcClass, as is g_cells, so the rows must stay in the order of
// its enumerators.
constexpr ClassInfo kClasses[kExcClassCount] = {
    {"MovirError", "_movir.MovirError", "The base class for all movir errors"},
    {"UnsupportedColumnTypeCombinationError", "_movir.UnsupportedColumnTypeCombinationError",
     "Column contains an unsupported type combination"},
    {"CannotRetrieveCellDataError", "_movir.CannotRetrieveCellDataError", "Data for a given cell cannot be retrieved"},
    {"TabuloCellError", "_movir.TabuloCellError", "tabulo returned an error regarding the content of the cell"},
    {"TabuloError", "_movir.TabuloError", "Generic tabulo error"},
    {"SheetNotFoundError", "_movir.SheetNotFoundError", "Sheet was not found"},
    {"ColumnNotFoundError", "_movir.ColumnNotFoundError", "Column was not found"},
    {"ArrowError", "_movir.ArrowError", "Generic arrow error"},
    {"InvalidParametersError", "_movir.InvalidParametersError", "Provided parameters are invalid"},
    {"InvalidColumnError", "_movir.InvalidColumnError", "Column is invalid"},
};

bind::OnceCell<PyObject*> g_cells[kExcClassCount];

ExcClass class_of(ModuleError::Kind k) {
  using K = ModuleError::Kind;
  switch (k) {
    case K::UnsupportedColumnTypeCombination: return ExcClass::UnsupportedColumnTypeCombinationError;
    case K::CannotRetrieveCellData: return ExcClass::CannotRetrieveCellDataError;
    case K::TabuloCell: return ExcClass::TabuloCellError;
    case K::Tabulo: return ExcClass::TabuloError;
    case K::SheetNotFound: return ExcClass::SheetNotFoundError;
    case K::ColumnNotFound: return ExcClass::ColumnNotFoundError;
    case K::Arrow: return ExcClass::ArrowError;
    case K::InvalidParameters: return ExcClass::InvalidParametersError;
    case K::InvalidColumn: return ExcClass::InvalidColumnError;
    case K::Movir: return ExcClass::ArrowError;  // the package reader's errors surface as ArrowError
  }
  // Reached only by a value outside the enumerators; a new kind needs its own case above.
  return ExcClass::MovirError;
}

}  // namespace

const char* exception_name(ExcClass which) { return kClasses[static_cast<int>(which)].name; }

// Gives a pointer the cell keeps, not a new reference. The base class is obtained first, by a
// recursion one level deep, because each other class is created as its subclass.
PyObject* exception_class(ExcClass which) {
  PyObject* base = PyExc_Exception;
  if (which != ExcClass::MovirError) {
    base = exception_class(ExcClass::MovirError);
    if (!base) return nullptr;
  }
  const ClassInfo& info = kClasses[static_cast<int>(which)];
  PyObject** slot = g_cells[static_cast<int>(which)].get_or_init([&](PyObject*& out) {
    out = PyErr_NewExceptionWithDoc(info.qualified, info.doc, base, nullptr);
    // Python's own error is cleared first, so that the internal failure replaces it.
    if (!out) {
      PyErr_Clear();
      bind::raise_internal_failure("Failed to initialize new exception type.");
    }
    return out != nullptr;
  });
  return slot ? *slot : nullptr;
}

// Empties the interpreter's error state; null when nothing was pending.
std::shared_ptr<ErrorCause> take_pending_cause() {
  bind::Fetched f = bind::fetch();
  if (!f.value) {
    bind::drop(f);
    return nullptr;
  }
  // From 3.12 the value alone holds type and traceback; before, fetch() has
  // put the traceback on the value, and the type is the value's own.
  auto cause = std::make_shared<ErrorCause>(bind::Ref::borrow(f.value));
  bind::drop(f);
  return cause;
}

std::string exception_text(PyObject* exception) {
  std::string out;
  bind::Ref name = bind::Ref::steal(PyType_GetName(Py_TYPE(exception)));
  const char* n = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
  // A failed name lookup leaves an error set, which must be gone before PyObject_Str runs Python
  // code.
  if (!n) PyErr_Clear();
  out = n ? n : Py_TYPE(exception)->tp_name;
  out += ": ";
  bind::Ref str = bind::Ref::steal(PyObject_Str(exception));
  Py_ssize_t len = 0;
  const char* s = str ? PyUnicode_AsUTF8AndSize(str.get(), &len) : nullptr;
  if (s) {
    // Appending by length keeps text after an embedded NUL.
    out.append(s, static_cast<std::size_t>(len));
  } else {
    PyErr_Clear();
    out += "<exception str() failed>";
  }
  return out;
}

PyObject* PendingError::raise() const {
  PyObject* type = exception_class(cls);
  if (!type) return nullptr;
  bind::Ref msg = bind::to_py(text);
  if (!msg) return nullptr;
  // Without a cause, Python builds the instance from class and message. With one, the instance
  // must exist before the cause can be set on it.
  if (!cause || !cause->exception) {
    PyErr_SetObject(type, msg.get());
    return nullptr;
  }
  bind::Ref exc = bind::Ref::steal(PyObject_CallOneArg(type, msg.get()));
  if (!exc) return nullptr;
  // As `raise exc from cause` does: the cause is shown, the context is not.
  PyException_SetCause(exc.get(), bind::Ref::borrow(cause->exception.get()).release());
  PyErr_SetObject(type, exc.get());
  return nullptr;
}

// The text is built before the cause is moved out, as braced initializers run left to right; the
// source is then reset to an empty error.
PendingError module_error_to_pyerr(ModuleError&& e) {
  PendingError p{class_of(e.kind), e.text(), std::move(e.cause)};
  e = ModuleError{};
  return p;
}

PendingError turbo_error_to_pyerr(ooxml::TurboError&& e) {
  return module_error_to_pyerr(ModuleError::movir(e.text()));
}

// A non-empty `what_it_is` becomes the context line "    0: ..." below the error's text.
PendingError file_error_to_pyerr(ooxml::TurboError&& e, std::string what_it_is) {
  ModuleError m = ModuleError::movir(e.text());
  if (!what_it_is.empty()) m.context.push_back(std::move(what_it_is));
  return module_error_to_pyerr(std::move(m));
}

PendingError invalid_parameters(std::string text) { return {ExcClass::InvalidParametersError, std::move(text), nullptr}; }

}  // namespace movir::pyerr

namespace movir {

// The reference is dropped in the body, while the lock is held: members are destroyed only after
// the body's locals, so leaving it to the member's own destructor would release it unlocked.
ErrorCause::~ErrorCause() {
  bind::Attached lock;
  exception = bind::Ref();
}

}  // namespace movir
