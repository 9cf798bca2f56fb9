/*
 * Builds the XML of one chart as a single string and turns input names into chart types and
 * groupings. The text is written strictly front to back: style and title when given, the 3-D view,
 * one plot group made of head, series and tail, then the axes and the legend. A table row per
 * chart type settles element name, series data and axes, while two switches add the children
 * peculiar to a type. The axis ids written at the end of the group have to be the ones the axes
 * declare afterwards. Nothing is kept between calls.
 */
#include "write/chart.h"

#include <array>
#include <utility>

#include "ooxml/xmlwrite.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

// Decides which data elements a series gets and which axes follow the group. XY takes xVal and
// yVal with two value axes. The others take cat and val, and of these Pie has no axes at all. Bar
// and Category are handled alike.
enum class Family : std::uint8_t { Bar, Category, Pie, XY };

struct TypeInfo {
  std::string_view element;
  Family family;
  // Adds the view3D element. It is independent of series_axis: Pie3D has the view but no third
  // axis, Surface the third axis but no view.
  bool three_d;
  bool series_axis;  // a third (series) axis after the value axis
  bool marker;       // series carry a marker element
  bool smooth;       // series carry a smooth element
};

// Indexed by the numeric value of ChartType, so the rows must stand in the order of the
// enumerators. The names in the row comments are not checked by the compiler; a type added in the
// middle of the enum needs its row at the same position, or each later type would take its
// neighbour's settings.
constexpr TypeInfo kTypes[] = {
    /* Bar */ {"barChart", Family::Bar, false, false, false, false},
    /* Bar3D */ {"bar3DChart", Family::Bar, true, true, false, false},
    /* Column */ {"barChart", Family::Bar, false, false, false, false},
    /* Column3D */ {"bar3DChart", Family::Bar, true, true, false, false},
    /* Line */ {"lineChart", Family::Category, false, false, true, true},
    /* Line3D */ {"line3DChart", Family::Category, true, true, true, true},
    /* Area */ {"areaChart", Family::Category, false, false, false, false},
    /* Area3D */ {"area3DChart", Family::Category, true, true, false, false},
    /* Pie */ {"pieChart", Family::Pie, false, false, false, false},
    /* Pie3D */ {"pie3DChart", Family::Pie, true, false, false, false},
    /* Doughnut */ {"doughnutChart", Family::Pie, false, false, false, false},
    /* Scatter */ {"scatterChart", Family::XY, false, false, true, true},
    /* Bubble */ {"bubbleChart", Family::XY, false, false, false, false},
    /* Radar */ {"radarChart", Family::Category, false, false, true, false},
    /* Stock */ {"stockChart", Family::Category, false, false, false, false},
    /* Surface */ {"surfaceChart", Family::Category, false, true, false, false},
    /* Surface3D */ {"surface3DChart", Family::Category, true, true, false, false},
};

const TypeInfo& info(ChartType t) { return kTypes[static_cast<std::size_t>(t)]; }

void ax_id(XmlBuf& out, std::uint64_t id) {
  out += "<axId val=\"";
  write_u64(out, id);
  out += "\"/>";
}

// References are formula text: a literal "_xHHHH_" stays as written.
void text(XmlBuf& out, std::string_view t) { escape_formula_text(out, t); }

// Titles, literal names and attribute values. DrawingML text is taken as
// written, so nothing is encoded as _xHHHH_.
void plain_text(XmlBuf& out, std::string_view t, bool attribute) { escape_plain_text(out, t, attribute); }

// An absent reference writes nothing, not an empty element. Every reference is wrapped as numRef,
// categories included: outer "val" with B2:B5 gives <val><numRef><f>B2:B5</f></numRef></val>.
void ref_element(XmlBuf& out, std::string_view outer, const std::optional<std::string>& ref) {
  if (!ref) return;
  out += '<';
  out += outer;
  out += "><numRef><f>";
  text(out, *ref);
  out += "</f></numRef></";
  out += outer;
  out += '>';
}

