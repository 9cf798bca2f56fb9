"""Large worksheets, which the load inflates and scans piece by piece: values
against openpyxl's reading (rows out of order too, on one, two and eight
threads), the same table from a stored and a deflated entry, today's inflate
errors, and bounded memory for a sheet of blanks."""

from __future__ import annotations

import json
import os
import re
import struct
import subprocess
import sys
import zipfile
import zlib

import pytest

from conftest import package_parts
from sheet_entry_reads import PARTS
import movir
from movir import _movir
from test_turbo_scan import load_with_threads

openpyxl = pytest.importorskip("openpyxl")

ROWS = 60_000  # about 10 MB of sheet text: above the size streamed


def build_large(wb):
    ws = wb.add_worksheet("big")
    ws.write_row(0, 0, ["n", "word", "long", "f", "sparse"])
    for r in range(1, ROWS + 1):
        ws.write_number(r, 0, r * 0.25)
        ws.write_string(r, 1, f"w{r % 97}")
        if r % 1000 == 0:
            ws.write_string(r, 2, "L" * 3000 + str(r))  # rows far longer than the rest
        ws.write_formula(r, 3, f"=A{r + 1}*2", None, r * 0.5)
        if r % 7 == 0:
            ws.write_number(r, 4, r)
        if r % 5000 == 0:
            ws.set_row(r, 30)


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    path = tmp_path_factory.mktemp("stream") / "large.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    build_large(wb)
    wb.close()
    with zipfile.ZipFile(path) as zf:
        assert zf.getinfo("xl/worksheets/sheet1.xml").file_size > 8 << 20
    return path


def repack(src, dst, compression):
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", compression) as zout:
        for info in zin.infolist():
            zout.writestr(info.filename, zin.read(info.filename))
    return dst


def columns_of(path):
    return _movir.read_excel_turbo(str(path)).load_sheet(0, features=["formulas"]).to_arrow().to_pydict()


def test_values_match_openpyxl(large):
    got = columns_of(large)
    rows = list(openpyxl.load_workbook(large, read_only=True).active.iter_rows(values_only=True))
    header, rows = rows[0], rows[1:]
    assert list(got) == list(header)
    assert got["n"] == [r[0] for r in rows]
    assert got["word"] == [r[1] for r in rows]
    assert got["long"] == [r[2] for r in rows]
    assert got["sparse"] == [None if r[4] is None else float(r[4]) for r in rows]
    # openpyxl reads the formula text; the cached value is the one written.
    assert got["f"] == [r * 0.5 for r in range(1, ROWS + 1)]


def test_stored_and_deflated_entries_load_the_same(large, tmp_path):
    stored = repack(large, tmp_path / "stored.xlsx", zipfile.ZIP_STORED)
    deflated = repack(large, tmp_path / "deflated.xlsx", zipfile.ZIP_DEFLATED)
    want = columns_of(large)
    assert columns_of(stored) == want
    assert columns_of(deflated) == want
    sheet = _movir.read_excel_turbo(str(stored)).load_sheet(0, features="all")
    assert sheet.nrows == ROWS


def sheet_payload_offset(path):
    raw = path.read_bytes()
    with zipfile.ZipFile(path) as zf:
        info = zf.getinfo("xl/worksheets/sheet1.xml")
    at = info.header_offset
    name_len, extra_len = struct.unpack("<HH", raw[at + 26 : at + 30])
    return bytearray(raw), at + 30 + name_len + extra_len, info.compress_size


