"""Row and column inserts and deletes carry the worksheet's Excel 2010
extension list: the conditional formats and data validations kept there
(beside their plain twins, or alone), and sparklines, on the edited sheet and
on the sheets whose sparklines and validations read it.

The book is written by xlsxwriter (a data bar and an icon set, each with its
Excel 2010 twin, and sparklines on S and on L reading S); the test splices
in what xlsxwriter cannot write: an Excel 2010 icon set and a formula rule
reading another sheet, list validations whose sources are on the other
sheet. Results are read by Python's XML parser by namespace, by openpyxl
(the plain twins) and by LibreOffice; the expected ranges are worked out by
hand from the edit.
"""

from __future__ import annotations

import shutil
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")

# openpyxl reads the plain twins and says it drops the Excel 2010 halves.
pytestmark = pytest.mark.filterwarnings("ignore:.* extension is not supported:UserWarning")

X14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
XM = "http://schemas.microsoft.com/office/excel/2006/main"
NS = {"x14": X14, "xm": XM}
SHEETS = {"S": "xl/worksheets/sheet1.xml", "L": "xl/worksheets/sheet2.xml", "U": "xl/worksheets/sheet3.xml"}

ICON_LINK = ('<extLst><ext uri="{B025F937-C7B1-47D3-B67F-A62EFF666E3E}" xmlns:x14="' + X14 + '">'
             "<x14:id>{00000000-0000-0000-0000-0000000000A2}</x14:id></ext></extLst>")
# The Excel 2010 twin of the plain icon set on C2:C7, with thresholds that are
# formulas (one on S, one on L), and a rule on D2:D7 reading L.
S_RULES = (
    '<x14:conditionalFormatting xmlns:xm="' + XM + '">'
    '<x14:cfRule type="iconSet" priority="2" id="{00000000-0000-0000-0000-0000000000A2}">'
    '<x14:iconSet iconSet="3Arrows"><x14:cfvo type="percent"><xm:f>0</xm:f></x14:cfvo>'
    '<x14:cfvo type="num"><xm:f>$D$8</xm:f></x14:cfvo><x14:cfvo type="formula"><xm:f>L!$B$1</xm:f></x14:cfvo>'
    "</x14:iconSet></x14:cfRule><xm:sqref>C2:C7</xm:sqref></x14:conditionalFormatting>"
    '<x14:conditionalFormatting xmlns:xm="' + XM + '">'
    '<x14:cfRule type="expression" priority="3" id="{00000000-0000-0000-0000-0000000000A3}">'
    "<xm:f>D2&gt;L!$B$1</xm:f><x14:dxf><font><b/></font></x14:dxf></x14:cfRule>"
    "<xm:sqref>D2:D7</xm:sqref></x14:conditionalFormatting>"
)


def validations(items):
    body = "".join(
        '<x14:dataValidation type="list" allowBlank="1" showInputMessage="1" showErrorMessage="1">'
        f"<x14:formula1><xm:f>{source}</xm:f></x14:formula1><xm:sqref>{cells}</xm:sqref></x14:dataValidation>"
        for cells, source in items)
    return ('<ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" xmlns:x14="' + X14 + '">'
            f'<x14:dataValidations count="{len(items)}" xmlns:xm="{XM}">{body}</x14:dataValidations></ext>')


SPARKLINE_EXT = '<ext xmlns:x14="' + X14 + '" uri="{05C60535'


def splice(text, before, insert):
    assert text.count(before) == 1, before
    return text.replace(before, insert + before)


