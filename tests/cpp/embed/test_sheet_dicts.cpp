// The dictionaries and lists of a loaded sheet's features, built from
// hand-made records and compared in Python with the expected shapes: key
// order, value types (True is not 1, 1.0 is not 1) and None for absent fields.
#include <gtest/gtest.h>

#include <string>

#include "data/python/arrow.h"
#include "turbo/loadslots.h"
#include "turbo/python/sheet_dicts.h"

using movir::bind::Ref;
using namespace movir::turbo;
using namespace movir::ooxml;
namespace tpy = movir::turbo::py;

namespace {

// same(a, b): equal values of the same types, dictionaries with equal key order.
constexpr const char* kSame = R"(
def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b
ok = same(got, eval(expected.strip()))
)";

// Fails the test unless `got` has exactly the shape of the Python literal.
void expect_shape(const Ref& got, const std::string& expected) {
  // A null result counts as a test failure, not a crash, so tests pass a converter's return value
  // straight in and need no check of their own.
  if (!got) {
    ADD_FAILURE() << "conversion raised " << movir::arrow::py::take_exception_text();
    return;
  }
  // The literal travels as text and the script evaluates it. The strip() there matters because a
  // literal may open with a newline and indentation, as the pane one below does, which eval would
  // reject.
  Ref exp = Ref::steal(PyUnicode_FromString(expected.c_str()));
  Ref globals = Ref::steal(PyDict_New());
  // The script calls type, list, all, zip and eval, so the fresh dictionary needs the builtins.
  // PyDict_SetItemString takes its own reference, so the Refs here still release theirs.
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(globals.get(), "got", got.get());
  PyDict_SetItemString(globals.get(), "expected", exp.get());
  // One dictionary serves as globals and locals. With separate ones, same would be defined in the
  // locals and its recursive calls would fail to find it. Py_file_input runs statements and yields
  // None, so the verdict is read from the global ok.
  Ref r = Ref::steal(PyRun_String(kSame, Py_file_input, globals.get(), globals.get()));
  if (!r) {
    ADD_FAILURE() << "python raised " << movir::arrow::py::take_exception_text();
    return;
  }
  // The lookup returns a borrowed reference, so it is compared and not wrapped. Comparing with the
  // Py_True singleton works because each path through same ends in a real bool.
  if (PyDict_GetItemString(globals.get(), "ok") != Py_True) {
    Ref shown = Ref::steal(PyObject_Repr(got.get()));
    ADD_FAILURE() << "got      " << PyUnicode_AsUTF8(shown.get()) << "\nexpected " << expected;
  }
}

// Colours are aggregates filled by position: value, tint, kind. The same first field holds a theme
// index here, a palette index for Indexed and ARGB bits for rgb.
Color theme(std::uint32_t i, float tint) { return Color{i, tint, ColorKind::Theme}; }

}  // namespace

// Dictionaries are compared whole, so a key belonging to another kind fails the case just as a
// missing one does.
TEST(SheetDicts, ColoursHaveOneKeySetPerKind) {
  struct Case {
    Color color;
    const char* expected;
  };
  // ARGB is written as eight uppercase hex digits with leading zeros: 26 is 0x1A and becomes
  // 0000001A. A tint appears for theme colours only, and the value 1 of the Auto colour is not
  // reported.
  const Case cases[] = {
      {Color::rgb(255), R"({"kind": "rgb", "argb": "000000FF"})"},
      {Color::rgb(26), R"({"kind": "rgb", "argb": "0000001A"})"},
      {Color::rgb(0xFFFF0000u), R"({"kind": "rgb", "argb": "FFFF0000"})"},
      {theme(4, 0.5f), R"({"kind": "theme", "theme": 4, "tint": 0.5})"},
      {Color{10, 0.0f, ColorKind::Indexed}, R"({"kind": "indexed", "indexed": 10})"},
      {Color{1, 0.0f, ColorKind::Auto}, R"({"kind": "auto"})"},
      {Color{}, R"({"kind": "none"})"},
  };
  for (const Case& c : cases) expect_shape(tpy::color_to_dict(c.color), c.expected);
  // The tint is the stored 32-bit float widened, not re-read from text.
  expect_shape(tpy::color_to_dict(theme(1, -0.25f)), R"({"kind": "theme", "theme": 1, "tint": -0.25})");
}

// All five sides are reported even when unset, each with both keys. The outline flag is True
// without being assigned, while the two diagonal flags start False.
TEST(SheetDicts, BorderSideWithoutStyleHidesItsColour) {
  Border b;
  // The colour is set but the style is not, and the expected side has None for both: the style
  // decides whether the colour is shown.
  b.left = BorderSide{std::nullopt, Color::rgb(0xFF00FF00u)};
  b.top = BorderSide{std::string("thin"), theme(2, 0.0f)};
  b.diagonal_up = true;
  expect_shape(tpy::border_to_dict(b), R"({
      "left": {"style": None, "color": None},
      "right": {"style": None, "color": None},
      "top": {"style": "thin", "color": {"kind": "theme", "theme": 2, "tint": 0.0}},
      "bottom": {"style": None, "color": None},
      "diagonal": {"style": None, "color": None},
      "diagonal_up": True, "diagonal_down": False, "outline": True})");
}

