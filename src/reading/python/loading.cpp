// _ExcelReader.load_sheet and load_table: the keywords converted in their
// fixed order, the sheet or table looked up and read, and the selection
// handed to a new _ExcelSheet or _ExcelTable.
#include <string>

#include "bind/args.h"
#include "bind/registry.h"
#include "error/python/exceptions.h"
#include "reading/python/callables.h"
#include "reading/python/classes.h"

namespace movir::reading::py {

using namespace movir::formats;

using bind::Ref;

namespace {

// The position of each parameter is its index in the bound array, which the code reads through the
// Slot enum. Adding or moving an entry means changing kLoadTable, Slot and the Bound<12> sizes as
// well.
const bind::Signature kLoadSheet{"load_sheet",
                                 "_ExcelReader",
                                 {{"idx_or_name", true},
                                  {"header_row", false, true},
                                  {"column_names", false, true},
                                  {"skip_rows", false, true},
                                  {"n_rows", false, true},
                                  {"schema_sample_rows", false, true},
                                  {"dtype_coercion", false, true},
                                  {"use_columns", false, true},
                                  {"dtypes", false, true},
                                  {"eager", false, true},
                                  {"skip_whitespace_tail_rows", false, true},
                                  {"whitespace_as_null", false, true}}};
// Differs from kLoadSheet in its method name and first parameter. The rest must keep the same
// order because convert_options reads both through the same slots.
const bind::Signature kLoadTable{"load_table",
                                 "_ExcelReader",
                                 {{"name", true},
                                  {"header_row", false, true},
                                  {"column_names", false, true},
                                  {"skip_rows", false, true},
                                  {"n_rows", false, true},
                                  {"schema_sample_rows", false, true},
                                  {"dtype_coercion", false, true},
                                  {"use_columns", false, true},
                                  {"dtypes", false, true},
                                  {"eager", false, true},
                                  {"skip_whitespace_tail_rows", false, true},
                                  {"whitespace_as_null", false, true}}};
// Indexes into the bound arguments of both signatures. kTarget is idx_or_name for a sheet and name
// for a table.
enum Slot { kTarget, kHeaderRow, kColumnNames, kSkipRows, kNRows, kSample, kCoercion, kUseColumns, kDtypes, kEager, kTail, kWsNull };

// Treats an omitted argument and None alike. Where the two differ, as for header_row, the caller
// tests for nullptr itself.
bool present(PyObject* v) { return v != nullptr && v != Py_None; }

// Used to build error messages, so it must yield some text and leave no Python exception pending.
// A __repr__ that raises, or text that cannot be encoded as UTF-8, gives the placeholder.
std::string repr_of(PyObject* obj) {
  Ref r = Ref::steal(PyObject_Repr(obj));
  if (!r) {
    PyErr_Clear();
    return "<unrepresentable object>";
  }
  auto v = bind::utf8_view(r.get());
  if (!v) {
    PyErr_Clear();
    return "<unrepresentable object>";
  }
  // Copied into a string while r still keeps the Python text alive.
  return std::string(*v);
}

// Falls back to repr_of when str() raises or its text has no UTF-8 form, so this too leaves no
// exception pending.
std::string str_of(PyObject* obj) {
  Ref r = Ref::steal(PyObject_Str(obj));
  auto v = r ? bind::utf8_view(r.get()) : std::nullopt;
  if (!v) {
    PyErr_Clear();
    return repr_of(obj);
  }
  return std::string(*v);
}

// The result is null with the exception set. Functions that return bool write raise(...) !=
// nullptr to turn that null into false.
PyObject* raise(ModuleError&& e) { return pyerr::raise(std::move(e)); }

// None clears out, even if it held a default; a number replaces it. On a failed conversion out
// keeps its old value and a Python error is set.
bool opt_u64(PyObject* v, const char* name, std::optional<std::uint64_t>& out) {
  if (!present(v)) {
    out.reset();
    return true;
  }
  std::uint64_t n = 0;
  if (!bind::arg_u64(v, name, n)) return false;
  out = n;
  return true;
}

bool convert_column_names(PyObject* v, std::optional<std::vector<std::string>>& out) {
  if (!present(v)) return true;
  // A str is itself a sequence, so "ab" would otherwise be read as the two column names "a" and
  // "b".
  if (PyUnicode_Check(v)) {
    PyErr_SetString(PyExc_TypeError, "argument 'column_names': Can't extract `str` to `Vec`");
    return false;
  }
  Ref seq = Ref::steal(PySequence_Fast(v, "argument 'column_names': expected a sequence of str"));
  if (!seq) {
    // Only a TypeError is rewrapped with the argument's name. Another exception, such as one
    // raised while the object is being iterated, passes through unchanged.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) bind::rewrap_argument_error("column_names");
    return false;
  }
  std::vector<std::string> names;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::string s;
    if (!bind::arg_str(PySequence_Fast_GET_ITEM(seq.get(), i), "column_names", s)) return false;
    names.push_back(std::move(s));
  }
  // Assigned once every item has converted, so a bad item leaves out untouched.
  out = std::move(names);
  return true;
}

// Tries the accepted forms in turn: integer, sequence of integers, callable. Returns an error or
// nothing, and leaves out at its default for None or an omitted argument.
std::optional<ModuleError> convert_skip_rows(PyObject* v, SkipRows& out) {
  if (!present(v)) return std::nullopt;
  if (auto n = bind::as_u64(v)) {
    out = SkipRows::rows(*n);
    return std::nullopt;
  }
  // str and bytes are sequences too and are kept out here; iterating bytes would yield integers
  // and pass as row numbers.
  if (!PyUnicode_Check(v) && !PyBytes_Check(v) && PySequence_Check(v)) {
    Ref seq = Ref::steal(PySequence_Fast(v, ""));
    if (seq) {
      // Order and duplicates do not survive: [2, 2, 5] becomes the set of 2 and 5. An empty list
      // is accepted and gives an empty set.
      std::unordered_set<std::uint64_t> set;
      bool all = true;
      const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
      for (Py_ssize_t i = 0; i < n && all; ++i) {
        // One item that is not an unsigned integer ends the loop and rejects the whole sequence.
        // The object may still be accepted below if it is callable.
        auto p = bind::as_u64(PySequence_Fast_GET_ITEM(seq.get(), i));
        if (p) set.insert(*p);
        else all = false;
      }
      if (all) {
        out = SkipRows::set(std::move(set));
        return std::nullopt;
      }
    } else {
      // The sequence attempt is just one of several, so its error must not stay pending while the
      // callable test runs.
      PyErr_Clear();
    }
  }
  if (PyObject_HasAttrString(v, "__call__")) {
    out = SkipRows::callable(python_row_filter(v));
    return std::nullopt;
  }
  return ModuleError::invalid_parameters("skip_rows must be int, list of int, callable, or None");
}

std::optional<ModuleError> convert_coercion(PyObject* v, DTypeCoercion& out) {
  // Only an omitted argument keeps the default. An explicit None goes on to the next check and is
  // refused as not being a str.
  if (v == nullptr) return std::nullopt;
  if (!PyUnicode_Check(v)) return ModuleError::invalid_parameters(repr_of(v) + " cannot be converted to str");
  auto text = bind::utf8_view(v);
  if (!text) {
    // The encoding error is dropped because the caller will raise the returned ModuleError in its
    // place.
    PyErr_Clear();
    return ModuleError::invalid_parameters(repr_of(v) + " cannot be converted to str");
  }
  auto c = parse_dtype_coercion(*text);
  if (!c) return std::move(c).error();
  out = *c;
  return std::nullopt;
}

// false with a Python error set; a ModuleError in `failure` otherwise.
bool convert_dtypes(PyObject* v, std::optional<DTypes>& out, std::optional<ModuleError>& failure) {
  // A return of true does not by itself mean success: the caller must look at failure as well. The
  // two channels keep Python errors apart from module errors.
  if (!present(v)) return true;
  DTypes d;
  if (PyUnicode_Check(v)) {
    auto text = bind::utf8_view(v);
    if (!text) return false;
    auto one = parse_dtype(*text);
    if (!one) {
      failure = std::move(one).error();
      return true;
    }
    // A single string sets one dtype for all columns and leaves the two maps empty.
    d.all = *one;
    out = std::move(d);
    return true;
  }
  if (!PyDict_Check(v)) {
    PyErr_Format(PyExc_TypeError, "argument 'dtypes': '%s' object cannot be converted to 'PyDict'", Py_TYPE(v)->tp_name);
    return false;
  }
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  // PyDict_Next gives borrowed references and requires that the dict not change during the loop.
  // The repr_of calls, which can run Python code, are each followed by a return.
  while (PyDict_Next(v, &pos, &key, &value)) {
    if (!PyUnicode_Check(value)) {
      failure = ModuleError::invalid_parameters(repr_of(value) + " cannot be converted to str");
      return true;
    }
    // The value is checked before the key, so an entry that is wrong on both sides is reported for
    // its value.
    auto text = bind::utf8_view(value);
    if (!text) return false;
    auto dtype = parse_dtype(*text);
    if (!dtype) {
      failure = std::move(dtype).error();
      return true;
    }
    // Integer keys select by position and str keys by name, so 0 and "0" are different entries.
    if (auto n = bind::as_u64(key)) {
      d.by_index[*n] = *dtype;
    } else if (PyUnicode_Check(key)) {
      auto name = bind::utf8_view(key);
      if (!name) return false;
      d.by_name[std::string(*name)] = *dtype;
    } else {
      failure = ModuleError::invalid_parameters("cannot create IdxOrName from " + repr_of(key));
      return true;
    }
  }
  out = std::move(d);
  return true;
}

// The use_columns object as a UseColumns value; false with a Python error
// set, or a ModuleError (with its context lines) in `failure`.
bool parse_use_columns(PyObject* v, UseColumns& out, std::optional<ModuleError>& failure) {
  // Returns true because the error travels in failure and no Python exception is set. The object's
  // own text goes into the context line.
  auto fail = [&](ModuleError e) {
    failure = std::move(e).with_context("could not determine selected columns from provided object: " + str_of(v));
    return true;
  };
  if (!present(v)) return true;
  if (PyUnicode_Check(v)) {
    // Upper-casing first lets "a:c" be read the same as "A:C".
    Ref upper = Ref::steal(PyObject_CallMethod(v, "upper", nullptr));
    if (!upper) return false;
    auto text = bind::utf8_view(upper.get());
    if (!text) return false;
    auto parsed = parse_use_columns_text(*text);
    if (!parsed) return fail(std::move(parsed).error());
    out = std::move(parsed).value();
    return true;
  }
  if (PyList_Check(v)) {
    const Py_ssize_t n = PyList_GET_SIZE(v);
    // An empty list is an error and does not mean all columns; None is the way to leave the
    // default selection in place.
    if (n == 0) return fail(ModuleError::invalid_parameters("list of selected columns is empty"));
    UseColumns::Selection sel;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyList_GET_ITEM(v, i);
      // Each item is sorted on its own, so [0, "b"] is accepted as one index and one name. Their
      // order in the list is kept.
      if (auto c = bind::as_u64(item)) {
        sel.items.emplace_back(*c);
      } else if (PyUnicode_Check(item)) {
        auto name = bind::utf8_view(item);
        if (!name) return false;
        sel.items.emplace_back(std::string(*name));
      } else {
        return fail(ModuleError::invalid_parameters("expected list[int] | list[str], got " + repr_of(v)));
      }
    }
    out = UseColumns{std::move(sel)};
    return true;
  }
  // Whatever is not None, a str or a list is wrapped as a callable, with no check at this point.
  out = UseColumns{UseColumns::Callable{python_column_picker(v)}};
  return true;
}

