// The load command: a whole turbo load of one sheet, printed as JSON, so that
// pytest can check every slot a feature list fills.
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "dump/commands.h"
#include "dump/feature_json.h"
#include "ooxml/a1ref.h"
#include "turbo/mod.h"
#include "turbo/meta/workbook.h"
#include "write/zip.h"
#include "package/zipmin.h"

namespace dump {
namespace {

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;

// Values are included from the start, and each recognised name adds its bit. A name that matches
// no entry adds nothing and raises no error, so an empty list gives kValues alone.
Features bits_of(const std::vector<std::string>& names) {
  Features bits = features::kValues;
  for (const auto& n : names) {
    for (const auto& k : features::kNames) {
      if (n == k.name) bits |= k.bit;
    }
  }
  return bits;
}

// Keeps three states apart: true, false and not set, which prints as null.
Json& flag(Json& j, const std::optional<bool>& b) { return b ? j.boolean(*b) : j.raw("null"); }

// A list slot as null, or as the array fn writes.
template <typename T, typename Fn>
Json& list(Json& j, const std::optional<std::vector<T>>& slot, Fn&& fn) {
  // A slot that was not filled stays distinct from one filled with no items, which prints as [].
  // For each item fn must write exactly one value into the same writer, since nothing here checks
  // what it does.
  if (!slot) return j.raw("null");
  j.begin_arr();
  for (const auto& item : *slot) fn(item);
  return j.end_arr();
}

// Writes every key whatever was loaded, with null for an empty optional slot, so a test can look
// up a key without first asking whether its feature was requested. Values are written right after
// their key, and the helpers return the writer so that the next key can follow.
void write_sheet(Json& j, const TurboSheet& s) {
  j.begin_obj().key("name").str(s.name).key("kind").str(sheet_kind_text(s.sheet_kind));
  j.key("state").str(sheet_state_text(s.sheet_state)).key("nrows").num(s.nrows).key("ncols").num(s.ncols);
  j.key("column_names").begin_arr();
  for (const auto& n : s.column_names) j.str(n.view());
  // Style indices and formulas are reported only as present or not. Their contents do not appear
  // in this output.
  j.end_arr().key("style_indices").boolean(s.style_indices.has_value()).key("formulas");
  j.boolean(s.formulas.has_value()).key("row_dimensions");
  list(j, s.row_dimensions, [&](const RowDims& r) {
    j.begin_obj().key("row").num(r.row).key("height").opt_num(r.height).key("hidden").boolean(r.hidden).end_obj();
  }).key("merges");
  // Ranges are turned into A1 text here and for tables, hyperlinks and the filter, so tests
  // compare references as a spreadsheet shows them.
  list(j, s.merges, [&](const CellRange& r) { j.str(format_range_a1(r)); }).key("tables");
  list(j, s.tables, [&](const TableInfo& t) {
    j.begin_obj().key("name").str(t.name).key("ref").str(format_range_a1(t.ref)).key("sheet").num(t.sheet).end_obj();
  }).key("hyperlinks");
  list(j, s.hyperlinks, [&](const Hyperlink& h) {
    // Both arms of the conditional need one type, so the shared text is copied into an optional
    // string and a missing target becomes nullopt.
    j.begin_obj().key("ref").str(format_range_a1(h.ref)).key("target").opt(h.target ? std::optional<std::string>(std::string(h.target->view())) : std::nullopt);
    j.key("location").opt(h.location).end_obj();
  }).key("comments");
  // Comments are a single object, not a list, so they cannot go through list. The authors are
  // printed once, and each comment carries only its author_id.
  if (s.comments) {
    j.begin_obj().key("authors").begin_arr();
    for (const auto& a : s.comments->authors) j.str(a);
    j.end_arr().key("comments").begin_arr();
    for (const auto& c : s.comments->comments) {
      j.begin_obj().key("ref").str(format_cell_a1(c.row, c.col)).key("text").str(c.text);
      j.key("author_id").num(c.author_id).end_obj();
    }
    j.end_arr().end_obj();
  } else {
    j.raw("null");
  }
  j.key("legacy_is_mirror").boolean(s.legacy_is_mirror).key("threaded_comments");
  list(j, s.threaded_comments, [&](const ThreadedComment& c) {
    j.begin_obj().key("ref").str(c.ref).key("text").str(c.text).key("person_display_name").str(c.person_display_name);
    j.end_obj();
  }).key("charts");
  // Charts, images and pivots use the writers of the drawings command, so they have the same shape
  // in both outputs.
  list(j, s.charts, [&](const ChartInfo& c) { write_chart(j, c); }).key("images");
  list(j, s.images, [&](const SheetImage& i) { write_image(j, i); }).key("pivots");
  list(j, s.pivots, [&](const PivotTableInfo& p) { write_pivot(j, p); }).key("column_dimensions");
  list(j, s.column_dimensions, [&](const ColumnDims& c) {
    j.begin_obj().key("min").num(c.min).key("max").num(c.max).key("width").opt_num(c.width).end_obj();
  }).key("sheet_format");
  if (const auto& f = s.sheet_format) {
    j.begin_obj().key("base_col_width").opt_num(f->base_col_width).key("default_col_width").opt_num(f->default_col_width);
    j.key("default_row_height").opt_num(f->default_row_height).end_obj();
  } else {
    j.raw("null");
  }
  j.key("sheet_view");
  if (const auto& v = s.sheet_view) {
    // Only the presence of a pane is printed, while tab_selected goes through flag because it may
    // be unset.
    j.begin_obj().key("workbook_view_id").num(v->workbook_view_id).key("tab_selected");
    flag(j, v->tab_selected).key("zoom_scale").opt_num(v->zoom_scale).key("pane").boolean(v->pane.has_value()).end_obj();
  } else {
    j.raw("null");
  }
  j.key("code_name").opt(s.code_name).key("tab_color").opt(s.tab_color).key("auto_filter");
  // Prints just the filtered range; any other content of the filter is left out.
  if (s.auto_filter) {
    j.str(format_range_a1(s.auto_filter->ref));
  } else {
    j.raw("null");
  }
  j.key("protection");
  if (const auto& p = s.protection) {
    j.begin_obj().key("sheet").boolean(p->sheet).key("objects").boolean(p->objects).key("scenarios").boolean(p->scenarios);
    j.key("format_cells").boolean(p->format_cells).key("select_locked_cells").boolean(p->select_locked_cells);
    j.key("select_unlocked_cells").boolean(p->select_unlocked_cells).key("sort").boolean(p->sort);
    j.key("password").opt(p->password).end_obj();
  } else {
    j.raw("null");
  }
  j.key("page_setup");
  if (const auto& p = s.page_setup) {
    j.begin_obj().key("orientation").opt(p->orientation).key("paper_size").opt_num(p->paper_size).key("fit_to_page");
    flag(j, p->fit_to_page).end_obj();
  } else {
    j.raw("null");
  }
  j.key("page_margins");
  if (const auto& m = s.page_margins) {
    // Positional output, in the order left, right, top, bottom, header, footer. A test reads the
    // margins by index, so the order must not change.
    j.begin_arr().num(m->left).num(m->right).num(m->top).num(m->bottom).num(m->header).num(m->footer).end_arr();
  } else {
    j.raw("null");
  }
  j.key("print_options");
  if (const auto& o = s.print_options) {
    j.begin_obj().key("grid_lines");
    flag(j, o->grid_lines).key("headings");
    flag(j, o->headings).end_obj();
  } else {
    j.raw("null");
  }
  j.key("header_footer");
  if (const auto& h = s.header_footer) {
    j.begin_obj().key("odd_header").opt(h->odd_header).key("odd_footer").opt(h->odd_footer).end_obj();
  } else {
    j.raw("null");
  }
  j.key("data_validations");
  // A subset of each rule's fields is enough to show that the slot was filled.
  list(j, s.data_validations, [&](const DataValidation& v) {
    j.begin_obj().key("sqref").str(v.sqref).key("type").opt(v.type).key("formula1").opt(v.formula1).end_obj();
  }).key("conditional_formatting");
  list(j, s.conditional_formatting, [&](const CfRule& r) {
    j.begin_obj().key("sqref").str(r.sqref).key("type").str(r.type).end_obj();
  });
  j.end_obj();
}

// load BOOK SHEET_INDEX [FEATURE...]: a whole load, or {"error": text}.
Register load_cmd("load", [](const std::vector<std::string>& a) {
  // This access throws when fewer than two arguments were given, so the iterator arithmetic on the
  // next line always starts within the vector.
  const auto index = std::stoull(a.at(1));
  const std::vector<std::string> names(a.begin() + 2, a.end());
  // Takes the path of the book, not its bytes. A failure becomes an error object and so still
  // gives valid JSON.
  auto loaded = build_turbo_workbook(a.at(0), bits_of(names), index);
  Json j;
  if (!loaded) return j.begin_obj().key("error").str(loaded.error().text()).end_obj().text();
  const TurboWorkbook& wb = *loaded;
  j.begin_obj().key("date1904").boolean(wb.date1904).key("defined_names");
  list(j, wb.defined_names, [&](const NameDefinition& d) { j.str(d.name); }).key("styles");
  // The style table is summed up by the number of its cell formats.
  if (wb.styles) {
    j.begin_obj().key("cell_xfs").num(static_cast<std::uint64_t>(wb.styles->cell_xfs.size())).end_obj();
  } else {
    j.raw("null");
  }
  j.key("persons");
  list(j, wb.persons, [&](const Person& p) { j.str(p.display_name); }).key("workbook_meta");
  if (const auto& m = wb.workbook_meta) {
    j.begin_obj().key("title").opt(m->core.title).key("creator").opt(m->core.creator);
    j.key("calc_id").opt_num(m->workbook_props.calc_id).key("application").opt(m->app.application).end_obj();
  } else {
    j.raw("null");
  }
  j.key("vba");
  if (const auto& v = wb.vba) {
    j.begin_obj().key("part").opt(v->part).key("has_vba").boolean(v->has_vba).key("size");
    // There are two levels of absence: the whole vba slot may be null, or the slot may exist
    // without bytes, in which case only the size is null.
    if (v->bytes) {
      j.num(static_cast<std::uint64_t>(v->bytes->size()));
    } else {
      j.raw("null");
    }
    j.end_obj();
  } else {
    j.raw("null");
  }
  j.key("sheets").begin_arr();
  // Prints each sheet the load returned, in its order.
  for (const auto& s : wb.sheets) write_sheet(j, s);
  return j.end_arr().end_obj().text();
});

}  // namespace
}  // namespace dump

