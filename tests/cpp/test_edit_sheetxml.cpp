// A worksheet part held in pieces: splitting gives the part back, every
// rewrite of the save gives the same text whether the sheet data is one piece
// or a piece per row, a part read from a package in pieces is the part, and a
// part written under a namespace prefix is read without it and written with it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edit/fixup.h"
#include "edit/moverange.h"
#include "edit/mutate.h"
#include "edit/prefix.h"
#include "edit/sheetxml.h"
#include "edit/shiftxml.h"
#include "edit_helpers.h"
#include "package/archive.h"
#include "write/zip.h"

namespace ov = movir::edit;
namespace md = movir::model;
namespace wr = movir::write;
using movir::edit::test_support::cols;
using movir::edit::test_support::rows;
using Kind = movir::edit::PartRewrite::Kind;

namespace {

const std::string kHead = "<worksheet><dimension ref=\"A1:D6\"/><cols><col min=\"2\" max=\"3\" width=\"9\"/></cols>";
const std::string kTail =
    "<mergeCells count=\"1\"><mergeCell ref=\"B5:C6\"/></mergeCells><dataValidations count=\"1\"><dataValidation "
    "sqref=\"C2:C5\"><formula1>A2</formula1></dataValidation></dataValidations></worksheet>";

// Rows with plain values, a shared formula across rows, a self-closing row
// and text between rows.
std::string rich_part() {
  std::string d = "<sheetData>\n";
  d += "<row r=\"1\" spans=\"1:4\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>\n";
  d += "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"D2\"><f t=\"shared\" ref=\"D2:D5\" si=\"0\">A2*2</f><v>4</v></c></row>\n";
  d += "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"D3\"><f t=\"shared\" si=\"0\"/><v>6</v></c></row>\n";
  d += "<row r=\"4\" ht=\"20\" customHeight=\"1\"/>\n";
  d += "<row r=\"5\"><c r=\"B5\"><v>5</v></c><c r=\"D5\"><f t=\"shared\" si=\"0\"/><v>10</v></c></row>\n";
  d += "<row r=\"6\"><c r=\"A6\"><f>SUM(A1:A5)+Other!B2</f><v>11</v></c></row>\n";
  d += "</sheetData>";
  return kHead + d + kTail;
}

// Rows and cells numbered by counting alone.
std::string implicit_part() {
  std::string d = "<sheetData>";
  for (int r = 1; r <= 5; ++r) d += "<row><c><v>" + std::to_string(r) + "</v></c><c><v>0</v></c></row>";
  return kHead + d + "</sheetData>" + kTail;
}

std::string text_of(const ov::SheetXml& x) { return ov::join_sheet_xml(x); }

}  // namespace

TEST(SheetPieces, SplitAndJoinGiveThePartBack) {
  for (const std::string& part : {rich_part(), kHead + "<sheetData/>" + kTail, kHead + "<sheetData></sheetData>" + kTail,
                                  kHead + kTail, kHead + "<sheetData><row r=\"1\"/>" + kTail}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{40}, ov::kSheetPiece}) {
      const ov::SheetXml x = ov::split_sheet_xml(part, piece);
      EXPECT_EQ(text_of(x), part) << piece;
      // Each piece holds a row, and each after the first begins with one.
      for (std::size_t i = 0; i < x.rows.size(); ++i) {
        EXPECT_NE(x.rows[i].find("<row"), std::string::npos) << x.rows[i];
        if (i > 0) EXPECT_TRUE(x.rows[i].starts_with("<row")) << x.rows[i];
      }
      if (x.data == ov::SheetXml::Data::Open) EXPECT_TRUE(x.tail.starts_with("</sheetData>")) << x.tail;
    }
  }
  // A piece per row, the text between rows riding with the row before.
  EXPECT_EQ(ov::split_sheet_xml(rich_part(), 1).rows.size(), 6u);
  EXPECT_EQ(ov::split_sheet_xml(kHead + "<sheetData/>" + kTail).data, ov::SheetXml::Data::Empty);
  EXPECT_EQ(ov::split_sheet_xml(kHead + kTail).data, ov::SheetXml::Data::None);
  // Sheet data that does not close has nothing to walk: the part stays whole.
  const ov::SheetXml cut = ov::split_sheet_xml(kHead + "<sheetData><row r=\"1\"></row>", 1);
  EXPECT_EQ(cut.data, ov::SheetXml::Data::None);
  EXPECT_EQ(cut.head, kHead + "<sheetData><row r=\"1\"></row>");
  // Where the cell data ends is where the walk meets its end tag: one in an
  // element of another namespace between rows is none of it, and neither is
  // an element named like it before it.
  const std::string foreign = kHead + "<sheetDatax/><sheetData><row r=\"1\"/><q xmlns=\"urn:o\"><sheetData>z</sheetData>"
                              "</q><row r=\"2\"/></sheetData>" + kTail;
  for (std::size_t piece : {std::size_t{1}, ov::kSheetPiece}) {
    const ov::SheetXml x = ov::split_sheet_xml(foreign, piece);
    EXPECT_EQ(x.head, kHead + "<sheetDatax/><sheetData>") << piece;
    EXPECT_EQ(x.tail, "</sheetData>" + kTail) << piece;
  }
}

