// Commands for the sheet structure and metadata readers: sheet head and
// tail, table parts, legacy and threaded comments, persons.
#include <cstring>
#include <memory>
#include <string>

#include "dump/commands.h"
#include "dump/json.h"
#include "ooxml/a1ref.h"
#include "turbo/structural/comments.h"
#include "turbo/meta/layout.h"
#include "turbo/meta/protection.h"
#include "package/rels.h"
#include "turbo/meta/sheethead.h"
#include "turbo/structural/tables.h"
#include "turbo/meta/validations.h"

namespace dump {
namespace {

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;

// The worksheet text before the first "<sheetData".
std::string_view sheet_head(std::string_view part) { return part.substr(0, part.find("<sheetData")); }

// The worksheet text after the cell data: after "</sheetData>", or after a
// self-closing "<sheetData/>"; the whole part when there is neither.
std::string_view sheet_tail(std::string_view part) {
  // The 12 is the length of "</sheetData>", so the result starts right behind the tag. In
  // "<a/></sheetData><b/>" the tag is found at 4 and the tail starts at 16, giving "<b/>".
  if (const auto close = part.find("</sheetData>"); close != std::string_view::npos) return part.substr(close + 12);
  // "<sheetData/>" is 12 characters long as well. Only this exact spelling is matched, without a
  // space before the slash.
  if (const auto empty = part.find("<sheetData/>"); empty != std::string_view::npos) return part.substr(empty + 12);
  return part;
}

// Keeps three outcomes apart: true, false and null for a flag that was not given. It returns the
// writer so that the caller can go on chaining keys after it.
Json& opt_flag(Json& j, const std::optional<bool>& b) { return b ? j.boolean(*b) : j.raw("null"); }

// A position becomes a two-element array, row before column, or null when absent.
Json& cell_pos(Json& j, const std::optional<CellPos>& p) {
  if (!p) return j.raw("null");
  return j.begin_arr().num(p->row).num(p->col).end_arr();
}

// Writes the metadata found before the cell data. The helpers opt_flag and cell_pos are free
// functions, so a chain stops after a key and the helper writes that key's value on the next line.
// Moving or dropping one of the two leaves a key without its value. Missing blocks are printed as
// null, so the set of top-level keys stays the same for each sheet.
void write_head(Json& j, const SheetMeta& m) {
  j.begin_obj().key("code_name").opt(m.code_name).key("tab_color").opt(m.tab_color).key("fit_to_page");
  opt_flag(j, m.fit_to_page).key("sheet_format");
  // The reference binds to the optional and the condition tests whether it holds a value, so f->
  // is reached only when the element was present.
  if (const auto& f = m.sheet_format) {
    j.begin_obj().key("base_col_width").opt_num(f->base_col_width).key("default_col_width").opt_num(f->default_col_width);
    j.key("default_row_height").opt_num(f->default_row_height).key("custom_height");
    opt_flag(j, f->custom_height).key("zero_height");
    opt_flag(j, f->zero_height).key("outline_level_row");
    // The level is widened to an optional int before printing, so it is written as a number and a
    // missing level still comes out as null.
    j.opt_num(f->outline_level_row ? std::optional<int>(*f->outline_level_row) : std::nullopt);
    j.key("outline_level_col").opt_num(f->outline_level_col ? std::optional<int>(*f->outline_level_col) : std::nullopt);
    j.end_obj();
  } else {
    j.raw("null");
  }
  j.key("column_dimensions").begin_arr();
  // One entry per stored column record: min and max are printed as they are, and a span is not
  // unrolled into single columns.
  for (const auto& c : m.column_dimensions) {
    j.begin_obj().key("min").num(c.min).key("max").num(c.max).key("width").opt_num(c.width);
    // The brace form int{...} compiles only if the conversion cannot lose a value, so a wider
    // field type would be refused here.
    j.key("hidden").boolean(c.hidden).key("best_fit").boolean(c.best_fit).key("outline_level").num(int{c.outline_level});
    j.key("collapsed").boolean(c.collapsed).key("style").opt_num(c.style).end_obj();
  }
  j.end_arr().key("sheet_view");
  // Inside the view most settings are optional and go through opt_flag or opt_num, while
  // workbook_view_id is a plain number and is printed without a null case.
  if (const auto& v = m.sheet_view) {
    j.begin_obj().key("show_grid_lines");
    opt_flag(j, v->show_grid_lines).key("zoom_scale").opt_num(v->zoom_scale).key("tab_selected");
    opt_flag(j, v->tab_selected).key("top_left_cell");
    cell_pos(j, v->top_left_cell).key("workbook_view_id").num(v->workbook_view_id).key("show_formulas");
    opt_flag(j, v->show_formulas).key("show_row_col_headers");
    opt_flag(j, v->show_row_col_headers).key("show_zeros");
    opt_flag(j, v->show_zeros).key("right_to_left");
    opt_flag(j, v->right_to_left).key("pane");
    // The pane is optional on its own, so a view without one prints "pane": null and keeps its
    // other keys.
    if (const auto& p = v->pane) {
      j.begin_obj().key("x_split").opt_num(p->x_split).key("y_split").opt_num(p->y_split).key("top_left_cell");
      cell_pos(j, p->top_left_cell).key("active_pane").str(active_pane_name(p->active_pane));
      j.key("state").str(pane_state_name(p->state)).end_obj();
    } else {
      j.raw("null");
    }
    j.end_obj();
  } else {
    j.raw("null");
  }
  j.end_obj();
}

// Writes what follows the cell data. Each reader gets the whole tail and searches it
// independently, so the order of the calls sets only the order of the keys, not an order the XML
// must have. Lists that find nothing print as empty arrays, while single elements print as null.
// The relationship map is needed by the hyperlinks alone.
void write_tail(Json& j, std::string_view tail, const RelationshipMap& rels) {
  j.begin_obj().key("merges").begin_arr();
  // Merges are parsed into ranges and then formatted back to A1 text, so the output shows the
  // range as understood rather than the source spelling.
  for (const auto& r : extract_merge_refs(tail)) j.str(format_range_a1(r));
  j.end_arr().key("table_part_ids").begin_arr();
  // These are the ids as written in the sheet; they are not looked up in the relationship map.
  for (const auto& id : table_part_ids(tail)) j.str(id);
  j.end_arr().key("hyperlinks").begin_arr();
  // The relationships are passed in because an external link in a sheet names its target by
  // relationship id, not by address.
  for (const auto& h : extract_hyperlinks(tail, rels)) {
    // The target is held in a type read through view(), so it is copied into an optional string
    // for opt(). Without a target the key stays and its value is null.
    j.begin_obj().key("ref").str(format_range_a1(h.ref)).key("target").opt(h.target ? std::optional<std::string>(std::string(h.target->view())) : std::nullopt).key("location").opt(h.location);
    j.key("display").opt(h.display).key("tooltip").opt(h.tooltip).end_obj();
  }
  j.end_arr().key("page_setup");
  // The reader's result is tested before use, so a tail without page setup gives null instead of
  // an object full of nulls.
  if (const auto p = parse_page_setup(tail)) {
    j.begin_obj().key("orientation").opt(p->orientation).key("paper_size").opt_num(p->paper_size);
    j.key("scale").opt_num(p->scale).key("fit_to_width").opt_num(p->fit_to_width);
    j.key("fit_to_height").opt_num(p->fit_to_height).key("first_page_number").opt_num(p->first_page_number);
    j.key("page_order").opt(p->page_order).key("black_and_white");
    opt_flag(j, p->black_and_white).key("draft");
    opt_flag(j, p->draft).end_obj();
  } else {
    j.raw("null");
  }
  j.key("page_margins");
  // Once the margins are present, the six values are plain numbers and are printed without a null
  // case.
  if (const auto m = parse_page_margins(tail)) {
    j.begin_obj().key("left").num(m->left).key("right").num(m->right).key("top").num(m->top);
    j.key("bottom").num(m->bottom).key("header").num(m->header).key("footer").num(m->footer).end_obj();
  } else {
    j.raw("null");
  }
  j.key("print_options");
  if (const auto o = parse_print_options(tail)) {
    j.begin_obj().key("horizontal_centered");
    opt_flag(j, o->horizontal_centered).key("vertical_centered");
    opt_flag(j, o->vertical_centered).key("headings");
    opt_flag(j, o->headings).key("grid_lines");
    opt_flag(j, o->grid_lines).key("grid_lines_set");
    opt_flag(j, o->grid_lines_set).end_obj();
  } else {
    j.raw("null");
  }
  j.key("header_footer");
  // The four flags are optional, and so are the six header and footer texts, so a text that was
  // not given can be told apart from an empty one.
  if (const auto h = parse_header_footer(tail)) {
    j.begin_obj().key("different_odd_even");
    opt_flag(j, h->different_odd_even).key("different_first");
    opt_flag(j, h->different_first).key("scale_with_doc");
    opt_flag(j, h->scale_with_doc).key("align_with_margins");
    opt_flag(j, h->align_with_margins).key("odd_header").opt(h->odd_header).key("odd_footer").opt(h->odd_footer);
    j.key("even_header").opt(h->even_header).key("even_footer").opt(h->even_footer);
    j.key("first_header").opt(h->first_header).key("first_footer").opt(h->first_footer).end_obj();
  } else {
    j.raw("null");
  }
  j.key("protection");
  // The permission fields are plain booleans that the reader has already settled; only the
  // password, hash and spin count fields can be null.
  if (const auto p = parse_sheet_protection(tail)) {
    j.begin_obj().key("sheet").boolean(p->sheet).key("objects").boolean(p->objects);
    j.key("scenarios").boolean(p->scenarios).key("format_cells").boolean(p->format_cells);
    j.key("format_columns").boolean(p->format_columns).key("format_rows").boolean(p->format_rows);
    j.key("insert_columns").boolean(p->insert_columns).key("insert_rows").boolean(p->insert_rows);
    j.key("insert_hyperlinks").boolean(p->insert_hyperlinks).key("delete_columns").boolean(p->delete_columns);
    j.key("delete_rows").boolean(p->delete_rows).key("select_locked_cells").boolean(p->select_locked_cells);
    j.key("select_unlocked_cells").boolean(p->select_unlocked_cells).key("sort").boolean(p->sort);
    j.key("auto_filter").boolean(p->auto_filter).key("pivot_tables").boolean(p->pivot_tables);
    j.key("password").opt(p->password).key("algorithm_name").opt(p->algorithm_name);
    j.key("hash_value").opt(p->hash_value).key("salt_value").opt(p->salt_value);
    j.key("spin_count").opt_num(p->spin_count).end_obj();
  } else {
    j.raw("null");
  }
  j.key("auto_filter");
  if (const auto f = parse_auto_filter(tail)) {
    j.begin_obj().key("ref").str(format_range_a1(f->ref)).key("columns").begin_arr();
    // Each filter column lists its accepted values as texts; "blank" is a separate optional flag
    // and is not mixed into that list.
    for (const auto& c : f->columns) {
      j.begin_obj().key("col_id").num(c.col_id).key("hidden_button").boolean(c.hidden_button);
      j.key("show_button").boolean(c.show_button).key("values").begin_arr();
      for (const auto& v : c.values) j.str(v);
      j.end_arr().key("blank");
      opt_flag(j, c.blank).end_obj();
    }
    j.end_arr().end_obj();
  } else {
    j.raw("null");
  }
  j.key("data_validations").begin_arr();
  for (const auto& v : parse_data_validations(tail)) {
    // The sqref is printed as the text the reader kept, unlike the merges and the filter range,
    // which are formatted from parsed ranges. The member is called operator_ because operator is a
    // C++ keyword.
    j.begin_obj().key("sqref").str(v.sqref).key("type").opt(v.type).key("operator").opt(v.operator_);
    j.key("allow_blank").boolean(v.allow_blank).key("show_input_message").boolean(v.show_input_message);
    j.key("show_error_message").boolean(v.show_error_message).key("show_drop_down").boolean(v.show_drop_down);
    j.key("error_style").opt(v.error_style).key("formula1").opt(v.formula1).key("formula2").opt(v.formula2);
    j.key("prompt_title").opt(v.prompt_title).key("prompt").opt(v.prompt);
    j.key("error_title").opt(v.error_title).key("error").opt(v.error).end_obj();
  }
  j.end_arr().end_obj();
}

// Prints the comments as a flat list. A reply is not nested under its parent but refers to it
// through parent_id, which is null when there is none. The display name is whatever is stored at
// this point, so names must be attached before the call.
void write_threaded(Json& j, const std::vector<ThreadedComment>& comments) {
  j.begin_arr();
  for (const auto& c : comments) {
    j.begin_obj().key("ref").str(c.ref).key("row").num(c.row).key("col").num(c.col).key("id").str(c.id);
    j.key("text").str(c.text).key("person_id").str(c.person_id).key("person_display_name").str(c.person_display_name);
    j.key("parent_id").opt(c.parent_id).key("done").boolean(c.done).key("datetime").opt(c.datetime).end_obj();
  }
  j.end_arr();
}

// head SHEET_PART
Register head_cmd("head", [](const std::vector<std::string>& a) {
  const std::string part = read_file(a.at(0));
  Json j;
  // The views passed here point into part, which has to stay alive while they are read. If there
  // is no "<sheetData", find returns npos and substr gives the whole text to the reader.
  write_head(j, parse_sheet_meta(sheet_head(part)));
  return j.text();
});

// tail SHEET_PART [SHEET_RELS]
Register tail_cmd("tail", [](const std::vector<std::string>& a) {
  const std::string part = read_file(a.at(0));
  // Without a relationships part the map is empty, and the tail is still read and printed.
  const RelationshipMap rels = a.size() > 1 ? parse_relationships(read_file(a[1])) : RelationshipMap{};
  Json j;
  write_tail(j, sheet_tail(part), rels);
  return j.text();
});

// table TABLE_PART [SHEET_INDEX]
Register table_cmd("table", [](const std::vector<std::string>& a) {
  // The index is not read from the table part: it comes from the command line, 0 by default, is
  // handed to the parser and shows up again under "sheet".
  const auto sheet = a.size() > 1 ? static_cast<std::uint32_t>(std::stoul(a[1])) : 0u;
  const auto t = parse_table_part(read_file(a.at(0)), sheet);
  Json j;
  // The explicit std::string matters: the lambda has no declared return type, so both return
  // statements must have the same type, and a bare literal would not match the text returned
  // below.
  if (!t) return std::string("null");
  j.begin_obj().key("name").str(t->name).key("display_name").str(t->display_name);
  j.key("ref").str(format_range_a1(t->ref)).key("header_row_count").num(t->header_row_count);
  j.key("totals_row_count").num(t->totals_row_count).key("style_name").opt(t->style_name);
  j.key("sheet").num(t->sheet).key("columns").begin_arr();
  for (const auto& c : t->columns) {
    j.begin_obj().key("name").str(c.name).key("totals_row_function").opt(c.totals_row_function);
    j.key("totals_row_label").opt(c.totals_row_label).end_obj();
  }
  j.end_arr().end_obj();
  return j.text();
});

// comments COMMENTS_PART
Register comments_cmd("comments", [](const std::vector<std::string>& a) {
  const auto c = parse_comments_part(read_file(a.at(0)));
  Json j;
  j.begin_obj().key("authors").begin_arr();
  // Authors are printed in stored order, and each comment below carries only a numeric author_id,
  // so the two lists have to be read together.
  for (const auto& name : c.authors) j.str(name);
  j.end_arr().key("comments").begin_arr();
  for (const auto& x : c.comments) {
    // The reference is rebuilt from the parsed row and column rather than copied from the source
    // text.
    j.begin_obj().key("ref").str(format_cell_a1(x.row, x.col)).key("text").str(x.text);
    j.key("author_id").num(x.author_id).end_obj();
  }
  j.end_arr().end_obj();
  return j.text();
});

// threaded THREADED_PART [PERSONS_PART]
Register threaded_cmd("threaded", [](const std::vector<std::string>& a) {
  // Not const, because attach_person_names changes the comments in place.
  auto comments = extract_threaded_comments(read_file(a.at(0)));
  // Has to run before the list is written. Without a persons part the step is skipped and the
  // display names are printed as the comment reader left them.
  if (a.size() > 1) attach_person_names(comments, parse_persons_part(read_file(a[1])));
  Json j;
  write_threaded(j, comments);
  return j.text();
});

// persons PERSONS_PART
Register persons_cmd("persons", [](const std::vector<std::string>& a) {
  const auto persons = parse_persons_part(read_file(a.at(0)));
  Json j;
  j.begin_arr();
  for (const auto& p : persons) {
    j.begin_obj().key("id").str(p.id).key("display_name").str(p.display_name);
    j.key("user_id").opt(p.user_id).key("provider_id").opt(p.provider_id).end_obj();
  }
  j.end_arr();
  return j.text();
});

// Runs every sheet-structure reader on each prefix of a file, each prefix in
// a heap block of exactly its size so that a read past it is caught by the
// sanitizer build. Prints the number of prefixes read.
Register structure_sweep_cmd("structure-sweep", [](const std::vector<std::string>& a) {
  const std::string text = read_file(a.at(0));
  // One fixed relationship, so that a hyperlink with the id rId1 in the swept text finds a target
  // and that path is run too.
  const RelationshipMap rels = parse_relationships(
      R"(<Relationships><Relationship Id="rId1" Type="x/hyperlink" Target="t"/></Relationships>)");
  std::size_t n = 0;
  // The bound is inclusive, so both the empty prefix and the full text are read.
  for (std::size_t len = 0; len <= text.size(); ++len) {
    std::unique_ptr<char[]> prefix(new char[len == 0 ? 1 : len]);
    std::memcpy(prefix.get(), text.data(), len);
    const std::string_view v(prefix.get(), len);
    // The JSON is thrown away, but building it reads the fields of the parsed results, so a result
    // that points outside the prefix can be noticed as well.
    Json j;
    // The prefix is passed uncut, not through sheet_head or sheet_tail, so both writers meet text
    // that stops at any byte.
    write_head(j, parse_sheet_meta(v));
    write_tail(j, v, rels);
    (void)parse_table_part(v, 0);
    (void)parse_comments_part(v);
    // The same prefix is read as comments and as persons, whichever kind of part the file really
    // is.
    auto threaded = extract_threaded_comments(v);
    attach_person_names(threaded, parse_persons_part(v));
    ++n;
  }
  // One more than the file's size in bytes: a 100-byte file prints 101.
  return std::to_string(n);
});

}  // namespace
}  // namespace dump
