#!/usr/bin/env python3
"""A sum over five whole columns against the same sum over the rows a sheet
stores, recalculated in one build: fresh processes in alternating order, the
recalculation's process CPU time (user + sys) and wall time, the median of the
per-pair ratios whole/bounded.

    python benchmarks/whole_sheet_sum.py [--build .venv/bin/python] [--rows 1000000] \\
        [--pairs 10] [--threads 8]

--build is a Python interpreter with movir installed, or a directory holding a
built package (put first on PYTHONPATH). The book: sheet "Data" holds --rows
rows of five numbers (A:E); sheet "Calc" one formula, SUM(Data!A:E) or
SUM(Data!A1:E<rows>), each past the array limit, read cell by cell."""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys

from harness import TIMED_RECALCULATE, build_command

CHILD = r"""
import resource, sys, time, warnings
import movir
rows, formula = int(sys.argv[1]), sys.argv[2]
data = {"name": "Data", "rows": [[float(r), 1.0, 2.0, 3.0, 4.0] for r in range(rows)]}
sheets = [data, {"name": "Calc", "formulas": {(0, 0): formula}}]
""" + TIMED_RECALCULATE


def run(build: str, threads: int, rows: int, formula: str) -> tuple[float, float]:
    cmd, env = build_command(build, CHILD, [str(rows), formula])
    env["MOVIR_THREADS"] = str(threads)
    out = subprocess.run(cmd, capture_output=True, text=True, env=env, check=True).stdout.split()
    return float(out[0]), float(out[1])


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=sys.executable)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--pairs", type=int, default=10)
    ap.add_argument("--threads", type=int, default=8)
    a = ap.parse_args()
    forms = {"whole": "=SUM(Data!A:E)", "bounded": f"=SUM(Data!A1:E{a.rows})"}
    wall, cpu = [], []
    times: dict[str, list[float]] = {"whole": [], "bounded": []}
    for i in range(a.pairs):
        order = ["whole", "bounded"] if i % 2 == 0 else ["bounded", "whole"]
        t = {}
        for name in order:
            t[name] = run(a.build, a.threads, a.rows, forms[name])
            times[name].append(t[name][1])
        wall.append(t["whole"][0] / t["bounded"][0])
        cpu.append(t["whole"][1] / t["bounded"][1])
    for name in forms:
        print(f"{forms[name]}: median CPU {statistics.median(times[name]):.3f} s")
    print(f"{a.rows} x 5, threads {a.threads}, {a.pairs} pairs: whole/bounded median wall "
          f"{statistics.median(wall):.3f}, median CPU {statistics.median(cpu):.3f} "
          f"(min {min(cpu):.3f}, max {max(cpu):.3f})")


if __name__ == "__main__":
    main()
