// Building the dictionaries and lists that the turbo sheet getters hand to
// Python: dictionary keys interned once per process, conversions of native
// values (an absent optional becomes None), and small list and dict helpers.
// Every function returns a new reference, or null with a Python exception set.
#pragma once

#include "bind/core.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movir::turbo::py {

using bind::Ref;

// Every dictionary key the getters use. X(identifier, text).
#define MOVIR_SHEET_KEYS(X)                                                                                   \
  X(kind, "kind") X(argb, "argb") X(indexed, "indexed") X(theme, "theme") X(tint, "tint")                       \
  X(pattern, "pattern") X(fg, "fg") X(bg, "bg") X(style, "style") X(color, "color") X(left, "left")             \
  X(right, "right") X(top, "top") X(bottom, "bottom") X(diagonal, "diagonal") X(diagonal_up, "diagonal_up")     \
  X(diagonal_down, "diagonal_down") X(outline, "outline") X(horizontal, "horizontal")                           \
  X(vertical, "vertical") X(text_rotation, "text_rotation") X(wrap_text, "wrap_text")                           \
  X(shrink_to_fit, "shrink_to_fit") X(indent, "indent") X(relative_indent, "relative_indent")                   \
  X(justify_last_line, "justify_last_line") X(reading_order, "reading_order") X(locked, "locked")               \
  X(hidden, "hidden") X(name, "name") X(size, "size") X(bold, "bold") X(italic, "italic")                       \
  X(underline, "underline") X(number_format, "number_format") X(is_date, "is_date") X(font, "font")             \
  X(fill, "fill") X(border_id, "border_id") X(border, "border") X(alignment, "alignment")                       \
  X(protection, "protection") X(xf_id, "xf_id") X(builtin_id, "builtin_id") X(ref, "ref")                       \
  X(target, "target") X(location, "location") X(display, "display") X(tooltip, "tooltip")                       \
  X(display_name, "display_name") X(header_row_count, "header_row_count")                                       \
  X(totals_row_count, "totals_row_count") X(columns, "columns") X(style_name, "style_name")                      \
  X(totals_row_function, "totals_row_function") X(totals_row_label, "totals_row_label") X(id, "id")             \
  X(person_id, "person_id") X(person_display_name, "person_display_name") X(parent_id, "parent_id")             \
  X(done, "done") X(text, "text") X(datetime, "datetime") X(row, "row") X(col, "col")                           \
  X(show_grid_lines, "show_grid_lines") X(zoom_scale, "zoom_scale") X(tab_selected, "tab_selected")             \
  X(top_left_cell, "top_left_cell") X(workbook_view_id, "workbook_view_id")                                     \
  X(show_formulas, "show_formulas") X(show_row_col_headers, "show_row_col_headers")                             \
  X(show_zeros, "show_zeros") X(right_to_left, "right_to_left") X(pane, "pane")                                 \
  X(freeze_panes, "freeze_panes") X(x_split, "x_split") X(y_split, "y_split")                                   \
  X(active_pane, "active_pane") X(state, "state") X(sheet, "sheet") X(objects, "objects")                       \
  X(scenarios, "scenarios") X(format_cells, "format_cells") X(format_columns, "format_columns")                 \
  X(format_rows, "format_rows") X(insert_columns, "insert_columns") X(insert_rows, "insert_rows")               \
  X(insert_hyperlinks, "insert_hyperlinks") X(delete_columns, "delete_columns")                                 \
  X(delete_rows, "delete_rows") X(select_locked_cells, "select_locked_cells")                                   \
  X(select_unlocked_cells, "select_unlocked_cells") X(sort, "sort") X(auto_filter, "auto_filter")               \
  X(pivot_tables, "pivot_tables") X(password, "password") X(algorithm_name, "algorithm_name")                   \
  X(hash_value, "hash_value") X(salt_value, "salt_value") X(spin_count, "spin_count")                           \
  X(enabled, "enabled") X(orientation, "orientation") X(paper_size, "paper_size") X(scale, "scale")             \
  X(fit_to_width, "fit_to_width") X(fit_to_height, "fit_to_height") X(fit_to_page, "fit_to_page")               \
  X(first_page_number, "first_page_number") X(page_order, "page_order")                                         \
  X(black_and_white, "black_and_white") X(draft, "draft") X(header, "header") X(footer, "footer")               \
  X(horizontal_centered, "horizontal_centered") X(vertical_centered, "vertical_centered")                       \
  X(headings, "headings") X(grid_lines, "grid_lines") X(grid_lines_set, "grid_lines_set")                       \
  X(different_odd_even, "different_odd_even") X(different_first, "different_first")                             \
  X(scale_with_doc, "scale_with_doc") X(align_with_margins, "align_with_margins")                               \
  X(odd_header, "odd_header") X(odd_footer, "odd_footer") X(even_header, "even_header")                         \
  X(even_footer, "even_footer") X(first_header, "first_header") X(first_footer, "first_footer")                 \
  X(base_col_width, "base_col_width") X(default_col_width, "default_col_width")                                 \
  X(default_row_height, "default_row_height") X(custom_height, "custom_height")                                 \
  X(zero_height, "zero_height") X(outline_level_row, "outline_level_row")                                       \
  X(outline_level_col, "outline_level_col") X(height, "height") X(outline_level, "outline_level")               \
  X(collapsed, "collapsed") X(min, "min") X(max, "max") X(width, "width") X(best_fit, "best_fit")               \
  X(col_id, "col_id") X(hidden_button, "hidden_button") X(show_button, "show_button")                           \
  X(values, "values") X(blank, "blank") X(type, "type") X(operator_, "operator")                                \
  X(allow_blank, "allow_blank") X(show_input_message, "show_input_message")                                     \
  X(show_error_message, "show_error_message") X(show_drop_down, "show_drop_down")                               \
  X(error_style, "error_style") X(sqref, "sqref") X(formula1, "formula1") X(formula2, "formula2")               \
  X(prompt_title, "prompt_title") X(prompt, "prompt") X(error_title, "error_title") X(error, "error")            \
  X(priority, "priority") X(stop_if_true, "stop_if_true") X(dxf_id, "dxf_id") X(formulas, "formulas")           \
  X(rank, "rank") X(percent, "percent") X(above_average, "above_average")                                       \
  X(equal_average, "equal_average") X(std_dev, "std_dev") X(time_period, "time_period") X(dxf, "dxf")           \
  X(color_scale, "color_scale") X(data_bar, "data_bar") X(icon_set, "icon_set") X(cfvo, "cfvo")                 \
  X(colors, "colors") X(show_value, "show_value") X(val, "val") X(gte, "gte") X(reverse, "reverse")             \
  X(sz, "sz") X(b, "b") X(i, "i") X(u, "u") X(num_fmt, "num_fmt") X(part, "part")                               \
  X(chart_types, "chart_types") X(title, "title") X(x_axis_title, "x_axis_title")                               \
  X(y_axis_title, "y_axis_title") X(anchor, "anchor") X(series, "series") X(title_ref, "title_ref")             \
  X(title_cache, "title_cache") X(categories_ref, "categories_ref") X(categories_cache, "categories_cache")      \
  X(values_ref, "values_ref") X(values_cache, "values_cache") X(from, "from") X(to, "to") X(data, "data")       \
  X(edit_as, "edit_as") X(x, "x") X(y, "y") X(cx, "cx") X(cy, "cy") X(col_off, "col_off")                       \
  X(row_off, "row_off") X(location_ref, "location_ref") X(cache_id, "cache_id") X(row_fields, "row_fields")     \
  X(col_fields, "col_fields") X(data_fields, "data_fields") X(cache_field_names, "cache_field_names")           \
  X(cache_source, "cache_source") X(cache_part, "cache_part") X(fld, "fld")

