/*
 * Turns charts and pictures into numbered package parts and links them to their sheet. Both entry
 * points, one for ordinary sheets and one for chartsheets, take a drawing number from the shared
 * counters, add the chart parts, and hand the resulting targets to write_drawing. That wraps each
 * object in an anchor and returns the drawing with its relationships, which are then stored under
 * the drawing number. The ids inside the drawing must agree with those in its relationships:
 * charts get theirs by position, pictures from their placement. Because the counters carry over
 * between calls, the order of calls decides the part numbers.
 */
#include "write/drawing.h"

#include <cmath>
#include <limits>

#include "write/chart.h"
#include "write/workbook.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

constexpr std::string_view kNsSheetDrawing = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
// An inch is 914400 EMU and 2.54 cm, hence 914400 / 2.54 = 360000.
constexpr double kEmuPerCm = 360000.0;

// Centimetres to EMU, halves away from zero, saturating; NaN gives 0.
std::int64_t cm_to_emu(double cm) {
  const double v = std::round(cm * kEmuPerCm);
  // NaN must be caught first: it compares false with both limits below and would reach the cast,
  // which is undefined for it.
  if (std::isnan(v)) return 0;
  // As a double this literal rounds up to 2^63, one more than the largest int64, so the test has
  // to be >=; with > a value of exactly 2^63 would overflow in the cast.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// One marker: 0-based column and row of a 1-based reference, clamped at 0 so
// that a reference without letters or with row 0 cannot wrap around.
void marker(XmlBuf& out, std::string_view tag, std::string_view cell, std::int64_t col_off, std::int64_t row_off) {
  // The pair arrives row first, unlike the order in the function's name. For "C5" it is row 5,
  // column 3, written as col 2 and row 4.
  const auto [row, col] = a1_to_col_row(cell);
  out += '<';
  out += tag;
  out += "><col>";
  write_u64(out, col == 0 ? 0 : col - 1);
  out += "</col><colOff>";
  write_i64(out, col_off);
  out += "</colOff><row>";
  write_u64(out, row == 0 ? 0 : row - 1);
  out += "</row><rowOff>";
  write_i64(out, row_off);
  out += "</rowOff></";
  out += tag;
  out += '>';
}

// Sizes are in EMU here, so a caller holding centimetres converts them first.
void ext(XmlBuf& out, std::int64_t cx, std::int64_t cy) {
  out += "<ext cx=\"";
  write_i64(out, cx);
  out += "\" cy=\"";
  write_i64(out, cy);
  out += "\"/>";
}

// Chart parts for `charts`, numbered from the counters, with their targets.
std::vector<std::string> add_chart_parts(const std::vector<ChartSpec>& charts, PartCounters& counters,
                                         RenderedSheet& result) {
  std::vector<std::string> targets;
  targets.reserve(charts.size());
  for (const ChartSpec& c : charts) {
    // The counter is raised before use, so a counter at 0 yields chart1. The same number names the
    // part and its target, which is relative to xl/drawings and therefore climbs one folder.
    // Targets keep the order of `charts`, which write_drawing relies on to pair them with frames.
    const std::uint64_t n = ++counters.charts;
    result.parts.push_back({numbered("xl/charts/chart", n, ".xml"), write_chart(c), kChartContentType});
    targets.push_back(numbered("../charts/chart", n, ".xml"));
  }
  return targets;
}

// The relationships part must lie in _rels under the drawing's own file name plus ".rels", since
// that is how a package ties the two together. Both texts are moved out of `drawing`.
void add_drawing_parts(std::uint64_t d, std::pair<std::string, std::string>&& drawing, RenderedSheet& result) {
  result.parts.push_back({numbered("xl/drawings/drawing", d, ".xml"), std::move(drawing.first), kDrawingContentType});
  result.parts.push_back({numbered("xl/drawings/_rels/drawing", d, ".xml.rels"), std::move(drawing.second), std::nullopt});
}

}  // namespace

// `content` is inserted unescaped and must be one complete object element. The order of position,
// size, object and clientData is fixed by the schema. Only the one-cell kind converts from
// centimetres; the absolute kind passes its numbers through as EMU.
std::string write_anchor(const AnchorSpec& a, std::string_view content) {
  std::string out;
  switch (a.kind) {
    case AnchorSpec::Kind::OneCell:
      out += "<oneCellAnchor>";
      marker(out, "from", a.cell, a.col_off, a.row_off);
      ext(out, cm_to_emu(a.width_cm), cm_to_emu(a.height_cm));
      out += content;
      out += "<clientData/></oneCellAnchor>";
      break;
    case AnchorSpec::Kind::TwoCell:
      out += "<twoCellAnchor";
      if (a.edit_as) {
        out += " editAs=\"";
        escape_xml(out, *a.edit_as, true);
        out += '"';
      }
      out += '>';
      marker(out, "from", a.from, a.from_col_off, a.from_row_off);
      marker(out, "to", a.to, a.to_col_off, a.to_row_off);
      out += content;
      out += "<clientData/></twoCellAnchor>";
      break;
    case AnchorSpec::Kind::Absolute:
      out += "<absoluteAnchor><pos x=\"";
      write_i64(out, a.x);
      out += "\" y=\"";
      write_i64(out, a.y);
      out += "\"/>";
      ext(out, a.cx, a.cy);
      out += content;
      out += "<clientData/></absoluteAnchor>";
      break;
  }
  return out;
}

