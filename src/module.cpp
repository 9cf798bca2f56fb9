// The module `_movir`: its one exported entry and the execution step that
// fills the namespace in its fixed order.
#include "bind/core.h"
#include "bind/logbridge.h"
#include "bind/registry.h"
#include "error/python/exceptions.h"
#include "util/pool.h"

// One list drives both the provider declarations and the registration in exec_module, F for
// functions and C for classes, so the two cannot drift apart. Its order becomes the order of
// __all__.
#define MOVIR_NAMES(F, C)                                                                        \
  F(read_excel) C(ColumnInfo) C(ColumnInfoNoDtype) C(DefinedName) C(CellError) C(CellErrors)   \
  C(_ExcelSheet) C(_ExcelReader) C(_ExcelTable) F(read_excel_turbo) F(is_encrypted)             \
  C(_TurboReader) C(_TurboSheet) F(write_excel_turbo) F(write_excel_turbo_stream)               \
  F(write_excel_turbo_bytes) F(edit_excel) C(EditableWorkbook) C(EditableSheet) F(validate_excel) \
  F(repair_excel) F(evaluate) F(list_functions) F(dependencies) F(recalculate)                  \
  F(slicer_inventory) F(rich_data_parts) F(power_query_inventory) F(is_signed_workbook)         \
  F(signature_info) F(control_parts) F(external_links) F(feature_parts) F(diff_parts)           \
  F(diff_workbooks) F(read_threaded_comments) F(write_threaded_comments) F(read_sparklines)      \
  F(splice_sparklines) F(dependency_query)

// A weak symbol that nothing defines has a null address instead of failing the link. add_function
// and add_class test for that and skip the name.
#define DECLARE_FUNCTION(name) __attribute__((weak)) MOVIR_FUNCTION_PROVIDER(name);
#define DECLARE_CLASS(name) __attribute__((weak)) MOVIR_CLASS_PROVIDER(name);
MOVIR_NAMES(DECLARE_FUNCTION, DECLARE_CLASS)

namespace {

using movir::bind::Ref;

constexpr const char* kVersion = "1.0.6";

// Appends the name to __all__ (created on the first addition), then sets it.
bool add_name(PyObject* module, const char* name, PyObject* value /* stolen */) {
  // Takes ownership first, so each early return releases the value. A null value counts as a
  // failure already raised, which lets callers pass a creation call's result unchecked.
  Ref obj = Ref::steal(value);
  if (!obj) return false;
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // The failed lookup left an exception set; it has to go before more Python calls are made.
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  Ref text = Ref::steal(PyUnicode_FromString(name));
  if (!text || !PyList_Check(all.get()) || PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    movir::bind::raise_internal_failure("could not append __name__ to __all__");
    return false;
  }
  // The attribute takes its own reference, and obj drops the stolen one on return.
  return PyObject_SetAttrString(module, name, obj.get()) == 0;
}

// The method def must outlive the function object, because CPython keeps the pointer rather than a
// copy. The module's name is passed along to become the function's __module__.
bool add_function(PyObject* module, PyMethodDef* (*provider)()) {
  if (!provider) return true;  // not built yet
  PyMethodDef* def = provider();
  Ref modname = Ref::steal(PyModule_GetNameObject(module));
  if (!modname) return false;
  return add_name(module, def->ml_name, PyCFunction_NewEx(def, module, modname.get()));
}

bool add_class(PyObject* module, const char* name, PyTypeObject* (*provider)()) {
  if (!provider) return true;
  PyTypeObject* tp = provider();
  if (!tp) return false;
  // add_name steals a reference, so one is added here to leave the provider's own untouched.
  Py_INCREF(tp);
  return add_name(module, name, reinterpret_cast<PyObject*>(tp));
}

// Stops at the first step that fails and returns -1, which makes the import fail; 0 means every
// step went through.
int exec_module(PyObject* module) {
  return movir::bind::guarded<int>(-1, [&]() -> int {
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "expected a module object");
      return -1;
    }
    if (!movir::bind::install_log_bridge()) return -1;
    // Interrupted calls look for signals on the thread that handles them.
    movir::bind::remember_main_thread();
    // Settles the pool's size and starts its threads now: MOVIR_THREADS is
    // read at import, and a thread that cannot be had fails the import
    // (MemoryError), never a worker later on.
    movir::pool::start();

// These return from the enclosing lambda, so they work only inside it. A class is published under
// its spelling in the list, a function under the ml_name of its def.
#define ADD_FUNCTION(name) \
  if (!add_function(module, &movir_function_##name)) return -1;
#define ADD_CLASS(name) \
  if (!add_class(module, #name, &movir_class_##name)) return -1;
    MOVIR_NAMES(ADD_FUNCTION, ADD_CLASS)
#undef ADD_FUNCTION
#undef ADD_CLASS

    if (!add_name(module, "__version__", PyUnicode_FromString(kVersion))) return -1;

    using movir::pyerr::ExcClass;
    // Relies on the enum values running from 0 to kExcClassCount - 1 without gaps.
    for (int i = 0; i < movir::pyerr::kExcClassCount; ++i) {
      auto which = static_cast<ExcClass>(i);
      if (which == ExcClass::InvalidColumnError) continue;  // raised, never named
      PyObject* cls = movir::pyerr::exception_class(which);
      if (!cls) return -1;
      Py_INCREF(cls);
      if (!add_name(module, movir::pyerr::exception_name(which), cls)) return -1;
    }
    return 0;
  });
}

// The exec slot runs after the interpreter has created the module. Where the headers know the GIL
// slot, it declares that the module works without the GIL; otherwise a free-threaded interpreter
// would switch the GIL back on at import.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

// The size 0 means no per-module state, and it must not be negative, since multi-phase
// initialisation rejects that.
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "_movir", "", 0, nullptr, g_slots, nullptr, nullptr, nullptr,
};

}  // namespace

// The name must be PyInit_ followed by the module name, and visible, for the import system to find
// it. It returns the definition, not a finished module; exec_module runs later through the slot.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__movir(void) {
  return PyModuleDef_Init(&g_module);
}
