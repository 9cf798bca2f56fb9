// Python entries of the turbo reader: read_excel_turbo, is_encrypted and the
// _TurboReader class with load_sheet and the workbook-level getters.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bind/args.h"
#include "bind/registry.h"
#include "bind/types.h"
#include "error/python/exceptions.h"
#include "ooxml/a1ref.h"
#include "package/cfb.h"
#include "turbo/mod.h"
#include "turbo/python/records.h"
#include "turbo/python/sheet_dicts.h"
#include "package/zipmin.h"

namespace movir::turbo::py {

using namespace movir::package;
using namespace movir::ooxml;

using bind::Ref;

namespace {

// The type object below needs the method and getter tables, while their entries name functions
// that themselves use `reader_type`. Declaring the tables here and defining them at the end of the
// namespace breaks that circle.
PyObject* reader_repr(PyObject* self);
extern PyMethodDef kReaderMethods[];
extern PyGetSetDef kReaderGetset[];
// The unary plus turns the captureless lambda into a plain function pointer, which the cast to
// `void*` needs. Building the repr allocates strings and can throw, and a C++ exception must not
// unwind through the interpreter's C frames, so the call goes through `bind::guarded` with nullptr
// as its error value.
PyType_Slot kReaderSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(+[](PyObject* self) -> PyObject* {
                                 return bind::guarded<PyObject*>(nullptr, [&] { return reader_repr(self); });
                               })},
                              {0, nullptr}};

// Ties the Python class to `TurboReaderRecord`. `read_excel_turbo_body` wraps a filled record in
// it, and `check` on this object is how each method gets from `self` back to that record.
bind::ClassType<TurboReaderRecord> reader_type(bind::ClassDef{
    "movir._movir._TurboReader",
    "Workbook handle for the turbo fast path.\n\n"
    "`load_sheet` re-reads the zip and shared parts with the requested feature flags,\n"
    "but inflates+scans only the selected sheet (selective-sheet fast path).\n\n"
    "Caching the parsed `TurboWorkbook` across calls is intentionally not done:\n"
    "each call may pass different feature bits, and sheet extraction consumes the\n"
    "per-sheet Arrow columns. Documented residual cost for multi-sheet workflows.\n"
    "Features that were not requested are not computed; they are wired to the `Features` bit set.",
    kReaderMethods, kReaderGetset, nullptr, kReaderSlots});

// Returns false so that a bool function can set the error and leave in one statement.
// `resolve_sheet` returns an optional instead, so it ignores the result and returns nullopt
// itself.
bool value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

// The `features` argument as a bit set; false with ValueError set.
bool parse_features(PyObject* obj, Features& out) {
  // Used for several failures: an object that is not a sequence, a sequence that cannot be read,
  // and an item that is not a str.
  static const char* kWrongShape = "features must be \"all\", \"values\", or a list of feature names";
  // A null pointer means the argument was left out, and it is treated like an explicit None:
  // values only.
  if (obj == nullptr || obj == Py_None) {
    out = features::kValues;
    return true;
  }
  // Strings must be handled before the sequence test, because a Python str is itself a sequence
  // and would otherwise be read as a list of one-letter names. A single feature name such as
  // "merges" is therefore rejected here; it has to be passed as ["merges"].
  if (PyUnicode_Check(obj)) {
    auto text = bind::utf8_view(obj);
    if (!text) return false;
    if (*text == "values") out = features::kValues;
    else if (*text == "all") out = features::kAll;
    else return value_error("unknown features string " + bind::quoted(*text) + "; expected \"values\" or \"all\"");
    return true;
  }
  // bytes and bytearray pass `PySequence_Check` but yield integers, so they are turned away by
  // type. Sets and dicts are not sequences and fail here as well.
  if (!PySequence_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj)) return value_error(kWrongShape);
  // Gives a list or tuple whose items can be read through a plain pointer. `seq` has to stay alive
  // for as long as `items` is used, since the item pointers are borrowed from it.
  Ref seq = Ref::steal(PySequence_Fast(obj, kWrongShape));
  if (!seq) {
    if (bind::must_pass_through()) return false;  // Ctrl-C or no memory while it was read
    // The pending exception from the failed read is dropped so that the caller sees the same
    // ValueError as for other wrong shapes.
    PyErr_Clear();
    return value_error(kWrongShape);
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  PyObject** items = PySequence_Fast_ITEMS(seq.get());
  // Every item must be a str before any name is judged.
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!PyUnicode_Check(items[i])) return value_error(kWrongShape);
  // Starting from the values bit means a list adds to the values and cannot switch them off: []
  // gives `kValues`, and ["merges", "tables"] gives `kValues` plus those two bits. A repeated name
  // sets the same bit again and changes nothing.
  Features bits = features::kValues;
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto text = bind::utf8_view(items[i]);
    if (!text) return false;
    bool found = false;
    for (const auto& f : features::kNames) {
      if (*text == f.name) {
        bits |= f.bit;
        found = true;
        break;
      }
    }
    if (!found)
      return value_error("unknown feature " + bind::quoted(*text) +
                         "; expected one of styles|formulas|merges|defined_names|tables|hyperlinks|comments|"
                         "sheet_meta|page_setup|workbook_meta|validations|cond_format|charts|images|pivots|vba");
  }
  // `out` is written only once every name has matched, so a failed call leaves the caller's bits
  // as they were.
  out = bits;
  return true;
}

