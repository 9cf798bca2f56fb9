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

    def read():
        try:
            return f"read {movir.read_excel_turbo(path).load_sheet(0).to_arrow().num_rows}"
        except MemoryError:
            return "MemoryError"
        except BaseException as e:
            return f"{type(e).__name__}: {e}"

    path, fraction, base, peak = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    # pyarrow's thread storage is allocated on a thread's first use of it, and
    # ends the process when it cannot be: touched before the cap.
    pyarrow.array([1]).to_pylist()
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    if fraction < 1:
        resource.setrlimit(resource.RLIMIT_AS, (base + int(fraction * (peak - base)), hard))
    start = vm("VmSize:")
    outcome = read()
    peak = vm("VmPeak:")
    # No worker is left holding on: with the cap lifted the same read works.
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    print(json.dumps({"outcome": outcome, "start": start, "peak": peak, "again": read()}))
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


@pytest.mark.slow
@pytest.mark.parametrize("threads", [8, 2])
def test_running_out_of_memory_is_a_memory_error(book, threads):
    whole = read_capped(book, threads, 1.0)
    assert whole["outcome"] == f"read {ROWS}", whole
    outcomes = [read_capped(book, threads, f, whole["start"], whole["peak"])
                for f in (0.1, 0.25, 0.4, 0.55, 0.7, 0.85, 0.95)]
    assert {o["outcome"] for o in outcomes} <= {f"read {ROWS}", "MemoryError"}, outcomes
    assert any(o["outcome"] == "MemoryError" for o in outcomes), outcomes
    assert all(o["again"] == f"read {ROWS}" for o in outcomes), outcomes


# Threads reading, writing, editing and validating at once, the pool shared
# by all of them, under a cap between the start and the peak of the same
# work uncapped: each call ends whole or with MemoryError, and once the cap
# is lifted every kind of call works again.
_MIXED = textwrap.dedent(r"""
    import json, os, resource, sys, threading
    import movir, pyarrow

    def vm(key):
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key))

    path, out, fraction, base, peak = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    rows = [["a", "b", "c"]] + [[i, f"t{i}", i * 0.5] for i in range(60_000)]

    def attempt(k, op):
        try:
            if op == 0:
                movir.read_excel_turbo(path).load_sheet(0).to_arrow()
            elif op == 1:
                movir.write_excel_turbo(os.path.join(out, f"w{k}.xlsx"), [{"name": "S", "rows": rows}])
            elif op == 2:
                book = movir.edit_excel(path)
                book["S"].set_cell(2, 2, k)
                book.save(os.path.join(out, f"e{k}.xlsx"))
            else:
                movir.validate_excel(path)
            return "ok"
        except MemoryError:
            return "MemoryError"
        except BaseException as e:
            return f"{type(e).__name__}: {e}"

    outcomes = []
    go = threading.Event()
    small = os.path.join(out, "small.xlsx")
    movir.write_excel_turbo(small, [{"name": "S", "rows": [[1, "a"]]}])
    def work(k):
        # A thread's first touch of a library's thread storage (pyarrow's
        # among them) is allocated then, and ends the process when it cannot
        # be: each thread makes its first calls before the cap.
        movir.read_excel_turbo(small).load_sheet(0).to_arrow()
        ready.release()
        go.wait()
        for op in range(4):
            outcomes.append(attempt(k, (k + op) % 4))
    # The threads are there before the cap: the test's own cannot fail to start.
    ready = threading.Semaphore(0)
    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        ready.acquire()
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    if fraction < 1:
        resource.setrlimit(resource.RLIMIT_AS, (base + int(fraction * (peak - base)), hard))
    start = vm("VmSize:")
    go.set()
    for t in threads:
        t.join()
    peak = vm("VmPeak:")
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    print(json.dumps({"outcomes": sorted(set(outcomes)), "start": start, "peak": peak,
                      "again": sorted({attempt(99, op) for op in range(4)})}))
""")


@pytest.mark.slow
def test_threads_running_out_of_memory_together_each_get_a_memory_error(book, tmp_path):
    env = {**os.environ, "MOVIR_THREADS": "8", "OPENBLAS_NUM_THREADS": "1"}

    def run(fraction, base=0, peak=0):
        done = subprocess.run([sys.executable, "-c", _MIXED, book, str(tmp_path), str(fraction), str(base), str(peak)],
                              capture_output=True, text=True, timeout=300, env=env)
        assert done.returncode == 0, (fraction, done.returncode, done.stderr[-2000:])
        return json.loads(done.stdout.splitlines()[-1])

    whole = run(1.0)
    assert whole["outcomes"] == ["ok"], whole
    capped = [run(f, whole["start"], whole["peak"]) for f in (0.3, 0.6)]
    for got in capped:
        assert set(got["outcomes"]) <= {"ok", "MemoryError"}, got
        assert got["again"] == ["ok"], got
    assert any("MemoryError" in got["outcomes"] for got in capped), capped