// Writes one series, its zero-based position i serving as both idx and order; that keeps them
// unique, since a chart has a single group. The chart schema fixes the sequence of children (name,
// shape properties, marker, data, smooth), so these steps cannot be reordered.
void write_series(XmlBuf& out, ChartType type, const ChartSeriesSpec& s, std::size_t i) {
  const TypeInfo& t = info(type);
  out += "<ser><idx val=\"";
  write_u64(out, i);
  out += "\"/><order val=\"";
  write_u64(out, i);
  out += "\"/>";
  // A reference wins over a literal name when both are set. With neither, no tx is written and the
  // naming is left to the application that opens the chart.
  if (s.name_ref) {
    out += "<tx><strRef><f>";
    text(out, *s.name_ref);
    out += "</f></strRef></tx>";
  } else if (s.name) {
    out += "<tx><v>";
    plain_text(out, *s.name, false);
    out += "</v></tx>";
  }
  out += "<spPr>";
  // Without a colour, spPr still carries the solid line dash but no fill, so the application picks
  // the colour.
  if (s.colour) {
    out += "<a:solidFill><a:srgbClr val=\"";
    plain_text(out, *s.colour, true);
    out += "\"/></a:solidFill>";
  }
  out += "<a:ln><a:prstDash val=\"solid\"/></a:ln></spPr>";
  if (t.marker) {
    out += "<marker><symbol val=\"";
    // The symbol "none" is spelled out when no symbol was chosen, so that the application does not
    // add markers of its own. The symbol is appended without escaping, so it has to be a plain
    // word such as those is_marker_symbol accepts.
    out += s.marker_symbol ? std::string_view(*s.marker_symbol) : std::string_view("none");
    out += "\"/>";
    if (s.marker_size) {
      out += "<size val=\"";
      write_u64(out, *s.marker_size);
      out += "\"/>";
    }
    out += "<spPr><a:ln><a:prstDash val=\"solid\"/></a:ln></spPr></marker>";
  }
  if (t.family == Family::XY) {
    ref_element(out, "xVal", s.x_ref);
    ref_element(out, "yVal", s.y_ref);
    if (type == ChartType::Bubble) ref_element(out, "bubbleSize", s.bubble_size_ref);
  } else {
    ref_element(out, "cat", s.cat_ref);
    ref_element(out, "val", s.val_ref);
  }
  // Types that know the element get it even when the choice is unset, as an explicit 0, so the
  // result does not hang on the reader's default.
  if (t.smooth) out += s.smooth.value_or(false) ? "<smooth val=\"1\"/>" : "<smooth val=\"0\"/>";
  out += "</ser>";
}

// Writes the children that must come before the series. A grouping that is neither stacked nor
// percentStacked becomes whatever the type uses by default: Clustered on a Line chart is written
// as "standard", Standard on a Bar chart as "clustered". Types outside the bar, line and area
// cases ignore the grouping.
void write_group_head(XmlBuf& out, const ChartSpec& c) {
  const bool stacked = c.grouping == ChartGrouping::Stacked;
  const bool percent = c.grouping == ChartGrouping::PercentStacked;
  switch (c.chart_type) {
    case ChartType::Bar:
    case ChartType::Bar3D:
    case ChartType::Column:
    case ChartType::Column3D:
      // Bar and Column share the same group element, so barDir is all that tells them apart in the
      // output.
      out += (c.chart_type == ChartType::Bar || c.chart_type == ChartType::Bar3D) ? "<barDir val=\"bar\"/>"
                                                                                   : "<barDir val=\"col\"/>";
      out += stacked ? "<grouping val=\"stacked\"/>"
                     : percent ? "<grouping val=\"percentStacked\"/>" : "<grouping val=\"clustered\"/>";
      break;
    case ChartType::Line:
    case ChartType::Line3D:
    case ChartType::Area:
    case ChartType::Area3D:
      out += stacked ? "<grouping val=\"stacked\"/>"
                     : percent ? "<grouping val=\"percentStacked\"/>" : "<grouping val=\"standard\"/>";
      break;
    case ChartType::Pie:
    case ChartType::Pie3D:
    case ChartType::Doughnut: out += "<varyColors val=\"1\"/>"; break;
    case ChartType::Radar: out += "<radarStyle val=\"standard\"/>"; break;
    case ChartType::Surface:
    case ChartType::Surface3D: out += "<wireframe val=\"0\"/>"; break;
    // The scatter group requires its style as the first child.
    case ChartType::Scatter: out += "<scatterStyle val=\"lineMarker\"/>"; break;
    case ChartType::Bubble:
    case ChartType::Stock: break;
  }
}

