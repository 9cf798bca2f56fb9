#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "ooxml/cellwalk.h"
#include "util/numparse.h"

using namespace movir::ooxml;
using cellwalk::Step;

namespace {

// ------------------------------------------------------------- where the cell data lies

struct Placed {
  const char* text;
  const char* name;  // the cell data's start tag as written, its last occurrence; "" for none
};

class CellDataPlace : public ::testing::TestWithParam<Placed> {};

TEST_P(CellDataPlace, StartAndEndAreTheParsers) {
  const std::string text = GetParam().text;
  auto data = cellwalk::locate(text);
  ASSERT_TRUE(data.ok()) << data.error().what;
  const std::string name = GetParam().name;
  if (name.empty()) {
    EXPECT_FALSE(data->has_value());
    return;
  }
  ASSERT_TRUE(data->has_value());
  EXPECT_EQ((*data)->lt, text.rfind("<" + name));
  EXPECT_EQ((*data)->name, name);
  const std::size_t close = text.rfind("</" + name);
  EXPECT_EQ((*data)->end, (*data)->self_closing ? (*data)->begin : close);
  EXPECT_EQ((*data)->self_closing, close == std::string::npos || close < (*data)->lt);
}

INSTANTIATE_TEST_SUITE_P(
    Sheet, CellDataPlace,
    ::testing::Values(
        Placed{"<worksheet><sheetData><row/></sheetData></worksheet>", "sheetData"},
        Placed{"<worksheet><!-- <sheetData><row/></sheetData> --><sheetData/></worksheet>", "sheetData"},
        Placed{"<worksheet><?pi <sheetData>?><sheetData></sheetData></worksheet>", "sheetData"},
        Placed{"<worksheet><sheetPr><![CDATA[<sheetData>]]></sheetPr><sheetData></sheetData></worksheet>", "sheetData"},
        Placed{"<x:worksheet xmlns:x=\"u\"><x:sheetData></x:sheetData></x:worksheet>", "x:sheetData"},
        // Under a prefix of the sheet's own namespace, however it is bound.
        Placed{"<worksheet xmlns=\"u\" xmlns:x=\"u\"><x:sheetData><row/></x:sheetData></worksheet>", "x:sheetData"},
        Placed{"<worksheet xmlns=\"u\"><x:sheetData xmlns:x=\"u\"><row/></x:sheetData></worksheet>", "x:sheetData"},
        // An element whose name merely begins alike is another element.
        Placed{"<worksheet><sheetDataInfo/><sheetData><row/></sheetData></worksheet>", "sheetData"},
        // A copy of its end tag in a comment inside it is no end tag.
        Placed{"<worksheet><sheetData><row/><!-- </sheetData> --></sheetData></worksheet>", "sheetData"},
        Placed{"<worksheet><!-- <sheetData> --></worksheet>", ""},
        // Only a child of the root holds the rows, and only of the root's namespace.
        Placed{"<worksheet><a><sheetData/></a></worksheet>", ""},
        Placed{"<worksheet xmlns=\"u\"><q:sheetData xmlns:q=\"other\"/></worksheet>", ""}));

TEST(CellWalkLocate, TheEndIsWhereTheWalkOfTheCellDataMeetsItsOwn) {
  // An element named like it inside one of another namespace ends no cell data.
  const std::string head = "<worksheet><sheetData><row/>";
  const std::string inner = "<q xmlns=\"o\"><sheetData>z</sheetData></q><row/>";
  const std::string text = head + inner + "</sheetData></worksheet>";
  auto data = cellwalk::locate(text);
  ASSERT_TRUE(data.ok() && data->has_value());
  EXPECT_EQ((*data)->end, head.size() + inner.size());
  EXPECT_EQ(text.substr((*data)->after), "</worksheet>");
  // Where only its start is asked for, the end is left to the walk of the rows.
  auto start = cellwalk::cell_data_at(text);
  ASSERT_TRUE(start.ok() && start->has_value());
  EXPECT_EQ((*start)->begin, (*data)->begin);
  EXPECT_EQ((*start)->end, text.size());
}

TEST(CellWalkLocate, FaultsNameTheCutOrTheBreak) {
  const std::string head = "<worksheet><sheetData>";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"<worksheet><dimension ref=\"A1\"/>", "is cut at byte 32 (<worksheet> is not closed)"},
      {"<worksheet><sheetData", "is cut at byte 21 (<sheetData> is not closed)"},
      {head + "<row/>", "is cut at byte 28 (<sheetData> is not closed)"},
      {head + "<row/></sheetData>", "is cut at byte 40 (<worksheet> is not closed)"},
      {head + "<row/></worksheet>", "is broken at byte 28 (<sheetData> is not closed)"},
      // What the walk of the cell data refuses on its way to the end tag.
      {head + "<row r=\"1\"><c r=\"A1\"><v>1</v></row></sheetData></worksheet>",
       "is broken at byte 57 (<c> is not closed)"},
      // A row outside the cell data is no row of the sheet's: the root named
      // like the cell data is what is left open.
      {"<sheetData><row/>", "is cut at byte 17 (<sheetData> is not closed)"},
      {"<worksheet xmlns=\"u\" xmlns:x=\"u\"><x:sheetData><row/></worksheet>",
       "is broken at byte 52 (<x:sheetData> is not closed)"},
  };
  for (const auto& c : cases) {
    auto r = cellwalk::locate(c.text, "s.xml");
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), "format error: s.xml " + c.error) << c.text;
  }
}

