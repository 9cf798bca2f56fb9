"""Everything that names a cell follows a row or column edit of its sheet,
checked together on one book: notes, the anchors of pictures and charts
drawn on the sheet, the series of every chart plotting it (on the sheet, on
another sheet, on a chart sheet), the Excel 2010 halves of a data bar, an
icon set and list validations, and sparklines. A range move carries the
notes of the cells it moves; drawings stay and nothing that names the moved
cells is redirected.

xlsxwriter writes the book; the test splices in what it cannot write: a
picture under a one-cell anchor and one under an absolute anchor, the icon
set's Excel 2010 twin and the list validations. The places expected are
worked out from the rules of the edit: a row or column at or after an
insert's index moves down by its count, one after a deleted band moves up by
the band's size, one in the band is gone (a range keeps what survives of it,
a range wholly gone reads #REF!); a drawing's end in a deleted band lands at
the band's start, so an object wholly in the band is kept at no height.
"""

from __future__ import annotations

import io
import re
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET
import zipfile
import zlib

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")
pytestmark = pytest.mark.filterwarnings("ignore:.* extension is not supported:UserWarning")

X14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
XM = "http://schemas.microsoft.com/office/excel/2006/main"
XDR = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"
CHART = "http://schemas.openxmlformats.org/drawingml/2006/chart"
NS = {"x14": X14, "xm": XM, "xdr": XDR, "c": CHART}

DATA, OTHER, CALM = "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"
NOTES = {"A1": "on A1", "B3": "on B3", "C5": "on C5", "E9": "on E9"}
OTHER_NOTES = {"A2": "on Other!A2"}


# ---- The book ----------------------------------------------------------------------------------


def png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) + chunk(b"IEND", b""))


ICON_LINK = ('<extLst><ext uri="{B025F937-C7B1-47D3-B67F-A62EFF666E3E}" xmlns:x14="' + X14 + '">'
             "<x14:id>{00000000-0000-0000-0000-0000000000A2}</x14:id></ext></extLst>")
ICON_TWIN = (
    '<x14:conditionalFormatting xmlns:xm="' + XM + '">'
    '<x14:cfRule type="iconSet" priority="2" id="{00000000-0000-0000-0000-0000000000A2}">'
    '<x14:iconSet iconSet="3Arrows"><x14:cfvo type="percent"><xm:f>0</xm:f></x14:cfvo>'
    '<x14:cfvo type="percent"><xm:f>33</xm:f></x14:cfvo><x14:cfvo type="percent"><xm:f>67</xm:f></x14:cfvo>'
    "</x14:iconSet></x14:cfRule><xm:sqref>C2:C7</xm:sqref></x14:conditionalFormatting>")
SPARKLINES = '<ext xmlns:x14="' + X14 + '" uri="{05C60535'


def list_validation(cells, source):
    return ('<ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" xmlns:x14="' + X14 + '">'
            f'<x14:dataValidations count="1" xmlns:xm="{XM}">'
            '<x14:dataValidation type="list" allowBlank="1" showInputMessage="1" showErrorMessage="1">'
            f"<x14:formula1><xm:f>{source}</xm:f></x14:formula1><xm:sqref>{cells}</xm:sqref>"
            "</x14:dataValidation></x14:dataValidations></ext>")


def splice(text, before, insert):
    assert text.count(before) == 1, before
    return text.replace(before, insert + before)


def one_cell_anchor(anchor):
    """A two-cell anchor turned into a one-cell anchor of the same size."""
    anchor = re.sub(r"<xdr:to>.*?</xdr:to>", '<xdr:ext cx="476250" cy="476250"/>', anchor)
    return anchor.replace("xdr:twoCellAnchor", "xdr:oneCellAnchor")


def absolute_anchor(anchor):
    anchor = re.sub(r"<xdr:from>.*?</xdr:to>", '<xdr:pos x="100" y="200"/><xdr:ext cx="476250" cy="476250"/>', anchor)
    return anchor.replace("xdr:twoCellAnchor", "xdr:absoluteAnchor")


