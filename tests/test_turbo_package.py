"""Zip reader, compound files, shared strings, workbook archive and sheet
names against zipfile, openpyxl and a test-side compound-file writer."""

from __future__ import annotations

import struct
import zipfile
import zlib
from pathlib import Path

import pytest

from cfb_builder import build_cfb
from dump_tool import dump  # noqa: F401  (fixture)

openpyxl = pytest.importorskip("openpyxl")

FIXTURES = Path(__file__).parent / "fixtures"
ENCRYPTED = FIXTURES / "encrypted.xlsx"
ENCRYPTED_TEXT = "format error: encrypted workbook (OLE/CFB): this build has no `encryption` feature"


def zipfile_view(path):
    with zipfile.ZipFile(path) as zf:
        return [
            {
                "name": i.filename,
                "compressed_size": i.compress_size,
                "uncompressed_size": i.file_size,
                "local_header_offset": i.header_offset,
                "crc32": i.CRC,
                "method": i.compress_type,
            }
            for i in zf.infolist()
        ], {i.filename: zf.read(i) for i in zf.infolist()}


def write_zip(path, parts, *, comment=b"", zip64=False, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", compression) as zf:
        for name, data in parts.items():
            info = zipfile.ZipInfo(name)
            info.compress_type = compression
            with zf.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
        zf.comment = comment
    return path


@pytest.mark.parametrize(
    "kind",
    ["xlsxwriter", "openpyxl", "stored", "deflated_zip64_comment"],
)
def test_listing_and_reads_match_zipfile(kind, make_xlsxwriter, make_openpyxl, tmp_path, dump):
    if kind == "xlsxwriter":
        path = make_xlsxwriter(lambda wb: wb.add_worksheet().write("A1", "hello"))
    elif kind == "openpyxl":
        path = make_openpyxl(lambda wb: wb.active.append([1, "two"]))
    elif kind == "stored":
        path = write_zip(tmp_path / "s.zip", {"a.txt": b"alpha", "empty": b"", "dir/b.bin": bytes(range(256))},
                         compression=zipfile.ZIP_STORED)
    else:
        path = write_zip(tmp_path / "z.zip", {"x.xml": b"<x>" * 5000, "y": b"why"}, comment=b"a comment", zip64=True)
    got = dump.json("ziplist", path)
    expected, contents = zipfile_view(path)
    assert got["warnings"] == []
    assert [{k: v for k, v in e.items() if k != "data_offset"} for e in got["entries"]] == expected
    for name, data in contents.items():
        assert dump.raw("zipread", path, name) == data
    assert dump.raw("zipread", path, "A.TXT") == b"<absent>"


def test_sheet_names_match_openpyxl(make_xlsxwriter, dump):
    def build(wb):
        wb.add_worksheet("First")
        wb.add_worksheet("R&D").hide()
        wb.add_worksheet("Deep").very_hidden()
        chart = wb.add_chart({"type": "bar"})
        chart.add_series({"values": "=First!$A$1:$A$2"})
        wb.add_chartsheet("Chart").set_chart(chart)
        wb.add_worksheet("Last")

    path = make_xlsxwriter(build)
    assert dump.json("sheetnames", path) == openpyxl.load_workbook(path).sheetnames


def test_sheet_names_errors(tmp_path, make_zip, dump):
    assert dump.json("sheetnames", ENCRYPTED) == {"error": ENCRYPTED_TEXT}
    assert dump.json("package", ENCRYPTED) == {"error": ENCRYPTED_TEXT}
    legacy = tmp_path / "legacy.xls"
    legacy.write_bytes(build_cfb([("Workbook", b"\x09\x08" + b"\0" * 600)]))
    assert dump.json("package", legacy) == {"size": legacy.stat().st_size}
    assert dump.json("sheetnames", legacy) == {"error": "format error: EOCD signature not found"}
    text = tmp_path / "notes.txt"
    text.write_text("just some text, long enough to hold an end record" * 3)
    assert dump.json("sheetnames", text) == {"error": "format error: EOCD signature not found"}
    missing = dump.json("sheetnames", tmp_path / "nope.xlsx")
    assert missing == {"error": "io error: No such file or directory (os error 2)"}
    no_wb = make_zip({"xl/worksheets/sheet1.xml": "<worksheet/>"})
    assert dump.json("sheetnames", no_wb) == {"error": "missing part: xl/workbook.xml"}
    empty = make_zip({"xl/workbook.xml": "<workbook><sheets/></workbook>"}, name="empty.xlsx")
    assert dump.json("sheetnames", empty) == []


BIG_WORKBOOK = (b'<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets>'
                b'<sheet name="A" sheetId="1"/><sheet name="B &amp; C" sheetId="2"/></sheets></workbook>')


def big_package(tmp_path, *, first=True, comment=b"", zip64=False, workbook=BIG_WORKBOOK):
    """A package past the size whose sheet names are read from its directory alone."""
    padding = {"xl/media/padding.bin": b"\x5a" * ((8 << 20) + 1)}
    parts = {"xl/workbook.xml": workbook} if workbook is not None else {}
    parts = {**padding, **parts} if first else {**parts, **padding}
    path = tmp_path / "big.xlsx"
    with zipfile.ZipFile(path, "w") as zf:
        for name, data in parts.items():
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_STORED if name.endswith(".bin") else zipfile.ZIP_DEFLATED
            with zf.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
        zf.comment = comment
    return path


@pytest.mark.parametrize("layout", [{}, {"first": False}, {"comment": b"c" * 65535, "zip64": True}])
def test_sheet_names_of_a_large_package(tmp_path, dump, layout):
    assert dump.json("sheetnames", big_package(tmp_path, **layout)) == ["A", "B & C"]


def test_sheet_names_of_a_damaged_large_package_fail_as_a_small_one(tmp_path, dump):
    # Whatever the directory-only read cannot settle is read whole, with the
    # whole read's error.
    path = big_package(tmp_path, workbook=None)
    assert dump.json("sheetnames", path) == {"error": "missing part: xl/workbook.xml"}
    path = big_package(tmp_path)
    raw = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as zf:
        info = zf.getinfo("xl/workbook.xml")
    name_len, extra_len = struct.unpack("<HH", raw[info.header_offset + 26 : info.header_offset + 30])
    start = info.header_offset + 30 + name_len + extra_len
    raw[start : start + 4] = b"\xff\xff\xff\xff"
    path.write_bytes(bytes(raw))
    assert dump.json("sheetnames", path) == {"error": "inflate error: BadData"}
    path.write_bytes(bytes(raw[: len(raw) - 30]))  # the end record cut off
    assert dump.json("sheetnames", path) == {"error": "format error: EOCD signature not found"}


@pytest.mark.parametrize("version", [3, 4])
def test_cfb_lists_what_was_written(tmp_path, dump, version):
    streams = [("EncryptionInfo", b"i" * 200), ("EncryptedPackage", b"p" * 5000), ("\x05SummaryInformation", b"s")]
    path = tmp_path / "c.bin"
    path.write_bytes(build_cfb(streams, version=version, storages=["Storage"]))
    got = dump.json("cfb", path)
    assert got["outcome"] == "ok" and got["class"] == "EncryptedPackage"
    assert [(e["name"], e["kind"], e["size"]) for e in got["entries"]] == [
        ("Root Entry", 5, 320),  # 200 and 1 bytes in 64-byte mini sectors
        *[(n, 2, len(d)) for n, d in streams],
        ("Storage", 1, 0),
    ]
    assert got["mini_stream"] == 320


@pytest.mark.parametrize(
    "streams, storages, expected",
    [
        ([("encryptioninfo", b"x")], [], "EncryptedPackage"),
        ([("WORKBOOK", b"x")], [], "LegacyWorkbook"),
        ([("Book", b"x"), ("EncryptionInfo", b"x")], [], "EncryptedPackage"),
        ([("EncryptedPackage", b"x")], ["EncryptionInfo"], "Other"),
        ([], [], "Other"),
    ],
)
def test_cfb_classes(tmp_path, dump, streams, storages, expected):
    path = tmp_path / "c.bin"
    path.write_bytes(build_cfb(streams, storages=storages))
    assert dump.json("cfb", path)["class"] == expected


def test_encrypted_fixture_classifies(dump):
    assert dump.json("cfb", ENCRYPTED)["class"] == "EncryptedPackage"


def patch(data: bytes, offset: int, fmt: str, *values) -> bytes:
    b = bytearray(data)
    struct.pack_into(fmt, b, offset, *values)
    return bytes(b)


def test_cfb_structural_errors(tmp_path, dump):
    good = build_cfb([("Workbook", b"w" * 100)])

    def outcome(data):
        p = tmp_path / "x.bin"
        p.write_bytes(data)
        got = dump.json("cfb", p)
        return got.get("error", got["outcome"])

    assert outcome(good[:7]) == "not_cfb"
    assert outcome(b"PK\x03\x04" + b"\0" * 600) == "not_cfb"
    assert outcome(good[:300]) == "Truncated"
    assert outcome(patch(good, 26, "<H", 5)) == "BadHeader"
    assert outcome(patch(good, 30, "<H", 8)) == "BadHeader"
    assert outcome(patch(good, 48, "<I", 0xFFFFFFFA)) == "BadHeader"
    # Sector 0 is an ordinary sector: a directory there opens (here it lands
    # on the allocation table, whose bytes hold no directory entry).
    assert outcome(patch(good, 48, "<I", 0)) == "ok"
    # A DIFAT sector naming itself as the next one.
    extra = len(good) // 512 - 1
    looped = bytearray(good + b"\xff" * 508 + struct.pack("<I", extra))
    struct.pack_into("<I", looped, 68, extra)
    assert outcome(bytes(looped)) == "Cycle"
    # A stream of 5,000 bytes (above the 4,096 cutoff) in a small file.
    big = build_cfb([("Workbook", b"w" * 100)])
    dir_entry = big.find("Workbook".encode("utf-16-le"))
    assert outcome(patch(big, dir_entry + 120, "<Q", 5000)) == "StreamTooLarge"


def test_shared_strings_match_openpyxl(make_zip, dump):
    sst = (
        '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="6" uniqueCount="6">'
        "<si><t>plain</t></si>"
        '<si><r><t xml:space="preserve">Hello </t></r><r><rPr><b/></rPr><t>World</t></r></si>'
        '<si><t>漢字</t><rPh sb="0" eb="2"><t>かんじ</t></rPh><phoneticPr fontId="1"/></si>'
        '<si><t xml:space="preserve">  x  </t></si>'
        "<si><t>A&amp;B&#10;C</t></si>"
        "<si><t/></si>"
        "</sst>"
    )
    cells = "".join(f'<row r="{i + 1}"><c r="A{i + 1}" t="s"><v>{i}</v></c></row>' for i in range(6))
    from conftest import package_parts

    path = make_zip(package_parts({"S": cells}, shared_strings=[""] * 6, extra={"xl/sharedStrings.xml": sst}))
    ws = openpyxl.load_workbook(path).active
    expected = [ws.cell(row=i + 1, column=1).value or "" for i in range(6)]
    assert dump.json("sst", dump.file(sst)) == expected


@pytest.mark.parametrize(
    "part, expected",
    [
        ('<sst count="2"><si><t>a</t></si><si><t>b</t></si></sst>', ["a", "b"]),
        ("<sst><si><t>a</t></si><si/><si><t>c</t></si></sst>", ["a", "", "c"]),
        ("<sst><si><t>abc</si><si><t>d</t></si></sst>", ["abc", "d"]),
        ("<sst><sig/><si><t>x</t><tag>y</tag></si></sst>", ["x"]),
        # Cut short: refused, not read as fewer strings.
        ("", {"error": "format error: xl/sharedStrings.xml is cut at byte 0 (no root element)"}),
        ("<sst><si><t>one</t></si><si><r><t>tw",
         {"error": "format error: xl/sharedStrings.xml is cut at byte 36 (<si> is not closed)"}),
        ("<sst><si><t>one</t></si><si><t>two</t></si><si><t>two</t></si>",
         {"error": "format error: xl/sharedStrings.xml is cut at byte 62 (<sst> is not closed)"}),
    ],
)
def test_shared_strings_edges(dump, part, expected):
    assert dump.json("sst", dump.file(part)) == expected


def test_archive_matches_openpyxl_and_rels(make_xlsxwriter, dump):
    def build(wb):
        wb.add_worksheet("Data").write("A1", "shared text")
        wb.add_worksheet("R&D").write("A1", "more")

    path = make_xlsxwriter(build, strings_to_numbers=False)
    got = dump.json("archive", path)
    wb = openpyxl.load_workbook(path)
    assert set(got["sheets"]) == set(wb.sheetnames)
    assert got["sheets"]["R&D"] == "xl/worksheets/sheet2.xml"
    with zipfile.ZipFile(path) as zf:
        assert got["names"] == zf.namelist()
    assert sorted(got["strings"]) == ["more", "shared text"]


def test_archive_fallback_and_duplicates(tmp_path, dump):
    path = tmp_path / "dup.zip"
    with zipfile.ZipFile(path, "w") as zf:
        zf.writestr("xl/worksheets/sheet1.xml", "<worksheet/>")
        zf.writestr("xl/worksheets/sheet2.xml", "<worksheet/>")
        zf.writestr("docs/a.xml", "first")
        with pytest.warns(UserWarning):
            zf.writestr("docs/a.xml", "second")
    got = dump.json("archive", path)
    assert got["sheets"] == {"Sheet1": "xl/worksheets/sheet1.xml", "Sheet2": "xl/worksheets/sheet2.xml"}
    assert got["names"].count("docs/a.xml") == 2
    with zipfile.ZipFile(path) as zf:
        second = [i for i in zf.infolist() if i.filename == "docs/a.xml"][1]
    assert got["entries"]["docs/a.xml"] == second.header_offset
    # The find takes the later of two duplicates, as the archive does.
    assert dump.raw("zipread", path, "docs/a.xml") == b"second"


def eocd_offset(data: bytes) -> int:
    return data.rfind(b"PK\x05\x06")


def central_offset(data: bytes, n: int = 0) -> int:
    pos = -1
    for _ in range(n + 1):
        pos = data.find(b"PK\x01\x02", pos + 1)
    return pos


def test_zip_format_errors(tmp_path, dump):
    base = write_zip(tmp_path / "b.zip", {"a": b"alpha" * 40, "b": b"beta", "c": b"gamma"}).read_bytes()

    def listing(data):
        p = tmp_path / "t.zip"
        p.write_bytes(data)
        return dump.json("ziplist", p)

    assert listing(b"\0" * 21) == {"error": "format error: ZIP file too small"}
    assert listing(b"\0" * 22) == {"error": "format error: EOCD signature not found"}
    empty = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0)
    assert listing(empty) == {"entries": [], "warnings": []}
    e = eocd_offset(base)
    assert listing(patch(base, e + 10, "<H", 0xFFFF)) == {
        "error": "format error: Zip64 sentinels present without a Zip64 EOCD record"}
    assert listing(patch(base, e + 16, "<I", len(base))) == {"error": "format error: Invalid central directory offset"}
    # Resync past garbage at the directory's start: warned at its offset; the
    # garbage consumed one unit of the count, so the last entry is not listed.
    cd = central_offset(base, 0)
    shifted = base[:cd] + b"garbage!" + base[cd:]
    got = listing(shifted)
    assert got["warnings"] == [f"corrupt central directory record at offset {cd}"]
    assert [x["name"] for x in got["entries"]] == ["a", "b"]
    # A record overwritten in place: lost, the ones after it still listed.
    c1 = central_offset(base, 1)
    got = listing(patch(base, c1, "<I", 0x12345678))
    assert got["warnings"] == [f"corrupt central directory record at offset {c1}"]
    assert [x["name"] for x in got["entries"]] == ["a", "c"]
    # A central record declaring the 32-bit sentinel without a Zip64 extra.
    c0 = central_offset(base, 0)
    got = listing(patch(base, c0 + 24, "<I", 0xFFFFFFFF))
    assert got["warnings"] == ["a: format error: Zip64 sentinel without a matching extra field value"]
    got = listing(patch(base, c0 + 42, "<I", 7))
    assert got["warnings"] == ["invalid local header for entry a"]


