"""A sheet entry large enough to be inflated on several cores, copies of its
package with the entry's payload, listed size or CRC-32 replaced, and loads
of a package in a child process whose pool has a chosen number of threads
(MOVIR_THREADS, read at import, whatever the machine has), under a time and
an address-space cap. Shared by test_turbo_parallel.py and
test_turbo_parallel_differential.py."""

from __future__ import annotations

import base64
import json
import os
import struct
import subprocess
import sys
import tempfile
import textwrap
import zipfile
from dataclasses import dataclass, field

import pytest

SHEET = "xl/worksheets/sheet1.xml"
ROWS = 90_000
CELLS = 8  # random texts per row: they barely compress

# A pool this large inflates a large entry on several cores on any machine;
# one of two threads reads it as one stream.
PARALLEL_THREADS = 8
SINGLE_STREAM_THREADS = 2
# Pool workers a load on the parallel path starts at the least: the parallel
# inflate runs only in a pool of four threads or more.
PARALLEL_WORKERS = 3


def sheet_xml(texts):
    rows = []
    for r in range(ROWS):
        cells = "".join(f'<c t="inlineStr"><is><t>{t}</t></is></c>' for t in texts[r * CELLS : (r + 1) * CELLS])
        rows.append(f"<row><c><v>{r * 0.5}</v></c>{cells}</row>")
    header = "<row>" + '<c t="inlineStr"><is><t>n</t></is></c>' + "".join(
        f'<c t="inlineStr"><is><t>h{i}</t></is></c>' for i in range(CELLS)) + "</row>"
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<worksheet xmlns="http://schemas.openxmlformats.org/'
            'spreadsheetml/2006/main"><sheetData>' + header + "".join(rows) +
            '</sheetData><mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells></worksheet>').encode()


PARTS = {
    "[Content_Types].xml": b'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                           b'content-types"><Default Extension="xml" ContentType="application/xml"/></Types>',
    "xl/workbook.xml": b'<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                       b'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
                       b'<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
    "xl/_rels/workbook.xml.rels": b'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                                  b'relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
                                  b'officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
                                  b"</Relationships>",
}


def build_large(path):
    """Writes the package with the large sheet to `path`; returns its sheet
    text and the columns the sheet holds, as an independent reader sees them."""
    texts = base64.b64encode(os.urandom(ROWS * CELLS * 48)).decode()
    texts = [texts[i : i + 64] for i in range(0, len(texts), 64)]
    xml = sheet_xml(texts)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as zf:
        for name, data in PARTS.items():
            zf.writestr(name, data)
        zf.writestr(SHEET, xml)
    with zipfile.ZipFile(path) as zf:
        info = zf.getinfo(SHEET)
    # Large enough to be inflated on several cores and read as it inflates.
    assert info.compress_size > 32 << 20
    expected = {"n": [r * 0.5 for r in range(ROWS)]}
    for i in range(CELLS):
        expected[f"h{i}"] = texts[i::CELLS]
    return xml, expected


def payload_of(path):
    raw = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as zf:
        info = zf.getinfo(SHEET)
    at = info.header_offset
    start = at + 30 + sum(struct.unpack("<HH", raw[at + 26 : at + 30]))
    return raw, start, info


def rewritten(path, dst, payload=None, crc=None, size=None):
    """`path` with the sheet entry's payload, listed CRC or listed size
    replaced, the local header and the directory record alike."""
    raw, start, info = payload_of(path)
    old = info.compress_size
    payload = bytes(raw[start : start + old]) if payload is None else payload
    crc = info.CRC if crc is None else crc
    size = info.file_size if size is None else size
    raw[start : start + old] = payload
    shift = len(payload) - old
    at = info.header_offset
    raw[at + 14 : at + 26] = struct.pack("<III", crc, len(payload), size)
    eocd = raw.rfind(b"PK\x05\x06")
    count, central = struct.unpack("<H4xI", raw[eocd + 10 : eocd + 20])
    central += shift
    raw[eocd + 16 : eocd + 20] = struct.pack("<I", central)
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack("<HHH", raw[central + 28 : central + 34])
        local = struct.unpack("<I", raw[central + 42 : central + 46])[0]
        if raw[central + 46 : central + 46 + name_len] == SHEET.encode():
            raw[central + 16 : central + 28] = struct.pack("<III", crc, len(payload), size)
        elif local > at:
            raw[central + 42 : central + 46] = struct.pack("<I", local + shift)
        central += 46 + name_len + extra_len + comment_len
    dst.write_bytes(bytes(raw))
    return dst


