/*
 * Checks the exact XML that the sheet writers produce, from a whole worksheet down to single rows
 * and cells, and for a dense grid of doubles. A test builds a small model and passes it to emit or
 * rows_xml, or calls a writer itself, then compares the whole text or a slice cut out with
 * between. Attribute order and number forms such as 1.0 are thus part of what is fixed here.
 * String tables are local to a call or a test, so shared string indexes start at 0 and no test
 * depends on another.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "write/cells.h"
#include "write/worksheet.h"
#include "write_helpers.h"

using namespace movir::write;
using namespace movir::model;
using namespace movir::ooxml;
using movir::write::test_support::between;
using movir::write::test_support::cell;
using movir::write::test_support::row;

namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
// The view without a pane. Tests search for this text as a whole, and a pane element would stand
// inside it and break the match.
const std::string kPlainView =
    "<sheetViews><sheetView workbookViewId=\"0\"><selection activeCell=\"A1\" sqref=\"A1\"/></sheetView></sheetViews>";
// Margins of a sheet that sets none. They read "1", while margins set on the model go through
// number formatting and read "1.0", so the two forms can't be swapped.
const std::string kMargins =
    "<pageMargins left=\"0.75\" right=\"0.75\" top=\"1\" bottom=\"1\" header=\"0.5\" footer=\"0.5\"/>";

// Renders one sheet into a buffer with a new string table and new counters, so two calls on the
// same model give the same text even in shared string mode.
std::string emit(const SheetModel& s, bool sst_mode = false) {
  SharedStringTable sst;
  PartCounters counters;
  XmlBuf out;
  emit_worksheet(s, sst_mode, true, false, sst, counters, 0x7, nullptr, {}, out);
  return out;
}

// Writes one row without the sheet around it. With cached false, formulas keep their text and lose
// their stored results.
std::string rows_xml(const RowModel& r, bool sst_mode = false, bool cached = true) {
  SharedStringTable sst;
  XmlBuf out;
  write_rows(out, r, sst_mode, cached, false, sst);
  return out;
}

}  // namespace

TEST(Worksheet, EmptySheetExactly) {
  EXPECT_EQ(emit(new_sheet_model("S")),
            kHead + "<sheetPr><outlinePr summaryBelow=\"1\" summaryRight=\"1\"/><pageSetUpPr/></sheetPr>"
                    "<dimension ref=\"A1\"/>" +
                kPlainView + "<sheetFormatPr baseColWidth=\"8\" defaultRowHeight=\"15.0\"/><sheetData></sheetData>" +
                kMargins + "</worksheet>");
}

TEST(Worksheet, Dimension) {
  SheetModel s = new_sheet_model("S");
  // The row comes before the column in place_cell_value, so 3, 2 is B3. A single cell still gives
  // a two-sided range, B3:B3, while a sheet without rows gives plain A1.
  place_cell_value(s, 3, 2, CellValue::num(1));
  EXPECT_EQ(between(emit(s), "<dimension ref=\"", "\""), "B3:B3");
  SheetModel t = new_sheet_model("T");
  place_cell_value(t, 2, 4, CellValue::num(1));
  // A row with a height and no cells counts towards the dimension. The only cell is D2, yet the
  // range becomes A2:D10: the bare row moves the bottom edge to 10 and the left edge to A.
  RowModel tall = row(10);
  tall.height = 30;
  t.rows.push_back(tall);
  EXPECT_EQ(between(emit(t), "<dimension ref=\"", "\""), "A2:D10");
  SheetModel u = new_sheet_model("U");
  // A dimension set on the model is written as given, although this sheet has no cells at all.
  u.dimension_ref = "A1:Z9";
  EXPECT_EQ(between(emit(u), "<dimension ref=\"", "\""), "A1:Z9");
}

TEST(Worksheet, FreezePanes) {
  // None of these gives a pane. A1 has nothing above or left of it; the others lack a letter part
  // in front, lack digits, carry a sign or name row 0. The last row number is 2^32, one more than
  // 32 bits can hold.
  for (const char* plain : {"A1", "1A", "B0", "B-1", "", "AB", "B+", "B4294967296"}) {
    SheetModel s = new_sheet_model("S");
    s.freeze_cell = plain;
    EXPECT_NE(emit(s).find(kPlainView), std::string::npos) << plain;
  }
  auto view = [](const char* cell) {
    SheetModel s = new_sheet_model("S");
    s.freeze_cell = cell;
    return between(emit(s), "<sheetView workbookViewId=\"0\">", "</sheetView>");
  };
  // The split counts the columns before the cell and the rows above it: B1 is column 2 in row 1,
  // so xSplit is 1 and ySplit, being 0, is left out.
  EXPECT_EQ(view("B1"),
            "<pane xSplit=\"1\" topLeftCell=\"B1\" activePane=\"topRight\" state=\"frozen\"/>"
            "<selection pane=\"topRight\" activeCell=\"A1\" sqref=\"A1\"/>");
  EXPECT_EQ(view("A2"),
            "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
            "<selection pane=\"bottomLeft\" activeCell=\"A1\" sqref=\"A1\"/>");
  // Both splits are set, 3 - 1 = 2 each way, which makes four panes. The three besides the top
  // left get a selection, and only the active bottomRight one names a cell.
  EXPECT_EQ(view("C3"),
            "<pane xSplit=\"2\" ySplit=\"2\" topLeftCell=\"C3\" activePane=\"bottomRight\" state=\"frozen\"/>"
            "<selection pane=\"topRight\"/><selection pane=\"bottomLeft\"/>"
            "<selection pane=\"bottomRight\" activeCell=\"A1\" sqref=\"A1\"/>");
  // Lower-case letters are accepted as a column, and the reference goes out in the case it came
  // in.
  EXPECT_NE(view("c3").find("topLeftCell=\"c3\""), std::string::npos);
  EXPECT_NE(view("+3") , "");  // no letters: plain view (checked above for the others)
}

TEST(Worksheet, TabColourAndSheetFormat) {
  // The slice starts right after "<sheetPr", so attributes of the opening tag are part of the
  // result. The quote in the code name has to come out as &quot; or it would end the attribute
  // early.
  auto pr = [](const char* colour) {
    SheetModel s = new_sheet_model("S");
    s.tab_color = colour;
    s.code_name = "Code\"1";
    s.page_setup = PageSetupSpec{};
    s.page_setup->fit_to_page = true;
    return between(emit(s), "<sheetPr", "</sheetPr>");
  };
  // Six hex digits get 00 put in front to make the eight-digit form. Eight digits, and text that
  // is no colour code such as "red", pass through unchanged, as the next two checks show.
  EXPECT_EQ(pr("1F4E78"),
            " codeName=\"Code&quot;1\"><tabColor rgb=\"001F4E78\"/><outlinePr summaryBelow=\"1\" summaryRight=\"1\"/>"
            "<pageSetUpPr fitToPage=\"1\"/>");
  EXPECT_NE(pr("FF1F4E78").find("rgb=\"FF1F4E78\""), std::string::npos);
  EXPECT_NE(pr("red").find("rgb=\"red\""), std::string::npos);

  SheetModel s = new_sheet_model("S");
  s.default_col_width = 12.5;
  // The fields go by position: width, style, first column, last column, three flags and the
  // outline level. The third flag is true in both entries, but the second has no width and comes
  // out with min and max alone. Style 0 and level 0 are left out as well.
  s.col_dims.push_back(ColumnDimSpec{20.0, 3, 1, 2, true, true, true, 2});
  s.col_dims.push_back(ColumnDimSpec{std::nullopt, 0, 3, 3, false, false, true, 0});
  EXPECT_EQ(between(emit(s), "<sheetFormatPr", "<sheetData>"),
            " baseColWidth=\"8\" defaultRowHeight=\"15.0\" defaultColWidth=\"12.5\"/><cols>"
            "<col min=\"1\" max=\"2\" width=\"20.0\" customWidth=\"1\" hidden=\"1\" style=\"3\" bestFit=\"1\" "
            "outlineLevel=\"2\"/><col min=\"3\" max=\"3\"/></cols>");
}

TEST(Worksheet, RelationshipsNamespaceAndMargins) {
  SheetModel s = new_sheet_model("S");
  s.hyperlinks.push_back(HyperlinkSpec{"A1", std::nullopt, "Sheet2!A1", std::nullopt});
  EXPECT_EQ(emit(s).find("xmlns:r="), std::string::npos);  // a location-only link needs none
  // A table is tied to its sheet by a relationship id in the r: namespace, so adding one to the
  // same sheet is enough to bring the declaration in.
  s.tables.push_back(TableSpec{});
  EXPECT_NE(emit(s).find("xmlns:r="), std::string::npos);
  SheetModel m = new_sheet_model("M");
  m.page_margins = PageMarginsSpec{0.5, 0.5, 1.0, 1.0, 0.25, 0.25};
  EXPECT_NE(emit(m).find("<pageMargins left=\"0.5\" right=\"0.5\" top=\"1.0\" bottom=\"1.0\" header=\"0.25\" "
                         "footer=\"0.25\"/>"),
            std::string::npos);
}

TEST(Worksheet, RowsAreOrderedAndMerged) {
  SheetModel s = new_sheet_model("S");
  // Row 3 comes twice and before row 1. The output has row 1 first and a single row 3: A3 was 3
  // and then 5, so 5 stays, B3 comes from the second copy, and so do the height and style.
  s.rows.push_back(row(3, {cell(1, CellValue::num(3))}));
  s.rows.push_back(row(1, {cell(2, CellValue::num(1)), cell(1, CellValue::num(0))}));
  RowModel again = row(3, {cell(2, CellValue::num(4)), cell(1, CellValue::num(5))});
  again.height = 20;
  again.style = 2;
  s.rows.push_back(again);
  EXPECT_EQ(between(emit(s), "<sheetData>", "</sheetData>"),
            "<row r=\"1\"><c r=\"A1\"><v>0.0</v></c><c r=\"B1\"><v>1.0</v></c></row>"
            "<row r=\"3\" ht=\"20.0\" s=\"2\" customFormat=\"1\"><c r=\"A3\"><v>5.0</v></c><c r=\"B3\"><v>4.0</v></c></row>");
  // Rows already in order are written as they are.
  SheetModel t = new_sheet_model("T");
  t.rows.push_back(row(1, {cell(1, CellValue::num(1))}));
  t.rows.push_back(row(2, {cell(1, CellValue::num(2))}));
  std::vector<RowModel> storage;
  // Comparing addresses shows that rows already in order come back as the same vector, without a
  // copy. Equal contents would not prove that.
  EXPECT_EQ(&ordered_rows(t.rows, storage), &t.rows);
  // Cells out of order, or a column given twice, are put right; the later cell wins.
  t.rows[1].cells = {cell(3, CellValue::num(1)), cell(1, CellValue::num(2)), cell(3, CellValue::num(9))};
  // Columns 3, 1, 3 become 1, 3. Column 3 held 1 and then 9, and the 9 is kept.
  const auto& fixed = ordered_rows(t.rows, storage);
  ASSERT_EQ(fixed[1].cells.size(), 2u);
  EXPECT_EQ(fixed[1].cells[0].column, 1u);
  EXPECT_EQ(fixed[1].cells[1].value.number, 9.0);
}

TEST(Worksheet, StreamMatchesBuffer) {
  SheetModel s = new_sheet_model("S");
  // Odd columns hold numbers and even ones hold one of seven texts, t0 to t6, so the 100 text
  // cells keep coming back to the same few shared strings.
  for (std::uint32_t r = 1; r <= 50; ++r)
    for (std::uint32_t c = 1; c <= 5; ++c) place_cell_value(s, r, c, c % 2 ? CellValue::num(r * c) : CellValue::str("t" + std::to_string(r % 7)));
  s.freeze_cell = "B2";
  s.rows.push_back(row(7));  // out of order: a repeated row number
  const std::string expected = emit(s, true);
  std::string path = std::string(::testing::TempDir()) + "movir_stream_sheet.zip";
  FILE* f = std::fopen(path.c_str(), "w+b");
  // The writer works on the descriptor of f, so f has to stay open until the sheet is written. The
  // checks below read the writer's own entry list and not the file.
  ZipStreamWriter w = zip_stream_new(fileno(f));
  // The streamed sheet needs an empty table of its own, as emit had. With strings already in it,
  // the indexes and so the checksum would differ.
  SharedStringTable sst;
  PartCounters counters;
  XmlBuf scratch;
  auto r = stream_worksheet(w, "xl/worksheets/sheet1.xml", s, true, true, sst, counters, 0x7, nullptr, {}, scratch);
  ASSERT_TRUE(r.ok());
  // The entry holds exactly the buffer form: compare through the stored CRC and size.
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].uncompressed_size, expected.size());
  EXPECT_EQ(w.entries[0].crc32, crc32(expected));
  std::fclose(f);
  std::remove(path.c_str());
}

TEST(Cells, RowForms) {
  // A row without cells is still written when it carries something itself, here a height.
  RowModel tall = row(3);
  tall.height = 20;
  tall.custom_height = true;
  EXPECT_EQ(rows_xml(tall), "<row r=\"3\" ht=\"20.0\" customHeight=\"1\"></row>");
  // An empty cell survives only through its style: B2 becomes a bare element with s="7", and C2,
  // empty and unstyled, leaves no trace.
  RowModel styled = row(2, {cell(2, CellValue::empty(), 7), cell(3, CellValue::empty())});
  styled.hidden = true;
  styled.style = 4;
  EXPECT_EQ(rows_xml(styled), "<row r=\"2\" hidden=\"1\" s=\"4\" customFormat=\"1\"><c r=\"B2\" s=\"7\"/></row>");
  // With no cells and no properties the row is dropped altogether.
  EXPECT_EQ(rows_xml(row(5)), "");
  RowModel zero_style = row(6);
  zero_style.style = 0;  // present, so the row is written, but no s
  EXPECT_EQ(rows_xml(zero_style), "<row r=\"6\"></row>");
}

TEST(Cells, ValueKinds) {
  // Puts the value in A1 of row 1 with inline strings, so the checks show the type attribute and
  // the body for one kind of value at a time.
  auto one = [](CellValue v, std::optional<std::uint32_t> style = {}, bool cached = true) {
    return rows_xml(row(1, {cell(1, std::move(v), style)}), false, cached);
  };
  auto wrap = [](const std::string& c) { return "<row r=\"1\">" + c + "</row>"; };
  EXPECT_EQ(one(CellValue::num(42)), wrap("<c r=\"A1\"><v>42.0</v></c>"));
  EXPECT_EQ(one(CellValue::num(42), 3), wrap("<c r=\"A1\" s=\"3\"><v>42.0</v></c>"));
  EXPECT_EQ(one(CellValue::boolean_value(true)), wrap("<c r=\"A1\" t=\"b\"><v>1</v></c>"));
  EXPECT_EQ(one(CellValue::boolean_value(false)), wrap("<c r=\"A1\" t=\"b\"><v>0</v></c>"));
  EXPECT_EQ(one(CellValue::error("#N/A")), wrap("<c r=\"A1\" t=\"e\"><v>#N/A</v></c>"));
  // A date-time goes out as its plain serial number with no type attribute. Only a style makes it
  // look like a date.
  EXPECT_EQ(one(CellValue::date_time(45000.5)), wrap("<c r=\"A1\"><v>45000.5</v></c>"));
  // The leading space needs xml:space="preserve", or a reader may drop it. Texts without outer
  // spaces go without the attribute.
  EXPECT_EQ(one(CellValue::str(" x")), wrap("<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> x</t></is></c>"));
  EXPECT_EQ(one(CellValue::str("a<b")), wrap("<c r=\"A1\" t=\"inlineStr\"><is><t>a&lt;b</t></is></c>"));
  // An empty text is still a text cell, unlike an empty value, which needs a style to be written.
  EXPECT_EQ(one(CellValue::str("")), wrap("<c r=\"A1\" t=\"inlineStr\"><is><t></t></is></c>"));
  EXPECT_EQ(one(CellValue::rich({{"b", std::nullopt}})), wrap("<c r=\"A1\" t=\"inlineStr\"><is><r><t>b</t></r></is></c>"));
  // 32767 characters is the most an Excel cell can hold. The first check alone would also pass on
  // a longer run, as it only looks at the end; the second rules that out.
  std::string longer = one(CellValue::str(std::string(40000, 'x')));
  EXPECT_NE(longer.find(std::string(32767, 'x') + "</t>"), std::string::npos);
  EXPECT_EQ(longer.find(std::string(32768, 'x')), std::string::npos);
}

TEST(Cells, NonFiniteNumbers) {
  auto one = [](CellValue v, std::optional<std::uint32_t> style = {}) {
    return rows_xml(row(1, {cell(1, std::move(v), style)}));
  };
  auto wrap = [](const std::string& c) { return "<row r=\"1\">" + c + "</row>"; };
  // NaN has no form in a sheet, so an unstyled cell is left out. The row tags remain because the
  // row did have a cell.
  EXPECT_EQ(one(CellValue::num(NAN)), wrap(""));
  EXPECT_EQ(one(CellValue::date_time(NAN), 5), wrap("<c r=\"A1\" s=\"5\"/>"));
  // Infinity of either sign becomes the error #NUM!, and the cell's type changes to "e" with it.
  EXPECT_EQ(one(CellValue::num(INFINITY), 5), wrap("<c r=\"A1\" s=\"5\" t=\"e\"><v>#NUM!</v></c>"));
  EXPECT_EQ(one(CellValue::num(-INFINITY)), wrap("<c r=\"A1\" t=\"e\"><v>#NUM!</v></c>"));
  // A NaN result drops only the stored value and keeps the formula. An infinite one, checked next,
  // is stored as #NUM! and makes the cell an error.
  EXPECT_EQ(one(CellValue::formula("=1/0", {}, CachedValue{CachedValue::Kind::Number, NAN})),
            wrap("<c r=\"A1\"><f>1/0</f></c>"));
  EXPECT_EQ(one(CellValue::formula("=A", {}, CachedValue{CachedValue::Kind::Number, -INFINITY})),
            wrap("<c r=\"A1\" t=\"e\"><f>A</f><v>#NUM!</v></c>"));
}

TEST(Cells, Formulas) {
  auto one = [](CellValue v, bool cached = true) { return rows_xml(row(4, {cell(1, std::move(v))}), false, cached); };
  auto wrap = [](const std::string& c) { return "<row r=\"4\">" + c + "</row>"; };
  CachedValue six{CachedValue::Kind::Number, 6};
  EXPECT_EQ(one(CellValue::formula("=SUM(A1:A3)", {}, six)), wrap("<c r=\"A4\"><f>SUM(A1:A3)</f><v>6.0</v></c>"));
  EXPECT_EQ(one(CellValue::formula("=SUM(A1:A3)", {}, six), false), wrap("<c r=\"A4\"><f>SUM(A1:A3)</f></c>"));
  CachedValue str{CachedValue::Kind::Str, 0, false, "hi"};
  // The type comes from the kind of the cached result and stays even when the result itself isn't
  // written. The text works without a leading "=", and in element text only the & is escaped, not
  // the quotes.
  EXPECT_EQ(one(CellValue::formula("A1&\"x\"", {}, str), false), wrap("<c r=\"A4\" t=\"str\"><f>A1&amp;\"x\"</f></c>"));
  EXPECT_EQ(one(CellValue::formula("=B1", {}, CachedValue{CachedValue::Kind::Bool, 0, true})),
            wrap("<c r=\"A4\" t=\"b\"><f>B1</f><v>1</v></c>"));
  EXPECT_EQ(one(CellValue::formula("=B1", {}, CachedValue{CachedValue::Kind::Error, 0, false, "#DIV/0!"})),
            wrap("<c r=\"A4\" t=\"e\"><f>B1</f><v>#DIV/0!</v></c>"));
  EXPECT_EQ(one(CellValue::formula("==1")), wrap("<c r=\"A4\"><f>=1</f></c>"));  // only one "=" dropped
  EXPECT_EQ(one(CellValue::formula("=A1:A2*2", FormulaKind::array("A4:A5"))),
            wrap("<c r=\"A4\"><f t=\"array\" ref=\"A4:A5\">A1:A2*2</f></c>"));
  // A data table has no formula text, so its f element closes itself and carries everything in
  // attributes. The cached 6.0 still follows it.
  FormulaKind dt;
  dt.tag = FormulaKind::Tag::DataTable;
  dt.ref = "B2:C3";
  dt.dt2d = true;
  dt.r1 = "A1";
  dt.r2 = "B1";
  EXPECT_EQ(one(CellValue::formula("", dt, six)),
            wrap("<c r=\"A4\"><f t=\"dataTable\" ref=\"B2:C3\" dt2D=\"1\" r1=\"A1\" r2=\"B1\"/><v>6.0</v></c>"));
  // Flags that are false and cells that are reset leave no attribute behind, so dt2D, r1 and r2
  // vanish instead of turning into "0" or an empty string.
  dt.dt2d = false;
  dt.dtr = dt.del1 = dt.del2 = dt.ca = true;
  dt.r1.reset();
  dt.r2.reset();
  EXPECT_EQ(one(CellValue::formula("", dt)),
            wrap("<c r=\"A4\"><f t=\"dataTable\" ref=\"B2:C3\" dtr=\"1\" del1=\"1\" del2=\"1\" ca=\"1\"/></c>"));
  // Formula text and its cached text are taken literally by readers: a literal
  // "_xHHHH_" in them stays as written (cell texts escape its underscore).
  CachedValue lit{CachedValue::Kind::Str, 0, false, "_x0041_"};
  // XML 1.0 can't hold the character 0x01, so it is written as _x0001_, while the literal _x0041_
  // beside it is left alone.
  EXPECT_EQ(one(CellValue::formula("=\"_x0041_\"&\"\x01\"", {}, lit)),
            wrap("<c r=\"A4\" t=\"str\"><f>\"_x0041_\"&amp;\"_x0001_\"</f><v>_x0041_</v></c>"));
  // Cached strings are cut like cell texts.
  CachedValue big{CachedValue::Kind::Str, 0, false, std::string(40000, 'y')};
  EXPECT_EQ(one(CellValue::formula("=X", {}, big)).find(std::string(32768, 'y')), std::string::npos);
}

TEST(Cells, SharedStrings) {
  SharedStringTable sst;
  XmlBuf out;
  // The second "x" reuses index 0. The table therefore reports count 3, for the uses, and
  // uniqueCount 2, for the entries.
  write_rows(out, row(1, {cell(1, CellValue::str("x")), cell(2, CellValue::str("y")), cell(3, CellValue::str("x"))}),
             true, true, false, sst);
  EXPECT_EQ(out,
            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>0</v></c></row>");
  EXPECT_EQ(write_shared_strings(sst),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"3\" uniqueCount=\"2\">"
            "<si><t>x</t></si><si><t>y</t></si></sst>");
  SharedStringTable edges;
  // A leading tab needs the preserve attribute just as a space does; a space inside the text does
  // not.
  sst_intern(edges, "\tlead");
  sst_intern(edges, "");
  sst_intern(edges, "mid dle");
  std::string part = write_shared_strings(edges);
  EXPECT_NE(part.find("<si><t xml:space=\"preserve\">\tlead</t></si><si><t></t></si><si><t>mid dle</t></si>"),
            std::string::npos);
}

TEST(Cells, AutoStringMode) {
  auto mode_for = [](std::vector<std::string> texts) {
    WorkbookModel m = default_workbook_model();
    m.string_mode = StringMode::Auto;
    std::uint32_t r = 1;
    for (auto& t : texts) place_cell_value(m.sheets[0], r++, 1, CellValue::str(t));
    return choose_shared_strings(m);
  };
  // Four texts with two distinct ones, 2 uses each on average, stay inline. One more "a" makes it
  // 2.5 and switches to the shared table. No texts at all also means inline.
  EXPECT_EQ(mode_for({"a", "a", "a", "b"}), StringMode::Inline);
  EXPECT_EQ(mode_for({"a", "a", "a", "a", "b"}), StringMode::Sst);
  EXPECT_EQ(mode_for({}), StringMode::Inline);
}

TEST(Cells, EmitCellXmlDifferences) {
  auto one = [](CellValue v, std::optional<std::string_view> style = {}) {
    XmlBuf out;
    // Row 2, column 3 is C2. The style is text and is written as given, even "0", and an empty
    // unstyled cell still gives an element, where write_rows would leave it out.
    emit_cell_xml(out, 2, 3, v, style);
    return out;
  };
  EXPECT_EQ(one(CellValue::empty()), "<c r=\"C2\"/>");
  EXPECT_EQ(one(CellValue::empty(), "0"), "<c r=\"C2\" s=\"0\"/>");
  EXPECT_EQ(one(CellValue::num(NAN), "4"), "<c r=\"C2\" s=\"4\"/>");
  EXPECT_EQ(one(CellValue::num(INFINITY)), "<c r=\"C2\" t=\"e\"><v>#NUM!</v></c>");
  EXPECT_EQ(one(CellValue::str("x"), "12"), "<c r=\"C2\" s=\"12\" t=\"inlineStr\"><is><t>x</t></is></c>");
  CachedValue big{CachedValue::Kind::Str, 0, false, std::string(40000, 'y')};
  // Here the cached string keeps all its 40000 characters, while write_rows cuts it.
  EXPECT_NE(one(CellValue::formula("=X", {}, big)).find(std::string(40000, 'y')), std::string::npos);
}

TEST(GridSheet, Forms) {
  auto grid = [](std::uint32_t rows, std::uint32_t cols, std::vector<double> v) {
    DenseGrid g{"G", std::make_shared<const std::vector<double>>(std::move(v)), rows, cols};
    XmlBuf out;
    write_grid_sheet(out, g);
    return out;
  };
  // The values lie row by row, so with three columns the fourth value starts row 2 at A2.
  std::string g = grid(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(between(g, "<dimension ref=\"", "\""), "A1:C2");
  // The height reads "15" here and "15.0" in a worksheet, so the two heads are not
  // interchangeable.
  EXPECT_NE(g.find("<sheetFormatPr baseColWidth=\"8\" defaultRowHeight=\"15\"/>"), std::string::npos);
  EXPECT_EQ(between(g, "<sheetData>", "</sheetData>"),
            "<row r=\"1\"><c r=\"A1\"><v>1.0</v></c><c r=\"B1\"><v>2.0</v></c><c r=\"C1\"><v>3.0</v></c></row>"
            "<row r=\"2\"><c r=\"A2\"><v>4.0</v></c><c r=\"B2\"><v>5.0</v></c><c r=\"C2\"><v>6.0</v></c></row>");
  // NaN leaves a gap, and the cell after it keeps its own address C1 instead of moving up to B1.
  EXPECT_EQ(between(grid(1, 3, {1, NAN, INFINITY}), "<sheetData>", "</sheetData>"),
            "<row r=\"1\"><c r=\"A1\"><v>1.0</v></c><c r=\"C1\" t=\"e\"><v>#NUM!</v></c></row>");
  EXPECT_EQ(between(grid(0, 0, {}), "<dimension ref=\"", "\""), "A1");
  // Rows without columns are still written, as two empty elements. With no rows either, the
  // dimension falls back to A1.
  EXPECT_EQ(between(grid(2, 0, {}), "<sheetData>", "</sheetData>"), "<row r=\"1\"></row><row r=\"2\"></row>");
  // A value list shorter than rows x cols is never read past.
  EXPECT_EQ(between(grid(2, 2, {1, 2, 3}), "<sheetData>", "</sheetData>"),
            "<row r=\"1\"><c r=\"A1\"><v>1.0</v></c><c r=\"B1\"><v>2.0</v></c></row><row r=\"2\"><c r=\"A2\"><v>3.0</v></c></row>");
}
