"""recalculate over 100,000 rows x 5 formula columns (neighbour arithmetic,
10-cell SUM windows, a comparison, "&" and arithmetic on computed cells)
against the small pure-Python evaluator of bench_formulas.py computing the
same formulas in row order. Run directly, it also times
write_excel_turbo_bytes without recalculation and prints recalculation's
share of the write.

Run directly or through run.py.
"""

from __future__ import annotations

import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_formulas import py_evaluate  # noqa: E402
from harness import Benchmark, report, run  # noqa: E402

ROWS = 100_000
COLUMNS = (
    ("B", "=A{r}*2+1"),
    ("C", "=SUM(A{r}:A{r9})"),
    ("D", "=B{r}>C{r}"),
    ("E", '="r"&A{r}'),
    ("F", "=C{r}-B{r}*2"),
)


def _setup():
    sheet = {
        "name": "Calc",
        "rows": [[float(r)] for r in range(1, ROWS + 1)],
        "formulas": {
            (r - 1, c + 1): text.format(r=r, r9=r + 9) for r in range(1, ROWS + 1) for c, (_, text) in enumerate(COLUMNS)
        },
    }
    return [sheet]


def _ours(sheets):
    return __import__("movir")._movir.recalculate(sheets)


def _theirs(sheets):
    context = {f"A{r}": float(r) for r in range(1, ROWS + 1)}
    for r in range(1, ROWS + 1):
        for col, text in COLUMNS:
            context[f"{col}{r}"] = py_evaluate(text.format(r=r, r9=r + 9), context)
    return context


BENCHMARKS = [
    Benchmark("recalculate, 100k rows x 5 formulas", _ours, _theirs, theirs_label="python evaluator", setup=_setup,
              repeat=1),
]


if __name__ == "__main__":
    from movir import _movir

    for bench in BENCHMARKS:
        ours, theirs = run(bench)
        print(report(bench, ours, theirs), flush=True)
    sheets = _setup()
    start = time.perf_counter()
    _movir.write_excel_turbo_bytes(sheets)
    plain = time.perf_counter() - start
    start = time.perf_counter()
    _movir.write_excel_turbo_bytes(sheets, recalculate=True)
    full = time.perf_counter() - start
    print(f"write_excel_turbo_bytes {plain * 1e3:.0f} ms, with recalculation {full * 1e3:.0f} ms: "
          f"recalculation's share {(full - plain) / full:.0%}")
