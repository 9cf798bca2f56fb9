// Native Arrow data handed to pyarrow inside an embedded interpreter: every
// array type through the one-batch stream and through the capsules, checked
// by pyarrow's own reading and validation, and the release of everything once
// pyarrow lets go.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "data/python/arrow.h"

using movir::bind::Ref;
using namespace movir::arrow;

namespace {

// Runs Python source in a fresh namespace holding `names`; a raised exception
// (a failed assert included) fails the test with its text.
Ref run(const char* source, std::initializer_list<std::pair<const char*, PyObject*>> names = {}) {
  Ref globals = Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  // The dictionary takes its own references, so a caller may pass an object held only by a
  // temporary that lives until the call ends.
  for (auto& [k, v] : names) PyDict_SetItemString(globals.get(), k, v);
  Ref r = Ref::steal(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
  if (!r) ADD_FAILURE() << "python raised " << py::take_exception_text() << "\nin:\n" << source;
  return globals;
}

// The two overloads let must() print the error of any Result used here, whether it is a plain
// string or a ModuleError.
std::string describe(const std::string& e) { return e; }
std::string describe(const movir::ModuleError& e) { return e.text(); }

// Unwraps a Result and records its error text as a test failure. The plain auto return type gives
// back a value and not a reference into the local Result, which is gone when the function returns.
template <class R>
auto must(R r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? std::string() : describe(r.error()));
  return std::move(r).value();
}

ArrayPtr built(movir::Result<ArrayPtr, std::string> r) {
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// One column of every type, three rows each, with a null in all but "row"
// (the expected Python values are in kExpected below).
RecordBatch every_type() {
  Schema s;
  std::vector<ArrayPtr> cols;
  // The field's type is read from the array itself, so schema and column cannot disagree. That has
  // to happen before the array is moved into cols.
  auto add = [&](const char* name, ArrayPtr a, bool nullable = true) {
    s.fields.push_back(Field{name, a->type(), nullable});
    cols.push_back(std::move(a));
  };
  UInt32Builder row;
  for (std::uint32_t i = 0; i < 3; ++i) row.append(i);
  add("row", built(row.finish()), false);
  BooleanBuilder b;
  b.append(true), b.append_null(), b.append(false);
  add("bool", built(b.finish()));
  Int32Builder i32;
  // The smallest and largest values here and below catch a wrong width or sign: UINT32_MAX read as
  // a signed number would come out as -1, and 2^62 does not fit in 32 bits.
  i32.append(INT32_MIN), i32.append_null(), i32.append(7);
  add("i32", built(i32.finish()));
  Int64Builder i64;
  i64.append(std::int64_t{1} << 62), i64.append_null(), i64.append(-1);
  add("i64", built(i64.finish()));
  UInt32Builder u32;
  u32.append(UINT32_MAX), u32.append(0), u32.append_null();
  add("u32", built(u32.finish()));
  Float64Builder f;
  f.append(1.5), f.append_null(), f.append(-0.25);
  add("f64", built(f.finish()));
  Utf8Builder u;
  // An empty string next to a null checks that the two stay apart. The last text is five
  // characters but six UTF-8 bytes, so the offsets are 0, 0, 0 and 6, which check_batch compares
  // byte for byte.
  u.append(""), u.append_null(), u.append("h\xc3\xa9llo");
  add("text", built(u.finish()));
  DictionaryBuilder d;
  // "b" comes before "a" to show that the dictionary keeps the order of first appearance and is
  // not sorted: the entries are b, a and the indices 0, 1, null.
  d.append("b"), d.append("a"), d.append_null();
  add("dict", built(d.finish()));
  Date32Builder dt;
  dt.append(0), dt.append_null(), dt.append(19723);  // 2024-01-01
  add("date", built(dt.finish()));
  TimestampBuilder ts(TimeUnit::Milli);
  // 1970 has 365 days, so this is one millisecond past midnight on 1 January 1971.
  ts.append(0), ts.append(std::int64_t{86400000} * 365 + 1), ts.append_null();
  add("ts", built(ts.finish()));
  TimestampBuilder tz(TimeUnit::Micro, "UTC");
  // One second after the epoch and one microsecond before it; the negative value must read as
  // 1969-12-31 23:59:59.999999 UTC.
  tz.append_null(), tz.append(1000000), tz.append(-1);
  add("ts_utc", built(tz.finish()));
  DurationBuilder du(TimeUnit::Milli);
  du.append(1500), du.append_null(), du.append(-1);
  add("dur", built(du.finish()));
  // A null-typed column counts every row as null, hence the 3 at the end of the expected null
  // counts.
  add("nothing", Array::nulls(3));
  s.metadata = {{"origin", "movir"}};
  return must(RecordBatch::make(std::move(s), std::move(cols)));
}

// Put in front of a test's own Python source, which then calls check_batch. The order of
// expected_types is the column order of every_type(), because names and null counts are compared
// as lists; a new column must be added to both, in the same place. The null counts are 0 for
// "row", 1 for each of the next eleven columns and 3 for "nothing".
constexpr const char* kExpected = R"(
import datetime as dt
import pyarrow as pa
utc = dt.timezone.utc
expected_types = {
    "row": pa.uint32(), "bool": pa.bool_(), "i32": pa.int32(), "i64": pa.int64(), "u32": pa.uint32(),
    "f64": pa.float64(), "text": pa.string(), "dict": pa.dictionary(pa.int32(), pa.string()),
    "date": pa.date32(), "ts": pa.timestamp("ms"), "ts_utc": pa.timestamp("us", tz="UTC"),
    "dur": pa.duration("ms"), "nothing": pa.null(),
}
expected_values = {
    "row": [0, 1, 2],
    "bool": [True, None, False],
    "i32": [-2**31, None, 7],
    "i64": [2**62, None, -1],
    "u32": [2**32 - 1, 0, None],
    "f64": [1.5, None, -0.25],
    "text": ["", None, "h\u00e9llo"],
    "dict": ["b", "a", None],
    "date": [dt.date(1970, 1, 1), None, dt.date(2024, 1, 1)],
    "ts": [dt.datetime(1970, 1, 1), dt.datetime(1971, 1, 1, 0, 0, 0, 1000), None],
    "ts_utc": [None, dt.datetime(1970, 1, 1, 0, 0, 1, tzinfo=utc), dt.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=utc)],
    "dur": [dt.timedelta(milliseconds=1500), None, dt.timedelta(milliseconds=-1)],
    "nothing": [None, None, None],
}

def check_batch(rb):
    assert isinstance(rb, pa.RecordBatch), type(rb)
    rb.validate(full=True)
    assert rb.num_rows == 3
    assert rb.schema.names == list(expected_types), rb.schema.names
    assert rb.schema.metadata == {b"origin": b"movir"}, rb.schema.metadata
    for f in rb.schema:
        assert f.type == expected_types[f.name], (f.name, f.type)
        assert f.nullable == (f.name != "row"), f
        assert rb.column(f.name).to_pylist() == expected_values[f.name], (f.name, rb.column(f.name).to_pylist())
    d = rb.column("dict")
    assert d.dictionary.to_pylist() == ["b", "a"] and d.indices.to_pylist() == [0, 1, None]
    assert rb.column("text").buffers()[1].to_pybytes() == b"\0\0\0\0" * 3 + b"\x06\0\0\0"
    assert [rb.column(n).null_count for n in expected_types] == [0] + [1] * 11 + [3]
)";

