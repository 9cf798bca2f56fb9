// A sheet's "tables" list to table records. Each table's ref must be an A1
// range, and its column names agree with its header row: spreadsheet
// applications drop a table whose columns do not match its range and header
// cells, so names missing from the input are made from the header cells as
// those applications name them, and the header cells are set to the names.
#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "calc/refs.h"
#include "model/colnames.h"
#include "ooxml/a1ref.h"
#include "ooxml/xmlwrite.h"
#include "util/namefold.h"
#include "write/python/input.h"
#include "write/python/where.h"
#include "write/python/keys.h"

namespace movir::write::pyin {

using namespace movir::model;
using namespace movir::ooxml;

using bind::Ref;

namespace {

// A table read from the input, with its range parsed.
struct TableInput {
  TableSpec spec;
  A1Area area;
  bool named = false;  // columns given by the caller
};

bool text_list(PyObject* v, const char* what, std::vector<std::string>& out) {
  if (PyUnicode_Check(v)) {
    PyErr_Format(PyExc_TypeError, "'%s': expected a sequence of str, got 'str'", what);
    return false;
  }
  Ref seq = Ref::steal(PySequence_Fast(v, ""));
  if (!seq) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "'%s': expected a sequence of str, got '%s'", what, Py_TYPE(v)->tp_name);
    return false;
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::string t;
    if (!conv_str(PySequence_Fast_GET_ITEM(seq.get(), i), what, t)) return false;
    out.push_back(std::move(t));
  }
  return true;
}

// The rules spreadsheet applications hold a table's name to: a defined
// name's characters but no "?" or "\" after the first (so a letter, "_" or
// "\" first, then letters, digits, "." and "_"); at most 255 characters; not
// a cell reference in either notation. A table breaking one is dropped when
// the file is opened.
bool check_table_name(const std::string& sheet, const char* key, const std::string& name) {
  const std::string head = std::string("tables ") + key + " " + bind::quoted(name) + " of sheet " + bind::quoted(sheet);
  if (name.empty()) return named_value_error(head + " is not a valid table name (it is empty)");
  // Bytes of "?" and "\" stand only for themselves in UTF-8.
  if (!calc::is_valid_name(name) || name.find_first_of("?\\", 1) != std::string::npos)
    return named_value_error(head + " is not a valid table name (a letter, \"_\" or \"\\\" first, then letters, digits, "
                              "\".\" or \"_\")");
  const auto chars = std::count_if(name.begin(), name.end(), [](char c) { return (c & 0xC0) != 0x80; });
  if (chars > 255) return named_value_error(head + " is longer than 255 characters");
  if (reads_as_cell(name)) return named_value_error(head + " reads as a cell reference");
  return true;
}

// Refuses a name equal, ignoring case, to one before it: structured
// references name a table's columns ignoring case, so they could not tell
// the two apart.
bool check_column_names(const TableSpec& t) {
  std::unordered_map<std::string, std::size_t> taken;  // folded name -> its column
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    auto [it, fresh] = taken.try_emplace(unicode::fold_name(t.columns[i]), i);
    if (fresh) continue;
    Step in_column("columns", static_cast<std::int64_t>(i));
    return named_value_error(item_key("") + " " + bind::quoted(t.columns[i]) + of_sheet() + " is the name of columns[" +
                             std::to_string(it->second) + "] " + bind::quoted(t.columns[it->second]) +
                             " of the table (names are compared ignoring case)");
  }
  return true;
}

