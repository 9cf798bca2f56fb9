"""A generated 100,000-row x 10-column sheet (numbers and shared-string texts):
read_excel_turbo(...).load_sheet(0).to_arrow() against openpyxl's read-only
iteration. Generated once by xlsxwriter and cached under benchmarks/.cache/."""

from __future__ import annotations

import pathlib
import random

from harness import Benchmark, openpyxl_read_only

CACHE = pathlib.Path(__file__).resolve().parent / ".cache"
BOOK = CACHE / "read_100k.xlsx"


def make_book() -> pathlib.Path:
    if BOOK.exists():
        return BOOK
    import xlsxwriter

    CACHE.mkdir(exist_ok=True)
    rng = random.Random(7)
    words = [f"item{i:02d}" for i in range(60)]
    tmp = BOOK.with_suffix(".tmp.xlsx")
    wb = xlsxwriter.Workbook(str(tmp))
    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, [f"c{i}" for i in range(10)])
    for r in range(1, 100_001):
        ws.write_row(r, 0, [rng.random() * 100 for _ in range(5)] + [rng.choice(words) for _ in range(5)])
    wb.close()
    tmp.rename(BOOK)
    return BOOK


def ours(path):
    from movir import _movir

    _movir.read_excel_turbo(str(path)).load_sheet(0).to_arrow()


BENCHMARKS = [
    Benchmark("read 100k x 10 to_arrow", ours, openpyxl_read_only, "openpyxl read-only", setup=make_book, repeat=3),
]