// Signed, because the address is passed on through PyLong_FromLongLong and compared with the
// integer pyarrow reports.
std::int64_t address_of(const BufferPtr& b) { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(b->data())); }

}  // namespace

TEST(EmbedArrow, StreamHandsEveryTypeToPyarrowWithoutCopying) {
  RecordBatch batch = every_type();
  // The addresses must be read before the batch is moved away. Columns count from 0 in the order
  // every_type() adds them: 3 is "i64" and 6 is "text".
  const std::int64_t i64_values = address_of(batch.columns()[3]->values());
  const std::int64_t text_data = address_of(batch.columns()[6]->data());
  Ref rb = must(py::batch_to_pyarrow(std::move(batch)));
  Ref a1 = Ref::steal(PyLong_FromLongLong(i64_values)), a2 = Ref::steal(PyLong_FromLongLong(text_data));
  // pyarrow lists the validity bitmap first, so the integers are buffer 1; a string column has its
  // offsets there and its characters in buffer 2. Equal addresses prove that pyarrow reads the
  // native memory itself.
  run((std::string(kExpected) + R"(
check_batch(rb)
assert rb.column("i64").buffers()[1].address == i64_values
assert rb.column("text").buffers()[2].address == text_data
)").c_str(),
      {{"rb", rb.get()}, {"i64_values", a1.get()}, {"text_data", a2.get()}});
}