bool table_from_dict(PyObject* d, const std::string& sheet, TableInput& out) {
  if (!warn_unknown_keys(d, Keys::Table)) return false;
  Ref v;
  const char* key = nullptr;
  if (!dict_first(d, {"display_name", "name"}, v, &key)) return false;
  if (!v) return value_error("table requires display_name");
  if (!conv_str(v.get(), key, out.spec.display_name) || !check_table_name(sheet, key, out.spec.display_name))
    return false;
  if (!dict_first(d, {"ref", "ref_"}, v, &key)) return false;
  if (!v) return value_error("table requires ref");
  std::string ref;
  if (!conv_str(v.get(), key, ref) || !check_range_limits(sheet, std::string("tables ") + key, ref)) return false;
  auto area = ooxml::parse_a1_range(ref);
  if (!area) return value_error("table ref must be an A1 range such as A1:C10; got " + bind::quoted(ref));
  out.area = *area;
  // Written in its ordered form without "$": the table and its filter cover
  // exactly this rectangle.
  out.spec.ref = format_range_ref(area->top, area->left, area->bottom, area->right);
  if (!dict_item(d, "columns", v)) return false;
  if (v) {
    if (!text_list(v.get(), "columns", out.spec.columns)) return false;
    out.named = true;
    const std::uint64_t width = std::uint64_t{area->right} - area->left + 1;
    if (out.spec.columns.size() != width) {
      return value_errorf("table has %zu column names but its ref is %llu columns wide",
                   out.spec.columns.size(), static_cast<unsigned long long>(width));
    }
    for (std::size_t i = 0; i < out.spec.columns.size(); ++i)
      if (out.spec.columns[i].empty()) {
        Step in_column("columns", static_cast<std::int64_t>(i));
        return named_value_error(item_key("") + " \"\"" + of_sheet() +
                                 " is no column name (a table's column names are not empty)");
      }
    if (!check_column_names(out.spec)) return false;
  }
  if (!dict_first(d, {"style_name", "style"}, v, &key)) return false;
  if (v) {
    std::string style;
    if (!conv_str(v.get(), key, style)) return false;
    out.spec.style_name = std::move(style);
  }
  std::optional<bool> stripes;
  if (!dict_get_bool(d, "show_row_stripes", stripes)) return false;
  out.spec.show_row_stripes = stripes.value_or(true);
  return true;
}

// A number as a header cell's text shows it.
std::string compact(double v) {
  std::string n;
  write_compact_number(n, v);
  return n;
}

const CellValue* find_cell(const SheetModel& sheet, std::uint32_t row, std::uint32_t column) {
  const auto& rows = sheet.rows;
  auto r = std::lower_bound(rows.begin(), rows.end(), row, [](const RowModel& m, std::uint32_t n) { return m.row < n; });
  if (r == rows.end() || r->row != row) return nullptr;
  auto c = std::lower_bound(r->cells.begin(), r->cells.end(), column,
                            [](const CellModel& m, std::uint32_t n) { return m.column < n; });
  if (c == r->cells.end() || c->column != column) return nullptr;
  return &c->value;
}

// The value a header cell holds as its text, for the warning that replaces
// it; empty for an empty cell.
std::string shown_value(const CellValue* v) {
  if (!v) return {};
  switch (v->kind) {
    case CellValue::Kind::Formula: return v->text.starts_with('=') ? v->text : "=" + v->text;
    case CellValue::Kind::Error: return v->text;
    case CellValue::Kind::DateTime: return compact(v->number);
    default: return model::header_text(*v, false);
  }
}

// What a header cell holds, as the warning that replaces it names it: its
// text quoted, or, where that text is the name itself (a number, say), its
// kind and value.
std::string held_value(const CellValue& v, const std::string& name) {
  const std::string shown = shown_value(&v);
  if (shown != name) return bind::quoted(shown);
  switch (v.kind) {
    case CellValue::Kind::RichText: return "the rich text " + bind::quoted(shown);
    case CellValue::Kind::Number: return "the number " + shown;
    case CellValue::Kind::Bool: return "the value " + shown;
    case CellValue::Kind::DateTime: return "the date serial " + shown;
    case CellValue::Kind::Formula: return "the formula " + shown;
    default: return "the value " + shown;
  }
}

// Column `i` of a table named `name` in its header cell, since readers name a
// column by its header cell and keep header cells as text. A cell holding
// anything else is replaced with a warning naming it and what it held; `why`
// (perhaps empty) says why the name differs from it. False when the warning raised.
bool set_header_cell(SheetModel& sheet, const TableInput& t, std::size_t i, const std::string& name,
                     const std::string& why) {
  const auto col = t.area.left + static_cast<std::uint32_t>(i);
  const CellValue* cell = find_cell(sheet, t.area.top, col);
  if (cell && cell->kind == CellValue::Kind::Text && cell->text == name) return true;
  if (cell && cell->kind != CellValue::Kind::Empty) {
    Step in_column("columns", static_cast<std::int64_t>(i));
    const std::string text = item_key("") + " " + bind::quoted(name) + of_sheet() + " replaces " +
                             held_value(*cell, name) + " in its header cell " +
                             format_cell_a1(t.area.top - 1, col - 1) + why;
    // Level 1 names the Python line that called the write function.
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) return false;
  }
  place_cell_value(sheet, t.area.top, col, CellValue::str(name));
  return true;
}

