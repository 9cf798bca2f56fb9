// The feature keys of a sheet dictionary: conditional formats, data
// validations, the auto-filter, merges, hyperlinks, protection, scenarios,
// page layout and breaks, print area and titles.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "ooxml/a1ref.h"
#include "write/python/input.h"
#include "write/python/keys.h"
#include "write/python/choices.h"
#include "write/python/where.h"
#include "write/workbook.h"

namespace movir::write::pyin {

using namespace movir::model;
using namespace movir::ooxml;

using bind::Ref;

namespace {

// The first present key of the group alone is converted.
template <class T, class Conv>
bool first_of(PyObject* d, std::initializer_list<const char*> keys, std::optional<T>& out, Conv conv) {
  // A group with no key present leaves out empty and still succeeds, so callers pick their own
  // default with value_or.
  out.reset();
  Ref v;
  const char* key = nullptr;
  // False means a Python error is already set. An absent group is a different result: success with
  // a null v, handled on the next line.
  if (!dict_first(d, keys, v, &key)) return false;
  if (!v) return true;
  // The value is converted into a local, so a failed conversion leaves out empty and never half
  // filled.
  T x{};
  if (!conv(v.get(), key, x)) return false;
  out = std::move(x);
  return true;
}

// Sets a TypeError and returns false, so a caller can return the call itself. Inside a known place
// the message carries the item's path and sheet; elsewhere it has only the quoted key.
bool sequence_type_error(const char* what, PyObject* v, const char* expected = "a sequence") {
  const std::string where = has_place() ? item_key(what) + of_sheet() : "'" + std::string(what) + "'";
  PyErr_Format(PyExc_TypeError, "%s: expected %s, got '%s'", where.c_str(), expected, Py_TYPE(v)->tp_name);
  return false;
}

// Any sequence but a text, converted item by item. A list is walked by index
// and ends where it ends now, should a conversion shorten it.
template <class T, class Conv>
bool sequence_of(PyObject* v, const char* what, std::vector<T>& out, Conv conv) {
  // Items are appended as they convert, so after a failure out holds those before the bad one.
  // Callers must not use it then.
  out.clear();
  // str and bytes pass PySequence_Check, so they are refused by type. Otherwise "A1:B2" would be
  // taken as five one-character items.
  if (PyUnicode_Check(v) || PyBytes_Check(v) || PyDict_Check(v) || !PySequence_Check(v))
    return sequence_type_error(what, v);
  Ref seq;
  if (PyList_Check(v)) {
    seq = Ref::borrow(v);
  } else {
    // Other sequences are turned into a tuple first, which runs their own iteration code once and
    // gives a fixed length for the loop below.
    seq = Ref::steal(PySequence_Tuple(v));
    if (!seq) return false;
  }
  const bool list = PyList_Check(seq.get());
  // The length is read once. Items appended to a list during the walk are not visited, and a list
  // that shrinks is caught by the null item below.
  const Py_ssize_t n = list ? PyList_GET_SIZE(seq.get()) : PyTuple_GET_SIZE(seq.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = list ? list_item(seq.get(), i) : Ref::borrow(PyTuple_GET_ITEM(seq.get(), i));
    if (!item) break;
    // The Step lives for one pass of the loop, so an error raised while converting this item can
    // name its position.
    Step in_item(what, i);
    T x{};
    if (!conv(item.get(), "", x)) return false;
    out.push_back(std::move(x));
  }
  return true;
}

// A list of texts (a list, not any sequence).
bool text_list(PyObject* v, const char* what, std::vector<std::string>& out) {
  // sequence_of alone would take a tuple too; this check comes first to narrow the input to a
  // list.
  if (!PyList_Check(v)) return sequence_type_error(what, v, "a list");
  return sequence_of(v, what, out, conv_str);
}

// ---- Conditional formats -------------------------------------------------------

struct RuleKind {
  // Compared exactly, case included. The matched spelling is also quoted in the error for a
  // missing formula, so callers see the name they used.
  const char* text;
  CfRuleSpec::Kind kind;
};
// Both spellings of a type map to one kind. cf_rule_from_dict searches this table and also lists
// it, in this order, in its error for an unknown type. A new kind needs a case in that method's
// switch as well.
constexpr RuleKind kRuleKinds[] = {
    {"cellIs", CfRuleSpec::Kind::CellIs},         {"cell_is", CfRuleSpec::Kind::CellIs},
    {"expression", CfRuleSpec::Kind::Expression}, {"colorScale", CfRuleSpec::Kind::ColorScale},
    {"color_scale", CfRuleSpec::Kind::ColorScale}, {"dataBar", CfRuleSpec::Kind::DataBar},
    {"data_bar", CfRuleSpec::Kind::DataBar},      {"iconSet", CfRuleSpec::Kind::IconSet},
    {"icon_set", CfRuleSpec::Kind::IconSet},
};


// "formulas" wins over "formula", which is not even read when the list is present. Having neither
// is no error here; cf_rule_from_dict refuses the empty result afterwards.
bool rule_formulas(PyObject* d, CfRuleSpec& r) {
  Ref v;
  if (!dict_item(d, "formulas", v)) return false;
  if (v) return text_list(v.get(), "formulas", r.formulas);
  std::optional<std::string> one;
  if (!dict_get_str(d, "formula", one)) return false;
  if (one) r.formulas.push_back(std::move(*one));
  return true;
}

bool rule_dxf(PyObject* d, CfRuleSpec& r) {
  Ref v;
  if (!dict_item(d, "dxf", v)) return false;
  // Without a "dxf" key the rule keeps its default format and the call succeeds.
  return !v || dxf_from_dict(v.get(), r.dxf);
}

// The first present key of an alias group, or the first of the group.
const char* given_key(PyObject* d, std::initializer_list<const char*> keys) {
  // Used to name a key in messages after the value itself has been read, so it has no way to
  // report failure and must leave no Python error pending.
  for (const char* key : keys) {
    Ref v;
    if (dict_item(d, key, v) && v) return key;
    PyErr_Clear();  // the group was read already; a failed look-up only names the first key
  }
  return *keys.begin();
}

// Accepts "cfvos" or the shorter "cfvo". The spelling found is kept in key, so both the type error
// and the item positions speak of the key the caller wrote.
bool rule_cfvos(PyObject* d, CfRuleSpec& r) {
  Ref v;
  const char* key = nullptr;
  if (!dict_first(d, {"cfvos", "cfvo"}, v, &key)) return false;
  if (!v) return true;
  if (!PyList_Check(v.get())) return sequence_type_error(key, v.get(), "a list");
  // cfvo_from_dict takes no key argument, so the lambda drops the one sequence_of passes.
  return sequence_of(v.get(), key, r.cfvos, [](PyObject* item, const char*, CfvoSpec& c) {
    return cfvo_from_dict(item, c);
  });
}

bool rule_colors(PyObject* d, CfRuleSpec& r) {
  Ref v;
  if (!dict_item(d, "colors", v)) return false;
  if (!v) return true;
  if (!PyList_Check(v.get())) {
    PyErr_Format(PyExc_TypeError, "'colors': expected a list, got '%s'", Py_TYPE(v.get())->tp_name);
    return false;
  }
  // Each entry is converted under the fixed name "colors", and the Step inside sequence_of adds
  // the index.
  return sequence_of(v.get(), "colors", r.colors,
                     [](PyObject* item, const char*, ColorSpec& c) { return color_from_py(item, "colors", c); });
}

// ---- Sheet feature keys ---------------------------------------------------------

// A sheet key: missing or None is absent.
bool sheet_key(PyObject* d, const char* key, Ref& out) {
  if (!dict_item(d, key, out)) return false;
  // dict_item reports a missing key as a null Ref but hands back None as a value. Folding the two
  // together lets callers test v alone.
  if (out && out.get() == Py_None) out = Ref();
  return true;
}

// An alias pair of sheet keys: the first present key decides, even holding None.
bool sheet_key_pair(PyObject* d, const char* first, const char* second, Ref& out) {
  if (!dict_item(d, first, out)) return false;
  // The second key is looked up only when the first is missing. With {"protection": None,
  // "sheet_protection": True} the first key decides and the sheet has no protection.
  if (!out && !dict_item(d, second, out)) return false;
  if (out && out.get() == Py_None) out = Ref();
  return true;
}

// Reads one entry of "columns". The offset is only converted here; auto_filter_from_py compares it
// with the width of the range once that is known.
bool filter_column_from_py(PyObject* v, FilterColumnSpec& c) {
  if (!PyDict_Check(v)) return value_error("each auto_filter column must be a dict");
  if (!warn_unknown_keys(v, Keys::FilterColumn)) return false;
  Ref id;
  const char* key = nullptr;
  if (!dict_first(v, {"col_id", "colId"}, id, &key)) return false;
  if (!id) return value_error("auto_filter column needs 'col_id'");
  if (!conv_u32(id.get(), key, c.col_id)) return false;
  // Optionals tell a missing flag from a false one, which matters because the two defaults differ:
  // the hidden flag falls back to false, the shown flag to true.
  std::optional<bool> hidden, shown;
  if (!first_of(v, {"hidden_button", "hiddenButton"}, hidden, conv_bool) ||
      !first_of(v, {"show_button", "showButton"}, shown, conv_bool))
    return false;
  c.hidden_button = hidden.value_or(false);
  c.show_button = shown.value_or(true);
  Ref values;
  if (!dict_item(v, "values", values)) return false;
  // Any sequence of texts will do here, a tuple included, unlike "columns", which has to be a
  // list.
  if (values && !sequence_of(values.get(), "values", c.values, conv_str)) return false;
  return dict_get_bool(v, "blank", c.blank);
}

// The filter's range; the empty text stands for A1, as it always has.
bool filter_range(const std::string& sheet, const char* key, const std::string& text, CellRange& out) {
  if (text.empty()) {
    out = CellRange{};
    return true;
  }
  std::string ordered;
  // checked_range both validates the text and writes the form to parse into ordered, so the parser
  // below never sees the caller's raw text.
  if (!checked_range(sheet, key, text, ordered)) return false;
  out = parse_range_ref(ordered);
  return true;
}

bool auto_filter_from_py(PyObject* v, const std::string& sheet, AutoFilterSpec& out) {
  // The spec is reset first, so a plain reference text gives a filter with a range and no columns.
  out = AutoFilterSpec{};
  Step in_filter("auto_filter");
  if (PyUnicode_Check(v)) {
    std::string ref;
    // The && keeps the order: the range is looked at only after the text has been converted.
    return conv_str(v, "auto_filter", ref) && filter_range(sheet, "auto_filter", ref, out.range);
  }
  if (!PyDict_Check(v)) return value_error("auto_filter must be a ref string or a dict");
  if (!warn_unknown_keys(v, Keys::AutoFilter)) return false;
  Ref ref;
  if (!dict_item(v, "ref", ref)) return false;
  if (!ref) return value_error("auto_filter dict needs a 'ref'");
  std::string text;
  // The reference is converted here, but its range is checked only after the columns are read. If
  // both are wrong, the error about the column is the one raised.
  if (!conv_str(ref.get(), "ref", text)) return false;
  Ref columns;
  if (!dict_item(v, "columns", columns)) return false;
  // An explicit None counts as no columns, the same as leaving the key out.
  if (columns && columns.get() != Py_None) {
    if (!PyList_Check(columns.get())) return value_error("auto_filter 'columns' must be a list of dicts");
    // The size is read again on each pass because converting an item can run Python code that
    // changes the list. A null item ends the walk without an error.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(columns.get()); ++i) {
      Ref item = list_item(columns.get(), i);
      if (!item) break;
      Step in_column("columns", i);
      FilterColumnSpec c;
      if (!filter_column_from_py(item.get(), c)) return false;
      out.columns.push_back(std::move(c));
    }
  }
  if (!filter_range(sheet, "auto_filter ref", text, out.range)) return false;
  // A column is an offset inside the range; one past its last column filters nothing a reader keeps.
  const std::int64_t width = std::int64_t{out.range.last_col} - out.range.first_col + 1;
  // This needs a second pass because the width comes from the range. For B1:D9 the width is 4 - 2
  // + 1 = 3, so the offsets inside it are 0, 1 and 2.
  for (std::size_t i = 0; i < out.columns.size(); ++i) {
    Step in_column("columns", static_cast<std::int64_t>(i));
    if (!check_index(Choice::FilterColumn, out.columns[i].col_id, width)) return false;
  }
  // A column filtered twice is read as one filter of both value lists: the
  // later one is left out.
  std::unordered_map<std::uint32_t, std::size_t> first;
  std::vector<FilterColumnSpec> kept;
  // With offsets 2, 0, 2 the entries at index 0 and 1 are kept, and the one at index 2 is dropped
  // with a warning that points to columns[0].
  for (std::size_t i = 0; i < out.columns.size(); ++i) {
    auto [it, fresh] = first.try_emplace(out.columns[i].col_id, i);
    if (fresh) {
      // Only a first entry is moved away. A repeated one stays intact in out.columns, so its
      // col_id can still be read for the warning text.
      kept.push_back(std::move(out.columns[i]));
      continue;
    }
    // The reading loop's Step has ended by now, so the position is entered again for the warning
    // to name the dropped entry.
    Step in_column("columns", static_cast<std::int64_t>(i));
    const std::string text = item_key("col_id") + " " + std::to_string(out.columns[i].col_id) + of_sheet() +
                             " is the column of auto_filter columns[" + std::to_string(it->second) +
                             "] and is left out (a column takes one filter at most)";
    // Level 1 names the Python line that called the write function.
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) return false;
  }
  out.columns = std::move(kept);
  return true;
}

