// Charts, pictures and pivot tables of a sheet as Python dictionaries.
#include "turbo/loadslots.h"
#include "turbo/python/sheet_dicts.h"

#include <unordered_map>

namespace movir::turbo::py {

namespace {

// {"col", "row"} of a chart frame's marker.
Ref cell_marker_to_dict(const AnchorCell& c) {
  Ref d = new_dict();
  if (!d || !set(d, K::col, c.col) || !set(d, K::row, c.row)) return {};
  return d;
}

// Inserts the picture marker under `k` ("from" or "to") of `parent`.
bool put_marker(const Ref& parent, K k, const AnchorMarker& m) {
  Ref d = new_dict();
  if (!d || !set(d, K::col, m.col) || !set(d, K::col_off, m.col_off) || !set(d, K::row, m.row) ||
      !set(d, K::row_off, m.row_off))
    return false;
  return put(parent, k, std::move(d));
}

Ref chart_anchor_to_dict(const ChartPlacement& a) {
  Ref d = new_dict();
  if (!d) return {};
  switch (a.kind) {
    case AnchorKind::twoCell:
      if (!set(d, K::kind, "twoCell") || !put(d, K::from, cell_marker_to_dict(a.from)) ||
          !put(d, K::to, cell_marker_to_dict(a.to)))
        return {};
      break;
    case AnchorKind::oneCell:
      if (!set(d, K::kind, "oneCell") || !put(d, K::from, cell_marker_to_dict(a.from))) return {};
      break;
    case AnchorKind::absolute:
      if (!set(d, K::kind, "absolute")) return {};
      break;
    default:
      if (!set(d, K::kind, "unknown")) return {};
      break;
  }
  return d;
}

template <class T>
Ref optional_list(const std::optional<std::vector<T>>& v) {
  return v ? list_of(*v) : bind::none();
}

Ref chart_series_to_dict(const ChartSeries& s) {
  Ref d = new_dict();
  if (!d || !set(d, K::title_ref, s.title_ref) || !put(d, K::title_cache, optional_list(s.title_cache)) ||
      !set(d, K::categories_ref, s.categories_ref) ||
      !put(d, K::categories_cache, optional_list(s.categories_cache)) || !set(d, K::values_ref, s.values_ref) ||
      !put(d, K::values_cache, optional_list(s.values_cache)))
    return {};
  return d;
}

}  // namespace

Ref chart_to_dict(const ChartInfo& c) {
  Ref d = new_dict();
  if (!d || !set(d, K::sheet, c.sheet) || !set(d, K::part, c.part) ||
      !put(d, K::chart_types, list_of(c.chart_types, [](const ChartKind& k) { return val(k.name()); })) ||
      !set(d, K::type, c.chart_types.empty() ? std::string_view("other") : c.chart_types.front().name()) ||
      !set(d, K::title, c.title) || !set(d, K::x_axis_title, c.x_axis_title) ||
      !set(d, K::y_axis_title, c.y_axis_title) || !put(d, K::anchor, chart_anchor_to_dict(c.anchor)) ||
      !put(d, K::series, list_of(c.series, chart_series_to_dict)))
    return {};
  return d;
}

Ref charts_to_list(const std::vector<ChartInfo>& charts) { return list_of(charts, chart_to_dict); }

Ref picture_anchor_to_dict(const PictureAnchor& a) {
  Ref d = new_dict();
  if (!d) return {};
  switch (a.kind) {
    case AnchorKind::oneCell:
      if (!set(d, K::kind, "oneCell") || !put_marker(d, K::from, a.from) || !set(d, K::cx, a.cx) ||
          !set(d, K::cy, a.cy))
        return {};
      break;
    case AnchorKind::absolute:
      if (!set(d, K::kind, "absolute") || !set(d, K::x, a.x) || !set(d, K::y, a.y) || !set(d, K::cx, a.cx) ||
          !set(d, K::cy, a.cy))
        return {};
      break;
    default:
      if (!set(d, K::kind, "twoCell") || !put_marker(d, K::from, a.from) || !put_marker(d, K::to, a.to) ||
          !set(d, K::edit_as, a.edit_as))
        return {};
      break;
  }
  return d;
}

Ref image_to_dict(const SheetImage& image) {
  Ref d = new_dict();
  if (!d || !set(d, K::sheet, image.sheet) || !set(d, K::part, image.part)) return {};
  // Every call copies the bytes: Python owns what it is given.
  Ref bytes = image.data ? bind::to_py_bytes(image.data->data(), image.data->size()) : bind::to_py_bytes("", 0);
  if (!put(d, K::data, std::move(bytes)) || !put(d, K::anchor, picture_anchor_to_dict(image.anchor))) return {};
  return d;
}

Ref images_to_list(const std::vector<SheetImage>& images) { return list_of(images, image_to_dict); }

namespace {

// A pivot table's dictionary given its cache's field names already made.
Ref pivot_dict(const PivotTableInfo& p, Ref cache_field_names) {
  static const PivotCacheInfo kNoCache;
  const PivotCacheInfo& cache = p.cache ? *p.cache : kNoCache;
  Ref d = new_dict();
  if (!d || !set(d, K::sheet, p.sheet) || !set(d, K::name, p.name) || !set(d, K::location_ref, p.location_ref) ||
      !set(d, K::cache_id, p.cache_id) || !put(d, K::row_fields, list_of(p.row_fields)) ||
      !put(d, K::col_fields, list_of(p.col_fields)) ||
      !put(d, K::data_fields, list_of(p.data_fields, [](const PivotDataField& f) {
             Ref fd = new_dict();
             if (!fd || !set(fd, K::name, f.name) || !set(fd, K::fld, f.fld)) return Ref();
             return fd;
           })) ||
      !put(d, K::cache_field_names, std::move(cache_field_names)))
    return {};
  Ref src = new_dict();
  if (!src || !set(src, K::type, cache.cache_source) || !set(src, K::sheet, cache.source_sheet) ||
      !set(src, K::ref, cache.source_ref) || !set(src, K::name, cache.source_name))
    return {};
  if (!put(d, K::cache_source, std::move(src)) || !set(d, K::cache_part, cache.cache_part)) return {};
  return d;
}

}  // namespace

Ref pivot_to_dict(const PivotTableInfo& p) {
  return pivot_dict(p, p.cache ? list_of(p.cache->cache_field_names) : list_of(std::vector<std::string>()));
}

Ref pivots_to_list(const std::vector<PivotTableInfo>& pivots) {
  // Tables of one cache get their own list of the same name strs: the names
  // are made once per cache, not once per table.
  std::unordered_map<const PivotCacheInfo*, Ref> names;
  return list_of(pivots, [&](const PivotTableInfo& p) {
    if (!p.cache) return pivot_to_dict(p);
    Ref& made = names[p.cache.get()];
    if (!made && !(made = list_of(p.cache->cache_field_names))) return Ref();
    Ref copy = Ref::steal(PyList_GetSlice(made.get(), 0, PyList_GET_SIZE(made.get())));
    return copy ? pivot_dict(p, std::move(copy)) : Ref();
  });
}

}  // namespace movir::turbo::py
