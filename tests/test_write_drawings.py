"""Charts, pictures, anchors and chartsheets written by write_excel_turbo.

Expected values come from openpyxl's reading, ElementTree, zipfile and
LibreOffice's rendering, or are hand-checked facts (360,000 EMU to the cm).
"""

from __future__ import annotations

import io
import os
import re
import shutil
import struct
import subprocess
import threading
import xml.etree.ElementTree as ET
import zipfile
import zlib

import pytest

import movir
from movir import _movir

openpyxl = pytest.importorskip("openpyxl")

C = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
XDR = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"
CT = "{http://schemas.openxmlformats.org/package/2006/content-types}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"

ROWS = [["x", "y"], ["a", 1], ["b", 3], ["c", 2]]
SERIES = {"title_ref": "S!$B$1", "cat": "S!$A$2:$A$4", "val": "S!$B$2:$B$4", "color": "#4472C4"}
COLUMN = {"type": "column", "title": "T", "series": [SERIES], "anchor": "E2"}


def png_bytes(width=3, height=2, rgb=b"\xff\x00\x00") -> bytes:
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + rgb * width for _ in range(height))
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw))
        + chunk(b"IEND", b"")
    )


def jpeg_bytes() -> bytes:
    image = pytest.importorskip("PIL.Image")
    out = io.BytesIO()
    image.new("RGB", (4, 4), (0, 128, 255)).save(out, format="JPEG")
    return out.getvalue()


PNG = png_bytes()