def write_book(make_xlsxwriter, tmp_path, date_axis=True):
    def build(wb):
        s, lists, u = wb.add_worksheet("S"), wb.add_worksheet("L"), wb.add_worksheet("U")
        for r in range(8):
            s.write_row(r, 0, [r + 1, 10 * (r + 1), 100 * (r + 1), r % 3])
        s.conditional_format("B2:B7", {"type": "data_bar", "data_bar_2010": True})
        s.conditional_format("C2:C7", {"type": "icon_set", "icon_style": "3_arrows"})
        s.add_sparkline("F2", {"range": "S!A2:D2"})
        dates = {"date_axis": "S!A1:D1"} if date_axis else {}
        s.add_sparkline("F3", {"location": ["F3", "F4"], "range": ["S!A3:D3", "S!A4:D4"], **dates})
        lists.write_column(0, 0, ["a", "b", "c"])
        lists.write("B1", 5)
        lists.add_sparkline("C1", {"range": "S!A5:D5"})
        u.write_row(0, 0, [1, 2, 3])
        u.add_sparkline("E1", {"range": "U!A1:C1"})

    path = make_xlsxwriter(build)
    with zipfile.ZipFile(path) as z:
        parts = {name: z.read(name) for name in z.namelist()}
    s = parts[SHEETS["S"]].decode()
    assert s.count("</iconSet></cfRule>") == 1
    s = s.replace("</iconSet></cfRule>", "</iconSet>" + ICON_LINK + "</cfRule>")
    s = splice(s, "</x14:conditionalFormattings>", S_RULES)
    s = splice(s, SPARKLINE_EXT, validations([("H2:H5", "L!$A$1:$A$3"), ("J9:J10", "L!$A$1:$A$2")]))
    parts[SHEETS["S"]] = s.encode()
    parts[SHEETS["L"]] = splice(parts[SHEETS["L"]].decode(), SPARKLINE_EXT,
                                validations([("E1:E2", "S!$A$2:$A$4")])).encode()
    out = tmp_path / "spliced.xlsx"
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)
    return out


@pytest.fixture
def book(make_xlsxwriter, tmp_path):
    return write_book(make_xlsxwriter, tmp_path)


def by_cells(groups):
    """Sparkline groups in the order of their cells (writers differ in theirs)."""
    return sorted(groups, key=lambda group: [cell for _, cell in group[1]])


def extensions(part):
    """What a sheet's extension list names, read by namespace: the formats
    (range, formulas), the validations (range, formulas) with their count,
    and the sparkline groups (date range, (source, cell) of each)."""
    root = ET.fromstring(part)
    formats = [(cf.findtext("xm:sqref", namespaces=NS), [f.text for f in cf.iterfind(".//xm:f", NS)])
               for cf in root.iterfind(".//x14:conditionalFormatting", NS)]
    box = root.find(".//x14:dataValidations", NS)
    checks = [(dv.findtext("xm:sqref", namespaces=NS), [f.text for f in dv.iterfind(".//xm:f", NS)])
              for dv in root.iterfind(".//x14:dataValidation", NS)]
    groups = by_cells((g.findtext("xm:f", namespaces=NS),
                     [(s.findtext("xm:f", namespaces=NS), s.findtext("xm:sqref", namespaces=NS))
                      for s in g.iterfind(".//x14:sparkline", NS)])
                    for g in root.iterfind(".//x14:sparklineGroup", NS))
    return {"formats": formats, "validations": checks, "count": None if box is None else box.get("count"),
            "sparklines": groups}


def expected_s(bar, icon, icon_cell, rule, rule_formula, lists, sparklines):
    formats = []
    if bar:
        formats.append((bar, []))
    if icon:
        formats.append((icon, ["0", icon_cell, "L!$B$1"]))
    if rule:
        formats.append((rule, [rule_formula]))
    return {"formats": formats, "validations": [(cells, [source]) for cells, source in lists],
            "count": str(len(lists)) if lists else None, "sparklines": by_cells(sparklines)}


def expected_l(cells, source, sparkline):
    return {"formats": [], "validations": [(cells, [source])], "count": "1",
            "sparklines": [(None, [sparkline])]}


BASE_L = expected_l("E1:E2", "S!$A$2:$A$4", ("S!A5:D5", "C1"))
S_LISTS = [("H2:H5", "L!$A$1:$A$3"), ("J9:J10", "L!$A$1:$A$2")]