// Sets the Python exception and returns the result of `raise()`, which `load_sheet_body` passes
// straight on; `resolve_sheet` uses it only for the exception.
PyObject* raise_sheet_not_found(IdxOrName which) {
  return pyerr::module_error_to_pyerr(ModuleError::sheet_not_found(which)).raise();
}

// The sheet position `idx_or_name` selects; nullopt with an exception set.
std::optional<std::uint64_t> resolve_sheet(PyObject* obj, const std::vector<std::string>& names) {
  const auto n = static_cast<std::int64_t>(names.size());
  // Takes ints and other objects with `__index__`, such as NumPy integers. Floats are excluded by
  // name, so a float subclass that defines `__index__` is refused too. A bool is an int in Python,
  // so True selects sheet 1.
  if (PyLong_Check(obj) || (!PyUnicode_Check(obj) && !PyFloat_Check(obj) && PyIndex_Check(obj))) {
    int overflow = 0;
    Ref as_int = Ref::steal(PyNumber_Index(obj));
    if (!as_int) return std::nullopt;
    const long long v = PyLong_AsLongLongAndOverflow(as_int.get(), &overflow);
    // -1 is both a valid index and the error result, so only a pending exception tells them apart.
    // An overflow also returns -1 but sets no exception; it skips the next block and ends in the
    // ValueError at the bottom.
    if (v == -1 && PyErr_Occurred()) return std::nullopt;
    if (!overflow) {
      // Negative positions count from the end, as in Python lists. With 3 sheets, -1 becomes 2,
      // while -4 becomes -1 and is rejected. The error carries `v`, the number the caller passed,
      // not the shifted one. With no sheets, every index fails.
      const std::int64_t pos = v < 0 ? v + n : v;
      if (pos < 0 || pos >= n) {
        raise_sheet_not_found(IdxOrName::index(v));
        return std::nullopt;
      }
      return static_cast<std::uint64_t>(pos);
    }
  } else if (PyUnicode_Check(obj)) {
    auto text = bind::utf8_view(obj);
    if (!text) return std::nullopt;
    // Names are compared byte for byte, so case matters, and the first match wins.
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == *text) return i;
    raise_sheet_not_found(IdxOrName::name(std::string(*text)));
    return std::nullopt;
  }
  value_error("idx_or_name must be an int sheet index or str sheet name");
  return std::nullopt;
}

// The order of the parameters fixes the slots the bodies read: `a[0]` is the path and `a[1]` the
// password. The size given to `bind::Bound` in each body must match the number of parameters
// listed here.
const bind::Signature kReadExcelTurbo{"read_excel_turbo", nullptr, {{"path", true}, {"password"}}};
const bind::Signature kIsEncrypted{"is_encrypted", nullptr, {{"path", true}}};
// The last flag on `features` goes with the `*` in the method's text signature, which makes it
// keyword-only. Keep the two in step.
const bind::Signature kLoadSheet{"load_sheet", "_TurboReader", {{"idx_or_name", true}, {"features", false, true}}};

