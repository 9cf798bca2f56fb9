// The module's exception classes and the conversions of its errors into
// Python exceptions at the boundary.
#pragma once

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

// A pending exception: the class is made only when it is raised.
struct PendingError {
  ExcClass cls;
  std::string text;
  // Sets it in the interpreter; returns null for the entry's convenience.
  PyObject* raise() const;
};

PendingError module_error_to_pyerr(ModuleError&& e);
PendingError turbo_error_to_pyerr(ooxml::TurboError&& e);
inline PendingError turbo_error_to_exception(ooxml::TurboError&& e) { return turbo_error_to_pyerr(std::move(e)); }
// An InvalidParametersError from a fixed text, without a ModuleError.
PendingError invalid_parameters(std::string text);

// Shorthands for entries: raise and return null.
inline PyObject* raise(ModuleError&& e) { return module_error_to_pyerr(std::move(e)).raise(); }
inline PyObject* raise(ooxml::TurboError&& e) { return turbo_error_to_pyerr(std::move(e)).raise(); }

}  // namespace movir::pyerr
