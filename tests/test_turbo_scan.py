"""The worksheet scanner against openpyxl's reading, through the dump
program for every piece count from 1 to 16, and through loads on one, two
and eight threads."""

from __future__ import annotations

import datetime as dt
import json
import math
import os
import random
import re
import subprocess
import sys
import zipfile

import pytest

import movir

from conftest import NS_MAIN, NS_PKG_REL, REL_TYPE, package_parts, write_zip
from dump_tool import dump  # noqa: F401  (fixture)

openpyxl = pytest.importorskip("openpyxl")


def sheet_parts(path, sheet_index=0):
    with zipfile.ZipFile(path) as zf:
        names = zf.namelist()
        sheet = zf.read(f"xl/worksheets/sheet{sheet_index + 1}.xml")
        sst = zf.read("xl/sharedStrings.xml") if "xl/sharedStrings.xml" in names else None
    return sheet, sst


def scan(dump, path, chunks, flags=""):
    sheet, sst = sheet_parts(path)
    sst_arg = dump.file(sst) if sst is not None else "-"
    return dump.json("scan", dump.file(sheet), chunks, sst_arg, flags)


def as_expected(v):
    if isinstance(v, bool):
        return 1.0 if v else 0.0
    if isinstance(v, (int, float)):
        return float(v)
    return v


def openpyxl_table(path):
    ws = openpyxl.load_workbook(path, data_only=True).active
    rows = [list(r) for r in ws.iter_rows(values_only=True)]
    return rows[0], rows[1:]


def header_text(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, float) and v.is_integer():
        return str(int(v))
    return str(v)


def check_against_openpyxl(got, path):
    header, rows = openpyxl_table(path)
    while header and header[-1] is None:
        header = header[:-1]
    assert got["header"] == [header_text(h) for h in header]
    assert got["row_count"] == len(rows)
    for c, column in enumerate(got["columns"]):
        expected = [as_expected(r[c]) if c < len(r) else None for r in rows]
        assert [None if isinstance(x, float) and math.isnan(x) else x for x in column] == expected, c


def build_mixed(wb):
    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, ["name", 2024, 2.5, "flag", "err", "mixed", None, "tail"])
    for r in range(1, 120):
        ws.write_string(r, 0, f"item {r % 7}")
        if r % 11:
            ws.write_number(r, 1, r * 1.25)
        ws.write_number(r, 2, -r)
        ws.write_boolean(r, 3, r % 2 == 0)
        if r % 9 == 0:
            ws.write_formula(r, 4, "=1/0", None, "#DIV/0!")
        ws.write(r, 5, r if r < 60 else f"t{r}")
        if r % 13 == 0:
            ws.write_blank(r, 6, None)
        ws.write_string(r, 7, "ü & <x>")
    # A gap of empty rows, then more.
    for r in range(140, 150):
        ws.write_number(r, 1, r)


def test_xlsxwriter_sheet_matches_openpyxl_for_every_piece_count(make_xlsxwriter, dump):
    path = make_xlsxwriter(build_mixed)
    first = scan(dump, path, 1)
    check_against_openpyxl(first, path)
    assert first["states"][5] == "mixed"
    for n in range(2, 17):
        assert scan(dump, path, n) == first, n


def test_openpyxl_sheet_with_inline_and_errors(make_openpyxl, dump):
    def build(wb):
        ws = wb.active
        ws.append(["a", "b", "c"])
        for r in range(50):
            ws.append([r, f"s{r % 4}", "#N/A" if r % 10 == 0 else r / 3])
        ws["C2"].data_type = "e"

    path = make_openpyxl(build)
    got = scan(dump, path, 1)
    check_against_openpyxl(got, path)
    assert ["#N/A", 0, 2] in got["errors"]
    for n in (2, 5, 16):
        assert scan(dump, path, n) == got