def parts_of(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        return {i.filename: z.read(i) for i in z.infolist()}, z.infolist()


def load(data):
    return openpyxl.load_workbook(io.BytesIO(data))


def chart_book(*charts, **kw):
    return movir.write_excel_turbo_bytes([{"name": "S", "rows": ROWS, "charts": list(charts)}], **kw)


def anchors(parts, name="xl/drawings/drawing1.xml"):
    """(tag, from (col, colOff, row, rowOff), ext/to, editAs) of each anchor."""
    out = []
    for a in ET.fromstring(parts[name]):
        tag = a.tag.replace(XDR, "")
        marks = [
            tuple(int(m.find(XDR + k).text) for k in ("col", "colOff", "row", "rowOff")) if m is not None else None
            for m in (a.find(XDR + "from"), a.find(XDR + "to"))
        ]
        ext = a.find(XDR + "ext")
        size = (int(ext.get("cx")), int(ext.get("cy"))) if ext is not None else None
        pos = a.find(XDR + "pos")
        if pos is not None:
            marks[0] = (int(pos.get("x")), int(pos.get("y")))
        out.append((tag, marks[0], size if tag != "twoCellAnchor" else marks[1], a.get("editAs")))
    return out


# ---- Charts ------------------------------------------------------------------------


def test_column_chart_reads_back_in_openpyxl():
    data = chart_book(COLUMN)
    (chart,) = load(data)["S"]._charts
    assert chart.tagname == "barChart" and chart.type == "col"
    assert chart.title.tx.rich.p[0].r[0].t == "T"
    (s,) = chart.series
    assert s.val.numRef.f == "S!$B$2:$B$4"
    assert s.cat.numRef.f == "S!$A$2:$A$4"
    assert s.tx.strRef.f == "S!$B$1"
    assert s.spPr.solidFill.srgbClr == "4472C4"
    assert (chart.anchor._from.col, chart.anchor._from.row) == (4, 1)


TYPES = [
    ("bar", "barChart", None), ("bar3d", "bar3DChart", None), ("column", "barChart", None),
    ("col3d", "bar3DChart", None), ("line", "lineChart", None), ("line_3d", "line3DChart", None),
    ("area", "areaChart", None), ("area3d", "area3DChart", None), ("pie", "pieChart", None),
    ("pie3d", "pie3DChart", None), ("doughnut", "doughnutChart", None), ("scatter", "scatterChart", None),
    ("bubble", "bubbleChart", None), ("radar", "radarChart", None), ("stock", "stockChart", None),
    ("surface", "surfaceChart", None), ("surface3d", "surface3DChart", None),
] + [(t, e, g) for t, e in [("bar", "barChart"), ("col3d", "bar3DChart"), ("line", "lineChart"),
                             ("area3d", "area3DChart")]
     for g in ("clustered", "standard", "stacked", "percentStacked")]
THREE_D = {"bar3DChart", "line3DChart", "area3DChart", "pie3DChart", "surface3DChart"}
SERIES_AXIS = {"bar3DChart", "line3DChart", "area3DChart", "surfaceChart", "surface3DChart"}
PIES = {"pieChart", "pie3DChart", "doughnutChart"}


def typed_chart(kind, grouping=None):
    series = {"title": "y", "cat": "S!$A$2:$A$4", "val": "S!$B$2:$B$4", "x": "S!$B$2:$B$4", "y": "S!$B$2:$B$4",
              "bubble": "S!$B$2:$B$4", "marker": "circle", "smooth": True}
    chart = {"type": kind, "title": kind, "series": [series, dict(series, title="z")]}
    if grouping:
        chart["grouping"] = grouping
    return chart


@pytest.mark.parametrize("kind, element, grouping", TYPES)
def test_every_chart_type_is_a_valid_chart(kind, element, grouping):
    data = chart_book(typed_chart(kind, grouping))
    parts, _ = parts_of(data)
    space = ET.fromstring(parts["xl/charts/chart1.xml"])
    plot = space.find(f"{C}chart/{C}plotArea")
    (group,) = [g for g in plot if g.tag.endswith("Chart")]
    assert group.tag == C + element
    assert (space.find(f"{C}chart/{C}view3D") is not None) == (element in THREE_D)
    assert (plot.find(C + "serAx") is not None) == (element in SERIES_AXIS)
    axes = [a.tag for a in plot if a.tag.endswith("Ax")]
    assert (axes == []) == (element in PIES)
    sers = group.findall(C + "ser")
    assert [s.find(C + "idx").get("val") for s in sers] == ["0", "1"]
    if element == "scatterChart":
        assert group[0].tag == C + "scatterStyle"
        assert sers[0].find(C + "xVal") is not None and sers[0].find(C + "cat") is None
    if element == "bubbleChart":
        assert sers[0].find(C + "marker") is None and sers[0].find(C + "bubbleSize") is not None
    if grouping:
        expected = {"standard": "standard" if element in ("lineChart", "area3DChart") else "clustered",
                    "clustered": "standard" if element in ("lineChart", "area3DChart") else "clustered"}
        assert group.find(C + "grouping").get("val") == expected.get(grouping, grouping)
        assert (group.find(C + "overlap") is not None) == (element == "barChart" and "tacked" in grouping)
    (chart,) = load(data)["S"]._charts  # openpyxl loads it
    assert chart.tagname == element


def soffice_convert(xlsx: bytes, tmp_path, to="pdf"):
    if not shutil.which("soffice"):
        pytest.skip("LibreOffice is not installed")
    tmp_path.mkdir(parents=True, exist_ok=True)
    src = tmp_path / "book.xlsx"
    src.write_bytes(xlsx)
    profile = tmp_path / "profile"
    subprocess.run(
        ["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", to,
         "--outdir", str(tmp_path), str(src)],
        check=True, capture_output=True, timeout=240,
    )
    out = tmp_path / f"book.{to}"
    assert out.exists() and out.stat().st_size > 0
    return out


def test_libreoffice_renders_every_chart_type(tmp_path):
    def own(kind, grouping, i):
        ref = f"S{i}!$B$2:$B$4"
        series = {"cat": f"S{i}!$A$2:$A$4", "val": ref, "x": ref, "y": ref, "bubble": ref}
        return dict(typed_chart(kind, grouping), series=[series])

    sheets = [{"name": f"S{i}", "rows": ROWS, "charts": [own(kind, g, i)]} for i, (kind, _, g) in enumerate(TYPES)]
    pdf = soffice_convert(movir.write_excel_turbo_bytes(sheets), tmp_path)
    assert pdf.read_bytes().startswith(b"%PDF")


def blue_pixels(xlsx, tmp_path):
    if not shutil.which("pdftoppm"):
        pytest.skip("poppler-utils is not installed")
    image = pytest.importorskip("PIL.Image")
    pdf = soffice_convert(xlsx, tmp_path)
    subprocess.run(["pdftoppm", "-r", "50", "-png", "-f", "1", "-l", "1", str(pdf), str(tmp_path / "page")],
                   check=True, capture_output=True, timeout=120)
    (png,) = [p for p in tmp_path.iterdir() if p.name.startswith("page") and p.suffix == ".png"]
    rgb = image.open(png).convert("RGB").tobytes()
    pixels = zip(rgb[0::3], rgb[1::3], rgb[2::3])
    return sum(1 for r, g, b in pixels if abs(r - 0x44) < 24 and abs(g - 0x72) < 24 and abs(b - 0xC4) < 24)


def test_libreoffice_draws_the_bars_in_the_series_colour(tmp_path):
    with_chart = blue_pixels(chart_book(COLUMN), tmp_path / "a")
    without = blue_pixels(movir.write_excel_turbo_bytes([{"name": "S", "rows": ROWS}]), tmp_path / "b")
    assert with_chart > 200 and without == 0


def test_a_picture_anchored_backwards_is_written_in_order_and_libreoffice_keeps_it(tmp_path):
    data = movir.write_excel_turbo_bytes([{"name": "S", "rows": ROWS, "images": [
        {"data": PNG, "anchor": {"type": "twoCell", "from": "F6", "to": "B2"}}]}])
    parts, _ = parts_of(data)
    assert anchors(parts) == [("twoCellAnchor", (1, 0, 1, 0), (5, 0, 5, 0), None)]
    anchor = load(data)["S"]._images[0].anchor
    assert (anchor._from.col, anchor._from.row, anchor.to.col, anchor.to.row) == (1, 1, 5, 5)
    # LibreOffice drops a picture whose anchor runs from F6 back to B2; this one it keeps where it was put.
    with zipfile.ZipFile(soffice_convert(data, tmp_path, to="xlsx")) as z:
        (drawing,) = [n for n in z.namelist() if re.fullmatch(r"xl/drawings/drawing\d+\.xml", n)]
        (kept,) = anchors({drawing: z.read(drawing)}, drawing)
        assert any(n.startswith("xl/media/") for n in z.namelist())
    assert (kept[0], kept[1][0], kept[1][2], kept[2][0], kept[2][2]) == ("twoCellAnchor", 1, 1, 5, 5)


@pytest.mark.parametrize(
    "chart, error, message",
    [
        ({"type": "column_3d"}, ValueError, 'unknown chart type "column_3d"'),
        ({"title": "t"}, ValueError, "chart requires type"),
        ({"type": None}, TypeError, r"""^charts\[0\] type of sheet "Sheet": expected str, got 'NoneType'$"""),
        ({"type": "line", "series": None}, ValueError, "chart series must be a list"),
        ({"type": "line", "series": [3]}, ValueError, "series must be a dict"),
        ({"type": "line", "anchor": None}, ValueError, "anchor must be str or dict"),
        ({"type": "bar", "grouping": "100%"}, ValueError, 'unknown grouping "100%"'),
        ({"type": "bar", "style": 0}, ValueError, r'^charts\[0\] style 0 of sheet "Sheet" is not between 1 and 48$'),
        ({"type": "line", "series": [{"marker": "Circle"}]}, ValueError, 'unknown marker symbol "Circle"; expected'),
        ({"type": "line", "series": [{"marker_size": 73}]}, ValueError,
         r'^charts\[0\] series\[0\] marker_size 73 of sheet "Sheet" is not between 2 and 72$'),
        ({"type": "line", "series": [{"smooth": "yes"}]}, ValueError, "smooth must be a bool"),
        ({"type": "line", "series": [{"smooth": 2**40}]}, ValueError, "smooth must be a bool"),
        ({"type": "line", "series": [{"color": {"theme": 1}}]}, ValueError, r"series color must be hex str or \{rgb"),
        ({"type": "line", "series": [{"color": None}]}, ValueError, r"series color must be hex str or \{rgb"),
        ({"type": "line", "series": [{"color": "red"}]}, ValueError,
         'series color must be 6 hex digits such as 4472C4; got "red"'),
        ({"type": "line", "series": [{"colour": "##4472C4"}]}, ValueError, "series color must be 6 hex digits"),
        ({"type": "line", "series": [{"val": 5}]}, TypeError,
         r"""^charts\[0\] series\[0\] val of sheet "Sheet": expected str, got 'int'$"""),
    ],
)
def test_bad_charts_are_refused_and_nothing_is_written(tmp_path, chart, error, message):
    path = tmp_path / "out.xlsx"
    with pytest.raises(error, match=message):
        movir.write_excel_turbo(str(path), [{"rows": [[1]], "charts": [chart]}])
    assert not path.exists()


@pytest.mark.parametrize("charts, message", [((COLUMN,), "charts must be a list"), ([3], "chart must be a dict")])
def test_chart_lists_must_be_lists_of_dicts(charts, message):
    with pytest.raises(ValueError, match=message):
        movir.write_excel_turbo_bytes([{"rows": [[1]], "charts": charts}])


@pytest.mark.parametrize(
    "chart, element, expected",
    [
        ({"chart_type": "PIE"}, "pieChart", {}),
        ({"type": "Donut"}, "doughnutChart", {}),
        ({"type": "bar", "chart_type": 5}, "barChart", {}),
        ({"type": "Bar", "grouping": "PERCENT"}, "barChart", {"grouping": "percentStacked"}),
        ({"type": "line", "series": [{"marker": {"size": 7}, "symbol": "diamond"}]}, "lineChart",
         {"symbol": "diamond", "size": "7"}),
        ({"type": "line", "series": [{"marker": 3}]}, "lineChart", {"symbol": "none"}),
        ({"type": "line", "series": [{"smooth": 1}]}, "lineChart", {"smooth": "1"}),
        ({"type": "line", "series": [{"colour": "#4472c4", "color": 12}]}, "lineChart", {"srgbClr": "4472C4"}),
        ({"type": "line", "series": [{"graphicalProperties": {"solidFill": {"color": "00ff00"}}}]}, "lineChart",
         {"srgbClr": "00FF00"}),
        ({"type": "line", "series": [{"color": {"rgb": "a1b2c3"}}]}, "lineChart", {"srgbClr": "A1B2C3"}),
        ({"type": "line", "series": [{"graphicalProperties": "red"}]}, "lineChart", {"srgbClr": None}),
        ({"type": "line", "series": [{"title_ref": "S!$B$1", "title": "lit"}]}, "lineChart", {"name": "S!$B$1"}),
        ({"type": "line", "series": [{"title": "lit"}]}, "lineChart", {"name": "lit"}),
        ({"type": "area", "title": "a<b\x01c", "legend_pos": "b", "style": 26}, "areaChart",
         {"title": "a<bc", "legend": "b", "style": "26"}),
    ],
)
def test_chart_input_spellings(chart, element, expected):
    parts, _ = parts_of(chart_book(chart))
    space = ET.fromstring(parts["xl/charts/chart1.xml"])
    group = space.find(f"{C}chart/{C}plotArea/{C}{element}")
    assert group is not None
    ser = group.find(C + "ser")
    found = {
        "grouping": lambda: group.find(C + "grouping").get("val"),
        "symbol": lambda: ser.find(f"{C}marker/{C}symbol").get("val"),
        "size": lambda: ser.find(f"{C}marker/{C}size").get("val"),
        "smooth": lambda: ser.find(C + "smooth").get("val"),
        "srgbClr": lambda: getattr(ser.find(f"{C}spPr/{A}solidFill/{A}srgbClr"), "attrib", {}).get("val"),
        "name": lambda: (ser.find(f"{C}tx/{C}strRef/{C}f") if ser.find(f"{C}tx/{C}strRef") is not None
                         else ser.find(f"{C}tx/{C}v")).text,
        "title": lambda: space.find(f"{C}chart/{C}title").find(f".//{A}t").text,
        "legend": lambda: space.find(f"{C}chart/{C}legend/{C}legendPos").get("val"),
        "style": lambda: space[0].get("val") if space[0].tag == C + "style" else None,
    }
    assert {k: found[k]() for k in expected} == expected


# ---- Anchors -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "anchor, expected",
    [
        ("B3", ("oneCellAnchor", (1, 0, 2, 0), (5400000, 2700000), None)),
        ("$B$2", ("oneCellAnchor", (1, 0, 1, 0), (5400000, 2700000), None)),
        ({"cell": "B3", "width": 10}, ("oneCellAnchor", (1, 0, 2, 0), (3600000, 2700000), None)),
        ({"width_cm": 2.54, "height": 1, "col_off": 9525, "row_off": None},
         ("oneCellAnchor", (4, 9525, 14, 0), (914400, 360000), None)),
        ({}, ("oneCellAnchor", (4, 0, 14, 0), (5400000, 2700000), None)),
        # Corners given the wrong way round are put in order, each axis with its offsets.
        ({"type": "twoCell", "from": "F6", "to": "B2"}, ("twoCellAnchor", (1, 0, 1, 0), (5, 0, 5, 0), None)),
        ({"type": "twoCell", "from": "B6", "to": "F2", "from_off": [10, 20], "to_off": [30, 40]},
         ("twoCellAnchor", (1, 10, 1, 40), (5, 30, 5, 20), None)),
        ({"type": "twoCell", "from": "B2", "to": "B2", "from_off": [500, 0], "to_off": [100, 0]},
         ("twoCellAnchor", (1, 100, 1, 0), (1, 500, 1, 0), None)),
        ({"type": "twoCell", "from": "aa3", "to": "AC10"}, ("twoCellAnchor", (26, 0, 2, 0), (28, 0, 9, 0), None)),
        ({"type": "two_cell", "from_cell": "A1", "to_cell": "C5", "from_off": [9525, 0], "to_off": "9525, 0",
          "edit_as": "oneCell"}, ("twoCellAnchor", (0, 9525, 0, 0), (2, 9525, 4, 0), "oneCell")),
        # A fraction of an EMU is rounded to the nearest whole one.
        ({"type": "twoCell", "from": "A1", "to": "B2", "from_off": " 7 , 3.4", "to_off": [1.5, 2.0]},
         ("twoCellAnchor", (0, 7, 0, 3), (1, 2, 1, 2), None)),
        ({"type": "absolute"}, ("absoluteAnchor", (0, 0), (5400000, 2700000), None)),
        ({"type": "absolute", "x": None, "y": 5, "cx": 10, "cy": 20}, ("absoluteAnchor", (0, 5), (10, 20), None)),
    ],
)
def test_anchor_values(anchor, expected):
    parts, _ = parts_of(chart_book({"type": "line", "anchor": anchor}))
    assert anchors(parts) == [expected]


