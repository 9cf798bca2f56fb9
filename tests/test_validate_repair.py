"""The package checks of validate_excel (content types, relationships, the
workbook's structure) and repair_excel. Expected texts are hand-checked facts
about the fixtures; after a repair, openpyxl and zipfile judge the copy."""

from __future__ import annotations

import re
import shutil
import struct
import subprocess
import zipfile
from collections import Counter

import pytest

import movir
from cfb_builder import build_cfb
from conftest import NS_MAIN, NS_PKG_REL, NS_REL, REL_TYPE, package_parts, write_zip

CT = "application/vnd.openxmlformats-officedocument.spreadsheetml."


def triples(report):
    return [(f["code"], f["message"], f["location"]) for f in report["findings"]]


def found(report, code):
    return [(f["part"], f["location"], f["message"], f["severity"]) for f in report["findings"] if f["code"] == code]


def rels(*items):
    body = "".join(
        f'<Relationship Id="{i}" Type="{REL_TYPE}{t}" Target="{target}"' + (' TargetMode="External"' if ext else "") + "/>"
        for i, t, target, ext in items
    )
    return f'<?xml version="1.0"?><Relationships xmlns="{NS_PKG_REL}">{body}</Relationships>'


def sheet_xml(body="", head="", tail=""):
    return f'<worksheet xmlns="{NS_MAIN}" xmlns:r="{NS_REL}">{head}<sheetData>{body}</sheetData>{tail}</worksheet>'


def with_override(parts, override):
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace("</Types>", override + "</Types>")
    return parts


# ---------------------------------------------------------------- content types


def test_override_for_a_missing_part_that_also_mismatches(tmp_path):
    parts = with_override(package_parts({"S": ""}), '<Override PartName="/xl/tables/table9.xml" ContentType="application/xml"/>')
    report = movir.validate_excel(str(write_zip(tmp_path / "b.xlsx", parts)))
    assert triples(report) == [
        (
            "content_type_mismatch",
            "declared content type 'application/xml' does not match part xl/tables/table9.xml (expected *table+xml)",
            "xl/tables/table9.xml",
        ),
        ("missing_part_for_content_type", "content-type override names part xl/tables/table9.xml which is not in the archive", "xl/tables/table9.xml"),
    ]
    assert [f["repairable"] for f in report["findings"]] == [False, True]
    assert {f["part"] for f in report["findings"]} == {"[Content_Types].xml"}


@pytest.mark.parametrize(
    "change, expected",
    [
        # Every leading slash goes: a doubled one still names the styles part.
        (('<Override PartName="//xl/styles.xml" ContentType="text/plain"/>', None),
         [("content_type_mismatch", "declared content type 'text/plain' does not match part xl/styles.xml (expected *styles+xml)", "xl/styles.xml")]),
        ((CT + "sheet.main+xml", "application/xml"),
         [("content_type_mismatch", "declared content type 'application/xml' does not match part xl/workbook.xml (expected *sheet.main+xml)", "xl/workbook.xml")]),
        ((CT + "sheet.main+xml", "application/vnd.ms-excel.sheet.macroEnabled.main+xml"), []),
        (('PartName="/xl/workbook.xml"', 'PartName="xl/workbook.xml"'),
         [("missing_content_type", "no content-type override for the workbook", "/xl/workbook.xml")]),
        (('<Override PartName="/xl/worksheets/sheet1.xml"', '<Override PartName="/xl/worksheets/sheetX.xml"'),
         [("missing_content_type", "no content-type override for worksheet xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"),
          ("missing_part_for_content_type", "content-type override names part xl/worksheets/sheetX.xml which is not in the archive", "xl/worksheets/sheetX.xml")]),
        # A part the table does not know only needs to exist.
        (('<Override PartName="/xl/theme/theme1.xml" ContentType="x"/>', None),
         [("missing_part_for_content_type", "content-type override names part xl/theme/theme1.xml which is not in the archive", "xl/theme/theme1.xml")]),
    ],
)
def test_content_type_rules(tmp_path, change, expected):
    parts = package_parts({"S": ""}, styles=f'<styleSheet xmlns="{NS_MAIN}"/>')
    old, new = change
    if new is None:
        with_override(parts, old)
    else:
        parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(old, new)
    report = movir.validate_excel(str(write_zip(tmp_path / "b.xlsx", parts)))
    assert triples(report) == expected


def test_pivot_cache_records_keep_their_own_type(make_zip):
    cache = {
        "xl/pivotCache/pivotCacheDefinition1.xml": f'<pivotCacheDefinition xmlns="{NS_MAIN}"/>',
        "xl/pivotCache/pivotCacheRecords1.xml": f'<pivotCacheRecords xmlns="{NS_MAIN}"/>',
    }
    parts = package_parts({"S": ""}, extra=cache)
    with_override(
        parts,
        f'<Override PartName="/xl/pivotCache/pivotCacheDefinition1.xml" ContentType="{CT}pivotCacheDefinition+xml"/>'
        f'<Override PartName="/xl/pivotCache/pivotCacheRecords1.xml" ContentType="{CT}pivotCacheRecords+xml"/>',
    )
    assert movir.validate_excel(str(make_zip(parts)))["findings"] == []


# ---------------------------------------------------------------- relationships and structure