def write_book(make_xlsxwriter, tmp_path):
    def build(wb):
        data, other, calm = wb.add_worksheet("Data"), wb.add_worksheet("Other"), wb.add_worksheet("Calm")
        for r in range(10):
            data.write_row(r, 0, [r + 1, 10 * (r + 1), 100 * (r + 1), r % 3])
        for ref, text in NOTES.items():
            data.write_comment(ref, text)
        line = wb.add_chart({"type": "line"})
        line.add_series({"name": "=Data!$B$1", "categories": "=Data!$A$2:$A$7", "values": "=Data!$B$2:$B$7"})
        data.insert_chart("G2", line)  # columns G to N, rows 2 to 16
        # Pictures at A12, A17, A22, A27 and A32, three rows high: moved and
        # sized with cells, moved only, fixed; the last two become one-cell
        # and absolute anchors.
        for i, position in enumerate([1, 2, 3, 1, 1]):
            data.insert_image(f"A{12 + 5 * i}", "p.png", {"image_data": io.BytesIO(png()), "object_position": position,
                                                          "x_scale": 50, "y_scale": 50})
        data.conditional_format("B2:B7", {"type": "data_bar", "data_bar_2010": True})
        data.conditional_format("C2:C7", {"type": "icon_set", "icon_style": "3_arrows"})
        data.add_sparkline("F2", {"range": "Data!A2:D2"})

        other.write_column(0, 0, ["a", "b", "c"])
        for ref, text in OTHER_NOTES.items():
            other.write_comment(ref, text)
        bar = wb.add_chart({"type": "bar"})
        bar.add_series({"values": "=Data!$C$2:$C$7"})
        other.insert_chart("E5", bar)
        other.add_sparkline("C1", {"range": "Data!A5:D5"})

        calm.write_column(0, 0, [1, 2, 3])
        calm_chart = wb.add_chart({"type": "column"})
        calm_chart.add_series({"values": "=Calm!$A$1:$A$3"})
        calm.insert_chart("C2", calm_chart)

        plot = wb.add_chartsheet("Plot")
        sheet_chart = wb.add_chart({"type": "column"})
        sheet_chart.add_series({"values": "=Data!$D$2:$D$7"})
        plot.set_chart(sheet_chart)

    path = make_xlsxwriter(build)
    with zipfile.ZipFile(path) as z:
        parts = {name: z.read(name) for name in z.namelist()}
    drawing = parts["xl/drawings/drawing1.xml"].decode()
    anchors = re.findall(r"<xdr:twoCellAnchor.*?</xdr:twoCellAnchor>", drawing)
    assert len(anchors) == 6 and "<xdr:row>26</xdr:row>" in anchors[3] and "<xdr:row>31</xdr:row>" in anchors[4]
    drawing = drawing.replace(anchors[3], one_cell_anchor(anchors[3])).replace(anchors[4], absolute_anchor(anchors[4]))
    parts["xl/drawings/drawing1.xml"] = drawing.encode()
    data = parts[DATA].decode()
    data = data.replace("</iconSet></cfRule>", "</iconSet>" + ICON_LINK + "</cfRule>")
    data = splice(data, "</x14:conditionalFormattings>", ICON_TWIN)
    parts[DATA] = splice(data, SPARKLINES, list_validation("H2:H5", "Other!$A$1:$A$3")).encode()
    parts[OTHER] = splice(parts[OTHER].decode(), SPARKLINES, list_validation("E1:E2", "Data!$A$2:$A$4")).encode()
    out = tmp_path / "objects.xlsx"
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, part in parts.items():
            z.writestr(name, part)
    return out


@pytest.fixture
def book(make_xlsxwriter, tmp_path):
    return write_book(make_xlsxwriter, tmp_path)


# ---- The rules, as the test works out places ---------------------------------------------------


class Shift:
    """A row or column insert (amount > 0) or delete (amount < 0) at a 1-based index."""

    def __init__(self, sheet, is_column, index, amount):
        self.sheet, self.is_column, self.index, self.amount = sheet, is_column, index, amount

    def position(self, p):
        if p < self.index:
            return p
        if self.amount > 0:
            return p + self.amount
        return None if p < self.index - self.amount else p + self.amount

    def span(self, lo, hi):
        """A range's span: None when the band held all of it."""
        kept = [p for p in (self.position(q) for q in range(lo, hi + 1)) if p is not None]
        return (kept[0], kept[-1]) if kept else None


def letters(col):
    out = ""
    while col:
        col, rem = divmod(col - 1, 26)
        out = chr(65 + rem) + out
    return out


def number(col_letters):
    n = 0
    for ch in col_letters:
        n = n * 26 + ord(ch) - 64
    return n


REF = re.compile(r"(?:(\w+)!)?(\$?)([A-Z]+)(\$?)(\d+)(?::(\$?)([A-Z]+)(\$?)(\d+))?")


