"""Throughput at scale, in one run:

- the 1,000,000 x 20 sheet of bench_turbo_load (numbers and short texts): the
  single-core inflate time of its sheet entry (Python's zlib, and libdeflate's
  whole-buffer inflate through ctypes), against movir's
  `load_sheet(0).to_arrow()` time and peak resident memory (the child's own
  VmHWM), each measured in a fresh process;
- 100,000 x 20 rows from Python lists written by movir (in memory and
  streamed) and by xlsxwriter in constant-memory mode, with the file sizes.

Run by `benchmarks/run.py scale`, or directly for the whole report:

    python benchmarks/bench_scale.py
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import subprocess
import sys
import time
import zipfile
import zlib

from bench_turbo_load import make_book
from bench_write import _bench, _temp_path, make_rows, write_movir, write_movir_stream, write_xlsxwriter
from harness import Benchmark, best_of

WRITE_ROWS = 100_000

# The child reports its own peak: VmHWM belongs to the child's address space
# alone, while ru_maxrss of a child started by a large parent (vfork then
# exec) carries the parent's resident size over.
_LOAD = """
import sys, time
from movir import _movir
start = time.perf_counter()
_movir.read_excel_turbo(sys.argv[1]).load_sheet(0).to_arrow()
elapsed = time.perf_counter() - start
with open("/proc/self/status") as f:
    peak_kb = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
print(elapsed, peak_kb)
"""


def sheet_entry(path) -> zipfile.ZipInfo:
    with zipfile.ZipFile(path) as z:
        return next(i for i in z.infolist() if i.filename.startswith("xl/worksheets/sheet"))


def sheet_payload(path) -> tuple[zipfile.ZipInfo, bytes]:
    """The sheet entry and its raw Deflate bytes."""
    info = sheet_entry(path)
    with open(path, "rb") as f:
        f.seek(info.header_offset + 26)
        name_len, extra_len = int.from_bytes(f.read(2), "little"), int.from_bytes(f.read(2), "little")
        f.seek(info.header_offset + 30 + name_len + extra_len)
        return info, f.read(info.compress_size)


def inflate_once(path) -> float:
    """Seconds to inflate the sheet entry on one core, its raw bytes already in memory."""
    info, raw = sheet_payload(path)
    start = time.perf_counter()
    out = zlib.decompressobj(-15).decompress(raw)
    elapsed = time.perf_counter() - start
    assert len(out) == info.file_size
    return elapsed


def _libdeflate():
    lib = ctypes.CDLL(ctypes.util.find_library("deflate") or "libdeflate.so.0")
    lib.libdeflate_alloc_decompressor.restype = ctypes.c_void_p
    lib.libdeflate_deflate_decompress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
                                                  ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    lib.libdeflate_deflate_decompress.restype = ctypes.c_int
    lib.libdeflate_free_decompressor.argtypes = [ctypes.c_void_p]
    return lib


def inflate_libdeflate_once(path) -> float:
    """Seconds for libdeflate to inflate the whole sheet entry on one core into
    a buffer of its listed size, the raw bytes and the buffer already in memory."""
    info, raw = sheet_payload(path)
    lib = _libdeflate()
    out = ctypes.create_string_buffer(info.file_size)  # zero-filled: its pages are touched before timing
    actual = ctypes.c_size_t(0)
    d = lib.libdeflate_alloc_decompressor()
    try:
        start = time.perf_counter()
        result = lib.libdeflate_deflate_decompress(d, raw, len(raw), out, info.file_size, ctypes.byref(actual))
        elapsed = time.perf_counter() - start
    finally:
        lib.libdeflate_free_decompressor(d)
    assert result == 0 and actual.value == info.file_size
    return elapsed


def load_fresh(path) -> tuple[float, float]:
    """Load seconds and peak resident memory (MB) of a fresh process."""
    out = subprocess.run([sys.executable, "-c", _LOAD, str(path)], check=True, capture_output=True, text=True)
    seconds, peak_kb = out.stdout.split()
    return float(seconds), int(peak_kb) / 1024


def _load_bench(path) -> None:
    seconds, peak = load_fresh(path)
    print(f"    fresh-process load {seconds:.2f} s, peak resident {peak:.0f} MB", flush=True)


def _size(fn, rows) -> int:
    path = _temp_path()
    try:
        fn(rows, path)
        return os.path.getsize(path)
    finally:
        os.unlink(path)


BENCHMARKS = [
    Benchmark("load 1M x 20 to_arrow, fresh process", _load_bench, inflate_once,
              "single-core inflate of the sheet entry", setup=make_book, repeat=1),
    Benchmark("load 1M x 20 to_arrow, fresh process", _load_bench, inflate_libdeflate_once,
              "single-core libdeflate inflate of the sheet entry", setup=make_book, repeat=1),
    Benchmark("write 100,000 x 20 from lists", _bench(write_movir), _bench(write_xlsxwriter),
              "xlsxwriter constant_memory", setup=lambda: make_rows(WRITE_ROWS), repeat=1),
]


def main() -> int:
    book = make_book()
    print(f"{book.name}: sheet entry {sheet_entry(book).file_size / 1e6:.0f} MB, "
          f"{sheet_entry(book).compress_size / 1e6:.0f} MB zipped; {os.cpu_count()} logical processors")
    loads = [load_fresh(book) for _ in range(3)]
    inflate = best_of(inflate_once, book, 3)
    inflate_ld = best_of(inflate_libdeflate_once, book, 3)
    load = min(s for s, _ in loads)
    peak = max(p for _, p in loads)
    print(f"single-core inflate: zlib {inflate:.2f} s, libdeflate {inflate_ld:.2f} s; movir load {load:.2f} s "
          f"({load / inflate:.2f} x zlib, {load / inflate_ld:.2f} x libdeflate), peak resident {peak:.0f} MB")
    rows = make_rows(WRITE_ROWS)
    times = {
        "movir in memory": best_of(_bench(write_movir), rows, 3),
        "movir streamed": best_of(_bench(write_movir_stream), rows, 3),
        "xlsxwriter constant_memory": best_of(_bench(write_xlsxwriter), rows, 1),
    }
    sizes = {"movir in memory": _size(write_movir, rows), "movir streamed": _size(write_movir_stream, rows),
             "xlsxwriter constant_memory": _size(write_xlsxwriter, rows)}
    base = times["xlsxwriter constant_memory"]
    for label, seconds in times.items():
        print(f"{label:<28} {seconds:7.2f} s  {base / seconds:6.1f} x xlsxwriter  {sizes[label] / 1e6:7.2f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
