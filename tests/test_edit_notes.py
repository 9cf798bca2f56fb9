"""Notes follow their cells. Row and column inserts and deletes, and range
moves, carry each note (its comment and its shape in the sheet's VML drawing)
and each threaded comment to its cell's new place; a note on a deleted cell,
or on a cell a move overwrites, goes with its shape and its threads, and a
part left without notes leaves the package with its relationship and content
type. Expected places are hand-checked; each cell of the books holds its own
first address, so a note must also sit on the value it sat on. Notes are read
back by openpyxl and by LibreOffice, every rewritten part by xml.etree."""

from __future__ import annotations

import re
import shutil
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import openpyxl
import pytest

import movir

from conftest import NS_MAIN, NS_REL, package_parts, write_zip

PKG = "{http://schemas.openxmlformats.org/package/2006/relationships}"
TC_NS = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments"
EXCEL_NS = "urn:schemas-microsoft-com:office:excel"
VML_NS = "urn:schemas-microsoft-com:vml"
TYPES = "{http://schemas.openxmlformats.org/package/2006/content-types}"

needs_libreoffice = pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")


def notes_of(path, sheet):
    """{cell: (note text, the cell's value)} as openpyxl reads them."""
    ws = openpyxl.load_workbook(path)[sheet]
    return {c.coordinate: (c.comment.text, c.value) for row in ws.iter_rows() for c in row if c.comment}


def entries(path):
    with zipfile.ZipFile(path) as zf:
        return {name: zf.read(name) for name in zf.namelist()}


def sheet_parts(files, sheet_part):
    """The sheet's related parts by relationship type ending: {"comments": name, ...}."""
    rels_name = re.sub(r"([^/]+)$", r"_rels/\1.rels", sheet_part)
    found = {}
    if rels_name not in files:
        return found
    for rel in ET.fromstring(files[rels_name]).iter(f"{PKG}Relationship"):
        target = rel.get("Target")
        name = target.lstrip("/") if target.startswith("/") else re.sub(r"[^/]+/\.\./", "", "xl/worksheets/" + target)
        found[rel.get("Type").rsplit("/", 1)[1]] = name
    return found


def vml_notes(data):
    """(row, column) of each note shape (0-based), and each shape's anchor as
    a list of eight numbers, in document order."""
    notes, anchors = [], []
    for shape in ET.fromstring(data).iter(f"{{{VML_NS}}}shape"):
        client = shape.find(f"{{{EXCEL_NS}}}ClientData")
        anchor = client.find(f"{{{EXCEL_NS}}}Anchor")
        anchors.append([int(v) for v in anchor.text.split(",")] if anchor is not None else None)
        if client.get("ObjectType") == "Note":
            notes.append((int(client.find(f"{{{EXCEL_NS}}}Row").text), int(client.find(f"{{{EXCEL_NS}}}Column").text)))
    return notes, anchors


def a1(row, col):
    letters = ""
    col += 1
    while col:
        col, rem = divmod(col - 1, 26)
        letters = chr(65 + rem) + letters
    return f"{letters}{row + 1}"


def findings(path):
    return sorted((f["code"], f["part"]) for f in movir.validate_excel(str(path))["findings"])


def check_package(before, after, may_change):
    """Every part that is not in `may_change` is byte-identical; every part
    that changed parses."""
    a, b = entries(before), entries(after)
    for name in set(a) | set(b):
        if name in may_change:
            if name in b and name.endswith((".xml", ".vml", ".rels")):
                ET.fromstring(b[name])
            continue
        assert a.get(name) == b.get(name), name
    assert findings(after) == findings(before)


# ---- Notes written by xlsxwriter ---------------------------------------------------------------

NOTES = {"A1": "on A1", "B3": "on B3", "C5": "on C5", "D7": "on D7"}


def build_noted(wb):
    ws = wb.add_worksheet("S")
    for r in range(9):
        for c in range(5):
            ws.write(r, c, a1(r, c))
    for ref, text in NOTES.items():
        ws.write_comment(ref, text)
    other = wb.add_worksheet("T")
    other.write("A1", "kept")
    other.write_comment("A1", "on T!A1")


def expect(**moved):
    """The notes expected after an edit: {new cell: text}, from keyword
    old_cell=new_cell (None: the note is gone); the others stay."""
    out = {}
    for ref, text in NOTES.items():
        new = moved.get(ref, ref)
        if new is not None:
            out[new] = text
    return out


