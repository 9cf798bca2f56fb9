// The binding layer inside an embedded interpreter: argument binding texts,
// conversion texts, borrow conflicts, error conversion and the logging bridge.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "bind/args.h"
#include "bind/logbridge.h"
#include "bind/types.h"
#include "error/python/exceptions.h"
#include "util/log.h"

using movir::bind::Ref;

namespace {

// Runs Python source in a fresh namespace holding `names`; returns the namespace.
Ref run(const char* source, std::initializer_list<std::pair<const char*, PyObject*>> names = {}) {
  Ref globals = Ref::steal(PyDict_New());
  // Gives the source its built-in names, such as str and TypeError.
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  // The dictionary takes its own references, so the caller keeps ownership of the objects it
  // passes.
  for (auto& [k, v] : names) PyDict_SetItemString(globals.get(), k, v);
  // One dictionary serves as globals and locals, so functions defined by the source can see its
  // other top-level names.
  Ref r = Ref::steal(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
  // A Python error is printed and recorded as a test failure, but the namespace is still returned;
  // names the source never reached then show up as "<missing>" in text_of.
  if (!r) {
    PyErr_Print();
    ADD_FAILURE() << "python failed: " << source;
  }
  return globals;
}

// Gives str() of a name in the namespace. The look-up yields a borrowed reference, while the
// string object made here is owned and freed on return, after its text has been copied into the
// std::string.
std::string text_of(PyObject* ns, const char* key) {
  PyObject* v = PyDict_GetItemString(ns, key);
  if (!v) return "<missing>";
  Ref s = Ref::steal(PyObject_Str(v));
  return PyUnicode_AsUTF8(s.get());
}

// A callable shaped like read_excel_turbo(path, password=None) whose body
// converts `path` to text.
const movir::bind::Signature kOpen{"read_excel_turbo", nullptr, {{"path", true}, {"password"}}};
// Binding puts the arguments into slots in the signature's order, whether they came by position or
// by keyword, so b[0] is path. A null return tells Python that an exception is set, which both the
// binding step and the text conversion rely on.
PyObject* open_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  movir::bind::Bound<2> b;
  if (!kOpen.bind(args, nargs, kwnames, b.span())) return nullptr;
  std::string path;
  if (!movir::bind::arg_str(b[0], "path", path)) return nullptr;
  return movir::bind::to_py(path).release();
}
// A method shaped like _TurboReader.load_sheet(idx_or_name, *, features=None).
const movir::bind::Signature kLoad{"load_sheet", "_TurboReader", {{"idx_or_name", true}, {"features", false, true}}};
// Exercises only the binding step: the bound values are not looked at, and a call that binds
// returns None.
PyObject* load_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  movir::bind::Bound<2> b;
  if (!kLoad.bind(args, nargs, kwnames, b.span())) return nullptr;
  return movir::bind::none().release();
}

// The flags tell Python to call with an argument array, a count and keyword names, which is not
// the plain PyCFunction shape; the cast through void (*)() keeps compilers from warning about the
// mismatch. Function objects keep a pointer to this definition, so it must outlive them, hence
// namespace scope.
PyMethodDef kOpenDef{"read_excel_turbo", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&open_body)),
                     METH_FASTCALL | METH_KEYWORDS, nullptr};
PyMethodDef kLoadDef{"load_sheet", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&load_body)),
                     METH_FASTCALL | METH_KEYWORDS, nullptr};

}  // namespace

