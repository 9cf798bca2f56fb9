/*
 * Turns the text of one chart part into a ChartInfo by scanning for elements by local name,
 * without building a tree. parse_chart_part locates the plot area first, takes the chart title
 * from the text before it, then makes two passes inside it: one for chart-type groups and their
 * series, one for axis titles. Each series goes through parse_series, whose string and number
 * caches share the point reader read_points. The spans handed between these steps are views into
 * the caller's text, and only the results own their strings. Whatever is absent is left empty or
 * unset instead of being reported.
 */
#include "turbo/structural/charts.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "ooxml/xml.h"
#include "util/numparse.h"

namespace movir::turbo {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct KindName {
  std::string_view local;
  ChartKind::Tag tag;
};

// The whole set of chart-type elements.
constexpr KindName kKinds[] = {
    {"barChart", ChartKind::bar},         {"bar3DChart", ChartKind::bar},         {"lineChart", ChartKind::line},
    {"line3DChart", ChartKind::line},     {"pieChart", ChartKind::pie},           {"pie3DChart", ChartKind::pie},
    {"scatterChart", ChartKind::scatter}, {"areaChart", ChartKind::area},         {"area3DChart", ChartKind::area},
    {"radarChart", ChartKind::radar},     {"bubbleChart", ChartKind::bubble},     {"doughnutChart", ChartKind::doughnut},
    {"ofPieChart", ChartKind::other},     {"stockChart", ChartKind::other},       {"surfaceChart", ChartKind::other},
    {"surface3DChart", ChartKind::other},
};

// Indexed by ChartKind::Tag, so the order must follow the enum from bar = 0 to doughnut = 7.
// `other` has no entry, and name() has to test for it before indexing.
constexpr std::string_view kTagNames[] = {"bar", "line", "pie", "scatter", "area", "radar", "bubble", "doughnut"};

// The span [lt, end) of the element whose start tag opens at `lt`.
std::string_view element_at(std::string_view range, std::size_t lt, std::string_view local) {
  // element_end gives an offset into `range`, not a length, hence the subtraction.
  return range.substr(lt, xml::element_end(range, lt, local) - lt);
}

// From the element's "<" up to the "</" of the first later close tag with
// its local name (searched after its start tag), or to the range's end.
std::string_view up_to_close(std::string_view range, std::size_t lt, std::string_view local) {
  const std::size_t gt = range.find('>', lt + 1);
  if (gt == npos) return range.substr(lt);
  const auto close = xml::find_close_local(range, gt + 1, local);
  return range.substr(lt, (close ? close->lt : range.size()) - lt);
}

// The first element named `local` of the range, up to its close tag's "</".
std::optional<std::string_view> first_up_to_close(std::string_view range, std::string_view local) {
  const auto tag = xml::find_start_local(range, 0, local);
  if (!tag) return std::nullopt;
  return up_to_close(range, tag->lt, local);
}

std::optional<std::string> non_empty(std::optional<std::string> s) {
  // An empty "f" is treated like a missing one, so callers have a single form of "no reference" to
  // test.
  if (s && s->empty()) return std::nullopt;
  return s;
}

std::optional<std::string> formula_of(std::string_view span, std::string& scratch) {
  return non_empty(xml::child_text(span, "f", scratch));
}

// Walks the "pt" elements of a cache's content range; `take(index or none,
// content)` returns whether the point counted. Points are indexed by their
// idx attribute, or by the count of points taken so far.
template <typename T, typename Take>
std::optional<std::vector<T>> read_points(std::string_view span, std::string_view cache_name, Take&& take) {
  const auto content = first_up_to_close(span, cache_name);
  if (!content) return std::nullopt;
  std::vector<std::pair<std::uint32_t, T>> points;
  std::size_t pos = 0;
  while (const auto cand = xml::next_candidate(*content, pos)) {
    // Stepping one character past the "<" enters other elements instead of skipping them, so
    // points are found at whatever depth they lie.
    if (cand->local != "pt") {
      pos = cand->lt + 1;
      continue;
    }
    const std::size_t gt = content->find('>', cand->lt + 1);
    const std::string_view start = gt == npos ? content->substr(cand->lt) : content->substr(cand->lt, gt + 1 - cand->lt);
    const auto idx = xml::read_attr_u32(start, "idx");
    // The fallback index is the number of points kept before this one: after two kept points, a
    // point without idx gets 2. A point that `take` rejected does not advance it.
    const auto index = idx.value_or(static_cast<std::uint32_t>(std::min<std::size_t>(points.size(), UINT32_MAX)));
    // Stays empty for a self-closing point or one whose start tag never ends. The string reader
    // counts such a point as "", while the number reader drops it.
    std::string_view inner;
    if (gt == npos) {
      pos = content->size();
    } else if ((*content)[gt - 1] == '/') {
      pos = gt + 1;
    } else {
      const auto close = xml::find_close_local(*content, gt + 1, "pt");
      const std::size_t stop = close ? close->lt : content->size();
      inner = content->substr(gt + 1, stop - gt - 1);
      // Resuming at the point's end keeps its own content from being scanned for further points.
      pos = stop;
    }
    if (auto value = take(inner)) points.emplace_back(index, std::move(*value));
  }
  if (points.empty()) return std::nullopt;
  // The sort is stable, so points with the same index all stay, in document order: indexes 2, 0, 2
  // holding a, b, c come out as b, a, c. The indexes are then discarded and gaps are not filled,
  // so points 0 and 5 give a vector of two.
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> out;
  out.reserve(points.size());
  for (auto& p : points) out.push_back(std::move(p.second));
  return out;
}

// Reads one "ser" span. In each part one source is chosen and the others are ignored: a string
// reference before a literal for the name, a string reference before a numeric one for categories,
// and the reverse order for values.
ChartSeries parse_series(std::string_view ser) {
  std::string scratch;
  ChartSeries s;
  if (const auto tx = xml::find_element_local(ser, "tx")) {
    if (const auto str = xml::find_element_local(*tx, "strRef")) {
      std::tie(s.title_ref, s.title_cache) = parse_str_ref(*str);
    } else if (auto v = xml::child_text(*tx, "v", scratch)) {
      // The prefix tells a literal name from a formula in the same field: a "v" of Sales is stored
      // as "lit:Sales".
      s.title_ref = "lit:" + *v;
    }
  }
  auto cat = xml::find_element_local(ser, "cat");
  // X values stand in only when there is no "cat" element at all; a "cat" without a usable
  // reference does not lead here.
  if (!cat) cat = xml::find_element_local(ser, "xVal");
  if (cat) {
    if (const auto str = xml::find_element_local(*cat, "strRef")) {
      std::tie(s.categories_ref, s.categories_cache) = parse_str_ref(*str);
    } else if (const auto num = xml::find_element_local(*cat, "numRef")) {
      s.categories_ref = formula_of(*num, scratch);  // numeric categories keep their reference only
    }
  }
  auto val = xml::find_element_local(ser, "val");
  if (!val) val = xml::find_element_local(ser, "yVal");
  if (val) {
    if (const auto num = xml::find_element_local(*val, "numRef")) {
      std::tie(s.values_ref, s.values_cache) = parse_num_cache(*num);
    } else if (const auto str = xml::find_element_local(*val, "strRef")) {
      // values_cache holds doubles, so for a string reference only the formula is kept.
      s.values_ref = formula_of(*str, scratch);
    }
  }
  return s;
}

}  // namespace