TEST(EmbedArrow, CapsulesCarryTheBatchAndEachArray) {
  RecordBatch batch = every_type();
  // The pair is a schema capsule followed by an array capsule, the order in which
  // __arrow_c_array__ must return them.
  auto pair = must(py::batch_capsules(batch));
  Ref schema_only = must(py::schema_capsule(batch.schema()));
  Ref stream = must(py::stream_capsule(batch));
  // Each entry holds two field capsules and one array capsule, built in schema order so that the
  // script can pair them with the names in expected_types.
  Ref arrays = Ref::steal(PyList_New(0));
  for (std::size_t i = 0; i < batch.columns().size(); ++i) {
    // A capsule is consumed by its first import: one schema for the field, one for the array.
    Ref f = must(py::field_capsule(batch.schema().fields[i]));
    Ref f2 = must(py::field_capsule(batch.schema().fields[i]));
    Ref a = must(py::array_capsule(batch.columns()[i]));
    // The tuple and then the list take their own references, so the Ref objects may let go at the
    // end of each turn.
    Ref t = Ref::steal(PyTuple_Pack(3, f.get(), f2.get(), a.get()));
    PyList_Append(arrays.get(), t.get());
  }
  // Column 7 is "dict"; a single array has to keep its dictionary type outside a batch as well.
  Ref single = must(py::array_to_pyarrow(batch.columns()[7]));
  // Consumers look capsules up by their exact names, so the script checks those first. Importing a
  // capsule uses it up, which is why Holder's pair, the schema and the stream are each imported
  // only once.
  run((std::string(kExpected) + R"(
import ctypes
get_name = ctypes.pythonapi.PyCapsule_GetName
get_name.restype, get_name.argtypes = ctypes.c_char_p, [ctypes.py_object]
assert [get_name(c) for c in (pair[0], pair[1], stream)] == [b"arrow_schema", b"arrow_array", b"arrow_array_stream"]

# The batch through the PyCapsule protocol, as any consumer of it would take it.
class Holder:
    def __arrow_c_array__(self, requested_schema=None):
        return pair
check_batch(pa.record_batch(Holder()))

s = pa.Schema._import_from_c_capsule(schema_only)
assert s.names == list(expected_types) and s.metadata == {b"origin": b"movir"}

check_batch(pa.RecordBatchReader._import_from_c_capsule(stream).read_all().to_batches()[0])

for (f, f2, a), name in zip(arrays, expected_types):
    field = pa.Field._import_from_c_capsule(f)
    arr = pa.Array._import_from_c_capsule(f2, a)
    assert field.name == name and arr.type == expected_types[name]
    assert arr.to_pylist() == expected_values[name], name
assert single.type == pa.dictionary(pa.int32(), pa.string()) and single.to_pylist() == ["b", "a", None]
)").c_str(),
      {{"pair", Ref::steal(PyTuple_Pack(2, pair.first.get(), pair.second.get())).get()},
       {"schema_only", schema_only.get()},
       {"stream", stream.get()},
       {"arrays", arrays.get()},
       {"single", single.get()}});
}

