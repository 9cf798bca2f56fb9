"""diff_workbooks on two 200,000-cell workbooks that differ in every 100th
row, against openpyxl in read-only mode reading both files and comparing
the values cell by cell (what a Python program would otherwise do).

Run directly or through run.py.
"""

from __future__ import annotations

import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import Benchmark, report, run  # noqa: E402

CACHE = HERE / ".cache"
ROWS = 50_000
COLS = 4


def _write(path: pathlib.Path, edited: bool) -> None:
    import xlsxwriter

    wb = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    for r in range(ROWS):
        bump = 1 if edited and r % 100 == 0 else 0
        ws.write_number(r, 0, r + bump)
        ws.write_number(r, 1, r * 0.5)
        ws.write_boolean(r, 2, r % 3 == 0)
        ws.write_formula(r, 3, f"=A{r + 1}+B{r + 1}")
    wb.close()


def _setup() -> tuple[str, str]:
    a, b = CACHE / "diff_a.xlsx", CACHE / "diff_b.xlsx"
    if not (a.exists() and b.exists()):
        CACHE.mkdir(exist_ok=True)
        _write(a, False)
        _write(b, True)
    return str(a), str(b)


def _ours(paths) -> None:
    from movir import _movir

    diff = _movir.diff_workbooks(*paths)
    assert len(diff["cells"]) == ROWS // 100


def _theirs(paths) -> None:
    import openpyxl

    books = [openpyxl.load_workbook(p, read_only=True) for p in paths]
    changed = 0
    rows = [wb.active.iter_rows(values_only=True) for wb in books]
    for ra, rb in zip(*rows):
        changed += sum(1 for x, y in zip(ra, rb) if x != y)
    for wb in books:
        wb.close()
    assert changed == ROWS // 100


BENCHMARKS = [
    Benchmark(name="diff_workbooks 200k cells", ours=_ours, theirs=_theirs, theirs_label="openpyxl",
              setup=_setup, repeat=3),
]

if __name__ == "__main__":
    for bench in BENCHMARKS:
        print(report(bench, *run(bench)))
