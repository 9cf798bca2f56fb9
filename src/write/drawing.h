// Drawings: the part that anchors a sheet's chart frames and pictures
// ("xl/drawings/drawing{d}.xml") with its relationships, the sheet's drawing
// step, and chartsheets (a sheet that holds only charts). Part numbers come
// from the caller's PartCounters. Nothing here fails.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/model.h"
#include "ooxml/xmlwrite.h"
#include "write/media.h"
#include "write/worksheet.h"

namespace movir::write {

inline constexpr std::string_view kDrawingContentType = "application/vnd.openxmlformats-officedocument.drawing+xml";
inline constexpr std::string_view kChartsheetContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml";

// One anchor element around `content`. Markers are 0-based; a reference
// without letters or digits is clamped to the first column or row.
std::string write_anchor(const model::AnchorSpec& anchor, std::string_view content);

// (drawing part, drawing relationships part) for the charts' frames (only
// their anchors are read) and the pictures; one target per chart and picture.
std::pair<std::string, std::string> write_drawing(const std::vector<model::ChartSpec>& charts,
                                                  const std::vector<std::string>& chart_targets,
                                                  const std::vector<ImagePlacement>& images,
                                                  const std::vector<std::string>& image_targets);

// The sheet's drawing, when it has charts (charts bit) or images (images bit):
// chart parts, drawing part and its relationships go to `result.parts`, the
// sheet's relationship to `rels`, and "<drawing r:id=.../>" to `out`.
void write_sheet_drawing(ooxml::XmlBuf& out, const model::SheetModel& sheet, PartCounters& counters,
                         model::WriteFeatures features, const ImageTable* images, std::vector<SheetRelationship>& rels,
                         RenderedSheet& result);

// One chartsheet into `out` (replaced), with its chart, drawing and drawing
// relationships parts and its own relationships. Each chart fills a fixed
// 15 cm x 7.5 cm frame at the top left, whatever its anchor.
RenderedSheet write_chartsheets(const std::vector<model::ChartSpec>& charts, PartCounters& counters,
                                ooxml::XmlBuf& out);

}  // namespace movir::write