TEST(EmbedArrow, BatchWithoutColumnsKeepsItsRowCount) {
  // With no column to take a length from, the row count of 10 has to be given to make() and must
  // survive the hand-over.
  Ref rb = must(py::batch_to_pyarrow(must(RecordBatch::make(Schema{}, {}, 10))));
  run("assert rb.num_rows == 10 and rb.num_columns == 0, rb\n", {{"rb", rb.get()}});
}

TEST(EmbedArrow, EverythingIsReleasedWhetherPyarrowKeepsOrDropsTheData) {
  // Warm up once, and collect what earlier tests left in reference cycles.
  must(py::batch_to_pyarrow(every_type()));
  run("import gc\ngc.collect()\n");
  // The baseline is taken only after the warm-up and the collection, so buffers still held by old
  // garbage do not count, nor does anything a first call sets up.
  const std::int64_t before = live_buffers();
  Ref kept = Ref::steal(PyList_New(0));
  for (int i = 0; i < 300; ++i) {
    RecordBatch batch = every_type();
    // Capsules nobody consumes are released by their destructors.
    must(py::batch_capsules(batch));
    must(py::stream_capsule(batch));
    // The batch goes to pyarrow last, because the move leaves nothing for the two capsule calls
    // above. rb lets go at the end of each round.
    Ref rb = must(py::batch_to_pyarrow(std::move(batch)));
    // Rounds 0, 3, 6 up to 297 keep a column, which makes the 100 entries the script expects.
    if (i % 3 == 0) {
      // Keep only one column of the pyarrow batch: the rest must go.
      Ref col = Ref::steal(PyObject_CallMethod(rb.get(), "column", "s", "text"));
      PyList_Append(kept.get(), col.get());
    }
  }
  // The kept text columns must still hold native buffers; otherwise the return to the baseline at
  // the end would prove nothing.
  EXPECT_GT(live_buffers(), before);
  // The kept columns still read correctly after their native batches are gone.
  run(R"(
assert len(kept) == 100
assert all(c.to_pylist() == ["", None, "h\u00e9llo"] for c in kept)
kept.clear()
import gc
gc.collect()
)",
      {{"kept", kept.get()}});
  // Clearing the list drops the last references and the collection breaks any cycles, so the count
  // must be exactly what it was before the loop.
  EXPECT_EQ(live_buffers(), before);
}

TEST(EmbedArrow, PythonFailuresBecomeArrowErrorsAndReleaseTheStream) {
  const std::int64_t before = live_buffers();
  // The script swaps the reader class on the pyarrow module itself, so the change outlives this
  // namespace and reaches the native call. The real class stays reachable through ns until it is
  // put back.
  Ref ns = run(R"(
import pyarrow
real = pyarrow.RecordBatchReader
class Refusing:
    @staticmethod
    def _import_from_c_capsule(capsule):
        raise ValueError("boom")
class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")
class Broken:
    @staticmethod
    def _import_from_c_capsule(capsule):
        raise Unprintable()
pyarrow.RecordBatchReader = Refusing
)");
  auto refused = py::batch_to_pyarrow(every_type());
  ASSERT_FALSE(refused.ok());
  // The text is built from the exception's type name and its message.
  EXPECT_EQ(refused.error().text(), "arrow error: ValueError: boom");
  EXPECT_EQ(refused.error().kind, movir::ModuleError::Kind::Arrow);
  // The failure travels in the returned result alone; a Python error left pending would surface in
  // some later, unrelated call.
  EXPECT_EQ(PyErr_Occurred(), nullptr);

  // Every run() starts with an empty namespace, so the class defined above has to be passed in by
  // name.
  run("import pyarrow\npyarrow.RecordBatchReader = Broken\n", {{"Broken", PyDict_GetItemString(ns.get(), "Broken")}});
  auto broken = py::batch_to_pyarrow(every_type());
  ASSERT_FALSE(broken.ok());
  // Here str() on the exception raises too, so a fixed placeholder takes the place of the message
  // and the second error is dropped as well.
  EXPECT_EQ(broken.error().text(), "arrow error: Unprintable: <exception str() failed>");
  EXPECT_EQ(PyErr_Occurred(), nullptr);

  // Puts the real class back before the count is compared and before the last conversion, which
  // needs it.
  run("import pyarrow\npyarrow.RecordBatchReader = real\n", {{"real", PyDict_GetItemString(ns.get(), "real")}});
  // pyarrow never imported either stream, so releasing their buffers was left to the capsules.
  EXPECT_EQ(live_buffers(), before);
  EXPECT_TRUE(py::batch_to_pyarrow(every_type()).ok());
}

