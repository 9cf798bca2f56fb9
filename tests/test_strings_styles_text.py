"""The shared strings and the styles of one small book in many spellings of
the same XML, and damaged copies of the shared strings.

Python's own XML parser is the judge of the texts and openpyxl of the cell
formats: whatever they read from a spelling, both readers (column names from
a header of shared strings included), the editor's item reads, an edit saved
and read back with openpyxl, dependency_query and validation's index checks
read too. Damaged strings are refused by every reader at the same byte and
reported by validation as not well-formed.
"""

from __future__ import annotations

import datetime
import re
import xml.etree.ElementTree as ET
import zipfile

import openpyxl
import pytest
from openpyxl.styles.numbers import BUILTIN_FORMATS

import movir
from movir import _movir

from conftest import NS_MAIN, package_parts, write_zip
from test_sheet_text import each, xml_fault_offset

SST = "xl/sharedStrings.xml"
STYLES = "xl/styles.xml"
DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


# ------------------------------------------------------------------ shared strings

# Item contents: the two column names, then the texts of column A.
ITEMS = [
    "<t>name</t>",
    "<t>value</t>",
    '<t xml:space="preserve"> lead and trail </t>',
    "<t>a &amp; b &lt;c&gt;</t>",
    '<r><rPr><b/><sz val="11"/></rPr><t>rich</t></r><r><t xml:space="preserve"> text</t></r>',
    '<t>base</t><rPh sb="0" eb="1"><t>reading</t></rPh><phoneticPr fontId="1"/>',
    "<t>line&#10;break</t>",
    "<t>last</t>",
]
ROWS = len(ITEMS) - 2
PLAIN_SST = (f'{DECLARATION}<sst xmlns="{NS_MAIN}" count="{len(ITEMS)}" uniqueCount="{len(ITEMS)}">'
             + "".join(f"<si>{item}</si>" for item in ITEMS) + "</sst>")
SHEET = ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
         + "".join(f'<row r="{r}"><c r="A{r}" t="s"><v>{r}</v></c><c r="B{r}"><v>{r * 1.5}</v></c></row>'
                   for r in range(2, ROWS + 2)))


def blanks_in_end_tags(x):
    return re.sub(r"</(\w+)>", lambda m: f"</{m[1]}{' ' if m[1] == 't' else chr(10)}>", x)


def blanks_in_start_tags(x):
    x = re.sub(r""" ([\w:]+)=(["'])""", r"\n\t\1 = \2", x)
    x = re.sub(r"<(si|t|r)>", "<\\1\n>", x)
    return re.sub(r"""(["'])/>""", r"\1 />", x)


def single_quotes(x):
    return re.sub(r'="([^"]*)"', r"='\1'", x)


def gt_in_values(x):
    x = x.replace("<si>", '<si foo="/>">', 2)
    return x.replace("<t>", '<t foo="a>b">')


def unescaped(text):
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")


def cdata(x):
    # Whole texts, and one text half plain, half a section.
    x = re.sub(r"(<t(?: [^>]*)?>)([^<]*)</t>", lambda m: f"{m[1]}<![CDATA[{unescaped(m[2])}]]></t>", x, count=4)
    return x.replace("<t>last</t>", "<t>la<![CDATA[st]]></t>")


def comments(x):
    x = x.replace("<si>", "<!-- <si><t>ghost</t></si> --><?pi <si>?><si>", 1)
    x = x.replace("<t>name</t>", "<t>na<!-- me --><?pi x?>me</t>")
    x = x.replace("<r><rPr>", "<r><!-- </si> --><rPr>")
    return x.replace("</sst>", "<!-- after --></sst>")


def references(x):
    x = re.sub(r"(<t(?: [^>]*)?>)([a-z])", lambda m: f"{m[1]}&#{ord(m[2])};", x)
    return x.replace("last", "&#x6C;ast")


