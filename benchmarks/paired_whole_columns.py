#!/usr/bin/env python3
"""Recalculation of 2,000 formulas over whole columns (Data!C:C="x" and its
kin) against the same formulas over bounded ranges (Data!C1:C10000), timed in
fresh processes: the recalculation's process CPU time (user + sys), its wall
time and the whole process's peak resident set size.

    python benchmarks/paired_whole_columns.py --base /work/base/.venv/bin/python \\
        [--new .venv/bin/python] [--threads 8] [--pairs 8]

--base and --new are Python interpreters with a build of movir installed. Each
pair runs the four processes (both forms in both builds) in alternating order.
It prints, per build, the median ratio whole/bounded of CPU time, wall time and
peak RSS (a whole column should cost about what the rows the sheet stores
cost), and, per form, the median ratio new/base.

The book: sheet "Data" holds 10,000 rows, A the numbers 1 ... 10,000 (every
seventh row blank), B the amounts 0.5, 1, ..., C one of eight keys k0 ... k7;
sheet "Calc" holds 2,000 formulas, a tenth each of KINDS below: SUMPRODUCT of a
key test against the amounts (both argument orders and the product form) and
of a threshold test against B1:B1048576, LOOKUP of the last match and of the
last non-blank, MATCH of the last match, XLOOKUP searching last to first, and
the count of blank rows by SUMPRODUCT and by COUNTBLANK; keys (k8 among them,
which no row holds) and thresholds come from a seeded generator. The bounded
form writes every whole column X:X as X1:X10000 (and B1:B1048576 as
B1:B10000). Run it on a quiet machine, once with --threads 8 and once with --threads 1."""

from __future__ import annotations

import json
import os
import random
import statistics
import subprocess

from harness import TIMED_RECALCULATE, paired_parser

ROWS = 10_000
FORMULAS = 2_000

# Formula texts with {k} a key, {n} a threshold; whole-column form.
KINDS = [
    '=SUMPRODUCT(--(Data!C:C="{k}"),Data!B:B)',
    '=SUMPRODUCT(Data!B:B,--(Data!C:C="{k}"))',
    "=SUMPRODUCT((Data!A:A>{n})*(Data!B1:B1048576))",
    '=LOOKUP(2,1/(Data!C:C="{k}"),Data!B:B)',
    '=LOOKUP(2,1/(Data!A:A<>""),Data!A:A)',
    '=MATCH(2,1/(Data!C:C="{k}"))',
    '=XLOOKUP("{k}",Data!C:C,Data!B:B,,0,-1)',
    '=SUMPRODUCT((Data!C:C="{k}")*Data!B:B)',
    '=SUMPRODUCT(--(Data!A:A=""))',
    '=COUNTBLANK(Data!A:A)',
]


def bounded(text: str) -> str:
    """The same formula over the 10,000 stored rows."""
    text = text.replace("B1:B1048576", f"B1:B{ROWS}")
    for col in "ABC":
        text = text.replace(f"Data!{col}:{col}", f"Data!{col}1:{col}{ROWS}")
    return text


def formula_texts(form: str) -> list[str]:
    rng = random.Random(20240612)
    texts = []
    for r in range(FORMULAS):
        text = KINDS[r % len(KINDS)].format(k=f"k{rng.randint(0, 8)}", n=rng.randint(0, ROWS))
        texts.append(text if form == "whole" else bounded(text))
    return texts


# The child: reads the formula texts from stdin, builds the book, then times
# its recalculation (TIMED_RECALCULATE).
CHILD = r"""
import json, resource, sys, time, warnings
import movir
rows_count = int(sys.argv[1])
texts = json.load(sys.stdin)
rows = [[None if i % 7 == 0 else float(i), 0.5 * i, f"k{i % 8}"] for i in range(1, rows_count + 1)]
data = {"name": "Data", "rows": rows}
sheets = [data, {"name": "Calc", "formulas": {(r, 0): t for r, t in enumerate(texts)}}]
""" + TIMED_RECALCULATE


def run(python: str, threads: int, texts: list[str]) -> tuple[float, float, float, str]:
    env = dict(os.environ, MOVIR_THREADS=str(threads))
    out = subprocess.run([python, "-c", CHILD, str(ROWS)], input=json.dumps(texts), capture_output=True, text=True,
                         env=env, check=True).stdout.split()
    return float(out[0]), float(out[1]), float(out[2]), out[3]


def main() -> None:
    ap = paired_parser(__doc__)
    a = ap.parse_args()
    builds = {"new": a.new, "base": a.base}
    texts = {form: formula_texts(form) for form in ("whole", "bounded")}
    runs: dict[tuple[str, str], list[tuple[float, float, float]]] = {}
    files = set()
    for i in range(a.pairs):
        order = [(b, f) for b in builds for f in ("whole", "bounded")]
        if i % 2:
            order.reverse()
        for build, form in order:
            w, c, rss, f = run(builds[build], a.threads, texts[form])
            runs.setdefault((build, form), []).append((w, c, rss))
            files.add(f"{build}: {f}")
    print("\n".join(sorted(files)))
    for (build, form), xs in sorted(runs.items()):
        walls, cpus, peaks = zip(*xs)
        print(f"{build} {form}: median wall {statistics.median(walls):.3f} s, "
              f"median CPU {statistics.median(cpus):.3f} s, median peak RSS {statistics.median(peaks) / 1024:.1f} MiB")

    def ratios(top: list, bottom: list, k: int) -> str:
        rs = [x[k] / y[k] for x, y in zip(top, bottom)]
        return f"{statistics.median(rs):.3f} (min {min(rs):.3f}, max {max(rs):.3f})"

    print(f"{FORMULAS} formulas over {ROWS} rows, threads {a.threads}, {a.pairs} pairs")
    for build in builds:
        whole, bound = runs[(build, "whole")], runs[(build, "bounded")]
        print(f"{build} whole/bounded: CPU {ratios(whole, bound, 1)}, wall {ratios(whole, bound, 0)}, "
              f"peak RSS {ratios(whole, bound, 2)}")
    for form in ("whole", "bounded"):
        new, base = runs[("new", form)], runs[("base", form)]
        print(f"{form} new/base: CPU {ratios(new, base, 1)}, wall {ratios(new, base, 0)}, "
              f"peak RSS {ratios(new, base, 2)}")


if __name__ == "__main__":
    main()
