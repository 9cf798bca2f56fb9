#include "bind/logbridge.h"

#include "bind/core.h"
#include "util/log.h"

#include <atomic>
#include <string>

namespace movir::bind {

namespace {

// The `logging` module, imported at the first record and held for the life
// of the process: most processes never log through movir, and importing it
// would be most of what importing movir costs.
OnceCell<PyObject*> g_logging;

PyObject* logging_module() {  // with the interpreter held; null with an exception set
  PyObject** m = g_logging.get_or_init([](PyObject*& slot) {
    slot = PyImport_ImportModule("logging");
    return slot != nullptr;
  });
  return m ? *m : nullptr;
}

// Set by an `atexit` callback, which the interpreter runs before it starts
// tearing itself down. A thread that asks for the interpreter lock during the
// teardown is stopped for good, so from then on records from threads that do
// not already hold the lock are dropped.
std::atomic<bool> g_shutting_down{false};

PyObject* mark_shutting_down(PyObject*, PyObject*) {
  g_shutting_down.store(true, std::memory_order_release);
  Py_RETURN_NONE;
}

PyMethodDef g_mark_shutting_down_def = {"_movir_log_shutdown", mark_shutting_down, METH_NOARGS,
                                        nullptr};

bool interpreter_closing() {
#if PY_VERSION_HEX >= 0x030D0000
  if (Py_IsFinalizing()) return true;
#endif
  if (!g_shutting_down.load(std::memory_order_acquire)) return false;
  if (!PyGILState_Check()) return true;
#if PY_VERSION_HEX >= 0x030D0000
  return false;
#else
  // A thread holding the lock may still log while atexit callbacks run, but
  // not once the teardown has begun; before 3.13 only `sys` tells which.
  PyObject* is_finalizing = PySys_GetObject("is_finalizing");  // borrowed
  if (!is_finalizing) return true;
  PyObject *et, *ev, *tb;
  PyErr_Fetch(&et, &ev, &tb);
  Ref answer = Ref::steal(PyObject_CallNoArgs(is_finalizing));
  const int closing = answer ? PyObject_IsTrue(answer.get()) : 1;
  PyErr_Clear();
  PyErr_Restore(et, ev, tb);
  return closing != 0;
#endif
}

// Registers `mark_shutting_down` with `atexit`. False with an exception set.
bool watch_shutdown() {
  Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  Ref fn = Ref::steal(PyCFunction_New(&g_mark_shutting_down_def, nullptr));
  if (!fn) return false;
  Ref r = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", fn.get()));
  return static_cast<bool>(r);
}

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
  if (!Py_IsInitialized() || interpreter_closing()) return;
  // Records may come from worker threads that never touched the interpreter.
  PyGILState_STATE gil = PyGILState_Ensure();
  {
    PyObject *et, *ev, *tb;
    PyErr_Fetch(&et, &ev, &tb);  // a pending exception of the caller must survive
    std::string name = logger_name(target);
    PyObject* logging = logging_module();
    Ref logger = logging ? Ref::steal(PyObject_CallMethod(logging, "getLogger", "s", name.c_str())) : Ref();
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
  if (!watch_shutdown()) {
    PyErr_Clear();
    raise_internal_failure("could not register the logging bridge's shutdown hook");
    return false;
  }
  if (!movir::log::install_sink(&python_sink)) {
    raise_internal_failure("the logging bridge is already installed");
    return false;
  }
  return true;
}

}  // namespace movir::bind