def prefixes_on_some_elements(x):
    x = x.replace(f'<sst xmlns="{NS_MAIN}"', f'<sst xmlns="{NS_MAIN}" xmlns:x="{NS_MAIN}"')
    x = x.replace("<si><t>name</t></si>", "<x:si><x:t>name</x:t></x:si>")
    return x.replace("<t>base</t>", "<x:t>base</x:t>").replace("<t>rich</t>", "<x:t>rich</x:t>")


def prefix_declared_on_the_element(x):
    return x.replace("<t>last</t>", f'<y:t xmlns:y="{NS_MAIN}">last</y:t>')


def whole_part_under_a_prefix(x):
    x = re.sub(r"<(/?)(\w+)", r"<\1x:\2", x)
    return x.replace(f'xmlns="{NS_MAIN}"', f'xmlns:x="{NS_MAIN}"', 1)


SST_SPELLINGS = {
    "plain": lambda x: x,
    "only </t >": lambda x: x.replace("</t>", "</t >"),
    "only </si\\n>": lambda x: x.replace("</si>", "</si\n>"),
    "blanks in end tags": blanks_in_end_tags,
    "blanks in start tags": blanks_in_start_tags,
    "single quotes": single_quotes,
    "gt in attribute values": gt_in_values,
    "cdata": cdata,
    "comments and instructions": comments,
    "character references": references,
    "prefixes on some elements": prefixes_on_some_elements,
    "prefix declared on the element": prefix_declared_on_the_element,
    "whole part under a prefix": whole_part_under_a_prefix,
    "every spelling at once": each(comments, cdata, references, prefixes_on_some_elements, gt_in_values,
                                   prefix_declared_on_the_element, blanks_in_end_tags, single_quotes,
                                   blanks_in_start_tags),
}


def shared_strings(sst_xml):
    """The strings as xml.etree reads them: the texts of an item's <t>
    elements, those of its phonetic runs left out."""
    root = ET.fromstring(sst_xml)
    t = f"{{{NS_MAIN}}}t"
    out = []
    for si in root.findall(f"{{{NS_MAIN}}}si"):
        reading = {id(e) for ph in si.findall(f"{{{NS_MAIN}}}rPh") for e in ph.iter(t)}
        out.append("".join(e.text or "" for e in si.iter(t) if id(e) not in reading))
    return out


def test_the_judge_reads_every_spelling_alike():
    want = shared_strings(PLAIN_SST)
    assert want[2:5] == [" lead and trail ", "a & b <c>", "rich text"] and want[5] == "base"
    for name, spell in SST_SPELLINGS.items():
        assert shared_strings(spell(PLAIN_SST)) == want, name


def strings_book(tmp_path, sst_xml, name="book.xlsx"):
    parts = package_parts({"Sheet1": SHEET}, shared_strings=[])
    parts[SST] = sst_xml
    return write_zip(tmp_path / name, parts)


def expected_columns(strings):
    return {strings[0]: strings[2:], strings[1]: [r * 1.5 for r in range(2, ROWS + 2)]}


@pytest.mark.parametrize("spelling", list(SST_SPELLINGS))
def test_strings_read_as_the_xml_parser_reads_them(spelling, tmp_path):
    text = SST_SPELLINGS[spelling](PLAIN_SST)
    strings = shared_strings(text)
    path = strings_book(tmp_path, text)
    want = expected_columns(strings)
    turbo = _movir.read_excel_turbo(str(path)).load_sheet(0).to_arrow()
    assert turbo.to_pydict() == want
    api = movir.read_excel(str(path)).load_sheet(0).to_arrow()
    assert api.to_pydict() == want
    sheet = movir.edit_excel(str(path))["Sheet1"]
    assert [sheet[f"A{r}"] for r in range(1, ROWS + 2)] == [strings[0]] + strings[2:]
    assert sheet["B1"] == strings[1]
    # The strings are read where formulas are asked about too.
    assert _movir.dependency_query(str(path), [(0, 1, 1)], "precedents") == []


