// Page layout, sheet format, row and column dimensions and the auto-filter
// as Python dictionaries.
#include "turbo/python/sheet_dicts.h"

namespace movir::turbo::py {

// Writes the same ten keys whatever the values are, so Python code can index them without testing
// for presence.
Ref page_setup_to_dict(const PageSetup& p) {
  Ref d = new_dict();
  // The test of `d` comes first because the set calls after it need a live dictionary.
  if (!d || !set(d, K::orientation, p.orientation) || !set(d, K::paper_size, p.paper_size) ||
      !set(d, K::scale, p.scale) || !set(d, K::fit_to_width, p.fit_to_width) ||
      !set(d, K::fit_to_height, p.fit_to_height) || !set(d, K::fit_to_page, p.fit_to_page) ||
      !set(d, K::first_page_number, p.first_page_number) || !set(d, K::page_order, p.page_order) ||
      !set(d, K::black_and_white, p.black_and_white) || !set(d, K::draft, p.draft))
    return {};
  return d;
}

// The margins pass through as the record holds them, with no change of unit.
Ref page_margins_to_dict(const PageMargins& m) {
  Ref d = new_dict();
  if (!d || !set(d, K::left, m.left) || !set(d, K::right, m.right) || !set(d, K::top, m.top) ||
      !set(d, K::bottom, m.bottom) || !set(d, K::header, m.header) || !set(d, K::footer, m.footer))
    return {};
  return d;
}

// grid_lines and grid_lines_set are reported separately and not combined here, so a reader has to
// weigh both.
Ref print_options_to_dict(const PrintOptions& o) {
  Ref d = new_dict();
  if (!d || !set(d, K::horizontal_centered, o.horizontal_centered) ||
      !set(d, K::vertical_centered, o.vertical_centered) || !set(d, K::headings, o.headings) ||
      !set(d, K::grid_lines, o.grid_lines) || !set(d, K::grid_lines_set, o.grid_lines_set))
    return {};
  return d;
}

// All six texts are written whatever the flags say: first_header appears even when different_first
// is false, and the reader must consult the flag.
Ref header_footer_to_dict(const HeaderFooter& h) {
  Ref d = new_dict();
  if (!d || !set(d, K::different_odd_even, h.different_odd_even) ||
      !set(d, K::different_first, h.different_first) || !set(d, K::scale_with_doc, h.scale_with_doc) ||
      !set(d, K::align_with_margins, h.align_with_margins) || !set(d, K::odd_header, h.odd_header) ||
      !set(d, K::odd_footer, h.odd_footer) || !set(d, K::even_header, h.even_header) ||
      !set(d, K::even_footer, h.even_footer) || !set(d, K::first_header, h.first_header) ||
      !set(d, K::first_footer, h.first_footer))
    return {};
  return d;
}

Ref sheet_format_to_dict(const SheetFormat& f) {
  Ref d = new_dict();
  if (!d || !set(d, K::base_col_width, f.base_col_width) || !set(d, K::default_col_width, f.default_col_width) ||
      !set(d, K::default_row_height, f.default_row_height) || !set(d, K::custom_height, f.custom_height) ||
      !set(d, K::zero_height, f.zero_height) || !set(d, K::outline_level_row, f.outline_level_row) ||
      !set(d, K::outline_level_col, f.outline_level_col))
    return {};
  return d;
}

// Takes loose fields and not a record, so row_dimensions_to_dict can serve any row type with these
// members. The row number is left out because it is the key of the outer dictionary. An absent
// height or style still gets its key.
Ref row_dims_entry(const std::optional<double>& height, bool hidden, std::uint8_t outline_level, bool collapsed,
                   const std::optional<std::uint32_t>& style) {
  Ref d = new_dict();
  if (!d || !set(d, K::height, height) || !set(d, K::hidden, hidden) || !set(d, K::outline_level, outline_level) ||
      !set(d, K::collapsed, collapsed) || !set(d, K::style, style))
    return {};
  return d;
}

Ref column_dimensions_to_list(const std::vector<ColumnDims>& cols) {
  // A range stays one entry and is not expanded: min 2 and max 4 give one dictionary for columns B
  // to D. The failure path returns Ref() because the lambda's return type is deduced, which a bare
  // {} would not allow.
  return list_of(cols, [](const ColumnDims& c) {
    Ref d = new_dict();
    if (!d || !set(d, K::min, c.min) || !set(d, K::max, c.max) || !set(d, K::width, c.width) ||
        !set(d, K::hidden, c.hidden) || !set(d, K::best_fit, c.best_fit) ||
        !set(d, K::outline_level, c.outline_level) || !set(d, K::collapsed, c.collapsed) ||
        !set(d, K::style, c.style))
      return Ref();
    return d;
  });
}

Ref auto_filter_to_dict(const AutoFilter& f) {
  Ref d = new_dict();
  if (!d || !set(d, K::ref, format_range_a1(f.ref))) return {};
  // Built as a separate list, with "blank" as a flag beside each column's values. An empty `cols`
  // is not tested here; the put below has to report it.
  Ref cols = list_of(f.columns, [](const FilterColumn& c) {
    Ref cd = new_dict();
    if (!cd || !set(cd, K::col_id, c.col_id) || !set(cd, K::hidden_button, c.hidden_button) ||
        !set(cd, K::show_button, c.show_button) || !put(cd, K::values, list_of(c.values)) ||
        !set(cd, K::blank, c.blank))
      return Ref();
    return cd;
  });
  if (!put(d, K::columns, std::move(cols))) return {};
  return d;
}

}  // namespace movir::turbo::py
