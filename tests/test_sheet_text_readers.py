"""Worksheet text in the spellings XML allows, and damaged where a value would
change: both readers (read_excel_turbo and read_excel) read what Python's XML
parser and openpyxl read, refuse what the parser refuses with the readers'
"broken at byte N (cause)" error, and do so on every core count. The parts
every reader shares (the workbook part, its relationships, the shared
strings) are read in the same spellings."""

from __future__ import annotations

import io
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

import openpyxl
import pytest
import xlsxwriter

import movir

SHEET = "xl/worksheets/sheet1.xml"
SST = "xl/sharedStrings.xml"
WORKBOOK = "xl/workbook.xml"
RELS = "xl/_rels/workbook.xml.rels"
NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"

# Numbers, inline strings, booleans and shared strings, in the plain spelling.
HEADER = ('<row r="1"><c r="A1" t="inlineStr"><is><t>num</t></is></c><c r="B1" t="inlineStr"><is><t>text</t></is></c>'
          '<c r="C1" t="inlineStr"><is><t>flag</t></is></c><c r="D1" t="inlineStr"><is><t>shared</t></is></c></row>')


def data_row(r: int, num: str, text: str, flag: int, shared: int) -> str:
    return (f'<row r="{r}"><c r="A{r}"><v>{num}</v></c><c r="B{r}" t="inlineStr"><is><t>{text}</t></is></c>'
            f'<c r="C{r}" t="b"><v>{flag}</v></c><c r="D{r}" t="s"><v>{shared}</v></c></row>')


def sheet_text(rows: int = 4) -> str:
    body = "".join(data_row(r, f"{r}.5", f"s{r}", r % 2, r % 2) for r in range(2, rows + 2))
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="{NS}"><sheetData>'
            f"{HEADER}{body}</sheetData></worksheet>")


SST_TEXT = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="{NS}" count="2" uniqueCount="2">'
            "<si><t>alpha</t></si><si><t>beta</t></si></sst>")


def base_parts() -> dict[str, bytes]:
    """A book written by an independent writer, with a shared-strings part,
    whose worksheet and shared strings are replaced by the cases."""
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf)
    wb.add_worksheet("S").write_string(0, 0, "x")
    wb.close()
    with zipfile.ZipFile(io.BytesIO(buf.getvalue())) as z:
        return {name: z.read(name) for name in z.namelist()}


BASE = base_parts()


def package(tmp_path, sheet: str | bytes, **parts: str):
    out = tmp_path / "book.xlsx"
    names = {"sst": SST, "workbook": WORKBOOK, "rels": RELS}
    replaced = {SHEET: sheet if isinstance(sheet, bytes) else sheet.encode(), SST: SST_TEXT.encode()}
    replaced.update({names[k]: v.encode() for k, v in parts.items()})
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in BASE.items():
            z.writestr(name, replaced.get(name, data))
    return out


def turbo(path):
    return movir.read_excel_turbo(str(path)).load_sheet(0).to_arrow()


def reading(path):
    return movir.read_excel(str(path)).load_sheet(0).to_arrow()


def openpyxl_columns(path) -> dict:
    rows = list(openpyxl.load_workbook(path).active.iter_rows(values_only=True))
    return {name: [row[i] for row in rows[1:]] for i, name in enumerate(rows[0])}


def assert_reads_as_openpyxl(path, tmp_path):
    expected = openpyxl_columns(path)
    assert expected["flag"] and all(isinstance(v, bool) for v in expected["flag"])
    plain = tmp_path / "plain"
    plain.mkdir(exist_ok=True)
    plain = package(plain, sheet_text())
    for read in (turbo, reading):
        table = read(path)
        assert table.to_pydict() == expected, read.__name__
        # Each column keeps its type: booleans are not retyped as numbers.
        assert table.schema == read(plain).schema, read.__name__
    assert str(reading(path).schema.field("flag").type) == "bool"


def quoted_singly(text: str) -> str:
    """Every attribute value in single quotes (the declaration's too)."""
    return re.sub(r'="([^"]*)"', r"='\1'", text)