// Names from the header row; a repeated name gets the smallest suffix from 2
// up that makes it unique. Header cells not holding their name as text get
// it, with a warning where they held another value.
bool name_columns_from_header(SheetModel& sheet, TableInput& t) {
  const std::uint32_t row = t.area.top;
  std::unordered_map<std::string, std::size_t> taken;    // folded names so far -> their column
  std::unordered_map<std::string, std::uint64_t> next;   // folded name -> first suffix worth trying
  for (std::uint32_t col = t.area.left; col <= t.area.right; ++col) {
    const std::size_t i = col - t.area.left;
    const CellValue* cell = find_cell(sheet, row, col);
    std::string name = cell ? model::header_text(*cell) : std::string();
    if (name.empty()) name = "Column" + std::to_string(i + 1);
    std::string key = unicode::fold_name(name);
    std::string why;
    if (auto owner = taken.find(key); owner != taken.end()) {
      why = ", since columns[" + std::to_string(owner->second) + "] is " +
            bind::quoted(t.spec.columns[owner->second]) + " (names are compared ignoring case)";
      // Suffixes below `next` were all taken when last tried, and names only get added.
      std::tie(name, key) = model::suffixed_column_name(name, taken, next.try_emplace(key, 2).first->second);
    }
    taken.emplace(std::move(key), i);
    t.spec.columns.push_back(name);
    if (!set_header_cell(sheet, t, i, name, why)) return false;
  }
  return true;
}

// A table's column names as given, written into its header cells.
bool name_header_cells(SheetModel& sheet, const TableInput& t) {
  for (std::size_t i = 0; i < t.spec.columns.size(); ++i)
    if (!set_header_cell(sheet, t, i, t.spec.columns[i], "")) return false;
  return true;
}

}  // namespace

bool tables_from_py(PyObject* v, SheetModel& sheet) {
  if (!PyList_Check(v)) return value_error("tables must be a list");
  std::vector<TableInput> read;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("tables", i);
    if (!PyDict_Check(item.get())) return value_error("table must be a dict");
    TableInput t;
    if (!table_from_dict(item.get(), sheet.name, t)) return false;
    read.push_back(std::move(t));
  }
  // Header cells change only once every table has been read without error,
  // and no table overlaps another or a merged range.
  std::vector<TableSpec> tables;
  tables.reserve(read.size());
  for (const TableInput& t : read) tables.push_back(TableSpec{t.spec.display_name, t.spec.ref, {}, {}, false});
  if (!check_table_areas(sheet, tables)) return false;
  tables.clear();
  for (std::size_t i = 0; i < read.size(); ++i) {
    TableInput& t = read[i];
    Step in_item("tables", static_cast<std::int64_t>(i));
    if (!(t.named ? name_header_cells(sheet, t) : name_columns_from_header(sheet, t))) return false;
    tables.push_back(std::move(t.spec));
  }
  sheet.tables = std::move(tables);
  return true;
}

bool check_table_names(const WorkbookModel& model) {
  // Folded name -> what holds it: a defined name, or a table and its sheet.
  std::unordered_map<std::string, std::string> held;
  for (std::size_t i = 0; i < model.defined_names.size(); ++i)
    held.try_emplace(unicode::fold_name(model.defined_names[i].name),
                     "defined_names[" + std::to_string(i) + "] " + bind::quoted(model.defined_names[i].name));
  for (const SheetModel& s : model.sheets)
    for (std::size_t i = 0; i < s.tables.size(); ++i) {
      const TableSpec& t = s.tables[i];
      const std::string place = "tables[" + std::to_string(i) + "] display_name " + bind::quoted(t.display_name) +
                                " of sheet " + bind::quoted(s.name);
      auto [it, fresh] = held.try_emplace(unicode::fold_name(t.display_name),
                                          "tables[" + std::to_string(i) + "] " + bind::quoted(t.display_name) +
                                              " of sheet " + bind::quoted(s.name));
      if (!fresh)
        return named_value_error(place + " is already the name of " + it->second +
                                 " (names are compared ignoring case)");
    }
  return true;
}

}  // namespace movir::write::pyin