std::string_view ChartKind::name() const {
  // For `other` the view points into this object's own string and must not outlive it; the
  // remaining names are static.
  return tag == other ? std::string_view(other_name) : kTagNames[tag];
}

std::optional<ChartKind> chart_kind_of(std::string_view local) {
  for (const auto& k : kKinds) {
    // The 3D forms fold into their flat kind, so "bar3DChart" gives bar with an empty other_name,
    // while "stockChart" gives other and keeps "stockChart" as its name.
    if (k.local == local) return ChartKind{k.tag, k.tag == ChartKind::other ? std::string(local) : std::string()};
  }
  return std::nullopt;
}

std::pair<std::optional<std::string>, std::optional<std::vector<std::string>>> parse_str_ref(std::string_view span) {
  std::string scratch;
  return {formula_of(span, scratch), parse_str_cache(span)};
}

std::optional<std::vector<std::string>> parse_str_cache(std::string_view span) {
  std::string scratch;
  return read_points<std::string>(span, "strCache", [&](std::string_view inner) -> std::optional<std::string> {
    // A point without a "v" still counts, as an empty string, so the labels after it keep their
    // places.
    return xml::child_text(inner, "v", scratch).value_or(std::string());
  });
}

std::pair<std::optional<std::string>, std::optional<std::vector<double>>> parse_num_cache(std::string_view span) {
  std::string scratch;
  auto values = read_points<double>(span, "numCache", [&](std::string_view inner) -> std::optional<double> {
    const auto v = xml::child_text(inner, "v", scratch);
    // A point whose value is missing or does not parse is dropped, so this vector can be shorter
    // than the number of points in the cache.
    return v ? num::parse_f64(*v) : std::nullopt;
  });
  return {formula_of(span, scratch), std::move(values)};
}