@pytest.mark.parametrize(
    "anchor, error, message",
    [
        (5, ValueError, "anchor must be str or dict"),
        ({"type": "TwoCell", "from": "A1"}, ValueError,
         r'^charts\[0\] anchor type "TwoCell" of sheet "Sheet" is not one of oneCell, twoCell, two_cell, absolute$'),
        ({"type": "twoCell", "from": "A1", "to": "B2", "edit_as": "floating"}, ValueError,
         r'^charts\[0\] anchor edit_as "floating" of sheet "Sheet" is not one of twoCell, oneCell, absolute$'),
        ({"type": "twoCell", "to": "B2"}, ValueError, "twoCell needs from"),
        ({"type": "two_cell", "from": "A1"}, ValueError, "twoCell needs to"),
        ({"type": "absolute", "cx": None}, TypeError,
         r"""^charts\[0\] anchor cx of sheet "Sheet": expected int, got 'NoneType'$"""),
        ({"type": "absolute", "cx": 2**63}, OverflowError,
         r'^charts\[0\] anchor cx 9223372036854775808 of sheet "Sheet" is not between -9223372036854775808 and '
         r"9223372036854775807$"),
        ({"width": None}, TypeError, r"""^charts\[0\] anchor width of sheet "Sheet": expected float, got 'NoneType'$"""),
        ({"type": "twoCell", "from": "A1", "to": "B2", "edit_as": None}, TypeError,
         r"""^charts\[0\] anchor edit_as of sheet "Sheet": expected str, got 'NoneType'$"""),
        ("5", ValueError, 'anchor cell must be one A1 cell such as E15; got "5"'),
        ("A0", ValueError, 'anchor cell must be one A1 cell such as E15; got "A0"'),
        ({"cell": "A1:B2"}, ValueError, 'anchor cell must be one A1 cell such as E15; got "A1:B2"'),
        ({"type": "twoCell", "from": "A1", "to": "XFE1"}, ValueError,
         'charts anchor "XFE1" of sheet "Sheet" reaches past column XFD or row 1048576'),
        # Offsets that are not two finite numbers would be written as none.
        *[({"type": "twoCell", "from": "A1", "to": "B2", key: off}, ValueError,
           rf'^charts\[0\] anchor {key} {re.escape(shown)} of sheet "Sheet" is not two finite numbers from 0 to '
           r'27273042316900 \(column and row offsets in EMU\), nor a "c, r" text of them$')
          for key, off, shown in [("from_off", (0, float("nan")), "(0, nan)"), ("to_off", (float("inf"), 0), "(inf, 0)"),
                                  ("from_off", "abc", '"abc"'), ("to_off", "5", '"5"'), ("from_off", (1, 2, 3), "(1, 2, 3)"),
                                  ("to_off", "1,2,3", '"1,2,3"'), ("from_off", ["1", "2"], "['1', '2']"),
                                  ("to_off", 5, "5"), ("from_off", "nan, 0", '"nan, 0"')]],
        ({"type": "twoCell", "from": "A1", "to": "B2", "to_off": "0, -1.5"}, ValueError,
         r'^charts\[0\] anchor to_off -1.5 of sheet "Sheet" is not between 0 and 27273042316900$'),
        ({"type": "absolute", "x": 27273042316901}, ValueError,
         r'^charts\[0\] anchor x 27273042316901 of sheet "Sheet" is not between 0 and 27273042316900$'),
        ({"type": "absolute", "y": -1}, ValueError,
         r'^charts\[0\] anchor y -1 of sheet "Sheet" is not between 0 and 27273042316900$'),
    ],
)
def test_bad_anchors(anchor, error, message):
    with pytest.raises(error, match=message):
        movir.write_excel_turbo_bytes([{"rows": [[1]], "charts": [{"type": "line", "anchor": anchor}]}])