def shifted(text, shift, own=None):
    """A formula or range text with its references into the edited sheet
    moved by the rules; `own` is the sheet an unqualified reference is on."""
    def one(m):
        sheet = m.group(1) or own
        if sheet != shift.sheet:
            return m.group(0)
        c1, r1 = number(m.group(3)), int(m.group(5))
        c2, r2 = (number(m.group(7)), int(m.group(9))) if m.group(7) else (c1, r1)
        if shift.is_column:
            span = shift.span(c1, c2)
            c1, c2 = span if span else (None, None)
        else:
            span = shift.span(r1, r2)
            r1, r2 = span if span else (None, None)
        prefix = m.group(1) + "!" if m.group(1) else ""
        if span is None:
            return prefix + "#REF!"
        first = f"{m.group(2)}{letters(c1)}{m.group(4)}{r1}"
        if not m.group(7):
            return prefix + first
        return prefix + first + f":{m.group(6)}{letters(c2)}{m.group(8)}{r2}"
    return REF.sub(one, text)


def gone(text):
    return text.endswith("#REF!")


def anchor_after(anchor, shift):
    """(kind, editAs, from, to) after the edit, ends as [col, colOff, row, rowOff] (0-based)."""
    kind, edit_as, start, end = anchor
    axis = 0 if shift.is_column else 2

    def as_cell(point):
        moved = list(point)
        p = shift.position(point[axis] + 1)
        moved[axis] = (p if p is not None else shift.index) - 1
        if p is None:
            moved[axis + 1] = 0
        return moved

    if kind == "absoluteAnchor" or edit_as == "absolute":
        return anchor
    if kind == "oneCellAnchor":
        return kind, edit_as, as_cell(start), end
    if edit_as == "oneCell":
        moved = as_cell(start)
        to = list(end)
        to[axis] += moved[axis] - start[axis]
        return kind, edit_as, moved, to
    return kind, edit_as, as_cell(start), as_cell(end)


# ---- What a book holds -------------------------------------------------------------------------


def parts_of(path):
    with zipfile.ZipFile(path) as z:
        return {name: z.read(name) for name in z.namelist()}


def notes_of(path, sheet):
    ws = openpyxl.load_workbook(path)[sheet]
    return {c.coordinate: c.comment.text for row in ws.iter_rows() for c in row if c.comment}


def anchors_of(drawing):
    out = []
    for el in ET.fromstring(drawing):
        kind = el.tag.split("}")[1]
        ends = [[int(point.findtext(f"xdr:{name}", namespaces=NS)) for name in ("col", "colOff", "row", "rowOff")]
                for point in (el.find("xdr:from", NS), el.find("xdr:to", NS)) if point is not None]
        out.append((kind, el.get("editAs"), ends[0] if ends else None, ends[1] if len(ends) > 1 else None))
    return out


def chart_formulas(parts):
    """{chart part: [each c:f text]} for every chart of the package."""
    return {name: [f.text for f in ET.fromstring(data).iter(f"{{{CHART}}}f")]
            for name, data in parts.items() if re.fullmatch(r"xl/charts/chart\d+\.xml", name)}


def extension_items(sheet_part):
    """Each range-bearing Excel 2010 item of a sheet: (its xm:sqref, its xm:f texts)."""
    root = ET.fromstring(sheet_part)
    items = []
    for tag in ("conditionalFormatting", "dataValidation", "sparkline"):
        for el in root.iter(f"{{{X14}}}{tag}"):
            items.append((el.findtext("xm:sqref", namespaces=NS), [f.text for f in el.iter(f"{{{XM}}}f")]))
    return items


def findings(path):
    return sorted((f["code"], f["part"]) for f in movir.validate_excel(str(path))["findings"])


def edit(path, out, sheet, method, *args, **kwargs):
    wb = movir.edit_excel(str(path))
    getattr(wb[sheet], method)(*args, **kwargs)
    wb.save(str(out))
    return out


# ---- Inserts and deletes -----------------------------------------------------------------------

