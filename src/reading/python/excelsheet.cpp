// _ExcelSheet and _ExcelTable: the objects load_sheet and load_table return.
// They own their selection; the getters that fill a cache take the object
// exclusively, the others share it.
#include <string>

#include "bind/args.h"
#include "bind/registry.h"
#include "error/python/exceptions.h"
#include "data/python/arrow.h"
#include "reading/batch.h"
#include "reading/python/classes.h"

namespace movir::reading::py {

using namespace movir::formats;

using bind::Ref;

namespace {

using Inst = bind::Instance<LoadedRecord>;

// The slot tables below name these functions and arrays before their bodies appear, so they are
// declared first. Inside the unnamed namespace, extern still gives the arrays internal linkage.
PyObject* sheet_repr(PyObject* self);
PyObject* table_repr(PyObject* self);
extern PyMethodDef kMethods[];
extern PyMethodDef kSheetMethods[];
extern PyGetSetDef kSheetGetset[];
extern PyGetSetDef kTableGetset[];
// The unary plus turns the captureless lambda into a plain function pointer, which can then be
// cast to the void pointer a slot holds. The {0, nullptr} entry ends the array.
PyType_Slot kSheetSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(+[](PyObject* s) -> PyObject* {
                                return bind::guarded<PyObject*>(nullptr, [&] { return sheet_repr(s); });
                              })},
                             {0, nullptr}};
PyType_Slot kTableSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(+[](PyObject* s) -> PyObject* {
                                return bind::guarded<PyObject*>(nullptr, [&] { return table_repr(s); });
                              })},
                             {0, nullptr}};

// Both Python classes wrap the same LoadedRecord and differ in their name, doc, methods, getters
// and repr. The record holds no sheet-or-table flag that this code reads, so the Python type is
// what tells the two apart.
bind::ClassType<LoadedRecord> sheet_type(bind::ClassDef{
    "movir._movir._ExcelSheet", "A single sheet in an Excel file.", kSheetMethods, kSheetGetset, nullptr, kSheetSlots});
bind::ClassType<LoadedRecord> table_type(bind::ClassDef{
    "movir._movir._ExcelTable", "A single table in an Excel file.", kMethods, kTableGetset, nullptr, kTableSlots});

// The instance of either class; null with a TypeError set.
Inst* instance(PyObject* self) {
  // Both type objects are fetched before any check, because PyObject_TypeCheck needs a real type
  // pointer. If either one is null the function gives up before looking at self.
  PyTypeObject* st = sheet_type.get();
  PyTypeObject* tt = table_type.get();
  if (!st || !tt) return nullptr;
  // One cast serves both classes since they share the Instance<LoadedRecord> layout.
  // PyObject_TypeCheck also accepts instances of subclasses.
  if (PyObject_TypeCheck(self, st) || PyObject_TypeCheck(self, tt)) return reinterpret_cast<Inst*>(self);
  PyErr_Format(PyExc_TypeError, "'%s' object is not a loaded sheet or table", Py_TYPE(self)->tp_name);
  return nullptr;
}

// Runs fn on the record under a shared borrow and returns what fn returns, which must be a new
// reference or null with an exception set. The borrow is a local, so it lasts until fn has
// finished. If self has the wrong type or the borrow is refused, fn is not called.
template <class F>
PyObject* shared(PyObject* self, F&& fn) {
  Inst* inst = instance(self);
  if (!inst) return nullptr;
  bind::Borrowed<LoadedRecord> rec;
  if (!rec.shared(inst)) return nullptr;
  return fn(*rec);
}

// Same contract as shared, but for bodies that write to the record. The getters below that fill
// width, height, total_height or available must go through here, since filling a cache under a
// shared borrow would change data other borrowers may be reading.
template <class F>
PyObject* exclusive(PyObject* self, F&& fn) {
  Inst* inst = instance(self);
  if (!inst) return nullptr;
  bind::Borrowed<LoadedRecord> rec;
  if (!rec.exclusive(inst)) return nullptr;
  return fn(*rec);
}

// uint64_t is a different built-in type from platform to platform, so the cast hands to_py one
// fixed type.
PyObject* u64(std::uint64_t v) { return bind::to_py(static_cast<unsigned long long>(v)).release(); }

