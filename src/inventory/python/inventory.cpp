// Python entries of the feature inventories: threaded comments and persons,
// external books, sparkline groups read from a file and spliced into a part.
#include <optional>
#include <string>
#include <vector>

#include "bind/args.h"
#include "bind/registry.h"
#include "error/python/exceptions.h"
#include "inventory/external_links.h"
#include "inventory/python/glue.h"
#include "inventory/sparklines.h"
#include "inventory/threaded_comments.h"
#include "package/zipmin.h"
#include "turbo/mod.h"
#include "write/python/input.h"

namespace movir::inventory::py {

using bind::Ref;
namespace pyin = write::pyin;

namespace {

// Returning nullptr lets a function that returns PyObject* raise and leave in one statement.
// Functions that return bool use the comma operator instead, dropping the pointer and returning
// false.
PyObject* value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return nullptr;
}

// ---- read_threaded_comments / write_threaded_comments ---------------------------

const bind::Signature kReadComments{"read_threaded_comments", nullptr, {{"path", true}}};
const bind::Signature kWriteComments{"write_threaded_comments", nullptr, {{"comments", true}, {"persons", true}}};

// The work has two phases: on_file reads and parses with the interpreter released, then the
// records are turned into dicts with it held. Any failed Python call in the second phase returns
// nullptr, and the Ref holders release what was built so far.
PyObject* read_threaded_comments_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<1> a;
  if (!kReadComments.bind(args, nargs, kwnames, a.span())) return nullptr;
  std::string path;
  if (!bind::arg_path(a[0], "path", path)) return nullptr;
  std::string what_it_is;
  auto parts = on_file(path, what_it_is, [](std::string_view zip) { return read_threaded_comment_parts(zip); });
  if (!parts) return raise_file_error(std::move(parts).error(), std::move(what_it_is));
  Ref comments = Ref::steal(PyList_New(0));
  if (!comments) return nullptr;
  for (const ThreadedCommentRecord& c : parts->comments) {
    Ref d = Ref::steal(PyDict_New());
    // PyList_Append takes a reference of its own, so d may go out of scope at the end of the turn.
    // created and parent_id become None when the record has none; the other four keys always hold
    // a converted string.
    if (!d || !set(d.get(), "cell", bind::to_py(c.cell)) || !set(d.get(), "text", bind::to_py(c.text)) ||
        !set(d.get(), "author_id", bind::to_py(c.author_id)) || !set(d.get(), "created", opt_text(c.created)) ||
        !set(d.get(), "id", bind::to_py(c.id)) || !set(d.get(), "parent_id", opt_text(c.parent_id)) ||
        PyList_Append(comments.get(), d.get()) < 0)
      return nullptr;
  }
  Ref persons = Ref::steal(PyList_New(0));
  if (!persons) return nullptr;
  for (const PersonRecord& p : parts->persons) {
    Ref d = Ref::steal(PyDict_New());
    if (!d || !set(d.get(), "id", bind::to_py(p.id)) || !set(d.get(), "display_name", bind::to_py(p.display_name)) ||
        PyList_Append(persons.get(), d.get()) < 0)
      return nullptr;
  }
  Ref out = Ref::steal(PyDict_New());
  // `set` takes its Ref by value, and PyDict_SetItemString adds its own reference, so moving the
  // lists in leaves the dict as their sole owner.
  if (!out || !set(out.get(), "comments", std::move(comments)) || !set(out.get(), "persons", std::move(persons)))
    return nullptr;
  return out.release();
}

// A required text key: missing is a ValueError naming it, another type too.
bool dict_require_str(PyObject* d, const char* key, std::string& out) {
  // dict_item has two ways to come back without a value: false is an error already raised, while
  // true with an empty v means that the key is absent. Mixing them up would replace a pending
  // exception with the missing-key message.
  Ref v;
  if (!pyin::dict_item(d, key, v)) return false;
  if (!v) {
    value_error(std::string("missing required key '") + key + "'");
    return false;
  }
  if (!PyUnicode_Check(v.get())) {
    value_error(std::string("key '") + key + "' must be a string");
    return false;
  }
  // Being a str is not enough: one holding a lone surrogate has no UTF-8 form, so the conversion
  // can still fail. The text is copied into `out` because v gives up its reference on return.
  auto text = bind::utf8_view(v.get());
  if (!text) return false;
  out.assign(*text);
  return true;
}

