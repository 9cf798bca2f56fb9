#include "reading/python/callables.h"

#include "data/python/arrow.h"
#include "reading/python/classes.h"

namespace movir::reading::py {

using bind::Ref;

namespace {

// A strong reference that may be dropped from any thread.
class HeldCallable {
 public:
  explicit HeldCallable(PyObject* obj) : obj_(Ref::borrow(obj)) {}
  ~HeldCallable() {
    bind::Attached lock;
    obj_ = Ref();
  }
  PyObject* get() const { return obj_.get(); }

 private:
  Ref obj_;
};

// The error of a callable that raised: its exception's text in the message
// and the exception itself as the cause. An interruption is kept for the
// call to raise as it is.
ModuleError callable_failed(std::string_view keyword) {
  auto taken = arrow::py::take_exception();
  return ModuleError::invalid_parameters("`" + std::string(keyword) + "` callable could not be called (" + taken.text +
                                         ")")
      .caused_by(std::move(taken.cause));
}

class PythonColumnPicker final : public ColumnPicker {
 public:
  explicit PythonColumnPicker(PyObject* callable) : fn_(callable) {}

  Result<std::vector<bool>, ModuleError> pick(std::span<const ColumnInfoNoDtype> available) const override {
    bind::Attached lock;
    std::vector<bool> keep;
    keep.reserve(available.size());
    for (const auto& col : available) {
      Ref arg = Ref::steal(new_column_info_no_dtype(col));
      Ref result = arg ? Ref::steal(PyObject_CallOneArg(fn_.get(), arg.get())) : Ref();
      if (!result) return err(callable_failed("use_columns"));
      if (!PyBool_Check(result.get()))
        return err(ModuleError::invalid_parameters("`use_columns` callable should return a boolean"));
      keep.push_back(result.get() == Py_True);
    }
    return keep;
  }

 private:
  HeldCallable fn_;
};

class PythonRowFilter final : public RowFilter {
 public:
  explicit PythonRowFilter(PyObject* callable) : fn_(callable) {}

  std::optional<ModuleError> keep_rows(std::uint64_t offset, std::uint64_t limit,
                                       std::vector<std::uint64_t>& keep) const override {
    bind::Attached lock;
    for (std::uint64_t r = offset; r < limit; ++r) {
      Ref pos = Ref::steal(PyLong_FromUnsignedLongLong(r - offset));
      Ref result = pos ? Ref::steal(PyObject_CallOneArg(fn_.get(), pos.get())) : Ref();
      // A failing call fails the read: keeping the row would hide the fault
      // behind rows the caller meant to leave out. A result other than True
      // keeps the row.
      if (!result) return callable_failed("skip_rows");
      if (result.get() != Py_True) keep.push_back(r);
    }
    return std::nullopt;
  }

 private:
  HeldCallable fn_;
};

}  // namespace

std::shared_ptr<const ColumnPicker> python_column_picker(PyObject* callable) {
  return std::make_shared<PythonColumnPicker>(callable);
}

std::shared_ptr<const RowFilter> python_row_filter(PyObject* callable) {
  return std::make_shared<PythonRowFilter>(callable);
}

}  // namespace movir::reading::py
