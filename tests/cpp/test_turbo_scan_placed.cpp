// Sheets whose rows go back or repeat, and rows that name a cell twice: each
// cell at its own position, a later one replacing an earlier one, the same
// scan whatever the pieces the text is cut into or read in.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "package/sst.h"
#include "package/zipmin.h"
#include "scan_helpers.h"
#include "turbo/scan/scan.h"
#include "turbo/scan/scan_stream.h"
#include "write/deflate.h"

using namespace movir::turbo;
using movir::package::SharedStrings;
using movir::package::scan_shared_strings;
using movir::turbo::test_support::describe;
using State = ColumnBuffer::State;
using movir::Result;

namespace {

ScanOptions all_options() {
  ScanOptions o;
  o.want_styles = o.want_formulas = o.want_row_dims = true;
  return o;
}

std::string part(const std::string& rows) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows +
         "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells></worksheet>";
}

std::string row_tag(int r, const std::string& attrs = "") {
  return (r > 0 ? "<row r=\"" + std::to_string(r) + "\"" : std::string("<row")) + attrs + ">";
}

std::string ref(char col, int r) { return r > 0 ? std::string(" r=\"") + col + std::to_string(r) + "\"" : ""; }

// Cells A to D of sheet row r (r 0: without references), each of its own
// kind, varying with `k`: numbers, shared and inline strings, formulas with
// formats, shared formulas, errors.
std::string cells(int r, int k) {
  std::string out = "<c" + ref('A', r) + "><v>" + std::to_string(k) + ".5</v></c>";
  out += "<c" + ref('B', r) + (k % 3 ? " t=\"s\"><v>" + std::to_string(k % 5) + "</v></c>"
                                     : " t=\"inlineStr\"><is><t>in " + std::to_string(k) + "</t></is></c>");
  if (k % 4 == 0) out += "<c" + ref('C', r) + " s=\"2\"><f>A1*" + std::to_string(k) + "</f><v>" + std::to_string(k) + "</v></c>";
  else if (k % 4 == 1) out += "<c" + ref('C', r) + "><f t=\"shared\" si=\"" + std::to_string(k % 3) + "\"" +
                              (k < 12 ? " ref=\"C1:C400\">B1+" + std::to_string(k) + "</f>" : "/>") + "<v>1</v></c>";
  else out += "<c" + ref('C', r) + " s=\"" + std::to_string(k % 3) + "\"/>";
  if (k % 7 == 0) out += "<c" + ref('D', r) + " t=\"e\"><v>#N/A</v></c>";
  return out;
}

std::string header() {
  return "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is>"
         "</c><c r=\"C1\" t=\"inlineStr\"><is><t>c</t></is></c></row>";
}

// Rows 2 to n in order, `extra` text put right after row `at`.
std::string in_order(int n, int at = 0, const std::string& extra = "") {
  std::string out = header();
  for (int r = 2; r <= n; ++r) {
    out += row_tag(r, r % 9 == 0 ? " ht=\"20\" customHeight=\"1\"" : "") + cells(r, r) + "</row>";
    if (r == at) out += extra;
  }
  return out;
}

struct Shape {
  const char* name;
  std::string text;
};

