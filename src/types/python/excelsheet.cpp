// _ExcelSheet and _ExcelTable: the objects load_sheet and load_table return.
// They own their selection; the getters that fill a cache take the object
// exclusively, the others share it.
#include <string>

#include "bind/args.h"
#include "bind/registry.h"
#include "error/python/exceptions.h"
#include "types/python/classes.h"

namespace movir::types::py {

using bind::Ref;

namespace {

using Inst = bind::Instance<LoadedRecord>;

// The class objects below need the repr bodies and these tables, whose getters in turn need the
// class objects through instance(), so the tables are declared here and defined further down.
PyObject* sheet_repr(PyObject* self);
PyObject* table_repr(PyObject* self);
extern PyMethodDef kMethods[];
extern PyGetSetDef kSheetGetset[];
extern PyGetSetDef kTableGetset[];
// The unary plus turns the captureless lambda into a plain function pointer, which can then be
// cast to the slot's void*. The {0, nullptr} entry ends the slot list.
PyType_Slot kSheetSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(+[](PyObject* s) -> PyObject* {
                                return bind::guarded<PyObject*>(nullptr, [&] { return sheet_repr(s); });
                              })},
                             {0, nullptr}};
PyType_Slot kTableSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(+[](PyObject* s) -> PyObject* {
                                return bind::guarded<PyObject*>(nullptr, [&] { return table_repr(s); });
                              })},
                             {0, nullptr}};

// Both classes wrap the same LoadedRecord and share kMethods; they differ only in name, doc, repr
// and attribute table.
bind::ClassType<LoadedRecord> sheet_type(bind::ClassDef{
    "movir._movir._ExcelSheet", "A single sheet in an Excel file.", kMethods, kSheetGetset, nullptr, kSheetSlots});
bind::ClassType<LoadedRecord> table_type(bind::ClassDef{
    "movir._movir._ExcelTable", "A single table in an Excel file.", kMethods, kTableGetset, nullptr, kTableSlots});

// The instance of either class; null with a TypeError set.
Inst* instance(PyObject* self) {
  PyTypeObject* st = sheet_type.get();
  PyTypeObject* tt = table_type.get();
  if (!st || !tt) return nullptr;
  // Subclass instances pass as well. One cast serves both classes because their instances hold the
  // same record type.
  if (PyObject_TypeCheck(self, st) || PyObject_TypeCheck(self, tt)) return reinterpret_cast<Inst*>(self);
  PyErr_Format(PyExc_TypeError, "'%s' object is not a loaded sheet or table", Py_TYPE(self)->tp_name);
  return nullptr;
}

// Runs fn on the record under a shared borrow. The borrow stays in scope until fn has built its
// result, so fn must only read the record.
template <class F>
PyObject* shared(PyObject* self, F&& fn) {
  Inst* inst = instance(self);
  if (!inst) return nullptr;
  bind::Borrowed<LoadedRecord> rec;
  if (!rec.shared(inst)) return nullptr;
  return fn(*rec);
}

// As shared(), but for bodies that write to the record: width, height, total_height and
// available_columns fill their caches here on first use.
template <class F>
PyObject* exclusive(PyObject* self, F&& fn) {
  Inst* inst = instance(self);
  if (!inst) return nullptr;
  bind::Borrowed<LoadedRecord> rec;
  if (!rec.exclusive(inst)) return nullptr;
  return fn(*rec);
}

// The cast gives to_py one fixed argument type, whichever integer type std::uint64_t names on the
// platform.
PyObject* u64(std::uint64_t v) { return bind::to_py(static_cast<unsigned long long>(v)).release(); }

bool is_table(PyObject* self) { return PyObject_TypeCheck(self, table_type.get()); }