def test_pretty_printed_sheet_with_gap_at_piece_boundary(make_package, dump, tmp_path):
    rows = ["<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c>\n    </row>"]
    for r in list(range(2, 40)) + list(range(80, 120)):
        rows.append(f'<row r="{r}" spans="1:1">\n      <c r="A{r}"><v>{r}</v></c>\n    </row>')
    body = "\n    " + "\n    ".join(rows) + "\n  "
    sheet = (
        '<?xml version="1.0"?>\n<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">\n'
        "  <sheetPr>" + " " * 3000 + "</sheetPr>\n  <sheetData>" + body + "</sheetData>\n</worksheet>"
    )
    path = make_package({"S": sheet})
    first = scan(dump, path, 1)
    check_against_openpyxl(first, path)
    for n in range(2, 17):
        assert scan(dump, path, n) == first, n


def test_rows_without_references(make_package, dump):
    body = '<row><c t="inlineStr"><is><t>x</t></is></c><c t="inlineStr"><is><t>y</t></is></c></row>'
    body += "".join(f"<row><c><v>{i}</v></c><c><v>{i * 2}</v></c></row>" for i in range(30))
    path = make_package({"S": body})
    first = scan(dump, path, 1)
    check_against_openpyxl(first, path)
    for n in range(2, 9):
        assert scan(dump, path, n) == first


def test_row_dimensions_match_openpyxl(make_openpyxl, dump):
    def build(wb):
        ws = wb.active
        for r in range(1, 12):
            ws.cell(row=r, column=1, value=r)
        ws.row_dimensions[2].height = 30
        ws.row_dimensions[3].hidden = True
        ws.row_dimensions[4].outlineLevel = 2
        ws.row_dimensions[5].outlineLevel = 1
        ws.row_dimensions[5].collapsed = True
        from openpyxl.styles import Font

        ws.row_dimensions[6].font = Font(bold=True)

    path = make_openpyxl(build)
    ws = openpyxl.load_workbook(path).active
    got = {d["row"]: d for d in scan(dump, path, 3, "r")["row_dims"]}
    for r, d in ws.row_dimensions.items():
        if r not in got:
            continue
        g = got[r]
        assert g["height"] == d.height
        assert g["hidden"] == bool(d.hidden)
        assert g["outline_level"] == (d.outlineLevel or 0)
        assert g["collapsed"] == bool(d.collapsed)
        assert (g["style"] is not None) == (d.s is not None and d.customFormat)
    assert set(got) >= {2, 3, 4, 5, 6}


@pytest.mark.parametrize("date1904", [False, True])
def test_iso_dates_are_serials(tmp_path, dump, date1904):
    from openpyxl.utils.datetime import CALENDAR_MAC_1904, CALENDAR_WINDOWS_1900, to_excel

    values = [dt.datetime(2024, 1, 15, 6, 30), dt.datetime(1999, 12, 31), dt.datetime(1904, 1, 2, 12), dt.date(2020, 2, 29)]
    wb = openpyxl.Workbook(iso_dates=True)
    wb.epoch = CALENDAR_MAC_1904 if date1904 else CALENDAR_WINDOWS_1900
    ws = wb.active
    ws.append(["when"])
    for v in values:
        ws.append([v])
    path = tmp_path / "d.xlsx"
    wb.save(path)
    sheet, _ = sheet_parts(path)
    assert b't="d"' in sheet
    got = dump.json("scan", dump.file(sheet), 2, "-", "d" if date1904 else "")
    epoch = wb.epoch
    assert got["columns"][0] == [to_excel(v, epoch) for v in values]


def test_formulas_and_styles(make_xlsxwriter, dump):
    def build(wb):
        ws = wb.add_worksheet()
        bold = wb.add_format({"bold": True})
        ws.write_row(0, 0, ["x", "y"])
        for r in range(1, 6):
            ws.write_number(r, 0, r, bold if r % 2 else None)
            ws.write_formula(r, 1, f"=A{r + 1}*2", None, r * 2)
        ws.write_array_formula("C2:C3", "{=A2:A3*3}")

    path = make_xlsxwriter(build)
    got = scan(dump, path, 2, "sf")
    plain = [f for f in got["formulas"] if f["kind"] == "plain"]
    assert [f["text"] for f in plain] == [f"A{r + 1}*2" for r in range(1, 6)]
    assert [f["row"] for f in plain] == [0, 1, 2, 3, 4]
    (arr,) = [f for f in got["formulas"] if f["kind"] == "array" and f["row"] == 0]
    assert arr["text"] == "A2:A3*3" and arr["range"] == [1, 2, 2, 2]
    import xml.etree.ElementTree as ET

    sheet, _ = sheet_parts(path)
    ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
    expected = [int(c.get("s", "0")) for c in ET.fromstring(sheet).iter(f"{ns}c") if c.get("r", "").startswith("A")][1:]
    assert got["styles"][0] == expected