// ------------------------------------------------------------- rows, cells and bodies

// "r:kind=value" for each cell of the text, as a consumer sees them: the
// value's text, the formula's text, the inline string's content; "stop" and
// "fault <what>" where the walk ends early.
std::vector<std::string> walked(const std::string& text, bool plain) {
  std::vector<std::string> out;
  cellwalk::Walk walk(text, text.size(), plain);
  std::size_t at = 0, pos = 0;
  const auto ended = [&](Step s) {
    out.push_back(s == Step::Unusual ? "stop" : "fault " + walk.fault().what + " at " + std::to_string(walk.fault().at));
  };
  Step step = walk.first_row(0, at);
  for (; step == Step::Item; step = walk.next_row(pos, at)) {
    cellwalk::Tag row;
    if (const Step s = walk.row(at, row); s != Step::Item) return ended(s), out;
    pos = row.gt + 1;
    if (row.self_closing) continue;
    while (true) {
      cellwalk::Tag c;
      const Step s = walk.cell(pos, c);
      if (s == Step::End) break;
      if (s != Step::Item) return ended(s), out;
      std::string seen(c.attrs.r);
      if (!c.self_closing) {
        cellwalk::Body body;
        if (const Step b = walk.body(c, body); b != Step::Item) return ended(b), out;
        if (body.value) seen += " v=" + std::string(body.value.of(text));
        if (body.formula_attrs) seen += " f=" + std::string(body.formula.of(text));
        if (body.inline_string) seen += " is=" + std::string(body.inline_string.of(text));
        pos = body.after;
      }
      out.push_back(seen);
    }
  }
  if (step != Step::End) ended(step);
  return out;
}

using Cells = std::vector<std::string>;

TEST(CellWalk, AValueIsTheCellsOwnChildWhateverItCarries) {
  const std::string note = "<q:note xmlns:q=\"urn:other\"><v>99</v><f>1</f><is><t>x</t></is></q:note>";
  const std::string text = "<row r=\"1\"><c r=\"A1\">" + note +
                           "<v xml:space=\"preserve\">10</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>a</t></is></c>"
                           "<c r=\"C1\"><f t=\"shared\" si=\"0\"/><v>3</v></c></row>";
  // In the plain spelling the foreign element is stepped over whole.
  EXPECT_EQ(walked(text, true), (Cells{"A1 v=10", "B1 is=<t>a</t>", "C1 v=3 f="}));
  // As stored, a prefix is the tokenizer's to resolve.
  EXPECT_EQ(walked(text, false), (Cells{"stop"}));
}

