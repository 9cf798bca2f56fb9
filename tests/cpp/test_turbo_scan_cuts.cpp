// Damage where the scanner cuts the sheet data into pieces: a cell, a cell's
// start tag or a row's start tag that runs on over the next row's start,
// markup that read on would drop or move values (the cell data closed before
// a row, a row closed before its last cell, text between rows, end tags
// without their '>', a start tag holding a '<' or with a value running into
// the next attribute), and bytes changed just before, at and just after a
// row start. Whole, cut into any number of pieces, streamed in pieces of any
// size and inflated on several cores, the sheet gives one scan or one error;
// read_excel's cell reader refuses what the fast reader refuses, at the same
// byte. Well-formed shapes around them read as the sheet without them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "damage_helpers.h"
#include "formats/xlsx/cells.h"
#include "package/zipmin.h"
#include "scan_helpers.h"
#include "turbo/scan/scan.h"
#include "turbo/scan/scan_stream.h"
#include "write/deflate.h"

using namespace movir::turbo;
using movir::Result;
using movir::ooxml::TurboError;
using movir::turbo::test_support::describe;

namespace {

constexpr std::string_view kPart = "s.xml";

ScanOptions options() {
  ScanOptions o;
  o.want_styles = o.want_formulas = o.want_row_dims = true;
  o.part_name = kPart;
  return o;
}

// Rows 1 (the header) to n, each ending in a cell of another kind: a plain
// number, an inline string, a formula, an error and an empty formatted cell.
std::string rows(int n) {
  std::string out =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>c</t></is></c></row>";
  for (int r = 2; r <= n; ++r) {
    const std::string R = std::to_string(r);
    out += "<row r=\"" + R + "\" spans=\"1:3\"><c r=\"A" + R + "\"><v>" + R + ".5</v></c>";
    switch (r % 5) {
      case 0: out += "<c r=\"B" + R + "\" t=\"inlineStr\"><is><t>t" + R + "</t></is></c>"; break;
      case 1: out += "<c r=\"B" + R + "\" s=\"2\"><f>A" + R + "*2</f><v>" + std::to_string(2 * r + 1) + "</v></c>"; break;
      case 2: out += "<c r=\"C" + R + "\" t=\"e\"><v>#N/A</v></c>"; break;
      case 3: out += "<c r=\"B" + R + "\" t=\"str\"><f>\"x\"&amp;A1</f><v>x" + R + "</v></c>"; break;
      default: out += "<c r=\"C" + R + "\" s=\"1\"/>"; break;
    }
    out += "</row>";
  }
  return out;
}

std::string part(const std::string& data) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + data +
         "</sheetData></worksheet>";
}

std::string verdict(const Result<SheetScan, TurboError>& r) {
  return r.ok() ? describe(*r) : "error " + r.error().text();
}

std::string verdict(const Result<std::optional<StreamedSheet>, TurboError>& r) {
  if (!r.ok()) return "error " + r.error().text();
  return r->has_value() ? describe((*r)->scan) : "handed back";
}

Result<std::optional<StreamedSheet>, TurboError> streamed(const std::string& payload, std::uint16_t method,
                                                          const std::string& text, const StreamOptions& o) {
  return scan_sheet_streamed(StreamedEntry{method, payload, text.size(), movir::package::crc32_of(text)}, nullptr,
                             options(), [](std::string_view) { return true; }, o);
}

// read_excel's reading of the same cell data: its error text, or "ok".
std::string reading_verdict(const std::string& text) {
  movir::formats::xlsx::CellContext ctx;
  ctx.part = kPart;
  auto r = movir::formats::xlsx::scan_sheet_cells(text, ctx);
  return r.ok() ? "ok" : "error " + r.error().text;
}

// Checks that `text` scans alike whole, cut into pieces (down to one per row,
// so that every row start is a cut) and streamed stored in pieces of several
// sizes; with `several_cores` also inflated on several cores. Gives the
// whole scan's verdict.
std::string expect_one_verdict(const std::string& text, const std::string& name, bool several_cores = false) {
  const std::string want = verdict(scan_sheet(text, 1, nullptr, options()));
  for (std::uint64_t n : {std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{7}, std::uint64_t{text.size()}})
    EXPECT_EQ(verdict(scan_sheet(text, n, nullptr, options())), want) << name << " in " << n << " pieces";
  for (std::uint64_t piece : {64, 300})
    for (std::size_t scan_part : {std::size_t{1}, std::size_t{97}}) {
      StreamOptions o;
      o.piece_bytes = piece;
      o.scan_part = scan_part;
      EXPECT_EQ(verdict(streamed(text, 0, text, o)), want) << name << " streamed in " << piece << "/" << scan_part;
    }
  if (several_cores) {
    StreamOptions o;
    o.parallel_min = 0;
    o.inflate_chunk = 512;
    o.inflate_helpers = 3;
    o.scan_part = 97;
    const std::string packed = movir::write::deflate_entry(std::string_view(text), 5).bytes;
    EXPECT_EQ(verdict(streamed(packed, 8, text, o)), want) << name << " on several cores";
  }
  // read_excel refuses broken text just as the fast reader does, at the
  // same byte.
  const std::string reading = reading_verdict(text);
  const bool broken = want.find(" is broken at byte ") != std::string::npos;
  if (broken || reading.find(" is broken at byte ") != std::string::npos) {
    EXPECT_EQ(reading, broken ? want : "text broken in the fast reader too") << name;
  }
  return want;
}