// An interruption, memory exhaustion or a failed import is no arrow error:
// the call keeps it and raises it as it is, and the stream is released all
// the same.
TEST(EmbedArrow, InterruptionsAndMemoryFailuresReachTheCallerAsThemselves) {
  const std::int64_t before = live_buffers();
  // reader(exc) makes a replacement class whose import raises the given exception, so the loop
  // below can try one kind after another.
  Ref ns = run(R"(
import pyarrow
real = pyarrow.RecordBatchReader
def reader(exc):
    class Raising:
        @staticmethod
        def _import_from_c_capsule(capsule):
            raise exc
    return Raising
)");
  // A borrowed reference: it stays valid only as long as ns holds the function.
  PyObject* make = PyDict_GetItemString(ns.get(), "reader");
  for (PyObject* exc : {PyExc_KeyboardInterrupt, PyExc_MemoryError, PyExc_ModuleNotFoundError, PyExc_SystemExit}) {
    Ref cls = Ref::steal(PyObject_CallOneArg(make, exc));
    ASSERT_TRUE(cls);
    run("import pyarrow\npyarrow.RecordBatchReader = cls\n", {{"cls", cls.get()}});
    // The scope must exist before the conversion starts, since it is where an exception of this
    // kind is kept until raise_kept() makes it pending again.
    movir::bind::CallScope call;
    auto r = py::batch_to_pyarrow(every_type());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(PyErr_Occurred(), nullptr);  // kept by the call, not pending
    // Makes the kept exception Python's current error, so its type can be checked and must then be
    // cleared before the next turn.
    ASSERT_TRUE(call.raise_kept());
    EXPECT_TRUE(PyErr_ExceptionMatches(exc)) << py::take_exception_text();
    PyErr_Clear();
  }
  // Later conversions in this process would go on failing with the last replacement class if the
  // real one were not restored.
  run("import pyarrow\npyarrow.RecordBatchReader = real\n", {{"real", PyDict_GetItemString(ns.get(), "real")}});
  EXPECT_EQ(live_buffers(), before);
}

// Meaningful only in a process that has not imported pyarrow yet (ctest runs
// every test in its own process).
TEST(EmbedArrow, MissingPyarrowReachesTheCallerAsTheImportError) {
  // PySys_GetObject returns a borrowed reference, so Ref::borrow adds one of its own.
  Ref modules = Ref::borrow(PySys_GetObject("modules"));
  if (PyDict_GetItemString(modules.get(), "pyarrow")) GTEST_SKIP() << "pyarrow already imported in this process";
  // Python treats None in sys.modules as a blocked import and raises ModuleNotFoundError, even
  // though pyarrow is installed.
  PyDict_SetItemString(modules.get(), "pyarrow", Py_None);
  {
    movir::bind::CallScope call;
    auto r = py::batch_to_pyarrow(every_type());
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(call.raise_kept());
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ModuleNotFoundError));
    PyErr_Clear();
  }
  // Removing the entry, rather than leaving None, lets the next import search for the module
  // again. The conversion that follows also shows that the failed import was not remembered.
  PyDict_DelItemString(modules.get(), "pyarrow");
  // A later call imports it for real.
  EXPECT_TRUE(py::batch_to_pyarrow(every_type()).ok());
}