bool hyperlinks_from_py(PyObject* v, std::vector<HyperlinkSpec>& out) {
  if (!PyList_Check(v)) return value_error("hyperlinks must be a list of dicts");
  // Links are gathered in a local list and moved out at the end, so a bad entry leaves the
  // caller's list as it was.
  std::vector<HyperlinkSpec> links;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("hyperlinks", i);
    if (!PyDict_Check(item.get())) return value_error("each hyperlink must be a dict");
    if (!warn_unknown_keys(item.get(), Keys::Hyperlink)) return false;
    Ref ref;
    const char* key = nullptr;
    if (!dict_first(item.get(), {"ref", "ref_"}, ref, &key)) return false;
    // Only the reference is required; target, location and display stay unset when missing. The
    // reference text is checked later, in sheet_features_to_model, where the sheet name is at
    // hand.
    if (!ref) return value_error("hyperlink requires ref");
    HyperlinkSpec h;
    if (!conv_str(ref.get(), key, h.ref) || !dict_get_str(item.get(), "target", h.target) ||
        !dict_get_str(item.get(), "location", h.location) || !dict_get_str(item.get(), "display", h.display))
      return false;
    links.push_back(std::move(h));
  }
  out = std::move(links);
  return true;
}

bool scenario_cell(PyObject* item, std::pair<std::string, std::string>& cell) {
  if (!PyTuple_Check(item)) return value_error("scenario cells list items must be (ref, val)");
  // A tuple that is too short raises the IndexError that plain Python indexing would give. Items
  // past the second are ignored.
  if (PyTuple_GET_SIZE(item) < 2) {
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    return false;
  }
  return conv_str(PyTuple_GET_ITEM(item, 0), "ref", cell.first) &&
         conv_str(PyTuple_GET_ITEM(item, 1), "val", cell.second);
}