// Row r's start tag in `text`.
std::size_t row_at(const std::string& text, int r) { return text.find("<row r=\"" + std::to_string(r) + "\""); }

struct Damage {
  const char* name;
  std::string text;
  std::string where;  // the text at the byte every reading refuses it at
  std::string what;   // what is wrong there
};

// `text` with `from` (found after byte `after`) replaced by `to`.
std::string replaced(std::string text, std::size_t after, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from, after);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

std::vector<Damage> damages() {
  const std::string good = part(rows(40));
  const std::size_t at20 = row_at(good, 20), at21 = row_at(good, 21);
  std::vector<Damage> out;
  // Row 20's last cell loses its end tag: its content runs over the row's
  // end and the next row's start to the next "</c>".
  std::string lost = good;
  const std::size_t close = good.rfind("</c>", at21);
  lost.erase(close, 4);
  out.push_back({"a cell's end tag lost just before a row", lost, "<row r=\"21\"", "<c> is not closed"});
  // Both its cells: the row's other cell opens inside the first, and is
  // refused where it opens.
  lost.erase(good.rfind("</c>", close - 1), 4);
  out.push_back({"two cells' end tags lost just before a row", lost, "<c r=\"B20\"", "<c> is not closed"});
  // Row 20 cut off inside its last cell's start tag, row 21 right after it.
  out.push_back({"a cell's start tag cut just before a row", good.substr(0, good.rfind("<c ", at21) + 8) + good.substr(at21),
                 "<row r=\"21\"", "<c> is not closed"});
  // Row 20 is a start tag without its '>', row 21 right after it.
  out.push_back({"a row's start tag cut just before a row", good.substr(0, at20 + 10) + good.substr(at21),
                 "<row r=\"21\"", "<row> is not closed"});
  // A damaged stretch as a bad copy leaves it: a cell's type and end tags
  // garbled, a row start among the garbage, the rows after it as they were.
  // The type's value runs into the bytes after it before any row start.
  const std::size_t cell = good.find("<c r=\"B20\"", at20);
  out.push_back({"garbled cells with a row start among them",
                 good.substr(0, cell) + "<c r=\"B20\" t=\"in2\"17>Qs><t>W</t></is></cn5><row r=\"18\"5OF\"17>Qs><t>W" +
                     good.substr(at21 + 11),
                 "17>Qs", "<c> has a malformed attribute"});
  // A row start within a cell's text, which no writer leaves bare but a
  // CDATA section may hold: a piece may begin there, so it is refused
  // wherever the pieces begin.
  const std::size_t b25 = good.find("<c r=\"B25\"");
  std::string cdata = good;
  cdata.replace(b25, good.find("</c>", b25) + 4 - b25,
                "<c r=\"B25\" t=\"inlineStr\"><is><t><![CDATA[a <row r=\"9\"> b]]></t></is></c>");
  out.push_back({"a row start in a cell's text", cdata, "<row r=\"9\">", "<row> inside a CDATA section"});

  // The cell data closed after row 20: the rows after it would be dropped.
  out.push_back({"an extra </sheetData> after a row", replaced(good, at20, "</row><row r=\"21\"", "</row></sheetData><row r=\"21\""),
                 "<row r=\"21\"", "<row> after </sheetData>"});
  out.push_back({"</sheetData></worksheet> and more rows after a row",
                 replaced(good, at20, "</row><row r=\"21\"", "</row></sheetData></worksheet><row r=\"21\""),
                 "<row r=\"21\"", "<row> after </sheetData>"});
  // A row ended after its first cell: its other cell would be dropped.
  out.push_back({"a stray </row> inside a row", replaced(good, at20, "</c><c r=\"B20\"", "</c></row><c r=\"B20\""),
                 "<c r=\"B20\"", "<c> outside a row"});
  out.push_back({"text between rows", replaced(good, at20, "</row><row r=\"21\"", "</row>x<row r=\"21\""),
                 "x<row r=\"21\"", "text outside a row"});
  // A row start in a comment between rows: a piece may begin there.
  out.push_back({"a row start in a comment between rows",
                 replaced(good, at20, "</row><row r=\"21\"", "</row><!-- <row r=\"5\"> --><row r=\"21\""),
                 "<row r=\"5\"> -->", "<row> inside a comment"});
  // End tags not closed by '>': the next cell, or the next row, read into
  // this one.
  out.push_back({"a cell's end tag without its '>'", replaced(good, at20, "</c><c r=\"B20\"", "</c<c r=\"B20\""),
                 "</c<c r=\"B20\"", "</c is not closed by '>'"});
  out.push_back({"a row's end tag without its '>' just before a row",
                 replaced(good, at20, "</row><row r=\"21\"", "</row<row r=\"21\""), "</row<row r=\"21\"",
                 "</row is not closed by '>'"});
  // A cell start tag without its '>': its value read as the tag's text.
  out.push_back({"a cell's start tag without its '>'", replaced(good, at20, "<c r=\"A20\">", "<c r=\"A20\""),
                 "<v>20.5</v></c><c r=\"B20\"", "<c> is not closed"});
  // A value running into the next attribute: the type would be lost.
  out.push_back({"a reference running into the type", replaced(good, at20, "<c r=\"B20\" t=", "<c r=\"B20 t="),
                 "inlineStr\"><is><t>t20", "<c> has a malformed attribute"});
  out.push_back({"attributes without white space between them", replaced(good, at20, "<c r=\"B20\" t=", "<c r=\"B20\"t="),
                 "t=\"inlineStr\"><is><t>t20", "<c> has a malformed attribute"});
  out.push_back({"a row's reference running into its spans", replaced(good, at20, "<row r=\"20\" spans", "<row r=\"20 spans"),
                 "1:3\"><c r=\"A20\"", "<row> has a malformed attribute"});
  return out;
}

