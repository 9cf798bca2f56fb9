/*
 * Checks the write side of sheet drawings: anchor XML, interned images, relationship and part
 * numbering, chart XML, and the pixel sizes read from picture headers. The anchor and chart tests
 * look for exact XML text. The numbering tests hand over tables, counters and vectors that the
 * called functions fill, then compare the result with what the earlier contents imply. A sheet's
 * charts take their numbers before its images, so chart counts in the fixtures decide the image
 * numbers expected later.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "write/chart.h"
#include "write/drawing.h"
#include "write/media.h"

using namespace movir::write;
using namespace movir::model;
using namespace movir::ooxml;

namespace {

// Leaves kind at its default, and the callers rely on that default producing an anchor with an ext
// element rather than a second marker.
AnchorSpec one_cell(std::string cell, double w, double h) {
  AnchorSpec a;
  a.cell = std::move(cell);
  a.width_cm = w;
  a.height_cm = h;
  return a;
}

// The 2 added to the end position keeps the closing "/>" in the result. When there is no ext
// element, find gives npos and substr throws std::out_of_range, so the test fails instead of
// comparing an empty string.
std::string ext_of(const std::string& xml) {
  const auto i = xml.find("<ext ");
  return xml.substr(i, xml.find("/>", i) + 2 - i);
}

// The 7 is the length of "</from>", so the returned text holds both tags. A missing marker throws
// from substr just as in ext_of.
std::string from_of(const std::string& xml) {
  const auto i = xml.find("<from>");
  return xml.substr(i, xml.find("</from>", i) + 7 - i);
}

}  // namespace

// One centimetre is 360000 EMU, so 15 cm gives 5400000 and 2.54 cm gives 914400. Half units move
// away from zero in both directions, NaN becomes 0, and values beyond the signed 64-bit range stop
// at its ends.
TEST(WriteDrawings, OneCellSizesRoundHalfAwayAndSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double w, h;
    const char* ext;
  } cases[] = {
      {15, 7.5, "<ext cx=\"5400000\" cy=\"2700000\"/>"},
      {2.54, 0, "<ext cx=\"914400\" cy=\"0\"/>"},
      {0.0000125, -0.0000125, "<ext cx=\"5\" cy=\"-5\"/>"},  // 4.5 EMU either way
      {nan, 1e300, "<ext cx=\"0\" cy=\"9223372036854775807\"/>"},
      {-1e300, 0, "<ext cx=\"-9223372036854775808\" cy=\"0\"/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ext_of(write_anchor(one_cell("E15", c.w, c.h), "")), c.ext) << c.w;
}

// Markers count from zero while cell names count from one: E15 is column 4, row 14, and aa3 is
// column 26, row 2, with lower-case letters accepted. Texts that cannot be read, including the
// absolute form $B$2, fall back to 0 and 0.
TEST(WriteDrawings, MarkersOfUnreadableCellsClampAtTheFirstColumnAndRow) {
  // Such texts never come from the Python input, which refuses them; a
  // marker must still not wrap to 4294967295.
  const struct {
    const char* cell;
    const char* from;
  } cases[] = {
      {"E15", "<from><col>4</col><colOff>0</colOff><row>14</row><rowOff>0</rowOff></from>"},
      {"aa3", "<from><col>26</col><colOff>0</colOff><row>2</row><rowOff>0</rowOff></from>"},
      {"$B$2", "<from><col>0</col><colOff>0</colOff><row>0</row><rowOff>0</rowOff></from>"},
      {"A0", "<from><col>0</col><colOff>0</colOff><row>0</row><rowOff>0</rowOff></from>"},
      {"", "<from><col>0</col><colOff>0</colOff><row>0</row><rowOff>0</rowOff></from>"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_of(write_anchor(one_cell(c.cell, 1, 1), "")), c.from) << c.cell;
}

TEST(WriteDrawings, TwoCellEditAsIsEscaped) {
  AnchorSpec a;
  a.kind = AnchorSpec::Kind::TwoCell;
  a.from = "A1";
  a.to = "B2";
  // A search with rfind limited to position 0 matches only at the start, so this is a prefix test.
  // With edit_as left unset, no editAs attribute may appear.
  EXPECT_EQ(write_anchor(a, "X").rfind("<twoCellAnchor><from>", 0), 0u);
  a.edit_as = "a\"<b";
  const std::string xml = write_anchor(a, "X");
  EXPECT_EQ(xml.rfind("<twoCellAnchor editAs=\"a&quot;&lt;b\"><from>", 0), 0u);
  // The second argument is the anchor's content and goes in unchanged between the closing marker
  // and clientData.
  EXPECT_NE(xml.find("</to>X<clientData/></twoCellAnchor>"), std::string::npos);
}

TEST(WriteDrawings, ImagesAreInternedByBytesAndNumberedAfterCharts) {
  // The length covers the eight signature bytes and one further byte, which makes nine.
  auto png = std::make_shared<const std::string>("\x89PNG\r\n\x1a\nA", 9);
  auto png_again = std::make_shared<const std::string>(*png);  // equal bytes, another buffer
  auto jpeg = std::make_shared<const std::string>("\xFF\xD8\xFFZ");
  SheetModel one = new_sheet_model("One"), two = new_sheet_model("Two");
  one.images = {{one_cell("A1", 1, 1), png, ImageKind::Png}, {one_cell("B1", 1, 1), png_again, ImageKind::Png}};
  // Two charts without any content are enough here, because only their number shifts the image
  // numbering of this sheet.
  two.charts.resize(2);
  two.images = {{one_cell("A1", 1, 1), jpeg, ImageKind::Jpeg}, {one_cell("C1", 1, 1), png, ImageKind::Png}};
  ImageTable table;
  // Four images on two sheets hold only two different byte strings. Entries are numbered by first
  // appearance across the sheets in order, so the PNG from the first sheet is entry 0 and the JPEG
  // is entry 1.
  intern_sheet_images(table, {one, two});
  ASSERT_EQ(table.entries.size(), 2u);
  EXPECT_EQ(media_part_name(table, 0), "xl/media/image1.png");
  EXPECT_EQ(media_part_name(table, 1), "xl/media/image2.jpeg");
  const std::vector<std::pair<std::string, std::string>> defaults = {{"png", "image/png"}, {"jpeg", "image/jpeg"}};
  EXPECT_EQ(image_content_type_defaults(table), defaults);
  std::vector<ImagePlacement> placements;
  std::vector<std::string> targets;
  // Runs against a table that already holds the sheet's images. The two charts use numbers 1 and
  // 2, so the images get 3 and 4, and the targets follow the sheet's own image order, with the
  // JPEG first.
  interned_image_index(two, table, placements, targets);
  ASSERT_EQ(placements.size(), 2u);
  EXPECT_EQ(placements[0].rel_number, 3u);
  EXPECT_EQ(placements[1].object_id, 4u);
  EXPECT_EQ(targets, (std::vector<std::string>{"../media/image2.jpeg", "../media/image1.png"}));
  const ZipEntry e = media_zip_entry(table, 0);
  // Method 0 is a stored ZIP entry, so the data must be the image bytes themselves and the
  // checksum is taken over those same bytes.
  EXPECT_EQ(e.method, 0);
  EXPECT_EQ(e.data, *png);
  EXPECT_EQ(e.crc32, crc32(*png));
}

TEST(WriteDrawings, SheetDrawingNumbersFollowTheCounters) {
  SheetModel s = new_sheet_model("S");
  s.charts.resize(2);
  // The counters hold the last numbers already used: 5 charts and 2 drawings before this sheet, so
  // its charts become 6 and 7 and its drawing 3.
  PartCounters counters{5, 2, 0, 0};
  std::vector<SheetRelationship> rels(2);  // two hyperlinks before the drawing
  RenderedSheet result;
  XmlBuf out;
  // The relationship id follows from the size of rels at the call, so two earlier entries make the
  // drawing rId3. Adding relationships in another order would change the ids written into the
  // sheet.
  write_sheet_drawing(out, s, counters, feature::kAll, nullptr, rels, result);
  EXPECT_EQ(out, "<drawing r:id=\"rId3\"/>");
  EXPECT_EQ(rels.back().target, "/xl/drawings/drawing3.xml");
  std::vector<std::string> names;
  for (const SheetPart& p : result.parts) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"xl/charts/chart6.xml", "xl/charts/chart7.xml",
                                             "xl/drawings/drawing3.xml", "xl/drawings/_rels/drawing3.xml.rels"}));
  EXPECT_EQ(counters.charts, 7u);
  // Without the charts bit the sheet gets no drawing and takes no number.
  out.clear();
  // The same rels, result and counters are passed again, so a drawing number taken by mistake
  // would show as 4.
  write_sheet_drawing(out, s, counters, feature::kCore, nullptr, rels, result);
  EXPECT_EQ(out, "");
  EXPECT_EQ(counters.drawings, 3u);
}

TEST(WriteDrawings, ChartTextsAreEscapedAndControlsDropped) {
  ChartSpec c;
  c.chart_type = ChartType::Column;
  // The control character disappears, while _x0041_ stays as literal text, neither decoded nor
  // escaped. The hexadecimal escape ends at the underscore.
  c.title = "a<b\x01_x0041_";
  c.grouping = ChartGrouping::Stacked;
  ChartSeriesSpec s;
  s.val_ref = "'a&b'!$A$1:$A$2";
  c.series.push_back(s);
  const std::string xml = write_chart(c);
  EXPECT_NE(xml.find("<a:t>a&lt;b_x0041_</a:t>"), std::string::npos);
  EXPECT_NE(xml.find("<val><numRef><f>'a&amp;b'!$A$1:$A$2</f></numRef></val>"), std::string::npos);
  // Stacked grouping needs an overlap of 100 so that the columns sit on each other, and the
  // overlap must stand between gapWidth and the axis ids.
  EXPECT_NE(xml.find("<gapWidth val=\"150\"/><overlap val=\"100\"/><axId val=\"10\"/><axId val=\"100\"/></barChart>"),
            std::string::npos);
  EXPECT_EQ(xml.rfind("<chartSpace xmlns:a=", 0), 0u);
}

// The chart type and grouping parsers accept any ASCII case and return no value for unknown names,
// while marker symbols have to match exactly, so "X" is refused.
TEST(WriteDrawings, ChartNamesIgnoreAsciiCaseOnly) {
  EXPECT_EQ(parse_chart_type("Surface_3D"), ChartType::Surface3D);
  EXPECT_EQ(parse_chart_type("COL"), ChartType::Column);
  EXPECT_FALSE(parse_chart_type("column_3d"));
  EXPECT_FALSE(parse_chart_type(""));
  EXPECT_EQ(parse_chart_grouping("Percent_Stacked"), ChartGrouping::PercentStacked);
  EXPECT_FALSE(parse_chart_grouping("100%"));
  EXPECT_TRUE(is_marker_symbol("x"));
  EXPECT_FALSE(is_marker_symbol("X"));
}

// Headers built by hand from the formats' layouts: a PNG's IHDR chunk, a
// GIF's logical screen, a JPEG's frame header after other segments.
TEST(WriteDrawings, PictureSizesComeFromTheHeader) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero bytes, which a plain C string would end at. PNG stores
  // its sizes big-endian with the width first: 01 2c is 300 and 0a is 10.
  const std::string png = "\x89PNG\r\n\x1a\n"s + "\0\0\0\x0dIHDR"s + "\0\0\x01\x2c\0\0\0\x0a"s + "\x08\x02\0\0\0"s;
  // GIF stores its sizes little-endian, so 2c 01 is 300 and 0a 00 is 10.
  const std::string gif = "GIF89a\x2c\x01\x0a\0"s + "\0\0\0"s;
  // SOI, APP0 (length 4), fill bytes, an RST marker, SOF2 (progressive, 4 components: CMYK) of 10 rows, 300 columns.
  const std::string jpeg = "\xff\xd8"s + "\xff\xe0\0\x04xy"s + "\xff\xff\xd0"s + "\xff\xc2\0\x14\x08\0\x0a\x01\x2c\x04"s;
  const struct {
    std::string bytes;
    ImageKind kind;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  } cases[] = {
      {png, ImageKind::Png, std::pair{300u, 10u}},
      {png.substr(0, png.size() - 1), ImageKind::Png, std::nullopt},     // IHDR cut short
      {"\x89PNG\r\n\x1a\n"s + "\0\0\0\x0dIDAT"s + std::string(13, '\0'), ImageKind::Png, std::nullopt},
      {gif, ImageKind::Gif, std::pair{300u, 10u}},
      {"GIF87a\x01\0\x01\0"s + "\0\0\0"s, ImageKind::Gif, std::pair{1u, 1u}},
      {"GIF89a"s, ImageKind::Gif, std::nullopt},
      {"GIF8xx\x2c\x01\x0a\0"s + "\0\0\0"s, ImageKind::Gif, std::nullopt},
      {jpeg, ImageKind::Jpeg, std::pair{300u, 10u}},
      {jpeg.substr(0, jpeg.size() - 4), ImageKind::Jpeg, std::nullopt},  // frame header cut short
      {"\xff\xd8\xff\xe0\0\x04xy\xff\xda\0\x02\xff\xd9"s, ImageKind::Jpeg, std::nullopt},  // a scan before any frame
      {"\xff\xd8\xff\xe0\0\x01"s, ImageKind::Jpeg, std::nullopt},         // a length below 2
      {"\xff\xd8\xff\xc4\0\x08\0\x0a\x01\x2c\x04"s, ImageKind::Jpeg, std::nullopt},  // DHT is no frame
  };
  for (const auto& c : cases) {
    const auto got = image_pixel_size(c.bytes, c.kind);
    // Compares presence first and stops on a mismatch, so the dereference of the expected size
    // below happens only when both sides hold a value. The byte count identifies the failing case.
    ASSERT_EQ(got.has_value(), c.size.has_value()) << c.bytes.size();
    if (got) EXPECT_EQ(std::pair(got->width, got->height), *c.size);
  }
}
