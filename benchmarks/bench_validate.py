"""validate_excel over the cached 1,000,000-row x 20-column workbook of
bench_turbo_load.py, against openpyxl's read-only iteration over every cell,
and against zipfile reading every entry (the floor of the work: validation
inflates every entry once as well)."""

from __future__ import annotations

import zipfile

from bench_turbo_load import make_book
from harness import Benchmark, openpyxl_read_only


def ours(path):
    from movir import _movir

    report = _movir.validate_excel(str(path))
    assert report["valid"], report["findings"][:5]


def zipfile_every_entry(path):
    with zipfile.ZipFile(path) as zf:
        for name in zf.namelist():
            zf.read(name)


BENCHMARKS = [
    Benchmark("validate 1M x 20", ours, openpyxl_read_only, "openpyxl read-only", setup=make_book, repeat=3),
    Benchmark("validate 1M x 20 (floor)", ours, zipfile_every_entry, "zipfile read all", setup=make_book, repeat=3),
]
