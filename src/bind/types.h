// Classes whose instances own one native record: heap types made once from a
// specification, the per-instance atomic borrow counter, and the glue of
// methods and getters that borrow the record for the length of a call.
#pragma once

#include "bind/core.h"

#include <memory>

namespace movir::bind {

// 0 free, n > 0 shared borrows, kExclusive held exclusively. Never blocks.
class BorrowFlag {
 public:
  static constexpr std::intptr_t kExclusive = -1;
  bool try_shared() {
    std::intptr_t cur = v_.load(std::memory_order_relaxed);
    do {
      if (cur == kExclusive) return false;
    } while (!v_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return true;
  }
  bool try_exclusive() {
    std::intptr_t expected = 0;
    return v_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void release_shared() { v_.fetch_sub(1, std::memory_order_release); }
  void release_exclusive() { v_.store(0, std::memory_order_release); }

 private:
  std::atomic<std::intptr_t> v_{0};
};

template <class T>
struct Instance {
  PyObject_HEAD
  BorrowFlag borrow;
  T* record;
};

// Description of one class for make_type: the specification's name decides
// __module__ ("movir._movir._TurboReader" -> "movir._movir"; a bare name
// gives "builtins").
struct ClassDef {
  const char* name;
  const char* doc;
  PyMethodDef* methods = nullptr;
  PyGetSetDef* getset = nullptr;
  newfunc constructor = nullptr;  // only classes with a Python constructor
  PyType_Slot* extra_slots = nullptr;  // terminated by {0, nullptr}
};

// Creates the heap type (final, no instance dict). Null with an error set.
PyTypeObject* make_type(const ClassDef& def, Py_ssize_t basic_size, destructor dealloc);

template <class T>
void instance_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  delete reinterpret_cast<Instance<T>*>(self)->record;
  tp->tp_free(self);
  Py_DECREF(tp);
}

// A type created on first use, once per process.
template <class T>
class ClassType {
 public:
  explicit ClassType(ClassDef def) : def_(def) {}
  PyTypeObject* get() {
    PyTypeObject** slot = cell_.get_or_init([&](PyTypeObject*& out) {
      out = make_type(def_, sizeof(Instance<T>), &instance_dealloc<T>);
      return out != nullptr;
    });
    return slot ? *slot : nullptr;
  }
  // A new instance owning `record`; null with an error set.
  PyObject* wrap(std::unique_ptr<T> record) {
    PyTypeObject* tp = get();
    if (!tp) return nullptr;
    PyObject* obj = tp->tp_alloc(tp, 0);
    if (!obj) return nullptr;
    auto* inst = reinterpret_cast<Instance<T>*>(obj);
    new (&inst->borrow) BorrowFlag();
    inst->record = record.release();
    return obj;
  }
  // The record of `self` if it is an instance; null with a TypeError set.
  Instance<T>* check(PyObject* self) {
    PyTypeObject* tp = get();
    if (!tp) return nullptr;
    if (!PyObject_TypeCheck(self, tp)) {
      PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(self)->tp_name,
                   tp->tp_name);
      return nullptr;
    }
    return reinterpret_cast<Instance<T>*>(self);
  }

 private:
  ClassDef def_;
  OnceCell<PyTypeObject*> cell_;
};

// Holds a borrow of an instance's record; gives it back on every exit path.
template <class T>
class Borrowed {
 public:
  Borrowed() = default;
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  ~Borrowed() {
    if (!inst_) return;
    if (exclusive_) inst_->borrow.release_exclusive();
    else inst_->borrow.release_shared();
  }
  // False with RuntimeError "Already mutably borrowed" set.
  bool shared(Instance<T>* inst) {
    if (!inst->borrow.try_shared()) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return false;
    }
    inst_ = inst;
    exclusive_ = false;
    return true;
  }
  // False with RuntimeError "Already borrowed" set.
  bool exclusive(Instance<T>* inst) {
    if (!inst->borrow.try_exclusive()) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      return false;
    }
    inst_ = inst;
    exclusive_ = true;
    return true;
  }
  T& operator*() const { return *inst_->record; }
  T* operator->() const { return inst_->record; }

 private:
  Instance<T>* inst_ = nullptr;
  bool exclusive_ = false;
};

}  // namespace movir::bind