def raw_zip(name: bytes, data: bytes, *, sentinels=(), extra_values=None, zip64_eocd=False, disks=1) -> bytes:
    """One stored entry, written by hand so that the Zip64 records can be shaped.

    sentinels: the central fields ("uncompressed", "compressed", "offset") that
    hold 0xFFFFFFFF; extra_values: the 8-byte values of the id-1 block.
    """
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, crc, len(data), len(data), len(name), 0) + name + data
    extra = b""
    if extra_values is not None:
        block = b"".join(struct.pack("<Q", v) for v in extra_values)
        extra = struct.pack("<HH", 1, len(block)) + block
    comp = 0xFFFFFFFF if "compressed" in sentinels else len(data)
    unc = 0xFFFFFFFF if "uncompressed" in sentinels else len(data)
    off = 0xFFFFFFFF if "offset" in sentinels else 0
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0, crc, comp, unc, len(name), len(extra),
                          0, 0, 0, 0, off) + name + extra
    cd_offset = len(local)
    out = local + central
    if zip64_eocd:
        z64 = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(central), cd_offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, z64, disks)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), cd_offset, 0)
    return out


def test_zip64_locator_and_extra(tmp_path, dump):
    def listing(data):
        p = tmp_path / "t.zip"
        p.write_bytes(data)
        return dump.json("ziplist", p)

    plain = listing(raw_zip(b"a", b"alpha"))
    assert [(e["name"], e["uncompressed_size"]) for e in plain["entries"]] == [("a", 5)]
    # The locator decides even though the EOCD record holds sentinels.
    got = listing(raw_zip(b"a", b"alpha", zip64_eocd=True))
    assert got["warnings"] == [] and [e["name"] for e in got["entries"]] == ["a"]
    assert listing(raw_zip(b"a", b"alpha", zip64_eocd=True, disks=2)) == {
        "error": "format error: Multidisk Zip64 archives are not supported"}
    # Values from the extra field, in the order uncompressed, compressed, offset.
    got = listing(raw_zip(b"a", b"alpha", sentinels=("uncompressed", "compressed", "offset"),
                          extra_values=(5, 5, 0), zip64_eocd=True))
    assert got["warnings"] == []
    assert (got["entries"][0]["compressed_size"], got["entries"][0]["local_header_offset"]) == (5, 0)
    assert dump.raw("zipread", tmp_path / "t.zip", "a") == b"alpha"
    got = listing(raw_zip(b"a", b"alpha", sentinels=("uncompressed", "compressed"), extra_values=(5,)))
    assert got["warnings"] == ["a: format error: Zip64 extra too short for compressed size"]
    got = listing(raw_zip(b"a", b"alpha", sentinels=("compressed",)))
    assert got["warnings"] == ["a: format error: Zip64 sentinel without a matching extra field value"]
    data = raw_zip(b"a", b"alpha")
    c0 = central_offset(data)
    got = listing(patch(data, c0 + 30, "<H", 0xFFFF))
    assert got["warnings"] == ["a: format error: Truncated central directory extra field"]
    # A plain 32-bit record cannot declare more than 4 GiB - 2 bytes: the
    # all-ones value is the sentinel and needs the Zip64 extra field.
    p = tmp_path / "big.zip"
    p.write_bytes(raw_zip(b"a", b"alpha", sentinels=("uncompressed",)))
    assert dump.raw("zipread", p, "a") == b"!format error: Zip64 sentinel without a matching extra field value"


