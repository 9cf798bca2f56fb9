"""Small files that inflate into huge parts, read by every reader of movir.

Each file is made at run time with Python's zipfile (tests/hostile_books.py):

- refs:    10,000,000 cells (1,000,000 rows x 10 columns), each the one
           shared string of 1 MiB;
- wide:    the same 10,000,000 cells as 10,000 rows x 1,000 columns, so that
           the header row alone names 1,000 columns with that string;
- mixed:   refs with a last row of numbers, so that every column mixes the
           string with a number and is spelled out row by row;
- string:  one cell showing a shared string of 1.5 GB;
- empty:   1.5 GB of empty <c/> cells (rows of 16,384);
- corners: two cells, A1 and XFD1048576;
- columns: 1,000,000 rows with a cell in column A and one in column XFD.

Every reader runs on every file in a child process of its own, its address
space capped (6 GiB by default) so that the machine stays safe: the turbo
load (`load_sheet(0).to_arrow()`), the reading API (`read_excel(...)
.load_sheet(0).to_arrow()`), `validate_excel`, and the editor (`edit_excel`
then `save`, as it is and with one cell set). For each the script prints the wall time, the child's peak
resident memory and the outcome (the shape read, or the error's first line,
or the signal or time-out that ended it). A reader should complete or refuse
with a clear error within 30 s and 2 GB.

    python benchmarks/bench_hostile.py [--cap-gb 6] [--timeout 120] [--only refs,corners] [--readers turbo,read]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import resource
import signal
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

import hostile_books as hb  # noqa: E402

# Nothing to compare with: run.py finds no timed pairs here.
BENCHMARKS: list = []

MiB = 1 << 20

FILES = {
    "refs": lambda p: hb.string_references(p, MiB, rows=1_000_000, cols=10),
    "wide": lambda p: hb.string_references(p, MiB, rows=10_000, cols=1_000),
    "mixed": lambda p: hb.mixed_references(p, MiB, rows=1_000_000, cols=10),
    "string": lambda p: hb.long_shared_string(p, 1_500_000_000),
    "empty": lambda p: hb.empty_cells(p, rows=1_500_000_000 // (16384 * 4 + 11)),
    "corners": hb.far_corners,
    "columns": lambda p: hb.first_and_last_columns(p, 1_000_000),
}

# Each child prints one line, what it read, and on its way out its own peak
# resident memory (VmHWM: the child's address space alone, whatever the
# process that started it held). Warnings and the log records of columns
# whose type falls back to text are silenced: they are not the work.
_PRELUDE = """
import atexit, logging, sys, warnings
def _peak():
    with open("/proc/self/status") as f:
        kb = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
    print(f"peak_kb {kb}", file=sys.stderr, flush=True)
atexit.register(_peak)
warnings.simplefilter("ignore")
logging.disable(logging.CRITICAL)
import movir
path = sys.argv[1]
"""

READERS = {
    "turbo": "t = movir.read_excel_turbo(path).load_sheet(0).to_arrow()\nprint(f'{t.num_rows} x {t.num_columns}')",
    "read": "t = movir.read_excel(path).load_sheet(0).to_arrow()\nprint(f'{t.num_rows} x {t.num_columns}')",
    "validate": "r = movir.validate_excel(path)\nprint(f\"valid={r['valid']} findings={len(r['findings'])}\")",
    "edit": "movir.edit_excel(path).save(sys.argv[2])\nprint('saved')",
    # The same with one cell set, so that the sheet part is rewritten.
    "edit-cell": "wb = movir.edit_excel(path)\nwb['Sheet1'].set_cell(1, 1, 1)\nwb.save(sys.argv[2])\nprint('saved')",
}


def run_child(reader: str, path: pathlib.Path, out: pathlib.Path, cap: int, timeout: float):
    """(seconds, peak MB, outcome) of one reader on one file."""

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

    code = _PRELUDE + READERS[reader]
    start = time.perf_counter()
    proc = subprocess.Popen([sys.executable, "-c", code, str(path), str(out)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=limit)
    timed_out = False
    try:
        stdout, stderr = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        stdout, stderr = proc.communicate()
        timed_out = True
    seconds = time.perf_counter() - start
    # A child that did not get to say its peak (killed) is measured by the
    # resource usage of the waited-for children of this helper process.
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    reported = [ln for ln in stderr.decode(errors="replace").splitlines() if ln.startswith("peak_kb ")]
    if reported:
        peak_mb = int(reported[-1].split()[1]) / 1024
    stderr = "\n".join(ln for ln in stderr.decode(errors="replace").splitlines()
                       if not ln.startswith("peak_kb ")).encode()
    if timed_out:
        outcome = f"time-out after {timeout:.0f} s"
    elif proc.returncode < 0:
        outcome = f"killed by {signal.Signals(-proc.returncode).name}"
    elif proc.returncode != 0:
        lines = [ln for ln in stderr.decode(errors="replace").splitlines() if ln.strip()]
        error = next((ln for ln in reversed(lines) if "Error" in ln.split(":")[0]), lines[-1] if lines else "?")
        outcome = "raised " + error[:160]
    else:
        outcome = stdout.decode().strip()
    return seconds, peak_mb, outcome


def peak_of_child(reader, path, out, cap, timeout):
    """As run_child, with the peak of this child alone: each child runs from a
    fresh fork of a small helper process, so RUSAGE_CHILDREN there is its own."""
    read_fd, write_fd = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_fd)
        result = run_child(reader, path, out, cap, timeout)
        os.write(write_fd, repr(result).encode())
        os._exit(0)
    os.close(write_fd)
    data = b""
    while chunk := os.read(read_fd, 65536):
        data += chunk
    os.close(read_fd)
    os.waitpid(pid, 0)
    return eval(data.decode())  # a tuple this script wrote


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cap-gb", type=float, default=6.0)
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--only", default=",".join(FILES))
    parser.add_argument("--readers", default=",".join(READERS))
    parser.add_argument("--dir", default=None, help="where the files are made (default: a temporary folder)")
    args = parser.parse_args()
    cap = int(args.cap_gb * (1 << 30))
    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        folder = pathlib.Path(tmp)
        for name in args.only.split(","):
            path = folder / f"{name}.xlsx"
            start = time.perf_counter()
            FILES[name](path)
            print(f"{name}: {path.stat().st_size / 1e6:.2f} MB zip, made in {time.perf_counter() - start:.1f} s",
                  flush=True)
            for reader in args.readers.split(","):
                out = folder / f"{name}.{reader}.out.xlsx"
                seconds, peak, outcome = peak_of_child(reader, path, out, cap, args.timeout)
                print(f"    {reader:<9} {seconds:7.2f} s  {peak:8.0f} MB peak  {outcome}", flush=True)
                out.unlink(missing_ok=True)
            path.unlink()
    return 0


if __name__ == "__main__":
    sys.exit(main())
