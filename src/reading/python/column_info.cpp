// ColumnInfoNoDtype, ColumnInfo and DefinedName: small immutable value
// classes with getters, repr and equality.
#include <cstring>

#include "bind/args.h"
#include "bind/registry.h"
#include "error/python/exceptions.h"
#include "reading/python/classes.h"

namespace movir::reading::py {

using namespace movir::formats;

using bind::Ref;

namespace {

// Equality as the value's operator==; != evaluates == through Python and
// negates it; orderings and foreign objects are NotImplemented.
template <class T>
PyObject* compare(bind::ClassType<T>& type, PyObject* a, PyObject* b, int op) {
  // The type object can be null, in which case the null result reports the failure to Python.
  PyTypeObject* tp = type.get();
  if (!tp) return nullptr;
  // Both operands are checked because the casts further down depend on it. NotImplemented lets
  // Python ask the other operand: comparing a ColumnInfo with 3 by == ends up False, while <
  // raises a TypeError.
  if (!PyObject_TypeCheck(a, tp) || !PyObject_TypeCheck(b, tp) || (op != Py_EQ && op != Py_NE))
    Py_RETURN_NOTIMPLEMENTED;
  // The nested comparison asks for Py_EQ, so it does not enter this branch again. It goes through
  // Python's own dispatch, which means that == and != cannot disagree.
  if (op == Py_NE) {
    Ref eq = Ref::steal(PyObject_RichCompare(a, b, Py_EQ));
    if (!eq) return nullptr;
    // The result is 1, 0 or -1, where -1 means that an exception is set. It has to be caught
    // before the negation, which would turn it into a plain False.
    const int truth = PyObject_IsTrue(eq.get());
    if (truth < 0) return nullptr;
    return bind::to_py(!truth).release();
  }
  // Compares the records and not the object identities. For ColumnInfo every field counts: two
  // columns that differ only in dtype_from, one guessed and one provided by name, are unequal.
  const T& x = *reinterpret_cast<bind::Instance<T>*>(a)->record;
  const T& y = *reinterpret_cast<bind::Instance<T>*>(b)->record;
  return bind::to_py(x == y).release();
}

// Unchecked like error_of in cell_errors.cpp: T must be the record type of self's class, as a
// wrong T would read one record as another. The result is borrowed from self.
template <class T>
const T& record_of(PyObject* self) {
  return *reinterpret_cast<bind::Instance<T>*>(self)->record;
}

// ------------------------------------------------------------ ColumnInfoNoDtype

extern PyGetSetDef kNoDtypeGetset[];
// Passes neither a constructor nor slots, so this class gets no repr or comparison here, unlike
// the two below. Its instances come from new_column_info_no_dtype.
bind::ClassType<ColumnInfoNoDtype> no_dtype_type(bind::ClassDef{
    "movir._movir.ColumnInfoNoDtype",
    "This class provides information about a single column in a sheet, without associated type\ninformation",
    nullptr, kNoDtypeGetset, nullptr, nullptr});

PyGetSetDef kNoDtypeGetset[] = {
    {"name", MOVIR_GETTER_ENTRY([](PyObject* s) { return bind::to_py(record_of<ColumnInfoNoDtype>(s).name).release(); }),
     nullptr, "`str`. The name of the column", nullptr},
    {"index", MOVIR_GETTER_ENTRY([](PyObject* s) {
       return bind::to_py(static_cast<unsigned long long>(record_of<ColumnInfoNoDtype>(s).index)).release();
     }),
     nullptr, "`int`. The index of the column", nullptr},
    {"absolute_index", MOVIR_GETTER_ENTRY([](PyObject* s) {
       return bind::to_py(static_cast<unsigned long long>(record_of<ColumnInfoNoDtype>(s).absolute_index)).release();
     }),
     nullptr, "`int`. The absolute index of the column", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------------ ColumnInfo

constexpr const char* kDtypeFromDoc =
    "`movir.DTypeFrom`. How the dtype of the column was determined.\n\n"
    "One of three possible values:\n"
    "- `\"provided_by_index\"`: The dtype was specified via the column index\n"
    "- `\"provided_by_name\"`: The dtype was specified via the column name\n"
    "- `\"guessed\"`: The dtype was determined from the content of the column";
constexpr const char* kNameFromDoc =
    "`movir.ColumnNameFrom`. How the name of the column was determined.\n\n"
    "One of three possible values:\n"
    "- `\"provided\"`: The column name was provided via the `use_columns` parameter\n"
    "- `\"looked_up\"`: The column name was looked up from the data found in the sheet\n"
    "- `\"generated\"`: The column name was generated from the column index, either because\n"
    "                 `header_row` was `None`, or because it could not be looked up";

// These functions and the getter table are declared first because the slot table and
// column_info_type refer to them, while column_info_new and column_info_compare in turn use
// column_info_type.
PyObject* column_info_new(PyTypeObject*, PyObject* args, PyObject* kwargs);
PyObject* column_info_repr(PyObject* self);
PyObject* column_info_compare(PyObject* a, PyObject* b, int op);
extern PyGetSetDef kColumnInfoGetset[];
// One richcompare function serves all six comparison operators and learns from op which one is
// meant. The entry with id 0 ends the table.
PyType_Slot kColumnInfoSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(+[](PyObject* s) -> PyObject* {
       return bind::guarded<PyObject*>(nullptr, [&] { return column_info_repr(s); });
     })},
    {Py_tp_richcompare, reinterpret_cast<void*>(+[](PyObject* a, PyObject* b, int op) -> PyObject* {
       return bind::guarded<PyObject*>(nullptr, [&] { return column_info_compare(a, b, op); });
     })},
    {0, nullptr}};

// The first docstring line followed by "--" is the form in which CPython reads a text signature;
// what comes after it is shown as the documentation. The parameter list there is plain text and
// must be kept in step with kColumnInfoNew by hand.
bind::ClassType<ColumnInfo> column_info_type(bind::ClassDef{
    "movir._movir.ColumnInfo",
    "ColumnInfo(name, index, absolute_index, column_name_from, dtype, dtype_from)\n--\n\n"
    "Metadata about a single column in a sheet.",
    nullptr, kColumnInfoGetset,
    +[](PyTypeObject* t, PyObject* a, PyObject* k) -> PyObject* {
      return bind::guarded<PyObject*>(nullptr, [&] { return column_info_new(t, a, k); });
    },
    kColumnInfoSlots});

// The record holds enums, and the getters for dtype, dtype_from and column_name_from turn them
// into texts on each read. Python therefore sees "int" or "guessed" and never a number.
PyGetSetDef kColumnInfoGetset[] = {
    {"name", MOVIR_GETTER_ENTRY([](PyObject* s) { return bind::to_py(record_of<ColumnInfo>(s).name).release(); }),
     nullptr, "`str`. The name of the column", nullptr},
    {"index", MOVIR_GETTER_ENTRY([](PyObject* s) {
       return bind::to_py(static_cast<unsigned long long>(record_of<ColumnInfo>(s).index)).release();
     }),
     nullptr, "`int`. The index of the column", nullptr},
    {"absolute_index", MOVIR_GETTER_ENTRY([](PyObject* s) {
       return bind::to_py(static_cast<unsigned long long>(record_of<ColumnInfo>(s).absolute_index)).release();
     }),
     nullptr, "`int`. The absolute index of the column", nullptr},
    {"dtype", MOVIR_GETTER_ENTRY([](PyObject* s) { return bind::to_py(dtype_text(record_of<ColumnInfo>(s).dtype)).release(); }),
     nullptr, "`movir.DType`. The dtype of the column", nullptr},
    {"dtype_from", MOVIR_GETTER_ENTRY([](PyObject* s) {
       return bind::to_py(dtype_from_text(record_of<ColumnInfo>(s).dtype_from)).release();
     }),
     nullptr, kDtypeFromDoc, nullptr},
    {"column_name_from", MOVIR_GETTER_ENTRY([](PyObject* s) {
       return bind::to_py(column_name_from_text(record_of<ColumnInfo>(s).column_name_from)).release();
     }),
     nullptr, kNameFromDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The order of the names fixes the indexes in column_info_new: a[0] is name and a[5] is
// dtype_from. Their number has to equal the size of the Bound there.
const bind::Signature kColumnInfoNew{"ColumnInfo",
                                     nullptr,
                                     {{"name", true},
                                      {"index", true},
                                      {"absolute_index", true},
                                      {"column_name_from", true},
                                      {"dtype", true},
                                      {"dtype_from", true}}};

// Fills a record from the arguments and hands it to Python only once everything has parsed. On an
// early return the unique_ptr frees the partly filled record. The type argument is ignored: the
// object made is of column_info_type.
PyObject* column_info_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  bind::Bound<6> a;
  if (!kColumnInfoNew.bind_tuple(args, kwargs, a.span())) return nullptr;
  auto rec = std::make_unique<ColumnInfo>();
  // The three enum arguments arrive as texts and wait here until they are parsed into the record.
  std::string name_from, dtype, dtype_from;
  // The chain stops at the first argument that does not convert, so later conversions do not run
  // while an exception is pending.
  if (!bind::arg_str(a[0], "name", rec->name) || !bind::arg_u64(a[1], "index", rec->index) ||
      !bind::arg_u64(a[2], "absolute_index", rec->absolute_index) ||
      !bind::arg_str(a[3], "column_name_from", name_from) || !bind::arg_str(a[4], "dtype", dtype) ||
      !bind::arg_str(a[5], "dtype_from", dtype_from))
    return nullptr;
  // Texts are checked in the order column_name_from, dtype, dtype_from, and the first unknown one
  // is reported. parse_dtype brings its own error, while for the other two the message is built
  // here.
  const auto from = parse_column_name_from(name_from);
  if (!from) return pyerr::raise(ModuleError::invalid_parameters("invalid ColumnNameFrom: " + name_from));
  rec->column_name_from = *from;
  auto d = parse_dtype(dtype);
  if (!d) return pyerr::raise(std::move(d).error());
  rec->dtype = *d;
  const auto df = parse_dtype_from(dtype_from);
  if (!df) return pyerr::raise(ModuleError::invalid_parameters("invalid DTypesFrom: " + dtype_from));
  rec->dtype_from = *df;
  return column_info_type.wrap(std::move(rec));
}

// Gives, for example, ColumnInfo(name="a", index=0, absolute_index=2, dtype="int",
// dtype_from="guessed", column_name_from="looked_up" ). The fields come in another order than the
// constructor takes them, with column_name_from last.
PyObject* column_info_repr(PyObject* self) {
  const ColumnInfo& c = record_of<ColumnInfo>(self);
  const std::string text = "ColumnInfo(name=\"" + c.name + "\", index=" + std::to_string(c.index) +
                           ", absolute_index=" + std::to_string(c.absolute_index) + ", dtype=\"" +
                           std::string(dtype_text(c.dtype)) + "\", dtype_from=\"" +
                           std::string(dtype_from_text(c.dtype_from)) + "\", column_name_from=\"" +
                           std::string(column_name_from_text(c.column_name_from)) + "\" )";
  return bind::to_py(text).release();
}

PyObject* column_info_compare(PyObject* a, PyObject* b, int op) { return compare(column_info_type, a, b, op); }

// ------------------------------------------------------------ DefinedName

struct DefinedNameRecord {
  // Equality in Python rests on the defaulted operator below, so both strings must match byte for
  // byte. Formulas that differ only in case or spacing are unequal.
  std::string name, formula;
  bool operator==(const DefinedNameRecord&) const = default;
};

// Declared ahead for the same reason as the ColumnInfo functions: the type object needs their
// addresses and they need the type object.
PyObject* defined_name_new(PyTypeObject*, PyObject* args, PyObject* kwargs);
PyObject* defined_name_repr(PyObject* self);
PyObject* defined_name_compare(PyObject* a, PyObject* b, int op);
extern PyGetSetDef kDefinedNameGetset[];
PyType_Slot kDefinedNameSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(+[](PyObject* s) -> PyObject* {
       return bind::guarded<PyObject*>(nullptr, [&] { return defined_name_repr(s); });
     })},
    {Py_tp_richcompare, reinterpret_cast<void*>(+[](PyObject* a, PyObject* b, int op) -> PyObject* {
       return bind::guarded<PyObject*>(nullptr, [&] { return defined_name_compare(a, b, op); });
     })},
    {0, nullptr}};

bind::ClassType<DefinedNameRecord> defined_name_type(bind::ClassDef{
    "movir._movir.DefinedName", "DefinedName(name, formula)\n--\n\n", nullptr, kDefinedNameGetset,
    +[](PyTypeObject* t, PyObject* a, PyObject* k) -> PyObject* {
      return bind::guarded<PyObject*>(nullptr, [&] { return defined_name_new(t, a, k); });
    },
    kDefinedNameSlots});

PyGetSetDef kDefinedNameGetset[] = {
    {"name", MOVIR_GETTER_ENTRY([](PyObject* s) { return bind::to_py(record_of<DefinedNameRecord>(s).name).release(); }),
     nullptr, nullptr, nullptr},
    {"formula", MOVIR_GETTER_ENTRY([](PyObject* s) {
       return bind::to_py(record_of<DefinedNameRecord>(s).formula).release();
     }),
     nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The position of a name here is its index in defined_name_new: 0 for name, 1 for formula.
const bind::Signature kDefinedNameNew{"DefinedName", nullptr, {{"name", true}, {"formula", true}}};

// The formula is stored as given, without being parsed or checked; the only failures before wrap
// are arguments that do not bind or convert.
PyObject* defined_name_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  bind::Bound<2> a;
  if (!kDefinedNameNew.bind_tuple(args, kwargs, a.span())) return nullptr;
  auto rec = std::make_unique<DefinedNameRecord>();
  if (!bind::arg_str(a[0], "name", rec->name) || !bind::arg_str(a[1], "formula", rec->formula)) return nullptr;
  return defined_name_type.wrap(std::move(rec));
}

// A long formula is cut after ten bytes, unless that would split a character.
PyObject* defined_name_repr(PyObject* self) {
  const DefinedNameRecord& n = record_of<DefinedNameRecord>(self);
  constexpr std::size_t kShown = 10;
  const std::string& f = n.formula;
  // In UTF-8 a byte of the form 10xxxxxx continues a character, so a cut before offset 10 is
  // allowed unless the byte there has that form. A formula of exactly ten bytes has no byte at
  // that offset and ends on a boundary in any case, so its size is tested first.
  const bool boundary = f.size() == kShown || (f.size() > kShown && (static_cast<unsigned char>(f[kShown]) & 0xC0) != 0x80);
  // "Sheet1!A1" has nine bytes and is shown whole; "Sheet1!$A$1" has eleven and is shown as
  // "Sheet1!$A$...". If offset 10 falls inside a character, the full formula is shown instead of a
  // shorter cut.
  const std::string shown = f.size() >= kShown && boundary ? f.substr(0, kShown) + "..." : f;
  return bind::to_py("DefinedName<" + n.name + " (" + shown + ")>").release();
}

PyObject* defined_name_compare(PyObject* a, PyObject* b, int op) { return compare(defined_name_type, a, b, op); }

}  // namespace

// Copies the record, so the Python object does not depend on the lifetime of the caller's column.
PyObject* new_column_info_no_dtype(const ColumnInfoNoDtype& c) {
  return no_dtype_type.wrap(std::make_unique<ColumnInfoNoDtype>(c));
}
PyObject* new_column_info(const ColumnInfo& c) { return column_info_type.wrap(std::make_unique<ColumnInfo>(c)); }
// Takes only the name and the formula over into the local record type, which is the one that
// supplies the equality used by compare.
PyObject* new_defined_name(const DefinedNameText& n) {
  return defined_name_type.wrap(std::make_unique<DefinedNameRecord>(DefinedNameRecord{n.name, n.formula}));
}

}  // namespace movir::reading::py

// The type objects have internal linkage through the unnamed namespace, so the providers have to
// stand in this file to reach them.
MOVIR_CLASS_PROVIDER(ColumnInfoNoDtype) { return movir::reading::py::no_dtype_type.get(); }
MOVIR_CLASS_PROVIDER(ColumnInfo) { return movir::reading::py::column_info_type.get(); }
MOVIR_CLASS_PROVIDER(DefinedName) { return movir::reading::py::defined_name_type.get(); }
