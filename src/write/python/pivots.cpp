// A sheet's "pivots" list to pivot records, each checked against the sheet's
// own cells (its source header row) before it enters the model.
#include <string>
#include <vector>

#include "ooxml/a1ref.h"
#include "ooxml/overlap.h"
#include "ooxml/xmlwrite.h"
#include "write/pivot.h"
#include "write/python/input.h"
#include "write/python/where.h"
#include "write/python/keys.h"

namespace movir::write::pyin {

using namespace movir::model;

using bind::Ref;

namespace {

// Turns a Python list of pivot dictionaries into PivotSpec records on a sheet, refusing bad input
// with a Python exception and a false return. Each dictionary has its keys checked, its fields
// converted and the finished record validated against the sheet; then the area its table would
// cover is compared with its source, the sheet's tables and its merges. Those must therefore be in
// the SheetModel before pivots_from_py runs. The records reach the sheet together, after the last
// one has passed.
constexpr const char* kFieldMessage = "pivot field must be a header name (str) or a 0-based column index (int)";

// Appends straight to `out`, so a failure can leave some entries behind. That does no harm here,
// because pivots_from_py drops the whole record on failure.
bool data_fields_from_py(PyObject* v, std::vector<PivotDataFieldSpec>& out) {
  if (!PyList_Check(v)) return value_error("data must be a list of {field, agg} dicts");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    // An empty item ends the loop without an error, and the entries read so far stand.
    if (!item) break;
    Step in_item("data", i);
    if (!PyDict_Check(item.get())) return value_error("each pivot data field must be a dict");
    if (!warn_unknown_keys(item.get(), Keys::PivotDataField)) return false;
    Ref field;
    if (!dict_item(item.get(), "field", field)) return false;
    if (!field) return value_error("pivot data field requires 'field'");
    PivotDataFieldSpec d;
    if (!pivot_field_from_py(field.get(), d.field)) return false;
    Ref agg;
    const char* key = nullptr;
    if (!dict_first(item.get(), {"agg", "subtotal", "aggregation"}, agg, &key)) return false;
    // Stands when none of the three spellings is present: {"field": "Sales"} is summed.
    std::string text = "sum";
    if (agg && !conv_str(agg.get(), key, text)) return false;
    const std::optional<PivotAggregation> parsed = parse_pivot_aggregation(text);
    if (!parsed)
      return value_error("unknown pivot aggregation " + bind::quoted(text) +
                         "; expected sum|count|countNums|average|max|min|product|stdDev|stdDevp|var|varp");
    d.agg = *parsed;
    out.push_back(std::move(d));
  }
  return true;
}

// "pivots[0] "P"", or "pivots[0]" for a pivot that takes the default name.
std::string pivot_label(const PivotSpec& p) {
  return item_key("") + (p.name.empty() ? "" : " " + bind::quoted(p.name));
}

// A pivot whose source holds no record is dropped by readers. Its table
// covers the cells from its target on, which nothing else may hold: its own
// source (whose cells it would overwrite when refreshed), a table, or merged
// cells (whose merges readers drop). Each of these is refused.
bool check_pivot_place(const PivotSpec& p, const SheetModel& sheet, const char* source_key, const char* target_key) {
  // A source such as A1:C1 starts and ends on the same row and is refused; A1:C2 has one data row
  // and passes.
  const auto corners = parse_pivot_corners(p.source_range);
  if (corners && corners->last.row == corners->first.row)
    return named_value_error(pivot_label(p) + " " + source_key + " " + bind::quoted(p.source_range) + of_sheet() +
                             " is its header row alone (a pivot table needs a row of data below its headers)");
  const std::optional<ooxml::A1Area> area = pivot_table_area(p, sheet);
  // Without a known area or source there is nothing to compare, so the place is accepted.
  if (!area || !corners) return true;
  // A lambda, so that the text is put together only when an overlap is found. It reads `area` and
  // may be called only after the test above.
  const auto placed = [&] {
    return pivot_label(p) + " " + target_key + " " + bind::quoted(p.target_cell) + of_sheet() +
           " places the pivot table over " + ooxml::format_range_ref(area->top, area->left, area->bottom, area->right) +
           ", which overlaps ";
  };
  const ooxml::A1Area source{corners->first.row, corners->first.column, corners->last.row, corners->last.column};
  if (ooxml::intersects(*area, source))
    return named_value_error(placed() + "its " + source_key + " " + bind::quoted(p.source_range) +
                             " (a pivot table is written beside its source, not over it)");
  for (std::size_t i = 0; i < sheet.tables.size(); ++i) {
    const TableSpec& t = sheet.tables[i];
    const auto table = ooxml::parse_a1_range(t.ref);
    // A ref that doesn't parse is passed over here and not reported.
    if (table && ooxml::intersects(*area, *table))
      return named_value_error(placed() + "tables[" + std::to_string(i) + "] " + bind::quoted(t.display_name) +
                               " ref " + bind::quoted(t.ref) + " (a cell belongs to a table or a pivot table, not both)");
  }
  for (const std::string& m : sheet.merges) {
    const auto merged = ooxml::parse_a1_range(m);
    if (merged && ooxml::intersects(*area, *merged))
      return named_value_error(placed() + "merges " + bind::quoted(m) + " (a pivot table holds no merged cells)");
  }
  return true;
}

// Fills `out` key by key and checks it as a whole at the end. The one `v` serves every lookup, so
// each absent key has to leave it empty for the tests on `v` to hold.
bool pivot_from_dict(PyObject* d, const SheetModel& sheet, Py_ssize_t i, PivotSpec& out) {
  if (!warn_unknown_keys(d, Keys::Pivot)) return false;
  Ref v;
  const char* key = nullptr;
  if (!dict_item(d, "name", v)) return false;
  if (v && !conv_str(v.get(), "name", out.name)) return false;
  if (!dict_first(d, {"source_range", "source", "range"}, v, &key)) return false;
  if (!v) return value_error("pivot requires source_range");
  if (!conv_str(v.get(), key, out.source_range)) return false;
  // Keeps the spelling the caller used, such as "range", for the error messages; the target lookup
  // below overwrites `key`.
  const char* source_key = key;
  if (!dict_item(d, "rows", v)) return false;
  if (v && !pivot_field_list_from_py(v.get(), out.rows)) return false;
  if (!dict_item(d, "cols", v)) return false;
  if (v && !pivot_field_list_from_py(v.get(), out.cols)) return false;
  if (!dict_item(d, "data", v)) return false;
  if (v && !data_fields_from_py(v.get(), out.data)) return false;
  if (!dict_first(d, {"target_cell", "target"}, v, &key)) return false;
  if (!v) return value_error("pivot requires target_cell");
  if (!conv_str(v.get(), key, out.target_cell)) return false;
  const char* target_key = key;
  // Comes before the check of the place, which accepts a source it can't parse.
  if (std::optional<std::string> problem = validate_pivot_spec(out, sheet))
    return value_error("pivots[" + std::to_string(i) + "]: " + *problem);
  return check_pivot_place(out, sheet, source_key, target_key);
}

}  // namespace

