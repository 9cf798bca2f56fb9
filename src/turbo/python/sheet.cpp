// The _TurboSheet class: one loaded sheet, its identity, value export and
// cell-format indices.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bind/registry.h"
#include "bind/types.h"
#include "data/python/arrow.h"
#include "error/python/exceptions.h"
#include "turbo/python/records.h"
#include "turbo/python/sheet_getters.h"

namespace movir::turbo::py {

using bind::Ref;

namespace {

// Declared early because `sheet_type` takes both tables, while the functions listed in them reach
// back to `sheet_type` through `with_sheet`.
extern PyMethodDef kSheetMethods[];
extern PyGetSetDef kSheetGetset[];
PyObject* sheet_repr(PyObject* self);
// CPython calls this slot directly, so the repr runs under `bind::guarded`, with nullptr as the
// value that signals an error.
PyType_Slot kSheetSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(+[](PyObject* self) -> PyObject* {
                                return bind::guarded<PyObject*>(nullptr, [&] { return sheet_repr(self); });
                              })},
                             {0, nullptr}};

// Instances are created from C++, by `load_sheet_body` wrapping a filled `TurboSheetRecord`. The
// object has internal linkage, so other source files reach it through `turbo_sheet_type()`.
bind::ClassType<TurboSheetRecord> sheet_type(bind::ClassDef{
    "movir._movir._TurboSheet",
    "One worksheet loaded via the turbo path.\n\n"
    "Shape notes:\n"
    "- `style_indices()` gives one UInt32 array of cell-format indices per value column.\n"
    "- `merges()` gives A1 range strings such as \"A1:C3\".\n"
    "- Formula records carry 0-based data rows and columns; the header row is excluded.\n"
    "- Cached formula results live in the value columns of `to_arrow()`.\n"
    "- Typed cell errors are also listed sparsely by `cell_errors()`: pure-error columns may\n"
    "  still show the code string in the values, while errors mixed into numeric columns\n"
    "  show as null there.", kSheetMethods, kSheetGetset,
    nullptr, kSheetSlots});

// Runs `build` on a shared hold of the sheet record.
template <class F>
PyObject* with_sheet(PyObject* self, F&& build) {
  auto* inst = sheet_type.check(self);
  if (!inst) return nullptr;
  bind::Borrowed<TurboSheetRecord> rec;
  if (!rec.shared(inst)) return nullptr;
  // Only the `sheet` part is passed on, so functions built on this helper see neither the style
  // sheet nor the formulas cache. The borrow is held until `build` returns.
  return build(rec->sheet);
}

PyObject* name_get(PyObject* self) {
  return with_sheet(self, [](const TurboSheet& s) { return bind::to_py(s.name).release(); });
}
PyObject* nrows_get(PyObject* self) {
  return with_sheet(self, [](const TurboSheet& s) { return bind::to_py(static_cast<unsigned long long>(s.nrows)).release(); });
}
PyObject* ncols_get(PyObject* self) {
  return with_sheet(self, [](const TurboSheet& s) { return bind::to_py(static_cast<unsigned long long>(s.ncols)).release(); });
}
PyObject* column_names_get(PyObject* self) {
  return with_sheet(self, [](const TurboSheet& s) -> PyObject* {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(s.column_names.size())));
    if (!list) return nullptr;
    // One str per distinct name: columns that share a name share its str.
    std::unordered_map<const void*, Ref> made;
    // The map is keyed by the shared text's identity, not its characters. For columns A, B, A
    // where both A entries share one text, two strs are made and the third slot reuses the first.
    // Equal names held in separate texts get separate strs.
    for (std::size_t i = 0; i < s.column_names.size(); ++i) {
      Ref& n = made[s.column_names[i].identity()];
      if (!n) n = bind::to_py(s.column_names[i].view());
      if (!n) return nullptr;
      // The list slot steals a reference, so a copy of the `Ref` is released into it and the map
      // keeps its own until it is destroyed.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Ref(n).release());
    }
    return list.release();
  });
}
PyObject* sheet_state_get(PyObject* self) {
  return with_sheet(self, [](const TurboSheet& s) { return bind::to_py(sheet_state_text(s.sheet_state)).release(); });
}
PyObject* sheet_kind_get(PyObject* self) {
  return with_sheet(self, [](const TurboSheet& s) { return bind::to_py(sheet_kind_text(s.sheet_kind)).release(); });
}