def test_inflate_paths(tmp_path, dump):
    base = write_zip(tmp_path / "d.zip", {"x.xml": b"<row/>" * 2000}).read_bytes()
    c0 = central_offset(base)

    def read(data):
        p = tmp_path / "t.zip"
        p.write_bytes(data)
        return dump.raw("zipread", p, "x.xml")

    # The text is held against the listed size and CRC-32.
    mismatch = b"!format error: x.xml: its data do not match the archive's checksum"
    assert read(patch(base, c0 + 24, "<I", 0)) == b"!format error: x.xml: its data run past the 0 bytes the archive lists"
    assert read(patch(base, c0 + 24, "<I", 12001)) == (
        b"!format error: x.xml: its data are 12000 bytes long where the archive lists 12001")
    assert read(patch(base, c0 + 16, "<I", zlib.crc32(b"<row/>" * 2000) ^ 1)) == mismatch
    assert read(patch(base, c0 + 10, "<H", 12)) == b"!inflate error: unsupported compression method 12"
    # A forged declaration is refused before anything is allocated.
    small = write_zip(tmp_path / "s.zip", {"x.xml": bytes(range(100))}).read_bytes()
    s0 = central_offset(small)
    comp = struct.unpack_from("<I", small, s0 + 20)[0]
    assert read(patch(small, s0 + 24, "<I", 0xFFFFFFF0)) == (
        f"!inflate error: declared size {0xFFFFFFF0} exceeds what {comp} compressed bytes can inflate to".encode())
    assert read(patch(base, c0 + 42, "<I", 3)) == b"!format error: Invalid local header"


