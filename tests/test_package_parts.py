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


def test_the_1904_flag_is_read_as_the_parser_reads_it(make_openpyxl, tmp_path):
    import datetime

    from openpyxl.utils.datetime import CALENDAR_MAC_1904

    def build(wb):
        wb.epoch = CALENDAR_MAC_1904
        wb.active.title = "Data"
        wb.active.append(["when"])
        wb.active.append([datetime.datetime(2024, 1, 2)])

    # A comment before the flag holds the other setting.
    book = respelled(make_openpyxl(build), tmp_path / "respelled.xlsx", [WORKBOOK], lambda t: t.replace(
        "<workbookPr", '<!-- <workbookPr date1904="0"/> --><workbookPr', 1))
    theirs = openpyxl.load_workbook(book)
    assert theirs.epoch == CALENDAR_MAC_1904
    day = theirs["Data"]["A2"].value
    turbo = movir.read_excel_turbo(str(book))
    turbo.load_sheet("Data")
    assert turbo.date1904 is True
    assert movir.read_excel(str(book)).load_sheet("Data").to_arrow().column("when").to_pylist() == [day]
    wb = movir.edit_excel(str(book))
    wb["Data"]["A3"] = datetime.datetime(2025, 3, 4)
    wb.save(str(tmp_path / "saved.xlsx"))
    assert openpyxl.load_workbook(tmp_path / "saved.xlsx")["Data"]["A3"].value == datetime.datetime(2025, 3, 4)


# ---- the editor, and dependency_query, which opens a package as the editor does ------------


def test_the_editor_reads_edits_and_saves_a_coherent_package(book, tmp_path):
    sheets, rows, names = expected(book)
    wb = movir.edit_excel(str(book))
    assert wb["Data"]["B2"] == rows[1][1]
    assert wb["Other"]["B1"] == 7
    for name in {"Sheet1", "Ghost"} - set(sheets):
        with pytest.raises(KeyError):
            wb[name]
    wb["Data"]["B3"] = 30
    wb["Other"].insert_rows(1)
    out = tmp_path / "saved.xlsx"
    wb.save(str(out))

    saved = openpyxl.load_workbook(out)
    assert saved.sheetnames == sheets
    assert [c.value for c in saved["Data"]["B"]] == ["value", rows[1][1], 30]
    assert saved["Other"]["A2"].value == "=Data!C2+1"
    assert saved["Other"]["B2"].value == 7
    assert {n: d.attr_text for n, d in saved.defined_names.items()} == names
    for name in (WORKBOOK, WORKBOOK_RELS, ROOT_RELS, TYPES):
        ET.fromstring(part(out, name))
    assert movir.read_excel_turbo(str(out)).load_sheet("Data").to_arrow().column("value").to_pylist() == [2, 30]
    assert movir.read_excel(str(out)).load_sheet("Data").to_arrow().column("value").to_pylist() == [2, 30]


WORKBOOK_SPELLINGS = [k for k, (parts, _) in SPELLINGS.items() if WORKBOOK in parts]


@pytest.mark.parametrize("spelling", WORKBOOK_SPELLINGS)
def test_an_insert_moves_the_defined_names_however_they_are_spelled(book, tmp_path):
    wb = movir.edit_excel(str(book))
    wb["Data"].insert_rows(1)
    out = tmp_path / "saved.xlsx"
    wb.save(str(out))
    saved = openpyxl.load_workbook(out)
    # Every reference into Data moves down one row.
    assert {n: d.attr_text for n, d in saved.defined_names.items()} == {
        "Total": "Data!$B$3:$B$4", "Cond": 'IF(Data!$B$3<3,"a&b",0)'}
    assert saved["Other"]["A1"].value == "=Data!C3+1"
    assert saved.sheetnames == ["Data", "Other"]


@pytest.mark.parametrize("how", [by_element_tree, single_quotes], ids=["ElementTree", "single quotes"])
def test_a_new_styles_part_is_related_and_declared_however_the_package_spells_them(make_package, tmp_path, how):
    # A package without a styles part: a style given at save brings one,
    # which the workbook's relationships and the content types must name.
    src = make_package({"Data": '<row r="1"><c r="A1"><v>1</v></c></row>'})
    book = respelled(src, tmp_path / "respelled.xlsx", [WORKBOOK_RELS, TYPES, ROOT_RELS], how)
    wb = movir.edit_excel(str(book))
    wb["Data"].set_cell_style(1, 1, font={"bold": True})
    out = tmp_path / "saved.xlsx"
    wb.save(str(out))

    rels = ET.fromstring(part(out, WORKBOOK_RELS)).iter(PKG_RELS)
    ids = {}
    for r in rels:
        assert r.get("Id") not in ids
        ids[r.get("Id")] = (r.get("Type").rsplit("/", 1)[1], r.get("Target"))
    assert sorted(ids.values()) == [("styles", "styles.xml"), ("worksheet", "worksheets/sheet1.xml")]
    types = {o.get("PartName") for o in ET.fromstring(part(out, TYPES)).iter(PKG_TYPES)}
    assert "/xl/styles.xml" in types
    assert openpyxl.load_workbook(out)["Data"]["A1"].font.b is True


