"""Worksheet parts written by openpyxl and xlsxwriter, with openpyxl's reading.

The native cell parser is checked against these (tests/cpp/
test_overlay_cells_fixtures.cpp). Run from the repository root to regenerate
tests/data/cells/:

    python3 tests/data/gen_cell_fixtures.py

For each fixture NAME:
- NAME.sheet.xml: the worksheet part as written;
- NAME.strings.txt: the shared strings, one escaped text per line (each item's
  text runs joined, phonetic runs left out, as a workbook reader gives them);
- NAME.expected.tsv: one line per cell element in document order:
  row, column, style id ("-" when none), value kind, value, cached kind,
  cached value. Values come from openpyxl: the formula text without its "=",
  the cached value from a data_only load; the style id is the cell's `s`
  attribute as ElementTree reads it.

Texts are escaped with backslash sequences (\\\\, \\t, \\n, \\r); numbers are
written with repr() so they read back to the same double.
"""

from __future__ import annotations

import io
import zipfile
import xml.etree.ElementTree as ET
from pathlib import Path

import openpyxl
import xlsxwriter
from openpyxl.styles import Font, PatternFill
from openpyxl.utils.cell import coordinate_from_string, column_index_from_string
from openpyxl.worksheet.formula import ArrayFormula, DataTableFormula

OUT = Path(__file__).with_name("cells")
NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def escape(text: str) -> str:
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def shared_strings(zf: zipfile.ZipFile) -> list[str]:
    if "xl/sharedStrings.xml" not in zf.namelist():
        return []
    root = ET.fromstring(zf.read("xl/sharedStrings.xml"))
    texts = []
    for si in root.findall(f"{NS}si"):
        parts = [t.text or "" for t in si.iter(f"{NS}t") if t not in _phonetic_texts(si)]
        texts.append("".join(parts))
    return texts


def _phonetic_texts(si):
    return {t for rph in si.iter(f"{NS}rPh") for t in rph.iter(f"{NS}t")}


def describe(value, data_type):
    """(kind, text) of a value as openpyxl read it."""
    if value is None:
        return "empty", ""
    if isinstance(value, ArrayFormula):
        return "formula", value.text.removeprefix("=")
    if isinstance(value, DataTableFormula):
        return "formula", ""
    if data_type == "f":
        return "formula", value.removeprefix("=")
    if isinstance(value, bool):
        return "bool", "1" if value else "0"
    if isinstance(value, (int, float)):
        return "number", repr(float(value))
    if data_type == "e":
        return "error", escape(value)
    return "text", escape(value)


def cached(value, data_type):
    if value is None:
        return "none", ""
    if isinstance(value, bool):
        return "bool", "1" if value else "0"
    if isinstance(value, (int, float)):
        return "number", repr(float(value))
    if data_type == "e":
        return "error", escape(value)
    return "str", escape(value)


def record(name: str, data: bytes, oracle: bytes | None = None) -> None:
    """Stores the sheet part of `data` with the reading openpyxl gives of
    `oracle` (by default the same package)."""
    sheet_part = "xl/worksheets/sheet1.xml"
    zf = zipfile.ZipFile(io.BytesIO(data))
    part = zf.read(sheet_part)
    OUT.mkdir(exist_ok=True)
    (OUT / f"{name}.sheet.xml").write_bytes(part)
    (OUT / f"{name}.strings.txt").write_text("".join(escape(s) + "\n" for s in shared_strings(zf)), encoding="utf-8")

    oracle = oracle or data
    ws = openpyxl.load_workbook(io.BytesIO(oracle)).worksheets[0]
    cache = openpyxl.load_workbook(io.BytesIO(oracle), data_only=True).worksheets[0]
    lines = []
    for row in ET.fromstring(part).iter(f"{NS}row"):
        for c in row.findall(f"{NS}c"):
            letters, number = coordinate_from_string(c.get("r"))
            col = column_index_from_string(letters)
            cell = ws.cell(number, col)
            kind, text = describe(cell.value, cell.data_type)
            ckind, ctext = ("none", "")
            if kind == "formula":
                cc = cache.cell(number, col)
                ckind, ctext = cached(cc.value, cc.data_type)
            lines.append(f"{number}\t{col}\t{c.get('s', '-')}\t{kind}\t{text}\t{ckind}\t{ctext}\n")
    (OUT / f"{name}.expected.tsv").write_text("".join(lines), encoding="utf-8")


