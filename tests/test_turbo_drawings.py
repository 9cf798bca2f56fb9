"""Charts and images of a sheet, read through its drawings.

Workbooks are written by xlsxwriter; expected anchors come from the drawing
parts read with ElementTree, expected bytes from zipfile.
"""

from __future__ import annotations

import struct
import xml.etree.ElementTree as ET
import zipfile
import zlib

import pytest

from dump_tool import dump  # noqa: F401  (fixture)

XDR = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"


def png_bytes(width=3, height=2) -> bytes:
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw))
        + chunk(b"IEND", b"")
    )


def etree_markers(book, drawing):
    """(from, to, editAs) of every anchor of a drawing part, markers as ints."""
    with zipfile.ZipFile(book) as zf:
        root = ET.fromstring(zf.read(drawing))
    out = []
    for anchor in root:
        marks = []
        for name in ("from", "to"):
            m = anchor.find(XDR + name)
            marks.append(None if m is None else {k: int(m.find(XDR + k).text) for k in ("col", "colOff", "row", "rowOff")})
        out.append((*marks, anchor.get("editAs")))
    return out


def sales(ws):
    ws.write_row(0, 0, ["Region", "Sales", "Cost"])
    for i, (r, s, c) in enumerate([("North", 10, 4), ("South", 20.5, 8), ("East", 30, 12)], start=1):
        ws.write_row(i, 0, [r, s, c])


def test_charts_of_a_worksheet(make_xlsxwriter, dump):
    def build(wb):
        ws = wb.add_worksheet("Data")
        sales(ws)
        bar = wb.add_chart({"type": "column"})
        bar.add_series({"name": "=Data!$B$1", "categories": "=Data!$A$2:$A$4", "values": "=Data!$B$2:$B$4"})
        line = wb.add_chart({"type": "line"})
        line.add_series({"name": "Cost", "categories": "=Data!$A$2:$A$4", "values": "=Data!$C$2:$C$4"})
        bar.combine(line)
        bar.set_title({"name": "Combined"})
        bar.set_x_axis({"name": "Region"})
        bar.set_y_axis({"name": "Amount"})
        ws.insert_chart("E2", bar)
        scatter = wb.add_chart({"type": "scatter"})
        scatter.add_series({"categories": "=Data!$B$2:$B$4", "values": "=Data!$C$2:$C$4"})
        scatter.set_x_axis({"name": "Sales axis"})
        scatter.set_y_axis({"name": "Cost axis"})
        ws.insert_chart("E20", scatter)
        pie = wb.add_chart({"type": "pie"})
        pie.add_series({"values": "=Data!$B$2:$B$4"})
        ws.insert_chart("M2", pie)

    book = make_xlsxwriter(build)
    out = dump.json("drawings", book, "xl/worksheets/", "xl/worksheets/sheet1.xml", 0)
    charts = out["charts"]
    assert [c["chart_types"] for c in charts] == [["bar", "line"], ["scatter"], ["pie"]]
    markers = etree_markers(book, "xl/drawings/drawing1.xml")
    for chart, (frm, to, _) in zip(charts, markers):
        assert chart["anchor"]["kind"] == "twoCell"
        assert chart["anchor"]["from"] == [frm["col"], frm["row"]]
        assert chart["anchor"]["to"] == [to["col"], to["row"]]
    assert [c["anchor"]["from"] for c in charts] == [[4, 1], [4, 19], [12, 1]]  # the insert_chart cells
    combo, scatter, pie = charts
    assert combo["title"] == "Combined"
    assert (combo["x_axis_title"], combo["y_axis_title"]) == ("Region", "Amount")
    bar_s, line_s = combo["series"]
    assert bar_s["title_ref"] == "Data!$B$1"
    assert bar_s["title_cache"] == ["Sales"]
    assert bar_s["categories_ref"] == "Data!$A$2:$A$4"
    assert bar_s["categories_cache"] == ["North", "South", "East"]
    assert bar_s["values_ref"] == "Data!$B$2:$B$4"
    assert bar_s["values_cache"] == [10, 20.5, 30]
    assert line_s["title_ref"] == "lit:Cost"
    assert line_s["values_cache"] == [4, 8, 12]
    assert (scatter["x_axis_title"], scatter["y_axis_title"]) == ("Sales axis", "Cost axis")
    assert scatter["series"][0]["categories_ref"] == "Data!$B$2:$B$4"
    assert pie["title"] is None
    assert pie["series"][0]["values_cache"] == [10, 20.5, 30]
    assert all(c["sheet"] == 0 for c in charts)
    assert out["images"] == []


