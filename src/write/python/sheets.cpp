// The sheets list and keyword options of the write functions to the model.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "write/python/choices.h"
#include "write/python/input.h"
#include "write/python/keys.h"
#include "write/python/where.h"
#include "data/arrow_import.h"
#include "ooxml/a1ref.h"
#include "calc/hydrate.h"
#include "calc/refs.h"
#include "ooxml/limits.h"
#include "util/ascii.h"
#include "util/cancel.h"
#include "util/namefold.h"
#include "write/worksheet.h"

namespace movir::write::pyin {

using namespace movir::model;
using namespace movir::ooxml;

using bind::Ref;

namespace {

struct FeatureName {
  const char* name;
  WriteFeatures bit;
};
constexpr FeatureName kFeatureNames[] = {
    {"values", 0x1},     {"formulas", 0x2},       {"dims", 0x4},     {"sheet_meta", 0x4},    {"styles", 0x8},
    {"merges", 0x10},    {"hyperlinks", 0x20},    {"comments", 0x40}, {"tables", 0x80},      {"defined_names", 0x100},
    {"cf_dv", 0x200},    {"cond_format", 0x200},  {"validations", 0x200}, {"charts", 0x400}, {"props", 0x800},
    {"workbook_meta", 0x800}, {"images", 0x1000}, {"pivots", 0x2000}, {"core", 0x7},         {"all", 0x3FFF},
};

bool has_key(PyObject* d, const char* key, bool& out) {
  Ref v;
  if (!dict_item(d, key, v)) return false;
  out = static_cast<bool>(v);
  return true;
}

bool props_from_py(PyObject* v, DocProps& p) {
  Step in_props("props");
  if (!PyDict_Check(v)) return value_error("props must be a dict");
  if (!warn_unknown_keys(v, Keys::Props)) return false;
  p = DocProps{};
  if (!dict_get_str(v, "title", p.title) || !dict_get_str(v, "creator", p.creator) ||
      !dict_get_str(v, "description", p.description) || !dict_get_str(v, "subject", p.subject) ||
      !dict_get_str(v, "last_modified_by", p.last_modified_by) || !dict_get_str(v, "company", p.company))
    return false;
  Ref custom;
  if (!dict_item(v, "custom", custom)) return false;
  if (!custom) return true;
  if (PyDict_Check(custom.get())) {
    Ref items = Ref::steal(PyDict_Items(custom.get()));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      CustomProperty c;
      if (!conv_str(PyTuple_GET_ITEM(pair, 0), "name", c.name) || !conv_str(PyTuple_GET_ITEM(pair, 1), "value", c.value))
        return false;
      p.custom.push_back(std::move(c));
    }
  } else if (PyList_Check(custom.get())) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(custom.get()); ++i) {
      Ref item = list_item(custom.get(), i);
      if (!item) break;
      if (!PyDict_Check(item.get())) return value_error("custom prop must be dict with name/value");
      if (!warn_unknown_keys(item.get(), Keys::CustomProp)) return false;
      Ref name, value;
      if (!dict_item(item.get(), "name", name)) return false;
      if (!name) return value_error("custom prop name");
      if (!dict_item(item.get(), "value", value)) return false;
      if (!value) return value_error("custom prop value");
      CustomProperty c;
      if (!conv_str(name.get(), "name", c.name) || !conv_str(value.get(), "value", c.value)) return false;
      p.custom.push_back(std::move(c));
    }
  }
  return true;
}

bool defined_names_from_py(PyObject* v, std::vector<DefinedNameSpec>& out) {
  if (!PyList_Check(v)) return value_error("defined_names must be a list");
  out.clear();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("defined_names", i);
    if (!PyDict_Check(item.get())) return value_error("defined name must be a dict");
    if (!warn_unknown_keys(item.get(), Keys::DefinedName)) return false;
    DefinedNameSpec d;
    if (!dict_require_str(item.get(), "name", "defined name requires name", d.name)) return false;
    Ref value;
    const char* key = nullptr;
    if (!dict_item(item.get(), "value", value)) return false;
    key = "value";
    if (!value) {
      if (!dict_item(item.get(), "attr_text", value)) return false;
      key = "attr_text";
    }
    if (!value) return value_error("defined name requires value");
    if (!conv_str(value.get(), key, d.value)) return false;
    std::optional<bool> hidden;
    if (!dict_get_u32(item.get(), "local_sheet_id", d.local_sheet) || !dict_get_bool(item.get(), "hidden", hidden))
      return false;
    d.hidden = hidden.value_or(false);
    out.push_back(std::move(d));
  }
  return true;
}

bool external_links_from_py(PyObject* v, std::vector<ExternalLinkSpec>& out) {
  if (!PyList_Check(v)) return value_error("external_links must be a list of targets or dicts");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    std::string target;
    if (PyUnicode_Check(item.get())) {
      if (!conv_str(item.get(), "target", target)) return false;
    } else if (PyDict_Check(item.get())) {
      if (!warn_unknown_keys(item.get(), Keys::ExternalLink)) return false;
      Ref t;
      if (!dict_item(item.get(), "target", t)) return false;
      if (!t) return value_error("external_link needs target");
      if (!conv_str(t.get(), "target", target)) return false;
    } else {
      continue;
    }
    out.push_back({std::move(target)});
  }
  return true;
}

