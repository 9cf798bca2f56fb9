// Worksheet text read as an XML parser reads it: the first fault (byte and
// cause), and the plain spelling the byte-level readers read.
#include <gtest/gtest.h>

#include <string>

#include "ooxml/plainxml.h"
#include "ooxml/closure.h"
#include "ooxml/sheettext.h"

namespace {

using namespace movir::ooxml;

const std::string kHead = "<worksheet><sheetData>";
const std::string kTail = "</sheetData></worksheet>";

std::string part(const std::string& rows) { return kHead + rows + kTail; }

// The part's fault as "at N: cause", or "" for none.
std::string fault_of(const std::string& text) {
  const auto f = sheettext::part_fault(text);
  return f ? "at " + std::to_string(f->at) + ": " + f->what : "";
}

struct Spelling {
  const char* rows;   // as written
  const char* plain;  // as the byte-level readers read it
};

class PlainSpelling : public ::testing::TestWithParam<Spelling> {};

TEST_P(PlainSpelling, RespellsWellFormedText) {
  const std::string text = part(GetParam().rows);
  ASSERT_EQ(fault_of(text), "");
  auto plain = sheettext::plain_part(text);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->view(), part(GetParam().plain));
  // The plain spelling is its own plain spelling, and costs no copy.
  auto again = sheettext::plain_part(std::string(plain->view()));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->changed());
}