# ---- Pictures ----------------------------------------------------------------------


def test_each_distinct_picture_is_stored_once():
    jpeg = jpeg_bytes()
    data = movir.write_excel_turbo_bytes([
        {"name": "One", "images": [{"data": PNG}, {"data": bytearray(PNG), "anchor": {"cell": "A1", "width": 2.54}}]},
        {"name": "Two", "images": [{"bytes": PNG, "anchor": "C3"}, {"data": jpeg}]},
    ])
    parts, infos = parts_of(data)
    media = [i for i in infos if i.filename.startswith("xl/media/")]
    assert [i.filename for i in media] == ["xl/media/image1.png", "xl/media/image2.jpeg"]
    assert all(i.compress_type == zipfile.ZIP_STORED for i in media)
    assert parts["xl/media/image1.png"] == PNG and parts["xl/media/image2.jpeg"] == jpeg
    types = ET.fromstring(parts["[Content_Types].xml"])
    defaults = [(d.get("Extension"), d.get("ContentType")) for d in types.findall(CT + "Default")]
    assert defaults[-2:] == [("png", "image/png"), ("jpeg", "image/jpeg")]
    rels = ET.fromstring(parts["xl/drawings/_rels/drawing2.xml.rels"])
    assert [r.get("Target") for r in rels] == ["../media/image1.png", "../media/image2.jpeg"]
    pytest.importorskip("PIL")
    wb = load(data)
    assert [len(wb[n]._images) for n in ("One", "Two")] == [2, 2]
    first = wb["One"]._images[0].anchor._from
    assert (first.col, first.row) == (4, 14)
    assert anchors(parts)[1][2] == (914400, 2700000)