// A 2-D C-contiguous float32/float64 array, read through its array interface.
// Returns false with an error set; `is_grid` false when the object does not qualify.
bool grid_from_array(std::string name, PyObject* obj, std::optional<DenseGrid>& out) {
  out.reset();
  Ref iface = Ref::steal(PyObject_GetAttrString(obj, "__array_interface__"));
  if (!iface) {
    PyErr_Clear();
    return true;
  }
  if (!PyDict_Check(iface.get())) return true;
  Ref shape, typestr, data, strides;
  if (!dict_item(iface.get(), "shape", shape) || !dict_item(iface.get(), "typestr", typestr) ||
      !dict_item(iface.get(), "data", data) || !dict_item(iface.get(), "strides", strides))
    return false;
  if (!shape || !typestr || !data || !PyTuple_Check(shape.get()) || !PyUnicode_Check(typestr.get()) ||
      !PyTuple_Check(data.get()) || (strides && strides.get() != Py_None) || PyTuple_GET_SIZE(shape.get()) != 2 ||
      PyTuple_GET_SIZE(data.get()) < 1)
    return true;
  const unsigned long long rows = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(shape.get(), 0));
  if (PyErr_Occurred()) return false;
  const unsigned long long cols = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(shape.get(), 1));
  if (PyErr_Occurred()) return false;
  const unsigned long long address = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(data.get(), 0));
  if (PyErr_Occurred()) return false;
  std::string type;
  if (!conv_str(typestr.get(), "typestr", type)) return false;
  if (address == 0 || type.size() < 2) return true;
  if (cols != 0 && rows > std::numeric_limits<std::uint64_t>::max() / cols) return true;
  const std::string tail = type.substr(type.size() - 2);
  if (tail != "f8" && tail != "f4") return true;
  // The sheet holds at most this many values; a larger array is refused
  // rather than copied into a grid the writer would cut.
  if (rows > static_cast<unsigned long long>(kMaxRows) || cols > static_cast<unsigned long long>(kMaxCols)) return true;
  // The values are read through the buffer protocol, which the array itself
  // vouches for, never from the address an interface dict claims: any object
  // can offer such a dict.
  Py_buffer view;
  if (PyObject_GetBuffer(obj, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_ND) != 0) {
    PyErr_Clear();
    return true;
  }
  struct Release {
    Py_buffer* v;
    ~Release() { PyBuffer_Release(v); }
  } release{&view};
  const std::size_t item = tail == "f8" ? sizeof(double) : sizeof(float);
  std::string_view format = view.format ? view.format : "B";
  if (!format.empty() && (format.front() == '<' || format.front() == '=' || format.front() == '@'))
    format.remove_prefix(1);
  const std::size_t n = static_cast<std::size_t>(rows * cols);
  if (view.ndim != 2 || !view.shape || static_cast<unsigned long long>(view.shape[0]) != rows ||
      static_cast<unsigned long long>(view.shape[1]) != cols || static_cast<std::size_t>(view.itemsize) != item ||
      format != (item == sizeof(double) ? "d" : "f") || static_cast<std::size_t>(view.len) != n * item)
    return true;
  auto values = std::make_shared<std::vector<double>>(n);
  if (item == sizeof(double)) {
    std::memcpy(values->data(), view.buf, n * sizeof(double));
  } else {
    // A contiguous array need not be aligned (np.frombuffer with an offset).
    const auto* src = static_cast<const unsigned char*>(view.buf);
    for (std::size_t i = 0; i < n; ++i) {
      float f;
      std::memcpy(&f, src + i * sizeof(float), sizeof(float));
      (*values)[i] = static_cast<double>(f);
    }
  }
  out = DenseGrid{std::move(name), std::move(values), static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols)};
  return true;
}

// Cells of one value: stored unless empty without style. The cell is made in
// its place in the row; the common values (None, bool, float, int, short
// enough str of the exact types) are read there directly, in one pass and
// without a temporary, everything else through the general conversion.
bool store_cell(PyObject* value, std::uint32_t column, bool& styles, bool date1904, std::vector<CellModel>& cells) {
  if (value == Py_None) return true;
  CellModel& cell = cells.emplace_back();
  cell.column = column;
  CellValue& v = cell.value;
  if (PyFloat_CheckExact(value)) {
    v.kind = CellValue::Kind::Number;
    v.number = PyFloat_AS_DOUBLE(value);
    return true;
  }
  if (PyUnicode_CheckExact(value)) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(value, &n);
    // Error literals and texts past the cell limit take the general road, as
    // does a text with lone surrogates (no UTF-8 form).
    if (p && static_cast<std::size_t>(n) <= kMaxCellChars && (n == 0 || p[0] != '#')) {
      v.kind = CellValue::Kind::Text;
      v.text.assign(p, static_cast<std::size_t>(n));
      return true;
    }
    if (!p) PyErr_Clear();
  } else if (PyBool_Check(value)) {
    v.kind = CellValue::Kind::Bool;
    v.boolean = value == Py_True;
    return true;
  } else if (PyLong_CheckExact(value)) {
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (!overflow && !(x == -1 && PyErr_Occurred())) {
      v.kind = CellValue::Kind::Number;
      v.number = static_cast<double>(x);
      return true;
    }
    PyErr_Clear();
  }
  if (!py_to_cell_value(value, &styles, date1904, v)) {
    cells.pop_back();
    return false;
  }
  std::optional<StyleSpec> style;
  if (PyDict_Check(value) && !cell_style_of(value, style)) {
    cells.pop_back();
    return false;
  }
  if (v.kind == CellValue::Kind::Empty && !style) {
    cells.pop_back();
    return true;
  }
  if (style) {
    cell.style_spec = std::move(*style);
    styles = true;
  }
  return true;
}

// How a table column came in through the Arrow C interfaces.
enum class Import { Done, NotOffered, Failed };

// Takes the struct out of a capsule, leaving the capsule a released struct so
// that its destructor does not release what is now ours.
template <class S>
S* capsule_struct(PyObject* cap, const char* name) {
  if (!PyCapsule_IsValid(cap, name)) {
    PyErr_Format(PyExc_TypeError, "expected a PyCapsule named \"%s\"", name);
    return nullptr;
  }
  return static_cast<S*>(PyCapsule_GetPointer(cap, name));
}

// Imports one column object: `__arrow_c_array__` (one array) first, else
// `__arrow_c_stream__` (the chunks of a chunked array).
Import import_column(PyObject* col, std::uint32_t index, std::optional<arrow::ImportedColumn>& out) {
  auto malformed = [&](const std::string& why) {
    PyErr_Format(PyExc_ValueError, "arrow column %u is malformed: %s", index, why.c_str());
    return Import::Failed;
  };
  int has = PyObject_HasAttrString(col, "__arrow_c_array__");
  if (has) {
    Ref pair = Ref::steal(PyObject_CallMethod(col, "__arrow_c_array__", nullptr));
    if (!pair) return Import::Failed;
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
      PyErr_SetString(PyExc_TypeError, "__arrow_c_array__ must return a (schema, array) tuple of capsules");
      return Import::Failed;
    }
    auto* schema = capsule_struct<ArrowSchema>(PyTuple_GET_ITEM(pair.get(), 0), "arrow_schema");
    if (!schema) return Import::Failed;
    auto* array = capsule_struct<ArrowArray>(PyTuple_GET_ITEM(pair.get(), 1), "arrow_array");
    if (!array) return Import::Failed;
    auto r = arrow::import_array(schema, array);
    if (!r) return malformed(r.error());
    out = std::move(*r);
    return Import::Done;
  }
  has = PyObject_HasAttrString(col, "__arrow_c_stream__");
  if (has) {
    Ref cap = Ref::steal(PyObject_CallMethod(col, "__arrow_c_stream__", nullptr));
    if (!cap) return Import::Failed;
    auto* stream = capsule_struct<ArrowArrayStream>(cap.get(), "arrow_array_stream");
    if (!stream) return Import::Failed;
    auto r = arrow::import_stream(stream);
    if (!r) return malformed(r.error());
    out = std::move(*r);
    return Import::Done;
  }
  return Import::NotOffered;
}

// The cell of one valid entry of an imported column; false when it gives none.
bool imported_cell(const arrow::ImportedType& t, const arrow::ImportedChunk& c, std::int64_t i, bool date1904,
                   CellValue& out) {
  ArrowEntry e;
  if (!arrow_entry(t, c, i, date1904, e)) return false;
  switch (e.kind) {
    case ArrowEntry::Kind::Number: out = CellValue::num(e.number); break;
    case ArrowEntry::Kind::DateTime: out = CellValue::date_time(e.number); break;
    case ArrowEntry::Kind::Bool: out = CellValue::boolean_value(e.boolean); break;
    case ArrowEntry::Kind::Text: out = CellValue::str(std::string(e.text)); break;
  }
  return true;
}