SPELLINGS = {
    "single quotes": quoted_singly,
    # Only row 3 in single quotes: the boolean column is not retyped.
    "one single-quoted row": lambda s: s.replace(data_row(3, "3.5", "s3", 1, 1), quoted_singly(data_row(3, "3.5", "s3", 1, 1))),
    "blanks in tags and end tags": lambda s: (s.replace('<c r="', '<c\n r = "').replace("</c>", "</c >")
                                              .replace("</row>", "</row\n>").replace('" t="', '"\tt= "')),
    "newlines between attributes": lambda s: (s.replace('<row r="', '<row\n  r="').replace('<c r="', '<c\n\tr="')
                                              .replace('" t="', '"\r\n t="')),
    "blanks around '=', before '>' and in value end tags": lambda s: (s.replace(' r="', ' r =\n"').replace('t="', 't\t= "')
                                                                      .replace('">', '" \n>').replace("</v>", "</v\t>")),
    "'>' inside a quoted value": lambda s: s.replace('<c r="', '<c foo="a>b" r="'),
    "character references": lambda s: (s.replace("<v>2.5</v>", "<v>&#50;.5</v>").replace('r="B3"', 'r="&#66;3"')
                                       .replace("<v>3.5</v>", "<v>&#x33;&#x2E;5</v>")),
    "CDATA in texts and values": lambda s: (s.replace("<t>s3</t>", "<t><![CDATA[s3]]></t>")
                                            .replace("<v>4.5</v>", "<v><![CDATA[4.5]]></v>")),
    "comments and instructions": lambda s: (s.replace("</c><c", "</c><!-- between --><c")
                                            .replace("<v>2.5</v>", "<v>2<?pi x?>.5</v>")
                                            .replace('</row><row r="4">', '</row><?pi?><!--x--><row r="4">')),
    # Elements of the sheet's own namespace under a prefix, on some elements
    # only: declared on the root, or on a row (the header row too) for
    # itself or for its cells.
    "cells prefixed, declared on the root": lambda s: (
        s.replace(f'<worksheet xmlns="{NS}"', f'<worksheet xmlns="{NS}" xmlns:x="{NS}"')
        .replace('<c r="A3"><v>3.5</v></c>', '<x:c r="A3"><x:v>3.5</x:v></x:c>')
        .replace('<c r="B4" t="inlineStr"><is><t>s4</t></is></c>', '<c r="B4" t="inlineStr"><x:is><x:t>s4</x:t></x:is></c>')),
    "rows prefixed, declared on themselves": lambda s: (
        s.replace('<row r="1">', f'<y:row xmlns:y="{NS}" r="1">').replace('<row r="3">', f'<y:row xmlns:y="{NS}" r="3">')
        .replace('</c></row><row r="2">', '</c></y:row><row r="2">').replace('</c></row><row r="4">', '</c></y:row><row r="4">')),
    "a row declaring the prefix of its cells": lambda s: (
        s.replace('<row r="4">', f'<row r="4" xmlns:y="{NS}">')
        .replace('<c r="A4"><v>4.5</v></c><c r="B4" t="inlineStr"><is><t>s4</t></is></c>',
                 '<y:c r="A4"><y:v>4.5</y:v></y:c><y:c r="B4" t="inlineStr"><is><t>s4</t></is></y:c>')),
    # Before the first row, elements other than a row are stepped over,
    # prefixed or not, and so is another namespace's row.
    "prefixed elements before the first row": lambda s: (
        s.replace(f'<worksheet xmlns="{NS}"', f'<worksheet xmlns="{NS}" xmlns:x="{NS}" xmlns:o="urn:other"')
        .replace("<sheetData>", '<sheetData><o:x/><x:c r="A1"><x:v>1</x:v></x:c>')),
    "another namespace's row before the first row": lambda s: (
        s.replace("<sheetData>", '<sheetData><o:row xmlns:o="urn:other" r="1"><c r="A1"><v>2</v></c></o:row>')),
    "a prefixed row and other elements before the first row": lambda s: (
        s.replace(f'<worksheet xmlns="{NS}"', f'<worksheet xmlns="{NS}" xmlns:x="{NS}" xmlns:o="urn:other"')
        .replace("<sheetData>", '<sheetData>text<o:x/><x:c r="A1"><x:v>1</x:v></x:c><o:row r="1"><c r="A1"><v>2</v></c></o:row>')),
    # Another namespace's elements are no cells, in a row or in a cell.
    "elements of another namespace": lambda s: (
        s.replace('<c r="A4"><v>4.5</v></c>', '<c r="A4"><o:x xmlns:o="urn:other"><v>9</v></o:x><v>4.5</v></c>'
                  '<o:c xmlns:o="urn:other" r="B4"><o:v>7</o:v><v>8</v></o:c>')),
}


