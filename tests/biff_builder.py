"""A small writer of BIFF8 workbook streams for tests, used with build_cfb.

Records are built by hand from their published layouts; `workbook_stream`
lays out the globals, computes each sheet's substream offset and returns the
stream's bytes. Nothing here reads a file.
"""

from __future__ import annotations

import struct

BOF, EOF, CONTINUE = 0x0809, 0x000A, 0x003C
WORKBOOK, WORKSHEET, CHART = 0x0005, 0x0010, 0x0020


def rec(rtype: int, body: bytes) -> bytes:
    return struct.pack("<HH", rtype, len(body)) + body


def bof(dt: int, version: int = 0x0600) -> bytes:
    return rec(BOF, struct.pack("<HHHHII", version, dt, 0x0DBB, 0x07CC, 0, 0x0206))


def chars(text: str, wide: bool | None = None) -> tuple[int, bytes]:
    """(flags byte, character bytes): 8-bit when every character allows it."""
    if wide is None:
        wide = any(ord(c) > 0xFF for c in text)
    return (1, text.encode("utf-16-le")) if wide else (0, text.encode("latin-1"))


def xl_string(text: str, short: bool = False, wide: bool | None = None) -> bytes:
    flags, raw = chars(text, wide)
    count = len(raw) // (2 if flags else 1)
    return (struct.pack("<B", count) if short else struct.pack("<H", count)) + bytes([flags]) + raw


def boundsheet(offset: int, name: str, state: int = 0, kind: int = 0) -> bytes:
    return rec(0x0085, struct.pack("<IBB", offset, state, kind) + xl_string(name, short=True))


def number(row, col, value, xf=0):
    return rec(0x0203, struct.pack("<HHHd", row, col, xf, value))


def rk(row, col, raw, xf=0):
    return rec(0x027E, struct.pack("<HHHI", row, col, xf, raw))


def mulrk(row, col, raws, xf=0):
    body = struct.pack("<HH", row, col) + b"".join(struct.pack("<HI", xf, r) for r in raws)
    return rec(0x00BD, body + struct.pack("<H", col + len(raws) - 1))


def label(row, col, text, xf=0, wide=None):
    return rec(0x0204, struct.pack("<HHH", row, col, xf) + xl_string(text, wide=wide))


def labelsst(row, col, index, xf=0):
    return rec(0x00FD, struct.pack("<HHHI", row, col, xf, index))


def boolerr(row, col, value, is_error, xf=0):
    return rec(0x0205, struct.pack("<HHHBB", row, col, xf, value, 1 if is_error else 0))


def blank(row, col, xf=0):
    return rec(0x0201, struct.pack("<HHH", row, col, xf))


def mulblank(row, col, count, xf=0):
    return rec(0x00BE, struct.pack("<HH", row, col) + struct.pack("<H", xf) * count + struct.pack("<H", col + count - 1))


def dimensions(first_row, last_row_plus, first_col, last_col_plus):
    return rec(0x0200, struct.pack("<IIHHH", first_row, last_row_plus, first_col, last_col_plus, 0))


def formula(row, col, result: bytes, xf=0):
    """`result`: 8 bytes, a double or a tagged non-number value."""
    tokens = b"\x1e\x01\x00"  # the constant 1; readers take the cached result
    return rec(0x0006, struct.pack("<HHH", row, col, xf) + result + struct.pack("<HI", 0, 0)
               + struct.pack("<H", len(tokens)) + tokens)


def formula_number(value: float) -> bytes:
    return struct.pack("<d", value)


def formula_tagged(kind: int, value: int = 0) -> bytes:
    """0 text in a following STRING record, 1 boolean, 2 error, 3 empty text."""
    return struct.pack("<BBBBHH", kind, 0, value, 0, 0, 0xFFFF)


def string_record(text: str, wide=None):
    return rec(0x0207, xl_string(text, wide=wide))


def xf(fmt: int) -> bytes:
    return rec(0x00E0, struct.pack("<HHHBBBBIIH", 0, fmt, 0xFFF5, 0x20, 0, 0, 0, 0, 0, 0x20C0))


def cell_xf(fmt: int) -> bytes:
    """A cell's XF (not a style's) whose own number format applies, as
    spreadsheet applications read it: parent style 0, the number-format
    attribute flagged as set here."""
    return rec(0x00E0, struct.pack("<HHHBBBBIIH", 0, fmt, 0x0001, 0x20, 0, 0, 0x04, 0, 0, 0x20C0))


def format_record(index: int, code: str) -> bytes:
    return rec(0x041E, struct.pack("<H", index) + xl_string(code))


def sst(strings: list[bytes]) -> bytes:
    """One SST record of already encoded strings (see sst_string)."""
    return rec(0x00FC, struct.pack("<II", len(strings), len(strings)) + b"".join(strings))


def sst_string(text: str, wide=None, runs: int = 0, phonetic: bytes = b"") -> bytes:
    flags, raw = chars(text, wide)
    count = len(raw) // (2 if flags else 1)
    flags |= (0x08 if runs else 0) | (0x04 if phonetic else 0)
    head = struct.pack("<HB", count, flags)
    if runs:
        head += struct.pack("<H", runs)
    if phonetic:
        head += struct.pack("<I", len(phonetic))
    return head + raw + b"\x01\x00\x00\x00" * runs + phonetic


def supbook_self(sheets: int) -> bytes:
    return rec(0x01AE, struct.pack("<HH", sheets, 0x0401))


def externsheet(entries) -> bytes:
    return rec(0x0017, struct.pack("<H", len(entries)) + b"".join(struct.pack("<Hhh", *e) for e in entries))


def name(text: str, tokens: bytes, scope: int = 0, builtin: int | None = None) -> bytes:
    if builtin is not None:
        flags, raw, count = 0x0020, bytes([builtin]), 1
    else:
        flags, raw = 0, text.encode("latin-1")
        count = len(raw)
    return rec(0x0018, struct.pack("<HBBHHHBBBB", flags, 0, count, len(tokens), 0, scope, 0, 0, 0, 0)
               + b"\x00" + raw + tokens)


def workbook_stream(sheets, globals_records=b"", date1904=False, version=0x0600) -> bytes:
    """sheets: list of (name, cell records bytes, state, kind); kind 0 worksheet,
    2 chart. Returns the whole workbook stream."""
    head = bof(WORKBOOK, version) + (rec(0x0022, struct.pack("<H", 1)) if date1904 else b"")
    sheet_recs_len = sum(len(boundsheet(0, s[0])) for s in sheets)
    offset = len(head) + len(globals_records) + sheet_recs_len + 4  # + EOF
    entries, bodies = [], []
    for sheet_name, cells, state, kind in sheets:
        body = bof(CHART if kind == 2 else WORKSHEET) + cells + rec(EOF, b"")
        entries.append(boundsheet(offset, sheet_name, state, kind))
        bodies.append(body)
        offset += len(body)
    return head + globals_records + b"".join(entries) + rec(EOF, b"") + b"".join(bodies)