// Builds a new list on each call, so a caller changing it leaves the record's columns alone.
PyObject* column_list(const std::vector<ColumnInfo>& cols) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(cols.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    PyObject* item = new_column_info(cols[i]);
    if (!item) return nullptr;
    // PyList_SET_ITEM takes over the reference to item, so it is not released here. On an early
    // return above, the Ref drops the partly filled list.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// A sheet named Data shows as ExcelSheet<Data>.
PyObject* sheet_repr(PyObject* self) {
  return shared(self, [](LoadedRecord& r) { return bind::to_py("ExcelSheet<" + r.name + ">").release(); });
}
// A table Sales on sheet Data shows as ExcelTable<Data/Sales>.
PyObject* table_repr(PyObject* self) {
  return shared(self,
                [](LoadedRecord& r) { return bind::to_py("ExcelTable<" + r.sheet_name + "/" + r.name + ">").release(); });
}

PyObject* name_get(PyObject* self) {
  return shared(self, [](LoadedRecord& r) { return bind::to_py(r.name).release(); });
}
PyObject* sheet_name_get(PyObject* self) {
  return shared(self, [](LoadedRecord& r) { return bind::to_py(r.sheet_name).release(); });
}
PyObject* offset_get(PyObject* self) {
  return shared(self, [](LoadedRecord& r) { return u64(r.sel.offset()); });
}
PyObject* limit_get(PyObject* self) {
  return shared(self, [](LoadedRecord& r) { return u64(r.sel.limit); });
}
// Any state other than Hidden and VeryHidden reads as "visible".
PyObject* visible_get(PyObject* self) {
  return shared(self, [](LoadedRecord& r) {
    const char* text = r.visible == SheetVisible::Hidden       ? "hidden"
                       : r.visible == SheetVisible::VeryHidden ? "veryhidden"
                                                               : "visible";
    return bind::to_py(std::string_view(text)).release();
  });
}

// Counts the columns of the range, not the selected ones, and keeps the number for later reads.
PyObject* width_get(PyObject* self) {
  return exclusive(self, [](LoadedRecord& r) {
    if (!r.width) r.width = r.sel.range.width();
    return u64(*r.width);
  });
}

PyObject* height_get(PyObject* self) {
  // Both classes share this getter, so the class decides below how the rows are counted.
  const bool table = is_table(self);
  return exclusive(self, [&](LoadedRecord& r) {
    if (!r.height) {
      const std::uint64_t o = r.sel.offset(), l = r.sel.limit;
      if (table) {
        // The limit is an end position, not a count: offset 3 and limit 10 give 7. The comparison
        // keeps the unsigned subtraction from wrapping when the limit lies before the offset.
        r.height = l > o ? l - o : 0;
      } else {
        // A callable skip_rows is called here, with the lock it takes itself.
        const SkipRows& skip = r.sel.options.skip_rows;
        // The height is the size of the result for the window from o to l. It is stored only once
        // the call has returned, so an exception leaves the cache empty.
        r.height = bind::detached([&] { return resolve_skip_rows(skip, o, l).size(); });
      }
    }
    return u64(*r.height);
  });
}

// Counts the range's rows below the header; offset, limit and skip_rows play no part. Height 100
// with the header at row 2 gives 100 - 3 = 97.
PyObject* total_height_get(PyObject* self) {
  return exclusive(self, [](LoadedRecord& r) {
    if (!r.total_height) {
      const std::uint64_t h = r.sel.range.height();
      const auto header = r.sel.header_row_in_range();
      // Adding 1 to UINT64_MAX would wrap to 0 and count every row; kept at the maximum, it makes
      // the total 0 instead.
      const std::uint64_t above = header ? (*header == UINT64_MAX ? UINT64_MAX : *header + 1) : 0;
      r.total_height = h > above ? h - above : 0;
    }
    return u64(*r.total_height);
  });
}

PyObject* selected_columns_get(PyObject* self) {
  return shared(self, [](LoadedRecord& r) { return column_list(r.sel.columns); });
}

// Returns None when no dtypes were given, one string when a single dtype covers all columns, and
// otherwise a dict keyed by column index and by name.
PyObject* specified_dtypes_get(PyObject* self) {
  return shared(self, [](LoadedRecord& r) -> PyObject* {
    const auto& d = r.sel.options.dtypes;
    if (!d) return bind::none().release();
    if (d->all) return bind::to_py(dtype_text(*d->all)).release();
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [k, v] : d->by_index) {
      Ref key = bind::to_py(static_cast<unsigned long long>(k));
      Ref val = bind::to_py(dtype_text(v));
      // PyDict_SetItem takes references of its own, unlike PyList_SET_ITEM, so key and val still
      // release theirs.
      if (!key || !val || PyDict_SetItem(dict.get(), key.get(), val.get()) < 0) return nullptr;
    }
    for (const auto& [k, v] : d->by_name) {
      Ref key = bind::to_py(k);
      Ref val = bind::to_py(dtype_text(v));
      if (!key || !val || PyDict_SetItem(dict.get(), key.get(), val.get()) < 0) return nullptr;
    }
    return dict.release();
  });
}