// A string becomes a header name. Anything else except a float goes through __index__, so
// integer-like objects are accepted too, and True reads as column 1.
bool pivot_field_from_py(PyObject* v, PivotFieldRef& out) {
  if (PyUnicode_Check(v)) {
    out.is_index = false;
    return conv_str(v, "field", out.header);
  }
  if (!PyFloat_Check(v)) {
    Ref index = Ref::steal(PyNumber_Index(v));
    if (index) {
      const unsigned long long x = PyLong_AsUnsignedLongLong(index.get());
      // The all-ones value is also what a failed conversion returns, so only a set exception tells
      // them apart. Negative numbers fail there; numbers above 32 bits fail the range test, so the
      // cast can't lose digits.
      if (!(x == static_cast<unsigned long long>(-1) && PyErr_Occurred()) && x <= 0xFFFFFFFFull) {
        out.is_index = true;
        out.index = static_cast<std::uint32_t>(x);
        return true;
      }
    }
    // Drops the conversion's own error, so that the caller sees the one message about pivot
    // fields.
    PyErr_Clear();
  }
  return value_error(kFieldMessage);
}

bool pivot_field_list_from_py(PyObject* v, std::vector<PivotFieldRef>& out) {
  if (!PyList_Check(v)) return value_error("rows/cols must be a list of fields");
  // Collected apart from `out`, which keeps its old content if a later field is refused.
  std::vector<PivotFieldRef> read;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    PivotFieldRef f;
    if (!pivot_field_from_py(item.get(), f)) return false;
    read.push_back(std::move(f));
  }
  out = std::move(read);
  return true;
}

bool pivots_from_py(PyObject* v, SheetModel& sheet) {
  if (!PyList_Check(v)) return value_error("pivots must be a list of dicts");
  std::vector<PivotSpec> read;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("pivots", i);
    if (!PyDict_Check(item.get())) return value_error("each pivot must be a dict");
    PivotSpec p;
    if (!pivot_from_dict(item.get(), sheet, i, p)) return false;
    read.push_back(std::move(p));
  }
  // Replaces the sheet's earlier pivots; an empty list clears them, and a failure above leaves
  // them untouched.
  sheet.pivots = std::move(read);
  return true;
}

}  // namespace movir::write::pyin
