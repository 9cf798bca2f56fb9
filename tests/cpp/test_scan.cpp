/*
 * Checks the reading of worksheet XML from the smallest parts up: string interning, typed column
 * buffers, number text, row attributes, ISO dates, shared strings, start tags, and the whole sheet
 * scan built on them. Most scanner tests pass bare row markup to scan(), which wraps it in a
 * worksheet and calls scan_sheet with a number of pieces. Sheet row 1 gives the header names, so
 * data rows count from 0 at sheet row 2, and each expected row index below is the sheet row minus
 * 2. Several tests take the one-piece scan as the reference and require the same result from every
 * other cut of the same text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ooxml/markup.h"
#include "turbo/meta/rowdims.h"
#include "ooxml/sheettext.h"
#include "turbo/scan/scan.h"
#include "turbo/scan/numtext.h"
#include "turbo/scan/values.h"

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;
using State = ColumnBuffer::State;

// Ids are handed out densely from 0, and the empty string takes an id like any other text. String
// i is the bytes from offsets[i] to offsets[i + 1], so offsets holds one entry more than there are
// strings: after "", "x" and "y" it is 0, 0, 1, 2 over the bytes "xy".
TEST(Interner, NumbersInOrderOfFirstSight) {
  StringInterner in;
  EXPECT_EQ(in.size(), 0u);
  EXPECT_EQ(in.intern(""), 0u);
  EXPECT_EQ(in.intern(""), 0u);
  EXPECT_EQ(in.intern("x"), 1u);
  EXPECT_EQ(in.intern("y"), 2u);
  EXPECT_EQ(in.intern("x"), 1u);
  EXPECT_EQ(in.offsets, (std::vector<std::uint64_t>{0, 0, 1, 2}));
  EXPECT_EQ(in.bytes, "xy");
  // Survives growth of its table.
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(in.intern(std::to_string(i)), 3u + i);
  // The second pass adds nothing and must find the ids of the first. An entry lost while the table
  // grew would show here as a fresh id above 5002.
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(in.intern(std::to_string(i)), 3u + i);
}

// A column starts without a type, takes the type of its first value and turns to Mixed when a
// value of the other kind arrives. Rows skipped between pushes are filled with nulls, so an index
// into the column is a row number.
TEST(ColumnBuffer, Transitions) {
  ColumnBuffer c;
  // A null ahead of the first value leaves no trace: the state stays Empty and the size 0. The
  // later push at row 3 has to supply the nulls for rows 0 to 2 itself.
  c.push_null(0);
  EXPECT_EQ(c.state, State::Empty);
  EXPECT_EQ(c.size(), 0u);
  c.push_number(3, 7.5);
  EXPECT_EQ(c.state, State::Number);
  ASSERT_EQ(c.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(c.valid_at(i));
    // The filler is NaN, but the validity flag is what marks a null. A NaN that was really in the
    // sheet is valid, as the ValueTypes test shows.
    EXPECT_TRUE(std::isnan(c.numbers[i]));
  }
  EXPECT_TRUE(c.valid_at(3));
  EXPECT_EQ(c.numbers[3], 7.5);

  ColumnBuffer m;
  m.push_number(0, 1);
  m.push_number(2, 3);
  m.push_text_id(3, 9);
  // The change to Mixed rewrites what is already stored: the numbers 1 and 3 become tagged cells
  // at rows 0 and 2, and the gap at row 1 becomes a Null cell rather than a number.
  EXPECT_EQ(m.state, State::Mixed);
  ASSERT_EQ(m.cells.size(), 4u);
  EXPECT_EQ(m.cells[0].tag, MixedCell::Number);
  EXPECT_EQ(m.cells[1].tag, MixedCell::Null);
  EXPECT_EQ(m.cells[2].value, 3);
  EXPECT_EQ(m.cells[3].tag, MixedCell::Text);
  EXPECT_EQ(m.cells[3].text_id, 9u);

  // The same change from the text side: the text id 4 at row 1 must survive it, and row 0, which
  // was skipped, must come out as Null.
  ColumnBuffer t;
  t.push_text_id(1, 4);
  t.push_number(2, 5);
  ASSERT_EQ(t.state, State::Mixed);
  EXPECT_EQ(t.cells[0].tag, MixedCell::Null);
  EXPECT_EQ(t.cells[1].text_id, 4u);
  t.pad_to(1);  // never shrinks
  EXPECT_EQ(t.size(), 3u);
}

// Plain text writes a whole number without a decimal point and uses no exponent at either end of
// the scale, so 1e20 is written out with all its zeros and 1e-7 with its leading ones.
TEST(NumberText, Plain) {
  EXPECT_EQ(plain_number(1.0), "1");
  EXPECT_EQ(plain_number(2.5), "2.5");
  EXPECT_EQ(plain_number(2024), "2024");
  EXPECT_EQ(plain_number(1e20), "100000000000000000000");
  EXPECT_EQ(plain_number(1e-7), "0.0000001");
  EXPECT_EQ(plain_number(0.1), "0.1");
  EXPECT_EQ(plain_number(-12.25), "-12.25");
  EXPECT_EQ(plain_number(0.0), "0");
  EXPECT_EQ(plain_number(NAN), "NaN");
  EXPECT_EQ(plain_number(-INFINITY), "-inf");
  EXPECT_EQ(plain_number(123456.789e3), "123456789");
}

// The mixed form keeps a number recognisable as a float: a whole value gets ".0", and the sign of
// negative zero is kept. Exponents begin at 1e16 on the large side, with 1e15 still written out,
// and on the small side between 0.00001, written out, and 1e-6.
TEST(NumberText, Mixed) {
  auto mixed = [](double v) {
    std::string out;
    append_mixed_number(out, v);
    return out;
  };
  EXPECT_EQ(mixed(3.0), "3.0");
  EXPECT_EQ(mixed(12.5), "12.5");
  EXPECT_EQ(mixed(0.001), "0.001");
  EXPECT_EQ(mixed(0.00001), "0.00001");
  EXPECT_EQ(mixed(1e-6), "1e-6");
  EXPECT_EQ(mixed(1e16), "1e16");
  EXPECT_EQ(mixed(1e15), "1000000000000000.0");
  EXPECT_EQ(mixed(1.5e-7), "1.5e-7");
  EXPECT_EQ(mixed(1.234e20), "1.234e20");
  EXPECT_EQ(mixed(0.0), "0.0");
  EXPECT_EQ(mixed(-0.0), "-0.0");
  EXPECT_EQ(mixed(-2.5), "-2.5");
  EXPECT_EQ(mixed(INFINITY), "inf");
  EXPECT_EQ(mixed(-INFINITY), "-inf");
  EXPECT_EQ(mixed(NAN), "NaN");
}

// A row yields a record only if it carries something worth keeping. Here spans alone gives none,
// while hidden="0" gives one although its value is the default, so presence counts and not the
// value.
TEST(RowDims, Presence) {
  EXPECT_FALSE(parse_row_dims(R"( r="5" spans="1:3")", 5));
  auto d = parse_row_dims(R"( r="5" hidden="0")", 5);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->row, 5u);
  EXPECT_FALSE(d->hidden);
  EXPECT_FALSE(d->height);
  EXPECT_FALSE(d->style);
  // customHeight without ht still makes a record, but leaves the height unset instead of inventing
  // one.
  d = parse_row_dims(R"( r="7" customHeight="1")", 7);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->height);
  d = parse_row_dims(R"( r="2" ht="20.25" customHeight="1")", 2);
  EXPECT_EQ(d->height, 20.25);
  // Only the spellings of true count as hidden. An unknown word such as "yes" reads as not hidden,
  // yet the record exists, since the attribute is there.
  for (const char* v : {"True", "TRUE", "1"}) EXPECT_TRUE(parse_row_dims(std::string(" hidden=\"") + v + "\"", 1)->hidden);
  EXPECT_FALSE(parse_row_dims(R"( hidden="yes")", 1)->hidden);
  // With no row number passed in, a missing r and an unreadable one both end at row 1.
  EXPECT_EQ(parse_row_dims(R"( ht="15")", std::nullopt)->row, 1u);
  EXPECT_EQ(parse_row_dims(R"( r="x" ht="15")", std::nullopt)->row, 1u);
  // A level of 300 is dropped to 0 rather than cut down to a smaller number, and the row still
  // gets its record.
  d = parse_row_dims(R"( outlineLevel="300")", 3);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->outline_level, 0);
  // The attribute text may hold tabs and line ends and may end in the slash of a self-closing tag;
  // neither may hide the attributes around them.
  EXPECT_EQ(parse_row_dims("\tr=\"4\"\n\ts=\"3\" ht=\"12\"/", std::nullopt)->style, 3u);
}

TEST(IsoDates, Serials) {
  // Hand-checked against the 1900 and 1904 date systems.
  EXPECT_EQ(iso_date_serial("1900-01-01", false), 1.0);
  // Serial 60 belongs to 29 February 1900, a day the 1900 date system counts although it did not
  // exist. That is why 28 February is 59 and 1 March is 61, and why day counts from March 1900 on
  // are one higher than the calendar gives.
  EXPECT_EQ(iso_date_serial("1900-02-28", false), 59.0);
  EXPECT_EQ(iso_date_serial("1900-03-01", false), 61.0);
  EXPECT_EQ(iso_date_serial("2024-01-01", false), 45292.0);
  EXPECT_EQ(iso_date_serial("2024-01-01T12:00:00Z", false), 45292.5);
  EXPECT_EQ(iso_date_serial("2024-01-01T06:00", false), 45292.25);
  EXPECT_EQ(iso_date_serial("1904-01-01", true), 0.0);
  // The two systems lie 1462 days apart, so the same day is 45292 in one and 43830 in the other.
  EXPECT_EQ(iso_date_serial("2024-01-01", true), 45292.0 - 1462);
  // A time without a date is the fraction of a day alone: 18 hours of 24 give 0.75, and seconds
  // may carry decimals.
  EXPECT_EQ(iso_date_serial("18:00:00", false), 0.75);
  EXPECT_EQ(iso_date_serial("00:00:01.5", false), 1.5 / 86400);
  // Each of these breaks one rule: a day before the epoch, a 29 February in a common year, month
  // 13, a one-digit month, hour 24, a blank where the T belongs, and text that is no date. The
  // result is empty instead of a guessed serial.
  for (const char* bad : {"1899-12-31", "2023-02-29", "2024-13-01", "2024-1-01", "24:00:00", "2024-01-01 12:00", "x", ""})
    EXPECT_FALSE(iso_date_serial(bad, false)) << bad;
  EXPECT_FALSE(iso_date_serial("1903-12-31", true));
}

namespace {

// Runs the rows through scan_sheet inside a minimal worksheet. The part is a local that ends with
// the call, so the returned scan must own all the text the tests read from it.
SheetScan scan(const std::string& rows, std::uint64_t chunks = 1, ScanOptions opts = {},
               const SharedStrings* sst = nullptr) {
  const std::string part = "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
  auto r = scan_sheet(part, chunks, sst, opts);
  EXPECT_TRUE(r.ok());
  // A failed scan has already been recorded by the expectation above, which does not stop the
  // test. The empty scan returned here avoids taking the value of an error.
  return r.ok() ? std::move(r).value() : SheetScan{};
}

// Copies the names into plain strings so that they can be compared with a literal list.
std::vector<std::string> texts(const std::vector<movir::SharedText>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.emplace_back(n.view());
  return out;
}

}  // namespace

TEST(SharedStrings, DecodedInPlaceIntoThePartsOwnBuffer) {
  const std::string part =
      "<?xml version=\"1.0\"?><sst count=\"4\"><si><t>a&amp;b</t></si><si/>"
      "<si><r><t>x_x0041_</t></r><rPh><t>ph</t></rPh><r><rPr><b/></rPr><t xml:space=\"preserve\"> y</t></r></si>"
      "<si><t>&#x1F600;</t></si></sst>";
  // Decoding overwrites the buffer it reads from, so the scanner also gets a way to fetch the part
  // anew. This one returns an untouched copy each time.
  const auto again = [&]() -> movir::Result<std::string, TurboError> { return part; };
  const auto sst = scan_shared_strings_in_place(part, again);
  ASSERT_TRUE(sst.ok());
  ASSERT_EQ(sst->size(), 4u);
  EXPECT_EQ(sst->get(0), "a&b");
  EXPECT_EQ(sst->get(1), "");
  // Item 2 covers three rules at once: the escape _x0041_ becomes "A", the text of both runs is
  // joined, and the phonetic text "ph" is left out. The blank before "y" stays.
  EXPECT_EQ(sst->get(2), "xA y");
  EXPECT_EQ(sst->get(3), "\xF0\x9F\x98\x80");
  // The decoded strings stand end to end with no separators, the empty item adding no bytes. The
  // entities and tags between them are gone, which is what lets the text fit into the part's own
  // buffer.
  EXPECT_EQ(sst->text, "a&bxA y\xF0\x9F\x98\x80");
  // A string past the most one text may hold refuses the part, naming it.
  const auto refused = scan_shared_strings_in_place(part, again, "xl/sharedStrings.xml", 3);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "format error: xl/sharedStrings.xml: string 2 holds 4 bytes of text, more than the 3 bytes one text may "
            "hold");
  // Cut after its last item, the part is refused though every item decoded
  // over the prolog the fault is found in.
  const std::size_t cut = part.size() - 6;
  const std::string cut_part = part.substr(0, cut);
  const auto cut_off =
      scan_shared_strings_in_place(cut_part, [&]() -> movir::Result<std::string, TurboError> { return cut_part; });
  ASSERT_FALSE(cut_off.ok());
  EXPECT_TRUE(cut_off.error().text().starts_with("format error: xl/sharedStrings.xml is cut at byte " +
                                                 std::to_string(cut) + " ("))
      << cut_off.error().text();
}

TEST(Scanner, HeaderAndFirstRow) {
  const auto sst = scan_shared_strings("<sst><si><t>name</t></si></sst>").value();
  const auto s = scan(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>b</t></is></c></row>)"
                      R"(<row r="2"><c r="A2"><v>1.5</v></c></row>)",
                      1, {}, &sst);
  EXPECT_EQ(texts(s.header_names), (std::vector<std::string>{"name", "b"}));
  ASSERT_EQ(s.columns.size(), 2u);
  EXPECT_EQ(s.columns[0].state, State::Number);
  EXPECT_EQ(std::vector<double>(s.columns[0].numbers.begin(), s.columns[0].numbers.end()), (std::vector<double>{1.5}));
  // Column B has a name but no data. It still counts as a column, and its buffer stays Empty
  // instead of taking a type from the header cell.
  EXPECT_EQ(s.columns[1].state, State::Empty);
  EXPECT_EQ(s.row_count, 1u);
  EXPECT_EQ(s.col_count, 2u);
}

TEST(Scanner, RowPlacementAndCellColumns) {
  // Sheet row 5 is data row 3, and rows 2 to 4, absent from the markup, become nulls. A cell
  // without a reference takes the column after the cell before it, and a reference may also step
  // back, as A5 does after D.
  auto s = scan(R"(<row r="1"/><row r="5"><c r="C5"><v>1</v></c><c><v>2</v></c><c r="A5"><v>3</v></c></row>)");
  EXPECT_EQ(s.row_count, 4u);
  ASSERT_EQ(s.columns.size(), 4u);
  EXPECT_EQ(s.columns[2].size(), 4u);
  EXPECT_TRUE(s.columns[2].valid_at(3));
  EXPECT_FALSE(s.columns[2].valid_at(0));
  EXPECT_EQ(s.columns[3].numbers[3], 2);  // follows C5
  EXPECT_EQ(s.columns[0].numbers[3], 3);
  // Four letters go to the running column; lower case is read.
  s = scan(R"(<row/><row><c r="b2"><v>1</v></c><c r="AAAA2"><v>2</v></c></row>)");
  EXPECT_EQ(s.columns[1].numbers[0], 1);
  EXPECT_EQ(s.columns[2].numbers[0], 2);
}

TEST(Scanner, ValueTypes) {
  const auto s = scan(
      R"(<row r="1"><c r="A1"><v>2024</v></c><c r="B1"><v>2.5</v></c><c r="C1" t="d"><v>2024-01-01</v></c></row>)"
      R"(<row r="2"><c r="A2" t="b"><v>1</v></c><c r="B2" t="e"><v>#DIV/0!</v></c><c r="C2" t="d"><v>2024-01-01</v></c>)"
      R"(<c r="D2" t="str"></c><c r="E2" t="str"/><c r="F2" t="s"><v>7</v></c><c r="G2"><v>1e3</v></c>)"
      R"(<c r="H2"><v>NaN</v></c><c r="I2"><v>1,5</v></c><c r="J2" t="n"><v>4</v></c>)"
      R"(<c r="K2" t="inlineStr"><is><r><t>a</t></r><r><t>b</t></r><rPh><t>x</t></rPh></is></c></row>)");
  // Header cells keep the text as written: the date in C1 stays "2024-01-01", while the same value
  // in C2 becomes the serial 45292. The list ends at the last header cell even though the data has
  // eleven columns.
  EXPECT_EQ(texts(s.header_names), (std::vector<std::string>{"2024", "2.5", "2024-01-01"}));
  EXPECT_EQ(s.columns[0].numbers[0], 1);
  EXPECT_EQ(s.columns[1].state, State::Text);
  // An error cell is kept twice, as ordinary text in its column and as an entry in cell_errors, so
  // that it can later be told from a string that merely looks the same.
  EXPECT_EQ(s.strings.get(s.columns[1].ids[0]), "#DIV/0!");
  ASSERT_EQ(s.cell_errors.size(), 1u);
  EXPECT_EQ(s.cell_errors[0].text, "#DIV/0!");
  EXPECT_EQ(s.columns[2].numbers[0], 45292);
  EXPECT_EQ(s.strings.get(s.columns[3].ids[0]), "");  // a str cell without value: empty text
  EXPECT_EQ(s.columns[4].state, State::Empty);         // self-closing str cell: null
  EXPECT_EQ(s.columns[5].state, State::Empty);         // shared index out of range
  EXPECT_EQ(s.columns[6].numbers[0], 1000);
  // "NaN" is read as a number and is therefore a valid cell, whereas "1,5" in the next column does
  // not parse and becomes null.
  EXPECT_TRUE(s.columns[7].valid_at(0) && std::isnan(s.columns[7].numbers[0]));
  EXPECT_EQ(s.columns[8].state, State::Empty);
  EXPECT_EQ(s.columns[9].numbers[0], 4);
  EXPECT_EQ(s.strings.get(s.columns[10].ids[0]), "ab");
}

TEST(Scanner, WhiteSpaceSeparatesNamesAndAttributes) {
  const auto s = scan("<row\n r=\"1\"><c\tr=\"A1\"\tt=\"inlineStr\"><is><t>h</t></is></c></row>\n"
                      "<row\tr=\"2\"><c\r\nr=\"B2\"\ns=\"4\"><v>5</v></c></row>",
                      1, ScanOptions{true, false, false});
  EXPECT_EQ(texts(s.header_names), (std::vector<std::string>{"h"}));
  ASSERT_EQ(s.columns.size(), 2u);
  EXPECT_EQ(s.columns[1].numbers[0], 5);
  // The list is indexed by data row, so the format 4 of B2 is entry 0.
  EXPECT_EQ(s.style_ids[1], (std::vector<std::uint32_t>{4}));
  EXPECT_TRUE(s.style_ids[0].empty());  // no format in the column: every row reads as 0
}

// A header cell in the last column and many rows of unformatted cells: the
// format lists hold entries only up to a column's last non-zero format (rows
// past the end read as 0), instead of one zero per row and column, which for a
// million rows would be 64 GB. The arrays handed on still have every row.
TEST(Scanner, UnformattedColumnsHoldNoFormatEntries) {
  std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="XFD1"><v>9</v></c></row>)";
  for (int r = 2; r <= 2001; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"" + (r == 1500 ? " s=\"3\"" : r % 2 ? " s=\"0\"" : "") +
            "><v>1</v></c><c r=\"B" + n + "\"/></row>";
  }
  for (std::uint64_t chunks : {1, 5}) {
    SheetScan s = scan(rows, chunks, ScanOptions{true, false, false});
    ASSERT_EQ(s.style_ids.size(), 16384u);
    std::uint64_t entries = 0;
    for (const auto& list : s.style_ids) entries += list.size();
    // The one non-zero format is in sheet row 1500, data row 1498, so column A needs 1499 entries.
    // The zeros written explicitly on odd rows after it must not lengthen the list, nor may the
    // joining of pieces.
    EXPECT_LE(entries, 1500u) << chunks;
    auto v = build_values_batch(std::move(s));
    ASSERT_TRUE(v.ok() && v->style_ids) << chunks;
    const auto& styles = *v->style_ids;
    ASSERT_EQ(styles.size(), 16384u);
    // Building the batch pads each list with zeros to the full 2000 rows, also for column XFD,
    // which has no entries at all.
    EXPECT_EQ(styles[0]->length(), 2000);
    EXPECT_EQ(styles[0]->value<std::uint32_t>(1498), 3u);
    EXPECT_EQ(styles[0]->value<std::uint32_t>(1497), 0u);
    EXPECT_EQ(styles[0]->value<std::uint32_t>(1999), 0u);
    EXPECT_EQ(styles[16383]->length(), 2000);
    EXPECT_EQ(styles[16383]->value<std::uint32_t>(1999), 0u);
  }
}

TEST(Scanner, Formulas) {
  ScanOptions opts;
  opts.want_formulas = true;
  const auto s = scan(
      R"(<row r="1"><c r="A1"><f>HEADER()</f><v>1</v></c></row>)"
      R"(<row r="2"><c r="A2"><f>SUM(B2:C2)&amp;""</f><v>1</v></c>)"
      R"(<c r="B2"><f t="shared" ref="B2:B4" si="0">A2*2</f><v>2</v></c>)"
      R"(<c r="C2"><f t="array" ref="C2:C3">A2:A3</f><v>1</v></c>)"
      R"(<c r="D2"><f t="dataTable" ref="D2:E3" dt2D="1" dtr="1" r1="A1"/><v>0</v></c></row>)"
      R"(<row r="3"><c r="B3"><f t="shared" si="0"/><v>4</v></c><c r="E3"><fx>no</fx></c></row>)",
      1, opts);
  // The five are A2, B2, C2, D2 and B3. The formula in the header row is not collected, and the fx
  // element in E3 must not pass for an f because of its first letter.
  ASSERT_EQ(s.formulas.size(), 5u);
  EXPECT_EQ(s.formula_texts.get(s.formulas[0].text), "SUM(B2:C2)&\"\"");
  EXPECT_EQ(s.formulas[1].kind, FormulaKind::Shared);
  EXPECT_EQ(s.formulas[2].kind, FormulaKind::Array);
  // The range counts sheet rows from 0 with the header included, so C2:C3 is rows 1 to 2 in column
  // 2. The row of a formula counts data rows instead: B3 below has row 1.
  EXPECT_EQ(s.formulas[2].range, (CellRange{1, 2, 2, 2}));
  EXPECT_EQ(s.formulas[3].kind, FormulaKind::DataTable);
  // A data table has no formula text, so the raw attributes of its tag are stored in its place, up
  // to and including the slash.
  EXPECT_EQ(s.formula_texts.get(s.formulas[3].text), R"( t="dataTable" ref="D2:E3" dt2D="1" dtr="1" r1="A1"/)");
  EXPECT_EQ(s.formulas[4].row, 1u);
  // Only B2 carries the text of the shared formula and becomes the anchor. B3 names the group by
  // si alone and has no text of its own.
  ASSERT_EQ(s.shared_anchors.size(), 1u);
  EXPECT_EQ(s.formula_texts.get(s.shared_anchors[0].text), "A2*2");
  EXPECT_EQ(s.shared_anchors[0].col, 1u);
}

TEST(Scanner, SheetDataBounds) {
  EXPECT_EQ(find_sheet_data("<worksheet/>").error().text(), "format error: missing <sheetData> in worksheet");
  EXPECT_EQ(find_sheet_data("<sheetData", "s.xml").error().text(),
            "format error: s.xml is cut at byte 10 (<sheetData> is not closed)");
  const auto r = find_sheet_data("<w><sheetData/></w>");
  // A self-closing sheetData is valid and gives an empty range, which then scans to no rows and no
  // columns even when four pieces are asked for.
  EXPECT_EQ(r->begin, r->end);
  auto s = scan_sheet("<w><sheetData/></w>", 4, nullptr, {});
  EXPECT_EQ(s->row_count, 0u);
  EXPECT_EQ(s->col_count, 0u);
}

// Cell data cut short or left open fails however many pieces it is scanned
// in, at the byte and for the cause a walk of the whole part gives.
TEST(Scanner, CutOrOpenCellData) {
  // The opening tags take 14 bytes and each row 39, so in the whole part the rows start at 14 and
  // 53, sheetData closes at 92 and the root at 104. The offsets in the cases follow from these.
  const std::string rows = R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>)";
  const std::string whole = "<w><sheetData>" + rows + "</sheetData></w>";
  struct Case {
    std::string part;
    std::string error;
  };
  const Case cases[] = {
      // Cut after the '<' of the value's end tag: the cell is what is left open.
      {whole.substr(0, 40), "is cut at byte 40 (<c> is not closed)"},
      // Cut inside the root's end tag, after its "</".
      {whole.substr(0, whole.size() - 2), "is broken at byte 104 (<w> is not closed)"},
      {"<w><sheetData>" + rows + "</w>", "is broken at byte 92 (<sheetData> is not closed)"},
      {R"(<w><sheetData><row r="1"><c r="A1"><v>1</v></c><row r="2"><c r="A2"><v>2</v></c></row></sheetData></w>)",
       "is broken at byte 47 (<row> is not closed)"},
      {R"(<w><sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></sheetData></w>)",
       "is broken at byte 86 (<row> is not closed)"},
      {R"(<w><sheetData><row r="1"><c r="A1"><v>1</v></row></sheetData></w>)",
       "is broken at byte 49 (<c> is not closed)"},
      {R"(<w><sheetData><row r="1"><c r="A1"</sheetData></w>)", "is broken at byte 34 (<c> is not closed)"},
      // Cut between two rows, and inside a row's start tag.
      {whole.substr(0, 53), "is cut at byte 53 (<sheetData> is not closed)"},
      {whole.substr(0, 60), "is cut at byte 60 (<row> is not closed)"},
  };
  for (const Case& c : cases) {
    // The tokenizer's walk of the whole part is the judge.
    const auto judged = movir::ooxml::sheettext::part_fault(c.part);
    ASSERT_TRUE(judged) << c.part;
    EXPECT_EQ(movir::ooxml::fault_error("s.xml", *judged).text(), "format error: s.xml " + c.error) << c.part;
    // Sixteen pieces are more than there are rows. However the cut falls, a piece that sees only
    // part of an open element must not change the reported byte or cause.
    for (std::uint64_t chunks : {1, 3, 16}) {
      ScanOptions opts;
      opts.part_name = "s.xml";
      const auto r = scan_sheet(c.part, chunks, nullptr, opts);
      ASSERT_FALSE(r.ok()) << c.part;
      EXPECT_EQ(r.error().text(), "format error: s.xml " + c.error) << c.part << " in " << chunks;
    }
  }
  // Blanks and a comment after the root's end tag are allowed and must not be taken for a cut.
  EXPECT_TRUE(scan_sheet(whole + "\n<!-- done -->\n", 3, nullptr, {}).ok());
}

TEST(Scanner, SheetLimits) {
  auto s = scan_sheet(R"(<worksheet><sheetData><row r="1"/><row r="4000000000"><c r="A4000000000"><v>1</v></c></row></sheetData></worksheet>)", 1,
                      nullptr, {});
  // Refused at the row's start, as every consumer refuses it.
  EXPECT_EQ(s.error().text(),
            "format error: worksheet is broken at byte 34 (row number 4000000000 exceeds the sheet limit of 1048576)");
  // XFE is column 16385, one past the last, and XFD on the last row is the furthest cell accepted.
  // The row count is then 1048575, because the header row is not counted.
  s = scan_sheet(R"(<worksheet><sheetData><row r="1"/><row r="1048576"><c r="XFE1048576"><v>1</v></c></row></sheetData></worksheet>)", 1, nullptr, {});
  EXPECT_EQ(s.error().text(), "format error: column number 16385 exceeds the sheet limit of 16384");
  s = scan_sheet(R"(<worksheet><sheetData><row r="1"/><row r="1048576"><c r="XFD1048576"><v>1</v></c></row></sheetData></worksheet>)", 1, nullptr, {});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->row_count, 1048575u);
  // The running column passes the limit too.
  std::string many =
      "<worksheet><sheetData><row r=\"1\"/><row r=\"2\"><c r=\"XFD2\"><v>1</v></c><c><v>2</v></c></row></sheetData>"
      "</worksheet>";
  EXPECT_EQ(scan_sheet(many, 1, nullptr, {}).error().text(),
            "format error: column number 16385 exceeds the sheet limit of 16384");
  // A shared-string index beyond 32 bits is out of range, not string 0.
  const auto sst = scan_shared_strings("<sst><si><t>zero</t></si></sst>").value();
  s = scan_sheet(R"(<worksheet><sheetData><row/><row><c t="s"><v>4294967296</v></c></row></sheetData></worksheet>)", 1, &sst, {});
  EXPECT_EQ(s->columns[0].state, State::Empty);
}

// Column A holds numbers up to row 29 and text from row 30, so a single piece may see only one
// kind and the join has to arrive at Mixed. The missing multiples of 7 put gaps on either side of
// the cuts.
TEST(Scanner, PiecesGiveTheSameScan) {
  std::string rows = "\n  <row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is></c></row>";
  for (int r = 2; r < 60; ++r) {
    if (r % 7 == 0) continue;  // gaps
    rows += "\n  <row r=\"" + std::to_string(r) + "\">";
    if (r < 30) rows += "<c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) + "</v></c>";
    else rows += "<c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>t" + std::to_string(r % 3) + "</t></is></c>";
    rows += "<c r=\"B" + std::to_string(r) + "\" s=\"" + std::to_string(r % 4) + "\"><f>A" + std::to_string(r) +
            "</f><v>1</v></c></row>";
  }
  ScanOptions opts{true, true, true};
  const auto one = scan(rows, 1, opts);
  EXPECT_EQ(one.columns[0].state, State::Mixed);
  for (std::uint64_t n = 2; n <= 16; ++n) {
    const auto s = scan(rows, n, opts);
    EXPECT_EQ(texts(s.header_names), texts(one.header_names)) << n;
    EXPECT_EQ(s.row_count, one.row_count) << n;
    ASSERT_EQ(s.columns.size(), one.columns.size());
    for (std::size_t c = 0; c < s.columns.size(); ++c) {
      ASSERT_EQ(s.columns[c].state, one.columns[c].state) << n;
      ASSERT_EQ(s.columns[c].size(), one.columns[c].size()) << n;
      for (std::size_t i = 0; i < s.columns[c].cells.size(); ++i) {
        const auto &x = s.columns[c].cells[i], &y = one.columns[c].cells[i];
        EXPECT_EQ(x.tag, y.tag);
        if (x.tag == MixedCell::Text) {
          // Text is compared by content and not by id, since the ids depend on the order in which
          // strings were first seen and need not agree between two scans.
          EXPECT_EQ(s.strings.get(x.text_id), one.strings.get(y.text_id));
        }
        if (x.tag == MixedCell::Number) {
          EXPECT_EQ(x.value, y.value);
        }
      }
    }
    EXPECT_EQ(s.style_ids, one.style_ids) << n;
    ASSERT_EQ(s.formulas.size(), one.formulas.size());
    for (std::size_t i = 0; i < s.formulas.size(); ++i) {
      EXPECT_EQ(s.formulas[i].row, one.formulas[i].row);
      EXPECT_EQ(s.formula_texts.get(s.formulas[i].text), one.formula_texts.get(one.formulas[i].text));
    }
  }
}

// Merged as they come, pieces give the same columns whatever text size the
// zip lists (the room the columns take is judged from it), also a false one.
TEST(Scanner, MergedPiecesDoNotDependOnTheListedSize) {
  std::string rows = "<row><c t=\"inlineStr\"><is><t>n</t></is></c><c t=\"inlineStr\"><is><t>t</t></is></c></row>";
  for (int r = 0; r < 3000; ++r)
    rows += "<row><c><v>" + std::to_string(r) + ".5</v></c><c t=\"inlineStr\"><is><t>s" + std::to_string(r % 17) +
            "</t></is></c></row>";
  const std::string part = "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
  const auto begin = part.find("<row"), end = part.find("</sheetData>");
  const auto spans = cut_pieces(part, begin, end, 12);
  // Merging is only put to the test with several pieces, so the test stops here if the cut gave
  // too few.
  ASSERT_GT(spans.size(), 3u);
  const auto one = scan(rows);
  // The listed sizes are nothing, the true size, a fiftieth of it and a terabyte. They may change
  // how room is set aside, but not a single cell.
  for (const std::uint64_t listed : {std::uint64_t{0}, std::uint64_t{part.size()}, std::uint64_t{part.size()} / 50,
                                     std::uint64_t{1} << 40}) {
    ScanMerger merger({}, listed);
    for (const auto& span : spans) {
      auto piece = scan_rows_chunk(part, span, nullptr, {});
      ASSERT_TRUE(piece.ok());
      // Pieces go in by their order in the part. These rows carry no numbers, so where a piece
      // starts follows only from the rows of the pieces added before it.
      merger.add(std::move(piece).value(), span.end);
    }
    auto merged = merger.finish();
    ASSERT_TRUE(merged.ok()) << listed;
    ASSERT_EQ(merged->row_count, one.row_count) << listed;
    ASSERT_EQ(merged->columns.size(), 2u);
    for (std::uint64_t i = 0; i < one.row_count; ++i) {
      EXPECT_EQ(merged->columns[0].numbers[i], one.columns[0].numbers[i]) << listed << " row " << i;
      EXPECT_EQ(merged->strings.get(static_cast<std::uint32_t>(merged->columns[1].ids[i])),
                one.strings.get(static_cast<std::uint32_t>(one.columns[1].ids[i])))
          << listed << " row " << i;
    }
  }
}

// Without row numbers a piece can count only from its own start, and its error rows must be
// shifted when it is joined. Every fifth data row holds an error, so the second error is at row 5
// for any number of pieces.
TEST(Scanner, RowsWithoutNumbersJoinEndToEnd) {
  std::string rows = "<row><c t=\"inlineStr\"><is><t>h</t></is></c></row>";
  for (int r = 0; r < 40; ++r)
    rows += r % 5 == 0 ? "<row><c t=\"e\"><v>#N/A</v></c></row>" : "<row><c><v>" + std::to_string(r) + "</v></c></row>";
  const auto one = scan(rows, 1);
  for (std::uint64_t n : {2, 3, 7}) {
    const auto s = scan(rows, n);
    EXPECT_EQ(s.row_count, 40u);
    ASSERT_EQ(s.cell_errors.size(), one.cell_errors.size());
    for (std::size_t i = 0; i < s.cell_errors.size(); ++i) EXPECT_EQ(s.cell_errors[i].row, one.cell_errors[i].row);
  }
  EXPECT_EQ(one.cell_errors[1].row, 5u);
}

TEST(Scanner, InlineStringShapes) {
  const auto s = scan(R"(<row r="1"/><row r="2"><c r="A2" t="inlineStr"><is><t>a&amp;b</t></is></c>)"
                      R"(<c r="B2" t="inlineStr"><is><t xml:space="preserve"> x </t></is></c>)"
                      R"(<c r="C2" t="inlineStr"><is><t>k</t><rPh><t>y</t></rPh></is></c>)"
                      R"(<c r="D2" t="inlineStr"><is><t></t></is></c></row>)");
  EXPECT_EQ(s.strings.get(s.columns[0].ids[0]), "a&b");
  EXPECT_EQ(s.strings.get(s.columns[1].ids[0]), " x ");
  EXPECT_EQ(s.strings.get(s.columns[2].ids[0]), "k");
  // An empty t element gives empty text and not null, so the column has an id to look up.
  EXPECT_EQ(s.strings.get(s.columns[3].ids[0]), "");
}

// Blanks inside a start tag change no value: any run of spaces, tabs and
// line ends between attributes, around '=' and before '>' or "/>" is read
// where it stands, never handed to the tokenizer, and the attributes are
// those of the one-space spelling. What is not a blank stays unusual.
TEST(StartTag, BlanksAreReadWhereXmlAllowsThem) {
  struct Case {
    // The three expected values are those of the attributes r, t and s, with a null pointer where
    // the tag does not have the attribute.
    const char* tag;  // from just past the element's name
    const char* r;
    const char* t;
    const char* s;
  };
  const Case read[] = {
      {R"( r="A1" t="s" s="3">)", "A1", "s", "3"},
      {" r=\"A1\"\n t=\"s\"\n s=\"3\">", "A1", "s", "3"},
      {"\n\tr=\"A1\"\t\tt=\"s\"\r\n s=\"3\"\n>", "A1", "s", "3"},
      {R"( r = "A1" t=  "s" s  ="3" >)", "A1", "s", "3"},
      {" r\n=\n\"A1\" xml:space = \"preserve\" t=\"s\"  \n/>", "A1", "s", nullptr},
      {R"( spans = "1:4" r="7" />)", "7", nullptr, nullptr},
      {R"( r="2" x14q:dyDescent="0.25">)", "2", nullptr, nullptr},
      {R"( r="2" spans="1:8" x14q:dyDescent="0.25" x14q:n="1" t="n">)", "2", "n", nullptr},
      {R"( r="2" x14q:dyDescent="0.25" xmlns:x14q="u">)", "2", nullptr, nullptr},
      {R"( xmlns="u" r="B2">)", "B2", nullptr, nullptr},
      {"  >", nullptr, nullptr, nullptr},
  };
  for (const Case& c : read) {
    const std::string tag = c.tag;
    markup::TagAttrs a;
    markup::TagFault f{markup::TagFault::None, 0};
    bool spaced = false;
    const std::size_t gt = markup::read_start_tag(tag, 0, tag.size(), a, f, false, &spaced);
    // The result is the position of the closing '>', here the last byte, also when a slash stands
    // before it.
    ASSERT_EQ(gt, tag.size() - 1) << tag;
    // An absent attribute must leave a view without data, which is different from an attribute
    // that is present and empty.
    const auto same = [](std::string_view got, const char* want) { return want ? got == want : got.data() == nullptr; };
    EXPECT_TRUE(same(a.r, c.r) && same(a.t, c.t) && same(a.s, c.s)) << tag;
    // An attribute under a prefix but xml:, or a namespace declared, is
    // noted for the caller to hold to the bindings.
    EXPECT_EQ(a.qualified, tag.find("q:") != std::string::npos || tag.find("xmlns") != std::string::npos) << tag;
    // The one prefix they share is noted, a declaration noting none.
    EXPECT_EQ(a.prefix(tag), tag.find("q:") != std::string::npos && tag.find("xmlns") == std::string::npos ? "x14q" : "")
        << tag;
    // The flag reports any blank beyond one plain space between attributes. The expected value is
    // worked out from the tag's own characters, so a new case needs no extra column.
    EXPECT_EQ(spaced, tag.find_first_of("\n\t\r") != std::string::npos || tag.find("  ") != std::string::npos ||
                          tag.find(" =") != std::string::npos || tag.find("= ") != std::string::npos ||
                          tag.find(" >") != std::string::npos || tag.find(" />") != std::string::npos)
        << tag;
  }
  // A quote of the other kind, a value running into the next attribute, a
  // '<' in a value, a name without its value: the tokenizer's to read or
  // refuse. A tag cut short runs to the end.
  for (const std::string tag : {" r='A1'>", R"( r="A1"t="s">)", R"( r="A<1">)", " r >", " r= >", "\n r=\"A1\" \n"}) {
    markup::TagAttrs a;
    markup::TagFault f{markup::TagFault::None, 0};
    // Both outcomes return npos, and only the fault tells them apart: Unusual for a tag that needs
    // the tokenizer, None for one whose end was not reached, which here is the case ending in a
    // line end.
    EXPECT_EQ(markup::read_start_tag(tag, 0, tag.size(), a, f), markup::npos) << tag;
    EXPECT_EQ(f.kind, tag.back() == '\n' ? markup::TagFault::None : markup::TagFault::Unusual) << tag;
  }
}
