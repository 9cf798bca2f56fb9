#!/usr/bin/env python3
"""Recalculation of criteria functions over a whole column, timed in fresh
processes: the recalculation's process CPU time (user + sys) and wall time.

    python benchmarks/paired_criteria.py --base /work/base/.venv/bin/python \\
        [--new .venv/bin/python] [--threads 8] [--pairs 10] [--kind countif]

--kind countif (the default) times 2,000 formulas =COUNTIF(A:A,A2),
=COUNTIF(A:A,A3), ... over 100,000 rows in two builds, --base and --new,
each pair running both in alternating order, and prints the median of the
per-pair ratios new/base. Column A holds the keys k0 ... k999 in turn, every
tenth row the number of the row instead.

--kind distinct times the distinct count =SUMPRODUCT((A:A<>"")/COUNTIF(A:A,
A:A&"")) over 10,000 and over 100,000 rows of the same keys in the --new
build alone (a build that compares each element with every row takes the
square of the rows), and prints the median of the per-pair ratios of the
100,000-row CPU time to the 10,000-row one: linear cost gives about 10.

Run it on a quiet machine, once with --threads 8 and once with --threads 1."""

from __future__ import annotations

import os
import statistics
import subprocess

from harness import TIMED_RECALCULATE, paired_parser

COUNTIFS = 2_000
ROWS = 100_000

# The child: builds the book for its kind and row count, then times its
# recalculation (TIMED_RECALCULATE).
CHILD = r"""
import resource, sys, time, warnings
import movir
kind, rows_count = sys.argv[1], int(sys.argv[2])
keys = [float(i) if i % 10 == 0 else f"k{i % 1000}" for i in range(1, rows_count + 1)]
rows = [[k] for k in keys]
if kind == "countif":
    formulas = {(r, 1): f"=COUNTIF(A:A,A{r + 2})" for r in range(""" + str(COUNTIFS) + r""")}
else:
    formulas = {(0, 1): '=SUMPRODUCT((A:A<>"")/COUNTIF(A:A,A:A&""))'}
sheets = [{"name": "Data", "rows": rows, "formulas": formulas}]
""" + TIMED_RECALCULATE


def run(python: str, threads: int, kind: str, rows: int) -> tuple[float, float, str]:
    env = dict(os.environ, MOVIR_THREADS=str(threads))
    out = subprocess.run([python, "-c", CHILD, kind, str(rows)], capture_output=True, text=True, env=env,
                         check=True).stdout.split()
    return float(out[0]), float(out[1]), out[3]


def ratios(top: list, bottom: list, k: int) -> str:
    rs = [x[k] / y[k] for x, y in zip(top, bottom)]
    return f"{statistics.median(rs):.3f} (min {min(rs):.3f}, max {max(rs):.3f})"


def main() -> None:
    ap = paired_parser(__doc__)
    ap.add_argument("--kind", choices=["countif", "distinct"], default="countif")
    a = ap.parse_args()
    if a.kind == "countif":
        runs: dict[str, list[tuple[float, float]]] = {"new": [], "base": []}
        files = set()
        for i in range(a.pairs):
            order = ["new", "base"] if i % 2 == 0 else ["base", "new"]
            for build in order:
                w, c, f = run(getattr(a, build), a.threads, "countif", ROWS)
                runs[build].append((w, c))
                files.add(f"{build}: {f}")
        print("\n".join(sorted(files)))
        for build, xs in runs.items():
            print(f"{build}: median wall {statistics.median(x[0] for x in xs):.3f} s, "
                  f"median CPU {statistics.median(x[1] for x in xs):.3f} s")
        print(f"{COUNTIFS} COUNTIF(A:A,A2) over {ROWS} rows, threads {a.threads}, {a.pairs} pairs: "
              f"new/base CPU {ratios(runs['new'], runs['base'], 1)}, wall {ratios(runs['new'], runs['base'], 0)}")
        return
    sizes = {"small": ROWS // 10, "large": ROWS}
    runs = {"small": [], "large": []}
    for i in range(a.pairs):
        order = ["small", "large"] if i % 2 == 0 else ["large", "small"]
        for size in order:
            w, c, _ = run(a.new, a.threads, "distinct", sizes[size])
            runs[size].append((w, c))
    for size, xs in runs.items():
        print(f"{sizes[size]} rows: median wall {statistics.median(x[0] for x in xs):.3f} s, "
              f"median CPU {statistics.median(x[1] for x in xs):.3f} s")
    print(f"distinct count, threads {a.threads}, {a.pairs} pairs: {ROWS} rows / {ROWS // 10} rows "
          f"CPU {ratios(runs['large'], runs['small'], 1)}, wall {ratios(runs['large'], runs['small'], 0)}")


if __name__ == "__main__":
    main()