EDITS = [
    ("insert rows before", lambda s: s.insert_rows(1), expect(A1="A2", B3="B4", C5="C6", D7="D8")),
    ("insert rows at a note", lambda s: s.insert_rows(5, 2), expect(C5="C7", D7="D9")),
    ("insert rows after", lambda s: s.insert_rows(20), expect()),
    ("delete a noted row", lambda s: s.delete_rows(5), expect(C5=None, D7="D6")),
    ("delete rows before notes", lambda s: s.delete_rows(2, 2), expect(B3=None, C5="C3", D7="D5")),
    ("insert columns before", lambda s: s.insert_cols(1), expect(A1="B1", B3="C3", C5="D5", D7="E7")),
    ("insert columns at a note", lambda s: s.insert_cols(3, 2), expect(C5="E5", D7="F7")),
    ("delete a noted column", lambda s: s.delete_cols(3), expect(C5=None, D7="C7")),
    ("delete columns after", lambda s: s.delete_cols(12, 2), expect()),
    ("move onto a note", lambda s: s.move_range("B3:C5", rows=3, cols=2), expect(B3="D6", C5="E8", D7=None)),
    ("move away from notes", lambda s: s.move_range("E1:E2", rows=1), expect()),
    ("several edits", lambda s: (s.insert_rows(1), s.delete_cols(1)), expect(A1=None, B3="A4", C5="B6", D7="C8")),
]


@pytest.fixture
def noted(make_xlsxwriter):
    return make_xlsxwriter(build_noted)


def edited(source, tmp_path, edit, name="edited.xlsx"):
    wb = movir.edit_excel(str(source))
    edit(wb["S"])
    out = tmp_path / name
    wb.save(str(out))
    return out


@pytest.mark.parametrize("edit,expected", [pytest.param(e, x, id=i) for i, e, x in EDITS])
def test_notes_follow_their_cells(noted, tmp_path, edit, expected):
    out = edited(noted, tmp_path, edit)
    notes = notes_of(out, "S")
    assert {ref: text for ref, (text, _) in notes.items()} == expected
    assert all(value == text[3:] for text, value in notes.values())  # still on the value it was written beside
    assert notes_of(out, "T") == {"A1": ("on T!A1", "kept")}

    files = entries(out)
    parts = sheet_parts(files, "xl/worksheets/sheet1.xml")
    shapes, _ = vml_notes(files[parts["vmlDrawing"]])
    assert sorted(a1(r, c) for r, c in shapes) == sorted(expected)
    unmoved = expected == NOTES
    may_change = {"xl/worksheets/sheet1.xml", "xl/workbook.xml"}
    if not unmoved:
        may_change |= {parts["comments"], parts["vmlDrawing"]}
    check_package(noted, out, may_change)


def test_a_sheet_losing_its_last_note_loses_its_notes_parts(make_xlsxwriter, tmp_path):
    def build(wb):
        ws = wb.add_worksheet("S")
        ws.write("A1", "head")
        ws.write("B2", "noted")
        ws.write_comment("B2", "the only note")
    source = make_xlsxwriter(build)
    before = entries(source)
    parts = sheet_parts(before, "xl/worksheets/sheet1.xml")
    out = edited(source, tmp_path, lambda s: s.delete_rows(2))
    files = entries(out)
    assert parts["comments"] not in files and parts["vmlDrawing"] not in files
    assert sheet_parts(files, "xl/worksheets/sheet1.xml") == {}
    sheet = ET.fromstring(files["xl/worksheets/sheet1.xml"])
    assert sheet.find(f"{{{NS_MAIN}}}legacyDrawing") is None
    declared = {o.get("PartName") for o in ET.fromstring(files["[Content_Types].xml"]).iter(f"{TYPES}Override")}
    assert "/" + parts["comments"] not in declared
    assert notes_of(out, "S") == {}
    check_package(source, out, {"xl/worksheets/sheet1.xml", "xl/workbook.xml", "[Content_Types].xml",
                                "xl/worksheets/_rels/sheet1.xml.rels", parts["comments"], parts["vmlDrawing"]})


# ---- A book spelled as Excel writes notes and threaded comments --------------------------------

PLACEHOLDER = ("[Threaded comment]\n\nYour version of Excel allows you to read this threaded comment; however, any "
               "edits to it will get removed if the file is opened in a newer version of Excel. Learn more: "
               "https://go.microsoft.com/fwlink/?linkid=870924\n\nComment:\n    second cell\nReply:\n    a reply")