// What the editor rewrites: a row's own cells and a cell's own formula, the
// spans ending at their own end tags.
TEST(CellWalk, PlainRowCellsAndFormulasAreTheCellsOwn) {
  const std::string row =
      "<row r=\"1\"><c r=\"A1\"><q:x xmlns:q=\"urn:other\"><f>9</f></q:x><f t=\"shared\" si=\"0\">B1</f></c>"
      "<q:x xmlns:q=\"urn:other\"><c r=\"B1\"><v>5</v></c></q:x><c r=\"C1\"/><c r=\"D1\"><f/></c></row>";
  const std::size_t from = row.find('>') + 1, row_end = row.rfind("</row>");
  std::vector<cellwalk::PlainCell> cells;
  ASSERT_TRUE(cellwalk::plain_row_cells(row, from, row_end, cells));
  std::vector<std::string> seen;
  for (const ElementSpan& c : cells) seen.push_back(row.substr(c.begin, c.end - c.begin));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], "<c r=\"C1\"/>");
  EXPECT_EQ(row.substr(cells[0].inner_end, cells[0].end - cells[0].inner_end), "</c>");
  EXPECT_FALSE(cells[1].formula);

  // The row walk and a walk of the cell alone give one formula.
  auto f = cellwalk::plain_cell_formula(seen[0]);
  ASSERT_TRUE(f);
  ASSERT_TRUE(cells[0].formula_in_cell());
  EXPECT_EQ(cells[0].formula_in_cell()->begin, f->begin);
  EXPECT_EQ(cells[0].formula_in_cell()->inner_end, f->inner_end);
  EXPECT_EQ(cells[0].formula->end, cells[0].begin + f->end);
  EXPECT_EQ(seen[0].substr(f->begin, f->end - f->begin), "<f t=\"shared\" si=\"0\">B1</f>");
  EXPECT_EQ(seen[0].substr(f->tag_end, f->inner_end - f->tag_end), "B1");
  auto empty = cellwalk::plain_cell_formula(seen[2]);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->self_closing);
  EXPECT_EQ(seen[2].substr(empty->begin, empty->end - empty->begin), "<f/>");
  EXPECT_FALSE(cellwalk::plain_cell_formula(seen[1]));
  EXPECT_FALSE(cellwalk::plain_cell_formula("<c r=\"A1\"><q:x xmlns:q=\"urn:other\"><f>9</f></q:x></c>"));

  // A row left open: the cells before the stop are given.
  const std::string open = "<row><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v>";
  EXPECT_FALSE(cellwalk::plain_row_cells(open, 5, open.size(), cells));
  EXPECT_EQ(cells.size(), 1u);
}

TEST(CellWalk, BetweenRowsOnlyBlanksCommentsAndForeignElementsInThePlainSpelling) {
  const std::string rows = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  const std::string foreign = "<q:row xmlns:q=\"urn:other\" r=\"2\"><c r=\"A2\"><v>2</v></c></q:row>";
  const std::string last = "<row r=\"3\"><c r=\"A3\"><v>3</v></c></row>";
  EXPECT_EQ(walked(rows + "\n <!-- x --><?pi?>" + last, false), (Cells{"A1 v=1", "A3 v=3"}));
  EXPECT_EQ(walked(rows + foreign + last, true), (Cells{"A1 v=1", "A3 v=3"}));
  EXPECT_EQ(walked(rows + foreign + last, false), (Cells{"A1 v=1", "stop"}));
  EXPECT_EQ(walked(rows + " text " + last, false), (Cells{"A1 v=1", "fault text outside a row at 40"}));
  EXPECT_EQ(walked(rows + "<!-- <row r=\"2\"> -->" + last, false),
            (Cells{"A1 v=1", "fault <row> inside a comment at 44"}));
  // A declaration is no instruction: it may only open the document.
  EXPECT_EQ(walked(rows + "<?xml version=\"1.0\"?>" + last, false),
            (Cells{"A1 v=1", "fault the XML declaration is not at the start at 39"}));
  EXPECT_EQ(walked(rows + "<?xml-stylesheet href=\"a\"?>" + last, false), (Cells{"A1 v=1", "A3 v=3"}));
}

TEST(CellWalk, MarkupBeforeTheFirstRowIsTheTokenizersAsStored) {
  const std::string row = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  EXPECT_EQ(walked(" \n" + row, false), (Cells{"A1 v=1"}));
  EXPECT_EQ(walked("stray text" + row, false), (Cells{"A1 v=1"}));
  // A comment may hold the row start found.
  EXPECT_EQ(walked("<!-- " + row + " -->" + row, false), (Cells{"stop"}));
  EXPECT_EQ(walked("<!-- x -->", false), (Cells{"stop"}));
  EXPECT_EQ(walked("<x:row xmlns:x=\"u\"/>" + row, false), (Cells{"stop"}));
}

