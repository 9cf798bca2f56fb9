// Chart parts: chart types, series references and caches, titles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "turbo/structural/charts.h"

using namespace movir::turbo;

namespace {

using Strings = std::vector<std::string>;
using Doubles = std::vector<double>;

std::string rich(const std::string& text) {
  return "<c:tx><c:rich><a:bodyPr/><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></c:rich></c:tx>";
}

std::string axis(const char* name, const std::string& title) {
  return std::string("<c:") + name + "><c:axId val=\"1\"/>" + (title.empty() ? "" : "<c:title>" + rich(title) + "</c:title>") +
         "</c:" + name + ">";
}

std::string chart(const std::string& title, const std::string& plot) {
  return R"(<?xml version="1.0"?><c:chartSpace xmlns:c="c"><c:chart>)" + title + "<c:plotArea><c:layout/>" + plot +
         "</c:plotArea></c:chart></c:chartSpace>";
}

ChartInfo parse(const std::string& part) { return parse_chart_part(part, 2, "xl/charts/chart1.xml", ChartAnchor{}); }

}  // namespace

TEST(ChartParts, BarLineCombination) {
  const std::string bar_ser =
      R"(<c:ser><c:idx val="0"/><c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val="1"/>)"
      R"(<c:pt idx="0"><c:v>Sales</c:v></c:pt></c:strCache></c:strRef></c:tx>)"
      R"(<c:cat><c:strRef><c:f>Sheet1!$A$2:$A$4</c:f><c:strCache><c:ptCount val="3"/>)"
      R"(<c:pt idx="2"><c:v>c</c:v></c:pt><c:pt idx="0"><c:v>a</c:v></c:pt><c:pt idx="1"><c:v>b&amp;</c:v></c:pt>)"
      R"(</c:strCache></c:strRef></c:cat><c:val><c:numRef><c:f>Sheet1!$B$2:$B$4</c:f><c:numCache>)"
      R"(<c:formatCode>General</c:formatCode><c:ptCount val="3"/><c:pt idx="0"><c:v>1.5</c:v></c:pt>)"
      R"(<c:pt idx="1"><c:v>#N/A</c:v></c:pt><c:pt idx="2"><c:v>-2E3</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser>)";
  const std::string line_ser =
      R"(<c:ser><c:tx><c:v>Trend</c:v></c:tx><c:val><c:numRef><c:f>Sheet1!$C$2:$C$4</c:f></c:numRef></c:val></c:ser>)";
  ChartAnchor anchor{"rId1", AnchorKind::oneCell, {4, 7}, {0, 0}};
  const std::string part =
      chart("<c:title>" + rich("Q1 ") + "<c:tx><c:rich><a:p><a:r><a:t>report</a:t></a:r></a:p></c:rich></c:tx></c:title>",
            "<c:barChart><c:barDir val=\"col\"/>" + bar_ser + "<c:axId val=\"1\"/></c:barChart><c:lineChart>" + line_ser +
                "</c:lineChart>" + axis("valAx", "Amount") + axis("catAx", "Region"));
  const auto info = parse_chart_part(part, 5, "xl/charts/chart9.xml", anchor);
  EXPECT_EQ(info.sheet, 5u);
  EXPECT_EQ(info.part, "xl/charts/chart9.xml");
  EXPECT_EQ(info.anchor.kind, AnchorKind::oneCell);
  EXPECT_EQ(info.anchor.from, (AnchorCell{4, 7}));
  ASSERT_EQ(info.chart_types.size(), 2u);
  EXPECT_EQ(info.chart_types[0].name(), "bar");
  EXPECT_EQ(info.chart_types[1].name(), "line");
  EXPECT_EQ(info.title, "Q1 report");  // runs joined with nothing added
  EXPECT_EQ(info.x_axis_title, "Region");  // the category axis, wherever it is written
  EXPECT_EQ(info.y_axis_title, "Amount");
  ASSERT_EQ(info.series.size(), 2u);
  const auto& s = info.series[0];
  EXPECT_EQ(s.title_ref, "Sheet1!$B$1");
  EXPECT_EQ(s.title_cache, Strings{"Sales"});
  EXPECT_EQ(s.categories_ref, "Sheet1!$A$2:$A$4");
  EXPECT_EQ(s.categories_cache, (Strings{"a", "b&", "c"}));
  EXPECT_EQ(s.values_ref, "Sheet1!$B$2:$B$4");
  EXPECT_EQ(s.values_cache, (Doubles{1.5, -2000.0}));  // "#N/A" dropped, no placeholder
  const auto& t = info.series[1];
  EXPECT_EQ(t.title_ref, "lit:Trend");
  EXPECT_FALSE(t.title_cache);
  EXPECT_FALSE(t.categories_ref);
  EXPECT_EQ(t.values_ref, "Sheet1!$C$2:$C$4");
  EXPECT_FALSE(t.values_cache);

  // Every truncation reads without fault (the sanitizer build checks bounds).
  for (std::size_t n = 0; n < part.size(); ++n) {
    const std::vector<char> heap(part.begin(), part.begin() + n);  // exactly n bytes: overreads are caught
    const auto cut = parse_chart_part(std::string_view(heap.data(), n), 0, "", ChartAnchor{});
    EXPECT_LE(cut.series.size(), 2u);
  }
}

