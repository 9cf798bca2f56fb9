"""Writing a generated sheet: `write_excel_turbo` against xlsxwriter (with
`constant_memory`, dates given a date format) and openpyxl (`write_only`).

Two shapes of rows from Python lists: the project's data (`make_rows`: 10
numbers, 6 repeating texts, 4 dates a row) and random data (`make_random_rows`:
random doubles, every third cell a distinct text).

Under `benchmarks/run.py` 20,000-row sheets of both shapes are timed against
xlsxwriter. Run directly for the full comparison, with the memory each writer
holds and a read-back check:

    python benchmarks/bench_write.py            # 1,000,000 rows x 20 columns
    python benchmarks/bench_write.py --rows 100000 --shape random
    python benchmarks/bench_write.py --columnar   # 1,000,000 x 10 as Arrow, columns and a grid
    python benchmarks/bench_write.py --pivot      # 1,000,000 x 4 with and without one pivot table

Memory is measured in a fresh child process that builds the rows itself:
after the rows exist the child resets its peak resident size (writing "5" to
/proc/self/clear_refs) and reads its resident size (VmRSS, which then holds
the rows); after the write it reads the peak (VmHWM). The difference is what
the write held beyond its input, reported in MiB and in bytes per cell.
"""

from __future__ import annotations

import argparse
import datetime as dt
import json
import os
import random
import subprocess
import sys
import tempfile
import time

from harness import Benchmark

NUMBERS, TEXTS, DATES = 10, 6, 4


def make_rows(n: int) -> list[list]:
    """n rows of 10 numbers, 6 texts and 4 dates, as plain Python lists."""
    base = dt.datetime(2020, 1, 1)
    rows = []
    for r in range(n):
        row = [r * 0.5 + c for c in range(NUMBERS)]
        row += [f"text {r % 1000} {c}" for c in range(TEXTS)]
        row += [base + dt.timedelta(days=(r + c) % 3000, seconds=(r * 7 + c) % 86400) for c in range(DATES)]
        rows.append(row)
    return rows


def make_random_rows(n: int, seed: int = 5) -> list[list]:
    """n rows of 20 cells of random data: every third cell in reading order a
    distinct text of 18 characters, the others random doubles in [0, 1000)
    (666,667 distinct texts in 100,000 rows)."""
    rng = random.Random(seed)
    rows = []
    i = 0
    for _ in range(n):
        row = []
        for _ in range(NUMBERS + TEXTS + DATES):
            row.append(f"{i:07d}-{rng.getrandbits(40):010x}" if i % 3 == 0 else rng.random() * 1000)
            i += 1
        rows.append(row)
    return rows


SHAPES = {"data": make_rows, "random": make_random_rows}


def write_movir(rows, path):
    import movir

    movir.write_excel_turbo(path, [{"name": "data", "rows": rows}])


def write_movir_stream(rows, path):
    import movir

    movir.write_excel_turbo_stream(path, [{"name": "data", "rows": rows}])


def write_xlsxwriter(rows, path):
    import xlsxwriter

    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("data")
    date_fmt = wb.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    first_date = NUMBERS + TEXTS
    for r, row in enumerate(rows):
        ws.write_row(r, 0, row[:first_date])
        for c in range(first_date, len(row)):
            ws.write_datetime(r, c, row[c], date_fmt)
    wb.close()


def write_xlsxwriter_plain(rows, path):
    """xlsxwriter for rows without dates (the random shape)."""
    import xlsxwriter

    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("data")
    for r, row in enumerate(rows):
        ws.write_row(r, 0, row)
    wb.close()


# The xlsxwriter code for each shape: dates need their format.
XLSXWRITER = {"data": write_xlsxwriter, "random": write_xlsxwriter_plain}


def write_openpyxl(rows, path):
    import openpyxl

    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("data")
    for row in rows:
        ws.append(row)
    wb.save(path)


def _temp_path() -> str:
    fd, path = tempfile.mkstemp(suffix=".xlsx")
    os.close(fd)
    return path


def _bench(fn):
    def call(rows):
        path = _temp_path()
        try:
            fn(rows, path)
        finally:
            os.unlink(path)

    return call