@pytest.mark.parametrize("spell", SPELLINGS.values(), ids=SPELLINGS.keys())
def test_well_formed_spellings_read_as_openpyxl_reads_them(tmp_path, spell):
    text = spell(sheet_text())
    assert text != sheet_text()
    ET.fromstring(text.encode())
    assert_reads_as_openpyxl(package(tmp_path, text), tmp_path)


def without_references(text: str) -> str:
    """Rows and cells placed by their order alone."""
    return re.sub(r'<(row|c) r="[A-Z]*\d+"', r"<\1", text)


# A spelling the fast loop hands to the tokenizer after some cells of its row
# were read: the rows before it stay as read, the row is read again from its
# start, and rows without a number go on from the rows before it.
@pytest.mark.parametrize("placed", ["numbered", "by order"])
@pytest.mark.parametrize("row", [1, 3, 5])
def test_reading_goes_on_from_the_row_where_the_fast_loop_stopped(tmp_path, placed, row):
    text = sheet_text()
    if placed == "by order":
        text = without_references(text)
    # The row's last cell, in single quotes.
    start = [m.start() for m in re.finditer("<row", text)][row - 1]
    at = text.rindex("<c", start, text.index("</row>", start))
    close = text.index("</c>", at)
    text = text[:at] + quoted_singly(text[at:close]) + text[close:]
    ET.fromstring(text.encode())
    assert_reads_as_openpyxl(package(tmp_path, text), tmp_path)


SHARED_PARTS = {
    "CDATA in a shared string": {"sst": SST_TEXT.replace("<t>alpha</t>", "<t><![CDATA[alpha]]></t>")},
    "single-quoted workbook part": {"workbook": quoted_singly(BASE[WORKBOOK].decode())},
    "single-quoted relationships": {"rels": quoted_singly(BASE[RELS].decode())},
    "blanks around '=' in the workbook part and its relationships": {
        "workbook": BASE[WORKBOOK].decode().replace('name="S"', 'name = "S"').replace('r:id="', "r:id =\n'")
        .replace('rId1"/>', "rId1'/>"),
        "rels": BASE[RELS].decode().replace('Id="rId1"', "Id= 'rId1'")},
}


@pytest.mark.parametrize("parts", SHARED_PARTS.values(), ids=SHARED_PARTS.keys())
def test_shared_parts_in_other_spellings(tmp_path, parts):
    for text in parts.values():
        ET.fromstring(text.encode())
    path = package(tmp_path, sheet_text(), **parts)
    assert_reads_as_openpyxl(path, tmp_path)
    assert movir.read_excel_turbo(str(path)).sheet_names == ["S"]


def test_unknown_entity_in_a_text_is_kept_as_written(tmp_path):
    # An XML parser refuses it; the readers keep it verbatim, losing nothing.
    path = package(tmp_path, sheet_text().replace("<t>s3</t>", "<t>a &bogus; b</t>"))
    for read in (turbo, reading):
        assert read(path).to_pydict()["text"][1] == "a &bogus; b"


# Damage an XML parser refuses and the readers once read on: the text that
# replaces a stretch of the sheet, where the fault is found, and its cause.
DAMAGE = {
    "undefined entity in a number": ("<v>2.5</v>", "<v>7&bogus;</v>", "&bogus;", "&bogus; is undefined"),
    "character reference to NUL in a number": ("<v>2.5</v>", "<v>&#0;</v>", "&#0;", "&#0; is not a character"),
    "character reference past Unicode": ("<v>2.5</v>", "<v>&#xFFFFFFFF;</v>", "&#x", "&#xFFFFFFFF; is not a character"),
    "a '<' in a value": ("<v>2.5</v>", "<v>6.0<</v>", "<</v>", "markup inside <v>"),
    "a cell's start inside a value": ("<v>2.5</v>", "<v>8008.963<c r35189</v>", "<c r35189", "markup inside <v>"),
    "markup inside a text": ("<t>s3</t>", "<t>s<b/>3</t>", "<b/>", "markup inside <t>"),
    "a lost </c>, the next cell opening inside the last": ('<v>2.5</v></c><c r="B2"', '<v>2.5</v><c r="B2"',
                                                          '<c r="B2"', "<c> is not closed"),
    "single-quoted value running on": ('<c r="A3">', "<c r='A3\">", "<v>3.5", "<c> has a malformed attribute"),
    "'<' in a quoted value": ('<c r="A3">', '<c r="A<3">', "<3", "<c> has a malformed attribute"),
    "an attribute given twice": ('<c r="A3">', '<c r="A3" r="B3">', 'r="B3"', "<c> has a malformed attribute"),
    "the XML declaration cut short": ('standalone="yes"?>', 'standalone="yes"', f"<worksheet",
                                      "the XML declaration is not closed"),
}