bool scenarios_from_py(PyObject* v, std::vector<ScenarioSpec>& out) {
  if (!PyList_Check(v)) return value_error("scenarios must be a list");
  std::vector<ScenarioSpec> scenarios;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("scenarios", i);
    if (!PyDict_Check(item.get())) return value_error("scenario must be a dict");
    if (!warn_unknown_keys(item.get(), Keys::Scenario)) return false;
    ScenarioSpec s;
    // The name is the one required key; the last text is the message used when it is missing.
    if (!dict_require_str(item.get(), "name", "scenario requires name", s.name)) return false;
    Ref cells;
    if (!dict_item(item.get(), "cells", cells)) return false;
    // Cells come in two shapes, a dict of reference to value or a list of (ref, val) tuples. Both
    // end up as the same pairs in s.cells, in the order given.
    if (cells && PyDict_Check(cells.get())) {
      // A snapshot of the items: the dict may be changed by another thread.
      Ref items = Ref::steal(PyDict_Items(cells.get()));
      if (!items) return false;
      for (Py_ssize_t k = 0; k < PyList_GET_SIZE(items.get()); ++k) {
        // The pair is a borrowed pointer that stays alive because items owns the snapshot list
        // until the end of this block.
        PyObject* pair = PyList_GET_ITEM(items.get(), k);
        std::pair<std::string, std::string> cell;
        if (!conv_str(PyTuple_GET_ITEM(pair, 0), "ref", cell.first) ||
            !conv_str(PyTuple_GET_ITEM(pair, 1), "val", cell.second))
          return false;
        s.cells.push_back(std::move(cell));
      }
    } else if (cells && PyList_Check(cells.get())) {
      // A list goes through sequence_of, so an error in a tuple can name its index under "cells".
      if (!sequence_of(cells.get(), "cells", s.cells,
                       [](PyObject* c, const char*, std::pair<std::string, std::string>& p) { return scenario_cell(c, p); }))
        return false;
    }
    scenarios.push_back(std::move(s));
  }
  out = std::move(scenarios);
  return true;
}