# (sheet, method, args, Shift)
EDITS = {
    "rows inserted before everything": ("Data", "insert_rows", (1, 2), Shift("Data", False, 1, 2)),
    "a row inserted inside the data and the chart": ("Data", "insert_rows", (4, 1), Shift("Data", False, 4, 1)),
    "rows inserted after everything": ("Data", "insert_rows", (40, 3), Shift("Data", False, 40, 3)),
    "a noted row deleted": ("Data", "delete_rows", (5, 1), Shift("Data", False, 5, -1)),
    "every plotted row deleted": ("Data", "delete_rows", (2, 6), Shift("Data", False, 2, -6)),
    "every row of a picture deleted": ("Data", "delete_rows", (12, 3), Shift("Data", False, 12, -3)),
    "rows deleted over the picture's top": ("Data", "delete_rows", (11, 2), Shift("Data", False, 11, -2)),
    "a column inserted before": ("Data", "insert_cols", (1, 1), Shift("Data", True, 1, 1)),
    "a noted column deleted": ("Data", "delete_cols", (2, 1), Shift("Data", True, 2, -1)),
    "columns deleted under the chart": ("Data", "delete_cols", (8, 3), Shift("Data", True, 8, -3)),
    "rows inserted on the sources' sheet": ("Other", "insert_rows", (1, 1), Shift("Other", False, 1, 1)),
}


def expected_notes(notes, shift, sheet):
    if shift.sheet != sheet:
        return notes
    out = {}
    for ref, text in notes.items():
        moved = shifted(ref, Shift(shift.sheet, shift.is_column, shift.index, shift.amount), own=sheet)
        if not gone(moved):
            out[moved] = text
    return out


def expected_items(items, shift, sheet):
    out = []
    for sqref, formulas in items:
        cells = shifted(sqref, shift, own=sheet)
        if gone(cells):
            continue
        out.append((cells, [shifted(f, shift) for f in formulas]))
    return out


@pytest.mark.parametrize("name", list(EDITS))
def test_every_object_follows_the_edit(book, tmp_path, name):
    sheet, method, args, shift = EDITS[name]
    before = parts_of(book)
    out = edit(book, tmp_path / "out.xlsx", sheet, method, *args)
    after = parts_of(out)

    assert notes_of(out, "Data") == expected_notes(NOTES, shift, "Data")
    assert notes_of(out, "Other") == expected_notes(OTHER_NOTES, shift, "Other")

    charts_before, charts_after = chart_formulas(before), chart_formulas(after)
    assert charts_after == {part: [shifted(f, shift) for f in fs] for part, fs in charts_before.items()}
    drawing = "xl/drawings/drawing1.xml" if sheet == "Data" else "xl/drawings/drawing2.xml"
    assert anchors_of(after[drawing]) == [anchor_after(a, shift) for a in anchors_of(before[drawing])]

    for part, own in ((DATA, "Data"), (OTHER, "Other")):
        want = expected_items(extension_items(before[part]), shift, own) if own == sheet else [
            (cells, [shifted(f, shift) for f in formulas]) for cells, formulas in extension_items(before[part])]
        assert extension_items(after[part]) == want, part

    # What names nothing of the edited sheet is copied as stored; what was
    # rewritten parses.
    for part, data in after.items():
        if data != before[part] and part.endswith((".xml", ".vml", ".rels")):
            ET.fromstring(data)
    plotting = {part for part, fs in charts_before.items() if any(f.startswith(shift.sheet + "!") for f in fs)}
    may_change = {DATA, OTHER, "xl/workbook.xml", drawing, *plotting,
                  "xl/comments1.xml", "xl/drawings/vmlDrawing1.vml", "xl/comments2.xml", "xl/drawings/vmlDrawing2.vml"}
    assert {part for part in after if after[part] != before.get(part)} <= may_change
    assert after.keys() == before.keys()
    assert findings(out) == findings(book)


def test_hand_checked_places(book, tmp_path):
    """The places of one insert, as worked out by hand rather than by the
    test's rules: two rows inserted at the top."""
    out = edit(book, tmp_path / "out.xlsx", "Data", "insert_rows", 1, 2)
    after = parts_of(out)
    assert notes_of(out, "Data") == {"A3": "on A1", "B5": "on B3", "C7": "on C5", "E11": "on E9"}
    assert sorted(chart_formulas(after).values()) == [
        ["Calm!$A$1:$A$3"], ["Data!$B$3", "Data!$A$4:$A$9", "Data!$B$4:$B$9"], ["Data!$C$4:$C$9"], ["Data!$D$4:$D$9"]]
    rows = [(kind, edit_as, a and a[2], b and b[2]) for kind, edit_as, a, b in anchors_of(after["xl/drawings/drawing1.xml"])]
    assert rows == [("twoCellAnchor", None, 13, 15), ("twoCellAnchor", "oneCell", 18, 20),
                    ("twoCellAnchor", "absolute", 21, 23), ("oneCellAnchor", None, 28, None),
                    ("absoluteAnchor", None, None, None), ("twoCellAnchor", None, 3, 17)]
    assert extension_items(after[DATA]) == [("B4:B9", []), ("C4:C9", ["0", "33", "67"]),
                                            ("H4:H7", ["Other!$A$1:$A$3"]), ("F4", ["Data!A4:D4"])]
    assert extension_items(after[OTHER]) == [("E1:E2", ["Data!$A$4:$A$6"]), ("C1", ["Data!A7:D7"])]