def test_charts_come_before_pictures_in_one_drawing():
    data = movir.write_excel_turbo_bytes(
        [{"name": "S", "rows": ROWS, "charts": [COLUMN, dict(COLUMN, type="line")], "images": [{"data": PNG}]}],
        chartsheets=[{"name": "CS", "charts": [dict(COLUMN, type="pie")]}],
    )
    parts, _ = parts_of(data)
    drawing = ET.fromstring(parts["xl/drawings/drawing1.xml"])
    names = [(e.get("id"), e.get("name")) for e in drawing.iter(XDR + "cNvPr")]
    assert names == [("1", "Chart 1"), ("2", "Chart 2"), ("3", "Picture 3")]
    embeds = [e.get(REL + "embed") for e in drawing.iter(A + "blip")]
    rels = ET.fromstring(parts["xl/drawings/_rels/drawing1.xml.rels"])
    assert [(r.get("Id"), r.get("Target")) for r in rels] == [
        ("rId1", "../charts/chart1.xml"), ("rId2", "../charts/chart2.xml"), ("rId3", "../media/image1.png")]
    assert embeds == ["rId3"]
    assert ET.fromstring(parts["xl/drawings/_rels/drawing2.xml.rels"])[0].get("Target") == "../charts/chart3.xml"
    assert anchors(parts, "xl/drawings/drawing2.xml") == [("absoluteAnchor", (0, 0), (5400000, 2700000), None)]
    cs_rels = ET.fromstring(parts["xl/chartsheets/_rels/sheet1.xml.rels"])
    assert cs_rels[0].get("Target") == "/xl/drawings/drawing2.xml"
    wb = load(data)
    assert wb.sheetnames == ["S", "CS"]
    assert wb.chartsheets[0].title == "CS"
    assert len(wb["S"]._charts) == 2
    app = parts["docProps/app.xml"].decode()
    assert "<vt:i4>2</vt:i4>" in app and "<vt:lpstr>CS</vt:lpstr>" in app


