"""Tables, pivot tables, pivot caches and defined names under row and column
edits, and range moves, through edit_excel. Fixtures by xlsxwriter, openpyxl
or hand-written parts; results read back by openpyxl and by Python's XML
parser, expected values checked by hand."""

from __future__ import annotations

import re
import zipfile
import xml.etree.ElementTree as ET

import pytest

import movir
from conftest import NS_MAIN, NS_PKG_REL, REL_TYPE

openpyxl = pytest.importorskip("openpyxl")

NS = {"m": NS_MAIN}


def save(path, tmp_path, sheet, *ops):
    e = movir.edit_excel(str(path))
    s = e[sheet]
    for name, *args in ops:
        if isinstance(args[-1], dict):
            getattr(s, name)(*args[:-1], **args[-1])
        else:
            getattr(s, name)(*args)
    out = tmp_path / "out.xlsx"
    e.save(str(out))
    return out


def parts(path):
    """Every XML part of a package, parsed (so each rewritten part is well formed)."""
    with zipfile.ZipFile(path) as zf:
        return {n: ET.fromstring(zf.read(n)) for n in zf.namelist() if n.endswith((".xml", ".rels"))}


def refused(path, tmp_path, sheet, *ops):
    with pytest.raises(movir.InvalidParametersError) as info:
        save(path, tmp_path, sheet, *ops)
    assert not (tmp_path / "out.xlsx").exists()
    return str(info.value)


# ---- Tables --------------------------------------------------------------------------


@pytest.fixture
def table_book(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet("Data")
        ws.add_table("A1:C10", {"name": "T", "columns": [{"header": h} for h in ("a", "b", "c")],
                                "data": [[r, r * 2, r * 3] for r in range(1, 10)]})
        ws = wb.add_worksheet("Totals")
        ws.add_table("A1:C10", {"name": "S", "total_row": True,
                                "columns": [{"header": "x"}, {"header": "y"}, {"header": "z", "total_function": "sum"}]})

    return make_xlsxwriter(build)


@pytest.mark.parametrize(
    "sheet, op, ref, headers",
    [
        ("Data", ("insert_rows", 5, 1), "A1:C11", ["a", "b", "c"]),
        ("Data", ("insert_rows", 11, 1), "A1:C10", ["a", "b", "c"]),
        ("Data", ("insert_cols", 2, 1), "A1:D10", ["a", "Column1", "b", "c"]),
        ("Data", ("insert_cols", 1, 2), "C1:E10", ["a", "b", "c"]),
        ("Data", ("delete_cols", 2, 1), "A1:B10", ["a", "c"]),
        ("Data", ("delete_rows", 2, 3), "A1:C7", ["a", "b", "c"]),
    ],
)
def test_tables_follow_their_cells(table_book, tmp_path, sheet, op, ref, headers):
    out = save(table_book, tmp_path, sheet, op)
    ws = openpyxl.load_workbook(out)[sheet]
    t = ws.tables["T"]
    assert t.ref == ref
    assert [c.name for c in t.tableColumns] == headers
    assert len({c.id for c in t.tableColumns}) == len(headers)
    assert t.autoFilter.ref == ref
    # Header cells hold the column names, as the application requires.
    first = openpyxl.utils.cell.range_boundaries(ref)
    assert [ws.cell(1, col).value for col in range(first[0], first[2] + 1)] == headers
    parts(out)


def test_deleting_the_totals_row_clears_its_count(table_book, tmp_path):
    out = save(table_book, tmp_path, "Totals", ("delete_rows", 10, 1))
    t = openpyxl.load_workbook(out)["Totals"].tables["S"]
    assert (t.ref, t.totalsRowCount) == ("A1:C9", 0)


def test_edits_destroying_a_table_refuse(table_book, tmp_path):
    assert refused(table_book, tmp_path, "Data", ("delete_rows", 1, 1)) == (
        "invalid parameters: cannot delete 1 row(s) starting at row 1 in sheet 'Data': refused because it would "
        "corrupt table part 'xl/tables/table1.xml' \u2014 it would delete the table's header row or delete every "
        "column of the table"
    )
    assert "table part 'xl/tables/table1.xml'" in refused(table_book, tmp_path, "Data", ("delete_cols", 1, 3))


# ---- Pivot tables ----------------------------------------------------------------------


def rels(*items):
    body = "".join(f'<Relationship Id="{i}" Type="{REL_TYPE}{t}" Target="{target}"/>' for i, t, target in items)
    return f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{NS_PKG_REL}">{body}</Relationships>'


def pivot_table(name, ref):
    return (f'<pivotTableDefinition xmlns="{NS_MAIN}" name="{name}" cacheId="3" dataCaption="Values">'
            f'<location ref="{ref}" firstHeaderRow="1" firstDataRow="1" firstDataCol="1"/></pivotTableDefinition>')


@pytest.fixture
def pivot_book(make_package):
    """Data on one sheet; on "Pivot" a pivot table over Data!A1:D100, and on
    Data itself a second one sharing the same cache."""
    data = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 101))
    cache = (f'<pivotCacheDefinition xmlns="{NS_MAIN}" recordCount="99"><cacheSource type="worksheet">'
             '<worksheetSource ref="A1:D100" sheet="Data"/></cacheSource></pivotCacheDefinition>')
    return make_package(
        {"Data": data, "Pivot": '<row r="3"><c r="A3"><v>1</v></c></row>'},
        workbook_extra='<pivotCaches><pivotCache cacheId="3" r:id="rId9"/></pivotCaches>',
        extra={
            "xl/_rels/workbook.xml.rels": rels(("rId1", "worksheet", "worksheets/sheet1.xml"),
                                               ("rId2", "worksheet", "worksheets/sheet2.xml"),
                                               ("rId9", "pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml")),
            "xl/pivotCache/pivotCacheDefinition1.xml": cache,
            "xl/worksheets/_rels/sheet1.xml.rels": rels(("rId1", "pivotTable", "../pivotTables/pivotTable2.xml")),
            "xl/worksheets/_rels/sheet2.xml.rels": rels(("rId1", "pivotTable", "../pivotTables/pivotTable1.xml")),
            "xl/pivotTables/pivotTable1.xml": pivot_table("P1", "A3:C20"),
            "xl/pivotTables/pivotTable2.xml": pivot_table("P2", "H60:J70"),
            # Both tables share the one cache.
            **{f"xl/pivotTables/_rels/pivotTable{n}.xml.rels":
               rels(("rId1", "pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml")) for n in (1, 2)},
        },
    )