// A column of a table as it is read: imported buffers, or a Python list.
struct TableColumn {
  std::optional<arrow::ImportedColumn> arrow;
  Ref list;
  std::size_t chunk = 0;        // cursor of the arrow road: the chunk holding the next row
  std::int64_t chunk_start = 0;  // its first row
};

// A table whose columns all imported with types read from the buffers, not yet
// converted: its rows are numbered from `first_row`.
struct HeldTable {
  std::vector<arrow::ImportedColumn> columns;
  std::uint32_t rows = 0, first_row = 0;
};

// The list of a column through to_pylist (or combine_chunks, then to_pylist).
bool column_pylist(PyObject* col, Ref& list) {
  if (PyObject_HasAttrString(col, "to_pylist")) {
    list = Ref::steal(PyObject_CallMethod(col, "to_pylist", nullptr));
  } else if (PyObject_HasAttrString(col, "combine_chunks")) {
    Ref combined = Ref::steal(PyObject_CallMethod(col, "combine_chunks", nullptr));
    if (!combined) return false;
    list = Ref::steal(PyObject_CallMethod(combined.get(), "to_pylist", nullptr));
  } else {
    return value_error("arrow column missing to_pylist; pass plain Python lists instead");
  }
  if (!list) return false;
  if (!PyList_Check(list.get())) return value_error("to_pylist did not return a list");
  return true;
}

// Rows of a table whose columns all imported, numbered from `first_row`.
// Columns of types not read directly come as lists; every other value is read
// from the buffers. A column shorter than the table gives no cell past its end.
bool table_rows(SheetModel& sheet, std::vector<TableColumn>& cols, std::uint32_t nrows, std::uint32_t first_row,
                bool date1904, bool& styles) {
  bool any_list = false;
  for (const TableColumn& c : cols) any_list = any_list || !c.arrow;
  bool dates = false;
  bool list_styles = false;
  // Lengths, in characters, of the texts cut to the cell limit: warned of
  // once the interpreter is back, as a text from a list is.
  std::vector<std::size_t> cut;
  auto build = [&]() -> bool {
    cancel::Every look(4096);
    for (std::uint32_t r = 0; r < nrows; ++r) {
      look.step();
      RowModel row;
      row.row = first_row + r;
      for (std::size_t j = 0; j < cols.size(); ++j) {
        TableColumn& c = cols[j];
        const auto column = static_cast<std::uint32_t>(j + 1);
        if (!c.arrow) {
          if (static_cast<Py_ssize_t>(r) >= PyList_GET_SIZE(c.list.get())) continue;
          Ref item = list_item(c.list.get(), r);
          if (!item) continue;
          if (!store_cell(item.get(), column, list_styles, date1904, row.cells)) return false;
          continue;
        }
        const auto& chunks = c.arrow->chunks();
        while (c.chunk < chunks.size() && r >= c.chunk_start + chunks[c.chunk].length) {
          c.chunk_start += chunks[c.chunk].length;
          ++c.chunk;
        }
        if (c.chunk >= chunks.size()) continue;
        const arrow::ImportedChunk& ch = chunks[c.chunk];
        const std::int64_t i = static_cast<std::int64_t>(r) - c.chunk_start;
        if (!arrow::imported_valid(ch, i)) continue;
        CellModel cell;
        if (!imported_cell(c.arrow->type(), ch, i, date1904, cell.value)) continue;
        dates = dates || cell.value.kind == CellValue::Kind::DateTime;
        if (cell.value.kind == CellValue::Kind::Text && cell.value.text.size() > kMaxCellChars) {
          std::string& text = cell.value.text;
          const std::size_t kept = truncate_cell_text(text).size();
          if (kept < text.size()) {
            cut.push_back(static_cast<std::size_t>(
                std::count_if(text.begin(), text.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; })));
            text.resize(kept);
          }
        }
        cell.column = column;
        row.cells.push_back(std::move(cell));
      }
      if (!row.cells.empty()) sheet.rows.push_back(std::move(row));
    }
    return true;
  };
  bool ok;
  if (any_list) {
    ok = build();
  } else {
    // Nothing here touches a Python object.
    ok = bind::detached(build);
  }
  if (!ok) return false;
  for (std::size_t chars : cut)
    if (!warn_cut_text(chars)) return false;
  // A date or date-time cell needs a number format from the styles part.
  if (list_styles || dates) styles = true;
  return true;
}

// A held table converted at once, as table_rows converts it.
bool held_table_rows(SheetModel& sheet, HeldTable&& held, bool date1904, bool& styles) {
  std::vector<TableColumn> table(held.columns.size());
  for (std::size_t i = 0; i < table.size(); ++i) table[i].arrow = std::move(held.columns[i]);
  return table_rows(sheet, table, held.rows, held.first_row, date1904, styles);
}

// The rows of column data start below `above` rows of the sheet's own
// `rows`; together they must fit the sheet.
bool fits_below(std::uint64_t above, std::uint64_t nrows) {
  if (above + nrows <= kMaxRows) return true;
  return value_errorf("'rows' (%llu rows) and the column data written below them (%llu rows) make %llu rows, "
               "exceeding Excel's limit of 1048576",
               static_cast<unsigned long long>(above), static_cast<unsigned long long>(nrows),
               static_cast<unsigned long long>(above + nrows));
}

