#!/usr/bin/env python3
"""Values-only loads of sheets with a long merge list after the cell data, by two builds.

Excel writes a sheet's merged ranges after its cell data, one `<mergeCell>`
each: a sheet with 50,000 of them carries some 1.6 MB of text there that a
load asking for values alone does not use. Two books of 50,000 rows, each
row spelled as Excel writes it (`spans` and `x14ac:dyDescent`) and 50,000
two-cell merges after the cell data:

- `empty`: shaped as a real sheet of that kind: two formatted cells without
  a value on every row, alternating A:B and B:C, each pair merged;
- `mixed`: a few values (a number, a shared string, a date) and formatted
  empty cells on every row, the empty pair merged.

Both are written with zipfile alone, once, under benchmarks/.cache, so that
both builds read the same bytes. Each load runs in a fresh process, the two
builds in alternating order: `read_excel_turbo(p).load_sheet(0).to_arrow()`
or `read_excel(p).load_sheet(0).to_arrow()`, `--loads` times in one
process, on each thread count (MOVIR_THREADS). It prints, per book, reader
and thread count, the median of the per-pair ratios new/base of the loads'
CPU time (taken inside the process, start-up and imports left out), their
wall time and the process's peak RSS, and each build's medians.

    python benchmarks/paired_merge_list.py --base ../base/35853cf --new .pkg --pairs 10

A build is an interpreter with movir installed, or a directory put first on
PYTHONPATH for the interpreter running this script; compare two package
copies under one interpreter for peak memory (see paired_excel_spelling.py).
"""
import argparse
import os
import random
import subprocess
import sys

from paired_excel_spelling import CACHE, DECL, MAIN, MC, REL, X14AC, XR, XR2, XR3, pair_loads, write_package

BOOKS = ("empty", "mixed")


def book_path(shape, rows):
    return os.path.join(CACHE, f"merge_list_{shape}_{rows}.xlsx")


def make_book(shape, rows, path):
    """Writes one of the two books; cell formats as paired_excel_spelling's (3: a fill and a border)."""
    rnd = random.Random(20261218)
    strings = [f"Item {i:04d}" for i in range(500)]
    uses = 0
    width = "C" if shape == "empty" else "G"
    head = (DECL + f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}" xmlns:mc="{MC}" mc:Ignorable="x14ac xr xr2 xr3" '
            f'xmlns:x14ac="{X14AC}" xmlns:xr="{XR}" xmlns:xr2="{XR2}" xmlns:xr3="{XR3}" '
            'xr:uid="{0B7E2A44-91C3-4F0D-8E51-5A2C7D9E3B10}">'
            f'<dimension ref="A1:{width}{rows}"/><sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>'
            '<sheetFormatPr defaultRowHeight="15" x14ac:dyDescent="0.25"/><sheetData>')
    parts = [head]
    merges = []
    for r in range(1, rows + 1):
        if shape == "empty":
            a, b = ("A", "B") if r % 2 else ("B", "C")
            spans = "1:2" if r % 2 else "2:3"
            cells = f'<c r="{a}{r}" s="3"/><c r="{b}{r}" s="3"/>'
        else:
            a, b = ("E", "F") if r % 2 else ("F", "G")
            spans = "1:6" if r % 2 else "1:7"
            lead = "" if r % 2 else f'<c r="E{r}" s="3"/>'
            uses += 1
            cells = (f'<c r="A{r}"><v>{r}</v></c><c r="B{r}" t="s"><v>{rnd.randrange(len(strings))}</v></c>'
                     f'<c r="C{r}" s="2"><v>{44927 + rnd.randrange(1100)}</v></c><c r="D{r}" s="3"/>'
                     f'{lead}<c r="{a}{r}" s="3"/><c r="{b}{r}" s="3"/>')
        parts.append(f'<row r="{r}" spans="{spans}" x14ac:dyDescent="0.25">{cells}</row>')
        merges.append(f'<mergeCell ref="{a}{r}:{b}{r}"/>')
    parts.append(f'</sheetData><mergeCells count="{len(merges)}">{"".join(merges)}</mergeCells>'
                 '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
                 "</worksheet>")
    shared = (DECL + f'<sst xmlns="{MAIN}" count="{uses}" uniqueCount="{len(strings)}">' +
              "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>")
    write_package(path, "".join(parts), shared)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--base", help="the build compared with: an interpreter or a PYTHONPATH dir")
    ap.add_argument("--new", default=sys.executable, help="the build measured (default: this interpreter)")
    ap.add_argument("--rows", type=int, default=50_000)
    ap.add_argument("--pairs", type=int, default=10)
    ap.add_argument("--loads", type=int, default=3, help="loads in one process")
    ap.add_argument("--threads", default="1,8")
    ap.add_argument("--readers", default="turbo,read_excel")
    ap.add_argument("--books", default=",".join(BOOKS))
    ap.add_argument("--pin", default="", help="taskset CPU list for every load")
    ap.add_argument("--make", nargs=2, metavar=("SHAPE", "PATH"), help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.make:
        make_book(a.make[0], a.rows, a.make[1])
        return
    if not a.base:
        ap.error("--base is required")
    builds = {"new": a.new, "base": a.base}
    for shape in a.books.split(","):
        book = book_path(shape, a.rows)
        if not os.path.exists(book):
            # Made in a child process: a process started from one that once
            # held the sheet's text would inherit its peak memory.
            subprocess.run([sys.executable, os.path.abspath(__file__), "--make", shape, book, "--rows", str(a.rows)],
                           check=True)
        print(f"book {shape}: {book} ({os.path.getsize(book) / 1e6:.1f} MB), {a.loads} load(s) per process, "
              f"{a.pairs} pairs")
        for reader in a.readers.split(","):
            for threads in a.threads.split(","):
                line, files = pair_loads(builds, book, reader, threads, a.pairs, a.loads, a.pin)
                if shape == a.books.split(",")[0] and reader == a.readers.split(",")[0] and \
                        threads == a.threads.split(",")[0]:
                    print("\n".join(files))
                print(f"{shape:6} {line}", flush=True)


if __name__ == "__main__":
    main()