// Writes the children that must come after the series, ending with the axis ids for types that
// have axes. Those ids must match write_axes: 10 and 100, with 1000 added for types whose table
// row sets series_axis, or 10 and 20 for Scatter and Bubble.
void write_group_tail(XmlBuf& out, const ChartSpec& c) {
  switch (c.chart_type) {
    case ChartType::Bar:
    case ChartType::Column:
      out += "<gapWidth val=\"150\"/>";
      // Full overlap puts the stacked segments of a category in one column; without it they would
      // be drawn shifted sideways. The 3-D bar group has no such element, hence the separate case
      // below.
      if (c.grouping == ChartGrouping::Stacked || c.grouping == ChartGrouping::PercentStacked)
        out += "<overlap val=\"100\"/>";
      ax_id(out, 10);
      ax_id(out, 100);
      break;
    case ChartType::Bar3D:
    case ChartType::Column3D:
      out += "<gapWidth val=\"150\"/><gapDepth val=\"150\"/>";
      [[fallthrough]];
    case ChartType::Line3D:
    case ChartType::Area3D:
    case ChartType::Surface:
    case ChartType::Surface3D:
      ax_id(out, 10);
      ax_id(out, 100);
      ax_id(out, 1000);
      break;
    case ChartType::Stock:
      out += "<hiLowLines/>";
      [[fallthrough]];
    case ChartType::Line:
    case ChartType::Area:
    case ChartType::Radar:
      ax_id(out, 10);
      ax_id(out, 100);
      break;
    case ChartType::Scatter:
    case ChartType::Bubble:
      ax_id(out, 10);
      ax_id(out, 20);
      break;
    case ChartType::Pie: out += "<firstSliceAng val=\"0\"/>"; break;
    case ChartType::Doughnut: out += "<firstSliceAng val=\"0\"/><holeSize val=\"50\"/>"; break;
    case ChartType::Pie3D: break;
  }
}

// Writes a value axis; `cross` is the id of the axis it meets, which must name this one in return.
void value_axis(XmlBuf& out, std::uint64_t id, std::uint64_t cross) {
  out += "<valAx>";
  ax_id(out, id);
  out += "<scaling><orientation val=\"minMax\"/></scaling><axPos val=\"l\"/><majorGridlines/>"
         "<majorTickMark val=\"none\"/><minorTickMark val=\"none\"/><crossAx val=\"";
  write_u64(out, cross);
  out += "\"/></valAx>";
}

void write_axes(XmlBuf& out, ChartType type) {
  const TypeInfo& t = info(type);
  if (t.family == Family::Pie) return;
  if (t.family == Family::XY) {
    // Both axes of an XY chart are value axes, each crossing the other: 10 names 20 and 20 names
    // 10.
    value_axis(out, 10, 20);
    value_axis(out, 20, 10);
    return;
  }
  // The category axis 10 and the value axis 100 cross each other, and the optional series axis
  // 1000 crosses 10. The ids are literals here and in write_group_tail, so both places change
  // together.
  out += "<catAx><axId val=\"10\"/><scaling><orientation val=\"minMax\"/></scaling><axPos val=\"l\"/>"
         "<majorTickMark val=\"none\"/><minorTickMark val=\"none\"/><crossAx val=\"100\"/><lblOffset val=\"100\"/>"
         "</catAx>";
  value_axis(out, 100, 10);
  if (t.series_axis)
    out += "<serAx><axId val=\"1000\"/><scaling><orientation val=\"minMax\"/></scaling><axPos val=\"b\"/>"
           "<crossAx val=\"10\"/></serAx>";
}

