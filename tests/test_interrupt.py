"""Ctrl-C during a long call: each long call of every wing stops within about
a second of a SIGINT and raises KeyboardInterrupt itself, never a movir error,
and a call that writes a file leaves its target as it was before the call
(absent, or an earlier file unchanged) with no temporary file beside it.

Each call runs in a child interpreter on a pool of eight threads (four and
two for the turbo load: the entry inflated on several threads, and as one
stream) whatever the machine has, so that the callers' waits for their
workers are what the signal meets: the child times the call once, then runs
it again with a SIGINT sent from a timer thread a third of the way in. A
SIGINT early in a large read, while the file is read and inflated, is
answered within half a second."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap

import pytest

import movir
from large_books import write_book


@pytest.fixture(scope="module")
def books(tmp_path_factory):
    """A sheet of 700,000 rows (670 MB of text, 170 MB zipped) for the fast
    reader and `to_arrow`, and one of 200,000 rows with a copy that differs
    in one cell for the rest (both past the size the parallel inflate takes)."""
    folder = tmp_path_factory.mktemp("interrupt")
    return {
        "large": write_book(folder / "large.xlsx", 700_000, 5),
        "book": write_book(folder / "book.xlsx", 200_000, 6),
        "other": write_book(folder / "other.xlsx", 200_000, 6, change=True),
    }


# Shared by the child scripts: runs `call` with a SIGINT sent `delay` seconds
# in (with `when`, once `when()` holds after that, and never if it does not
# before the call ends), and gives its outcome and how long after the signal
# it ended (negative when the call ended first, None when none was sent).
_INTERRUPTED = textwrap.dedent(r"""
    import os, signal, threading, time

    def interrupted(call, delay, when=None):
        sent = []
        ended = threading.Event()
        def interrupt():
            while when is not None and not when():
                if ended.is_set():
                    return
                time.sleep(0.001)
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)
        timer = threading.Timer(delay, interrupt)
        timer.start()
        try:
            call()
            outcome = "finished"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        except BaseException as e:
            outcome = f"{type(e).__name__}: {e}"
        raised = time.perf_counter()
        ended.set()
        try:
            timer.join()
        except KeyboardInterrupt:  # sent after the call had ended
            pass
        return outcome, (raised - sent[0] if sent else None)
""")


_CHILD = _INTERRUPTED + textwrap.dedent(r"""
    import json, os, signal, sys, threading, time
    import movir

    case, target_state, large, big, other, out = sys.argv[1:7]
    target = os.path.join(out, "target.xlsx")
    EARLIER = b"an earlier file"

    def rows():
        return [list("abcdefgh")] + [[i, f"t{i}", i * 0.5, f"u{i % 1000}", i * 1.25, f"v{i}", i + 7, "w"]
                                     for i in range(900_000)]

    def prepare():
        if case == "read_excel_turbo":
            return lambda: movir.read_excel_turbo(large).load_sheet(0)
        if case == "read_excel eager":
            return lambda: movir.read_excel(big).load_sheet(0, eager=True)
        if case == "read_excel lazy":
            reader = movir.read_excel(big)
            return lambda: reader.load_sheet(0)
        if case == "to_arrow":
            sheet = movir.read_excel(large).load_sheet(0)
            return lambda: sheet.to_arrow()
        if case.startswith("write_excel_turbo"):
            fn = getattr(movir, case)
            sheets = [{"name": "S", "rows": rows()}]
            return (lambda: fn(sheets)) if case.endswith("_bytes") else (lambda: fn(target, sheets))
        if case == "save":
            book = movir.edit_excel(big)
            book["S"].set_cell(2, 2, "edited")
            return lambda: book.save(target)
        if case == "validate_excel":
            return lambda: movir.validate_excel(big)
        if case == "repair_excel":
            return lambda: movir.repair_excel(big, target)
        if case == "diff_workbooks":
            return lambda: movir.diff_workbooks(big, other)
        if case == "recalculate":
            # Each formula reads 2,000 cells.
            sheet = {"name": "S", "rows": [["x", "y"]] + [[i] for i in range(1, 40_000)],
                     "formulas": {(i, 1): f"SUMPRODUCT(A1:A2000,A1:A2000)+A{i + 1}" for i in range(1, 40_000)}}
            return lambda: movir.formulas.recalculate([sheet])
        raise AssertionError(case)

    def reset():
        for name in os.listdir(out):
            os.remove(os.path.join(out, name))
        if target_state == "earlier":
            with open(target, "wb") as f:
                f.write(EARLIER)

    call = prepare()
    reset()
    start = time.perf_counter()
    call()
    took = time.perf_counter() - start
    reset()
    before = sorted(os.listdir(out))

    outcome, latency = interrupted(call, took / 3)
    after = sorted(os.listdir(out))
    same = target_state != "earlier" or open(target, "rb").read() == EARLIER
    # What the call works on is as usable as before (an editor's workbook saves).
    try:
        call()
        again = True
    except BaseException as e:
        again = f"{type(e).__name__}: {e}"
    print(json.dumps({"took": took, "outcome": outcome, "latency": latency,
                      "before": before, "after": after, "same": same, "again": again}))
