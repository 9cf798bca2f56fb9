"""A part an edit must read and cannot refuses the save; a part it has no
need to read is copied as stored.

A row edit of sheet S reads S's notes, their VML drawing and S's drawing,
and every chart of the book (a chart on any sheet may plot S). When one of
them does not inflate, disagrees with the size or the CRC-32 the archive
lists, or is not well-formed XML, `save` raises ArrowError naming the edit,
the sheet, the part and the cause, and writes nothing: copying it as stored
would leave references in it that silently no longer follow their cells.
A chart's colour and style parts and its images name no cell: damaged the
same ways they are copied as stored, and the edit goes through.

xlsxwriter writes the book; the test splices in the chart's colour and
style parts (xlsxwriter writes none) and damages one entry of the archive.
"""

from __future__ import annotations

import io
import re
import xml.etree.ElementTree as ET
import zipfile

import pytest

import movir
import zip_damage
from edited_books import CHART, edited, entries, png, rezip, stored_bytes

pytestmark = pytest.mark.damaged_on_purpose("the book holds a part that cannot be read, and the edits that go "
                                            "through copy it as it is stored")

CHART_STYLE = "http://schemas.microsoft.com/office/2011/relationships/chartColorStyle"
STYLE = "http://schemas.microsoft.com/office/2011/relationships/chartStyle"
CS = "http://schemas.microsoft.com/office/drawing/2012/chartStyle"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
COLORS = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<cs:colorStyle xmlns:cs="{CS}" xmlns:a="{A}" '
          'meth="cycle" id="10"><a:schemeClr val="accent1"/><a:schemeClr val="accent2"/><a:schemeClr val="accent3"/>'
          '<cs:variation/><cs:variation><a:lumMod val="60000"/></cs:variation></cs:colorStyle>')


def style_part():
    def entry(name):
        return (f'<cs:{name}><cs:lnRef idx="0"/><cs:fillRef idx="0"/><cs:effectRef idx="0"/>'
                f'<cs:fontRef idx="minor"><a:schemeClr val="tx1"/></cs:fontRef></cs:{name}>')
    names = ["axisTitle", "categoryAxis", "chartArea", "dataLabel", "dataLabelCallout", "dataPoint", "dataPoint3D",
             "dataPointLine", "dataPointMarker", "dataPointWireframe", "dataTable", "downBar", "dropLine",
             "errorBar", "floor", "gridlineMajor", "gridlineMinor", "hiLoLine", "leaderLine", "legend", "plotArea",
             "plotArea3D", "seriesAxis", "seriesLine", "title", "trendline", "trendlineLabel", "upBar", "valueAxis",
             "wall"]
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<cs:chartStyle xmlns:cs="{CS}" xmlns:a="{A}" '
            f'id="227">' + "".join(entry(n) for n in names) + "</cs:chartStyle>")


def write_book(make_xlsxwriter, tmp_path):
    """S: A1:B10, a note on B5, a chart of S!$B$2:$B$7 and a picture; T: a
    note and a chart plotting S too. The first chart has its colour and
    style parts."""
    def build(wb):
        s, t = wb.add_worksheet("S"), wb.add_worksheet("T")
        for r in range(10):
            s.write_row(r, 0, [r + 1, 10 * (r + 1)])
        s.write_comment("B5", "on S!B5")
        t.write_comment("A1", "on T!A1")
        for sheet, at in ((s, "D2"), (t, "D2")):
            chart = wb.add_chart({"type": "line"})
            chart.add_series({"values": "=S!$B$2:$B$7"})
            sheet.insert_chart(at, chart)
        s.insert_image("D20", "p.png", {"image_data": io.BytesIO(png())})

    parts = entries(make_xlsxwriter(build, name="written.xlsx"))
    assert "xl/charts/_rels/chart1.xml.rels" not in parts
    parts["xl/charts/colors1.xml"] = COLORS.encode()
    parts["xl/charts/style1.xml"] = style_part().encode()
    parts["xl/charts/_rels/chart1.xml.rels"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId2" Type="{CHART_STYLE}" Target="colors1.xml"/>'
        f'<Relationship Id="rId1" Type="{STYLE}" Target="style1.xml"/></Relationships>').encode()
    types = parts["[Content_Types].xml"].decode()
    parts["[Content_Types].xml"] = types.replace("</Types>", (
        '<Override PartName="/xl/charts/colors1.xml" ContentType="application/vnd.ms-office.chartcolorstyle+xml"/>'
        '<Override PartName="/xl/charts/style1.xml" ContentType="application/vnd.ms-office.chartstyle+xml"/>'
        "</Types>")).encode()
    return rezip(tmp_path / "book.xlsx", parts)