// Works in two stages: the Arrow batch is assembled while detached, using only native data, and is
// then turned into a pyarrow object. Each stage has its own error path.
PyObject* to_arrow_body(PyObject* self) {
  return with_sheet(self, [](const TurboSheet& s) -> PyObject* {
    // Arrays are shared by reference count: no cell data is copied.
    std::vector<arrow::ArrayPtr> columns = s.columns;
    std::vector<SharedText> names = s.column_names;  // shared, not copied
    const auto nrows = static_cast<std::int64_t>(s.nrows);
    auto batch = bind::detached([&]() -> Result<arrow::RecordBatch, std::string> {
      arrow::Schema schema;
      schema.fields.reserve(columns.size());
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& a = columns[i];
        // A column is marked nullable if it holds a null or has no rows. Three values without a
        // null give a non-nullable field; a column of length 0 gives a nullable one, as it shows
        // nothing either way.
        const bool nullable = a->null_count() > 0 || a->length() == 0;
        // A column beyond the end of the name list gets an empty name instead of reading out of
        // range.
        schema.fields.push_back(arrow::Field{i < names.size() ? names[i] : SharedText(), a->type(), nullable});
      }
      // With no columns there is no array to take a length from, so the row count is passed
      // explicitly; a sheet with 5 rows and no columns keeps its 5. In the other case the schema
      // must be complete before `columns` is moved away.
      if (columns.empty()) return arrow::RecordBatch::make(std::move(schema), {}, nrows);
      return arrow::RecordBatch::make(std::move(schema), std::move(columns));
    });
    if (!batch) return pyerr::module_error_to_pyerr(ModuleError::arrow(batch.error())).raise();
    auto rb = arrow::py::batch_to_pyarrow(std::move(batch).value());
    if (!rb) return pyerr::module_error_to_pyerr(std::move(rb).error()).raise();
    return std::move(rb).value().release();
  });
}

// The outer list has one entry per column and each inner list one integer per row, so a cell is
// found as `[column][row]`. None means the sheet carries no indices.
PyObject* style_indices_body(PyObject* self) {
  return with_sheet(self, [](const TurboSheet& s) -> PyObject* {
    if (!s.style_indices) return bind::none().release();
    Ref outer = Ref::steal(PyList_New(static_cast<Py_ssize_t>(s.style_indices->size())));
    if (!outer) return nullptr;
    for (std::size_t c = 0; c < s.style_indices->size(); ++c) {
      const arrow::ArrayPtr& a = (*s.style_indices)[c];
      Ref inner = Ref::steal(PyList_New(a->length()));
      if (!inner) return nullptr;
      for (std::int64_t i = 0; i < a->length(); ++i) {
        // A null slot is reported as index 0, so callers always get integers. The null test comes
        // first because the value stored under a null is not meaningful.
        const unsigned long long v = a->is_null(i) ? 0 : a->value<std::uint32_t>(i);
        Ref n = bind::to_py(v);
        if (!n) return nullptr;
        PyList_SET_ITEM(inner.get(), i, n.release());
      }
      PyList_SET_ITEM(outer.get(), static_cast<Py_ssize_t>(c), inner.release());
    }
    return outer.release();
  });
}

// The name is inserted without quotes: a sheet called Data with 10 rows and 3 columns prints as
// TurboSheet<name=Data, nrows=10, ncols=3>.
PyObject* sheet_repr(PyObject* self) {
  return with_sheet(self, [](const TurboSheet& s) {
    return bind::to_py("TurboSheet<name=" + s.name + ", nrows=" + std::to_string(s.nrows) +
                       ", ncols=" + std::to_string(s.ncols) + ">")
        .release();
  });
}

// The feature macro expands to further entries in the middle of the table. The null entry must
// stay last, since CPython stops reading there.
PyMethodDef kSheetMethods[] = {
    {"to_arrow", MOVIR_NOARGS_ENTRY(to_arrow_body), METH_NOARGS,
     "to_arrow($self)\n--\n\nValues as a pyarrow `RecordBatch`. Strings may be dictionary-encoded.\n\n"
     "Formula cells contribute their cached `<v>` values here."},
    {"style_indices", MOVIR_NOARGS_ENTRY(style_indices_body), METH_NOARGS,
     "style_indices($self)\n--\n\nPer-column style xf indices, or None if styles not requested.\n\n"
     "A list of `ncols` lists, each of `nrows` integers."},
    MOVIR_TURBO_SHEET_FEATURE_METHODS,
    {nullptr, nullptr, 0, nullptr}};

// No entry has a setter, so the attributes cannot be assigned from Python.
PyGetSetDef kSheetGetset[] = {
    {"name", MOVIR_GETTER_ENTRY(name_get), nullptr, nullptr, nullptr},
    {"nrows", MOVIR_GETTER_ENTRY(nrows_get), nullptr, nullptr, nullptr},
    {"ncols", MOVIR_GETTER_ENTRY(ncols_get), nullptr, nullptr, nullptr},
    {"column_names", MOVIR_GETTER_ENTRY(column_names_get), nullptr, nullptr, nullptr},
    {"legacy_is_mirror", MOVIR_GETTER_ENTRY(sheet_legacy_is_mirror), nullptr, kLegacyIsMirrorDoc, nullptr},
    {"sheet_state", MOVIR_GETTER_ENTRY(sheet_state_get), nullptr,
     "Sheet visibility: `\"visible\"` | `\"hidden\"` | `\"veryHidden\"`.", nullptr},
    {"sheet_kind", MOVIR_GETTER_ENTRY(sheet_kind_get), nullptr, "`\"worksheet\"` or `\"chartsheet\"`.", nullptr},
    {"code_name", MOVIR_GETTER_ENTRY(sheet_code_name), nullptr, nullptr, nullptr},
    {"tab_color", MOVIR_GETTER_ENTRY(sheet_tab_color), nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

// Returns a reference to the one type object, so the sheets wrapped by the reader and the class
// registered below are the same Python type.
bind::ClassType<TurboSheetRecord>& turbo_sheet_type() { return sheet_type; }

}  // namespace movir::turbo::py

MOVIR_CLASS_PROVIDER(_TurboSheet) { return movir::turbo::py::turbo_sheet_type().get(); }
