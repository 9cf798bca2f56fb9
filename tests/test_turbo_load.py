"""A whole load with features: the workbook-level results through the
reader's getters, the sheet's slots through the dump program's `load`.

Fixtures are written by xlsxwriter and openpyxl or built by hand; expected
values come from those writers' inputs, openpyxl's reading, or the parts
read with zipfile and ElementTree.
"""

from __future__ import annotations

import datetime as dt
import struct
import xml.etree.ElementTree as ET
import zipfile
import zlib

import pytest

from movir import _movir
from dump_tool import dump  # noqa: F401  (fixture)

openpyxl = pytest.importorskip("openpyxl")

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
VBA_BYTES = b"\xd0\xcf\x11\xe0 an opaque VBA project \x00\x01\x02"

SHEET_SLOTS = [
    "row_dimensions", "merges", "tables", "hyperlinks", "comments", "threaded_comments", "charts", "images",
    "pivots", "column_dimensions", "sheet_format", "sheet_view", "protection", "page_setup", "page_margins",
    "print_options", "header_footer", "data_validations", "conditional_formatting",
]


def png_bytes(width=2, height=2) -> bytes:
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + b"\x00\x80\xff" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def rel(rid, kind, target):
    return f'<Relationship Id="{rid}" Type="{REL}{kind}" Target="{target}"/>'


def rels(*items):
    return ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            + "".join(items) + "</Relationships>")


def rewrite(path, drop=(), replace=None):
    """Rewrites a package without the `drop` parts and with `replace` parts."""
    with zipfile.ZipFile(path) as zf:
        parts = {n: zf.read(n) for n in zf.namelist() if n not in drop}
    parts.update(replace or {})
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, data in parts.items():
            zf.writestr(name, data)
    return path


def damage(path, part):
    """Overwrites the start of a Deflate entry with a block of the reserved type."""
    raw = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as zf:
        info = zf.getinfo(part)
    assert info.compress_type == zipfile.ZIP_DEFLATED
    at = info.header_offset
    name_len, extra_len = struct.unpack("<HH", raw[at + 26 : at + 30])
    start = at + 30 + name_len + extra_len
    raw[start : start + 4] = b"\xff\xff\xff\xff"
    path.write_bytes(bytes(raw))
    return path


def build_rich(tmp_path):
    vba = tmp_path / "vbaProject.bin"
    vba.write_bytes(VBA_BYTES)
    image = tmp_path / "pixel.png"
    image.write_bytes(png_bytes())

    def build(wb):
        wb.set_properties({"title": "Quarterly", "author": "Ann Author", "keywords": "k1, k2",
                           "category": "Reports", "created": dt.datetime(2024, 5, 6, 7, 8, 9)})
        wb.add_vba_project(str(vba))
        ws = wb.add_worksheet("Data")
        ws.write_row(0, 0, ["Region", "Sales", "Cost"])
        for i, row in enumerate([("North", 10, 4), ("South", 20, 8), ("East", 30, 12)], start=1):
            ws.write_row(i, 0, row)
        ws.merge_range("H1:I2", "merged")
        ws.write_url("H4", "https://example.com/", string="site")
        ws.add_table("A10:C12", {"name": "Sales", "data": [["x", 1, 2], ["y", 3, 4]],
                                 "columns": [{"header": "Name"}, {"header": "Q1"}, {"header": "Q2"}]})
        ws.write_comment("B2", "a note", {"author": "Bo"})
        ws.data_validation("D2:D5", {"validate": "integer", "criteria": "between", "minimum": 1, "maximum": 9})
        ws.conditional_format("B2:B4", {"type": "cell", "criteria": ">", "value": 10,
                                        "format": wb.add_format({"bold": True})})
        chart = wb.add_chart({"type": "column"})
        chart.add_series({"categories": "=Data!$A$2:$A$4", "values": "=Data!$B$2:$B$4"})
        ws.insert_chart("E2", chart)
        ws.insert_image("K2", str(image))
        ws.freeze_panes(1, 0)
        ws.set_tab_color("#FF0000")
        ws.protect()
        ws.set_landscape()
        ws.set_header("&CHead")
        ws.set_column("A:A", 20)
        ws.set_row(3, 30)
        ws.autofilter("A1:C4")
        wb.define_name("Total", "=Data!$B$2:$B$4")
        ws2 = wb.add_worksheet("Plain")
        ws2.write("A1", 1)
        cs = wb.add_chartsheet("Chart")
        pie = wb.add_chart({"type": "pie"})
        pie.add_series({"values": "=Data!$B$2:$B$4"})
        cs.set_chart(pie)

    return build


