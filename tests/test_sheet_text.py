"""One small sheet in many spellings of the same XML, and damaged copies of it.

Python's own XML parser is the judge: whatever it reads from a spelling, both
readers, the editor's item reads, an edit round trip (read back with openpyxl
and with xml.etree) and the diff must read too; whatever it refuses, each of
them refuses, the readers with "broken at byte N (...)" and validation with
xml_not_wellformed. The one leniency kept is an unknown entity inside a
text, which reads as written and loses nothing.

The expected values are computed here from the XML with xml.etree, never
from the system's own output.
"""

from __future__ import annotations

import re
import xml.etree.ElementTree as ET
import zipfile
from dataclasses import dataclass, field

import openpyxl
import pytest

import movir
from movir import _movir

from conftest import NS_MAIN, package_parts, write_zip

SHEET = "xl/worksheets/sheet1.xml"
SST = "xl/sharedStrings.xml"
NS = {"m": NS_MAIN}

# Shared strings: the header row, then the strings of column B.
STRINGS = ["num", "sst", "inline", "bool", "formula", "error", "alpha", "beta & co", "gamma"]

# Every kind of cell, one kind per column so that each reader's column has
# one type: numbers, shared strings, inline strings (one holding "</c>" as
# text), booleans, formulas with cached values (one with an entity in its
# text) and errors.
ROWS = [
    '<row r="1">' + "".join(f'<c r="{c}1" t="s"><v>{i}</v></c>' for i, c in enumerate("ABCDEF")) + "</row>",
    '<row r="2" spans="1:6"><c r="A2"><v>1.5</v></c><c r="B2" t="s"><v>6</v></c>'
    '<c r="C2" t="inlineStr"><is><t>x&lt;y</t></is></c><c r="D2" t="b"><v>1</v></c>'
    '<c r="E2"><f>A2*2</f><v>3</v></c><c r="F2" t="e"><v>#DIV/0!</v></c></row>',
    '<row r="3" spans="1:6"><c r="A3"><v>2</v></c><c r="B3" t="s"><v>7</v></c>'
    '<c r="C3" t="inlineStr"><is><t xml:space="preserve"> sp </t></is></c><c r="D3" t="b"><v>0</v></c>'
    '<c r="E3"><f>1+2</f><v>3</v></c><c r="F3" t="e"><v>#N/A</v></c></row>',
    '<row r="4" spans="1:6"><c r="A4"><v>-3E2</v></c><c r="B4" t="s"><v>8</v></c>'
    '<c r="C4" t="inlineStr"><is><t>a&lt;/c&gt;b</t></is></c><c r="D4" t="b"><v>1</v></c>'
    '<c r="E4"><f>LEN("a&amp;b")</f><v>3</v></c><c r="F4" t="e"><v>#REF!</v></c></row>',
]
DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
PLAIN = (
    f'{DECLARATION}<worksheet xmlns="{NS_MAIN}"><dimension ref="A1:F4"/>'
    f'<sheetFormatPr defaultRowHeight="15"/><sheetData>{"".join(ROWS)}</sheetData>'
    '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>'
)


# ------------------------------------------------------------------ spellings

def single_quotes(x):
    return re.sub(r'="([^"]*)"', r"='\1'", x)


def blanks_in_start_tags(x):
    x = re.sub(r""" ([\w:]+)=(["'])""", r"\n\t\1 = \2", x)
    x = re.sub(r"""(["'])/>""", r"\1 />", x)
    return re.sub(r"""(["'])>""", "\\1\t>", x)


def blanks_in_end_tags(x):
    blanks = {"c": " ", "row": "\n", "v": "\t", "t": " ", "is": "\r\n", "f": "  ", "sheetData": " \n", "worksheet": "\n"}
    # Not inside a CDATA section, where the same bytes are text.
    parts = re.split(r"(<!\[CDATA\[.*?\]\]>)", x)
    return "".join(p if p.startswith("<![CDATA[") else re.sub(r"</(\w+)>", lambda m: f"</{m[1]}{blanks[m[1]]}>", p)
                   for p in parts)