// Two conventions meet here: unset text and flags come out as None, while the numeric fields come
// out as plain integers, with 0 when unset, as the style table test shows.
TEST(SheetDicts, AlignmentKeepsNegativeIndentAndAbsentFlags) {
  Alignment a;
  a.horizontal = "center";
  a.relative_indent = -1;
  a.text_rotation = 255;
  // An explicit false must stay False. The unset wrap_text beside it gives None, so a converter
  // that tested only for truth would merge the two.
  a.shrink_to_fit = false;
  a.indent = 3;
  a.reading_order = 2;
  expect_shape(tpy::alignment_to_dict(a), R"({
      "horizontal": "center", "vertical": None, "text_rotation": 255, "wrap_text": None,
      "shrink_to_fit": False, "indent": 3, "relative_indent": -1, "justify_last_line": None,
      "reading_order": 2})");
}

// The list follows cellXfs, so a cell's style index is its position in the list. Each entry has
// its ids resolved: numFmtId 164 gives the format text, fontId 1 the Arial font, fillId 2 the
// solid fill and xfId 0 the name Normal.
TEST(SheetDicts, StyleTableDescribesEachCellFormat) {
  StyleSheet sheet = parse_styles_xml(R"(<styleSheet>
<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>
<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>
<font><b/><u val="double"/><sz val="14"/><color rgb="FFFF0000"/><name val="Arial"/></font></fonts>
<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>
<fill><patternFill patternType="solid"><fgColor theme="4" tint="0.5"/><bgColor indexed="64"/></patternFill></fill></fills>
<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>
<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>
<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>
<xf numFmtId="164" fontId="1" fillId="2" borderId="0" xfId="0" applyProtection="1"><protection locked="0" hidden="1"/></xf></cellXfs>
<cellStyles count="2"><cellStyle name="Normal" xfId="0" builtinId="0"/><cellStyle name="Mine" xfId="1"/></cellStyles>
</styleSheet>)");
  Ref table = tpy::style_table_to_list(sheet);
  ASSERT_TRUE(table);
  // PyList_GET_SIZE does no checking, so the null test must come first. The two entries are the
  // two cellXfs records; the one in cellStyleXfs adds none.
  ASSERT_EQ(PyList_GET_SIZE(table.get()), 2);
  // PyList_GET_ITEM lends a reference that the list still owns, hence borrow. Using steal would
  // release a count that does not belong to the test.
  expect_shape(Ref::borrow(PyList_GET_ITEM(table.get(), 1)), R"({
      "number_format": "yyyy-mm-dd", "is_date": True,
      "font": {"name": "Arial", "size": 14.0, "bold": True, "italic": False, "underline": "double",
               "color": {"kind": "rgb", "argb": "FFFF0000"}},
      "fill": {"pattern": "solid", "fg": {"kind": "theme", "theme": 4, "tint": 0.5},
               "bg": {"kind": "indexed", "indexed": 64}},
      "border_id": 0,
      "border": {"left": {"style": None, "color": None}, "right": {"style": None, "color": None},
                 "top": {"style": None, "color": None}, "bottom": {"style": None, "color": None},
                 "diagonal": {"style": None, "color": None},
                 "diagonal_up": False, "diagonal_down": False, "outline": True},
      "alignment": {"horizontal": None, "vertical": None, "text_rotation": 0, "wrap_text": None,
                    "shrink_to_fit": None, "indent": 0, "relative_indent": 0, "justify_last_line": None,
                    "reading_order": 0},
      "protection": {"locked": False, "hidden": True},
      "name": "Normal"})");
  // The first format uses font 0, which has no u element. Its underline is the string "none" and
  // not Python None, unlike most absent values in these dictionaries.
  PyObject* first_font = PyDict_GetItemString(PyList_GET_ITEM(table.get(), 0), "font");
  expect_shape(Ref::borrow(PyDict_GetItemString(first_font, "underline")), R"("none")");
  // The xf_id is passed on as read: Mine keeps 1 although cellStyleXfs holds a single record. A
  // missing builtinId gives None, whereas a missing hidden attribute gives False.
  expect_shape(tpy::named_styles_to_list(sheet), R"([
      {"name": "Normal", "xf_id": 0, "builtin_id": 0, "hidden": False},
      {"name": "Mine", "xf_id": 1, "builtin_id": None, "hidden": False}])");
}