INSTANTIATE_TEST_SUITE_P(
    Sheet, PlainSpelling,
    ::testing::Values(
        Spelling{R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"},
        Spelling{"<row r='1'><c r='B3' t='inlineStr'><is><t>x</t></is></c></row>",
                 R"(<row r="1"><c r="B3" t="inlineStr"><is><t>x</t></is></c></row>)"},
        Spelling{"<row  r = \"1\"\n><c\tr=\"A1\" /></row >", R"(<row r="1"><c r="A1"/></row>)"},
        Spelling{R"(<row r="1"><c foo="a>b" r="B3" t="s"><v>1</v></c ></row>)",
                 R"(<row r="1"><c foo="a&gt;b" r="B3" t="s"><v>1</v></c></row>)"},
        Spelling{"<row r=\"1\"><c r=\"A1\" x='say \"hi\"'/></row>", R"(<row r="1"><c r="A1" x="say &quot;hi&quot;"/></row>)"},
        Spelling{R"(<row r="1"><c r="A1"><v>&#50;.0</v></c><c r="&#x42;1"><v>&#x33;</v></c></row>)",
                 R"(<row r="1"><c r="A1"><v>2.0</v></c><c r="B1"><v>3</v></c></row>)"},
        Spelling{R"(<row r="1"><c r="A1" t="inlineStr"><is><t><![CDATA[a<b&c]]></t></is></c></row>)",
                 R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a&lt;b&amp;c</t></is></c></row>)"},
        // References to the escapes stay escaped; to a control character as written.
        Spelling{R"(<row r="1"><c r="A1" t="str"><v>&#38;&#60;&#13;&amp;</v></c></row>)",
                 R"(<row r="1"><c r="A1" t="str"><v>&amp;&lt;&#13;&amp;</v></c></row>)"},
        // Comments and instructions in the cell data are dropped; text keeps an unknown entity.
        Spelling{R"(<row r="1"><!-- x --><c r="A1"><v>1<?pi x?>2</v></c></row><!--y--><row r="2"/>)",
                 R"(<row r="1"><c r="A1"><v>12</v></c></row><row r="2"/>)"},
        Spelling{R"(<row r="1"><c r="A1" t="inlineStr"><is><t>&bogus; &#0;</t></is></c></row>)",
                 R"(<row r="1"><c r="A1" t="inlineStr"><is><t>&bogus; &#0;</t></is></c></row>)"},
        Spelling{"<row r=\"1\"><c r=\"A1\" x=\"a\tb\r\nc\"/></row>", R"(<row r="1"><c r="A1" x="a b c"/></row>)"},
        // A character XML forbids is kept in a text, as a reader keeps it.
        Spelling{"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a\x16b</t></is></c></row>",
                 "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a\x16b</t></is></c></row>"}));

struct Damage {
  const char* rows;
  const char* fault;  // "at N: cause", N counted from the start of the rows
};

class Faults : public ::testing::TestWithParam<Damage> {};

TEST_P(Faults, FirstFaultOfThePartAndOfItsCellData) {
  const std::string rows = GetParam().rows;
  const std::string text = part(rows);
  const std::string want = GetParam().fault;
  const std::size_t colon = want.find(':');
  const std::size_t at = std::stoul(want.substr(3, colon - 3));
  const std::string expected = "at " + std::to_string(at + kHead.size()) + want.substr(colon);
  EXPECT_EQ(fault_of(text), expected);
  EXPECT_FALSE(sheettext::plain_part(text).ok());
  // The cell data alone, as a piece, gives the same byte and cause.
  const auto f = sheettext::cell_data_fault(text, kHead.size(), kHead.size() + rows.size());
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ("at " + std::to_string(f->at) + ": " + f->what, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sheet, Faults,
    ::testing::Values(
        Damage{R"(<row r="1"><c r="A1"><v>7&bogus;</v></c></row>)", "at 25: &bogus; is undefined"},
        Damage{R"(<row r="1"><c r="A1"><v>&#0;</v></c></row>)", "at 24: &#0; is not a character"},
        Damage{R"(<row r="1"><c r="A1"><v>&#xFFFFFFFF;</v></c></row>)", "at 24: &#xFFFFFFFF; is not a character"},
        // As a reference to it is, a forbidden character standing in a number is refused.
        Damage{"<row r=\"1\"><c r=\"A1\"><v>2\x16</v></c></row>", "at 25: U+0016 is not a character"},
        Damage{"<row r=\"1\"><c r=\"A1\" t=\"b\"><v><![CDATA[1\x01]]></v></c></row>", "at 40: U+0001 is not a character"},
        Damage{R"(<row r="1"><c r="A1"><v>6.0<</v></c></row>)", "at 27: markup inside <v>"},
        Damage{R"(<row r="1"><c r="A1"><v>8008.963<c r35189</v></c></row>)", "at 32: markup inside <v>"},
        Damage{R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a<b/></t></is></c></row>)", "at 43: markup inside <t>"},
        // A lost </c>: the next cell opens inside the last.
        Damage{R"(<row r="1"><c r="A1"><v>1</v><c r="B1"><v>2</v></c></row>)", "at 29: <c> is not closed"},
        // A row closed with a cell of it open: the cell runs on to the next row.
        Damage{R"(<row r="1"><c r="A1"><v>1</v></row><row r="2"/>)", "at 35: <c> is not closed"},
        Damage{R"(<row r="1"><c r="A1"><v>1</v></f></c></row>)", "at 29: <c> is not closed"},
        Damage{R"(<row r="1"><c r="A1"><v>1</v></c><row r="2"/>)", "at 33: <row> is not closed"},
        Damage{R"(<row r="1"><c r="A1 t="s"><v>1</v></c></row>)", "at 23: <c> has a malformed attribute"},
        Damage{R"(<row r="1"><c r="A1" r="B1"/></row>)", "at 21: <c> has a malformed attribute"},
        Damage{R"(<row r="1"><c r="A<1"/></row>)", "at 18: <c> has a malformed attribute"},
        Damage{R"(<row r="1"><c r='A1"/></row>)", "at 22: <c> has a malformed attribute"},
        Damage{R"(<row r="1"><c r="A1"<v>1</v></c></row>)", "at 20: <c> is not closed"},
        Damage{R"(<row r="1"><c r="A1"><v>1</v></c x></row>)", "at 29: </c is not closed by '>'"},
        Damage{R"(<row r="1"/>x<row r="2"/>)", "at 12: text outside a row"},
        Damage{R"(<row r="1"/><c r="A2"/>)", "at 12: <c> outside a row"},
        Damage{R"(<row r="1"/></row>)", "at 12: </row> outside a row"},
        // A row start set aside is refused naming what holds it, wherever that stands.
        Damage{R"(<row r="1"><!-- <row r="2"/> --></row>)", "at 16: <row> inside a comment"},
        Damage{R"(<row r="1"><c r="A1" t="inlineStr"><is><t><![CDATA[<row r="2">]]></t></is></c></row>)",
               "at 51: <row> inside a CDATA section"},
        Damage{R"(<row r="1"><c r="A1"><v>1<?pi <row r="2"/>?></v></c></row>)", "at 30: <row> inside a processing instruction"},
        // A row past the sheet's last row is refused at its start, however its number is written.
        Damage{R"(<row r="1"/><row r="1048577"><c r="A1048577"><v>1</v></c></row>)",
               "at 12: row number 1048577 exceeds the sheet limit of 1048576"},
        Damage{R"(<row r="1"/><row r=' +0099999999999999999999 '/>)",
               "at 12: row number 99999999999999999999 exceeds the sheet limit of 1048576"},
        // A declaration may only open the document: between rows or in a cell it is refused.
        Damage{R"(<row r="1"/><?xml version="1.0"?><row r="2"/>)", "at 12: the XML declaration is not at the start"},
        Damage{R"(<row r="1"><c r="A1"><v>1<?XML version="1.0"?></v></c></row>)",
               "at 25: the XML declaration is not at the start"},
        Damage{R"(<row r="1"><c r="A1" x="&bogus;"/></row>)", "at 24: &bogus; is undefined"}));

TEST(SheetTextPart, PrologAndRootAreChecked) {
  const std::string decl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
  EXPECT_EQ(fault_of(decl + "\n" + part("<row/>")), "");
  // A declaration cut short takes in the root's start tag.
  EXPECT_EQ(fault_of(R"(<?xml version="1.0" encoding="UTF-8")" "\n" + part("<row/>")),
            "at 37: the XML declaration is not closed");
  // Markup after the root is refused, as a parser refuses it, and so are
  // rows after the cell data, which would be lost.
  EXPECT_EQ(fault_of(part("<row/>") + "<row/>"), "at 52: markup after the root element");
  EXPECT_EQ(fault_of(part("<row/>") + "<!-- kept -->\n"), "");
  EXPECT_EQ(fault_of(kHead + "<row/></sheetData><row/></sheetData></worksheet>"),
            "at 40: <row> after </sheetData>");
  EXPECT_EQ(fault_of(kHead + "<row/></sheetData></sheetData></worksheet>"), "at 40: <sheetData> is closed twice");
  const auto cut = sheettext::part_fault(kHead + "<row>");
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->cut);
  EXPECT_EQ(cut->what, "<row> is not closed");
}

TEST(SheetTextPart, DeclarationCutShortAndUtf16HaveOneCauseEach) {
  const struct {
    std::string text;
    std::string fault;
  } cases[] = {
      {"<?xm", "at 4: the XML declaration is not closed"},
      {"<?xm" + part("<row/>"), "at 4: the XML declaration is not closed"},
      {"<?" + part("<row/>"), "at 2: the XML declaration is not closed"},
      {"\xEF\xBB\xBF<?x", "at 6: the XML declaration is not closed"},
      {std::string("\xFF\xFE<\0w\0/\0>\0", 10), "at 0: UTF-16 text is not read"},
      {std::string("\0<\0w\0/\0>", 8), "at 0: UTF-16 text is not read"},
      // Instructions of other names are no declarations.
      {"<?xml-stylesheet href=\"s\"?>" + part("<row/>"), ""},
      {"<?xm ?>" + part("<row/>"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
    const auto root = read_root_tag(c.text);
    EXPECT_EQ(root ? "" : "at " + std::to_string(root.error().at) + ": " + root.error().what, c.fault) << c.text;
  }
  EXPECT_TRUE(sheettext::part_fault("<?xm")->cut);
}

TEST(SheetTextPart, WhatStandsBeforeTheFirstRowIsPassedOver) {
  // The readers pass over text and elements before the first row; between
  // two rows they stand nowhere.
  const std::string rows = "\n text <c r=\"A9\"><v>9</v></c><![CDATA[<x>]]><?pi?><row r=\"1\"/>";
  const std::string text = part(rows);
  auto whole = sheettext::plain_part(text);
  ASSERT_TRUE(whole.ok()) << whole.error().what;
  EXPECT_EQ(whole->view(), part("\n text <c r=\"A9\"><v>9</v></c>&lt;x&gt;<row r=\"1\"/>"));
  // A piece read from the cell data's start reads it so; one from a row
  // start refuses it.
  auto first = sheettext::plain_cell_data(text, kHead.size(), kHead.size() + rows.size(), nullptr,
                                          sheettext::Controls::Kept, sheettext::Start::CellData);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(std::string(first->view()), std::string(whole->view().substr(kHead.size(), first->view().size())));
  const auto later = sheettext::cell_data_fault(text, kHead.size(), kHead.size() + rows.size());
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->what, "text outside a row");
  // A row inside what stands before the first is where pieces are cut.
  EXPECT_EQ(fault_of(part("<x><row r=\"1\"/></x>")), "at " + std::to_string(kHead.size() + 3) + ": <x> is not closed");
  EXPECT_EQ(fault_of(part("<!-- <row r=\"1\"/> --><row r=\"2\"/>")),
            "at " + std::to_string(kHead.size() + 5) + ": <row> inside a comment");
}

TEST(SheetTextPart, ForbiddenCharacterInATextIsKeptRefusedOrEscaped) {
  const std::string text = part("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a\x16\tb\x01<![CDATA[\x1F]]></t></is></c></row>");
  auto kept = sheettext::plain_part(text);
  ASSERT_TRUE(kept.ok());
  EXPECT_NE(kept->view().find("a\x16\tb\x01\x1F</t>"), std::string_view::npos);
  // A parser refuses it: so does the reading that reports what a parser refuses.
  auto parsed = sheettext::plain_part(text, sheettext::References::AsParsed);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().at, text.find('\x16'));
  EXPECT_EQ(parsed.error().what, "U+0016 is not a character");
  // Written as the writer writes it, the part is well-formed; a tab stays.
  auto escaped = sheettext::plain_part(text, sheettext::References::AsRead, sheettext::Controls::Escaped);
  ASSERT_TRUE(escaped.ok());
  EXPECT_NE(escaped->view().find("<t>a_x0016_\tb_x0001__x001F_</t>"), std::string_view::npos);
  EXPECT_TRUE(sheettext::plain_part(escaped->view(), sheettext::References::AsParsed).ok());
}

// Where the cell data lies, as a parser places it: a "<sheetData" inside a
// comment, an instruction or a section is none.
TEST(SheetTextCellData, TextCutBeforeItIsAFault) {
  // A head that ends inside a comment holding the start tag: not the cell data.
  auto start = sheettext::cell_data_start("<worksheet><!-- <sheetData>");
  ASSERT_FALSE(start.ok());
  EXPECT_TRUE(start.error().cut);
}

TEST(SheetTextPiece, RowStartInsideAnythingIsRefusedWhereverThePieceEnds) {
  // Pieces are cut at row starts: a piece that ends inside a tag, a value or a
  // comment at a row start gives the fault the whole text gives there.
  const std::string rows = R"(<row r="1"><c r="A1" x="<row r="2"><c/></row>)";
  const std::string text = part(rows);
  const std::size_t row2 = text.find("<row r=\"2\"");
  const auto whole = sheettext::cell_data_fault(text, kHead.size(), kHead.size() + rows.size());
  const auto first = sheettext::cell_data_fault(text, kHead.size(), row2);
  ASSERT_TRUE(whole && first);
  EXPECT_EQ(whole->at, row2);
  EXPECT_EQ(first->at, row2);
  EXPECT_EQ(whole->what, first->what);
}