std::vector<Shape> out_of_order_shapes() {
  std::vector<Shape> out;
  // A cell named again at the end of its row, and cells without a reference
  // after one named again.
  std::string repeated = in_order(200);
  repeated.insert(repeated.find("</row>", repeated.find("<row r=\"120\"")), "<c r=\"A120\"><v>-1</v></c>");
  repeated.insert(repeated.find("</row>", repeated.find("<row r=\"150\"")),
                  "<c r=\"B150\" t=\"inlineStr\"><is><t>again</t></is></c><c><v>7</v></c><c/>");
  out.push_back({"cell named twice in a row", part(repeated)});
  // A row going back, rows without a number after it, then on in order.
  out.push_back({"row going back",
                 part(in_order(200, 100, row_tag(60, " ht=\"33\" customHeight=\"1\"") + cells(60, 1000) + "</row>" +
                                          row_tag(0) + cells(0, 1001) + "</row><row/>" + row_tag(0) + cells(0, 1003) +
                                          "</row>"))});
  // One row number twice, far apart: a formula over a number, a number over
  // a formula, an error over a text, and the later row's formats.
  out.push_back({"same row twice, apart",
                 part(in_order(200, 170, row_tag(40) + "<c r=\"A40\"><f>9*9</f><v>81</v></c><c r=\"B40\" t=\"e\">"
                                                       "<v>#REF!</v></c><c r=\"C40\" s=\"1\"><v>3</v></c></row>"))});
  // The header row's number again: it renames a column.
  out.push_back({"header row again",
                 part(in_order(120, 60, "<row r=\"1\"><c r=\"B1\" t=\"inlineStr\"><is><t>b2</t></is></c><c r=\"E1\">"
                                        "<v>5</v></c></row>" + row_tag(0) + cells(0, 2000) + "</row>"))});
  // Rows numbered and not, mixed.
  std::string mixed = header();
  for (int r = 2; r <= 80; ++r) mixed += row_tag(r) + cells(r, r) + "</row>";
  for (int k = 0; k < 40; ++k) mixed += row_tag(0) + cells(0, 100 + k) + "</row>";
  for (int r = 200; r <= 230; ++r) mixed += row_tag(r) + cells(r, r) + "</row>";
  for (int k = 0; k < 30; ++k) mixed += row_tag(0) + cells(0, 300 + k) + "</row>";
  out.push_back({"rows numbered and not", part(mixed)});
  // No row numbers at all, and a cell named again in one row.
  std::string plain = header();
  for (int k = 0; k < 150; ++k) {
    plain += row_tag(0) + cells(0, k);
    if (k == 77) plain += "<c r=\"A9\"><v>-77</v></c><c><v>-78</v></c>";
    plain += "</row>";
  }
  out.push_back({"rows without numbers, a cell named again", part(plain)});
  // Cells written right to left.
  std::string reversed = header();
  for (int r = 2; r <= 120; ++r)
    reversed += row_tag(r) + "<c r=\"D" + std::to_string(r) + "\"><v>" + std::to_string(r) + "</v></c><c r=\"B" +
                std::to_string(r) + "\" t=\"s\"><v>1</v></c><c r=\"A" + std::to_string(r) + "\"><v>-" +
                std::to_string(r) + "</v></c></row>";
  out.push_back({"cells right to left", part(reversed)});
  // Every row given twice, the second time with other values.
  std::string twice = header();
  for (int r = 2; r <= 100; ++r) twice += row_tag(r) + cells(r, r) + "</row>" + row_tag(r) + cells(r, r + 500) + "</row>";
  out.push_back({"every row twice", part(twice)});
  return out;
}

std::string sst_xml() {
  std::string x = "<sst>";
  for (int i = 0; i < 5; ++i) x += "<si><t>shared " + std::to_string(i) + "</t></si>";
  return x + "</sst>";
}

std::string deflated(const std::string& text) { return movir::write::deflate_entry(std::string_view(text), 5).bytes; }

std::string scanned(const Result<SheetScan, movir::ooxml::TurboError>& r) {
  return r.ok() ? describe(*r) : "error " + r.error().text();
}

std::string streamed(const Result<std::optional<StreamedSheet>, movir::ooxml::TurboError>& r) {
  if (!r.ok()) return "error " + r.error().text();
  return r->has_value() ? describe((*r)->scan) : "handed back";
}

}  // namespace

// Whole, cut into any number of pieces, streamed in pieces of any size (so
// that a row going back or a repeated cell falls on every piece boundary),
// and inflated on several cores: one scan.
TEST(PlacedCells, OutOfOrderSheetsScanAlikeWhateverThePieces) {
  const SharedStrings sst = scan_shared_strings(sst_xml()).value();
  for (const Shape& shape : out_of_order_shapes()) {
    const std::string want = scanned(scan_sheet(shape.text, 1, &sst, all_options()));
    ASSERT_FALSE(want.starts_with("error")) << shape.name << want;
    for (std::uint64_t n = 2; n <= 16; ++n)
      EXPECT_EQ(scanned(scan_sheet(shape.text, n, &sst, all_options())), want) << shape.name << " in " << n;
    const std::string packed = deflated(shape.text);
    const std::uint32_t crc = movir::package::crc32_of(shape.text);
    for (std::uint16_t method : {0, 8})
      for (std::uint64_t piece : {1, 37, 256, 4096, 1 << 20})
        for (std::size_t scan_part : {std::size_t{1}, std::size_t{97}, kStreamedScanPart}) {
          StreamOptions o;
          o.piece_bytes = piece;
          o.scan_part = scan_part;
          const StreamedEntry entry{method, method == 0 ? std::string_view(shape.text) : std::string_view(packed),
                                    shape.text.size(), crc};
          EXPECT_EQ(streamed(scan_sheet_streamed(entry, &sst, all_options(), [](std::string_view) { return true; }, o)),
                    want)
              << shape.name << " method " << method << " piece " << piece << " part " << scan_part;
        }
    for (std::uint64_t chunk : {512, 4096}) {
      StreamOptions several;
      several.parallel_min = 0;
      several.inflate_chunk = chunk;
      several.inflate_helpers = 3;
      several.scan_part = 300;
      EXPECT_EQ(streamed(scan_sheet_streamed(StreamedEntry{8, packed, shape.text.size(), crc}, &sst, all_options(),
                                             [](std::string_view) { return true; }, several)),
                want)
          << shape.name << " on several cores, chunk " << chunk;
    }
  }
}

