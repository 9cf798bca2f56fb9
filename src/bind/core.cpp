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

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace movir::bind
