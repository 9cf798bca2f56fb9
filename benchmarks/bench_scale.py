"""Throughput at scale, in one run:

- the 1,000,000 x 20 sheet of bench_turbo_load (numbers and short texts): the
  single-core inflate time of its sheet entry (Python's zlib, and libdeflate's
  whole-buffer inflate through ctypes), the inflate alone on one core and on
  all of them (movir_bench_inflate, when built), against movir's
  `load_sheet(0).to_arrow()` time (and the part of it `to_arrow` takes, which
  in a fresh process is mostly importing pyarrow) and peak resident memory
  (the child's own VmHWM), each measured in a fresh process, on all cores and on two
  (`taskset`); with `--base`, also for another build's package (a build of an
  earlier commit) in the same run;
- 100,000 x 20 rows from Python lists, of the project's data and of random
  data (bench_write's two shapes), written by movir (in memory and streamed)
  and by xlsxwriter in constant-memory mode, each in a fresh process, with
  the file sizes and the memory each write held beyond its input (see
  bench_write).

Run by `benchmarks/run.py scale`, or directly for the whole report:

    python benchmarks/bench_scale.py [--base BUILD/pkg] [--runs N] [--no-write]
    python benchmarks/bench_scale.py --write [--cores 2] [--base BUILD/pkg]   # the writes alone
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import os
import pathlib
import subprocess
import sys
import time
import zipfile
import zlib

from bench_turbo_load import make_book
from bench_write import (SHAPES, XLSXWRITER, _bench, _temp_path, make_random_rows, make_rows, measure, write_movir,
                         write_movir_stream, write_xlsxwriter, write_xlsxwriter_plain)
from harness import Benchmark, best_of

WRITE_ROWS = 100_000

# The child reports its own peak: VmHWM belongs to the child's address space
# alone, while ru_maxrss of a child started by a large parent (vfork then
# exec) carries the parent's resident size over.
_LOAD = """
import sys, time
from movir import _movir
start = time.perf_counter()
sheet = _movir.read_excel_turbo(sys.argv[1]).load_sheet(0)
loaded = time.perf_counter()
sheet.to_arrow()
elapsed = time.perf_counter() - start
with open("/proc/self/status") as f:
    peak_kb = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
print(elapsed, peak_kb, elapsed - (loaded - start))
"""


def sheet_entry(path) -> zipfile.ZipInfo:
    with zipfile.ZipFile(path) as z:
        return next(i for i in z.infolist() if i.filename.startswith("xl/worksheets/sheet"))


class SheetEntry:
    """The book, its sheet entry's raw Deflate bytes and an output buffer,
    made beforehand so that a baseline times the inflate alone."""

    def __init__(self, path):
        self.path = path
        self.info = sheet_entry(path)
        with open(path, "rb") as f:
            f.seek(self.info.header_offset + 26)
            name_len, extra_len = int.from_bytes(f.read(2), "little"), int.from_bytes(f.read(2), "little")
            f.seek(self.info.header_offset + 30 + name_len + extra_len)
            self.raw = f.read(self.info.compress_size)
        # libdeflate's output room, of the entry's listed size, its pages
        # touched here so that no page fault is timed.
        self.out = ctypes.create_string_buffer(self.info.file_size)
        ctypes.memset(self.out, 1, self.info.file_size)


def prepare() -> SheetEntry:
    return SheetEntry(make_book())


def inflate_zlib(entry: SheetEntry) -> None:
    """Python's zlib inflates the sheet entry on one core."""
    out = zlib.decompressobj(-15).decompress(entry.raw)
    assert len(out) == entry.info.file_size


_LIBDEFLATE = None


def _libdeflate():
    global _LIBDEFLATE
    if _LIBDEFLATE is None:
        lib = ctypes.CDLL(ctypes.util.find_library("deflate") or "libdeflate.so.0")
        lib.libdeflate_alloc_decompressor.restype = ctypes.c_void_p
        lib.libdeflate_deflate_decompress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                      ctypes.c_void_p, ctypes.c_size_t,
                                                      ctypes.POINTER(ctypes.c_size_t)]
        lib.libdeflate_deflate_decompress.restype = ctypes.c_int
        lib.libdeflate_free_decompressor.argtypes = [ctypes.c_void_p]
        _LIBDEFLATE = lib
    return _LIBDEFLATE