@pytest.fixture
def rich(make_xlsxwriter, tmp_path):
    return make_xlsxwriter(build_rich(tmp_path), name="rich.xlsm")


def test_all_fills_every_slot(rich, dump):
    out = dump.json("load", rich, 0, "all")
    sheet = out["sheets"][0]
    assert [k for k in SHEET_SLOTS if sheet[k] is None] == []
    assert sheet["merges"] == ["H1:I2"]
    assert [h["ref"] for h in sheet["hyperlinks"]] == ["H4"]
    assert sheet["hyperlinks"][0]["target"] == "https://example.com/"
    assert sheet["comments"]["authors"] == ["Bo"]
    assert [(c["ref"], c["text"]) for c in sheet["comments"]["comments"]] == [("B2", "a note")]
    assert sheet["legacy_is_mirror"] is False and sheet["threaded_comments"] == []
    assert [c["chart_types"] for c in sheet["charts"]] == [["bar"]]
    assert sheet["charts"][0]["anchor"]["from"] == [4, 1]
    assert [i["from"]["col"] for i in sheet["images"]] == [10]
    assert sheet["pivots"] == []
    assert sheet["tab_color"] == "FFFF0000"
    assert sheet["auto_filter"] == "A1:C4"
    assert sheet["protection"]["sheet"] is True
    assert sheet["page_setup"]["orientation"] == "landscape"
    assert sheet["header_footer"]["odd_header"] == "&CHead"
    assert [r["row"] for r in sheet["row_dimensions"]] == [4]
    assert [c["width"] is not None for c in sheet["column_dimensions"]] == [True]
    assert [v["sqref"] for v in sheet["data_validations"]] == ["D2:D5"]
    assert [r["sqref"] for r in sheet["conditional_formatting"]] == ["B2:B4"]
    assert out["styles"] is not None and "Total" in out["defined_names"]
    assert out["persons"] == []
    assert out["workbook_meta"]["title"] == "Quarterly"
    assert out["vba"] == {"part": "xl/vbaProject.bin", "has_vba": True, "size": len(VBA_BYTES)}


def test_values_only_leaves_every_feature_absent(rich, dump):
    out = dump.json("load", rich, 0, "values")
    sheet = out["sheets"][0]
    assert {k: sheet[k] for k in SHEET_SLOTS} == dict.fromkeys(SHEET_SLOTS)
    assert sheet["style_indices"] is False and sheet["formulas"] is False
    assert (out["styles"], out["persons"], out["workbook_meta"], out["vba"], out["defined_names"]) == (None,) * 5
    r = _movir.read_excel_turbo(str(rich))
    r.load_sheet(0, features="values")
    assert [r.tables(), r.workbook_props(), r.persons(), r.vba_project()] == [None] * 4
    assert r.has_vba is False


def test_single_features(rich, dump):
    # Conditional formats bring the style sheet along.
    out = dump.json("load", rich, 0, "cond_format")
    assert out["styles"] is not None
    assert out["sheets"][0]["conditional_formatting"] != []
    assert out["sheets"][0]["merges"] is None
    # A requested list that finds nothing is empty, not absent.
    out = dump.json("load", rich, 1, "merges")
    assert out["sheets"][0]["merges"] == []


