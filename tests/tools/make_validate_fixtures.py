"""Makes the LibreOffice-written packages of the validation tests.

Run by a developer (needs soffice, xlsxwriter and openpyxl):

    python tests/tools/make_validate_fixtures.py

It builds two workbooks with what real files carry beyond their values
(rows formatted but empty, hidden formatted columns, a picture whose link
goes to another sheet, a comment, a chart, a data validation, merged cells),
one with xlsxwriter and one with openpyxl, has LibreOffice open and save each
as .xlsx, and writes the results to tests/data/lo/validate_xlsxwriter_lo.xlsx
and tests/data/lo/validate_openpyxl_lo.xlsx. LibreOffice writes its entries
with data descriptors and its own set of parts and content types, so these
files also serve the repair tests as a second kind of archive. The outputs
are committed: the tests never run LibreOffice.
"""

from __future__ import annotations

import io
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "data" / "lo"


def png() -> bytes:
    """A 1 x 1 green PNG."""

    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0\0\xff\0")) + chunk(b"IEND", b"")


def xlsxwriter_source(path: Path) -> None:
    import xlsxwriter

    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    wb.add_worksheet("Other").write("A1", "target")
    fmt = wb.add_format({"bold": True, "bg_color": "#FFFF00"})
    ws.write("A1", 1)
    ws.write("B2", "x")
    ws.write_formula("C3", "=A1*2", None, 2)
    ws.set_row(8, 24)
    ws.set_row(10, None, fmt)
    ws.set_column("H:H", 12, fmt, {"hidden": True})
    ws.insert_image("D5", "p.png", {"image_data": io.BytesIO(png()), "url": "internal:Other!A1"})
    ws.write_comment("B2", "note")
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"values": "=Data!$A$1:$A$3"})
    ws.insert_chart("J2", chart)
    ws.data_validation("B5:B6", {"validate": "integer", "criteria": ">", "value": 0})
    ws.merge_range("E1:F1", "merged")
    wb.close()


def openpyxl_source(path: Path) -> None:
    import openpyxl
    from openpyxl.styles import PatternFill

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = 1
    ws["B2"] = "x"
    ws["C3"] = "=A1*2"
    ws.row_dimensions[9].height = 24
    ws.column_dimensions["F"].hidden = True
    ws["E7"].fill = PatternFill("solid", fgColor="FFFF00")
    wb.save(path)


def main() -> None:
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        sys.exit("soffice not found: install Debian's libreoffice-calc-nogui")
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        sources = [work / "validate_xlsxwriter.xlsx", work / "validate_openpyxl.xlsx"]
        xlsxwriter_source(sources[0])
        openpyxl_source(sources[1])
        # The sources are .xlsx already: LibreOffice writes its copies into a
        # folder of their own.
        subprocess.run([soffice, f"-env:UserInstallation={(work / 'profile').as_uri()}", "--headless",
                        "--convert-to", "xlsx", "--outdir", str(work / "out"), *map(str, sources)],
                       check=True, stdout=subprocess.DEVNULL, timeout=300)
        OUT.mkdir(parents=True, exist_ok=True)
        for src in sources:
            shutil.copyfile(work / "out" / src.name, OUT / f"{src.stem}_lo.xlsx")
            print(OUT / f"{src.stem}_lo.xlsx")


if __name__ == "__main__":
    main()
