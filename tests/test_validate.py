"""validate_excel: the container, the zip entries, XML well-formedness and the
worksheet checks. Expected texts and locations are hand-checked facts about
the fixtures; packages are built at test time with zipfile, xlsxwriter and
openpyxl."""

from __future__ import annotations

import re
import struct
import subprocess
import sys
import zipfile
import zlib

import pytest

import movir
from cfb_builder import build_cfb
from conftest import NS_MAIN, package_parts, write_zip
from test_sheet_text import xml_fault_offset


def codes(report):
    return [f["code"] for f in report["findings"]]


def triples(report):
    return [(f["code"], f["message"], f["location"]) for f in report["findings"]]


def check_counts(report):
    by = {s: sum(f["severity"] == s for f in report["findings"]) for s in ("error", "warning", "info")}
    assert (report["errors"], report["warnings"], report["infos"]) == (by["error"], by["warning"], by["info"])
    assert report["valid"] == (not report["findings"])


def validate(path):
    report = movir.validate_excel(str(path))
    check_counts(report)
    return report


def sheet_xml(body, head="", tail=""):
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<worksheet xmlns="{NS_MAIN}">{head}<sheetData>{body}</sheetData>{tail}</worksheet>'


# ---------------------------------------------------------------- the file and its container


def test_missing_file_is_one_io_finding():
    report = movir.validate_excel("/no/such.xlsx")
    assert (report["valid"], report["errors"], report["warnings"], report["infos"]) == (False, 1, 0, 0)
    [f] = report["findings"]
    assert list(f) == ["code", "severity", "part", "location", "message", "repairable"]
    assert (f["code"], f["severity"], f["part"], f["location"], f["repairable"]) == (
        "io_error",
        "error",
        "package",
        "/no/such.xlsx",
        False,
    )
    assert f["message"].startswith("could not open file: ")