# ---- Ways a part cannot be read ----------------------------------------------------------------


def stored_start(data, name):
    at = zip_damage.local_header(data, name)
    name_len, extra_len = int.from_bytes(data[at + 26:at + 28], "little"), int.from_bytes(data[at + 28:at + 30], "little")
    return at + 30 + name_len + extra_len


def not_inflating(data, name):
    """The entry's first deflate block made one of the reserved type."""
    start = stored_start(data, name)
    return data[:start] + b"\xff\xff\xff\xff" + data[start + 4:]


def wrong_size(data, name):
    """Both listings of the entry's size say 100 bytes more than it holds."""
    data = zip_damage.cd_uncompressed(data, name)
    return zip_damage.patched(data, zip_damage.local_header(data, name) + 22, "<I", lambda n: n + 100)


DAMAGES = {
    "does not inflate": not_inflating,
    "a wrong size": wrong_size,
    "a wrong CRC-32": zip_damage.both_crcs,
}


def damaged(book, tmp_path, part, damage):
    if damage == "not well-formed":
        files = entries(book)
        text = files[part].decode()
        files[part] = text[:text.rindex("</")].encode()  # the root element left open
        return rezip(tmp_path / "damaged.xlsx", files)
    out = tmp_path / "damaged.xlsx"
    out.write_bytes(DAMAGES[damage](book.read_bytes(), part))
    return out


# ---- Refused -----------------------------------------------------------------------------------

MUST_READ = {
    "the sheet's notes": "xl/comments1.xml",
    "the notes' VML drawing": "xl/drawings/vmlDrawing1.vml",
    "the sheet's drawing": "xl/drawings/drawing1.xml",
    "a chart on the sheet": "xl/charts/chart1.xml",
    "a chart on another sheet": "xl/charts/chart2.xml",
}


def part_names(book):
    with zipfile.ZipFile(book) as z:
        return set(z.namelist())


@pytest.mark.parametrize("damage", [*DAMAGES, "not well-formed"])
@pytest.mark.parametrize("what", MUST_READ)
def test_a_part_the_edit_must_read_refuses_the_save_by_name(make_xlsxwriter, tmp_path, what, damage):
    book = write_book(make_xlsxwriter, tmp_path)
    part = MUST_READ[what]
    assert part in part_names(book)
    source = damaged(book, tmp_path, part, damage)
    wb = movir.edit_excel(str(source))
    wb["S"].insert_rows(3, 1)
    target = tmp_path / "out.xlsx"
    with pytest.raises(movir.ArrowError) as info:
        wb.save(str(target))
    prefix = f"cannot insert 1 row(s) at row 3 in sheet 'S': part '{part}' cannot be read ("
    assert re.search(re.escape(prefix) + r".+\)", str(info.value)), str(info.value)
    assert not target.exists()


# ---- Copied as stored --------------------------------------------------------------------------

NEED_NOT_READ = {
    "the chart's colour part": "xl/charts/colors1.xml",
    "the chart's style part": "xl/charts/style1.xml",
    "a picture": "xl/media/image1.png",
    "another sheet's notes": "xl/comments2.xml",
}


@pytest.mark.parametrize("damage", DAMAGES)
@pytest.mark.parametrize("what", NEED_NOT_READ)
def test_a_part_the_edit_need_not_read_is_copied_as_stored(make_xlsxwriter, tmp_path, what, damage):
    book = write_book(make_xlsxwriter, tmp_path)
    part = NEED_NOT_READ[what]
    assert part in part_names(book)
    source = damaged(book, tmp_path, part, damage)
    out = edited(source, tmp_path / "out.xlsx", "S", "insert_rows", 3, 1)
    assert stored_bytes(out, part) == stored_bytes(source, part)
    with zipfile.ZipFile(out) as z:
        for chart in ("xl/charts/chart1.xml", "xl/charts/chart2.xml"):
            assert [f.text for f in ET.fromstring(z.read(chart)).iter(f"{{{CHART}}}f")] == ["S!$B$2:$B$8"], chart
        note = ET.fromstring(z.read("xl/comments1.xml"))
        assert [c.get("ref") for c in note.iter("{http://schemas.openxmlformats.org/spreadsheetml/2006/main}comment")] \
            == ["B6"]
