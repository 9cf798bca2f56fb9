#include "data/python/arrow.h"

#include <memory>
#include <vector>

#include "error/python/exceptions.h"

namespace movir::arrow::py {

namespace {

using bind::Ref;

constexpr const char* kSchemaName = "arrow_schema";
constexpr const char* kArrayName = "arrow_array";
constexpr const char* kStreamName = "arrow_array_stream";

// Capsule destructors: a consumer that took the data moved it out and left
// release null; otherwise the data is still ours to release.
void free_schema_capsule(PyObject* cap) {
  auto* s = static_cast<ArrowSchema*>(PyCapsule_GetPointer(cap, kSchemaName));
  if (!s) return;
  if (s->release) s->release(s);
  delete s;
}

void free_array_capsule(PyObject* cap) {
  auto* a = static_cast<ArrowArray*>(PyCapsule_GetPointer(cap, kArrayName));
  if (!a) return;
  if (a->release) a->release(a);
  delete a;
}

void free_stream_capsule(PyObject* cap) {
  auto* s = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(cap, kStreamName));
  if (!s) return;
  if (s->release) s->release(s);
  delete s;
}

// Wraps an exported struct into a capsule that owns it from then on.
template <class S>
PyResult wrap(std::unique_ptr<S> s, const char* name, PyCapsule_Destructor destructor) {
  Ref cap = Ref::steal(PyCapsule_New(s.get(), name, destructor));
  if (!cap) {
    if (s->release) s->release(s.get());
    return err(ModuleError::arrow(take_exception_text()));
  }
  s.release();
  return cap;
}

ModuleError export_failure(std::string text) { return ModuleError::arrow(std::move(text)); }

bind::OnceCell<PyObject*> g_pyarrow;

// The pyarrow module, imported once (a failed import is retried next time).
PyObject* pyarrow_module() {
  PyObject** slot = g_pyarrow.get_or_init([](PyObject*& out) {
    out = PyImport_ImportModule("pyarrow");
    return out != nullptr;
  });
  return slot ? *slot : nullptr;
}

// Calls fn with the given new references (null entries mean a failed
// conversion whose error is set); all of them are dropped on any failure.
Ref call(PyObject* fn, std::initializer_list<PyObject*> args) {
  std::vector<Ref> owned;
  for (PyObject* a : args) owned.push_back(Ref::steal(a));
  for (const Ref& a : owned)
    if (!a) return {};
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(owned.size())));
  if (!tuple) return {};
  for (std::size_t i = 0; i < owned.size(); ++i) PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), owned[i].release());
  return Ref::steal(PyObject_Call(fn, tuple.get(), nullptr));
}

// The address of a capsule's struct as an int, for pyarrow's older entry
// points that take addresses. The capsule keeps owning the struct.
PyObject* address_of(PyObject* cap, const char* name) {
  void* p = PyCapsule_GetPointer(cap, name);
  return p ? PyLong_FromVoidPtr(p) : nullptr;
}

// cls._import_from_c_capsule when pyarrow has it, else null with no error set
// (an AttributeError is cleared), or null with the error of the lookup.
Ref capsule_entry(PyObject* cls, bool& missing) {
  Ref fn = Ref::steal(PyObject_GetAttrString(cls, "_import_from_c_capsule"));
  missing = !fn && PyErr_ExceptionMatches(PyExc_AttributeError);
  if (missing) PyErr_Clear();
  return fn;
}

Ref pyarrow_attr(const char* name) {
  PyObject* pa = pyarrow_module();
  if (!pa) return {};
  return Ref::steal(PyObject_GetAttrString(pa, name));
}

}  // namespace

TakenException take_exception() {
  if (bind::must_pass_through()) {
    // The call raises it as it is; the text only ends the work on the way.
    bind::keep_exception();
    return {"the call was interrupted", nullptr};
  }
  auto cause = pyerr::take_pending_cause();
  if (!cause) return {"unknown error: no Python exception was set", nullptr};
  std::string text = pyerr::exception_text(cause->exception.get());
  return {std::move(text), std::move(cause)};
}