TEST(SheetDicts, PackageWithoutStylesReportsTheDefaultSheet) {
  // Every cell then has style index 0, so position 0 must exist.
  StyleSheet sheet = parse_styles_xml("");
  Ref table = tpy::style_table_to_list(sheet);
  ASSERT_TRUE(table);
  ASSERT_EQ(PyList_GET_SIZE(table.get()), 1);
  PyObject* entry = PyList_GET_ITEM(table.get(), 0);
  expect_shape(Ref::borrow(PyDict_GetItemString(entry, "number_format")), R"("General")");
  expect_shape(Ref::borrow(PyDict_GetItemString(entry, "name")), R"("Normal")");
  // The list of named styles has its own default entry, so the name Normal in the format table
  // also has a match here.
  Ref named = tpy::named_styles_to_list(sheet);
  ASSERT_TRUE(named);
  ASSERT_EQ(PyList_GET_SIZE(named.get()), 1);
  expect_shape(Ref::borrow(PyDict_GetItemString(PyList_GET_ITEM(named.get(), 0), "name")), R"("Normal")");
}

// Unlike most converters here, this one leaves absent fields out instead of reporting None, so the
// three links have three different key sets.
TEST(SheetDicts, HyperlinksCarryOnlyPresentFields) {
  Hyperlink internal;
  internal.ref = CellRange{0, 0, 0, 0};
  internal.location = "Sheet2!A1";
  Hyperlink external;
  // Ranges are zero-based and ordered first row, first column, last row, last column: 1, 1, 2, 3
  // gives B2:D3. When both corners coincide, as in the internal link, the text is a single cell,
  // A1.
  external.ref = CellRange{1, 1, 2, 3};
  external.target = "https://example.com/";
  // A target makes the link external even when a location is also present. The fields are assigned
  // in another order than the expected keys, which shows that the output order is fixed by the
  // converter.
  Hyperlink full = external;
  full.tooltip = "tip";
  full.display = "shown";
  full.location = "frag";
  expect_shape(tpy::hyperlinks_to_list({internal, external, full}), R"([
      {"ref": "A1", "kind": "internal", "location": "Sheet2!A1"},
      {"ref": "B2:D3", "kind": "external", "target": "https://example.com/"},
      {"ref": "B2:D3", "kind": "external", "target": "https://example.com/", "location": "frag",
       "display": "shown", "tooltip": "tip"}])");
}

// Optional table and column keys are omitted when unset: the plain table has no style_name, and
// its column carries only a name. The counts are always written here, with 1 header row and 0
// totals rows by default.
TEST(SheetDicts, TablesAndMerges) {
  TableInfo plain;
  plain.name = "Table1";
  plain.display_name = "Table1";
  plain.ref = CellRange{0, 0, 9, 2};
  plain.columns = {TableColumn{"A", std::nullopt, std::nullopt}};
  // The copy keeps the display name, so the second expected table is named T2 but still displayed
  // as Table1. The two names are reported independently.
  TableInfo styled = plain;
  styled.name = "T2";
  styled.totals_row_count = 1;
  styled.style_name = "TableStyleMedium9";
  // The positional fields are name, totals function, totals label. Both optionals are strings, so
  // swapping them would compile and only show up as the wrong key in the dictionary.
  styled.columns = {TableColumn{"Label", std::nullopt, std::string("Total")},
                    TableColumn{"Sum", std::string("sum"), std::nullopt}};
  expect_shape(tpy::tables_to_list({plain, styled}), R"([
      {"name": "Table1", "display_name": "Table1", "ref": "A1:C10", "header_row_count": 1,
       "totals_row_count": 0, "columns": [{"name": "A"}]},
      {"name": "T2", "display_name": "Table1", "ref": "A1:C10", "header_row_count": 1,
       "totals_row_count": 1,
       "columns": [{"name": "Label", "totals_row_label": "Total"}, {"name": "Sum", "totals_row_function": "sum"}],
       "style_name": "TableStyleMedium9"}])");
  // A merge of one cell prints as one reference: row 2, column 1 is B3. Column 27 checks the
  // two-letter names, since 0 to 25 are A to Z, 26 is AA and 27 is AB.
  expect_shape(tpy::merges_to_list({CellRange{2, 1, 2, 1}, CellRange{0, 0, 1, 27}}), R"(["B3", "A1:AB2"])");
}

// Here absent fields stay in the dictionary as None. The zero-based row and col are given beside
// the text reference, so C7 goes with 6 and 2, and the date remains the text it was stored as.
TEST(SheetDicts, ThreadedCommentWithoutParentOrDate) {
  ThreadedComment c;
  c.ref = "C7";
  c.id = "{1}";
  c.person_id = "{p}";
  c.person_display_name = "Ann";
  c.text = "hello";
  c.row = 6;
  c.col = 2;
  // The reply is a copy and so has the same id as its parent. The list is expected to hold both,
  // in input order, with no merging by id.
  ThreadedComment reply = c;
  reply.parent_id = "{1}";
  reply.datetime = "2024-01-02T03:04:05.00";
  reply.done = true;
  expect_shape(tpy::threaded_comments_to_list({c, reply}), R"([
      {"ref": "C7", "id": "{1}", "person_id": "{p}", "person_display_name": "Ann", "parent_id": None,
       "done": False, "text": "hello", "datetime": None, "row": 6, "col": 2},
      {"ref": "C7", "id": "{1}", "person_id": "{p}", "person_display_name": "Ann", "parent_id": "{1}",
       "done": True, "text": "hello", "datetime": "2024-01-02T03:04:05.00", "row": 6, "col": 2}])");
}

