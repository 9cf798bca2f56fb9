"""A 1,000,000-row x 20-column sheet: read_excel_turbo(...).load_sheet(0).to_arrow()
against openpyxl's read-only iteration. The workbook is generated once by
xlsxwriter and cached under benchmarks/.cache/."""

from __future__ import annotations

import pathlib
import random
import time

from harness import Benchmark, openpyxl_read_only

CACHE = pathlib.Path(__file__).resolve().parent / ".cache"
BOOK = CACHE / "turbo_load_1m.xlsx"
ROWS = 1_000_000


def make_book() -> pathlib.Path:
    if BOOK.exists():
        return BOOK
    import xlsxwriter

    CACHE.mkdir(exist_ok=True)
    rng = random.Random(1)
    pool = [f"word{i:03d}" for i in range(200)]
    tmp = BOOK.with_suffix(".tmp.xlsx")
    wb = xlsxwriter.Workbook(str(tmp), {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, [f"n{i}" for i in range(10)] + [f"s{i}" for i in range(10)])
    for r in range(1, ROWS + 1):
        ws.write_row(r, 0, [rng.random() * 1000 for _ in range(10)] + [rng.choice(pool) for _ in range(10)])
    wb.close()
    tmp.rename(BOOK)
    return BOOK


def ours(path):
    from movir import _movir

    start = time.perf_counter()
    sheet = _movir.read_excel_turbo(str(path)).load_sheet(0)
    loaded = time.perf_counter()
    sheet.to_arrow()
    done = time.perf_counter()
    print(f"    load {1e3 * (loaded - start):.1f} ms, to_arrow {1e3 * (done - loaded):.2f} ms", flush=True)


BENCHMARKS = [
    Benchmark("turbo load 1M x 20 to_arrow", ours, openpyxl_read_only, "openpyxl read-only", setup=make_book, repeat=3),
]