// All input is first copied into C++ records while the interpreter is held, so that the writing
// can run without it. A bad item anywhere ends the call before any XML is produced, and comments
// are read in full before persons.
PyObject* write_threaded_comments_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<2> a;
  if (!kWriteComments.bind(args, nargs, kwnames, a.span())) return nullptr;
  // Only a list or a subclass passes: a tuple or a generator raises ValueError here, not
  // TypeError.
  if (!PyList_Check(a[0])) return value_error("comments must be a list of dicts");
  if (!PyList_Check(a[1])) return value_error("persons must be a list of dicts");
  std::vector<ThreadedCommentRecord> comments;
  // The loop has no bound of its own: list_item is asked for the next index until it gives an
  // empty Ref. No length is taken beforehand that could go stale if the list changes while its
  // dicts are read.
  for (Py_ssize_t i = 0;; ++i) {
    Ref item = pyin::list_item(a[0], i);
    if (!item) break;
    if (!PyDict_Check(item.get())) return value_error("each threaded comment must be a dict");
    ThreadedCommentRecord c;
    // Four keys are required and two are optional, which is why two kinds of getter are used. The
    // checks stop at the first failure, so a dict lacking both cell and id is reported for cell.
    if (!dict_require_str(item.get(), "cell", c.cell) || !dict_require_str(item.get(), "text", c.text) ||
        !dict_require_str(item.get(), "author_id", c.author_id) || !dict_require_str(item.get(), "id", c.id) ||
        !pyin::dict_get_str(item.get(), "created", c.created) ||
        !pyin::dict_get_str(item.get(), "parent_id", c.parent_id))
      return nullptr;
    comments.push_back(std::move(c));
  }
  std::vector<PersonRecord> persons;
  for (Py_ssize_t i = 0;; ++i) {
    Ref item = pyin::list_item(a[1], i);
    if (!item) break;
    if (!PyDict_Check(item.get())) return value_error("each person must be a dict");
    PersonRecord p;
    if (!dict_require_str(item.get(), "id", p.id) || !dict_require_str(item.get(), "display_name", p.display_name))
      return nullptr;
    persons.push_back(std::move(p));
  }
  // The lambda borrows both vectors, which stay alive and unchanged until detached returns. The
  // writer gives back a plain value and not a Result, so there is no failure to raise here.
  auto parts = bind::detached([&] { return write_threaded_comment_parts(comments, persons); });
  Ref out = Ref::steal(PyDict_New());
  if (!out ||
      !set(out.get(), "threaded_comments_xml",
           bind::to_py_bytes(parts.threaded_comments_xml.data(), parts.threaded_comments_xml.size())) ||
      !set(out.get(), "persons_xml", bind::to_py_bytes(parts.persons_xml.data(), parts.persons_xml.size())))
    return nullptr;
  return out.release();
}

// ---- external_links -------------------------------------------------------------

const bind::Signature kExternalLinks{"external_links", nullptr, {{"path", true}}};