TEST(SheetDicts, SheetViewPaneAndFreezeCell) {
  // An untouched view still yields the full key set. Only workbook_view_id has a value, 0; the
  // rest are None, including the derived freeze_panes.
  SheetView bare;
  expect_shape(tpy::sheet_view_to_dict(bare), R"({
      "show_grid_lines": None, "zoom_scale": None, "tab_selected": None, "top_left_cell": None,
      "workbook_view_id": 0, "show_formulas": None, "show_row_col_headers": None, "show_zeros": None,
      "right_to_left": None, "pane": None, "freeze_panes": None})");

  SheetView frozen;
  frozen.tab_selected = true;
  frozen.zoom_scale = 85;
  frozen.top_left_cell = CellPos{0, 0};
  // The freeze cell comes from the pane's top-left cell and not from the split counts. Only
  // y_split is set, at 1 row, which alone would suggest A2, yet the expected value is B2.
  frozen.pane = Pane{std::nullopt, 1.0, CellPos{1, 1}, ActivePane::BottomLeft, PaneState::Frozen};
  expect_shape(tpy::sheet_view_to_dict(frozen), R"({
      "show_grid_lines": None, "zoom_scale": 85, "tab_selected": True, "top_left_cell": "A1",
      "workbook_view_id": 0, "show_formulas": None, "show_row_col_headers": None, "show_zeros": None,
      "right_to_left": None,
      "pane": {"x_split": None, "y_split": 1.0, "top_left_cell": "B2", "active_pane": "bottomLeft",
               "state": "frozen"},
      "freeze_panes": "B2"})");
  expect_shape(tpy::freeze_panes_of(frozen), R"("B2")");

  // A pane that is merely split has a top-left cell, B1, but freezes nothing, so the state has to
  // be examined before the cell is returned.
  SheetView split = frozen;
  split.pane = Pane{1.0, std::nullopt, CellPos{0, 1}, ActivePane::TopRight, PaneState::Split};
  expect_shape(tpy::freeze_panes_of(split), "None");
  // PyObject_GetItem returns a new reference, hence steal. That reference also keeps the pane
  // dictionary alive once the temporary view dictionary is gone.
  expect_shape(Ref::steal(PyObject_GetItem(tpy::sheet_view_to_dict(split).get(), tpy::key(tpy::K::pane))), R"(
      {"x_split": 1.0, "y_split": None, "top_left_cell": "B1", "active_pane": "topRight", "state": "split"})");
  SheetView frozen_no_cell = frozen;
  // Without a top-left cell there is nothing to name, and the answer is None even though y_split
  // is still 1.0. The cell is not worked out from the split.
  frozen_no_cell.pane->top_left_cell.reset();
  frozen_no_cell.pane->state = PaneState::FrozenSplit;
  expect_shape(tpy::freeze_panes_of(frozen_no_cell), "None");
  // A sheet with no view at all takes the same path as one without frozen panes and gives None,
  // not an error.
  expect_shape(tpy::freeze_panes_of(std::nullopt), "None");
}

TEST(SheetDicts, ProtectionDefaultsAndPasswordData) {
  // The defaults are not uniform: format_cells, sort and their neighbours start True, while sheet,
  // objects, scenarios and the two select flags start False. Setting one blanket default for the
  // flags would break this shape.
  expect_shape(tpy::sheet_protection_to_dict(SheetProtection{}), R"({
      "sheet": False, "objects": False, "scenarios": False, "format_cells": True, "format_columns": True,
      "format_rows": True, "insert_columns": True, "insert_rows": True, "insert_hyperlinks": True,
      "delete_columns": True, "delete_rows": True, "select_locked_cells": False,
      "select_unlocked_cells": False, "sort": True, "auto_filter": True, "pivot_tables": True,
      "password": None, "algorithm_name": None, "hash_value": None, "salt_value": None,
      "spin_count": None, "enabled": False})");
  SheetProtection p;
  // The enabled key is derived, as no field of that name is assigned: it is False for the default
  // object above and True once the sheet flag and the hash data are set.
  p.sheet = true;
  p.algorithm_name = "SHA-512";
  p.hash_value = "abc=";
  p.salt_value = "salt==";
  p.spin_count = 100000;
  Ref d = tpy::sheet_protection_to_dict(p);
  ASSERT_TRUE(d);
  // Calling get returns a new reference, so the result is stolen, in contrast to
  // PyDict_GetItemString, whose borrowed result needs borrow.
  expect_shape(Ref::steal(PyObject_CallMethod(d.get(), "get", "s", "enabled")), "True");
  expect_shape(Ref::steal(PyObject_CallMethod(d.get(), "get", "s", "spin_count")), "100000");
  expect_shape(Ref::steal(PyObject_CallMethod(d.get(), "get", "s", "hash_value")), R"("abc=")");
}