// Well-formed shapes between and inside rows, which must read as the sheet
// without them.
std::vector<std::pair<const char*, std::string>> whole_shapes() {
  const std::string good = part(rows(40));
  const std::size_t at20 = row_at(good, 20);
  const std::string gap = "</row><row r=\"21\"";
  return {
      {"white space between rows", replaced(good, at20, gap, "</row>\r\n\t <row r=\"21\"")},
      {"a comment between rows", replaced(good, at20, gap, "</row><!-- rows - 21 on --><row r=\"21\"")},
      {"a processing instruction between rows", replaced(good, at20, gap, "</row><?mark 21?>\n<row r=\"21\"")},
      {"white space in end tags", replaced(replaced(good, at20, "</c><c r=\"B20\"", "</c ><c r=\"B20\""), at20,
                                           "</row><row r=\"21\"", "</row\n><row r=\"21\"")},
      {"more white space between attributes", replaced(good, at20, "<c r=\"B20\"", "<c  r=\"B20\" ")},
      {"a comment after the cell data", replaced(good, 0, "</sheetData>", "</sheetData><!-- <row r=\"99\"> -->")},
      {"a comment holding an end tag in a cell",
       replaced(good, at20, "<c r=\"A20\"><v>20.5</v></c>", "<c r=\"A20\"><!-- </c> </c< --><v>20.5</v></c >")},
  };
}

}  // namespace

TEST(ScanCuts, BrokenTextIsRefusedAtOneByteWhereverThePiecesBegin) {
  for (const Damage& d : damages()) {
    const std::size_t at = d.text.find(d.where);
    ASSERT_NE(at, std::string::npos) << d.name;
    EXPECT_EQ(expect_one_verdict(d.text, d.name, true),
              "error format error: s.xml is broken at byte " + std::to_string(at) + " (" + d.what + ")")
        << d.name;
  }
}

TEST(ScanCuts, WellFormedShapesReadAsTheSheetWithoutThem) {
  const std::string want = verdict(scan_sheet(part(rows(40)), 1, nullptr, options()));
  for (const auto& [name, text] : whole_shapes()) EXPECT_EQ(expect_one_verdict(text, name, true), want) << name;
}

// Every byte just before, at and just after a row start replaced by each
// markup byte: whatever it makes of the sheet, it makes it everywhere.
TEST(ScanCuts, BytesChangedAroundARowStartScanAlikeEveryWay) {
  const std::string good = part(rows(12));
  for (int r : {7, 10, 11}) {
    const std::size_t at = row_at(good, r);
    const std::size_t from = at - 30;
    const std::string window = good.substr(from, 60);
    movir::turbo::test_support::damage(window, [&](const std::string& changed) {
      if (changed.size() != window.size()) return;  // cut parts are the closure check's
      const std::string text = good.substr(0, from) + changed + good.substr(from + window.size());
      expect_one_verdict(text, "row " + std::to_string(r) + ": " + changed);
    });
  }
}