// Follows the same two phases as read_threaded_comments_body, but the result nests: each book dict
// holds three lists, which are filled first and then moved into it. A book without sheets, names
// or cached cells gets empty lists, not None.
PyObject* external_links_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<1> a;
  if (!kExternalLinks.bind(args, nargs, kwnames, a.span())) return nullptr;
  std::string path;
  if (!bind::arg_path(a[0], "path", path)) return nullptr;
  std::string what_it_is;
  auto books = on_file(path, what_it_is, [](std::string_view zip) { return load_external_books(zip); });
  if (!books) return raise_file_error(std::move(books).error(), std::move(what_it_is));
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  for (const ExternalBook& b : *books) {
    Ref sheets = Ref::steal(PyList_New(0));
    Ref names = Ref::steal(PyList_New(0));
    Ref cached = Ref::steal(PyList_New(0));
    if (!sheets || !names || !cached) return nullptr;
    for (const std::string& s : b.sheet_names) {
      Ref t = bind::to_py(s);
      if (!t || PyList_Append(sheets.get(), t.get()) < 0) return nullptr;
    }
    for (const ExternalDefinedName& n : b.defined_names) {
      Ref d = Ref::steal(PyDict_New());
      if (!d || !set(d.get(), "name", bind::to_py(n.name)) || !set(d.get(), "refers_to", bind::to_py(n.refers_to)) ||
          PyList_Append(names.get(), d.get()) < 0)
        return nullptr;
    }
    // The value is always a str, even for a numeric cell; kind, when it is not None, is handed
    // over as text beside it. The cast fixes the integer type given to to_py, whatever the width
    // of the record's field.
    for (const ExternalCachedCell& c : b.cached) {
      Ref d = Ref::steal(PyDict_New());
      if (!d || !set(d.get(), "sheet_id", bind::to_py(static_cast<unsigned long long>(c.sheet_id))) ||
          !set(d.get(), "cell", bind::to_py(c.cell)) || !set(d.get(), "value", bind::to_py(c.value)) ||
          !set(d.get(), "kind", opt_text(c.kind)) || PyList_Append(cached.get(), d.get()) < 0)
        return nullptr;
    }
    Ref d = Ref::steal(PyDict_New());
    // The moves leave sheets, names and cached empty. This is fine because all three are created
    // anew for the next book.
    if (!d || !set(d.get(), "index", bind::to_py(static_cast<unsigned long long>(b.index))) ||
        !set(d.get(), "target", opt_text(b.target)) || !set(d.get(), "sheet_names", std::move(sheets)) ||
        !set(d.get(), "defined_names", std::move(names)) || !set(d.get(), "cached", std::move(cached)) ||
        PyList_Append(out.get(), d.get()) < 0)
      return nullptr;
  }
  return out.release();
}

// ---- read_sparklines / splice_sparklines ------------------------------------------

const bind::Signature kReadSparklines{"read_sparklines", nullptr, {{"path", true}, {"sheet_index", true}}};
const bind::Signature kSpliceSparklines{"splice_sparklines", nullptr, {{"sheet_xml", true}, {"groups", true}}};

// bool is a subclass of int in Python, so PyLong_Check alone would let True through as sheet index
// 1. Floats and strings are refused here with the type named in the message. Negative and
// oversized ints pass this test, and the qualified call to bind::arg_u64 has to deal with them.
bool arg_u64(PyObject* value, const char* name, std::uint64_t& out) {
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be interpreted as an unsigned integer", name,
                 Py_TYPE(value)->tp_name);
    return false;
  }
  return bind::arg_u64(value, name, out);
}

// The keys are the same eight that group_from_python reads, down to source and location in the
// inner dicts. A key renamed on one side has to be renamed on the other, or a group that was read
// could not be handed on to splice_sparklines. Returns a new reference, or nullptr when a Python
// call fails.
PyObject* groups_to_python(const std::vector<SparklineGroup>& groups) {
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  for (const SparklineGroup& g : groups) {
    Ref lines = Ref::steal(PyList_New(0));
    if (!lines) return nullptr;
    for (const Sparkline& s : g.sparklines) {
      Ref d = Ref::steal(PyDict_New());
      if (!d || !set(d.get(), "source", bind::to_py(s.source)) || !set(d.get(), "location", bind::to_py(s.location)) ||
          PyList_Append(lines.get(), d.get()) < 0)
        return nullptr;
    }
    Ref d = Ref::steal(PyDict_New());
    // The colours are None when unset, while the three flags are always real booleans and
    // display_empty_as is always converted, so a reader can tell a missing colour from an empty
    // one.
    if (!d || !set(d.get(), "kind", bind::to_py(sparkline_kind_text(g.kind))) ||
        !set(d.get(), "sparklines", std::move(lines)) || !set(d.get(), "color_series", opt_text(g.color_series)) ||
        !set(d.get(), "color_negative", opt_text(g.color_negative)) || !set(d.get(), "markers", bind::to_py(g.markers)) ||
        !set(d.get(), "high", bind::to_py(g.high)) || !set(d.get(), "low", bind::to_py(g.low)) ||
        !set(d.get(), "display_empty_as", bind::to_py(g.display_empty_as)) || PyList_Append(out.get(), d.get()) < 0)
      return nullptr;
  }
  return out.release();
}