def cache_source(out):
    root = parts(out)["xl/pivotCache/pivotCacheDefinition1.xml"]
    return root.find("m:cacheSource/m:worksheetSource", NS).get("ref"), root.get("refreshOnLoad")


def location(out, n):
    return parts(out)[f"xl/pivotTables/pivotTable{n}.xml"].find("m:location", NS).get("ref")


@pytest.mark.parametrize(
    "sheet, op, source, refresh, locations",
    [
        # The cache follows its sheet once, though two pivot tables share it.
        ("Data", ("insert_rows", 50, 5), "A1:D105", "1", ("A3:C20", "H65:J75")),
        ("Data", ("delete_cols", 2, 1), "A1:C100", "1", ("A3:C20", "G60:I70")),
        ("Data", ("set_cell", 5, 2, "x"), "A1:D100", "1", ("A3:C20", "H60:J70")),
        ("Data", ("set_cell", 5, 9, "x"), "A1:D100", None, ("A3:C20", "H60:J70")),
        ("Data", ("move_range", "A1:A2", {"cols": 20}), "A1:D100", "1", ("A3:C20", "H60:J70")),
        ("Pivot", ("insert_rows", 1, 2), "A1:D100", None, ("A5:C22", "H60:J70")),
    ],
)
def test_pivots_follow_their_sheets(pivot_book, tmp_path, sheet, op, source, refresh, locations):
    out = save(pivot_book, tmp_path, sheet, op)
    assert cache_source(out) == (source, refresh)
    assert (location(out, 1), location(out, 2)) == locations


def test_deleting_a_whole_pivot_table_refuses(pivot_book, tmp_path):
    assert refused(pivot_book, tmp_path, "Pivot", ("delete_rows", 2, 20)) == (
        "invalid parameters: cannot delete 20 row(s) starting at row 2 in sheet 'Pivot': refused because it would "
        "corrupt pivot table part 'xl/pivotTables/pivotTable1.xml' \u2014 it would delete the whole pivot table"
    )


# ---- Defined names ---------------------------------------------------------------------


@pytest.mark.parametrize("sheet", ["Data", "My 'Q' data", "R&D"])
def test_defined_names_follow_row_inserts(make_openpyxl, tmp_path, sheet):
    from openpyxl.workbook.defined_name import DefinedName

    quoted = "'" + sheet.replace("'", "''") + "'" if sheet != "Data" else "Data"

    def build(wb):
        ws = wb.active
        ws.title = sheet
        ws["A1"] = 1
        wb.create_sheet("Other")
        ws.print_area = "A1:D20"
        ws.print_title_rows = "1:1"
        wb.defined_names["dyn"] = DefinedName("dyn", attr_text=f"OFFSET({quoted}!$A$1,0,0,COUNTA({quoted}!$A:$A),1)")
        wb.defined_names["two"] = DefinedName("two", attr_text=f"{quoted}!$A$1,Other!$B$2")
        wb.defined_names["other"] = DefinedName("other", attr_text="Other!$A$1")

    out = save(make_openpyxl(build), tmp_path, sheet, ("insert_rows", 1, 1))
    wb = openpyxl.load_workbook(out)
    ws = wb[sheet]
    assert ws.print_area.split("!")[1] == "$A$2:$D$21"
    assert ws.print_title_rows == "$2:$2"
    assert wb.defined_names["dyn"].attr_text == f"OFFSET({quoted}!$A$2,0,0,COUNTA({quoted}!$A:$A),1)"
    assert wb.defined_names["two"].attr_text == f"{quoted}!$A$2,Other!$B$2"
    assert wb.defined_names["other"].attr_text == "Other!$A$1"
    parts(out)


