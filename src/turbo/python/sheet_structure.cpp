// Merges, hyperlinks, tables, threaded comments, the sheet view with its pane,
// and the sheet protection as Python objects.
#include "turbo/python/sheet_dicts.h"

#include <unordered_map>

namespace movir::turbo::py {

using namespace movir::ooxml;

namespace {

Ref a1(const CellPos& p) { return val(format_cell_a1(p.row, p.col)); }

Ref a1_or_none(const std::optional<CellPos>& p) { return p ? a1(*p) : bind::none(); }

}  // namespace

Ref merges_to_list(const std::vector<CellRange>& merges) {
  return list_of(merges, [](const CellRange& r) { return val(format_range_a1(r)); });
}

namespace {

// A hyperlink's dictionary with its target already made (null for none).
Ref hyperlink_dict(const Hyperlink& h, Ref target) {
  Ref d = new_dict();
  if (!d || !set(d, K::ref, format_range_a1(h.ref))) return {};
  // A null target means an internal link here, not a failure, so callers must catch a failed
  // conversion before they call. An internal link gets no target key at all.
  if (target) {
    if (!set(d, K::kind, "external") || !put(d, K::target, std::move(target))) return {};
  } else if (!set(d, K::kind, "internal")) {
    return {};
  }
  if (!set_present(d, K::location, h.location) || !set_present(d, K::display, h.display) ||
      !set_present(d, K::tooltip, h.tooltip))
    return {};
  return d;
}

}  // namespace

Ref hyperlink_to_dict(const Hyperlink& h) {
  if (!h.target) return hyperlink_dict(h, Ref());
  Ref target = val(h.target->view());
  // A null str at this point is a failure; passed on, it would turn an external link into an
  // internal one.
  return target ? hyperlink_dict(h, std::move(target)) : Ref();
}

Ref hyperlinks_to_list(const std::vector<Hyperlink>& links) {
  // Links sharing one target text share one str.
  std::unordered_map<const void*, Ref> targets;
  return list_of(links, [&](const Hyperlink& h) {
    if (!h.target) return hyperlink_dict(h, Ref());
    // operator[] puts in a null Ref for a target not met before, and the reference lets the first
    // link fill that entry in place. The key is the text's identity, not its characters. Fifty
    // links sharing one target make fifty dictionaries but one str.
    Ref& target = targets[h.target->identity()];
    if (!target && !(target = val(h.target->view()))) return Ref();
    // Passing target by value leaves the map its own reference for later links.
    return hyperlink_dict(h, target);
  });
}

Ref table_to_dict(const TableInfo& t) {
  Ref d = new_dict();
  if (!d || !set(d, K::name, t.name) || !set(d, K::display_name, t.display_name) ||
      !set(d, K::ref, format_range_a1(t.ref)) || !set(d, K::header_row_count, t.header_row_count) ||
      !set(d, K::totals_row_count, t.totals_row_count))
    return {};
  // Ref() is spelled out at the failing return, as a braced {} would give the lambda no return
  // type to deduce.
  Ref cols = list_of(t.columns, [](const TableColumn& c) {
    Ref cd = new_dict();
    if (!cd || !set(cd, K::name, c.name) || !set_present(cd, K::totals_row_function, c.totals_row_function) ||
        !set_present(cd, K::totals_row_label, c.totals_row_label))
      return Ref();
    return cd;
  });
  if (!put(d, K::columns, std::move(cols)) || !set_present(d, K::style_name, t.style_name)) return {};
  return d;
}

Ref tables_to_list(const std::vector<TableInfo>& tables) { return list_of(tables, table_to_dict); }

namespace {

// A threaded comment's dictionary with its person's name already made.
Ref threaded_comment_dict(const ThreadedComment& c, Ref person_name) {
  Ref d = new_dict();
  // The position is given both as the ref text and as row and col numbers. Each is taken from the
  // record as it stands; neither is worked out from the other here.
  if (!d || !set(d, K::ref, c.ref) || !set(d, K::id, c.id) || !set(d, K::person_id, c.person_id) ||
      !put(d, K::person_display_name, std::move(person_name)) || !set(d, K::parent_id, c.parent_id) ||
      !set(d, K::done, c.done) || !set(d, K::text, c.text) || !set(d, K::datetime, c.datetime) ||
      !set(d, K::row, c.row) || !set(d, K::col, c.col))
    return {};
  return d;
}

}  // namespace

Ref threaded_comment_to_dict(const ThreadedComment& c) {
  Ref name = val(c.person_display_name.view());
  return name ? threaded_comment_dict(c, std::move(name)) : Ref();
}

Ref threaded_comments_to_list(const std::vector<ThreadedComment>& comments) {
  // One str per person's name, however many comments they wrote.
  std::unordered_map<const void*, Ref> names;
  return list_of(comments, [&](const ThreadedComment& c) {
    Ref& name = names[c.person_display_name.identity()];
    // An entry left null by a failed conversion is not handed on: the lambda returns null at once.
    if (!name && !(name = val(c.person_display_name.view()))) return Ref();
    return threaded_comment_dict(c, name);
  });
}

Ref strings_to_list(const std::vector<std::string>& texts) { return list_of(texts); }

Ref pane_to_dict(const Pane& p) {
  Ref d = new_dict();
  if (!d || !set(d, K::x_split, p.x_split) || !set(d, K::y_split, p.y_split) ||
      !put(d, K::top_left_cell, a1_or_none(p.top_left_cell)) ||
      !set(d, K::active_pane, active_pane_name(p.active_pane)) || !set(d, K::state, pane_state_name(p.state)))
    return {};
  return d;
}

// Any state but Split counts as frozen. The cell comes from top_left_cell alone; the split
// distances are not used to work it out. A pane frozen below row 1 and right of column A, with B2
// as its top-left cell, gives B2. A frozen pane that lacks the cell gives nothing, just as no pane
// does.
std::optional<CellPos> freeze_cell(const SheetView& v) {
  if (!v.pane || v.pane->state == PaneState::Split) return std::nullopt;
  return v.pane->top_left_cell;
}

// None stands for three cases alike: no view, no frozen pane, or a frozen pane without a top-left
// cell.
Ref freeze_panes_of(const std::optional<SheetView>& v) {
  return v ? a1_or_none(freeze_cell(*v)) : bind::none();
}

Ref sheet_view_to_dict(const SheetView& v) {
  Ref d = new_dict();
  // Both pane and freeze_panes come from v.pane: a split pane shows as a pane dictionary with
  // freeze_panes None, while a frozen one with a top-left cell fills both. The view's own
  // top_left_cell is a separate field from the pane's.
  if (!d || !set(d, K::show_grid_lines, v.show_grid_lines) || !set(d, K::zoom_scale, v.zoom_scale) ||
      !set(d, K::tab_selected, v.tab_selected) || !put(d, K::top_left_cell, a1_or_none(v.top_left_cell)) ||
      !set(d, K::workbook_view_id, v.workbook_view_id) || !set(d, K::show_formulas, v.show_formulas) ||
      !set(d, K::show_row_col_headers, v.show_row_col_headers) || !set(d, K::show_zeros, v.show_zeros) ||
      !set(d, K::right_to_left, v.right_to_left) ||
      !put(d, K::pane, v.pane ? pane_to_dict(*v.pane) : bind::none()) ||
      !put(d, K::freeze_panes, a1_or_none(freeze_cell(v))))
    return {};
  return d;
}

Ref sheet_protection_to_dict(const SheetProtection& p) {
  Ref d = new_dict();
  // The enabled key is filled from p.sheet again, so it agrees with the sheet key. The password
  // and hash fields are passed on as stored; nothing is computed from them here.
  if (!d || !set(d, K::sheet, p.sheet) || !set(d, K::objects, p.objects) || !set(d, K::scenarios, p.scenarios) ||
      !set(d, K::format_cells, p.format_cells) || !set(d, K::format_columns, p.format_columns) ||
      !set(d, K::format_rows, p.format_rows) || !set(d, K::insert_columns, p.insert_columns) ||
      !set(d, K::insert_rows, p.insert_rows) || !set(d, K::insert_hyperlinks, p.insert_hyperlinks) ||
      !set(d, K::delete_columns, p.delete_columns) || !set(d, K::delete_rows, p.delete_rows) ||
      !set(d, K::select_locked_cells, p.select_locked_cells) ||
      !set(d, K::select_unlocked_cells, p.select_unlocked_cells) || !set(d, K::sort, p.sort) ||
      !set(d, K::auto_filter, p.auto_filter) || !set(d, K::pivot_tables, p.pivot_tables) ||
      !set(d, K::password, p.password) || !set(d, K::algorithm_name, p.algorithm_name) ||
      !set(d, K::hash_value, p.hash_value) || !set(d, K::salt_value, p.salt_value) ||
      !set(d, K::spin_count, p.spin_count) || !set(d, K::enabled, p.sheet))
    return {};
  return d;
}

}  // namespace movir::turbo::py