def test_two_eocd_records_nearest_end_wins(tmp_path, dump):
    inner = write_zip(tmp_path / "i.zip", {"ghost": b"g"}).read_bytes()
    fake_eocd = inner[eocd_offset(inner):]
    path = write_zip(tmp_path / "o.zip", {"real": b"r"}, comment=fake_eocd[:0] + b"x" * 10)
    data = path.read_bytes()
    # A comment holding an EOCD-looking record: it lies nearer the end.
    real_eocd = data[eocd_offset(data):eocd_offset(data) + 20]
    comment = real_eocd + struct.pack("<H", 0)
    data2 = data[:eocd_offset(data) + 20] + struct.pack("<H", len(comment)) + comment
    p = tmp_path / "two.zip"
    p.write_bytes(data2)
    assert [e["name"] for e in dump.json("ziplist", p)["entries"]] == ["real"]
    assert data2.count(b"PK\x05\x06") == 2


def test_container_sweep_never_faults(make_xlsxwriter, dump):
    path = make_xlsxwriter(lambda wb: wb.add_worksheet().write("A1", "x"))
    size = path.stat().st_size
    assert int(dump.raw("zipsweep", path, 7)) > 2 * (size // 7)
    enc_size = ENCRYPTED.stat().st_size
    assert int(dump.raw("zipsweep", ENCRYPTED, 13)) > 2 * (enc_size // 13)