// Column data: a list of column sequences, or a table-like object whose
// columns are read through Python lists. Its first row goes below the first
// `above` rows of the sheet (the rows given beside it). With `hold`, a table
// whose every column reads from its buffers is left there, unconverted, for
// the caller to feed.
bool column_data_to_rows(SheetModel& sheet, PyObject* value, std::uint32_t above, bool date1904, bool& styles,
                         std::optional<HeldTable>* hold = nullptr) {
  int has_num = PyObject_HasAttrString(value, "num_columns");
  int has_col = has_num ? PyObject_HasAttrString(value, "column") : 0;
  std::vector<Ref> columns;
  Py_ssize_t nrows = 0;
  if (has_num && has_col) {
    Ref nc = Ref::steal(PyObject_GetAttrString(value, "num_columns"));
    if (!nc) return false;
    std::uint32_t ncols = 0, nr = 0;
    if (!conv_u32(nc.get(), "num_columns", ncols)) return false;
    Ref rowsobj = Ref::steal(PyObject_GetAttrString(value, "num_rows"));
    if (!rowsobj || !conv_u32(rowsobj.get(), "num_rows", nr)) return false;
    if (ncols == 0 || nr == 0) return true;
    if (ncols > kMaxCols) {
      return value_errorf("column count %u exceeds Excel limit of 16384", ncols);
    }
    if (nr > kMaxRows) {
      return value_errorf("row count %u exceeds Excel limit of 1048576", nr);
    }
    if (!fits_below(above, nr)) return false;
    // The direct road: every column imported through the Arrow C interfaces,
    // its values read from the buffers without a Python object each.
    {
      std::vector<TableColumn> table(ncols);
      std::vector<Ref> objects(ncols);
      bool all = true;
      for (std::uint32_t i = 0; i < ncols && all; ++i) {
        // A column of a table from another library may be built only when
        // asked for: a stop is looked for between columns.
        cancel::checkpoint();
        objects[i] = Ref::steal(PyObject_CallMethod(value, "column", "I", i));
        if (!objects[i]) return false;
        switch (import_column(objects[i].get(), i, table[i].arrow)) {
          case Import::Failed: return false;
          case Import::NotOffered: all = false; break;
          case Import::Done: break;
        }
      }
      if (all) {
        const bool direct = std::all_of(table.begin(), table.end(), [](const TableColumn& c) {
          return c.arrow->type().id != arrow::ImportType::Other;
        });
        if (direct && hold) {
          HeldTable& held = hold->emplace();
          held.rows = nr;
          held.first_row = above + 1;
          for (TableColumn& c : table) held.columns.push_back(std::move(*c.arrow));
          return true;
        }
        for (std::uint32_t i = 0; i < ncols; ++i) {
          if (table[i].arrow->type().id != arrow::ImportType::Other) continue;
          cancel::checkpoint();
          // A type not read here goes through Python alone.
          table[i].arrow.reset();
          if (!column_pylist(objects[i].get(), table[i].list)) return false;
        }
        return table_rows(sheet, table, nr, above + 1, date1904, styles);
      }
    }
    for (std::uint32_t i = 0; i < ncols; ++i) {
      cancel::checkpoint();
      Ref col = Ref::steal(PyObject_CallMethod(value, "column", "I", i));
      if (!col) return false;
      Ref list;
      if (!column_pylist(col.get(), list)) return false;
      columns.push_back(std::move(list));
    }
    nrows = nr;
  } else {
    if (PyErr_Occurred()) return false;
    if (!PyList_Check(value)) return value_error("columns must be a list of column sequences, or a pyarrow Table/RecordBatch");
    const Py_ssize_t n = PyList_GET_SIZE(value);
    if (n == 0) return true;
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref col = list_item(value, i);
      if (!col) break;
      if (PyUnicode_Check(col.get()) || PyBytes_Check(col.get())) {
        PyErr_Format(PyExc_ValueError,
                     "columns[%zd] is a %s; 'columns' takes columnar DATA (a list of column arrays), not header names. "
                     "A str would be consumed character-by-character. Pass headers as the first entry of 'rows', or "
                     "wrap this column in a list.",
                     i, PyUnicode_Check(col.get()) ? "str" : "bytes");
        return false;
      }
      columns.push_back(std::move(col));
    }
    nrows = PyObject_Length(columns[0].get());
    if (nrows < 0) return false;
    for (const Ref& c : columns) {
      Py_ssize_t len = PyObject_Length(c.get());
      if (len < 0) return false;
      if (len != nrows) return value_error("all columns must have the same length");
    }
    if (static_cast<Py_ssize_t>(columns.size()) > kMaxCols) {
      return value_errorf("column count %zu exceeds Excel limit of 16384", columns.size());
    }
    if (nrows > kMaxRows) {
      return value_errorf("row count %zd exceeds Excel limit of 1048576", nrows);
    }
    if (!fits_below(above, static_cast<std::uint64_t>(nrows))) return false;
  }
  cancel::Every look(4096);
  for (Py_ssize_t r = 0; r < nrows; ++r) {
    look.step();
    RowModel row;
    row.row = static_cast<std::uint32_t>(above + r + 1);
    for (std::size_t j = 0; j < columns.size(); ++j) {
      Ref item = PyList_Check(columns[j].get()) ? list_item(columns[j].get(), r)
                                                : Ref::steal(PySequence_GetItem(columns[j].get(), r));
      if (!item) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_IndexError, "list index out of range");
        return false;
      }
      if (!store_cell(item.get(), static_cast<std::uint32_t>(j + 1), styles, date1904, row.cells)) return false;
    }
    if (!row.cells.empty()) sheet.rows.push_back(std::move(row));
  }
  return true;
}

// `limit`, when not negative, reads at most that many rows: the rows that
// column data was placed below, should the list have grown since.
bool rows_from_py(SheetModel& sheet, PyObject* rows, bool date1904, bool& styles, Py_ssize_t limit = -1) {
  if (!PyList_Check(rows)) return value_error("rows must be a list of row sequences");
  Py_ssize_t n = PyList_GET_SIZE(rows);
  if (n > kMaxRows) {
    return value_errorf("row count %zd exceeds Excel limit of 1048576", n);
  }
  if (limit >= 0 && n > limit) n = limit;
  sheet.rows.reserve(sheet.rows.size() + static_cast<std::size_t>(n));
  cancel::Every look(4096);
  for (Py_ssize_t i = 0; i < n; ++i) {
    look.step();
    Ref row = list_item(rows, i);
    if (!row) break;
    if (!PyList_Check(row.get())) return value_error("each row must be a list of cell values");
    const Py_ssize_t m = PyList_GET_SIZE(row.get());
    if (m > kMaxCols) {
      return value_errorf("rows[%zd] has %zd cells, exceeding Excel's column limit of 16384", i, m);
    }
    RowModel r;
    r.row = static_cast<std::uint32_t>(i + 1);
    r.cells.reserve(static_cast<std::size_t>(m));
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(row.get()) && j < kMaxCols; ++j) {
      Ref cell = list_item(row.get(), j);
      if (!cell) break;
      if (!store_cell(cell.get(), static_cast<std::uint32_t>(j + 1), styles, date1904, r.cells)) return false;
    }
    if (!r.cells.empty()) sheet.rows.push_back(std::move(r));
  }
  return true;
}

// One row_dims item as it applies to its row.
struct RowDim {
  std::uint32_t row = 0;
  std::optional<double> height;
  bool hidden = false;
};

// Applies the items as if one by one in list order (a later item for a row
// replaces the earlier one's height and flag), merged into the sorted rows in
// one pass: one insertion each is quadratic for items in no particular order.
void apply_row_dims(std::vector<RowModel>& rows, std::vector<RowDim>&& dims) {
  if (dims.empty()) return;
  std::stable_sort(dims.begin(), dims.end(), [](const RowDim& a, const RowDim& b) { return a.row < b.row; });
  std::vector<RowModel> out;
  out.reserve(rows.size() + dims.size());
  std::size_t i = 0;
  for (std::size_t j = 0; j < dims.size(); ++j) {
    if (j + 1 < dims.size() && dims[j + 1].row == dims[j].row) continue;  // the last item for the row wins
    const RowDim& d = dims[j];
    while (i < rows.size() && rows[i].row < d.row) out.push_back(std::move(rows[i++]));
    if (i < rows.size() && rows[i].row == d.row) {
      out.push_back(std::move(rows[i++]));
    } else {
      out.emplace_back();
      out.back().row = d.row;
    }
    RowModel& target = out.back();
    target.height = d.height;
    target.custom_height = d.height.has_value();
    target.hidden = d.hidden;
  }
  while (i < rows.size()) out.push_back(std::move(rows[i++]));
  rows = std::move(out);
}

