"""Every reader holds the text it inflates against what the archive lists for
the entry: a CRC-32 other than the listed one is one format error naming the
part, "{part}: its data do not match the archive's checksum", and a length
other than the declared uncompressed size one naming the sizes, instead of a
changed value read as good. Python's zipfile refuses the same copies ("Bad
CRC-32"). Validation reports both under crc_mismatch; repair and the part
diff keep working from the stored CRC-32s.

The damaged copies are made from xlsxwriter workbooks and from the committed
.xlsb and .ods files by repacking them with zipfile and then writing the
original listing (CRC-32 and size) back over the one damaged entry."""

from __future__ import annotations

import os
import struct
import subprocess
import sys
import zipfile

import pytest

import movir
from movir import _movir
from conftest import package_parts, write_zip

xlsxwriter = pytest.importorskip("xlsxwriter")
openpyxl = pytest.importorskip("openpyxl")

DATA = os.path.join(os.path.dirname(__file__), "data", "readers")
SHEET = "xl/worksheets/sheet1.xml"
SST = "xl/sharedStrings.xml"


def mismatch(part):
    return f"{part}: its data do not match the archive's checksum"


def disagreement(part, damage, size):
    """The error of a part whose text is `size` bytes long under each damage:
    a text longer than declared is stopped at the declared size."""
    if damage == "declared one byte long":
        return f"{part}: its data are {size} bytes long where the archive lists {size + 1}"
    if damage == "declared one byte short":
        return f"{part}: its data run past the {size - 1} bytes the archive lists"
    return mismatch(part)


def listed_size(path, part):
    with zipfile.ZipFile(path) as z:
        return z.getinfo(part).file_size


def forged(src, dst, part, change=None, size_delta=0):
    """A copy of `src` whose entry `part` holds `change(data)` (or its own
    data) while its local header and directory record keep the original
    CRC-32, and the original size plus `size_delta`."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w") as zout:
        listed = zin.getinfo(part)
        # Read before the write below gives the entry's record its new values.
        fields = struct.pack("<I", listed.CRC), struct.pack("<I", listed.file_size + size_delta)
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename == part and change is not None:
                data = change(data)
                assert data != zin.read(part)
            zout.writestr(info, data, compress_type=info.compress_type)
    raw = bytearray(open(dst, "rb").read())
    with zipfile.ZipFile(dst) as z:
        local = z.getinfo(part).header_offset
    raw[local + 14 : local + 18], raw[local + 22 : local + 26] = fields
    at = raw.find(b"PK\x01\x02")
    while at >= 0:
        name_len = struct.unpack_from("<H", raw, at + 28)[0]
        if raw[at + 46 : at + 46 + name_len] == part.encode():
            raw[at + 16 : at + 20], raw[at + 24 : at + 28] = fields
        at = raw.find(b"PK\x01\x02", at + 46)
    open(dst, "wb").write(bytes(raw))
    return dst


def replaced(old, new):
    """The first `old` of a part's bytes replaced by `new`, of its length."""
    def change(data):
        assert old in data and len(old) == len(new)
        return data.replace(old, new, 1)

    return change


# One change of the text under the old listing, and the text untouched under
# a size declared one byte off either way.
DAMAGE = {
    "a digit changed": lambda part, change: dict(change=change),
    "declared one byte long": lambda part, change: dict(size_delta=1),
    "declared one byte short": lambda part, change: dict(size_delta=-1),
}


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    path = tmp_path_factory.mktemp("crc") / "book.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, ["name", "value", "double"])
    for r, (name, value) in enumerate([("alpha", 10), ("beta", 25), ("gamma", 40)], start=1):
        ws.write_string(r, 0, name)
        ws.write_number(r, 1, value)
        ws.write_formula(r, 2, f"=B{r + 1}*2", None, value * 2)
    other = wb.add_worksheet("Other")
    other.write_number(0, 0, 7)
    wb.close()
    return path


# The damage of each part: a number of the sheet, a letter of a shared string.
CHANGES = {
    SHEET: replaced(b"<v>25</v>", b"<v>26</v>"),
    SST: replaced(b"<t>beta</t>", b"<t>bets</t>"),
}


def saved_after_an_edit(path):
    wb = movir.edit_excel(str(path))
    wb["Data"].set_cell(3, 3, 99)  # C3, 1-based
    out = path.with_name("saved.xlsx")
    wb.save(str(out))
    return out