TEST(SheetTextPiece, PlainPieceIsNotCopied) {
  const std::string text = part(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  auto plain = sheettext::plain_cell_data(text, kHead.size(), text.size() - kTail.size());
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->changed());
  EXPECT_EQ(plain->view().data(), text.data() + kHead.size());
}

// Elements of the part's own namespace under a prefix read as the same
// elements unprefixed, wherever the prefix is declared; another namespace's
// elements keep their prefix.
struct Prefixed {
  const char* text;
  const char* plain;
};

class PrefixedSpelling : public ::testing::TestWithParam<Prefixed> {};

TEST_P(PrefixedSpelling, OwnNamespaceIsWrittenUnprefixed) {
  auto plain = sheettext::plain_part(GetParam().text);
  ASSERT_TRUE(plain.ok()) << plain.error().what;
  EXPECT_EQ(plain->view(), GetParam().plain);
}

#define M "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
INSTANTIATE_TEST_SUITE_P(
    Sheet, PrefixedSpelling,
    ::testing::Values(
        // Declared on the root, used on some cells only.
        Prefixed{R"(<worksheet xmlns=")" M R"(" xmlns:x=")" M R"("><sheetData><row r="1"><x:c r="A1"><x:v>1</x:v></x:c><c r="B1"/></row></sheetData></worksheet>)",
                 R"(<worksheet xmlns=")" M R"(" xmlns:x=")" M R"("><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1"/></row></sheetData></worksheet>)"},
        // Declared on the row itself, or on the row for its cells.
        Prefixed{R"(<worksheet xmlns=")" M R"("><sheetData><y:row xmlns:y=")" M R"(" r="1"><y:c r="A1"/></y:row></sheetData></worksheet>)",
                 R"(<worksheet xmlns=")" M R"("><sheetData><row xmlns:y=")" M R"(" r="1"><c r="A1"/></row></sheetData></worksheet>)"},
        // A declaration holds only inside its element; another namespace keeps its prefix.
        Prefixed{R"(<worksheet xmlns=")" M R"("><sheetData><row r="1"><y:c xmlns:y=")" M R"(" r="A1"/></row><row r="2" xmlns:y="urn:other"><y:c r="A2"/></row></sheetData></worksheet>)",
                 R"(<worksheet xmlns=")" M R"("><sheetData><row r="1"><c xmlns:y=")" M R"(" r="A1"/></row><row r="2" xmlns:y="urn:other"><y:c r="A2"/></row></sheetData></worksheet>)"},
        // Without a default namespace, an unprefixed name would leave the
        // namespace: the prefix stays.
        Prefixed{R"(<x:worksheet xmlns:x=")" M R"("><x:sheetData><x:row r="1"/></x:sheetData></x:worksheet>)",
                 R"(<x:worksheet xmlns:x=")" M R"("><x:sheetData><x:row r="1"/></x:sheetData></x:worksheet>)"}));