SIG_ORIGIN = "http://schemas.openxmlformats.org/package/2006/relationships/digital-signature/origin"


@pytest.mark.parametrize("how", [by_element_tree, single_quotes, type_by_references],
                         ids=["ElementTree", "single quotes", "character references"])
def test_an_edit_drops_the_signature_however_its_declarations_are_spelled(base_book, tmp_path, how):
    def signed(name, t):
        if name == ROOT_RELS:
            t = t.replace("</Relationships>", f'<Relationship Id="rIdSig" Type="{SIG_ORIGIN}" '
                          'Target="_xmlsignatures/origin.sigs"/></Relationships>')
        elif name == TYPES:
            t = t.replace("</Types>", '<Default Extension="sigs" ContentType="application/vnd.openxmlformats-package.'
                          'digital-signature-origin"/><Override PartName="/_xmlsignatures/sig1.xml" ContentType="'
                          'application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml"/></Types>')
        return how(t)

    src = tmp_path / "signed.xlsx"
    with zipfile.ZipFile(base_book) as zin, zipfile.ZipFile(src, "w") as zout:
        for info in zin.infolist():
            data = zin.read(info)
            if info.filename in (ROOT_RELS, TYPES):
                data = signed(info.filename, data.decode()).encode()
            zout.writestr(info.filename, data)
        zout.writestr("_xmlsignatures/origin.sigs", b"")
        zout.writestr("_xmlsignatures/sig1.xml", b"<Signature/>")
    wb = movir.edit_excel(str(src))
    wb["Data"]["B2"] = 5
    out = tmp_path / "saved.xlsx"
    wb.save(str(out))
    with zipfile.ZipFile(out) as zf:
        assert not [n for n in zf.namelist() if n.startswith("_xmlsignatures")]
    rels = [r.get("Type") for r in ET.fromstring(part(out, ROOT_RELS)).iter(PKG_RELS)]
    assert SIG_ORIGIN not in rels and any(t.endswith("/officeDocument") for t in rels)
    types = ET.fromstring(part(out, TYPES))
    assert [e.get("PartName") or e.get("Extension") for e in types if "signature" in e.get("ContentType")] == []
    assert openpyxl.load_workbook(out)["Data"]["B2"].value == 5


def test_dependency_query_follows_references_between_named_sheets(book):
    # Other!A1 reads Data!C2, which reads Data!B2 (sheets numbered from 1).
    assert movir.dependency_query(str(book), [(2, 0, 0)], "precedents_deep") == [(1, 1, 2)]


# ---- validation and the diff --------------------------------------------------------------


def test_validation_and_the_diff_see_the_same_package(base_book, book, tmp_path):
    assert movir.validate_excel(str(base_book))["findings"] == []
    assert movir.validate_excel(str(book))["findings"] == []
    edited = tmp_path / "edited.xlsx"
    wb = movir.edit_excel(str(book))
    wb["Data"]["B3"] = 30
    wb.save(str(edited))
    changes = [c for c in movir.diff_workbooks(str(book), str(edited))["cells"] if c["kind"] == "value_changed"]
    assert [(c["sheet"], c["cell"]) for c in changes] == [("Data", "B3")]


# ---- validation and repair of what the checks find -----------------------------------------


@pytest.mark.parametrize("how", [single_quotes, by_element_tree], ids=["single quotes", "ElementTree"])
def test_a_missing_override_is_still_found_however_the_types_are_spelled(base_book, tmp_path, how):
    book = respelled(base_book, tmp_path / "respelled.xlsx", [TYPES], lambda t: how(re.sub(
        r'<Override PartName="/xl/worksheets/sheet2.xml"[^>]*/>', "", t)))
    declared = {o.get("PartName") for o in ET.fromstring(part(book, TYPES)).iter(PKG_TYPES)}
    assert "/xl/worksheets/sheet2.xml" not in declared and "/xl/worksheets/sheet1.xml" in declared
    findings = movir.validate_excel(str(book))["findings"]
    assert [(f["code"], f["location"]) for f in findings] == [("missing_content_type", "xl/worksheets/sheet2.xml")]