def test_streaming_and_parallel_writers_give_the_same_parts(tmp_path):
    sheets = [
        {"name": "A", "rows": ROWS, "charts": [COLUMN], "images": [{"data": PNG}]},
        {"name": "B", "rows": ROWS, "images": [{"data": PNG, "anchor": "A1"}], "charts": [dict(COLUMN, type="bar")]},
    ]
    kw = {"chartsheets": [{"title": "CS", "charts": [COLUMN]}, {"name": "Empty"}]}
    in_memory = movir.write_excel_turbo_bytes(sheets, **kw)
    movir.write_excel_turbo_stream(str(tmp_path / "s.xlsx"), sheets, **kw)
    mem_parts, mem_infos = parts_of(in_memory)
    stream_parts, stream_infos = parts_of((tmp_path / "s.xlsx").read_bytes())
    assert [i.filename for i in mem_infos] == [i.filename for i in stream_infos]
    assert mem_parts == stream_parts
    # The second sheet's parts continue the first's numbers; chartsheets follow.
    assert ET.fromstring(mem_parts["xl/drawings/_rels/drawing2.xml.rels"])[0].get("Target") == "../charts/chart2.xml"
    assert "xl/charts/chart3.xml" in mem_parts and "xl/drawings/drawing4.xml" in mem_parts
    # A chartsheet without charts still gets its drawing and relationships.
    assert list(ET.fromstring(mem_parts["xl/drawings/drawing4.xml"])) == []
    assert list(ET.fromstring(mem_parts["xl/drawings/_rels/drawing4.xml.rels"])) == []
    assert "xl/chartsheets/_rels/sheet2.xml.rels" in mem_parts
    wb = load(in_memory)
    assert [c.title for c in wb.chartsheets] == ["CS", "Empty"]


