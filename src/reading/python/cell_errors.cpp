// CellError and CellErrors: the cells to_arrow_with_errors could not convert.
#include "bind/registry.h"
#include "reading/column_info.h"
#include "reading/python/classes.h"

namespace movir::reading::py {

using bind::Ref;

namespace {

using Errors = std::vector<CellError>;

// Declared ahead because the slot tables and type objects need their addresses, while the
// definitions further down need the type objects.
PyObject* error_repr(PyObject* self);
PyObject* errors_repr(PyObject* self);
extern PyGetSetDef kErrorGetset[];
extern PyGetSetDef kErrorsGetset[];
// The unary plus turns the captureless lambda into a plain function pointer, the only form that
// can be cast to the void* of a slot. Null is what Python expects from a repr that failed.
PyType_Slot kErrorSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(+[](PyObject* s) -> PyObject* {
                                return bind::guarded<PyObject*>(nullptr, [&] { return error_repr(s); });
                              })},
                             {0, nullptr}};
PyType_Slot kErrorsSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(+[](PyObject* s) -> PyObject* {
                                 return bind::guarded<PyObject*>(nullptr, [&] { return errors_repr(s); });
                               })},
                              {0, nullptr}};

// The null before the slots is the place where ColumnInfo passes its constructor. CellError
// objects are made in C++ through wrap.
bind::ClassType<CellError> error_type(
    bind::ClassDef{"movir._movir.CellError", nullptr, nullptr, kErrorGetset, nullptr, kErrorSlots});
bind::ClassType<Errors> errors_type(
    bind::ClassDef{"movir._movir.CellErrors", nullptr, nullptr, kErrorsGetset, nullptr, kErrorsSlots});

// The cast checks nothing, so self must be an instance of the matching class. Python ensures this
// for the slots and getters of a type. The reference lives only as long as self does.
const CellError& error_of(PyObject* self) { return *reinterpret_cast<bind::Instance<CellError>*>(self)->record; }
const Errors& errors_of(PyObject* self) { return *reinterpret_cast<bind::Instance<Errors>*>(self)->record; }

// Py_BuildValue reads variadic arguments, so the casts have to match its K format exactly.
PyObject* pair(std::uint64_t a, std::uint64_t b) {
  return Py_BuildValue("(KK)", static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
}

// The offset position is the row minus row_offset, with the column unchanged: row 7 with offset 2
// in column 3 prints position=(7, 3), offset_position=(5, 3). The subtraction is unsigned, so row
// must not be less than row_offset.
std::string error_text(const CellError& e) {
  return "CellError(position=(" + std::to_string(e.row) + ", " + std::to_string(e.column) + "), offset_position=(" +
         std::to_string(e.row - e.row_offset) + ", " + std::to_string(e.column) +
         "), row_offset=" + std::to_string(e.row_offset) + ", detail=" + debug_quote(e.detail) + ")";
}

PyObject* error_repr(PyObject* self) { return bind::to_py(error_text(error_of(self))).release(); }

PyObject* errors_repr(PyObject* self) {
  std::string out = "CellErrors(errors=[";
  const Errors& all = errors_of(self);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i) out += ", ";
    out += error_text(all[i]);
  }
  return bind::to_py(out + "])").release();
}

PyGetSetDef kErrorGetset[] = {
    {"position", MOVIR_GETTER_ENTRY([](PyObject* s) { return pair(error_of(s).row, error_of(s).column); }), nullptr,
     "`(int, int)`. The original row and column of the error", nullptr},
    {"offset_position", MOVIR_GETTER_ENTRY([](PyObject* s) {
       // The same subtraction as in error_text, so that the property and the repr agree.
       return pair(error_of(s).row - error_of(s).row_offset, error_of(s).column);
     }),
     nullptr, nullptr, nullptr},
    {"row_offset", MOVIR_GETTER_ENTRY([](PyObject* s) {
       return bind::to_py(static_cast<unsigned long long>(error_of(s).row_offset)).release();
     }),
     nullptr, "`int`. The row offset", nullptr},
    {"detail", MOVIR_GETTER_ENTRY([](PyObject* s) { return bind::to_py(error_of(s).detail).release(); }), nullptr,
     "`str`. The error message", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef kErrorsGetset[] = {
    {"errors", MOVIR_GETTER_ENTRY([](PyObject* s) -> PyObject* {
       const Errors& all = errors_of(s);
       // A new list has null slots, which is why PyList_SET_ITEM may fill it without releasing old
       // items. On an early return the Ref drops the partly filled list together with the items
       // already in it.
       Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(all.size())));
       if (!list) return nullptr;
       for (std::size_t i = 0; i < all.size(); ++i) {
         // Each read of errors copies the records into new CellError objects. They stay valid
         // after the CellErrors object is gone, but two reads do not give identical objects.
         PyObject* item = error_type.wrap(std::make_unique<CellError>(all[i]));
         if (!item) return nullptr;
         // Takes over the reference to item, so item must not be released here as well.
         PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
       }
       return list.release();
     }),
     nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Takes the vector by value, so a caller that moves it in hands over the errors without copying
// them.
PyObject* new_cell_errors(std::vector<CellError> errors) {
  return errors_type.wrap(std::make_unique<Errors>(std::move(errors)));
}
PyTypeObject* cell_error_type() { return error_type.get(); }
PyTypeObject* cell_errors_type() { return errors_type.get(); }

}  // namespace movir::reading::py

MOVIR_CLASS_PROVIDER(CellError) { return movir::reading::py::cell_error_type(); }
MOVIR_CLASS_PROVIDER(CellErrors) { return movir::reading::py::cell_errors_type(); }