def gt_in_values(x):
    # Legal XML: only '<' is barred from an attribute value.
    x = re.sub(r"<(c|row) ", r'<\1 foo="a>b" ', x)
    return x.replace(' t="b">', ' t="b" bar="/>">')


def references_in_numbers(x):
    # The first character of every <v> text by decimal reference, of every
    # formula by hexadecimal reference.
    x = re.sub(r"<v>(.)", lambda m: f"<v>&#{ord(m[1])};", x)
    return re.sub(r"<f>(.)", lambda m: f"<f>&#x{ord(m[1]):x};", x)


def references_in_texts(x):
    return re.sub(r"(<t(?: [^>]*)?>)([^&])", lambda m: f"{m[1]}&#x{ord(m[2]):X};", x)


def references_in_attributes(x):
    return re.sub(r' (r|t|s)="(\w)', lambda m: f' {m[1]}="&#{ord(m[2])};', x)


def unescaped(text):
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")


def cdata(x):
    x = re.sub(r"(<t(?: [^>]*)?>)([^<]*)</t>", lambda m: f"{m[1]}<![CDATA[{unescaped(m[2])}]]></t>", x)
    x = re.sub(r"<f>([^<]*)</f>", lambda m: f"<f><![CDATA[{unescaped(m[1])}]]></f>", x)
    # A number split between plain text and a section.
    return re.sub(r"<v>(.)([^<]+)</v>", r"<v>\1<![CDATA[\2]]></v>", x)


def between_rows(aside):
    def spell(x):
        x = x.replace("</row>", "</row>\n" + aside)
        return x.replace("<sheetData>", "<sheetData>" + aside, 1)
    return spell


comments_between_rows = between_rows("<!-- a comment --><?pi an instruction?>")


def comments_inside_cells(x):
    # Around the value, in the inline string, and a commented-out cell.
    x = re.sub(r'(<c r="\w+"(?: t="\w+")?>)', r"\1<!-- c --><?pi x?>", x)
    x = x.replace("</v></c>", '</v><!-- <c r="Z9"><v>9</v></c> --></c>')
    return x.replace("<is><t", "<is><?pi?><t")


def comments_inside_values(x):
    return re.sub(r"<v>(.)([^<]+)</v>", r"<v>\1<!--x-->\2</v>", x)


def each(*fs):
    def spell(x):
        for f in fs:
            x = f(x)
        return x
    return spell


SPELLINGS = {
    "plain": lambda x: x,
    "single quotes": single_quotes,
    "only </c >": lambda x: x.replace("</c>", "</c >"),
    "only </row\\n>": lambda x: x.replace("</row>", "</row\n>"),
    "blanks in start tags": blanks_in_start_tags,
    "blanks in end tags": blanks_in_end_tags,
    "blank in the cell data's end tag": lambda x: x.replace("</sheetData>", "</sheetData >"),
    "gt in values": gt_in_values,
    "references in numbers": references_in_numbers,
    "references in texts": references_in_texts,
    "references in attribute values": references_in_attributes,
    "cdata": cdata,
    "comments between rows": comments_between_rows,
    "commented-out rows between rows": between_rows('<!-- <row r="9"><c r="A9"><v>9</v></c></row> -->'
                                                    '<?pi <row r="8"> ?>'),
    "comments inside cells": comments_inside_cells,
    "comments inside values": comments_inside_values,
    # Where the cell data lies is the parser's to say: not in a comment.
    "a copy of the cell data in a comment before it": lambda x: x.replace(
        "<sheetData>", '<!-- <sheetData><row r="1"><c r="A1"><v>9</v></c></row></sheetData> --><sheetData>', 1),
    "its end tag in a comment between rows": lambda x: x.replace("</row><row", "</row><!-- </sheetData> --><row", 1),
    # Passed over before the first row, as the readers pass over it.
    "text and a cell before the first row": lambda x: x.replace(
        "<sheetData>", '<sheetData>\n  text <c r="A1"><v>9</v></c><!-- x --> more ', 1),
    "every spelling at once": each(comments_inside_cells, comments_between_rows, cdata, references_in_attributes,
                                   gt_in_values, blanks_in_end_tags, single_quotes, blanks_in_start_tags),
}