// A sheet in order scans the same with its cells placed one by one, so that
// which way a sheet is read never shows in what it gives.
TEST(PlacedCells, InOrderSheetsScanAlikeEitherWay) {
  const SharedStrings sst = scan_shared_strings(sst_xml()).value();
  std::string unnumbered = "<row>" + cells(0, 1) + "</row>";
  for (int k = 0; k < 90; ++k) unnumbered += (k % 11 == 0 ? std::string("<row/>") : row_tag(0) + cells(0, k) + "</row>");
  std::string gaps = header();
  for (int r = 5; r <= 300; r += 3) gaps += row_tag(r) + cells(r, r) + "</row><row r=\"" + std::to_string(r + 1) + "\"/>";
  for (const std::string& text : {part(in_order(150)), part(unnumbered), part(gaps), part("")}) {
    for (std::uint64_t n : {1, 3, 8}) {
      const std::string want = scanned(scan_sheet(text, n, &sst, all_options()));
      ScanOptions placed = all_options();
      placed.placed_header = 1;
      EXPECT_EQ(scanned(scan_sheet(text, n, &sst, placed)), want) << text.substr(0, 200) << " in " << n;
    }
  }
}

// Checked by hand: the later cell at a position wins with its format, and
// takes the earlier one's formula and cell error with it; a row without a
// number follows the one before it; a later row 1 renames the columns.
TEST(PlacedCells, ALaterCellReplacesTheEarlierWithItsRecords) {
  const std::string rows =
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="B1" t="inlineStr"><is><t>b</t></is></c></row>)"
      R"(<row r="2"><c r="A2" s="3"><f>1+1</f><v>2</v></c><c r="B2" t="e"><v>#N/A</v></c></row>)"
      R"(<row r="3"><c r="A3"><v>3</v></c><c r="B3" t="inlineStr"><is><t>x</t></is></c></row>)"
      R"(<row r="2"><c r="A2"><v>20</v></c><c r="B2" s="5"><v>21</v></c></row>)"
      R"(<row><c><v>30</v></c><c/></row>)"
      R"(<row r="1"><c r="B1" t="inlineStr"><is><t>bb</t></is></c></row>)"
      R"(<row r="2"><c r="B2" t="e"><v>#DIV/0!</v></c></row>)";
  for (std::uint64_t n : {1, 2, 4, 7}) {
    auto got = scan_sheet(part(rows), n, nullptr, all_options());
    ASSERT_TRUE(got.ok()) << got.error().text();
    const SheetScan& s = *got;
    ASSERT_EQ(s.header_names.size(), 2u);
    EXPECT_EQ(s.header_names[0].view(), "a");
    EXPECT_EQ(s.header_names[1].view(), "bb");
    EXPECT_EQ(s.row_count, 2u);
    ASSERT_EQ(s.columns.size(), 2u);
    // Column A holds only numbers once the formula cell is replaced.
    ASSERT_EQ(s.columns[0].state, State::Number) << n;
    EXPECT_EQ(s.columns[0].numbers[0], 20);
    EXPECT_EQ(s.columns[0].numbers[1], 30);
    // Column B: the error over 21, and the text x replaced by an empty cell.
    ASSERT_EQ(s.columns[1].state, State::Text) << n;
    EXPECT_EQ(s.strings.get(static_cast<std::uint32_t>(s.columns[1].ids[0])), "#DIV/0!");
    EXPECT_EQ(s.columns[1].ids[1], -1);
    EXPECT_TRUE(s.formulas.empty());
    ASSERT_EQ(s.cell_errors.size(), 1u);
    EXPECT_EQ(s.cell_errors[0].text, "#DIV/0!");
    EXPECT_EQ(s.cell_errors[0].row, 0u);
    EXPECT_EQ(s.cell_errors[0].col, 1u);
    // A2's format 3 is gone with it; B2 keeps the 0 of the last cell there.
    ASSERT_EQ(s.style_ids.size(), 2u);
    EXPECT_TRUE(s.style_ids[0].empty());
    EXPECT_TRUE(s.style_ids[1].empty());
  }
}

