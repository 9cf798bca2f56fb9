"""Every part the consumers read, in the spellings XML allows, each alone and
all at once, and the worksheet damaged where its cell data is found.

One small book of two sheets holds each thing a consumer reads: the content
types, the package's and the workbook's relationships and those of an
external link, the workbook part (sheets, one named with an escaped
character, and defined names, one whose text needs escaping), shared strings
(plain, rich-text runs, xml:space), styles (a custom date format on a
column, several fonts, fills and cell formats) and the worksheets (every
cell kind, formulas reading formulas). Each case respells one part.

Python's XML parser is the judge: the expected values are read from the
case's own parts with xml.etree, never from the system's output, and openpyxl
is held against the same reading. Every consumer is checked against it: both
readers (values, column names, styles, defined names, sheet names, dtypes),
the editor's item reads, an edit round trip (read back with openpyxl and
xml.etree), the diff against the plain copy, validation, dependency_query
and the inventories. Damage is refused by each of them at one byte and cause,
the readers alike on 1, 2 and 8 threads.
"""

from __future__ import annotations

import datetime as dt
import json
import os
import posixpath
import re
import subprocess
import sys
import warnings
import xml.etree.ElementTree as ET
import zipfile
from dataclasses import dataclass, field

import openpyxl
import pytest

import movir

from conftest import NS_MAIN, NS_PKG_REL, NS_REL, REL_TYPE, write_zip
from test_sheet_text import each, same, split_ref, typed, unescaped, xml_fault_offset

NS_CT = "http://schemas.openxmlformats.org/package/2006/content-types"
CT = "application/vnd.openxmlformats-officedocument.spreadsheetml."
DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

CONTENT_TYPES = "[Content_Types].xml"
ROOT_RELS = "_rels/.rels"
WORKBOOK = "xl/workbook.xml"
WORKBOOK_RELS = "xl/_rels/workbook.xml.rels"
SST = "xl/sharedStrings.xml"
STYLES = "xl/styles.xml"
SHEET = "xl/worksheets/sheet1.xml"
SHEET2 = "xl/worksheets/sheet2.xml"
LINK = "xl/externalLinks/externalLink1.xml"
LINK_RELS = "xl/externalLinks/_rels/externalLink1.xml.rels"

# ------------------------------------------------------------------ the plain book

ROWS = [
    '<row r="1">' + "".join(f'<c r="{c}1" t="s" s="2"><v>{i}</v></c>' for i, c in enumerate("ABCDEFGH")) + "</row>",
    '<row r="2" spans="1:8"><c r="A2" s="3"><v>1.5</v></c><c r="B2" t="s"><v>8</v></c>'
    '<c r="C2" t="inlineStr"><is><t>x&lt;y</t></is></c><c r="D2" t="b"><v>1</v></c>'
    '<c r="E2"><f>A2*2</f><v>3</v></c><c r="F2" t="e"><v>#DIV/0!</v></c><c r="G2" s="1"><v>45292</v></c>'
    '<c r="H2" t="s"><v>11</v></c></row>',
    '<row r="3" spans="1:8"><c r="A3" s="3"><v>2</v></c><c r="B3" t="s"><v>9</v></c>'
    '<c r="C3" t="inlineStr"><is><r><t>s</t></r><r><rPr><b/></rPr><t>2</t></r></is></c><c r="D3" t="b"><v>0</v></c>'
    '<c r="E3"><f>E2+A3</f><v>5</v></c><c r="F3" t="e"><v>#N/A</v></c><c r="G3" s="1"><v>45293.5</v></c>'
    '<c r="H3" t="s"><v>12</v></c></row>',
    '<row r="4" spans="1:8"><c r="A4" s="3"><v>-3E2</v></c><c r="B4" t="s"><v>10</v></c>'
    '<c r="C4" t="inlineStr"><is><t xml:space="preserve"> sp </t></is></c><c r="D4" t="b"><v>1</v></c>'
    """<c r="E4"><f>LEN("a&amp;b")+'R&amp;D'!A1</f><v>7</v></c><c r="F4" t="e"><v>#REF!</v></c>"""
    '<c r="G4" s="1"><v>1</v></c><c r="H4" t="s"><v>13</v></c></row>',
]

PLAIN = {
    CONTENT_TYPES: (
        f'{DECLARATION}<Types xmlns="{NS_CT}">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        f'<Override PartName="/{WORKBOOK}" ContentType="{CT}sheet.main+xml"/>'
        f'<Override PartName="/{SHEET}" ContentType="{CT}worksheet+xml"/>'
        f'<Override PartName="/{SHEET2}" ContentType="{CT}worksheet+xml"/>'
        f'<Override PartName="/{SST}" ContentType="{CT}sharedStrings+xml"/>'
        f'<Override PartName="/{STYLES}" ContentType="{CT}styles+xml"/>'
        f'<Override PartName="/{LINK}" ContentType="{CT}externalLink+xml"/>'
        "</Types>"),
    ROOT_RELS: (
        f'{DECLARATION}<Relationships xmlns="{NS_PKG_REL}">'
        f'<Relationship Id="rId1" Type="{REL_TYPE}officeDocument" Target="{WORKBOOK}"/></Relationships>'),
    WORKBOOK: (
        f'{DECLARATION}<workbook xmlns="{NS_MAIN}" xmlns:r="{NS_REL}"><bookViews><workbookView/></bookViews>'
        '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/><sheet name="R&amp;D" sheetId="2" r:id="rId2"/></sheets>'
        '<externalReferences><externalReference r:id="rId5"/></externalReferences>'
        '<definedNames><definedName name="Amounts">Data!$A$2:$A$4</definedName>'
        '<definedName name="Label">"a&lt;b &amp; c"</definedName></definedNames></workbook>'),
    WORKBOOK_RELS: (
        f'{DECLARATION}<Relationships xmlns="{NS_PKG_REL}">'
        f'<Relationship Id="rId1" Type="{REL_TYPE}worksheet" Target="worksheets/sheet1.xml"/>'
        f'<Relationship Id="rId2" Type="{REL_TYPE}worksheet" Target="worksheets/sheet2.xml"/>'
        f'<Relationship Id="rId3" Type="{REL_TYPE}styles" Target="styles.xml"/>'
        f'<Relationship Id="rId4" Type="{REL_TYPE}sharedStrings" Target="sharedStrings.xml"/>'
        f'<Relationship Id="rId5" Type="{REL_TYPE}externalLink" Target="externalLinks/externalLink1.xml"/>'
        "</Relationships>"),
    SST: (
        f'{DECLARATION}<sst xmlns="{NS_MAIN}" count="14" uniqueCount="14">'
        + "".join(f"<si><t>{s}</t></si>" for s in ("num", "sst", "inline", "bool", "formula", "error", "date", "rich"))
        + '<si><t>alpha</t></si><si><t>beta &amp; co</t></si><si><t xml:space="preserve">  gamma </t></si>'
        '<si><r><t>bold</t></r><r><rPr><b/><sz val="11"/></rPr><t xml:space="preserve"> face</t></r></si>'
        "<si><r><rPr><i/></rPr><t>it</t></r><r><t>alic</t></r></si><si><t>plain run</t></si></sst>"),
    STYLES: (
        f'{DECLARATION}<styleSheet xmlns="{NS_MAIN}">'
        '<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd"/></numFmts>'
        '<fonts count="3"><font><sz val="11"/><name val="Calibri"/></font>'
        '<font><b/><sz val="12"/><name val="Arial"/></font>'
        '<font><i/><sz val="10"/><color rgb="FFFF0000"/><name val="Courier New"/></font></fonts>'
        '<fills count="3"><fill><patternFill patternType="none"/></fill>'
        '<fill><patternFill patternType="gray125"/></fill>'
        '<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor indexed="64"/></patternFill></fill>'
        "</fills>"
        '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
        '<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
        '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/>'
        '<xf numFmtId="4" fontId="2" fillId="0" borderId="0" xfId="0" applyFont="1" applyNumberFormat="1"/></cellXfs>'
        '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>'),
    SHEET: (
        f'{DECLARATION}<worksheet xmlns="{NS_MAIN}" xmlns:r="{NS_REL}"><dimension ref="A1:H4"/>'
        f'<sheetFormatPr defaultRowHeight="15"/><sheetData>{"".join(ROWS)}</sheetData>'
        '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>'),
    SHEET2: (
        f'{DECLARATION}<worksheet xmlns="{NS_MAIN}"><sheetData><row r="1"><c r="A1"><f>Data!E2+1</f><v>4</v></c>'
        '<c r="B1" t="s"><v>8</v></c></row></sheetData></worksheet>'),
    LINK: (
        f'{DECLARATION}<externalLink xmlns="{NS_MAIN}" xmlns:r="{NS_REL}"><externalBook r:id="rId1">'
        '<sheetNames><sheetName val="Far"/></sheetNames><sheetDataSet><sheetData sheetId="0"><row r="1">'
        '<cell r="A1"><v>42</v></cell></row></sheetData></sheetDataSet></externalBook></externalLink>'),
    LINK_RELS: (
        f'{DECLARATION}<Relationships xmlns="{NS_PKG_REL}"><Relationship Id="rId1" Type="{REL_TYPE}externalLinkPath"'
        ' Target="other%20book.xlsx" TargetMode="External"/></Relationships>'),
}

# ------------------------------------------------------------------ respelling any part
#
# A part is cut into tokens (CDATA sections, comments, instructions, tags and
# text) so that each respelling touches only the tokens it means.

TOKEN = re.compile(r"<!\[CDATA\[.*?\]\]>|<!--.*?-->|<\?.*?\?>|<[^>]*>|[^<]+", re.S)
ATTR = re.compile(r"""(\s)([\w:.-]+)(\s*=\s*)(["'])(.*?)\4""", re.S)


def kind(token):
    if token.startswith("<![CDATA["):
        return "cdata"
    if token.startswith(("<!--", "<?")):
        return "aside"
    if token.startswith("</"):
        return "end"
    if token.startswith("<"):
        return "start"
    return "text"


def tokens(x):
    out = TOKEN.findall(x)
    assert "".join(out) == x
    return out


def on(x, what, f):
    """`f` applied to each token of kind `what` (text inside the root only)."""
    out, depth = [], 0
    for t in tokens(x):
        k = kind(t)
        if k == what and (k != "text" or depth > 0):
            t = f(t)
        if k == "start" and not t.rstrip().endswith("/>"):
            depth += 1
        elif k == "end":
            depth -= 1
        out.append(t)
    return "".join(out)


