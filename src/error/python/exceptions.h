// The module's exception classes and the conversions of its errors into
// Python exceptions at the boundary.
#pragma once

#include <memory>
#include <string>

#include "bind/core.h"
#include "error/error.h"
#include "ooxml/error.h"

namespace movir::pyerr {

enum class ExcClass {
  MovirError,
  UnsupportedColumnTypeCombinationError,
  CannotRetrieveCellDataError,
  TabuloCellError,
  TabuloError,
  SheetNotFoundError,
  ColumnNotFoundError,
  ArrowError,
  InvalidParametersError,
  InvalidColumnError,
};
inline constexpr int kExcClassCount = 10;

// The class object, created once on first request (base first). Null with the
// internal-failure exception set when it cannot be created.
PyObject* exception_class(ExcClass which);
const char* exception_name(ExcClass which);  // "MovirError", ...

}  // namespace movir::pyerr

namespace movir {

// A Python exception kept as the cause of a module error. It may be dropped
// on any thread: it attaches to the interpreter to let the exception go.
struct ErrorCause {
  bind::Ref exception;
  explicit ErrorCause(bind::Ref e) : exception(std::move(e)) {}
  ~ErrorCause();
};

}  // namespace movir

namespace movir::pyerr {

// Moves the pending Python exception into a cause; null when none is pending.
std::shared_ptr<ErrorCause> take_pending_cause();
// "TypeName: message" of an exception ("<exception str() failed>" in place of
// a message that cannot be made).
std::string exception_text(PyObject* exception);

// A pending exception: the class is made only when it is raised, with the
// cause, when there is one, as its __cause__.
struct PendingError {
  ExcClass cls;
  std::string text;
  std::shared_ptr<ErrorCause> cause;
  // Sets it in the interpreter; returns null for the entry's convenience.
  PyObject* raise() const;
};

PendingError module_error_to_pyerr(ModuleError&& e);
PendingError turbo_error_to_pyerr(ooxml::TurboError&& e);
inline PendingError turbo_error_to_exception(ooxml::TurboError&& e) { return turbo_error_to_pyerr(std::move(e)); }
// The same for an error about a file, with a context line saying what the
// file looks like when that is known (empty: none).
PendingError file_error_to_pyerr(ooxml::TurboError&& e, std::string what_it_is);
// An InvalidParametersError from a fixed text, without a ModuleError.
PendingError invalid_parameters(std::string text);

// Shorthands for entries: raise and return null.
inline PyObject* raise(ModuleError&& e) { return module_error_to_pyerr(std::move(e)).raise(); }
inline PyObject* raise(ooxml::TurboError&& e) { return turbo_error_to_pyerr(std::move(e)).raise(); }

}  // namespace movir::pyerr