// The optional "style" dict of a row or column dimension item.
bool optional_style(PyObject* item, std::optional<StyleSpec>& spec) {
  Ref style;
  if (!dict_item(item, "style", style)) return false;
  if (!style || style.get() == Py_None) return true;
  Step in_style("style");
  StyleSpec s;
  if (!style_spec_from_dict(style.get(), s)) return false;
  spec = std::move(s);
  return true;
}

bool row_dims_from_py(SheetModel& sheet, PyObject* v) {
  if (!PyList_Check(v)) return value_error("row_dims must be a list of dicts {row, height?, hidden?}");
  std::vector<RowDim> dims;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("row_dims", i);
    if (!PyDict_Check(item.get())) return value_error("row_dims items must be dicts");
    if (!warn_unknown_keys(item.get(), Keys::RowDim)) return false;
    Ref row, row_idx, v;
    if (!dict_item(item.get(), "row", row)) return false;
    std::uint32_t number = 0;
    if (row) {
      if (!conv_u32(row.get(), "row", number)) return false;
    } else {
      if (!dict_item(item.get(), "row_idx", row_idx)) return false;
      if (!row_idx) return value_error("row_dim needs row or row_idx");
      if (!conv_u32(row_idx.get(), "row_idx", number)) return false;
      if (number >= kMaxRows) {
        return value_error("row_dim row " + std::to_string(std::uint64_t{number} + 1) +
                           " is outside the sheet (1 to 1048576)");
      }
      number += 1;
    }
    // A <row> outside the sheet makes spreadsheet applications refuse or
    // repair the whole file.
    if (number == 0 || number > kMaxRows) {
      return value_error("row_dim row " + std::to_string(number) + " is outside the sheet (1 to 1048576)");
    }
    std::optional<double> height;
    std::optional<bool> hidden;
    if (!dict_item(item.get(), "height", v)) return false;
    if (v && !conv_size(v.get(), "height", height.emplace())) return false;
    if (!dict_get_bool(item.get(), "hidden", hidden)) return false;
    std::optional<StyleSpec> spec;
    if (!optional_style(item.get(), spec)) return false;
    dims.push_back({number, height, hidden.value_or(false)});
    if (spec) sheet.row_style_requests.push_back({number, std::move(*spec)});
  }
  // The rows are in ascending order here; new rows go to their sorted places
  // so that later placements by bisection find every row.
  apply_row_dims(sheet.rows, std::move(dims));
  return true;
}

bool col_dims_from_py(SheetModel& sheet, PyObject* v) {
  if (!PyList_Check(v)) return value_error("col_dims must be a list of dicts {min, max, width?, hidden?}");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("col_dims", i);
    if (!PyDict_Check(item.get())) return value_error("col_dims items must be dicts");
    if (!warn_unknown_keys(item.get(), Keys::ColDim)) return false;
    Ref first;
    const char* key = nullptr;
    if (!dict_first(item.get(), {"min", "col"}, first, &key)) return false;
    if (!first) return value_error("col_dim needs min or col");
    ColumnDimSpec c;
    if (!conv_u32(first.get(), key, c.min)) return false;
    std::optional<std::uint32_t> max;
    std::optional<bool> hidden;
    Ref width;
    if (!dict_get_u32(item.get(), "max", max) || !dict_item(item.get(), "width", width)) return false;
    if (width && !conv_size(width.get(), "width", c.width.emplace())) return false;
    if (!dict_get_bool(item.get(), "hidden", hidden)) return false;
    c.max = max.value_or(c.min);
    for (std::uint32_t column : {c.min, c.max}) {
      if (column == 0 || column > kMaxCols) {
        return value_error("col_dim column " + std::to_string(column) + " is outside the sheet (1 to 16384)");
      }
    }
    // Columns from a later one back to an earlier one are no range a reader keeps.
    if (c.max < c.min)
      return named_value_error(item_key("max") + " " + std::to_string(c.max) + of_sheet() + " is less than " + key +
                               " " + std::to_string(c.min));
    c.hidden = hidden.value_or(false);
    std::optional<StyleSpec> spec;
    if (!optional_style(item.get(), spec)) return false;
    sheet.col_dims.push_back(c);
    if (spec) sheet.col_style_requests.push_back({sheet.col_dims.size() - 1, std::move(*spec)});
  }
  return true;
}

void apply_style_palette(std::vector<RowModel>& rows, const std::vector<StyleSpec>& palette) {
  if (palette.empty()) return;
  std::size_t k = 0;
  for (RowModel& r : rows)
    for (CellModel& c : r.cells) c.style_spec = palette[k++ % palette.size()];
}

// Stable by row number; rows already in order cost one pass.
void sort_rows(std::vector<RowModel>& rows) {
  auto less = [](const RowModel& a, const RowModel& b) { return a.row < b.row; };
  if (!std::is_sorted(rows.begin(), rows.end(), less)) std::stable_sort(rows.begin(), rows.end(), less);
}

bool parse_visibility(const std::string& t, std::uint8_t& out) {
  if (t == "visible") out = 0;
  else if (t == "hidden") out = 1;
  else if (t == "veryHidden" || t == "veryhidden") out = 2;
  else return false;
  return true;
}

// Whether the dict holds a key whose conversion places cells or styles among
// the rows, or reads them: such a sheet's rows are converted at once. Column
// data counts among them unless `beside_columns` (the question is then
// whether anything besides the rows and the column data does).
bool keys_touching_rows(PyObject* d, bool& out, bool beside_columns = false) {
  static constexpr const char* kColumnKeys[] = {"columns", "data", "table"};
  static constexpr const char* kOtherKeys[] = {"formulas",      "row_dims", "cell_styles", "styles",
                                               "style_palette", "tables",   "pivots"};
  out = false;
  // A failed lookup leaves `out` false: returning it is then the failure.
  if (!beside_columns)
    for (const char* k : kColumnKeys)
      if (!has_key(d, k, out) || out) return out;
  for (const char* k : kOtherKeys)
    if (!has_key(d, k, out) || out) return out;
  return true;
}