def test_root_relationship_forms(make_zip):
    for target, external, ok in [("/xl/workbook.xml", False, True), ("xl/workbook.xml", False, True), ("xl/workbook.xml", True, False)]:
        parts = package_parts({"S": ""})
        parts["_rels/.rels"] = rels(("rId1", "officeDocument", target, external))
        report = movir.validate_excel(str(make_zip(parts, name=f"{external}{ok}.xlsx")))
        expected = [] if ok else [("missing_office_document_rel", "no officeDocument relationship targets xl/workbook.xml", None)]
        assert triples(report) == expected


def test_dangling_drawing_is_a_repairable_warning(make_zip):
    parts = package_parts({"S": sheet_xml(tail='<drawing r:id="rId1"/>')})
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = rels(
        ("rId1", "drawing", "../drawings/drawing1.xml", False), ("rId2", "hyperlink", "https://example.com/x", True)
    )
    report = movir.validate_excel(str(make_zip(parts)))
    assert found(report, "dangling_rel") == [
        ("xl/worksheets/_rels/sheet1.xml.rels", "rId1", "relationship rId1 targets missing part xl/drawings/drawing1.xml", "warning")
    ]
    assert len(report["findings"]) == 1 and report["findings"][0]["repairable"]


def test_worksheet_relationship_to_a_missing_part(make_zip):
    parts = package_parts({"S": "", "Gone": ""})
    del parts["xl/worksheets/sheet2.xml"]
    report = movir.validate_excel(str(make_zip(parts)))
    assert found(report, "dangling_rel") == [
        ("xl/_rels/workbook.xml.rels", "rId2", "relationship rId2 targets missing part xl/worksheets/sheet2.xml", "error")
    ]
    assert found(report, "missing_sheet_part") == [
        ("xl/worksheets/sheet2.xml", "Gone", "worksheet part xl/worksheets/sheet2.xml is missing", "error")
    ]


def libreoffice_csv(path, tmp_path):
    """The first sheet of `path` as LibreOffice converts it to CSV; None when
    it writes nothing (it cannot open the file)."""
    out = tmp_path / "lo"
    subprocess.run(
        ["soffice", f"-env:UserInstallation={(tmp_path / 'profile').as_uri()}", "--headless", "--convert-to", "csv",
         "--outdir", str(out), str(path)],
        capture_output=True, timeout=240,
    )
    csv = out / (path.stem + ".csv")
    return csv.read_text().splitlines() if csv.exists() else None


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_a_sheet_whose_part_is_missing_keeps_the_relationship_its_sheet_names(tmp_path):
    # Dropping the dangling relationship would leave <sheet name="B"
    # r:id="rId2"/> naming nothing, which openpyxl cannot open; the source,
    # whose relationship only leads to a missing part, it opens.
    openpyxl = pytest.importorskip("openpyxl")
    parts = package_parts({"A": '<row r="1"><c r="A1"><v>7</v></c><c r="B1"><v>8</v></c></row>', "B": ""})
    del parts["xl/worksheets/sheet2.xml"]
    src, out = write_zip(tmp_path / "src.xlsx", parts), tmp_path / "out.xlsx"
    assert openpyxl.load_workbook(src)["A"]["B1"].value == 8
    result = movir.repair_excel(str(src), str(out))
    assert [(f["code"], f["location"], f["repairable"]) for f in result["report"]["findings"]] == [
        ("missing_part_for_content_type", "xl/worksheets/sheet2.xml", True),
        ("dangling_rel", "rId2", False),
        ("missing_sheet_part", "B", False),
    ]
    assert [(a["code"], a["description"]) for a in result["actions"]] == [
        ("missing_part_for_content_type", "dropped content-type override for missing part xl/worksheets/sheet2.xml")]
    assert result["wrote_output"]
    with zipfile.ZipFile(out) as zf:
        assert 'Id="rId2"' in zf.read("xl/_rels/workbook.xml.rels").decode()
    assert [(ws.title, ws["A1"].value, ws["B1"].value) for ws in openpyxl.load_workbook(out).worksheets][:1] == [
        ("A", 7, 8)]
    assert libreoffice_csv(src, tmp_path / "before") == libreoffice_csv(out, tmp_path / "after") == ["7,8"]


def test_workbook_sheet_problems(make_zip):
    parts = package_parts({"S": "", "T": ""}, workbook_extra="")
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(
        "</sheets>", '<sheet name="NoId" sheetId="7"/><sheet name="Unknown" sheetId="8" r:id="rId9"/>'
        '<sheet name="Far" sheetId="9" r:id="rId5"/></sheets>'
    )
    parts["xl/_rels/workbook.xml.rels"] = rels(
        ("rId1", "worksheet", "worksheets/sheet1.xml", False),
        ("rId2", "styles", "worksheets/sheet2.xml", False),
        ("rId5", "worksheet", "https://example.com/book.xlsx", True),
    )
    parts["xl/worksheets/sheet3.xml"] = sheet_xml()
    parts["xl/chartsheets/sheet1.xml"] = '<chartsheet xmlns="m"/>'
    report = movir.validate_excel(str(make_zip(parts)))
    assert [(f["code"], f["part"], f["location"], f["message"]) for f in report["findings"]] == [
        ("missing_content_type", "[Content_Types].xml", "xl/worksheets/sheet3.xml", "no content-type override for worksheet xl/worksheets/sheet3.xml"),
        ("wrong_rel_kind", "xl/_rels/workbook.xml.rels", "sheet T r:id rId2",
         "sheet relationship rId2 has kind Other; expected a worksheet or chartsheet relationship"),
        ("missing_rel", "xl/workbook.xml", "NoId", "sheet NoId has no r:id"),
        ("missing_rel", "xl/workbook.xml", "Unknown", "sheet Unknown r:id rId9 is not in the workbook relationships"),
        ("wrong_rel_kind", "xl/workbook.xml", "Far", "sheet Far r:id rId5 points at an external target"),
        ("sheet_not_referenced", "xl/worksheets/sheet3.xml", None, "worksheet part xl/worksheets/sheet3.xml is not referenced by any workbook sheet"),
    ]
    assert [f["severity"] for f in report["findings"]] == ["warning", "error", "warning", "warning", "error", "error"]