THREAD, REPLY, PERSON = "{5D3C2A10-0001-4C1B-9A61-000000000001}", "{5D3C2A10-0002-4C1B-9A61-000000000002}", \
    "{7A1B0C22-0000-4D7E-8F00-00000000000A}"
# The note shapes' anchors as Excel places a note's box: right of its cell, a row above it.
ANCHORS = {0: "2, 15, 0, 2, 4, 15, 4, 4", 1: "2, 15, 0, 10, 4, 31, 4, 0", 2: "2, 15, 1, 2, 4, 15, 5, 4"}


def excel_book(spelling):
    """The parts of a book with notes on B1 and B3 and a threaded comment
    with a reply on B2 (its legacy placeholder note too): `excel` as Excel
    spells them, `prefixed` with every notes part under a prefix."""
    x = "x" if spelling == "excel" else "xl"  # the VML's prefix for Excel's namespace
    m = "" if spelling == "excel" else "s:"   # SpreadsheetML in the comments part
    t = "" if spelling == "excel" else "tc:"  # the threaded comments' namespace
    rows = "".join(f'<row r="{r}" spans="1:2"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="inlineStr"><is><t>B{r}</t></is></c></row>'
                   for r in range(1, 6))
    sheet = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="{NS_MAIN}" xmlns:r="{NS_REL}">'
             f'<dimension ref="A1:B5"/><sheetData>{rows}</sheetData>'
             '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
             '<legacyDrawing r:id="rId1"/></worksheet>')

    def run(text, bold=False):
        return (f"<{m}r><{m}rPr>{f'<{m}b/>' if bold else ''}<{m}sz val=\"9\"/><{m}color indexed=\"81\"/>"
                f"<{m}rFont val=\"Tahoma\"/><{m}family val=\"2\"/></{m}rPr><{m}t xml:space=\"preserve\">{text}</{m}t></{m}r>")

    def comment(ref, author, body, uid):
        return (f'<{m}comment ref="{ref}" authorId="{author}" shapeId="0" xr:uid="{{C0DE000{uid}-0000-4000-8000-00000000000{uid}}}">'
                f"<{m}text>{body}</{m}text></{m}comment>")

    ns = f'xmlns:s="{NS_MAIN}"' if m else f'xmlns="{NS_MAIN}"'
    comments = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<{m}comments {ns} '
                'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="xr" '
                'xmlns:xr="http://schemas.microsoft.com/office/spreadsheetml/2014/revision">'
                f"<{m}authors><{m}author>tc={THREAD}</{m}author><{m}author>Ann</{m}author></{m}authors><{m}commentList>"
                + comment("B1", 1, run("Ann:", True) + run("\nfirst cell"), 1)
                + comment("B2", 0, f"<{m}t>{PLACEHOLDER}</{m}t>", 2)
                + comment("B3", 1, run("Ann:", True) + run("\nthird cell"), 3)
                + f"</{m}commentList></{m}comments>")

    def shape(i, row):
        return (f"""<v:shape id="_x0000_s{1025 + i}" type="#_x0000_t202" style='position:absolute;
  margin-left:107.25pt;margin-top:1.5pt;width:108pt;height:59.25pt;z-index:{i + 1};
  visibility:hidden' fillcolor="infoBackground [80]" o:insetmode="auto">
  <v:fill color2="infoBackground [80]"/>
  <v:shadow color="none [81]" obscured="t"/>
  <v:path o:connecttype="none"/>
  <v:textbox style='mso-direction-alt:auto'>
   <div style='text-align:left'></div>
  </v:textbox>
  <{x}:ClientData ObjectType="Note">
   <{x}:MoveWithCells/>
   <{x}:SizeWithCells/>
   <{x}:Anchor>
    {ANCHORS[row]}</{x}:Anchor>
   <{x}:AutoFill>False</{x}:AutoFill>
   <{x}:Row>{row}</{x}:Row>
   <{x}:Column>1</{x}:Column>
  </{x}:ClientData>
 </v:shape>""")

    vml = (f"""<xml xmlns:v="urn:schemas-microsoft-com:vml"
 xmlns:o="urn:schemas-microsoft-com:office:office"
 xmlns:{x}="{EXCEL_NS}">
 <o:shapelayout v:ext="edit">
  <o:idmap v:ext="edit" data="1"/>
 </o:shapelayout><v:shapetype id="_x0000_t202" coordsize="21600,21600" o:spt="202"
  path="m,l,21600r21600,l21600,xe">
  <v:stroke joinstyle="miter"/>
  <v:path gradientshapeok="t" o:connecttype="rect"/>
 </v:shapetype>""" + "".join(shape(i, row) for i, row in enumerate((0, 1, 2))) + "</xml>")

    tns = f'xmlns:tc="{TC_NS}"' if t else f'xmlns="{TC_NS}"'
    threaded = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<{t}ThreadedComments {tns} xmlns:x="{NS_MAIN}">'
                f'<{t}threadedComment ref="B2" dT="2024-03-01T09:15:00.00" personId="{PERSON}" id="{THREAD}">'
                f"<{t}text>second cell</{t}text></{t}threadedComment>"
                f'<{t}threadedComment ref="B2" dT="2024-03-01T09:20:00.00" personId="{PERSON}" id="{REPLY}" parentId="{THREAD}">'
                f"<{t}text>a reply</{t}text></{t}threadedComment></{t}ThreadedComments>")
    persons = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<personList xmlns="{TC_NS}" xmlns:x="{NS_MAIN}">'
               f'<person displayName="Ann" id="{PERSON}" userId="ann@example.com" providerId="None"/></personList>')
    rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId3" Type="http://schemas.microsoft.com/office/2017/10/relationships/threadedComment" '
            'Target="../threadedComments/threadedComment1.xml"/>'
            '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments" '
            'Target="../comments1.xml"/>'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing" '
            'Target="../drawings/vmlDrawing1.vml"/></Relationships>')

    parts = package_parts({"S": sheet})
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        "<Override", '<Default Extension="vml" ContentType="application/vnd.openxmlformats-officedocument.vmlDrawing"/>'
        '<Override PartName="/xl/comments1.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"/>'
        '<Override PartName="/xl/threadedComments/threadedComment1.xml" ContentType="application/vnd.ms-excel.threadedcomments+xml"/>'
        '<Override PartName="/xl/persons/person.xml" ContentType="application/vnd.ms-excel.person+xml"/><Override', 1)
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>", '<Relationship Id="rId9" Type="http://schemas.microsoft.com/office/2017/10/relationships/person" '
        'Target="persons/person.xml"/></Relationships>')
    parts.update({"xl/worksheets/_rels/sheet1.xml.rels": rels, "xl/comments1.xml": comments,
                  "xl/drawings/vmlDrawing1.vml": vml, "xl/threadedComments/threadedComment1.xml": threaded,
                  "xl/persons/person.xml": persons})
    return parts