# Well-formed, but a cell's text holds no elements: read on, part of the text
# would be lost (the parser's text stops at the element).
WELL_FORMED_BUT_REFUSED = {"markup inside a text"}


def damaged(case: str, text: str) -> tuple[str, int, str]:
    old, new, marker, cause = DAMAGE[case]
    assert text.count(old) >= 1
    out = text.replace(old, new, 1)
    at = out.index(marker, text.index(old)) if marker != "<worksheet" else out.index(marker)
    return out, at, cause


@pytest.mark.parametrize("case", DAMAGE)
def test_damage_is_refused_at_its_byte_by_both_readers(tmp_path, case):
    text, at, cause = damaged(case, sheet_text())
    if case in WELL_FORMED_BUT_REFUSED:
        assert ET.fromstring(text.encode()).find(f".//{{{NS}}}t/{{{NS}}}b") is not None
    else:
        with pytest.raises(ET.ParseError):
            ET.fromstring(text.encode())
    path = package(tmp_path, text)
    expected = f"{SHEET} is broken at byte {at} ({cause})"
    for read in (turbo, reading):
        with pytest.raises(Exception) as info:
            read(path)
        assert expected in str(info.value), read.__name__


# The readers look at the text they read in place for UTF-8 a few kilobytes
# at a time: a byte that is not UTF-8 in a row before one they hand to the
# tokenizer (single quotes) is still refused at its byte, not read past.
@pytest.mark.parametrize("handed_on", [3, 5])
def test_text_not_utf8_before_a_row_handed_on_is_refused_at_its_byte(tmp_path, handed_on):
    text = sheet_text()
    row = data_row(handed_on, f"{handed_on}.5", f"s{handed_on}", handed_on % 2, handed_on % 2)
    text = text.replace(row, quoted_singly(row)).replace("<t>s2</t>", "<t>s\ue0002</t>")
    data = text.encode().replace("\ue000".encode(), b"\xff")
    with pytest.raises(ET.ParseError):
        ET.fromstring(data)
    path = package(tmp_path, data)
    at = data.index(b"\xff")
    expected = f"{SHEET} is broken at byte {at} (byte 0xFF is not UTF-8)"
    for read in (turbo, reading):
        with pytest.raises(Exception) as info:
            read(path)
        assert expected in str(info.value), read.__name__


CHILD = """
import json, sys, movir
out = {}
for name, read in (("turbo", lambda p: movir.read_excel_turbo(p).load_sheet(0).to_arrow()),
                   ("read_excel", lambda p: movir.read_excel(p).load_sheet(0).to_arrow())):
    try:
        out[name] = read(sys.argv[1]).to_pydict()
    except Exception as e:
        out[name] = f"{type(e).__name__}: {e}"
print(json.dumps(out))
"""


def read_on_threads(path, threads: int) -> dict:
    env = dict(os.environ, MOVIR_THREADS=str(threads))
    done = subprocess.run([sys.executable, "-c", CHILD, str(path)], env=env, capture_output=True, text=True,
                          timeout=120, check=True)
    return json.loads(done.stdout.splitlines()[-1])


@pytest.mark.parametrize("edit", ["spelled", "damaged"])
def test_every_core_count_reads_alike(tmp_path, edit):
    # A sheet cut into one piece per thread: a spelling or a fault in its
    # middle, and another near its end, are read alike however it is cut.
    text = sheet_text(400)
    if edit == "spelled":
        for r in (200, 350):
            row = data_row(r, f"{r}.5", f"s{r}", r % 2, r % 2)
            text = text.replace(row, quoted_singly(row).replace("<t>", "<t><![CDATA[").replace("</t>", "]]></t>"))
        text = text.replace("</sheetData>", "</sheetData \n>")
    else:
        text = text.replace("<v>350.5</v>", "<v>&#0;</v>").replace("<v>200.5</v></c>", "<v>200.5</v>")
    path = package(tmp_path, text)
    reads = {n: read_on_threads(path, n) for n in (1, 2, 4, 8)}
    first = reads[1]
    assert all(r == first for r in reads.values()), reads
    if edit == "spelled":
        assert first["turbo"] == first["read_excel"] == openpyxl_columns(path)
    else:
        at = text.index('<c r="B200"')
        assert f"is broken at byte {at} (<c> is not closed)" in first["turbo"]
        assert f"is broken at byte {at} (<c> is not closed)" in first["read_excel"]