bool print_options_from_py(PyObject* v, PrintOptionsSpec& out) {
  Step in_key("print_options");
  if (!PyDict_Check(v)) return value_error("print_options must be a dict");
  if (!warn_unknown_keys(v, Keys::PrintOptions)) return false;
  // The reset must come before the loop, which writes straight into the fields of out through the
  // pointers below.
  out = PrintOptionsSpec{};
  const std::pair<const char*, bool*> flags[] = {{"horizontal_centered", &out.horizontal_centered},
                                                 {"vertical_centered", &out.vertical_centered},
                                                 {"headings", &out.headings},
                                                 {"grid_lines", &out.grid_lines}};
  // A flag that is not given ends as false, so an empty dict gives a spec with all four flags off.
  for (const auto& [key, field] : flags) {
    std::optional<bool> b;
    if (!dict_get_bool(v, key, b)) return false;
    *field = b.value_or(false);
  }
  return true;
}

bool page_margins_from_py(PyObject* v, PageMarginsSpec& out) {
  Step in_key("page_margins");
  if (!PyDict_Check(v)) return value_error("page_margins must be a dict");
  if (!warn_unknown_keys(v, Keys::PageMargins)) return false;
  // Sides that are not given keep the defaults of PageMarginsSpec, since the loop skips them.
  out = PageMarginsSpec{};
  const std::pair<const char*, double*> sides[] = {{"left", &out.left},     {"right", &out.right},
                                                   {"top", &out.top},       {"bottom", &out.bottom},
                                                   {"header", &out.header}, {"footer", &out.footer}};
  for (const auto& [key, field] : sides) {
    std::optional<double> m;
    if (!dict_get_f64(v, key, m)) return false;
    if (!m) continue;
    // "inf" or "NaN" in the margins is a value no reader accepts.
    if (!std::isfinite(*m)) {
      // `page_margins top nan of sheet "S" is not a finite number`.
      char* shown = PyOS_double_to_string(*m, 'r', 0, 0, nullptr);
      // PyOS_double_to_string returns null with a Python error set when it runs out of memory.
      if (!shown) return false;
      const std::string text = item_key(key) + " " + shown + of_sheet() + " is not a finite number";
      // The buffer comes from Python's allocator and has to go back through PyMem_Free. The text
      // above already holds a copy.
      PyMem_Free(shown);
      return named_value_error(text);
    }
    *field = *m;
  }
  return true;
}