// An error after rows out of order is the one the whole text in one piece
// gives, whatever the pieces.
TEST(PlacedCells, ErrorsAfterRowsOutOfOrderAreTheWholeTextsErrors) {
  std::string rows = in_order(120, 40, row_tag(30) + cells(30, 1) + "</row>");
  std::string open = rows;
  open.erase(open.find("</row>", open.find("<row r=\"90\"")), 6);
  const std::string past = rows + "<row r=\"1048577\"/>";
  std::string unnumbered = rows;
  for (int k = 0; k < 1048576; ++k) unnumbered += "<row/>";
  for (const std::string& text : {part(open), part(past), part(unnumbered)}) {
    const std::string want = scanned(scan_sheet(text, 1, nullptr, all_options()));
    ASSERT_TRUE(want.starts_with("error")) << want;
    for (std::uint64_t n : {2, 5, 16}) EXPECT_EQ(scanned(scan_sheet(text, n, nullptr, all_options())), want) << n;
    StreamOptions o;
    o.piece_bytes = 4096;
    EXPECT_EQ(streamed(scan_sheet_streamed(StreamedEntry{8, deflated(text), text.size(), movir::package::crc32_of(text)}, nullptr,
                                           all_options(), [](std::string_view) { return true; }, o)),
              want);
  }
}

namespace {

// A scan's text with its lines sorted: the same cells, records and names
// whatever order the rows that gave them came in.
std::string canonical(const std::string& described) {
  std::vector<std::string> lines;
  std::istringstream in(described);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Every way a sheet's text is read: whole in any number of pieces, streamed
// in pieces of any size as one stream, and inflated on several cores; each
// read's label and canonical scan.
std::vector<std::pair<std::string, std::string>> every_read(const std::string& text, const SharedStrings& sst) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::uint64_t n : {1, 2, 3, 5, 8, 16})
    out.emplace_back("whole in " + std::to_string(n), canonical(scanned(scan_sheet(text, n, &sst, all_options()))));
  const std::string packed = deflated(text);
  const std::uint32_t crc = movir::package::crc32_of(text);
  const auto any_head = [](std::string_view) { return true; };
  for (std::uint16_t method : {0, 8})
    for (std::uint64_t piece : {1, 37, 4096, 1 << 20}) {
      StreamOptions o;
      o.piece_bytes = piece;
      o.scan_part = 97;
      const StreamedEntry entry{method, method == 0 ? std::string_view(text) : std::string_view(packed), text.size(),
                                crc};
      out.emplace_back("stream method " + std::to_string(method) + " piece " + std::to_string(piece),
                       canonical(streamed(scan_sheet_streamed(entry, &sst, all_options(), any_head, o))));
    }
  StreamOptions several;
  several.parallel_min = 0;
  several.inflate_chunk = 512;
  several.inflate_helpers = 3;
  several.scan_part = 300;
  out.emplace_back("several cores", canonical(streamed(scan_sheet_streamed(StreamedEntry{8, packed, text.size(), crc},
                                                                           &sst, all_options(), any_head, several))));
  return out;
}

// Sheet row r: the header row's cells for row 1, else cells() seeded by r;
// `numbered` false leaves the row and its cells without references.
std::string sheet_row(int r, bool numbered = true) {
  if (r == 1) return header();
  return row_tag(numbered ? r : 0) + cells(numbered ? r : 0, r) + "</row>";
}

}  // namespace