# Each reader, and the class it raises for a damaged file.
READERS = {
    "turbo": (lambda p: _movir.read_excel_turbo(str(p)).load_sheet(0).to_arrow().to_pydict(), _movir.ArrowError),
    "read_excel": (lambda p: movir.read_excel(str(p)).load_sheet(0).to_arrow().to_pydict(), _movir.TabuloError),
    "editor item": (lambda p: movir.edit_excel(str(p))["Data"]["B3"], ValueError),
    "editor save": (saved_after_an_edit, _movir.ArrowError),
    "dependency_query": (lambda p: movir.dependency_query(str(p), [], "roots"), _movir.ArrowError),
}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("damage", DAMAGE)
@pytest.mark.parametrize("part", [SHEET, SST], ids=["sheet", "shared strings"])
def test_every_reader_refuses_text_that_disagrees_with_the_listing(book, tmp_path, part, damage, reader):
    path = forged(book, tmp_path / "damaged.xlsx", part, **DAMAGE[damage](part, CHANGES[part]))
    if damage == "a digit changed":
        with zipfile.ZipFile(path) as z, pytest.raises(zipfile.BadZipFile, match="Bad CRC-32"):
            z.read(part)
    read, raised = READERS[reader]
    if reader == "editor item" and part == SST:
        raised = _movir.ArrowError  # the editor reads the shared strings when it opens the file
    with pytest.raises(raised) as caught:
        read(path)
    assert f"format error: {disagreement(part, damage, listed_size(book, part))}" in str(caught.value)
    assert not (tmp_path / "saved.xlsx").exists()


def test_an_intact_repacked_copy_reads_as_openpyxl_reads_it(book, tmp_path):
    path = forged(book, tmp_path / "copy.xlsx", SHEET)
    ws = openpyxl.load_workbook(path)["Data"]
    columns = {ws.cell(1, c).value: [ws.cell(r, c).value for r in range(2, 5)] for c in (1, 2)}
    assert {k: v for k, v in READERS["turbo"][0](path).items() if k in columns} == columns
    assert {k: v for k, v in READERS["read_excel"][0](path).items() if k in columns} == columns
    assert READERS["editor item"][0](path) == ws["B3"].value == 25
    assert openpyxl.load_workbook(saved_after_an_edit(path))["Data"]["C3"].value == 99
    # The formula cells C2:C4 read only numbers: each is a root (sheet 1, 0-based cells).
    assert READERS["dependency_query"][0](path) == [(1, r, 2) for r in (1, 2, 3)]


@pytest.mark.parametrize("damage", DAMAGE)
def test_a_large_sheet_read_as_a_stream_refuses_text_that_disagrees(tmp_path, damage):
    # 8 MiB of text and more is inflated and scanned piece by piece; the
    # listing is held against the whole text at its end.
    rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}"><v>{r}.25</v></c></row>'
                   for r in range(2, 200_002))
    header = '<row r="1"><c r="A1" t="inlineStr"><is><t>n</t></is></c><c r="B1" t="inlineStr"><is><t>q</t></is></c></row>'
    path = write_zip(tmp_path / "large.xlsx", package_parts({"S": header + rows}))
    with zipfile.ZipFile(path) as z:
        assert z.getinfo(SHEET).file_size > 8 << 20
    got = READERS["turbo"][0](path)
    assert got == {"n": [float(r) for r in range(2, 200_002)], "q": [r + 0.25 for r in range(2, 200_002)]}
    change = replaced(b"<v>150000.25</v>", b"<v>150000.75</v>")
    damaged = forged(path, tmp_path / "damaged.xlsx", SHEET, **DAMAGE[damage](SHEET, change))
    expected = f"movir error: format error: {disagreement(SHEET, damage, listed_size(path, SHEET))}"
    with pytest.raises(_movir.ArrowError) as caught:
        READERS["turbo"][0](damaged)
    assert str(caught.value) == expected


# The other readers of the reading API: a changed value of a binary sheet
# (2.5 written as 3.5) and of an OpenDocument content part.
OTHER_FORMATS = [
    pytest.param("cells.xlsb", "xl/worksheets/sheet1.bin",
                 replaced(struct.pack("<d", 2.5), struct.pack("<d", 3.5)), id="xlsb"),
    pytest.param("source.ods", "content.xml",
                 replaced(b'office:value="123456789012"', b'office:value="123456789013"'), id="ods"),
]


@pytest.mark.parametrize("name, part, change", OTHER_FORMATS)
@pytest.mark.parametrize("damage", DAMAGE)
def test_xlsb_and_ods_readers_refuse_text_that_disagrees(tmp_path, name, part, change, damage):
    def read(path):
        return movir.read_excel(str(path)).load_sheet(0).to_arrow().to_pylist()

    src = os.path.join(DATA, name)
    ext = os.path.splitext(name)[1]
    assert read(forged(src, tmp_path / f"copy{ext}", part)) == read(src)
    path = forged(src, tmp_path / f"damaged{ext}", part, **DAMAGE[damage](part, change))
    with pytest.raises(_movir.TabuloError) as caught:
        read(path)
    assert f"format error: {disagreement(part, damage, listed_size(src, part))}" in str(caught.value)