TEST(SheetTextPiece, PieceTakesTheDeclarationsAroundIt) {
  const std::string head = R"(<worksheet xmlns=")" M R"(" xmlns:x=")" M R"("><sheetData>)";
  const std::string rows = R"(<row r="1"><x:c r="A1"><x:v>1</x:v></x:c></row>)";
  const std::string text = head + rows + kTail;
  const auto scope = sheettext::cell_data_namespaces(text);
  EXPECT_EQ(scope.main, M);
  auto plain = sheettext::plain_cell_data(text, head.size(), head.size() + rows.size(), &scope);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->view(), R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  // Without them the prefix is unknown there, and kept.
  auto alone = sheettext::plain_cell_data(text, head.size(), head.size() + rows.size());
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(alone->view(), rows);
}

// Parts other than worksheets: the same spelling rules, no rows, and
// comments and instructions dropped wherever they stand.
class OtherPart : public ::testing::TestWithParam<Prefixed> {};

TEST_P(OtherPart, RespellsToThePlainSpelling) {
  auto plain = plainxml::plain_xml(GetParam().text);
  ASSERT_TRUE(plain.ok()) << plain.error().what;
  EXPECT_EQ(plain->view(), GetParam().plain);
}

#define PKG "http://schemas.openxmlformats.org/package/2006/relationships"
INSTANTIATE_TEST_SUITE_P(
    Parts, OtherPart,
    ::testing::Values(
        Prefixed{R"(<?xml version="1.0"?><sst xmlns=")" M R"(" count='1'><si><t>a</t ></si ><!-- <si><t>b</t></si> --></sst>)",
                 R"(<?xml version="1.0"?><sst xmlns=")" M R"(" count="1"><si><t>a</t></si></sst>)"},
        Prefixed{R"(<Relationships xmlns=")" PKG R"(" xmlns:ns0=")" PKG R"("><ns0:Relationship Id="rId1" Type="&#x68;ttp://x/worksheet")" "\n"
                 R"( Target="worksheets/sheet1.xml" /></Relationships>)",
                 R"(<Relationships xmlns=")" PKG R"(" xmlns:ns0=")" PKG R"("><Relationship Id="rId1" Type="http://x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
        Prefixed{R"(<workbook xmlns=")" M R"("><definedNames><definedName name="n"><![CDATA[S!$A$1&"<"]]></definedName></definedNames><?pi x?></workbook>)",
                 R"(<workbook xmlns=")" M R"("><definedNames><definedName name="n">S!$A$1&amp;"&lt;"</definedName></definedNames></workbook>)"},
        // No rows outside a worksheet: a <row> is an element like any other.
        Prefixed{R"(<x xmlns=")" M R"("><row a='1'/></x>)", R"(<x xmlns=")" M R"("><row a="1"/></x>)"}));
#undef PKG
#undef M

TEST(OtherPart, DamageIsRefusedAtItsByte) {
  const auto f = plainxml::plain_xml(R"(<sst><si><t>a</si></sst>)");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().at, 13u);  // the "<" of "</si>", which closes the open <t>
}


