// Damage where the scanner cuts the sheet data into pieces: a cell, a cell's
// start tag or a row's start tag that runs on over the next row's start, and
// bytes changed just before, at and just after a row start. Whole, cut into
// any number of pieces, streamed in pieces of any size and inflated on several
// cores, the sheet gives one scan or one error; read_excel's cell reader
// refuses what the fast reader refuses, at the same byte.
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
  // read_excel refuses an element left open just as the fast reader does.
  const std::string reading = reading_verdict(text);
  const bool open = want.find("is not closed") != std::string::npos;
  if (open || reading.find("is not closed") != std::string::npos) {
    EXPECT_EQ(reading, open ? want : "an element left open in the fast reader too") << name;
  }
  return want;
}

// Row r's start tag in `text`.
std::size_t row_at(const std::string& text, int r) { return text.find("<row r=\"" + std::to_string(r) + "\""); }

struct Damage {
  const char* name;
  std::string text;
  std::string element;  // the element left open
  std::string runs_into;  // the row start it runs into, where every reading refuses it
};

std::vector<Damage> damages() {
  const std::string good = part(rows(40));
  const std::size_t at20 = row_at(good, 20), at21 = row_at(good, 21);
  std::vector<Damage> out;
  // Row 20's last cell loses its end tag: its content runs over the row's
  // end and the next row's start to the next "</c>".
  std::string lost = good;
  const std::size_t close = good.rfind("</c>", at21);
  lost.erase(close, 4);
  out.push_back({"a cell's end tag lost just before a row", lost, "c", "<row r=\"21\""});
  // Both its cells: the row's other cell is read into the first as well.
  lost.erase(good.rfind("</c>", close - 1), 4);
  out.push_back({"two cells' end tags lost just before a row", lost, "c", "<row r=\"21\""});
  // Row 20 cut off inside its last cell's start tag, row 21 right after it.
  out.push_back({"a cell's start tag cut just before a row", good.substr(0, good.rfind("<c ", at21) + 8) + good.substr(at21),
                 "c", "<row r=\"21\""});
  // Row 20 is a start tag without its '>', row 21 right after it.
  out.push_back({"a row's start tag cut just before a row", good.substr(0, at20 + 10) + good.substr(at21), "row",
                 "<row r=\"21\""});
  // A damaged stretch as a bad copy leaves it: a cell's type and end tags
  // garbled, a row start among the garbage, the rows after it as they were.
  const std::size_t cell = good.find("<c r=\"B20\"", at20);
  out.push_back({"garbled cells with a row start among them",
                 good.substr(0, cell) + "<c r=\"B20\" t=\"in2\"17>Qs><t>W</t></is></cn5><row r=\"18\"5OF\"17>Qs><t>W" +
                     good.substr(at21 + 11),
                 "c", "<row r=\"18\"5OF"});
  // A row start within a cell's text, which no writer leaves bare but a
  // CDATA section may hold: a piece may begin there, so it is refused
  // wherever the pieces begin.
  const std::size_t b25 = good.find("<c r=\"B25\"");
  std::string cdata = good;
  cdata.replace(b25, good.find("</c>", b25) + 4 - b25,
                "<c r=\"B25\" t=\"inlineStr\"><is><t><![CDATA[a <row r=\"9\"> b]]></t></is></c>");
  out.push_back({"a row start in a cell's text", cdata, "c", "<row r=\"9\">"});
  return out;
}

}  // namespace

TEST(ScanCuts, ARowStartInsideAnOpenElementIsRefusedWhereverThePiecesBegin) {
  for (const Damage& d : damages()) {
    const std::size_t at = d.text.find(d.runs_into);
    ASSERT_NE(at, std::string::npos) << d.name;
    EXPECT_EQ(expect_one_verdict(d.text, d.name, true),
              "error format error: s.xml is broken at byte " + std::to_string(at) + " (<" + d.element + "> is not closed)")
        << d.name;
  }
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
