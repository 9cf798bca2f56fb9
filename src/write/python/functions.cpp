// write_excel_turbo, write_excel_turbo_bytes and write_excel_turbo_stream.
#include "bind/args.h"
#include "bind/registry.h"
#include "error/python/exceptions.h"
#include "write/python/input.h"
#include "write/filewrite.h"
#include "write/writer.h"

namespace movir::write::pyin {

using namespace movir::model;

namespace {

using bind::Param;

// The order here is the slot order that read_options indexes by number, so string_mode is offset 0
// and recalculate offset 13. An option inserted in the middle shifts all later offsets.
#define MOVIR_WRITE_OPTION_PARAMS                                                                               \
  Param{"string_mode", false, true}, Param{"emit_cached_values", false, true}, Param{"date1904", false, true},  \
      Param{"features", false, true}, Param{"active_tab", false, true}, Param{"named_styles", false, true},      \
      Param{"props", false, true}, Param{"defined_names", false, true}, Param{"chartsheets", false, true},       \
      Param{"lock_structure", false, true}, Param{"external_links", false, true}, Param{"creator", false, true}, \
      Param{"macro_enabled", false, true}, Param { "recalculate", false, true }

// Must equal the number of Params in MOVIR_WRITE_OPTION_PARAMS. It sizes the bound arrays: 2 + 14
// = 16 slots with path and sheets in front, 1 + 14 = 15 with sheets alone.
constexpr std::size_t kOptionCount = 14;

// Reads the keyword options starting at slot `first`.
template <std::size_t N>
bool read_options(const bind::Bound<N>& a, std::size_t first, WriteOptions& o) {
  // A slot is null when the argument was not passed. For the object options an explicit None
  // counts as not given too, so both end up as a null pointer in WriteOptions.
  auto present = [&](std::size_t i) { return a[first + i] != nullptr && a[first + i] != Py_None; };
  auto obj = [&](std::size_t i) { return present(i) ? a[first + i] : nullptr; };
  // The scalar options test only for null: one not passed keeps its WriteOptions default, while an
  // explicit None still goes to the converter.
  if (a[first + 0] && !bind::arg_str(a[first + 0], "string_mode", o.string_mode)) return false;
  if (a[first + 1] && !bind::arg_bool(a[first + 1], "emit_cached_values", o.emit_cached_values)) return false;
  if (a[first + 2] && !bind::arg_bool(a[first + 2], "date1904", o.date1904)) return false;
  // Borrowed pointers, with no reference taken: the caller's arguments must outlive the options.
  o.features = obj(3);
  if (a[first + 4] && !bind::arg_u32(a[first + 4], "active_tab", o.active_tab)) return false;
  o.named_styles = obj(5);
  o.props = obj(6);
  o.defined_names = obj(7);
  o.chartsheets = obj(8);
  if (a[first + 9] && !bind::arg_bool(a[first + 9], "lock_structure", o.lock_structure)) return false;
  o.external_links = obj(10);
  if (!bind::arg_opt_str(a[first + 11], "creator", o.creator)) return false;
  if (a[first + 12] && !bind::arg_bool(a[first + 12], "macro_enabled", o.macro_enabled)) return false;
  if (a[first + 13] && !bind::arg_bool(a[first + 13], "recalculate", o.recalculate)) return false;
  return true;
}

// For output that has no file; raise_write_failure is the variant that adds a context line with
// the path.
PyObject* write_failed(const IoError& e) { return pyerr::raise(ModuleError::movir("write error: " + e.text())); }

}  // namespace

PyObject* raise_write_failure(const std::string& text, const std::string& path) {
  ModuleError e = ModuleError::movir("write error: " + text);
  // The context line has to be added before the error is moved into raise.
  e.context.push_back(describe_unwritable_file(path));
  return pyerr::raise(std::move(e));
}

namespace {

// Picks the writer function in write_to_path; argument handling and error reporting are the same
// for both.
enum class Target { File, Stream };

// Shared body of the two functions that write to a path. `sig` must place path in slot 0, sheets
// in slot 1 and the options from slot 2. The steps run in order and stop at the first failure, so
// a bad path is reported before a bad option, and both before anything in the sheets is converted.
PyObject* write_to_path(const bind::Signature& sig, Target target, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  bind::Bound<2 + kOptionCount> a;
  if (!sig.bind(args, nargs, kwnames, a.span())) return nullptr;
  std::string path;
  if (!bind::arg_path(a[0], "path", path)) return nullptr;
  WriteOptions options;
  if (!read_options(a, 2, options)) return nullptr;
  WorkbookModel model;
  // Declared after the model, so it is destroyed first, while the model still exists, on every
  // return below.
  DropRowsOnExit drop(model);
  if (!sheets_to_model(a[1], options, model)) return nullptr;
  // The lambda only returns a result; turning a failure into a Python exception waits until
  // detached has returned.
  IoResult r = bind::detached([&] {
    return target == Target::File ? write_workbook_to_path(std::move(model), path)
                                  : stream_workbook_to_path(std::move(model), path);
  });
  // Rows may be converted during the write itself, so a failure can come from a Python value and
  // not from the file. That exception is raised first, and the write error is used only when there
  // is none.
  if (!r) return raise_feed_error(model) ? nullptr : raise_write_failure(r.error().text(), path);
  return bind::none().release();
}

// Built once, on the first call, and reused. It differs from stream_signature only in the function
// name.
const bind::Signature& file_signature() {
  static const bind::Signature sig{
      "write_excel_turbo", nullptr, {Param{"path", true}, Param{"sheets", true}, MOVIR_WRITE_OPTION_PARAMS}};
  return sig;
}

const bind::Signature& stream_signature() {
  static const bind::Signature sig{
      "write_excel_turbo_stream", nullptr, {Param{"path", true}, Param{"sheets", true}, MOVIR_WRITE_OPTION_PARAMS}};
  return sig;
}

const bind::Signature& bytes_signature() {
  // There is no path here, so sheets is slot 0 and the options start at slot 1.
  static const bind::Signature sig{"write_excel_turbo_bytes", nullptr, {Param{"sheets", true}, MOVIR_WRITE_OPTION_PARAMS}};
  return sig;
}

}  // namespace

// The bytes path, also used by recalculation.
PyObject* write_workbook_bytes(PyObject* sheets, const WriteOptions& options) {
  WorkbookModel model;
  DropRowsOnExit drop(model);
  if (!sheets_to_model(sheets, options, model)) return nullptr;
  auto bytes = bind::detached([&] { return build_workbook_in_memory(std::move(model)); });
  // As in write_to_path, an error from converting the rows takes precedence over the write error.
  if (!bytes) return raise_feed_error(model) ? nullptr : write_failed(bytes.error());
  bind::Ref out = bind::to_py_bytes(bytes->data(), bytes->size());
  {
    // Swapping with a temporary frees the buffer at the end of this statement, now that the Python
    // bytes object holds its own copy; clear() could keep the capacity allocated.
    std::string().swap(*bytes);
  }
  return out.release();
}

}  // namespace movir::write::pyin

