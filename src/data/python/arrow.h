// Hands native Arrow data to Python: PyCapsules of the Arrow PyCapsule
// interface ("arrow_schema", "arrow_array", "arrow_array_stream"), and pyarrow
// objects imported through those capsules. pyarrow is imported on first use,
// once per process. Every failure is an arrow ModuleError: the layer's own
// message for an export failure, "TypeName: message" for a Python exception
// other than those the call must raise as they are (an interruption, memory
// exhaustion, a failed import: see bind::must_pass_through).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "bind/core.h"
#include "data/arrow.h"
#include "error/error.h"
#include "util/result.h"

namespace movir::arrow::py {

using PyResult = Result<bind::Ref, ModuleError>;
using CapsulePair = std::pair<bind::Ref, bind::Ref>;  // ("arrow_schema", "arrow_array")

// Capsule "arrow_schema" of a schema, as the unnamed struct type of its fields.
PyResult schema_capsule(const Schema& schema);
// Capsule "arrow_schema" of one field.
PyResult field_capsule(const Field& field);
// Capsule "arrow_array" of an array (its buffers are shared, not copied).
PyResult array_capsule(const ArrayPtr& array);
// The batch as one struct array with its schema: what `__arrow_c_array__` returns.
Result<CapsulePair, ModuleError> batch_capsules(const RecordBatch& batch);
// Capsule "arrow_array_stream" that yields the batch once.
PyResult stream_capsule(RecordBatch batch);

// The one way a native batch reaches pyarrow: a one-batch stream imported by
// pyarrow.RecordBatchReader and read once; the result is a pyarrow.RecordBatch
// sharing the native buffers. The batch is consumed.
PyResult batch_to_pyarrow(RecordBatch&& batch);
// An array as a pyarrow.Array sharing the native buffers.
PyResult array_to_pyarrow(const ArrayPtr& array);

// "TypeName: message" of the pending Python exception, which is cleared
// ("<exception str() failed>" in place of a message that cannot be made).
// An exception that must reach the caller as it is is kept for the call's
// entry to raise instead (bind::keep_exception), whatever error the text
// then goes into.
std::string take_exception_text();

// The same text, with the exception itself kept to be raised as the cause of
// the error the text goes into (none for an exception that reaches the
// caller as it is).
struct TakenException {
  std::string text;
  std::shared_ptr<ErrorCause> cause;
};
TakenException take_exception();

}  // namespace movir::arrow::py