// Reads only the sheet names and stores them with the path. Cell data is read later by
// `load_sheet_body`, which opens the path again, so the file must still be there at that point.
PyObject* read_excel_turbo_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<2> a;
  if (!kReadExcelTurbo.bind(args, nargs, kwnames, a.span())) return nullptr;
  auto record = std::make_unique<TurboReaderRecord>();
  if (!bind::arg_path(a[0], "path", record->path)) return nullptr;
  // Type-checked, then dropped: nothing decrypts, so nothing keeps it.
  std::optional<std::string> password;
  if (!bind::arg_opt_str(a[1], "password", password)) return nullptr;
  password.reset();
  const std::string& path = record->path;
  std::string what_it_is;
  // The callable touches no Python objects, only the path and the output string. `path` refers
  // into `record`, which stays owned here until it is wrapped at the end.
  auto names = bind::detached([&] { return open_sheet_names(path, &what_it_is); });
  if (!names) {
    ModuleError e = ModuleError::movir(names.error().text());
    // The description is added only when `open_sheet_names` filled it in, so the error carries no
    // blank context line.
    if (!what_it_is.empty()) e.context.push_back(std::move(what_it_is));
    return pyerr::module_error_to_pyerr(std::move(e)).raise();
  }
  record->sheet_names = std::move(names).value();
  return reader_type.wrap(std::move(record));
}

PyObject* is_encrypted_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<1> a;
  if (!kIsEncrypted.bind(args, nargs, kwnames, a.span())) return nullptr;
  std::string path;
  if (!bind::arg_path(a[0], "path", path)) return nullptr;
  std::string what_it_is;  // names the file it could not read
  // The callable reads the whole file and tests it while detached, so a failure is carried out as
  // a `Result` together with `what_it_is`. The Python exception is raised only after the detached
  // call has returned.
  auto encrypted = bind::detached([&]() -> Result<bool, TurboError> {
    auto bytes = read_file_bytes(path);
    if (!bytes) {
      what_it_is = describe_unreadable_file(path);
      return err(std::move(bytes).error());
    }
    return is_encrypted_package(as_text(*bytes));
  });
  if (!encrypted) return pyerr::file_error_to_pyerr(std::move(encrypted).error(), std::move(what_it_is)).raise();
  return bind::to_py(*encrypted).release();
}

// Checks the arguments, builds a workbook for the one selected sheet, keeps the workbook-level
// results in the reader and hands the sheet to a new `_TurboSheet`. Features are parsed before the
// sheet is looked up, so if both are wrong the caller sees the features error.
PyObject* load_sheet_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<2> a;
  if (!kLoadSheet.bind(args, nargs, kwnames, a.span())) return nullptr;
  auto* inst = reader_type.check(self);
  if (!inst) return nullptr;
  bind::Borrowed<TurboReaderRecord> rec;
  // The borrow is exclusive because the record is written further down, whereas the getters take a
  // shared one. It is held until the function returns, so it also covers the detached load.
  if (!rec.exclusive(inst)) return nullptr;
  Features bits = 0;
  if (!parse_features(a[1], bits)) return nullptr;
  // The lookup uses the names stored when the reader was opened; they are not refreshed by later
  // loads.
  const auto pos = resolve_sheet(a[0], rec->sheet_names);
  if (!pos) return nullptr;
  const std::string path = rec->path;
  auto loaded = bind::detached([&] { return build_turbo_workbook(path, bits, *pos); });
  if (!loaded) return pyerr::turbo_error_to_pyerr(std::move(loaded).error()).raise();
  TurboWorkbook& wb = *loaded;
  // Each workbook-level result is replaced only if this load asked for it. After a load with
  // ["defined_names"] and then one with "values", `defined_names()` still returns the first load's
  // list.
  if (bits & features::kDefinedNames) rec->defined_names = std::move(wb.defined_names);
  if (bits & features::kTables) {
    // Copies the tables rather than moving them, since the sheet record created below keeps its
    // own. Assigning even an empty vector marks the field as loaded, so `tables()` then returns []
    // instead of None.
    std::vector<TableInfo> all;
    for (auto& s : wb.sheets)
      if (s.tables) all.insert(all.end(), s.tables->begin(), s.tables->end());
    rec->tables = std::move(all);
  }
  // Not tied to a feature bit: the flag follows every successful build.
  rec->date1904 = wb.date1904;
  if (bits & features::kWorkbookMeta) rec->workbook_props = std::move(wb.workbook_meta);
  if (bits & features::kComments) rec->persons = std::move(wb.persons);
  if (bits & features::kVba) rec->vba = std::move(wb.vba);
  // This must come before `front()`, which is undefined on an empty vector. The error names the
  // resolved position, so a request for -1 in a 3-sheet workbook is reported as 2.
  if (wb.sheets.empty()) return raise_sheet_not_found(IdxOrName::index(static_cast<std::int64_t>(*pos)));
  auto sheet = std::make_unique<TurboSheetRecord>();
  sheet->sheet = std::move(wb.sheets.front());
  // Conditional formats need the style sheet as well, so either bit keeps it. Otherwise `styles`
  // stays empty in the sheet record.
  if (bits & (features::kStyles | features::kCondFormat)) sheet->styles = std::move(wb.styles);
  return turbo_sheet_type().wrap(std::move(sheet));
}