def make_columns(n: int) -> dict:
    """n rows of 4 float64, 2 int64, 2 text, a timestamp and a date column:
    as a pyarrow Table of several chunks, one RecordBatch, Python column lists,
    and a float64 grid of the same shape."""
    import numpy as np
    import pyarrow as pa

    r = np.arange(n, dtype=np.int64)
    arrays = [r * 0.5 + c for c in range(4)]
    arrays += [r * 3 + c for c in range(2)]
    arrays += [pa.array([f"text {i % 1000} {c}" for i in range(n)]) for c in range(2)]
    arrays.append(pa.array(np.datetime64("2020-01-01T00:00:00", "us") + (r * 7_000_000) % (3000 * 86_400_000_000)))
    arrays.append(pa.array(np.datetime64("2020-01-01", "D") + (r % 3000)))
    batch = pa.record_batch(arrays, names=[f"c{i}" for i in range(10)])
    step = max(1, n // 8)
    table = pa.Table.from_batches([batch.slice(i, step) for i in range(0, n, step)])
    lists = [batch.column(i).to_pylist() for i in range(batch.num_columns)]
    grid = np.column_stack([a if isinstance(a, np.ndarray) else np.zeros(n) for a in arrays]).astype(np.float64)
    return {"table": table, "batch": batch, "lists": lists, "grid": np.ascontiguousarray(grid)}


def write_movir_columns(value):
    import movir

    movir.write_excel_turbo_bytes([{"name": "data", "columns": value}])


def write_movir_grid(grid):
    import movir

    movir.write_excel_turbo_bytes([{"name": "data", "grid": grid}])


def write_xlsxwriter_columns(lists, path):
    import xlsxwriter

    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("data")
    date_fmt = wb.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    for r, row in enumerate(zip(*lists)):
        ws.write_row(r, 0, row[:8])
        ws.write_datetime(r, 8, row[8], date_fmt)
        ws.write_datetime(r, 9, row[9], date_fmt)
    wb.close()


def make_pivot_rows(n: int) -> list[list]:
    """A header and n rows: a text of 50,000 distinct values, one of 12, two numbers."""
    rows = [["customer", "month", "amount", "units"]]
    rows += [[f"customer {r % 50_000}", f"month {r % 12}", (r % 977) * 0.25, r % 31] for r in range(n)]
    return rows


def pivot_of(rows) -> dict:
    return {"source_range": f"A1:D{len(rows)}", "rows": ["customer"], "cols": ["month"],
            "data": [{"field": "amount"}, {"field": "units", "agg": "average"}], "target_cell": "F1"}


def write_movir_pivot(rows, with_pivot: bool = True):
    import movir

    sheet = {"name": "data", "rows": rows}
    if with_pivot:
        sheet["pivots"] = [pivot_of(rows)]
    movir.write_excel_turbo_bytes([sheet])


BENCHMARKS = [
    Benchmark("write 200,000 x 10 pyarrow Table", lambda d: write_movir_columns(d["table"]),
              lambda d: _bench(write_xlsxwriter_columns)(d["lists"]), "xlsxwriter",
              setup=lambda: make_columns(200_000), repeat=3),
    Benchmark("write 20,000 x 20 cells", _bench(write_movir), _bench(write_xlsxwriter), "xlsxwriter",
              setup=lambda: make_rows(20000), repeat=3),
    Benchmark("write 20,000 x 20 random cells", _bench(write_movir), _bench(write_xlsxwriter_plain), "xlsxwriter",
              setup=lambda: make_random_rows(20000), repeat=3),
    Benchmark("write 100,000 x 4 with a pivot", write_movir_pivot, lambda rows: write_movir_pivot(rows, False),
              "no pivot", setup=lambda: make_pivot_rows(100_000), repeat=3),
]


WRITERS = {
    "movir write_excel_turbo": lambda shape: write_movir,
    "movir write_excel_turbo_stream": lambda shape: write_movir_stream,
    "xlsxwriter constant_memory": lambda shape: XLSXWRITER[shape],
    "openpyxl write_only": lambda shape: write_openpyxl,
}


def _status_bytes(key: str) -> int:
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key)) * 1024


def _child(shape: str, n: int, writer: str, cores: int) -> None:
    """In a fresh process: pin to the last `cores` processors it may use (0:
    all), build the rows, write them once and print seconds, bytes held
    beyond the rows and cells."""
    if cores:
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[-cores:])
    rows = SHAPES[shape](n)
    fn = WRITERS[writer](shape)
    path = _temp_path()
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # the peak resident size restarts from the current one
        before = _status_bytes("VmRSS:")
        start = time.perf_counter()
        fn(rows, path)
        elapsed = time.perf_counter() - start
        held = _status_bytes("VmHWM:") - before
    finally:
        os.unlink(path)
    print(json.dumps({"seconds": elapsed, "held": held, "cells": sum(len(r) for r in rows)}))


def measure(shape: str, n: int, writer: str, cores: int = 0, pkg=None) -> dict:
    """Seconds and memory held beyond the input of one write in a fresh child,
    with `pkg` (another build's package directory) first on its import path."""
    env = dict(os.environ)
    if pkg:
        env["PYTHONPATH"] = os.pathsep.join([str(pkg)] + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", shape, str(n), writer, str(cores)],
                         check=True, capture_output=True, text=True, env=env)
    return json.loads(out.stdout.strip().splitlines()[-1])


