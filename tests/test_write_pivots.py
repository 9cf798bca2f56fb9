"""Pivot tables written from sheet dicts, read back with openpyxl, ElementTree,
the turbo reader and (where installed) LibreOffice."""

from __future__ import annotations

import csv
import datetime as dt
import io
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import pytest

import movir
from movir import _movir

openpyxl = pytest.importorskip("openpyxl")

M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"

ROWS = [["Region", "Amount"], ["N", 1], ["S", 2], ["N", 3]]
PIVOT = {"source_range": "A1:B4", "rows": ["Region"], "data": [{"field": "Amount"}], "target_cell": "D1"}


def parts_of(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist()}


def definition(parts, n=1):
    return ET.fromstring(parts[f"xl/pivotTables/pivotTable{n}.xml"])


def write_pivot(cells, pivot):
    return parts_of(movir.write_excel_turbo_bytes([{"name": "S", "rows": cells, "pivots": [pivot]}]))


def test_pivot_reads_back_with_openpyxl(tmp_path):
    path = tmp_path / "p.xlsx"
    movir.write_excel_turbo(str(path), [{"name": "S", "rows": ROWS, "pivots": [PIVOT]}])
    ws = openpyxl.load_workbook(path)["S"]
    (p,) = ws._pivots
    assert (p.location.ref, p.name, p.cacheId) == ("D1:E4", "PivotTable1", 0)
    (df,) = p.dataFields
    assert (df.name, df.subtotal, df.fld) == ("Sum of Amount", "sum", 1)
    cache = p.cache
    assert (cache.cacheSource.worksheetSource.sheet, cache.cacheSource.worksheetSource.ref) == ("S", "A1:B4")
    region, amount = cache.cacheFields
    assert region.name == "Region" and [s.v for s in region.sharedItems._fields] == ["N", "S"]
    assert amount.name == "Amount" and not amount.sharedItems._fields and amount.sharedItems.containsInteger
    assert (amount.sharedItems.minValue, amount.sharedItems.maxValue) == (1, 3)
    assert cache.refreshOnLoad and len(cache.records.r) == 3
    assert p.pivotFields[0].axis == "axisRow" and p.pivotFields[1].dataField


def test_turbo_reader_reads_the_pivot_back(tmp_path):
    path = tmp_path / "p.xlsx"
    movir.write_excel_turbo(str(path), [{"name": "S", "rows": ROWS, "pivots": [PIVOT]}])
    (got,) = _movir.read_excel_turbo(str(path)).load_sheet(0, features=["pivots"]).pivots()
    assert (got["name"], got["location_ref"], got["cache_id"]) == ("PivotTable1", "D1:E4", 0)
    assert (got["row_fields"], got["col_fields"]) == (["Region"], [])
    assert got["data_fields"] == [{"name": "Sum of Amount", "fld": 1}]
    assert got["cache_field_names"] == ["Region", "Amount"]
    assert (got["cache_source"]["sheet"], got["cache_source"]["ref"]) == ("S", "A1:B4")


def test_pivots_numbered_across_sheets_by_every_writer(tmp_path):
    sheets = [
        {"name": "A", "rows": ROWS, "pivots": [PIVOT]},
        {"name": "B", "rows": ROWS, "pivots": [dict(PIVOT, name="Second")]},
    ]
    a, b = tmp_path / "a.xlsx", tmp_path / "b.xlsx"
    movir.write_excel_turbo(str(a), sheets)
    movir.write_excel_turbo_stream(str(b), sheets)
    outputs = [parts_of(x) for x in (movir.write_excel_turbo_bytes(sheets), a.read_bytes(), b.read_bytes())]
    assert outputs[0] == outputs[1] == outputs[2]
    parts = outputs[0]
    second = definition(parts, 2)
    assert (second.get("name"), second.get("cacheId")) == ("Second", "1")
    assert "xl/pivotCache/pivotCacheDefinition2.xml" in parts
    wb = ET.fromstring(parts["xl/workbook.xml"])
    assert [c.get("cacheId") for c in wb.iter(f"{M}pivotCache")] == ["0", "1"]
    types = parts["[Content_Types].xml"].decode()
    for name in ("pivotTables/pivotTable2.xml", "pivotCache/pivotCacheDefinition2.xml", "pivotCache/pivotCacheRecords2.xml"):
        assert f'PartName="/xl/{name}"' in types
    loaded = openpyxl.load_workbook(io.BytesIO(movir.write_excel_turbo_bytes(sheets)))
    assert [ws._pivots[0].name for ws in loaded] == ["PivotTable1", "Second"]