def local(tag):
    return re.match(r"</?([\w:.-]+)", tag)[1].split(":")[-1]


def single_quotes(x):
    x = x.replace(DECLARATION, DECLARATION.replace('"', "'"))
    return on(x, "start", lambda t: ATTR.sub(lambda m: f"{m[1]}{m[2]}{m[3]}'{m[5]}'", t))


def blanks_in_start_tags(x):
    def spell(t):
        t = ATTR.sub(lambda m: f"\n\t{m[2]} =\n {m[4]}{m[5]}{m[4]}", t)
        return re.sub(r"\s*(/?)>$", r"\n \1>", t) if t.endswith("/>") or "=" in t else t[:-1] + "\t>"
    return on(x, "start", spell)


def blanks_in_end_tags(x):
    return on(x, "end", lambda t: t[:-1] + " \n\t>")


def ref(ch, hexa=False):
    return f"&#x{ord(ch):X};" if hexa else f"&#{ord(ch)};"


def referenced_ends(value):
    """The first and the last character of a value by character reference,
    where neither is part of an entity."""
    if value and value[0] != "&":
        value = ref(value[0]) + value[1:]
    if len(value) > 1 and value[-1] != ";":
        value = value[:-1] + ref(value[-1])
    return value


def references_in_attributes(x):
    def spell(m):
        if m[2] == "xmlns" or m[2].startswith("xmlns:"):
            return m[0]
        return f"{m[1]}{m[2]}{m[3]}{m[4]}{referenced_ends(m[5])}{m[4]}"
    return on(x, "start", lambda t: ATTR.sub(spell, t))


def references_in_texts(x):
    def spell(t):
        if t.strip() and not t.startswith(("&", " ")):
            t = ref(t[0], hexa=True) + t[1:]
        return t
    return on(x, "text", spell)


def cdata(x):
    # A text's leading character references stay (so that this composes with
    # references_in_texts); the rest becomes a section.
    def spell(t):
        if not t.strip():
            return t
        lead = re.match(r"(&#x?[0-9A-Fa-f]+;)*", t)[0]
        rest = t[len(lead):]
        return lead + (f"<![CDATA[{unescaped(rest)}]]>" if rest else "")
    return on(x, "text", spell)


ASIDE = "<!-- a note --><?note an instruction?>"


def comments(x):
    x = x.replace(DECLARATION, DECLARATION + ASIDE, 1)
    return on(x, "start", lambda t: t if t.endswith("/>") else t + ASIDE)


def root_namespace(x):
    return re.search(r'<[\w:]+\s[^>]*?xmlns\s*=\s*["\']([^"\']+)', x)[1]


def prefixed(names, prefix="p", bind="root", where=None):
    """The elements named `names` (whose start tag matches `where`) written
    with a prefix bound to the part's own namespace, on the root or on each
    element."""
    def spell(x):
        uri = root_namespace(x)
        out, stack, root_done = [], [], False
        for t in tokens(x):
            k = kind(t)
            if k == "start":
                hit = local(t) in names and ":" not in re.match(r"<([\w:.-]+)", t)[1] and \
                    (where is None or re.search(where, t))
                if hit:
                    t = "<" + prefix + ":" + t[1:]
                    if bind == "element":
                        t = re.sub(r"^(<[\w:.-]+)", rf'\1 xmlns:{prefix}="{uri}"', t)
                if not root_done:
                    root_done = True
                    if bind == "root":
                        t = re.sub(r"^(<[\w:.-]+)", rf'\1 xmlns:{prefix}="{uri}"', t)
                if not t.endswith("/>"):
                    stack.append(hit)
            elif k == "end":
                if stack.pop():
                    t = "</" + prefix + ":" + t[2:]
            out.append(t)
        return "".join(out)
    return spell


def prefixed_everywhere(prefix="p"):
    def spell(x):
        uri = root_namespace(x)
        x = re.sub(r'(<[\w.-]+[^>]*?)\sxmlns\s*=\s*"[^"]*"', rf'\1 xmlns:{prefix}="{uri}"', x, count=1)

        def name(t):
            return re.sub(r"^(</?)(?![\w.-]+:)", rf"\1{prefix}:", t)
        return on(on(x, "start", name), "end", name)
    return spell


# The elements of each part that are written with a prefix while the rest of
# the part keeps its default namespace.
SOME = {
    CONTENT_TYPES: prefixed(["Override"]),
    ROOT_RELS: prefixed(["Relationship"], prefix="ns0"),
    WORKBOOK_RELS: prefixed(["Relationship"], prefix="ns0"),
    LINK_RELS: prefixed(["Relationship"], prefix="ns0"),
    WORKBOOK: prefixed(["sheet", "definedName"], prefix="x"),
    SST: prefixed(["t"], prefix="x"),
    STYLES: prefixed(["numFmt", "xf", "font"], prefix="x"),
    SHEET: prefixed(["c"], prefix="x", where=r'\sr="[A-Z]+3"'),
}

# Written by ElementTree, whose every element carries the prefix ns0.
EVERY = {p: prefixed_everywhere("ns0" if p.endswith(".rels") else "x") for p in SOME}


def generic(part):
    return {
        "single quotes": single_quotes,
        "blanks in start tags": blanks_in_start_tags,
        "blanks in end tags": blanks_in_end_tags,
        "references in attribute values": references_in_attributes,
        "references in texts": references_in_texts,
        "cdata": cdata,
        "comments and instructions": comments,
        "a prefix on some elements": SOME[part],
        "a prefix on every element": EVERY[part],
        "every spelling at once": each(references_in_texts, cdata, references_in_attributes, SOME[part], comments,
                                       blanks_in_end_tags, single_quotes, blanks_in_start_tags),
    }


def row3_cells_prefixed_under_the_row(x):
    # <row xmlns:y=...> whose cells are y:c
    x = x.replace('<row r="3"', f'<row xmlns:y="{NS_MAIN}" r="3"', 1)
    return prefixed(["c"], prefix="y", bind="none", where=r'\sr="[A-Z]+3"')(x)


def values_inside_a_foreign_element(x):
    # An element of another namespace holding a value, a formula and a
    # string of its own before the cell's: not the cell's children.
    note = '<q:note xmlns:q="urn:other">{}</q:note>'
    x = x.replace('<c r="A2" s="3"><v>', '<c r="A2" s="3">' + note.format("<v>99</v>") + "<v>", 1)
    x = x.replace('<c r="B2" t="s"><v>', '<c r="B2" t="s">' + note.format("<v>0</v>") + "<v>", 1)
    x = x.replace('<c r="C2" t="inlineStr"><is>', '<c r="C2" t="inlineStr">' + note.format("<is><t>no</t></is>")
                  + "<is>", 1)
    return x.replace('<c r="E2"><f>', '<c r="E2">' + note.format("<f>1+1</f><v>2</v>") + "<f>", 1)


NS_XM = "http://schemas.microsoft.com/office/excel/2006/main"


def macro_sheet(x):
    # Excel writes a macro sheet's root in its own namespace and everything
    # inside it in SpreadsheetML's, the default one.
    x = x.replace(f'<worksheet xmlns="{NS_MAIN}"', f'<xm:macrosheet xmlns="{NS_MAIN}" xmlns:xm="{NS_XM}"', 1)
    return x.replace("</worksheet>", "</xm:macrosheet>", 1)


def cell_data_of(x):
    start = x.index("<sheetData>") + len("<sheetData>")
    return start, x.index("</sheetData>")


def without_r(x):
    # Rows and cells numbered by their place alone, as some exports write them.
    start, end = cell_data_of(x)
    body = re.sub(r'(<(?:row|c)) r="[^"]*"', r"\1", x[start:end])
    return x[:start] + body + x[end:]


def row_numbered_with_blanks(x):
    # The cells of row 2 carry no r; row 4 becomes row 5, its number written
    # with the blanks XML Schema collapses.
    start = x.index('<row r="2"')
    end = x.index('<row r="3"')
    x = x[:start] + re.sub(r'(<c) r="[^"]*"', r"\1", x[start:end]) + x[end:]
    start = x.index('<row r="4"')
    end = x.index("</row>", start)
    x = x[:start] + re.sub(r'r="([A-Z]*)4"', r'r="\g<1>5"', x[start:end]).replace('<row r="5"', '<row r=" 5"', 1) + x[end:]
    return x.replace('<dimension ref="A1:H4"/>', '<dimension ref="A1:H5"/>', 1)