""")

CASES = [
    ("read_excel_turbo", "absent", 4),  # the entry inflated on four threads
    ("read_excel_turbo", "absent", 2),  # one inflating stream, scans on the pool
    ("read_excel eager", "absent", 8),
    ("read_excel lazy", "absent", 8),
    ("to_arrow", "absent", 8),
    ("write_excel_turbo", "earlier", 8),
    ("write_excel_turbo_stream", "absent", 8),
    ("write_excel_turbo_bytes", "absent", 8),
    ("save", "earlier", 8),
    ("validate_excel", "absent", 8),
    ("repair_excel", "absent", 8),
    ("diff_workbooks", "absent", 8),
    ("recalculate", "absent", 8),
]


@pytest.mark.slow
@pytest.mark.parametrize(("case", "target_state", "threads"), CASES)
def test_a_sigint_stops_the_call_with_keyboard_interrupt(books, tmp_path, case, target_state, threads):
    out = tmp_path / "out"
    out.mkdir()
    env = {**os.environ, "MOVIR_THREADS": str(threads), "OPENBLAS_NUM_THREADS": "1"}
    paths = [books["large"], books["book"], books["other"]]
    done = subprocess.run([sys.executable, "-c", _CHILD, case, target_state, *paths, str(out)],
                          capture_output=True, text=True, timeout=600, env=env)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout.splitlines()[-1])
    # Long enough for the signal to land mid-way.
    assert got["took"] > 0.3, got
    assert got["outcome"] == "KeyboardInterrupt", got
    # Stopped: well before the call would have ended, and within a second.
    assert got["latency"] < min(1.0, 0.5 * got["took"]), got
    # The target as it was, and nothing left beside it.
    assert got["same"] and got["after"] == got["before"], got
    assert got["again"] is True, got


@pytest.fixture(scope="module")
def million(tmp_path_factory):
    """A sheet of 1,000,000 rows (a sheet entry of about 1 GB, 240 MB zipped)."""
    return write_book(tmp_path_factory.mktemp("million") / "million.xlsx", 1_000_000, 5)


_EARLY_CHILD = textwrap.dedent(r"""
    import os, signal, sys, threading, time
    import movir

    case, book, out, delay = sys.argv[1:5]
    call = {
        "read_excel": lambda: movir.read_excel(book).load_sheet(0),
        "validate_excel": lambda: movir.validate_excel(book),
        "repair_excel": lambda: movir.repair_excel(book, os.path.join(out, "target.xlsx")),
    }[case]
    sent = []
    def interrupt():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(float(delay), interrupt).start()
    try:
        call()
        print("finished")
    except KeyboardInterrupt:
        print(f"KeyboardInterrupt {time.perf_counter() - sent[0]:.3f}")