@pytest.mark.parametrize("spelling", ["plain", "comments and instructions", "every spelling at once"])
def test_an_edit_keeps_every_string(spelling, tmp_path):
    text = SST_SPELLINGS[spelling](PLAIN_SST)
    strings = shared_strings(text)
    wb = movir.edit_excel(str(strings_book(tmp_path, text)))
    sheet = wb["Sheet1"]
    sheet.insert_rows(3)
    sheet.set_cell(3, 1, "new")
    out = tmp_path / "saved.xlsx"
    wb.save(str(out))
    ws = openpyxl.load_workbook(out)["Sheet1"]
    column = [ws.cell(row=r, column=1).value for r in range(1, ROWS + 3)]
    # openpyxl reads an empty or blank-only text as it stands.
    assert column == [strings[0], strings[2], "new"] + strings[3:]
    saved = _movir.read_excel_turbo(str(out)).load_sheet(0).to_arrow().to_pydict()
    assert saved[strings[0]] == column[1:]


def validation_codes(path):
    report = movir.validate_excel(str(path))
    return [(f["code"], f["part"]) for f in report["findings"] if f["severity"] in ("error", "warning")]


@pytest.mark.parametrize("spelling", list(SST_SPELLINGS))
def test_validation_counts_the_strings_the_readers_read(spelling, tmp_path):
    text = SST_SPELLINGS[spelling](PLAIN_SST)
    n = len(shared_strings(text))
    # One cell names the last string, one the string past it.
    sheet = f'<row r="1"><c r="A1" t="s"><v>{n - 1}</v></c><c r="B1" t="s"><v>{n}</v></c></row>'
    parts = package_parts({"Sheet1": sheet}, shared_strings=[])
    parts[SST] = text
    path = write_zip(tmp_path / "book.xlsx", parts)
    report = movir.validate_excel(str(path))
    assert report["errors"] == 0
    oor = [f["location"] for f in report["findings"] if f["code"] == "shared_string_index_oor"]
    assert oor == [f"si={n}"]


# Damage, each with the byte where it begins: in the common spelling, which
# the readers read as it stands, and in spellings they respell first.
SST_DAMAGE = {
    "item left open": (lambda x: re.sub(r"</si\s*>(?!.*</si)", "", x, flags=re.S), lambda x: x.rindex("</")),
    "end tag of another element": (lambda x: re.sub(r"value</t\s*>", "value</x>", x, count=1),
                                   lambda x: x.index("value</x>") + 5),
    "comment not closed": (lambda x: x.replace(">last<", ">la<!-- st<"), lambda x: x.index("<!-- st")),
    "undefined entity in a value": (lambda x: re.sub(r"<t(\s*)>value", r'<t foo="&bogus;"\1>value', x),
                                    lambda x: x.index("&bogus;")),
}
DAMAGED_SPELLINGS = ["plain", "only </t >", "blanks in start tags", "single quotes"]

BROKEN_AT = re.compile(re.escape(SST) + r" is (broken|cut) at byte (\d+) \(([^)]*)\)")


@pytest.mark.parametrize("spelling", DAMAGED_SPELLINGS)
@pytest.mark.parametrize("damage", list(SST_DAMAGE))
def test_damaged_strings_are_refused_at_one_byte(damage, spelling, tmp_path):
    spoil, locate = SST_DAMAGE[damage]
    text = spoil(SST_SPELLINGS[spelling](PLAIN_SST))
    damage_at = locate(text)
    path = strings_book(tmp_path, text)
    where = set()
    for read in (lambda: _movir.read_excel_turbo(str(path)).load_sheet(0),
                 lambda: movir.read_excel(str(path)).load_sheet(0).to_arrow(),
                 lambda: movir.edit_excel(str(path))["Sheet1"]["A1"]):
        with pytest.raises(movir.MovirError) as caught:
            read()
        found = BROKEN_AT.search(str(caught.value))
        assert found, str(caught.value)
        where.add(found.group(0))
    assert len(where) == 1, where
    kind, at, _ = BROKEN_AT.search(where.pop()).groups()
    # At the damage, up to where the XML parser stops; a section or comment
    # left open runs to the end of the text.
    assert damage_at <= int(at) <= max(xml_fault_offset(text), damage_at + 8) or (kind, int(at)) == ("cut", len(text))
    assert ("xml_not_wellformed", SST) in validation_codes(path)