def test_what_is_judged_from_the_stored_listing_keeps_working(book, tmp_path):
    damaged = forged(book, tmp_path / "damaged.xlsx", SHEET, change=CHANGES[SHEET])
    # Validation reports the entry; repair gives the copy the CRC-32 of its
    # data, so the repaired file reads the changed value.
    report = movir.validate_excel(str(damaged))
    assert [(f["code"], f["part"]) for f in report["findings"]] == [("crc_mismatch", SHEET)]
    repaired = tmp_path / "repaired.xlsx"
    result = movir.repair_excel(str(damaged), str(repaired))
    assert [(a["part"], a["code"]) for a in result["actions"]] == [(SHEET, "crc_mismatch")]
    assert openpyxl.load_workbook(repaired)["Data"]["B3"].value == 26
    # The part diff compares the stored CRC-32s, which the damage left alone.
    assert movir.diff_parts(str(book), str(damaged)) == movir.diff_parts(str(book), str(book))


@pytest.mark.parametrize("delta", [1, -1], ids=["declared one byte long", "declared one byte short"])
def test_validation_reports_a_wrong_declared_size_and_repair_mends_it(book, tmp_path, delta):
    # The data and their CRC-32 are right; only the size, in both headers, is off.
    size = listed_size(book, SHEET)
    damaged = forged(book, tmp_path / "damaged.xlsx", SHEET, size_delta=delta)
    report = movir.validate_excel(str(damaged))
    assert (report["valid"], report["errors"]) == (False, 1)
    assert [(f["code"], f["severity"], f["part"], f["message"]) for f in report["findings"]] == [
        ("crc_mismatch", "error", SHEET, f"size mismatch: declared {size + delta} bytes, actual {size} bytes")]
    repaired = tmp_path / "repaired.xlsx"
    result = movir.repair_excel(str(damaged), str(repaired))
    assert [(a["part"], a["code"], a["before"], a["after"]) for a in result["actions"]] == [
        (SHEET, "crc_mismatch", str(size + delta), str(size))]
    assert listed_size(repaired, SHEET) == size
    assert movir.validate_excel(str(repaired))["valid"]
    assert READERS["turbo"][0](repaired)["value"] == [10, 25, 40]


@pytest.mark.damaged_on_purpose("the part copied as stored keeps the wrong CRC-32 the test gave it")
def test_a_part_the_editor_only_copies_is_copied_as_stored(book, tmp_path):
    # The theme is neither read nor rewritten by an edit of cells (every
    # worksheet is: their cached formula values are dropped).
    other = "xl/theme/theme1.xml"
    damaged = forged(book, tmp_path / "damaged.xlsx", other, change=replaced(b"Office Theme", b"Office Thame"))
    saved = saved_after_an_edit(damaged)
    with zipfile.ZipFile(damaged) as a, zipfile.ZipFile(saved) as b:
        before, after = a.getinfo(other), b.getinfo(other)
        assert (after.CRC, after.file_size, after.compress_size) == (before.CRC, before.file_size, before.compress_size)
        assert b.read(SHEET).count(b'<c r="C3"><v>99.0</v></c>') == 1


_PEAK = """
import sys
from movir import _movir

def peak_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))

before = peak_kib()
try:
    _movir.read_excel_turbo(sys.argv[1]).load_sheet(0)
    print("loaded", peak_kib() - before)
except _movir.MovirError as exc:
    print(peak_kib() - before, exc)
"""


def test_a_declared_size_far_below_the_text_stops_the_inflate_early(tmp_path):
    # Random text barely compresses: the payload is most of the text, so a
    # read that let the text grow past a small declaration would hold many
    # times the payload. Only the declared size may be filled.
    texts = os.urandom(12 << 20).hex()
    rows = "".join(f'<row r="{r}"><c r="A{r}" t="inlineStr"><is><t>{texts[i:i + 4096]}</t></is></c></row>'
                   for r, i in enumerate(range(0, len(texts), 4096), start=1))
    path = write_zip(tmp_path / "random.xlsx", package_parts({"S": rows}))
    with zipfile.ZipFile(path) as z:
        text_size = z.getinfo(SHEET).file_size
    damaged = forged(path, tmp_path / "forged.xlsx", SHEET, size_delta=(1 << 20) - text_size)
    with zipfile.ZipFile(damaged) as z:
        payload = z.getinfo(SHEET).compress_size
    assert 1 << 20 < payload < text_size
    done = subprocess.run([sys.executable, "-c", _PEAK, str(damaged)], capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
    assert done.returncode == 0, done.stderr
    grown, text = done.stdout.strip().split(" ", 1)
    assert text == f"movir error: format error: {SHEET}: its data run past the {1 << 20} bytes the archive lists"
    # The file is read whole (about the payload); the text adds at most the
    # declared MiB.
    assert int(grown) * 1024 < payload + (64 << 20)