// Converts every keyword in its order; false with an exception set.
bool convert_options(const bind::Bound<12>& a, LoadOptions& o, bool& eager) {
  // use_columns is not converted here but in convert_use_columns, which both callers run
  // afterwards. The order of these lines decides which error a call with several bad arguments
  // reports, so moving one changes visible behaviour.
  std::optional<ModuleError> failure;
  // Omitting header_row keeps the LoadOptions default, while passing None clears it. The nullptr
  // test is what keeps these two cases apart.
  if (a[kHeaderRow] != nullptr && !opt_u64(a[kHeaderRow], "header_row", o.header_row)) return false;
  if (!convert_column_names(a[kColumnNames], o.column_names)) return false;
  if (auto e = convert_skip_rows(a[kSkipRows], o.skip_rows)) return raise(std::move(*e)) != nullptr;
  // No nullptr test is needed here: both an omitted n_rows and None leave it empty.
  if (!opt_u64(a[kNRows], "n_rows", o.n_rows)) return false;
  if (a[kSample] != nullptr && !opt_u64(a[kSample], "schema_sample_rows", o.schema_sample_rows)) return false;
  if (auto e = convert_coercion(a[kCoercion], o.dtype_coercion)) return raise(std::move(*e)) != nullptr;
  if (!convert_dtypes(a[kDtypes], o.dtypes, failure)) return false;
  // convert_dtypes can return true and still have failed, so failure is checked separately.
  if (failure) return raise(std::move(*failure)) != nullptr;
  // None is not treated as absent for the three flags: it goes to arg_bool like other values.
  if (a[kEager] && !bind::arg_bool(a[kEager], "eager", eager)) return false;
  if (a[kTail] && !bind::arg_bool(a[kTail], "skip_whitespace_tail_rows", o.skip_whitespace_tail_rows)) return false;
  if (a[kWsNull] && !bind::arg_bool(a[kWsNull], "whitespace_as_null", o.whitespace_as_null)) return false;
  // Comes after the other conversions, so their errors are reported first. None has cleared the
  // value by now and passes this test.
  if (o.schema_sample_rows && *o.schema_sample_rows == 0)
    return raise(ModuleError::invalid_parameters(
               "schema_sample_rows cannot be 0, as it would prevent dtype inferring")) != nullptr;
  return true;
}