// One sheet given as a dict. `can_feed`: its rows may be taken while the
// sheet is written.
bool dict_sheet(PyObject* d, const WriteOptions& opt, bool can_feed, WorkbookModel& model) {
  // A key no reader takes would leave the sheet without what it meant (a
  // misspelt "rows" writes an empty sheet): it stays ignored, with a warning.
  if (!warn_unknown_keys(d, Keys::Sheet)) return false;
  Ref v;
  if (!dict_item(d, "named_styles", v)) return false;
  if (v && v.get() != Py_None) {
    if (!named_styles_from_py(v.get(), model.named_styles)) return false;
    model.styles_requested = true;
  }
  std::optional<std::string> name;
  if (!dict_get_str(d, "name", name)) return false;
  SheetModel sheet = new_sheet_model(name.value_or("Sheet"));
  DropRowsOnExit drop(sheet);
  InSheet in_sheet(sheet.name);
  const char* key = nullptr;
  if (!dict_first(d, {"visibility", "state"}, v, &key)) return false;
  if (v) {
    std::string t;
    if (!conv_str(v.get(), key, t)) return false;
    if (!parse_visibility(t, sheet.visibility))
      return value_error("visibility must be visible|hidden|veryHidden; got " + bind::quoted(t));
  }
  bool styles = false;
  // Rows given beside column data come first and the column data below them,
  // so that a header row in "rows" over columns of data reads as meant and
  // neither overwrites a value of the other.
  Ref rows;
  if (!dict_item(d, "rows", rows)) return false;
  if (rows && rows.get() == Py_None) rows = Ref();
  Ref columns;
  if (!dict_first(d, {"columns", "data", "table"}, columns)) return false;
  if (columns && columns.get() == Py_None) columns = Ref();
  const Py_ssize_t above = columns && rows && PyList_Check(rows.get()) ? PyList_GET_SIZE(rows.get()) : 0;
  // A table read from its buffers, with perhaps rows above it, is taken while
  // the sheet is written as rows are, when no other key of the dict reads or
  // adds to the cells.
  std::optional<HeldTable> table;
  if (columns) {
    if (above > kMaxRows) {
      return value_errorf("row count %zd exceeds Excel limit of 1048576", above);
    }
    bool other = true;
    if (can_feed && !keys_touching_rows(d, other, true)) return false;
    if (!column_data_to_rows(sheet, columns.get(), static_cast<std::uint32_t>(above), opt.date1904, styles,
                             other ? nullptr : &table))
      return false;
  }
  if (rows) {
    // Rows that no other key of the dict reads or adds to are taken while the
    // sheet is written, when their values allow (see feed_rows).
    bool fed = false;
    if (can_feed && !columns) {
      bool other = false;
      if (!keys_touching_rows(d, other)) return false;
      if (!other && !feed_rows(sheet, rows.get(), opt.date1904, styles, fed)) return false;
    } else if (table && PyList_Check(rows.get()) && PyList_GET_SIZE(rows.get()) == above) {
      if (!feed_rows(sheet, rows.get(), opt.date1904, styles, fed)) return false;
    }
    if (!fed && table) {
      // Rows converted at once take the table with them, in the model it
      // would have gone into first.
      if (!held_table_rows(sheet, std::move(*table), opt.date1904, styles)) return false;
      table.reset();
    }
    if (!fed && !rows_from_py(sheet, rows.get(), opt.date1904, styles, columns ? above : -1)) return false;
  }
  if (table && !feed_table(sheet, std::move(table->columns), table->rows, table->first_row, opt.date1904, styles))
    return false;
  // Rows were added in two runs; order them before formulas and styles are
  // placed by bisection.
  sort_rows(sheet.rows);
  {
    std::vector<RowModel> storage;
    const auto& ordered = ordered_rows(sheet.rows, storage);
    if (&ordered != &sheet.rows) sheet.rows = std::move(storage);
  }
  if (!dict_item(d, "formulas", v)) return false;
  if (v && !formulas_to_model(sheet, v.get(), opt.emit_cached_values)) return false;
  if (!dict_item(d, "row_dims", v)) return false;
  if (v && !row_dims_from_py(sheet, v.get())) return false;
  if (!dict_item(d, "col_dims", v)) return false;
  if (v && !col_dims_from_py(sheet, v.get())) return false;
  if (!dict_first(d, {"freeze_panes", "freeze_cell"}, v, &key)) return false;
  if (v && v.get() != Py_None) {
    std::string t;
    if (!conv_str(v.get(), key, t)) return false;
    auto cell = ooxml::parse_cell_ref_strict(t);
    if (!cell)
      return named_value_error(std::string(key) + " " + bind::quoted(t) + " of sheet " + bind::quoted(sheet.name) +
                         " is not a cell reference like \"B2\"");
    sheet.freeze_cell = ooxml::format_cell_a1(cell->row - 1, cell->col - 1);
  }
  if (!dict_first(d, {"cell_styles", "styles"}, v)) return false;
  if (v && v.get() != Py_None) {
    if (!cell_styles_from_py(sheet, v.get())) return false;
    styles = true;
  }
  if (!dict_item(d, "style_palette", v)) return false;
  if (v && v.get() != Py_None) {
    if (!PyList_Check(v.get())) return value_error("style_palette must be a list of style dicts");
    std::vector<StyleSpec> palette;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v.get()); ++i) {
      Ref item = list_item(v.get(), i);
      if (!item) break;
      Step in_item("style_palette", i);
      StyleSpec s;
      if (!style_spec_from_dict(item.get(), s)) return false;
      palette.push_back(std::move(s));
    }
    apply_style_palette(sheet.rows, palette);
    styles = true;
  }
  if (!dict_first(d, {"conditional_formatting", "cf"}, v)) return false;
  if (v && v.get() != Py_None) {
    if (!conditional_formats_from_py(v.get(), sheet.name, sheet.conditional_formats)) return false;
    styles = true;
  }
  if (!dict_first(d, {"data_validations", "validations", "dv"}, v)) return false;
  if (v && v.get() != Py_None) {
    if (!data_validations_from_py(v.get(), sheet.data_validations)) return false;
    // An empty sqref is left to the writer, which drops the validation.
    for (DataValidationSpec& dv : sheet.data_validations)
      if (!dv.sqref.empty() && !checked_range_list(sheet.name, "data_validations sqref", dv.sqref, dv.sqref))
        return false;
    if (!settle_validations(sheet)) return false;
    styles = true;
  }
  sheet.needs_styles = styles || !sheet.row_style_requests.empty() || !sheet.col_style_requests.empty() ||
                       !sheet.col_dims.empty() ||
                       std::any_of(sheet.rows.begin(), sheet.rows.end(), [](const RowModel& r) { return r.height || r.hidden; });
  if (!dict_first(d, {"tab_color", "tab_color_rgb"}, v, &key)) return false;
  if (v && v.get() != Py_None) {
    std::string t;
    if (!rgb_hex_from_py(v.get(), key, t)) return false;
    sheet.tab_color = std::move(t);
  }
  if (!sheet_features_to_model(d, sheet)) return false;
  if (!dict_item(d, "charts", v)) return false;
  if (v && v.get() != Py_None && !charts_from_py(v.get(), sheet.name, sheet.charts)) return false;
  if (!dict_item(d, "images", v)) return false;
  if (v && v.get() != Py_None && !images_from_py(v.get(), sheet.name, sheet.images)) return false;
  sort_rows(sheet.rows);
  if (sheet.needs_styles) model.styles_requested = true;
  model.sheets.push_back(std::move(sheet));
  return true;
}

// A sheet that is not a dict is read through its attributes, which most
// objects answer with "missing": rows given in place of a sheet dict, a
// text, a number, None, a set, a generator or an object holding only rows
// would write an empty sheet without a word. Such a value is refused, unless
// it carries an attribute a sheet is read from (a named tuple with the
// sheet's fields is still a sheet).
bool check_sheet_object(PyObject* o, Py_ssize_t position) {
  for (const char* attr : {"name", "visibility", "state", "columns", "data", "formulas"})
    if (PyObject_HasAttrString(o, attr)) return true;
  PyErr_Format(PyExc_TypeError,
               "sheets[%zd] must be a sheet dict, not %s: give each sheet as a dict such as "
               "{\"name\": \"Sheet1\", \"rows\": [[\"id\", \"v\"], [1, 2]]}",
               position, Py_TYPE(o)->tp_name);
  return false;
}