// Elements of another namespace in the cell data: opaque, whatever names
// they hold, but for a row start, which pieces are cut at.
#define M "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
TEST(SheetTextNamespaces, ElementsOfAnotherNamespaceAreOpaque) {
  const std::string head = R"(<worksheet xmlns=")" M R"("><sheetData>)";
  const auto sheet = [&](const std::string& rows) { return head + rows + kTail; };
  // Between rows: passed over whole, its prefix and content kept.
  const std::string between = R"(<row r="1"/><q:row xmlns:q="urn:other" r="3"><c r="A3"><v>7</v></c>text</q:row><row r="2"/>)";
  const std::string between_sheet = sheet(between);  // the plain text is a view of it
  auto plain = sheettext::plain_part(between_sheet);
  ASSERT_TRUE(plain.ok()) << plain.error().what;
  EXPECT_EQ(plain->view(), between_sheet);
  // Inside a cell: what it holds has no cell meaning (no number, no "markup inside <v>").
  const std::string inside = R"(<row r="1"><c r="B1"><q:note xmlns:q="urn:other"><v>9x<b/>&bogus;</v></q:note><v>10</v></c></row>)";
  EXPECT_EQ(fault_of(sheet(inside)), "");
  // A row start inside one is refused there, whole or cut at it.
  const std::string row_inside = R"(<row r="1"/><q:x xmlns:q="urn:other"><row r="2"/></q:x>)";
  const std::string text = sheet(row_inside);
  const std::size_t row2 = text.find("<row r=\"2\"");
  EXPECT_EQ(fault_of(text), "at " + std::to_string(row2) + ": <row> inside <q:x>");
  const auto scope = sheettext::cell_data_namespaces(head);
  const auto first = sheettext::cell_data_fault(text, head.size(), row2, &scope);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ("at " + std::to_string(first->at) + ": " + first->what, fault_of(text));
  // An element of the sheet's own namespace under another prefix is a row still.
  EXPECT_EQ(fault_of(sheet(R"(<row r="1"/><y:row xmlns:y=")" M R"(" r="2"><c r="A2"/></y:row>)")), "");
  // And the cell data is the sheet's own sheetData only.
  auto start = sheettext::cell_data_start(R"(<worksheet xmlns=")" M R"("><q:sheetData xmlns:q="urn:other"/><sheetData/></worksheet>)");
  ASSERT_TRUE(start.ok() && start->has_value());
  EXPECT_EQ((*start)->name, "sheetData");
}

TEST(SheetTextNamespaces, AnUnprefixedElementOfAnotherNamespaceGetsAPrefix) {
  // Written unprefixed under its own default namespace, it would read as the
  // sheet's own to a byte search: it is written under a prefix of the walk's,
  // one the text does not bind there.
  const std::string head = R"(<worksheet xmlns=")" M R"(" xmlns:ns0="urn:taken"><sheetData>)";
  const std::string rows = R"(<row r="1"/><row xmlns="urn:other" r="2"><c r="A2"><ns0:x/></c><c/></row><row r="3"/>)";
  auto plain = sheettext::plain_part(head + rows + kTail);
  ASSERT_TRUE(plain.ok()) << plain.error().what;
  EXPECT_EQ(plain->view(), head +
                               R"(<row r="1"/><ns1:row xmlns="urn:other" r="2" xmlns:ns1="urn:other"><ns1:c r="A2"><ns0:x/></ns1:c><ns1:c/></ns1:row><row r="3"/>)" +
                               kTail);
  // The plain spelling is its own.
  auto again = sheettext::plain_part(std::string(plain->view()));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->changed());
}