TEST(SheetDicts, PageLayoutDefaults) {
  PageSetup setup;
  // This flag is a plain True among settings that are None when unset, and it does not fill in
  // fit_to_width or fit_to_height.
  setup.fit_to_page = true;
  expect_shape(tpy::page_setup_to_dict(setup), R"({
      "orientation": None, "paper_size": None, "scale": None, "fit_to_width": None, "fit_to_height": None,
      "fit_to_page": True, "first_page_number": None, "page_order": None, "black_and_white": None,
      "draft": None})");
  // Margins always have numbers: changing left alone leaves 0.75 for right, 1.0 for top and bottom
  // and 0.5 for header and footer.
  PageMargins m;
  m.left = 0.5;
  expect_shape(tpy::page_margins_to_dict(m),
               R"({"left": 0.5, "right": 0.75, "top": 1.0, "bottom": 1.0, "header": 0.5, "footer": 0.5})");
  expect_shape(tpy::print_options_to_dict(PrintOptions{}), R"({
      "horizontal_centered": None, "vertical_centered": None, "headings": None, "grid_lines": None,
      "grid_lines_set": None})");
  HeaderFooter hf;
  // Header text is handed over with its formatting codes intact, so &C is still in the result and
  // is not split into sections.
  hf.odd_header = "&CTitle";
  hf.different_first = false;
  expect_shape(tpy::header_footer_to_dict(hf), R"({
      "different_odd_even": None, "different_first": False, "scale_with_doc": None, "align_with_margins": None,
      "odd_header": "&CTitle", "odd_footer": None, "even_header": None, "even_footer": None,
      "first_header": None, "first_footer": None})");
  SheetFormat fmt;
  // The column width here is an integer and the row height a float. The comparison checks types,
  // so 8.0 or a bare 15 in the result would fail.
  fmt.base_col_width = 8;
  fmt.default_row_height = 15.0;
  expect_shape(tpy::sheet_format_to_dict(fmt), R"({
      "base_col_width": 8, "default_col_width": None, "default_row_height": 15.0, "custom_height": None,
      "zero_height": None, "outline_level_row": None, "outline_level_col": None})");
}

namespace {
// A stand-alone aggregate declared only for this test, which the row converter accepts because it
// works on the fields by name. Initialisers are positional, so the order row, height, hidden,
// outline level, collapsed, style must hold for the lists below.
struct Row {
  std::uint32_t row;
  std::optional<double> height;
  bool hidden = false;
  std::uint8_t outline_level = 0;
  bool collapsed = false;
  std::optional<std::uint32_t> style;
};
}  // namespace

TEST(SheetDicts, DimensionsAndAutoFilter) {
  // A row listed twice keeps its first position and its later values.
  std::vector<Row> rows = {{5, 20.0}, {2, std::nullopt, true, 1, true, 3}, {5, 30.0}};
  expect_shape(tpy::row_dimensions_to_dict(rows), R"({
      5: {"height": 30.0, "hidden": False, "outline_level": 0, "collapsed": False, "style": None},
      2: {"height": None, "hidden": True, "outline_level": 1, "collapsed": True, "style": 3}})");
  // No rows gives an empty dictionary, not None, so a caller can look rows up without a special
  // case.
  expect_shape(tpy::row_dimensions_to_dict(std::vector<Row>{}), "{}");

  ColumnDims c;
  // A column record covers a span and stays one entry: 2 to 4 is not expanded into three. This is
  // why columns form a list while rows are keyed by number.
  c.min = 2;
  c.max = 4;
  c.width = 12.5;
  c.style = 1;
  expect_shape(tpy::column_dimensions_to_list({c}), R"([
      {"min": 2, "max": 4, "width": 12.5, "hidden": False, "best_fit": False, "outline_level": 0,
       "collapsed": False, "style": 1}])");

  AutoFilter f;
  f.ref = CellRange{0, 0, 10, 3};
  FilterColumn fc;
  fc.col_id = 1;
  // The show_button and hidden_button keys come from separate settings. Turning the first off
  // leaves the second False; neither is computed from the other.
  fc.show_button = false;
  fc.values = {"a", "b"};
  FilterColumn blank;
  blank.col_id = 2;
  // A filter with no values gives an empty list, while an unset blank flag gives None and not
  // False.
  blank.blank = true;
  f.columns = {fc, blank};
  expect_shape(tpy::auto_filter_to_dict(f), R"({"ref": "A1:D11", "columns": [
      {"col_id": 1, "hidden_button": False, "show_button": False, "values": ["a", "b"], "blank": None},
      {"col_id": 2, "hidden_button": False, "show_button": True, "values": [], "blank": True}]})");
}