// A sheet given as an object with attributes.
bool object_sheet(PyObject* o, const WriteOptions& opt, WorkbookModel& model) {
  auto attr = [&](const char* name) {
    Ref v = Ref::steal(PyObject_GetAttrString(o, name));
    if (!v) PyErr_Clear();
    return v;
  };
  Ref name = attr("name");
  std::string text = "Sheet";
  if (name && PyUnicode_Check(name.get())) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(name.get(), &n);
    if (p) text.assign(p, static_cast<std::size_t>(n));
    else PyErr_Clear();
  }
  SheetModel sheet = new_sheet_model(std::move(text));
  DropRowsOnExit drop(sheet);
  Ref vis = attr("visibility");
  if (!vis) vis = attr("state");
  if (vis && PyUnicode_Check(vis.get())) {
    const char* p = PyUnicode_AsUTF8(vis.get());
    if (p) parse_visibility(p, sheet.visibility);
    else PyErr_Clear();
  }
  Ref cols = attr("columns");
  if (!cols) cols = attr("data");
  bool styles = false;
  if (cols && cols.get() != Py_None && !column_data_to_rows(sheet, cols.get(), 0, opt.date1904, styles)) return false;
  Ref formulas = attr("formulas");
  if (formulas && formulas.get() != Py_None && !formulas_to_model(sheet, formulas.get(), opt.emit_cached_values))
    return false;
  model.sheets.push_back(std::move(sheet));
  return true;
}


// Sheet names the package format and spreadsheet applications accept: 1 to
// 31 characters, none of / \ ? * [ ] :, no apostrophe at either end, and
// unique ignoring case. A name breaking a rule would write a file that
// readers repair or refuse, so it is refused here, before anything is written.
bool check_sheet_name(const std::string& name) {
  if (name.empty()) return value_error("sheet name must not be empty");
  std::size_t chars = 0;
  for (unsigned char c : name) chars += (c & 0xC0) != 0x80;
  if (chars > 31) return value_error("sheet name " + bind::quoted(name) + " is longer than 31 characters");
  if (name.find_first_of("/\\?*[]:") != std::string::npos)
    return value_error("sheet name " + bind::quoted(name) + " contains one of the characters / \\ ? * [ ] :");
  if (name.front() == '\'' || name.back() == '\'')
    return value_error("sheet name " + bind::quoted(name) + " must not begin or end with an apostrophe");
  return true;
}

bool check_sheet_names(const WorkbookModel& model) {
  std::unordered_map<std::string, std::string> seen;  // folded name -> the sheet that has it
  seen.reserve(model.sheets.size() + model.chartsheets.size());
  auto check = [&](const std::string& name, const char* list, std::size_t i) {
    if (!check_sheet_name(name)) return false;
    auto [it, fresh] = seen.try_emplace(unicode::fold_name(name), std::string(list) + "[" + std::to_string(i) + "] " +
                                                             bind::quoted(name));
    if (!fresh)
      return value_error("sheet name " + bind::quoted(name) + " is used by another sheet, " + it->second +
                         " (names are compared ignoring case); give each sheet its own name");
    return true;
  };
  for (std::size_t i = 0; i < model.sheets.size(); ++i)
    if (!check(model.sheets[i].name, "sheets", i)) return false;
  // Chartsheets share the workbook's one list of sheet names.
  for (std::size_t i = 0; i < model.chartsheets.size(); ++i)
    if (!check(model.chartsheets[i].name, "chartsheets", i)) return false;
  return !model.grid || check_sheet_name(model.grid->name);
}

}  // namespace

bool reads_as_cell(std::string_view n) {
  if (auto cell = ooxml::parse_cell_ref_strict(n); cell && n.find('$') == std::string_view::npos) return true;
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t from = i;
    while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i;
    return i > from;
  };
  bool any = false;
  if (i < n.size() && ascii::lower(n[i]) == 'r') {
    ++i;
    digits();
    any = true;
  }
  if (i < n.size() && ascii::lower(n[i]) == 'c') {
    ++i;
    digits();
    any = true;
  }
  return any && i == n.size();
}

namespace {

bool check_defined_names(const std::vector<DefinedNameSpec>& names) {
  for (const DefinedNameSpec& d : names) {
    if (!calc::is_valid_name(d.name))
      return value_error("defined name " + bind::quoted(d.name) +
                         " is not a valid name (a letter, \"_\" or \"\\\" first, then letters, digits, \".\", \"?\", "
                         "\"\\\" or \"_\")");
    if (reads_as_cell(d.name))
      return value_error("defined name " + bind::quoted(d.name) + " reads as a cell reference");
    // Spreadsheet applications hold names of up to 255 characters.
    if (d.name.size() > 255 &&
        std::count_if(d.name.begin(), d.name.end(), [](char c) { return (c & 0xC0) != 0x80; }) > 255)
      return value_error("defined name " + bind::quoted(d.name) + " is longer than 255 characters");
  }
  return true;
}

// A name local to a sheet the workbook does not have makes readers refuse
// the file, and so does an active sheet past the last one. Worksheets and
// chartsheets share the numbering.
bool check_sheet_indexes(const WorkbookModel& model) {
  const std::size_t sheets = model.grid ? 1 : std::max<std::size_t>(model.sheets.size(), 1);
  const auto count = static_cast<std::int64_t>(sheets + model.chartsheets.size());
  for (std::size_t i = 0; i < model.defined_names.size(); ++i) {
    const auto& local = model.defined_names[i].local_sheet;
    Step in_name("defined_names", static_cast<std::int64_t>(i));
    if (local && !check_index(Choice::LocalSheet, *local, count)) return false;
  }
  return check_index(Choice::ActiveTab, model.active_tab, count);
}

// A cell style naming a named style the workbook does not define is written
// without it, as it always was, but with a warning, as a colour the writer
// cannot read gets: a misspelt name would otherwise go unnoticed.
bool warn_unknown_named_styles(const WorkbookModel& model, const Walk& walk) {
  for (const auto& [name, key] : walk.named_styles) {
    const auto& defined = model.named_styles;
    if (name == "Normal" || std::any_of(defined.begin(), defined.end(), [&](const auto& n) { return n.name == name; }))
      continue;
    Ref shown = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    Ref repr = shown ? Ref::steal(PyObject_Repr(shown.get())) : Ref();
    const char* text = repr ? PyUnicode_AsUTF8(repr.get()) : nullptr;
    if (!text) return false;
    const std::string message =
        std::string("named style ") + text + " of key '" + key +
        "' is not one the workbook defines ('Normal' or a name of named_styles) and was ignored";
    // Level 1 names the Python line that called the write function.
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) return false;
  }
  return true;
}

}  // namespace