struct PieceCase {
  const char* name;
  std::function<Kind(ov::SheetXml&)> edit;
  Kind expected = Kind::Rewritten;
  std::string part = rich_part();
};

class SameInPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(SameInPieces, EveryRowAPieceGivesTheWholeResult) {
  const PieceCase& c = GetParam();
  ov::SheetXml whole = ov::split_sheet_xml(c.part);
  ov::SheetXml pieces = ov::split_sheet_xml(c.part, 1);
  ASSERT_EQ(whole.rows.size(), 1u);
  const Kind a = c.edit(whole), b = c.edit(pieces);
  EXPECT_EQ(a, c.expected);
  EXPECT_EQ(b, c.expected);
  if (a != Kind::Refused) {
    EXPECT_EQ(text_of(pieces), text_of(whole));
  }
}

namespace {

Kind changed(bool b) { return b ? Kind::Rewritten : Kind::Unchanged; }

ov::SheetEdits cell_edits() {
  ov::SheetEdits e;
  e.cells.emplace(ov::CellKey{2, 4}, md::CellValue::num(7));  // over the shared master
  e.cells.emplace(ov::CellKey{4, 2}, md::CellValue::str("x"));
  e.cells.emplace(ov::CellKey{9, 1}, md::CellValue::num(9));  // a row of its own, after the last
  e.touched = true;
  return e;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Edits, SameInPieces,
    ::testing::Values(
        PieceCase{"InsertRows", [](ov::SheetXml& x) { return ov::shift_rows(x, rows(3, 2), "Data"); }},
        PieceCase{"DeleteRows", [](ov::SheetXml& x) { return ov::shift_rows(x, rows(4, -1), "Data"); }},
        PieceCase{"DeleteMasterRowRefused", [](ov::SheetXml& x) { return ov::shift_rows(x, rows(2, -1), "Data"); },
                  Kind::Refused},
        PieceCase{"InsertColumns", [](ov::SheetXml& x) { return ov::shift_columns(x, cols(2, 1), "Data"); }},
        PieceCase{"DeleteColumns", [](ov::SheetXml& x) { return ov::shift_columns(x, cols(1, -1), "Data"); }},
        PieceCase{"MoveAcrossRows",
                  [](ov::SheetXml& x) {
                    return ov::move_range(x, ov::RangeMove{{1, 1, 2, 2}, 7, 1, true});
                  }},
        PieceCase{"MoveSplittingASharedGroup",
                  [](ov::SheetXml& x) { return ov::move_range(x, ov::RangeMove{{3, 4, 3, 4}, 0, 2, false}); }},
        PieceCase{"ValuesAndStyles",
                  [](ov::SheetXml& x) {
                    static const ov::SheetEdits edits = cell_edits();
                    return changed(ov::rewrite_sheet_data(x, edits, nullptr));
                  }},
        PieceCase{"FormulaValuesStripped", [](ov::SheetXml& x) { return changed(ov::strip_formula_values(x)); }},
        PieceCase{"ForeignReferences",
                  [](ov::SheetXml& x) { return ov::shift_foreign_refs(x, "Data", rows(1, 1), "Other"); }},
        PieceCase{"ElementFixups", [](ov::SheetXml& x) { return ov::fix_sheet_refs(x, rows(5, -1), "Data"); }},
        PieceCase{"ValuesIntoCountedRows",
                  [](ov::SheetXml& x) {
                    static const ov::SheetEdits edits = cell_edits();
                    return changed(ov::rewrite_sheet_data(x, edits, nullptr));
                  },
                  Kind::Rewritten, implicit_part()},
        PieceCase{"ColumnsOfCountedRows", [](ov::SheetXml& x) { return ov::shift_columns(x, cols(1, 1), "Data"); },
                  Kind::Rewritten, implicit_part()},
        PieceCase{"RowsOfCountedRows", [](ov::SheetXml& x) { return ov::shift_rows(x, rows(2, -1), "Data"); },
                  Kind::Rewritten, implicit_part()},
        PieceCase{"MoveOverCountedRows",
                  [](ov::SheetXml& x) { return ov::move_range(x, ov::RangeMove{{2, 1, 3, 2}, 1, 0, false}); },
                  Kind::Rewritten, implicit_part()},
        PieceCase{"RowsBelowCountedRows", [](ov::SheetXml& x) { return ov::shift_rows(x, rows(9, 1), "Data"); },
                  Kind::Unchanged, implicit_part()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SheetPieces, APackagePartIsReadInPieces) {
  const std::string part = rich_part();
  for (int level : {0, 5}) {
    wr::ZipArchiveBuilder builder;
    builder.level = level;
    wr::add_zip_entry(builder, "xl/worksheets/sheet1.xml", part);
    const std::string zip = wr::assemble_zip_archive(std::move(builder));
    auto bytes = std::make_shared<movir::mem::ByteVec>(zip.begin(), zip.end());
    auto archive = movir::package::open_workbook_archive(bytes);
    ASSERT_TRUE(archive.ok());
    auto x = ov::read_sheet_xml(*archive, "xl/worksheets/sheet1.xml", 1);
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(x->has_value());
    EXPECT_EQ((*x)->rows.size(), 6u);
    EXPECT_EQ(text_of(**x), part);
    auto missing = ov::read_sheet_xml(*archive, "xl/worksheets/sheet2.xml");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
  }
}

TEST(SheetPieces, APartLargerThanAReadArrivesInPiecesThatEndBetweenRows) {
  // More than two reads of the stream, with a long stretch of rows that
  // never close (self-closing) across the reads.
  std::string data = "<sheetData>";
  for (int r = 1; data.size() < (std::size_t{9} << 20); ++r) {
    const std::string n = std::to_string(r);
    if (r % 50'000 < 20'000)
      data += "<row r=\"" + n + "\" ht=\"20\" customHeight=\"1\"/>";
    else
      data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
  }
  const std::string part = kHead + data + "</sheetData>" + kTail;
  wr::ZipArchiveBuilder builder;
  builder.level = 1;
  wr::add_zip_entry(builder, "xl/worksheets/sheet1.xml", part);
  const std::string zip = wr::assemble_zip_archive(std::move(builder));
  auto archive = movir::package::open_workbook_archive(std::make_shared<movir::mem::ByteVec>(zip.begin(), zip.end()));
  ASSERT_TRUE(archive.ok());
  auto x = ov::read_sheet_xml(*archive, "xl/worksheets/sheet1.xml", std::size_t{1} << 20);
  ASSERT_TRUE(x.ok() && x->has_value());
  EXPECT_GT((*x)->rows.size(), 5u);
  for (std::size_t i = 1; i < (*x)->rows.size(); ++i) EXPECT_TRUE((*x)->rows[i].starts_with("<row")) << i;
  EXPECT_EQ(text_of(**x), part);
}

// ---- SpreadsheetML under a prefix ------------------------------------------------------

namespace {

constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string prefixed_part() {
  return "<?xml version=\"1.0\"?>\n<x:worksheet xmlns:x=\"" + std::string(kMain) +
         "\" xmlns:x14=\"urn:x14\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row>"
         "<!-- a note --><x:row r=\"2\"><x:c r=\"A2\" t=\"inlineStr\"><x:is><x:t><![CDATA[<x:c>]]></x:t>"
         "</x:is></x:c></x:row></x:sheetData><x:extLst><x14:id>7</x14:id></x:extLst></x:worksheet>";
}

}  // namespace

TEST(SheetPrefix, TakenOffByTheTokenizerAndPutBackOnEveryElement) {
  const std::string part = prefixed_part();
  ASSERT_EQ(movir::ooxml::xmlwalk::spelling_prefix(part), "x");
  namespace st = movir::ooxml::sheettext;
  auto plain = st::plain_part(part, st::References::AsRead, st::Controls::Kept, st::Prefixes::Dropped);
  ASSERT_TRUE(plain.ok());
  const std::string whole(plain->view());
  EXPECT_NE(whole.find("<worksheet xmlns:x="), std::string::npos);
  // A section's text keeps what it holds, prefix and all.
  EXPECT_NE(whole.find("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>&lt;x:c&gt;</t></is></c></row>"),
            std::string::npos);
  EXPECT_NE(whole.find("<x14:id>7</x14:id>"), std::string::npos);
  // Put back on every element the save writes, its own new ones too, it is
  // the part in the plain spelling that keeps its prefixes.
  std::string back;
  ov::append_prefixed(whole, "x", back);
  auto sound = st::plain_part(part);
  ASSERT_TRUE(sound.ok());
  EXPECT_EQ(back, sound->view());
  std::string added;
  ov::append_prefixed("<row r=\"3\"><c r=\"A3\"/></row>", "x", added);
  EXPECT_EQ(added, "<x:row r=\"3\"><x:c r=\"A3\"/></x:row>");
}

namespace {

// The package holding worksheet `part` alone.
movir::package::WorkbookArchive archive_of(const std::string& part) {
  wr::ZipArchiveBuilder builder;
  wr::add_zip_entry(builder, "xl/worksheets/sheet1.xml", part);
  const std::string zip = wr::assemble_zip_archive(std::move(builder));
  auto archive = movir::package::open_workbook_archive(std::make_shared<movir::mem::ByteVec>(zip.begin(), zip.end()));
  EXPECT_TRUE(archive.ok());
  return std::move(archive).value();
}

// The worksheet read into pieces, as the save reads it.
ov::SheetXml read_pieces(const std::string& part, std::size_t piece = ov::kSheetPiece) {
  auto x = ov::read_sheet_xml(archive_of(part), "xl/worksheets/sheet1.xml", piece);
  EXPECT_TRUE(x.ok() && x->has_value());
  return std::move(**x);
}

// The text a save writes of a worksheet it holds in pieces.
std::string written(ov::SheetXml&& x) {
  wr::ZipArchiveBuilder out;
  wr::push_zip_entry(out, ov::deflate_sheet_xml("xl/worksheets/sheet1.xml", std::move(x), 5));
  const std::string again = wr::assemble_zip_archive(std::move(out));
  auto reread = movir::package::open_workbook_archive(std::make_shared<movir::mem::ByteVec>(again.begin(), again.end()));
  EXPECT_TRUE(reread.ok());
  auto text = reread->read_part("xl/worksheets/sheet1.xml");
  EXPECT_TRUE(text.ok() && text->has_value());
  return std::string(movir::package::as_text(**text));
}

}  // namespace

TEST(SheetPrefix, WherePiecesAreCutNeverMatters) {
  // Streamed and cut into pieces of any size, the part reads as the tokenizer
  // reads it whole.
  const std::string part = prefixed_part();
  namespace st = movir::ooxml::sheettext;
  auto whole = st::plain_part(part, st::References::AsRead, st::Controls::Escaped, st::Prefixes::Dropped);
  ASSERT_TRUE(whole.ok());
  for (const std::size_t piece : {std::size_t{1}, std::size_t{40}, std::size_t{100}, ov::kSheetPiece}) {
    const ov::SheetXml x = read_pieces(part, piece);
    EXPECT_EQ(x.prefix, "x");
    EXPECT_EQ(text_of(x), whole->view()) << piece;
  }
}

TEST(SheetPrefix, AnElementWithoutANamespaceIsTheParts) {
  // Read as the readers read it, the row without a prefix (in no namespace)
  // is a row of the sheet, and is written back as one.
  const std::string m(kMain);
  ov::SheetXml x = read_pieces("<x:worksheet xmlns:x=\"" + m + "\"><x:sheetData><row r=\"1\"/></x:sheetData></x:worksheet>");
  EXPECT_EQ(x.prefix, "x");
  EXPECT_EQ(text_of(x), "<worksheet xmlns:x=\"" + m + "\"><sheetData><row r=\"1\"/></sheetData></worksheet>");
  EXPECT_EQ(written(std::move(x)),
            "<x:worksheet xmlns:x=\"" + m + "\"><x:sheetData><x:row r=\"1\"/></x:sheetData></x:worksheet>");
}

TEST(SheetPieces, TheCellDataIsWhereTheWalkPlacesIt) {
  // Elements named like the cell data, before it, between its rows and in a
  // cell, that a parser reads as none of it; wherever the pieces are cut,
  // the head ends with the cell data's own start tag and the tail begins
  // with its own end tag.
  const std::string rows = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>";
  const std::string foreign = "<q xmlns=\"urn:o\"><sheetData>z</sheetData></q>";
  const std::vector<std::string> parts = {
      kHead + "<sheetDatax><row r=\"1\"><c r=\"A1\"><v>9</v></c></row></sheetDatax><sheetData>" + rows +
          "</sheetData>" + kTail,
      kHead + "<sheetData xmlns=\"urn:other\"><row r=\"1\"/></sheetData><sheetData>" + rows + "</sheetData>" + kTail,
      kHead + "<sheetData><row r=\"1\"/>" + foreign + "<row r=\"2\"/></sheetData>" + kTail,
      kHead + "<sheetData><row r=\"1\"><c r=\"A1\">" + foreign + "<v>1</v></c></row></sheetData>" + kTail,
  };
  namespace st = movir::ooxml::sheettext;
  for (const std::string& part : parts) {
    auto plain = st::plain_part(part, st::References::AsRead, st::Controls::Escaped);
    ASSERT_TRUE(plain.ok()) << part;
    const std::string want(plain->view());
    const std::size_t head_end = want.rfind("<sheetData>") + 11, tail_begin = want.rfind("</sheetData>");
    for (std::size_t piece : {std::size_t{1}, std::size_t{40}, ov::kSheetPiece}) {
      const ov::SheetXml x = read_pieces(part, piece);
      EXPECT_EQ(x.data, ov::SheetXml::Data::Open) << part;
      EXPECT_EQ(text_of(x), want) << piece;
      EXPECT_EQ(x.head, want.substr(0, head_end)) << piece;
      EXPECT_EQ(x.tail, want.substr(tail_begin)) << piece;
    }
  }
}

TEST(SheetPrefix, AStreamedPartIsReadAndWrittenUnderItsPrefix) {
  const std::string part = prefixed_part();
  ov::SheetXml x = read_pieces(part, 1);
  EXPECT_EQ(x.prefix, "x");
  EXPECT_EQ(x.data, ov::SheetXml::Data::Open);
  EXPECT_EQ(x.rows.size(), 2u);
  EXPECT_TRUE(x.rows[0].starts_with("<row r=\"1\">"));
  // Compressed back under the prefix, in the plain spelling the save writes:
  // the comment between the rows goes, the section becomes escaped text.
  auto plain = movir::ooxml::sheettext::plain_part(part);
  ASSERT_TRUE(plain.ok() && plain->changed());
  EXPECT_EQ(written(std::move(x)), plain->view());
}

// ---- The plain spelling ------------------------------------------------------------------

namespace {

// A part whose sheet data hides "</row>" and "</sheetData>" in a comment and
// in a section, and whose tags and end tags are spelled every way XML allows.
std::string spelled_part() {
  return "<?xml version='1.0'?>\n<worksheet><dimension ref='A1:B3'/><sheetData >"
         "<row r='1'><c r='A1' t='inlineStr'><is><t><![CDATA[a</row>b</sheetData>c]]></t></is></c ></row\n>"
         "<!-- </row> </sheetData> --><row r = \"2\"><c foo=\"x>y\" r=\"B2\"><v>&#50;</v></c></row>"
         "<row r='3'><c r='A3'><v>3</v></c></row></sheetData ><mergeCells count='1'><mergeCell ref='A1:B1'/>"
         "</mergeCells></worksheet >";
}

ov::SheetXml respelled(const std::string& part, std::size_t piece) {
  ov::SheetXml x = ov::split_sheet_xml(part, piece);
  auto r = ov::respell_sheet_xml(x, "xl/worksheets/sheet1.xml", piece);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return x;
}

}  // namespace

TEST(SheetSpelling, PiecesAreRespelledAsTheWholePartWhereverTheyAreCut) {
  const std::string part = spelled_part();
  auto whole = movir::ooxml::sheettext::plain_part(part);
  ASSERT_TRUE(whole.ok() && whole->changed());
  for (std::size_t piece : {std::size_t{1}, std::size_t{40}, ov::kSheetPiece}) {
    const ov::SheetXml x = respelled(part, piece);
    EXPECT_EQ(x.data, ov::SheetXml::Data::Open) << piece;
    EXPECT_EQ(text_of(x), whole->view()) << piece;
    // The rows are walked by the byte-level code after it: one piece a row.
    if (piece == 1) EXPECT_EQ(x.rows.size(), 3u);
  }
}

TEST(SheetSpelling, APlainPartStaysAsItIs) {
  const std::string part = rich_part();
  const ov::SheetXml x = respelled(part, 1);
  EXPECT_EQ(x.rows.size(), 6u);
  EXPECT_EQ(text_of(x), part);
}

TEST(SheetSpelling, DamageIsRefusedAtTheSameByteWhereverThePiecesAreCut) {
  // A number with an undefined entity in the last row, a lost "</c>" in the
  // first, and damage in the head and the tail.
  const std::string part = spelled_part();
  const std::vector<std::pair<std::string, std::string>> damage = {
      {"<v>3</v>", "<v>3&bogus;</v>"},
      {"]]></t></is></c >", "]]></t></is>"},
      {"<dimension ref='A1:B3'/>", "<dimension ref='A1<B3'/>"},
      {"<mergeCell ref='A1:B1'/>", "<mergeCell ref='A1:B1'>"},
  };
  for (const auto& [from, to] : damage) {
    std::string text = part;
    text.replace(text.find(from), from.size(), to);
    auto fault = movir::ooxml::sheettext::part_fault(text);
    ASSERT_TRUE(fault.has_value()) << to;
    const std::string want = movir::ooxml::fault_error("xl/worksheets/sheet1.xml", *fault).text();
    for (std::size_t piece : {std::size_t{1}, std::size_t{40}, ov::kSheetPiece}) {
      ov::SheetXml x = ov::split_sheet_xml(text, piece);
      auto r = ov::respell_sheet_xml(x, "xl/worksheets/sheet1.xml", piece);
      ASSERT_FALSE(r.ok()) << to << " " << piece;
      EXPECT_EQ(r.error().text(), want) << piece;
    }
  }
}

TEST(SheetSpelling, TheCellDataIsWhereAParserPlacesIt) {
  // A copy of the cell data in a comment before it, and text and a cell
  // before the first row, which the readers pass over.
  const std::string comment =
      "<!-- <sheetData><row r=\"1\"><c r=\"A1\"><f>B1</f><v>9</v></c></row></sheetData> -->";
  const std::string rows =
      "text <c r=\"C1\"><v>5</v></c><row r=\"1\"><c r=\"A1\"><f>B1</f><v>1</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>";
  const std::string part = kHead + comment + "<sheetData>" + rows + "</sheetData>" + kTail;
  for (std::size_t piece : {std::size_t{1}, std::size_t{40}, ov::kSheetPiece}) {
    ov::SheetXml x = respelled(part, piece);
    EXPECT_EQ(x.head, kHead + comment + "<sheetData>") << piece;
    EXPECT_EQ(text_of(x), part) << piece;
    // An edit lands in the cell data; the comment stays as written.
    ov::SheetEdits e;
    e.cells.emplace(ov::CellKey{2, 1}, md::CellValue::num(7));
    ASSERT_TRUE(ov::rewrite_sheet_data(x, e, nullptr));
    ASSERT_TRUE(ov::strip_formula_values(x));
    const std::string edited = text_of(x);
    EXPECT_EQ(edited.substr(0, kHead.size() + comment.size()), kHead + comment) << piece;
    EXPECT_NE(edited.find("<row r=\"1\"><c r=\"A1\"><f>B1</f></c></row><row r=\"2\"><c r=\"A2\"><v>7"),
              std::string::npos)
        << edited;
  }
  // The whole text's cached values, as a small sheet's are taken out.
  auto stripped = ov::strip_formula_values(part);
  ASSERT_TRUE(stripped.has_value());
  EXPECT_NE(stripped->find(comment), std::string::npos);
  EXPECT_NE(stripped->find("<c r=\"A1\"><f>B1</f></c></row>"), std::string::npos);
}

TEST(SheetSpelling, OnlyAFormulaCellsOwnValueIsTakenOut) {
  // A value inside an element of another namespace is none of the cell's,
  // and a cell inside one none of the sheet's.
  const std::string note = "<q:n xmlns:q=\"urn:other\"><v>9</v><c r=\"Z9\"><f>1</f><v>8</v></c></q:n>";
  const std::string part = kHead + "<sheetData><row r=\"1\"><c r=\"A1\">" + note +
                           "<f>B1</f><v xml:space=\"preserve\">1</v></c></row></sheetData>" + kTail;
  auto stripped = ov::strip_formula_values(part);
  ASSERT_TRUE(stripped.has_value());
  EXPECT_EQ(*stripped, kHead + "<sheetData><row r=\"1\"><c r=\"A1\">" + note + "<f>B1</f></c></row></sheetData>" + kTail);
}

TEST(SheetSpelling, AForbiddenCharacterInATextIsWrittenAsTheWriterWritesIt) {
  const std::string part = kHead + "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a\x16" "b</t></is></c>"
                           "<c r=\"B1\" t=\"str\"><f>A1</f><v>\x01</v></c></row></sheetData>" + kTail;
  for (std::size_t piece : {std::size_t{1}, ov::kSheetPiece}) {
    const ov::SheetXml x = respelled(part, piece);
    const std::string text = text_of(x);
    EXPECT_NE(text.find("<t>a_x0016_b</t>"), std::string::npos) << text;
    EXPECT_NE(text.find("<v>_x0001_</v>"), std::string::npos) << text;
    EXPECT_TRUE(movir::ooxml::sheettext::plain_part(text, movir::ooxml::sheettext::References::AsParsed).ok());
  }
  auto whole = ov::plain_sheet_text(part, "xl/worksheets/sheet1.xml");
  ASSERT_TRUE(whole.ok());
  EXPECT_NE(whole->view().find("<t>a_x0016_b</t>"), std::string_view::npos);
}
