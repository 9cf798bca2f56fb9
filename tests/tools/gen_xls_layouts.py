"""Records what LibreOffice shows for the .xls layouts of tests/xls_layouts.py.

Run by hand, never by the test command (CI has no LibreOffice):

    python tests/tools/gen_xls_layouts.py

Each layout is built, converted by LibreOffice headless (Debian's
libreoffice-calc-nogui, the "MS Excel 97" import filter, a profile of its
own) into .xlsx, and read back with openpyxl. LibreOffice refuses some
layouts whole (xls_layouts.INTACT_TWINS): their values are those it shows for
the same workbook stored in the textbook layout. tests/data/xls/layouts.json
maps each layout to its sheets in workbook order, each a list of rows from
A1 to the last filled cell, empty cells as null, a date and time as
{"datetime": its ISO text}.
"""

from __future__ import annotations

import datetime as dt
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

TESTS = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TESTS))

import xls_layouts  # noqa: E402

OUT = TESTS / "data" / "xls" / "layouts.json"


def main() -> int:
    import openpyxl

    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        print("LibreOffice (soffice) is not installed", file=sys.stderr)
        return 1
    expected = {}
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        for name, build in xls_layouts.LAYOUTS.items():
            build = xls_layouts.INTACT_TWINS.get(name, build)
            (folder / f"{name}.xls").write_bytes(build())
        subprocess.run([soffice, f"-env:UserInstallation=file://{folder / 'profile'}", "--headless",
                        "--infilter=MS Excel 97", "--convert-to", "xlsx", "--outdir", str(folder / "out"),
                        *sorted(str(p) for p in folder.glob("*.xls"))], check=True, capture_output=True)
        for name in xls_layouts.LAYOUTS:
            wb = openpyxl.load_workbook(folder / "out" / f"{name}.xlsx", data_only=True)
            expected[name] = {ws.title: [list(row) for row in ws.iter_rows(values_only=True)]
                              for ws in wb.worksheets}
    def cell(value):
        return {"datetime": value.isoformat()} if isinstance(value, dt.datetime) else value

    # One row a line, so that a change shows as the rows it touches.
    lines = ["{"]
    for i, (name, sheets) in enumerate(expected.items()):
        lines.append(f" {json.dumps(name)}: {{")
        for j, (title, rows) in enumerate(sheets.items()):
            lines.append(f"  {json.dumps(title, ensure_ascii=False)}: [")
            lines += [f"   {json.dumps([cell(v) for v in r], ensure_ascii=False)}" + ("," if k < len(rows) - 1 else "")
                      for k, r in enumerate(rows)]
            lines.append("  ]" + ("," if j < len(sheets) - 1 else ""))
        lines.append(" }" + ("," if i < len(expected) - 1 else ""))
    lines.append("}")
    OUT.write_text("\n".join(lines) + "\n", encoding="utf-8")
    print(f"wrote {OUT}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