bool parse_string_mode(const std::string& t, StringMode& out) {
  if (t == "inline" || t == "inlineStr" || t == "inline_str") out = StringMode::Inline;
  else if (t == "sst" || t == "shared" || t == "sharedStrings") out = StringMode::Sst;
  else if (t == "auto") out = StringMode::Auto;
  else return value_error("string_mode must be 'inline', 'sst', or 'auto'; got " + t);
  return true;
}

bool parse_features(PyObject* f, WriteFeatures& out) {
  static const char* kMsg = "features must be \"core\", \"all\", or a list of feature names";
  if (!f || f == Py_None) {
    out = feature::kCore;
    return true;
  }
  if (PyUnicode_Check(f)) {
    const char* p = PyUnicode_AsUTF8(f);
    if (!p) {
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError, "'features': expected a sequence of str, got a str that is not valid UTF-8");
      return false;
    }
    const std::string t = p;
    if (t == "core" || t == "values") out = feature::kCore;
    else if (t == "styles") out = 0x20F;
    else if (t == "all") out = feature::kAll;
    else return value_error("unknown write features string " + t + "; expected \"core\", \"all\", or \"styles\"");
    return true;
  }
  if (!PySequence_Check(f) || PyBytes_Check(f) || PyDict_Check(f)) return value_error(kMsg);
  Ref seq = Ref::steal(PySequence_Fast(f, kMsg));
  if (!seq) {
    PyErr_Clear();
    return value_error(kMsg);
  }
  WriteFeatures bits = feature::kValues;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
    if (!PyUnicode_Check(item)) return value_error(kMsg);
    const char* p = PyUnicode_AsUTF8(item);
    if (!p) {
      PyErr_Clear();
      return value_error(kMsg);
    }
    bool found = false;
    for (const FeatureName& n : kFeatureNames)
      if (std::strcmp(n.name, p) == 0) {
        bits |= n.bit;
        found = true;
        break;
      }
    if (!found) {
      std::string accepted;
      for (const FeatureName& n : kFeatureNames) accepted += (accepted.empty() ? "" : ", ") + std::string(n.name);
      return value_error(std::string("unknown write feature ") + p + "; expected one of " + accepted);
    }
  }
  out = bits | feature::kCore;
  return true;
}

bool sheets_to_model(PyObject* sheets, const WriteOptions& opt, WorkbookModel& model) {
  Walk walk;
  StringMode mode = StringMode::Inline;
  WriteFeatures features = feature::kCore;
  if (!parse_string_mode(opt.string_mode, mode) || !parse_features(opt.features, features)) return false;
  if (!PyList_Check(sheets)) return value_error("sheets must be a list of sheet dicts");
  if (PyList_GET_SIZE(sheets) == 0) return value_error("sheets must be non-empty");
  model = WorkbookModel{};
  model.creator = opt.creator.value_or("movir");
  model.features = features;
  model.string_mode = mode;
  model.emit_cached_values = opt.emit_cached_values;
  model.date1904 = opt.date1904;
  model.active_tab = opt.active_tab;
  model.lock_structure = opt.lock_structure;
  model.macro_enabled = opt.macro_enabled;
  // The grid pass.
  const Py_ssize_t count = PyList_GET_SIZE(sheets);
  for (Py_ssize_t i = 0; i < count; ++i) {
    Ref item = list_item(sheets, i);
    if (!item) break;
    if (!PyDict_Check(item.get())) continue;
    bool has_grid = false;
    if (!has_key(item.get(), "grid", has_grid)) return false;
    if (!has_grid) continue;
    std::optional<std::string> name;
    if (!dict_get_str(item.get(), "name", name)) return false;
    for (const char* k : {"columns", "data", "rows"}) {
      bool present = false;
      if (!has_key(item.get(), k, present)) return false;
      if (present) return value_error("'grid' key is mutually exclusive with 'columns' and 'rows'");
    }
    if (count != 1)
      return value_error(
          "'grid' is only supported for a single-sheet workbook; use 'columns' or 'rows' for multi-sheet workbooks");
    for (const char* k :
         {"cell_styles", "style_palette", "conditional_formatting", "data_validations", "merged_cells", "freeze_panes",
          "tables", "comments", "pivots"}) {
      bool present = false;
      if (!has_key(item.get(), k, present)) return false;
      if (present) return value_error(std::string("'grid' is incompatible with '") + k + "'; use 'columns' or 'rows' instead");
    }
    Ref grid;
    if (!dict_item(item.get(), "grid", grid)) return false;
    if (!grid) return value_error("'grid' must not be None");
    std::optional<DenseGrid> g;
    if (!grid_from_array(name.value_or("Sheet1"), grid.get(), g)) return false;
    if (!g) return value_error("'grid' must be a 2-D C-contiguous NumPy array of dtype float32 or float64");
    model.grid = std::move(g);
  }
  if (opt.props && opt.props != Py_None) {
    if (!props_from_py(opt.props, model.props)) return false;
    if (model.props.creator) model.creator = *model.props.creator;
  }
  if (opt.defined_names && opt.defined_names != Py_None && !defined_names_from_py(opt.defined_names, model.defined_names))
    return false;
  if (opt.chartsheets && opt.chartsheets != Py_None && !chartsheets_from_py(opt.chartsheets, model.chartsheets))
    return false;
  if (opt.external_links && opt.external_links != Py_None &&
      !external_links_from_py(opt.external_links, model.external_links))
    return false;
  if (opt.named_styles && opt.named_styles != Py_None) {
    model.named_styles.clear();
    if (!named_styles_from_py(opt.named_styles, model.named_styles)) return false;
    model.styles_requested = true;
  }
  // Recalculation reads every cell, and the automatic string mode counts every
  // text, before the writer runs: their rows are converted at once.
  const bool can_feed = !opt.recalculate && mode != StringMode::Auto;
  // The walk ends at the length the list had at the start (or earlier when it
  // shrank): a cell whose conversion appends sheets must not make it endless.
  for (Py_ssize_t i = 0; i < count; ++i) {
    Ref item = list_item(sheets, i);
    if (!item) break;
    if (PyDict_Check(item.get())) {
      if (!dict_sheet(item.get(), opt, can_feed, model)) return false;
    } else if (!check_sheet_object(item.get(), i) || !object_sheet(item.get(), opt, model)) {
      return false;
    }
  }
  if (!check_sheet_names(model) || !check_defined_names(model.defined_names) || !check_table_names(model) ||
      !check_sheet_indexes(model) || !check_defined_name_scopes(model) || !check_named_style_names(model) ||
      !warn_unknown_named_styles(model, walk) || !settle_pivot_names(model))
    return false;
  if (model_needs_style_pass(model)) model.features |= feature::kStyles | feature::kCfDv;
  compute_write_features(model);
  // Formula texts are stored as given; those naming newer functions without
  // their stored prefix are collected over the whole call and warned of once.
  std::vector<calc::MissingPrefix> missing;
  bind::detached([&] {
    note_model_missing_prefixes(model, missing);
    if (opt.recalculate) calc::recalculate_for_write(model);
  });
  return warn_missing_prefixes(missing);
}

}  // namespace movir::write::pyin
