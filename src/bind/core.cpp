#include "bind/core.h"

#include <cstdio>
#include <cstdlib>

namespace movir::bind {

namespace {
OnceCell<PyObject*> g_internal_failure;
}

PyObject* internal_failure_type() {
  PyObject** slot = g_internal_failure.get_or_init([](PyObject*& out) {
    out = PyErr_NewExceptionWithDoc(
        "_movir.InternalFailure",
        "Raised when an internal invariant of movir is broken; please report it.",
        PyExc_BaseException, nullptr);
    return out != nullptr;
  });
  return slot ? *slot : nullptr;
}

void raise_internal_failure(std::string_view text) {
  PyObject* type = internal_failure_type();
  if (!type) {
    // Even the failure could not be reported: the process cannot go on safely.
    std::fprintf(stderr, "movir: unrecoverable internal failure: %.*s\n", static_cast<int>(text.size()),
                 text.data());
    std::abort();
  }
  Ref msg = to_py(text);
  if (!msg) std::abort();
  PyErr_SetObject(type, msg.get());
}


}  // namespace movir::bind