def test_path_with_nul_never_opens_its_prefix(make_package):
    good = make_package({"S": sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>', head='<dimension ref="A1"/>')})
    assert validate(good)["valid"]
    report = validate(str(good) + "\0trailing")
    assert triples(report) == [("io_error", "argument 'path': embedded null byte", str(good) + "\0trailing")]


@pytest.mark.parametrize("bad", [None, 3, b"/tmp/x.xlsx"])
def test_only_a_non_str_path_raises(bad):
    with pytest.raises(TypeError, match="path"):
        movir.validate_excel(bad)


@pytest.mark.parametrize(
    "data, code, message",
    [
        (b"", "not_spreadsheet", "not a recognized spreadsheet container (expected an OOXML ZIP, OLE/CFB, or BIFF file): format error: ZIP file too small"),
        (b"PK\x03\x04", "corrupt_zip", "invalid ZIP: format error: ZIP file too small"),
        (b"PK\x03\x04" + b"\0" * 100, "corrupt_zip", "invalid ZIP: format error: EOCD signature not found"),
        (b"just some text, certainly not a workbook\n" * 3, "not_spreadsheet", None),
        (bytes.fromhex("D0CF11E0A1B11A") + b"\0" * 100, "not_spreadsheet", None),
    ],
)
def test_unlistable_files(tmp_path, data, code, message):
    path = tmp_path / "f.xlsx"
    path.write_bytes(data)
    [f] = validate(path)["findings"]
    assert (f["code"], f["part"], f["location"]) == (code, "package", None)
    if message:
        assert f["message"] == message


def test_zip_without_entries(make_zip):
    report = validate(make_zip({}))
    assert codes(report) == ["missing_content_types", "missing_workbook", "missing_root_rels", "not_ooxml_package"]
    assert [f["part"] for f in report["findings"]] == ["[Content_Types].xml", "xl/workbook.xml", "_rels/.rels", "package"]
    assert all(f["location"] is None for f in report["findings"])


def test_content_types_alone_runs_the_package_checks(make_zip):
    parts = package_parts({"S": ""})
    report = validate(make_zip({"[Content_Types].xml": parts["[Content_Types].xml"]}))
    assert codes(report)[:2] == ["missing_workbook", "missing_root_rels"]
    assert "not_ooxml_package" not in codes(report)


ENCRYPTED = "encrypted workbook (ECMA-376 OLE/CFB); validation cannot read it - use the encryption-aware path"
LEGACY = "legacy .xls (BIFF) container, not OOXML - use the legacy reader"
NEITHER = "OLE/CFB container that is neither an encrypted OOXML package nor a recognized BIFF workbook"
UNREADABLE = "OLE/CFB container whose directory could not be read"


@pytest.mark.parametrize(
    "data, code, message",
    [
        # Compound-file names compare without regard to case.
        *[(build_cfb([(name, b"\x09\x08" + b"\0" * 200)]), "legacy_biff", LEGACY)
          for name in ("Workbook", "Book", "BOOK", "workbook", "wORKbOOK", "book")],
        (build_cfb([("EncryptionInfo", b"\4\0" * 50), ("EncryptedPackage", b"\0" * 5000)]), "encrypted_workbook", ENCRYPTED),
        # Version 4 files have 4096-byte sectors after a header padded to one sector.
        (build_cfb([("EncryptionInfo", b"\4\0" * 50)], version=4), "encrypted_workbook", ENCRYPTED),
        (build_cfb([("Data", b"x" * 10)], storages=["Sub"]), "unknown_cfb", NEITHER),
        # The whole name counts.
        (build_cfb([("Workbooks", b"x" * 10), ("Boo", b"x")]), "unknown_cfb", NEITHER),
        # Storages name things too.
        (build_cfb([("Data", b"x")], storages=["EncryptionInfo"]), "encrypted_workbook", ENCRYPTED),
    ],
)
def test_compound_files(tmp_path, data, code, message):
    path = tmp_path / "f.xls"
    path.write_bytes(data)
    assert triples(validate(path)) == [(code, message, None)]


def patched(data, offset, fmt, value):
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, value)
    return bytes(out)


@pytest.mark.parametrize(
    "mutate",
    [
        lambda d: patched(d, 30, "<H", 5),  # sector shift below the accepted range
        lambda d: patched(d, 44, "<I", 0),  # no FAT sectors
        lambda d: patched(d, 76, "<I", 0xFFFFFFFF),  # no FAT sector number in the header
        lambda d: patched(d, 48, "<I", 0xFFFFFFFE),  # no directory
        lambda d: patched(d, 48, "<I", 5000),  # directory past the end
        lambda d: d[:400],  # shorter than a header
        lambda d: patched(d, 512 * 2, "<H", 0xD800),  # a lone surrogate in the first name
    ],
)
def test_unreadable_compound_directory(tmp_path, mutate):
    data = mutate(build_cfb([("Workbook", b"\x09\x08" + b"\0" * 200)]))
    path = tmp_path / "f.xls"
    path.write_bytes(data)
    assert triples(validate(path)) == [("unknown_cfb", UNREADABLE, None)]


def test_sector_shift_five_in_600_bytes(tmp_path):
    data = bytearray(600)
    data[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<H", data, 30, 5)
    path = tmp_path / "f.xls"
    path.write_bytes(bytes(data))
    assert triples(validate(path)) == [("unknown_cfb", UNREADABLE, None)]


# ---------------------------------------------------------------- zip entries


def central_record_offsets(data):
    """Offsets of each central-directory record and local header, by name."""
    out = []
    at = data.find(b"PK\x01\x02")
    while at != -1:
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        local = struct.unpack_from("<I", data, at + 42)[0]
        out.append((data[at + 46 : at + 46 + name_len].decode(), at, local))
        at = data.find(b"PK\x01\x02", at + 46 + name_len + extra_len + comment_len)
    return out


def patch_entry(data, name, central_field, local_field, fmt, value):
    for entry, central, local in central_record_offsets(data):
        if entry == name:
            data = patched(data, central + central_field, fmt, value)
            if local_field is not None:
                data = patched(data, local + local_field, fmt, value)
    return data


DUP_A1 = '<row r="1"><c r="A1"><v>1</v></c><c r="A1"><v>2</v></c></row>'


def test_crc_mismatch_is_reported_and_the_part_still_checked(tmp_path):
    path = tmp_path / "b.xlsx"
    write_zip(path, package_parts({"S": DUP_A1}), compression=zipfile.ZIP_STORED)
    data = patch_entry(path.read_bytes(), "xl/worksheets/sheet1.xml", 16, 14, "<I", 0x1F)
    path.write_bytes(data)
    computed = zlib.crc32(package_parts({"S": DUP_A1})["xl/worksheets/sheet1.xml"].encode())
    report = validate(path)
    assert triples(report)[0] == ("crc_mismatch", f"CRC mismatch: declared 0000001F, computed {computed:08X}", None)
    assert report["findings"][0]["part"] == "xl/worksheets/sheet1.xml"
    assert "duplicate_cell" in codes(report)


def test_unknown_method_is_unreadable_and_the_run_goes_on(tmp_path):
    path = tmp_path / "b.xlsx"
    parts = package_parts({"S": DUP_A1})
    parts["xl/worksheets/sheet2.xml"] = sheet_xml(DUP_A1)
    write_zip(path, parts, compression=zipfile.ZIP_STORED)
    path.write_bytes(patch_entry(path.read_bytes(), "xl/worksheets/sheet2.xml", 10, 8, "<H", 12))
    report = validate(path)
    assert report["findings"][0]["code"] == "part_unreadable"
    assert report["findings"][0]["part"] == "xl/worksheets/sheet2.xml"
    assert report["findings"][0]["message"] == "could not inflate entry: inflate error: unsupported compression method 12"
    # The readable sheet is still checked; the unreadable one is absent.
    assert [f["part"] for f in report["findings"] if f["code"] == "duplicate_cell"] == ["xl/worksheets/sheet1.xml"]


def test_forged_declared_size_is_refused_without_allocating(tmp_path):
    path = tmp_path / "b.xlsx"
    parts = package_parts({"S": DUP_A1})
    write_zip(path, parts)
    # Forged in both headers, so that the directory agrees with the local header.
    data = patch_entry(path.read_bytes(), "xl/worksheets/sheet1.xml", 24, 22, "<I", 0xFFFFFFF0)
    path.write_bytes(data)
    compressed = zipfile.ZipFile(path).getinfo("xl/worksheets/sheet1.xml").compress_size
    report = validate(path)
    assert triples(report)[0] == (
        "part_unreadable",
        "could not inflate entry: inflate error: declared size 4294967280 exceeds what "
        f"{compressed} compressed bytes can inflate to",
        None,
    )
    assert "duplicate_cell" not in codes(report)
    assert len(report["findings"]) == 1


def test_name_stored_three_times(tmp_path):
    path = tmp_path / "b.xlsx"
    parts = package_parts({"S": '<row r="1"><c r="A1"><v>1</v></c></row>'})
    with pytest.warns(UserWarning):
        with zipfile.ZipFile(path, "w") as zf:
            for name, text in parts.items():
                zf.writestr(name, text)
            zf.writestr("xl/worksheets/sheet1.xml", sheet_xml('<row r="1"><c r="A1"/></row>'))
            zf.writestr("xl/worksheets/sheet1.xml", sheet_xml(DUP_A1))
    report = validate(path)
    assert [(f["code"], f["part"], f["message"]) for f in report["findings"] if f["code"] == "duplicate_entry"] == [
        ("duplicate_entry", "xl/worksheets/sheet1.xml", "entry appears more than once in the central directory")
    ] * 2
    # The last copy is the one checked.
    assert codes(report).count("duplicate_cell") == 1


def test_upper_case_xml_suffix_is_not_loaded(make_package):
    path = make_package({"S": ""}, extra={"xl/extra.XML": "<broken>", "xl/extra.xml": "<broken>"})
    assert [(f["code"], f["part"]) for f in validate(path)["findings"]] == [("xml_not_wellformed", "xl/extra.xml")]


# ---------------------------------------------------------------- XML well-formedness


WELL_FORMED = re.compile(r"^XML is not well-formed: (broken|cut) at byte (\d+) \((.*)\)$")


def assert_refused_at(message, text, begin, cause):
    """The finding says `cause`, broken at a byte from `begin`, where the
    damage begins, up to where Python's parser stops; or cut at the end when
    `begin` is None."""
    found = WELL_FORMED.match(message)
    assert found, message
    how, at = found[1], int(found[2])
    assert found[3] == cause, message
    if begin is None:
        assert (how, at) == ("cut", len(text.encode())), message
    else:
        assert how == "broken" and begin <= at <= max(xml_fault_offset(text), begin + 8), message


@pytest.mark.parametrize(
    "text, damage, cause",
    [
        ("<worksheet><a/>", "", "<worksheet> is not closed"),
        ("<a><b></c></a>", "</c>", "<b> is not closed"),
        ("<a/></b>", "</b>", "markup after the root element"),
        ("<a></></a>", "</>", "<a> is not closed"),
        ("<a>< b/></a>", "< b", "<a> is not closed"),
        ("<a><x:></x:></a>", "<x:>", "<x:> is not a valid name"),
        ("<a><b x:=\"1\"/></a>", "x:=", "<b> has a malformed attribute"),
        # Prefixes are part of the name: an end tag closes its own.
        ('<x:a xmlns:x="u"><x:c r="1"></c></x:a>', "</c>", "<x:c> is not closed"),
        # Accepted: quoted ">", markup inside comments and CDATA.
        ('<a t="1>2"><b u=\'>\'/></a>', None, None),
        ("<?xml version='1.0'?><!DOCTYPE a><a><!-- <b> --><![CDATA[</a><c>]]></a><!-- after -->", None, None),
        # A part cut inside a comment or a tag, or holding no element at all.
        ("<a><!-- cut", "", "a comment is not closed"),
        ("<a><b r=", "", "<b> is not closed"),
        ("<a><", "", "<a> is not closed"),
        ("<a><![CDATA[x", "", "a CDATA section is not closed"),
        # A declaration cut short is said as every reader says it.
        ("<?xml version='1.0'", "", "the XML declaration is not closed"),
        ("<?xm", "", "the XML declaration is not closed"),
        ("<?xml version='1.0'?>\n", "", "no root element"),
        # A character XML forbids, wherever it stands, and "]]>" in a text.
        ("<a>x\x01y</a>", "\x01", "U+0001 is not a character"),
        ("<a b='x\x03'/>", "\x03", "U+0003 is not a character"),
        ("<a b='&#3;'/>", "&#3;", "&#3; is not a character"),
        ("<a><![CDATA[\x1f]]></a>", "\x1f", "U+001F is not a character"),
        ("<a><!-- \x02 --></a>", "\x02", "U+0002 is not a character"),
        ("<a><?pi \x02?></a>", "\x02", "U+0002 is not a character"),
        ("<a>\ufffe</a>", "\ufffe", "U+FFFE is not a character"),
        ("<a>x]]>y</a>", "]]>", "]]> inside a text"),
        ("<a>&bogus;</a>", "&bogus;", "&bogus; is undefined"),
        ("<a/>junk", "junk", "text after the root element"),
    ],
)
def test_well_formedness(make_package, text, damage, cause):
    report = validate(make_package({"S": ""}, extra={"docProps/custom.xml": text}))
    if cause is None:
        assert report["findings"] == []
    else:
        assert [(f["code"], f["part"], f["location"]) for f in report["findings"]] == [
            ("xml_not_wellformed", "docProps/custom.xml", None)]
        begin = text.encode().index(damage.encode()) if damage else None
        assert_refused_at(report["findings"][0]["message"], text, begin, cause)


def test_root_parts_are_scanned_too(make_package):
    parts = package_parts({"S": ""})
    path = make_package({"S": ""}, extra={"_rels/.rels": parts["_rels/.rels"].replace("</Relationships>", "")})
    assert [(f["code"], f["part"]) for f in validate(path)["findings"]][0] == ("xml_not_wellformed", "_rels/.rels")


# ---------------------------------------------------------------- worksheet checks

STYLES_FIVE_XFS = (
    f'<styleSheet xmlns="{NS_MAIN}"><cellXfs count="5">' + '<xf numFmtId="0"/>' * 5 + "</cellXfs></styleSheet>"
)

CRAFTED = sheet_xml(
    '<row r="1"><c r="A1" s="5"><v>1</v></c><c r="A1" s="4"><v>2</v></c><c r="A1" t="s"><v>12</v></c>'
    '<c r="C1" t="s"><v>11</v></c></row>'
    '<row r="3"><c r="A0"><v>1</v></c><c r="XFE1"><v>1</v></c><c t="n"><v>1</v></c></row>'
    '<row r="2"><c r="$b$2"><f>Sheet9!A1+sheet1!A1+[1]Sheet1!A1+\'My Sheet\'!A1+IF(A1,"x!Y",1)</f><v>0</v></c></row>'
    '<row r="2"></row>',
    head='<dimension ref="A1:B3"/><cols><col min="5" max="3" width="9"/><col min="3" max="3"/></cols>',
    tail='<mergeCells count="3"><mergeCell ref="A1:A5"/><mergeCell ref="C1:C5"/><mergeCell ref="A3:C3"/></mergeCells>'
    '<dataValidations count="2"><dataValidation type="whole"/><dataValidation type="list" sqref=" "></dataValidation>'
    "</dataValidations>",
)


def test_crafted_sheet_gives_each_finding(make_package):
    path = make_package({"Sheet1": CRAFTED}, shared_strings=[f"s{i}" for i in range(12)], styles=STYLES_FIVE_XFS)
    report = validate(path)
    assert triples(report) == [
        ("style_index_oor", "style index 5 is out of range (5 cellXfs)", "s=5"),
        ("duplicate_cell", "duplicate cell reference A1", "A1"),
        ("duplicate_cell", "duplicate cell reference A1", "A1"),
        ("shared_string_index_oor", "shared-string index 12 is out of range (12 strings)", "si=12"),
        ("invalid_cell_ref", "could not parse cell reference A0", "A0"),
        ("cell_out_of_grid", "cell XFE1 is outside the 1048576 x 16384 grid", "XFE1"),
        # A cell without r is where every reader places it: after the cell before it.
        ("cell_out_of_grid", "cell XFF3 is outside the 1048576 x 16384 grid", "XFF3"),
        ("formula_missing_sheet", "formula references sheet 'Sheet9' which does not exist", "Sheet9"),
        ("dimension_mismatch", "declared dimension A1:B3 disagrees with actual used range A1:C2", "A1:B3"),
        ("row_out_of_order", "row 2 appears after row 3", "row 2 after row 3"),
        ("inverted_col_range", "col range min=5 is greater than max=3", "min=5 max=3"),
        ("empty_validation_sqref", "data validation with an empty sqref", None),
        ("overlapping_merge", "merged range A3:C3 overlaps A1:A5; Excel silently drops one and data is lost", "A3:C3"),
        ("overlapping_merge", "merged range A3:C3 overlaps C1:C5; Excel silently drops one and data is lost", "A3:C3"),
    ]
    assert all(f["part"] == "xl/worksheets/sheet1.xml" for f in report["findings"])
    repairable = {f["code"] for f in report["findings"] if f["repairable"]}
    assert repairable == {"duplicate_cell", "dimension_mismatch", "inverted_col_range", "empty_validation_sqref", "overlapping_merge"}
    assert (report["errors"], report["warnings"]) == (6, 8)


@pytest.mark.parametrize(
    "body, head, expected",
    [
        # No cells: the used range is A1, and any dimension covers the cells with values.
        ("", '<dimension ref="A1"/>', []),
        ("", '<dimension ref="A1:C3"/>', []),
        # A cell outside the grid counts for no range.
        ('<row r="1"><c r="XFE1"><v>1</v></c><c r="D4"><v>1</v></c></row>', '<dimension ref="$a$1:c3"/>', "mismatch-A1:C3"),
        ('<row r="1"><c r="B2"/><c r="b2"/></row>', "", [("duplicate_cell", "duplicate cell reference b2", "b2")]),
        ('<row r="1"><c r="A1"/><c r="+A1"/></row>', "", [("invalid_cell_ref", "could not parse cell reference +A1", "+A1")]),
        ('<row r="1"><c r="A1048577"/><c r="XFD1048576"/></row>', '<dimension ref="XFD1048576"/>', "grid"),
    ],
)
def test_reference_and_dimension_cases(make_package, body, head, expected):
    report = validate(make_package({"S": sheet_xml(body, head=head)}))
    if expected == "mismatch-A1:C3":
        assert triples(report)[-1] == ("dimension_mismatch", "declared dimension A1:C3 disagrees with actual used range D4", "$a$1:c3")
    elif expected == "grid":
        # Every reader refuses a cell past the sheet's last row at its start.
        at = sheet_xml(body, head=head).index('<c r="A1048577"')
        assert triples(report) == [("unreadable_sheet", f"every reader refuses this sheet: broken at byte {at} (row "
                                    "number 1048577 exceeds the sheet limit of 1048576)", None)]
    else:
        assert triples(report) == expected


def test_cells_going_backwards_are_still_found_as_duplicates(make_package):
    cells = "".join(f'<c r="{c}"/>' for c in ["C3", "A1", "B2", "C3", "A1", "Z9", "B2", "D3"])
    report = validate(make_package({"S": sheet_xml(f'<row r="1">{cells}</row>')}))
    assert [f["location"] for f in report["findings"]] == ["C3", "A1", "B2"]


# Well-formed spellings of one sheet, read as Python's parser reads them: the
# same cells, so the same findings (B1 given twice, nothing else).
SPELLED = '<row r="1"><c r="A1" s="0"><v>1</v></c><c r="B1"><v>2</v></c><c r="B1" t="str"><v>x</v></c></row>'


@pytest.mark.parametrize(
    "body",
    [
        SPELLED,
        SPELLED.replace('"', "'"),
        SPELLED.replace("<c r=", "<c\n  r = ").replace("</c>", "</c >").replace("</row>", "</row\n>"),
        SPELLED.replace('r="B1"', 'r="&#66;1"').replace("<v>x</v>", "<v><![CDATA[x]]></v>"),
        SPELLED.replace('<c r="A1"', '<c foo="a>b" r="A1"'),
    ],
)
def test_a_respelled_sheet_gets_the_findings_of_its_cells(make_package, body):
    import xml.etree.ElementTree as ET

    text = sheet_xml(body, head='<dimension ref="A1:B1"/>')
    assert [c.get("r") for c in ET.fromstring(text).iter(f"{{{NS_MAIN}}}c")] == ["A1", "B1", "B1"]
    report = validate(make_package({"S": text}))
    assert triples(report) == [("duplicate_cell", "duplicate cell reference B1", "B1")]


@pytest.mark.parametrize(
    "tail, cause",
    [
        ("<!-- done -->\n<?pi x?>\n", None),
        ("</worksheet>", "markup after the root element"),
        ("<extra>", "markup after the root element"),
    ],
)
def test_what_follows_a_worksheet_root_is_checked(make_package, tail, cause):
    # A comment naming the root's end tag inside the root changes nothing.
    import xml.etree.ElementTree as ET

    text = sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>', tail="<!-- </worksheet> -->") + tail
    if cause is None:
        ET.fromstring(text.encode())
    else:
        with pytest.raises(ET.ParseError):
            ET.fromstring(text.encode())
    report = validate(make_package({"S": text}))
    if cause is None:
        assert triples(report) == []
    else:
        assert [f["code"] for f in report["findings"]] == ["xml_not_wellformed"]
        assert_refused_at(report["findings"][0]["message"], text, len(text.encode()) - len(tail.encode()), cause)


def test_prefixed_cells_are_all_scanned(make_package):
    body = '<x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c><x:c r="A1"><x:v>2</x:v></x:c><x:c r="A1"/></x:row>'
    text = f'<?xml version="1.0"?><x:worksheet xmlns:x="{NS_MAIN}"><x:dimension ref="A1"/><x:sheetData>{body}</x:sheetData></x:worksheet>'
    report = validate(make_package({"S": text}))
    assert triples(report) == [("duplicate_cell", "duplicate cell reference A1", "A1")] * 2


def test_zero_counts_switch_index_checks_off(make_package):
    body = '<row r="1"><c r="A1" s="99" t="s"><v>99</v></c></row>'
    styles = f'<styleSheet xmlns="{NS_MAIN}"><fonts count="1"><font/></fonts></styleSheet>'
    cf = '<conditionalFormatting sqref="A1"><cfRule type="expression" dxfId="7" priority="1"><formula>1</formula></cfRule></conditionalFormatting>'
    assert validate(make_package({"S": sheet_xml(body, head='<dimension ref="A1"/>', tail=cf)}, styles=styles))["findings"] == []
    styles = f'<styleSheet xmlns="{NS_MAIN}"><dxfs count="2"><dxf/><dxf/></dxfs></styleSheet>'
    assert triples(validate(make_package({"S": sheet_xml("", tail=cf)}, name="b.xlsx", styles=styles))) == [
        ("dxf_index_oor", "conditional-format dxfId 7 is out of range (2 dxfs)", "dxfId=7")
    ]


@pytest.mark.parametrize(
    "merges, reported",
    [
        (["A1:B2", "B2:C3"], [("B2:C3", "A1:B2")]),
        (["A1:A2", "A3:A4"], []),
        (["C3:D4", "A1:C3"], [("C3:D4", "A1:C3")]),  # sorted by first row before the sweep
        (["$A$1:$B$2", "B1"], [("B1", "A1:B2")]),
        (["A1:B2", "A1:B2", "A1:B2"], [("A1:B2", "A1:B2")] * 3),
    ],
)
def test_merge_overlaps(make_package, merges, reported):
    tail = "<mergeCells>" + "".join(f'<mergeCell ref="{m}"/>' for m in merges) + "</mergeCells>"
    report = validate(make_package({"S": sheet_xml("", tail=tail)}))
    assert [f["message"].split("; ")[0] for f in report["findings"]] == [
        f"merged range {r} overlaps {a}" for r, a in reported
    ]


# Elements of another namespace named like the sheet's own, under a prefix or
# under a default namespace of their own: the readers take no dimension,
# column, validation, conditional format or merge from them, and neither do
# the checks. Each would be a finding were it the sheet's own.
@pytest.mark.parametrize(
    "head, tail",
    [
        ('<o:dimension xmlns:o="urn:other" ref="Z9"/>', ""),
        ('<o:cols xmlns:o="urn:other"><o:col min="5" max="2"/></o:cols>', ""),
        ('<cols xmlns="urn:o"><col min="5" max="2"/></cols>', ""),
        ("", '<o:dataValidations xmlns:o="urn:other"><o:dataValidation type="whole"/></o:dataValidations>'),
        ("", '<o:conditionalFormatting xmlns:o="urn:other" sqref="A1"><o:cfRule type="expression" dxfId="7"/>'
             "</o:conditionalFormatting>"),
        ("", '<o:mergeCells xmlns:o="urn:other" count="2"><o:mergeCell ref="A1:B2"/><o:mergeCell ref="B2:C3"/>'
             "</o:mergeCells>"),
        ("", '<mergeCells count="1"><mergeCell ref="A2:B2"/></mergeCells>'
             '<mergeCells xmlns="urn:o"><mergeCell ref="A1:B2"/></mergeCells>'),
    ],
)
@pytest.mark.filterwarnings("ignore:Workbook contains no stylesheet")  # openpyxl, of a styles part with dxfs alone
def test_elements_of_another_namespace_are_not_the_sheets(make_package, head, tail):
    openpyxl = pytest.importorskip("openpyxl")
    styles = f'<styleSheet xmlns="{NS_MAIN}"><dxfs count="2"><dxf/><dxf/></dxfs></styleSheet>'
    text = sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>', head=head, tail=tail)
    path = make_package({"S": text}, styles=styles)
    # openpyxl reads the sheet's own merges only.
    own = ["A2:B2"] if "A2:B2" in tail else []
    assert [str(r) for r in openpyxl.load_workbook(path).active.merged_cells.ranges] == own
    assert triples(validate(path)) == []


def test_validations_with_a_range_in_either_form_pass(make_package):
    plain = '<dataValidations count="1"><dataValidation type="whole" sqref="A1:A5"><formula1>1</formula1></dataValidation></dataValidations>'
    ext = (
        '<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">'
        '<x14:dataValidations xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main" count="1">'
        '<x14:dataValidation type="list"><x14:formula1><xm:f>Sheet2!$A$1:$A$3</xm:f></x14:formula1><xm:sqref>B1:B5</xm:sqref></x14:dataValidation>'
        "</x14:dataValidations></ext></extLst>"
    )
    assert validate(make_package({"S": sheet_xml("", tail=plain + ext), "Sheet2": ""}))["findings"] == []
    empty_ext = ext.replace("<xm:sqref>B1:B5</xm:sqref>", "<xm:sqref> </xm:sqref>")
    report = validate(make_package({"S": sheet_xml("", tail=plain + empty_ext), "Sheet2": ""}, name="b.xlsx"))
    assert codes(report) == ["empty_validation_sqref"]


def test_worksheets_are_visited_in_byte_order(make_package):
    sheets = {f"S{i}": DUP_A1 for i in range(1, 11)}
    report = validate(make_package(sheets))
    parts = [f["part"] for f in report["findings"] if f["code"] == "duplicate_cell"]
    assert parts == sorted(parts) and parts[:2] == ["xl/worksheets/sheet1.xml", "xl/worksheets/sheet10.xml"]


def test_formula_sheet_names(make_openpyxl):
    def build(wb):
        ws = wb.active
        ws.title = "Sheet1"
        wb.create_sheet("Données")
        wb.create_sheet("My Sheet")
        ws["A1"] = "=SUM(A2, Sheet1!B1)"
        ws["A2"] = "=Données!A1"
        ws["A3"] = "='My Sheet'!A1+SUM( Sheet1!A1,\tsheet1!A2)"
        ws["A4"] = "=Sheet9!A1"
        ws["A5"] = '="a!b"&LEN("Nope!A1")'

    report = validate(make_openpyxl(build))
    assert triples(report) == [("formula_missing_sheet", "formula references sheet 'Sheet9' which does not exist", "Sheet9")]


# ---------------------------------------------------------------- clean files from independent writers


def xlsxwriter_rich(wb):
    ws = wb.add_worksheet("Sheet1")
    ws2 = wb.add_worksheet("Sheet2")
    ws3 = wb.add_worksheet("Données")
    bold = wb.add_format({"bold": True, "bg_color": "#FFEE00"})
    ws.write_row(0, 0, ["name", "value", "when"], bold)
    for r in range(1, 20):
        ws.write_row(r, 0, [f"item {r}", r * 1.5, r])
    ws.write_formula("D2", "=SUM(A1, Sheet2!B1)")
    ws.write_formula("D3", "=Données!A1")
    ws.merge_range("F1:G2", "merged", bold)
    ws.data_validation("B2:B20", {"validate": "decimal", "criteria": ">", "value": 0})
    ws.data_validation("H2:H5", {"validate": "list", "source": "=Sheet2!$A$1:$A$3"})
    ws.conditional_format("B2:B20", {"type": "cell", "criteria": ">", "value": 10, "format": bold})
    ws.write_comment("A1", "a note")
    ws.write_url("E1", "https://example.com", string="link")
    ws.write_url("E2", "internal:Sheet2!A1")
    ws2.write_column(0, 0, ["x", "y", "z"])
    ws2.write("B1", 5)
    ws2.add_table("D1:E4", {"columns": [{"header": "k"}, {"header": "v"}]})
    ws3.write("A1", "données")
    wb.define_name("Items", "=Sheet1!$A$2:$A$20")
    wb.define_name("Sheet2!Local", "=Sheet2!$A$1")
    chart = wb.add_chart({"type": "line"})
    chart.add_series({"values": "=Sheet1!$B$2:$B$20"})
    ws.insert_chart("J2", chart)
    png = (
        b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89"
        b"\x00\x00\x00\rIDATx\x9cc\xf8\xff\xff?\x00\x05\xfe\x02\xfe\xa7\x35\x81\x84\x00\x00\x00\x00IEND\xaeB`\x82"
    )
    import io

    ws2.insert_image("G2", "dot.png", {"image_data": io.BytesIO(png)})
    ws.autofilter("A1:C20")
    ws.freeze_panes(1, 0)


def openpyxl_rich(wb):
    from openpyxl.comments import Comment
    from openpyxl.formatting.rule import CellIsRule
    from openpyxl.styles import Font, PatternFill
    from openpyxl.workbook.defined_name import DefinedName
    from openpyxl.worksheet.datavalidation import DataValidation
    from openpyxl.worksheet.table import Table

    ws = wb.active
    ws.title = "Sheet1"
    ws2 = wb.create_sheet("Sheet2")
    ws3 = wb.create_sheet("Données")
    ws.append(["name", "value"])
    for r in range(2, 12):
        ws.append([f"item {r}", r])
    ws["A1"].font = Font(bold=True)
    ws["B1"].fill = PatternFill("solid", fgColor="FFEE00")
    ws["C1"] = "=SUM(A1, Sheet2!B1)"
    ws["C2"] = "=Données!A1"
    ws.merge_cells("E1:F3")
    dv = DataValidation(type="whole", operator="greaterThan", formula1="0")
    ws.add_data_validation(dv)
    dv.add("B2:B11")
    ws.conditional_formatting.add("B2:B11", CellIsRule(operator="greaterThan", formula=["5"], font=Font(italic=True)))
    ws["A2"].comment = Comment("a note", "me")
    ws["D1"].hyperlink = "https://example.com"
    ws2.append(["k", "v"])
    ws2.append(["a", 1])
    ws2.add_table(Table(displayName="T1", ref="A1:B2"))
    ws3["A1"] = "x"
    wb.defined_names["Items"] = DefinedName("Items", attr_text="Sheet1!$A$2:$A$11")


def test_xlsxwriter_workbook_is_clean(make_xlsxwriter):
    report = validate(make_xlsxwriter(xlsxwriter_rich))
    assert report == {"valid": True, "errors": 0, "warnings": 0, "infos": 0, "findings": []}


def test_openpyxl_workbook_is_clean(make_openpyxl):
    report = validate(make_openpyxl(openpyxl_rich))
    assert report == {"valid": True, "errors": 0, "warnings": 0, "infos": 0, "findings": []}


def test_dimension_may_count_merged_and_commented_cells(make_xlsxwriter, make_openpyxl):
    from openpyxl.comments import Comment

    def with_xlsxwriter(wb):
        ws = wb.add_worksheet()
        ws.write_row(0, 0, ["a", "b"])
        ws.write_comment("C7", "far below")
        ws.write_comment("AB3", "far right")

    def with_openpyxl(wb):
        ws = wb.active
        ws["A1"] = 1
        ws["H9"].comment = Comment("on an empty cell", "me")
        ws.merge_cells("C2:E4")

    for path in (make_xlsxwriter(with_xlsxwriter, name="a.xlsx"), make_openpyxl(with_openpyxl, name="b.xlsx")):
        assert validate(path)["findings"] == []


def test_every_part_python_accepts_is_well_formed(make_xlsxwriter, make_openpyxl):
    import xml.etree.ElementTree as ET

    for path in (make_xlsxwriter(xlsxwriter_rich, name="a.xlsx"), make_openpyxl(openpyxl_rich, name="b.xlsx")):
        with zipfile.ZipFile(path) as zf:
            for name in zf.namelist():
                if name.endswith((".xml", ".rels")):
                    ET.fromstring(zf.read(name))
        assert "xml_not_wellformed" not in codes(validate(path))


# ---------------------------------------------------------------- size and damage


def test_two_far_cells_cost_two_set_entries(make_package, tmp_path):
    body = '<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>'
    path = make_package({"S": sheet_xml(body, head='<dimension ref="A1:XFD1048576"/>')})
    script = (
        "import resource, sys, movir\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "r = movir.validate_excel(sys.argv[1])\n"
        "after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "print(r['valid'], after - before)\n"
    )
    out = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, check=True).stdout
    valid, growth_kib = out.split()
    assert valid == "True"
    assert int(growth_kib) < 100 * 1024


def test_a_long_run_of_one_fault_is_counted_whole_and_listed_up_to_a_thousand(make_package, tmp_path):
    # Sheet 1: A1 once and then 1,200 times more (errors, each repairable),
    # then 1,500 cells whose reference does not read (warnings). Sheet 2: ten
    # of the latter, which a part of its own lists whole.
    one = '<row r="1"><c r="A1"/>' + '<c r="A1"/>' * 1200 + '<c r="A0"/>' * 1500 + "</row>"
    two = '<row r="1">' + '<c r="A0"/>' * 10 + "</row>"
    path = make_package({"S1": sheet_xml(one), "S2": sheet_xml(two)})
    report = movir.validate_excel(str(path))
    assert (report["valid"], report["errors"], report["warnings"], report["infos"]) == (False, 1200, 1510, 0)
    listed = [(f["part"], f["code"]) for f in report["findings"]]
    s1, s2 = "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"
    assert listed == ([(s1, "duplicate_cell")] * 1001 + [(s1, "invalid_cell_ref")] * 1001 +
                      [(s2, "invalid_cell_ref")] * 10)
    dup_note, ref_note = report["findings"][1000], report["findings"][2001]
    assert dup_note == {"code": "duplicate_cell", "severity": "error", "part": s1, "location": None,
                        "message": "200 more duplicate_cell findings in this part are counted in the totals but "
                                   "not listed", "repairable": True}
    assert (ref_note["severity"], ref_note["location"], ref_note["message"], ref_note["repairable"]) == (
        "warning", None, "500 more invalid_cell_ref findings in this part are counted in the totals but not listed",
        False)
    assert all(f["location"] == "A1" and f["repairable"] for f in report["findings"][:1000])

    # The repair mends the duplicates left out of the list too, and leaves
    # the cells whose reference does not read as they are.
    out = tmp_path / "repaired.xlsx"
    result = movir.repair_excel(str(path), str(out))
    assert result["wrote_output"] and [a["code"] for a in result["actions"]] == ["duplicate_cell"] * 1200
    after = movir.validate_excel(str(out))
    assert (after["errors"], after["warnings"]) == (0, 1510)


def test_truncations_and_byte_flips_always_give_a_report(make_xlsxwriter, tmp_path):
    import random

    source = make_xlsxwriter(xlsxwriter_rich).read_bytes()
    rng = random.Random(1234)
    path = tmp_path / "damaged.xlsx"
    variants = [source[:n] for n in range(0, len(source), max(1, len(source) // 60))]
    for _ in range(150):
        data = bytearray(source)
        for _ in range(rng.randint(1, 8)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        variants.append(bytes(data))
    for data in variants:
        path.write_bytes(data)
        report = validate(path)
        assert set(report) == {"valid", "errors", "warnings", "infos", "findings"}


CHART_PART = "xl/chartsheets/sheet1.xml"


@pytest.mark.parametrize(
    "cells, reported",
    [
        ("", False),
        ('<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>', True),
        ("<sheetData/>", True),
        (f'<x:sheetData xmlns:x="{NS_MAIN}"/>', True),
        # An element of another namespace named like it holds no cells.
        ('<q:sheetData xmlns:q="urn:other"/>', False),
    ],
)
def test_a_chart_sheet_holding_cell_data_is_an_error_at_its_byte(cells, reported, tmp_path):
    source = tmp_path / "chart.xlsx"
    movir.write_excel_turbo(str(source), [{"name": "Data", "rows": [["v"], [1], [2]]}],
                            chartsheets=[{"name": "Chart1", "charts": [{"type": "pie", "series": [
                                {"val": "Data!$A$2:$A$3"}]}]}])
    with zipfile.ZipFile(source) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    text = parts[CHART_PART].decode()
    at = text.index("<sheetViews")
    parts[CHART_PART] = text[:at] + cells + text[at:]
    report = validate(write_zip(tmp_path / "cells.xlsx", parts))
    if not reported:
        assert report["findings"] == []
        return
    byte = len(parts[CHART_PART][:at].encode())
    assert [(f["code"], f["severity"], f["part"], f["message"]) for f in report["findings"]] == [
        ("chartsheet_cell_data", "error", CHART_PART,
         f"a chart sheet holds no cells, but this part holds cell data at byte {byte}")]


@pytest.mark.parametrize(
    "cell, found",
    [
        # No value every reader reads: warned of, naming the cell.
        ('<c r="B2" t="b"><v>yes</v></c>', 'cell B2 holds "yes", which does not read as a boolean (1, 0, true or false)'),
        ('<c r="B2" t="b"><v>2</v></c>', 'cell B2 holds "2", which does not read as a boolean (1, 0, true or false)'),
        ('<c r="B2"><v>abc</v></c>', 'cell B2 holds "abc", which does not read as a number'),
        ('<c r="B2" t="n"><f>A1</f><v>1,5</v></c>', 'cell B2 holds "1,5", which does not read as a number'),
        ('<c r="B2"><v>&lt;none&gt;</v></c>', 'cell B2 holds "<none>", which does not read as a number'),
        # Values every reader reads: blanks, a line feed by reference, words XML Schema takes.
        ('<c r="B2"><v> 5 </v></c>', None),
        ('<c r="B2"><v>1&#10;</v></c>', None),
        ('<c r="B2" t="b"><v> true</v></c>', None),
        ('<c r="B2"><v></v></c>', None),
        ('<c r="B2" t="str"><v>abc</v></c>', None),
        ('<c r="B2" t="d"><v>2024-01-01</v></c>', None),
    ],
)
def test_a_boolean_or_number_that_does_not_read_as_one_is_warned_of(make_package, cell, found):
    report = validate(make_package({"S": sheet_xml(f'<row r="2">{cell}</row>')}))
    if found is None:
        assert report["findings"] == []
    else:
        assert [(f["code"], f["severity"], f["location"], f["message"]) for f in report["findings"]] == [
            ("invalid_cell_value", "warning", "B2", found + "; every reader gives it no value")]
