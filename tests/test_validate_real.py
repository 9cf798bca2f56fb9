"""validate_excel on files real writers make, and repair_excel on damaged
archives. Files come from xlsxwriter and openpyxl at test time and from
LibreOffice (committed, see tests/tools/make_validate_fixtures.py); damaged
copies from tests/zip_damage.py. After a repair, zipfile and openpyxl judge
the copy, and the undamaged original gives the values it must hold."""

from __future__ import annotations

import io
import struct
import zipfile
import zlib
from pathlib import Path

import pytest

import movir
import zip_damage
from conftest import NS_MAIN, NS_PKG_REL, REL_TYPE, package_parts, write_zip
from xlsb_builder import build_xlsb

DATA = Path(__file__).parent / "data"
LO_BOOKS = [DATA / "lo" / "validate_xlsxwriter_lo.xlsx", DATA / "lo" / "validate_openpyxl_lo.xlsx"]
CT = "application/vnd.openxmlformats-officedocument.spreadsheetml."
CHART_STYLE_REL = "http://schemas.microsoft.com/office/2011/relationships/chartStyle"
CHART_COLORS_REL = "http://schemas.microsoft.com/office/2011/relationships/chartColorStyle"


def codes(report):
    return [f["code"] for f in report["findings"]]


def png() -> bytes:
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0\0\xff\0")) + chunk(b"IEND", b"")


def rewrite(path, change):
    """Rewrites the package at `path` with change(parts) applied to its parts
    ({name: bytes}, in archive order)."""
    with zipfile.ZipFile(path) as zf:
        parts = {i.filename: zf.read(i) for i in zf.infolist()}
    change(parts)
    write_zip(path, parts)
    return path


def add_chart_styles(parts):
    """The chart style and colour parts Excel 2013 and later write beside each chart."""
    style = '<cs:chartStyle xmlns:cs="http://schemas.microsoft.com/office/drawing/2012/chartStyle" id="201"/>'
    colors = '<cs:colorStyle xmlns:cs="http://schemas.microsoft.com/office/drawing/2012/chartStyle" meth="cycle" id="10"/>'
    parts["xl/charts/style1.xml"] = style.encode()
    parts["xl/charts/colors1.xml"] = colors.encode()
    parts["xl/charts/_rels/chart1.xml.rels"] = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{NS_PKG_REL}">'
        f'<Relationship Id="rId1" Type="{CHART_STYLE_REL}" Target="style1.xml"/>'
        f'<Relationship Id="rId2" Type="{CHART_COLORS_REL}" Target="colors1.xml"/></Relationships>'
    ).encode()
    types = parts["[Content_Types].xml"].decode()
    parts["[Content_Types].xml"] = types.replace(
        "</Types>",
        '<Override PartName="/xl/charts/style1.xml" ContentType="application/vnd.ms-office.chartstyle+xml"/>'
        '<Override PartName="/xl/charts/colors1.xml" ContentType="application/vnd.ms-office.chartcolorstyle+xml"/></Types>',
    ).encode()


def type_workbook_by_default(parts, default=CT + "sheet.main+xml"):
    """The workbook typed by the package's Default for "xml" instead of an Override."""
    types = parts["[Content_Types].xml"].decode()
    override = f'<Override PartName="/xl/workbook.xml" ContentType="{CT}sheet.main+xml"/>'
    assert override in types
    types = types.replace(override, "")
    types = types.replace('<Default Extension="xml" ContentType="application/xml"/>', f'<Default Extension="XML" ContentType="{default}"/>')
    parts["[Content_Types].xml"] = types.encode()