# Spellings of one part only: the end tags a part's reader looks for, and, in
# the worksheet, where the cell data is and what surrounds it.
OWN = {
    SST: {
        "only </t >": lambda x: x.replace("</t>", "</t >"),
        "only </si >": lambda x: x.replace("</si>", "</si >"),
    },
    STYLES: {
        "only </numFmts >": lambda x: x.replace("</numFmts>", "</numFmts >"),
        "only a newline before each attribute": lambda x: on(x, "start", lambda t: ATTR.sub(r"\n\2\3\4\5\4", t)),
    },
    SHEET: {
        "x:c bound on the element": prefixed(["c"], prefix="x", bind="element", where=r'\sr="[A-Z]+3"'),
        "y:row bound on the row": prefixed(["row"], prefix="y", bind="element", where=r'\sr="3"'),
        "y:c cells bound on their row": row3_cells_prefixed_under_the_row,
        "an inline string's runs as one text": lambda x: x.replace(
            "<is><r><t>s</t></r><r><rPr><b/></rPr><t>2</t></r></is>", "<is><t>s2</t></is>", 1),
        "</sheetData> inside a comment in the cell data": lambda x: x.replace(
            '</row><row r="3"', '</row><!-- </sheetData> --><row r="3"', 1),
        "</sheetData> inside cdata in the cell data": lambda x: x.replace(
            "<t>x&lt;y</t>", "<t><![CDATA[x</sheetData><y]]></t>", 1),
        "a comment before the cell data holding a copy of it": lambda x: x.replace(
            "<sheetData>", '<!-- <sheetData><row r="1"><c r="A1"><v>9</v></c></row></sheetData> --><sheetData>', 1),
        "text before the first row": lambda x: x.replace("<sheetData>", "<sheetData>stray text", 1),
        "a cell before the first row": lambda x: x.replace("<sheetData>", '<sheetData><c r="A1"><v>9</v></c>', 1),
        "the cell data under a prefix bound on the root": prefixed(["sheetData"], prefix="x"),
        "the cell data under a prefix bound on itself": prefixed(["sheetData"], prefix="x", bind="element"),
        "an element named like the cell data before it": lambda x: x.replace(
            "<sheetData>", "<sheetDataInfo/><sheetData>", 1),
        "xml:space on every value": lambda x: x.replace("<v>", '<v xml:space="preserve">'),
        "an attribute of another namespace on every value": lambda x: x.replace(
            "<v>", '<v xmlns:q="urn:other" q:n="1">'),
        "values inside an element of another namespace before the cell's own": values_inside_a_foreign_element,
        "an element of another namespace between rows": lambda x: x.replace(
            '</row><row r="3"', f'</row><q:row xmlns:q="urn:other" r="3"><c r="A3"><v>7</v></c></q:row><row r="3"',
            1),
        # The edit sets B3: the cell it rewrites is the row's own, not this one.
        "a cell inside an element of another namespace in a row": lambda x: x.replace(
            '<c r="A3" s="3"><v>2</v></c>', '<c r="A3" s="3"><v>2</v></c><q:x xmlns:q="urn:other"><c r="B3"><v>5</v>'
            '</c></q:x>', 1),
        "the sheet wholly under a prefix, a section holding a prefixed tag": lambda x: EVERY[SHEET](x).replace(
            "<x:t>x&lt;y</x:t>", "<x:t><![CDATA[a<x:b>]]></x:t>", 1),
        "a macro sheet: the root in Excel's namespace, its content in the default one": macro_sheet,
        "the root in another default namespace, the content under a prefix the root binds": lambda x: EVERY[SHEET](
            x).replace("<x:worksheet ", '<worksheet xmlns="urn:o" ', 1).replace("</x:worksheet>", "</worksheet>", 1),
        "the sheet wholly under a prefix, the default namespace another": lambda x: EVERY[SHEET](x).replace(
            "<x:worksheet ", '<x:worksheet xmlns="urn:o" ', 1),
        "the sheet wholly under a prefix, its root holding > in a value before the binding": lambda x: re.sub(
            r"^(.*?<x:worksheet)", r'\1 a="1>0"', EVERY[SHEET](x), count=1, flags=re.S),
        "the sheet wholly under a prefix, its binding written with a character reference": lambda x: EVERY[SHEET](
            x).replace(f'xmlns:x="{NS_MAIN}"', f'xmlns:x="{NS_MAIN[:-4]}&#109;ain"', 1),
        "rows and cells without r": without_r,
        "a row numbered with blanks after a row whose cells carry no r": row_numbered_with_blanks,
        # A cell is where its own r places it, whatever row holds it.
        "a cell whose r names another row than its row": lambda x: x.replace(
            '<c r="H3" t="s"><v>12</v></c>', '<c r="H7" t="s"><v>12</v></c>', 1).replace(
            '<dimension ref="A1:H4"/>', '<dimension ref="A1:H7"/>', 1),
        "a cell numbered with blanks": lambda x: x.replace('<c r="C3" ', '<c r=" C3 " ', 1),
        "an element of another namespace holding one named like the cell data between rows": lambda x: x.replace(
            '</row><row r="3"', '</row><q xmlns="urn:o"><sheetData>z</sheetData></q><row r="3"', 1),
        "an element of another namespace holding one named like the cell data inside a cell": lambda x: x.replace(
            '<c r="A3" s="3"><v>2</v></c>', '<c r="A3" s="3"><q xmlns="urn:o"><sheetData>z</sheetData></q><v>2</v></c>',
            1),
        "an element named like the cell data holding rows before it": lambda x: x.replace(
            "<sheetData>", '<sheetDatax><row r="1"><c r="A1"><v>9</v></c></row></sheetDatax><sheetData>', 1),
        "a cell data of another namespace before the sheet's own": lambda x: x.replace(
            "<sheetData>", '<sheetData xmlns="urn:other"><row r="1"><c r="A1"><v>9</v></c></row></sheetData>'
            "<sheetData>", 1),
        "blanks around a number and a boolean": lambda x: x.replace(
            '<c r="A3" s="3"><v>2</v></c>', '<c r="A3" s="3"><v> 2.0 </v></c>', 1).replace(
            '<c r="D4" t="b"><v>1</v></c>', '<c r="D4" t="b"><v>\n1 </v></c>', 1),
        "booleans written true and false": lambda x: x.replace(
            '<c r="D2" t="b"><v>1</v></c>', '<c r="D2" t="b"><v>true</v></c>', 1).replace(
            '<c r="D3" t="b"><v>0</v></c>', '<c r="D3" t="b"><v>false</v></c>', 1),
        "an empty inline string": lambda x: x.replace("<is><t>x&lt;y</t></is>", "<is><t/></is>", 1),
        "an element of another namespace inside an inline string": lambda x: x.replace(
            "<is><t>x&lt;y</t></is>", '<is><q:n xmlns:q="urn:o"><t>zz</t></q:n><t>x&lt;y</t></is>', 1),
        # Placed by their numbers, as every reader places them; an edit of
        # B3 writes into the row and cell there.
        "rows stored out of order": lambda x: x.replace("".join(ROWS), ROWS[0] + ROWS[3] + ROWS[1] + ROWS[2], 1),
        "the cells of a row stored out of order": lambda x: x.replace(ROWS[2], re.sub(
            r"(<row [^>]*>)(.*)(</row>)", lambda m: m[1] + "".join(reversed(re.findall(r"<c .*?</c>", m[2]))) + m[3],
            ROWS[2]), 1),
        # XML Schema collapses the blanks of a number, a line feed by reference among them.
        "a number ending in a line feed by reference": lambda x: x.replace(
            '<c r="A3" s="3"><v>2</v></c>', '<c r="A3" s="3"><v>2&#10;</v></c>', 1),
        # A boolean or number that does not read as one is no value.
        "booleans written yes and 2": lambda x: x.replace(
            '<c r="D2" t="b"><v>1</v></c>', '<c r="D2" t="b"><v>yes</v></c>', 1).replace(
            '<c r="D3" t="b"><v>0</v></c>', '<c r="D3" t="b"><v>2</v></c>', 1),
        "booleans written TRUE and True": lambda x: x.replace(
            '<c r="D2" t="b"><v>1</v></c>', '<c r="D2" t="b"><v>TRUE</v></c>', 1).replace(
            '<c r="D4" t="b"><v>1</v></c>', '<c r="D4" t="b"><v>True</v></c>', 1),
        "a number cell holding a word": lambda x: x.replace(
            '<c r="A3" s="3"><v>2</v></c>', '<c r="A3" s="3"><v>abc</v></c>', 1),
        # A parser reads a raw CR LF as one line feed.
        "a raw CR LF in a formula string": lambda x: x.replace(
            '<c r="C2" t="inlineStr"><is><t>x&lt;y</t></is></c>', '<c r="C2" t="str"><v>x&lt;\r\ny</v></c>', 1),
        # Named like the sheet's own features, read by no consumer as such:
        # validation reports no overlapping merge, inverted column range or
        # missing relationship from them.
        "overlapping merges of another namespace after the cell data": lambda x: x.replace(
            "<pageMargins", '<o:mergeCells xmlns:o="urn:other" count="2"><o:mergeCell ref="A1:B2"/>'
            '<o:mergeCell ref="B2:C3"/></o:mergeCells><pageMargins', 1),
        "overlapping merges under a default namespace of their own": lambda x: x.replace(
            "<pageMargins", '<mergeCells xmlns="urn:o" count="2"><mergeCell ref="A1:B2"/><mergeCell ref="B2:C3"/>'
            "</mergeCells><pageMargins", 1),
        "an inverted column range of another namespace": lambda x: x.replace(
            "<sheetData>", '<o:cols xmlns:o="urn:other"><o:col min="5" max="2"/></o:cols><sheetData>', 1),
        "a table part in a comment before the root's end": lambda x: x.replace(
            "</worksheet>", '<!-- <tablePart r:id="rId99"/> --></worksheet>', 1),
    },
    SHEET2: {
        "a cell data of another namespace as the only one": lambda x: x.replace(
            "<sheetData>", '<sheetData xmlns="urn:other">', 1),
        "a cell data under a prefix the root binds to SpreadsheetML but the element to another namespace": lambda x: x.replace(
            f'<worksheet xmlns="{NS_MAIN}">', f'<worksheet xmlns="{NS_MAIN}" xmlns:x="{NS_MAIN}">', 1).replace(
            "<sheetData>", '<x:sheetData xmlns:x="urn:other">', 1).replace("</sheetData>", "</x:sheetData>", 1),
    },
}

# A text that holds the cell data's end tag cannot keep its value.
CHANGES_A_VALUE = {"</sheetData> inside cdata in the cell data",
                   "a row numbered with blanks after a row whose cells carry no r",
                   "an empty inline string",
                   "a cell data of another namespace as the only one",
                   "a cell data under a prefix the root binds to SpreadsheetML but the element to another namespace",
                   "the sheet wholly under a prefix, a section holding a prefixed tag",
                   "booleans written yes and 2",
                   "booleans written TRUE and True",
                   "a cell whose r names another row than its row",
                   "a number cell holding a word",
                   "a raw CR LF in a formula string"}

# What validation reports of a case beyond the plain book's findings, as
# (code, part); a file an edit saves from it keeps them.
FINDINGS = {
    "rows stored out of order": [("row_out_of_order", SHEET)],
    "booleans written yes and 2": [("invalid_cell_value", SHEET)] * 2,
    "booleans written TRUE and True": [("invalid_cell_value", SHEET)] * 2,
    "a number cell holding a word": [("invalid_cell_value", SHEET)],
}