def test_an_object_inside_a_deleted_band_is_kept_at_no_height(book, tmp_path):
    out = edit(book, tmp_path / "out.xlsx", "Data", "delete_rows", 12, 3)
    first = anchors_of(parts_of(out)["xl/drawings/drawing1.xml"])[0]
    assert first == ("twoCellAnchor", None, [0, 0, 11, 0], [0, 476250, 11, 0])


# ---- Range moves -------------------------------------------------------------------------------


def test_a_move_carries_its_notes_and_nothing_else(book, tmp_path):
    """Notes go with the moved cells, a note on a destination cell goes;
    drawings, charts and what names the moved cells stay as they were."""
    before = parts_of(book)
    out = edit(book, tmp_path / "out.xlsx", "Data", "move_range", "A1:C5", rows=4, cols=2)
    after = parts_of(out)
    assert notes_of(out, "Data") == {"C5": "on A1", "D7": "on B3", "E9": "on C5"}
    assert chart_formulas(after) == chart_formulas(before)
    assert after["xl/drawings/drawing1.xml"] == before["xl/drawings/drawing1.xml"]
    assert extension_items(after[OTHER]) == extension_items(before[OTHER])
    assert findings(out) == findings(book)


# ---- What LibreOffice shows --------------------------------------------------------------------

needs_libreoffice = pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")


@needs_libreoffice
def test_libreoffice_shows_the_notes_and_series_where_they_moved(book, tmp_path):
    """LibreOffice reads the notes at their new cells and the charts over the
    shifted ranges, and writes them back so. (It drops a series whose range
    is #REF!, so no case here deletes a plotted range whole.)"""
    cases = ["rows inserted before everything", "a noted row deleted"]
    paths = [edit(book, tmp_path / f"case{i}.xlsx", *EDITS[name][:2], *EDITS[name][2]) for i, name in enumerate(cases)]
    out = tmp_path / "lo"
    subprocess.run(["soffice", f"-env:UserInstallation={(tmp_path / 'profile').as_uri()}", "--headless",
                    "--convert-to", "xlsx", "--outdir", str(out), *map(str, paths)],
                   check=True, capture_output=True, timeout=600)
    for name, path in zip(cases, paths):
        shift = EDITS[name][3]
        assert notes_of(out / path.name, "Data") == expected_notes(NOTES, shift, "Data"), name
        want = sorted([shifted(f, shift) for f in fs] for fs in chart_formulas(parts_of(book)).values())
        assert sorted(chart_formulas(parts_of(out / path.name)).values()) == want, name


# ---- Parts that cannot be read -----------------------------------------------------------------


@pytest.mark.damaged_on_purpose("a chart part whose compressed data cannot be inflated")
def test_a_chart_that_cannot_be_inflated_refuses_the_edit(make_xlsxwriter, tmp_path):
    """A chart the edit cannot read would keep plotting the rows it did
    before: the save is refused, naming the chart, and writes nothing."""
    def build(wb):
        ws = wb.add_worksheet("S")
        ws.write_column(0, 0, [1, 2, 3])
        for cell in ("C2", "C20"):
            chart = wb.add_chart({"type": "line"})
            chart.add_series({"values": "=S!$A$1:$A$3"})
            ws.insert_chart(cell, chart)

    book = make_xlsxwriter(build)
    data = bytearray(book.read_bytes())
    start, _ = stored(book, "xl/charts/chart1.xml")
    data[start:start + 4] = b"\xff\xff\xff\xff"  # a block of the reserved type
    book.write_bytes(bytes(data))

    wb = movir.edit_excel(str(book))
    wb["S"].insert_rows(1, 1)
    with pytest.raises(movir.ArrowError, match=re.escape(
            "cannot insert 1 row(s) at row 1 in sheet 'S': part 'xl/charts/chart1.xml' cannot be read (")):
        wb.save(str(tmp_path / "out.xlsx"))
    assert not (tmp_path / "out.xlsx").exists()


def stored(path, name):
    """Where an entry's compressed bytes start in the file, and their size."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    header = path.read_bytes()[info.header_offset:info.header_offset + 30]
    name_len, extra_len = struct.unpack("<HH", header[26:30])
    return info.header_offset + 30 + name_len + extra_len, info.compress_size