TEST(SheetTextNamespaces, DroppedPrefixesTouchNoSectionCommentOrValue) {
  const std::string part = R"(<x:worksheet xmlns:x=")" M R"("><x:sheetPr codeName="&lt;x:c&gt;"/><!-- <x:row/> --><x:sheetData>)"
                           R"(<x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t><![CDATA[a<x:b>]]></x:t></x:is></x:c></x:row>)"
                           R"(</x:sheetData></x:worksheet>)";
  // The sound spelling keeps them: without a default namespace, an
  // unprefixed name would leave the namespace.
  auto sound = sheettext::plain_part(part);
  ASSERT_TRUE(sound.ok());
  EXPECT_NE(sound->view().find("<x:sheetData>"), std::string_view::npos);
  auto dropped = sheettext::plain_part(part, sheettext::References::AsRead, sheettext::Controls::Kept,
                                       sheettext::Prefixes::Dropped);
  ASSERT_TRUE(dropped.ok());
  EXPECT_EQ(dropped->view(), R"(<worksheet xmlns:x=")" M R"("><sheetPr codeName="&lt;x:c&gt;"/><!-- <x:row/> --><sheetData>)"
                             R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a&lt;x:b&gt;</t></is></c></row>)"
                             R"(</sheetData></worksheet>)");
  EXPECT_EQ(plainxml::spreadsheetml_unprefixed(part), std::optional<std::string>(dropped->view()));
  // Where the root's prefix names another namespace, a reader takes every
  // prefix of the part's own off; a save, which puts the root's prefix back,
  // cannot write such an element unprefixed, and the editor refuses it. A
  // default namespace declared is left out, every unprefixed element being
  // the part's own.
  const std::string rebound_part =
      R"(<x:worksheet xmlns:x=")" M R"(" xmlns=")" M R"("><foo xmlns:x="urn:o"><c/><x:d/></foo></x:worksheet>)";
  auto rebound = sheettext::plain_part(rebound_part, sheettext::References::AsRead, sheettext::Controls::Kept,
                                       sheettext::Prefixes::Dropped);
  ASSERT_TRUE(rebound.ok());
  EXPECT_EQ(rebound->view(), R"(<worksheet xmlns:x=")" M R"("><foo xmlns:x="urn:o"><c/><x:d/></foo></worksheet>)");
  auto saved = sheettext::plain_part(rebound_part, sheettext::References::AsRead, sheettext::Controls::Escaped,
                                     sheettext::Prefixes::Dropped);
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().unsaveable);
  EXPECT_EQ(saved.error().at, rebound_part.find("<foo"));
  // A part under no prefix costs no walk; one the walk refuses is left as stored.
  EXPECT_EQ(plainxml::spreadsheetml_unprefixed(R"(<worksheet xmlns=")" M R"("/>)"), std::nullopt);
  EXPECT_EQ(plainxml::spreadsheetml_unprefixed(R"(<x:worksheet xmlns:x=")" M R"("><x:sheetData>)"), std::nullopt);
}
#undef M

// Text a parser refuses that the readers read on: refused by the reading
// that refuses what a parser refuses, kept by the readers' reading, and
// written by the editor's so that a parser takes it and reads back the same.
struct Refusal {
  const char* rows;
  const char* parsed;   // "at N: cause", N counted from the start of the rows
  const char* escaped;  // the rows as the editor writes them
};

class RefusedText : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedText, RefusedKeptOrMended) {
  const std::string text = part(GetParam().rows);
  auto kept = sheettext::plain_part(text);
  ASSERT_TRUE(kept.ok()) << kept.error().what;
  auto parsed = sheettext::plain_part(text, sheettext::References::AsParsed);
  ASSERT_FALSE(parsed.ok());
  const std::string want = GetParam().parsed;
  const std::size_t colon = want.find(':');
  EXPECT_EQ("at " + std::to_string(parsed.error().at) + ": " + parsed.error().what,
            "at " + std::to_string(std::stoul(want.substr(3, colon - 3)) + kHead.size()) + want.substr(colon));
  auto escaped = sheettext::plain_part(text, sheettext::References::AsRead, sheettext::Controls::Escaped);
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped->view(), part(GetParam().escaped));
  auto again = sheettext::plain_part(escaped->view(), sheettext::References::AsParsed);
  EXPECT_TRUE(again.ok()) << again.error().what;
}

INSTANTIATE_TEST_SUITE_P(
    Sheet, RefusedText,
    ::testing::Values(
        Refusal{"<row r=\"1\"><c r=\"A1\" foo=\"a\x03\"><v>1</v></c></row>", "at 27: U+0003 is not a character",
                R"(<row r="1"><c r="A1"><v>1</v></c></row>)"},
        Refusal{"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a]]>b</t></is></c></row>",
                "at 43: ]]> inside a text", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a]]&gt;b</t></is></c></row>)"},
        Refusal{"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a\xEF\xBF\xBE&#1;&bogus;</t></is></c></row>",
                "at 43: U+FFFE is not a character",
                R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a_xFFFE__x0001_&amp;bogus;</t></is></c></row>)"},
        Refusal{"<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><!-- \x01 --><row r=\"2\"/>",
                "at 44: U+0001 is not a character", R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"/>)"}));

TEST(SheetTextEscaped, DroppedAttributesAreReported) {
  const std::string text = part("<row r=\"1\"><c r=\"A1\" q:n=\"\x02\" xmlns:q=\"urn:q\"/><c r=\"B1\" foo=\"\x03\"/></row>");
  auto escaped = sheettext::plain_part(text, sheettext::References::AsRead, sheettext::Controls::Escaped);
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped->view(), part(R"(<row r="1"><c r="A1" xmlns:q="urn:q"/><c r="B1"/></row>)"));
  EXPECT_EQ(escaped->dropped(), (std::vector<xmlwalk::DroppedAttribute>{{"c", "q:n"}, {"c", "foo"}}));
  // Outside a worksheet an attribute holding one by reference goes too; in a
  // worksheet that is refused as the readers refuse it.
  auto other = plainxml::plain_xml(R"(<sst><si><t a="&#3;" b="1">x</t></si></sst>)", sheettext::References::AsRead,
                                    sheettext::Controls::Escaped);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->view(), R"(<sst><si><t b="1">x</t></si></sst>)");
  EXPECT_FALSE(sheettext::plain_part(part(R"(<row r="1"><c r="A1" foo="&#3;"/></row>)"), sheettext::References::AsRead,
                                     sheettext::Controls::Escaped)
                   .ok());
}