def test_no_sheets(make_zip):
    parts = package_parts({})
    report = movir.validate_excel(str(make_zip(parts)))
    assert triples(report) == [("no_sheets", "workbook declares no sheets", None)]


def test_relationship_ids_used_in_sheets(make_zip):
    tail = (
        '<hyperlinks><hyperlink ref="A1" r:id="rId1"/><hyperlink ref="A2" r:id="rId7"/>'
        '<hyperlink\nref="A3" r:id="rId8"/></hyperlinks><tableParts count="1"><tablePart r:id="rId2"/></tableParts>'
    )
    parts = package_parts({"S": sheet_xml(tail=tail)})
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = rels(("rId1", "table", "../tables/table1.xml", False), ("rId2", "table", "../tables/table1.xml", False))
    parts["xl/tables/table1.xml"] = f'<table xmlns="{NS_MAIN}" id="1" name="T" displayName="T" ref="A1:A2"/>'
    with_override(parts, f'<Override PartName="/xl/tables/table1.xml" ContentType="{CT}table+xml"/>')
    report = movir.validate_excel(str(make_zip(parts)))
    # A tag whose name is followed by a line end is read as any other.
    assert triples(report) == [
        ("wrong_rel_kind", "relationship rId1 at this use site has kind Table, expected Hyperlink", "rId1"),
        ("missing_rel", "relationship id rId7 used here is not in the sheet relationships", "rId7"),
        ("missing_rel", "relationship id rId8 used here is not in the sheet relationships", "rId8"),
    ]


# Relationship ids are read from the sheet's own elements as a parser reads
# them: none inside a comment or an instruction, none of another namespace.
@pytest.mark.parametrize(
    "aside",
    [
        '<!-- <tablePart r:id="rId99"/> -->',
        '<?note <hyperlink ref="A1" r:id="rId98"/>?>',
        '<o:tableParts xmlns:o="urn:other"><o:tablePart r:id="rId97"/></o:tableParts>',
        '<drawing xmlns="urn:o" r:id="rId96"/>',
    ],
)
def test_relationship_ids_of_asides_and_other_namespaces_are_not_uses(make_zip, tmp_path, aside):
    import xml.etree.ElementTree as ET

    text = sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>').replace("</worksheet>", aside + "</worksheet>")
    assert not [e for e in ET.fromstring(text).iter() if e.tag.startswith("{" + NS_MAIN) and "tablePart" in e.tag]
    src = make_zip(package_parts({"S": text}))
    assert movir.validate_excel(str(src))["findings"] == []
    assert movir.repair_excel(str(src), str(tmp_path / "out.xlsx"))["report"]["findings"] == []


def test_pivot_persons_and_names(make_zip):
    workbook_extra = (
        "<definedNames><definedName name=\"Broken\">Sheet1!#REF!</definedName>"
        "<definedName name=\"Ext\">[1]Sheet1!#REF!</definedName><definedName name=\"Fine\">Sheet1!$A$1</definedName>"
        "</definedNames>"
    )
    parts = package_parts({"Sheet1": ""}, workbook_extra=workbook_extra)
    parts["xl/pivotTables/pivotTable1.xml"] = f'<pivotTableDefinition xmlns="{NS_MAIN}"/>'
    parts["xl/threadedComments/threadedComment1.xml"] = (
        '<ThreadedComments xmlns="t"><threadedComment ref="A1" personId="{P1}" id="{C1}"/>'
        '<threadedComment ref="A2" personId="{P9}" id="{C2}"/><threadedComment ref="A3" personId="{P9}" id="{C3}"/></ThreadedComments>'
    )
    parts["xl/persons/person.xml"] = '<personList xmlns="t"><person displayName="A" id="{P1}"/></personList>'
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>",
        '<Relationship Id="rId50" Type="http://schemas.microsoft.com/office/2017/10/relationships/person" Target="persons/person.xml"/></Relationships>',
    )
    report = movir.validate_excel(str(make_zip(parts)))
    assert [(f["code"], f["part"], f["location"], f["message"]) for f in report["findings"]] == [
        ("pivot_cache_missing_rel", "xl/pivotTables/pivotTable1.xml", None, "pivot table has no cacheDefinition relationship"),
        ("threaded_unknown_person", "xl/threadedComments/threadedComment1.xml", "{P9}", "threaded comment references unknown person {P9}"),
        ("threaded_unknown_person", "xl/threadedComments/threadedComment1.xml", "{P9}", "threaded comment references unknown person {P9}"),
        ("defined_name_ref_error", "xl/workbook.xml", "Broken", "defined name 'Broken' points at #REF!"),
    ]


# ---------------------------------------------------------------- repair