// The header row is the sheet's top row and every other row lands at its
// number, however the rows are stored: reversed, shuffled, or in runs whose
// rows after the first give no number (each following the row before it).
TEST(PlacedCells, RowsInAnyOrderScanAsTheSheetStoredInOrder) {
  const SharedStrings sst = scan_shared_strings(sst_xml()).value();
  constexpr int kRows = 160;
  std::string ordered;
  for (int r = 1; r <= kRows; ++r) ordered += sheet_row(r);
  const std::string in_order_scan = scanned(scan_sheet(part(ordered), 1, &sst, all_options()));
  ASSERT_FALSE(in_order_scan.starts_with("error ")) << in_order_scan;
  const std::string want = canonical(in_order_scan);

  std::vector<int> order(kRows);
  for (int r = 1; r <= kRows; ++r) order[r - 1] = r;
  std::string reversed;
  for (auto it = order.rbegin(); it != order.rend(); ++it) reversed += sheet_row(*it);
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  std::string shuffled;
  for (int r : order) shuffled += sheet_row(r);
  // Runs of one to five rows, the first of each numbered, the runs shuffled.
  std::vector<std::string> runs;
  for (int r = 1; r <= kRows;) {
    const int len = 1 + static_cast<int>(rng() % 5);
    std::string run;
    for (int k = 0; k < len && r <= kRows; ++k, ++r) run += sheet_row(r, k == 0);
    runs.push_back(run);
  }
  std::shuffle(runs.begin(), runs.end(), rng);
  std::string mixed;
  for (const auto& run : runs) mixed += run;

  std::string differing, first_got;
  for (const auto& [name, rows] : {std::pair<const char*, std::string>{"reversed", reversed},
                                  {"shuffled", shuffled},
                                  {"numbered and not, shuffled in runs", mixed}})
    for (const auto& [how, got] : every_read(part(rows), sst))
      if (got != want) {
        if (differing.empty()) first_got = got;
        differing += std::string(name) + ", " + how + "\n";
      }
  EXPECT_EQ(differing, "") << "the first of them gives\n" << first_got << "\nthe sheet in order\n" << want;
}