# ------------------------------------------------------------------ styles

PLAIN_STYLES = (
    f'{DECLARATION}<styleSheet xmlns="{NS_MAIN}">'
    '<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>'
    '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>'
    '<font><b/><sz val="12"/><name val="Arial"/></font></fonts>'
    '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
    '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="164" fontId="1" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="14" fontId="0" fillId="1" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
    '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
    "</styleSheet>"
)
# Two date columns in the book's own format and in a built-in one, and a
# number in General.
STYLED_SHEET = (
    '<row r="1">' + "".join(f'<c r="{c}1" t="inlineStr"><is><t>{n}</t></is></c>' for c, n in zip("ABC", "den"))
    + '</row><row r="2"><c r="A2" s="1"><v>45292</v></c><c r="B2" s="2"><v>45293</v></c><c r="C2"><v>1.5</v></c></row>'
)


def styles_comments(x):
    x = x.replace("<cellXfs", "<!-- <cellXfs count='1'><xf numFmtId='3'/></cellXfs> --><?pi <numFmts>?><cellXfs", 1)
    x = x.replace('<xf numFmtId="164"', '<!-- <xf numFmtId="2"/> --><?pi x?><xf numFmtId="164"')
    return x.replace("<numFmts", "<!-- </numFmts> --><numFmts")


def styles_prefixes(x):
    x = x.replace(f'<styleSheet xmlns="{NS_MAIN}">', f'<styleSheet xmlns="{NS_MAIN}" xmlns:x="{NS_MAIN}">')
    for name in ("numFmts", "numFmt", "cellXfs", "font"):
        x = re.sub(rf"<(/?){name}([ >/])", rf"<\1x:{name}\2", x)
    return x.replace("<xf numFmtId=\"164\"", "<x:xf numFmtId=\"164\"")


def styles_gt_in_values(x):
    # In values every reader keeps as they are.
    x = x.replace('<xf numFmtId="164"', '<xf xml:lang="a>b" numFmtId="164"')
    return x.replace('<cellStyle name="Normal"', '<cellStyle xml:lang="/>" name="Normal"')


STYLES_SPELLINGS = {
    "plain": lambda x: x,
    "newline before attributes": lambda x: re.sub(r' (\w+)="', r'\n\1="', x),
    "blanks in start tags": blanks_in_start_tags,
    "blanks in end tags": lambda x: re.sub(r"</(\w+)>", r"</\1 >", x),
    "single quotes": single_quotes,
    "gt in attribute values": styles_gt_in_values,
    "comments and instructions": styles_comments,
    "prefixes on some elements": styles_prefixes,
    "whole part under a prefix": whole_part_under_a_prefix,
    "every spelling at once": each(styles_comments, styles_prefixes, styles_gt_in_values, single_quotes,
                                   lambda x: re.sub(r"</([\w:]+)>", r"</\1 >", x),
                                   lambda x: re.sub(r""" ([\w:]+)=(["'])""", r"\n\1=\2", x)),
}


def styles_book(tmp_path, styles_xml, name="styled.xlsx", sheet=STYLED_SHEET):
    return write_zip(tmp_path / name, package_parts({"Sheet1": sheet}, styles=styles_xml))


