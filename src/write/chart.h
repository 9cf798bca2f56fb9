// The chart part: one ChartSpec to the DrawingML text stored as
// "xl/charts/chart{n}.xml". Seventeen chart types with fixed layout choices
// (gap widths, axis ids, 3-D rotation, gridlines, a legend); series data are
// formula references only, no cached values. Pure; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/model.h"

namespace movir::write {

inline constexpr std::string_view kChartContentType = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
inline constexpr std::string_view kNsDrawingMain = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kNsChart = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// The text of a chart part.
std::string write_chart(const model::ChartSpec& chart);

// Input names of chart types and groupings, ASCII case ignored ("Column",
// "pie_3d", "percentStacked"); absent for a name that selects nothing.
std::optional<model::ChartType> parse_chart_type(std::string_view text);
std::optional<model::ChartGrouping> parse_chart_grouping(std::string_view text);
// Every name each of them takes, joined by ", ", for the refusal of another.
std::string chart_type_names();
std::string chart_grouping_names();

// Whether the text is one of the marker symbols a series accepts (case matters).
bool is_marker_symbol(std::string_view text);

}  // namespace movir::write