def _check_read_back(rows):
    import openpyxl

    path = _temp_path()
    try:
        write_movir(rows, path)
        wb = openpyxl.load_workbook(path, read_only=True)
        got = wb["data"].iter_rows(values_only=True)
        for r, (want, have) in enumerate(zip(rows, got)):
            if list(have) != want:
                raise SystemExit(f"row {r + 1} differs: {have!r} != {want!r}")
        wb.close()
    finally:
        os.unlink(path)


def columnar(n: int) -> int:
    """Times the column inputs of the same data in one run, with ratios."""
    from harness import best_of

    data = make_columns(n)
    print(f"{n:,} rows x 10 columns; data built")
    times = {
        "Table (chunked)": best_of(write_movir_columns, data["table"], 3),
        "RecordBatch": best_of(write_movir_columns, data["batch"], 3),
        "column lists": best_of(write_movir_columns, data["lists"], 3),
        "float64 grid": best_of(write_movir_grid, data["grid"], 3),
        "xlsxwriter constant_memory": best_of(_bench(write_xlsxwriter_columns), data["lists"], 1),
    }
    for label, elapsed in times.items():
        print(f"{label:<28} {elapsed:8.2f} s")
    table = times["Table (chunked)"]
    print(f"Table is {times['column lists'] / table:5.2f}x the column lists (target 1.5x)")
    print(f"Table is {times['xlsxwriter constant_memory'] / table:5.1f}x xlsxwriter (target 10x)")
    print(f"RecordBatch / Table: {times['RecordBatch'] / table:5.2f} (target within 10%)")
    return 0


def pivot(n: int) -> int:
    """Times a write with one pivot against the same write without it, at n and n / 10 rows."""
    from harness import best_of

    times = {}
    for rows_count in (n // 10, n):
        rows = make_pivot_rows(rows_count)
        for label, with_pivot in (("pivot", True), ("no pivot", False)):
            times[(rows_count, label)] = best_of(lambda r: write_movir_pivot(r, with_pivot), rows, 3)
            print(f"{rows_count:>10,} rows  {label:<9} {times[(rows_count, label)]:8.2f} s", flush=True)
        del rows
    small, large = n // 10, n
    for count in (small, large):
        extra = times[(count, "pivot")] - times[(count, "no pivot")]
        print(f"{count:>10,} rows: the pivot costs {extra / times[(count, 'no pivot')]:5.2f}x the plain write "
              f"(with / without {times[(count, 'pivot')] / times[(count, 'no pivot')]:5.2f}, target <= 2)")
    print(f"ten times the rows take {times[(large, 'pivot')] / times[(small, 'pivot')]:5.1f}x the time with the "
          f"pivot (target <= 12)")
    return 0


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--shape", choices=sorted(SHAPES), default="data", help="the project's data or random data")
    parser.add_argument("--cores", type=int, default=0, help="pin each writer to this many processors (0: all)")
    parser.add_argument("--skip-openpyxl", action="store_true", help="leave out the slowest writer")
    parser.add_argument("--columnar", action="store_true",
                        help="time Arrow Table, RecordBatch, column lists and grid input instead")
    parser.add_argument("--pivot", action="store_true", help="time writes with and without one pivot table instead")
    parser.add_argument("--child", nargs=4, metavar=("SHAPE", "ROWS", "WRITER", "CORES"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        shape, n, writer, cores = args.child
        _child(shape, int(n), writer, int(cores))
        return 0
    if args.pivot:
        return pivot(args.rows)
    if args.columnar:
        return columnar(args.rows)
    writers = ["movir write_excel_turbo", "movir write_excel_turbo_stream", "xlsxwriter constant_memory"]
    if not args.skip_openpyxl:
        writers.append("openpyxl write_only")
    print(f"{args.rows:,} rows x {NUMBERS + TEXTS + DATES} columns, shape {args.shape}"
          + (f", {args.cores} processors" if args.cores else ""), flush=True)
    results = {}
    for label in writers:
        m = measure(args.shape, args.rows, label, args.cores)
        results[label] = m["seconds"]
        print(f"{label:<32} {m['seconds']:8.2f} s   held {m['held'] / 2**20:8,.0f} MiB "
              f"({m['held'] / m['cells']:6.1f} bytes per cell)", flush=True)
    ours = results["movir write_excel_turbo"]
    for label, elapsed in results.items():
        if not label.startswith("movir"):
            print(f"write_excel_turbo is {elapsed / ours:5.1f}x faster than {label}")
    _check_read_back(SHAPES[args.shape](min(args.rows, 100_000)))
    print("read back with openpyxl: every value equal")
    return 0


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.exit(main())
