"""Timing helpers shared by the benchmark scripts."""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable, Optional


# The end of a child process that times one recalculation of its `sheets`
# (it imports movir, resource, time and warnings): prints the wall and CPU
# seconds it took, the process's peak RSS in KiB and the package imported.
TIMED_RECALCULATE = r"""
warnings.simplefilter("ignore")
before = resource.getrusage(resource.RUSAGE_SELF)
start = time.perf_counter()
movir.formulas.recalculate(sheets)
wall = time.perf_counter() - start
after = resource.getrusage(resource.RUSAGE_SELF)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print(wall, cpu, after.ru_maxrss, movir.__file__)
"""


def column_letters(col: int) -> str:
    """A 1-based column number in letters (1 is A, 27 is AA)."""
    out = ""
    while col:
        col, rem = divmod(col - 1, 26)
        out = chr(65 + rem) + out
    return out


def build_command(build: str, code: str, args: list[str], pin: str = "") -> tuple[list[str], dict[str, str]]:
    """The command running `code` with `args` in a build, and its environment: a
    build is an interpreter with movir installed, or a directory put first on
    PYTHONPATH for this interpreter. `pin`: a taskset CPU list."""
    env = dict(os.environ)
    python = sys.executable
    if os.path.isdir(build):
        env["PYTHONPATH"] = build + os.pathsep + env.get("PYTHONPATH", "")
    else:
        python = build
    cmd = [python, "-c", code, *args]
    return (["taskset", "-c", pin, *cmd] if pin else cmd), env


def paired_parser(doc: str) -> argparse.ArgumentParser:
    """A parser with the options every paired timing of two interpreters takes."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--base", required=True, help="interpreter with the build before")
    ap.add_argument("--new", default=sys.executable, help="interpreter with the build to time")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--pairs", type=int, default=8)
    return ap


@dataclass
class Benchmark:
    name: str
    ours: Callable[[Any], Any]
    theirs: Callable[[Any], Any]
    theirs_label: str = "independent"
    setup: Optional[Callable[[], Any]] = None
    repeat: int = 5
    # Work both sides do not share (converting an evaluate context): timed
    # like `ours` and subtracted from it.
    baseline: Optional[Callable[[Any], Any]] = None


def best_of(fn: Callable[[Any], Any], arg: Any, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn(arg)
        times.append(time.perf_counter() - start)
    return min(times) if len(times) < 3 else statistics.median(sorted(times)[: max(1, len(times) // 2)])


def run(bench: Benchmark) -> tuple[float, float]:
    arg = bench.setup() if bench.setup else None
    ours = best_of(bench.ours, arg, bench.repeat)
    if bench.baseline is not None:
        ours = max(ours - best_of(bench.baseline, arg, bench.repeat), 1e-6)
    theirs = best_of(bench.theirs, arg, bench.repeat)
    return ours, theirs


def report(bench: Benchmark, ours: float, theirs: float) -> str:
    ratio = theirs / ours if ours > 0 else float("inf")
    return f"{bench.name:<40} movir {ours * 1e3:10.2f} ms   {bench.theirs_label} {theirs * 1e3:10.2f} ms   {ratio:7.1f}x faster"


def openpyxl_read_only(path) -> None:
    """The independent reader's fastest full read: every row of the first sheet."""
    import openpyxl

    wb = openpyxl.load_workbook(path, read_only=True)
    for _ in wb.active.iter_rows(values_only=True):
        pass
    wb.close()
