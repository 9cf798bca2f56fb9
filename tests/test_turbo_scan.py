"""The worksheet scanner against openpyxl's reading, through the dump
program, for every piece count from 1 to 16."""

from __future__ import annotations

import datetime as dt
import math
import zipfile

import pytest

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