# ------------------------------------------------------------------ damage

def replace_once(old, new):
    def damage(x):
        assert x.count(old) >= 1, old
        return x.replace(old, new, 1)
    return damage, old


def drop_xml_declaration_end(x):
    return x.replace("?>\n", "\n", 1)


DAMAGE = {
    "undefined entity in a number": replace_once("<v>2</v>", "<v>7&bogus;</v>"),
    "null character reference in a number": replace_once("<v>2</v>", "<v>&#0;</v>"),
    "character reference past unicode in a number": replace_once("<v>2</v>", "<v>&#xFFFFFFFF;</v>"),
    "markup inside a value": replace_once("<v>2</v>", "<v>6.0<</v>"),
    "cell start inside a value": replace_once("<v>2</v>", "<v>8008.963<c r35189</v>"),
    "lost </c>": replace_once('<v>7</v></c>', "<v>7</v>"),
    "stray </c>": replace_once('<v>2</v></c>', "<v>2</v></c></c>"),
    "lt in an attribute value": replace_once('<c r="B3"', '<c foo="a<b" r="B3"'),
    "cut xml declaration": (drop_xml_declaration_end, "?>\n"),
    "extra </sheetData>": replace_once('</row><row r="3"', '</row></sheetData><row r="3"'),
    "control character in a number": replace_once("<v>2</v>", "<v>2\x16</v>"),
    "XML declaration cut to <?xm": (lambda x: "<?xm" + x[len(DECLARATION):], "<?xml"),
}


@dataclass
class Case:
    name: str
    text: str
    # Where the damage begins; None for well-formed text.
    damage_at: int | None = None
    # Unknown entities in texts, which a reader keeps as written.
    lenient: bool = False
    # Checks that still part from the XML parser (see PENDING).
    pending: set[str] = field(default_factory=set)

    @property
    def broken(self):
        return self.damage_at is not None


# The checks that still part from the XML parser, and why. Every reader cuts
# the cell data into pieces at each row start, and refuses one inside a
# comment or an instruction rather than let the cut decide what is read.
PENDING = {
    "commented-out rows between rows": (
        {"readers", "editor", "diff", "validate"},
        "a well-formed comment or instruction holding a row start is refused"),
}


def cases():
    out = []
    for name, spell in SPELLINGS.items():
        out.append(Case(name, spell(PLAIN)))
    for name, (damage, marker) in DAMAGE.items():
        out.append(Case(name, damage(PLAIN), damage_at=PLAIN.index(marker)))
    out.append(Case("unknown entity in a text",
                    PLAIN.replace("<t>x&lt;y</t>", "<t>x&bogus;y</t>"), lenient=True))
    out.append(Case("unknown entity in a cdata-spelled sheet",
                    cdata(PLAIN).replace("<t><![CDATA[x<y]]></t>", "<t>x&bogus;<![CDATA[<y]]></t>"), lenient=True))
    for case in out:
        case.pending = PENDING.get(case.name, (set(), ""))[0]
    assert set(PENDING) <= {case.name for case in out}
    return out


CASES = cases()
BY_NAME = {c.name: c for c in CASES}
WHOLE = [c for c in CASES if not c.broken]
BROKEN = [c for c in CASES if c.broken]


def ids(cs):
    return [c.name for c in cs]


def pending(request, case, check):
    if check in case.pending:
        request.applymarker(pytest.mark.xfail(strict=True, reason=PENDING[case.name][1]))


# ------------------------------------------------------------------ the judge

