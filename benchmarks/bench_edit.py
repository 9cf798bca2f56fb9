"""Two sheets of 500,000 rows x 10 columns (the second all formulas with
cached values): edit_excel, one set_cell and save, against openpyxl loading,
editing and saving the same workbook. The workbook is generated once by
xlsxwriter and cached under benchmarks/.cache/."""

from __future__ import annotations

import pathlib
import random
import tempfile

from harness import Benchmark

CACHE = pathlib.Path(__file__).resolve().parent / ".cache"
BOOK = CACHE / "edit_2x500k.xlsx"
ROWS = 500_000
COLS = 10
OUT = pathlib.Path(tempfile.gettempdir())


def make_book() -> pathlib.Path:
    if BOOK.exists():
        return BOOK
    import xlsxwriter

    CACHE.mkdir(exist_ok=True)
    rng = random.Random(7)
    tmp = BOOK.with_suffix(".tmp.xlsx")
    wb = xlsxwriter.Workbook(str(tmp), {"constant_memory": True})
    data = wb.add_worksheet("Data")
    calc = wb.add_worksheet("Calc")
    for r in range(ROWS):
        values = [rng.random() * 1000 for _ in range(COLS)]
        data.write_row(r, 0, values)
        for c in range(COLS):
            calc.write_formula(r, c, f"=Data!{chr(65 + c)}{r + 1}*2", None, values[c] * 2)
    wb.close()
    tmp.rename(BOOK)
    return BOOK


def ours(path):
    from movir import _movir

    book = _movir.edit_excel(str(path))
    book["Data"].set_cell(2, 2, "edited")
    book.save(str(OUT / "movir_bench_edit.xlsx"))


def theirs(path):
    import openpyxl

    wb = openpyxl.load_workbook(path)
    wb["Data"].cell(2, 2).value = "edited"
    wb.save(OUT / "openpyxl_bench_edit.xlsx")


BENCHMARKS = [
    Benchmark("edit 2x500k x 10, one cell, save", ours, theirs, "openpyxl", setup=make_book, repeat=1),
]


# ---- Peak memory of an edit --------------------------------------------------------------
# Run by hand: python benchmarks/bench_edit.py --memory
# One sheet whose part is about 300 MB of XML (800,000 rows x 10 columns);
# each edit runs in a fresh interpreter, which reports its own peak resident
# memory (VmHWM) above what it held after importing movir.

BIG = CACHE / "edit_big_part.xlsx"
BIG_ROWS = 800_000
MEMORY_CASES = {
    "one set_cell": "sheet.set_cell(2, 2, 'edited')",
    "insert_rows": "sheet.insert_rows(5, 2)",
    "delete_cols": "sheet.delete_cols(2, 1)",
    "move_range": "sheet.move_range('A1:B10', rows=5)",
    "insert_rows + set_cell": "sheet.insert_rows(5, 2); sheet.set_cell(6, 3, 1.5)",
}


def make_big_book() -> pathlib.Path:
    if BIG.exists():
        return BIG
    import numpy as np
    import pyarrow as pa

    from movir import _movir

    CACHE.mkdir(exist_ok=True)
    columns = {f"c{i}": np.arange(BIG_ROWS, dtype=np.float64) * (i + 1.5) for i in range(COLS)}
    tmp = BIG.with_suffix(".tmp.xlsx")
    _movir.write_excel_turbo(str(tmp), [{"name": "Data", "columns": pa.table(columns)}])
    tmp.rename(BIG)
    return BIG


def peak_memory() -> None:
    import os
    import subprocess
    import sys
    import zipfile

    path = make_big_book()
    part = zipfile.ZipFile(path).getinfo("xl/worksheets/sheet1.xml").file_size
    print(f"sheet part {part / 2**20:.0f} MB of XML, file {path.stat().st_size / 2**20:.0f} MB", flush=True)
    out = OUT / "movir_bench_edit_big.xlsx"
    for name, op in MEMORY_CASES.items():
        code = (
            "from movir import _movir\n"
            "def kb(key): return int([l.split()[1] for l in open('/proc/self/status') if l.startswith(key)][0])\n"
            "base = kb('VmRSS:')\n"
            f"book = _movir.edit_excel({str(path)!r}); sheet = book['Data']\n"
            f"{op}\n"
            f"book.save({str(out)!r})\n"
            "print(base, kb('VmHWM:'))\n"
        )
        base, peak = map(int, subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                             check=True).stdout.split())
        grown = (peak - base) * 1024
        print(f"{name:<24} peak {grown / 2**20:7.0f} MB = {grown / part:4.2f} x the part   "
              f"output {os.path.getsize(out) / 2**20:.0f} MB", flush=True)
    out.unlink()


if __name__ == "__main__":
    import sys

    if "--memory" in sys.argv:
        peak_memory()