@pytest.mark.damaged_on_purpose("deleting the row a name refers to leaves the name at #REF!, as Excel does")
def test_names_of_other_sheets_follow_their_sheet(make_openpyxl, tmp_path):
    from openpyxl.workbook.defined_name import DefinedName

    def build(wb):
        wb.active.title = "Data"
        wb.create_sheet("Other")["A1"] = 1
        wb.defined_names["two"] = DefinedName("two", attr_text="Data!$A$1,Other!$B$2")

    out = save(make_openpyxl(build), tmp_path, "Other", ("delete_rows", 2, 1))
    assert openpyxl.load_workbook(out).defined_names["two"].attr_text == "Data!$A$1,Other!#REF!"


# ---- Emptied containers ------------------------------------------------------------------


def test_emptied_validation_and_hyperlink_blocks_go(make_openpyxl, tmp_path):
    from openpyxl.worksheet.datavalidation import DataValidation

    def build(wb):
        ws = wb.active
        ws.title = "Data"
        ws["A1"] = 1
        dv = DataValidation(type="whole")
        dv.add("A5")
        ws.add_data_validation(dv)
        ws["A5"].hyperlink = "https://example.com/"

    out = save(make_openpyxl(build), tmp_path, "Data", ("delete_rows", 5, 1))
    sheet = parts(out)["xl/worksheets/sheet1.xml"]
    assert sheet.find("m:dataValidations", NS) is None
    assert sheet.find("m:hyperlinks", NS) is None
    assert openpyxl.load_workbook(out)["Data"]["A1"].value == 1


# ---- Range moves ---------------------------------------------------------------------------


@pytest.fixture
def move_book(make_package):
    rows = ('<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row>'
            '<row r="2"><c r="A2"><v>3</v></c><c r="B2"><f>A1+B1</f><v>3</v></c></row>'
            '<row r="5"><c r="A5"><f t="shared" ref="A5:A7" si="0">C5*2</f></c></row>'
            '<row r="6"><c r="A6"><f t="shared" si="0"/></c></row>'
            '<row r="7"><c r="A7"><f t="shared" si="0"/></c><c r="E7"><f t="array" ref="E7:E8">C7:C8</f></c></row>'
            '<row r="11"><c r="C11"><v>9</v></c></row>'
            + "".join(f'<row r="{r}"><c r="F{r}"><v>{r}</v></c></row>' for r in range(14, 21)))
    tail = ('<mergeCells count="2"><mergeCell ref="A1:A2"/><mergeCell ref="A11:B11"/></mergeCells>'
            '<hyperlinks><hyperlink ref="B2" location="Data!A1"/></hyperlinks>')
    sheet = (f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{NS_MAIN}"><dimension ref="A1:F20"/>'
             f"<sheetData>{rows}</sheetData>{tail}</worksheet>")
    return make_package({"Data": sheet})


def test_move_carries_cells_merges_and_links(move_book, tmp_path):
    out = save(move_book, tmp_path, "Data", ("move_range", "A1:B2", {"rows": 10, "translate": True}))
    ws = openpyxl.load_workbook(out)["Data"]
    assert [[ws.cell(r, c).value for c in (1, 2)] for r in (1, 2, 11, 12)] == [
        [None, None], [None, None], [1, 2], [None, "=A11+B11"]]
    assert ws["C11"].value == 9
    assert {str(m) for m in ws.merged_cells.ranges} == {"A11:A12"}
    assert ws["B12"].hyperlink.location == "Data!A1"
    assert ws["B2"].hyperlink is None
    parts(out)


def test_untranslated_move_keeps_formulas_and_moves_block_refs(move_book, tmp_path):
    out = save(move_book, tmp_path, "Data", ("move_range", "a1:b7", {"rows": 20}))
    ws = openpyxl.load_workbook(out)["Data"]
    assert ws["B22"].value == "=A1+B1"
    # The shared group moved whole: its master names where it now stands.
    assert [ws.cell(r, 1).value for r in (25, 26, 27)] == ["=C5*2", "=C6*2", "=C7*2"]
    master = parts(out)["xl/worksheets/sheet1.xml"].find(".//m:c[@r='A25']/m:f", NS)
    assert master.get("ref") == "A25:A27"


