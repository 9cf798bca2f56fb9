""".xls files in the container and record layouts that real writers produce
beside the textbook one, built with cfb_builder and biff_builder. Shared by
tests/test_formats_xls_layouts.py and tests/tools/gen_xls_layouts.py, which
records what LibreOffice shows for each in tests/data/xls/layouts.json.

Each workbook carries the font and cell-format records and the DIMENSIONS
record of its sheets that LibreOffice needs to show every cell.
"""

from __future__ import annotations

import struct

import biff_builder as bb
from cfb_builder import build_cfb

FONTS = b"".join(bb.rec(0x0031, struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0)
                        + bb.xl_string("Arial", short=True)) for _ in range(5))
XFS = b"".join(bb.xf(0) for _ in range(21))
STRINGS = ["name", "value", "\u00e4pfel", "\u4e2d\u6587"]


def data_sheet(rows: int) -> bytes:
    """A header row of shared strings, then `rows` rows: a shared string, a
    number and a text cell of the sheet's own."""
    cells = bb.dimensions(0, rows + 1, 0, 3) + bb.labelsst(0, 0, 0) + bb.labelsst(0, 1, 1)
    for r in range(1, rows + 1):
        cells += bb.labelsst(r, 0, 2 + r % 2) + bb.number(r, 1, r * 1.5) + bb.label(r, 2, f"row {r}")
    return cells


def workbook(sheets, globals_records=b"") -> bytes:
    sst = bb.sst([bb.sst_string(s) for s in STRINGS])
    return bb.workbook_stream(sheets, FONTS + XFS + globals_records + sst)


def two_sheets() -> bytes:
    """Large enough (over 4,096 bytes) to live in regular sectors."""
    return workbook([("Data", data_sheet(120), 0, 0), ("More", data_sheet(4), 0, 0)])


def one_small_sheet() -> bytes:
    """Small enough to live in the mini stream."""
    return workbook([("Data", data_sheet(3), 0, 0)])


def continued_strings() -> bytes:
    """Texts that run on into CONTINUE records as writers other than Excel
    store them: an empty CONTINUE record between the pieces of a text, and
    records longer than the 8,224 bytes a record should hold."""
    text = "hello continued world"
    split = struct.pack("<HHH", 0, 0, 0) + struct.pack("<HB", len(text), 0) + text[:5].encode()
    cells = (bb.dimensions(0, 3, 0, 1) + bb.rec(0x0204, split) + bb.rec(bb.CONTINUE, b"")
             + bb.rec(bb.CONTINUE, b"\x00" + text[5:12].encode())
             + bb.rec(bb.CONTINUE, b"\x01" + text[12:].encode("utf-16-le"))
             + bb.label(1, 0, LONG) + bb.labelsst(2, 0, len(STRINGS)))
    sst = bb.sst([bb.sst_string(s) for s in STRINGS + [LONG]])  # one record over the limit
    return bb.workbook_stream([("Texts", cells, 0, 0)], FONTS + XFS + sst)


LONG = "".join(chr(0x61 + i % 26) for i in range(9000)) + "\u00e9nd"

ACCOUNTING_0 = '_("$"* #,##0_);_("$"* \\(#,##0\\);_("$"* "-"_);_(@_)'  # 50 characters
ACCOUNTING_2 = '_("$"* #,##0.00_);_("$"* \\(#,##0.00\\);_("$"* "-"??_);_(@_)'  # 58 characters


def format_texts_past_record() -> bytes:
    """FORMAT records whose text runs past the record, as an older writer
    stored them: format 42 states 51 characters and holds its 50, format 44
    states none and holds its 58 after the flags byte 0x3A; format 164 (a
    date) states 12 characters and holds 10; format 165 holds its index and
    one byte, not even the text's header. The cells use each, and a
    well-formed date format 166 beside them."""
    def fmt(index, stated, flags, text):
        return bb.rec(0x041E, struct.pack("<HHB", index, stated, flags) + text.encode("latin-1"))
    formats = (fmt(42, 51, 0, ACCOUNTING_0) + fmt(44, 0, 0x3A, ACCOUNTING_2) + fmt(164, 12, 0, "yyyy-mm-dd")
               + bb.rec(0x041E, struct.pack("<HB", 165, 3)) + bb.format_record(166, "yyyy-mm-dd"))
    xfs = XFS + b"".join(bb.cell_xf(f) for f in (42, 44, 164, 165, 166))  # cell formats 21 to 25
    cells = bb.dimensions(0, 4, 0, 6) + b"".join(bb.label(0, c, t) for c, t in enumerate(
        ["item", "fmt42", "fmt44", "fmt164", "fmt165", "fmt166"]))
    for r in range(1, 4):
        amounts = [r * 1234.5, -r * 99.25]  # under the accounting formats
        serials = [45000.0 + r] * 3  # under the date formats, the broken ones included
        cells += bb.label(r, 0, f"line {r}") + b"".join(
            bb.number(r, c, v, xf=20 + c) for c, v in enumerate(amounts + serials, start=1))
    sst = bb.sst([bb.sst_string(s) for s in STRINGS])
    return bb.workbook_stream([("Money", cells, 0, 0)], FONTS + formats + xfs + sst)


LAYOUTS = {
    # The directory in sector 0, before the sector allocation table.
    "directory_first": lambda: build_cfb([("Workbook", two_sheets())], first="directory"),
    # The root entry's stream (holding the small workbook stream), or the
    # mini FAT that chains it, in sector 0, as small files of some Java and
    # older writers have it.
    "mini_stream_first": lambda: build_cfb([("Workbook", one_small_sheet())], first="mini_stream"),
    "mini_fat_first": lambda: build_cfb([("Workbook", one_small_sheet())], first="mini_fat"),
    # A BIFF8 workbook in a stream named as Excel 5 named it.
    "stream_named_book": lambda: build_cfb([("Book", two_sheets())]),
    "stream_named_book_upper": lambda: build_cfb([("BOOK", two_sheets())]),
    # The workbook stream's directory entry states more bytes than the file has.
    "declared_past_end": lambda: build_cfb([("Workbook", two_sheets())],
                                           declared_sizes={"Workbook": len(two_sheets()) + 20000}),
    # The file ends with the stream's last byte: its last sector is short.
    "short_last_sector": lambda: build_cfb([("Workbook", two_sheets())], trim_tail=True),
    "short_last_mini_sector": lambda: build_cfb([("Workbook", one_small_sheet())], trim_tail=True),
    "continued_strings": lambda: build_cfb([("Workbook", continued_strings())]),
    "format_texts_past_record": lambda: build_cfb([("Workbook", format_texts_past_record())]),
}


# LibreOffice refuses a stream whose stated size runs past the end of the
# file; what it shows for the same workbook comes from this intact twin.
INTACT_TWINS = {"declared_past_end": lambda: build_cfb([("Workbook", two_sheets())])}


def cut_inside_first_sheet() -> bytes:
    """two_sheets() with the file cut in the middle of the first sheet's
    substream: the rest of the stream's sectors are gone."""
    whole = build_cfb([("Workbook", two_sheets())])
    return whole[: len(whole) - 4 * 512]