// Checked by hand: rows stored 4, 3, 2, 1 name the columns by row 1 and
// keep rows 2, 3 and 4 in order below it.
TEST(PlacedCells, ReversedRowsKeepEveryValue) {
  std::string rows;
  for (int r = 4; r >= 1; --r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>t" +
            std::to_string(r) + "</t></is></c><c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r) +
            "</v></c></row>";
  for (std::uint64_t n : {1, 2, 4}) {
    auto got = scan_sheet(part(rows), n, nullptr, all_options());
    ASSERT_TRUE(got.ok()) << got.error().text();
    const SheetScan& s = *got;
    ASSERT_EQ(s.header_names.size(), 2u) << n;
    EXPECT_EQ(s.header_names[0].view(), "t1");
    EXPECT_EQ(s.header_names[1].view(), "1");
    ASSERT_EQ(s.row_count, 3u) << n;
    ASSERT_EQ(s.columns[0].state, State::Text) << n;
    ASSERT_EQ(s.columns[1].state, State::Number) << n;
    for (std::uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(s.strings.get(static_cast<std::uint32_t>(s.columns[0].ids[i])), "t" + std::to_string(i + 2)) << n;
      EXPECT_EQ(s.columns[1].numbers[i], i + 2) << n;
    }
  }
}

// Checked by hand: the header row is the top row even when it is stored
// after a lower one, and a row without a number right after it follows it
// (row 4 after the header row 3), as in a sheet in order.
TEST(PlacedCells, ARowWithoutANumberAfterTheHeaderRowFollowsIt) {
  const std::string five = R"(<row r="5"><c r="A5"><v>5</v></c></row>)";
  const std::string head = R"(<row r="3"><c r="A3" t="inlineStr"><is><t>h</t></is></c></row>)";
  const std::string two = R"(<row><c><v>2</v></c></row>)";
  const std::string in_order = scanned(scan_sheet(part(head + two + five), 1, nullptr, all_options()));
  for (std::uint64_t n : {1, 3}) {
    auto got = scan_sheet(part(five + head + two), n, nullptr, all_options());
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(describe(*got), in_order) << n;
    ASSERT_EQ(got->header_names.size(), 1u);
    EXPECT_EQ(got->header_names[0].view(), "h");
    ASSERT_EQ(got->row_count, 4u);
    EXPECT_FALSE(got->columns[0].valid_at(0));
    EXPECT_FALSE(got->columns[0].valid_at(1));
    EXPECT_EQ(got->columns[0].numbers[2], 2);
    EXPECT_EQ(got->columns[0].numbers[3], 5);
  }
}

namespace {

// The sheet of rows 1 to n in order with each row element's number written
// as `row_number` says (below 0: no number), its cells keeping their
// references.
std::string renumbered(int n, const std::function<int(int)>& row_number) {
  std::string out;
  for (int r = 1; r <= n; ++r) {
    const std::string row = sheet_row(r);
    const int k = row_number(r);
    out += (k < 0 ? std::string("<row>") : "<row r=\"" + std::to_string(k) + "\">") + row.substr(row.find('>') + 1);
  }
  return out;
}

}  // namespace

// A cell with a reference lands at it, whatever number its row element
// gives: every row renumbered one up or one down (the header row's element
// numbered 2 or 0), rows without numbers whose cells say where they are, in
// order and shuffled, and one cell of a row that says another row.
TEST(PlacedCells, CellsLandAtTheirReferencesWhateverTheirRowSays) {
  const SharedStrings sst = scan_shared_strings(sst_xml()).value();
  constexpr int kRows = 160;
  std::string ordered;
  for (int r = 1; r <= kRows; ++r) ordered += sheet_row(r);
  const std::string want = canonical(scanned(scan_sheet(part(ordered), 1, &sst, all_options())));
  ASSERT_FALSE(want.starts_with("error ")) << want;

  std::string unnumbered_shuffled;
  {
    std::vector<int> order(kRows);
    for (int r = 1; r <= kRows; ++r) order[r - 1] = r;
    std::mt19937 rng(11);
    std::shuffle(order.begin(), order.end(), rng);
    for (int r : order) {
      const std::string row = sheet_row(r);
      unnumbered_shuffled += "<row>" + row.substr(row.find('>') + 1);
    }
  }
  // Row 80's cells stored in row 79's element, row 80's element empty.
  std::string moved;
  for (int r = 1; r <= kRows; ++r) {
    const std::string row = sheet_row(r);
    if (r == 79) moved += row.substr(0, row.size() - 6);
    else if (r == 80) moved += row.substr(row.find('>') + 1) + "<row r=\"80\"/>";
    else moved += row;
  }
  const std::pair<const char*, std::string> shapes[] = {
      {"every row numbered one up", renumbered(kRows, [](int r) { return r + 1; })},
      {"every row numbered one down, the header row's 0", renumbered(kRows, [](int r) { return r - 1; })},
      {"every row numbered one down, the header row's none", renumbered(kRows, [](int r) { return r > 1 ? r - 1 : -1; })},
      {"rows without numbers, cells with references", renumbered(kRows, [](int) { return -1; })},
      {"rows without numbers, shuffled", unnumbered_shuffled},
      {"a row's cells in the row before", moved},
  };
  std::string differing, first_got;
  for (const auto& [name, text] : shapes)
    for (const auto& [how, got] : every_read(part(text), sst))
      if (got != want) {
        if (differing.empty()) first_got = got;
        differing += std::string(name) + ", " + how + "\n";
      }
  EXPECT_EQ(differing, "") << "the first of them gives\n" << first_got << "\nthe sheet in order\n" << want;
}

// Checked by hand: a cell without a reference follows the one before it in
// its column, on its row element's row; a row element whose cells all say
// another row holds none of them and adds no row.
TEST(PlacedCells, ACellWithoutAReferenceStaysOnItsRowElementsRow) {
  const std::string rows =
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="B1" t="inlineStr"><is><t>b</t></is></c>)"
      R"(<c r="C1" t="inlineStr"><is><t>c</t></is></c></row>)"
      R"(<row r="2"><c r="A3"><v>3</v></c><c><v>2</v></c></row>)"
      R"(<row r="4"><c r="A2"><v>1</v></c></row>)";
  for (std::uint64_t n : {1, 2, 3}) {
    auto got = scan_sheet(part(rows), n, nullptr, all_options());
    ASSERT_TRUE(got.ok()) << got.error().text();
    const SheetScan& s = *got;
    ASSERT_EQ(s.row_count, 2u) << n;
    ASSERT_EQ(s.columns.size(), 3u) << n;
    EXPECT_EQ(s.columns[2].state, State::Empty) << n;
    EXPECT_EQ(s.columns[0].numbers[0], 1) << n;
    EXPECT_EQ(s.columns[0].numbers[1], 3) << n;
    EXPECT_EQ(s.columns[1].numbers[0], 2) << n;
    EXPECT_FALSE(s.columns[1].valid_at(1)) << n;
  }
}