def test_chartsheet_has_its_chart_and_no_values(rich, dump):
    out = dump.json("load", rich, 2, "all")
    sheet = out["sheets"][0]
    assert (sheet["kind"], sheet["nrows"], sheet["ncols"]) == ("chartsheet", 0, 0)
    assert [c["chart_types"] for c in sheet["charts"]] == [["pie"]]
    assert sheet["charts"][0]["sheet"] == 2
    assert sheet["charts"][0]["anchor"]["kind"] == "absolute"
    assert sheet["merges"] == [] and sheet["images"] == []
    assert sheet["sheet_format"] is None and sheet["protection"] is None and sheet["page_margins"] is None


@pytest.mark.parametrize("case", ["project", "missing part", "plain xlsx"])
def test_vba_project(rich, make_xlsxwriter, case):
    if case == "project":
        path, expected, has = rich, VBA_BYTES, True
        with zipfile.ZipFile(rich) as zf:
            assert zf.read("xl/vbaProject.bin") == expected
    elif case == "missing part":
        path, expected, has = rewrite(rich, drop={"xl/vbaProject.bin"}), None, True
    else:
        path, expected, has = make_xlsxwriter(lambda wb: wb.add_worksheet().write("A1", 1)), None, False
    r = _movir.read_excel_turbo(str(path))
    r.load_sheet(0, features=["vba"])
    assert r.has_vba is has
    assert r.vba_project() == expected


def core_created(path):
    with zipfile.ZipFile(path) as zf:
        root = ET.fromstring(zf.read("docProps/core.xml"))
    return root.find("{http://purl.org/dc/terms/}created").text


def calc_id(path):
    with zipfile.ZipFile(path) as zf:
        root = ET.fromstring(zf.read("xl/workbook.xml"))
    calc = root.find(f"{{{NS_MAIN}}}calcPr")
    return None if calc is None or calc.get("calcId") is None else int(calc.get("calcId"))


def test_workbook_props_from_xlsxwriter(make_xlsxwriter):
    created = dt.datetime(2023, 2, 3, 4, 5, 6)

    def build(wb):
        wb.set_properties({"title": "T & co", "author": "Ann", "keywords": "a, b", "category": "Cat",
                           "created": created})
        wb.add_worksheet().write("A1", 1)

    path = make_xlsxwriter(build, date_1904=True)
    r = _movir.read_excel_turbo(str(path))
    r.load_sheet(0, features=["workbook_meta"])
    props = r.workbook_props()
    core = props["core"]
    assert (core["title"], core["creator"], core["keywords"], core["category"]) == ("T & co", "Ann", "a, b", "Cat")
    assert core["created"] == core_created(path) == created.strftime("%Y-%m-%dT%H:%M:%SZ")
    assert props["date1904"] is True and r.date1904 is True
    assert props["calc_id"] == calc_id(path)
    assert props["app"]["application"] == "Microsoft Excel"


def test_workbook_props_and_tables_from_openpyxl(make_openpyxl):
    from openpyxl.worksheet.table import Table

    def build(wb):
        wb.properties.title = "From openpyxl"
        wb.properties.creator = "Opie"
        wb.properties.keywords = "kw"
        wb.properties.category = "C"
        ws = wb.active
        ws.append(["a", "b"])
        ws.append([1, 2])
        ws.append(["c", "d"])
        ws.append([3, 4])
        ws.add_table(Table(displayName="First", ref="A1:B2"))
        ws.add_table(Table(displayName="Second", ref="A3:B4"))

    path = make_openpyxl(build)
    expected = openpyxl.load_workbook(path)
    r = _movir.read_excel_turbo(str(path))
    r.load_sheet(0, features=["workbook_meta", "tables"])
    core = r.workbook_props()["core"]
    p = expected.properties
    assert (core["title"], core["creator"], core["keywords"], core["category"]) == (
        p.title, p.creator, p.keywords, p.category)
    assert core["created"] == core_created(path)
    assert r.workbook_props()["calc_id"] == calc_id(path)
    assert {t["name"]: t["ref"] for t in r.tables()} == dict(expected.active.tables.items())