using movir::write::pyin::Target;

static PyObject* write_excel_turbo_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using namespace movir::write::pyin;
  return write_to_path(file_signature(), Target::File, args, nargs, kwnames);
}

static PyObject* write_excel_turbo_stream_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using namespace movir::write::pyin;
  return write_to_path(stream_signature(), Target::Stream, args, nargs, kwnames);
}

static PyObject* write_excel_turbo_bytes_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using namespace movir::write::pyin;
  // One slot fewer than in write_to_path, and the offset 1 given to read_options must match.
  movir::bind::Bound<1 + kOptionCount> a;
  if (!bytes_signature().bind(args, nargs, kwnames, a.span())) return nullptr;
  WriteOptions options;
  if (!read_options(a, 1, options)) return nullptr;
  return write_workbook_bytes(a[0], options);
}

// CPython takes the text up to the "--" line as the function's __text_signature__, so that ending
// must stay exact. The defaults are plain text repeated from WriteOptions, and a change to one
// needs the same change in the other.
#define MOVIR_WRITE_SIGNATURE_TAIL                                                                              \
  "*, string_mode=\"inline\", emit_cached_values=True, date1904=False, features=None, active_tab=0, "           \
  "named_styles=None, props=None, defined_names=None, chartsheets=None, lock_structure=False, "                 \
  "external_links=None, creator=None, macro_enabled=False, recalculate=False)\n--\n\n"

#define MOVIR_WRITE_PARAMETERS_DOC                                                                              \
  "sheets : list[dict]\n    One dict per sheet with keys name, visibility, columns or rows, formulas,\n"       \
  "    row_dims, col_dims, freeze_panes, cell_styles, style_palette,\n"                                        \
  "    conditional_formatting, data_validations and named_styles.\n"                                           \
  "string_mode : str, default \"inline\"\n    \"inline\", \"sst\" or \"auto\".\n"                              \
  "emit_cached_values : bool, default True\n    Write the cached values given with formulas.\n"                \
  "date1904 : bool, default False\n    Use the 1904 date system.\n"                                            \
  "features : None, str or list of str, default None\n    \"core\", \"styles\", \"all\" or feature names.\n"   \
  "active_tab : int, default 0\n    Index of the active sheet.\n"                                              \
  "named_styles : list[dict] or None, default None\n    Named cell styles of the workbook.\n"

// The method definition is static because Python keeps a pointer to it for as long as the function
// object lives.
MOVIR_FUNCTION_PROVIDER(write_excel_turbo) {
  static PyMethodDef def{"write_excel_turbo", MOVIR_FASTCALL_ENTRY(write_excel_turbo_body), METH_FASTCALL | METH_KEYWORDS,
                         "write_excel_turbo(path, sheets, " MOVIR_WRITE_SIGNATURE_TAIL
                         "Write an XLSX workbook (turbo fast path).\n\n"
                         "Parameters\n----------\npath : str\n    Output file path.\n" MOVIR_WRITE_PARAMETERS_DOC};
  return &def;
}

MOVIR_FUNCTION_PROVIDER(write_excel_turbo_stream) {
  static PyMethodDef def{"write_excel_turbo_stream", MOVIR_FASTCALL_ENTRY(write_excel_turbo_stream_body),
                         METH_FASTCALL | METH_KEYWORDS,
                         "write_excel_turbo_stream(path, sheets, " MOVIR_WRITE_SIGNATURE_TAIL
                         "Write an XLSX workbook streaming to a file path."};
  return &def;
}

MOVIR_FUNCTION_PROVIDER(write_excel_turbo_bytes) {
  static PyMethodDef def{"write_excel_turbo_bytes", MOVIR_FASTCALL_ENTRY(write_excel_turbo_bytes_body),
                         METH_FASTCALL | METH_KEYWORDS,
                         "write_excel_turbo_bytes(sheets, " MOVIR_WRITE_SIGNATURE_TAIL
                         "Write workbook and return XLSX bytes (no filesystem)."};
  return &def;
}