TEST(SheetDicts, DataValidation) {
  DataValidation v;
  // The areas remain one space-separated string and are not parsed into ranges. The formula
  // likewise keeps the double quotes that belong to its list text.
  v.sqref = "A1:A5 C1";
  v.type = "list";
  v.show_error_message = true;
  v.formula1 = "\"a,b\"";
  v.prompt = "pick";
  expect_shape(tpy::data_validations_to_list({v}), R"([{
      "type": "list", "operator": None, "allow_blank": False, "show_input_message": False,
      "show_error_message": True, "show_drop_down": False, "error_style": None, "sqref": "A1:A5 C1",
      "formula1": '"a,b"', "formula2": None, "prompt_title": None, "prompt": "pick", "error_title": None,
      "error": None}])");
}

TEST(SheetDicts, ConditionalFormatRulesWithTheirFormats) {
  std::vector<Dxf> dxfs(1);
  // Each attribute of a differential font is optional, so italic is None here where the font of a
  // full cell format says False. None means the rule leaves that attribute alone.
  dxfs[0].font = DxfFont{};
  dxfs[0].font->bold = true;
  dxfs[0].font->color = Color::rgb(0xFF9C0006u);

  CfRule cell_is;
  cell_is.sqref = "A1:A10";
  cell_is.type = "cellIs";
  cell_is.priority = 1;
  cell_is.operator_ = "greaterThan";
  cell_is.dxf_id = 0;
  cell_is.formulas = {"5"};
  // This text is a printf format with two %s slots, first the id and then the format dictionary.
  // Any other percent sign added to it would have to be doubled.
  const char* cell_is_head = R"({"sqref": "A1:A10", "type": "cellIs", "priority": 1, "operator": "greaterThan",
      "stop_if_true": None, "dxf_id": %s, "formulas": ["5"], "text": None, "rank": None, "percent": None,
      "bottom": None, "above_average": None, "equal_average": None, "std_dev": None, "time_period": None,
      "dxf": %s, "color_scale": None, "data_bar": None, "icon_set": None})";
  auto with = [&](const char* id, const char* dxf) {
    char buf[1024];
    // snprintf cuts the text at 1023 characters instead of overrunning the buffer. A longer
    // expectation would lose its closing braces and surface as a Python syntax error, so enlarge
    // the buffer along with the literal.
    std::snprintf(buf, sizeof buf, cell_is_head, id, dxf);
    return std::string(buf);
  };
  expect_shape(tpy::cf_rule_to_dict(cell_is, &dxfs),
               with("0", R"({"font": {"name": None, "sz": None, "b": True, "i": None, "u": None,
                       "color": {"kind": "rgb", "argb": "FF9C0006"}},
                       "fill": None, "border": None, "num_fmt": None, "alignment": None, "protection": None})"));
  // An id equal to the number of formats names nothing; it is still reported.
  CfRule past = cell_is;
  past.dxf_id = 1;
  expect_shape(tpy::cf_rule_to_dict(past, &dxfs), with("1", "None"));
  // With no format table the rule is still converted: the id 0 is kept and dxf is None, the same
  // outcome as for an id past the end.
  expect_shape(tpy::cf_rule_to_dict(cell_is, nullptr), with("0", "None"));

  CfRule scale;
  scale.sqref = "B1:B9";
  scale.type = "colorScale";
  scale.priority = 2;
  // Two thresholds are paired with three colours on purpose of the shape check: both lists are
  // expected at their own length, neither cut nor padded to match the other.
  scale.color_scale = CfColorScale{{Cfvo{"min", std::nullopt, std::nullopt}, Cfvo{"max", std::nullopt, true}},
                                   {Color::rgb(0xFFF8696Bu), Color::rgb(0xFF63BE7Bu), theme(3, 0.0f)}};
  Ref d = tpy::cf_rule_to_dict(scale, &dxfs);
  ASSERT_TRUE(d);
  expect_shape(Ref::steal(PyObject_CallMethod(d.get(), "get", "s", "color_scale")), R"({
      "cfvo": [{"type": "min", "val": None, "gte": None}, {"type": "max", "val": None, "gte": True}],
      "colors": [{"kind": "rgb", "argb": "FFF8696B"}, {"kind": "rgb", "argb": "FF63BE7B"},
                 {"kind": "theme", "theme": 3, "tint": 0.0}]})");
  expect_shape(Ref::steal(PyObject_CallMethod(d.get(), "get", "s", "data_bar")), "None");

  CfRule bar;
  bar.type = "dataBar";
  bar.data_bar = CfDataBar{};
  bar.data_bar->cfvos = {Cfvo{"num", std::string("0"), std::nullopt}};
  bar.data_bar->color = Color::rgb(0xFF638EC6u);
  bar.data_bar->show_value = false;
  CfRule icons;
  icons.type = "iconSet";
  // The fields after the thresholds are show value, percent and reverse. The expected dictionary
  // has no cfvo key, so the threshold given here is not reported, unlike those of colour scales
  // and data bars.
  icons.icon_set = CfIconSet{std::string("3Arrows"), {Cfvo{"percent", std::string("33"), std::nullopt}},
                             std::nullopt, std::nullopt, true};
  Ref list = tpy::cf_rules_to_list({bar, icons}, &dxfs);
  ASSERT_TRUE(list);
  expect_shape(Ref::steal(PyObject_CallMethod(PyList_GET_ITEM(list.get(), 0), "get", "s", "data_bar")), R"({
      "cfvo": [{"type": "num", "val": "0", "gte": None}], "color": {"kind": "rgb", "argb": "FF638EC6"},
      "show_value": False})");
  expect_shape(Ref::steal(PyObject_CallMethod(PyList_GET_ITEM(list.get(), 1), "get", "s", "icon_set")),
               R"({"icon_set": "3Arrows", "show_value": None, "percent": None, "reverse": True})");
}