def judged_text(case):
    """The text the XML parser is asked about: a kept unknown entity stands
    for itself, as the escaped text it reads as."""
    if not case.lenient:
        return case.text
    return case.text.replace("&bogus;", "&amp;bogus;")


def shared_strings(sst_xml):
    root = ET.fromstring(sst_xml)
    out = []
    for si in root.findall("m:si", NS):
        out.append("".join(t.text or "" for t in si.iter(f"{{{NS_MAIN}}}t") if t not in si.findall("m:rPh/m:t", NS)))
    return out


def split_ref(ref):
    m = re.fullmatch(r"([A-Z]+)(\d+)", ref)
    col = 0
    for ch in m[1]:
        col = col * 26 + ord(ch) - 64
    return int(m[2]), col


def typed(t, text, strings):
    if t == "s":
        return strings[int(text)]
    if t == "b":
        return text == "1"
    if t in ("e", "str"):
        return text
    return float(text)


def xml_cells(sheet_xml, strings):
    """{(row, col): (formula text or None, value)} as xml.etree reads the part."""
    root = ET.fromstring(sheet_xml)
    out = {}
    for row in root.find("m:sheetData", NS).findall("m:row", NS):
        for c in row.findall("m:c", NS):
            t = c.get("t", "n")
            f = c.find("m:f", NS)
            v = c.find("m:v", NS)
            if t == "inlineStr":
                value = "".join(x.text or "" for x in c.find("m:is", NS).iter(f"{{{NS_MAIN}}}t"))
            elif v is None:
                value = None
            else:
                value = typed(t, v.text, strings)
            out[split_ref(c.get("r"))] = (None if f is None else f.text, value)
    return out


def item_value(cell):
    """A cell as item reads and openpyxl give it: a formula as its text."""
    formula, value = cell
    return "=" + formula if formula is not None else value


def expected_items(case):
    return {k: item_value(v) for k, v in xml_cells(judged_text(case), STRINGS).items()}


def expected_columns(case):
    """Column name to the values of rows 2..4, formulas as their cached values."""
    cells = xml_cells(judged_text(case), STRINGS)
    return {cells[(1, col)][1]: [cells[(row, col)][1] for row in (2, 3, 4)] for col in range(1, 7)}


def xml_fault_offset(text):
    """The byte where xml.etree stops, from its (line, column)."""
    with pytest.raises(ET.ParseError) as caught:
        ET.fromstring(text)
    line, column = caught.value.position
    lines = (text if isinstance(text, bytes) else text.encode()).split(b"\n")
    return sum(len(x) + 1 for x in lines[: line - 1]) + column


def test_the_judge_reads_every_spelling_alike_and_refuses_every_damage():
    want = expected_items(BY_NAME["plain"])
    assert len(want) == 24 and want[(3, 2)] == "beta & co" and want[(4, 3)] == "a</c>b"
    for case in WHOLE:
        if case.lenient:
            with pytest.raises(ET.ParseError):
                ET.fromstring(case.text)
        else:
            assert expected_items(case) == want, case.name
    for case in BROKEN:
        with pytest.raises(ET.ParseError):
            ET.fromstring(case.text)


# ------------------------------------------------------------------ books

def book(tmp_path, case, name="book.xlsx"):
    parts = package_parts({"Sheet1": case.text}, shared_strings=STRINGS)
    parts[SHEET] = case.text  # as written, whatever its first bytes
    return write_zip(tmp_path / name, parts)


BROKEN_AT = re.compile(re.escape(SHEET) + r" is broken at byte (\d+) \(([^)]*)\)")


def assert_refused_at_the_damage(case, message):
    """The readers' error, at a byte from the damage up to where the XML
    parser stops; gives the byte."""
    found = BROKEN_AT.search(message)
    assert found, message
    at = int(found[1])
    assert case.damage_at <= at <= max(xml_fault_offset(case.text), case.damage_at + 8), (at, message)
    return at


def reader_columns(batch):
    return {name: batch.column(name).to_pylist() for name in batch.schema.names}


