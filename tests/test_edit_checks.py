"""What the editor checks before it writes: sheet names compared as the
workbook compares them, the quoting of structured references in a formula
given to set_cell, the formula length a column rename can reach, a pivot
cache left without a source, and which row, cell or column definition an
insert would push off the sheet. Fixtures by openpyxl, xlsxwriter or
hand-written parts; expected values checked by hand."""

from __future__ import annotations

import zipfile
import xml.etree.ElementTree as ET

import pytest

import movir
from conftest import NS_MAIN

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.workbook.defined_name import DefinedName  # noqa: E402
from test_edit_parts import rels  # noqa: E402
from test_edit_tables import table  # noqa: E402

NS = {"m": NS_MAIN}


def saved(path, tmp_path, edit):
    wb = movir.edit_excel(str(path))
    edit(wb)
    out = tmp_path / "out.xlsx"
    wb.save(str(out))
    return out


def refusal(path, tmp_path, edit):
    with pytest.raises(movir.InvalidParametersError) as info:
        saved(path, tmp_path, edit)
    assert not (tmp_path / "out.xlsx").exists()
    return str(info.value)


# ---- Sheet names in another case --------------------------------------------------------------


# Each edited sheet named in another case, and a sheet whose name folds apart
# from it ("ß" is not "SS") that must stay where it is.
@pytest.mark.parametrize("sheet, written, apart", [
    ("Ärger", "ärger", "ÄRGERN"),
    ("ΑΣ", "ας", "ΑΣΣ"),         # a final sigma is a sigma
    ("Straße", "STRAẞE", "STRASSE"),
])
def test_references_to_a_sheet_in_another_case_follow_its_rows(make_openpyxl, tmp_path, sheet, written, apart):
    def build(wb):
        ws = wb.active
        ws.title = sheet
        for r in range(1, 11):
            ws.cell(r, 1, r)
        wb.create_sheet(apart)["A5"] = 50
        other = wb.create_sheet("Other")
        other["A1"] = f"='{written}'!A5"
        other["A2"] = f"=SUM('{written.upper()}'!A1:A10)"
        other["A3"] = f"='{apart}'!A5"
        wb.defined_names["five"] = DefinedName("five", attr_text=f"'{written}'!$A$5")

    out = saved(make_openpyxl(build), tmp_path, lambda wb: wb[sheet].insert_rows(1))
    got = openpyxl.load_workbook(out)
    other = got["Other"]
    assert (other["A1"].value, other["A2"].value, other["A3"].value) == (
        f"='{written}'!A6", f"=SUM('{written.upper()}'!A2:A11)", f"='{apart}'!A5")
    assert got.defined_names["five"].attr_text == f"'{written}'!$A$6"


# ---- Quoting in structured references -----------------------------------------------------------


@pytest.fixture
def bracket_book(make_openpyxl):
    def build(wb):
        ws = wb.active
        ws.title = "S"
        ws.append(["a[b", "c]d", "e#f"])
        for i in range(1, 4):
            ws.append([i, 10 * i, 100 * i])
        table(ws, "T", "A1:C4", ["a[b", "c]d", "e#f"])

    return make_openpyxl(build)


@pytest.mark.parametrize("formula", [
    "=SUM(T[a'[b])",
    "=SUM(T[c']d])",
    "=SUM(T[[a'[b]:[c']d]])",
    "=T[[#Headers],[e'#f]]&\"]\"",
    "=SUM(T[@[c']d]])",
])
def test_set_cell_reads_an_apostrophe_escape_in_structured_references(bracket_book, tmp_path, formula):
    out = saved(bracket_book, tmp_path, lambda wb: wb["S"].set_cell(6, 1, formula))
    assert openpyxl.load_workbook(out)["S"]["A6"].value == formula


@pytest.mark.parametrize("formula, why", [
    ("=SUM(T[a'])", "a bracket is not closed"),      # the "'" takes the "]" as written
    ("=SUM(T[a]'])", "a name in single quotes is not closed"),
    ("=SUM(T[c]d])", 'a "]" closes nothing'),
])
def test_set_cell_still_refuses_brackets_that_do_not_close(bracket_book, formula, why):
    sheet = movir.edit_excel(str(bracket_book))["S"]
    with pytest.raises(ValueError) as info:
        sheet.set_cell(6, 1, formula)
    assert why in str(info.value)


# ---- A rename that makes a formula too long -----------------------------------------------------

REFS = 1638  # "T[v]" joined by "+": 1638 * 5 - 1 = 8189 characters, under the 8,192 limit
LONG = "=" + "+".join(["T[v]"] * REFS)


