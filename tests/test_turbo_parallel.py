"""A sheet entry large enough to be inflated on several cores, with its
compressed bytes read as the inflate reaches them: its values, and for a
damaged entry the error (or the values) the single-stream reader gives.
The expected verdicts follow from Python's zlib and the zip reader's rules."""

from __future__ import annotations

import base64
import hashlib
import os
import struct
import subprocess
import sys
import zipfile
import zlib

import pytest

from movir import _movir

SHEET = "xl/worksheets/sheet1.xml"
ROWS = 90_000
CELLS = 8  # random texts per row: they barely compress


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


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    texts = base64.b64encode(os.urandom(ROWS * CELLS * 48)).decode()
    texts = [texts[i : i + 64] for i in range(0, len(texts), 64)]
    xml = sheet_xml(texts)
    path = tmp_path_factory.mktemp("parallel") / "large.xlsx"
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
    return path, expected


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


def load(path):
    return _movir.read_excel_turbo(str(path)).load_sheet(0, features=["merges"])


def test_values_and_tail_come_through(large):
    path, expected = large
    sheet = load(path)
    assert sheet.to_arrow().to_pydict() == expected
    assert sheet.merges() == ["A1:B1"]


def damage_zlib_refuses(payload, at):
    """Two bytes changed at or after `at` such that zlib refuses the stream."""
    before = zlib.decompressobj(-15)
    before.decompress(payload[:at])
    for i in range(at, len(payload) - 1):
        damaged = bytes([payload[i] ^ 0xFF, payload[i + 1] ^ 0xA5]) + payload[i + 2 : i + 4096]
        try:  # an error in a prefix is an error of the whole stream
            before.copy().decompress(damaged)
        except zlib.error:
            return payload[:i] + damaged[:2] + payload[i + 2 :]
        before.decompress(payload[i : i + 1])
    raise AssertionError("no detectable damage found")


@pytest.mark.parametrize("where", [0.1, 0.5, 0.97])
def test_damaged_stream_fails_with_the_inflate_error(large, tmp_path, where):
    path, _ = large
    raw, start, info = payload_of(path)
    payload = damage_zlib_refuses(bytes(raw[start : start + info.compress_size]), int(where * info.compress_size))
    damaged = rewritten(path, tmp_path / "damaged.xlsx", payload=payload)
    with pytest.raises(_movir.ArrowError, match=r"^movir error: inflate error: BadData$"):
        load(damaged)


@pytest.mark.parametrize("keep", [0.3, 0.999])
def test_cut_stream_fails_with_the_inflate_error(large, tmp_path, keep):
    path, _ = large
    raw, start, info = payload_of(path)
    cut = bytes(raw[start : start + int(keep * info.compress_size)])
    d = zlib.decompressobj(-15)
    d.decompress(cut)
    assert not d.eof  # the stream ends inside a block
    damaged = rewritten(path, tmp_path / "cut.xlsx", payload=cut)
    with pytest.raises(_movir.ArrowError, match=r"^movir error: inflate error: BadData$"):
        load(damaged)


# A child whose pool has eight threads takes the read on several cores on any
# machine; it prints a digest of the values, or the error's class and text.
_LOAD_IN_CHILD = """
import hashlib, sys
from movir import _movir
try:
    values = _movir.read_excel_turbo(sys.argv[1]).load_sheet(0).to_arrow().to_pydict()
    print(hashlib.sha256(repr(values).encode()).hexdigest())
except _movir.MovirError as exc:
    print(type(exc).__name__, exc)
"""


def load_on_eight_threads(path):
    env = dict(os.environ, MOVIR_THREADS="8", OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", _LOAD_IN_CHILD, str(path)], env=env, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def digest(values):
    return hashlib.sha256(repr(values).encode()).hexdigest()


MISMATCH = f"ArrowError movir error: format error: {SHEET}: its data do not match the archive's checksum"


def with_a_digit_changed(path, dst):
    """`path` with the first row's number changed from 0.0 to 1.0 and the
    sheet's listed CRC-32 and size left as they were."""
    with zipfile.ZipFile(path) as zf:
        xml = zf.read(SHEET)
    at = xml.index(b"<v>0.0</v>") + 3
    changed = xml[:at] + b"1" + xml[at + 1 :]
    z = zlib.compressobj(1, zlib.DEFLATED, -15)
    return rewritten(path, dst, payload=z.compress(changed) + z.flush())


@pytest.mark.parametrize("damage", ["a digit changed", "a wrong listed CRC", "intact"])
def test_text_that_disagrees_with_the_listed_crc_fails_on_every_path(large, tmp_path, damage):
    # The read on several cores sums the text's CRC-32; on disagreement the
    # entry is read again as one stream, whose verdict is the checksum error.
    path, expected = large
    _, _, info = payload_of(path)
    if damage == "a digit changed":
        path = with_a_digit_changed(path, tmp_path / "digit.xlsx")
    elif damage == "a wrong listed CRC":
        path = rewritten(path, tmp_path / "crc.xlsx", crc=info.CRC ^ 0x8000)
    assert load_on_eight_threads(path) == (digest(expected) if damage == "intact" else MISMATCH)
    if damage != "intact":
        with pytest.raises(_movir.ArrowError) as caught:
            load(path)
        assert f"{type(caught.value).__name__} {caught.value}" == MISMATCH
        with zipfile.ZipFile(path) as zf, pytest.raises(zipfile.BadZipFile, match="Bad CRC-32"):
            zf.read(SHEET)


@pytest.mark.parametrize("declared", ["one byte short", "one byte long", "none"])
def test_forged_size_fails_with_the_checksum_error(large, tmp_path, declared):
    path, _ = large
    _, _, info = payload_of(path)
    size = {"one byte short": info.file_size - 1, "one byte long": info.file_size + 1, "none": 0}[declared]
    forged = rewritten(path, tmp_path / "forged.xlsx", size=size)
    assert load_on_eight_threads(forged) == MISMATCH
    with pytest.raises(_movir.ArrowError) as caught:
        load(forged)
    assert f"{type(caught.value).__name__} {caught.value}" == MISMATCH


def with_alias(path, dst, alias):
    """`path` with one more directory record, named `alias`, for the sheet's
    own local header: a part the load reads before the sheet that is the
    sheet's bytes."""
    raw = bytearray(path.read_bytes())
    eocd = raw.rfind(b"PK\x05\x06")
    count, size, central = struct.unpack("<HII", raw[eocd + 10 : eocd + 20])
    at = central
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack("<HHH", raw[at + 28 : at + 34])
        if raw[at + 46 : at + 46 + name_len] == SHEET.encode():
            record = bytearray(raw[at : at + 46]) + alias.encode()
            record[28:34] = struct.pack("<HHH", len(alias), 0, 0)
        at += 46 + name_len + extra_len + comment_len
    tail = bytearray(raw[eocd:])
    tail[8:16] = struct.pack("<HHI", count + 1, count + 1, size + len(record))
    dst.write_bytes(bytes(raw[:eocd]) + bytes(record) + bytes(tail))
    return dst


def test_sheet_whose_bytes_another_part_reads_first_is_read_whole(large, tmp_path):
    # The shared strings, read before the sheet, are the sheet's own bytes
    # here: they must not be waiting to be read in when they are read.
    path, expected = large
    aliased = with_alias(path, tmp_path / "alias.xlsx", "xl/sharedStrings.xml")
    assert load(aliased).to_arrow().to_pydict() == expected