PERSONS = (
    '<?xml version="1.0"?><personList xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments">'
    '<person displayName="Ann &amp; Co" id="{A1}" userId="ann@example.com" providerId="AD"/>'
    '<person displayName="Bo" id="{B2}"/></personList>'
)


def threaded_part(*comments):
    body = "".join(
        f'<threadedComment ref="{ref}" dT="2024-01-0{i + 1}T10:00:00.00" personId="{pid}" id="{{C{ref}}}">'
        f"<text>{text}</text></threadedComment>"
        for i, (ref, pid, text) in enumerate(comments)
    )
    return ('<?xml version="1.0"?><ThreadedComments xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/'
            f'threadedcomments">{body}</ThreadedComments>')


def commented_package(make_package, damaged=None):
    wb_rels = rels(rel("rId1", "worksheet", "worksheets/sheet1.xml"),
                   '<Relationship Id="rId7" Type="http://schemas.microsoft.com/office/2017/10/relationships/person" '
                   'Target="persons/person.xml"/>')
    tc = "http://schemas.microsoft.com/office/2017/10/relationships/threadedComment"
    sheet_rels = rels(f'<Relationship Id="rId3" Type="{tc}" Target="../threadedComments/second.xml"/>',
                      rel("rId2", "comments", "../comments1.xml"),
                      f'<Relationship Id="rId1" Type="{tc}" Target="../threadedComments/first.xml"/>')
    path = make_package(
        {"S": '<row r="1"><c r="A1"><v>1</v></c></row>'},
        extra={
            "xl/_rels/workbook.xml.rels": wb_rels,
            "xl/persons/person.xml": PERSONS,
            "xl/worksheets/_rels/sheet1.xml.rels": sheet_rels,
            "xl/threadedComments/first.xml": threaded_part(("A1", "{A1}", "one")),
            "xl/threadedComments/second.xml": threaded_part(("B1", "{B2}", "two"), ("B2", "{Z}", "three")),
            "xl/comments1.xml": ('<comments><authors><author>tc={A1}</author></authors><commentList>'
                                 '<comment ref="A1" authorId="0"><text><t>legacy</t></text></comment>'
                                 "</commentList></comments>"),
        },
    )
    return damage(path, damaged) if damaged else path


def test_persons_and_threaded_comments(make_package, dump):
    path = commented_package(make_package)
    r = _movir.read_excel_turbo(str(path))
    r.load_sheet(0, features=["comments"])
    assert r.persons() == [
        {"id": "{A1}", "display_name": "Ann & Co", "user_id": "ann@example.com", "provider_id": "AD"},
        {"id": "{B2}", "display_name": "Bo", "user_id": None, "provider_id": None},
    ]
    # Parts in the document order of the relationships, on every run.
    runs = [dump.json("load", path, 0, "comments")["sheets"][0] for _ in range(3)]
    assert all(run == runs[0] for run in runs)
    sheet = runs[0]
    assert [(c["ref"], c["text"], c["person_display_name"]) for c in sheet["threaded_comments"]] == [
        ("B1", "two", "Bo"), ("B2", "three", ""), ("A1", "one", "Ann & Co")]
    assert sheet["legacy_is_mirror"] is True
    assert [c["text"] for c in sheet["comments"]["comments"]] == ["legacy"]


def test_damaged_comment_parts(make_package, dump):
    # A damaged legacy comments part gives empty comments...
    sheet = dump.json("load", commented_package(make_package, "xl/comments1.xml"), 0, "comments")["sheets"][0]
    assert sheet["comments"] == {"authors": [], "comments": []}
    assert len(sheet["threaded_comments"]) == 3
    # ...while a damaged threaded comments part fails the load.
    path = commented_package(make_package, "xl/threadedComments/first.xml")
    r = _movir.read_excel_turbo(str(path))
    with pytest.raises(_movir.ArrowError) as info:
        r.load_sheet(0, features=["comments"])
    assert str(info.value) == "movir error: inflate error: BadData"
    r.load_sheet(0, features=["merges"])  # not read without the feature


