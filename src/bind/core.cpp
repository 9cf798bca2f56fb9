#include "bind/core.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace movir::bind {

namespace {
OnceCell<PyObject*> g_internal_failure;


// The interpreter's main thread, the one that runs signal handlers; 0 when
// unknown (every call then looks).
std::atomic<unsigned long> g_main_thread{0};

bool on_main_thread() {
  const unsigned long main = g_main_thread.load(std::memory_order_relaxed);
  return main == 0 || PyThread_get_thread_ident() == main;
}

}  // namespace

Fetched fetch() noexcept {
  Fetched f;
#if PY_VERSION_HEX >= 0x030C0000
  f.value = PyErr_GetRaisedException();
#else
  PyErr_Fetch(&f.type, &f.value, &f.tb);
  PyErr_NormalizeException(&f.type, &f.value, &f.tb);
  if (f.tb && f.value) PyException_SetTraceback(f.value, f.tb);
#endif
  return f;
}

void restore(Fetched f) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(f.value);
#else
  PyErr_Restore(f.type, f.value, f.tb);
#endif
}

void drop(Fetched f) noexcept {
  Py_XDECREF(f.value);
#if PY_VERSION_HEX < 0x030C0000
  Py_XDECREF(f.type);
  Py_XDECREF(f.tb);
#endif
}

CallScope::CallScope() noexcept
    : stop_(&CallScope::look_for_signals, this), scope_(&stop_, true) {
  // The C++ run-time's thread storage, which throwing an exception needs, is
  // allocated on a thread's first touch, and a touch that cannot have it ends
  // the process: touched on a thread's first call, before its work can use up
  // the memory. (The module's own was touched just now.)
  (void)std::uncaught_exceptions();
}

CallScope::~CallScope() { drop(kept_); }

bool CallScope::look_for_signals(void* self) noexcept {
  auto* call = static_cast<CallScope*>(self);
  // Asked on the thread that made the call; only the interpreter's main
  // thread runs signal handlers.
  if (!on_main_thread()) return false;
  // Work running detached (inside a Detached) attaches its own thread state
  // for the look and detaches it again after; attached work just looks.
  Attached attached;
  bool stop = false;
  // A handler must not run over an exception already on its way.
  if (!PyErr_Occurred() && PyErr_CheckSignals() < 0) {
    call->keep_pending();
    stop = true;
  }
  return stop;
}

void CallScope::keep_pending() noexcept {
  Fetched f = fetch();
  if (!f.value) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!kept_.value) std::swap(kept_, f);
  }
  drop(f);  // a later one, outside the lock: its finaliser may run code
  stop_.request();
}

bool CallScope::raise_kept() noexcept {
  // An exception is kept only with a stop asked for, and the work that kept
  // it has ended: without a stop there is nothing to look at under the lock,
  // which every call would otherwise pay for.
  if (!stop_.requested()) return false;
  Fetched f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    f = std::exchange(kept_, Fetched{});
  }
  if (!f.value) {
    // A stop is asked for only with an exception kept; never leave a failure unexplained.
    if (!PyErr_Occurred()) raise_internal_failure("a call stopped without a cause");
    return false;
  }
  PyErr_Clear();
  restore(f);
  return true;
}

bool must_stop_call() noexcept {
  PyObject* type = PyErr_Occurred();
  return type &&
         (!PyErr_GivenExceptionMatches(type, PyExc_Exception) || PyErr_GivenExceptionMatches(type, PyExc_MemoryError));
}

bool must_pass_through() noexcept { return must_stop_call() || PyErr_ExceptionMatches(PyExc_ImportError); }

void keep_exception() noexcept {
  cancel::Stop* stop = cancel::current();
  // Only a call's own stop: the work of a call runs under it on every thread.
  if (!stop || stop->hook() != &CallScope::look_for_signals || !PyErr_Occurred()) return;
  static_cast<CallScope*>(stop->context())->keep_pending();
}

void remember_main_thread() noexcept {
  Ref threading = Ref::steal(PyImport_ImportModule("threading"));
  Ref main = threading ? Ref::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : Ref();
  Ref ident = main ? Ref::steal(PyObject_GetAttrString(main.get(), "ident")) : Ref();
  const unsigned long id = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return;
  }
  g_main_thread.store(id, std::memory_order_relaxed);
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