def test_new_destination_rows_keep_sheet_order(move_book, tmp_path):
    out = save(move_book, tmp_path, "Data", ("move_range", "F14:F15", {"rows": -2}))
    sheet = parts(out)["xl/worksheets/sheet1.xml"]
    numbers = [int(r.get("r")) for r in sheet.find("m:sheetData", NS)]
    assert numbers == sorted(numbers) and 12 in numbers and 13 in numbers
    ws = openpyxl.load_workbook(out)["Data"]
    assert [ws.cell(r, 6).value for r in (12, 13, 14, 15, 16)] == [14, 15, None, None, 16]


@pytest.mark.parametrize(
    "rng, kw, shown",
    [
        ("E7", {"cols": 1}, "F7"),  # half an array block taken
        ("G8", {"cols": -2}, "E8"),  # half an array block overwritten
    ],
)
def test_moves_that_would_corrupt_refuse(move_book, tmp_path, rng, kw, shown):
    text = refused(move_book, tmp_path, "Data", ("move_range", rng, kw))
    assert text == (f"invalid parameters: cannot move range {rng} to {shown} in sheet 'Data': refused because it would "
                    "corrupt the worksheet \u2014 a destination corner would leave the grid (rows 1..=1,048,576, columns "
                    "1..=16,384), a shared-formula ref= would leave the grid, or the move would take or overwrite only part "
                    "of an array formula or data table")


@pytest.mark.parametrize(
    "rng, kw, shown",
    [
        ("A2:B4", {"rows": -5}, "A2:B4 moved by rows=-5, cols=0"),
        ("b4:a2", {"rows": -2}, "A2:B4 moved by rows=-2, cols=0"),  # the corners in order
        ("A1:B2", {"rows": 1048575}, "A1:B2 moved by rows=1048575, cols=0"),
        ("B1048576", {"cols": -2}, "B1048576 moved by rows=0, cols=-2"),
        ("XFD1", {"rows": 1, "cols": 1}, "XFD1 moved by rows=1, cols=1"),
        ("A1", {"rows": -(2 ** 63)}, "A1 moved by rows=-9223372036854775808, cols=0"),
        ("A1", {"cols": 2 ** 63 - 1}, "A1 moved by rows=0, cols=9223372036854775807"),
    ],
)
def test_a_move_off_the_grid_is_refused_at_the_call(move_book, tmp_path, rng, kw, shown):
    e = movir.edit_excel(str(move_book))
    with pytest.raises(ValueError) as info:
        e["Data"].move_range(rng, **kw)
    assert str(info.value) == f"move_range: {shown} would leave the grid (rows 1..=1048576, columns 1..=16384)"
    # Nothing was recorded: the save keeps every cell where it was.
    e.save(str(tmp_path / "out.xlsx"))
    ws = openpyxl.load_workbook(tmp_path / "out.xlsx")["Data"]
    assert [ws["A1"].value, ws["B2"].value, ws["F14"].value] == [1, "=A1+B1", 14]


def test_a_move_to_the_edge_of_the_grid_is_taken(move_book, tmp_path):
    out = save(move_book, tmp_path, "Data", ("move_range", "F14:F15", {"rows": 1048576 - 15, "cols": 16384 - 6}))
    ws = openpyxl.load_workbook(out)["Data"]
    assert [ws["XFD1048575"].value, ws["XFD1048576"].value, ws["F14"].value] == [14, 15, None]
    # Onto the merge A1:A2 whole, which the moved cells replace.
    out = save(move_book, tmp_path, "Data", ("move_range", "F14:F15", {"rows": -13, "cols": -5}))
    ws = openpyxl.load_workbook(out)["Data"]
    assert [ws["A1"].value, ws["A2"].value, ws["F14"].value] == [14, 15, None]
    assert {str(m) for m in ws.merged_cells.ranges} == {"A11:B11"}


def test_move_range_arguments(move_book, tmp_path):
    s = movir.edit_excel(str(move_book))["Data"]
    for text in ("A1:B2:C3", "Data!A1", ""):
        with pytest.raises(ValueError, match=re.escape(f"move_range: '{text}' is not a valid A1 range")):
            s.move_range(text, rows=1)
    with pytest.raises(TypeError):
        s.move_range("A1", rows="1")
    with pytest.raises(OverflowError):
        s.move_range("A1", rows=2 ** 63)
    # No offset records nothing: the package comes back as it was.
    out = save(move_book, tmp_path, "Data", ("move_range", "A1:B2", {}))
    assert openpyxl.load_workbook(out)["Data"]["B2"].value == "=A1+B1"