std::pair<std::string, std::string> write_drawing(const std::vector<ChartSpec>& charts,
                                                  const std::vector<std::string>& chart_targets,
                                                  const std::vector<ImagePlacement>& images,
                                                  const std::vector<std::string>& image_targets) {
  std::string xml;
  // Only an estimate to spare reallocations: two objects reserve 512 + 1200 = 1712 bytes, and the
  // string still grows if that falls short.
  xml.reserve(512 + 600 * (charts.size() + images.size()));
  xml += "<wsDr xmlns:a=\"";
  xml += kNsDrawingMain;
  xml += "\" xmlns:c=\"";
  xml += kNsChart;
  xml += "\" xmlns:r=\"";
  xml += kNsRel;
  xml += "\" xmlns=\"";
  xml += kNsSheetDrawing;
  xml += "\">";
  std::string content;
  for (std::size_t i = 0; i < charts.size(); ++i) {
    // Serves as object id, name and relationship number, so the first chart refers to rId1. The
    // relationship loop below must number its targets with the same i + 1.
    const std::uint64_t k = i + 1;
    content = "<graphicFrame><nvGraphicFramePr><cNvPr id=\"";
    write_u64(content, k);
    content += "\" name=\"Chart ";
    write_u64(content, k);
    content += "\"/><cNvGraphicFramePr/></nvGraphicFramePr><xfrm/><a:graphic><a:graphicData uri=\"";
    content += kNsChart;
    content += "\"><c:chart r:id=\"rId";
    write_u64(content, k);
    content += "\"/></a:graphicData></a:graphic></graphicFrame>";
    xml += write_anchor(charts[i].anchor, content);
  }
  for (const ImagePlacement& p : images) {
    content = "<pic><nvPicPr><cNvPr id=\"";
    // Pictures take both numbers from their placement, not from the loop. The relationship number
    // must differ from those of the charts, which already occupy 1 up to the chart count in this
    // drawing.
    write_u64(content, p.object_id);
    content += "\" name=\"Picture ";
    write_u64(content, p.object_id);
    content += "\"/><cNvPicPr><a:picLocks noChangeAspect=\"1\"/></cNvPicPr></nvPicPr><blipFill><a:blip r:embed=\"rId";
    write_u64(content, p.rel_number);
    content += "\"/><a:stretch><a:fillRect/></a:stretch></blipFill><spPr><a:prstGeom prst=\"rect\"><a:avLst/>"
               "</a:prstGeom></spPr></pic>";
    xml += write_anchor(p.anchor, content);
  }
  xml += "</wsDr>";

  std::string rels;
  write_rels_open(rels);
  for (std::size_t i = 0; i < chart_targets.size(); ++i) write_relationship(rels, "chart", chart_targets[i], i + 1);
  // Entry i of both lists belongs to the same picture; stopping at the shorter list keeps a
  // mismatch from reading past the end.
  for (std::size_t i = 0; i < images.size() && i < image_targets.size(); ++i)
    write_relationship(rels, "image", image_targets[i], images[i].rel_number);
  rels += "</Relationships>";
  return {std::move(xml), std::move(rels)};
}

void write_sheet_drawing(XmlBuf& out, const SheetModel& s, PartCounters& counters, WriteFeatures features,
                         const ImageTable* images, std::vector<SheetRelationship>& rels, RenderedSheet& result) {
  const bool charts = !s.charts.empty() && (features & feature::kCharts) != 0;
  const bool pictures = !s.images.empty() && (features & feature::kImages) != 0;
  // Returning before the counter is touched means a sheet without a drawing uses up no number and
  // leaves no gap.
  if (!charts && !pictures) return;
  const std::uint64_t d = ++counters.drawings;
  // Gives the conditional below an lvalue of the same type as s.charts, so the vector is passed by
  // reference instead of being copied.
  static const std::vector<ChartSpec> kNoCharts;
  std::vector<std::string> chart_targets;
  if (charts) chart_targets = add_chart_parts(s.charts, counters, result);
  std::vector<ImagePlacement> placements;
  std::vector<std::string> image_targets;
  // Without an image table both lists stay empty, and the drawing is written with its charts
  // alone.
  if (pictures && images) interned_image_index(s, *images, placements, image_targets);
  add_drawing_parts(d, write_drawing(charts ? s.charts : kNoCharts, chart_targets, placements, image_targets), result);
  write_sheet_link(out, "drawing", "drawing", numbered("/xl/drawings/drawing", d, ".xml"), rels);
}

RenderedSheet write_chartsheets(const std::vector<ChartSpec>& charts, PartCounters& counters, XmlBuf& out) {
  RenderedSheet result;
  const std::uint64_t d = ++counters.drawings;
  std::vector<std::string> targets = add_chart_parts(charts, counters, result);
  // Fresh specs stand in for the caller's, which are const; there must be as many as there are
  // targets, since frames and relationships are paired by index.
  std::vector<ChartSpec> framed(charts.size());  // the drawing reads only their anchors
  for (ChartSpec& f : framed) {
    f.anchor.kind = AnchorSpec::Kind::Absolute;
    // At 360000 EMU per centimetre these are 15 cm and 7.5 cm.
    f.anchor.cx = 5400000;
    f.anchor.cy = 2700000;
  }
  add_drawing_parts(d, write_drawing(framed, targets, {}, {}), result);
  // The caller's buffer may still hold an earlier sheet, and the XML declaration has to come
  // first.
  out.clear();
  out += kXmlDecl;
  out += "<chartsheet xmlns:r=\"";
  out += kNsRel;
  out += "\" xmlns=\"";
  out += kNsMain;
  out += "\"><sheetPr/><sheetViews><sheetView workbookViewId=\"0\" zoomToFit=\"1\"/></sheetViews>"
         "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
         "<drawing r:id=\"rId1\"/></chartsheet>";
  // The sheet text above names rId1 literally, so the drawing must remain the sheet's only
  // relationship, or the two must be changed together.
  result.relationships = single_relationship_part("drawing", numbered("/xl/drawings/drawing", d, ".xml"));
  return result;
}

}  // namespace movir::write