RICH_TAIL = (
    '<mergeCells count="3"><mergeCell ref="A1:A5"/><mergeCell ref="C1:C5"/><mergeCell ref="A3:C3"/></mergeCells>'
    '<drawing r:id="rId1"/>'
)
RICH_SHEET = sheet_xml(
    '<row r="1"><c r="A1"><v>1</v></c><c r="A1"><v>2</v></c><c r="A1"><v>3</v></c><c r="B1" t="s"><v>0</v></c></row>'
    '<row r="2"><c r="B2"><f>SUM(A1:B1)</f><v>4</v></c></row>',
    head='<dimension ref="A1"/><cols><col min="5" max="3" width="9"/><col min="1" max="2" width="12"/></cols>',
    tail=RICH_TAIL,
)


def rich_source(tmp_path, name="src.xlsx"):
    other = sheet_xml('<row r="1"><c r="A1"><v>7</v></c></row>', head='<dimension ref="A1"/>')
    parts = package_parts({"Data": RICH_SHEET, "Other": other}, shared_strings=["hello"])
    with_override(parts, f'<Override PartName="/xl/tables/stale.xml" ContentType="{CT}table+xml"/>')
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = rels(("rId1", "drawing", "../drawings/drawing1.xml", False))
    parts["docProps/blob.bin"] = bytes(range(256)) * 40
    return write_zip(tmp_path / name, parts)


def central_info(path):
    with zipfile.ZipFile(path) as zf:
        return {i.filename: (i.compress_type, i.CRC, i.compress_size, i.file_size) for i in zf.infolist()}


def raw_entry(path, name):
    data = path.read_bytes()
    with zipfile.ZipFile(path) as zf:
        info = zf.getinfo(name)
    at = info.header_offset
    n, m = struct.unpack_from("<HH", data, at + 26)
    return data[at + 30 + n + m : at + 30 + n + m + info.compress_size]


RICH_ACTIONS = [
    ("missing_part_for_content_type", "warning", "[Content_Types].xml", "dropped content-type override for missing part xl/tables/stale.xml"),
    ("dangling_rel", "warning", "xl/worksheets/_rels/sheet1.xml.rels", "dropped relationship rId1 targeting missing part xl/drawings/drawing1.xml"),
    ("duplicate_cell", "error", "xl/worksheets/sheet1.xml", "dropped duplicate cell A1 (kept first)"),
    ("duplicate_cell", "error", "xl/worksheets/sheet1.xml", "dropped duplicate cell A1 (kept first)"),
    ("dimension_mismatch", "warning", "xl/worksheets/sheet1.xml", "rewrote <dimension> from A1 to A1:B2"),
    ("inverted_col_range", "warning", "xl/worksheets/sheet1.xml", "dropped inverted <col min=5 max=3>"),
    # A3:C3 overlaps both earlier merges (two findings) and goes once.
    ("overlapping_merge", "error", "xl/worksheets/sheet1.xml", "dropped overlapping merge A3:C3"),
]


def action_rows(result):
    return [(a["code"], a["severity"], a["part"], a["description"]) for a in result["actions"]]