def inflate_libdeflate(entry: SheetEntry) -> None:
    """libdeflate inflates the whole sheet entry on one core, into a buffer
    of its listed size made beforehand."""
    lib = _libdeflate()
    out = entry.out
    actual = ctypes.c_size_t(0)
    d = lib.libdeflate_alloc_decompressor()
    try:
        result = lib.libdeflate_deflate_decompress(d, entry.raw, len(entry.raw), out, entry.info.file_size,
                                                   ctypes.byref(actual))
    finally:
        lib.libdeflate_free_decompressor(d)
    assert result == 0 and actual.value == entry.info.file_size


def load_fresh(path, pkg=None, cpus=None) -> tuple[float, float, float]:
    """A fresh process's load: its seconds, its peak resident memory (MB) and
    the seconds of it that `to_arrow` took (importing pyarrow, mostly), with
    `pkg` first on its import path and on the CPUs `cpus` (all when None)."""
    env = dict(os.environ)
    if pkg:
        env["PYTHONPATH"] = os.pathsep.join([str(pkg)] + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    cmd = [sys.executable, "-c", _LOAD, str(path)]
    if cpus:
        cmd = ["taskset", "-c", ",".join(str(c) for c in cpus)] + cmd
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env)
    seconds, peak_kb, arrow_seconds = out.stdout.split()
    return float(seconds), int(peak_kb) / 1024, float(arrow_seconds)


def two_cpus() -> list[int]:
    return sorted(os.sched_getaffinity(0))[-2:]


def loads(path, runs, pkg=None, cpus=None) -> tuple[float, float, float, float]:
    """Best and worst of `runs` fresh-process loads, the highest peak (MB),
    and the `to_arrow` seconds of the best load."""
    got = [load_fresh(path, pkg, cpus) for _ in range(runs)]
    best = min(got, key=lambda g: g[0])
    return best[0], max(s for s, _, _ in got), max(p for _, p, _ in got), best[2]


INFLATE_TOOL = pathlib.Path(__file__).resolve().parent.parent / "build" / "release" / "tests" / "cpp" / "movir_bench_inflate"


def inflate_alone(path, runs) -> str:
    """movir_bench_inflate's report: the sheet entry inflated alone, one
    stream against all cores (MOVIR_BENCH_INFLATE names the tool when it is
    not in build/release)."""
    tool = pathlib.Path(os.environ.get("MOVIR_BENCH_INFLATE", INFLATE_TOOL))
    if not tool.exists():
        return f"(inflate alone: {tool} not built)"
    out = subprocess.run([str(tool), str(path), str(runs)], capture_output=True, text=True)
    return (out.stdout + out.stderr).strip()


def _load_bench(entry: SheetEntry) -> None:
    seconds, peak, arrow_seconds = load_fresh(entry.path)
    print(f"    fresh-process load {seconds:.2f} s (to_arrow {arrow_seconds:.2f} s of it), peak resident {peak:.0f} MB",
          flush=True)


def _size(fn, rows) -> int:
    path = _temp_path()
    try:
        fn(rows, path)
        return os.path.getsize(path)
    finally:
        os.unlink(path)


BENCHMARKS = [
    Benchmark("load 1M x 20 to_arrow, fresh process", _load_bench, inflate_zlib,
              "single-core zlib inflate of the sheet entry", setup=prepare, repeat=1),
    Benchmark("load 1M x 20 to_arrow, fresh process", _load_bench, inflate_libdeflate,
              "single-core libdeflate inflate of the sheet entry", setup=prepare, repeat=1),
    Benchmark("write 100,000 x 20 from lists", _bench(write_movir), _bench(write_xlsxwriter),
              "xlsxwriter constant_memory", setup=lambda: make_rows(WRITE_ROWS), repeat=1),
    Benchmark("write 100,000 x 20 random from lists", _bench(write_movir), _bench(write_xlsxwriter_plain),
              "xlsxwriter constant_memory", setup=lambda: make_random_rows(WRITE_ROWS), repeat=1),
]