# (sheet, edit, args): S's extension list and L's after it, and the plain
# formats openpyxl reads on S (the twins of the first two).
EDITS = {
    "rows inserted before": (
        "S", "insert_rows", (1, 2),
        expected_s("B4:B9", "C4:C9", "$D$10", "D4:D9", "D4>L!$B$1",
                   [("H4:H7", "L!$A$1:$A$3"), ("J11:J12", "L!$A$1:$A$2")],
                   [(None, [("S!A4:D4", "F4")]), ("S!A3:D3", [("S!A5:D5", "F5"), ("S!A6:D6", "F6")])]),
        expected_l("E1:E2", "S!$A$4:$A$6", ("S!A7:D7", "C1"))),
    "first row of the ranges deleted": (
        "S", "delete_rows", (2, 1),
        expected_s("B2:B6", "C2:C6", "$D$7", "D2:D6", "D2>L!$B$1",
                   [("H2:H4", "L!$A$1:$A$3"), ("J8:J9", "L!$A$1:$A$2")],
                   [("S!A1:D1", [("S!A2:D2", "F2"), ("S!A3:D3", "F3")])]),
        expected_l("E1:E2", "S!$A$2:$A$3", ("S!A4:D4", "C1"))),
    "a row inside deleted": (
        "S", "delete_rows", (3, 1),
        expected_s("B2:B6", "C2:C6", "$D$7", "D2:D6", "D2>L!$B$1",
                   [("H2:H4", "L!$A$1:$A$3"), ("J8:J9", "L!$A$1:$A$2")],
                   [(None, [("S!A2:D2", "F2")]), ("S!A1:D1", [("S!A3:D3", "F3")])]),
        expected_l("E1:E2", "S!$A$2:$A$3", ("S!A4:D4", "C1"))),
    "every row of the ranges deleted": (
        "S", "delete_rows", (2, 6),
        expected_s(None, None, None, None, None, [("J3:J4", "L!$A$1:$A$2")], []),
        expected_l("E1:E2", "S!#REF!", ("S!#REF!", "C1"))),
    "rows inserted after": (
        "S", "insert_rows", (20, 3),
        expected_s("B2:B7", "C2:C7", "$D$8", "D2:D7", "D2>L!$B$1", S_LISTS,
                   [(None, [("S!A2:D2", "F2")]), ("S!A1:D1", [("S!A3:D3", "F3"), ("S!A4:D4", "F4")])]),
        BASE_L),
    "a column inserted inside the sources": (
        "S", "insert_cols", (2, 1),
        expected_s("C2:C7", "D2:D7", "$E$8", "E2:E7", "E2>L!$B$1",
                   [("I2:I5", "L!$A$1:$A$3"), ("K9:K10", "L!$A$1:$A$2")],
                   [(None, [("S!A2:E2", "G2")]), ("S!A1:E1", [("S!A3:E3", "G3"), ("S!A4:E4", "G4")])]),
        expected_l("E1:E2", "S!$A$2:$A$4", ("S!A5:E5", "C1"))),
    "the first column deleted": (
        "S", "delete_cols", (1, 1),
        expected_s("A2:A7", "B2:B7", "$C$8", "C2:C7", "C2>L!$B$1",
                   [("G2:G5", "L!$A$1:$A$3"), ("I9:I10", "L!$A$1:$A$2")],
                   [(None, [("S!A2:C2", "E2")]), ("S!A1:C1", [("S!A3:C3", "E3"), ("S!A4:C4", "E4")])]),
        expected_l("E1:E2", "S!#REF!", ("S!A5:C5", "C1"))),
    "the sparklines' column deleted": (
        "S", "delete_cols", (6, 1),
        expected_s("B2:B7", "C2:C7", "$D$8", "D2:D7", "D2>L!$B$1",
                   [("G2:G5", "L!$A$1:$A$3"), ("I9:I10", "L!$A$1:$A$2")], []),
        BASE_L),
    "rows inserted on the sources' sheet": (
        "L", "insert_rows", (1, 1),
        {"formats": [("B2:B7", []), ("C2:C7", ["0", "$D$8", "L!$B$2"]), ("D2:D7", ["D2>L!$B$2"])],
         "validations": [("H2:H5", ["L!$A$2:$A$4"]), ("J9:J10", ["L!$A$2:$A$3"])], "count": "2",
         "sparklines": by_cells([(None, [("S!A2:D2", "F2")]),
                                 ("S!A1:D1", [("S!A3:D3", "F3"), ("S!A4:D4", "F4")])])},
        expected_l("E2:E3", "S!$A$2:$A$4", ("S!A5:D5", "C2"))),
}


def renamed(path, tmp_path):
    """The book with the extensions' prefixes spelled otherwise: x14 as e
    and xm as m."""
    out = tmp_path / "renamed.xlsx"
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for name in src.namelist():
            data = src.read(name)
            if name.startswith("xl/worksheets/"):
                for old, new in [(b"xmlns:x14=", b"xmlns:e="), (b"x14:", b"e:"), (b"xmlns:xm=", b"xmlns:m="), (b"xm:", b"m:")]:
                    data = data.replace(old, new)
            dst.writestr(name, data)
    return out