def build_long(wb):
    ws = wb.active
    ws.title = "S"
    ws.append(["k", "v"])
    for i in range(1, 4):
        ws.append([i, 10 * i])
    table(ws, "T", "A1:B4", "kv")
    ws["D1"] = LONG
    other = wb.create_sheet("Other")
    other["A1"] = LONG
    other.append([None, None, None, None, None, "x", "y"])
    other.append([None, None, None, None, None, 1, None])
    wb.defined_names["total"] = DefinedName("total", attr_text=LONG[1:])


def keep_only(where):
    """The long formula in one place only: cell D1 of S, A1 of Other, the
    defined name or the column formula of column y of table U on Other."""
    def build(wb):
        build_long(wb)
        if where != "S":
            del wb["S"]["D1"]
        if where != "Other":
            del wb["Other"]["A1"]
        if where != "name":
            del wb.defined_names["total"]
        if where == "column":
            table(wb["Other"], "U", "F2:G3", "xy", calculated={1: LONG[1:]})
    return build


def rename(wb, name):
    wb["S"]["B1"] = name


@pytest.mark.parametrize("where, place", [
    ("S", "cell D1 of sheet 'S'"),
    ("Other", "cell A1 of sheet 'Other'"),
    ("name", "defined name 'total'"),
    ("column", "column 'y' of table 'U'"),
])
def test_a_rename_that_would_make_a_formula_too_long_is_refused(make_openpyxl, tmp_path, where, place):
    source = make_openpyxl(keep_only(where))
    assert len(LONG) - 1 == 8189
    chars = REFS * len("T[value]") + REFS - 1  # 14,741
    assert refusal(source, tmp_path, lambda wb: rename(wb, "value")) == (
        "invalid parameters: cannot rename column 'v' of table 'T' to 'value': refused because it would make the "
        f"formula in {place} {chars} characters long, longer than 8192, the most spreadsheet applications read")


def test_deleting_a_column_refuses_a_formula_its_ref_errors_make_too_long(make_openpyxl, tmp_path):
    source = make_openpyxl(keep_only("Other"))
    chars = REFS * len("#REF!") + REFS - 1
    assert refusal(source, tmp_path, lambda wb: wb["S"].delete_cols(2)) == (
        "invalid parameters: cannot delete column 'v' of table 'T': refused because it would make the formula in "
        f"cell A1 of sheet 'Other' {chars} characters long, longer than 8192, the most spreadsheet applications read")


@pytest.mark.parametrize("name", ["w", "V"])
def test_a_rename_that_keeps_the_formula_length_saves(make_openpyxl, tmp_path, name):
    out = saved(make_openpyxl(build_long), tmp_path, lambda wb: rename(wb, name))
    got = openpyxl.load_workbook(out)
    expected = "=" + "+".join([f"T[{name}]"] * REFS)
    assert (got["S"]["D1"].value, got["Other"]["A1"].value) == (expected, expected)


# ---- A pivot cache whose source would be deleted ------------------------------------------------


@pytest.fixture
def pivot_book(make_package):
    """A pivot table on "Pivot" over Ärger!B2:D100, its source naming the
    sheet in lower case."""
    data = "".join(f'<row r="{r}"><c r="B{r}"><v>{r}</v></c></row>' for r in range(1, 101))
    cache = (f'<pivotCacheDefinition xmlns="{NS_MAIN}" recordCount="98"><cacheSource type="worksheet">'
             '<worksheetSource ref="B2:D100" sheet="ärger"/></cacheSource></pivotCacheDefinition>')
    pivot = (f'<pivotTableDefinition xmlns="{NS_MAIN}" name="Sums" cacheId="3" dataCaption="Values">'
             '<location ref="A3:C20" firstHeaderRow="1" firstDataRow="1" firstDataCol="1"/></pivotTableDefinition>')
    return make_package(
        {"Ärger": data, "Pivot": '<row r="3"><c r="A3"><v>1</v></c></row>'},
        workbook_extra='<pivotCaches><pivotCache cacheId="3" r:id="rId9"/></pivotCaches>',
        extra={
            "xl/_rels/workbook.xml.rels": rels(("rId1", "worksheet", "worksheets/sheet1.xml"),
                                               ("rId2", "worksheet", "worksheets/sheet2.xml"),
                                               ("rId9", "pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml")),
            "xl/pivotCache/pivotCacheDefinition1.xml": cache,
            "xl/worksheets/_rels/sheet2.xml.rels": rels(("rId1", "pivotTable", "../pivotTables/pivotTable1.xml")),
            "xl/pivotTables/pivotTable1.xml": pivot,
            "xl/pivotTables/_rels/pivotTable1.xml.rels":
                rels(("rId1", "pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml")),
        },
    )