// The Python helper err() turns each TypeError into its text, so one script makes all the bad
// calls and the texts are compared here. A call that wrongly succeeds yields "no error" and fails
// its comparison.
TEST(EmbedBinding, TypeErrorTexts) {
  Ref open = Ref::steal(PyCFunction_New(&kOpenDef, nullptr));
  Ref load = Ref::steal(PyCFunction_New(&kLoadDef, nullptr));
  Ref ns = run(R"(
def err(f, *a, **k):
    try:
        f(*a, **k)
    except TypeError as e:
        return str(e)
    return "no error"
missing = err(open_)
too_many = err(open_, "a", None, 3)
unexpected = err(open_, "a", pwd="x")
multiple = err(open_, "a", path="b")
convert = err(open_, 5)
load_many = err(load, 0, "values")
load_missing = err(load, features="all")
ok = open_("book.xlsx")
)",
               {{"open_", open.get()}, {"load", load.get()}});
  EXPECT_EQ(text_of(ns.get(), "missing"), "read_excel_turbo() missing 1 required positional argument: 'path'");
  // One required and one optional parameter give the range 1 to 2; the call passed "a", None and
  // 3.
  EXPECT_EQ(text_of(ns.get(), "too_many"), "read_excel_turbo() takes from 1 to 2 positional arguments but 3 were given");
  EXPECT_EQ(text_of(ns.get(), "unexpected"), "read_excel_turbo() got an unexpected keyword argument 'pwd'");
  EXPECT_EQ(text_of(ns.get(), "multiple"), "read_excel_turbo() got multiple values for argument 'path'");
  // Only the prefix naming the argument is compared, which leaves the wording of the conversion
  // failure itself open.
  EXPECT_EQ(text_of(ns.get(), "convert").rfind("argument 'path': ", 0), 0u) << text_of(ns.get(), "convert");
  // features is keyword-only, so it does not count as a positional parameter and the second value
  // is one too many. The owner's name from the signature comes before the method name.
  EXPECT_EQ(text_of(ns.get(), "load_many"), "_TurboReader.load_sheet() takes 1 positional arguments but 2 were given");
  EXPECT_EQ(text_of(ns.get(), "load_missing"),
            "_TurboReader.load_sheet() missing 1 required positional argument: 'idx_or_name'");
  EXPECT_EQ(text_of(ns.get(), "ok"), "book.xlsx");
}

TEST(EmbedBinding, BorrowConflictsFailAtOnce) {
  movir::bind::Instance<int> inst{};
  // The instance is a plain local variable rather than an object created through a Python type, so
  // the test constructs its borrow flag in place.
  new (&inst.borrow) movir::bind::BorrowFlag();
  {
    // The inner block ends the exclusive borrow when writer is destroyed; without that, the shared
    // borrows further down would be refused.
    movir::bind::Borrowed<int> writer;
    ASSERT_TRUE(writer.exclusive(&inst));
    movir::bind::Borrowed<int> reader, second_writer;
    // A refused borrow returns false with RuntimeError set instead of waiting. The error is
    // cleared before the next attempt so that the checks do not mix.
    EXPECT_FALSE(reader.shared(&inst));
    EXPECT_EQ(PyErr_Occurred(), PyExc_RuntimeError);
    PyErr_Clear();
    EXPECT_FALSE(second_writer.exclusive(&inst));
    PyErr_Clear();
  }
  movir::bind::Borrowed<int> a, b, w;
  // Two shared borrows can be held together, but either is enough to refuse an exclusive one.
  EXPECT_TRUE(a.shared(&inst));
  EXPECT_TRUE(b.shared(&inst));
  EXPECT_FALSE(w.exclusive(&inst));
  PyErr_Clear();
}

TEST(EmbedBinding, ModuleErrorConvertsWithContext) {
  auto pending = movir::pyerr::module_error_to_pyerr(
      movir::ModuleError::tabulo("bad cell").with_context("reading Sheet1").with_context("guessing types"));
  EXPECT_EQ(pending.raise(), nullptr);
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // A fetched error may still hold a bare value instead of an exception object; normalising makes
  // it an instance, so that str() below gives the exception's own text.
  PyErr_NormalizeException(&type, &value, &tb);
  // PyErr_Fetch hands over ownership of all three references, and the traceback may be null.
  Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
  EXPECT_EQ(t.get(), movir::pyerr::exception_class(movir::pyerr::ExcClass::TabuloError));
  Ref s = Ref::steal(PyObject_Str(v.get()));
  EXPECT_STREQ(PyUnicode_AsUTF8(s.get()),
               "tabulo error: bad cell\nContext:\n    0: reading Sheet1\n    1: guessing types\n");

  // The package reader's errors surface as ArrowError, caught as MovirError.
  movir::pyerr::raise(movir::ooxml::TurboError::missing_part("xl/workbook.xml"));
  EXPECT_TRUE(PyErr_ExceptionMatches(movir::pyerr::exception_class(movir::pyerr::ExcClass::ArrowError)));
  EXPECT_TRUE(PyErr_ExceptionMatches(movir::pyerr::exception_class(movir::pyerr::ExcClass::MovirError)));
  PyErr_Clear();

  // InvalidColumnError exists and derives from MovirError although unnamed.
  movir::pyerr::raise(movir::ModuleError::invalid_column("x"));
  EXPECT_TRUE(PyErr_ExceptionMatches(movir::pyerr::exception_class(movir::pyerr::ExcClass::MovirError)));
  PyErr_Clear();
}