@pytest.mark.parametrize("part", ["xl/styles.xml", "docProps/core.xml", "xl/vbaProject.bin",
                                  "xl/worksheets/_rels/sheet1.xml.rels", "xl/drawings/drawing1.xml",
                                  "xl/charts/chart1.xml", "xl/media/image1.png", "xl/tables/table1.xml"])
def test_damaged_part_fails_the_load(rich, part):
    r = _movir.read_excel_turbo(str(damage(rich, part)))
    with pytest.raises(_movir.ArrowError, match=r"^movir error: inflate error: BadData$"):
        r.load_sheet(0, features="all")


def test_damaged_shared_strings_are_reported_before_later_parts(rich, tmp_path):
    # The shared strings are read alongside the workbook's other parts; their
    # failure still comes first, as when they were read before anything else.
    r = _movir.read_excel_turbo(str(rich))  # the load reads the file anew
    path = tmp_path / "no_workbook.xlsm"
    with zipfile.ZipFile(rich) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for info in src.infolist():
            if info.filename != "xl/workbook.xml":
                out.writestr(info, src.read(info))
    rich.write_bytes(path.read_bytes())
    with pytest.raises(_movir.ArrowError, match="xl/workbook.xml"):
        r.load_sheet(0)
    rich.write_bytes(damage(path, "xl/sharedStrings.xml").read_bytes())
    with pytest.raises(_movir.ArrowError, match=r"^movir error: inflate error: BadData$"):
        r.load_sheet(0)


def pivot_package(make_package, cache_id, cache_fields=("Region", "Month", "Sales")):
    fields = "".join(f'<cacheField name="{f}"/>' if f else '<cacheField numFmtId="0"/>' for f in cache_fields)
    cache = (f'<pivotCacheDefinition xmlns="{NS_MAIN}"><cacheSource type="worksheet"><worksheetSource ref="A1:C9" '
             f'sheet="Src"/></cacheSource><cacheFields count="{len(cache_fields)}">{fields}</cacheFields>'
             "</pivotCacheDefinition>")
    own_cache = cache.replace('name="Region"', 'name="OwnRegion"').replace('name="Month"', 'name="OwnMonth"')
    table = (f'<pivotTableDefinition xmlns="{NS_MAIN}" name="PT1" cacheId="{cache_id}" dataCaption="Values">'
             '<location ref="E3:G9" firstHeaderRow="1" firstDataRow="1" firstDataCol="1"/>'
             '<rowFields count="1"><field x="1"/></rowFields><colFields count="2"><field x="-2"/><field x="0"/>'
             '</colFields><dataFields count="1"><dataField fld="2" baseField="0" baseItem="0"/></dataFields>'
             "</pivotTableDefinition>")
    return make_package(
        {"S": '<row r="1"><c r="A1"><v>1</v></c></row>'},
        workbook_extra=f'<pivotCaches><pivotCache cacheId="7" r:id="rId9"/></pivotCaches>',
        extra={
            "xl/_rels/workbook.xml.rels": rels(rel("rId1", "worksheet", "worksheets/sheet1.xml"),
                                               rel("rId9", "pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml")),
            "xl/pivotCache/pivotCacheDefinition1.xml": cache,
            "xl/pivotCache/own.xml": own_cache,
            "xl/worksheets/_rels/sheet1.xml.rels": rels(rel("rId1", "pivotTable", "../pivotTables/pivotTable1.xml")),
            "xl/pivotTables/pivotTable1.xml": table,
            "xl/pivotTables/_rels/pivotTable1.xml.rels": rels(rel("rId1", "pivotCacheDefinition", "../pivotCache/own.xml")),
        },
    )