# Damage an XML parser refuses: the replaced stretch, and the marker of the
# byte where the damage begins.
DAMAGE = {
    "a declaration cut to <?xm": (DECLARATION, "<?xm\n", "<?xm"),
    "a raw U+0016 inside a number": ("<v>1.5</v>", "<v>1\x16.5</v>", "\x16"),
    "a lost </c>": ('<v>1</v></c><c r="E2">', '<v>1</v><c r="E2">', '<c r="E2">'),
    # The text ends inside a row: cut at its end.
    "the text cut inside a row": ('<c r="B3" t="s"><v>9</v></c>' + PLAIN[SHEET].split('<c r="B3" t="s"><v>9</v></c>')[1],
                                  '<c r="B3" t="s"><v>9</v></c><c r="C3" t="inl', None),
    "a lost </sheetData>": ("</sheetData><pageMargins", "<pageMargins", "<pageMargins"),
    "</sheetData> inside a cell": ('<c r="A3" s="3"><v>2</v></c>', '<c r="A3" s="3"><v>2</v></sheetData></c>',
                                   "</sheetData></c>"),
    "a row under a prefix bound nowhere": ('<row r="3" spans="1:8">', '<z:row r="3" spans="1:8">', "<z:row"),
    "an attribute under a prefix bound nowhere": ('<c r="A2" s="3">', '<c r="A2" z:n="1" s="3">', "z:n"),
    "an empty prefix binding": (f'<worksheet xmlns="{NS_MAIN}"', f'<worksheet xmlns:q="" xmlns="{NS_MAIN}"',
                                'xmlns:q=""'),
    "markup after the root": ("</worksheet>", "</worksheet><x/>", "<x/>"),
    "text after the root": ("</worksheet>", "</worksheet>\njunk", "junk"),
    "a line end before the declaration": (DECLARATION, "\n" + DECLARATION, "<?xml"),
    "a raw byte 0xFF in a text": ("<t>x&lt;y</t>", b"<t>x\xff&lt;y</t>", b"\xff"),
    "an encoded surrogate in a text": ("<t>x&lt;y</t>", b"<t>x\xed\xa0\x80&lt;y</t>", b"\xed"),
    # A declaration may only open the document.
    "an XML declaration between rows": ('</row><row r="3"', '</row><?xml version="1.0"?><row r="3"', "<?xml version"),
    "an XML declaration inside a value": ('<v>1.5</v>', '<v>1.5<?XML version="1.0"?></v>', "<?XML"),
}


@dataclass(frozen=True)
class Refusal:
    """Text a parser refuses that every reader reads on, as written (a
    leniency that loses nothing): validation reports it at its byte, and an
    edit saves no part it rewrites in a form a parser refuses.

    In `part`, `old` of the plain book is written `raw`; the judge is shown
    `judged` in its place, which it reads as the readers read `raw`, but for
    a private-use stand-in (`stand_in`, a (stand-in, character) pair) where
    the readers read a character the parser refuses. `saved`: what the judge
    reads for the stand-in once an edit rewrote the part; `copied`: the edit
    copies the part as stored instead. `warning`: the UserWarning of an
    attribute the edit drops. `marker`: the refused text, where the damage
    begins."""
    part: str
    old: str
    raw: str
    judged: str
    marker: str
    stand_in: tuple[str, str] | None = None
    saved: str | None = None
    copied: bool = False
    warning: str | None = None


REFUSED = {
    "a raw U+0016 inside a text": Refusal(SHEET, "<t>x&lt;y</t>", "<t>x\x16&lt;y</t>", "<t>x\ue016&lt;y</t>", "\x16",
                                          ("\ue016", "\x16"), saved="_x0016_"),
    "a raw U+0001 in a shared string": Refusal(SST, "<t>alpha</t>", "<t>al\x01pha</t>", "<t>al\ue001pha</t>", "\x01",
                                               ("\ue001", "\x01"), copied=True),
    "U+0003 in an attribute value": Refusal(
        SHEET, '<c r="A2" s="3">', '<c r="A2" foo="a\x03b" s="3">', '<c r="A2" s="3">', "\x03",
        warning=rf"^{re.escape(SHEET)}: dropped the attribute foo of <c>: "),
    "]]> in an inline string's text": Refusal(SHEET, "<t>x&lt;y</t>", "<t>x]]>y</t>", "<t>x]]&gt;y</t>", "]]>"),
}
STAND_INS = dict(r.stand_in for r in REFUSED.values() if r.stand_in)


@dataclass
class Case:
    name: str
    part: str
    parts: dict = field(repr=False)
    damage_at: int | None = None
    refusal: Refusal | None = None
    refused_at: int | None = None  # the byte of the refused text in the part
    # False where the case also changes a value (the diff then finds it).
    same_values: bool = True

    @property
    def id(self):
        return f"{self.part} | {self.name}"

    @property
    def broken(self):
        return self.damage_at is not None

    @property
    def lenient(self):
        return self.refusal is not None


def respelled(part, text):
    parts = dict(PLAIN)
    parts[part] = text
    return parts


def cases():
    out = [Case("plain", "-", dict(PLAIN))]
    for part in SOME:
        for name, spell in generic(part).items():
            text = spell(PLAIN[part])
            if text != PLAIN[part]:  # a part without texts has no text to respell
                out.append(Case(name, part, respelled(part, text)))
    for part, spellings in OWN.items():
        for name, spell in spellings.items():
            out.append(Case(name, part, respelled(part, spell(PLAIN[part])), same_values=name not in CHANGES_A_VALUE))
    for name, (old, new, marker) in DAMAGE.items():
        assert PLAIN[SHEET].count(old) == 1, old
        source = PLAIN[SHEET].encode()
        at_old = source.index(old.encode())
        raw = new if isinstance(new, bytes) else new.encode()
        text = source[:at_old] + raw + source[at_old + len(old.encode()):]
        if marker is None:  # cut: the fault is at the text's end
            at = len(text)
        else:
            at = text.index(marker if isinstance(marker, bytes) else marker.encode(), at_old if at_old > 0 else 0)
        # Text that is valid UTF-8 stays text: the judge reads it as it is.
        try:
            text = text.decode()
        except UnicodeDecodeError:
            pass
        out.append(Case(name, SHEET, respelled(SHEET, text), damage_at=at))
    for name, r in REFUSED.items():
        assert PLAIN[r.part].count(r.old) == 1, r.old
        text = PLAIN[r.part].replace(r.old, r.raw)
        at = len(text[:text.index(r.marker, PLAIN[r.part].index(r.old))].encode())
        out.append(Case(name, r.part, respelled(r.part, text), refusal=r, refused_at=at, same_values=r.judged == r.old))
    return out


CASES = cases()
BY_ID = {c.id: c for c in CASES}
WHOLE = [c for c in CASES if not c.broken]
BROKEN = [c for c in CASES if c.broken]


# ------------------------------------------------------------------ the judge

def et(data):
    return ET.fromstring(data.encode() if isinstance(data, str) else data)


def q(ns, name):
    return f"{{{ns}}}{name}"


def main(name):
    return q(NS_MAIN, name)


def rels_of(parts, owner):
    """{Id: (Type, target resolved to a part name, external)} of a part's
    relationships as the parser reads them."""
    folder, name = posixpath.split(owner)
    path = posixpath.join(folder, "_rels", name + ".rels")
    if path not in parts:
        return {}
    out = {}
    for r in et(parts[path]).iter(q(NS_PKG_REL, "Relationship")):
        target, external = r.get("Target"), r.get("TargetMode") == "External"
        if not external:
            target = target[1:] if target.startswith("/") else posixpath.normpath(posixpath.join(folder, target))
        out[r.get("Id")] = (r.get("Type"), target, external)
    return out


def all_text(e, name):
    """The texts of every `name` element under e, phonetic runs left out."""
    skip = {id(t) for ph in e.iter(main("rPh")) for t in ph.iter(main("t"))}
    return "".join(t.text or "" for t in e.iter(main(name)) if id(t) not in skip)


BUILTIN_FORMATS = {0: "General", 4: "#,##0.00"}


def is_date_format(code):
    bare = re.sub(r'"[^"]*"|\\.|\[[^\]]*\]', "", code)
    return code != "General" and re.search(r"[dmyhs]", bare, re.I) is not None


@dataclass
class Judged:
    sheets: list  # (name, part)
    names: list  # (name, text)
    strings: list
    formats: list  # per cell format: (number format, is date, font name, bold, italic, fill pattern)
    cells: dict  # sheet name -> {(row, col): (formula, value, style)}
    link: tuple  # (target, sheet names) of the external link
    overrides: dict  # part name -> content type


def unsigned(text):
    """An xsd:unsignedInt as XML Schema reads it (blanks collapsed), or None."""
    found = re.fullmatch(r"[ \t\r\n]*\+?(\d+)[ \t\r\n]*", text or "")
    return int(found[1]) if found else None


def cell_row(ref):
    """The row a cell reference names, blanks collapsed; None when it names none."""
    found = re.fullmatch(r"[ \t\r\n]*\$?[A-Za-z]{1,3}\$?(\d+)[ \t\r\n]*", ref or "")
    return int(found[1]) or None if found else None


def cell_column(ref):
    """The column of a cell reference, blanks collapsed; None when it gives none."""
    found = re.fullmatch(r"[ \t\r\n]*\$?([A-Za-z]{1,3})\$?\d*[ \t\r\n]*", ref or "")
    return column_number(found[1].upper()) if found else None


def inline_text(is_):
    """An inline string's own texts: its <t> and each run's <t>."""
    return "".join(t.text or "" for t in is_.findall(main("t")) + is_.findall(f"{main('r')}/{main('t')}"))


XSD_DOUBLE = re.compile(r"[ \t\r\n]*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)[ \t\r\n]*")


def typed_value(t, text, strings):
    """Numbers and booleans as XML Schema reads them, blanks collapsed; one
    that does not read as its type is no value."""
    if t == "b":
        return {"1": True, "true": True, "0": False, "false": False}.get((text or "").strip(" \t\r\n"))
    if t in ("s", "e", "str"):
        return typed(t, text, strings)
    found = XSD_DOUBLE.fullmatch(text or "")
    return float(found[1]) if found else None


def sheet_cells(data, strings):
    """{(row, col): (formula, value, style)} of a worksheet: a row without a
    number is the one after the row before it, a cell without a column the
    one after the cell before it, and a cell whose reference names a row is
    on that row, whatever row holds it."""
    out = {}
    last = 0
    cell_data = et(data).find(main("sheetData"))
    for row in [] if cell_data is None else cell_data.findall(main("row")):
        number = unsigned(row.get("r"))
        number = last + 1 if number is None else number
        last = number
        col = 0
        for c in row.findall(main("c")):
            col = cell_column(c.get("r")) or col + 1
            t = c.get("t", "n")
            f, v = c.find(main("f")), c.find(main("v"))
            if t == "inlineStr":
                is_ = c.find(main("is"))
                value = "" if is_ is None else inline_text(is_)
            else:
                value = None if v is None else typed_value(t, v.text, strings)
            key = (cell_row(c.get("r")) or number, col)
            # Rows and cells in any order, each cell once: a part that gives
            # one twice is read differently by each application.
            assert key not in out, f"cell {key} given twice"
            out[key] = (None if f is None else f.text, value, int(c.get("s", "0")))
    return out


