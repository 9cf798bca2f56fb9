"""Hostile packages that name one part through many references.

A few KB of zip can name one drawing, chart, table, comments or pivot part
thousands of times; a load must stay as large as the package, not as large as
references times part size.
"""

from __future__ import annotations

import time

from conftest import package_parts, write_zip
from movir import _movir

NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
THREADED = "http://schemas.microsoft.com/office/2017/10/relationships/threadedComment"
XDR = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"
CHART_NS = "http://schemas.openxmlformats.org/drawingml/2006/chart"

# Inflated and scanned on every visit; compresses to almost nothing.
PAD = "<!--" + "x" * (512 * 1024) + "-->"


def rels(items):
    body = "".join(f'<Relationship Id="{i}" Type="{t}" Target="{g}"/>' for i, t, g in items)
    return f'<?xml version="1.0"?><Relationships xmlns="{PKG_REL}">{body}</Relationships>'


def repeated_parts_book(tmp_path, n):
    sheet = (f'<worksheet xmlns="{NS_MAIN}" xmlns:r="{REL[:-1]}"><sheetData/><tableParts count="{n}">'
             + "".join(f'<tablePart r:id="t{i}"/>' for i in range(n)) + "</tableParts></worksheet>")
    parts = package_parts({"S": sheet})
    sheet_rels = []
    for i in range(n):
        # Spelled two ways: both name the same part once resolved.
        up = "../" if i % 2 else "/xl/"
        sheet_rels += [
            (f"d{i}", REL + "drawing", f"{up}drawings/drawing1.xml"),
            (f"t{i}", REL + "table", f"{up}tables/table1.xml"),
            (f"c{i}", THREADED, f"{up}threadedComments/tc1.xml"),
            (f"p{i}", REL + "pivotTable", f"{up}pivotTables/pivotTable1.xml"),
        ]
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = rels(sheet_rels)
    anchor = (f'<xdr:absoluteAnchor><xdr:pos x="1" y="2"/><xdr:ext cx="3" cy="4"/><xdr:graphicFrame><a:graphic '
              f'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData><c:chart '
              f'xmlns:c="{CHART_NS}" xmlns:r="{REL[:-1]}" r:id="rId1"/></a:graphicData></a:graphic>'
              "</xdr:graphicFrame><xdr:clientData/></xdr:absoluteAnchor>")
    parts["xl/drawings/drawing1.xml"] = f'<xdr:wsDr xmlns:xdr="{XDR}">{anchor * n}</xdr:wsDr>{PAD}'
    parts["xl/drawings/_rels/drawing1.xml.rels"] = rels([("rId1", REL + "chart", "../charts/chart1.xml")])
    parts["xl/charts/chart1.xml"] = (f'<c:chartSpace xmlns:c="{CHART_NS}"><c:chart><c:plotArea><c:barChart/>'
                                     f"</c:plotArea></c:chart></c:chartSpace>{PAD}")
    parts["xl/tables/table1.xml"] = (f'<table xmlns="{NS_MAIN}" id="1" name="T" displayName="T" ref="A1:A2">'
                                     '<tableColumns count="1"><tableColumn id="1" name="A"/></tableColumns>'
                                     f"</table>{PAD}")
    parts["xl/threadedComments/tc1.xml"] = (
        '<ThreadedComments xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments">'
        f'<threadedComment ref="A1" id="{{1}}" personId="{{P}}"><text>hi</text></threadedComment></ThreadedComments>{PAD}')
    parts["xl/pivotTables/pivotTable1.xml"] = (f'<pivotTableDefinition xmlns="{NS_MAIN}" name="PT" cacheId="9">'
                                               f'<location ref="C3:D5"/></pivotTableDefinition>{PAD}')
    return write_zip(tmp_path / "repeated.xlsx", parts)


def test_a_part_named_many_times_is_read_and_listed_once(tmp_path):
    n = 2000
    path = repeated_parts_book(tmp_path, n)
    assert path.stat().st_size < 200_000
    start = time.perf_counter()
    sheet = _movir.read_excel_turbo(str(path)).load_sheet(0, features="all")
    elapsed = time.perf_counter() - start
    # One drawing with one chart part: its n frames name the same chart.
    assert [(c["anchor"]["kind"], c["part"]) for c in sheet.charts()] == [("absolute", "xl/charts/chart1.xml")]
    assert [t["name"] for t in sheet.tables()] == ["T"]
    assert [c["text"] for c in sheet.threaded_comments()] == ["hi"]
    assert [p["name"] for p in sheet.pivots()] == ["PT"]
    # Reading each reference again would scan gigabytes of padding.
    assert elapsed < 5, elapsed


def test_hyperlinks_naming_one_long_target_share_it(make_package):
    n, target = 20_000, "https://example.com/" + "a" * (1 << 20)
    sheet = (f'<worksheet xmlns="{NS_MAIN}" xmlns:r="{REL[:-1]}"><sheetData/><hyperlinks>'
             + '<hyperlink ref="A1" r:id="rId1"/>' * n + "</hyperlinks></worksheet>")
    path = make_package({"S": sheet}, extra={
        "xl/worksheets/_rels/sheet1.xml.rels": rels([("rId1", REL + "hyperlink", target)])})
    links = _movir.read_excel_turbo(str(path)).load_sheet(0, features=["hyperlinks"]).hyperlinks()
    assert len(links) == n
    assert links[0] == {"ref": "A1", "kind": "external", "target": target}
    # One str for all: n copies would take 20 GB.
    assert all(link["target"] is links[0]["target"] for link in links)