def from_openpyxl() -> bytes:
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append([1, 2.5, -3.25e-300, 1e300, 123456789012345678])
    ws.append(["R&D", "<tag>", "  spaced  ", "line\nbreak", "日本語"])
    ws.append([True, False, "#N/A", "#DIV/0!", None])
    ws["A4"] = "=SUM(A1:B1)"
    ws["B4"] = '=A2&"x"&\'Sheet\'!A1'
    ws["C4"] = "=IF(A3,1E+5,-1)"
    ws["D4"] = ArrayFormula("D4:D5", "=A1:A2*2")
    ws["A6"].font = Font(bold=True)
    ws["B6"] = 7
    ws["B6"].fill = PatternFill("solid", fgColor="FFFF00")
    ws["C6"] = "styled"
    ws["C6"].font = Font(italic=True)
    buf = io.BytesIO()
    wb.save(buf)
    return buf.getvalue()


def from_xlsxwriter(constant_memory: bool) -> bytes:
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"constant_memory": constant_memory, "in_memory": True})
    ws = wb.add_worksheet()
    bold = wb.add_format({"bold": True})
    money = wb.add_format({"num_format": "#,##0.00"})
    ws.write_number(0, 0, 42)
    ws.write_number(0, 1, 0.1, money)
    ws.write_string(0, 2, "  lead and trail  ")
    ws.write_string(0, 3, "a & b < c")
    ws.write_boolean(0, 4, True)
    ws.write_blank(0, 5, None, bold)
    ws.write_formula(1, 0, "=A1*2", None, 84)
    ws.write_formula(1, 1, "=1/0", None, "#DIV/0!")
    ws.write_formula(1, 2, '="a"&"b"', bold, "ab")
    ws.write_formula(1, 3, "=TRUE", None, True)
    ws.write_formula(1, 4, "=SUM(A1:B1)")
    ws.write_array_formula(2, 0, 3, 0, "{=A1:A2*2}", None, 84)
    ws.write_formula(4, 2, "=Sheet2!B3+$C$1", None, 0.5)
    ws.write_string(5, 0, "x" * 300)
    wb.add_worksheet("Sheet2")
    wb.close()
    return buf.getvalue()


# A shared group whose master comes first (C1 to C3), and one (D3 to E5)
# with a child, D3, written before its master D4. openpyxl expands a child
# only after it has met the master, so its reading is taken from the same
# rows with the master's row moved first; the text of each cell does not
# depend on the order of the rows.
SHARED_ROWS = [
    '<row r="1"><c r="A1"><v>3</v></c><c r="C1" s="1"><f t="shared" ref="C1:C3" si="0">A1*2+$B$1</f><v>6</v></c></row>',
    '<row r="2"><c r="A2"><v>4</v></c><c r="C2"><f t="shared" si="0"/><v>8</v></c></row>',
    '<row r="3"><c r="A3"><v>5</v></c><c r="C3" s="1"><f t="shared" si="0"/><v>10</v></c>'
    '<c r="D3"><f t="shared" si="1"/><v>1</v></c></row>',
    '<row r="4"><c r="D4"><f t="shared" ref="D3:E5" si="1">SUM(A2:B3)&amp;"A1"&amp;Sheet2!$A5</f><v>2</v></c></row>',
    '<row r="5"><c r="D5"><f t="shared" si="1"/><v>3</v></c><c r="E5"><f t="shared" si="1"/><v>4</v></c></row>',
]
MASTER_FIRST = [SHARED_ROWS[i] for i in (0, 1, 3, 2, 4)]


def hand_built(sheet_data: str) -> bytes:
    """A minimal package around one hand-written sheetData."""
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
    parts = {
        "[Content_Types].xml": (
            '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            "</Types>"
        ),
        "_rels/.rels": (
            f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{pkg}">'
            f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>'
        ),
        "xl/workbook.xml": (
            f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{main}" xmlns:r="{rel}">'
            '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>'
        ),
        "xl/_rels/workbook.xml.rels": (
            f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{pkg}">'
            f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{rel}/styles" Target="styles.xml"/></Relationships>'
        ),
        "xl/styles.xml": (
            f'<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="{main}">'
            '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>'
            '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
            '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
            '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
            '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
            '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>'
            "</styleSheet>"
        ),
        "xl/worksheets/sheet1.xml": (
            f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{main}"><sheetData>{sheet_data}</sheetData></worksheet>'
        ),
    }
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as zf:
        for name, text in parts.items():
            zf.writestr(name, text)
    return buf.getvalue()


def main():
    record("openpyxl", from_openpyxl())
    record("xlsxwriter", from_xlsxwriter(constant_memory=False))
    record("xlsxwriter_inline", from_xlsxwriter(constant_memory=True))
    record("shared_group", hand_built("".join(SHARED_ROWS)), oracle=hand_built("".join(MASTER_FIRST)))


if __name__ == "__main__":
    main()
