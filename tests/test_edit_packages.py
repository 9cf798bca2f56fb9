"""Edits and diffs on every package the readers read: SpreadsheetML written
with a namespace prefix edits and compares as the unprefixed original does
and keeps its prefix, and a file that is no SpreadsheetML package is refused
at edit_excel with what it is. Fixtures are built at test time; expected
values come from openpyxl's reading of the unprefixed original's edit."""

from __future__ import annotations

import re
import zipfile

import pytest

import movir
from conftest import write_zip

openpyxl = pytest.importorskip("openpyxl")

MAIN_NS = b'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'


def prefixed_copy(src, dst):
    """Every SpreadsheetML element of every part rewritten as x:name, the
    namespace bound to x instead of being the default."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename.endswith(".xml") and MAIN_NS in data[:2000]:
                data = data.replace(MAIN_NS, MAIN_NS.replace(b"xmlns=", b"xmlns:x="), 1)
                data = re.sub(rb"<(/?)([A-Za-z_][\w.-]*)(?=[\s/>])", rb"<\1x:\2", data)
            zout.writestr(info, data)
    return dst


def build_book(wb):
    ws = wb.add_worksheet("Data")
    other = wb.add_worksheet("Other")
    bold = wb.add_format({"bold": True})
    ws.write_row(0, 0, ["name", "value", "twice"], bold)
    for r in range(1, 8):
        ws.write_row(r, 0, [f"n{r}", r * 1.5])
        ws.write_formula(r, 2, f"=B{r + 1}*2", None, r * 3.0)
    ws.merge_range("E2:F3", "merged")
    ws.data_validation("B2:B8", {"validate": "decimal", "criteria": ">", "value": 0})
    ws.add_table("H1:I4", {"columns": [{"header": "k"}, {"header": "v"}]})
    other.write_formula("A1", "=SUM(Data!B2:B8)", None, 42.0)
    wb.define_name("Values", "=Data!$B$2:$B$8")


def edit(path, out):
    book = movir.edit_excel(str(path))
    sheet = book["Data"]
    read = [sheet["A2"], sheet["C3"], sheet["E2"]]
    sheet.insert_rows(3, 2)
    sheet.set_cell(2, 2, 99)
    sheet["J1"] = "=B2+1"
    sheet.set_cell_style(1, 2, fill={"fg_color": "#FFFF00", "pattern_type": "solid"})
    book.save(str(out))
    return read


def contents(path):
    wb = openpyxl.load_workbook(path)
    out = {}
    for ws in wb.worksheets:
        out[ws.title] = {
            "cells": {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None},
            "merges": sorted(str(r) for r in ws.merged_cells.ranges),
            "validations": sorted(str(dv.sqref) for dv in ws.data_validations.dataValidation),
            "tables": dict(ws.tables.items()),
            "fill": ws["B1"].fill.fgColor.rgb,
        }
    out["names"] = {k: v.attr_text for k, v in wb.defined_names.items()}
    return out


def test_prefixed_package_edits_as_the_original(make_xlsxwriter, tmp_path):
    plain = make_xlsxwriter(build_book)
    prefixed = prefixed_copy(plain, tmp_path / "prefixed.xlsx")
    assert contents(prefixed) == contents(plain)
    reads = [edit(plain, tmp_path / "plain_out.xlsx"), edit(prefixed, tmp_path / "prefixed_out.xlsx")]
    assert reads[0] == reads[1] == ["n1", "=B3*2", "merged"]
    expected = contents(tmp_path / "plain_out.xlsx")
    assert expected["Data"]["cells"]["B2"] == 99 and expected["Data"]["cells"]["C7"] == "=B7*2"
    assert contents(tmp_path / "prefixed_out.xlsx") == expected
    # What the edit wrote keeps the file's prefix: no part gained an
    # unprefixed SpreadsheetML element.
    with zipfile.ZipFile(tmp_path / "prefixed_out.xlsx") as z:
        for name in ("xl/workbook.xml", "xl/styles.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                     "xl/tables/table1.xml"):
            text = z.read(name).decode()
            names = re.findall(r"</?([^\s/>!?]+)", text)
            assert names[0].split(":")[-1] in ("workbook", "styleSheet", "worksheet", "table"), name
            assert all(":" in n for n in names), (name, [n for n in names if ":" not in n][:5])


def test_prefixed_package_diffs_as_the_original(make_xlsxwriter, tmp_path):
    plain = make_xlsxwriter(build_book)
    prefixed = prefixed_copy(plain, tmp_path / "prefixed.xlsx")
    edit(plain, tmp_path / "plain_out.xlsx")
    edit(prefixed, tmp_path / "prefixed_out.xlsx")
    want = movir.diff_workbooks(str(plain), str(tmp_path / "plain_out.xlsx"))
    got = movir.diff_workbooks(str(prefixed), str(tmp_path / "prefixed_out.xlsx"))
    assert want["cells"] != [] and got["cells"] == want["cells"]
    assert {p["name"] for p in got["parts"]} >= {p["name"] for p in want["parts"]}
    # The same cells with and without a prefix: every part differs, no cell.
    same = movir.diff_workbooks(str(plain), str(prefixed))
    assert same["parts"] != [] and same["cells"] == []


@pytest.mark.parametrize(
    "kind, first_line, context",
    [
        ("text", "format error: EOCD signature not found", "not a zip archive"),
        ("png", "format error: EOCD signature not found", "not a zip archive"),
        ("zeros", "format error: EOCD signature not found", "not a zip archive"),
        ("cut", "format error: EOCD signature not found", "a zip archive cut short"),
        ("xls", "format error: EOCD signature not found", "an OLE compound file (a legacy .xls workbook"),
        ("xlsb", "missing part: xl/workbook.xml", "holding xl/workbook.bin: an .xlsb workbook"),
        ("ods", "missing part: xl/workbook.xml", "holding content.xml: an OpenDocument spreadsheet"),
        ("docx", "missing part: xl/workbook.xml", "a zip archive without a workbook part"),
    ],
)
def test_files_that_are_no_spreadsheetml_package_are_refused_at_open(tmp_path, kind, first_line, context):
    from cfb_builder import build_cfb

    path = tmp_path / f"{kind}.xlsx"
    if kind == "text":
        path.write_text("id,name\n" + "1,a text file renamed .xlsx\n" * 20)
    elif kind == "png":
        path.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\x00" * 200)
    elif kind == "zeros":
        path.write_bytes(b"\x00" * 4096)
    elif kind == "cut":
        movir.write_excel_turbo(str(path), [{"name": "S", "data": [["a"], [1]]}])
        path.write_bytes(path.read_bytes()[: path.stat().st_size // 2])
    elif kind == "xls":
        path.write_bytes(build_cfb([("Workbook", b"\x09\x08" + b"\x00" * 200)]))
    elif kind == "xlsb":
        write_zip(path, {"[Content_Types].xml": "<Types/>", "xl/workbook.bin": b"\x83\x01\x00",
                         "xl/worksheets/sheet1.bin": b"\x00"}, zipfile.ZIP_STORED)
    elif kind == "ods":
        write_zip(path, {"mimetype": "application/vnd.oasis.opendocument.spreadsheet", "content.xml": "<x/>"}, zipfile.ZIP_STORED)
    else:
        write_zip(path, {"[Content_Types].xml": "<Types/>", "word/document.xml": "<w:document/>"}, zipfile.ZIP_STORED)
    with pytest.raises(movir.MovirError) as info:
        movir.edit_excel(str(path))
    text = str(info.value)
    assert text.startswith("movir error: " + first_line)
    assert f"\nContext:\n    0: {path}: " in text and context in text


@pytest.mark.parametrize(
    "kind, first_line",
    [
        ("missing", "io error: No such file or directory (os error 2)"),
        ("directory", "io error: Is a directory (os error 21)"),
        ("empty path", "io error: No such file or directory (os error 2)"),
    ],
)
def test_a_file_that_cannot_be_read_is_named(tmp_path, kind, first_line):
    path = "" if kind == "empty path" else str(tmp_path / "book.xlsx")
    if kind == "directory":
        (tmp_path / "book.xlsx").mkdir()
    with pytest.raises(movir.ArrowError) as info:
        movir.edit_excel(path)
    shown = path or '"" (an empty path)'
    assert str(info.value) == f"movir error: {first_line}\nContext:\n    0: {shown}: the file could not be read\n"


@pytest.mark.parametrize(
    "rels, named",
    [
        # The relationship names a part the package lacks.
        ('<Relationship Id="rId9" Type="{t}worksheet" Target="worksheets/sheet9.xml"/>', "xl/worksheets/sheet9.xml"),
        # No relationship for the sheet at all.
        ("", "rId9"),
    ],
)
def test_a_listed_sheet_without_its_part_is_a_movir_error(make_package, rels, named):
    rel_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    path = make_package({"Data": '<row r="1"><c r="A1"><v>1</v></c></row>'})
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(
        b"</sheets>", b'<sheet name="Gone" sheetId="9" r:id="rId9"/></sheets>')
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        b"</Relationships>", rels.format(t=rel_type).encode() + b"</Relationships>")
    write_zip(path, parts, zipfile.ZIP_STORED)
    book = movir.edit_excel(str(path))
    with pytest.raises(movir.MovirError, match=re.escape(named)) as info:
        book["Gone"]
    assert not isinstance(info.value, KeyError) and "Gone" in str(info.value)
    with pytest.raises(KeyError, match="Sheet 'Nowhere' not found in workbook"):
        book["Nowhere"]
    assert book["Data"]["A1"] == 1.0


def chart_book_movir(tmp_path):
    path = tmp_path / "movir_chart.xlsx"
    movir.write_excel_turbo(str(path), [{"name": "Data", "rows": [["k", "v"], ["a", 1], ["b", 2]]}],
                            chartsheets=[{"name": "Chart1", "charts": [{"type": "pie", "series": [
                                {"cat": "Data!$A$2:$A$3", "val": "Data!$B$2:$B$3"}]}]}])
    return path


def chart_book_xlsxwriter(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    path = tmp_path / "xlsxwriter_chart.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    ws.write_column("A1", ["k", "a", "b"])
    ws.write_column("B1", ["v", 1, 2])
    cs = wb.add_chartsheet("Chart1")
    chart = wb.add_chart({"type": "pie"})
    chart.add_series({"categories": "=Data!$A$2:$A$3", "values": "=Data!$B$2:$B$3"})
    cs.set_chart(chart)
    wb.close()
    return path


CELL_EDITS = {
    "set_cell": lambda s: s.set_cell(1, 1, 5),
    "set_cell_style": lambda s: s.set_cell_style(1, 1, num_fmt="0.00"),
    "item assignment": lambda s: s.__setitem__("B2", 5),
    "range assignment": lambda s: s.__setitem__("A1:B1", [[1, 2]]),
    "insert_rows": lambda s: s.insert_rows(1, 2),
    "delete_rows": lambda s: s.delete_rows(1),
    "insert_cols": lambda s: s.insert_cols(1),
    "delete_cols": lambda s: s.delete_cols(2, 3),
    "move_range": lambda s: s.move_range("A1:B2", rows=3),
}


@pytest.mark.parametrize("writer", [chart_book_movir, chart_book_xlsxwriter], ids=["movir", "xlsxwriter"])
def test_every_cell_edit_of_a_chart_sheet_is_refused_with_nothing_written(writer, tmp_path):
    # A chart sheet's part has no place for cells: each edit is refused at
    # its call, naming the sheet, and the save writes the part as it was.
    source = writer(tmp_path)
    wb = movir.edit_excel(str(source))
    chart = wb["Chart1"]
    for name, call in CELL_EDITS.items():
        method = "item assignment" if "assignment" in name else name
        with pytest.raises(movir.InvalidParametersError,
                           match=re.escape(f"{method}: 'Chart1' is a chart sheet, which holds no cells")):
            call(chart)
    assert chart["A1"] is None
    wb["Data"].set_cell(2, 2, 10)  # the worksheet beside it is edited as ever
    out = tmp_path / "edited.xlsx"
    wb.save(str(out))
    with zipfile.ZipFile(source) as a, zipfile.ZipFile(out) as b:
        parts = [n for n in a.namelist() if n.startswith("xl/chartsheets/") and n.endswith(".xml")]
        assert parts and all(a.read(n) == b.read(n) for n in parts)
    book = openpyxl.load_workbook(out)
    assert book.sheetnames == ["Data", "Chart1"] and book["Data"]["B2"].value == 10