def test_pivot_tables_of_one_cache_share_its_names(tmp_path):
    n, long_name = 300, "F" * (1 << 20)
    parts = package_parts({"S": "<row r=\"1\"/>"}, workbook_extra=(
        f'<pivotCaches xmlns:r="{REL[:-1]}"><pivotCache cacheId="5" r:id="rId90"/></pivotCaches>'))
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>", f'<Relationship Id="rId90" Type="{REL}pivotCacheDefinition" '
        'Target="pivotCache/c1.xml"/></Relationships>')
    parts["xl/pivotCache/c1.xml"] = (f'<pivotCacheDefinition xmlns="{NS_MAIN}"><cacheFields count="2">'
                                     f'<cacheField name="{long_name}"/><cacheField name="B"/></cacheFields>'
                                     "</pivotCacheDefinition>")
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = rels(
        [(f"p{i}", REL + "pivotTable", f"../pivotTables/t{i}.xml") for i in range(n)])
    for i in range(n):
        parts[f"xl/pivotTables/t{i}.xml"] = (f'<pivotTableDefinition xmlns="{NS_MAIN}" name="T{i}" cacheId="5">'
                                             '<location ref="A1:B2"/><rowFields><field x="1"/></rowFields>'
                                             '<colFields>' + '<field x="0"/>' * 50 + "</colFields>"
                                             "</pivotTableDefinition>")
    pivots = _movir.read_excel_turbo(str(write_zip(tmp_path / "p.xlsx", parts))).load_sheet(
        0, features=["pivots"]).pivots()
    assert [p["name"] for p in pivots] == [f"T{i}" for i in range(n)]
    assert all(p["cache_field_names"] == [long_name, "B"] and p["row_fields"] == ["B"] for p in pivots)
    first = pivots[0]["cache_field_names"]
    # Each table has its own lists, all holding the one str of the long name:
    # a copy per reference would take 15 GB.
    assert all(p["cache_field_names"] is not first for p in pivots[1:])
    assert all(name is first[0] for p in pivots for name in p["cache_field_names"][:1] + p["col_fields"])
    assert len(pivots[-1]["col_fields"]) == 50


def test_threaded_comments_of_one_person_share_the_name(tmp_path):
    n, name = 20_000, "N" * (1 << 20)
    ns = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments"
    parts = package_parts({"S": '<row r="1"/>'})
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>", '<Relationship Id="rId90" Type="http://schemas.microsoft.com/office/2017/10/'
        'relationships/person" Target="persons/person.xml"/></Relationships>')
    # Many other persons first: finding a comment's person must not scan them all.
    others = "".join(f'<person displayName="o" id="{{O{i}}}"/>' for i in range(n))
    parts["xl/persons/person.xml"] = (f'<personList xmlns="{ns}">{others}'
                                      f'<person displayName="{name}" id="{{P}}"/><person displayName="x" id="{{P}}"/>'
                                      "</personList>")
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = rels([("c1", THREADED, "../threadedComments/tc.xml")])
    parts["xl/threadedComments/tc.xml"] = (f'<ThreadedComments xmlns="{ns}">'
                                           + '<threadedComment ref="A1" id="{1}" personId="{P}"><text>t</text>'
                                           "</threadedComment>" * n + "</ThreadedComments>")
    start = time.perf_counter()
    comments = _movir.read_excel_turbo(str(write_zip(tmp_path / "c.xlsx", parts))).load_sheet(
        0, features=["comments"]).threaded_comments()
    assert time.perf_counter() - start < 5
    assert len(comments) == n
    assert comments[0]["person_display_name"] == name  # the first person of the id
    assert all(c["person_display_name"] is comments[0]["person_display_name"] for c in comments)


def test_one_picture_placed_many_times_shares_its_bytes(tmp_path):
    n, picture = 2000, b"\x89PNG" + b"\0" * (1 << 20)
    parts = package_parts({"S": '<row r="1"/>'})
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = rels([("d1", REL + "drawing", "../drawings/drawing1.xml")])
    pic = (f'<xdr:absoluteAnchor><xdr:pos x="1" y="2"/><xdr:ext cx="3" cy="4"/><xdr:pic><xdr:blipFill><a:blip '
           f'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="{REL[:-1]}" r:embed="i"/>'
           "</xdr:blipFill></xdr:pic><xdr:clientData/></xdr:absoluteAnchor>")
    parts["xl/drawings/drawing1.xml"] = f'<xdr:wsDr xmlns:xdr="{XDR}">{pic * n}</xdr:wsDr>'
    parts["xl/drawings/_rels/drawing1.xml.rels"] = rels([("i", REL + "image", "../media/image1.png")])
    parts["xl/media/image1.png"] = picture
    sheet = _movir.read_excel_turbo(str(write_zip(tmp_path / "i.xlsx", parts))).load_sheet(0, features=["images"])
    images = sheet.images()
    assert len(images) == n and images[0]["data"] == picture
    # A copy per placement would take 2 GB.
    assert all(image["data"] is images[0]["data"] for image in images)
    assert sheet.images()[0]["data"] is not images[0]["data"]  # each call hands out its own
