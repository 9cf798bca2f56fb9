"""A sheet entry large enough to be inflated on several cores, with its
compressed bytes read as the inflate reaches them: its values, and for a
damaged entry the error (or the values) the single-stream reader gives.
The expected verdicts follow from Python's zlib and the zip reader's rules.
Every load runs in a child whose pool has eight threads, so that the
parallel inflate runs whatever the machine has."""

from __future__ import annotations

import builtins
import struct
import zipfile
import zlib

import pytest

from movir import _movir
from sheet_entry_reads import (PARALLEL_THREADS, SHEET, SINGLE_STREAM_THREADS, build_large, payload_of,
                               read_in_child, rewritten, skip_unless_parallel)


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    path = tmp_path_factory.mktemp("parallel") / "large.xlsx"
    _, expected = build_large(path)
    return path, expected


class Loaded:
    """A sheet loaded in a child: its table and merges."""

    def __init__(self, table, merges):
        self._table, self._merges = table, merges

    def to_arrow(self):
        return self._table

    def merges(self):
        return self._merges


def load(path):
    """The sheet loaded on the parallel path: its table and merges, or the
    child's error raised here. A child whose pool did not start the threads
    the parallel inflate needs skips the test, which would not test it."""
    got = read_in_child(path, PARALLEL_THREADS)
    assert got.outcome in ("ok", "error"), str(got)
    skip_unless_parallel(got)
    if got.outcome == "error":
        raise (getattr(_movir, got.error, None) or getattr(builtins, got.error))(got.message)
    return Loaded(got.table, got.merges)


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


def verdicts(path):
    """The values, or the error's class and text, of a read on several cores
    and of one as a single stream."""
    out = []
    for threads in (PARALLEL_THREADS, SINGLE_STREAM_THREADS):
        got = read_in_child(path, threads)
        assert got.outcome in ("ok", "error"), str(got)
        if threads == PARALLEL_THREADS:
            skip_unless_parallel(got)
        out.append(got.table.to_pydict() if got.outcome == "ok" else f"{got.error} {got.message}")
    return out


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
    assert verdicts(path) == [expected if damage == "intact" else MISMATCH] * 2
    if damage != "intact":
        with zipfile.ZipFile(path) as zf, pytest.raises(zipfile.BadZipFile, match="Bad CRC-32"):
            zf.read(SHEET)


@pytest.mark.parametrize("declared", ["one byte short", "one byte long", "none"])
def test_forged_size_fails_with_the_size_error(large, tmp_path, declared):
    path, _ = large
    _, _, info = payload_of(path)
    size = {"one byte short": info.file_size - 1, "one byte long": info.file_size + 1, "none": 0}[declared]
    forged = rewritten(path, tmp_path / "forged.xlsx", size=size)
    # Text that passes the declared size is stopped there; a shorter text is
    # measured whole.
    if size < info.file_size:
        why = f"its data run past the {size} bytes the archive lists"
    else:
        why = f"its data are {info.file_size} bytes long where the archive lists {size}"
    assert verdicts(forged) == [f"ArrowError movir error: format error: {SHEET}: {why}"] * 2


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
