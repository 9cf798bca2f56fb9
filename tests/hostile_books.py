"""Small .xlsx files that inflate into very large parts, written with
Python's zipfile piece by piece so that building one never holds its parts
in memory. Shared by the tests (small sizes) and benchmarks/bench_hostile.py
(the sizes that hurt).

Every builder writes `path` and returns it; the parts are Deflate-compressed
at level 9, so that a part of repeated markup shrinks about a thousandfold.
"""

from __future__ import annotations

import zipfile
from typing import Iterable, Iterator

NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
XML_HEAD = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
CT = "application/vnd.openxmlformats-officedocument.spreadsheetml."

CHUNK = 16 << 20  # bytes handed to the compressor at a time


def _fixed_parts(with_strings: bool) -> dict[str, bytes]:
    overrides = [
        f'<Override PartName="/xl/workbook.xml" ContentType="{CT}sheet.main+xml"/>',
        f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{CT}worksheet+xml"/>',
    ]
    rels = [f'<Relationship Id="rId1" Type="{REL_TYPE}worksheet" Target="worksheets/sheet1.xml"/>']
    if with_strings:
        overrides.append(f'<Override PartName="/xl/sharedStrings.xml" ContentType="{CT}sharedStrings+xml"/>')
        rels.append(f'<Relationship Id="rId2" Type="{REL_TYPE}sharedStrings" Target="sharedStrings.xml"/>')
    return {
        "[Content_Types].xml": XML_HEAD + (
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>' + "".join(overrides) + "</Types>"
        ).encode(),
        "_rels/.rels": XML_HEAD + (
            f'<Relationships xmlns="{NS_PKG_REL}"><Relationship Id="rId1" Type="{REL_TYPE}officeDocument" '
            'Target="xl/workbook.xml"/></Relationships>'
        ).encode(),
        "xl/workbook.xml": XML_HEAD + (
            f'<workbook xmlns="{NS_MAIN}" xmlns:r="{NS_REL}"><sheets>'
            '<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>'
        ).encode(),
        "xl/_rels/workbook.xml.rels": XML_HEAD + (
            f'<Relationships xmlns="{NS_PKG_REL}">' + "".join(rels) + "</Relationships>"
        ).encode(),
    }


def _repeat(unit: bytes, count: int) -> Iterator[bytes]:
    """`unit` written `count` times, in pieces of about CHUNK bytes."""
    per = max(1, CHUNK // max(1, len(unit)))
    block = unit * per
    while count >= per:
        yield block
        count -= per
    if count:
        yield unit * count


def write_book(path, sheet_data: Iterable[bytes], shared_strings: Iterable[bytes] | None = None):
    """A one-sheet package: `sheet_data` is the inner text of <sheetData>,
    `shared_strings` (when given) the inner text of <sst>."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as zf:
        for name, data in _fixed_parts(shared_strings is not None).items():
            zf.writestr(name, data)
        with zf.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as out:
            out.write(XML_HEAD + f'<worksheet xmlns="{NS_MAIN}" xmlns:r="{NS_REL}"><sheetData>'.encode())
            for piece in sheet_data:
                out.write(piece)
            out.write(b"</sheetData></worksheet>")
        if shared_strings is not None:
            with zf.open("xl/sharedStrings.xml", "w", force_zip64=True) as out:
                out.write(XML_HEAD + f'<sst xmlns="{NS_MAIN}">'.encode())
                for piece in shared_strings:
                    out.write(piece)
                out.write(b"</sst>")
    return path


def one_long_string(length: int) -> Iterator[bytes]:
    """The inner text of <sst> holding one string of `length` letters a."""
    yield b"<si><t>"
    yield from _repeat(b"a", length)
    yield b"</t></si>"


def string_references(path, string_length: int, rows: int, cols: int):
    """rows x cols cells (no cell references written), every one of them the
    shared string 0, which is `string_length` letters long."""
    row = b"<row>" + b'<c t="s"><v>0</v></c>' * cols + b"</row>"
    return write_book(path, _repeat(row, rows), one_long_string(string_length))


def mixed_references(path, string_length: int, rows: int, cols: int):
    """string_references with one more row of numbers, so that no column is
    text alone: a reader cannot keep it as keys into one dictionary."""
    row = b"<row>" + b'<c t="s"><v>0</v></c>' * cols + b"</row>"
    numbers = b"<row>" + b"<c><v>1</v></c>" * cols + b"</row>"
    return write_book(path, [*_repeat(row, rows), numbers], one_long_string(string_length))


def long_shared_string(path, length: int):
    """One cell, A1, showing a shared string of `length` letters."""
    return write_book(path, [b'<row r="1"><c r="A1" t="s"><v>0</v></c></row>'], one_long_string(length))


def empty_cells(path, rows: int, cols: int = 16384):
    """rows x cols empty cell elements <c/>, no references: markup without values."""
    row = b"<row>" + b"<c/>" * cols + b"</row>"
    return write_book(path, _repeat(row, rows))


def far_corners(path):
    """Two numbers: 1 in A1 and 2 in XFD1048576, the last cell of a sheet."""
    return write_book(path, [b'<row r="1"><c r="A1"><v>1</v></c></row>',
                             b'<row r="1048576"><c r="XFD1048576"><v>2</v></c></row>'])


def first_and_last_columns(path, rows: int):
    """`rows` rows, each holding its row number in column A and in column XFD."""

    def body() -> Iterator[bytes]:
        batch = []
        for r in range(1, rows + 1):
            batch.append(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="XFD{r}"><v>{r}</v></c></row>')
            if len(batch) == 65536:
                yield "".join(batch).encode()
                batch = []
        if batch:
            yield "".join(batch).encode()

    return write_book(path, body())
