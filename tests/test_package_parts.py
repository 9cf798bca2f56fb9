"""The workbook part, the relationships and the content types read as an XML
parser reads them, by every consumer: both readers, the editor (opening,
item reads, the save's patches), validation and repair, the diff,
dependency_query and the inventories that read relationships.

Each respelling below changes how a part is written, never what it says:
Python's XML parser reads the respelled part as the original (the first
test), and openpyxl reads the respelled book. Expected values come from
openpyxl and xml.etree."""

from __future__ import annotations

import re
import xml.etree.ElementTree as ET
import zipfile
from xml.sax.saxutils import unescape

import pytest

import movir
from conftest import NS_MAIN, NS_PKG_REL, NS_REL, REL_TYPE

openpyxl = pytest.importorskip("openpyxl")

WORKBOOK = "xl/workbook.xml"
WORKBOOK_RELS = "xl/_rels/workbook.xml.rels"
ROOT_RELS = "_rels/.rels"
TYPES = "[Content_Types].xml"
SHEET_RELS = "xl/worksheets/_rels/sheet1.xml.rels"
PKG_RELS = "{http://schemas.openxmlformats.org/package/2006/relationships}Relationship"
PKG_TYPES = "{http://schemas.openxmlformats.org/package/2006/content-types}Override"
DATA = [("name", "value", "twice"), ("x", 2, "=B2*2"), ("y", 3, "=B3*2")]


@pytest.fixture(scope="module")
def base_book(tmp_path_factory):
    from openpyxl.workbook.defined_name import DefinedName

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in DATA:
        ws.append(row)
    ws["A3"].hyperlink = "https://example.com/a?b=1&c=2"
    other = wb.create_sheet("Other")
    other["A1"] = "=Data!C2+1"
    other["B1"] = 7
    wb.defined_names["Total"] = DefinedName("Total", attr_text="Data!$B$2:$B$3")
    wb.defined_names["Cond"] = DefinedName("Cond", attr_text='IF(Data!$B$2<3,"a&b",0)')
    path = tmp_path_factory.mktemp("base") / "base.xlsx"
    wb.save(path)
    return path


# ---- respellings: (part, how) -------------------------------------------------------


def in_tags(name, fn):
    """`fn` applied to the attribute text of every `<name ...>` start tag."""
    return lambda t: re.sub(rf"<{name}(\s[^>]*?)\s*(/?)>", lambda m: f"<{name}{fn(m[1])}{m[2]}>", t)


def single_quotes(t):
    return t.replace('"', "'")


def blanks(attrs):
    return re.sub(r'\s(\S+?)="([^"]*)"', lambda m: f'\n\t{m[1]} =\n "{m[2]}"', attrs) + " \n"


def cdata_names(t):
    def wrap(m):
        return f"{m[1]}<![CDATA[{unescape(m[2])}]]>{m[3]}"

    return re.sub(r"(<definedName [^>]*>)([^<]*)(</definedName>)", wrap, t)


def main_prefixed(t):
    """Sheets and names under a prefix of the main namespace, which is also the default."""
    t = t.replace("<workbook ", f'<workbook xmlns:x="{NS_MAIN}" ', 1)
    return re.sub(r"<(/?)(sheets|sheet|definedNames|definedName)([\s>/])", r"<\1x:\2\3", t)


def type_by_references(t):
    """Every relationship type's last "/" written as a character reference."""
    return re.sub(r'Type="([^"]*)/', r'Type="\1&#47;', t)


def by_element_tree(t):
    """As Python's ElementTree writes a part it has read: every element under ns0."""
    return ET.tostring(ET.fromstring(t), encoding="UTF-8", xml_declaration=True).decode()


