#!/usr/bin/env python3
"""Recalculation of 12,000 lookups over 10,000-row ranges, timed in two builds:
fresh processes in alternating order, the recalculation's process CPU time
(user + sys) and wall time, the median of the per-pair ratios new/base.

    python benchmarks/paired_lookups.py --base /work/base/.venv/bin/python \\
        [--new .venv/bin/python] [--threads 8] [--pairs 8] [--kind all] \\
        [--rows 10000] [--lookups 12000]

--base and --new are Python interpreters with a build of movir installed. Each
process builds the book below and times movir.formulas.recalculate over it.

The book: sheet "Data" holds 10,000 rows (--rows), A the sorted numbers 2, 4, ...,
20,000, B the sorted texts k00001 ... k10000 and C the values 1.5, 3, ...;
sheet "Look" holds 12,000 formulas (--lookups), each a lookup over all the rows
with a lookup value drawn from a seeded generator (inside the keys, between
them and past them). --kind picks one family: "approximate" (VLOOKUP TRUE,
MATCH 1 and -1 over a descending copy in D, LOOKUP), "exact" (VLOOKUP FALSE,
MATCH 0 of numbers and texts), "x-linear" (XLOOKUP and XMATCH first to last,
exact and next smaller), "x-binary" (search modes 2 and -2), or "all": a
quarter of each. Run it on a quiet machine, once with --threads 8 and once
with --threads 1."""

from __future__ import annotations

import os
import statistics
import subprocess

from harness import TIMED_RECALCULATE, paired_parser

ROWS = 10_000
LOOKUPS = 12_000

FAMILIES = {
    "approximate": [
        "=VLOOKUP({n},Data!$A$1:$C${rows},3,TRUE)",
        "=MATCH({n},Data!$A$1:$A${rows},1)",
        "=MATCH({n},Data!$D$1:$D${rows},-1)",
        "=LOOKUP({n},Data!$A$1:$A${rows},Data!$C$1:$C${rows})",
    ],
    "exact": [
        "=VLOOKUP({n},Data!$A$1:$C${rows},3,FALSE)",
        "=MATCH({n},Data!$A$1:$A${rows},0)",
        '=MATCH("{t}",Data!$B$1:$B${rows},0)',
    ],
    "x-linear": [
        "=XLOOKUP({n},Data!$A$1:$A${rows},Data!$C$1:$C${rows})",
        '=XMATCH("{t}",Data!$B$1:$B${rows})',
        '=XLOOKUP({n},Data!$A$1:$A${rows},Data!$C$1:$C${rows},"none",-1)',
    ],
    "x-binary": [
        '=XLOOKUP({n},Data!$A$1:$A${rows},Data!$C$1:$C${rows},"none",-1,2)',
        "=XMATCH({n},Data!$A$1:$A${rows},0,2)",
        '=XMATCH("{t}",Data!$B$1:$B${rows},0,2)',
        "=XMATCH({n},Data!$D$1:$D${rows},1,-2)",
    ],
}

# The child: builds the book, then times its recalculation (TIMED_RECALCULATE).
CHILD = r"""
import random, resource, sys, time, warnings
import movir
ROWS, LOOKUPS, kind = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
families = {families}
texts = families[kind] if kind != "all" else [t for f in families.values() for t in f]
rng = random.Random(20240611)
data = {{"name": "Data", "rows": [[2.0 * i, f"k{{i:05d}}", 1.5 * i, 2.0 * (ROWS - i + 1)] for i in range(1, ROWS + 1)]}}
formulas = {{}}
for r in range(LOOKUPS):
    text = texts[r % len(texts)]
    n = rng.randint(-10, 2 * ROWS + 10)
    formulas[(r, 0)] = text.format(n=n, t=f"k{{rng.randint(1, ROWS + 5):05d}}", rows=ROWS)
sheets = [data, {{"name": "Look", "formulas": formulas}}]
"""


def run(python: str, threads: int, kind: str, rows: int, lookups: int) -> tuple[float, float, str]:
    env = dict(os.environ, MOVIR_THREADS=str(threads))
    code = CHILD.format(families=repr(FAMILIES)) + TIMED_RECALCULATE
    out = subprocess.run([python, "-c", code, str(rows), str(lookups), kind], capture_output=True, text=True,
                         env=env, check=True).stdout.split()
    return float(out[0]), float(out[1]), out[3]


def main() -> None:
    ap = paired_parser(__doc__)
    ap.add_argument("--kind", choices=["all", *FAMILIES], default="all")
    ap.add_argument("--rows", type=int, default=ROWS, help="rows of the searched data")
    ap.add_argument("--lookups", type=int, default=LOOKUPS, help="lookup formulas")
    a = ap.parse_args()
    wall, cpu, files = [], [], set()
    times: dict[str, list[tuple[float, float]]] = {"new": [], "base": []}
    for i in range(a.pairs):
        order = [("new", a.new), ("base", a.base)] if i % 2 == 0 else [("base", a.base), ("new", a.new)]
        t = {}
        for name, python in order:
            w, c, f = run(python, a.threads, a.kind, a.rows, a.lookups)
            t[name] = (w, c)
            times[name].append((w, c))
            files.add(f"{name}: {f}")
        wall.append(t["new"][0] / t["base"][0])
        cpu.append(t["new"][1] / t["base"][1])
    print("\n".join(sorted(files)))
    for name in ("new", "base"):
        ws, cs = zip(*times[name])
        print(f"{name}: median wall {statistics.median(ws):.3f} s, median CPU {statistics.median(cs):.3f} s")
    print(f"{a.kind}, {a.lookups} lookups over {a.rows} rows, threads {a.threads}, {a.pairs} pairs: new/base median wall "
          f"{statistics.median(wall):.3f} (min {min(wall):.3f}, max {max(wall):.3f}), median CPU "
          f"{statistics.median(cpu):.3f} (min {min(cpu):.3f}, max {max(cpu):.3f})")


if __name__ == "__main__":
    main()
