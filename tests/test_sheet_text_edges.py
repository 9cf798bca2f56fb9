"""The edges of the one reading of worksheet text that the spelling tables of
test_sheet_text.py do not reach: a cell data end tag inside a section, a
character XML forbids inside a text, and parts the readers do not read
(UTF-16). Every consumer (both readers, item reads, an edit, the diff,
validation and dependency_query) gives the same answer.

Python's XML parser judges what is well-formed and reads the expected values.
"""

from __future__ import annotations

import re
import xml.etree.ElementTree as ET
import zipfile

import pytest

import movir
from movir import _movir

from conftest import NS_MAIN, package_parts, write_zip

SHEET = "xl/worksheets/sheet1.xml"
HEADER = '<row r="1"><c r="A1" t="inlineStr"><is><t>head</t></is></c></row>'
DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def worksheet(rows):
    return f'{DECLARATION}<worksheet xmlns="{NS_MAIN}"><sheetData>{rows}</sheetData></worksheet>'


def book(tmp_path, sheet, name="book.xlsx", **replaced):
    parts = package_parts({"Sheet1": "<worksheet/>"}, shared_strings=["head"])
    parts[SHEET] = sheet
    parts.update({k.replace("__", "/"): v for k, v in replaced.items()})
    return write_zip(tmp_path / name, parts)


def plain_book(tmp_path):
    return book(tmp_path, worksheet(HEADER), name="plain.xlsx")


def judged(sheet):
    """(row, col) -> value of every inline-string or numeric cell, as xml.etree reads it."""
    root = ET.fromstring(sheet)
    out = {}
    for c in root.iter(f"{{{NS_MAIN}}}c"):
        m = re.fullmatch(r"([A-Z]+)(\d+)", c.get("r"))
        key = (int(m[2]), ord(m[1]) - 64)
        if c.get("t") == "inlineStr":
            out[key] = "".join(t.text or "" for t in c.iter(f"{{{NS_MAIN}}}t"))
        else:
            out[key] = float(c.find(f"{{{NS_MAIN}}}v").text)
    return out


def consumers(path, plain):
    """What each consumer makes of the book: its values, or its error's text."""
    def run(fn):
        try:
            return fn()
        except Exception as e:  # noqa: BLE001 - the text is what is compared
            return str(e).split("\n")[0]

    def edited():
        wb = movir.edit_excel(str(path))
        wb["Sheet1"].set_cell(9, 9, 1)
        out = path.with_name("edited.xlsx")
        wb.save(str(out))
        with zipfile.ZipFile(out) as z:
            return z.read(SHEET)

    return {
        "turbo": run(lambda: _movir.read_excel_turbo(str(path)).load_sheet(0).to_arrow().to_pylist()),
        "read_excel": run(lambda: movir.read_excel(str(path)).load_sheet(0).to_arrow().to_pylist()),
        "item": run(lambda: movir.edit_excel(str(path))["Sheet1"]["A2"]),
        "edit": run(edited),
        "diff": run(lambda: movir.diff_workbooks(str(plain), str(path))["cells"]),
        "validate": run(lambda: [f["message"] for f in movir.validate_excel(str(path))["findings"]
                                 if f["code"] == "xml_not_wellformed"]),
        "dependency_query": run(lambda: movir.dependency_query(str(path), [], "roots")),
    }


@pytest.mark.parametrize("reader", ["turbo", "read_excel"])
def test_an_end_tag_inside_a_section_is_text(tmp_path, reader):
    sheet = worksheet(HEADER + '<row r="2"><c r="A2" t="inlineStr"><is><t><![CDATA[a</sheetData>b]]></t></is></c>'
                      "</row>")
    want = judged(sheet)[(2, 1)]
    assert want == "a</sheetData>b"
    path = book(tmp_path, sheet)
    seen = consumers(path, plain_book(tmp_path))
    assert seen["item"] == want
    assert b"<t>a&lt;/sheetData&gt;b</t>" in seen["edit"]
    assert seen["diff"] == [{"sheet": "Sheet1", "cell": "A2", "kind": "added", "before": None, "after": want}]
    assert seen["validate"] == []
    assert seen["dependency_query"] == []
    assert seen[reader] == [{"head": want}]