def write_report(cores: int = 0, base=None) -> None:
    """Both shapes written by movir (best of three fresh processes) and by
    xlsxwriter (one), on `cores` processors (0: all); with `base`, also by
    another build's package in the same run."""
    writers = {"movir in memory": "movir write_excel_turbo", "movir streamed": "movir write_excel_turbo_stream",
               "xlsxwriter constant_memory": "xlsxwriter constant_memory"}
    builds = [("", None)] + ([("base ", base)] if base else [])
    print(f"write {WRITE_ROWS:,} x 20 from lists on {cores or os.cpu_count()} processors; "
          f"load average {os.getloadavg()[0]:.1f}", flush=True)
    for shape in SHAPES:
        rows = SHAPES[shape](WRITE_ROWS)
        sizes = {"movir in memory": _size(write_movir, rows), "movir streamed": _size(write_movir_stream, rows),
                 "xlsxwriter constant_memory": _size(XLSXWRITER[shape], rows)}
        del rows
        runs = {}
        for prefix, pkg in builds:
            for label, w in writers.items():
                if "xlsx" in label and pkg:
                    continue
                runs[prefix + label] = [measure(shape, WRITE_ROWS, w, cores, pkg) for _ in range(1 if "xlsx" in label else 3)]
        best = {label: min(runs[label], key=lambda m: m["seconds"]) for label in runs}
        xlsx = best["xlsxwriter constant_memory"]["seconds"]
        for label, m in best.items():
            held = max(r["held"] for r in runs[label])
            size = sizes[label.removeprefix("base ")]
            print(f"  {shape:<7} {label:<33} {m['seconds']:7.2f} s  {xlsx / m['seconds']:6.1f} x xlsxwriter  "
                  f"{size / 1e6:7.2f} MB  held {held / m['cells']:6.1f} bytes per cell", flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", help="another build's package directory (e.g. build/base/pkg) to load with as well")
    parser.add_argument("--runs", type=int, default=3, help="fresh-process loads per setting")
    parser.add_argument("--no-write", action="store_true", help="skip the write benchmark")
    parser.add_argument("--write", action="store_true", help="only the write benchmark")
    parser.add_argument("--cores", type=int, default=0, help="pin each write to this many processors (0: all)")
    args = parser.parse_args()
    if args.base and not (pathlib.Path(args.base) / "movir").is_dir():
        # Otherwise the base would silently load the package on the import path.
        parser.error(f"--base {args.base}: no movir package there")
    if args.write:
        write_report(args.cores, args.base)
        return 0
    entry = prepare()
    book = entry.path
    print(f"{book.name}: sheet entry {sheet_entry(book).file_size / 1e6:.0f} MB, "
          f"{sheet_entry(book).compress_size / 1e6:.0f} MB zipped; {os.cpu_count()} logical processors; "
          f"load average {os.getloadavg()[0]:.1f}", flush=True)
    inflate = best_of(inflate_zlib, entry, 3)
    inflate_ld = best_of(inflate_libdeflate, entry, 3)
    print(f"single-core inflate: zlib {inflate:.2f} s, libdeflate {inflate_ld:.2f} s", flush=True)
    print(inflate_alone(book, args.runs), flush=True)
    builds = [("movir", None)] + ([("base", args.base)] if args.base else [])
    two = two_cpus()
    results = {}
    for label, pkg in builds:
        for cores, cpus in (("all cores", None), (f"2 cores ({two[0]},{two[1]})", two)):
            best, worst, peak, arrow = loads(book, args.runs, pkg, cpus)
            results[label, cpus is None] = best
            print(f"{label:<6} load on {cores:<15} best {best:.2f} s (worst {worst:.2f} s; to_arrow importing pyarrow "
                  f"{arrow:.2f} s of the best), peak resident {peak:.0f} MB  = {best / inflate_ld:.2f} x libdeflate",
                  flush=True)
    if args.base:
        for on_all, cores in ((True, "all cores"), (False, "2 cores")):
            print(f"on {cores}: base / movir = {results['base', on_all] / results['movir', on_all]:.2f} x")
    if args.no_write:
        return 0
    write_report(base=args.base)
    return 0


if __name__ == "__main__":
    sys.exit(main())