def test_scan_errors(make_package, dump):
    assert dump.json("scan", dump.file("<worksheet/>"), 1) == {"error": "format error: missing <sheetData> in worksheet"}
    assert dump.json("scan", dump.file("<worksheet><sheetData"), 1) == {
        "error": "format error: worksheet is cut at byte 21 (<sheetData> is not closed)"
    }


def test_scan_sweep_never_faults(make_xlsxwriter, dump):
    def build(wb):
        ws = wb.add_worksheet()
        ws.write_row(0, 0, ["h", "i"])
        ws.write_row(1, 0, [1, "two"])
        ws.write_formula(2, 0, "=A2+1", None, 2)
        ws.write_boolean(2, 1, True)
        ws.set_row(3, 20)

    path = make_xlsxwriter(build)
    sheet, _ = sheet_parts(path)
    assert int(dump.raw("scansweep", dump.file(sheet), 3)) > 0


# ------------------------------------------------ rows out of order, cells twice
#
# Sheets whose rows go back or repeat, and rows that name a cell twice: each
# cell is read at its own position, a later one replacing the earlier, as
# openpyxl reads them, on one core or several (the load cuts the sheet into
# as many pieces as the pool has threads).

WORDS = ["alpha", "beta", "gamma", "delta", "eps"]
FORMATS = ["General", "0.00", "0.00%", "0.000"]  # the number formats of STYLES' cell formats, by index
STYLES = (
    f'<styleSheet xmlns="{NS_MAIN}"><numFmts count="1"><numFmt numFmtId="164" formatCode="0.000"/></numFmts>'
    '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
    '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
    '</fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="4">'
    + "".join(f'<xf numFmtId="{n}" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
              for n in (0, 2, 10, 164))
    + '</cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>'
)
COMMENTED = "A42"  # a cell of a row given twice
COMMENTS = {
    "xl/worksheets/_rels/sheet1.xml.rels": (
        f'<Relationships xmlns="{NS_PKG_REL}"><Relationship Id="rId1" Type="{REL_TYPE}comments" '
        'Target="../comments1.xml"/></Relationships>'
    ),
    "xl/comments1.xml": (
        f'<comments xmlns="{NS_MAIN}"><authors><author>ann</author></authors><commentList>'
        f'<comment ref="{COMMENTED}" authorId="0"><text><t>on a row given twice</t></text></comment>'
        "</commentList></comments>"
    ),
}
ROWS = 300


def data_row(r, k, tail=""):
    """Sheet row `r` (None: without references), its cells seeded by `k`: a
    formatted number, a shared or inline string, a shared or plain formula
    (plain in a row without references, where openpyxl does not translate a
    shared one), now and then an error; `tail` goes after its cells."""
    at = (lambda col: f' r="{col}{r}"') if r else (lambda col: "")
    cells = f'<c{at("A")} s="{k % 4}"><v>{k}.25</v></c>'
    cells += (f'<c{at("B")} t="inlineStr"><is><t>i{k}</t></is></c>' if k % 3 == 0
              else f'<c{at("B")} t="s"><v>{k % 5}</v></c>')
    if k == 2:
        cells += f'<c{at("C")}><f t="shared" ref="C2:C{ROWS}" si="0">A2*2</f><v>{k}</v></c>'
    elif k % 5 == 0 or not r:
        cells += f'<c{at("C")} s="1"><f>SUM(A2:A{k})</f><v>{k * 3}</v></c>'
    else:
        cells += f'<c{at("C")}><f t="shared" si="0"/><v>{k * 2}</v></c>'
    if k % 7 == 0:
        cells += f'<c{at("D")} t="e"><v>#N/A</v></c>'
    return (f'<row r="{r}">' if r else "<row>") + cells + tail + "</row>"


