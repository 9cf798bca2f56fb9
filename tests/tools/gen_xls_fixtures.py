"""Writes the .xls fixtures of the reading API's .xls reader.

Run by hand, never by the test command (CI has no LibreOffice):

    python tests/tools/gen_xls_fixtures.py

openpyxl writes two source workbooks, book.xlsx and its twin in the 1904
date system, book1904.xlsx, into tests/data/xls/. LibreOffice headless
(Debian's libreoffice-calc-nogui) then converts each into
    <name>.xls      BIFF8, what the reader reads,
    <name>.lo.xlsx  the same workbook as LibreOffice saved it, whose cached
                    formula results are the expected values,
The 20,000 distinct strings that make the shared-string table span CONTINUE
records are in book only. (This LibreOffice no longer writes the Excel 95
format: the tests build their BIFF5 workbooks by hand.) LibreOffice recalculates every formula on load, in a profile of
its own.

With --corpus, it writes only the fuzz corpus of the xls reader
(tests/cpp/fuzz/corpus/fuzz_reading_xls/): small workbooks built by
tests/biff_builder.py and book1904.xls, each behind the target's knob byte.
"""

from __future__ import annotations

import datetime as dt
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

TESTS = Path(__file__).resolve().parent.parent
OUT = TESTS / "data" / "xls"
CORPUS = TESTS / "cpp" / "fuzz" / "corpus" / "fuzz_reading_xls"

_PROFILE_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
"""

LONG_TEXT = "".join(chr(0x41 + i % 26) for i in range(9000)) + "\u00e9" * 10  # over 8,224 bytes
MANY = 20000


def build(path: Path, date1904: bool) -> None:
    import openpyxl
    from openpyxl.workbook.defined_name import DefinedName

    wb = openpyxl.Workbook()
    if date1904:
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904

    ws = wb.active
    ws.title = "Numbers"
    ws.append(["int", "neg", "big", "float", "mixed"])
    ws.append([1, -1, 2**40, 0.5, 1])
    ws.append([2, -123456, 9007199254740992, -2.25, 2.5])
    ws.append([None, -7, 1e15, 1e-9, None])  # empty cells inside the data
    ws.append([4, 0, 123456789012, 3.14159, 4])

    t = wb.create_sheet("Texts")
    t.append(["text", "flag"])
    for text, flag in [("plain", True), ("h\u00e9llo w\u00f6rld", False), ("\u65e5\u672c\u8a9e", True),
                       ("emoji \U0001F600", None), (LONG_TEXT, False)]:
        t.append([text, flag])

    if not date1904:
        m = wb.create_sheet("Many")
        m.append(["s", "n"])
        for i in range(MANY):
            m.append([f"string number {i:05d} \u00e4", i])

    f = wb.create_sheet("Formulas")
    f.append(["num", "text", "bool", "err"])
    f.append(["=1+2", '="a"&"b"', "=1>0", "=1/0"])
    f.append(["=2.5*2", '=REPT("xy",3)', "=1<0", "=NA()"])
    f.append(["=A2/4", '=""&"q"', "=AND(TRUE,TRUE)", '=VALUE("x")'])

    d = wb.create_sheet("Dates")
    d.append(["date", "stamp", "span"])
    rows = [
        (dt.date(2024, 1, 5), dt.datetime(2023, 3, 15, 12, 0, 0), 1.5),
        (dt.date(1999, 12, 31), dt.datetime(2000, 2, 29, 23, 59, 30), 0.25),
        (None, dt.datetime(2010, 7, 1, 6, 30), 30.75),
    ]
    for i, (a, b, c) in enumerate(rows, start=2):
        d.cell(i, 1, a).number_format = "yyyy-mm-dd"
        d.cell(i, 2, b).number_format = "yyyy-mm-dd hh:mm:ss"
        d.cell(i, 3, c).number_format = "[h]:mm"

    h = wb.create_sheet("Secret")
    h.sheet_state = "hidden"
    h.append(["x"])
    h.append([42])

    wb.defined_names["g_name"] = DefinedName("g_name", attr_text="Numbers!$A$2:$A$5")
    wb.defined_names["one_cell"] = DefinedName("one_cell", attr_text="Texts!$B$3")
    wb.defined_names["whole_cols"] = DefinedName("whole_cols", attr_text="Numbers!$B:$C")
    wb.defined_names["whole_rows"] = DefinedName("whole_rows", attr_text="Numbers!$2:$3")
    t.defined_names["local"] = DefinedName("local", attr_text="Texts!$A$2:$B$4")
    ws.print_area = "A1:E5"
    wb.save(path)


def convert(src: Path, out_dir: Path, profile: Path, target: str) -> Path:
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        sys.exit("soffice not found: install Debian's libreoffice-calc-nogui")
    subprocess.run(
        [soffice, f"-env:UserInstallation={profile.as_uri()}", "--headless", "--convert-to", target,
         "--outdir", str(out_dir), str(src)],
        check=True, stdout=subprocess.DEVNULL, timeout=600,
    )
    return out_dir / (src.stem + "." + target.split(":")[0])


def write_corpus() -> None:
    import struct

    sys.path.insert(0, str(TESTS))
    import biff_builder as bb
    from cfb_builder import build_cfb

    CORPUS.mkdir(parents=True, exist_ok=True)
    cells = (bb.number(0, 0, 1.5) + bb.rk(1, 0, 0x0A) + bb.mulrk(2, 0, [6, 10]) + bb.label(0, 1, "t\u00e4")
             + bb.boolerr(1, 1, 1, False) + bb.boolerr(2, 1, 7, True) + bb.labelsst(3, 0, 0)
             + bb.formula(0, 2, bb.formula_tagged(0)) + bb.string_record("s") + bb.formula(1, 2, bb.formula_number(2)))
    globals_records = (
        bb.sst([bb.sst_string("shared"), bb.sst_string("\u4e2d", runs=1)])
        + bb.format_record(164, "[h]:mm") + bb.xf(0) + bb.xf(164)
        + bb.supbook_self(2) + bb.externsheet([(0, 0, 0), (0, 0, 1)])
        + bb.name("n", struct.pack("<BHHHHH", 0x3B, 0, 0, 3, 0, 1))
        + bb.name("", b"\x29\x0f\x00" + struct.pack("<BHHH", 0x3A, 1, 0, 0) * 2 + b"\x10", scope=1, builtin=6)
    )
    books = {
        "cells.xls": bb.workbook_stream([("S", cells, 0, 0), ("C", b"", 0, 2)], globals_records),
        "big.xls": bb.workbook_stream([("S", b"".join(bb.number(i, 0, i) for i in range(300)), 0, 0)]),
    }
    for name, stream in books.items():
        (CORPUS / name).write_bytes(b"\0" + build_cfb([("Workbook", stream)]))
    (CORPUS / "book1904.xls").write_bytes(b"\0" + (OUT / "book1904.xls").read_bytes())


def main() -> None:
    if "--corpus" in sys.argv[1:]:
        write_corpus()
        return
    OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        profile = tmp / "profile"
        (profile / "user").mkdir(parents=True)
        (profile / "user" / "registrymodifications.xcu").write_text(_PROFILE_SETTINGS)
        for name, date1904 in [("book", False), ("book1904", True)]:
            src = OUT / f"{name}.xlsx"
            build(src, date1904)
            work = tmp / name
            work.mkdir()
            shutil.copy(convert(src, work, profile, "xls"), OUT / f"{name}.xls")
            shutil.copy(convert(src, work, profile, "xlsx"), OUT / f"{name}.lo.xlsx")
    write_corpus()


if __name__ == "__main__":
    main()
