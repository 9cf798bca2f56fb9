// Chart frames and pictures anchored by a drawing part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "turbo/structural/drawing.h"

using namespace movir::turbo;

namespace {

std::string marker(const char* name, const char* col, const char* row, const char* col_off = "0",
                   const char* row_off = "0") {
  return std::string("<xdr:") + name + "><xdr:col>" + col + "</xdr:col><xdr:colOff>" + col_off +
         "</xdr:colOff><xdr:row>" + row + "</xdr:row><xdr:rowOff>" + row_off + "</xdr:rowOff></xdr:" + name + ">";
}

std::string chart_frame(const char* rid) {
  return std::string(R"(<xdr:graphicFrame><a:graphic><a:graphicData uri="c"><c:chart r:id=")") + rid +
         R"("/></a:graphicData></a:graphic></xdr:graphicFrame>)";
}

std::string pic(const char* embed) {
  return std::string(R"(<xdr:pic><xdr:blipFill><a:blip r:embed=")") + embed +
         R"("/></xdr:blipFill><xdr:spPr/></xdr:pic>)";
}

}  // namespace

// A drawing as spreadsheet writers lay it out: a chart in a two-cell anchor,
// pictures in one-cell and absolute anchors, and a two-cell picture.
TEST(DrawingAnchors, ChartsAndPicturesOfEachKind) {
  const std::string drawing =
      R"(<?xml version="1.0"?><xdr:wsDr xmlns:xdr="x">)"
      R"(<xdr:twoCellAnchor editAs="oneCell">)" +
      marker("from", "3", "1", "9525", "19050") + marker("to", "10", "16") + chart_frame("rId1") +
      "<xdr:clientData/></xdr:twoCellAnchor>" + "<xdr:oneCellAnchor>" + marker("from", "2", "20", "-635", "7") +
      R"(<xdr:ext cx="914400" cy="457200"/>)" + pic("rId2") + "</xdr:oneCellAnchor>" +
      R"(<xdr:absoluteAnchor><xdr:pos x="100" y="200"/><xdr:ext cx=" 300 " cy="400"/>)" + pic("rId3") +
      "</xdr:absoluteAnchor>" + R"(<twoCellAnchor editAs="a&amp;b">)" + marker("from", "1", "1") +
      marker("to", "4", "5", "12", "13") + pic("rId&amp;4") + "</twoCellAnchor></xdr:wsDr>";

  const auto charts = chart_anchors(drawing);
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].rel_id, "rId1");
  EXPECT_EQ(charts[0].kind, AnchorKind::twoCell);
  EXPECT_EQ(charts[0].from, (AnchorCell{3, 1}));
  EXPECT_EQ(charts[0].to, (AnchorCell{10, 16}));

  const auto pics = picture_anchors(drawing);
  ASSERT_EQ(pics.size(), 3u);
  EXPECT_EQ(pics[0].embed, "rId2");
  EXPECT_EQ(pics[0].kind, AnchorKind::oneCell);
  EXPECT_EQ(pics[0].from, (AnchorMarker{2, -635, 20, 7}));
  EXPECT_EQ(pics[0].cx, 914400);
  EXPECT_EQ(pics[0].cy, 457200);
  EXPECT_EQ(pics[1].kind, AnchorKind::absolute);
  EXPECT_EQ(pics[1].x, 100);
  EXPECT_EQ(pics[1].y, 200);
  EXPECT_EQ(pics[1].cx, 300);  // attribute numbers are trimmed, marker texts are not
  EXPECT_EQ(pics[1].cy, 400);
  EXPECT_EQ(pics[2].embed, "rId&amp;4");  // references as written
  EXPECT_EQ(pics[2].edit_as, "a&amp;b");
  EXPECT_EQ(pics[2].from, (AnchorMarker{1, 0, 1, 0}));
  EXPECT_EQ(pics[2].to, (AnchorMarker{4, 12, 5, 13}));

  for (std::size_t n = 0; n < drawing.size(); ++n) {
    const std::vector<char> heap(drawing.begin(), drawing.begin() + n);  // exactly n bytes: overreads are caught
    const std::string_view cut(heap.data(), heap.size());
    EXPECT_LE(chart_anchors(cut).size(), 1u);
    EXPECT_LE(picture_anchors(cut).size(), 3u);
  }
}

