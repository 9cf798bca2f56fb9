// The binding layer's foundations: owned references, the per-call guard that
// turns internal failures into the module's internal-failure exception and
// lets an interruption or an exception kept on the way reach the caller as it
// is, detaching from the interpreter around native work, and once-guards that
// wait detached. Knows nothing of workbooks.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/cancel.h"
#include "util/quoted.h"

namespace movir::bind {

// An owned (strong) reference; null means "no object" or "error set".
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* p) { return Ref(p); }
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

// An exception moved out of the pending state, to be raised later or
// dropped; owns its references until restore() or drop() takes them. A null
// value means there was none.
struct Fetched {
  PyObject* value = nullptr;
#if PY_VERSION_HEX < 0x030C0000
  PyObject* type = nullptr;
  PyObject* tb = nullptr;
#endif
};

// Moves the pending exception out, normalised and with its traceback.
Fetched fetch() noexcept;
// Makes `f` the pending exception.
void restore(Fetched f) noexcept;
void drop(Fetched f) noexcept;

// A broken invariant inside a body. Thrown only inside the module and turned
// into the internal-failure exception at the entry; never crosses into Python.
class InternalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The internal-failure exception class (derives from BaseException so that a
// broad `except Exception` in user code does not swallow a broken invariant).
PyObject* internal_failure_type();
void raise_internal_failure(std::string_view text);

// The call an entry is running on this thread. Its stop is the one the
// native work looks at (util/cancel.h): on the interpreter's main thread it
// runs the pending signal handlers now and then, and an exception one of them
// raises (KeyboardInterrupt) stops the work and is what the call raises.
// An exception kept with keep_exception() ends the call the same way.
class CallScope {
 public:
  CallScope() noexcept;
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // Moves the pending exception in, unless one is kept already (then the
  // pending one is cleared), and asks the work to stop.
  void keep_pending() noexcept;
  // When an exception was kept: clears any other and raises it; true then.
  bool raise_kept() noexcept;

 private:
  static bool look_for_signals(void* self) noexcept;
  friend void keep_exception() noexcept;
  cancel::Stop stop_;
  cancel::Scope scope_;
  std::mutex mu_;  // keep_pending may run on a pool thread attached for a callback
  Fetched kept_;
};

// Whether the pending exception ends the call whatever was being tried: an
// interruption (any exception that is not an Exception, such as
// KeyboardInterrupt) or memory exhaustion (MemoryError and its subclasses).
bool must_stop_call() noexcept;

// Whether the pending exception must reach the caller as it is rather than
// be turned into one of the module's errors: one that must stop the call, or
// a failed import.
bool must_pass_through() noexcept;

// Ends the current call with the pending exception as it is: the entry raises
// it whatever its body returns, and native work stops at its next checkpoint.
// Without a call (an embedded test) the exception stays pending.
void keep_exception() noexcept;

// Records the interpreter's main thread (called once, at import).
void remember_main_thread() noexcept;

// Runs an entry's body, converting any C++ exception into the internal-failure
// exception, an allocation failure into MemoryError, and raising the call's
// kept exception in place of whatever the body gave. Returns the body's
// result, or `failure` with an exception set.
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
  CallScope call;
  R result = failure;
  try {
    result = body();
  } catch (const cancel::Interrupted&) {
    // Only a kept exception stops a call: it is raised below.
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_failure(e.what());
  } catch (...) {
    raise_internal_failure("unknown internal failure");
  }
  if (!call.raise_kept()) return result;
  if constexpr (std::is_pointer_v<R>) Py_XDECREF(result);
  return failure;
}

// Detaches the calling thread from the interpreter for the guard's lifetime.
// No Python object may be touched while detached.
class Detached {
 public:
  Detached() : state_(PyEval_SaveThread()) {}
  ~Detached() { PyEval_RestoreThread(state_); }
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;

 private:
  PyThreadState* state_;
};

// Attaches the calling thread to the interpreter for the guard's lifetime,
// whether it was attached before or not (a pool thread, a detached caller).
class Attached {
 public:
  Attached() : state_(PyGILState_Ensure()) {}
  ~Attached() { PyGILState_Release(state_); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  PyGILState_STATE state_;
};

// Runs fn with the interpreter released and returns its result.
template <class F>
auto detached(F&& fn) -> decltype(fn()) {
  Detached guard;
  return fn();
}

// A process-wide value created once on first use. The initialiser runs attached
// to the interpreter; a thread that finds another one initialising waits
// detached, so that the initialiser can itself call into the interpreter.
template <class T>
class OnceCell {
 public:
  // init() -> bool, filling `slot`; on false a Python exception is set and the
  // next caller tries again.
  template <class Init>
  T* get_or_init(Init&& init) {
    int s = state_.load(std::memory_order_acquire);
    if (s == kReady) return &value_;
    for (;;) {
      int expected = kEmpty;
      if (state_.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) {
        bool ok = false;
        try {
          ok = init(value_);
        } catch (...) {
          finish(false);  // the next caller tries again instead of waiting for ever
          throw;
        }
        finish(ok);
        return ok ? &value_ : nullptr;
      }
      if (expected == kReady) return &value_;
      {
        Detached off;
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return state_.load(std::memory_order_acquire) != kBusy; });
      }
      if (state_.load(std::memory_order_acquire) == kReady) return &value_;
    }
  }

 private:
  void finish(bool ok) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      state_.store(ok ? kReady : kEmpty, std::memory_order_release);
    }
    cv_.notify_all();
  }
  static constexpr int kEmpty = 0, kBusy = 1, kReady = 2;
  std::atomic<int> state_{kEmpty};
  std::mutex mu_;
  std::condition_variable cv_;
  T value_{};
};

// Conversions of native values to new Python objects (null with an error set).
inline Ref to_py(std::string_view s) {
  return Ref::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}
inline Ref to_py_bytes(const void* data, std::size_t n) {
  return Ref::steal(PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(n)));
}
inline Ref to_py(bool b) { return Ref::borrow(b ? Py_True : Py_False); }
inline Ref to_py(long long v) { return Ref::steal(PyLong_FromLongLong(v)); }
inline Ref to_py(unsigned long long v) { return Ref::steal(PyLong_FromUnsignedLongLong(v)); }
inline Ref to_py(double v) { return Ref::steal(PyFloat_FromDouble(v)); }
inline Ref none() { return Ref::borrow(Py_None); }

// Quotes a user-given text for a message (see util/quoted.h).
using ::movir::text::quoted;

}  // namespace movir::bind