TEST(SheetDicts, KeysAreInternedOnce) {
  Ref a = tpy::color_to_dict(Color{});
  Ref b = tpy::fill_to_dict(Fill{});
  ASSERT_TRUE(a && b);
  PyObject *ka = nullptr, *kb = nullptr, *v = nullptr;
  Py_ssize_t pos = 0;
  // Dictionaries keep insertion order, so the first step yields the kind key, which comes first in
  // both. The position must return to 0 before the second walk. The keys are borrowed and stay
  // valid while a and b live.
  ASSERT_TRUE(PyDict_Next(a.get(), &pos, &ka, &v));
  pos = 0;
  ASSERT_TRUE(PyDict_Next(PyDict_GetItemString(b.get(), "fg"), &pos, &kb, &v));
  EXPECT_EQ(ka, kb);  // the same "kind" object in every dictionary
}

TEST(SheetDicts, ChartsWithTheirAnchorsAndSeries) {
  ChartInfo combo;
  combo.sheet = 0;
  combo.part = "xl/charts/chart1.xml";
  // A combined chart lists all its kinds in order, and the type key repeats the first one, here
  // bar.
  combo.chart_types = {ChartKind{ChartKind::bar, ""}, ChartKind{ChartKind::line, ""}};
  combo.title = "Sales";
  combo.anchor = ChartPlacement{AnchorKind::twoCell, AnchorCell{4, 1}, AnchorCell{11, 15}};
  ChartSeries s;
  s.title_ref = "lit:Plan";
  s.categories_ref = "Sheet1!$B$2:$B$3";
  s.categories_cache = std::vector<std::string>{"a", "b"};
  s.values_ref = "Sheet1!$A$2:$A$3";
  s.values_cache = std::vector<double>{1.0, 2.5};
  // A series without caches reports None for them, which keeps a missing cache distinct from an
  // empty one.
  ChartSeries bare;
  bare.values_ref = "Sheet1!$C$2:$C$3";
  combo.series = {s, bare};
  expect_shape(tpy::chart_to_dict(combo), R"({
      "sheet": 0, "part": "xl/charts/chart1.xml", "chart_types": ["bar", "line"], "type": "bar",
      "title": "Sales", "x_axis_title": None, "y_axis_title": None,
      "anchor": {"kind": "twoCell", "from": {"col": 4, "row": 1}, "to": {"col": 11, "row": 15}},
      "series": [
        {"title_ref": "lit:Plan", "title_cache": None, "categories_ref": "Sheet1!$B$2:$B$3",
         "categories_cache": ["a", "b"], "values_ref": "Sheet1!$A$2:$A$3", "values_cache": [1.0, 2.5]},
        {"title_ref": None, "title_cache": None, "categories_ref": None, "categories_cache": None,
         "values_ref": "Sheet1!$C$2:$C$3", "values_cache": None}]})");

  ChartInfo other;
  other.part = "xl/charts/chart2.xml";
  other.sheet = 2;
  // Both corner cells are filled in, yet an absolute anchor is expected to show its kind alone.
  // With no chart kinds, the type falls back to "other" while chart_types is an empty list.
  other.anchor = ChartPlacement{AnchorKind::absolute, AnchorCell{1, 1}, AnchorCell{2, 2}};
  ChartInfo stock = other;
  // For a kind outside the named ones, the accompanying text becomes the type, so stockChart
  // appears in place of "other". Its oneCell anchor reports from and drops the second corner.
  stock.chart_types = {ChartKind{ChartKind::other, "stockChart"}};
  stock.anchor = ChartPlacement{AnchorKind::oneCell, AnchorCell{3, 4}, AnchorCell{9, 9}};
  Ref list = tpy::charts_to_list({other, stock});
  ASSERT_TRUE(list);
  expect_shape(Ref::borrow(PyList_GET_ITEM(list.get(), 0)), R"({
      "sheet": 2, "part": "xl/charts/chart2.xml", "chart_types": [], "type": "other", "title": None,
      "x_axis_title": None, "y_axis_title": None, "anchor": {"kind": "absolute"}, "series": []})");
  PyObject* second = PyList_GET_ITEM(list.get(), 1);
  expect_shape(Ref::borrow(PyDict_GetItemString(second, "type")), R"("stockChart")");
  expect_shape(Ref::borrow(PyDict_GetItemString(second, "anchor")),
               R"({"kind": "oneCell", "from": {"col": 3, "row": 4}})");
}