def judge(parts):
    """What Python's XML parser reads from a package, by its relationships."""
    office = [t for (kind_, t, _) in rels_of(parts, "").values() if kind_.endswith("/officeDocument")]
    workbook = office[0]
    wb_rels = rels_of(parts, workbook)
    book = et(parts[workbook])
    sheets = [(s.get("name"), wb_rels[s.get(q(NS_REL, "id"))][1]) for s in book.iter(main("sheet"))]
    names = [(d.get("name"), d.text or "") for d in book.iter(main("definedName"))]
    by_type = {k.rsplit("/", 1)[1]: t for (k, t, _) in wb_rels.values()}
    strings = [all_text(si, "t") for si in et(parts[by_type["sharedStrings"]]).iter(main("si"))]
    styles = et(parts[by_type["styles"]])
    codes = dict(BUILTIN_FORMATS)
    codes.update({int(n.get("numFmtId")): n.get("formatCode") for n in styles.iter(main("numFmt"))})
    fonts = [(f.find(main("name")).get("val"), f.find(main("b")) is not None, f.find(main("i")) is not None)
             for f in styles.find(main("fonts")).findall(main("font"))]
    fills = [f.find(main("patternFill")).get("patternType") for f in styles.find(main("fills")).findall(main("fill"))]
    formats = []
    for xf in styles.find(main("cellXfs")).findall(main("xf")):
        code = codes[int(xf.get("numFmtId"))]
        formats.append((code, is_date_format(code), *fonts[int(xf.get("fontId"))], fills[int(xf.get("fillId"))]))
    cells = {name: sheet_cells(parts[part], strings) for name, part in sheets}
    link_rels = next(iter(rels_of(parts, LINK).values()))
    link = (link_rels[1], [s.get("val") for s in et(parts[LINK]).iter(main("sheetName"))])
    overrides = {o.get("PartName"): o.get("ContentType") for o in et(parts[CONTENT_TYPES]).iter(q(NS_CT, "Override"))}
    return Judged(sheets, names, strings, formats, cells, link, overrides)


def judged_parts(case, parts=None):
    """The parts the parser is asked about (the case's, or `parts` read from
    a file made of them): text it refuses stands as text it takes."""
    parts = case.parts if parts is None else parts
    if not case.lenient:
        return parts
    r = case.refusal
    out = dict(parts)
    text = out[r.part].decode() if isinstance(out[r.part], bytes) else out[r.part]
    out[r.part] = text.replace(r.raw, r.judged)
    return out


def kept(value):
    """A value as the readers read it: a stand-in is the character it stands for."""
    if isinstance(value, str):
        for stand_in, char in STAND_INS.items():
            value = value.replace(stand_in, char)
    return value


_judged = {}


def expected(case):
    if case.id not in _judged:
        _judged[case.id] = judge(judged_parts(case))
    return _judged[case.id]


def test_the_judge_reads_every_spelling_as_the_plain_book():
    plain = judge(PLAIN)
    assert [s for s, _ in plain.sheets] == ["Data", "R&D"]
    assert plain.names == [("Amounts", "Data!$A$2:$A$4"), ("Label", '"a<b & c"')]
    assert plain.strings[9:13] == ["beta & co", "  gamma ", "bold face", "italic"]
    assert [f[:2] for f in plain.formats] == [("General", False), ("yyyy\\-mm\\-dd", True), ("General", False),
                                             ("#,##0.00", False)]
    data = plain.cells["Data"]
    assert data[(3, 3)][1] == "s2" and data[(4, 5)][0] == "LEN(\"a&b\")+'R&D'!A1" and len(data) == 32
    assert plain.link == ("other%20book.xlsx", ["Far"])
    for case in WHOLE:
        if case.name != "plain":
            assert case.parts[case.part] != PLAIN[case.part], case.id
            assert (expected(case) == plain) == case.same_values, case.id
    for case in BROKEN:
        with pytest.raises(ET.ParseError):
            et(case.parts[SHEET])
    for case in CASES:
        if case.lenient:
            with pytest.raises(ET.ParseError):
                ET.fromstring(case.parts[case.part].encode())
            assert judged_parts(case)[case.part] != case.parts[case.part]


# ------------------------------------------------------------------ books

@pytest.fixture(scope="session")
def books(tmp_path_factory):
    folder = tmp_path_factory.mktemp("part_text")
    made = {}

    def path(case):
        if case.id not in made:
            made[case.id] = str(write_zip(folder / f"book{len(made)}.xlsx", case.parts))
        return made[case.id]
    return path


@pytest.fixture(scope="session")
def plain_book(books):
    return books(CASES[0])


# ------------------------------------------------------------------ what each consumer should give

def header(cells):
    return [cells[(1, c)][1] for c in range(1, 9)]


def data_rows(cells):
    """The sheet rows below the header, the gaps between them included."""
    return range(2, max(r for r, _ in cells) + 1)


def columns(cells):
    """Column name to the values of the data rows, formulas as their cached values."""
    return {cells[(1, c)][1]: [kept(cells.get((r, c), (None, None))[1]) for r in data_rows(cells)]
            for c in range(1, 9)}


def serial_date(x):
    # Serials below 60 count from 31 Dec 1899, the rest from 30 Dec 1899
    # (the 1900 system keeps a 29 Feb 1900 that never was).
    return dt.datetime(1899, 12, 31 if x < 60 else 30) + dt.timedelta(days=x)


def item(cell):
    formula, value, _ = cell
    return "=" + formula if formula is not None else kept(value)


def items(cells):
    return {k: item(v) for k, v in cells.items()}


REF = re.compile(r"(?:(?:'((?:[^']|'')+)'|([A-Za-z_][\w.]*))!)?\$?([A-Z]{1,3})\$?(\d+)(?::\$?([A-Z]{1,3})\$?(\d+))?")