""")


# 0.3 s and 0.8 s in, these calls are still reading the file, inflating its
# sheet entry or making their first pass over it: Ctrl-C is answered there too.
@pytest.mark.slow
@pytest.mark.parametrize("delay", ["0.3", "0.8"])
@pytest.mark.parametrize("case", ["read_excel", "validate_excel", "repair_excel"])
def test_a_sigint_early_in_a_large_read_is_answered_within_half_a_second(million, tmp_path, case, delay):
    env = {**os.environ, "OPENBLAS_NUM_THREADS": "1"}
    done = subprocess.run([sys.executable, "-c", _EARLY_CHILD, case, million, str(tmp_path), delay],
                          capture_output=True, text=True, timeout=600, env=env)
    assert done.returncode == 0, done.stderr
    outcome, latency = done.stdout.split()
    assert outcome == "KeyboardInterrupt"
    assert float(latency) < 0.5
    assert os.listdir(tmp_path) == []


_SAVE_CHILD = _INTERRUPTED + textwrap.dedent(r"""
    import hashlib, json, os, sys, time
    import movir

    source, out = sys.argv[1:3]
    target = os.path.join(out, "target.xlsx")
    EARLIER = b"an earlier file"
    book = movir.edit_excel(source)
    book["S"].set_cell(2, 2, "edited")
    call = lambda: book.save(target)

    def reset():
        for name in os.listdir(out):
            os.remove(os.path.join(out, name))
        with open(target, "wb") as f:
            f.write(EARLIER)

    def digest():
        with open(target, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    reset()
    start = time.perf_counter()
    call()
    took = time.perf_counter() - start
    size, whole = os.path.getsize(target), digest()

    def written(fraction):
        # The temporary file beside the target holds `fraction` of the new book.
        def ready():
            for name in os.listdir(out):
                if name.endswith(".tmp"):
                    try:
                        return os.path.getsize(os.path.join(out, name)) >= fraction * size
                    except FileNotFoundError:
                        return False
            return False
        return ready

    answers = []
    for fraction in (0, 0.3, 1):
        reset()
        outcome, latency = interrupted(call, 0, written(fraction))
        left = sorted(os.listdir(out))
        state = "kept" if open(target, "rb").read() == EARLIER else "whole" if digest() == whole else "other"
        answers.append({"written": fraction, "outcome": outcome, "latency": latency, "left": left, "target": state})
    print(json.dumps({"took": took, "answers": answers}))
""")


# Late in an editor's save of a large book, once its archive is assembled
# and written into a file beside the target (as the file is created, while
# it is written, and while it is synced to disk), Ctrl-C is still answered
# within half a second, the target left as it was. A signal that meets the
# save only as the new book replaces the target is raised just after it,
# the new book then whole.
@pytest.mark.slow
def test_a_sigint_late_in_an_editors_save_is_answered_within_half_a_second(million, tmp_path):
    env = {**os.environ, "OPENBLAS_NUM_THREADS": "1"}
    done = subprocess.run([sys.executable, "-c", _SAVE_CHILD, million, str(tmp_path)], capture_output=True, text=True,
                          timeout=1200, env=env)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout.splitlines()[-1])
    for answer in got["answers"]:
        assert answer["outcome"] == "KeyboardInterrupt", got
        assert 0 <= answer["latency"] < 0.5, got
        assert answer["left"] == ["target.xlsx"], got
        assert answer["target"] == "kept" or (answer["target"] == "whole" and answer["written"] == 1), got


_ARROW_CHILD = _INTERRUPTED + textwrap.dedent(r"""
    import json, os, signal, sys, threading, time
    import numpy as np
    import pyarrow as pa
    import movir

    fn_name, target_state, out, options = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
    fractions = [float(f) for f in sys.argv[5:]]
    target = os.path.join(out, "target.xlsx")
    EARLIER = b"an earlier file"

    # 1,000,000 rows of 20 columns: numbers, short repeating texts, a
    # date-time and a date column (20 million cells).
    n = 1_000_000
    r = np.arange(n, dtype=np.int64)
    columns = [pa.array(r * 0.5 + j) for j in range(10)] + [pa.array(r * 3 + j) for j in range(4)]
    columns += [pa.array(r % 997 + j).cast(pa.string()) for j in range(4)]
    columns.append(pa.array(np.datetime64("2020-01-01T00:00:00", "us") + r * 7_000_000))
    columns.append(pa.array(np.datetime64("2020-01-01", "D") + r % 3000))
    table = pa.table(columns, names=[f"c{j}" for j in range(20)])
    sheets = [{"name": "S", "columns": table}]
    fn = getattr(movir, fn_name)
    call = (lambda: fn(sheets, **options)) if fn_name.endswith("_bytes") else (lambda: fn(target, sheets, **options))

    def reset():
        for name in os.listdir(out):
            os.remove(os.path.join(out, name))
        if target_state == "earlier":
            with open(target, "wb") as f:
                f.write(EARLIER)

    # Timed warm (the first call also starts the pool's threads), the faster
    # of two: one call slowed by the machine would put the later signals past
    # the end of the calls they are meant for.
    took = []
    for _ in range(3):
        reset()
        start = time.perf_counter()
        call()
        took.append(time.perf_counter() - start)
    took = min(took[1:])
    reset()
    before = sorted(os.listdir(out))
    answers = []
    for fraction in fractions:
        outcome, latency = interrupted(call, took * fraction)
        after = sorted(os.listdir(out))
        same = target_state != "earlier" or open(target, "rb").read() == EARLIER
        answers.append({"fraction": fraction, "outcome": outcome, "latency": latency,
                        "kept": after == before and same})
        reset()
    print(json.dumps({"took": took, "answers": answers}))
""")


# Ctrl-C is answered within half a second anywhere in the write of a pyarrow
# table, on eight threads and on two: while the table is read from its
# buffers batch by batch and rendered and compressed (on every path, with its
# texts inline or shared), and, when its cells are converted at once (as
# string_mode="auto" converts them, to count its texts), in every stretch
# over them: the conversion, ordering the rows, the style pass its dates
# need, counting the texts, rendering and dropping what was built.
@pytest.mark.slow
@pytest.mark.parametrize(("fn", "target_state", "options", "threads"), [
    ("write_excel_turbo", "earlier", {}, 8),
    ("write_excel_turbo", "earlier", {}, 2),
    ("write_excel_turbo_stream", "absent", {}, 8),
    ("write_excel_turbo_bytes", "absent", {"string_mode": "sst"}, 8),
    ("write_excel_turbo_bytes", "absent", {"string_mode": "auto"}, 2),
    ("write_excel_turbo", "earlier", {"string_mode": "auto"}, 8),
])
def test_a_sigint_anywhere_in_an_arrow_write_is_answered_within_half_a_second(tmp_path, fn, target_state, options,
                                                                             threads):
    env = {**os.environ, "MOVIR_THREADS": str(threads), "OPENBLAS_NUM_THREADS": "1"}
    fractions = ["0.05", "0.2", "0.35", "0.5", "0.65", "0.8"]
    done = subprocess.run([sys.executable, "-c", _ARROW_CHILD, fn, target_state, str(tmp_path), json.dumps(options),
                           *fractions], capture_output=True, text=True, timeout=900, env=env)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout.splitlines()[-1])
    assert got["took"] > 1.0, got
    # A call that runs faster than the timed one may end before a late
    # signal is sent: that signal met no call. Nearly all must land.
    landed = [a for a in got["answers"] if not (a["outcome"] == "finished" and a["latency"] < 0)]
    assert len(landed) >= len(fractions) - 1, got
    for answer in landed:
        assert answer["outcome"] == "KeyboardInterrupt", got
        assert answer["latency"] < 0.5, got
        # The target as it was, and nothing left beside it.
        assert answer["kept"], got


# An interruption or memory running out inside the caller's own objects (a
# context value's __float__, a features list, a use_columns or skip_rows
# callable) is raised as it is, not as the error a value of the wrong kind
# gets, nor swallowed.
class _Raising:
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc

    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise self.exc

    def __call__(self, *args):
        raise self.exc


CALLERS_OBJECTS = {
    "evaluate context": lambda path, r: movir.formulas.evaluate("=A1+1", {"A1": r}),
    "features": lambda path, r: movir.read_excel_turbo(path).load_sheet(0, features=r),
    "use_columns": lambda path, r: movir.read_excel(path).load_sheet(0, use_columns=r),
    "skip_rows": lambda path, r: movir.read_excel(path).load_sheet(0, skip_rows=r).to_arrow(),
}


@pytest.mark.parametrize("exc", [KeyboardInterrupt, MemoryError])
@pytest.mark.parametrize("where", sorted(CALLERS_OBJECTS))
def test_an_interruption_in_the_callers_objects_is_raised_as_it_is(make_xlsxwriter, where, exc):
    path = make_xlsxwriter(lambda wb: wb.add_worksheet("S").write_column("A1", ["a", 1, 2]))
    with pytest.raises(exc):
        CALLERS_OBJECTS[where](str(path), _Raising(exc))


_PIPE_CHILD = textwrap.dedent(r"""
    import os, signal, sys, threading, time
    import movir

    fifo, reader = sys.argv[1], sys.argv[2]
    if reader == "stalled":
        # A reader that opens the pipe and never reads: the write fills it and waits.
        threading.Thread(target=lambda: (open(fifo, "rb"), time.sleep(60)), daemon=True).start()
    rows = [[i, f"t{i}", i * 0.5] for i in range(200_000)]
    sent = []
    def interrupt():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(0.5, interrupt).start()
    try:
        movir.write_excel_turbo(fifo, [{"name": "S", "rows": rows}])
        print("finished")
    except KeyboardInterrupt:
        print(f"KeyboardInterrupt {time.perf_counter() - sent[0]:.3f}")
""")


@pytest.mark.parametrize("reader", ["none", "stalled"])
def test_a_sigint_stops_a_write_waiting_on_a_pipe(tmp_path, reader):
    # Opening a pipe waits for its reader and writing into it for the reader
    # to read, as Python's own files do; Ctrl-C ends either wait.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    done = subprocess.run([sys.executable, "-c", _PIPE_CHILD, str(fifo), reader], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    outcome, latency = done.stdout.split()
    assert outcome == "KeyboardInterrupt"
    assert float(latency) < 1.0