TEST(SheetDicts, ImagesCarryAFreshCopyAndTheKeysOfTheirAnchor) {
  auto bytes = std::make_shared<const movir::mem::ByteVec>(movir::mem::ByteVec{0x89, 'P', 'N', 'G'});
  SheetImage two;
  two.part = "xl/media/image1.png";
  two.data = bytes;
  two.anchor.kind = AnchorKind::twoCell;
  // Markers are column, column offset, row, row offset, so each offset follows its own axis. The
  // -1 below shows that negative offsets pass through unchanged.
  two.anchor.from = AnchorMarker{1, 10, 2, 20};
  two.anchor.to = AnchorMarker{5, -1, 9, 0};
  SheetImage one = two;
  one.anchor.kind = AnchorKind::oneCell;
  one.anchor.edit_as = "oneCell";  // not a key of this kind
  one.anchor.cx = 952500;
  one.anchor.cy = 476250;
  // The copy still holds from, to and edit_as of the earlier anchors, but the kind alone selects
  // the keys, so only position and size are expected.
  SheetImage absolute = one;
  absolute.anchor.kind = AnchorKind::absolute;
  absolute.anchor.x = -5;
  absolute.anchor.y = 7;
  Ref list = tpy::images_to_list({two, one, absolute});
  expect_shape(list, R"([
      {"sheet": 0, "part": "xl/media/image1.png", "data": b"\x89PNG",
       "anchor": {"kind": "twoCell", "from": {"col": 1, "col_off": 10, "row": 2, "row_off": 20},
                  "to": {"col": 5, "col_off": -1, "row": 9, "row_off": 0}, "edit_as": None}},
      {"sheet": 0, "part": "xl/media/image1.png", "data": b"\x89PNG",
       "anchor": {"kind": "oneCell", "from": {"col": 1, "col_off": 10, "row": 2, "row_off": 20},
                  "cx": 952500, "cy": 476250}},
      {"sheet": 0, "part": "xl/media/image1.png", "data": b"\x89PNG",
       "anchor": {"kind": "absolute", "x": -5, "y": 7, "cx": 952500, "cy": 476250}}])");
  // The same image part gives equal but distinct bytes objects.
  Ref again = tpy::images_to_list({two});
  // A failed expect_shape records the failure and lets the test run on, so list may still be null
  // at this point and must be checked before it is indexed.
  ASSERT_TRUE(list && again);
  PyObject* a = PyDict_GetItemString(PyList_GET_ITEM(list.get(), 0), "data");
  PyObject* b = PyDict_GetItemString(PyList_GET_ITEM(again.get(), 0), "data");
  EXPECT_NE(a, b);
}

TEST(SheetDicts, PivotTableWithItsCache) {
  PivotTableInfo p;
  p.sheet = 1;
  p.name = "PivotTable1";
  p.cache_id = 3;
  p.location_ref = "A3:C20";
  p.row_fields = {"Region"};
  // The number is a zero-based position among the cache fields: 2 is Sales in Region, Product,
  // Sales. It is reported as a number, not replaced by the name.
  p.data_fields = {PivotDataField{"Sum of Sales", 2}};
  PivotCacheInfo cache;
  cache.cache_part = "xl/pivotCache/pivotCacheDefinition1.xml";
  cache.source_sheet = "Data";
  cache.source_ref = "A1:C100";
  cache.cache_field_names = {"Region", "Product", "Sales"};
  // The cache is moved into a shared constant object, so the local one must not be read
  // afterwards. Its contents appear as cache_ keys of the pivot's own dictionary, not as a nested
  // object.
  p.cache = std::make_shared<const PivotCacheInfo>(std::move(cache));
  expect_shape(tpy::pivots_to_list({p}), R"([{
      "sheet": 1, "name": "PivotTable1", "location_ref": "A3:C20", "cache_id": 3, "row_fields": ["Region"],
      "col_fields": [], "data_fields": [{"name": "Sum of Sales", "fld": 2}],
      "cache_field_names": ["Region", "Product", "Sales"],
      "cache_source": {"type": "worksheet", "sheet": "Data", "ref": "A1:C100", "name": None},
      "cache_part": "xl/pivotCache/pivotCacheDefinition1.xml"}])");
}