def edit(path, out, sheet, method, args):
    wb = movir.edit_excel(str(path))
    getattr(wb[sheet], method)(*args)
    wb.save(str(out))
    return out


def parts_of(path):
    with zipfile.ZipFile(path) as z:
        return {name: z.read(name) for name in z.namelist()}


def codes(path):
    return sorted({(f["code"], f["part"]) for f in movir.validate_excel(str(path))["findings"]})


@pytest.mark.parametrize("spelling", ["x14", "renamed prefixes"])
@pytest.mark.parametrize("name", list(EDITS))
def test_extension_list_follows_the_edit(book, tmp_path, name, spelling):
    sheet, method, args, want_s, want_l = EDITS[name]
    source = book if spelling == "x14" else renamed(book, tmp_path)
    before = parts_of(source)
    out = edit(source, tmp_path / "out.xlsx", sheet, method, args)
    after = parts_of(out)

    # Every part parses; U, which names neither sheet, is not touched.
    for part in SHEETS.values():
        ET.fromstring(after[part])
    assert after[SHEETS["U"]] == before[SHEETS["U"]]
    assert extensions(after[SHEETS["S"]]) == want_s
    assert extensions(after[SHEETS["L"]]) == want_l

    # The plain twins, as openpyxl reads them, name what the Excel 2010 halves name.
    plain = sorted(str(cf.sqref) for cf in openpyxl.load_workbook(out)["S"].conditional_formatting)
    assert plain == sorted(cells for cells, _ in want_s["formats"][:2])

    assert codes(out) == codes(source)
    read = sorted((s["source"], s["location"]) for g in movir.read_sparklines(str(out), 0) for s in g["sparklines"])
    assert read == sorted(pair for _, group in want_s["sparklines"] for pair in group)


def test_extensions_left_empty_go(book, tmp_path):
    """Deleting rows 2 to 10 leaves no format, validation or sparkline on S:
    each extension goes with what it held, and the list stays."""
    out = edit(book, tmp_path / "out.xlsx", "S", "delete_rows", (2, 9))
    text = parts_of(out)[SHEETS["S"]]
    assert b"CCE6A557" not in text and b"78C0D931" not in text and b"05C60535" not in text
    root = ET.fromstring(text)
    assert root.find(".//{http://schemas.openxmlformats.org/spreadsheetml/2006/main}extLst") is not None
    assert codes(out) == codes(book)


needs_libreoffice = pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")


@needs_libreoffice
def test_libreoffice_reads_the_moved_sparklines_and_validations(make_xlsxwriter, tmp_path):
    """LibreOffice reads the edited books' sparklines and list validations
    at the cells the edit moved them to, with their moved sources, and
    writes them back so (the validations as plain ones). LibreOffice 7.4
    fails on any book with a sparkline date axis, edited or not, so this book
    has none."""
    book = write_book(make_xlsxwriter, tmp_path, date_axis=False)
    cases = ["rows inserted before", "a row inside deleted", "the first column deleted"]
    paths = [edit(book, tmp_path / f"case{i}.xlsx", *EDITS[name][:3]) for i, name in enumerate(cases)]
    out = tmp_path / "lo"
    subprocess.run(["soffice", f"-env:UserInstallation={(tmp_path / 'profile').as_uri()}", "--headless",
                    "--convert-to", "xlsx", "--outdir", str(out), *map(str, paths)],
                   check=True, capture_output=True, timeout=600)
    for name, path in zip(cases, paths):
        converted = out / path.name
        books = openpyxl.load_workbook(converted)
        for index, (sheet, want) in enumerate([("S", EDITS[name][3]), ("L", EDITS[name][4])]):
            sparklines = {s["location"]: s["source"]
                          for g in movir.read_sparklines(str(converted), index) for s in g["sparklines"]}
            assert sparklines == {cell: src for _, group in want["sparklines"] for src, cell in group}
            lists = {str(dv.sqref): dv.formula1 for dv in books[sheet].data_validations.dataValidation}
            want_lists = {cells: source for cells, (source,) in want["validations"]}
            assert lists.keys() == want_lists.keys()
            for cells, source in want_lists.items():
                if "#REF!" not in source:  # LibreOffice makes its own text of S!#REF!
                    assert lists[cells] == source