// Works out the columns and their dtypes on the first call; later calls only build a new list from
// the cached result.
PyObject* available_columns_body(PyObject* self) {
  return exclusive(self, [](LoadedRecord& r) -> PyObject* {
    if (!r.available) {
      const Selection& s = r.sel;
      auto cols = build_available_columns(s.range, s.options.use_columns, s.header);
      if (!cols) return pyerr::raise(std::move(cols).error());
      std::vector<ColumnInfo> typed;
      // Points into the record itself, or is null without dtypes, so it is valid only while the
      // borrow lasts.
      const DTypes* dtypes = s.options.dtypes ? &*s.options.dtypes : nullptr;
      for (const auto& c : *cols) {
        // The whole row window is the sample here, not only its first rows.
        auto info = column_dtype(c, dtypes, s.range, s.offset(), s.limit, s.options.dtype_coercion,
                                 s.options.whitespace_as_null);
        if (!info) return pyerr::raise(std::move(info).error());
        typed.push_back(std::move(info).value());
      }
      // Stored only after every column has its dtype, so an error part way leaves the cache empty
      // and the next call starts again.
      r.available = std::move(typed);
    }
    return column_list(*r.available);
  });
}

// CPython takes the doc text up to the "--" line as the method's signature; $self marks the bound
// instance.
PyMethodDef kMethods[] = {
    {"available_columns", MOVIR_NOARGS_ENTRY(available_columns_body), METH_NOARGS,
     "available_columns($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The first null is the setter, which makes each attribute read-only from Python.
#define GETTER(name, fn) {name, MOVIR_GETTER_ENTRY(fn), nullptr, nullptr, nullptr}
PyGetSetDef kSheetGetset[] = {
    GETTER("name", name_get),
    GETTER("width", width_get),
    GETTER("height", height_get),
    GETTER("total_height", total_height_get),
    GETTER("offset", offset_get),
    GETTER("visible", visible_get),
    GETTER("selected_columns", selected_columns_get),
    GETTER("specified_dtypes", specified_dtypes_get),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// Unlike sheets, tables offer sheet_name and limit but not visible.
PyGetSetDef kTableGetset[] = {
    GETTER("name", name_get),
    GETTER("sheet_name", sheet_name_get),
    GETTER("width", width_get),
    GETTER("height", height_get),
    GETTER("total_height", total_height_get),
    GETTER("offset", offset_get),
    GETTER("limit", limit_get),
    GETTER("selected_columns", selected_columns_get),
    GETTER("specified_dtypes", specified_dtypes_get),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef GETTER

}  // namespace

// Takes over the record. Sheets and tables share the record type, so the choice between these two
// functions alone decides the Python class.
PyObject* new_excel_sheet(std::unique_ptr<LoadedRecord> rec) { return sheet_type.wrap(std::move(rec)); }
PyObject* new_excel_table(std::unique_ptr<LoadedRecord> rec) { return table_type.wrap(std::move(rec)); }

PyTypeObject* excel_sheet_type() { return sheet_type.get(); }
PyTypeObject* excel_table_type() { return table_type.get(); }

}  // namespace movir::types::py

// These hand out the same type objects that instance() checks against.
MOVIR_CLASS_PROVIDER(_ExcelSheet) { return movir::types::py::excel_sheet_type(); }
MOVIR_CLASS_PROVIDER(_ExcelTable) { return movir::types::py::excel_table_type(); }