// Enumerators take their numbers from the order of the list, starting at 0, and the text table in
// pyvalues.cpp expands the same list, so a key's number is also the index of its text: kind is 0,
// argb is 1. A new key therefore needs just one X entry. count_ comes last and equals the number
// of keys; it sizes the table and must not be passed to key(), as it would index one past the end.
// operator_ carries an underscore because operator is a reserved word in C++.
enum class K : std::uint16_t {
#define MOVIR_KEY_ENUM(id, text) id,
  MOVIR_SHEET_KEYS(MOVIR_KEY_ENUM)
#undef MOVIR_KEY_ENUM
      count_
};

// The interned key (borrowed, alive for the process); null with an error set
// when the table cannot be made.
PyObject* key(K k);

// ------------------------------------------------------------ values

inline Ref val(Ref r) { return r; }
// These overloads stand ahead of the templates below on purpose. Inside a template, a call to val
// on a built-in or standard library type finds only overloads declared before that template, so
// one for such a type added further down would not be picked up.
inline Ref val(std::string_view s) { return bind::to_py(s); }
// The view carries the string's length, so text after an embedded NUL is still passed on, while
// the const char* overload stops at the first NUL.
inline Ref val(const std::string& s) { return bind::to_py(std::string_view(s)); }
// Without this overload a string literal would select val(bool), since the built-in pointer to
// bool conversion ranks above constructing a string or a view. The pointer must not be null,
// because the view measures its length.
inline Ref val(const char* s) { return bind::to_py(std::string_view(s)); }
// Flags are handed over as bool; the integer template below excludes the type so that they are not
// widened to a number.
inline Ref val(bool b) { return bind::to_py(b); }
inline Ref val(double v) { return bind::to_py(v); }
// Widening is exact, so the float's own rounding becomes visible: 0.1f arrives as about
// 0.100000001490116, not as 0.1.
inline Ref val(float v) { return bind::to_py(static_cast<double>(v)); }
// Takes integers of any width apart from bool. Character types count as integers too, so a single
// char 'A' is converted as the number 65, not as text. Enumerations are not integral and need a
// cast or a conversion of their own.
template <std::integral T>
  requires(!std::same_as<T, bool>)
