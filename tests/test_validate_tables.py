"""validate_excel on tables that overlap each other or cover merged cells,
or whose column names are not their header cells' texts, and repair_excel
on such files. Excel finds a sheet where two tables overlap,
or where a table covers a merged range, damaged and repairs it when it opens
the file: that hand-checked fact is what the expected findings rest on. The
fixtures are written by xlsxwriter with every table and merge apart, then
damaged by editing the XML in the zip; openpyxl confirms what each holds."""

from __future__ import annotations

import xml.etree.ElementTree as ET
import zipfile
from collections import Counter

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")

TABLES = {"Sales": "A1:B3", "Costs": "D1:E3", "Taxes": "G1:H3"}  # on sheet Data, two columns each
MERGES = ["J5:K6", "M5:N6"]
SUFFIX = "; Excel must repair the file when it opens it"
M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


@pytest.fixture
def base(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet("Data")
        for name, ref in TABLES.items():
            ws.add_table(ref, {"name": name})
        for ref in MERGES:
            ws.merge_range(ref, "m")
        # The same range as Sales, on another sheet: tables of two sheets never meet.
        wb.add_worksheet("Other").add_table("A1:B3", {"name": "Apart"})

    return make_xlsxwriter(build, name="base.xlsx")


def damaged(base, path, tables=None, merges=None):
    """A copy of `base` with tables moved ({name: ref}) and merges moved ({old ref: new ref})."""
    tables, merges = tables or {}, merges or {}
    with zipfile.ZipFile(base) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename.startswith("xl/tables/"):
                for name, ref in tables.items():
                    if f'name="{name}"'.encode() in data:  # the table's ref and its filter's
                        data = data.replace(f'"{TABLES[name]}"'.encode(), f'"{ref}"'.encode())
            if item.filename == "xl/worksheets/sheet1.xml":
                for old, new in merges.items():
                    assert f'<mergeCell ref="{old}"/>'.encode() in data
                    data = data.replace(f'<mergeCell ref="{old}"/>'.encode(), f'<mergeCell ref="{new}"/>'.encode())
            dst.writestr(item, data)
    # What the fixture holds, read by openpyxl.
    book = openpyxl.load_workbook(path)
    assert dict(book["Data"].tables.items()) == {**TABLES, **tables}
    assert sorted(str(r) for r in book["Data"].merged_cells.ranges) == sorted(merges.get(m, m) for m in MERGES)
    assert dict(book["Other"].tables.items()) == {"Apart": "A1:B3"}
    return path


def table_findings(report):
    return Counter(
        (f["code"], f["location"], f["message"])
        for f in report["findings"]
        if f["code"] in {"overlapping_table", "table_over_merge"}
    )


def tables_meet(later, earlier):
    return ("overlapping_table", later[1], f"table {later[0]} ({later[1]}) overlaps table {earlier[0]} ({earlier[1]}) on sheet 'Data'" + SUFFIX)


def over_merge(table, merge, ref=None):
    ref = ref or TABLES[table]
    return ("table_over_merge", merge, f"table {table} ({ref}) overlaps merged range {merge} on sheet 'Data'" + SUFFIX)


CASES = {
    "apart": ({}, {}, []),
    "tables side by side": ({"Costs": "C1:D3"}, {}, []),
    "two tables": ({"Costs": "B1:C3"}, {}, [tables_meet(("Costs", "B1:C3"), ("Sales", "A1:B3"))]),
    "three tables, every pair": (
        {"Costs": "B3:C5", "Taxes": "A3:B4"},
        {},
        [
            tables_meet(("Costs", "B3:C5"), ("Sales", "A1:B3")),
            tables_meet(("Taxes", "A3:B4"), ("Sales", "A1:B3")),
            tables_meet(("Taxes", "A3:B4"), ("Costs", "B3:C5")),
        ],
    ),
    "merge inside a table": ({}, {"J5:K6": "B2:C3"}, [over_merge("Sales", "B2:C3")]),
    "merge across two tables": ({}, {"J5:K6": "B2:D2"}, [over_merge("Sales", "B2:D2"), over_merge("Costs", "B2:D2")]),
    "merge between tables": ({}, {"J5:K6": "C1:C3"}, []),
    # The merge is met first, then the table whose rows it reaches into.
    "merge from above a table": (
        {"Taxes": "G3:H5"},
        {"J5:K6": "G1:G4", "M5:N6": "A4:B5"},
        [over_merge("Taxes", "G1:G4", "G3:H5")],
    ),
}


@pytest.mark.parametrize("case", list(CASES))
def test_tables_meeting_each_other_or_merges(base, tmp_path, case):
    tables, merges, expected = CASES[case]
    report = movir.validate_excel(str(damaged(base, tmp_path / "d.xlsx", tables, merges)))
    assert table_findings(report) == Counter(expected)
    # A moved table leaves its header cells behind: what else is found is its
    # column names differing from the cells now heading it.
    others = [f for f in report["findings"] if f["code"] not in {"overlapping_table", "table_over_merge"}]
    assert {f["code"] for f in others} <= ({"table_header_mismatch"} if tables else set())
    for f in report["findings"]:
        if f not in others:
            assert (f["severity"], f["part"], f["repairable"]) == ("error", "xl/worksheets/sheet1.xml", False)


@pytest.mark.parametrize(
    "tables, merges",
    [
        ({"Costs": "B1:C3"}, {}),
        ({}, {"J5:K6": "B2:D2"}),
        # Two overlapping merges inside a table: the later merge is dropped,
        # the table over the other is left.
        ({}, {"J5:K6": "B2:C3", "M5:N6": "B3:C4"}),
    ],
)
def test_repair_never_makes_such_a_file_worse(base, tmp_path, tables, merges):
    source = damaged(base, tmp_path / "d.xlsx", tables, merges)
    result = movir.repair_excel(str(source), str(tmp_path / "r.xlsx"))
    assert result["wrote_output"]
    assert not {a["code"] for a in result["actions"]} & {"overlapping_table", "table_over_merge"}
    before = Counter(f["code"] for f in result["report"]["findings"])
    after = movir.validate_excel(str(tmp_path / "r.xlsx"))
    assert not Counter(f["code"] for f in after["findings"]) - before, "the copy has findings its source had not"
    # The tables are left as they were, and still reported.
    assert dict(openpyxl.load_workbook(tmp_path / "r.xlsx")["Data"].tables.items()) == {**TABLES, **tables}
    assert table_findings(after) and not table_findings(after) - table_findings(result["report"])


# Merges of another namespace inside the table Sales (A1:B3), overlapping each
# other or the sheet's own merge A2:B2: the readers read no merge from them,
# so validation finds what it finds without them and repair leaves them, and
# the sheet's own merge, as they are.
@pytest.mark.parametrize(
    "merges, foreign",
    [
        ({}, '<o:mergeCells xmlns:o="urn:other" count="2"><o:mergeCell ref="A1:B2"/><o:mergeCell ref="B2:C3"/>'
             "</o:mergeCells>"),
        ({}, '<mergeCells xmlns="urn:o" count="2"><mergeCell ref="A1:B2"/><mergeCell ref="B2:C3"/></mergeCells>'),
        ({"J5:K6": "A2:B2"}, '<mergeCells xmlns="urn:o" count="1"><mergeCell ref="A1:B2"/></mergeCells>'),
    ],
)
def test_merges_of_another_namespace_meet_no_table(base, tmp_path, merges, foreign):
    without = damaged(base, tmp_path / "d.xlsx", merges=merges)
    source = tmp_path / "f.xlsx"
    with zipfile.ZipFile(without) as src, zipfile.ZipFile(source, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                assert data.count(b"</mergeCells>") == 1
                data = data.replace(b"</mergeCells>", b"</mergeCells>" + foreign.encode())
            dst.writestr(item, data)
    own = sorted(merges.get(m, m) for m in MERGES)
    book = openpyxl.load_workbook(source)
    assert sorted(str(r) for r in book["Data"].merged_cells.ranges) == own
    assert dict(book["Data"].tables.items()) == TABLES
    report = movir.validate_excel(str(source))
    assert report["findings"] == movir.validate_excel(str(without))["findings"]
    result = movir.repair_excel(str(source), str(tmp_path / "r.xlsx"), severity="info")
    assert result["actions"] == []
    with zipfile.ZipFile(source) as a, zipfile.ZipFile(tmp_path / "r.xlsx") as b:
        assert a.read("xl/worksheets/sheet1.xml") == b.read("xl/worksheets/sheet1.xml")
    assert sorted(str(r) for r in openpyxl.load_workbook(tmp_path / "r.xlsx")["Data"].merged_cells.ranges) == own


def test_every_merge_in_a_long_list_is_held_against_the_table(base, tmp_path):
    # 20,000 merges down columns D:E, the first 2,000 inside the table Costs.
    source = damaged(base, tmp_path / "d.xlsx", {"Costs": "D1:E2000"})
    many = tmp_path / "many.xlsx"
    merges = "".join(f'<mergeCell ref="D{r}:E{r}"/>' for r in range(1, 20001))
    with zipfile.ZipFile(source) as src, zipfile.ZipFile(many, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = data.replace(b'<mergeCell ref="J5:K6"/>', merges.encode())
            dst.writestr(item, data)
    report = movir.validate_excel(str(many))
    assert report["errors"] == 2000
    listed = [f for f in report["findings"] if f["code"] == "table_over_merge"]
    assert [f["location"] for f in listed[:1000]] == [f"D{r}:E{r}" for r in range(1, 1001)]
    assert listed[1000]["location"] is None and listed[1000]["message"].startswith("1000 more table_over_merge")


# ---- Column names against their header cells -----------------------------------------------------

HEADER = "Qty\n(units)"  # a header wrapped onto two lines, as xlsxwriter writes it: "Qty&#xA;(units)"


@pytest.fixture
def wrapped(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet("Data")
        ws.add_table("A1:B3", {"name": "Sales", "columns": [{"header": HEADER}, {"header": "Plain"}]})

    return make_xlsxwriter(build, name="wrapped.xlsx")


# How the table part spells the line feed of the first column's name, and
# whether a parser then reads the name as its header cell's text.
SPELLINGS = {
    "a character reference": (b"&#xA;", True),
    "Excel's escape": (b"_x000a_", True),
    "a raw line feed": (b"\n", False),  # a parser reads it as a space
    "a raw CR LF": (b"\r\n", False),
    "a space": (b" ", False),
}


@pytest.mark.parametrize("spelling", list(SPELLINGS))
def test_column_name_against_its_header_cell(wrapped, tmp_path, spelling):
    written, same = SPELLINGS[spelling]
    path = tmp_path / "d.xlsx"
    with zipfile.ZipFile(wrapped) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "xl/tables/table1.xml":
                assert b'name="Qty&#xA;(units)"' in data
                data = data.replace(b"&#xA;", written)
                table_part = data
            dst.writestr(item, data)
    assert openpyxl.load_workbook(path)["Data"]["A1"].value == HEADER
    # The name as an XML parser reads it, before "_xHHHH_" escapes are decoded.
    read = ET.fromstring(table_part).find(f"{M}tableColumns")[0].get("name")
    report = movir.validate_excel(str(path))
    if same:
        assert report["valid"], report["findings"]
        return
    assert report["findings"] == [{
        "code": "table_header_mismatch", "severity": "error", "part": "xl/tables/table1.xml", "location": "A1",
        "message": f'table Sales (A1:B3) names column 1 "{read}" but its header cell A1 holds "Qty\\n(units)" on '
                   f"sheet 'Data'" + SUFFIX,
        "repairable": False}]