// Adds the outermost context line, listing the accepted forms, around the more specific one from
// parse_use_columns.
bool convert_use_columns(PyObject* v, LoadOptions& o) {
  std::optional<ModuleError> failure;
  if (!parse_use_columns(v, o.use_columns, failure)) return false;
  if (failure)
    return raise(std::move(*failure).with_context(
               "expected selected columns to be list[str] | list[int] | str | Callable[[ColumnInfo], bool] | None, "
               "got Some(" + repr_of(v) + ")")) != nullptr;
  return true;
}

// Joins the names for the not-found message, for example "Data", "Notes". A file without sheets
// gives an empty string.
std::string sheet_list(const std::vector<SheetInfo>& sheets) {
  std::string out;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + sheets[i].name + "\"";
  }
  return out;
}

}  // namespace

// Converts the arguments, finds the sheet, reads its range, builds the selection, and then returns
// either a lazy _ExcelSheet or, when eager, the finished pyarrow batch.
PyObject* load_sheet_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto* inst = check_reader(self);
  if (!inst) return nullptr;
  bind::Borrowed<ExcelReaderRecord> rec;
  // Exclusive because set_header below changes the state of the shared workbook reader. The borrow
  // is held until the function returns.
  if (!rec.exclusive(inst)) return nullptr;
  bind::Bound<12> a;
  if (!kLoadSheet.bind(args, nargs, kwnames, a.span())) return nullptr;
  LoadOptions opts;
  bool eager = false;
  if (!convert_options(a, opts, eager)) return nullptr;

  PyObject* target = a[kTarget];
  // An integer is taken as a position and a str as a name. The sheet itself is looked up later, so
  // a bad use_columns is reported before an unknown sheet.
  const auto index = bind::as_u64(target);
  std::optional<std::string> wanted;
  if (!index) {
    if (!PyUnicode_Check(target))
      return raise(ModuleError::invalid_parameters("cannot create IdxOrName from " + repr_of(target)));
    auto name = bind::utf8_view(target);
    if (!name) return nullptr;
    wanted = std::string(*name);
  }
  if (!convert_use_columns(a[kUseColumns], opts)) return nullptr;

  // Points into rec->sheets and stays valid as long as the reader is borrowed and that vector is
  // left alone.
  const SheetInfo* sheet = nullptr;
  if (index) {
    // Positions start at 0, so index 3 in a file of 3 sheets is refused. The check also comes
    // before the narrowing to size_t, which could otherwise change a large value.
    if (*index >= rec->sheets.size())
      return raise(ModuleError::sheet_not_found(IdxOrName::column(*index))
                       .with_context("Sheet index " + std::to_string(*index) + " is out of range. File has " +
                                     std::to_string(rec->sheets.size()) + " sheets."));
    sheet = &rec->sheets[static_cast<std::size_t>(*index)];
  } else {
    // The comparison is exact, including case, and the first match is taken.
    for (const auto& s : rec->sheets)
      if (s.name == *wanted) {
        sheet = &s;
        break;
      }
    if (!sheet)
      return raise(ModuleError::sheet_not_found(IdxOrName::name(*wanted))
                       .with_context("Sheet \"" + *wanted + "\" not found in file. Available sheets: " +
                                     sheet_list(rec->sheets) + "."));
  }

  WorkbookReader& wb = *rec->workbook;
  const std::string& sheet_name = sheet->name;
  // Has to be worked out before opts is moved into build_sheet_selection.
  const HeaderSetting setting = sheet_header_setting(opts);
  // An eager load builds its batch straight from the reader's range, whose
  // texts may stay in the reader's shared strings.
  auto range = bind::detached([&] {
    // The header setting lives in the reader, so it must be set before each read; otherwise the
    // setting of an earlier load would still apply.
    wb.set_header(setting);
    return eager ? wb.read_range_by_ref(sheet_name) : wb.read_range(sheet_name);
  });
  if (!range) {
    // Only the reader's text is kept. The context line naming the sheet is added for a lazy load
    // and left out for an eager one.
    ModuleError e = ModuleError::tabulo(std::move(range).error().text);
    if (eager) return raise(std::move(e));
    return raise(std::move(e).with_context("Error while loading sheet " + sheet_name));
  }
  auto sel = build_sheet_selection(std::move(range).value(), std::move(opts));
  if (!sel) return raise(std::move(sel).error());
  auto out = std::make_unique<LoadedRecord>();
  out->sel = std::move(sel).value();
  out->name = sheet_name;
  out->visible = sheet->visible;
  // The record is a temporary here and is freed on return, once sheet_to_arrow has produced its
  // result.
  if (eager) return sheet_to_arrow(*out);
  return new_excel_sheet(std::move(out));
}

