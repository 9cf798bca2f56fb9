// How a subsystem hands its Python names to the module. Each name of the
// module's fixed namespace table has one provider function, defined by the
// subsystem's python module once its body works; the module skips a name whose
// provider is not linked in, so the registration order never changes.
#pragma once

#include "bind/core.h"

// Functions: a static method definition (fast call with keywords, or no
// arguments), bound to the module at registration.
#define MOVIR_FUNCTION_PROVIDER(name) PyMethodDef* movir_function_##name()
// Classes: the type object, created once on first use.
#define MOVIR_CLASS_PROVIDER(name) PyTypeObject* movir_class_##name()

// Wraps a body `PyObject* body(PyObject* module, PyObject* const* args,
// Py_ssize_t nargs, PyObject* kwnames)` into a fast-call entry that turns C++
// exceptions into the internal-failure exception.
#define MOVIR_FASTCALL_ENTRY(body)                                                              \
  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(                               \
      +[](PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) -> PyObject* { \
        return ::movir::bind::guarded<PyObject*>(nullptr, [&] { return body(self, args, nargs, kwnames); }); \
      }))

// Wraps a body `PyObject* body(PyObject* self)` for METH_NOARGS and getters.
#define MOVIR_NOARGS_ENTRY(body)                                                             \
  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(                            \
      +[](PyObject* self, PyObject*) -> PyObject* {                                          \
        return ::movir::bind::guarded<PyObject*>(nullptr, [&] { return body(self); });       \
      }))

#define MOVIR_GETTER_ENTRY(body)                                                             \
  +[](PyObject* self, void*) -> PyObject* {                                                  \
    return ::movir::bind::guarded<PyObject*>(nullptr, [&] { return body(self); });           \
  }