TEST(CellWalk, ARowPastTheSheetIsRefusedAtItsStart) {
  const std::string first = "<row r=\"1048576\"><c r=\"A1048576\"><v>1</v></c></row>";
  for (const bool plain : {false, true}) {
    EXPECT_EQ(walked(first + "<row r=\"1048577\"/>", plain),
              (Cells{"A1048576 v=1", "fault row number 1048577 exceeds the sheet limit of 1048576 at " +
                                         std::to_string(first.size())}));
    // A row without r past the last is left to the reader that counts it.
    EXPECT_EQ(walked(first + "<row><c><v>2</v></c></row>", plain), (Cells{"A1048576 v=1", " v=2"}));
  }
  // So is a cell whose reference names a row past it, in a row within it.
  for (const bool plain : {false, true}) {
    const std::string row = "<row r=\"7\"><c r=\"A7\"><v>1</v></c>";
    EXPECT_EQ(walked(row + "<c r=\"B1048577\"><v>2</v></c></row>", plain),
              (Cells{"A7 v=1", "fault row number 1048577 exceeds the sheet limit of 1048576 at " +
                                   std::to_string(row.size())}));
  }
  EXPECT_EQ(cellwalk::cell_past_sheet("XFD1048576"), std::nullopt);
  EXPECT_EQ(cellwalk::cell_past_sheet("AAAA99999999"), std::nullopt);  // four letters name no cell
  EXPECT_EQ(cellwalk::cell_past_sheet(" $B$0002000000"), "row number 2000000 exceeds the sheet limit of 1048576");
  EXPECT_EQ(cellwalk::row_past_sheet("1048576"), std::nullopt);
  EXPECT_EQ(cellwalk::row_past_sheet("x"), std::nullopt);
  EXPECT_EQ(cellwalk::row_past_sheet("\t+02000000 "), "row number 2000000 exceeds the sheet limit of 1048576");
}

TEST(CellWalk, RowsAndCellsLeftOpenAreFaults) {
  EXPECT_EQ(walked("<row r=\"1\"><c r=\"A1\"><v>1</v></c><row r=\"2\"></row>", false),
            (Cells{"A1 v=1", "fault <row> is not closed at 33"}));
  // A cell inside a cell, as stored, is the tokenizer's to refuse.
  EXPECT_EQ(walked("<row r=\"1\"><c r=\"A1\"><v>1</v><c r=\"B1\"/></c></row>", false), (Cells{"stop"}));
  EXPECT_EQ(walked("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row x>", false),
            (Cells{"A1 v=1", "fault </row is not closed by '>' at 33"}));
}

// The bodies nearly every writer gives are read in one pass (common_body,
// number_body, inline_body), as stored plain or under the cell data's
// prefix, and give what the full reading of a body gives; any other body is
// left to the full reading. A fast path lost fails here.
struct BodyCase {
  const char* body;  // the cell's content and end tag, "x:" standing for the prefix
  bool common;       // one of the common bodies
};

class CommonBodies : public ::testing::TestWithParam<std::tuple<BodyCase, const char*>> {};