ChartInfo parse_chart_part(std::string_view part, std::uint32_t sheet, std::string part_path,
                           const ChartAnchor& anchor) {
  ChartInfo info;
  info.sheet = sheet;
  info.part = std::move(part_path);
  info.anchor = ChartPlacement{anchor.kind, anchor.from, anchor.to};
  std::string scratch;

  // The plot area bounds the search for the chart's own title, which comes
  // before it; the axis titles lie inside it.
  std::size_t plot_at = part.size();
  // Without a plot area this stays empty and plot_at stays at the part's end: the title is then
  // sought in the whole part, and both passes below find nothing.
  std::string_view plot;
  if (const auto tag = xml::find_start_local(part, 0, "plotArea")) {
    plot_at = tag->lt;
    const auto close = xml::find_close_local(part, tag->lt, "plotArea");
    plot = part.substr(tag->lt, (close ? close->lt : part.size()) - tag->lt);
  }

  const std::string_view before = part.substr(0, plot_at);
  if (const auto title = first_up_to_close(before, "title")) {
    auto runs = xml::concat_text_runs(*title, scratch);
    // Text runs win. A title with none falls back to its reference formula, so info.title may hold
    // a formula instead of display text.
    info.title = runs.empty() ? formula_of(*title, scratch) : std::optional<std::string>(std::move(runs));
  }

  std::size_t pos = 0;
  while (const auto cand = xml::next_candidate(plot, pos)) {
    auto kind = chart_kind_of(cand->local);
    if (!kind) {
      pos = cand->lt + 1;
      continue;
    }
    // Recorded even when the group has no series. A combined bar and line chart gives two kinds
    // here, but the series of all groups go into one flat list that does not tell which group each
    // came from.
    info.chart_types.push_back(std::move(*kind));
    const std::string_view group = element_at(plot, cand->lt, cand->local);
    std::size_t at = 0;
    while (const auto inner = xml::next_candidate(group, at)) {
      if (inner->local != "ser") {
        at = inner->lt + 1;
        continue;
      }
      const std::string_view ser = element_at(group, inner->lt, "ser");
      info.series.push_back(parse_series(ser));
      at = inner->lt + ser.size();
    }
    // `group` begins at cand->lt, so its size leads just past it: a group at 100 that is 400 long
    // resumes the scan at 500.
    pos = cand->lt + group.size();
  }

  // Axis titles: category-axis titles in C, value- and date-axis titles in V.
  std::vector<std::string> cat_titles, val_titles;
  // The axes need a pass of their own from the start of the plot area, since the first pass looked
  // only for chart types.
  pos = 0;
  while (const auto cand = xml::next_candidate(plot, pos)) {
    const bool is_cat = cand->local == "catAx";
    if (!is_cat && cand->local != "valAx" && cand->local != "dateAx") {
      pos = cand->lt + 1;
      continue;
    }
    // Cutting the axis out first keeps the title search from running on into the next axis.
    const std::string_view axis = element_at(plot, cand->lt, cand->local);
    if (const auto title = first_up_to_close(axis, "title")) {
      auto text = xml::concat_text_runs(*title, scratch);
      if (!text.empty()) (is_cat ? cat_titles : val_titles).push_back(std::move(text));
    }
    pos = cand->lt + axis.size();
  }
  // Moves the string out of the vector, so each position may be asked for only once. A position
  // past the end gives none.
  auto nth = [](std::vector<std::string>& v, std::size_t i) {
    return i < v.size() ? std::optional<std::string>(std::move(v[i])) : std::nullopt;
  };
  if (!cat_titles.empty()) {
    // With category title "Month" and value titles "Sales" and "Rate", x becomes "Month" and y
    // "Sales"; later titles are not kept.
    info.x_axis_title = nth(cat_titles, 0);
    info.y_axis_title = nth(val_titles, 0);
  } else {
    // A scatter chart's two value axes, in document order.
    info.x_axis_title = nth(val_titles, 0);
    // With value titles "Speed" and "Force", x takes "Speed" and y takes "Force".
    info.y_axis_title = nth(val_titles, 1);
  }
  return info;
}

}  // namespace movir::turbo