// Runs `build` on a shared borrow of the reader.
template <class F>
PyObject* with_reader(PyObject* self, F&& build) {
  // `build` must return a new reference, or nullptr with an exception set, because its result goes
  // straight to Python. The borrow lasts until `build` returns, so references into the record stay
  // valid while the Python objects are made.
  auto* inst = reader_type.check(self);
  if (!inst) return nullptr;
  bind::Borrowed<TurboReaderRecord> rec;
  if (!rec.shared(inst)) return nullptr;
  return build(*rec);
}

// A missing value becomes None, while a present but empty string stays an empty str.
Ref opt_str(const std::optional<std::string>& s) { return s ? bind::to_py(*s) : bind::none(); }

// Accepts a null `value` from a failed conversion and reports false, leaving that exception in
// place. Calls can therefore be chained with `||`, which stops before the next conversion runs.
// The dict takes its own reference, so `value` is released normally.
bool set_item(PyObject* dict, const char* key, Ref value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// Builds a new list on every access, so changes a caller makes to it do not reach the names that
// `resolve_sheet` uses.
PyObject* sheet_names_get(PyObject* self) {
  return with_reader(self, [](TurboReaderRecord& r) -> PyObject* {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(r.sheet_names.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < r.sheet_names.size(); ++i) {
      Ref s = bind::to_py(r.sheet_names[i]);
      if (!s) return nullptr;
      // `PyList_SET_ITEM` steals the reference, hence `release()`. If a later conversion fails,
      // the list is freed with some slots still null, which CPython allows.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
    }
    return list.release();
  });
}

PyObject* date1904_get(PyObject* self) {
  return with_reader(self, [](TurboReaderRecord& r) { return bind::to_py(r.date1904).release(); });
}

// False both before any load has asked for `vba` and after one that found no project; this getter
// does not tell the two apart.
PyObject* has_vba_get(PyObject* self) {
  return with_reader(self, [](TurboReaderRecord& r) { return bind::to_py(r.vba && r.vba->has_vba).release(); });
}

PyObject* defined_names_body(PyObject* self) {
  return with_reader(self, [](TurboReaderRecord& r) -> PyObject* {
    // None means that no load has stored names yet, whereas a load that found none leaves an empty
    // vector and gives [].
    if (!r.defined_names) return bind::none().release();
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& d : *r.defined_names) {
      Ref dict = Ref::steal(PyDict_New());
      if (!dict) return nullptr;
      if (!set_item(dict.get(), "name", bind::to_py(d.name)) ||
          !set_item(dict.get(), "scope", d.scope ? bind::to_py(static_cast<long long>(*d.scope)) : bind::none()) ||
          !set_item(dict.get(), "value", bind::to_py(d.value)) || !set_item(dict.get(), "reserved", opt_str(d.reserved)) ||
          !set_item(dict.get(), "hidden", bind::to_py(d.hidden)) ||
          !set_item(dict.get(), "external", bind::to_py(d.external)) ||
          !set_item(dict.get(), "kind", bind::to_py(name_kind_text(d.kind))))
        return nullptr;
      if (PyList_Append(list.get(), dict.get()) != 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* tables_body(PyObject* self) {
  return with_reader(self, [](TurboReaderRecord& r) -> PyObject* {
    if (!r.tables) return bind::none().release();
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& t : *r.tables) {
      // A null `d` means the conversion failed, and the test order keeps it from reaching
      // `PyList_Append`, which adds its own reference and leaves `d` to release the original.
      Ref d = table_to_dict(t);
      if (!d || PyList_Append(list.get(), d.get()) != 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* workbook_props_body(PyObject* self) {
  return with_reader(self, [](TurboReaderRecord& r) -> PyObject* {
    if (!r.workbook_props) return bind::none().release();
    // The result nests two dicts, "core" and "app", beside the workbook's own settings. Missing
    // fields are kept as keys with the value None, so the set of keys is the same for every
    // workbook.
    const WorkbookMeta& m = *r.workbook_props;
    Ref dict = Ref::steal(PyDict_New());
    Ref core = Ref::steal(PyDict_New());
    Ref app = Ref::steal(PyDict_New());
    if (!dict || !core || !app) return nullptr;
    const CoreProps& c = m.core;
    // Pairs each dict key with a pointer to its field, so no string is copied before conversion.
    // The pointers lead into the borrowed record and are used only inside this call.
    const std::pair<const char*, const std::optional<std::string>*> core_fields[] = {
        {"title", &c.title},       {"creator", &c.creator},   {"description", &c.description},
        {"subject", &c.subject},   {"last_modified_by", &c.last_modified_by},
        {"created", &c.created},   {"modified", &c.modified}, {"category", &c.category},
        {"keywords", &c.keywords}, {"revision", &c.revision}, {"version", &c.version}};
    for (const auto& [key, value] : core_fields)
      if (!set_item(core.get(), key, opt_str(*value))) return nullptr;
    if (!set_item(app.get(), "application", opt_str(m.app.application)) ||
        !set_item(app.get(), "app_version", opt_str(m.app.app_version)))
      return nullptr;
    const WorkbookProps& w = m.workbook_props;
    // This flag dates from the last load that requested `workbook_meta`, while the `date1904`
    // attribute follows every load.
    if (!set_item(dict.get(), "date1904", bind::to_py(w.date1904)) ||
        !set_item(dict.get(), "code_name", opt_str(w.code_name)) ||
        !set_item(dict.get(), "full_calc_on_load", w.full_calc_on_load ? bind::to_py(*w.full_calc_on_load) : bind::none()) ||
        !set_item(dict.get(), "calc_id", w.calc_id ? bind::to_py(static_cast<long long>(*w.calc_id)) : bind::none()) ||
        !set_item(dict.get(), "core", core) || !set_item(dict.get(), "app", app))
      return nullptr;
    return dict.release();
  });
}

PyObject* persons_body(PyObject* self) {
  return with_reader(self, [](TurboReaderRecord& r) -> PyObject* {
    if (!r.persons) return bind::none().release();
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& p : *r.persons) {
      Ref dict = Ref::steal(PyDict_New());
      if (!dict || !set_item(dict.get(), "id", bind::to_py(p.id)) ||
          !set_item(dict.get(), "display_name", bind::to_py(p.display_name)) ||
          !set_item(dict.get(), "user_id", opt_str(p.user_id)) ||
          !set_item(dict.get(), "provider_id", opt_str(p.provider_id)) || PyList_Append(list.get(), dict.get()) != 0)
        return nullptr;
    }
    return list.release();
  });
}

PyObject* vba_project_body(PyObject* self) {
  return with_reader(self, [](TurboReaderRecord& r) -> PyObject* {
    // Two absences give None: no load has stored VBA results, or the stored result carries no
    // bytes.
    if (!r.vba || !r.vba->bytes) return bind::none().release();
    return bind::to_py_bytes(r.vba->bytes->data(), r.vba->bytes->size()).release();
  });
}

PyObject* reader_repr(PyObject* self) {
  return with_reader(self, [](TurboReaderRecord& r) {
    return bind::to_py("TurboReader<path=" + bind::quoted(r.path) + ">").release();
  });
}

// In each docstring the text before "--" is the signature CPython exposes through
// `__text_signature__`, so it must follow the real parameters. The null entry ends the table, and
// new methods go above it.
PyMethodDef kReaderMethods[] = {
    {"load_sheet", MOVIR_FASTCALL_ENTRY(load_sheet_body), METH_FASTCALL | METH_KEYWORDS,
     "load_sheet($self, idx_or_name, *, features=None)\n--\n\nLoad one sheet with selective feature extraction.\n\n"
     "`features` is `\"values\"` (default), `\"all\"`, or a list of feature names.\nValues are always included."},
    {"defined_names", MOVIR_NOARGS_ENTRY(defined_names_body), METH_NOARGS,
     "defined_names($self)\n--\n\nWorkbook-level defined names from the last load that requested them.\n\n"
     "Returns `None` if `defined_names` / `\"all\"` has not been loaded yet."},
    {"tables", MOVIR_NOARGS_ENTRY(tables_body), METH_NOARGS,
     "tables($self)\n--\n\nAll tables from the last load that requested tables (across sheets)."},
    {"workbook_props", MOVIR_NOARGS_ENTRY(workbook_props_body), METH_NOARGS,
     "workbook_props($self)\n--\n\nWorkbook-level properties from the last load that requested `workbook_meta` / "
     "`\"all\"`."},
    {"persons", MOVIR_NOARGS_ENTRY(persons_body), METH_NOARGS,
     "persons($self)\n--\n\nPersons (threaded-comment authors) from last load that requested comments/`all`."},
    {"vba_project", MOVIR_NOARGS_ENTRY(vba_project_body), METH_NOARGS,
     "vba_project($self)\n--\n\nRaw `vbaProject.bin` bytes; None if VBA not requested or absent."},
    {nullptr, nullptr, 0, nullptr}};

// The null setter slots make these attributes read-only from Python.
PyGetSetDef kReaderGetset[] = {
    {"sheet_names", MOVIR_GETTER_ENTRY(sheet_names_get), nullptr, nullptr, nullptr},
    {"date1904", MOVIR_GETTER_ENTRY(date1904_get), nullptr,
     "`date1904` epoch flag (always updated on last `load_sheet`). Serials are not rewritten.", nullptr},
    {"has_vba", MOVIR_GETTER_ENTRY(has_vba_get), nullptr,
     "Whether a VBA project part is present (after a load with `vba` / `\"all\"`).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

}  // namespace movir::turbo::py

// The definition is static because a CPython function object keeps a pointer to its `PyMethodDef`
// instead of copying it. It must outlive every function made from it.
MOVIR_FUNCTION_PROVIDER(read_excel_turbo) {
  static PyMethodDef def{"read_excel_turbo", MOVIR_FASTCALL_ENTRY(movir::turbo::py::read_excel_turbo_body),
                         METH_FASTCALL | METH_KEYWORDS,
                         "read_excel_turbo(path, password=None)\n--\n\n"
                         "Open an XLSX file for turbo reading (sheet names only; data on `load_sheet`).\n\n"
                         "Each `load_sheet` call reads the file again and extracts one sheet with the\n"
                         "features it asks for. A missing or unreadable file raises `ArrowError`.\n"
                         "`password` opens an ECMA-376 encrypted workbook; a plain workbook ignores it."};
  return &def;
}

MOVIR_FUNCTION_PROVIDER(is_encrypted) {
  static PyMethodDef def{"is_encrypted", MOVIR_FASTCALL_ENTRY(movir::turbo::py::is_encrypted_body),
                         METH_FASTCALL | METH_KEYWORDS,
                         "is_encrypted(path)\n--\n\n"
                         "Detect an ECMA-376 encrypted workbook (OLE/CFB with an `EncryptionInfo`\n"
                         "stream) without a password.\n\n"
                         "True only for a compound file holding an `EncryptionInfo` stream; a zip package,\n"
                         "an empty file or a legacy .xls gives False. Only a path that cannot be read\n"
                         "at all raises (`ArrowError`, with the context line \"{path}: the file could\n"
                         "not be read\"); bytes that do not parse as a compound file give\n"
                         "False. Never raises for an unreadable file."};
  return &def;
}

MOVIR_CLASS_PROVIDER(_TurboReader) { return movir::turbo::py::reader_type.get(); }
