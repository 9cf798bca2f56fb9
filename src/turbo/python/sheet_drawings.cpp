// Charts, pictures and pivot tables of a sheet as Python dictionaries.
#include "turbo/loadslots.h"
#include "turbo/python/sheet_dicts.h"

#include <unordered_map>

namespace movir::turbo::py {

namespace {

// {"col", "row"} of a chart frame's marker.
Ref cell_marker_to_dict(const AnchorCell& c) {
  // Holds the cell position alone: a chart marker carries no offsets, unlike the picture marker
  // made by put_marker. An empty result is not tested by chart_anchor_to_dict, which leaves it to
  // put to report the failure.
  Ref d = new_dict();
  if (!d || !set(d, K::col, c.col) || !set(d, K::row, c.row)) return {};
  return d;
}

// Inserts the picture marker under `k` ("from" or "to") of `parent`.
bool put_marker(const Ref& parent, K k, const AnchorMarker& m) {
  // The marker is filled completely before it goes into the parent, so a failure here leaves the
  // parent without a half-made entry under that key.
  Ref d = new_dict();
  if (!d || !set(d, K::col, m.col) || !set(d, K::col_off, m.col_off) || !set(d, K::row, m.row) ||
      !set(d, K::row_off, m.row_off))
    return false;
  return put(parent, k, std::move(d));
}

// The keys depend on the kind: twoCell has both markers, oneCell has "from" alone, and the other
// kinds have neither. Python code must look at "kind" before it reads "from" or "to".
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
    // A kind outside the three above is reported as "unknown" here, whereas picture_anchor_to_dict
    // falls back to "twoCell".
    default:
      if (!set(d, K::kind, "unknown")) return {};
      break;
  }
  return d;
}

template <class T>
Ref optional_list(const std::optional<std::vector<T>>& v) {
  // An absent vector becomes None, but a present vector without items becomes an empty list, so
  // Python can tell "no cache" from "empty cache".
  return v ? list_of(*v) : bind::none();
}

// Each reference is followed by its cached values, and a missing cache still gets its key, with
// None.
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
  // The chain stops at the first failing call, so no later Python call runs with an exception
  // pending. "type" repeats the first entry of "chart_types", or is "other" when there are none: a
  // chart with two kinds lists both but is typed by the first.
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
  // Size and position keys vary by kind: oneCell has one marker plus cx and cy, absolute has x, y,
  // cx and cy, and the default case has two markers plus edit_as.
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
    // Takes twoCell together with any kind not named above, so a new AnchorKind would come out as
    // "twoCell" until it gets its own case.
    default:
      if (!set(d, K::kind, "twoCell") || !put_marker(d, K::from, a.from) || !put_marker(d, K::to, a.to) ||
          !set(d, K::edit_as, a.edit_as))
        return {};
      break;
  }
  return d;
}

namespace {

Ref image_bytes(const SheetImage& image) {
  // An image without data gives an empty bytes object rather than None, so "data" has the same
  // Python type either way.
  return image.data ? bind::to_py_bytes(image.data->data(), image.data->size()) : bind::to_py_bytes("", 0);
}

// Takes the bytes ready made, so the caller decides whether they are new (image_to_dict) or shared
// between placements (images_to_list).
Ref image_dict(const SheetImage& image, Ref bytes) {
  Ref d = new_dict();
  if (!d || !set(d, K::sheet, image.sheet) || !set(d, K::part, image.part)) return {};
  if (!put(d, K::data, std::move(bytes)) || !put(d, K::anchor, picture_anchor_to_dict(image.anchor))) return {};
  return d;
}

}  // namespace

Ref image_to_dict(const SheetImage& image) {
  // Every call copies the bytes: Python owns what it is given.
  Ref bytes = image_bytes(image);
  return bytes ? image_dict(image, std::move(bytes)) : Ref();
}

Ref images_to_list(const std::vector<SheetImage>& images) {
  // One picture placed many times shares one bytes object within a call
  // (bytes cannot change), so the placements do not each copy the picture.
  std::unordered_map<const void*, Ref> made;
  return list_of(images, [&](const SheetImage& image) {
    // Keyed by the address of the picture data, which stays valid because `images` outlives the
    // map. Images without data share the null key, and so one empty bytes object. Three placements
    // of one picture cost one copy and three references.
    Ref& bytes = made[image.data.get()];
    if (!bytes && !(bytes = image_bytes(image))) return Ref();
    // Passes a copy of the Ref: the map must keep its own for the next placement.
    return image_dict(image, bytes);
  });
}

namespace {

// Strs of shared texts, made once per text for one conversion: the field
// references of pivot tables name the same few cache field names again and
// again.
class TextStrs {
 public:
  Ref get(const SharedText& text) {
    // The lookup goes by identity() and does not compare characters. If val fails, the entry stays
    // empty, so this call returns an empty Ref and a later one would try again.
    Ref& made = made_[text.identity()];
    if (!made) made = val(text.view());
    return made;
  }
  Ref list(const std::vector<SharedText>& texts) {
    return list_of(texts, [&](const SharedText& t) { return get(t); });
  }

 private:
  // The keys are bare pointers that keep nothing alive, so the texts must outlive this object.
  std::unordered_map<const void*, Ref> made_;
};

Ref pivot_dict(const PivotTableInfo& p, TextStrs& strs) {
  // Stands in for a table without a cache: the code below needs no null test, and the dictionary
  // keeps the same keys with default values.
  static const PivotCacheInfo kNoCache;
  const PivotCacheInfo& cache = p.cache ? *p.cache : kNoCache;
  Ref d = new_dict();
  if (!d || !set(d, K::sheet, p.sheet) || !set(d, K::name, p.name) || !set(d, K::location_ref, p.location_ref) ||
      !set(d, K::cache_id, p.cache_id) || !put(d, K::row_fields, strs.list(p.row_fields)) ||
      !put(d, K::col_fields, strs.list(p.col_fields)) ||
      !put(d, K::data_fields, list_of(p.data_fields, [&](const PivotDataField& f) {
             Ref fd = new_dict();
             if (!fd || !put(fd, K::name, strs.get(f.name)) || !set(fd, K::fld, f.fld)) return Ref();
             return fd;
           })) ||
      !put(d, K::cache_field_names, strs.list(cache.cache_field_names)))
    return {};
  // Built apart and moved in before "cache_part", which keeps the key order fixed.
  Ref src = new_dict();
  if (!src || !set(src, K::type, cache.cache_source) || !set(src, K::sheet, cache.source_sheet) ||
      !set(src, K::ref, cache.source_ref) || !set(src, K::name, cache.source_name))
    return {};
  if (!put(d, K::cache_source, std::move(src)) || !set(d, K::cache_part, cache.cache_part)) return {};
  return d;
}

}  // namespace

Ref pivot_to_dict(const PivotTableInfo& p) {
  TextStrs strs;
  return pivot_dict(p, strs);
}

Ref pivots_to_list(const std::vector<PivotTableInfo>& pivots) {
  // Each table gets its own lists, holding one str per distinct name.
  TextStrs strs;
  // One TextStrs serves all tables of the call, so a field name shared by two of them is converted
  // once.
  return list_of(pivots, [&](const PivotTableInfo& p) { return pivot_dict(p, strs); });
}

}  // namespace movir::turbo::py