SPELLINGS = {
    "sheets in single quotes": ([WORKBOOK], in_tags("sheet", single_quotes)),
    "blanks in sheet tags": ([WORKBOOK], in_tags("sheet", blanks)),
    "r:id by character references": ([WORKBOOK], lambda t: t.replace('r:id="rId', 'r:id="&#114;&#x49;d')),
    "sheets under a prefix": ([WORKBOOK], main_prefixed),
    "a sheet in a comment": ([WORKBOOK], lambda t: t.replace(
        "<sheets>", '<sheets><!-- <sheet name="Ghost" sheetId="9" r:id="rId2"/> -->', 1)),
    "defined names in CDATA": ([WORKBOOK], cdata_names),
    "comments and instructions in defined names": ([WORKBOOK], lambda t: t.replace(
        "$B$2:", "$B$2<!-- a note -->:<?pi x?>", 1)),
    "blanks in end tags": ([WORKBOOK, WORKBOOK_RELS, TYPES], lambda t: re.sub(r"</([\w:]+)>", r"</\1\n >", t)),
    # A real producer: a script that rewrote the package's and the workbook's
    # relationships with ElementTree, which leaves every element under ns0.
    "relationships by ElementTree": ([ROOT_RELS, WORKBOOK_RELS], by_element_tree),
    "relationships in single quotes": ([ROOT_RELS, WORKBOOK_RELS], single_quotes),
    "types by character references": ([WORKBOOK_RELS], lambda t: t.replace(
        '/relationships/worksheet"', '/relationships&#47;&#119;orksheet"')),
    "an external target mode by character references": ([SHEET_RELS], lambda t: t.replace(
        'TargetMode="External"', 'TargetMode="&#69;xternal"')),
    "a relationship in a comment": ([WORKBOOK_RELS], lambda t: t.replace(
        "</Relationships>", '<!-- <Relationship Id="rId1" Type="x" Target="nowhere.xml"/> --></Relationships>')),
    "content types in single quotes": ([TYPES], single_quotes),
    "blanks in content-type tags": ([TYPES], in_tags("Override", blanks)),
    "content types by ElementTree": ([TYPES], by_element_tree),
}


def respelled(src, dst, parts, how):
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info)
            if info.filename in parts:
                data = how(data.decode("utf-8")).encode("utf-8")
            zout.writestr(info.filename, data)
    return dst


@pytest.fixture(params=list(SPELLINGS))
def spelling(request):
    return request.param


@pytest.fixture
def book(base_book, tmp_path, spelling):
    parts, how = SPELLINGS[spelling]
    return respelled(base_book, tmp_path / "respelled.xlsx", parts, how)


def tree(text):
    """What a part says: element names with their namespaces, attributes and text."""
    def walk(e):
        return (e.tag, sorted(e.attrib.items()), (e.text or "").strip(), [walk(c) for c in e])

    return walk(ET.fromstring(text))


def part(path, name):
    with zipfile.ZipFile(path) as zf:
        return zf.read(name)


def test_each_spelling_says_what_the_original_says(base_book, book, spelling):
    for name in SPELLINGS[spelling][0]:
        assert part(book, name) != part(base_book, name)
        assert tree(part(book, name)) == tree(part(base_book, name))


# ---- the readers --------------------------------------------------------------------------


def expected(path):
    wb = openpyxl.load_workbook(path)
    rows = [[c.value for c in row] for row in wb["Data"].iter_rows()]
    names = {n: d.attr_text for n, d in wb.defined_names.items()}
    return wb.sheetnames, rows, names


def test_both_readers_read_the_sheets_and_names(book):
    sheets, rows, names = expected(book)
    columns = {h: [r[i] for r in rows[1:]] for i, h in enumerate(rows[0]) if h != "twice"}

    turbo = movir.read_excel_turbo(str(book))
    assert turbo.sheet_names == sheets
    batch = turbo.load_sheet("Data", features=["defined_names"]).to_arrow().to_pydict()
    assert {k: batch[k] for k in columns} == columns
    assert {d["name"]: d["value"] for d in turbo.defined_names()} == names

    reader = movir.read_excel(str(book))
    assert reader.sheet_names == sheets
    batch = reader.load_sheet("Data").to_arrow().to_pydict()
    assert {k: batch[k] for k in columns} == columns
    assert {d.name: d.formula for d in reader.defined_names()} == names