bool page_setup_from_py(PyObject* v, PageSetupSpec& out) {
  Step in_key("page_setup");
  if (!PyDict_Check(v)) return value_error("page_setup must be a dict");
  if (!warn_unknown_keys(v, Keys::PageSetup)) return false;
  out = PageSetupSpec{};
  // fit_to_page is a plain bool in the spec, so it is read through an optional and defaults to
  // false. The other settings are optionals in the spec and stay unset when missing.
  std::optional<bool> fit;
  if (!dict_get_str(v, "orientation", out.orientation) || !dict_get_i32(v, "paper_size", out.paper_size) ||
      !dict_get_bool(v, "fit_to_page", fit) || !dict_get_i32(v, "fit_to_width", out.fit_to_width) ||
      !dict_get_i32(v, "fit_to_height", out.fit_to_height) || !dict_get_i32(v, "scale", out.scale))
    return false;
  out.fit_to_page = fit.value_or(false);
  // The orientation is compared with the accepted words only when one was given; leaving it out is
  // valid.
  return !out.orientation || check_word(Choice::Orientation, *out.orientation);
}

bool header_footer_from_py(PyObject* v, HeaderFooterSpec& out) {
  Step in_key("header_footer");
  if (!PyDict_Check(v)) return value_error("header_footer must be a dict");
  if (!warn_unknown_keys(v, Keys::HeaderFooter)) return false;
  out = HeaderFooterSpec{};
  // Ties the two accepted spellings of a section to the field that receives its text.
  struct Section {
    const char* odd;
    const char* plain;
    std::optional<std::string>* field;
  };
  const Section sections[] = {{"odd_header_center", "header_center", &out.header_center},
                              {"odd_header_left", "header_left", &out.header_left},
                              {"odd_header_right", "header_right", &out.header_right},
                              {"odd_footer_center", "footer_center", &out.footer_center},
                              {"odd_footer_left", "footer_left", &out.footer_left},
                              {"odd_footer_right", "footer_right", &out.footer_right}};
  // The "odd_" spelling is listed first and so wins when both are present. A section with neither
  // key stays unset.
  for (const Section& s : sections)
    if (!first_of(v, {s.odd, s.plain}, *s.field, conv_str)) return false;
  return true;
}

// Wants exactly four ASCII hex digits in either case: "83AF" passes, while "0x83" has the right
// length but fails on the x.
bool is_hex4(std::string_view t) {
  if (t.size() != 4) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A print area or print titles text, refused here when the workbook part
// could not turn it into a defined name.
bool defined_area_from_py(PyObject* v, const char* key, const std::string& sheet, std::optional<std::string>& out) {
  std::string text;
  // The limits are checked before the syntax, and out is assigned only after both pass, so a
  // refused text never reaches the sheet.
  if (!conv_str(v, key, text) || !check_range_limits(sheet, key, text)) return false;
  if (!parse_defined_areas(text))
    return named_value_error(std::string(key) + " " + bind::quoted(text) + " of sheet " + bind::quoted(sheet) +
                             " is not a range list such as \"A1:F40\" or \"1:2,A:A\"");
  // The parsed areas were needed only as a test. The text is stored as the caller wrote it.
  out = std::move(text);
  return true;
}

}  // namespace

// Reads one threshold of a color scale, data bar or icon set. The caller's list walk has already
// entered the position, so messages need only the key.
bool cfvo_from_dict(PyObject* v, CfvoSpec& out) {
  if (!PyDict_Check(v)) return value_error("cfvo must be dict{type, val?}");
  if (!warn_unknown_keys(v, Keys::Cfvo)) return false;
  std::optional<std::string> type;
  if (!converted_group(v, {"type", "type_"}, type, conv_str) ||
      !converted_group(v, {"val", "value"}, out.val, conv_str))
    return false;
  // A threshold without a type counts as "min". That default skips the check below, which is for
  // types the caller wrote.
  out.type = type.value_or("min");
  return !type || checked_cfvo_type(given_key(v, {"type", "type_"}), out.type);
}