TEST(ChartParts, KindsFromElementNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"bar3DChart", "bar"},       {"pie3DChart", "pie"},           {"doughnutChart", "doughnut"},
      {"scatterChart", "scatter"}, {"surface3DChart", "surface3DChart"}, {"stockChart", "stockChart"},
      {"ofPieChart", "ofPieChart"}};
  for (const auto& [local, name] : cases) {
    const auto kind = chart_kind_of(local);
    ASSERT_TRUE(kind) << local;
    EXPECT_EQ(kind->name(), name);
  }
  for (const char* local : {"scatter3DChart", "Chart", "barChartX", "chart"}) EXPECT_FALSE(chart_kind_of(local)) << local;
  EXPECT_EQ(chart_kind_of("stockChart")->tag, ChartKind::other);
}

TEST(ChartParts, Titles) {
  struct Case {
    std::string title;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"<c:title><c:tx><c:strRef><c:f>Sheet1!$A$1</c:f></c:strRef></c:tx></c:title>", "Sheet1!$A$1"},
      {"<c:title><c:tx><c:rich><a:p><a:r><a:t></a:t></a:r></a:p></c:rich></c:tx></c:title>", std::nullopt},
      {"<c:autoTitleDeleted val=\"1\"/>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(chart(c.title, "<c:barChart/>")).title, c.expected) << c.title;
  // An axis title given by a cell reference only is no title.
  const auto ref_axis = parse(chart("", "<c:catAx><c:title><c:tx><c:strRef><c:f>S!$A$1</c:f></c:strRef></c:tx></c:title></c:catAx>"));
  EXPECT_FALSE(ref_axis.x_axis_title);
  EXPECT_FALSE(ref_axis.title);  // the axis title inside the plot area is not the chart's
  // Without a plot area the first title anywhere is the chart title.
  const auto no_plot = parse("<c:chart><c:title>" + rich("T") + "</c:title></c:chart>");
  EXPECT_EQ(no_plot.title, "T");
  EXPECT_TRUE(no_plot.chart_types.empty());
}

TEST(ChartParts, AxisTitleOrder) {
  struct Case {
    std::string axes;
    std::optional<std::string> x, y;
  };
  const Case cases[] = {
      // Two value axes (scatter): document order.
      {axis("valAx", "X") + axis("valAx", "Y"), "X", "Y"},
      // No category-axis title: the value axis title goes first.
      {axis("catAx", "") + axis("valAx", "V"), "V", std::nullopt},
      // A date axis counts as a value axis.
      {axis("dateAx", "D") + axis("valAx", "V"), "D", "V"},
      {axis("valAx", "V") + axis("dateAx", "D"), "V", "D"},
      // A series axis is ignored.
      {axis("serAx", "S") + axis("catAx", "C"), "C", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto info = parse(chart("", "<c:scatterChart/>" + c.axes));
    EXPECT_EQ(info.x_axis_title, c.x) << c.axes;
    EXPECT_EQ(info.y_axis_title, c.y) << c.axes;
  }
}

TEST(ChartParts, CachePoints) {
  // Missing indexes count points so far; equal indexes keep document order.
  EXPECT_EQ(parse_str_cache("<strCache><pt idx=\"3\"><v>d</v></pt><pt><v>x</v></pt><pt idx=\"1\"><v>b</v></pt>"
                            "<pt idx=\"0\"/><pt idx=\"1\"><v>b2</v></pt></strCache>"),
            (Strings{"", "x", "b", "b2", "d"}));
  // A declared count with no point is none, not an empty list.
  EXPECT_FALSE(parse_str_cache(R"(<c:strCache><c:ptCount val="3"/></c:strCache>)"));
  EXPECT_FALSE(parse_str_cache("<c:f>A1</c:f>"));
  // Numeric points: self-closing, "v"-less and unreadable ones are dropped;
  // the default index counts only the points kept.
  const auto [ref, values] = parse_num_cache(
      "<numRef><f></f><numCache><pt idx=\"5\"><v>7</v></pt><pt/><pt><v> 1</v></pt><pt><v>nan</v></pt>"
      "<pt><v>INF</v></pt><pt idx=\"-1\"><v>2.5e-1</v></pt></numCache></numRef>");
  EXPECT_FALSE(ref);  // an empty formula is none
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 4u);
  EXPECT_TRUE(std::isnan((*values)[0]));  // index 1: one point kept before it
  EXPECT_TRUE(std::isinf((*values)[1]));  // index 2
  EXPECT_EQ((*values)[2], 0.25);          // index 3: "-1" is no index
  EXPECT_EQ((*values)[3], 7.0);           // index 5
  EXPECT_FALSE(parse_num_cache("<numRef><numCache><pt><v>x</v></pt></numCache></numRef>").second);
}

TEST(ChartParts, SeriesSources) {
  // Scatter X and Y values; numeric categories keep their reference only;
  // string values keep theirs only.
  const auto info = parse(chart(
      "", "<c:scatterChart><c:ser><c:xVal><c:numRef><c:f>S!$A$1:$A$2</c:f><c:numCache><c:pt idx=\"0\"><c:v>1</c:v></c:pt>"
          "</c:numCache></c:numRef></c:xVal><c:yVal><c:strRef><c:f>S!$B$1:$B$2</c:f><c:strCache><c:pt idx=\"0\"><c:v>q"
          "</c:v></c:pt></c:strCache></c:strRef></c:yVal></c:ser><c:ser/></c:scatterChart>"));
  ASSERT_EQ(info.series.size(), 2u);
  EXPECT_EQ(info.series[0].categories_ref, "S!$A$1:$A$2");
  EXPECT_FALSE(info.series[0].categories_cache);
  EXPECT_EQ(info.series[0].values_ref, "S!$B$1:$B$2");
  EXPECT_FALSE(info.series[0].values_cache);
  // An empty series is still listed.
  EXPECT_FALSE(info.series[1].title_ref);
  EXPECT_FALSE(info.series[1].values_ref);
}

TEST(ChartParts, MalformedInputGivesDefaults) {
  for (const std::string part : {"", "<", "<c:plotArea", "<c:plotArea><c:barChart><c:ser><c:val><c:numRef><c:f>A",
                                 "<c:title><c:tx><c:rich><a:t>cut"}) {
    const auto info = parse(part);
    EXPECT_LE(info.series.size(), 1u) << part;
  }
  const auto cut = parse("<c:plotArea><c:barChart><c:ser><c:val><c:numRef><c:f>A");
  ASSERT_EQ(cut.chart_types.size(), 1u);
  ASSERT_EQ(cut.series.size(), 1u);
  EXPECT_FALSE(cut.series[0].values_ref);  // the unterminated "f" has no text
  EXPECT_EQ(parse("<c:title><c:tx><c:rich><a:t>cut").title, "cut");
}