def xlsxwriter_book(wb):
    ws = wb.add_worksheet("Data")
    wb.add_worksheet("Other").write("A1", "target")
    fmt = wb.add_format({"bold": True, "bg_color": "#FFFF00"})
    ws.write("A1", 1)
    ws.write("B2", "x")
    ws.write_formula("C3", "=A1*2", None, 2)
    # Rows and a column that carry formatting only, beyond the cells with values.
    ws.set_row(8, 24)
    ws.set_row(30, None, fmt)
    ws.set_column("Q:Q", 12, fmt, {"hidden": True})
    ws.insert_image("D5", "p.png", {"image_data": io.BytesIO(png()), "url": "internal:Other!A1"})
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"values": "=Data!$A$1:$A$3"})
    ws.insert_chart("J2", chart)
    ws.write_comment("B2", "note")
    ws.merge_range("E1:F1", "merged")


def openpyxl_book(wb):
    from openpyxl.drawing.image import Image
    from openpyxl.styles import PatternFill

    ws = wb.active
    ws.title = "Data"
    wb.create_sheet("Other")["A1"] = "target"
    ws["A1"] = 1
    ws["C3"] = "=A1*2"
    ws.row_dimensions[40].height = 24
    ws.column_dimensions["Z"].hidden = True
    ws.column_dimensions["Z"].width = 4
    ws["M60"].fill = PatternFill("solid", fgColor="FFFF00")
    ws.add_image(Image(io.BytesIO(png())), "D5")


# ---------------------------------------------------------------- files real writers make


@pytest.mark.parametrize("maker", ["xlsxwriter", "xlsxwriter_default_typed", "openpyxl"] + [p.name for p in LO_BOOKS])
def test_real_writer_files_give_no_findings(make_xlsxwriter, make_openpyxl, maker):
    if maker.startswith("xlsxwriter"):
        path = rewrite(make_xlsxwriter(xlsxwriter_book), add_chart_styles)
        if maker.endswith("default_typed"):
            rewrite(path, type_workbook_by_default)
    elif maker == "openpyxl":
        pytest.importorskip("PIL")
        path = make_openpyxl(openpyxl_book)
    else:
        path = DATA / "lo" / maker
    report = movir.validate_excel(str(path))
    assert report["findings"] == []
    assert report["valid"] is True


@pytest.mark.parametrize(
    "default, expected",
    [
        (CT + "sheet.main+xml", []),
        (CT + "template.main+xml", []),
        # A Default that gives the workbook another type leaves it untyped.
        ("application/xml", [("missing_content_type", "error", "no content-type override for the workbook")]),
    ],
)
def test_workbook_typed_by_a_default(make_zip, default, expected):
    parts = package_parts({"S": ""})
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].encode()
    type_workbook_by_default(parts, default)
    report = movir.validate_excel(str(make_zip(parts)))
    assert [(f["code"], f["severity"], f["message"]) for f in report["findings"]] == expected


@pytest.mark.parametrize(
    "part, content_type, fits",
    [
        ("xl/charts/style1.xml", "application/vnd.ms-office.chartstyle+xml", True),
        ("xl/charts/colors1.xml", "application/vnd.ms-office.chartcolorstyle+xml", True),
        ("xl/charts/chartEx1.xml", "application/vnd.ms-office.chartex+xml", True),
        ("xl/drawings/drawing2.xml", "application/vnd.openxmlformats-officedocument.drawingml.chartshapes+xml", True),
        ("xl/tables/tableSingleCells1.xml", CT + "tableSingleCells+xml", True),
        ("xl/pivotCache/records1.xml", CT + "pivotCacheRecords+xml", True),
        ("xl/workbook.xml", "application/vnd.ms-excel.template.macroEnabled.main+xml", True),
        ("xl/workbook.xml", "application/vnd.ms-excel.addin.macroEnabled.main+xml", True),
        # What the table knows still has to fit its folder.
        ("xl/charts/style1.xml", CT + "worksheet+xml", False),
        ("xl/tables/table1.xml", CT + "worksheet+xml", False),
        ("xl/drawings/drawing1.xml", "application/vnd.ms-office.chartstyle+xml", False),
    ],
)
def test_content_types_excel_writes(make_zip, part, content_type, fits):
    parts = package_parts({"S": ""})
    if part == "xl/workbook.xml":
        parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(CT + "sheet.main+xml", content_type)
    else:
        parts[part] = f'<x xmlns="{NS_MAIN}"/>'
        parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
            "</Types>", f'<Override PartName="/{part}" ContentType="{content_type}"/></Types>'
        )
    report = movir.validate_excel(str(make_zip(parts)))
    assert codes(report) == ([] if fits else ["content_type_mismatch"])


