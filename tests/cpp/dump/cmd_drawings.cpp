// Commands for a sheet's drawings: the charts and images its drawing
// relationships lead to.
#include <string>

#include "dump/commands.h"
#include "dump/feature_json.h"
#include "turbo/sheetdrawings.h"
#include "package/zipmin.h"

namespace dump {
namespace {

using namespace movir::turbo;
using namespace movir::package;

// An absent list prints as null and an empty one as [], so a reader of the output can tell them
// apart. Like the other helpers here it returns the writer, so that callers can chain the next
// key.
Json& strings(Json& j, const std::optional<std::vector<std::string>>& v) {
  if (!v) return j.raw("null");
  j.begin_arr();
  for (const auto& s : *v) j.str(s);
  return j.end_arr();
}

// Same output for shared text, which is printed through its view. This overload has no null case.
Json& strings(Json& j, const std::vector<SharedText>& v) {
  j.begin_arr();
  for (const auto& s : v) j.str(s.view());
  return j.end_arr();
}

// Column comes first, then row: an anchor at column 2, row 5 prints as [2,5].
Json& cell(Json& j, const AnchorCell& c) { return j.begin_arr().num(c.col).num(c.row).end_arr(); }

// Unlike cell, this keeps the offsets inside the cell and names each number.
Json& marker(Json& j, const AnchorMarker& m) {
  return j.begin_obj().key("col").num(m.col).key("col_off").num(m.col_off).key("row").num(m.row).key("row_off")
      .num(m.row_off).end_obj();
}

}  // namespace

// Writes one complete object and leaves the writer ready for the next array item. The load command
// calls it too, so a change of shape shows in both outputs.
void write_chart(Json& j, const ChartInfo& c) {
  j.begin_obj().key("sheet").num(c.sheet).key("part").str(c.part).key("chart_types").begin_arr();
  for (const auto& k : c.chart_types) j.str(k.name());
  j.end_arr().key("title").opt(c.title).key("x_axis_title").opt(c.x_axis_title);
  j.key("y_axis_title").opt(c.y_axis_title).key("anchor").begin_obj().key("kind").str(anchor_kind_name(c.anchor.kind));
  j.key("from");
  cell(j, c.anchor.from).key("to");
  cell(j, c.anchor.to).end_obj().key("series").begin_arr();
  for (const auto& s : c.series) {
    j.begin_obj().key("title_ref").opt(s.title_ref).key("title_cache");
    strings(j, s.title_cache).key("categories_ref").opt(s.categories_ref).key("categories_cache");
    strings(j, s.categories_cache).key("values_ref").opt(s.values_ref).key("values_cache");
    // The cached values are numbers, so they cannot go through strings, but they follow the same
    // rule: null when absent, an array otherwise.
    if (s.values_cache) {
      j.begin_arr();
      for (double v : *s.values_cache) j.num(v);
      j.end_arr();
    } else {
      j.raw("null");
    }
    j.end_obj();
  }
  j.end_arr().end_obj();
}

// Writes the anchor, then the picture's bytes as lowercase hex, since JSON has no binary type. The
// img.data pointer must be set.
void write_image(Json& j, const SheetImage& img) {
  const auto& a = img.anchor;
  j.begin_obj().key("sheet").num(img.sheet).key("part").str(img.part).key("kind").str(anchor_kind_name(a.kind));
  j.key("from");
  marker(j, a.from).key("to");
  marker(j, a.to).key("edit_as").opt(a.edit_as).key("cx").num(a.cx).key("cy").num(a.cy).key("x").num(a.x);
  j.key("y").num(a.y).key("data");
  static const char* hex = "0123456789abcdef";
  std::string data;
  data.reserve(img.data->size() * 2);
  // Reading each byte as unsigned keeps both indices within 0 to 15. For 0xAF the high half is 10
  // and the low half 15, giving "af".
  for (unsigned char b : *img.data) {
    data += hex[b >> 4];
    data += hex[b & 15];
  }
  j.str(data).end_obj();
}

// The cache is written as a nested object inside the pivot. It is dereferenced without a test, so
// p.cache must be set.
void write_pivot(Json& j, const PivotTableInfo& p) {
  j.begin_obj().key("name").str(p.name).key("cache_id").num(p.cache_id).key("location_ref").str(p.location_ref);
  j.key("row_fields");
  strings(j, p.row_fields).key("col_fields");
  strings(j, p.col_fields).key("data_fields").begin_arr();
  for (const auto& f : p.data_fields) j.begin_obj().key("name").str(f.name.view()).key("fld").num(f.fld).end_obj();
  j.end_arr().key("sheet").num(p.sheet).key("cache").begin_obj().key("cache_part").str(p.cache->cache_part);
  j.key("cache_source").str(p.cache->cache_source).key("source_sheet").opt(p.cache->source_sheet);
  j.key("source_ref").opt(p.cache->source_ref).key("source_name").opt(p.cache->source_name).key("cache_field_names");
  strings(j, p.cache->cache_field_names).end_obj().end_obj();
}

namespace {

// drawings BOOK SHEET_BASE SHEET_PART SHEET_INDEX: the charts and images of
// one sheet, e.g. "xl/worksheets/" "xl/worksheets/sheet1.xml" 0.
Register drawings_cmd("drawings", [](const std::vector<std::string>& a) {
  const std::string book = read_file(a.at(0));
  const std::string& base = a.at(1);
  const auto index = static_cast<std::uint32_t>(std::stoul(a.at(3)));
  // The read has three outcomes: an error, which ends the command, an absent part, or the bytes.
  auto rels_part = read_zip_entry(book, rels_part_path(base, a.at(2)));
  if (!rels_part) return "{\"error\": \"" + rels_part.error().text() + "\"}";
  // A sheet without a relationships part gets an empty map, so the collectors still run.
  const RelationshipMap rels = *rels_part ? parse_relationships(as_text(**rels_part)) : RelationshipMap{};
  Json j;
  j.begin_obj().key("charts");
  if (auto charts = collect_sheet_charts(book, base, rels, index)) {
    j.begin_arr();
    for (const auto& c : *charts) write_chart(j, c);
    j.end_arr();
  } else {
    // The error text takes the place of the array, and the images are still collected afterwards.
    j.str(charts.error().text());
  }
  j.key("images");
  if (auto images = collect_sheet_images(book, base, rels, index)) {
    j.begin_arr();
    for (const auto& img : *images) write_image(j, img);
    j.end_arr();
  } else {
    j.str(images.error().text());
  }
  return j.end_obj().text();
});

}  // namespace
}  // namespace dump
