"""Runs every benchmarks/bench_*.py (or those matching the arguments)."""

from __future__ import annotations

import importlib.util
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import report, run  # noqa: E402


def main(filters: list[str]) -> int:
    files = sorted(HERE.glob("bench_*.py"))
    if filters:
        files = [f for f in files if any(x in f.stem for x in filters)]
    if not files:
        print("no benchmarks matched")
        return 1
    for path in files:
        spec = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        for bench in module.BENCHMARKS:
            ours, theirs = run(bench)
            print(report(bench, ours, theirs), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