// Independent of the locale: only A to Z change, and other bytes, UTF-8 sequences among them, pass
// through as they are.
std::string lower_ascii(std::string_view t) {
  std::string s(t);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string write_chart(const ChartSpec& c) {
  std::string out;
  out.reserve(4096);
  out += "<chartSpace xmlns:a=\"";
  out += kNsDrawingMain;
  out += "\" xmlns=\"";
  out += kNsChart;
  out += "\">";
  if (c.style) {
    out += "<style val=\"";
    write_u64(out, *c.style);
    out += "\"/>";
  }
  out += "<chart>";
  if (c.title) {
    out += "<title><tx><rich><a:bodyPr/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:t>";
    plain_text(out, *c.title, false);
    out += "</a:t></a:r></a:p></rich></tx></title>";
  }
  const TypeInfo& t = info(c.chart_type);
  if (t.three_d) out += "<view3D><rotX val=\"15\"/><rotY val=\"20\"/><rAngAx val=\"0\"/><perspective val=\"30\"/></view3D>";
  out += "<plotArea><";
  out += t.element;
  out += '>';
  write_group_head(out, c);
  // One buffer serves all series; clear keeps its capacity, so later series seldom allocate.
  std::string ser;
  for (std::size_t i = 0; i < c.series.size(); ++i) {
    ser.clear();
    write_series(ser, c.chart_type, c.series[i], i);
    out += ser;
  }
  write_group_tail(out, c);
  out += "</";
  out += t.element;
  out += '>';
  write_axes(out, c.chart_type);
  out += "</plotArea><legend><legendPos val=\"";
  // The legend is written for every chart; without a given position it goes to the right.
  if (c.legend_pos)
    plain_text(out, *c.legend_pos, true);
  else
    out += 'r';
  out += "\"/></legend><plotVisOnly val=\"1\"/><dispBlanksAs val=\"gap\"/></chart></chartSpace>";
  return out;
}

namespace {

// Several spellings may select one type. The order here is also the order in which
// chart_type_names lists them.
constexpr std::pair<std::string_view, ChartType> kChartTypeNames[] = {
      {"bar", ChartType::Bar},           {"bar3d", ChartType::Bar3D},         {"bar_3d", ChartType::Bar3D},
      {"col", ChartType::Column},        {"column", ChartType::Column},       {"col3d", ChartType::Column3D},
      {"col_3d", ChartType::Column3D},   {"column3d", ChartType::Column3D},   {"line", ChartType::Line},
      {"line3d", ChartType::Line3D},     {"line_3d", ChartType::Line3D},      {"area", ChartType::Area},
      {"area3d", ChartType::Area3D},     {"area_3d", ChartType::Area3D},      {"pie", ChartType::Pie},
      {"pie3d", ChartType::Pie3D},       {"pie_3d", ChartType::Pie3D},        {"doughnut", ChartType::Doughnut},
      {"donut", ChartType::Doughnut},    {"scatter", ChartType::Scatter},     {"bubble", ChartType::Bubble},
      {"radar", ChartType::Radar},       {"stock", ChartType::Stock},         {"surface", ChartType::Surface},
      {"surface3d", ChartType::Surface3D}, {"surface_3d", ChartType::Surface3D},
};

constexpr std::pair<std::string_view, ChartGrouping> kGroupingNames[] = {
    {"clustered", ChartGrouping::Clustered},           {"cluster", ChartGrouping::Clustered},
    {"standard", ChartGrouping::Standard},             {"stacked", ChartGrouping::Stacked},
    {"percentStacked", ChartGrouping::PercentStacked}, {"percent_stacked", ChartGrouping::PercentStacked},
    {"percent", ChartGrouping::PercentStacked},
};

// The value of the name equal to `text` ignoring ASCII case.
template <class T, std::size_t N>
std::optional<T> find_name(const std::pair<std::string_view, T> (&names)[N], std::string_view text) {
  // Both sides are lowered, because the tables hold mixed case: "PERCENTSTACKED" and
  // "percentStacked" meet as "percentstacked". The first match in table order wins.
  const std::string low = lower_ascii(text);
  for (const auto& [name, value] : names)
    if (lower_ascii(name) == low) return value;
  return std::nullopt;
}

// Lists the names as the table spells them, aliases included: "clustered, cluster, standard" and
// so on.
template <class T, std::size_t N>
std::string joined_names(const std::pair<std::string_view, T> (&names)[N]) {
  std::string out;
  for (const auto& entry : names) {
    if (!out.empty()) out += ", ";
    out += entry.first;
  }
  return out;
}

}  // namespace

std::optional<ChartType> parse_chart_type(std::string_view text) { return find_name(kChartTypeNames, text); }
std::optional<ChartGrouping> parse_chart_grouping(std::string_view text) { return find_name(kGroupingNames, text); }
std::string chart_type_names() { return joined_names(kChartTypeNames); }
std::string chart_grouping_names() { return joined_names(kGroupingNames); }

// Compares exactly, unlike the name lookups above: "circle" is accepted, "Circle" is not.
bool is_marker_symbol(std::string_view t) {
  static constexpr std::string_view kSymbols[] = {"circle", "dash", "diamond", "dot",      "none", "plus",
                                                  "square", "star", "triangle", "x", "auto"};
  for (std::string_view s : kSymbols)
    if (s == t) return true;
  return false;
}

}  // namespace movir::write
