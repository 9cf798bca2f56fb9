"""Makes the LibreOffice-written packages of the feature-inventory tests.

Run by a developer (needs soffice and a built movir on PYTHONPATH); writes
tests/data/lo/sparklines_spliced_lo.xlsx (an xlsxwriter workbook whose
sparkline groups were spliced back by movir, converted by LibreOffice) and
tests/data/lo/external_link_lo.xlsx (a LibreOffice workbook whose formula
refers to another file). The outputs are committed: the tests never run
LibreOffice.
"""

from __future__ import annotations

import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import xlsxwriter

from movir import _movir as m

OUT = Path(__file__).resolve().parent.parent / "data" / "lo"
SHEET = "xl/worksheets/sheet1.xml"


def convert(soffice: str, src: Path, work: Path) -> Path:
    subprocess.run([soffice, f"-env:UserInstallation={(work / 'profile').as_uri()}", "--headless",
                    "--convert-to", "xlsx", "--outdir", str(work / "out"), str(src)], check=True, timeout=300)
    return work / "out" / (src.stem + ".xlsx")


def sparkline_source(work: Path) -> Path:
    path = work / "sparklines.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet()
    ws.write_row("A1", [1, -2, 3, 0, 5])
    ws.write_row("A2", [2, 2, -1, 4, 1])
    ws.add_sparkline("F1", {"range": "Sheet1!A1:E1", "markers": True, "high_point": True,
                            "series_color": "#FF0000", "negative_color": "#00FF00"})
    ws.add_sparkline("F2", {"range": "Sheet1!A2:E2", "type": "column", "low_point": True,
                            "series_color": "#0000FF", "negative_color": "#00FF00"})
    wb.close()
    groups = [{k: v for k, v in g.items() if v is not None} for g in m.read_sparklines(str(path), 0)]
    spliced = work / "spliced.xlsx"
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(spliced, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            data = src.read(info)
            dst.writestr(info.filename, m.splice_sparklines(data, groups) if info.filename == SHEET else data)
    return spliced


FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>
<table:table table:name="Sheet1"><table:table-row>
<table:table-cell table:formula="of:=['{uri}'#$Data.B2]" office:value-type="float" office:value="42">
<text:p>42</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>
</office:document>
"""


def external_source(work: Path) -> Path:
    other = work / "other.xlsx"
    wb = xlsxwriter.Workbook(str(other))
    wb.add_worksheet("Data").write("B2", 42)
    wb.close()
    path = work / "external_link.fods"
    path.write_text(FODS.format(uri=other.as_uri()), encoding="utf-8")
    return path


def main() -> None:
    soffice = shutil.which("soffice") or sys.exit("soffice not found")
    OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        shutil.copy(convert(soffice, sparkline_source(work), work), OUT / "sparklines_spliced_lo.xlsx")
        shutil.copy(convert(soffice, external_source(work), work), OUT / "external_link_lo.xlsx")


if __name__ == "__main__":
    main()