// Turns one rule dict into a spec, building it in a local so that out changes only on success.
// default_priority applies when the dict gives none. Unknown keys are not looked for here;
// conditional_formats_from_py does that first, as the accepted keys depend on where the rule
// stands.
bool cf_rule_from_dict(PyObject* v, std::uint32_t default_priority, CfRuleSpec& out) {
  if (!PyDict_Check(v)) return value_error("cf rule must be a dict");
  std::optional<std::string> type;
  std::optional<std::int64_t> priority;
  if (!converted_group(v, {"type", "type_"}, type, conv_str) || !converted_group(v, {"priority"}, priority, conv_i64))
    return false;
  const std::string text = type.value_or("cellIs");
  const RuleKind* kind = nullptr;
  // The spellings in the table are all different, so at most one entry matches and the loop needs
  // no early exit.
  for (const RuleKind& k : kRuleKinds)
    if (text == k.text) kind = &k;
  if (!kind) {
    std::string accepted;
    for (const RuleKind& k : kRuleKinds) accepted += (accepted.empty() ? "" : ", ") + std::string(k.text);
    return value_error("unknown CF rule type " + text + "; expected one of " + accepted);
  }
  // The range check has to come before the cast to 32 bits below, where -1 would turn into
  // 4294967295. Reading the number as 64 bits lets such values get this far and be refused by
  // name.
  if (priority && !check_integer(Choice::CfPriority, *priority)) return false;
  CfRuleSpec r;
  r.kind = kind->kind;
  r.priority = priority ? static_cast<std::uint32_t>(*priority) : default_priority;
  switch (r.kind) {
    case CfRuleSpec::Kind::CellIs:
    case CfRuleSpec::Kind::Expression: {
      // Both kinds need formulas and may carry a format, so they share this case and part only
      // over the operator.
      if (!rule_formulas(v, r) || !rule_dxf(v, r)) return false;
      // A rule with nothing to compare or test (no formula, or a first one
      // that is empty or blank) is dropped by spreadsheet applications.
      if (r.formulas.empty() || r.formulas.front().find_first_not_of(" \t\r\n") == std::string::npos)
        return value_error(std::string("a rule of type ") + kind->text +
                           " needs a formula (\"formula\" or \"formulas\")");
      // Only a cell comparison has an operator, "greaterThan" if none is given. An expression rule
      // leaves the key unread.
      if (r.kind == CfRuleSpec::Kind::CellIs) {
        std::optional<std::string> op;
        if (!dict_get_str(v, "operator", op) || (op && !checked_cf_operator(*op))) return false;
        r.operator_ = op.value_or("greaterThan");
      }
      if (!converted_group(v, {"stopIfTrue", "stop_if_true"}, r.stop_if_true, conv_bool)) return false;
      break;
    }
    case CfRuleSpec::Kind::ColorScale:
      // No counts are compared here. The finished rule goes to checked_cf_thresholds after the
      // switch.
      if (!rule_cfvos(v, r) || !rule_colors(v, r)) return false;
      break;
    case CfRuleSpec::Kind::DataBar: {
      if (!rule_cfvos(v, r)) return false;
      Ref color;
      if (!dict_item(v, "color", color)) return false;
      // This color stands when the dict has no "color" key; color_from_py overwrites it otherwise.
      ColorSpec c = ColorSpec::rgb(0x00638EC6);
      if (color && !color_from_py(color.get(), "color", c)) return false;
      r.color = c;
      if (!converted_group(v, {"showValue", "show_value"}, r.show_value, conv_bool)) return false;
      break;
    }
    case CfRuleSpec::Kind::IconSet: {
      std::optional<std::string> set;
      if (!rule_cfvos(v, r) || !converted_group(v, {"iconSet", "icon_set"}, set, conv_str) ||
          !converted_group(v, {"showValue", "show_value"}, r.show_value, conv_bool) ||
          !dict_get_bool(v, "reverse", r.reverse))
        return false;
      // The default set must be in place before the threshold check below, which receives the
      // whole rule.
      r.icon_set = set.value_or("3TrafficLights1");
      break;
    }
  }
  // Runs for every kind, once the switch has filled in the rule. The two keys are looked up again
  // so that a message can use the caller's spelling.
  if (!checked_cf_thresholds(given_key(v, {"iconSet", "icon_set"}), given_key(v, {"cfvos", "cfvo"}), r))
    return false;
  out = std::move(r);
  return true;
}

bool conditional_formats_from_py(PyObject* v, const std::string& sheet, std::vector<ConditionalFormatSpec>& out) {
  if (!PyList_Check(v)) return value_error("conditional_formatting must be a list");
  std::vector<ConditionalFormatSpec> blocks;
  // Holds one entry for each rule, in the order the rules are added, so settle_cf_priorities can
  // trace a rule back to its place in the input.
  std::vector<CfRulePlace> places;
  // Whether a rule dict gives its priority.
  const auto gives_priority = [](PyObject* rule, bool& out) {
    Ref p;
    if (!dict_item(rule, "priority", p)) return false;
    // cf_rule_from_dict has by then filled in a default, so r.priority alone no longer shows
    // whether the caller chose the number. The dict has to be asked.
    out = static_cast<bool>(p);
    return true;
  };
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("conditional_formatting", i);
    if (!PyDict_Check(item.get())) return value_error("CF item must be dict{sqref, rules}");
    ConditionalFormatSpec block;
    std::optional<std::string> sqref;
    if (!converted_group(item.get(), {"sqref", "range"}, sqref, conv_str)) return false;
    block.sqref = sqref.value_or("A1");
    // The default "A1" passes through the same check as a given range. given_key supplies the
    // spelling for the message.
    if (!checked_cf_sqref(sheet, item_key(given_key(item.get(), {"sqref", "range"})), block.sqref)) return false;
    Ref rules;
    if (!dict_item(item.get(), "rules", rules)) return false;
    // Without "rules" the item is itself the one rule, beside its range.
    if (rules ? !warn_unknown_keys(item.get(), Keys::CfBlock)
              : !warn_unknown_keys(item.get(), Keys::CfBlock, Keys::CfRule))
      return false;
    if (rules) {
      if (!PyList_Check(rules.get())) {
        PyErr_Format(PyExc_TypeError, "'rules': expected a list, got '%s'", Py_TYPE(rules.get())->tp_name);
        return false;
      }
      for (Py_ssize_t k = 0; k < PyList_GET_SIZE(rules.get()); ++k) {
        Ref rule = list_item(rules.get(), k);
        if (!rule) break;
        if (!warn_unknown_keys(rule.get(), Keys::CfRule)) return false;
        Step in_rule("rules", k);
        CfRuleSpec r;
        // The index i is also the block's index in blocks, because each pass adds exactly one
        // block or leaves the loop.
        CfRulePlace place{static_cast<std::size_t>(i), k, false};
        // The default priority is the rule's position counted from 1. Each block starts again at
        // 1, so first rules of two blocks can share a number until settle_cf_priorities runs.
        if (!cf_rule_from_dict(rule.get(), static_cast<std::uint32_t>(k + 1), r) ||
            !gives_priority(rule.get(), place.explicit_priority))
          return false;
        block.rules.push_back(std::move(r));
        places.push_back(place);
      }
    } else {
      // A single rule written inline beside its range.
      CfRuleSpec r;
      // The rule index -1 marks a rule written inline, which has no "rules" list to point into.
      CfRulePlace place{static_cast<std::size_t>(i), -1, false};
      if (!cf_rule_from_dict(item.get(), 1, r) || !gives_priority(item.get(), place.explicit_priority)) return false;
      block.rules.push_back(std::move(r));
      places.push_back(place);
    }
    blocks.push_back(std::move(block));
  }
  // Priorities are ranked across the whole sheet, not within a block, so they can be settled only
  // after the last block is read. The caller's list is replaced only if that succeeds.
  if (!settle_cf_priorities(blocks, places)) return false;
  out = std::move(blocks);
  return true;
}