GHOSTS = {
    # part, an element naming something the package lacks, the finding, the attribute that names it
    "override": (TYPES, '<Override PartName="/xl/ghost.xml" ContentType="application/xml"/>',
                 "missing_part_for_content_type", PKG_TYPES, "PartName"),
    "relationship": (WORKBOOK_RELS, f'<Relationship Id="rId9" Type="{REL_TYPE}image" Target="media/ghost.png"/>',
                     "dangling_rel", PKG_RELS, "Target"),
}
GHOST_SPELLINGS = {
    "single quotes": single_quotes,
    "ElementTree": by_element_tree,
    "character references": lambda t: t.replace("ghost", "&#103;host").replace('"rId9"', '"rId&#57;"'),
}


@pytest.mark.parametrize("how", list(GHOST_SPELLINGS.values()), ids=list(GHOST_SPELLINGS))
@pytest.mark.parametrize("ghost", list(GHOSTS))
def test_repair_drops_the_element_however_it_is_spelled(base_book, tmp_path, ghost, how):
    name, element, code, tag, attr = GHOSTS[ghost]
    close = "</Types>" if name == TYPES else "</Relationships>"
    book = respelled(base_book, tmp_path / "respelled.xlsx", [name], lambda t: how(t.replace(close, element + close)))
    before = [e for e in ET.fromstring(part(book, name)).iter(tag)]
    assert [e.get(attr) for e in before if "ghost" in e.get(attr)] in (["/xl/ghost.xml"], ["media/ghost.png"])
    assert [f["code"] for f in movir.validate_excel(str(book))["findings"]] == [code]

    out = tmp_path / "repaired.xlsx"
    result = movir.repair_excel(str(book), str(out))
    assert result["wrote_output"]
    assert [a["code"] for a in result["actions"]] == [code]
    after = [e for e in ET.fromstring(part(out, name)).iter(tag)]
    assert [e.attrib for e in after] == [e.attrib for e in before if "ghost" not in e.get(attr)]
    assert movir.validate_excel(str(out))["findings"] == []
    assert openpyxl.load_workbook(out)["Data"]["B2"].value == 2


# ---- the inventories that read relationships ---------------------------------------------

REL_SPELLINGS = {
    "ElementTree": by_element_tree,
    "single quotes": single_quotes,
    "character references": type_by_references,
}


@pytest.mark.parametrize("how", list(REL_SPELLINGS.values()), ids=list(REL_SPELLINGS))
def test_inventories_read_relationships_as_the_parser_reads_them(make_zip, how):
    link_rels = how(
        f'<Relationships xmlns="{NS_PKG_REL}"><Relationship Id="rId1" Type="{REL_TYPE}externalLinkPath" '
        'Target="file:///tmp/a&amp;b.xlsx" TargetMode="External"/></Relationships>')
    sheet_rels = how(
        f'<Relationships xmlns="{NS_PKG_REL}"><Relationship Id="rId2" '
        'Type="http://schemas.microsoft.com/office/2007/relationships/slicer" Target="../slicers/slicer1.xml"/>'
        "</Relationships>")
    x14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
    path = make_zip({
        "xl/externalLinks/externalLink1.xml": f'<externalLink xmlns="{NS_MAIN}" xmlns:r="{NS_REL}">'
                                              '<externalBook r:id="rId1"/></externalLink>',
        "xl/externalLinks/_rels/externalLink1.xml.rels": link_rels,
        "xl/worksheets/sheet1.xml": f'<worksheet xmlns="{NS_MAIN}" xmlns:r="{NS_REL}" xmlns:x14="{x14}"><sheetData/>'
                                    '<extLst><ext><x14:slicerList><x14:slicer r:id="rId2"/></x14:slicerList>'
                                    "</ext></extLst></worksheet>",
        "xl/worksheets/_rels/sheet1.xml.rels": sheet_rels,
        "xl/slicers/slicer1.xml": f'<slicers xmlns="{x14}"><slicer name="S" cache="C"/></slicers>',
    })

    def rel(text):
        (r,) = ET.fromstring(text).iter(PKG_RELS)
        return r

    assert rel(link_rels).get("Type").endswith("/externalLinkPath")
    assert [b["target"] for b in movir.external_links(str(path))] == [rel(link_rels).get("Target")]
    assert rel(sheet_rels).get("Type").endswith("/slicer")
    assert movir.slicer_inventory(str(path))["sheet_slicer_refs"] == ["rId2"]