def test_reader_reads_back_what_was_written(tmp_path):
    path = tmp_path / "round.xlsx"
    movir.write_excel_turbo(str(path), [{"name": "S", "rows": ROWS, "charts": [COLUMN],
                                         "images": [{"data": PNG, "anchor": {"type": "absolute", "x": 7}}]}])
    sheet = _movir.read_excel_turbo(str(path)).load_sheet("S", features=["charts", "images"])
    (chart,) = sheet.charts()
    assert (chart["type"], chart["title"]) == ("bar", "T")
    assert chart["series"][0]["values_ref"] == "S!$B$2:$B$4"
    assert chart["anchor"]["from"] == {"col": 4, "row": 1}
    (image,) = sheet.images()
    assert image["data"] == PNG
    assert image["anchor"] == {"kind": "absolute", "x": 7, "y": 0, "cx": 5400000, "cy": 2700000}


@pytest.mark.parametrize(
    "image, message",
    [
        ({"data": b""}, "unsupported image format: expected png, jpeg, or gif magic bytes"),
        ({"data": b"BM\x00\x00"}, "unsupported image format"),
        ({"data": None, "path": "x.png"}, r"image requires 'data' \(bytes\) or 'path' \(str\)"),
        ({"anchor": "A1"}, r"image requires 'data' \(bytes\) or 'path' \(str\)"),
        ({"data": 12}, "image 'data' must be bytes"),
        ({"data": [1, 300]}, "image 'data' must be bytes"),
        ({"data": PNG, "anchor": 7}, "anchor must be str or dict"),
        ({"path": "/nonexistent/dir/p.png"}, r'cannot read image path "/nonexistent/dir/p.png": No such file'),
        ({"path": "/dev/zero"}, 'cannot read image path "/dev/zero": not a regular file'),
        ({"path": "/"}, 'cannot read image path "/": not a regular file'),
        ({"path": "a\x00b"}, "cannot read image path"),
    ],
)
def test_bad_images(image, message):
    with pytest.raises(ValueError, match=message):
        movir.write_excel_turbo_bytes([{"rows": [[1]], "images": [image]}])