def judged_formats(styles_xml):
    """Each cell format's number format code as xml.etree reads the part, the
    built-in codes as openpyxl knows them."""
    root = ET.fromstring(styles_xml)
    m = f"{{{NS_MAIN}}}"
    custom = {int(f.get("numFmtId")): f.get("formatCode") for f in root.iter(f"{m}numFmt")}
    xfs = root.find(f"{m}cellXfs").findall(f"{m}xf")
    return [custom.get(int(xf.get("numFmtId")), BUILTIN_FORMATS.get(int(xf.get("numFmtId")), "General")) for xf in xfs]


def test_the_judges_read_every_styles_spelling_alike(tmp_path):
    want = judged_formats(PLAIN_STYLES)
    assert want == ["General", "yyyy-mm-dd", "mm-dd-yy"]
    for name, spell in STYLES_SPELLINGS.items():
        assert judged_formats(spell(PLAIN_STYLES)) == want, name
        ws = openpyxl.load_workbook(styles_book(tmp_path, spell(PLAIN_STYLES)))["Sheet1"]
        assert (ws["A2"].number_format, ws["B2"].number_format, ws["A2"].font.b) == ("yyyy-mm-dd", "mm-dd-yy", True), name


@pytest.mark.parametrize("spelling", list(STYLES_SPELLINGS))
def test_styles_read_as_openpyxl_reads_them(spelling, tmp_path):
    text = STYLES_SPELLINGS[spelling](PLAIN_STYLES)
    path = styles_book(tmp_path, text)
    ws = openpyxl.load_workbook(path)["Sheet1"]
    table = _movir.read_excel_turbo(str(path)).load_sheet(0, features=["styles"]).style_table()
    assert [entry["number_format"] for entry in table] == judged_formats(text)
    assert table[1]["font"]["bold"] == ws["A2"].font.b and table[1]["font"]["name"] == ws["A2"].font.name
    assert table[2]["is_date"] and table[1]["is_date"] and not table[0]["is_date"]
    batch = movir.read_excel(str(path)).load_sheet(0).to_arrow()
    got = batch.to_pydict()
    assert [got["d"][0], got["e"][0]] == [ws["A2"].value, ws["B2"].value]
    assert isinstance(ws["A2"].value, datetime.datetime) and got["n"] == [1.5]


@pytest.mark.parametrize("spelling", list(STYLES_SPELLINGS))
def test_an_edit_keeps_every_cell_format(spelling, tmp_path):
    path = styles_book(tmp_path, STYLES_SPELLINGS[spelling](PLAIN_STYLES))
    wb = movir.edit_excel(str(path))
    sheet = wb["Sheet1"]
    sheet.set_cell_style(2, 3, font={"italic": True})
    sheet.set_cell(3, 1, datetime.datetime(2024, 2, 3))
    out = tmp_path / "saved.xlsx"
    wb.save(str(out))
    with zipfile.ZipFile(out) as z:
        ET.fromstring(z.read(STYLES))
    ws = openpyxl.load_workbook(out)["Sheet1"]
    assert (ws["A2"].number_format, ws["A2"].font.b, ws["B2"].number_format) == ("yyyy-mm-dd", True, "mm-dd-yy")
    assert ws["C2"].font.i and ws["C2"].value == 1.5
    assert ws["A3"].is_date and ws["A3"].value == datetime.datetime(2024, 2, 3)


@pytest.mark.parametrize("spelling", list(STYLES_SPELLINGS))
def test_validation_counts_the_cell_formats_the_readers_read(spelling, tmp_path):
    # One cell in the last format, one in the format past it.
    sheet = '<row r="1"><c r="A1" s="2"><v>1</v></c><c r="B1" s="3"><v>2</v></c></row>'
    path = styles_book(tmp_path, STYLES_SPELLINGS[spelling](PLAIN_STYLES), sheet=sheet)
    report = movir.validate_excel(str(path))
    assert report["errors"] == 0
    assert [f["location"] for f in report["findings"] if f["code"] == "style_index_oor"] == ["s=3"]