# The child loads sheet 0 with its merges and writes the table as an Arrow
# file; it reports the merges or the error, and how many threads movir
# started (pool workers: the parallel inflate needs four threads or more).
_CHILD = textwrap.dedent("""
    import json, os, resource, sys
    path, out, cap = sys.argv[1], sys.argv[2], int(sys.argv[3])
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    import pyarrow as pa, pyarrow.ipc
    def threads():
        return len(os.listdir("/proc/self/task"))
    before = threads()  # the pool starts its workers when movir is imported
    from movir import _movir
    try:
        sheet = _movir.read_excel_turbo(path).load_sheet(0, features=["merges"])
        batch = sheet.to_arrow()
        result = {"merges": sheet.merges(), "workers": threads() - before}
    except Exception as e:
        result = {"error": type(e).__name__, "message": str(e), "workers": threads() - before}
    else:
        with pa.OSFile(out, "wb") as f, pa.ipc.new_file(f, batch.schema) as w:
            w.write(batch)
    print(json.dumps(result))
""")

# Well beyond a sound load's peak (about 1.5 GB of address space, pyarrow
# and eight threads' stacks and heaps included): a read that runs away fails
# there instead of taking the machine's memory.
CHILD_ADDRESS_SPACE = 4 << 30
CHILD_SECONDS = 240


@dataclass
class Read:
    """What one child's load came to: "ok" (its table and merges), "error"
    (the exception's class name and text), "crash" (killed by a signal) or
    "hang" (still running when its time was up)."""

    outcome: str
    threads: int
    table: object = None
    merges: list = field(default_factory=list)
    error: str = ""
    message: str = ""
    workers: int = 0
    detail: str = ""

    def same_as(self, other: "Read") -> bool:
        if self.outcome != other.outcome:
            return False
        if self.outcome == "ok":
            return self.merges == other.merges and self.table.equals(other.table)
        return (self.error, self.message) == (other.error, other.message)

    def __str__(self) -> str:
        what = {"ok": lambda: f"{self.table.num_rows} rows, merges {self.merges}",
                "error": lambda: f"{self.error}: {self.message}"}.get(self.outcome, lambda: self.detail)()
        return f"{self.threads} threads: {self.outcome} ({what})"


def read_in_child(path, threads: int) -> Read:
    """Loads sheet 0 of `path` in a fresh process whose pool has `threads`
    threads, under CHILD_SECONDS and CHILD_ADDRESS_SPACE."""
    import pyarrow as pa
    import pyarrow.ipc

    env = dict(os.environ, MOVIR_THREADS=str(threads), OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "table.arrow")
        cmd = [sys.executable, "-c", _CHILD, str(path), out, str(CHILD_ADDRESS_SPACE)]
        try:
            done = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=CHILD_SECONDS)
        except subprocess.TimeoutExpired:
            return Read("hang", threads, detail=f"still running after {CHILD_SECONDS} s")
        if done.returncode < 0:
            return Read("crash", threads, detail=f"killed by signal {-done.returncode}: {done.stderr[-2000:]}")
        if done.returncode != 0:
            return Read("crash", threads, detail=f"exit status {done.returncode}: {done.stderr[-2000:]}")
        got = json.loads(done.stdout.splitlines()[-1])
        if "error" in got:
            return Read("error", threads, error=got["error"], message=got["message"], workers=got["workers"])
        with open(out, "rb") as f:
            table = pa.ipc.open_file(pa.py_buffer(f.read())).read_all()
        return Read("ok", threads, table=table, merges=got["merges"], workers=got["workers"])


def skip_unless_parallel(read: Read) -> None:
    """Skips the test when the child's pool did not start the threads the
    parallel inflate needs: it would pass without testing that path."""
    if read.workers < PARALLEL_WORKERS:
        pytest.skip(f"the pool started {read.workers} workers, too few for the parallel inflate "
                    f"(MOVIR_THREADS={PARALLEL_THREADS} not honoured?)")