@pytest.mark.parametrize(
    "rows, pivot, location, first_data_row, items",
    [
        # Three distinct row values at A3: rows block 4, height 5.
        ([["k", "v"], ["a", 1], ["b", 2], ["c", 3], ["a", 4]],
         {"source": "A1:B5", "rows": ["k"], "data": [{"field": 1}], "target": "A10"},
         "A10:B14", "2", ("rowItems", 4)),
        # Two data fields, no axis: one extra row and column.
        ([["k", "v", "w"], ["a", 1, 2]],
         {"range": "A1:C2", "data": [{"field": "v"}, {"field": "w", "agg": "max"}], "target_cell": "E1"},
         "E1:G3", "3", None),
        # One column field of two values: data columns 3.
        ([["k", "v"], ["a", 1], ["b", 2]],
         {"source_range": "A1:B3", "cols": ["k"], "data": [{"field": "v"}], "target_cell": "D1"},
         "D1:G2", "2", ("colItems", 3)),
        # No data field at all.
        ([["k", "v"], ["a", 1]], {"source_range": "A1:B2", "rows": [0], "target_cell": "D1"}, "D1:D4", "3",
         ("rowItems", 2)),
    ],
)
def test_location_follows_the_layout(rows, pivot, location, first_data_row, items):
    root = definition(write_pivot(rows, pivot))
    loc = root.find(f"{M}location")
    assert (loc.get("ref"), loc.get("firstDataRow")) == (location, first_data_row)
    if items:
        assert root.find(f"{M}{items[0]}").get("count") == str(items[1])


def test_blanks_in_a_row_field():
    root = definition(write_pivot([["k", "v"], ["a", 1], [None, 2], ["a", 3]], dict(source_range="A1:B4", rows=["k"],
                                  data=[{"field": "v"}], target_cell="D1")))
    items = root.find(f"{M}pivotFields")[0].find(f"{M}items")
    assert [i.get("x") or i.get("t") for i in items] == ["0", "-2", "default"] and items.get("count") == "3"
    assert [[x.get("v", "0") for x in i] for i in root.find(f"{M}rowItems")] == [["0"], ["-2"], ["0"]]


def test_cache_items_and_records():
    # Booleans are numbers; a Date stays apart from the Number of the same value.
    rows = [["t", "n", "d", "b"], ["b", 1, dt.date(1900, 1, 1), True], ["a", 2, 1, False], ["b", 1, None, True]]
    parts = write_pivot(rows, dict(source_range="A1:D4", rows=["t", "n"], data=[{"field": "t"}], target_cell="F1"))
    cache = ET.fromstring(parts["xl/pivotCache/pivotCacheDefinition1.xml"])
    shared = [f.find(f"{M}sharedItems") for f in cache.iter(f"{M}cacheField")]
    assert [s.get("v") for s in shared[0]] == ["b", "a"]
    assert [s.get("v") for s in shared[2]] == ["1", "1"] and shared[2].get("containsDate") == "1"
    assert shared[3].get("containsNumber") == "1" and shared[3].get("containsInteger") == "1" and len(shared[3]) == 0
    records = ET.fromstring(parts["xl/pivotCache/pivotCacheRecords1.xml"])
    assert [r[0].get("v") for r in records] == ["0", "1", "0"]
    root = definition(parts)
    # A field that is both an axis and a data field is written as the axis field.
    assert root.find(f"{M}pivotFields")[0].get("axis") == "axisRow"
    assert root.find(f"{M}dataFields")[0].get("name") == "Sum of t"