std::string take_exception_text() { return take_exception().text; }

PyResult schema_capsule(const Schema& schema) {
  auto s = std::make_unique<ArrowSchema>();
  auto r = export_schema(schema, s.get());
  if (!r) return err(export_failure(std::move(r).error()));
  return wrap(std::move(s), kSchemaName, free_schema_capsule);
}

PyResult field_capsule(const Field& field) {
  auto s = std::make_unique<ArrowSchema>();
  auto r = export_field(field, s.get());
  if (!r) return err(export_failure(std::move(r).error()));
  return wrap(std::move(s), kSchemaName, free_schema_capsule);
}

PyResult array_capsule(const ArrayPtr& array) {
  auto a = std::make_unique<ArrowArray>();
  auto r = export_array(array, a.get());
  if (!r) return err(export_failure(std::move(r).error()));
  return wrap(std::move(a), kArrayName, free_array_capsule);
}

Result<CapsulePair, ModuleError> batch_capsules(const RecordBatch& batch) {
  auto schema = schema_capsule(batch.schema());
  if (!schema) return err(std::move(schema).error());
  auto a = std::make_unique<ArrowArray>();
  auto r = export_batch(batch, a.get());
  if (!r) return err(export_failure(std::move(r).error()));
  auto array = wrap(std::move(a), kArrayName, free_array_capsule);
  if (!array) return err(std::move(array).error());
  return CapsulePair{std::move(*schema), std::move(*array)};
}

PyResult stream_capsule(RecordBatch batch) {
  auto s = std::make_unique<ArrowArrayStream>();
  auto r = export_stream(std::move(batch), s.get());
  if (!r) return err(export_failure(std::move(r).error()));
  return wrap(std::move(s), kStreamName, free_stream_capsule);
}

PyResult batch_to_pyarrow(RecordBatch&& batch) {
  RecordBatch owned = std::move(batch);
  auto stream = stream_capsule(std::move(owned));
  if (!stream) return stream;
  Ref cls = pyarrow_attr("RecordBatchReader");
  if (!cls) return err(ModuleError::arrow(take_exception_text()));
  // Either entry moves the stream out of its struct; the capsule frees the
  // struct, and releases the stream itself if pyarrow failed before taking it.
  bool missing = false;
  Ref reader;
  if (Ref fn = capsule_entry(cls.get(), missing)) {
    reader = call(fn.get(), {Ref::borrow(stream->get()).release()});
  } else if (missing) {
    Ref fn2 = Ref::steal(PyObject_GetAttrString(cls.get(), "_import_from_c"));
    if (fn2) reader = call(fn2.get(), {address_of(stream->get(), kStreamName)});
  }
  if (!reader) return err(ModuleError::arrow(take_exception_text()));
  Ref rb = Ref::steal(PyObject_CallMethod(reader.get(), "read_next_batch", nullptr));
  if (!rb) return err(ModuleError::arrow(take_exception_text()));
  return rb;
}

PyResult array_to_pyarrow(const ArrayPtr& array) {
  if (!array) return err(ModuleError::arrow("no array to export"));
  auto schema = field_capsule(Field{"", array->type(), true});
  if (!schema) return schema;
  auto arr = array_capsule(array);
  if (!arr) return arr;
  Ref cls = pyarrow_attr("Array");
  if (!cls) return err(ModuleError::arrow(take_exception_text()));
  bool missing = false;
  Ref out;
  if (Ref fn = capsule_entry(cls.get(), missing)) {
    out = call(fn.get(), {Ref::borrow(schema->get()).release(), Ref::borrow(arr->get()).release()});
  } else if (missing) {
    // The address form takes the array first.
    Ref fn2 = Ref::steal(PyObject_GetAttrString(cls.get(), "_import_from_c"));
    if (fn2) out = call(fn2.get(), {address_of(arr->get(), kArrayName), address_of(schema->get(), kSchemaName)});
  }
  if (!out) return err(ModuleError::arrow(take_exception_text()));
  return out;
}

}  // namespace movir::arrow::py
