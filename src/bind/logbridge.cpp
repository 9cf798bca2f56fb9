#include "bind/logbridge.h"

#include "bind/core.h"
#include "util/log.h"

#include <string>

namespace movir::bind {

namespace {

// Held for the life of the process: the `logging` module.
PyObject* g_logging = nullptr;

std::string logger_name(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
      out.push_back('.');
      ++i;
    } else {
      out.push_back(target[i]);
    }
  }
  return out;
}

void python_sink(movir::log::Level level, std::string_view target, std::string_view message) {
  if (!Py_IsInitialized() || _Py_IsFinalizing()) return;
  // Records may come from worker threads that never touched the interpreter.
  PyGILState_STATE gil = PyGILState_Ensure();
  {
    PyObject *et, *ev, *tb;
    PyErr_Fetch(&et, &ev, &tb);  // a pending exception of the caller must survive
    std::string name = logger_name(target);
    Ref logger = Ref::steal(PyObject_CallMethod(g_logging, "getLogger", "s", name.c_str()));
    if (logger) {
      Ref msg = to_py(message);
      if (msg) {
        Ref r = Ref::steal(PyObject_CallMethod(logger.get(), "log", "iO", static_cast<int>(level), msg.get()));
      }
    }
    PyErr_Clear();
    PyErr_Restore(et, ev, tb);
  }
  PyGILState_Release(gil);
}

std::atomic<bool> g_installed{false};

}  // namespace

bool install_log_bridge() {
  if (g_installed.exchange(true)) {
    raise_internal_failure("the logging bridge is already installed");
    return false;
  }
  PyObject* logging = PyImport_ImportModule("logging");
  if (!logging) {
    PyErr_Clear();
    raise_internal_failure("could not import logging for the logging bridge");
    return false;
  }
  g_logging = logging;
  if (!movir::log::install_sink(&python_sink)) {
    raise_internal_failure("the logging bridge is already installed");
    return false;
  }
  return true;
}

}  // namespace movir::bind
