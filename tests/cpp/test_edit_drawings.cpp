// Drawing anchors and chart formulas under row and column edits, over
// hand-written parts: each anchor kind and editAs choice against edits
// before, inside, over and after the object, and the formulas of a chart
// that plots the edited sheet and another.
#include <gtest/gtest.h>

#include <array>
#include <cctype>

#include "edit/drawingfix.h"
#include "edit_helpers.h"
#include "package/rels.h"

namespace ov = movir::edit;
using ov::PartRewrite;
using ov::ShiftEdit;
using ov::test_support::cols;
using ov::test_support::rows;

namespace {

// An anchor spanning columns B to E and rows 3 to 7 (0-based 1..4 and
// 2..6), with an offset into each end's cell.
std::string two_cell(std::string_view edit_as, std::uint32_t to_row = 6) {
  std::string a = "<xdr:twoCellAnchor";
  // An empty argument leaves the attribute out altogether, which the cases expect to behave as
  // "twoCell" does.
  if (!edit_as.empty()) a += " editAs=\"" + std::string(edit_as) + "\"";
  // The four offsets all differ, so an offset written to the wrong end or axis shows up in the
  // comparison.
  a += "><xdr:from><xdr:col>1</xdr:col><xdr:colOff>10</xdr:colOff><xdr:row>2</xdr:row><xdr:rowOff>20</xdr:rowOff>"
       "</xdr:from><xdr:to><xdr:col>4</xdr:col><xdr:colOff>30</xdr:colOff><xdr:row>" +
       std::to_string(to_row) +
       "</xdr:row><xdr:rowOff>40</xdr:rowOff></xdr:to><xdr:pic/><xdr:clientData/></xdr:twoCellAnchor>";
  return a;
}

// The anchor's ends after an edit, as "col,colOff,row,rowOff" each.
struct Ends {
  std::string from, to;
};
// Elements stand in the same order and spelling as in two_cell, because the results are compared,
// and searched for, byte by byte.
std::string end_text(std::uint32_t col, std::uint32_t col_off, std::uint32_t row, std::uint32_t row_off) {
  return "<xdr:col>" + std::to_string(col) + "</xdr:col><xdr:colOff>" + std::to_string(col_off) +
         "</xdr:colOff><xdr:row>" + std::to_string(row) + "</xdr:row><xdr:rowOff>" + std::to_string(row_off) +
         "</xdr:rowOff>";
}

std::string drawing(std::string_view anchors) {
  return "<?xml version=\"1.0\"?>\n<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/"
         "spreadsheetDrawing\">" +
         std::string(anchors) + "</xdr:wsDr>";
}

// Gives one string to compare whether or not the part was rewritten. Any kind other than Rewritten
// yields the original, so a test that cares about the difference has to look at the kind itself.
std::string after(const PartRewrite& r, std::string_view original) {
  return r.kind == PartRewrite::Kind::Rewritten ? r.bytes : std::string(original);
}

// The edit counts rows and columns from 1, while the expected ends count from 0 as the XML does.
// For example, rows(3, 1) inserts at the row written as 2, so an end there moves to 3.
struct AnchorCase {
  const char* what;
  const char* edit_as;
  ShiftEdit edit;
  std::array<std::uint32_t, 4> from, to;  // col, colOff, row, rowOff expected
};

class TwoCellAnchor : public ::testing::TestWithParam<AnchorCase> {};

}  // namespace

// An end whose row is deleted goes to the first deleted row and loses its offset. With rows(6,
// -4), rows 6 to 9 go, 5 to 8 in the XML; the bottom end at 6 lies among them and becomes row 5,
// offset 0. An end past the deletion moves up by the count and keeps its offset.
TEST_P(TwoCellAnchor, EndsFollowTheirCells) {
  const AnchorCase& c = GetParam();
  const std::string part = drawing(two_cell(c.edit_as));
  // The whole part is rebuilt with only the eight numbers replaced, so any other byte the edit
  // touches fails the case. The attribute is left out on the same condition as in two_cell.
  const std::string expected =
      drawing("<xdr:twoCellAnchor" + std::string(*c.edit_as ? " editAs=\"" + std::string(c.edit_as) + "\"" : "") +
              "><xdr:from>" + end_text(c.from[0], c.from[1], c.from[2], c.from[3]) + "</xdr:from><xdr:to>" +
              end_text(c.to[0], c.to[1], c.to[2], c.to[3]) +
              "</xdr:to><xdr:pic/><xdr:clientData/></xdr:twoCellAnchor>");
  // For "oneCell" the bottom end follows the top by a fixed span instead of following its own
  // cell. With rows(2, -2) the top goes from 2 to 1, and the bottom is 1 + 4 = 5 with its offset
  // of 40 kept, where a two-cell anchor would give 4.
  EXPECT_EQ(after(ov::fix_drawing_anchors(part, c.edit), part), expected) << c.what;
}