def expected_errors(case):
    """(data row, column, code) of every error cell, 0-based below the header."""
    cells = xml_cells(judged_text(case), STRINGS)
    return sorted((r - 2, c - 1, v) for (r, c), (f, v) in cells.items() if c == 6 and r > 1)


def read_turbo(path):
    sheet = _movir.read_excel_turbo(str(path)).load_sheet(0)
    errors = sorted((e["row"], e["col"], e["code"]) for e in sheet.cell_errors().to_pylist())
    return sheet.to_arrow(), errors


def read_api(path):
    return movir.read_excel(str(path)).load_sheet(0).to_arrow(), None


READERS = {"turbo": read_turbo, "read_excel": read_api}


def expected_reader_columns(case, reader):
    columns = expected_columns(case)
    if reader == "read_excel":
        columns["error"] = [None] * 3  # error cells read as null there
    return columns


@pytest.mark.parametrize("reader", list(READERS))
@pytest.mark.parametrize("case", CASES, ids=ids(CASES))
def test_readers_read_what_the_xml_parser_reads(case, reader, tmp_path, request):
    pending(request, case, "readers")
    path = book(tmp_path, case)
    if case.broken:
        with pytest.raises(movir.MovirError) as caught:
            READERS[reader](path)
        assert_refused_at_the_damage(case, str(caught.value))
        return
    batch, errors = READERS[reader](path)
    assert reader_columns(batch) == expected_reader_columns(case, reader)
    if errors is not None:
        assert errors == expected_errors(case)
    # Each column keeps the type it has in the plain spelling (a number read
    # where a boolean stands would retype the column).
    plain, _ = READERS[reader](book(tmp_path, BY_NAME["plain"], name="plain.xlsx"))
    assert batch.schema.types == plain.schema.types


@pytest.mark.parametrize("case", BROKEN, ids=ids(BROKEN))
def test_both_readers_refuse_at_the_same_byte(case, tmp_path, request):
    pending(request, case, "readers")
    path = book(tmp_path, case)
    where = set()
    for read in READERS.values():
        with pytest.raises(movir.MovirError) as caught:
            read(path)
        found = BROKEN_AT.search(str(caught.value))
        where.add(found and found.group(0))
    assert len(where) == 1 and None not in where, where


# ------------------------------------------------------------------ the editor

CORNER = "A1:I6"  # room for the cells an insert moves


def items(sheet):
    rows = sheet[CORNER]
    return {(r, c): v for r, row in enumerate(rows, start=1) for c, v in enumerate(row, start=1) if v is not None}