FIRST, THIRD = "Ann:\nfirst cell", "Ann:\nthird cell"
NOTE_PARTS = {"xl/comments1.xml", "xl/drawings/vmlDrawing1.vml", "xl/threadedComments/threadedComment1.xml"}


def threads(files):
    part = files.get("xl/threadedComments/threadedComment1.xml")
    if part is None:
        return None
    return [(c.get("ref"), c.find(f"{{{TC_NS}}}text").text) for c in ET.fromstring(part).iter(f"{{{TC_NS}}}threadedComment")]


# Each case: the edit, the notes after it ({cell: (text, value)}), the
# threaded comments (None: the part is gone), and the anchors of the note
# shapes left, in document order.
EXCEL_EDITS = [
    ("insert a row at the top", lambda s: s.insert_rows(1),
     {"B2": (FIRST, "B1"), "B3": (PLACEHOLDER, "B2"), "B4": (THIRD, "B3")},
     [("B3", "second cell"), ("B3", "a reply")],
     ["2, 15, 1, 2, 4, 15, 5, 4", "2, 15, 1, 10, 4, 31, 5, 0", "2, 15, 2, 2, 4, 15, 6, 4"]),
    ("delete the threaded row", lambda s: s.delete_rows(2),
     {"B1": (FIRST, "B1"), "B2": (THIRD, "B3")}, None,
     # the third note's box started on the deleted row: that end stays on the row that takes its place
     ["2, 15, 0, 2, 4, 15, 3, 4", "2, 15, 1, 2, 4, 15, 4, 4"]),
    ("insert a column before the notes", lambda s: s.insert_cols(2),
     {"C1": (FIRST, "B1"), "C2": (PLACEHOLDER, "B2"), "C3": (THIRD, "B3")},
     [("C2", "second cell"), ("C2", "a reply")],
     ["3, 15, 0, 2, 5, 15, 4, 4", "3, 15, 0, 10, 5, 31, 4, 0", "3, 15, 1, 2, 5, 15, 5, 4"]),
    ("move a note onto the thread", lambda s: s.move_range("B1", rows=1),
     {"B2": (FIRST, "B1"), "B3": (THIRD, "B3")}, None,
     ["2, 15, 1, 2, 4, 15, 5, 4", "2, 15, 1, 2, 4, 15, 5, 4"]),
    ("move the thread", lambda s: s.move_range("A2:B2", rows=3, cols=1),
     {"B1": (FIRST, "B1"), "C5": (PLACEHOLDER, "B2"), "B3": (THIRD, "B3")},
     [("C5", "second cell"), ("C5", "a reply")],
     ["2, 15, 0, 2, 4, 15, 4, 4", "3, 15, 3, 10, 5, 31, 7, 0", "2, 15, 1, 2, 4, 15, 5, 4"]),
]