@pytest.mark.parametrize("cache_id, prefix", [("7", ""), ("+7", ""), ("07", ""), ("-7", "Own"), ("", "Own")])
def test_pivot_tables(make_package, dump, cache_id, prefix):
    pivots = dump.json("load", pivot_package(make_package, cache_id), 0, "pivots")["sheets"][0]["pivots"]
    assert len(pivots) == 1
    p = pivots[0]
    assert (p["name"], p["location_ref"], p["sheet"]) == ("PT1", "E3:G9", 0)
    assert p["row_fields"] == [prefix + "Month"]
    assert p["col_fields"] == [prefix + "Region"]
    assert p["data_fields"] == [{"name": "Sales", "fld": 2}]
    assert p["cache"]["source_sheet"] == "Src"


def test_nameless_cache_field_keeps_positions(make_package, dump):
    path = pivot_package(make_package, "7", cache_fields=("Region", "", "Sales"))
    p = dump.json("load", path, 0, "pivots")["sheets"][0]["pivots"][0]
    assert p["cache"]["cache_field_names"] == ["Region", "", "Sales"]
    assert p["row_fields"] == [""]
    assert p["data_fields"] == [{"name": "Sales", "fld": 2}]


def test_bare_sheet_metadata_defaults(make_package, dump):
    sheet = dump.json("load", make_package({"S": ""}), 0, "sheet_meta", "page_setup")["sheets"][0]
    assert sheet["sheet_format"] == {"base_col_width": 8, "default_col_width": None, "default_row_height": 15.0}
    assert sheet["sheet_view"] == {"workbook_view_id": 0, "tab_selected": None, "zoom_scale": None, "pane": False}
    assert sheet["protection"] == {"sheet": False, "objects": False, "scenarios": False, "format_cells": True,
                                   "select_locked_cells": False, "select_unlocked_cells": False, "sort": True,
                                   "password": None}
    assert sheet["auto_filter"] is None
    assert sheet["page_margins"] == [0.75, 0.75, 1.0, 1.0, 0.5, 0.5]
    assert sheet["page_setup"] == {"orientation": None, "paper_size": None, "fit_to_page": None}


def test_parts_in_subfolders_use_fixed_relationship_folders(make_package, dump, tmp_path):
    image = png_bytes()
    drawing = (
        '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
        f'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="{NS_R}">'
        "<xdr:oneCellAnchor><xdr:from><xdr:col>2</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>3</xdr:row>"
        '<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx="100" cy="200"/><xdr:pic><xdr:blipFill>'
        '<a:blip r:embed="rId5"/></xdr:blipFill></xdr:pic><xdr:clientData/></xdr:oneCellAnchor></xdr:wsDr>'
    )
    path = make_package(
        {"S": ""},
        extra={
            "xl/_rels/workbook.xml.rels": rels(rel("rId1", "worksheet", "worksheets/deep/sheet1.xml")),
            "xl/worksheets/deep/sheet1.xml": (f'<worksheet xmlns="{NS_MAIN}" xmlns:r="{NS_R}"><sheetData/>'
                                              '<drawing r:id="rId1"/></worksheet>'),
            "xl/worksheets/_rels/sheet1.xml.rels": rels(rel("rId1", "drawing", "../drawings/deep/drawing1.xml")),
            "xl/drawings/deep/drawing1.xml": drawing,
            "xl/drawings/_rels/drawing1.xml.rels": rels(rel("rId5", "image", "../media/pic.png")),
            "xl/media/pic.png": image,
        },
    )
    images = dump.json("load", path, 0, "images")["sheets"][0]["images"]
    assert [(i["part"], i["kind"], i["from"]["col"], i["from"]["row"], i["cx"], i["cy"]) for i in images] == [
        ("xl/media/pic.png", "oneCell", 2, 3, 100, 200)]
    assert bytes.fromhex(images[0]["data"]) == image
    # A zero-byte image part is skipped.
    rewrite(path, replace={"xl/media/pic.png": b""})
    assert dump.json("load", path, 0, "images")["sheets"][0]["images"] == []


def test_truncated_parts_load_or_fail_with_a_message(rich, dump, tmp_path):
    out = dump.json("load-sweep", rich, 0, tmp_path / "cut.xlsx")
    assert out["parts"] > 15 and out["loads"] > 1000
    assert out["silent"] == 0
    assert out["ok"] > 0