def cache_source(out):
    with zipfile.ZipFile(out) as zf:
        root = ET.fromstring(zf.read("xl/pivotCache/pivotCacheDefinition1.xml"))
    return root.find("m:cacheSource/m:worksheetSource", NS).get("ref"), root.get("refreshOnLoad")


@pytest.mark.parametrize("edit, source, refresh", [
    pytest.param(lambda s: s.insert_rows(1), "B3:D101", "1", id="insert"),
    pytest.param(lambda s: s.delete_rows(1, 99), "B1:D1", "1", id="one-row-left"),
    pytest.param(lambda s: s.delete_cols(2, 2), "B2:B100", "1", id="one-column-left"),
    pytest.param(lambda s: s.set_cell(50, 3, 7), "B2:D100", "1", id="value-inside"),
    pytest.param(lambda s: s.set_cell(50, 5, 7), "B2:D100", None, id="value-beside"),
])
def test_a_pivot_source_named_in_another_case_follows_its_sheet(pivot_book, tmp_path, edit, source, refresh):
    out = saved(pivot_book, tmp_path, lambda wb: edit(wb["Ärger"]))
    assert cache_source(out) == (source, refresh)


@pytest.mark.parametrize("edit, described, what", [
    pytest.param(lambda s: s.delete_rows(2, 99), "delete 99 row(s) starting at row 2", "every row", id="rows"),
    pytest.param(lambda s: s.delete_rows(1, 200), "delete 200 row(s) starting at row 1", "every row", id="rows-around"),
    pytest.param(lambda s: s.delete_cols(2, 3), "delete 3 column(s) starting at column 2", "every column", id="cols"),
    pytest.param(lambda s: s.delete_cols(1, 10), "delete 10 column(s) starting at column 1", "every column",
                 id="cols-around"),
])
def test_deleting_a_whole_pivot_source_is_refused(pivot_book, tmp_path, edit, described, what):
    assert refusal(pivot_book, tmp_path, lambda wb: edit(wb["Ärger"])) == (
        f"invalid parameters: cannot {described} in sheet 'Ärger': refused because it would corrupt pivot table "
        f"'Sums' (xl/pivotTables/pivotTable1.xml) \u2014 it would delete {what} of its source ärger!B2:D100")


# ---- What an insert would push off the sheet ----------------------------------------------------


@pytest.mark.parametrize("build, edit, pushed", [
    # Whole columns formatted, as applications write them.
    pytest.param(lambda ws: ws.set_column(0, 16383, 12), lambda s: s.insert_cols(1),
                 'the column definition <col min="1" max="16384"> (columns A:XFD) past the sheet\'s last column '
                 "(16,384)", id="all-columns"),
    pytest.param(lambda ws: ws.set_column(5, 16383, 12), lambda s: s.insert_cols(3, 2),
                 'the column definition <col min="6" max="16384"> (columns F:XFD) past the sheet\'s last column '
                 "(16,384)", id="columns-to-the-end"),
    pytest.param(lambda ws: ws.write(2, 16383, "edge"), lambda s: s.insert_cols(2),
                 "cell XFD3 past the sheet's last column (16,384)", id="cell"),
    pytest.param(lambda ws: ws.write(1048575, 0, "edge"), lambda s: s.insert_rows(7),
                 "row 1048576 past the sheet's last row (1,048,576)", id="row"),
])
def test_an_insert_past_the_grid_names_what_it_would_push(make_xlsxwriter, tmp_path, build, edit, pushed):
    def book(wb):
        ws = wb.add_worksheet("S")
        ws.write(0, 0, 1)
        build(ws)

    source = make_xlsxwriter(book)
    text = refusal(source, tmp_path, lambda wb: edit(wb["S"]))
    assert text.startswith("invalid parameters: cannot insert ")
    assert text.endswith(f" in sheet 'S': refused because it would push {pushed}")


def test_an_insert_that_fits_keeps_whole_column_formats(make_xlsxwriter, tmp_path):
    source = make_xlsxwriter(lambda wb: wb.add_worksheet("S").set_column(0, 16382, 12))
    out = saved(source, tmp_path, lambda wb: wb["S"].insert_cols(1))
    dims = openpyxl.load_workbook(out)["S"].column_dimensions
    assert (dims["B"].min, dims["B"].max) == (2, 16384)
