"""Fixtures of the .ods and .xlsb readers, converted by LibreOffice.

Run by hand, never by the test command (LibreOffice comes from Debian's
libreoffice-calc-nogui):

    python tests/tools/make_reader_fixtures.py

Writes into tests/data/readers/:
- source.xlsx and source1904.xlsx: an openpyxl workbook (typed columns, empty
  cells inside the data, a hidden sheet, named ranges) and its 1904 twin;
- source.ods and source1904.ods: LibreOffice's conversion of each;
- source.lo.xlsx and source1904.lo.xlsx: LibreOffice's own .xlsx of each,
  whose cached formula results stand for the values the .ods holds;
- cells.xlsb: a workbook built by the test-side BIFF12 writer
  (tests/xlsb_builder.py), and cells.xlsb.lo.json: openpyxl's reading of
  LibreOffice's .xlsx conversion of it, which checks the hand-built records
  against an independent reader.
"""

from __future__ import annotations

import datetime as dt
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import openpyxl
from openpyxl.workbook.defined_name import DefinedName

HERE = Path(__file__).resolve().parent
OUT = HERE.parent / "data" / "readers"
sys.path.insert(0, str(HERE.parent))

import xlsb_builder as xb  # noqa: E402


def source_book(path: Path, epoch1904: bool) -> None:
    wb = openpyxl.Workbook()
    if epoch1904:
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Data"
    ws.append(["int", "float", "text", "bool", "num_f", "text_f", "date", "datetime", "duration"])
    rows = [
        [1, 1.5, "héllo wörld", True, "=A2*2", '="x"&C2', dt.date(2024, 1, 5), dt.datetime(2024, 1, 5, 18, 0),
         dt.timedelta(hours=5, minutes=3)],
        [-5, -2.25, "日本語", False, "=A3+0.5", '=C3&"!"', dt.date(1999, 12, 31), dt.datetime(1999, 12, 31, 23, 59, 30),
         dt.timedelta(hours=23, minutes=59)],
        [None, None, None, None, None, None, None, None, None],
        [123456789012, 1e-3, "a  b", True, "=A5/4", '=LEFT(C5,1)', dt.date(1970, 1, 1), dt.datetime(2000, 2, 29, 6, 0),
         dt.timedelta(minutes=30)],
        [7, 3.14159, "", None, "=A6*A6", '=UPPER("q")', None, dt.datetime(2038, 1, 19, 3, 14, 7),
         dt.timedelta(hours=1)],
    ]
    for r in rows:
        ws.append(r)
    for row in ws.iter_rows(min_row=2, min_col=7, max_col=7):
        row[0].number_format = "yyyy-mm-dd"
    for row in ws.iter_rows(min_row=2, min_col=8, max_col=8):
        row[0].number_format = "yyyy-mm-dd hh:mm:ss"
    for row in ws.iter_rows(min_row=2, min_col=9, max_col=9):
        row[0].number_format = "[h]:mm"
    hidden = wb.create_sheet("Hidden sheet")
    hidden.sheet_state = "hidden"
    hidden.append(["k", "v"])
    hidden.append(["a", 2])
    wb.defined_names["block"] = DefinedName("block", attr_text="Data!$A$1:$B$3")
    wb.defined_names["far"] = DefinedName("far", attr_text="'Hidden sheet'!$B$2")
    wb.save(path)


def xlsb_book() -> bytes:
    cells = [
        (0, 0, "str", "rk_int"), (0, 1, "str", "real"), (0, 2, "str", "rk_cent"), (0, 3, "str", "shared"),
        (0, 4, "str", "bool"), (0, 5, "str", "date"), (0, 6, "str", "duration"), (0, 7, "str", "inline"),
        (1, 0, "rk", 5), (1, 1, "real", 2.5), (1, 2, "rk", ("raw", (1234 << 2) | 3)), (1, 3, "isst", 0),
        (1, 4, "bool", 1), (1, 5, "real", 45000.5, 1), (1, 6, "real", 0.75, 2), (1, 7, "str", "ünï"),
        (2, 0, "rk", -70000), (2, 1, "real", 1e300), (2, 2, "rk", ("raw", (-250 << 2 | 3) & 0xFFFFFFFF)),
        (2, 3, "isst", 1), (2, 4, "bool", 0), (2, 5, "real", 1.0, 1), (2, 6, "real", 1.5, 2), (2, 7, "rstr", "rich"),
        (4, 0, "rk", 2.5), (4, 1, "real", 3.0), (4, 3, "isst", 2), (4, 5, "real", 0.25, 1),
    ]
    return xb.build_xlsb(
        [("Cells", 0, cells), ("Hidden", 1, [(0, 0, "str", "h"), (1, 0, "rk", 1)])],
        shared=["alpha", "ß rich", "gamma"], rich_index={1},
        num_fmts={164: "yyyy-mm-dd hh:mm", 165: "[h]:mm"}, xf_formats=[0, 164, 165],
    )


def typed(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return {"b": v}
    if isinstance(v, (int, float)):
        return {"n": v}
    if isinstance(v, dt.datetime):
        return {"d": v.isoformat()}
    if isinstance(v, dt.date):
        return {"d": dt.datetime(v.year, v.month, v.day).isoformat()}
    if isinstance(v, dt.time):
        return {"t": v.hour * 3600 + v.minute * 60 + v.second + v.microsecond / 1e6}
    if isinstance(v, dt.timedelta):
        return {"t": v.total_seconds()}
    return {"s": str(v)}


def convert(src: Path, fmt: str, outdir: Path) -> Path:
    profile = Path(tempfile.mkdtemp(prefix="lo-profile-"))
    try:
        subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", fmt,
                        "--outdir", str(outdir), str(src)], check=True, capture_output=True, timeout=300)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return outdir / (src.stem + "." + fmt)


def main() -> None:
    OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        tmpdir = Path(tmp)
        for stem, epoch in (("source", False), ("source1904", True)):
            src = OUT / f"{stem}.xlsx"
            source_book(src, epoch)
            shutil.copy(convert(src, "ods", tmpdir), OUT / f"{stem}.ods")
            shutil.copy(convert(src, "xlsx", tmpdir), OUT / f"{stem}.lo.xlsx")
        xlsb = OUT / "cells.xlsb"
        xlsb.write_bytes(xlsb_book())
        wb = openpyxl.load_workbook(convert(xlsb, "xlsx", tmpdir), data_only=True)
        expected = {
            "sheet_names": wb.sheetnames,
            "states": [ws.sheet_state for ws in wb.worksheets],
            "rows": {ws.title: [[typed(c.value) for c in row] for row in ws.iter_rows()] for ws in wb.worksheets},
        }
        (OUT / "cells.xlsb.lo.json").write_text(json.dumps(expected, indent=1, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