def test_repair_rich_source(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    src = rich_source(tmp_path)
    before_bytes = src.read_bytes()
    out = tmp_path / "out.xlsx"
    result = movir.repair_excel(str(src), str(out))
    assert list(result) == ["wrote_output", "report", "actions"]
    assert result["wrote_output"] is True
    assert result["report"] == movir.validate_excel(str(src))
    assert action_rows(result) == RICH_ACTIONS
    assert [list(a) for a in result["actions"]][0] == ["code", "severity", "part", "description", "before", "after"]
    dims = result["actions"][4]
    assert (dims["before"], dims["after"]) == ("A1", "A1:B2")
    assert result["actions"][2]["before"] == '<c r="A1"><v>3</v></c>'
    assert result["actions"][6]["before"] == '<mergeCell ref="A3:C3"/>'
    assert [f["code"] for f in result["report"]["findings"]].count("overlapping_merge") == 2
    assert src.read_bytes() == before_bytes

    with zipfile.ZipFile(out) as zf:
        assert zf.testzip() is None
        sheet = zf.read("xl/worksheets/sheet1.xml").decode()
        types = zf.read("[Content_Types].xml").decode()
    # The first of three A1 cells stays; the mergeCells wrapper keeps its count.
    assert '<c r="A1"><v>1</v></c><c r="B1" t="s">' in sheet
    assert '<dimension ref="A1:B2"/>' in sheet and '<mergeCells count="3"><mergeCell ref="A1:A5"/><mergeCell ref="C1:C5"/></mergeCells>' in sheet
    assert '<col min="5"' not in sheet and '<col min="1" max="2" width="12"/>' in sheet
    assert "stale.xml" not in types
    src_info, out_info = central_info(src), central_info(out)
    repaired = {"[Content_Types].xml", "xl/worksheets/_rels/sheet1.xml.rels", "xl/worksheets/sheet1.xml"}
    assert list(src_info) == list(out_info)
    for name in src_info:
        if name not in repaired:
            assert out_info[name] == src_info[name], name
            assert raw_entry(out, name) == raw_entry(src, name), name
    wb = openpyxl.load_workbook(out)
    assert wb["Data"]["A1"].value == 1 and wb["Data"]["B1"].value == "hello"
    after = movir.validate_excel(str(out))
    fixed = {code for code, *_ in RICH_ACTIONS}
    assert not fixed & {f["code"] for f in after["findings"]}


def test_one_repair_mends_every_finding_listed_or_not(make_xlsxwriter, tmp_path):
    # Past 1,000 findings of one kind in one part the report stops listing
    # them; the repair must still mend them all. 1,505 rows with their cell
    # written twice, and 1,100 merges in row 1 each overlapping one merge
    # across the row (but not each other).
    src = make_xlsxwriter(lambda wb: wb.add_worksheet().write("A1", 1))
    rows = "".join(f'<row r="{i}"><c r="A{i}"><v>1</v></c><c r="A{i}"><v>2</v></c></row>' for i in range(1, 1506))
    openpyxl = pytest.importorskip("openpyxl")
    cols = [openpyxl.utils.get_column_letter(i) for i in range(2, 1102)]
    merges = '<mergeCell ref="A1:BZZ1"/>' + "".join(f'<mergeCell ref="{c}1:{c}2"/>' for c in cols)
    with zipfile.ZipFile(src) as zf:
        parts = {i.filename: zf.read(i.filename) for i in zf.infolist()}
    sheet = parts["xl/worksheets/sheet1.xml"].decode()
    start, end = sheet.index("<sheetData>") + len("<sheetData>"), sheet.index("</sheetData>")
    sheet = sheet[:start] + rows + "</sheetData>" + f'<mergeCells count="1101">{merges}</mergeCells>' + sheet[end + 12:]
    parts["xl/worksheets/sheet1.xml"] = sheet
    damaged = write_zip(tmp_path / "damaged.xlsx", parts)

    report = movir.validate_excel(str(damaged))
    kinds = {(f["code"], f["location"]) for f in report["findings"] if f["location"] is None}
    assert kinds == {("duplicate_cell", None), ("overlapping_merge", None)}  # the notes of the left-out ones
    assert (report["errors"], report["warnings"]) == (1505 + 1100, 1)  # and the dimension A1
    out = tmp_path / "repaired.xlsx"
    result = movir.repair_excel(str(damaged), str(out))
    assert result["wrote_output"] is True
    by_code = {}
    for a in result["actions"]:
        by_code.setdefault(a["code"], []).append(a)
    assert {c: len(a) for c, a in by_code.items()} == {"duplicate_cell": 1505, "overlapping_merge": 1100,
                                                       "dimension_mismatch": 1}
    assert [a["before"] for a in by_code["duplicate_cell"]] == [f'<c r="A{i}"><v>2</v></c>' for i in range(1, 1506)]
    assert [a["before"] for a in by_code["overlapping_merge"]] == [f'<mergeCell ref="{c}1:{c}2"/>' for c in cols]
    assert movir.validate_excel(str(out)) == {"valid": True, "errors": 0, "warnings": 0, "infos": 0, "findings": []}
    ws = openpyxl.load_workbook(out)["Sheet1"]
    assert [ws.cell(i, 1).value for i in (1, 750, 1505)] == [1, 1, 1]
    assert [str(r) for r in ws.merged_cells.ranges] == ["A1:BZZ1"]


@pytest.mark.parametrize(
    "severity, codes",
    [
        ("error", ["duplicate_cell", "duplicate_cell", "overlapping_merge"]),
        ("warning", [a[0] for a in RICH_ACTIONS]),
        ("info", [a[0] for a in RICH_ACTIONS]),
    ],
)
def test_severity_threshold(tmp_path, severity, codes):
    result = movir.repair_excel(str(rich_source(tmp_path)), str(tmp_path / "out.xlsx"), severity=severity)
    assert [a["code"] for a in result["actions"]] == codes


def test_unknown_severity_raises_before_reading(tmp_path):
    out = tmp_path / "out.xlsx"
    with pytest.raises(ValueError, match='^severity must be .* got "WARNING"$'):
        movir.repair_excel(str(tmp_path / "missing.xlsx"), str(out), severity="WARNING")
    assert not out.exists()


@pytest.mark.parametrize(
    "data, code",
    [
        (build_cfb([("EncryptionInfo", b"\4\0" * 50)]), "encrypted_workbook"),
        (build_cfb([("Workbook", b"\x09\x08" + b"\0" * 100)]), "legacy_biff"),
        (b"name,value\nA,1\n", "not_spreadsheet"),
        (None, "io_error"),
    ],
)
def test_non_packages_write_nothing(tmp_path, data, code):
    src = tmp_path / "in.xlsx"
    if data is not None:
        src.write_bytes(data)
    out = tmp_path / "out.xlsx"
    result = movir.repair_excel(str(src), str(out))
    assert (result["wrote_output"], result["actions"]) == (False, [])
    assert [f["code"] for f in result["report"]["findings"]] == [code]
    assert not out.exists()


def test_clean_package_is_copied_as_stored(make_xlsxwriter, tmp_path):
    src = make_xlsxwriter(lambda wb: wb.add_worksheet().write("A1", 1))
    out = tmp_path / "out.xlsx"
    result = movir.repair_excel(str(src), str(out))
    assert (result["wrote_output"], result["actions"], result["report"]["valid"]) == (True, [], True)
    assert central_info(src) == central_info(out)


def test_element_search_details(tmp_path):
    long_cell = '<c r="A1" t="inlineStr"><is><t>' + "x" * 100 + "</t></is></c>"
    body = f'<x:row r="1">{long_cell.replace("<c ", "<x:c ").replace("</c>", "</x:c>")}<x:c r="A1"><x:v>2</x:v></x:c></x:row>'
    text = (
        f'<?xml version="1.0"?><x:worksheet xmlns:x="{NS_MAIN}"><x:sheetData>{body}{body}</x:sheetData></x:worksheet>'
    )
    src = write_zip(tmp_path / "src.xlsx", package_parts({"S": text}))
    result = movir.repair_excel(str(src), str(tmp_path / "out.xlsx"))
    rows = [(a["code"], a["description"], a["before"]) for a in result["actions"]]
    # Three later A1 cells: the last match goes each time, prefix and own close
    # tag included, so the first cell is the one left.
    assert rows[0] == ("duplicate_cell", "dropped duplicate cell A1 (kept first)", '<x:c r="A1"><x:v>2</x:v></x:c>')
    snippet = rows[1][2]
    assert snippet.endswith("\u2026") and len(snippet) == 81 and snippet.startswith('<x:c r="A1" t="inlineStr">')
    assert len(rows) == 3
    with zipfile.ZipFile(tmp_path / "out.xlsx") as zf:
        sheet = zf.read("xl/worksheets/sheet1.xml").decode()
    assert sheet.count("<x:c ") == 1 and sheet.count("</x:c>") == 1 and "x" * 100 in sheet


def test_a_single_quoted_duplicate_is_repaired_in_the_plain_spelling(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    body = "<row r='1'><c r='A1'><v>1</v></c><c r='A1'><v>2</v></c><c\tr='B1'><v>3</v></c ></row>"
    src = write_zip(tmp_path / "src.xlsx", package_parts({"S": sheet_xml(body, head="<dimension ref='A1:B1'/>")}))
    result = movir.repair_excel(str(src), str(tmp_path / "out.xlsx"))
    assert [(a["code"], a["before"]) for a in result["actions"]] == [("duplicate_cell", '<c r="A1"><v>2</v></c>')]
    ws = openpyxl.load_workbook(tmp_path / "out.xlsx").active
    assert [[c.value for c in row] for row in ws.iter_rows()] == [[1, 3]]
    assert movir.validate_excel(str(tmp_path / "out.xlsx"))["valid"]


# Sheets the readers refuse, each with a duplicate cell that would tempt a
# repair: validation reports the fault where the readers find it, and the
# repair leaves the part as stored rather than drop cells from text it cannot
# read as they do. Python's parser refuses each sheet too, but the cell opened
# inside a cell (a lost </c>), which it reads with the inner cell as content.
@pytest.mark.parametrize(
    "body, marker, cause",
    [
        ('<c r="A1"><v>1</v><c r="A1"><v>2</v></c>', '<c r="A1"><v>2', "<c> is not closed"),
        ('<c r="A1"><v>7&bogus;</v></c><c r="A1"/>', "&bogus;", "&bogus; is undefined"),
        ('<c r="A1"><v>&#0;</v></c><c r="A1"/>', "&#0;", "&#0; is not a character"),
        ('<c r="A1"><v>&#xFFFFFFFF;</v></c><c r="A1"/>', "&#xFFFFFFFF;", "&#xFFFFFFFF; is not a character"),
        ('<c r="A1"><v>6.0<</v></c><c r="A1"/>', "<</v>", "markup inside <v>"),
        ('<c r="A1"><v>8008.963<c r35189</v></c><c r="A1"/>', "<c r35189", "markup inside <v>"),
    ],
)
def test_a_sheet_the_readers_refuse_is_reported_and_left_as_stored(tmp_path, body, marker, cause):
    import xml.etree.ElementTree as ET

    text = sheet_xml(f'<row r="1">{body}</row>', head='<dimension ref="A1"/>')
    if marker != '<c r="A1"><v>2':
        with pytest.raises(ET.ParseError):
            ET.fromstring(text)
    src = write_zip(tmp_path / "src.xlsx", package_parts({"S": text}))
    report = movir.validate_excel(str(src))
    detail = f"broken at byte {text.index(marker)} ({cause})"
    assert [(f["code"], f["part"], f["message"], f["repairable"]) for f in report["findings"]][0] == (
        "xml_not_wellformed", "xl/worksheets/sheet1.xml", "XML is not well-formed: " + detail, False)
    result = movir.repair_excel(str(src), str(tmp_path / "out.xlsx"))
    assert result["actions"] == []
    with zipfile.ZipFile(tmp_path / "out.xlsx") as zf:
        assert zf.read("xl/worksheets/sheet1.xml").decode() == text


def test_a_cut_declaration_is_reported(tmp_path):
    text = '<?xml version="1.0" ' + sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>')
    src = write_zip(tmp_path / "src.xlsx", package_parts({"S": text}))
    assert [(f["code"], f["message"]) for f in movir.validate_excel(str(src))["findings"]] == [
        ("xml_not_wellformed",
         f"XML is not well-formed: broken at byte {text.index('<worksheet')} (the XML declaration is not closed)")]


@pytest.mark.parametrize("copies", [2, 3, 400])
def test_copies_of_one_merge_leave_one(tmp_path, copies):
    # Copy k overlaps the k - 1 before it: a finding each, one removal per copy.
    tail = f'<mergeCells count="{copies}">' + '<mergeCell ref="A1:B2"/>' * copies + "</mergeCells>"
    src = write_zip(tmp_path / "src.xlsx", package_parts({"S": sheet_xml(tail=tail)}))
    result = movir.repair_excel(str(src), str(tmp_path / "out.xlsx"))
    assert result["report"]["errors"] == copies * (copies - 1) // 2
    assert [a["description"] for a in result["actions"]] == ["dropped overlapping merge A1:B2"] * (copies - 1)
    with zipfile.ZipFile(tmp_path / "out.xlsx") as zf:
        sheet = zf.read("xl/worksheets/sheet1.xml").decode()
    assert sheet.count("<mergeCell ") == 1
    assert movir.validate_excel(str(tmp_path / "out.xlsx"))["valid"]


def test_dollar_written_merge_is_not_found(tmp_path):
    tail = '<mergeCells count="2"><mergeCell ref="A1:B2"/><mergeCell ref="$B$2:$C$3"/></mergeCells>'
    src = write_zip(tmp_path / "src.xlsx", package_parts({"S": sheet_xml(tail=tail)}))
    result = movir.repair_excel(str(src), str(tmp_path / "out.xlsx"))
    assert [(a["description"], a["before"]) for a in result["actions"]] == [
        ("dropped overlapping merge B2:C3 (target element not found)", "")
    ]


def element_census(text):
    """Every element of a part as (tag, attributes), counted, as a parser reads it."""
    import xml.etree.ElementTree as ET

    return Counter((e.tag, tuple(sorted(e.attrib.items()))) for e in ET.fromstring(text).iter())


OWN_MERGES = '<mergeCells count="2"><mergeCell ref="A1:B2"/><mergeCell ref="B2:C3"/></mergeCells>'


# The sheet's own element goes, and never one named like it that is not:
# another namespace's, written before it, or one inside a comment.
@pytest.mark.parametrize(
    "text, removed",
    [
        (sheet_xml(tail='<mergeCells xmlns="urn:o"><mergeCell ref="B2:C3"/></mergeCells>' + OWN_MERGES),
         '<mergeCell ref="B2:C3"/>'),
        (sheet_xml(tail='<o:mergeCell xmlns:o="urn:other" ref="B2:C3"/>' + OWN_MERGES), '<mergeCell ref="B2:C3"/>'),
        (sheet_xml(tail=OWN_MERGES.replace('<mergeCell ref="B2', '<!-- a > <mergeCell ref="B2:C3"/> --><mergeCell ref="B2')),
         '<mergeCell ref="B2:C3"/>'),
        # Wholly under a prefix: the sheet's own elements are prefixed too.
        (f'<?xml version="1.0"?><x:worksheet xmlns:x="{NS_MAIN}"><x:sheetData/><o:mergeCells xmlns:o="urn:other">'
         '<o:mergeCell ref="B2:C3"/></o:mergeCells><x:mergeCells count="2"><x:mergeCell ref="A1:B2"/>'
         '<x:mergeCell ref="B2:C3"/></x:mergeCells></x:worksheet>', '<x:mergeCell ref="B2:C3"/>'),
        (sheet_xml(head='<o:cols xmlns:o="urn:other"><o:col min="5" max="9"/></o:cols><cols><col min="5" max="2"/></cols>'),
         '<col min="5" max="2"/>'),
        (sheet_xml(head='<cols><col xmlns="urn:o" min="5" max="9"/><col min="5" max="2"/></cols>'), '<col min="5" max="2"/>'),
    ],
)
def test_repair_removes_the_sheets_own_element_only(tmp_path, text, removed):
    openpyxl = pytest.importorskip("openpyxl")
    src = write_zip(tmp_path / "src.xlsx", package_parts({"S": text}))
    result = movir.repair_excel(str(src), str(tmp_path / "out.xlsx"), severity="info")
    assert [a["before"] for a in result["actions"]] == [removed]
    with zipfile.ZipFile(tmp_path / "out.xlsx") as zf:
        out = zf.read("xl/worksheets/sheet1.xml").decode()
    # Exactly the one element is gone, as a parser reads both.
    lost = element_census(text) - element_census(out)
    tag = removed[1:].split()[0].split(":")[-1]
    attrs = tuple(sorted(re.findall(r'(\w+)="([^"]*)"', removed)))
    assert lost == Counter({(f"{{{NS_MAIN}}}{tag}", attrs): 1}) and not element_census(out) - element_census(text)
    if tag == "mergeCell":
        assert [str(r) for r in openpyxl.load_workbook(tmp_path / "out.xlsx").active.merged_cells.ranges] == ["A1:B2"]
    assert movir.validate_excel(str(tmp_path / "out.xlsx"))["valid"]


EXT_VALIDATIONS = (
    '<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">'
    '<x14:dataValidations xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main" count="2">'
    '<x14:dataValidation type="list" allowBlank="1"><x14:formula1><xm:f>Other!$A$1:$A$3</xm:f></x14:formula1><xm:sqref>B1:B5</xm:sqref></x14:dataValidation>'
    '<x14:dataValidation type="list"><x14:formula1><xm:f>Other!$B$1:$B$3</xm:f></x14:formula1><xm:sqref>C1</xm:sqref></x14:dataValidation>'
    "</x14:dataValidations></ext></extLst>"
)


@pytest.mark.parametrize("broken", [False, True])
def test_extension_validations_survive(tmp_path, broken):
    plain = '<dataValidation type="whole" sqref="A1:A5"><formula1>1</formula1></dataValidation>'
    bad = '<dataValidation type="whole"><formula1>2</formula1></dataValidation>' if broken else ""
    tail = f'<dataValidations count="2">{plain}{bad}</dataValidations>{EXT_VALIDATIONS}'
    body = '<row r="1"><c r="A1"><v>1</v></c></row>'
    src = write_zip(tmp_path / "src.xlsx", package_parts({"S": sheet_xml(body, head='<dimension ref="A1"/>', tail=tail), "Other": ""}))
    report = movir.validate_excel(str(src))
    assert [f["code"] for f in report["findings"]] == (["empty_validation_sqref"] if broken else [])
    result = movir.repair_excel(str(src), str(tmp_path / "out.xlsx"), severity="info")
    with zipfile.ZipFile(tmp_path / "out.xlsx") as zf:
        sheet = zf.read("xl/worksheets/sheet1.xml").decode()
    assert sheet == sheet_xml(body, head='<dimension ref="A1"/>', tail=f'<dataValidations count="2">{plain}</dataValidations>{EXT_VALIDATIONS}')
    if broken:
        assert [a["before"] for a in result["actions"]] == [bad]


def test_broken_print_area_goes_and_its_valid_namesake_stays(tmp_path):
    names = (
        '<definedNames><definedName name="_xlnm.Print_Area" localSheetId="0">S!$A$1:$B$2</definedName>'
        '<definedName name="_xlnm.Print_Area" localSheetId="1">#REF!$A$1:$B$2</definedName></definedNames>'
    )
    src = write_zip(tmp_path / "src.xlsx", package_parts({"S": "", "T": ""}, workbook_extra=names))
    result = movir.repair_excel(str(src), str(tmp_path / "out.xlsx"))
    assert [(a["code"], a["description"]) for a in result["actions"]] == [
        ("defined_name_ref_error", "dropped defined name '_xlnm.Print_Area' that points at #REF!")
    ]
    with zipfile.ZipFile(tmp_path / "out.xlsx") as zf:
        wb = zf.read("xl/workbook.xml").decode()
    assert 'localSheetId="0">S!$A$1:$B$2' in wb and "#REF!" not in wb


def test_entry_running_past_the_end_is_dropped(tmp_path):
    parts = package_parts({"S": '<row r="1"><c r="A1"/><c r="A1"/></row>'})
    parts["customXml/blob.bin"] = b"\0" * 300
    src = write_zip(tmp_path / "src.xlsx", parts, compression=zipfile.ZIP_STORED)
    data = src.read_bytes()
    at = data.find(b"PK\x01\x02")
    while data[at + 46 : at + 46 + 18] != b"customXml/blob.bin":
        at = data.find(b"PK\x01\x02", at + 4)
    data = data[:at + 20] + struct.pack("<I", 0x7FFFFFF0) + data[at + 24 :]
    # The local header says the same, so no listing of the archive knows where the data ends.
    (local,) = struct.unpack_from("<I", data, at + 42)
    src.write_bytes(data[:local + 18] + struct.pack("<I", 0x7FFFFFF0) + data[local + 22 :])
    out = tmp_path / "out.xlsx"
    result = movir.repair_excel(str(src), str(out))
    assert "part_unreadable" in [f["code"] for f in result["report"]["findings"]]
    assert result["actions"][-1] == {
        "code": "part_unreadable",
        "severity": "error",
        "part": "customXml/blob.bin",
        "description": "dropped entry customXml/blob.bin whose data runs past the end of the file",
        "before": "",
        "after": "",
    }
    with zipfile.ZipFile(out) as zf:
        assert zf.testzip() is None
        assert "customXml/blob.bin" not in zf.namelist()


def test_repair_in_place_and_failed_writes(tmp_path):
    src = rich_source(tmp_path)
    result = movir.repair_excel(str(src), str(src))
    assert result["wrote_output"]
    assert movir.validate_excel(str(src))["findings"] != result["report"]["findings"]
    with zipfile.ZipFile(src) as zf:
        assert zf.testzip() is None
    target_dir = tmp_path / "adir"
    target_dir.mkdir()
    # The file that could not be written is named.
    for out, first_line in [(target_dir, "Is a directory (os error 21)"),
                            (tmp_path / "missing" / "out.xlsx", "No such file or directory (os error 2)")]:
        with pytest.raises(movir.ArrowError) as info:
            movir.repair_excel(str(src), str(out))
        assert str(info.value) == (f"movir error: io error: {first_line}\nContext:\n"
                                   f"    0: {out}: the file could not be written\n")
    assert list(target_dir.iterdir()) == [] and sorted(p.name for p in tmp_path.iterdir()) == ["adir", "src.xlsx"]
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    with pytest.raises(ValueError, match=r"^argument 'out_path': embedded null byte$"):
        movir.repair_excel(str(src), str(victim) + "\0.xlsx")
    assert victim.read_bytes() == b"keep"


@pytest.mark.parametrize("args, name", [((1, "o"), "path"), (("p", None), "out_path"), (("p", "o", 3), "severity")])
def test_argument_types(args, name):
    with pytest.raises(TypeError, match=name):
        movir.repair_excel(*args)


def test_damaged_sources_give_a_report_and_a_whole_copy_or_none(tmp_path):
    import random

    source = rich_source(tmp_path).read_bytes()
    rng = random.Random(99)
    src, out = tmp_path / "d.xlsx", tmp_path / "o.xlsx"
    variants = [source[:n] for n in range(0, len(source), max(1, len(source) // 40))]
    for _ in range(80):
        data = bytearray(source)
        for _ in range(rng.randint(1, 6)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        variants.append(bytes(data))
    for data in variants:
        src.write_bytes(data)
        if out.exists():
            out.unlink()
        result = movir.repair_excel(str(src), str(out))
        assert result["wrote_output"] == out.exists()
        if result["wrote_output"]:
            with zipfile.ZipFile(out) as zf:
                zf.infolist()
