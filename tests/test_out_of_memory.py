"""Memory running out while a large sheet is read: the read either comes
through whole or raises MemoryError, on eight threads (the entry inflated on
several) and on two (one inflating stream) alike, never an abort, a crash,
a hang or a movir error. Each read runs in a child whose address space is
capped at steps between what it holds before the read and its measured peak,
so that the allocation that fails falls in every phase of the load, the hand
over to pyarrow included."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap

import pytest

from large_books import write_book

ROWS = 120_000

# numpy's own threads (pyarrow imports it) would not fit a tight cap.
_CHILD = textwrap.dedent(r"""
    import json, resource, sys
    import movir, pyarrow

    def vm(key):
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key))

    path, fraction, base, peak = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    if fraction < 1:
        cap = base + int(fraction * (peak - base))
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    start = vm("VmSize:")
    try:
        rows = movir.read_excel_turbo(path).load_sheet(0).to_arrow().num_rows
        outcome = f"read {rows}"
    except MemoryError:
        outcome = "MemoryError"
    except BaseException as e:
        outcome = f"{type(e).__name__}: {e}"
    print(json.dumps({"outcome": outcome, "start": start, "peak": vm("VmPeak:")}))
""")


def read_capped(path, threads, fraction, base=0, peak=0):
    env = {**os.environ, "MOVIR_THREADS": str(threads), "OPENBLAS_NUM_THREADS": "1"}
    done = subprocess.run([sys.executable, "-c", _CHILD, path, str(fraction), str(base), str(peak)],
                          capture_output=True, text=True, timeout=120, env=env)
    # A crash or an abort ends the child with a signal; a hang, with the timeout.
    assert done.returncode == 0, (threads, fraction, done.returncode, done.stderr[-2000:])
    return json.loads(done.stdout.splitlines()[-1])


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    return write_book(tmp_path_factory.mktemp("oom") / "book.xlsx", ROWS, 11)


@pytest.mark.parametrize("threads", [8, 2])
def test_running_out_of_memory_is_a_memory_error(book, threads):
    whole = read_capped(book, threads, 1.0)
    assert whole["outcome"] == f"read {ROWS}", whole
    outcomes = [read_capped(book, threads, f, whole["start"], whole["peak"])["outcome"]
                for f in (0.1, 0.25, 0.4, 0.55, 0.7, 0.85, 0.95)]
    assert set(outcomes) <= {f"read {ROWS}", "MemoryError"}, outcomes
    assert "MemoryError" in outcomes, outcomes