@pytest.mark.parametrize(
    "rel_type, folder, content_type, fits",
    [
        ("http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet", "macrosheets", "application/vnd.ms-excel.macrosheet+xml", True),
        ("http://schemas.microsoft.com/office/2006/relationships/xlIntlMacrosheet", "macrosheets", "application/vnd.ms-excel.intlmacrosheet+xml", True),
        (REL_TYPE + "dialogsheet", "dialogsheets", CT + "dialogsheet+xml", True),
        (REL_TYPE + "styles", "macrosheets", "application/vnd.ms-excel.macrosheet+xml", False),
    ],
)
def test_sheet_kinds_the_workbook_may_hold(make_zip, rel_type, folder, content_type, fits):
    parts = package_parts({"Data": '<row r="1"><c r="A1"><v>1</v></c></row>'})
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace("</sheets>", '<sheet name="Macro1" sheetId="2" r:id="rId9"/></sheets>')
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>", f'<Relationship Id="rId9" Type="{rel_type}" Target="{folder}/sheet1.xml"/></Relationships>'
    )
    parts[f"xl/{folder}/sheet1.xml"] = '<xm:macrosheet xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"/>'
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        "</Types>", f'<Override PartName="/xl/{folder}/sheet1.xml" ContentType="{content_type}"/></Types>'
    )
    parts["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].replace("<sheetData>", '<dimension ref="A1"/><sheetData>')
    report = movir.validate_excel(str(make_zip(parts)))
    assert codes(report) == ([] if fits else ["wrong_rel_kind"])


def test_links_inside_the_workbook_are_not_parts(tmp_path):
    drawing_rels = (
        f'<Relationships xmlns="{NS_PKG_REL}">'
        f'<Relationship Id="rId1" Type="{REL_TYPE}hyperlink" Target="#Other!A1"/>'
        f'<Relationship Id="rId2" Type="{REL_TYPE}hyperlink" Target="#\'My Sheet\'!B2"/>'
        f'<Relationship Id="rId3" Type="{REL_TYPE}image" Target="../media/gone.png"/></Relationships>'
    )
    parts = package_parts({"S": "", "Other": ""}, extra={"xl/drawings/_rels/drawing1.xml.rels": drawing_rels})
    src = write_zip(tmp_path / "src.xlsx", parts)
    report = movir.validate_excel(str(src))
    assert [(f["code"], f["location"]) for f in report["findings"]] == [("dangling_rel", "rId3")]
    result = movir.repair_excel(str(src), str(tmp_path / "out.xlsx"))
    assert [a["description"] for a in result["actions"]] == ["dropped relationship rId3 targeting missing part xl/media/gone.png"]
    with zipfile.ZipFile(tmp_path / "out.xlsx") as zf:
        kept = zf.read("xl/drawings/_rels/drawing1.xml.rels").decode()
    assert 'Target="#Other!A1"' in kept and "#'My Sheet'!B2" in kept and "gone.png" not in kept


# ---------------------------------------------------------------- the declared dimension

DIMENSION_CASES = {
    # A dimension covering every cell with a value or formula is right, whatever else it covers.
    "formatted_empty_row": ('<dimension ref="A1:A9"/>', '<row r="1"><c r="A1"><v>1</v></c></row><row r="9" ht="24" customHeight="1"/>', []),
    "styled_cells_outside": ('<dimension ref="A1"/>', '<row r="1"><c r="A1"><v>1</v></c><c r="D1" s="1"/></row><row r="4"><c r="D4" s="1"><v></v></c></row>', []),
    "no_cells": ('<dimension ref="A1:C3"/>', "", []),
    "empty_sheet_without_dimension": ("", "", []),
    "value_outside": ('<dimension ref="A1:B2"/>', '<row r="3"><c r="C3" s="1"/><c r="D3"><v>4</v></c></row>',
                      [("declared dimension A1:B2 disagrees with actual used range C3:D3", "A1:B2", True)]),
    "formula_outside": ('<dimension ref="A1"/>', '<row r="1"><c r="A1"><v>1</v></c></row><row r="5"><c r="E5"><f>A1</f></c></row>',
                        [("declared dimension A1 disagrees with actual used range A1:E5", "A1", True)]),
    "inline_string_outside": ('<dimension ref="A1"/>', '<row r="2"><c r="B2" t="inlineStr"><is><t>x</t></is></c></row>',
                              [("declared dimension A1 disagrees with actual used range B2", "A1", True)]),
    "prefixed_value_outside": ('<dimension ref="A1"/>', f'<row r="1"><x:c xmlns:x="{NS_MAIN}" r="B1"><x:v>2</x:v></x:c></row>',
                               [("declared dimension A1 disagrees with actual used range B1", "A1", True)]),
    # The element is optional, and one without a readable ref declares nothing to disagree with.
    "missing": ("", '<row r="2"><c r="B2"><v>1</v></c></row>', []),
    "without_ref": ("<dimension/>", '<row r="2"><c r="B2"><v>1</v></c></row>', []),
    "unreadable": ('<dimension ref="A0:B2"/>', "", []),
    "unreadable_with_values": ('<dimension ref="zz"/>', '<row r="2"><c r="B2"><v>1</v></c></row>', []),
}


@pytest.mark.parametrize("case", list(DIMENSION_CASES))
def test_dimension_covers_the_cells_with_values(make_zip, case):
    head, body, expected = DIMENSION_CASES[case]
    sheet = f'<worksheet xmlns="{NS_MAIN}">{head}<sheetData>{body}</sheetData></worksheet>'
    report = movir.validate_excel(str(make_zip(package_parts({"S": sheet}))))
    assert [(f["message"], f["location"], f["repairable"]) for f in report["findings"]] == expected
    assert set(codes(report)) <= {"dimension_mismatch"}


@pytest.mark.parametrize("case, after", [("formatted_empty_row", "A1:A9"), ("value_outside", "C3:D3"),
                                         ("unreadable_with_values", "zz")])
def test_repair_rewrites_only_a_dimension_that_misses_values(tmp_path, case, after):
    head, body, _ = DIMENSION_CASES[case]
    sheet = f'<worksheet xmlns="{NS_MAIN}">{head}<sheetData>{body}</sheetData></worksheet>'
    src = write_zip(tmp_path / "src.xlsx", package_parts({"S": sheet}))
    movir.repair_excel(str(src), str(tmp_path / "out.xlsx"))
    with zipfile.ZipFile(tmp_path / "out.xlsx") as zf:
        assert zf.read("xl/worksheets/sheet1.xml").decode() == sheet.replace(head, f'<dimension ref="{after}"/>')
    assert movir.validate_excel(str(tmp_path / "out.xlsx"))["findings"] == []


# ---------------------------------------------------------------- packages this validator does not check


def test_xlsb_and_ods_give_one_finding(tmp_path):
    xlsb = tmp_path / "book.xlsb"
    xlsb.write_bytes(build_xlsb([("S", 0, [(0, 0, "real", 1.5)])]))
    expected = {
        xlsb: ("binary_workbook", "binary .xlsb workbook (BIFF12), not SpreadsheetML XML - validation does not check it; read it with read_excel"),
        DATA / "readers" / "source.ods": ("opendocument_spreadsheet", "OpenDocument spreadsheet (.ods), not OOXML - validation does not check it; read it with read_excel"),
    }
    for path, (code, message) in expected.items():
        report = movir.validate_excel(str(path))
        assert report["findings"] == [
            {"code": code, "severity": "warning", "part": "package", "location": None, "message": message, "repairable": False}
        ]
        assert (report["errors"], report["warnings"], report["valid"]) == (0, 1, False)
        out = tmp_path / "out.xlsx"
        result = movir.repair_excel(str(path), str(out))
        assert (result["wrote_output"], result["actions"], out.exists()) == (False, [], False)


# ---------------------------------------------------------------- repair of damaged archives


def cell_values(path):
    openpyxl = pytest.importorskip("openpyxl")
    wb = openpyxl.load_workbook(path)
    return {ws.title: [[c.value for c in row] for row in ws.iter_rows()] for ws in wb.worksheets}


@pytest.fixture(scope="module")
def openpyxl_base(tmp_path_factory):
    openpyxl = pytest.importorskip("openpyxl")
    path = tmp_path_factory.mktemp("base") / "openpyxl.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["B2"], ws["C3"] = 1, "x", "=A1*2"
    wb.create_sheet("Other")["A1"] = 2.5
    wb.save(path)
    return path


@pytest.fixture(params=["openpyxl", "libreoffice"])
def base(request, openpyxl_base):
    return openpyxl_base if request.param == "openpyxl" else LO_BOOKS[0]


@pytest.mark.parametrize("damage", list(zip_damage.CENTRAL_DAMAGES))
def test_repair_rebuilds_a_damaged_directory_from_the_local_headers(tmp_path, base, damage):
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    src.write_bytes(zip_damage.CENTRAL_DAMAGES[damage](base.read_bytes(), "xl/workbook.xml"))
    result = movir.repair_excel(str(src), str(out))
    assert result["wrote_output"] is True
    after = movir.validate_excel(str(out))
    # Nothing in the original was damaged but its directory: the copy is whole.
    assert after["findings"] == []
    assert after["errors"] <= result["report"]["errors"]
    with zipfile.ZipFile(out) as zf:
        assert zf.testzip() is None
        with zipfile.ZipFile(base) as orig:
            assert zf.namelist() == orig.namelist()
    assert cell_values(out) == cell_values(base)


def test_repair_says_when_it_rebuilt_the_listing(tmp_path, openpyxl_base):
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    data = openpyxl_base.read_bytes()
    src.write_bytes(zip_damage.cd_name_longer(data, "xl/workbook.xml"))
    result = movir.repair_excel(str(src), str(out))
    assert "corrupt_zip" in codes(result["report"])
    first = result["actions"][0]
    assert (first["code"], first["severity"], first["part"]) == ("corrupt_zip", "error", "package")
    assert first["description"] == "rebuilt the entry list from the local file headers, which the central directory disagrees with"
    # The directory walk loses the record after the damaged one; the local headers hold them all.
    entries = len(zip_damage.central_records(data))
    assert (first["before"], first["after"]) == (f"{entries - 1} entries", f"{entries} entries")


@pytest.mark.parametrize(
    "which, damage",
    [("openpyxl", d) for d in zip_damage.LOCAL_DAMAGES] + [("libreoffice", "local_name_flip")],
)
def test_repair_keeps_a_directory_that_checks_out(tmp_path, openpyxl_base, which, damage):
    base = openpyxl_base if which == "openpyxl" else LO_BOOKS[0]
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    src.write_bytes(zip_damage.LOCAL_DAMAGES[damage](base.read_bytes(), "xl/workbook.xml"))
    result = movir.repair_excel(str(src), str(out))
    assert "corrupt_zip" in codes(result["report"])
    assert result["actions"][0]["description"] == (
        "rewrote the local file headers that disagree with the central directory, whose entries check out"
    )
    assert movir.validate_excel(str(out))["findings"] == []
    assert cell_values(out) == cell_values(base)


def test_disagreeing_record_is_reported(tmp_path, openpyxl_base):
    src = tmp_path / "src.xlsx"
    src.write_bytes(zip_damage.cd_uncompressed(openpyxl_base.read_bytes(), "xl/workbook.xml"))
    findings = movir.validate_excel(str(src))["findings"]
    with zipfile.ZipFile(openpyxl_base) as zf:
        size = zf.getinfo("xl/workbook.xml").file_size
    # The size the directory declares is also not the data's, which readers
    # (trusting the directory) refuse, as they refuse a CRC-32 only it misstates.
    assert [(f["code"], f["severity"], f["part"], f["location"], f["message"]) for f in findings] == [
        ("crc_mismatch", "error", "xl/workbook.xml", None, f"size mismatch: declared {size + 100} bytes, actual {size} bytes"),
        ("corrupt_zip", "error", "package", "xl/workbook.xml",
         f"central directory record for xl/workbook.xml disagrees with its local header: uncompressed size {size + 100} in the directory, {size} in the local header"),
    ]


def test_damage_on_both_sides_refuses_the_repair(tmp_path, openpyxl_base):
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    src.write_bytes(zip_damage.both_sides(openpyxl_base.read_bytes(), "xl/workbook.xml"))
    result = movir.repair_excel(str(src), str(out))
    assert (result["wrote_output"], out.exists()) == (False, False)
    assert [(a["code"], a["part"]) for a in result["actions"]] == [("repair_refused", "package")]
    assert result["actions"][0]["description"].startswith(
        "wrote nothing: the central directory disagrees with the local file headers, and neither can be trusted:"
        " the local headers cannot be read in order ("
    )


@pytest.mark.parametrize("stored", [False, True])
def test_copied_entry_gets_the_crc_of_its_data(tmp_path, openpyxl_base, stored):
    base = openpyxl_base
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    data = base.read_bytes()
    name = "xl/styles.xml"
    if stored:
        with zipfile.ZipFile(base) as zf:
            parts = {i.filename: zf.read(i) for i in zf.infolist()}
        data = write_zip(tmp_path / "stored.xlsx", parts, zipfile.ZIP_STORED).read_bytes()
    src.write_bytes(zip_damage.both_crcs(data, name))
    result = movir.repair_excel(str(src), str(out))
    assert [f["code"] for f in result["report"]["findings"]] == ["crc_mismatch"]
    with zipfile.ZipFile(base) as zf:
        right = zlib.crc32(zf.read(name))
    crc_actions = [a for a in result["actions"] if a["code"] == "crc_mismatch"]
    assert crc_actions == [
        {"code": "crc_mismatch", "severity": "error", "part": name, "description": f"wrote {name} with the CRC-32 of its data",
         "before": f"{right ^ 0x00010000:08X}", "after": f"{right:08X}"}
    ]
    with zipfile.ZipFile(out) as zf:
        assert zf.testzip() is None and zf.getinfo(name).CRC == right
    assert movir.validate_excel(str(out))["findings"] == []
    assert cell_values(out) == cell_values(base)


def test_a_repair_that_would_add_errors_writes_nothing(tmp_path):
    # The workbook part is gone: dropping the relationship to it, though it
    # dangles, would leave the package without an officeDocument relationship.
    parts = package_parts({"S": ""})
    del parts["xl/workbook.xml"]
    src, out = write_zip(tmp_path / "src.xlsx", parts), tmp_path / "out.xlsx"
    result = movir.repair_excel(str(src), str(out))
    assert "dangling_rel" in codes(result["report"])
    assert (result["wrote_output"], out.exists()) == (False, False)
    # Dropping the workbook's override for the missing part also leaves it untyped.
    errors = result["report"]["errors"]
    assert result["actions"] == [
        {"code": "repair_refused", "severity": "error", "part": "package",
         "description": f"wrote nothing: the repaired copy would have {errors + 2} errors where the source has {errors}"
                        " (new: missing_content_type, missing_office_document_rel)",
         "before": "", "after": ""}
    ]