def test_a_forbidden_character_in_a_text_is_kept_reported_and_saved_escaped(tmp_path):
    sheet = worksheet(HEADER + '<row r="2"><c r="A2" t="inlineStr"><is><t>a\x16b</t></is></c></row>')
    # A parser refuses it, at the character.
    with pytest.raises(ET.ParseError):
        ET.fromstring(sheet)
    at = sheet.encode().index(b"\x16")
    path = book(tmp_path, sheet)
    seen = consumers(path, plain_book(tmp_path))
    # The readers keep it, as they keep an unknown entity in a text: nothing
    # read is lost.
    assert seen["turbo"] == [{"head": "a\x16b"}]
    assert seen["read_excel"] == [{"head": "a\x16b"}]
    assert seen["item"] == "a\x16b"
    assert seen["diff"] == [{"sheet": "Sheet1", "cell": "A2", "kind": "added", "before": None, "after": "a\x16b"}]
    assert seen["validate"] == [f"XML is not well-formed: broken at byte {at} (U+0016 is not a character)"]
    # Saved as the writer writes it: a parser reads the part, and both readers
    # give the character back.
    saved = seen["edit"]
    assert judged(saved)[(2, 1)] == "a_x0016_b"
    out = path.with_name("edited.xlsx")
    assert _movir.read_excel_turbo(str(out)).load_sheet(0).to_arrow().column("head").to_pylist()[0] == "a\x16b"
    assert movir.read_excel(str(out)).load_sheet(0).to_arrow().column("head").to_pylist()[0] == "a\x16b"
    assert movir.validate_excel(str(out))["valid"]


@pytest.mark.parametrize("encoding", ["utf-16", "utf-16-be"])
def test_a_worksheet_in_utf16_is_refused_with_one_cause(tmp_path, encoding):
    text = worksheet(HEADER + '<row r="2"><c r="A2"><v>1</v></c></row>').replace("UTF-8", "UTF-16")
    sheet = text.encode(encoding)
    # Well-formed, as a parser reads it: refused only because the readers
    # read UTF-8.
    assert judged(sheet)[(2, 1)] == 1.0
    cause = "broken at byte 0 (UTF-16 text is not read)"
    seen = consumers(book(tmp_path, sheet), plain_book(tmp_path))
    for name, said in seen.items():
        text = said[0] if isinstance(said, list) and said else said
        assert isinstance(text, str) and cause in text and "\x00" not in text, (name, said)


@pytest.mark.parametrize("part", ["xl/sharedStrings.xml", "xl/workbook.xml", "xl/styles.xml"])
def test_other_parts_in_utf16_are_refused_with_the_same_cause(tmp_path, part):
    styles = (f'{DECLARATION}<styleSheet xmlns="{NS_MAIN}"><cellXfs count="1"><xf numFmtId="0"/></cellXfs>'
              "</styleSheet>")
    parts = package_parts({"Sheet1": '<row r="1"><c r="A1" t="s"><v>0</v></c></row>'}, shared_strings=["h"],
                          styles=styles)
    parts[part] = parts[part].replace("UTF-8", "UTF-16").encode("utf-16")
    path = write_zip(tmp_path / "book.xlsx", parts)
    cause = f"{part} is broken at byte 0 (UTF-16 text is not read)"
    with pytest.raises(movir.MovirError, match=re.escape(cause)):
        _movir.read_excel_turbo(str(path)).load_sheet(0, features=["styles"])
    with pytest.raises(movir.MovirError, match=re.escape(cause)):
        movir.read_excel(str(path)).load_sheet(0)
    findings = [f for f in movir.validate_excel(str(path))["findings"] if f["code"] == "xml_not_wellformed"]
    assert [(f["part"], f["message"]) for f in findings] == [
        (part, "XML is not well-formed: broken at byte 0 (UTF-16 text is not read)")]


@pytest.mark.parametrize("part", ["xl/sharedStrings.xml", "xl/styles.xml", "xl/workbook.xml"])
def test_a_declaration_cut_short_has_one_cause_in_every_part(tmp_path, part):
    styles = f'<styleSheet xmlns="{NS_MAIN}"><cellXfs count="1"><xf numFmtId="0"/></cellXfs></styleSheet>'
    parts = package_parts({"Sheet1": '<row r="1"><c r="A1" t="s"><v>0</v></c></row>'}, shared_strings=["h"],
                          styles=styles)
    text = parts[part]
    parts[part] = "<?xm" + text[text.index("<", 1):]
    with pytest.raises(ET.ParseError) as judge:
        ET.fromstring(parts[part])
    assert judge.value.position == (1, 4)
    path = write_zip(tmp_path / "book.xlsx", parts)
    cause = f"{part} is broken at byte 4 (the XML declaration is not closed)"
    with pytest.raises(movir.MovirError, match=re.escape(cause)):
        _movir.read_excel_turbo(str(path)).load_sheet(0, features=["styles"])
    findings = [f for f in movir.validate_excel(str(path))["findings"] if f["code"] == "xml_not_wellformed"]
    assert [(f["part"], f["message"]) for f in findings] == [
        (part, "XML is not well-formed: broken at byte 4 (the XML declaration is not closed)")]