@pytest.mark.parametrize("spelling", ["excel", "prefixed"])
@pytest.mark.parametrize("edit,notes,threaded,anchors", [pytest.param(*c[1:], id=c[0]) for c in EXCEL_EDITS])
def test_notes_and_threads_follow_in_a_book_spelled_as_excel_writes_it(tmp_path, spelling, edit, notes, threaded, anchors):
    source = write_zip(tmp_path / "excel.xlsx", excel_book(spelling))
    out = edited(source, tmp_path, edit)
    assert notes_of(out, "S") == notes
    files = entries(out)
    assert threads(files) == threaded
    if threaded is not None:  # spliced in its own spelling, under its own prefix or none
        root = re.compile(rb"^.*?<[^?][^>]*>", re.S)
        assert root.match(files["xl/threadedComments/threadedComment1.xml"])[0] == \
            root.match(entries(source)["xl/threadedComments/threadedComment1.xml"])[0]
    vml = files["xl/drawings/vmlDrawing1.vml"].decode()
    shapes, found = vml_notes(vml)
    assert [", ".join(map(str, a)) for a in found] == anchors
    assert sorted(a1(r, c) for r, c in shapes) == sorted(notes)
    assert "style='position:absolute;\n  margin-left:107.25pt" in vml  # the shapes' own spelling kept
    changed = {"xl/worksheets/sheet1.xml", "xl/workbook.xml"} | NOTE_PARTS
    if threaded is None:
        assert "rId3" not in files["xl/worksheets/_rels/sheet1.xml.rels"].decode()
        assert b"threadedComment1" not in files["[Content_Types].xml"]
        changed |= {"xl/worksheets/_rels/sheet1.xml.rels", "[Content_Types].xml"}
    check_package(source, out, changed)  # the persons part among those kept


def test_a_note_pushed_past_the_last_row_refuses_the_insert(tmp_path):
    parts = excel_book("excel")
    parts["xl/comments1.xml"] = parts["xl/comments1.xml"].replace('ref="B3"', 'ref="B1048576"')
    source = write_zip(tmp_path / "edge.xlsx", parts)
    wb = movir.edit_excel(str(source))
    wb["S"].insert_rows(4)
    with pytest.raises(movir.InvalidParametersError, match=r"cannot insert 1 row\(s\) at row 4 in sheet 'S': refused "
                       r"because it would push the note on B1048576 past the sheet's last row \(1,048,576\)"):
        wb.save(str(tmp_path / "out.xlsx"))
    assert not (tmp_path / "out.xlsx").exists()


# ---- What LibreOffice shows ----------------------------------------------------------------------


@needs_libreoffice
def test_libreoffice_shows_the_notes_where_they_moved(make_xlsxwriter, tmp_path):
    noted = make_xlsxwriter(build_noted)
    expected = {}
    for i, (_, edit, notes) in enumerate(EDITS):
        expected[edited(noted, tmp_path, edit, f"noted{i}.xlsx").name] = notes
    for spelling in ("excel", "prefixed"):
        for i, (_, edit, notes, _, _) in enumerate(EXCEL_EDITS):
            source = write_zip(tmp_path / f"{spelling}{i}.xlsx", excel_book(spelling))
            out = edited(source, tmp_path, edit, f"{spelling}_edited{i}.xlsx")
            expected[out.name] = {ref: text for ref, (text, _) in notes.items()}
    out = tmp_path / "lo"
    subprocess.run(["soffice", f"-env:UserInstallation={(tmp_path / 'profile').as_uri()}", "--headless",
                    "--convert-to", "xlsx", "--outdir", str(out), *(str(tmp_path / n) for n in expected)],
                   check=True, capture_output=True, timeout=600)
    for name, notes in expected.items():
        shown = {ref: text for ref, (text, _) in notes_of(out / name, "S").items()}
        assert shown == notes, name