TEST(SheetTextParsed, OtherPartsAreCheckedAsAParserReadsThem) {
  EXPECT_FALSE(plainxml::xml_fault(R"(<sst><si><t>a</t></si></sst><!-- after -->)").has_value());
  const struct {
    std::string text;
    std::string fault;
  } cases[] = {
      {"<sst><si><t>a\x01</t></si></sst>", "at 13: U+0001 is not a character"},
      {"<sst count=\"\x1f\"/>", "at 12: U+001F is not a character"},
      {"<sst><si><t>&bogus;</t></si></sst>", "at 12: &bogus; is undefined"},
      {"<sst/><x/>", "at 6: markup after the root element"},
      {"<sst><x:/></sst>", "at 5: <x:> is not a valid name"},
      {"<sst><a:b:c/></sst>", "at 5: <a:b:c> is not a valid name"},
  };
  for (const auto& c : cases) {
    const auto f = plainxml::xml_fault(c.text);
    EXPECT_EQ(f ? "at " + std::to_string(f->at) + ": " + f->what : "", c.fault) << c.text;
    // The readers' reading reads on.
    EXPECT_TRUE(plainxml::plain_xml(c.text).ok() || c.fault.find("name") != std::string::npos) << c.text;
  }
}

// The text around the cell data, as every reader of a sheet's features reads
// it: the sheet's own elements unprefixed whatever the file writes, comments
// left out, the cell data's content never spelled.
TEST(SheetTextAround, HeadAndTailInThePlainSpelling) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string xm = "http://schemas.microsoft.com/office/excel/2006/main";
  const std::string rows = R"(<row r="1"><c r="A1"><v>1</v></c></row>)";
  const struct {
    std::string text;
    std::string head, tail;
  } cases[] = {
      {"<worksheet xmlns=\"" + ns + "\"><cols><col min='1' max='2'/></cols><sheetData>" + rows +
           "</sheetData><!-- <mergeCell ref=\"A1:B2\"/> --><mergeCells><mergeCell ref=\"C1:D2\"/></mergeCells></worksheet>",
       R"(<worksheet><cols><col min="1" max="2"/></cols>)",
       R"(</sheetData><mergeCells><mergeCell ref="C1:D2"/></mergeCells></worksheet>)"},
      // Wholly under a prefix, and under prefixes declared below the root.
      {"<x:worksheet xmlns:x=\"" + ns + "\"><x:sheetData><x:row r=\"1\"/></x:sheetData><x:mergeCells>"
           "<x:mergeCell ref=\"A1:B2\"/></x:mergeCells></x:worksheet>",
       "<worksheet xmlns:x=\"" + ns + "\">", R"(</sheetData><mergeCells><mergeCell ref="A1:B2"/></mergeCells></worksheet>)"},
      {"<worksheet xmlns=\"" + ns + "\"><y:sheetData xmlns:y=\"" + ns + "\"/><y:mergeCells xmlns:y=\"" + ns +
           "\"><y:mergeCell ref=\"A1:B2\"/></y:mergeCells></worksheet>",
       "<worksheet>", "<mergeCells xmlns:y=\"" + ns + "\"><mergeCell ref=\"A1:B2\"/></mergeCells></worksheet>"},
      // A macro sheet: its root in Excel's namespace, the rest in the default one.
      {"<xm:macrosheet xmlns=\"" + ns + "\" xmlns:xm=\"" + xm + "\"><sheetData>" + rows +
           "</sheetData><mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells></xm:macrosheet>",
       "<xm:macrosheet xmlns:xm=\"" + xm + "\">",
       R"(</sheetData><mergeCells><mergeCell ref="A1:B2"/></mergeCells></xm:macrosheet>)"},
      // An element of another namespace under the default one is none of the sheet's.
      {"<worksheet xmlns=\"" + ns + "\"><sheetData/><ext xmlns=\"urn:o\"><mergeCell ref=\"A1\"/></ext></worksheet>",
       "<worksheet>", "<ns0:ext xmlns:ns0=\"urn:o\"><ns0:mergeCell ref=\"A1\"/></ns0:ext></worksheet>"},
      // No cell data: all of it is the head.
      {"<worksheet xmlns=\"" + ns + "\"><sheetPr codeName='S'/></worksheet>", R"(<worksheet><sheetPr codeName="S"/></worksheet>)",
       ""},
      // An end tag of the cell data's name by bytes inside an element of
      // another namespace is not where the cell data ends.
      {"<worksheet xmlns=\"" + ns + "\"><sheetData><q:note xmlns:q=\"urn:q\"><sheetData></sheetData></q:note>" + rows +
           "</sheetData><mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells></worksheet>",
       "<worksheet>", R"(</sheetData><mergeCells><mergeCell ref="A1:B2"/></mergeCells></worksheet>)"},
  };
  for (const auto& c : cases) {
    auto around = sheettext::plain_around(c.text);
    ASSERT_TRUE(around.ok()) << c.text << ": " << around.error().what;
    EXPECT_EQ(around->head(), c.head) << c.text;
    EXPECT_EQ(around->tail(), c.tail) << c.text;
    // Given the cell data's end as the walk of its rows finds it.
    const std::size_t end = c.text.rfind("</sheetData>") == std::string::npos ? std::string::npos
                                                                             : c.text.rfind("</sheetData>");
    auto given = sheettext::plain_around(c.text, end);
    ASSERT_TRUE(given.ok()) << c.text;
    EXPECT_EQ(given->tail(), c.tail) << c.text;
  }
}