HEADER = ('<row r="1">' + "".join(f'<c r="{c}1" t="inlineStr"><is><t>{c.lower()}</t></is></c>' for c in "ABCD")
          + "</row>")


def rows_in_order(after=None, tails=None):
    """Rows 2 to ROWS in order after the header; `after[r]` goes right after
    row r, `tails[r]` at the end of row r's cells."""
    after, tails = after or {}, tails or {}
    return HEADER + "".join(data_row(r, r, tails.get(r, "")) + after.get(r, "") for r in range(2, ROWS + 1))


def repeated_on_boundaries(pieces):
    """Rows in order, but the first row of each piece a load cut into
    `pieces` pieces repeats the number of the row before it."""
    body = rows_in_order()
    f, e = len("<sheetData>"), len("<sheetData>") + len(body)
    text = "<sheetData>" + body
    for i in range(1, pieces):
        at = text.index("<row", f + i * (e - f) // pieces)
        r = int(text[at + 8 : text.index('"', at + 8)])
        end = text.index("</row>", at) + 6
        # The same number of digits: the cuts stay where they were.
        text = text[:at] + text[at:end].replace(f'{r}"', f'{r - 1}"') + text[end:]
    return text[len("<sheetData>"):]


def renumbered(rows, number):
    """`rows` with each row element's number r written as number(r) (None:
    no number), its cells keeping their references."""
    def row(m):
        k = number(int(m.group(1)))
        return "<row" if k is None else f'<row r="{k}"'
    return re.sub(r'<row r="(\d+)"', row, rows)


OUT_OF_ORDER = {
    "a cell named again at the end of its row": rows_in_order(tails={150: '<c r="A150" s="3"><v>-1</v></c>'}),
    "a row going back, rows without r after it": rows_in_order(
        after={200: data_row(120, 1200) + data_row(None, 1201) + data_row(None, 1203)}),
    "one row number twice, apart": rows_in_order(after={250: (
        '<row r="42"><c r="A42"><f>9*9</f><v>81</v></c><c r="B42" t="e"><v>#REF!</v></c>'
        '<c r="C42" s="2"><v>3</v></c><c r="D42"/></row>')}),
    "cells without r after one named again": rows_in_order(tails={
        60: '<c r="A60"><v>-6</v></c><c t="inlineStr"><is><t>after</t></is></c><c s="1"><v>7</v></c>'}),
    "the header row again": rows_in_order(after={
        100: '<row r="1"><c r="B1" t="inlineStr"><is><t>renamed</t></is></c></row>' + data_row(None, 1002)}),
    "rows numbered and not": HEADER + "".join(data_row(r, r) for r in range(2, 120))
    + "".join(data_row(None, 1000 + k) for k in range(60)) + "".join(data_row(r, r) for r in range(190, 230)),
    # Cells whose references say other rows than their row elements: each
    # lands at its reference, as openpyxl places it.
    "every row numbered one up": renumbered(rows_in_order(), lambda r: r + 1),
    "every row numbered one down": renumbered(rows_in_order(), lambda r: r - 1),
    "rows without numbers, their cells with references": renumbered(rows_in_order(), lambda r: None),
    "row 151's cells in row 150's element": rows_in_order().replace('</row><row r="151">', "").replace(
        '<row r="152">', '<row r="151"></row><row r="152">'),
    "a row repeated across the cut into 2 pieces": repeated_on_boundaries(2),
    "rows repeated across the cuts into 8 pieces": repeated_on_boundaries(8),
}

_LOAD_ALL = """
import json, sys
from movir import _movir
out = []
for path in sys.argv[1:]:
    s = _movir.read_excel_turbo(path).load_sheet(0, features=["styles", "formulas", "comments"])
    batch = s.to_arrow()
    out.append({
        "names": s.column_names,
        "columns": [c.to_pylist() for c in batch.columns],
        "styles": s.style_indices(),
        "formulas": s.formulas().to_pylist(),
        "errors": s.cell_errors().to_pylist(),
        "comments": s.comments().to_pylist(),
    })
print(json.dumps(out))
"""


def load_with_threads(paths, threads):
    """What loads of `paths` give in a child whose pool has `threads` threads."""
    env = dict(os.environ, MOVIR_THREADS=str(threads), OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", _LOAD_ALL, *map(str, paths)], env=env, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def openpyxl_reading(path):
    """The sheet as openpyxl places its cells: names, values by column,
    number formats by column, formulas and errors as (data row, column,
    text), comments as (cell, text)."""
    values = openpyxl.load_workbook(path, data_only=True).active
    texts = openpyxl.load_workbook(path).active
    grid = [list(r) for r in values.iter_rows()]
    header, rows = grid[0], grid[1:]
    width = values.max_column
    return {
        "names": [header_text(c.value) for c in header],
        "columns": [[as_expected(r[c].value) for r in rows] for c in range(width)],
        "formats": [[r[c].number_format for r in rows] for c in range(width)],
        "formulas": sorted((c.row - 2, c.column - 1, c.value[1:]) for r in texts.iter_rows(min_row=2) for c in r
                           if isinstance(c.value, str) and c.value.startswith("=")),
        "errors": sorted((c.row - 2, c.column - 1, c.value) for r in rows for c in r if c.data_type == "e"),
        "comments": [(c.coordinate, c.comment.text) for r in values.iter_rows() for c in r if c.comment],
    }


@pytest.fixture(scope="module")
def out_of_order_books(tmp_path_factory):
    folder = tmp_path_factory.mktemp("out_of_order")
    return {name: write_zip(folder / f"book{i}.xlsx", package_parts({"S": rows}, extra=COMMENTS, shared_strings=WORDS,
                                                                   styles=STYLES))
            for i, (name, rows) in enumerate(OUT_OF_ORDER.items())}


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_cells_out_of_order_read_as_openpyxl_places_them(out_of_order_books, threads):
    names = list(out_of_order_books)
    got = load_with_threads([out_of_order_books[n] for n in names], threads)
    for name, sheet in zip(names, got):
        want = openpyxl_reading(out_of_order_books[name])
        assert sheet["names"] == want["names"], name
        assert [[None if isinstance(x, float) and math.isnan(x) else x for x in col] for col in sheet["columns"]] == \
            want["columns"], name
        assert [[FORMATS[i] for i in col] for col in sheet["styles"]] == want["formats"], name
        assert sorted((f["row"], f["col"], f["text"]) for f in sheet["formulas"]) == want["formulas"], name
        assert sorted((e["row"], e["col"], e["code"]) for e in sheet["errors"]) == want["errors"], name
        assert [(c["ref"], c["text"]) for c in sheet["comments"]] == want["comments"], name


@pytest.mark.parametrize("name", [n for n in OUT_OF_ORDER if "numbered one" in n or "their cells" in n
                                  or "in row 150's" in n])
def test_read_excel_places_cells_by_reference_as_openpyxl_does(out_of_order_books, name):
    want = openpyxl_reading(out_of_order_books[name])
    got = movir.read_excel(str(out_of_order_books[name])).load_sheet(0).to_arrow().to_pydict()
    assert list(got) == want["names"]
    # Columns A to C: numbers, texts and formulas' cached numbers.
    for c, values in enumerate(list(got.values())[:3]):
        assert [as_expected(v) for v in values] == want["columns"][c], (name, c)


# The same rows stored in another order: reversed, shuffled, and in runs whose
# rows after the first give no number (each following the row before it),
# the runs shuffled. The header row is the sheet's top row, as openpyxl takes
# it, and every other row lands at its number.


def stored_in_runs(lengths):
    """Rows 1 to ROWS cut into runs of the given lengths (cycled), the first
    row of each run numbered, the others without references."""
    runs, r, k = [], 1, 0
    while r <= ROWS:
        n = lengths[k % len(lengths)]
        run = [HEADER if r == 1 else data_row(r, r)]
        run += [data_row(None, q) for q in range(r + 1, min(r + n, ROWS + 1))]
        runs.append("".join(run))
        r, k = r + n, k + 1
    return runs


ROW_ORDERS = {
    "reversed": ([HEADER] + [data_row(r, r) for r in range(2, ROWS + 1)], lambda units: units[::-1]),
    "shuffled": ([HEADER] + [data_row(r, r) for r in range(2, ROWS + 1)],
                 lambda units: random.Random(5).sample(units, len(units))),
    "numbered and not, runs shuffled": (stored_in_runs([1, 3, 2, 5, 1, 4]),
                                        lambda units: random.Random(8).sample(units, len(units))),
}


@pytest.fixture(scope="module")
def rows_stored_out_of_order(tmp_path_factory):
    folder = tmp_path_factory.mktemp("row_orders")
    books = {}
    for i, (name, (units, reorder)) in enumerate(ROW_ORDERS.items()):
        books[name] = tuple(
            write_zip(folder / f"{kind}{i}.xlsx", package_parts({"S": "".join(rows)}, extra=COMMENTS,
                                                                shared_strings=WORDS, styles=STYLES))
            for kind, rows in (("ordered", units), ("reordered", reorder(units))))
    return books


@pytest.mark.parametrize("threads", [1, 8])
def test_rows_stored_out_of_order_read_as_the_sheet_in_order(rows_stored_out_of_order, threads):
    names = list(rows_stored_out_of_order)
    got = load_with_threads([p for n in names for p in rows_stored_out_of_order[n]], threads)
    for k, name in enumerate(names):
        ordered, reordered = got[2 * k], got[2 * k + 1]
        for sheet in (ordered, reordered):
            sheet["formulas"].sort(key=lambda f: (f["row"], f["col"]))
            sheet["errors"].sort(key=lambda e: (e["row"], e["col"]))
        assert reordered == ordered, name
        want = openpyxl_reading(rows_stored_out_of_order[name][1])
        assert reordered["names"] == want["names"], name
        assert [[None if isinstance(x, float) and math.isnan(x) else x for x in col]
                for col in reordered["columns"]] == want["columns"], name


# Rows without r are numbered as the walk numbers them, each the one after
# the row before it, by the grid and the row formats alike: a sheet reads as
# its spelling with every r written, in every consumer.


def numbered_sheet(first, count, with_r, heights=(), hidden=()):
    """A header row at `first` ("h", "v") and `count` data rows after it, each
    a number and a formula reading the formula above it; `heights` and `hidden` are sheet rows with a
    height of 30 or hidden. Without `with_r`, only the header row carries r."""
    def row(r, cells):
        attrs = (f' r="{r}"' if with_r or r == first else "") + (' ht="30" customHeight="1"' if r in heights else "") \
            + (' hidden="1"' if r in hidden else "")
        refs = with_r or r == first
        return f"<row{attrs}>" + "".join(
            (f'<c r="{col}{r}"' if refs else "<c") + body for col, body in cells) + "</row>"
    rows = [row(first, [("A", ' t="inlineStr"><is><t>h</t></is></c>'), ("B", ' t="inlineStr"><is><t>v</t></is></c>')])]
    rows += [row(r, [("A", f"><v>{r}</v></c>"), ("B", f"><f>A{r}*2+B{r - 1}</f><v>{2 * r}</v></c>")])
             for r in range(first + 1, first + count + 1)]
    return "".join(rows)


NUMBERED = {
    "the first row numbered 2, the rows after it without r": (2, 2, (), ()),
    "the first row numbered 5, many rows after it without r": (5, 300, (9, 120, 301), (7, 200)),
    "no row numbered, heights and hidden rows": (1, 300, (3, 150, 290), (5, 60, 299)),
}


@pytest.fixture(scope="module")
def numbered_books(tmp_path_factory):
    folder = tmp_path_factory.mktemp("numbered")
    return {name: tuple(write_zip(folder / f"{kind}{i}.xlsx", package_parts(
                {"S": numbered_sheet(first, count, kind == "every_r", heights, hidden)}))
            for kind in ("every_r", "without_r"))
            for i, (name, (first, count, heights, hidden)) in enumerate(NUMBERED.items())}


_LOAD_ROWS = """
import json, sys, movir
out = []
for path in sys.argv[1:]:
    s = movir.read_excel_turbo(path).load_sheet(0, features=["sheet_meta", "formulas"])
    out.append({"columns": s.to_arrow().to_pydict(), "dims": {str(k): v for k, v in s.row_dimensions().items()},
                "formulas": sorted((f["row"], f["col"], f["text"]) for f in s.formulas().to_pylist())})
print(json.dumps(out))
"""


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_rows_without_r_read_as_their_every_r_spelling_in_the_turbo_reader(numbered_books, threads):
    env = dict(os.environ, MOVIR_THREADS=str(threads))
    names = list(numbered_books)
    paths = [str(p) for n in names for p in numbered_books[n]]
    done = subprocess.run([sys.executable, "-c", _LOAD_ROWS, *paths], env=env, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    for k, name in enumerate(names):
        every_r, without_r = got[2 * k], got[2 * k + 1]
        assert without_r == every_r, name
        # The data rows are the sheet's rows from row 2 on: openpyxl's cells there.
        ws = openpyxl.load_workbook(numbered_books[name][0], data_only=True).active
        first = NUMBERED[name][0]
        assert every_r["columns"]["h"] == [None if r == first else ws.cell(r, 1).value
                                           for r in range(2, ws.max_row + 1)], name
        dims = {str(r): (d.height, bool(d.hidden)) for r, d in ws.row_dimensions.items() if d.height or d.hidden}
        assert {r: (d["height"], d["hidden"]) for r, d in without_r["dims"].items()} == dims, name


def test_row_dimensions_of_rows_without_r_for_every_piece_count(make_openpyxl, make_package, dump):
    # Each piece but the first numbers its leading rows from the rows before it.
    first, count, heights, hidden = NUMBERED["no row numbered, heights and hidden rows"]
    path = make_package({"S": numbered_sheet(first, count, False, heights, hidden)})
    ws = openpyxl.load_workbook(path).active
    want = {r: (d.height, bool(d.hidden)) for r, d in ws.row_dimensions.items() if d.height or d.hidden}
    assert set(want) == set(heights) | set(hidden)
    for n in range(1, 9):
        got = scan(dump, path, n, "r")["row_dims"]
        assert {d["row"]: (d["height"], d["hidden"]) for d in got} == want, n


@pytest.mark.parametrize("name", list(NUMBERED))
def test_rows_without_r_read_as_their_every_r_spelling_in_every_other_consumer(numbered_books, name):
    every_r, without_r = map(str, numbered_books[name])
    first, count = NUMBERED[name][:2]
    last = first + count
    assert movir.read_excel(without_r).load_sheet(0).to_arrow() == movir.read_excel(every_r).load_sheet(0).to_arrow()
    assert movir.edit_excel(without_r)["S"][f"A1:B{last}"] == movir.edit_excel(every_r)["S"][f"A1:B{last}"]
    assert movir.edit_excel(without_r)["S"][f"B{last}"] == f"=A{last}*2+B{last - 1}"
    assert movir.diff_workbooks(every_r, without_r)["cells"] == []
    findings = [(f["code"], f["location"]) for f in movir.validate_excel(without_r)["findings"]]
    assert findings == [(f["code"], f["location"]) for f in movir.validate_excel(every_r)["findings"]]
    seed = [(1, last - 1, 1)]  # B{last}: reads the formula B{last - 1}
    assert movir.dependency_query(without_r, seed, "precedents") == \
        movir.dependency_query(every_r, seed, "precedents") == [(1, last - 2, 1)]