@pytest.mark.parametrize("where", ["start", "middle", "truncated"])
def test_damaged_large_entry_reports_the_inflate_error(large, tmp_path, where):
    raw, start, size = sheet_payload_offset(large)
    if where == "start":
        raw[start : start + 4] = b"\xff\xff\xff\xff"
    elif where == "middle":
        # Damage past the first pieces that an independent inflater rejects
        # (not every damaged byte leaves invalid Deflate data).
        payload = bytes(raw[start : start + size])
        before = zlib.decompressobj(-15)
        before.decompress(payload[: size // 2])
        for at in range(size // 2, size - 1):
            damaged = bytes([payload[at] ^ 0xFF, payload[at + 1] ^ 0xA5]) + payload[at + 2 : at + 4096]
            try:  # an error in a prefix is an error of the whole stream
                before.copy().decompress(damaged)
            except zlib.error:
                raw[start + at : start + at + 2] = damaged[:2]
                break
            before.decompress(payload[at : at + 1])
        else:
            pytest.fail("no detectable damage found")
    else:
        raw[start + size // 2 : start + size] = b"\x00" * (size - size // 2)
    path = tmp_path / "damaged.xlsx"
    path.write_bytes(bytes(raw))
    with pytest.raises(_movir.ArrowError, match=r"^movir error: inflate error: (BadData|InsufficientSpace)$"):
        _movir.read_excel_turbo(str(path)).load_sheet(0)


_PEAK = """
import resource, sys
from movir import _movir
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
sheet = _movir.read_excel_turbo(sys.argv[1]).load_sheet(0)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(sheet.nrows, sheet.ncols, (after - before) // 1024)
"""


def test_sheet_of_blanks_loads_in_bounded_memory(tmp_path):
    # 400 MB of blanks inside <sheetData>, a few hundred KB zipped: read
    # whole, the text alone would take 400 MB.
    blanks = 400 << 20
    head = (b'<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            b"<sheetData>")
    tail = b'</sheetData><mergeCells count="1"><mergeCell ref="A1:B2"/></mergeCells></worksheet>'
    path = tmp_path / "blanks.xlsx"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as zf:
        for name, data in PARTS.items():
            zf.writestr(name, data)
        with zf.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(head)
            chunk = b" " * (4 << 20)
            for _ in range(blanks // len(chunk)):
                f.write(chunk)
            f.write(tail)
    assert path.stat().st_size < 2 << 20
    out = subprocess.run([sys.executable, "-c", _PEAK, str(path)], check=True, capture_output=True, text=True)
    nrows, ncols, grown_mb = (int(x) for x in out.stdout.split())
    assert (nrows, ncols) == (0, 0)
    assert grown_mb < 150
    # The text after the cell data is still read.
    assert _movir.read_excel_turbo(str(path)).load_sheet(0, features=["merges"]).merges() == ["A1:B2"]


# A final dynamic-Huffman block writing "AA" whose literal/length code is
# incomplete (only 'A' and end-of-block, each with a 2-bit code): corrupt
# Deflate, which strict inflaters refuse, and which its valid twin with 1-bit
# codes shows to be otherwise well formed.
INCOMPLETE_CODE_BLOCK = bytes.fromhex("05c0210900000080806dfe3f2520")
COMPLETE_CODE_BLOCK = bytes.fromhex("05c0210900000000a06dfe3f2504")


def with_raw_sheet(src, dst, payload, size, crc):
    """`src` with its sheet entry replaced by Deflate bytes of our own."""
    name = "xl/worksheets/sheet1.xml"
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            if info.filename == name:
                zout.writestr(zipfile.ZipInfo(name), b"\0" * len(payload), zipfile.ZIP_STORED)
            else:
                zout.writestr(info.filename, zin.read(info.filename))
    raw = bytearray(dst.read_bytes())
    method, sums = struct.pack("<H", 8), struct.pack("<III", crc, len(payload), size)
    with zipfile.ZipFile(dst) as z:
        local = z.getinfo(name).header_offset
    raw[local + 8 : local + 10], raw[local + 14 : local + 26] = method, sums
    start = local + 30 + sum(struct.unpack("<HH", raw[local + 26 : local + 30]))
    raw[start : start + len(payload)] = payload
    eocd = raw.rfind(b"PK\x05\x06")
    count, central = struct.unpack("<H4xI", raw[eocd + 10 : eocd + 20])
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack("<HHH", raw[central + 28 : central + 34])
        if raw[central + 46 : central + 46 + name_len] == name.encode():
            raw[central + 10 : central + 12], raw[central + 16 : central + 28] = method, sums
        central += 46 + name_len + extra_len + comment_len
    dst.write_bytes(bytes(raw))
    return dst


@pytest.mark.parametrize("damaged", [False, True])
def test_malformed_final_block_is_refused_like_the_whole_read(large, tmp_path, damaged):
    assert zlib.decompressobj(-15).decompress(COMPLETE_CODE_BLOCK) == b"AA"
    with pytest.raises(zlib.error):
        zlib.decompressobj(-15).decompress(INCOMPLETE_CODE_BLOCK)
    with zipfile.ZipFile(large) as z:
        text = z.read("xl/worksheets/sheet1.xml")
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    if damaged:
        # The entry lists the CRC of its true text, whose last two bytes the
        # damaged block stood for.
        payload = c.compress(text[:-2]) + c.flush(zlib.Z_SYNC_FLUSH) + INCOMPLETE_CODE_BLOCK
    else:
        payload = c.compress(text) + c.flush()
    path = with_raw_sheet(large, tmp_path / "raw.xlsx", payload, len(text), zlib.crc32(text))
    if damaged:
        with pytest.raises(_movir.ArrowError, match=r"^movir error: inflate error: BadData$"):
            _movir.read_excel_turbo(str(path)).load_sheet(0)
    else:
        assert columns_of(path) == columns_of(large)


# A sheet entry above the size inflated on several cores (32 MiB of Deflate
# stored blocks), its rows and cells out of order here and there: a cell
# named again at the end of its row, a row going back with rows without r
# after it, one row number twice far apart, and a stretch of rows each given
# twice, long enough to hold the ends of pieces read as the text inflates.
BIG_ROWS = 40_000
FILL = "x" * 400  # long texts: few cells, much text


def big_row(r, k, tail=""):
    at = (lambda col: f' r="{col}{r}"') if r else (lambda col: "")
    return ((f'<row r="{r}">' if r else "<row>") + f'<c{at("A")}><v>{k}.5</v></c>'
            f'<c{at("B")} t="inlineStr"><is><t>{FILL}{k}</t></is></c>'
            f'<c{at("C")} t="inlineStr"><is><t>{k % 13}{FILL}</t></is></c>' + tail + "</row>")


BIG_HEADER = ('<row r="1"><c r="A1" t="inlineStr"><is><t>n</t></is></c><c r="B1" t="inlineStr"><is><t>b</t></is>'
              '</c><c r="C1" t="inlineStr"><is><t>c</t></is></c></row>')


def sheet_of(rows):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<worksheet xmlns="http://schemas.openxmlformats.org/'
            f'spreadsheetml/2006/main"><sheetData>{"".join(rows)}</sheetData></worksheet>').encode()


def write_big_book(path, sheet):
    """A workbook of the one worksheet part `sheet`, stored in an entry above
    the size inflated on several cores."""
    parts = package_parts({"S": "<row/>"})
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=0) as zf:
        for name, data in parts.items():
            zf.writestr(name, sheet if name == "xl/worksheets/sheet1.xml" else data)
    with zipfile.ZipFile(path) as zf:
        assert zf.getinfo("xl/worksheets/sheet1.xml").compress_size > 32 << 20
    return path


def big_sheet():
    twice = range(3 * BIG_ROWS // 4, 3 * BIG_ROWS // 4 + 3000)
    rows = [BIG_HEADER]
    for r in range(2, BIG_ROWS + 2):
        rows.append(big_row(r, r, '<c r="A{0}"><v>-{0}</v></c>'.format(r) if r == BIG_ROWS // 3 else ""))
        if r == BIG_ROWS // 2:
            rows += [big_row(r - 150, -r), big_row(None, -r - 1), big_row(None, -r - 2)]
        if r == 4 * BIG_ROWS // 5:
            rows.append(big_row(BIG_ROWS // 5, -r))
        if r in twice:
            rows.append(big_row(r, 10 * r))
    return sheet_of(rows)


@pytest.fixture(scope="module")
def big_out_of_order(tmp_path_factory):
    path = tmp_path_factory.mktemp("big_out_of_order") / "big.xlsx"
    write_big_book(path, big_sheet())
    ws = openpyxl.load_workbook(path, data_only=True).active
    rows = list(ws.iter_rows(values_only=True))
    expected = {"names": list(rows[0]), "columns": [[None if r[c] is None else float(r[c]) if c == 0 else r[c]
                                                     for r in rows[1:]] for c in range(3)]}
    return path, expected


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_large_sheet_out_of_order_reads_as_openpyxl_places_it(big_out_of_order, threads):
    # On one or two threads the entry is inflated as one stream; on eight on
    # several cores. Either way it is scanned in pieces as it inflates.
    path, expected = big_out_of_order
    (got,) = load_with_threads([path], threads)
    assert got["names"] == expected["names"]
    assert got["columns"] == expected["columns"]


@pytest.fixture(scope="module")
def big_reversed(tmp_path_factory):
    """A sheet entry above the size inflated on several cores whose rows are
    stored last to first, the header row (row 1) at the end."""
    path = tmp_path_factory.mktemp("big_reversed") / "reversed.xlsx"
    rows = [big_row(r, r) for r in range(BIG_ROWS + 1, 1, -1)]
    rows.append(BIG_HEADER)
    return write_big_book(path, sheet_of(rows))


@pytest.mark.parametrize("threads", [2, 8])
def test_large_sheet_stored_last_row_first_reads_top_down(big_reversed, threads):
    # Two threads inflate the entry as one stream, eight on several cores.
    # Row r holds r.5, the fill after r, and r mod 13 before the fill.
    (got,) = load_with_threads([big_reversed], threads)
    data = range(2, BIG_ROWS + 2)
    assert got["names"] == ["n", "b", "c"]
    assert got["columns"] == [[r + 0.5 for r in data], [f"{FILL}{r}" for r in data], [f"{r % 13}{FILL}" for r in data]]


@pytest.fixture(scope="module")
def big_renumbered(tmp_path_factory):
    """A sheet entry above the size inflated on several cores whose row
    elements are all numbered one past their cells' references (the header
    row's cells in the element numbered 2), as openpyxl reads it."""
    path = tmp_path_factory.mktemp("big_renumbered") / "renumbered.xlsx"
    rows = [BIG_HEADER] + [big_row(r, r) for r in range(2, BIG_ROWS + 2)]
    rows = [row.replace(f'<row r="{r}">', f'<row r="{r + 1}">', 1) for r, row in enumerate(rows, start=1)]
    write_big_book(path, sheet_of(rows))
    # Not read-only: openpyxl's read-only rows follow the row elements.
    ws = openpyxl.load_workbook(path).active
    grid = [list(r) for r in ws.iter_rows(values_only=True)]
    return path, {"names": grid[0], "columns": [[None if r[c] is None else float(r[c]) if c == 0 else r[c]
                                                 for r in grid[1:]] for c in range(3)]}


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_large_sheet_renumbered_reads_as_openpyxl_places_its_cells(big_renumbered, threads):
    # One thread and two read the entry as one stream, eight on several cores.
    path, expected = big_renumbered
    assert len(expected["columns"][0]) == BIG_ROWS
    (got,) = load_with_threads([path], threads)
    assert got["names"] == expected["names"]
    assert got["columns"] == expected["columns"]


def test_large_sheet_renumbered_reads_alike_in_read_excel(big_renumbered):
    path, expected = big_renumbered
    got = movir.read_excel(str(path)).load_sheet(0).to_arrow().to_pydict()
    assert list(got) == expected["names"]
    assert [float(v) for v in got["n"]] == expected["columns"][0]
    assert got["b"] == expected["columns"][1] and got["c"] == expected["columns"][2]


MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def respelled_big(spelling):
    """The big sheet with blanks in every tag, with rows and cells of its
    own namespace under prefixes (declared on the root and on rows; the
    first row among them, or not), or with copies of the cell data's tags in
    text set aside: a comment before it holding a copy of it, and its end tag
    in a comment between rows and in an instruction inside a text."""
    rows = [BIG_HEADER] + [big_row(r, r) for r in range(2, BIG_ROWS + 2)]
    if spelling == "text set aside":
        rows[BIG_ROWS // 2] += "<!-- </sheetData> -->"
        rows[BIG_ROWS * 3 // 4] = rows[BIG_ROWS * 3 // 4].replace(f"<t>{FILL}", f"<t>{FILL}<?x </sheetData>?>", 1)
        copy = '<!-- <sheetData><row r="1"><c r="A1"><v>9</v></c></row></sheetData> --><sheetData>'
        return sheet_of(rows).replace(b"<sheetData>", copy.encode(), 1)
    if spelling == "blanks":
        rows = [re.sub(r' (r|t)="', '\n\t\\1 = "', row).replace("</c>", "</c\n>").replace("</row>", "</row >")
                for row in rows]
        return sheet_of(rows)

    def prefixed(k, row):
        if k % 7 == 3 or (spelling == "first row prefixed" and k == 0):
            row = row.replace("<row", f'<y:row xmlns:y="{MAIN}"', 1).replace("</row>", "</y:row>")
        if k % 5 == 2:
            row = row.replace("<c", "<x:c").replace("</c>", "</x:c>").replace("<v>", "<x:v>").replace("</v>", "</x:v>")
        return row

    text = sheet_of([prefixed(k, row) for k, row in enumerate(rows)])
    return text.replace(b"<worksheet ", f'<worksheet xmlns:x="{MAIN}" '.encode(), 1)


@pytest.fixture(scope="module", params=["blanks", "prefixed", "first row prefixed", "text set aside"])
def big_respelled(request, tmp_path_factory):
    path = tmp_path_factory.mktemp("big_respelled") / "respelled.xlsx"
    return write_big_book(path, respelled_big(request.param))


@pytest.mark.parametrize("threads", [1, 8])
def test_large_sheet_in_other_spellings_reads_as_its_plain_spelling(big_respelled, threads):
    # One thread reads the entry as one stream, eight on several cores; a
    # first row under a prefix is read by the stream's first piece through
    # the tokenizer.
    (got,) = load_with_threads([big_respelled], threads)
    data = range(2, BIG_ROWS + 2)
    want = [[r + 0.5 for r in data], [f"{FILL}{r}" for r in data], [f"{r % 13}{FILL}" for r in data]]
    assert got["names"] == ["n", "b", "c"]
    assert got["columns"] == want
    if threads == 1:
        read = movir.read_excel(str(big_respelled)).load_sheet(0).to_arrow().to_pydict()
        assert read == {"n": want[0], "b": want[1], "c": want[2]}


_LOAD_FEATURES = """
import json, sys, movir
sheet = movir.read_excel_turbo(sys.argv[1]).load_sheet(0, features=["merges", "sheet_meta"])
print(json.dumps({"names": sheet.column_names, "rows": sheet.nrows, "merges": sheet.merges(),
                  "freeze": sheet.freeze_panes(), "widths": [c["width"] for c in sheet.column_dimensions()]}))
"""


@pytest.fixture(scope="module")
def big_prefixed(tmp_path_factory):
    """The big sheet written wholly under x: (as SDK-based producers write it),
    its head holding a frozen pane and a column width and its tail merged
    cells, all under the prefix too."""
    rows = [BIG_HEADER] + [big_row(r, r) for r in range(2, BIG_ROWS + 2)]
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<worksheet xmlns="{MAIN}"><sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" '
            'activePane="bottomLeft" state="frozen"/></sheetView></sheetViews><cols><col min="2" max="2" width="30" '
            f'customWidth="1"/></cols><sheetData>{"".join(rows)}</sheetData><mergeCells count="1">'
            '<mergeCell ref="D1:E2"/></mergeCells></worksheet>')
    text = text.replace(f'xmlns="{MAIN}"', f'xmlns:x="{MAIN}"', 1)
    text = re.sub(r"<(/?)([A-Za-z][\w.-]*)(?=[\s/>])", r"<\1x:\2", text)
    assert "<x:row" in text and "<x:mergeCell " in text and "<x:pane " in text
    return write_big_book(tmp_path_factory.mktemp("big_prefixed") / "prefixed.xlsx", text.encode())


@pytest.mark.parametrize("threads", [1, 8])
def test_large_sheet_under_a_prefix_is_read_in_place_with_its_head_and_tail(big_prefixed, threads):
    # Read as a stream, its cell data in place under the prefix; the head and
    # tail, spelled without it, give the features their readers search for.
    (values,) = load_with_threads([big_prefixed], threads)
    data = range(2, BIG_ROWS + 2)
    assert values["names"] == ["n", "b", "c"]
    assert values["columns"] == [[r + 0.5 for r in data], [f"{FILL}{r}" for r in data], [f"{r % 13}{FILL}" for r in data]]
    env = dict(os.environ, MOVIR_THREADS=str(threads))
    done = subprocess.run([sys.executable, "-c", _LOAD_FEATURES, str(big_prefixed)], env=env, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    assert got["rows"] == BIG_ROWS
    assert got["merges"] == ["D1:E2"]
    assert got["freeze"] == "A2"
    assert got["widths"] == [30.0]