// Follows the same steps as load_sheet_body, but the table's own location decides the sheet, and
// the lookup and selection happen in one detached step.
PyObject* load_table_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto* inst = check_reader(self);
  if (!inst) return nullptr;
  bind::Borrowed<ExcelReaderRecord> rec;
  if (!rec.exclusive(inst)) return nullptr;
  bind::Bound<12> a;
  if (!kLoadTable.bind(args, nargs, kwnames, a.span())) return nullptr;
  std::string name;
  // The name is converted before the options, so a wrong name type is reported ahead of bad
  // keywords. load_sheet_body checks its target after them.
  if (!bind::arg_str(a[kTarget], "name", name)) return nullptr;
  LoadOptions opts;
  bool eager = false;
  if (!convert_options(a, opts, eager)) return nullptr;
  if (!convert_use_columns(a[kUseColumns], opts)) return nullptr;
  WorkbookReader& wb = *rec->workbook;
  std::string sheet_name;
  // Failures are returned as a Result because no Python exception should be raised while detached.
  // The file type is checked first, so an unsupported format gets its own message and not a failed
  // lookup.
  auto sel = bind::detached([&]() -> Result<Selection, ModuleError> {
    if (!wb.has_tables_support())
      return err(ModuleError::movir("Currently only XLSX files are supported for tables"));
    auto table = wb.table(name);
    if (!table) return err(ModuleError::tabulo(std::move(table).error().text));
    // Copied out before table is moved into build_table_selection on the next line.
    sheet_name = table->sheet_name;
    return build_table_selection(std::move(table).value(), std::move(opts));
  });
  if (!sel) return raise(std::move(sel).error());
  auto out = std::make_unique<LoadedRecord>();
  out->sel = std::move(sel).value();
  out->name = name;
  out->sheet_name = std::move(sheet_name);
  // As for sheets, an eager load converts the temporary record and no _ExcelTable is created.
  if (eager) return table_to_arrow(*out);
  return new_excel_table(std::move(out));
}

}  // namespace movir::reading::py