// Works from the type object alone and so needs no borrow, which lets callers ask before they
// borrow the record. An instance of a subclass of _ExcelTable counts as a table.
bool is_table(PyObject* self) { return PyObject_TypeCheck(self, table_type.get()); }

// Returns a new list of new column objects on each call, so a caller that edits the list does not
// alter the record.
PyObject* column_list(const std::vector<ColumnInfo>& cols) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(cols.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    PyObject* item = new_column_info(cols[i]);
    if (!item) return nullptr;
    // PyList_SET_ITEM steals the reference, so item must not be released here. If a later item
    // fails, the early return drops a list whose remaining slots are still null, which list
    // deallocation allows.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// A sheet named Data reads as ExcelSheet<Data>.
PyObject* sheet_repr(PyObject* self) {
  return shared(self, [](LoadedRecord& r) { return bind::to_py("ExcelSheet<" + r.name + ">").release(); });
}
// A table T1 on sheet Data reads as ExcelTable<Data/T1>.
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
// The limit is the end of the row window and not a row count: height_get subtracts the offset from
// it.
PyObject* limit_get(PyObject* self) {
  return shared(self, [](LoadedRecord& r) { return u64(r.sel.limit); });
}
PyObject* visible_get(PyObject* self) {
  return shared(self, [](LoadedRecord& r) {
    // Values other than Hidden and VeryHidden fall through to "visible".
    const char* text = r.visible == SheetVisible::Hidden       ? "hidden"
                       : r.visible == SheetVisible::VeryHidden ? "veryhidden"
                                                               : "visible";
    return bind::to_py(std::string_view(text)).release();
  });
}

PyObject* width_get(PyObject* self) {
  return exclusive(self, [](LoadedRecord& r) {
    // Computed on first access and kept in the record; later reads return the stored number.
    if (!r.width) r.width = r.sel.range.width();
    return u64(*r.width);
  });
}

PyObject* height_get(PyObject* self) {
  // The type is read here because the lambda receives just the record, which cannot say which
  // class it belongs to.
  const bool table = is_table(self);
  return exclusive(self, [&](LoadedRecord& r) {
    if (!r.height) {
      // The window runs from o up to but not including l. For a table with offset 1 and limit 5
      // that is 4 rows. The comparison comes first because the subtraction is unsigned: offset 3
      // with limit 1 must give 0, not a huge wrapped number.
      const std::uint64_t o = r.sel.offset(), l = r.sel.limit;
      if (table) {
        r.height = l > o ? l - o : 0;
      } else {
        // A callable skip_rows is called here, with the lock it takes itself.
        const SkipRows& skip = r.sel.options.skip_rows;
        // A sheet's height is the number of rows left once skip_rows is applied. build_batch makes
        // the same resolve_skip_rows call with the same arguments, so the two must stay in step
        // for the height to agree with the exported batch.
        auto rows = bind::detached([&] { return resolve_skip_rows(skip, o, l); });
        // An error leaves the cache empty, so the next access resolves the rows again.
        if (!rows) return pyerr::raise(std::move(rows).error());
        r.height = rows->size();
      }
    }
    return u64(*r.height);
  });
}

// Counts the rows of the range below the header, regardless of offset, limit and skip_rows. A
// range of 10 rows with its header at row 0 gives 9, the same range without a header gives 10, and
// a header at or beyond the last row gives 0.
PyObject* total_height_get(PyObject* self) {
  return exclusive(self, [](LoadedRecord& r) {
    if (!r.total_height) {
      const std::uint64_t h = r.sel.range.height();
      const auto header = r.sel.header_row_in_range();
      // Turns the header's zero-based position into a count of rows to leave out. The maximum
      // value is kept as it is, because adding 1 would wrap to 0 and make the whole range count as
      // data.
      const std::uint64_t above = header ? (*header == UINT64_MAX ? UINT64_MAX : *header + 1) : 0;
      r.total_height = h > above ? h - above : 0;
    }
    return u64(*r.total_height);
  });
}

PyObject* selected_columns_get(PyObject* self) {
  return shared(self, [](LoadedRecord& r) { return column_list(r.sel.columns); });
}

// The result mirrors the three forms the dtypes option can take: None when it was not given, one
// string when a single dtype covers all columns, otherwise a dict from column index or name to
// dtype text.
PyObject* specified_dtypes_get(PyObject* self) {
  return shared(self, [](LoadedRecord& r) -> PyObject* {
    const auto& d = r.sel.options.dtypes;
    if (!d) return bind::none().release();
    if (d->all) return bind::to_py(dtype_text(*d->all)).release();
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    // Index keys become ints and name keys become strs, so the two loops cannot overwrite each
    // other's entries: index 1 and a column named "1" stay separate.
    for (const auto& [k, v] : d->by_index) {
      Ref key = bind::to_py(static_cast<unsigned long long>(k));
      Ref val = bind::to_py(dtype_text(v));
      // PyDict_SetItem takes its own references, so key and val may release theirs at the end of
      // each pass. The null tests come first because it must not be given null arguments.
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

// Lists the columns built from the range and header, each with its dtype worked out, and caches
// the result. Inferring over the whole window can be costly, which is why later calls reuse the
// stored vector.
PyObject* available_columns_body(PyObject* self) {
  return exclusive(self, [](LoadedRecord& r) -> PyObject* {
    if (!r.available) {
      const Selection& s = r.sel;
      auto cols = build_available_columns(s.range, s.options.use_columns, s.header);
      if (!cols) return pyerr::raise(std::move(cols).error());
      std::vector<ColumnInfo> typed;
      // Points into the record's own options and is null when no dtypes were given. It stays valid
      // because the borrow is held throughout the loop.
      const DTypes* dtypes = s.options.dtypes ? &*s.options.dtypes : nullptr;
      for (const auto& c : *cols) {
        // The whole row window is the sample here, not only its first rows.
        auto info = column_dtype(c, dtypes, s.range, s.offset(), s.limit, s.options.dtype_coercion,
                                 s.options.whitespace_as_null);
        if (!info) return pyerr::raise(std::move(info).error());
        typed.push_back(std::move(info).value());
      }
      // Stored after the last column has succeeded. A failure part way returns earlier and leaves
      // no partial list in the cache.
      r.available = std::move(typed);
    }
    return column_list(*r.available);
  });
}

// Quotation marks inside s are not escaped; the result is meant for messages, not for parsing.
std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

constexpr const char* kSchemaDoc =
    "Export the schema as an [`ArrowSchema`] [`PyCapsule`].\n\n"
    "[`ArrowSchema`]: https://arrow.apache.org/docs/format/CDataInterface.html#the-arrowschema-structure\n"
    "[`PyCapsule`]: https://arrow.apache.org/docs/format/CDataInterface/PyCapsuleInterface.html";
constexpr const char* kArrayDoc =
    "Export the schema and data as a pair of [`ArrowSchema`] and [`ArrowArray`] [`PyCapsules`]\n\n"
    "The optional `requested_schema` parameter allows for potential schema conversion.\n\n"
    "[`ArrowSchema`]: https://arrow.apache.org/docs/format/CDataInterface.html#the-arrowschema-structure\n"
    "[`ArrowArray`]: https://arrow.apache.org/docs/format/CDataInterface.html#the-arrowarray-structure\n"
    "[`PyCapsules`]: https://arrow.apache.org/docs/format/CDataInterface/PyCapsuleInterface.html";

// Gives text such as sheet "Data" or table "T1", used to say in a promotion warning where the
// column came from.
std::string label_of(const LoadedRecord& r, bool table) { return (table ? "table " : "sheet ") + quoted(r.name); }

// Issues the calling thread's promotions as UserWarnings; false with the
// exception set when one cannot be issued (the rest are dropped).
bool emit_dtype_promotions(std::string_view label) {
  for (const auto& p : take_dtype_promotions()) {
    const std::string text = promotion_text(p, label);
    // PyErr_WarnEx takes a C string and would cut the message at an embedded nul, so such a text
    // is reported as an error with the byte position instead.
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
      PyErr_SetString(PyExc_RuntimeError, ("could not build dtype promotion warning: nul byte found in provided data "
                                           "at position: " + std::to_string(nul)).c_str());
      return false;
    }
    // This returns a negative value when a warnings filter turns the warning into an exception.
    // That exception is already set, so the caller has only to return.
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) < 0) return false;
  }
  return true;
}

// Resolves the row list first and then reads the selected columns for those rows. Errors come back
// as a Result and not as a Python exception, which lets sheet_to_arrow run this inside
// bind::detached. Callers add the context lines that name the sheet or table.
Result<arrow::RecordBatch, ModuleError> build_batch(const LoadedRecord& r) {
  const Selection& s = r.sel;
  auto rows = resolve_skip_rows(s.options.skip_rows, s.offset(), s.limit);
  if (!rows) return err(std::move(rows).error());
  return build_record_batch(s.columns, s.range, *rows, s.options.whitespace_as_null,
                            s.options.dtype_coercion == DTypeCoercion::Strict);
}

PyObject* to_arrow_body(PyObject* self) {
  const bool table = is_table(self);
  return shared(self, [&](LoadedRecord& r) { return table ? table_to_arrow(r) : sheet_to_arrow(r); });
}

// The schema comes from the selected columns alone, so no batch is built for it.
PyObject* arrow_c_schema_body(PyObject* self) {
  return shared(self, [](LoadedRecord& r) -> PyObject* {
    auto capsule = arrow::py::schema_capsule(selection_schema(r.sel.columns));
    if (!capsule) return pyerr::raise(std::move(capsule).error());
    return capsule->release();
  });
}

// `requested_schema` may be left out, as consumers of the Arrow PyCapsule
// interface (polars among them) call the method without it.
const bind::Signature kArrowCArray{"__arrow_c_array__", "_ExcelSheet", {{"requested_schema", false}}};

// The batch as a struct array cast by pyarrow to the requested type.
PyObject* cast_export(arrow::RecordBatch&& batch, PyObject* requested) {
  // Takes the text of the pending Python exception and raises it again as an Arrow module error.
  // It may be used only after a Python call has failed.
  auto fail = [] { return pyerr::raise(ModuleError::arrow(arrow::py::take_exception_text())); };
  auto rb = arrow::py::batch_to_pyarrow(std::move(batch));
  if (!rb) return pyerr::raise(std::move(rb).error());
  Ref pa = Ref::steal(PyImport_ImportModule("pyarrow"));
  if (!pa) return fail();
  // From here each step runs only if the one before gave an object. The first failure leaves its
  // exception pending and the later Refs empty, so the single test of out at the end covers the
  // whole chain.
  Ref struct_cls = Ref::steal(PyObject_GetAttrString(pa.get(), "StructArray"));
  Ref columns = struct_cls ? Ref::steal(PyObject_GetAttrString(rb->get(), "columns")) : Ref();
  Ref schema = columns ? Ref::steal(PyObject_GetAttrString(rb->get(), "schema")) : Ref();
  // Iterating a pyarrow schema yields its fields. Passing them to StructArray.from_arrays keeps
  // names, types and nullability, which the bare column arrays would not carry.
  Ref fields = schema ? Ref::steal(PySequence_List(schema.get())) : Ref();
  Ref from_arrays = fields ? Ref::steal(PyObject_GetAttrString(struct_cls.get(), "from_arrays")) : Ref();
  Ref args = from_arrays ? Ref::steal(PyTuple_Pack(1, columns.get())) : Ref();
  Ref kwargs = args ? Ref::steal(Py_BuildValue("{s:O}", "fields", fields.get())) : Ref();
  Ref array = kwargs ? Ref::steal(PyObject_Call(from_arrays.get(), args.get(), kwargs.get())) : Ref();
  Ref type_cls = array ? Ref::steal(PyObject_GetAttrString(pa.get(), "DataType")) : Ref();
  // The Arrow C interface describes a record batch as a struct, so the requested schema imports as
  // a struct type that the struct array can be cast to.
  Ref target = type_cls ? Ref::steal(PyObject_CallMethod(type_cls.get(), "_import_from_c_capsule", "O", requested)) : Ref();
  Ref cast = target ? Ref::steal(PyObject_CallMethod(array.get(), "cast", "O", target.get())) : Ref();
  // The cast array exports itself, and its pair of schema and array capsules is returned
  // unchanged.
  Ref out = cast ? Ref::steal(PyObject_CallMethod(cast.get(), "__arrow_c_array__", nullptr)) : Ref();
  if (!out) return fail();
  return out.release();
}

PyObject* arrow_c_array_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<1> a;
  if (!kArrowCArray.bind(args, nargs, kwnames, a.span())) return nullptr;
  // An omitted argument and an explicit None both mean that no conversion is wanted.
  PyObject* requested = a[0] ? a[0] : Py_None;
  // Checked before the record is borrowed, so a wrong argument fails without building a batch.
  if (requested != Py_None && !PyCapsule_CheckExact(requested)) {
    PyErr_Format(PyExc_TypeError, "argument 'requested_schema': '%s' object cannot be converted to 'PyCapsule'",
                 Py_TYPE(requested)->tp_name);
    return nullptr;
  }
  const bool table = is_table(self);
  return shared(self, [&](LoadedRecord& r) -> PyObject* {
    auto batch = build_batch(r);
    // Promotions are issued before the batch error is looked at, so those recorded by a failed
    // build are taken now and do not surface under a later call. If a warning becomes an
    // exception, that exception wins over the batch error.
    if (!emit_dtype_promotions(label_of(r, table))) return nullptr;
    if (!batch)
      return pyerr::raise(std::move(batch).error().with_context(
          std::string(table ? "could not create RecordBatch from table " : "could not create RecordBatch from sheet ") +
          quoted(r.name)));
    if (requested != Py_None) return cast_export(std::move(batch).value(), requested);
    auto pair = arrow::py::batch_capsules(*batch);
    if (!pair) return pyerr::raise(std::move(pair).error());
    // PyTuple_Pack adds its own references, and pair releases its own when it goes out of scope.
    return PyTuple_Pack(2, pair->first.get(), pair->second.get());
  });
}

// Returns a tuple of the pyarrow batch and the cell errors. It is listed in the sheet methods and
// not the table methods, which is why its messages say "sheet" without asking is_table.
PyObject* to_arrow_with_errors_body(PyObject* self) {
  return shared(self, [](LoadedRecord& r) -> PyObject* {
    const Selection& s = r.sel;
    // Only the build runs detached. Raising and the conversion to pyarrow touch Python objects and
    // must wait until it has returned.
    auto built = bind::detached([&] {
      return build_record_batch_with_errors(s.columns, s.range, s.offset(), s.limit, s.options.whitespace_as_null);
    });
    if (!built)
      return pyerr::raise(std::move(built).error().with_context("could not create RecordBatch from sheet " + quoted(r.name)));
    auto batch = arrow::py::batch_to_pyarrow(std::move(built->first));
    if (!batch)
      return pyerr::raise(
          std::move(batch).error().with_context("could not convert RecordBatch to pyarrow for sheet " + quoted(r.name)));
    Ref errors = Ref::steal(new_cell_errors(std::move(built->second)));
    if (!errors) return nullptr;
    return PyTuple_Pack(2, batch->get(), errors.get());
  });
}

// The all-null entry ends the array and has to stay last, here and in the tables below.
PyMethodDef kSheetMethods[] = {
    {"available_columns", MOVIR_NOARGS_ENTRY(available_columns_body), METH_NOARGS,
     "available_columns($self)\n--\n\n"},
    {"to_arrow", MOVIR_NOARGS_ENTRY(to_arrow_body), METH_NOARGS, "to_arrow($self)\n--\n\n"},
    {"to_arrow_with_errors", MOVIR_NOARGS_ENTRY(to_arrow_with_errors_body), METH_NOARGS,
     "to_arrow_with_errors($self)\n--\n\n"},
    {"__arrow_c_schema__", MOVIR_NOARGS_ENTRY(arrow_c_schema_body), METH_NOARGS, kSchemaDoc},
    {"__arrow_c_array__", MOVIR_FASTCALL_ENTRY(arrow_c_array_body), METH_FASTCALL | METH_KEYWORDS, kArrayDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The methods of _ExcelTable. A method meant for both classes has to be added to both arrays.
PyMethodDef kMethods[] = {
    {"available_columns", MOVIR_NOARGS_ENTRY(available_columns_body), METH_NOARGS,
     "available_columns($self)\n--\n\n"},
    {"to_arrow", MOVIR_NOARGS_ENTRY(to_arrow_body), METH_NOARGS, "to_arrow($self)\n--\n\n"},
    {"__arrow_c_schema__", MOVIR_NOARGS_ENTRY(arrow_c_schema_body), METH_NOARGS, kSchemaDoc},
    {"__arrow_c_array__", MOVIR_FASTCALL_ENTRY(arrow_c_array_body), METH_FASTCALL | METH_KEYWORDS, kArrayDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The first null after the getter is the setter, so Python code cannot assign to these attributes.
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
// Tables expose sheet_name and limit, which sheets do not, and have no visible attribute.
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

// Serves both the to_arrow method and an eager load_sheet, where the record is a temporary that
// never becomes a Python object. Nothing returned may therefore point into r without owning what
// it needs.
PyObject* sheet_to_arrow(LoadedRecord& r) {
  const std::string& name = r.name;
  auto batch = bind::detached([&]() -> Result<arrow::RecordBatch, ModuleError> {
    auto b = build_batch(r);
    if (!b) return err(std::move(b).error().with_context("could not convert sheet " + name + " to RecordBatch"));
    return b;
  });
  // Runs after bind::detached has returned, since issuing a warning calls into Python. It reads
  // the calling thread's promotions, so the build must stay on this same thread.
  if (!emit_dtype_promotions(label_of(r, false))) return nullptr;
  const std::string to_pyarrow = "could not convert RecordBatch to pyarrow for sheet " + quoted(name);
  // Context lines are added from the inside out: the conversion line is already on the error, then
  // comes the creation line, then the pyarrow line. Reordering the calls would change the message
  // users see.
  if (!batch)
    return pyerr::raise(std::move(batch)
                            .error()
                            .with_context("could not create RecordBatch from sheet " + quoted(name))
                            .with_context(to_pyarrow));
  auto out = arrow::py::batch_to_pyarrow(std::move(batch).value());
  if (!out) return pyerr::raise(std::move(out).error().with_context(to_pyarrow));
  return out->release();
}

// The table counterpart of sheet_to_arrow, used by to_arrow and by an eager load_table. Its build
// runs without bind::detached, and its messages name both the table and its sheet.
PyObject* table_to_arrow(LoadedRecord& r) {
  auto batch = build_batch(r);
  if (!batch)
    batch = err(std::move(batch).error().with_context("could not convert table " + r.name + " in sheet " +
                                                      r.sheet_name + " to RecordBatch"));
  // An exception raised by a warning is taken as text and raised again as a movir module error,
  // whereas sheet_to_arrow lets the original exception through.
  if (!emit_dtype_promotions(label_of(r, true)))
    return pyerr::raise(ModuleError::movir(arrow::py::take_exception_text()));
  const std::string to_pyarrow =
      "could not convert RecordBatch to pyarrow for table " + quoted(r.name) + " in sheet " + quoted(r.sheet_name);
  if (!batch)
    return pyerr::raise(std::move(batch)
                            .error()
                            .with_context("could not create RecordBatch from table " + quoted(r.name))
                            .with_context(to_pyarrow));
  auto out = arrow::py::batch_to_pyarrow(std::move(batch).value());
  if (!out) return pyerr::raise(std::move(out).error().with_context(to_pyarrow));
  return out->release();
}

// Ownership of the record passes to the new Python object.
PyObject* new_excel_sheet(std::unique_ptr<LoadedRecord> rec) { return sheet_type.wrap(std::move(rec)); }
PyObject* new_excel_table(std::unique_ptr<LoadedRecord> rec) { return table_type.wrap(std::move(rec)); }

PyTypeObject* excel_sheet_type() { return sheet_type.get(); }
PyTypeObject* excel_table_type() { return table_type.get(); }

}  // namespace movir::reading::py

// These hand the two type objects to the class registry. They sit outside the namespace and so use
// the full names.
MOVIR_CLASS_PROVIDER(_ExcelSheet) { return movir::reading::py::excel_sheet_type(); }
MOVIR_CLASS_PROVIDER(_ExcelTable) { return movir::reading::py::excel_table_type(); }