def column_number(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n


def sheet_numbers(judged):
    """Sheet name to its number in dependency_query: that of its part."""
    return {name: int(re.search(r"(\d+)\.xml$", part)[1]) for name, part in judged.sheets}


def precedents(judged, sheet, formula):
    """The formula cells a formula reads, as (sheet number, row, col), 0-based."""
    numbers = sheet_numbers(judged)
    out = set()
    for found in REF.finditer(re.sub(r'"[^"]*"', "", formula)):
        name = (found[1] or "").replace("''", "'") or found[2] or sheet
        r1, c1 = int(found[4]), column_number(found[3])
        r2, c2 = (int(found[6]), column_number(found[5])) if found[5] else (r1, c1)
        for r in range(r1, r2 + 1):
            for c in range(c1, c2 + 1):
                if judged.cells[name].get((r, c), (None,))[0] is not None:
                    out.add((numbers[name], r - 1, c - 1))
    return sorted(out)


def cell_changes(before, after):
    """(sheet, cell, kind) of every cell whose formula or value differs."""
    out = set()
    for sheet, cells in after.cells.items():
        old = before.cells[sheet]
        for k in set(cells) | set(old):
            if k not in old or k not in cells:
                out.add((sheet, k, "added" if k not in old else "removed"))
                continue
            a, b = old[k], cells[k]
            if a[0] != b[0]:
                out.add((sheet, k, "formula_changed"))
            elif kept(a[1]) != kept(b[1]):
                out.add((sheet, k, "value_changed"))
    return out


def a1(key):
    r, c = key
    letters = ""
    while c:
        c, rem = divmod(c - 1, 26)
        letters = chr(65 + rem) + letters
    return f"{letters}{r}"


# ------------------------------------------------------------------ the consumers

def check_turbo(case, path, plain):
    want = expected(case)
    reader = movir.read_excel_turbo(path)
    assert reader.sheet_names == [name for name, _ in want.sheets]
    sheet = reader.load_sheet(0)
    data = want.cells["Data"]
    assert sheet.column_names == header(data)
    batch = sheet.to_arrow()
    assert {n: batch.column(n).to_pylist() for n in batch.schema.names} == columns(data)
    errors = sorted((e["row"], e["col"], e["code"]) for e in sheet.cell_errors().to_pylist())
    assert errors == sorted((r - 2, c - 1, v) for (r, c), (_, v, _) in data.items() if c == 6 and r > 1)
    assert reader.load_sheet("R&D").ncols == max((c for _, c in want.cells["R&D"]), default=0)


def check_turbo_styles(case, path, plain):
    want = expected(case)
    sheet = movir.read_excel_turbo(path).load_sheet(0, features=["styles"])
    got = [(x["number_format"], x["is_date"], x["font"]["name"], x["font"]["bold"], x["font"]["italic"],
            x["fill"]["pattern"]) for x in sheet.style_table()]
    assert got == want.formats
    data = want.cells["Data"]
    assert sheet.style_indices() == [[data.get((r, c), (None, None, 0))[2] for r in data_rows(data)]
                                     for c in range(1, 9)]


def check_turbo_names(case, path, plain):
    reader = movir.read_excel_turbo(path)
    reader.load_sheet("R&D", features=["defined_names"])  # the other sheet, whatever the spelling of the first
    assert [(d["name"], d["value"]) for d in reader.defined_names()] == expected(case).names


def check_read_excel(case, path, plain):
    want = expected(case)
    reader = movir.read_excel(path)
    assert reader.sheet_names == [name for name, _ in want.sheets]
    data = want.cells["Data"]
    rows = [r for r in data_rows(data) if any((r, c) in data for c in range(1, 9))]
    dates = {c for c in range(1, 9) if all(want.formats[data[(r, c)][2]][1] for r in rows if (r, c) in data)}
    cols = columns(data)
    for c in dates:
        cols[data[(1, c)][1]] = [None if v is None else serial_date(v) for v in cols[data[(1, c)][1]]]
    cols["error"] = [None] * len(data_rows(data))  # error cells read as null here
    batch = reader.load_sheet(0).to_arrow()
    assert batch.to_pydict() == cols
    # Each column keeps the type of the plain spelling: the date column stays a date. (A row the
    # spelling leaves empty makes its columns nullable.)
    assert [(f.name, f.type) for f in batch.schema] == [
        (f.name, f.type) for f in movir.read_excel(plain).load_sheet(0).to_arrow().schema]
    assert [str(batch.schema.field(data[(1, c)][1]).type) for c in dates] == ["timestamp[ms]"]
    assert reader.load_sheet("R&D").width == max((c for _, c in want.cells["R&D"]), default=0)


def check_read_excel_names(case, path, plain):
    assert [(d.name, d.formula) for d in movir.read_excel(path).defined_names()] == expected(case).names


def check_items(case, path, plain):
    want = expected(case)
    wb = movir.edit_excel(path)
    for name, cells in want.cells.items():
        if not cells:
            assert wb[name]["A1"] is None, name
            continue
        rows = max(r for r, _ in cells)
        cols = max(c for _, c in cells)
        got = wb[name][f"A1:{a1((rows, cols))}"]
        seen = {(r, c): v for r, row in enumerate(got, 1) for c, v in enumerate(row, 1) if v is not None}
        assert same(seen, {k: v for k, v in items(cells).items() if v is not None}), name
        first = min(cells)
        assert same({first: wb[name][a1(first)]}, {first: item(cells[first])}), name
    with pytest.raises(KeyError):
        wb["Sheet1"]  # a name the workbook does not have


NEW_TEXT = "new <text> & more"
INSERT_AT = 4


def moved_down(key):
    r, c = key
    return (r + (r >= INSERT_AT), c)


def shifted(text):
    """A reference to Data past the inserted row, moved down (the range
    that holds the row grows)."""
    return re.sub(r"(Data!\$?[A-Z]+\$?\d+:\$?[A-Z]+\$?)(\d+)",
                  lambda found: found[1] + str(int(found[2]) + (int(found[2]) >= INSERT_AT)), text)


def saved_parts(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


def check_edit(case, path, plain, tmp_path):
    want = expected(case)
    wb = movir.edit_excel(path)
    wb["Data"].set_cell(3, 2, NEW_TEXT)
    wb["Data"].insert_rows(INSERT_AT, 1)
    out = tmp_path / "edited.xlsx"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        wb.save(str(out))
    dropped = [str(w.message) for w in caught if "dropped the attribute" in str(w.message)]
    warning = case.refusal.warning if case.lenient else None
    assert len(dropped) == (warning is not None) and all(re.search(warning, m) for m in dropped), dropped

    # Every part the edit wrote parses; one it copied is as stored.
    source, written = saved_parts(path), saved_parts(out)
    for name, data in written.items():
        if name.endswith((".xml", ".rels")) and data != source.get(name):
            ET.fromstring(data)
    refused_copy = case.lenient and case.refusal.copied
    if refused_copy:
        assert written[case.part] == source[case.part]
        validation = [f["part"] for f in movir.validate_excel(str(out))["findings"] if f["code"] == "xml_not_wellformed"]
        assert validation == [case.part]

    # Every other value kept, with its number format, as xml.etree and openpyxl read the saved file.
    def fmt(judged, s):
        return judged.formats[s][0]
    data = dict(want.cells["Data"])
    data[(3, 2)] = (None, NEW_TEXT, data[(3, 2)][2])
    after = {"Data": {moved_down(k): v for k, v in data.items()}, "R&D": want.cells["R&D"]}
    saved = judge(judged_parts(case, written) if refused_copy else written)
    if case.lenient and case.refusal.stand_in:
        # A character a parser refuses is written as the writer writes it in
        # a part the edit rewrites; both readers give it back as the
        # character, as they do in a part copied as stored.
        stand_in = case.refusal.stand_in[0]
        if not refused_copy:
            after["Data"] = {k: (f, v.replace(stand_in, case.refusal.saved) if isinstance(v, str) else v, s)
                             for k, (f, v, s) in after["Data"].items()}
        (r, c), (_, value, _) = next((k, v) for k, v in data.items() if isinstance(v[1], str) and stand_in in v[1])
        column = data[(1, c)][1]
        assert movir.read_excel_turbo(str(out)).load_sheet(0).to_arrow().column(column)[r - 2].as_py() == kept(value)
        assert movir.read_excel(str(out)).load_sheet(0).to_arrow().column(column)[r - 2].as_py() == kept(value)
    for name, cells in after.items():
        assert same({k: (item(v), fmt(want, v[2])) for k, v in cells.items()},
                    {k: (item(v), fmt(saved, v[2])) for k, v in saved.cells[name].items()}), name
    assert saved.names == [(n, shifted(v)) for n, v in want.names]
    if case.name in OPENPYXL_DIFFERS:
        return
    # openpyxl refuses a part a parser refuses: it is shown the copy judged.
    book = openpyxl.load_workbook(write_zip(tmp_path / "judged.xlsx", judged_parts(case, written))
                                  if refused_copy else out)
    for name, cells in after.items():
        def shown(v):
            value = item(v)
            return serial_date(value) if want.formats[v[2]][1] else value
        seen = {(c.row, c.column): (kept(c.value), c.number_format) for row in book[name].iter_rows() for c in row
                if c.value is not None}
        assert same(seen, {k: (shown(v), fmt(want, v[2])) for k, v in cells.items()}), name


def check_diff(case, path, plain):
    got = movir.diff_workbooks(plain, path)["cells"]
    # A shared string is compared by its index: a text of the shared strings
    # changed alone lists no cell.
    want = set() if case.part == SST else cell_changes(judge(PLAIN), expected(case))
    assert {(c["sheet"], split_ref(c["cell"]), c["kind"]) for c in got} == want
    assert len(got) == len(want)


def codes(path):
    return sorted((f["code"], f["part"]) for f in movir.validate_excel(path)["findings"])


def check_validate(case, path, plain):
    found = codes(path)
    if case.lenient:
        # Reported at its byte, as Python's parser refuses it.
        assert ("xml_not_wellformed", case.part) in found
        message = validation_fault(path, case.part)
        how, at = FAULT.search(message)[2], int(FAULT.search(message)[3])
        text = case.parts[case.part]
        assert how == "broken" and case.refused_at <= at <= max(xml_fault_offset(text), case.refused_at + 8), message
    else:
        assert found == sorted(codes(plain) + FINDINGS.get(case.name, []))


def check_dependencies(case, path, plain):
    want = expected(case)
    numbers = sheet_numbers(want)
    for name, cells in want.cells.items():
        for (r, c), (formula, _, _) in sorted(cells.items()):
            if formula is not None:
                seed = (numbers[name], r - 1, c - 1)
                assert movir.dependency_query(path, [seed], "precedents") == precedents(want, name, formula), seed


def check_inventories(case, path, plain):
    links = movir.external_links(path)
    assert [(b["target"], b["sheet_names"]) for b in links] == [expected(case).link]
    assert movir.feature_parts(path) == movir.feature_parts(plain)


# Spellings the editor's row shift does not yet carry as the readers read
# them.
EDIT_DIFFERS = {
    "a cell whose r names another row than its row":
        "a row insert renumbers a cell by its row element, not by the row its r names",
}

CONSUMERS = {
    "read_excel_turbo": check_turbo,
    "turbo styles": check_turbo_styles,
    "turbo defined names": check_turbo_names,
    "read_excel": check_read_excel,
    "read_excel defined names": check_read_excel_names,
    "item reads": check_items,
    "edit round trip": check_edit,
    "diff": check_diff,
    "validate": check_validate,
    "dependency_query": check_dependencies,
    "inventories": check_inventories,
}

def table(cs, consumers):
    def marks(case, consumer):
        # The edit copies a part the parser refuses as it was stored, as the test means it to.
        copied = consumer == "edit round trip" and case.lenient and case.refusal.copied
        if copied:
            return [pytest.mark.damaged_on_purpose("the saved file keeps the damaged part it copied")]
        if consumer == "edit round trip" and case.name in FINDINGS:
            return [pytest.mark.damaged_on_purpose("the saved file keeps what validation reports of its source")]
        if consumer == "edit round trip" and case.name in EDIT_DIFFERS:
            return [pytest.mark.xfail(strict=True, reason=EDIT_DIFFERS[case.name])]
        return []
    return [pytest.param(case, consumer, id=f"{case.id} | {consumer}", marks=marks(case, consumer))
            for case in cs for consumer in consumers]


@pytest.mark.parametrize("case, consumer", table(WHOLE, CONSUMERS))
def test_every_consumer_reads_what_the_xml_parser_reads(case, consumer, books, plain_book, tmp_path):
    check = CONSUMERS[consumer]
    args = (case, books(case), plain_book) + ((tmp_path,) if consumer == "edit round trip" else ())
    check(*args)


# ------------------------------------------------------------------ openpyxl against the judge

# Spellings openpyxl does not read as the parser does, which the consumers
# are held to alone.
OPENPYXL_DIFFERS = {
    "a cell numbered with blanks",  # it refuses a reference with blanks
    "booleans written true and false",  # it refuses a boolean written as a word
    "booleans written yes and 2",  # it refuses a boolean, or a number, that does not read as one
    "booleans written TRUE and True",
    "a number cell holding a word",
    # it reads a cell data of any namespace
    "a cell data of another namespace as the only one",
    "a cell data under a prefix the root binds to SpreadsheetML but the element to another namespace",
}


@pytest.mark.parametrize("case", [c for c in WHOLE if not c.lenient and c.name not in OPENPYXL_DIFFERS],
                         ids=lambda c: c.id)
def test_openpyxl_reads_what_the_judge_reads(case, books):
    want = expected(case)
    book = openpyxl.load_workbook(books(case))
    assert book.sheetnames == [name for name, _ in want.sheets]
    assert [(n, d.attr_text) for n, d in book.defined_names.items()] == want.names
    for name, cells in want.cells.items():
        seen = {(c.row, c.column): (c.value, c.number_format) for row in book[name].iter_rows() for c in row
                if c.value is not None}
        shown = {k: (serial_date(v[1]) if want.formats[v[2]][1] else item(v), want.formats[v[2]][0])
                 for k, v in cells.items()}
        assert same(seen, shown), name


# ------------------------------------------------------------------ damage

FAULT = re.compile(r"(?:(\S+) is )?(broken|cut) at byte (\d+) \(([^)]*)\)")


@pytest.mark.parametrize("name, area, moved_formula", [
    ("a cell inside an element of another namespace in a row", "A3:B3", None),
    ("values inside an element of another namespace before the cell's own", "E2", "A12*2"),
])
def test_a_move_takes_only_the_cells_own_children(name, area, moved_formula, tmp_path):
    # A move takes the row's own cells and each cell's own formula: a cell or
    # formula inside an element of another namespace is none to any reader,
    # and stays as it stands.
    case = BY_ID[f"{SHEET} | {name}"]
    source = write_zip(tmp_path / "source.xlsx", case.parts)
    wb = movir.edit_excel(str(source))
    wb["Data"].move_range(area, rows=10, translate=True)
    out = tmp_path / "moved.xlsx"
    wb.save(str(out))
    left, top, right, bottom = ooxml_area(area)
    # A formula's cached value is gone once an edit changed the sheet.
    want = {((r + 10, c) if top <= r <= bottom and left <= c <= right else (r, c)): (f, None if f else v, s)
            for (r, c), (f, v, s) in expected(case).cells["Data"].items()}
    if moved_formula:
        want[(bottom + 10, right)] = (moved_formula, None, want[(bottom + 10, right)][2])
    assert judge(saved_parts(out)).cells["Data"] == want
    # The foreign element is kept with what it holds.
    sheet = saved_parts(out)[SHEET].decode()
    assert sheet.count('xmlns:q="urn:other"') == case.parts[SHEET].count('xmlns:q="urn:other"')


def ooxml_area(area):
    first, _, last = area.partition(":")
    (r1, c1), (r2, c2) = split_ref(first), split_ref(last or first)
    return c1, r1, c2, r2


def fault(case, message, part=SHEET):
    """(how, byte, cause) of a consumer's refusal: broken where the damage
    begins (up to where the XML parser stops), or cut at the part's end."""
    found = FAULT.search(message)
    assert found, message
    assert found[1] in (None, part), message
    how, at, cause = found[2], int(found[3]), found[4]
    text = case.parts[part]
    if how == "cut":
        assert at == len(text if isinstance(text, bytes) else text.encode()), message
    else:
        assert case.damage_at <= at <= max(xml_fault_offset(text), case.damage_at + 8), message
    return how, at, cause


def refused(call):
    with pytest.raises(movir.MovirError) as caught:
        call()
    return str(caught.value)


def edit_refused(path, tmp):
    wb = movir.edit_excel(path)
    wb["Data"].set_cell(1, 9, 1)
    message = refused(lambda: wb.save(str(tmp / "edited.xlsx")))
    assert not (tmp / "edited.xlsx").exists()
    return message


def validation_fault(path, part=SHEET):
    found = [f["message"] for f in movir.validate_excel(path)["findings"]
             if f["code"] == "xml_not_wellformed" and f["part"] == part]
    assert found, movir.validate_excel(path)["findings"]
    return found[0]


def item_refused(path):
    with pytest.raises(ValueError) as caught:
        movir.edit_excel(path)["Data"]["B3"]
    return str(caught.value)


REFUSALS = {
    "read_excel_turbo": lambda path, plain, tmp: refused(lambda: movir.read_excel_turbo(path).load_sheet(0)),
    "read_excel": lambda path, plain, tmp: refused(lambda: movir.read_excel(path).load_sheet(0).to_arrow()),
    "item reads": lambda path, plain, tmp: item_refused(path),
    "edit round trip": lambda path, plain, tmp: edit_refused(path, tmp),
    "diff": lambda path, plain, tmp: refused(lambda: movir.diff_workbooks(plain, path)),
    "validate": lambda path, plain, tmp: validation_fault(path),
    "dependency_query": lambda path, plain, tmp: refused(lambda: movir.dependency_query(path, [(1, 2, 4)],
                                                                                        "precedents")),
}

THREADS = (1, 2, 8)

CHILD = """
import json, sys, movir
out = []
for path in sys.argv[1:]:
    seen = {}
    for name, read in (("turbo", lambda p: movir.read_excel_turbo(p).load_sheet(0).to_arrow()),
                       ("read_excel", lambda p: movir.read_excel(p).load_sheet(0).to_arrow())):
        try:
            read(path)
            seen[name] = None
        except Exception as e:
            seen[name] = str(e)
    out.append(seen)
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def reads_on_threads(books):
    """{threads: {case id: {reader: message}}}, each count in a process of its own."""
    paths = [books(c) for c in BROKEN]
    out = {}
    for n in THREADS:
        env = dict(os.environ, MOVIR_THREADS=str(n))
        done = subprocess.run([sys.executable, "-c", CHILD, *paths], env=env, capture_output=True, text=True,
                              timeout=120, check=True)
        out[n] = dict(zip((c.id for c in BROKEN), json.loads(done.stdout.splitlines()[-1])))
    return out


@pytest.mark.parametrize("case, consumer", table(BROKEN, REFUSALS))
def test_every_consumer_refuses_damage_at_its_byte(case, consumer, books, plain_book, tmp_path):
    fault(case, REFUSALS[consumer](books(case), plain_book, tmp_path))


def answer(message):
    """A refusal's (how, byte, cause), or what was said instead."""
    found = message and FAULT.search(message)
    return found.groups()[1:] if found else f"read on, or refused otherwise: {message}"


@pytest.mark.parametrize("case", BROKEN, ids=lambda c: c.id)
def test_every_consumer_gives_one_byte_and_cause(case, books, plain_book, tmp_path):
    path = books(case)
    seen = {}
    for consumer, call in REFUSALS.items():
        try:
            seen[consumer] = answer(call(path, plain_book, tmp_path))
        except (AssertionError, pytest.fail.Exception) as e:
            seen[consumer] = answer(str(e))
    assert len(set(seen.values())) == 1, seen


READ_CHILD = """
import json, sys, movir
out = []
for path in sys.argv[1:]:
    out.append({"turbo": movir.read_excel_turbo(path).load_sheet(0).to_arrow().to_pydict(),
                "read_excel": movir.read_excel(path).load_sheet(0).to_arrow().to_pydict()})
print(json.dumps(out, default=str))
"""


@pytest.fixture(scope="module")
def whole_reads_on_threads(books):
    """{threads: {case id: {reader: columns}}} of the well-formed worksheet spellings, each count in a
    process of its own."""
    cases = [c for c in WHOLE if c.part == SHEET]
    out = {}
    for n in THREADS:
        env = dict(os.environ, MOVIR_THREADS=str(n))
        done = subprocess.run([sys.executable, "-c", READ_CHILD, *(books(c) for c in cases)], env=env,
                              capture_output=True, text=True, timeout=120, check=True)
        out[n] = dict(zip((c.id for c in cases), json.loads(done.stdout.splitlines()[-1])))
    return out


@pytest.mark.parametrize("case", [c for c in WHOLE if c.part == SHEET], ids=lambda c: c.id)
def test_each_reader_reads_every_spelling_alike_on_every_core_count(case, whole_reads_on_threads):
    # Read on one thread the whole sheet is one piece; on two and eight it is
    # cut between rows, so each piece meets the spelling on its own.
    seen = [reads[case.id] for reads in whole_reads_on_threads.values()]
    assert all(s == seen[0] for s in seen), seen


@pytest.mark.parametrize("reader", ["turbo", "read_excel"])
@pytest.mark.parametrize("case", BROKEN, ids=lambda c: c.id)
def test_each_reader_answers_alike_on_every_core_count(case, reader, reads_on_threads):
    # The sheet is cut into one piece per thread, between any two rows here.
    seen = {n: answer(reads[case.id][reader]) for n, reads in reads_on_threads.items()}
    assert len(set(seen.values())) == 1, seen


# ------------------------------------------------------------------ refused although well-formed

# Well-formed text every consumer refuses, at one byte and cause: a row start
# the readers cannot tell from a row's without reading from the cell data's
# start, since they cut it into pieces at row starts (in a comment, an
# instruction, a CDATA section or an element of another namespace), and a row
# past the sheet's last. Validation reports it as unreadable_sheet, naming
# the cause (the README lists both). Each is (old, new, marker, cause): `old`
# of the plain sheet written `new`, refused where `marker` begins in it.
REFUSED_THOUGH_WELL_FORMED = {
    "a comment holding a row before the first": (
        "<sheetData>", '<sheetData><!-- <row r="1"><c r="A1"><v>9</v></c></row> -->', "<row",
        "<row> inside a comment"),
    "an element of another namespace holding a row between rows": (
        '</row><row r="3"', '</row><q:x xmlns:q="urn:o"><row r="9"><c r="A9"><v>9</v></c></row></q:x><row r="3"',
        '<row r="9"', "<row> inside <q:x>"),
    "a processing instruction holding a row between rows": (
        '</row><row r="3"', '</row><?note <row r="9"/>?><row r="3"', '<row r="9"',
        "<row> inside a processing instruction"),
    "a CDATA section holding a row in a cell's text": (
        "<t>x&lt;y</t>", '<t><![CDATA[x<row r="9">y]]></t>', "<row", "<row> inside a CDATA section"),
    "a row numbered past the sheet's last": (
        ROWS[3], re.sub(r'r="([A-Z]*)4"', r'r="\g<1>1048577"', ROWS[3]), "<row",
        "row number 1048577 exceeds the sheet limit of 1048576"),
    "a cell numbered past the sheet's last in a row within it": (
        '<c r="B4" t="s">', '<c r="B1048577" t="s">', "<c", "row number 1048577 exceeds the sheet limit of 1048576"),
}


def refused_though_well_formed(name):
    """(text, byte, cause) of a case of REFUSED_THOUGH_WELL_FORMED."""
    old, new, marker, cause = REFUSED_THOUGH_WELL_FORMED[name]
    assert PLAIN[SHEET].count(old) == 1, old
    before = PLAIN[SHEET][:PLAIN[SHEET].index(old)]
    return PLAIN[SHEET].replace(old, new, 1), len(before.encode()) + len(new[:new.index(marker)].encode()), cause


def unreadable_finding(path):
    found = [f["message"] for f in movir.validate_excel(path)["findings"]
             if f["code"] == "unreadable_sheet" and f["part"] == SHEET]
    assert found, movir.validate_excel(path)["findings"]
    return found[0]


@pytest.mark.parametrize("name", REFUSED_THOUGH_WELL_FORMED)
def test_well_formed_text_the_readers_refuse_is_refused_alike_everywhere(name, plain_book, tmp_path):
    text, at, cause = refused_though_well_formed(name)
    judge(respelled(SHEET, text))  # well-formed: the parser reads it
    path = str(write_zip(tmp_path / "refused.xlsx", respelled(SHEET, text)))
    consumers = dict(REFUSALS, validate=lambda path, plain, tmp: unreadable_finding(path))
    seen = {consumer: answer(call(path, plain_book, tmp_path)) for consumer, call in consumers.items()}
    assert set(seen.values()) == {("broken", str(at), cause)}, seen
    # Nothing past the refusal is taken for a cell, and the one finding says
    # the readers refuse the sheet, not that a parser does.
    assert [f["code"] for f in movir.validate_excel(path)["findings"] if f["part"] == SHEET] == ["unreadable_sheet"]
    for n in THREADS:
        env = dict(os.environ, MOVIR_THREADS=str(n))
        done = subprocess.run([sys.executable, "-c", CHILD, path], env=env, capture_output=True, text=True,
                              timeout=120, check=True)
        reads = json.loads(done.stdout.splitlines()[-1])[0]
        assert {answer(m) for m in reads.values()} == {("broken", str(at), cause)}, (n, reads)


def own_row_where_unprefixed_is_foreign(prefixed_sheet):
    # Row 3 stays SpreadsheetML's, written under a prefix of its own, where an
    # unprefixed name (or the prefix the rest of the sheet is written under)
    # names another namespace.
    if prefixed_sheet:
        text = EVERY[SHEET](PLAIN[SHEET]).replace("<x:worksheet ", f'<x:worksheet xmlns:y="{NS_MAIN}" ', 1)
        start = text.index('<x:row r="3"')
        end = text.index("</x:row>", start) + len("</x:row>")
        row = text[start:end].replace("<x:", "<y:").replace("</x:", "</y:").replace(
            "<y:row ", '<y:row xmlns:x="urn:o" ', 1)
        return text[:start] + row + text[end:], start, "<y:row>"
    text = PLAIN[SHEET].replace(f'<worksheet xmlns="{NS_MAIN}"', f'<worksheet xmlns="{NS_MAIN}" xmlns:x="{NS_MAIN}"', 1)
    start = text.index('<row r="3"')
    end = text.index("</row>", start) + len("</row>")
    row = re.sub(r"<(/?)(\w)", r"<\1x:\2", text[start:end]).replace("<x:row ", '<x:row xmlns="urn:o" ', 1)
    return text[:start] + row + text[end:], start, "<x:row>"


@pytest.mark.parametrize("prefixed_sheet", [False, True], ids=["plain sheet", "sheet under a prefix"])
def test_an_edit_refuses_a_sheet_element_it_cannot_write_unprefixed(prefixed_sheet, tmp_path):
    # Every reader reads the row, but the edit, which rewrites rows and cells
    # by their unprefixed names, would leave it out of the inserted row's shift.
    text, start, tag = own_row_where_unprefixed_is_foreign(prefixed_sheet)
    assert judge(respelled(SHEET, text)) == judge(PLAIN)
    path = str(write_zip(tmp_path / "default.xlsx", respelled(SHEET, text)))
    plain = str(write_zip(tmp_path / "plain.xlsx", PLAIN))
    for read in (movir.read_excel_turbo, movir.read_excel):
        assert read(path).load_sheet(0).to_arrow() == read(plain).load_sheet(0).to_arrow(), read
    assert movir.diff_workbooks(plain, path)["cells"] == []
    out = tmp_path / "edited.xlsx"
    out.write_bytes(b"kept")
    wb = movir.edit_excel(path)
    wb["Data"].insert_rows(2, 1)
    with pytest.raises(movir.ArrowError, match=re.escape(
            f"{SHEET}: at byte {len(text[:start].encode())}, {tag} is SpreadsheetML's where an unprefixed name "
            "would be another namespace's, which a save cannot keep")):
        wb.save(str(out))
    assert out.read_bytes() == b"kept"


@pytest.mark.parametrize("value_tag", ['<v xml:space="preserve">', '<v xmlns:q="urn:other" q:n="1">'])
def test_the_diff_reports_exactly_the_changed_cells_whatever_a_value_carries(value_tag, tmp_path):
    # A number changed, shared-string cells not: the value is the cell's own
    # <v>, whatever attributes it carries.
    before = PLAIN[SHEET].replace("<v>", value_tag)
    after = before.replace(f'<c r="A2" s="3">{value_tag}1.5</v>', f'<c r="A2" s="3">{value_tag}99</v>', 1)
    assert after != before
    a = str(write_zip(tmp_path / "a.xlsx", respelled(SHEET, before)))
    b = str(write_zip(tmp_path / "b.xlsx", respelled(SHEET, after)))
    got = movir.diff_workbooks(a, b)
    assert got["identical"] is False
    assert [(c["sheet"], c["cell"], c["kind"], c["before"], c["after"]) for c in got["cells"]] == [
        ("Data", "A2", "value_changed", "1.5", "99")]


def utf16_book(tmp_path):
    parts = dict(PLAIN)
    parts[SHEET] = PLAIN[SHEET].replace('encoding="UTF-8"', 'encoding="UTF-16"').encode("utf-16")
    assert judge(parts) == judge(PLAIN)
    return str(write_zip(tmp_path / "utf16.xlsx", parts))


def cause(message):
    """What a refusal says is wrong, whatever the consumer's prefix."""
    found = FAULT.search(message)
    if found:
        return found.groups()[1:]
    return message.split(SHEET, 1)[-1].split("well-formed: ", 1)[-1].split("\n")[0]


@pytest.mark.parametrize("consumer", REFUSALS)
def test_a_part_in_utf16_is_refused_naming_its_encoding(consumer, plain_book, tmp_path):
    # Python's parser reads it; no real file is written so, and every
    # consumer refuses it alike, saying why in readable text.
    path = utf16_book(tmp_path)
    message = REFUSALS[consumer](path, plain_book, tmp_path)
    assert "\x00" not in message and "UTF-16" in message, message
    causes = set()
    for call in REFUSALS.values():
        try:
            causes.add(cause(call(path, plain_book, tmp_path)))
        except (AssertionError, pytest.fail.Exception) as e:
            causes.add(f"read on: {e}")
    assert len(causes) == 1, causes


# Files that are no SpreadsheetML package: dependency_query says what they
# are, as opening them for editing does.
NOT_A_BOOK = {
    "xlsb": ({"[Content_Types].xml": "<Types/>", "xl/workbook.bin": b"\x83\x01\x00",
              "xl/worksheets/sheet1.bin": b"\x00"}, "holding xl/workbook.bin: an .xlsb workbook"),
    "ods": ({"mimetype": "application/vnd.oasis.opendocument.spreadsheet", "content.xml": "<x/>"},
            "holding content.xml: an OpenDocument spreadsheet"),
    "no workbook part": ({"[Content_Types].xml": "<Types/>", "word/document.xml": "<w:document/>"},
                         "a zip archive without a workbook part"),
}
@pytest.mark.parametrize("kind", NOT_A_BOOK)
def test_dependency_query_says_what_a_file_that_is_no_workbook_is(kind, tmp_path):
    parts, what = NOT_A_BOOK[kind]
    path = str(write_zip(tmp_path / f"{kind}.xlsx", parts, zipfile.ZIP_STORED))
    opened = refused(lambda: movir.edit_excel(path))
    assert f"\nContext:\n    0: {path}: " in opened and what in opened
    for mode in ("precedents", "roots"):
        queried = refused(lambda: movir.dependency_query(path, [(1, 0, 0)], mode))
        assert opened.split("\nContext:\n")[1] in queried


# ------------------------------------------------------------------ a real producer

def test_relationships_written_by_elementtree_are_edited_and_read_back(tmp_path):
    # A script that rewrote the package's relationships with ElementTree
    # leaves every element prefixed ns0, as the parser writes it.
    parts = dict(PLAIN)
    for name in (ROOT_RELS, WORKBOOK_RELS):
        parts[name] = ET.tostring(ET.fromstring(PLAIN[name].encode()), encoding="UTF-8", xml_declaration=True)
    assert b"<ns0:Relationship " in parts[WORKBOOK_RELS]
    source = str(write_zip(tmp_path / "producer.xlsx", parts))
    want = judge(parts)
    wb = movir.edit_excel(source)
    assert same({(1, 1): wb["R&D"]["A1"]}, {(1, 1): item(want.cells["R&D"][(1, 1)])})
    wb["Data"].set_cell(2, 1, 99)
    wb.save(str(tmp_path / "edited.xlsx"))
    data = items(want.cells["Data"])
    data[(2, 1)] = 99
    book = openpyxl.load_workbook(tmp_path / "edited.xlsx")
    assert book.sheetnames == [name for name, _ in want.sheets]
    seen = {(c.row, c.column): c.value for row in book["Data"].iter_rows() for c in row if c.value is not None}
    dates = {k for k, v in want.cells["Data"].items() if want.formats[v[2]][1]}
    assert same(seen, {k: serial_date(v) if k in dates else v for k, v in data.items()})


@pytest.mark.parametrize("cell_data", [
    '<q:sheetData xmlns:q="urn:other">{}</q:sheetData>',  # the rows in it SpreadsheetML's
    '<sheetData xmlns="urn:other">{}</sheetData>',  # the rows in it another namespace's too
])
def test_an_edit_of_a_sheet_whose_only_cell_data_is_another_namespaces_saves_a_file_every_consumer_reads(
        cell_data, tmp_path):
    # The sheet has no cell data of its own: the edit gives it one, placed
    # where no row start stands after it (every reader refuses rows after the
    # cell data), and the element of another namespace is kept.
    rows = re.search(r"<sheetData>(.*)</sheetData>", PLAIN[SHEET2])[1]
    parts = respelled(SHEET2, PLAIN[SHEET2].replace(f"<sheetData>{rows}</sheetData>", cell_data.format(rows), 1))
    assert judge(parts).cells["R&D"] == {}
    source = str(write_zip(tmp_path / "foreign.xlsx", parts))
    wb = movir.edit_excel(source)
    assert wb["R&D"]["A1"] is None
    wb["R&D"].set_cell(2, 1, 5)
    out = str(tmp_path / "edited.xlsx")
    wb.save(out)
    saved = saved_parts(out)
    assert judge(saved).cells["R&D"] == {(2, 1): (None, 5.0, 0)}
    kept = et(saved[SHEET2]).find(q("urn:other", "sheetData"))
    assert kept is not None and len(list(kept)) == 1
    assert [f["code"] for f in movir.validate_excel(out)["findings"]] == []
    assert movir.read_excel(out).load_sheet("R&D", header_row=None).to_arrow().to_pydict() == {"__UNNAMED__0": [5]}
    assert movir.read_excel_turbo(out).load_sheet("R&D").column_names == ["5"]
    assert movir.edit_excel(out)["R&D"]["A2"] == 5.0
    assert openpyxl.load_workbook(out)["R&D"]["A2"].value == 5
