"""Damaged copies of a sheet entry large enough to be inflated on several
cores, each read on the parallel path (a pool of eight threads, whatever the
machine has) and as one stream (two threads), every read in a child of its
own under a time and an address-space cap: neither read crashes or hangs,
and both give the same table or the same error text. The damage is the kind
a broken writer or a bad copy leaves: flipped bits, a cut payload, Deflate
streams or blocks that go on past a final block, stored blocks whose length
fields are wrong, and a forged listed size or CRC-32; and, in text true to
its listed CRC-32, cells and start tags left open at a row start where the
text is cut into pieces, just before it and just after it, and markup that
would drop or move values there (the cell data closed before a row, a row
closed before its last cell, end tags without their '>', a start tag without
its '>' or with a value running into the next attribute, text between rows),
which read_excel refuses alike and one thread reads as eight do."""

from __future__ import annotations

import functools
import zipfile
import zlib

import pytest

import movir

from sheet_entry_reads import (PARALLEL_THREADS, SHEET, SINGLE_STREAM_THREADS, build_large, payload_of,
                               read_in_child, rewritten, skip_unless_parallel)

pytestmark = pytest.mark.slow


def deflate(text, level=1, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(text) + c.flush()


def with_final_block_at(text, at):
    """One stream whose blocks go on past an empty final stored block put in
    at byte `at` of the text, where a sync flush leaves the stream at a byte
    boundary: the single stream's text ends there."""
    c = zlib.compressobj(1, zlib.DEFLATED, -15)
    return (c.compress(text[:at]) + c.flush(zlib.Z_SYNC_FLUSH) + b"\x01\x00\x00\xff\xff" + c.compress(text[at:]) +
            c.flush())


def stored_blocks(payload):
    """Where each stored block's LEN field begins in a stream of stored
    blocks alone (a header byte, LEN, NLEN and LEN bytes each)."""
    at, fields = 0, []
    while True:
        fields.append(at + 1)
        length = int.from_bytes(payload[at + 1 : at + 3], "little")
        final = payload[at] & 1
        at += 5 + length
        if final:
            assert at == len(payload)
            return fields


def flipped(payload, where, mask=0x10):
    i = int(where * len(payload))
    return payload[:i] + bytes([payload[i] ^ mask]) + payload[i + 1 :]


class Entry:
    """The intact package's sheet entry, and the streams the damaged copies
    are made of, each made once."""

    def __init__(self, path):
        self.path = path
        self.xml, _ = build_large(path)
        raw, start, info = payload_of(path)
        self.payload = bytes(raw[start : start + info.compress_size])
        self.size, self.crc = info.file_size, info.CRC
        self.split = len(self.xml) * 3 // 5
        self.first = self.xml[: self.split]

    def copy(self, payload=None, size=None, crc=None):
        """A copy's payload and listed size and CRC-32 (None: as listed)."""
        return self.payload if payload is None else payload, size, crc

    def as_first(self, payload):
        """`payload` listed with the size and CRC-32 of the text before the split."""
        return payload, len(self.first), zlib.crc32(self.first)

    @functools.cached_property
    def two(self):
        return deflate(self.first) + deflate(self.xml[self.split :])

    @functools.cached_property
    def final_then_more(self):
        return with_final_block_at(self.xml, self.split)

    @functools.cached_property
    def stored(self):
        return deflate(self.xml, level=0)

    def stored_changed(self, changes):
        """The stored stream with bytes of its middle block's LEN and NLEN
        (offsets 0-1 and 2-3 from LEN) XORed with the given masks."""
        fields = stored_blocks(self.stored)
        at = fields[len(fields) // 2]
        out = bytearray(self.stored)
        for offset, mask in changes:
            out[at + offset] ^= mask
        return bytes(out)


CASES = {
    "intact": lambda e: e.copy(),
    **{f"a bit flipped at {w:.0%} of the payload": functools.partial(lambda w, e: e.copy(flipped(e.payload, w)), w)
       for w in (0.02, 0.5, 0.98)},
    "cut after 33 MiB": lambda e: e.copy(e.payload[: 33 << 20]),
    "its last 16 bytes cut": lambda e: e.copy(e.payload[:-16]),
    "bytes after the final block": lambda e: e.copy(e.payload + b"\x5a" * 70000),
    "two streams back to back, listed as the first": lambda e: e.as_first(e.two),
    "two streams back to back, listed as the whole": lambda e: e.copy(e.two),
    "two fixed-code streams back to back, listed as the first": lambda e: e.as_first(
        deflate(e.first, strategy=zlib.Z_FIXED) + deflate(e.xml[e.split :], strategy=zlib.Z_FIXED)),
    "a final block followed by more blocks, listed up to it": lambda e: e.as_first(e.final_then_more),
    "a final block followed by more blocks, listed as the whole": lambda e: e.copy(e.final_then_more),
    "stored blocks": lambda e: e.copy(e.stored),
    "a stored block whose NLEN is not its LEN's complement": lambda e: e.copy(e.stored_changed([(2, 0x01)])),
    # LEN and NLEN changed alike: they agree, and are wrong.
    "a stored block whose LEN and NLEN agree and are wrong": lambda e: e.copy(
        e.stored_changed([(0, 0x40), (2, 0x40)])),
    # Refused alike on both paths: each holds the text to its listed size
    # and CRC-32.
    "listed size one byte short": lambda e: e.copy(size=e.size - 1),
    "listed size one byte long": lambda e: e.copy(size=e.size + 1),
    "listed size zero": lambda e: e.copy(size=0),
    "listed CRC-32 wrong": lambda e: e.copy(crc=e.crc ^ 0x8000),
}


@pytest.fixture(scope="module")
def entry(tmp_path_factory):
    return Entry(tmp_path_factory.mktemp("differential") / "large.xlsx")


def assert_reads_agree(path, case):
    parallel = read_in_child(path, PARALLEL_THREADS)
    single = read_in_child(path, SINGLE_STREAM_THREADS)
    for got in (parallel, single):
        assert got.outcome in ("ok", "error"), f"{case}: {got}"
    skip_unless_parallel(parallel)
    assert parallel.same_as(single), f"{case}:\n  {parallel}\n  {single}"
    return parallel


@pytest.mark.parametrize("case", CASES)
def test_parallel_and_single_stream_reads_agree(entry, tmp_path, case):
    payload, size, crc = CASES[case](entry)
    target = rewritten(entry.path, tmp_path / "damaged.xlsx", payload=payload, size=size, crc=crc)
    got = assert_reads_agree(target, case)
    if case == "intact":
        assert got.outcome == "ok", str(got)


# The single stream scans its text in pieces cut at the last row start before
# every 4 MiB from the eighth on, and the read on several cores wherever its
# text arrives: damage at such a row start, just before it and just after it.
# Each damage keeps the text's length, so that the single stream cuts it
# where it cut the intact text.
CUT_NEAR = 32 << 20


def row_starts_around(xml, near=CUT_NEAR):
    """The row start where the single stream cuts the text near `near`, and
    the ones before and after it."""
    cut = xml.rindex(b"<row>", 0, near - 64 + 1)
    return xml.rindex(b"<row>", 0, cut), cut, xml.index(b"<row>", cut + 1)


def last_cell_left_open(which):
    """The last cell before the `which` row start (0 before, 1 at, 2 after the
    cut) has an end tag of another name, where every reading refuses it, as
    an XML parser does: read on, the cell would run over that row start."""
    def damage(xml):
        at = row_starts_around(xml)[which]
        assert xml[at - 10 : at] == b"</c></row>"
        return xml[: at - 10] + b"</x>" + xml[at - 6 :], at - 10, "<c> is not closed"
    return damage


def cell_tag_cut_at_the_cut(xml):
    before, cut, _ = row_starts_around(xml)
    tag = xml.rindex(b"<c ", before, cut)
    return xml[: tag + 5] + b" " * (cut - tag - 5) + xml[cut:], cut, "<c> is not closed"


def row_tag_cut_at_the_cut(xml):
    before, cut, _ = row_starts_around(xml)
    return xml[:before] + b'<row spans="1:9"'.ljust(cut - before) + xml[cut:], cut, "<row> is not closed"


def stretch_copied_over_the_cut(xml):
    # As a back-reference gone wrong leaves it: 2,000 bytes from further back
    # over the text around the cut.
    cut = row_starts_around(xml)[1]
    return xml[: cut - 1000] + xml[cut - 5000 : cut - 3000] + xml[cut + 1000 :], None, None


def with_room(xml, at, n):
    """`xml` with the last n bytes of the cell text before `at` taken out,
    and where they were taken: n bytes put in before `at` keep the text's
    length, and every byte from `at` on where it was."""
    t = xml.rindex(b"</t>", 0, at)
    return xml[: t - n] + xml[t:at], xml[at:]


def sheet_data_closed_before(which):
    # Every row from there on would be dropped.
    def damage(xml):
        at = row_starts_around(xml)[which]
        head, tail = with_room(xml, at, 12)
        return head + b"</sheetData>" + tail, at, "<row> after </sheetData>"
    return damage


def row_closed_after_its_first_cell(which):
    # The row's other cells would be no row's.
    def damage(xml):
        at = row_starts_around(xml)[which]
        k = xml.index(b"</c>", at) + 4
        t = xml.index(b"</t>", k)  # the next cell's text, 6 bytes shorter
        return xml[:k] + b"</row>" + xml[k : t - 6] + xml[t:], k + 6, "<c> outside a row"
    return damage


def byte_changed(offset, to, where, what):
    """The byte `offset` from the row start at the cut changed to `to`,
    refused at `where` from it."""
    def damage(xml):
        at = row_starts_around(xml)[1]
        return xml[: at + offset] + to + xml[at + offset + 1 :], at + where, what
    return damage


def text_before_the_cut(xml):
    at = row_starts_around(xml)[1]
    head, tail = with_room(xml, at, 1)
    return head + b"x" + tail, at - 1, "text outside a row"


def value_running_on_at_the_cut(xml):
    k = xml.index(b'<c t="inlineStr">', row_starts_around(xml)[1])
    return xml[:k] + b'<c t="inline"Str>' + xml[k + 17 :], k + 13, "<c> has a malformed attribute"


CUT_DAMAGE = {
    "a cell left open over the row start before the cut": last_cell_left_open(0),
    "a cell left open over the row start at the cut": last_cell_left_open(1),
    "a cell left open over the row start after the cut": last_cell_left_open(2),
    "a cell's start tag cut off at the cut": cell_tag_cut_at_the_cut,
    "a row's start tag cut off at the cut": row_tag_cut_at_the_cut,
    "a stretch copied over the text around the cut": stretch_copied_over_the_cut,
    # Markup that, read on, would drop or move values, at the cut and around it.
    "</sheetData> before the row start before the cut": sheet_data_closed_before(0),
    "</sheetData> before the row start at the cut": sheet_data_closed_before(1),
    "</sheetData> before the row start after the cut": sheet_data_closed_before(2),
    "a row closed after its first cell before the cut": row_closed_after_its_first_cell(0),
    "a row closed after its first cell at the cut": row_closed_after_its_first_cell(1),
    "a row closed after its first cell after the cut": row_closed_after_its_first_cell(2),
    # "...</c></row><row><c><v>": the row before the cut ends, the one at it
    # begins.
    "a cell's end tag without its '>' just before the cut": byte_changed(-7, b" ", -10, "</c is not closed by '>'"),
    "a row's end tag without its '>' just before the cut": byte_changed(-1, b" ", -6, "</row is not closed by '>'"),
    "a cell's start tag without its '>' at the cut": byte_changed(7, b" ", 8, "<c> is not closed"),
    "text just before the cut": text_before_the_cut,
    "a value running into the next attribute at the cut": value_running_on_at_the_cut,
}


@pytest.mark.parametrize("case", CUT_DAMAGE)
def test_damage_at_a_cut_reads_alike_on_every_path_and_in_read_excel(entry, tmp_path, case):
    xml, at, what = CUT_DAMAGE[case](entry.xml)
    assert len(xml) == len(entry.xml)
    # The damaged text is listed with its own size and CRC-32: only the scan
    # can tell it apart.
    target = rewritten(entry.path, tmp_path / "damaged.xlsx", payload=deflate(xml), size=len(xml), crc=zlib.crc32(xml))
    got = assert_reads_agree(target, case)
    assert read_in_child(target, 1).same_as(got), case
    if at is not None:
        assert (got.error, got.message) == (
            "ArrowError", f"movir error: format error: {SHEET} is broken at byte {at} ({what})"), case
    try:
        movir.read_excel(str(target)).load_sheet(0).to_arrow()
    except movir.MovirError as e:
        reading = str(e)
    else:
        reading = None
    if got.outcome == "error" and " is broken at byte " in got.message:
        assert reading is not None and got.message.removeprefix("movir error: ") in reading, case
    else:
        assert reading is None or " is broken at byte " not in reading, case


@pytest.fixture(scope="module")
def fixed_code_streams(tmp_path_factory):
    """A sheet of twelve number and eight short-text columns, 220,000 rows,
    written by write_excel_turbo, and its text cut to 118,943,678 bytes and
    compressed as two fixed-code streams back to back, split 78,943,678
    bytes in: there the helper of the chunk where the first stream ends
    begins well past that end, and the read on several cores must stop at
    the end on its way to the helper (it once crashed there). The package,
    the text, the split and the payload (past 32 MiB)."""
    np = pytest.importorskip("numpy")
    pa = pytest.importorskip("pyarrow")
    n = 220_000
    rng = np.random.default_rng(12345)
    cols = {f"d{j}": rng.random(n) * 10.0 ** rng.integers(-3, 6) for j in range(12)}
    alpha = np.frombuffer(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", dtype=np.uint8)
    for j in range(8):
        raw, lens = alpha[rng.integers(0, len(alpha), size=(n, 6))], rng.integers(2, 7, size=n)
        cols[f"s{j}"] = [bytes(r[:m]).decode() for r, m in zip(raw, lens)]
    table = pa.table(cols)
    path = tmp_path_factory.mktemp("written") / "written.xlsx"
    path.write_bytes(movir.write_excel_turbo_bytes([{"name": "S", "rows": [table.column_names], "columns": table}]))
    with zipfile.ZipFile(path) as zf:
        text = zf.read(SHEET)[:118_943_678]
    split = 78_943_678
    payload = deflate(text[:split], 6, zlib.Z_FIXED) + deflate(text[split:], 6, zlib.Z_FIXED)
    assert len(payload) > 32 << 20
    return path, text, split, payload


@pytest.mark.parametrize("listed", ["the first", "both"])
def test_fixed_code_streams_back_to_back_read_alike(fixed_code_streams, tmp_path, listed):
    path, text, split, payload = fixed_code_streams
    listed_text = text[:split] if listed == "the first" else text
    target = rewritten(path, tmp_path / "two.xlsx", payload=payload, size=len(listed_text),
                       crc=zlib.crc32(listed_text))
    assert_reads_agree(target, f"two fixed-code streams listed as {listed}")