namespace dump {
namespace {

// load-sweep BOOK SHEET_INDEX SCRATCH_PATH: for every part of BOOK and a
// spread of truncation lengths (every length for small parts), writes BOOK
// with that part cut short to SCRATCH_PATH and loads the sheet with every
// feature. A load either succeeds or fails with a message; anything else is
// a crash. Prints the counts.
Register load_sweep_cmd("load-sweep", [](const std::vector<std::string>& a) {
  const std::string book = read_file(a.at(0));
  const auto index = std::stoull(a.at(1));
  const std::string& scratch = a.at(2);
  // All parts are listed and inflated once up front. A book that fails here is reported as an
  // error and no sweep starts.
  auto listing = list_zip_entries(book);
  if (!listing) return "{\"error\": \"" + listing.error().text() + "\"}";
  std::vector<std::pair<std::string, std::string>> parts;
  for (const auto& e : listing->entries) {
    auto data = inflate_listed_entry(book, e);
    if (!data) return "{\"error\": \"" + data.error().text() + "\"}";
    // The copy is needed because data goes away at the end of each pass, while parts is used for
    // the whole sweep.
    parts.emplace_back(e.name, std::string(as_text(*data)));
  }
  std::uint64_t loads = 0, ok = 0, failed = 0, silent = 0;
  for (std::size_t victim = 0; victim < parts.size(); ++victim) {
    const std::size_t size = parts[victim].second.size();
    // Limits the work on large parts. A part of 512 bytes is cut at every length, while one of
    // 10,000 bytes uses a step of 39 and gives 257 variants.
    const std::size_t step = size <= 512 ? 1 : size / 256;
    // The full length is left out, so each variant is really shorter than the part. An empty part
    // therefore gives no loads.
    for (std::size_t len = 0; len < size; len += step) {
      // A new builder is needed for each variant because assembly consumes it. The archive is
      // rebuilt around the shortened part, so the cut falls in the part's contents and not in the
      // zip structure.
      movir::write::ZipArchiveBuilder builder;
      builder.level = 1;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& data = parts[i].second;
        // The cut is a view, so the stored part keeps its full text for later variants.
        movir::write::add_zip_entry(builder, parts[i].first,
                                    i == victim ? std::string_view(data).substr(0, len) : std::string_view(data));
      }
      {
        // The inner block closes the stream before the load below opens the same path. Without it,
        // buffered bytes might still be missing from the file.
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        const std::string zip = movir::write::assemble_zip_archive(std::move(builder));
        out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
      }
      auto loaded = build_turbo_workbook(scratch, features::kAll, index);
      ++loads;
      // Each load lands in exactly one counter, so ok, failed and silent add up to loads. Silent
      // counts failures that came without a message.
      if (loaded) {
        ++ok;
      } else if (loaded.error().text().empty()) {
        ++silent;
      } else {
        ++failed;
      }
    }
  }
  Json j;
  j.begin_obj().key("parts").num(static_cast<std::uint64_t>(parts.size())).key("loads").num(loads);
  j.key("ok").num(ok).key("failed").num(failed).key("silent").num(silent);
  return j.end_obj().text();
});

}  // namespace
}  // namespace dump