TEST(DrawingAnchors, MarkerFallbacks) {
  // No "to": it equals "from".
  auto charts = chart_anchors("<twoCellAnchor>" + marker("from", "2", "3") + chart_frame("r") + "</twoCellAnchor>");
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].to, (AnchorCell{2, 3}));
  // One unreadable child discards the whole marker; white space is not trimmed.
  for (const char* col : {"-1", " 2", "", "+", "4294967296"}) {
    charts = chart_anchors("<twoCellAnchor>" + marker("from", col, "3") + marker("to", "5", "6") +
                           chart_frame("r") + "</twoCellAnchor>");
    ASSERT_EQ(charts.size(), 1u) << col;
    EXPECT_EQ(charts[0].from, (AnchorCell{0, 0})) << col;
    EXPECT_EQ(charts[0].to, (AnchorCell{5, 6})) << col;
  }
  EXPECT_EQ(parse_marker(marker("from", "+7", "0")), (AnchorCell{7, 0}));
  // Picture markers fall back field by field.
  EXPECT_EQ(parse_marker_offsets(marker("from", "x", "4", "-635", "12345678901234567890")),
            (AnchorMarker{0, -635, 4, 0}));
  // A one-cell anchor keeps a "from" and no "to"; an absolute one neither.
  charts = chart_anchors("<oneCellAnchor>" + marker("from", "1", "2") + chart_frame("a") +
                         "</oneCellAnchor><absoluteAnchor>" + marker("from", "1", "2") + chart_frame("b") +
                         "</absoluteAnchor>");
  ASSERT_EQ(charts.size(), 2u);
  EXPECT_EQ(charts[0].kind, AnchorKind::oneCell);
  EXPECT_EQ(charts[0].from, (AnchorCell{1, 2}));
  EXPECT_EQ(charts[1].kind, AnchorKind::absolute);
  EXPECT_EQ(charts[1].from, (AnchorCell{0, 0}));
}

TEST(DrawingAnchors, WhichReferenceCounts) {
  // The first chart element decides, even without r:id; "chartsheet" is not a chart.
  EXPECT_TRUE(chart_anchors(R"(<twoCellAnchor><c:chart id="x"/><c:chart r:id="r2"/></twoCellAnchor>)").empty());
  const auto charts = chart_anchors(R"(<oneCellAnchor><c:chartsheet r:id="no"/><chart r:id="yes"/></oneCellAnchor>)");
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].rel_id, "yes");
  // A group of two pictures gives one entry, the last one's; a shape filled
  // with a picture counts; an SVG reference ("svgBlip") does not.
  const auto pics = picture_anchors("<oneCellAnchor><grpSp>" + pic("first") + pic("second") +
                                    R"(<asvg:svgBlip r:embed="svg"/></grpSp></oneCellAnchor>)" +
                                    R"(<absoluteAnchor><sp><spPr><blipFill><blip r:embed="fill"/></blipFill></spPr></sp></absoluteAnchor>)");
  ASSERT_EQ(pics.size(), 2u);
  EXPECT_EQ(pics[0].embed, "second");
  EXPECT_EQ(pics[0].cx, 0);  // no "ext"
  EXPECT_EQ(pics[1].embed, "fill");
  EXPECT_EQ(pics[1].x, 0);  // no "pos"
  EXPECT_TRUE(picture_anchors(R"(<oneCellAnchor><blip embed="x"/></oneCellAnchor>)").empty());
}

TEST(DrawingAnchors, AnchorExtents) {
  // A self-closing anchor gives nothing and the walk goes on; an anchor found
  // inside alternative branches is listed each time.
  const std::string alt = "<mc:AlternateContent><mc:Choice><twoCellAnchor>" + chart_frame("a") +
                          "</twoCellAnchor></mc:Choice><mc:Fallback><twoCellAnchor>" + chart_frame("b") +
                          "</twoCellAnchor></mc:Fallback></mc:AlternateContent>";
  auto charts = chart_anchors("<oneCellAnchor/>" + alt);
  ASSERT_EQ(charts.size(), 2u);
  EXPECT_EQ(charts[1].rel_id, "b");
  // Without a close tag an anchor swallows the rest of the drawing.
  charts = chart_anchors("<twoCellAnchor>" + chart_frame("a") + "<twoCellAnchor>" + chart_frame("b"));
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].rel_id, "a");
  EXPECT_TRUE(chart_anchors("").empty());
  EXPECT_TRUE(picture_anchors("<twoCellAnchor").empty());
}
