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


WIDE = CACHE / "read_api_200k.xlsx"


def make_wide_book() -> pathlib.Path:
    """200,000 rows x 20 columns: ints, floats, short texts, dates, booleans."""
    if WIDE.exists():
        return WIDE
    import datetime
    import xlsxwriter

    CACHE.mkdir(exist_ok=True)
    rng = random.Random(11)
    words = [f"w{i:03d}" for i in range(200)]
    tmp = WIDE.with_suffix(".tmp.xlsx")
    wb = xlsxwriter.Workbook(str(tmp))
    ws = wb.add_worksheet("Data")
    date_format = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.write_row(0, 0, [f"c{i}" for i in range(20)])
    base = datetime.date(2000, 1, 1)
    for r in range(1, 200_001):
        for k in range(4):
            c = k * 5
            ws.write_number(r, c, rng.randrange(1_000_000))
            ws.write_number(r, c + 1, rng.random() * 1000)
            ws.write_string(r, c + 2, rng.choice(words))
            ws.write_datetime(r, c + 3, base + datetime.timedelta(days=rng.randrange(9000)), date_format)
            ws.write_boolean(r, c + 4, rng.random() < 0.5)
    wb.close()
    tmp.rename(WIDE)
    return WIDE


def read_api(path):
    from movir import _movir

    _movir.read_excel(str(path)).load_sheet(0).to_arrow()


def read_api_eager(path):
    from movir import _movir

    _movir.read_excel(str(path)).load_sheet(0, eager=True)


def pandas_openpyxl(path):
    import pandas

    pandas.read_excel(path, engine="openpyxl")


BENCHMARKS = [
    Benchmark("read 100k x 10 to_arrow", ours, openpyxl_read_only, "openpyxl read-only", setup=make_book, repeat=3),
    Benchmark("read_excel 200k x 20 to_arrow", read_api, pandas_openpyxl, "pandas (openpyxl)", setup=make_wide_book,
              repeat=3),
    Benchmark("read_excel 200k x 20 eager", read_api_eager, pandas_openpyxl, "pandas (openpyxl)",
              setup=make_wide_book, repeat=3),
]
