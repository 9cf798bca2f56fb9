// Chart parts (xl/charts/): chart-type groups, series with their references
// and cached points, and the chart and axis titles. Nothing is drawn or
// evaluated; the reader never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "turbo/structural/drawing.h"

namespace movir::turbo {

// The type of one chart-type group of a plot area.
struct ChartKind {
  enum Tag : std::uint8_t { bar = 0, line, pie, scatter, area, radar, bubble, doughnut, other };
  Tag tag = bar;
  // For `other`: the element's local name ("ofPieChart", "stockChart",
  // "surfaceChart" or "surface3DChart"); empty otherwise.
  std::string other_name;

  // "bar" ... "doughnut", or `other_name`.
  std::string_view name() const;
  bool operator==(const ChartKind&) const = default;
};

struct ChartSeries {
  std::optional<std::string> title_ref;  // a reference formula, or "lit:" + literal name
  std::optional<std::vector<std::string>> title_cache;
  std::optional<std::string> categories_ref;  // categories, or X values
  std::optional<std::vector<std::string>> categories_cache;
  std::optional<std::string> values_ref;  // values, or Y values
  std::optional<std::vector<double>> values_cache;
};

// Where the chart's frame sits, as the drawing gives it.
struct ChartPlacement {
  AnchorKind kind = AnchorKind::twoCell;
  AnchorCell from;
  AnchorCell to;
};

struct ChartInfo {
  std::uint32_t sheet = 0;  // index of the loaded sheet, as the loader gives it
  std::string part;         // chart part path, as the loader gives it
  std::vector<ChartKind> chart_types;
  std::optional<std::string> title;
  std::optional<std::string> x_axis_title;
  std::optional<std::string> y_axis_title;
  ChartPlacement anchor;
  std::vector<ChartSeries> series;
};

// The kind of a chart-type element's local name; none for any other name.
std::optional<ChartKind> chart_kind_of(std::string_view local);

// Reads one chart part.
ChartInfo parse_chart_part(std::string_view part, std::uint32_t sheet, std::string part_path,
                           const ChartAnchor& anchor);

// A "strRef" span: its non-empty "f" reference and its string cache.
std::pair<std::optional<std::string>, std::optional<std::vector<std::string>>> parse_str_ref(std::string_view span);

// Points of the first "strCache" in the span, ordered by index; none when
// no point was found.
std::optional<std::vector<std::string>> parse_str_cache(std::string_view span);

// A "numRef" span: its non-empty "f" reference and the readable points of
// its first "numCache", ordered by index; none when no point counted.
std::pair<std::optional<std::string>, std::optional<std::vector<double>>> parse_num_cache(std::string_view span);

}  // namespace movir::turbo