def same(a, b):
    """Values compared as both sides mean them: numbers as floats."""
    def norm(v):
        return float(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else v
    return {k: norm(v) for k, v in a.items()} == {k: norm(v) for k, v in b.items()}


@pytest.mark.parametrize("case", CASES, ids=ids(CASES))
def test_item_reads_read_what_the_xml_parser_reads(case, tmp_path, request):
    pending(request, case, "editor")
    sheet = movir.edit_excel(str(book(tmp_path, case)))["Sheet1"]
    if case.broken:
        with pytest.raises(ValueError) as caught:
            sheet["B3"]
        assert_refused_at_the_damage(case, str(caught.value))
        return
    want = expected_items(case)
    assert sheet["B3"] == want[(3, 2)]
    assert same(items(sheet), want)


def saved_cells(path):
    """(xml.etree's reading, openpyxl's reading) of a saved book's sheet."""
    with zipfile.ZipFile(path) as z:
        sheet_xml = z.read(SHEET)
        strings = shared_strings(z.read(SST)) if SST in z.namelist() else []
    judged = {k: item_value(v) for k, v in xml_cells(sheet_xml, strings).items() if v != (None, None)}
    ws = openpyxl.load_workbook(path)["Sheet1"]
    seen = {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}
    return judged, seen


def moved(cells, op, at):
    out = {}
    for (r, c), v in cells.items():
        if op == "insert_rows":
            out[(r + (r >= at), c)] = v
        elif op == "delete_rows":
            if r != at:
                out[(r - (r > at), c)] = v
        elif op == "insert_cols":
            out[(r, c + (c >= at))] = v
        elif op == "delete_cols":
            if c != at:
                out[(r, c - (c > at))] = v
    return out


# Each edit beside the cells a spelling could hide: row 3 and column B (the
# formulas refer to column A and row 2 only, so none of their texts moves).
EDITS = {
    "set_cell": lambda s: s.set_cell(3, 2, "new <text> & more"),
    "insert_rows": lambda s: s.insert_rows(3, 1),
    "delete_rows": lambda s: s.delete_rows(3, 1),
    "insert_cols": lambda s: s.insert_cols(2, 1),
    "delete_cols": lambda s: s.delete_cols(2, 1),
    "move_range": lambda s: s.move_range("B3:C3", 0, 6),
}


def expected_after(case, edit):
    want = expected_items(case)
    if edit == "set_cell":
        want[(3, 2)] = "new <text> & more"
        return want
    if edit == "move_range":
        want[(3, 8)], want[(3, 9)] = want.pop((3, 2)), want.pop((3, 3))
        return want
    return moved(want, edit, 3 if edit.endswith("rows") else 2)


@pytest.mark.parametrize("edit", list(EDITS))
@pytest.mark.parametrize("case", WHOLE, ids=ids(WHOLE))
def test_an_edit_keeps_every_other_value(case, edit, tmp_path, request):
    pending(request, case, "editor")
    wb = movir.edit_excel(str(book(tmp_path, case)))
    EDITS[edit](wb["Sheet1"])
    out = tmp_path / "edited.xlsx"
    wb.save(str(out))
    want = expected_after(case, edit)
    if case.lenient:
        # The unknown entity is kept as written: only the system's own
        # readers open the file, as they opened the source.
        assert same(items(movir.edit_excel(str(out))["Sheet1"]), want)
        return
    judged, seen = saved_cells(out)
    assert same(judged, want)
    assert same(seen, want)


@pytest.mark.parametrize("case", BROKEN, ids=ids(BROKEN))
def test_an_edit_of_damaged_text_is_refused(case, tmp_path):
    wb = movir.edit_excel(str(book(tmp_path, case)))
    wb["Sheet1"].set_cell(1, 8, 1)
    with pytest.raises(movir.MovirError) as caught:
        wb.save(str(tmp_path / "edited.xlsx"))
    assert_refused_at_the_damage(case, str(caught.value))
    assert not (tmp_path / "edited.xlsx").exists()


# ------------------------------------------------------------------ diff and validation

@pytest.mark.parametrize("case", CASES, ids=ids(CASES))
def test_the_diff_compares_values_not_spellings(case, tmp_path, request):
    pending(request, case, "diff")
    plain = book(tmp_path, BY_NAME["plain"], name="plain.xlsx")
    spelled = book(tmp_path, case, name="spelled.xlsx")
    if case.broken:
        with pytest.raises(movir.MovirError) as caught:
            movir.diff_workbooks(str(plain), str(spelled))
        assert_refused_at_the_damage(case, str(caught.value))
        return
    changes = movir.diff_workbooks(str(plain), str(spelled))["cells"]
    if case.lenient:
        assert [(c["cell"], c["kind"]) for c in changes] == [("C2", "value_changed")]
    else:
        assert changes == []


def codes(path):
    return sorted((f["code"], f["part"]) for f in movir.validate_excel(str(path))["findings"])


@pytest.mark.parametrize("case", CASES, ids=ids(CASES))
def test_validation_reports_what_the_xml_parser_refuses(case, tmp_path, request):
    pending(request, case, "validate")
    found = codes(book(tmp_path, case))
    if case.broken or case.lenient:
        assert ("xml_not_wellformed", SHEET) in found
    else:
        assert found == codes(book(tmp_path, BY_NAME["plain"], name="plain.xlsx"))