// Unmoved: from {1, 10, 2, 20}, to {4, 30, 6, 40}.
INSTANTIATE_TEST_SUITE_P(
    Anchors, TwoCellAnchor,
    ::testing::Values(
        AnchorCase{"rows inserted above", "", rows(1, 2), {1, 10, 4, 20}, {4, 30, 8, 40}},
        AnchorCase{"rows inserted on the top row", "", rows(3, 1), {1, 10, 3, 20}, {4, 30, 7, 40}},
        AnchorCase{"a row inserted inside", "twoCell", rows(5, 1), {1, 10, 2, 20}, {4, 30, 7, 40}},
        AnchorCase{"rows inserted below", "", rows(8, 5), {1, 10, 2, 20}, {4, 30, 6, 40}},
        AnchorCase{"rows deleted above", "", rows(1, -2), {1, 10, 0, 20}, {4, 30, 4, 40}},
        AnchorCase{"rows deleted inside", "", rows(4, -2), {1, 10, 2, 20}, {4, 30, 4, 40}},
        // The top end's row goes: it lands on the band's start, at its top.
        AnchorCase{"rows deleted over the top", "", rows(2, -2), {1, 10, 1, 0}, {4, 30, 4, 40}},
        AnchorCase{"rows deleted over the bottom", "", rows(6, -4), {1, 10, 2, 20}, {4, 30, 5, 0}},
        // Kept, at no height.
        AnchorCase{"every row of it deleted", "", rows(3, -5), {1, 10, 2, 0}, {4, 30, 2, 0}},
        AnchorCase{"a column inserted before", "", cols(1, 1), {2, 10, 2, 20}, {5, 30, 6, 40}},
        AnchorCase{"every column of it deleted", "", cols(2, -4), {1, 0, 2, 20}, {1, 0, 6, 40}},
        // One-cell: the object moves with its top-left cell and keeps its size.
        AnchorCase{"one-cell, rows inserted above", "oneCell", rows(1, 2), {1, 10, 4, 20}, {4, 30, 8, 40}},
        AnchorCase{"one-cell, a row inserted inside", "oneCell", rows(5, 1), {1, 10, 2, 20}, {4, 30, 6, 40}},
        AnchorCase{"one-cell, rows deleted over the top", "oneCell", rows(2, -2), {1, 10, 1, 0}, {4, 30, 5, 40}},
        AnchorCase{"one-cell, every row of it deleted", "oneCell", rows(3, -5), {1, 10, 2, 0}, {4, 30, 6, 40}},
        AnchorCase{"one-cell, columns deleted inside", "oneCell", cols(3, -2), {1, 10, 2, 20}, {4, 30, 6, 40}},
        AnchorCase{"absolute, rows inserted above", "absolute", rows(1, 2), {1, 10, 2, 20}, {4, 30, 6, 40}},
        AnchorCase{"absolute, every row deleted", "absolute", rows(3, -5), {1, 10, 2, 20}, {4, 30, 6, 40}}),
    [](const auto& info) {
      std::string name;
      // GoogleTest accepts only letters, digits and underscores in a parameter name, and the names
      // must be unique within the suite. "one-cell, rows inserted above" becomes
      // "one_cell__rows_inserted_above". The cast is needed because isalnum is undefined for
      // negative char values.
      for (char ch : std::string_view(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(Anchors, OneCellAnchorMovesItsCornerAndAbsoluteAnchorStays) {
  const std::string one =
      "<xdr:oneCellAnchor><xdr:from>" + end_text(1, 10, 2, 20) +
      "</xdr:from><xdr:ext cx=\"100\" cy=\"200\"/><xdr:pic/><xdr:clientData/></xdr:oneCellAnchor>";
  const std::string absolute =
      "<xdr:absoluteAnchor><xdr:pos x=\"5\" y=\"6\"/><xdr:ext cx=\"1\" cy=\"2\"/><xdr:sp/><xdr:clientData/>"
      "</xdr:absoluteAnchor>";
  // Both anchors share one part, so each check also proves that the absolute one keeps its bytes
  // while its neighbour moves.
  const std::string part = drawing(absolute + one);
  // Builds the expected part by replacing the only "from" in it; the absolute anchor has none that
  // the search could hit first.
  const auto moved = [&](std::uint32_t col, std::uint32_t col_off, std::uint32_t row, std::uint32_t row_off) {
    std::string d = part;
    const std::string from = end_text(1, 10, 2, 20);
    d.replace(d.find(from), from.size(), end_text(col, col_off, row, row_off));
    return d;
  };
  EXPECT_EQ(after(ov::fix_drawing_anchors(part, rows(1, 3)), part), moved(1, 10, 5, 20));
  // Rows 2 to 5 are deleted, 1 to 4 in the XML. The corner at 2 is among them, so it lands on 1
  // with its row offset cleared, while the column offset stays 10.
  EXPECT_EQ(after(ov::fix_drawing_anchors(part, rows(2, -4)), part), moved(1, 10, 1, 0));
  EXPECT_EQ(after(ov::fix_drawing_anchors(part, cols(1, -1)), part), moved(0, 10, 2, 20));
  // The insert starts at row 4, just below the corner's row 3. The kind is checked directly
  // because an identical rewrite would pass a comparison of text.
  EXPECT_EQ(ov::fix_drawing_anchors(part, rows(4, 2)).kind, PartRewrite::Kind::Unchanged);
}

TEST(Anchors, PlacedOnlyByTheirOwnEnds) {
  // A from inside the to is no end of the anchor's own: the anchor lacks
  // one, and stays as written.
  const std::string a = two_cell("");
  // The two ends are adjacent, so the text between these positions is exactly the "from" element.
  const std::size_t from = a.find("<xdr:from>"), to = a.find("<xdr:to>");
  const std::string from_el = a.substr(from, to - from);
  std::string nested = a;
  nested.erase(from, to - from);
  // The 8 is the length of "<xdr:to>", which puts the element just inside the opening tag.
  nested.insert(nested.find("<xdr:to>") + 8, from_el);
  const std::string part = drawing(nested);
  // This insert above the object would move a complete anchor, as the first table case shows, so
  // Unchanged means the anchor was passed over rather than out of reach.
  EXPECT_EQ(ov::fix_drawing_anchors(part, rows(1, 2)).kind, PartRewrite::Kind::Unchanged);
  // Its numbers as a parser reads them: a reference, a comment beside one.
  std::string spelled = drawing(two_cell(""));
  // The 20 is the length of the element being replaced. "&#50;" is the character 2, so the anchor
  // still starts at the same row.
  spelled.replace(spelled.find("<xdr:row>2</xdr:row>"), 20, "<xdr:row>&#50;<!-- top --></xdr:row>");
  const std::string moved = after(ov::fix_drawing_anchors(spelled, rows(1, 2)), spelled);
  // The new number is written as plain digits, 2 + 2 = 4, and the comment is kept after it.
  EXPECT_NE(moved.find("<xdr:row>4<!-- top --></xdr:row>"), std::string::npos) << moved;
  EXPECT_NE(moved.find("<xdr:row>8</xdr:row>"), std::string::npos) << moved;
}

TEST(Anchors, DefaultNamespaceAndAlternateContentAndTheGridEdge) {
  // Anchors under no prefix, inside markup-compatibility wrappers, each
  // found; an end on the last row stays there under an insert.
  const std::string anchor =
      "<twoCellAnchor><from><col>0</col><colOff>0</colOff><row>3</row><rowOff>0</rowOff></from>"
      "<to><col>2</col><colOff>0</colOff><row>1048575</row><rowOff>0</rowOff></to><sp/><clientData/></twoCellAnchor>";
  const std::string part = "<wsDr xmlns=\"x\"><mc:AlternateContent><mc:Choice Requires=\"a\">" + anchor +
                           "</mc:Choice><mc:Fallback>" + anchor + "</mc:Fallback></mc:AlternateContent></wsDr>";
  std::string expected = part;
  // The position need not advance after a replacement, because the new text no longer matches the
  // search. Both copies of the anchor are changed, one in each branch.
  for (std::size_t at = 0; (at = expected.find("<row>3</row>", at)) != std::string::npos;)
    expected.replace(at, 12, "<row>5</row>");
  // The top end goes from 3 to 5. The bottom end is at 1048575, the last row counted from 0, and
  // would leave the grid if it moved as well.
  EXPECT_EQ(after(ov::fix_drawing_anchors(part, rows(2, 2)), part), expected);
}

namespace {

// A line chart over Data!A2:A7 and B2:B7 with a title cell, a series from
// another sheet, data labels from a range in the extension list, and the
// cached values.
constexpr std::string_view kChart =
    "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart><c:plotArea>"
    "<c:lineChart><c:ser><c:tx><c:strRef><c:f>Data!$B$1</c:f></c:strRef></c:tx>"
    "<c:cat><c:numRef><c:f>Data!$A$2:$A$7</c:f><c:numCache><c:formatCode>General</c:formatCode>"
    "<c:ptCount val=\"6\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt></c:numCache></c:numRef></c:cat>"
    "<c:val><c:numRef><c:f>(Data!$B$2:$B$4,Data!$B$6:$B$7)</c:f></c:numRef></c:val>"
    "<c:extLst><c:ext uri=\"{02D57815-91ED-43cb-92C2-25804820EDAC}\" xmlns:c15=\"http://schemas.microsoft.com/office/"
    "drawing/2012/chart\"><c15:datalabelsRange><c15:f>'R&amp;D'!$C$2:$C$7</c15:f></c15:datalabelsRange></c:ext>"
    "</c:extLst></c:ser>"
    "<c:ser><c:val><c:numRef><c:f>Other!$A$2:$A$7</c:f></c:numRef></c:val></c:ser></c:lineChart>"
    "</c:plotArea></c:chart></c:chartSpace>";

// The sheet is the one being edited, not the one holding the chart. An empty list of changes means
// the chart must come back as it was.
struct ChartCase {
  const char* what;
  ShiftEdit edit;
  const char* sheet;
  std::vector<std::pair<std::string_view, std::string_view>> changes;  // in kChart, in order
};

class ChartFormulas : public ::testing::TestWithParam<ChartCase> {};

}  // namespace

// Starts from the chart's own text and applies the listed replacements, so formulas that are not
// listed, such as the series from Other, have to stay as they are.
TEST_P(ChartFormulas, NameTheShiftedRanges) {
  const ChartCase& c = GetParam();
  std::string expected(kChart);
  for (const auto& [from, to] : c.changes) {
    const std::size_t at = expected.find(from);
    // A pattern missing from the chart has to stop the test here, since replacing at npos would
    // throw.
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  }
  EXPECT_EQ(after(ov::fix_chart_formulas(kChart, c.edit, c.sheet), kChart), expected) << c.what;
}

// A range keeps the part that survives a deletion. With rows(1, -4), A2:A7 loses rows 2 to 4, and
// rows 5 to 7 become A1:A3. In the two-area formula B2:B4 is gone and turns into #REF!, while
// B6:B7 becomes B2:B3, so each area is judged alone. That case also names the sheet "data", which
// has to match "Data" regardless of letter case.
INSTANTIATE_TEST_SUITE_P(
    Charts, ChartFormulas,
    ::testing::Values(
        ChartCase{"rows inserted above the data",
                  rows(1, 2),
                  "Data",
                  {{"Data!$B$1<", "Data!$B$3<"},
                   {"Data!$A$2:$A$7", "Data!$A$4:$A$9"},
                   {"(Data!$B$2:$B$4,Data!$B$6:$B$7)", "(Data!$B$4:$B$6,Data!$B$8:$B$9)"}}},
        // The title's row and the first area go; the other areas keep what survives.
        ChartCase{"rows deleted over the head",
                  rows(1, -4),
                  "data",
                  {{"Data!$B$1<", "Data!#REF!<"},
                   {"Data!$A$2:$A$7", "Data!$A$1:$A$3"},
                   {"(Data!$B$2:$B$4,Data!$B$6:$B$7)", "(Data!#REF!,Data!$B$2:$B$3)"}}},
        ChartCase{"every plotted row deleted",
                  rows(2, -6),
                  "Data",
                  {{"Data!$A$2:$A$7", "Data!#REF!"}, {"(Data!$B$2:$B$4,Data!$B$6:$B$7)", "(Data!#REF!,Data!#REF!)"}}},
        ChartCase{"a column inserted before", cols(1, 1), "Data",
                  {{"Data!$B$1<", "Data!$C$1<"}, {"Data!$A$2:$A$7", "Data!$B$2:$B$7"},
                   {"(Data!$B$2:$B$4,Data!$B$6:$B$7)", "(Data!$C$2:$C$4,Data!$C$6:$C$7)"}}},
        // A sheet name holding "&" is read decoded and written escaped again.
        ChartCase{"the data labels' sheet edited", rows(3, 1), "R&D", {{"$C$2:$C$7", "$C$2:$C$8"}}},
        ChartCase{"a sheet the chart does not plot", rows(1, 1), "Elsewhere", {}}),
    [](const auto& info) {
      std::string name;
      // Apostrophes and spaces are replaced too: "the data labels' sheet edited" becomes
      // "the_data_labels__sheet_edited".
      for (char ch : std::string_view(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(ChartFormulas, ReadAsAParserReadsThem) {
  // A comment beside a formula is kept after it, a section read as its
  // text, a reference as its character; each written back escaped once.
  const std::string chart =
      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><!-- <c:f>Data!A1</c:f> -->"
      "<c:f>Data!$B$2:$B$7<!-- x --></c:f><c:f><![CDATA['P&L'!$A$2]]></c:f><c:f>Data!$C$2:&#x24;C$7</c:f>"
      "</c:chartSpace>";
  // Only the formulas naming Data move here. "&#x24;" is a dollar sign, so the third formula is
  // the range C2:C7 and comes back with the plain character.
  const std::string data = after(ov::fix_chart_formulas(chart, rows(1, 2), "Data"), chart);
  EXPECT_NE(data.find("<c:f>Data!$B$4:$B$9<!-- x --></c:f>"), std::string::npos) << data;
  EXPECT_NE(data.find("<c:f>Data!$C$4:$C$9</c:f>"), std::string::npos) << data;
  // A formula inside a comment is not an element, so its text must survive unshifted.
  EXPECT_NE(data.find("<!-- <c:f>Data!A1</c:f> -->"), std::string::npos) << data;
  // The second run starts again from the original chart, now with the other sheet as the edited
  // one.
  const std::string pl = after(ov::fix_chart_formulas(chart, rows(1, 2), "P&L"), chart);
  // The section is not written back as one: its text returns as ordinary content, so the "&" that
  // stood bare inside it has to be escaped.
  EXPECT_NE(pl.find("<c:f>'P&amp;L'!$A$4</c:f>"), std::string::npos) << pl;
}

TEST(ChartFormulas, ChartExFormulasFollowAndOnlyChartsAreCharts) {
  // Uses a different namespace and prefix from the chart above, and a formula element that carries
  // an attribute, which must stay in place.
  constexpr std::string_view cx =
      "<cx:chartSpace xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\"><cx:chartData>"
      "<cx:data id=\"0\"><cx:numDim type=\"val\"><cx:f dir=\"row\">Data!$A$2:$A$7</cx:f><cx:lvl ptCount=\"0\"/>"
      "</cx:numDim></cx:data></cx:chartData></cx:chartSpace>";
  std::string expected(cx);
  // Three rows inserted at row 2 move both ends, 2 to 5 and 7 to 10. The new text is one character
  // longer than the 9 it replaces, so the part grows.
  expected.replace(expected.find("$A$2:$A$7"), 9, "$A$5:$A$10");
  EXPECT_EQ(after(ov::fix_chart_formulas(cx, rows(2, 3), "Data"), cx), expected);
  EXPECT_TRUE(ov::is_chart_part(kChart));
  EXPECT_TRUE(ov::is_chart_part(cx));
  // A root whose name merely starts with "chart" is not enough.
  EXPECT_FALSE(ov::is_chart_part("<cs:chartStyle xmlns:cs=\"x\"/>"));
}

TEST(SheetDrawing, FoundThroughTheDrawingElement) {
  movir::package::RelationshipMap rels = movir::package::parse_relationships(
      "<Relationships><Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/drawing\" Target=\"../drawings/drawing3.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
      "vmlDrawing\" Target=\"../drawings/vmlDrawing1.vml\"/></Relationships>");
  // The text is only the tail of a sheet, not a complete document. The legacy element comes first
  // and must not be taken for a drawing element, though its name ends in the same word. The
  // relative target comes back as a full path under "xl".
  EXPECT_EQ(ov::sheet_drawing_part(rels, "<legacyDrawing r:id=\"rId3\"/><drawing r:id=\"rId2\"/></worksheet>"),
            "xl/drawings/drawing3.xml");
  EXPECT_EQ(ov::sheet_drawing_part(rels, "<legacyDrawing r:id=\"rId3\"/></worksheet>"), std::nullopt);
  // The element alone does not decide: its id leads to a relationship of the VML type here, so
  // there is no drawing part to return.
  EXPECT_EQ(ov::sheet_drawing_part(rels, "<drawing r:id=\"rId3\"/>"), std::nullopt);
}