PyObject* read_sparklines_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<2> a;
  if (!kReadSparklines.bind(args, nargs, kwnames, a.span())) return nullptr;
  std::string path;
  std::uint64_t index = 0;
  // The path is checked before the index, and both before the file is opened, so a wrong index
  // type never costs a read. The index counts from zero: 0 stands for sheet1.xml.
  if (!bind::arg_path(a[0], "path", path) || !arg_u64(a[1], "sheet_index", index)) return nullptr;
  std::string what_it_is;
  auto groups = on_file(path, what_it_is, [index](std::string_view zip) { return read_sheet_sparklines(zip, index); });
  if (!groups) return raise_file_error(std::move(groups).error(), std::move(what_it_is));
  return groups_to_python(*groups);
}

// Fills g from one dict and returns false with a Python exception set on failure. g may be partly
// filled by then, so the caller must drop it.
bool group_from_python(PyObject* item, SparklineGroup& g) {
  if (!PyDict_Check(item)) return value_error("sparkline group must be a dict"), false;
  Ref kind;
  if (!pyin::dict_item(item, "kind", kind)) return false;
  // That kind is present and is text is settled here, but its spelling is compared after the
  // sparklines are read. A group with a misspelt kind and a malformed sparkline is therefore
  // reported for the sparkline.
  if (!kind) return value_error("sparkline group missing 'kind'"), false;
  std::string kind_text;
  if (!bind::arg_str(kind.get(), "kind", kind_text)) return false;
  Ref lines;
  if (!pyin::dict_item(item, "sparklines", lines)) return false;
  // The key is optional: without it the group is kept with no sparklines. If it is given, it has
  // to be a list.
  if (lines) {
    if (!PyList_Check(lines.get())) return value_error("sparkline group 'sparklines' must be a list"), false;
    for (Py_ssize_t i = 0;; ++i) {
      Ref s = pyin::list_item(lines.get(), i);
      if (!s) break;
      if (!PyDict_Check(s.get())) return value_error("each sparkline must be a dict {source, location}"), false;
      std::optional<std::string> source, location;
      if (!pyin::dict_get_str(s.get(), "source", source) || !pyin::dict_get_str(s.get(), "location", location))
        return false;
      // A missing source or location is stored as an empty string and raises nothing, unlike the
      // required keys of a threaded comment.
      g.sparklines.push_back(Sparkline{source.value_or(std::string()), location.value_or(std::string())});
    }
  }
  // The match is exact and case-sensitive, so "Line" is refused. The message repeats the text that
  // was given.
  if (kind_text == "line")
    g.kind = SparklineKind::Line;
  else if (kind_text == "column")
    g.kind = SparklineKind::Column;
  else if (kind_text == "stacked")
    g.kind = SparklineKind::Stacked;
  else
    return value_error("sparkline kind must be 'line' | 'column' | 'stacked'; got " + kind_text), false;
  std::optional<bool> markers, high, low;
  std::optional<std::string> empty_as;
  if (!pyin::dict_get_str(item, "color_series", g.color_series) ||
      !pyin::dict_get_str(item, "color_negative", g.color_negative) || !pyin::dict_get_bool(item, "markers", markers) ||
      !pyin::dict_get_bool(item, "high", high) || !pyin::dict_get_bool(item, "low", low) ||
      !pyin::dict_get_str(item, "display_empty_as", empty_as))
    return false;
  // An absent flag means false, whatever default the struct carries.
  g.markers = markers.value_or(false);
  g.high = high.value_or(false);
  g.low = low.value_or(false);
  // Here an absent key leaves the struct's own default in place, so no second copy of that default
  // is needed in this function.
  if (empty_as) g.display_empty_as = std::move(*empty_as);
  return true;
}