@pytest.mark.parametrize("spelling, subtotal, caption", [
    ("Std Dev", "stdDev", "StdDev of"), ("std-dev", "stdDev", "StdDev of"), ("AVG", "average", "Average of"),
    ("Count Nums", "countNums", "Count of"),
])
def test_aggregation_spellings(spelling, subtotal, caption):
    root = definition(write_pivot(ROWS, dict(source_range="A1:B4", data=[{"field": "Amount", "subtotal": spelling}],
                                  target_cell="D1")))
    df = root.find(f"{M}dataFields")[0]
    assert (df.get("subtotal"), df.get("name")) == (subtotal, f"{caption} Amount")


def test_duplicate_and_empty_headers():
    rows = [["x", None, "x"], [1, 2, 3]]
    parts = write_pivot(rows, dict(source_range="A1:C2", rows=["x"], data=[{"field": "Column2"}], target_cell="E1"))
    root = definition(parts)
    assert root.find(f"{M}rowFields")[0].get("x") == "0"
    assert root.find(f"{M}dataFields")[0].get("fld") == "1"


def test_source_over_every_column_and_nearly_every_row_writes_in_bounded_memory():
    # The table takes the last five rows: N, S, a blank, the grand total and its header.
    parts = write_pivot(ROWS, dict(source_range="A1:XFD1048571", rows=["Region"], data=[{"field": "Amount"}],
                        target_cell="A1048572"))
    assert definition(parts).find(f"{M}location").get("ref") == "A1048572:B1048576"
    records = parts["xl/pivotCache/pivotCacheRecords1.xml"]
    assert records.count(b"<r>") == 1048570
    cache = ET.fromstring(parts["xl/pivotCache/pivotCacheDefinition1.xml"])
    assert cache.find(f"{M}cacheFields").get("count") == "16384"


@pytest.mark.parametrize(
    "pivot, exc, message",
    [
        (dict(PIVOT, rows=["region"]), ValueError, 'pivots[0]: row field: field "region" not found in source header'),
        (dict(PIVOT, cols=[7]), ValueError, "pivots[0]: col field: field index 7 out of range (source has 2 columns)"),
        (dict(PIVOT, data=[{"field": "x"}]), ValueError, 'pivots[0]: data field: field "x" not found'),
        (dict(PIVOT, source_range="B9:B2"), ValueError, "pivots[0]: source range B9:B2 is inverted"),
        (dict(PIVOT, source_range="A0:B5"), ValueError, 'pivots[0]: "A0" row must be >= 1'),
        (dict(PIVOT, target_cell="$A$1"), ValueError,
         'pivots[0]: target_cell: "$A$1" is not an A1 cell reference'),
        (dict(PIVOT, source_range="A1:XFE1"), ValueError,
         'pivots[0]: "XFE1" is beyond the sheet (1048576 rows, 16384 columns)'),
        (dict(PIVOT, target_cell="A1048577"), ValueError,
         'pivots[0]: target_cell: "A1048577" is beyond the sheet (1048576 rows, 16384 columns)'),
        (dict(PIVOT, data=[{"field": "Amount", "agg": "median"}]), ValueError,
         'unknown pivot aggregation "median"; expected sum|count|countNums|average|max|min|product|stdDev|stdDevp|var|varp'),
        *[(dict(PIVOT, rows=[bad]), ValueError,
           "pivot field must be a header name (str) or a 0-based column index (int)") for bad in (-1, 2.5, None)],
        (dict(PIVOT, data=[{"field": None}]), ValueError, "pivot field must be a header name"),
        (dict(PIVOT, rows=("Region",)), ValueError, "rows/cols must be a list of fields"),
        (dict(PIVOT, cols=None), ValueError, "rows/cols must be a list of fields"),
        (dict(PIVOT, data={"field": "Amount"}), ValueError, "data must be a list of {field, agg} dicts"),
        (dict(PIVOT, data=["Amount"]), ValueError, "each pivot data field must be a dict"),
        (dict(PIVOT, data=[{"agg": "sum"}]), ValueError, "pivot data field requires 'field'"),
        ({"rows": ["Region"], "target_cell": "D1"}, ValueError, "pivot requires source_range"),
        ({"source_range": "A1:B4"}, ValueError, "pivot requires target_cell"),
        (dict(PIVOT, name=5), TypeError, "name"),
        (dict(PIVOT, target_cell=None), TypeError, "target_cell"),
    ],
)
def test_bad_pivots_are_refused_and_nothing_written(tmp_path, pivot, exc, message):
    path = tmp_path / "x.xlsx"
    with pytest.raises(exc, match=re.escape(message)):
        movir.write_excel_turbo(str(path), [{"rows": ROWS, "pivots": [pivot]}])
    assert not path.exists()


