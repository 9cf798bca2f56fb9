#!/usr/bin/env python3
"""`evaluate` of one small formula beside a large context, timed in two builds:
fresh processes in alternating order, the CPU time (user + sys) and wall time
of the calls, the median of the per-pair ratios new/base.

    python benchmarks/paired_evaluate_context.py --base /work/base/.venv/bin/python \\
        [--new .venv/bin/python] [--pairs 10] [--cells 100000] [--calls 100000] \\
        [--formula "=A1+1"]

--base and --new are Python interpreters with a build of movir installed, or
directories holding a built package (put first on PYTHONPATH). Each process
builds a context of --cells numbers (A1 and the rest in columns B to K) and
times --calls evaluations of --formula against it. `evaluate` takes the
interpreter lock only to read the context, so --threads changes nothing here."""

from __future__ import annotations

import statistics
import subprocess

from harness import build_command, paired_parser

CHILD = r"""
import resource, sys, time
from movir import formulas
cells, calls, formula = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
context = {"A1": 1.0}
for i in range(cells - 1):
    context[f"{'BCDEFGHIJK'[i % 10]}{i // 10 + 1}"] = float(i)
formulas.evaluate(formula, context)
before = resource.getrusage(resource.RUSAGE_SELF)
start = time.perf_counter()
for _ in range(calls):
    formulas.evaluate(formula, context)
wall = time.perf_counter() - start
after = resource.getrusage(resource.RUSAGE_SELF)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print(wall, cpu, formulas.__file__)
"""


def run(build: str, cells: int, calls: int, formula: str) -> tuple[float, float, str]:
    cmd, env = build_command(build, CHILD, [str(cells), str(calls), formula])
    out = subprocess.run(cmd, capture_output=True, text=True, env=env, check=True).stdout.split()
    return float(out[0]), float(out[1]), out[2]


def main() -> None:
    ap = paired_parser(__doc__)
    ap.add_argument("--cells", type=int, default=100_000)
    ap.add_argument("--calls", type=int, default=100_000)
    ap.add_argument("--formula", default="=A1+1")
    a = ap.parse_args()
    wall, cpu, files = [], [], set()
    times: dict[str, list[float]] = {"new": [], "base": []}
    for i in range(a.pairs):
        order = [("new", a.new), ("base", a.base)] if i % 2 == 0 else [("base", a.base), ("new", a.new)]
        t = {}
        for name, build in order:
            w, c, f = run(build, a.cells, a.calls, a.formula)
            t[name] = (w, c)
            times[name].append(c)
            files.add(f"{name}: {f}")
        wall.append(t["new"][0] / t["base"][0])
        cpu.append(t["new"][1] / t["base"][1])
    print("\n".join(sorted(files)))
    for name in ("new", "base"):
        print(f"{name}: median CPU {statistics.median(times[name]) / a.calls * 1e6:.1f} us per call")
    print(f"{a.formula} x {a.calls} beside {a.cells} cells, {a.pairs} pairs: new/base median wall "
          f"{statistics.median(wall):.3f} (min {min(wall):.3f}, max {max(wall):.3f}), median CPU "
          f"{statistics.median(cpu):.3f} (min {min(cpu):.3f}, max {max(cpu):.3f})")


if __name__ == "__main__":
    main()