Ref val(T v) {
  if constexpr (std::is_signed_v<T>) {
    return bind::to_py(static_cast<long long>(v));
  } else {
    // Unsigned values keep their own path because the largest 64-bit one, 18446744073709551615,
    // would turn into -1 as a signed long long.
    return bind::to_py(static_cast<unsigned long long>(v));
  }
}
template <class T>
Ref val(const std::optional<T>& v) {
  // The held value goes back through the overload set, so an optional string converts as a string
  // and an optional number as a number. A failed conversion returns null, which stays distinct
  // from the None of an absent value.
  return v ? val(*v) : bind::none();
}

// A list with one entry per element, each made by `fn(element)`.
template <class Seq, class Fn>
Ref list_of(const Seq& seq, Fn&& fn) {
  // The list is created at its final length with empty slots, so std::size must agree with the
  // number of elements the loop visits. An empty sequence gives an empty list.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(std::size(seq))));
  if (!list) return {};
  Py_ssize_t i = 0;
  for (const auto& e : seq) {
    Ref item = fn(e);
    // Leaving here drops the list together with the items already stored; slots still empty are
    // allowed when a list is destroyed.
    if (!item) return {};
    // PyList_SET_ITEM takes over the reference, hence release(); keeping it in item as well would
    // decrement the count twice. It does not report errors, so no check follows.
    PyList_SET_ITEM(list.get(), i++, item.release());
  }
  return list;
}

// A list of the elements converted by val().
template <class Seq>
Ref list_of(const Seq& seq) {
  // Optional elements keep their place: "a", absent, "b" becomes a list of three with None in the
  // middle. Elements that no val overload accepts, such as structs, need the form with fn.
  return list_of(seq, [](const auto& e) { return val(e); });
}

// ------------------------------------------------------------ dicts

inline Ref new_dict() { return Ref::steal(PyDict_New()); }

// Inserts `v` under `k`; false when `v` is null (its error stays set) or the
// insertion fails.
bool put(const Ref& dict, K k, Ref v);

// A copy of `obj` in which every dictionary is new and every other value is
// shared: what a caller may change stays its own, while texts, which cannot
// change, exist once however many entries show them.
Ref copy_dicts(PyObject* obj);

// Inserts val(v) under `k`.
template <class T>
bool set(const Ref& dict, K k, const T& v) {
  // The key is written even for an empty optional, which is stored as None; with an absent tint
  // the dictionary still has "tint". A failed conversion reaches put as a null Ref and comes back
  // as false.
  return put(dict, k, val(v));
}

// Inserts val(*v) under `k` only when `v` holds a value.
template <class T>
bool set_present(const Ref& dict, K k, const std::optional<T>& v) {
  // An absent value counts as success and leaves the dictionary without the key, so false still
  // means that an error is set. The test is for presence, not truth: an optional holding 0 or
  // false is inserted. The short circuit also keeps an empty optional from being dereferenced.
  return !v || put(dict, k, val(*v));
}

}  // namespace movir::turbo::py