@pytest.mark.parametrize("value, message", [(tuple([PIVOT]), "pivots must be a list of dicts"),
                                            ([tuple(PIVOT.items())], "each pivot must be a dict")])
def test_pivot_containers(value, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        movir.write_excel_turbo_bytes([{"rows": ROWS, "pivots": value}])


def test_field_references_by_index_and_integer_like():
    numpy = pytest.importorskip("numpy")
    root = definition(write_pivot(ROWS, dict(source_range="A1:B4", rows=[numpy.int64(0)], data=[{"field": True}],
                                  target_cell="D1")))
    assert root.find(f"{M}rowFields")[0].get("x") == "0" and root.find(f"{M}dataFields")[0].get("fld") == "1"


def test_grid_sheets_refuse_pivots():
    numpy = pytest.importorskip("numpy")
    with pytest.raises(ValueError, match="'grid' is incompatible with 'pivots'"):
        movir.write_excel_turbo_bytes([{"name": "G", "grid": numpy.ones((3, 2)), "pivots": [PIVOT]}])


def test_no_pivots_for_empty_or_none():
    for value in ([], None):
        parts = parts_of(movir.write_excel_turbo_bytes([{"rows": ROWS, "pivots": value}]))
        assert not any("pivot" in n for n in parts)


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_rebuilds_the_pivot(tmp_path):
    src = tmp_path / "book.xlsx"
    movir.write_excel_turbo(str(src), [{"name": "S", "rows": ROWS, "pivots": [PIVOT]}])
    profile = tmp_path / "profile"
    subprocess.run(
        ["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "csv",
         "--outdir", str(tmp_path), str(src)],
        check=True, capture_output=True, timeout=180,
    )
    table = list(csv.reader((tmp_path / "book.csv").read_text().splitlines()))
    pivot = [row[3:5] for row in table if len(row) >= 5 and row[3]]
    assert ["N", "4"] in pivot and ["S", "2"] in pivot
    assert any(r[1] == "6" and "total" in r[0].lower() for r in pivot)


def test_every_sheet_part_on_one_sheet_numbers_its_relationships():
    chart = {"type": "column", "series": [{"cat": "S!$A$2:$A$4", "val": "S!$B$2:$B$4"}], "anchor": "H2"}
    sheet = {"name": "S", "rows": ROWS, "charts": [chart], "tables": [{"name": "T", "ref": "A1:B4"}],
             "comments": [{"ref": "A1", "text": "note"}], "pivots": [PIVOT]}
    data = movir.write_excel_turbo_bytes([sheet])
    parts = parts_of(data)
    rels = ET.fromstring(parts["xl/worksheets/_rels/sheet1.xml.rels"])
    got = [(r.get("Id"), r.get("Type").rsplit("/", 1)[1], r.get("Target")) for r in rels]
    assert got == [
        ("rId1", "drawing", "/xl/drawings/drawing1.xml"),
        ("rId2", "table", "/xl/tables/table1.xml"),
        ("rId3", "pivotTable", "/xl/pivotTables/pivotTable1.xml"),
        ("comments", "comments", "/xl/comments/comment1.xml"),
        ("anysvml", "vmlDrawing", "/xl/drawings/commentsDrawing1.vml"),
    ]
    ws = openpyxl.load_workbook(io.BytesIO(data))["S"]
    assert list(ws.tables) == ["T"] and ws["A1"].comment.text == "note" and len(ws._pivots) == 1
    assert len(ws._charts) == 1