TEST(SheetTextAround, FaultsAroundTheCellDataAreThePartsAndItsContentIsNotWalked) {
  const std::string head = "<worksheet><sheetData>";
  // Damage inside the cell data is the walk of its rows' to find.
  const std::string inside = head + "<row r='1'><c r='A1'><v>1</w></c></row></sheetData><cols/></worksheet>";
  auto around = sheettext::plain_around(inside, inside.find("</sheetData>"));
  ASSERT_TRUE(around.ok());
  EXPECT_EQ(around->tail(), "</sheetData><cols/></worksheet>");
  // Damage after it is refused at its byte, as the whole part's walk refuses it.
  const std::string after = head + "</sheetData><mergeCells><mergeCell ref='A1'></mergeCells></worksheet>";
  auto refused = sheettext::plain_around(after, after.find("</sheetData>"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().at, sheettext::part_fault(after)->at);
  EXPECT_EQ(refused.error().what, sheettext::part_fault(after)->what);
  EXPECT_EQ(sheettext::around_fault(after, after.find("</sheetData>"))->at, refused.error().at);
}

// A walk that looks for a fault alone reads the plainest spelling after the
// cell data its own quicker way: it finds what the walk that spells the text
// finds, at the same byte and for the same cause, wherever the first
// spelling it does not read stands among a long list of plain elements.
TEST(SheetTextAround, AFaultAmongPlainElementsAfterTheCellDataIsFoundAsTheWholeWalkFindsIt) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  std::string half, rest;
  for (int r = 1; r <= 200; ++r)
    (r <= 100 ? half : rest) += "<mergeCell ref=\"A" + std::to_string(r) + ":B" + std::to_string(r) + "\"/>";
  const std::string head = "<worksheet xmlns=\"" + ns + "\" xmlns:r=\"urn:r\"><sheetData><row r=\"1\"/></sheetData>";
  // Between the two halves of the list, or in place of its end.
  const std::string middles[] = {
      "",
      "<mergeCell ref='C1:D1' />",
      "<mergeCell\tref=\"C1\"\n/>",
      "<x a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" f=\"6\" g=\"7\" h=\"8\" i=\"9\"/>",
      "<extLst><ext uri=\"u\"><x14:a xmlns:x14=\"urn:x14\"/></ext></extLst>",
      "<hyperlink r:id=\"rId1\" ref=\"A1\"/>",
      "<!-- a note --><?pi x?>",
      "<v>1 &amp; &bogus; 2</v>",
      "<mergeCell ref=\"A&amp;1\"/>",
      "<a><b><c>text</c></b></a >",
      "<a xmlns=\"urn:o\"><b/></a>",
      // Right under the root.
      "</mergeCells><sheetData><row r=\"5\"><c r=\"A5\"><v>1</w></c></row></sheetData><mergeCells>",
      "</mergeCells><row r=\"2\"/><mergeCells>",
      "</mergeCells><sheetData>text</sheetData><mergeCells>",
      "</mergeCells><cols/></sheetData><mergeCells>",
      // Damaged:
      "<mergeCell ref=\"C1:D1\" ref=\"E1\"/>",
      "<mergeCell ref=\"C1\"ref=\"E1\"/>",
      "<mergeCell ref=\"C1<\"/>",
      "<mergeCell ref=\"C1&bogus;\"/>",
      "<mergeCell ref=\"C1& r=\"y\"/>",
      "<mergeCell ref=\"C1< r=\"y\"/>",
      "<mergeCell ref=\"C1\" /",
      "<mergeCell ref=C1/>",
      "<a><b></a></b>",
      "<q:bogus/>",
      "<mergeCell q:ref=\"A1\"/>",
      "<row r=\"2\"/>",
      "<sheetData/>",
      "</sheetData>",
      "<a></a></worksheet><b/>",
      "text & more",
      "<mergeCell ref=\"\xFF\"/>",
      "<a/",
  };
  for (const std::string& middle : middles)
    for (const std::string tail : {"</mergeCells></worksheet>", ""}) {
      const std::string text = head + "<mergeCells>" + half + middle + rest + tail;
      const std::size_t end = text.find("</sheetData>");
      const auto whole = sheettext::part_fault(text);
      const auto quick = sheettext::around_fault(text, end);
      const auto spelled = sheettext::plain_around(text, end);
      ASSERT_EQ(quick.has_value(), !spelled.ok()) << middle << tail;
      ASSERT_EQ(quick.has_value(), whole.has_value()) << middle << tail;
      if (!quick) continue;
      EXPECT_EQ(quick->at, spelled.error().at) << middle << tail;
      EXPECT_EQ(quick->what, spelled.error().what) << middle << tail;
      EXPECT_EQ(quick->cut, spelled.error().cut) << middle << tail;
      EXPECT_EQ(quick->at, whole->at) << middle << tail;
      EXPECT_EQ(quick->what, whole->what) << middle << tail;
    }
}

}  // namespace