TEST_P(CommonBodies, ReadInOnePassAsTheFullReadingReadsThem) {
  const auto& [c, prefix] = GetParam();
  std::string body = c.body;
  for (std::size_t at = 0; (at = body.find("x:", at)) != std::string::npos;) body.replace(at, 2, prefix), at += std::strlen(prefix);
  const std::string cell = "<" + std::string(prefix) + "c r=\"A1\">";
  const std::string text = cell + body + "<" + std::string(prefix) + "c r=\"B1\"/>";
  cellwalk::Walk walk(text, text.size(), false, prefix);
  std::size_t pos = 0;
  cellwalk::Tag tag;
  ASSERT_EQ(walk.cell(pos, tag), Step::Item) << text;
  cellwalk::Body common, full;
  ASSERT_EQ(walk.body(tag, full), Step::Item) << text;
  std::optional<double> number;
  cellwalk::Span inline_text;
  bool special = false;
  const bool is_value = body.find("v>") != std::string::npos;
  const std::size_t numbered = walk.number_body(tag.gt, number);
  const std::size_t stepped = walk.inline_body(tag.gt, inline_text, special);
  ASSERT_EQ(walk.common_body(tag.gt, common), c.common) << text;
  if (!c.common) {
    EXPECT_EQ(numbered, cellwalk::npos) << text;
    EXPECT_EQ(stepped, cellwalk::npos) << text;
    return;
  }
  EXPECT_EQ(common.close, full.close) << text;
  EXPECT_EQ(common.after, full.after) << text;
  const auto of = [&](cellwalk::Span s) { return s ? std::string(s.of(text)) : "none"; };
  EXPECT_EQ(of(common.value), of(full.value)) << text;
  EXPECT_EQ(of(common.value_element), of(full.value_element)) << text;
  EXPECT_EQ(of(common.inline_string), of(full.inline_string)) << text;
  // The one-pass readers stop at the cell's end tag, reading a number
  // written as a plain decimal (one with an exponent is read by the full
  // number reader) or stepping over the text.
  const bool decimal =
      is_value && of(full.value).find_first_not_of("-.0123456789") == std::string::npos;
  EXPECT_EQ(is_value ? numbered : stepped, !is_value || decimal ? full.close : cellwalk::npos) << text;
  EXPECT_EQ(is_value ? stepped : numbered, cellwalk::npos) << text;
  if (decimal) {
    EXPECT_EQ(number, cellwalk::cell_number(of(full.value))) << text;
  } else if (!is_value) {
    EXPECT_EQ("<" + std::string(prefix) + "t>" + of(inline_text) + "</" + std::string(prefix) + "t>",
              of(full.inline_string))
        << text;
    EXPECT_EQ(special, of(inline_text).find_first_of("&_") != std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    PlainAndPrefixed, CommonBodies,
    ::testing::Combine(::testing::Values(BodyCase{"<x:v>12.5</x:v></x:c>", true},
                                         BodyCase{"<x:v>-3E2</x:v></x:c>", true},
                                         BodyCase{"<x:is><x:t>ab&amp;c</x:t></x:is></x:c>", true},
                                         BodyCase{"<x:is><x:t>a longer text, past a word</x:t></x:is></x:c>", true},
                                         BodyCase{"<x:v>1</x:v><x:f>A1</x:f></x:c>", false},
                                         BodyCase{"<x:is><x:r><x:t>a</x:t></x:r></x:is></x:c>", false},
                                         BodyCase{"<x:v xml:space=\"preserve\">1</x:v></x:c>", false},
                                         BodyCase{"<x:v>1</x:v ></x:c>", false}),
                       ::testing::Values("", "x:", "ssml:")));

TEST(CellWalk, ACellDataUnderAPrefixIsReadInPlace) {
  // Every name of the cell data under its prefix: read as stored, in place.
  const std::string rows =
      "<x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c><x:c r=\"B1\" t=\"inlineStr\"><x:is><x:t>b</x:t></x:is></x:c>"
      "<x:c r=\"C1\" t=\"s\"><x:f t=\"shared\" si=\"0\">A1+1</x:f><x:v>2</x:v></x:c><x:c r=\"D1\" t=\"inlineStr\">"
      "<x:is><x:r><x:t>r</x:t></x:r></x:is></x:c></x:row><x:row><x:c><x:v>3</x:v></x:c></x:row>";
  const auto walked_under = [](const std::string& text, std::string_view prefix,
                               const markup::Bindings* bound = nullptr) {
    std::vector<std::string> out;
    cellwalk::Walk walk(text, text.size(), false, prefix, bound);
    std::size_t at = 0, pos = 0;
    Step step = walk.first_row(0, at);
    for (; step == Step::Item; step = walk.next_row(pos, at)) {
      cellwalk::Tag row;
      if (walk.row(at, row) != Step::Item) return out.push_back("stop"), out;
      out.push_back("row " + std::to_string(row.number));
      pos = row.gt + 1;
      cellwalk::Tag c;
      Step s;
      while ((s = walk.cell(pos, c)) == Step::Item) {
        cellwalk::Body body;
        if (walk.body(c, body) != Step::Item) return out.push_back("stop"), out;
        std::string seen = "col " + std::to_string(c.column);
        if (body.value) seen += " v=" + std::string(body.value.of(text));
        if (body.formula_attrs) seen += " f=" + std::string(body.formula.of(text));
        if (body.inline_string) seen += " is=" + std::string(body.inline_string.of(text));
        out.push_back(seen);
        pos = body.after;
      }
      if (s != Step::End) return out.push_back("stop"), out;
    }
    out.push_back(step == Step::End ? "end at " + std::to_string(at) : "stop");
    return out;
  };
  const std::string text = rows + "</x:sheetData>";
  EXPECT_EQ(walked_under(text, "x:"),
            (Cells{"row 1", "col 1 v=1", "col 2 is=<x:t>b</x:t>", "col 3 v=2 f=A1+1", "col 4 is=<x:r><x:t>r</x:t></x:r>",
                   "row 2", "col 1 v=3", "end at " + std::to_string(rows.size())}));
  // Read as plain it holds no row of the sheet's: the prefix is the
  // tokenizer's to read.
  EXPECT_EQ(walked_under(text, ""), (Cells{"stop"}));
  // A name without the prefix, or under another, in a sheet under one: the
  // tokenizer's to place.
  for (const std::string& odd : {"<x:row r=\"1\"><x:c r=\"A1\"><v>1</v></x:c></x:row>",
                                 "<x:row r=\"1\"><c r=\"A1\"><x:v>1</x:v></c></x:row>",
                                 "<x:row r=\"1\"><x:c r=\"A1\"><y:v>1</y:v></x:c></x:row>",
                                 "<x:row r=\"1\"/><row r=\"2\"/>"}) {
    const std::vector<std::string> got = walked_under(odd, "x:");
    EXPECT_EQ(got.back(), "stop") << odd;
  }
  // An attribute under a prefix is held to the bindings around the cell
  // data; a namespace declared on a row or cell is the tokenizer's too.
  const markup::Bindings bound{{"x", "urn:main"}, {"x14ac", "urn:ac"}};
  const std::string tagged = "<x:row r=\"1\" x14ac:dyDescent=\"0.25\"><x:c r=\"A1\" z:n=\"1\"><x:v>1</x:v></x:c></x:row>";
  EXPECT_EQ(walked_under(tagged, "x:", &bound), (Cells{"row 1", "stop"}));
  std::string bound_z = tagged;
  bound_z.replace(bound_z.find("z:n"), 1, "x14ac");
  EXPECT_EQ(walked_under(bound_z, "x:", &bound), (Cells{"row 1", "col 1 v=1", "end at " + std::to_string(bound_z.size())}));
  EXPECT_EQ(walked_under("<x:row r=\"1\"><x:c r=\"A1\" xmlns=\"urn:o\"><x:v>1</x:v></x:c></x:row>", "x:", &bound),
            (Cells{"row 1", "stop"}));
  // Excel's rows carry x14ac:dyDescent each: a prefix found bound on one row
  // answers for the next, while a row whose attributes stand under another
  // prefix too, or under one alone, or declare a namespace, is still held
  // to the bindings whole.
  const std::string excel = "<x:row r=\"1\" spans=\"1:1\" x14ac:dyDescent=\"0.25\"></x:row>";
  const std::string excel_rows = excel + "<x:row r=\"2\" spans=\"1:1\" x14ac:dyDescent=\"0.25\"></x:row>";
  EXPECT_EQ(walked_under(excel_rows, "x:", &bound), (Cells{"row 1", "row 2", "end at " + std::to_string(excel_rows.size())}));
  for (const std::string later : {"<x:row r=\"2\" z:dyDescent=\"0.25\">", "<x:row r=\"2\" x14ac:dyDescent=\"1\" z:n=\"1\">",
                                  "<x:row r=\"2\" z:n=\"1\" x14ac:dyDescent=\"1\">",
                                  "<x:row r=\"2\" x14ac:dyDescent=\"1\" xmlns:x14ac=\"urn:other\">",
                                  "<x:row r=\"2\" xmlns=\"urn:o\" x14ac:dyDescent=\"1\">",
                                  "<x:row r=\"2\" x14ac:dyDescent=\"1\" :=\"1\">"})
    EXPECT_EQ(walked_under(excel + later, "x:", &bound), (Cells{"row 1", "stop"})) << later;
}

// Excel repeats a row's attributes after r on every row: a row whose r is
// followed by the kept tail of an earlier row reads as the row read whole
// (a walk that has kept nothing) reads.
TEST(CellWalk, ARepeatedRowTailReadsAsTheRowReadWhole) {
  const std::string tail = " spans=\"1:2\" x14ac:dyDescent=\"0.25\"";
  const std::string text = "<row r=\"1\"" + tail + "><c r=\"A1\"/></row><row r=\"2\"" + tail + "><c r=\"A2\"/></row>" +
                           "<row r=\"3\"" + tail + "/><row r=\"4\"" + tail + "/><row r=\" 5\"" + tail + "/>" +
                           "<row r=\"6\" spans=\"1:2\" s=\"3\" x14ac:dyDescent=\"0.25\"/><row r=\"7\"" + tail + "/>" +
                           "<row r=\"8\"" + tail + " x14ac:n=\"1\"/><row r=\"9\"" + tail + "/><row r=\"10\"" + tail;
  const markup::Bindings bound{{"", "urn:main"}, {"x14ac", "urn:ac"}};
  cellwalk::Walk walk(text, text.size(), false, "", &bound);
  std::size_t at = 0, pos = 0;
  std::vector<std::string> seen;
  Step step = walk.first_row(0, at);
  for (; step == Step::Item; step = walk.next_row(pos, at)) {
    cellwalk::Tag row, whole;
    const Step got = walk.row(at, row);
    cellwalk::Walk fresh(text, text.size(), false, "", &bound);
    ASSERT_EQ(fresh.row(at, whole), got) << at;
    if (got != Step::Item) break;
    EXPECT_EQ(row.gt, whole.gt);
    EXPECT_EQ(row.self_closing, whole.self_closing);
    EXPECT_EQ(row.attrs.r, whole.attrs.r);
    EXPECT_EQ(row.attrs.s, whole.attrs.s);
    EXPECT_EQ(row.attrs.t.data(), nullptr);
    seen.push_back(std::to_string(row.number) + (row.self_closing ? "/" : ""));
    pos = row.gt + 1;
    cellwalk::Tag c;
    if (!row.self_closing)
      while (walk.cell(pos, c) == Step::Item) pos = c.gt + 1;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3/", "4/", "5/", "6/", "7/", "8/", "9/"}));
  // The last row is cut short: left open however the tail is kept.
  EXPECT_EQ(walk.fault().what, "<row> is not closed");
}

// Excel's spans often alternate between two values from row to row: each
// row, whichever earlier tail it repeats (or a third, or one a fresh walk
// refuses), reads as a fresh walk reads it.
TEST(CellWalk, RowsAlternatingTwoTailsReadAsRowsReadWhole) {
  const auto row = [](int r, const std::string& spans, const std::string& more = "") {
    return "<row r=\"" + std::to_string(r) + "\" spans=\"" + spans + "\" x14ac:dyDescent=\"0.25\"" + more + ">" +
           "<c r=\"B" + std::to_string(r) + "\" s=\"3\"/></row>";
  };
  std::string text = row(1, "1:2") + row(2, "2:3") + row(3, "1:2") + row(4, "2:3") + row(5, "1:7") + row(6, "2:3") +
                     row(7, "1:2") + row(8, "1:7") + row(9, "1:2", " ht=\"20\" customHeight=\"1\"") +
                     row(10, "1:2", " ht=\"20\" customHeight=\"1\"") + row(11, "2:3") + row(12, "1:2", " z:n=\"1\"");
  const markup::Bindings bound{{"", "urn:main"}, {"x14ac", "urn:ac"}};
  cellwalk::Walk walk(text, text.size(), false, "", &bound);
  std::size_t at = 0, pos = 0;
  std::vector<std::string> seen;
  Step got = Step::Item;
  for (Step step = walk.first_row(0, at); step == Step::Item; step = walk.next_row(pos, at)) {
    cellwalk::Tag row_tag, whole;
    got = walk.row(at, row_tag);
    cellwalk::Walk fresh(text, text.size(), false, "", &bound);
    ASSERT_EQ(fresh.row(at, whole), got) << at;
    if (got != Step::Item) break;
    EXPECT_EQ(row_tag.gt, whole.gt) << at;
    EXPECT_EQ(row_tag.attrs.r, whole.attrs.r) << at;
    EXPECT_EQ(row_tag.attrs.s.data(), nullptr) << at;
    seen.push_back(std::to_string(row_tag.number));
    pos = row_tag.gt + 1;
    cellwalk::Tag c;
    while (walk.cell(pos, c) == Step::Item) {
      seen.back() += " " + std::string(c.attrs.r);
      pos = c.gt + 1;
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1 B1", "2 B2", "3 B3", "4 B4", "5 B5", "6 B6", "7 B7", "8 B8", "9 B9",
                                            "10 B10", "11 B11"}));
  // The last row's z prefix is bound nowhere: it stops the walk, though its
  // tail begins as kept ones do.
  EXPECT_EQ(got, Step::Unusual);
}

TEST(CellWalk, NumbersReadAsTheFullReaderReadsThem) {
  for (const char* t : {"0", "-0", "1.5", "12345678901234567", "0.1", "123456.789012", "1e3", "-3E2", ".5", "5.",
                        "9007199254740993", "1.0000000000000002", "NaN", "", "1,5"}) {
    const auto want = movir::num::parse_f64(t);
    const auto got = cellwalk::cell_number(t);
    ASSERT_EQ(got.has_value(), want.has_value()) << t;
    if (want && !std::isnan(*want)) {
      EXPECT_EQ(*got, *want) << t;
    }
  }
  // The blanks around a number are collapsed, as XML Schema reads it; none
  // inside it is.
  EXPECT_EQ(cellwalk::cell_number(" 1"), 1.0);
  EXPECT_EQ(cellwalk::cell_number("\n 2.50\t"), 2.5);
  EXPECT_EQ(cellwalk::cell_number(" "), std::nullopt);
  EXPECT_EQ(cellwalk::cell_number("1 5"), std::nullopt);
}

TEST(CellWalk, RowNumbersColumnsAndBooleansReadAsXmlSchemaReadsThem) {
  EXPECT_EQ(cellwalk::row_number("12"), 12u);
  EXPECT_EQ(cellwalk::row_number(" 5"), 5u);
  EXPECT_EQ(cellwalk::row_number("+7\n"), 7u);
  EXPECT_EQ(cellwalk::row_number("007"), 7u);
  for (const char* none : {"", " ", "3a", "-1", "+", "5 6"}) EXPECT_EQ(cellwalk::row_number(none), std::nullopt) << none;
  EXPECT_EQ(cellwalk::cell_ref(" C3 ").column, 3u);
  EXPECT_EQ(cellwalk::cell_ref(" C3 ").row, 3u);
  EXPECT_EQ(cellwalk::cell_ref("ab12").column, 28u);
  EXPECT_EQ(cellwalk::cell_ref("B").row, std::nullopt);
  EXPECT_EQ(cellwalk::cell_ref("AAAA1").column, 0u);  // four letters name no column
  EXPECT_EQ(cellwalk::cell_ref("$B$2").column, 2u);
  EXPECT_EQ(cellwalk::cell_ref("$B$2").row, 2u);
  for (const char* t : {"1", " true", "&#10;1"}) EXPECT_EQ(cellwalk::cell_boolean(t), true) << t;
  for (const char* f : {"0", "false\n"}) EXPECT_EQ(cellwalk::cell_boolean(f), false) << f;
  // XML Schema spells a boolean in lower case only.
  for (const char* none : {"", "yes", "2", "tru", "TRUE", "True", "False"})
    EXPECT_EQ(cellwalk::cell_boolean(none), std::nullopt) << none;
  // A row without r follows the row before it; a cell without r the cell
  // before it, its number read with its blanks.
  const std::string text =
      R"(<row r="3"><c r="B3"/><c/><c r=" E3"/><c/></row><row><c/></row><row r=" 9"><c r="AAAA9"/></row>)";
  cellwalk::Walk walk(text, text.size(), false);
  std::vector<std::string> seen;
  std::size_t at = 0, pos = 0;
  for (Step step = walk.first_row(0, at); step == Step::Item; step = walk.next_row(pos, at)) {
    cellwalk::Tag row;
    ASSERT_EQ(walk.row(at, row), Step::Item);
    seen.push_back("row " + std::to_string(row.number) + (row.numbered ? "" : " follows"));
    pos = row.gt + 1;
    cellwalk::Tag c;
    while (walk.cell(pos, c) == Step::Item) seen.push_back("col " + std::to_string(c.column));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"row 3", "col 2", "col 3", "col 5", "col 6", "row 4 follows", "col 1",
                                            "row 9", "col 1"}));
}

}  // namespace