bool data_validations_from_py(PyObject* v, std::vector<DataValidationSpec>& out) {
  if (!PyList_Check(v)) return value_error("data_validations must be a list");
  std::vector<DataValidationSpec> list;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("data_validations", i);
    PyObject* d = item.get();
    if (!PyDict_Check(d)) return value_error("DV item must be a dict");
    if (!warn_unknown_keys(d, Keys::DataValidation)) return false;
    DataValidationSpec dv;
    // Fields with a default are read into optionals first, so a missing key can be told from an
    // explicit false.
    std::optional<std::string> sqref;
    std::optional<bool> allow_blank, show_error, show_input, show_drop_down;
    // The chain stops at the first key that fails to convert, with that key's Python error set.
    // Where two spellings are listed, the first one present is used.
    if (!converted_group(d, {"type", "type_"}, dv.type, conv_str) ||
        !dict_get_str(d, "operator", dv.operator_) ||
        !converted_group(d, {"formula1", "formula"}, dv.formula1, conv_str) ||
        !dict_get_str(d, "formula2", dv.formula2) || !converted_group(d, {"sqref", "range"}, sqref, conv_str) ||
        !converted_group(d, {"allow_blank", "allowBlank"}, allow_blank, conv_bool) ||
        !converted_group(d, {"show_error_message", "showErrorMessage"}, show_error, conv_bool) ||
        !converted_group(d, {"show_input_message", "showInputMessage"}, show_input, conv_bool) ||
        !converted_group(d, {"show_drop_down", "showDropDown"}, show_drop_down, conv_bool) ||
        !converted_group(d, {"errorTitle", "error_title"}, dv.error_title, conv_str) ||
        !dict_get_str(d, "error", dv.error) ||
        !converted_group(d, {"promptTitle", "prompt_title"}, dv.prompt_title, conv_str) ||
        !dict_get_str(d, "prompt", dv.prompt))
      return false;
    // The type and the operator are compared with the accepted words only when given; both may
    // stay unset.
    if ((dv.type && !check_word(Choice::ValidationType, *dv.type)) ||
        (dv.operator_ && !check_word(Choice::ValidationOperator, *dv.operator_)))
      return false;
    dv.sqref = sqref.value_or("");
    // The defaults are not uniform: blanks are allowed unless refused, while the other three flags
    // are off unless asked for.
    dv.allow_blank = allow_blank.value_or(true);
    dv.show_error_message = show_error.value_or(false);
    dv.show_input_message = show_input.value_or(false);
    dv.show_drop_down = show_drop_down.value_or(false);
    list.push_back(std::move(dv));
  }
  out = std::move(list);
  return true;
}

// Accepts a plain flag or a dict. A flag of False still succeeds and yields a spec with protection
// off, which the caller stores like any other.
bool sheet_protection_from_py(PyObject* v, SheetProtectionSpec& out) {
  out = SheetProtectionSpec{};
  Step in_key("protection");
  if (!PyDict_Check(v)) {
    bool flag = false;
    if (!conv_bool(v, "protection", flag)) {
      // The conversion's own error is replaced by one that names both accepted forms.
      PyErr_Clear();
      return value_error("protection must be bool or dict");
    }
    out.sheet = flag;
    return true;
  }
  if (!warn_unknown_keys(v, Keys::SheetProtection)) return false;
  std::optional<bool> sheet, hashed;
  if (!dict_get_bool(v, "sheet", sheet) || !dict_get_str(v, "password", out.password) ||
      !dict_get_bool(v, "already_hashed", hashed))
    return false;
  // Writing a dict at all means protection is wanted, so {"password": "x"} turns it on. Only an
  // explicit "sheet": False keeps it off.
  out.sheet = sheet.value_or(true);
  out.already_hashed = hashed.value_or(false);
  // The text goes into the file as the hash; it is not echoed, since a caller
  // may have put the plain password here by mistake.
  if (out.already_hashed && out.password && !is_hex4(*out.password))
    return value_error("an already hashed protection password must be 4 hexadecimal digits");
  return true;
}