def test_chartsheet_chart(make_xlsxwriter, dump):
    def build(wb):
        ws = wb.add_worksheet("Data")
        sales(ws)
        cs = wb.add_chartsheet("Chart")
        chart = wb.add_chart({"type": "bar"})
        chart.add_series({"values": "=Data!$B$2:$B$4"})
        cs.set_chart(chart)

    book = make_xlsxwriter(build)
    out = dump.json("drawings", book, "xl/chartsheets/", "xl/chartsheets/sheet1.xml", 1)
    assert len(out["charts"]) == 1
    chart = out["charts"][0]
    assert chart["sheet"] == 1
    assert chart["chart_types"] == ["bar"]
    assert chart["anchor"]["kind"] == "absolute"
    assert chart["series"][0]["values_cache"] == [10, 20.5, 30]


def test_images_keep_bytes_and_markers(make_xlsxwriter, dump, tmp_path):
    image = tmp_path / "dot.png"
    image.write_bytes(png_bytes())
    other = tmp_path / "big.png"
    other.write_bytes(png_bytes(40, 30))

    def build(wb):
        ws = wb.add_worksheet()
        ws.insert_image("B3", str(image), {"x_offset": 15, "y_offset": 10})
        ws.insert_image("D10", str(other), {"x_scale": 2, "object_position": 3})

    book = make_xlsxwriter(build)
    out = dump.json("drawings", book, "xl/worksheets/", "xl/worksheets/sheet1.xml", 0)
    assert out["charts"] == []
    images = out["images"]
    assert len(images) == 2
    with zipfile.ZipFile(book) as zf:
        assert bytes.fromhex(images[0]["data"]) == zf.read(images[0]["part"]) == image.read_bytes()
        assert bytes.fromhex(images[1]["data"]) == other.read_bytes()
    markers = etree_markers(book, "xl/drawings/drawing1.xml")
    for img, (frm, to, edit_as) in zip(images, markers):
        assert img["kind"] == "twoCell"
        assert img["from"] == {"col": frm["col"], "col_off": frm["colOff"], "row": frm["row"], "row_off": frm["rowOff"]}
        assert img["to"] == {"col": to["col"], "col_off": to["colOff"], "row": to["row"], "row_off": to["rowOff"]}
        assert img["edit_as"] == edit_as
    assert images[0]["from"] == {"col": 1, "col_off": 15 * 9525, "row": 2, "row_off": 10 * 9525}


def test_damaged_chart_part_fails_with_the_zip_error(make_xlsxwriter, dump, tmp_path):
    def build(wb):
        ws = wb.add_worksheet()
        sales(ws)
        chart = wb.add_chart({"type": "line"})
        chart.add_series({"values": "=Sheet1!$B$2:$B$4"})
        ws.insert_chart("E2", chart)

    book = make_xlsxwriter(build)
    damaged = tmp_path / "damaged.xlsx"
    with zipfile.ZipFile(book) as src, zipfile.ZipFile(damaged, "w") as dst:
        for info in src.infolist():
            data = src.read(info)
            if info.filename == "xl/charts/chart1.xml":
                # A Deflate stream whose first block has the reserved type.
                info.compress_type = zipfile.ZIP_STORED
                dst.writestr(info, data)
                continue
            dst.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED)
    raw = bytearray(damaged.read_bytes())
    # Mark the stored chart entry as deflated, both headers, so its plain XML
    # is read as a broken Deflate stream.
    name = b"xl/charts/chart1.xml"
    for sig, method_at in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
        start = 0
        while (at := raw.find(sig, start)) >= 0:
            name_at = at + (30 if sig == b"PK\x03\x04" else 46)
            if raw[name_at : name_at + len(name)] == name:
                raw[at + method_at : at + method_at + 2] = b"\x08\x00"
            start = at + 4
    damaged.write_bytes(bytes(raw))
    out = dump.json("drawings", damaged, "xl/worksheets/", "xl/worksheets/sheet1.xml", 0)
    assert out["charts"].startswith("inflate error: ")
    assert out["images"] == []