TEST(EmbedBinding, InternalFailureDerivesFromBaseException) {
  // guarded catches the C++ exception before it can unwind into Python's C code, sets a Python
  // error and returns its first argument, here null.
  PyObject* r = movir::bind::guarded<PyObject*>(nullptr, []() -> PyObject* { throw std::logic_error("broken"); });
  EXPECT_EQ(r, nullptr);
  ASSERT_TRUE(PyErr_Occurred());
  EXPECT_TRUE(PyErr_ExceptionMatches(movir::bind::internal_failure_type()));
  // Python code with a plain "except Exception" must not swallow an internal failure.
  EXPECT_FALSE(PyErr_ExceptionMatches(PyExc_Exception));
  PyErr_Clear();
}

TEST(EmbedBinding, LogRecordFromWorkerThreadReachesPythonLogger) {
  ASSERT_TRUE(movir::bind::install_log_bridge());
  EXPECT_FALSE(movir::bind::install_log_bridge());  // once per process
  PyErr_Clear();
  Ref ns = run(R"(
import logging
records = []
class H(logging.Handler):
    def emit(self, record):
        records.append((record.name, record.levelno, record.getMessage()))
logging.getLogger("movir.types.dtype").addHandler(H())
logging.getLogger("movir.types.dtype").setLevel(logging.DEBUG)
)");
  {
    // Gives up the interpreter lock for the join. The worker's record has to reach a Python
    // handler, which needs that lock; if this thread held it while joining, the two could wait for
    // each other.
    movir::bind::Detached off;
    std::thread worker([] { movir::log::emit(movir::log::Level::Warn, "movir::types::dtype", "column 3: mixed"); });
    worker.join();
  }
  // The records list belongs to the first namespace, so ns must stay alive until here. The
  // expected text shows the two translations: "::" in the target becomes "." in the logger name,
  // and Warn becomes Python's level 30.
  Ref out = run("got = repr(records)", {{"records", PyDict_GetItemString(ns.get(), "records")}});
  EXPECT_EQ(text_of(out.get(), "got"), "[('movir.types.dtype', 30, 'column 3: mixed')]");
}

// An initialiser that throws (out of memory inside it, say) must leave the
// cell empty for the next caller, not busy for ever.
TEST(EmbedBinding, OnceCellRetriesAfterAThrowingInitialiser) {
  static movir::bind::OnceCell<int> cell;
  EXPECT_THROW(cell.get_or_init([](int&) -> bool { throw std::bad_alloc(); }), std::bad_alloc);
  std::promise<int> result;
  auto got = result.get_future();
  std::thread second([&] {
    // This thread was not started by Python, so it must attach itself and take the interpreter
    // lock before it uses the cell.
    PyGILState_STATE gil = PyGILState_Ensure();
    int* v = cell.get_or_init([](int& out) {
      out = 7;
      return true;
    });
    // Releases the lock before publishing the result, so the main thread can take it back as soon
    // as it wakes. A null pointer from the cell is reported as -1, which cannot be mistaken for
    // the expected 7.
    PyGILState_Release(gil);
    result.set_value(v ? *v : -1);
  });
  std::future_status status;
  {
    // The second thread cannot attach while this one holds the interpreter lock, so the wait runs
    // without it. The lock is back in hand when the block ends, before the status is judged.
    movir::bind::Detached off;
    status = got.wait_for(std::chrono::seconds(10));
  }
  // Destroying a std::thread that is still joinable ends the program, so both the failing and the
  // passing path must settle the thread first.
  if (status != std::future_status::ready) {
    second.detach();  // stuck waiting on the cell: report instead of hanging
    FAIL() << "the second caller waited on a cell whose initialiser had thrown";
  }
  second.join();
  EXPECT_EQ(got.get(), 7);
}