// Moves each feature key of the sheet dict into the model. sheet.name must be set beforehand,
// since the range checks and their messages use it. On false a Python error is set and the sheet
// may hold the keys read so far, so it must not be written.
bool sheet_features_to_model(PyObject* d, SheetModel& sheet) {
  Ref v;
  if (!sheet_key(d, "auto_filter", v)) return false;
  if (v) {
    AutoFilterSpec f;
    // The filter is built in a local, so the sheet's optional is set only when the whole filter
    // was accepted.
    if (!auto_filter_from_py(v.get(), sheet.name, f)) return false;
    sheet.auto_filter = std::move(f);
  }
  // Readers refuse the whole file over a merge or a link on a text that is
  // no cell or range, or one with its corners the wrong way round.
  if (!sheet_key(d, "merges", v)) return false;
  if (v && !sequence_of(v.get(), "merges", sheet.merges, conv_str)) return false;
  // Each text is both input and output of checked_range, so the stored merge is replaced by its
  // checked form.
  for (std::string& m : sheet.merges)
    if (!checked_range(sheet.name, "merges", m, m)) return false;
  // Has to follow the loop above, so that merges are compared with one another in their checked
  // form.
  if (!settle_merges(sheet)) return false;
  if (!sheet_key(d, "hyperlinks", v)) return false;
  if (v && !hyperlinks_from_py(v.get(), sheet.hyperlinks)) return false;
  // Same pattern as the merges: each reference is replaced by its checked form before the links
  // are settled as a group.
  for (HyperlinkSpec& h : sheet.hyperlinks)
    if (!checked_range(sheet.name, "hyperlinks ref", h.ref, h.ref)) return false;
  if (!settle_hyperlinks(sheet)) return false;
  if (!sheet_key_pair(d, "protection", "sheet_protection", v)) return false;
  if (v) {
    SheetProtectionSpec p;
    if (!sheet_protection_from_py(v.get(), p)) return false;
    sheet.protection = std::move(p);
  }
  if (!sheet_key(d, "scenarios", v)) return false;
  if (v && !scenarios_from_py(v.get(), sheet.scenarios)) return false;
  // Scenario cells are only held against the sheet limits. The loop works on const references, so
  // the texts stay as given.
  for (const ScenarioSpec& sc : sheet.scenarios)
    for (const auto& cell : sc.cells)
      if (!check_range_limits(sheet.name, "scenarios cells", cell.first)) return false;
  if (!sheet_key(d, "print_options", v)) return false;
  // emplace creates the spec in the sheet and the reader fills it in place. An empty dict
  // therefore gives a spec of defaults, while a missing key leaves the optional unset. The next
  // three keys work the same way.
  if (v && !print_options_from_py(v.get(), sheet.print_options.emplace())) return false;
  if (!sheet_key(d, "page_margins", v)) return false;
  if (v && !page_margins_from_py(v.get(), sheet.page_margins.emplace())) return false;
  if (!sheet_key(d, "page_setup", v)) return false;
  if (v && !page_setup_from_py(v.get(), sheet.page_setup.emplace())) return false;
  if (!sheet_key(d, "header_footer", v)) return false;
  if (v && !header_footer_from_py(v.get(), sheet.header_footer.emplace())) return false;
  if (!sheet_key(d, "row_breaks", v)) return false;
  // Break positions are converted to unsigned numbers, from a list or another sequence, and keep
  // the order given.
  if (v && !sequence_of(v.get(), "row_breaks", sheet.row_breaks, conv_u32)) return false;
  if (!sheet_key(d, "col_breaks", v)) return false;
  if (v && !sequence_of(v.get(), "col_breaks", sheet.col_breaks, conv_u32)) return false;
  if (!sheet_key(d, "print_area", v)) return false;
  if (v && !defined_area_from_py(v.get(), "print_area", sheet.name, sheet.print_area)) return false;
  if (!sheet_key(d, "print_titles", v)) return false;
  if (v && !defined_area_from_py(v.get(), "print_titles", sheet.name, sheet.print_titles)) return false;
  if (!sheet_key(d, "tables", v)) return false;
  // Tables, like pivots below, are handed the whole sheet, while comments get only their own list.
  if (v && !tables_from_py(v.get(), sheet)) return false;
  if (!sheet_key(d, "comments", v)) return false;
  if (v && !comments_from_py(v.get(), sheet.comments)) return false;
  if (!sheet_key(d, "pivots", v)) return false;
  if (v && !pivots_from_py(v.get(), sheet)) return false;
  return true;
}

}  // namespace movir::write::pyin
