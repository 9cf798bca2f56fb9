"""dependency_query over 200,000 formula cells on four sheets (neighbour
arithmetic, 10-row SUM windows, whole-column SUMs, a 20,000-row running
total), against openpyxl in read-only mode collecting the formulas,
tokenised with its Tokenizer into a Python graph of dicts (areas per formula,
formula rows per column, single cells and bounded row intervals per column
for the reverse walk). Prints the peak resident memory beside the times.

Run directly or through run.py.
"""

from __future__ import annotations

import bisect
import pathlib
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import Benchmark, report, run  # noqa: E402

CACHE = HERE / ".cache"
ROWS = 50_000
RUNNING = 20_000
WHOLE_COLUMN_READERS = 50
SEED = (1, 0, 1)  # Arith!B1: its dependents reach three sheets


def _setup() -> str:
    path = CACHE / "dependency_query_200k.xlsx"
    if path.exists():
        return str(path)
    import xlsxwriter

    CACHE.mkdir(exist_ok=True)
    tmp = path.with_suffix(".tmp.xlsx")
    wb = xlsxwriter.Workbook(str(tmp), {"constant_memory": True})
    arith = wb.add_worksheet("Arith")
    for r in range(ROWS):  # 50,000: B(r) = B(r-1) + A(r)
        arith.write_number(r, 0, r)
        arith.write_formula(r, 1, f"=B{r}+A{r + 1}" if r else "=A1*2")
    win = wb.add_worksheet("Win")
    for r in range(ROWS // 2):  # 25,000 + 25,000: a copy and 10-row windows over it
        win.write_formula(r, 0, f"=Arith!B{r + 1}*2")
        win.write_formula(r, 1, f"=SUM(A{r + 1}:A{r + 10})")
    cols = wb.add_worksheet("Cols")
    for r in range(ROWS - WHOLE_COLUMN_READERS):  # 49,950 + 50 whole-column SUMs
        cols.write_formula(r, 0, f"=Win!B{r % (ROWS // 2) + 1}+1")
        if r < WHOLE_COLUMN_READERS:
            cols.write_formula(r, 1, f"=SUM(A:A)-{r}")
    run_sheet = wb.add_worksheet("Running")
    for r in range(RUNNING):  # 20,000 running total + 20,000 + 10,000 neighbours
        run_sheet.write_number(r, 0, r)
        run_sheet.write_formula(r, 1, f"=SUM(B$1:B{r})+A{r + 1}" if r else "=A1")
        run_sheet.write_formula(r, 2, f"=B{r + 1}*2")
        if r < RUNNING // 2:
            run_sheet.write_formula(r, 3, f"=C{r + 1}+B{r + 1}")
    wb.close()
    tmp.rename(path)
    return str(path)


def _ours_roots(path: str):
    return __import__("movir")._movir.dependency_query(path, [], "roots")


def _ours_deep(path: str):
    return __import__("movir")._movir.dependency_query(path, [SEED], "dependents_deep")


# ---- The reference: openpyxl + Tokenizer into dicts ---------------------------

_CELL = re.compile(r"^\$?([A-Z]{1,3})\$?(\d+)$")
_COL = re.compile(r"^\$?([A-Z]{1,3})$")


def _col_index(letters: str) -> int:
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n - 1


def _area(text: str, own: int, sheets: dict[str, int]):
    """(sheet, r1, r2, c1, c2) with None for an open end; None when not an area."""
    sheet = own
    if "!" in text:
        name, text = text.rsplit("!", 1)
        sheet = sheets.get(name.strip("'").lower())
        if sheet is None:
            return None
    parts = text.split(":")
    cells = [_CELL.match(p) for p in parts]
    if all(cells):
        rows = [int(m.group(2)) - 1 for m in cells]
        cols = [_col_index(m.group(1)) for m in cells]
        return (sheet, min(rows), max(rows), min(cols), max(cols))
    wholes = [_COL.match(p) for p in parts]
    if len(parts) == 2 and all(wholes):
        cols = [_col_index(m.group(1)) for m in wholes]
        return (sheet, 0, None, min(cols), max(cols))
    return None


def _python_graph(path: str):
    import openpyxl
    from openpyxl.formula import Tokenizer

    wb = openpyxl.load_workbook(path, read_only=True)
    sheets = {name.lower(): i + 1 for i, name in enumerate(wb.sheetnames)}
    areas: dict[tuple, list] = {}
    for i, name in enumerate(wb.sheetnames, start=1):
        for row in wb[name].iter_rows():
            for cell in row:
                v = cell.value
                if isinstance(v, str) and v.startswith("="):
                    found = []
                    for tok in Tokenizer(v).items:
                        if tok.type == "OPERAND" and tok.subtype == "RANGE":
                            a = _area(tok.value, i, sheets)
                            if a:
                                found.append(a)
                    areas[(i, cell.row - 1, cell.column - 1)] = found
    wb.close()
    column_rows: dict[tuple, list] = {}
    for s, r, c in sorted(areas):
        column_rows.setdefault((s, c), []).append(r)
    return areas, column_rows


def _theirs_roots(path: str):
    areas, column_rows = _python_graph(path)
    roots = []
    for key, found in areas.items():
        reads = False
        for s, r1, r2, c1, c2 in found:
            for c in range(c1, (c2 if c2 is not None else 16383) + 1):
                rows = column_rows.get((s, c))
                if rows and bisect.bisect_left(rows, r1) < bisect.bisect_right(rows, r2 if r2 is not None else 1 << 31):
                    reads = True
                    break
            if reads:
                break
        if not reads:
            roots.append(key)
    return sorted(roots)


def _theirs_deep(path: str):
    areas, _ = _python_graph(path)
    single: dict[tuple, list] = {}
    spans: dict[tuple, list] = {}  # (sheet, col) -> sorted (r1, r2, formula), r2 None for whole columns
    for key, found in areas.items():
        for s, r1, r2, c1, c2 in found:
            for c in range(c1, c2 + 1):
                if r2 == r1:
                    single.setdefault((s, r1, c), []).append(key)
                else:
                    spans.setdefault((s, c), []).append((r1, r2, key))
    index = {}
    for col, items in spans.items():
        items.sort(key=lambda t: t[0])
        bounded = [t for t in items if t[1] is not None]
        longest = max((t[1] - t[0] for t in bounded), default=0)
        index[col] = ([t[0] for t in bounded], bounded, longest, [t for t in items if t[1] is None])
    seen, stack = set(), [SEED]
    while stack:
        s, r, c = stack.pop()
        readers = list(single.get((s, r, c), ()))
        if (s, c) in index:
            starts, bounded, longest, whole = index[(s, c)]
            i = bisect.bisect_right(starts, r) - 1
            while i >= 0 and starts[i] >= r - longest:
                if bounded[i][1] >= r:
                    readers.append(bounded[i][2])
                i -= 1
            readers.extend(t[2] for t in whole if t[0] <= r)
        for f in readers:
            if f not in seen:
                seen.add(f)
                stack.append(f)
    return sorted(seen)


def _peak_mb(fn_name: str, path: str) -> float:
    """Peak resident memory of one side, run alone in a fresh interpreter."""
    # VmHWM belongs to the new process image (ru_maxrss would carry the
    # parent's peak across fork and exec).
    code = (
        f"import sys; sys.path.insert(0, {str(HERE)!r}); import bench_dependency_query as b; "
        f"b.{fn_name}({path!r}); "
        "print([l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM')][0])"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    return int(out.split()[-1]) / 1024


BENCHMARKS = [
    Benchmark("dependency_query roots, 200k formulas", _ours_roots, _theirs_roots,
              theirs_label="openpyxl+Tokenizer", setup=_setup, repeat=3),
    Benchmark("dependency_query dependents_deep, 200k", _ours_deep, _theirs_deep,
              theirs_label="openpyxl+Tokenizer", setup=_setup, repeat=3),
]


if __name__ == "__main__":
    for bench in BENCHMARKS:
        ours, theirs = run(bench)
        path = _setup()
        print(report(bench, ours, theirs), flush=True)
        print(f"  peak RSS: movir {_peak_mb(bench.ours.__name__, path):.0f} MB, "
              f"reference {_peak_mb(bench.theirs.__name__, path):.0f} MB", flush=True)