@pytest.mark.parametrize("images, message", [(({"data": PNG},), "images must be a list of dicts"),
                                              ([PNG], "each image must be a dict")])
def test_image_lists_must_be_lists_of_dicts(images, message):
    with pytest.raises(ValueError, match=message):
        movir.write_excel_turbo_bytes([{"rows": [[1]], "images": images}])


def test_images_from_paths_and_byte_sequences(tmp_path):
    gif = b"GIF89a" + bytes(20)
    (tmp_path / "p.png").write_bytes(PNG)
    data = movir.write_excel_turbo_bytes([{"images": [
        {"path": str(tmp_path / "p.png")}, {"data": list(gif)}, {"path": memoryview(PNG)}]}])
    parts, _ = parts_of(data)
    assert (parts["xl/media/image1.png"], parts["xl/media/image2.gif"]) == (PNG, gif)
    assert "xl/media/image3.png" not in parts


def test_a_fifo_is_refused_without_waiting_for_a_writer(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    raised = []

    def write():
        try:
            movir.write_excel_turbo_bytes([{"images": [{"path": str(fifo)}]}])
        except ValueError as e:
            raised.append(str(e))

    t = threading.Thread(target=write)
    t.start()
    t.join(10)
    if t.is_alive():  # open the other end so the blocked call and the test run can end
        with open(fifo, "wb"):
            pass
        t.join()
        pytest.fail("reading a FIFO blocked")
    assert raised == [f'images[0] of sheet "Sheet": cannot read image path "{fifo}": not a regular file']


# ---- Chartsheets -------------------------------------------------------------------


@pytest.mark.parametrize(
    "chartsheets, error, message",
    [
        (({"name": "C"},), ValueError, "chartsheets must be a list"),
        ([3], ValueError, "chartsheet must be a dict"),
        ([{"charts": [COLUMN]}], ValueError, "chartsheet requires name"),
        ([{"name": None, "title": "T"}], TypeError, r"^chartsheets\[0\] name: expected str, got 'NoneType'$"),
        ([{"name": "C", "charts": None}], ValueError, "charts must be a list"),
        ([{"name": "s"}], ValueError, 'sheet name "s" is used by another sheet'),
        ([{"name": "a/b"}], ValueError, "contains one of the characters"),
    ],
)
def test_bad_chartsheets(chartsheets, error, message):
    with pytest.raises(error, match=message):
        movir.write_excel_turbo_bytes([{"name": "S", "rows": [[1]]}], chartsheets=chartsheets)


def test_chartsheet_name_falls_back_to_title():
    wb = load(movir.write_excel_turbo_bytes([{"rows": [[1]]}],
                                            chartsheets=[{"title": "Sales"}, {"name": "Q1", "title": "x"}]))
    assert [c.title for c in wb.chartsheets] == ["Sales", "Q1"]
