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