PyObject* splice_sparklines_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<2> a;
  if (!kSpliceSparklines.bind(args, nargs, kwnames, a.span())) return nullptr;
  // A bytearray or memoryview is refused, not converted: the part is later read in place, which
  // relies on the buffer being immutable.
  if (!PyBytes_Check(a[0])) {
    PyErr_Format(PyExc_TypeError, "argument 'sheet_xml': '%s' object cannot be converted to 'PyBytes'",
                 Py_TYPE(a[0])->tp_name);
    return nullptr;
  }
  if (!PyList_Check(a[1])) return value_error("sparkline groups must be a list of dicts");
  std::vector<SparklineGroup> groups;
  for (Py_ssize_t i = 0;; ++i) {
    Ref item = pyin::list_item(a[1], i);
    if (!item) break;
    // A fresh group for each item keeps the sparklines and optional colours of one dict from
    // leaking into the next.
    SparklineGroup g;
    if (!group_from_python(item.get(), g)) return nullptr;
    groups.push_back(std::move(g));
  }
  // The caller's bytes are read in place, so the interpreter stays held: a
  // bytes object is immutable, and releasing would first need a private copy.
  const std::string_view part(PyBytes_AS_STRING(a[0]), static_cast<std::size_t>(PyBytes_GET_SIZE(a[0])));
  // The view stays valid through this call because the caller's argument keeps the bytes object
  // alive. No file is involved, so the error is raised without the description of a file that the
  // path-based entries add.
  auto spliced = splice_sparkline_groups(part, groups);
  if (!spliced) return pyerr::turbo_error_to_pyerr(std::move(spliced).error()).raise();
  // The result is copied into a new bytes object, and the sheet_xml passed in is left as it was.
  return bind::to_py_bytes(spliced->data(), spliced->size()).release();
}

}  // namespace

}  // namespace movir::inventory::py

// Each use needs a function called name##_body inside movir::inventory::py, because the Python
// name and the C++ body are both formed from the one argument. The static table entry has to
// outlive this provider, as its address is what gets returned.
#define MOVIR_INVENTORY_ENTRY(name, doc)                                                             \
  MOVIR_FUNCTION_PROVIDER(name) {                                                                    \
    static PyMethodDef def{#name, MOVIR_FASTCALL_ENTRY(movir::inventory::py::name##_body),      \
                           METH_FASTCALL | METH_KEYWORDS, doc};                                      \
    return &def;                                                                                     \
  }

// The parameter names in these texts are written by hand and must be kept equal to those in the
// Signature constants above, which are what the binding uses.
MOVIR_INVENTORY_ENTRY(read_threaded_comments,
                      "read_threaded_comments(path)\n--\n\n"
                      "Threaded comments and persons of a workbook: {\"comments\": [...], \"persons\": [...]}.")
MOVIR_INVENTORY_ENTRY(write_threaded_comments,
                      "write_threaded_comments(comments, persons)\n--\n\n"
                      "The bytes of one threaded-comments part and one persons part.")
MOVIR_INVENTORY_ENTRY(external_links,
                      "external_links(path)\n--\n\n"
                      "Every external book of a workbook: target, sheet names, defined names, cached cells.")
MOVIR_INVENTORY_ENTRY(read_sparklines,
                      "read_sparklines(path, sheet_index)\n--\n\n"
                      "The sparkline groups of the worksheet part sheet{sheet_index + 1}.xml.")
MOVIR_INVENTORY_ENTRY(splice_sparklines,
                      "splice_sparklines(sheet_xml, groups)\n--\n\n"
                      "Worksheet part bytes whose sparkline extension holds exactly `groups`.")
