"""Reader fidelity on texts as real files store them: the package's _xHHHH_
escapes, line ends, value elements with attributes, prefixed SpreadsheetML
and errors that say what a file is. Expected values come from the texts
written, openpyxl's reading, or the unprefixed original."""

from __future__ import annotations

import io
import re
import zipfile

import pytest

import movir
from conftest import write_zip

openpyxl = pytest.importorskip("openpyxl")

TEXTS = ["ctrl\x01x", "a\rb", "cr\r\nlf", "_x0041_", "_x005F_", "x_x00", "é€😀", "tab\tand\nlf", "&<>\"'"]


def sheet_values(path, **kw):
    sheet = movir.read_excel_turbo(str(path)).load_sheet(0, **kw)
    return sheet, sheet.column_names, sheet.to_arrow().to_pydict()


@pytest.mark.parametrize("mode", ["inline", "sst"])
def test_written_texts_read_back_unchanged(tmp_path, mode):
    path = tmp_path / "t.xlsx"
    movir.write_excel_turbo(str(path), [{"name": "S", "rows": [TEXTS, TEXTS]}], string_mode=mode)
    _, names, values = sheet_values(path)
    assert names == TEXTS
    assert [values[n][0] for n in names] == TEXTS


def rewrite_parts(path, edit):
    """A copy of the package with edit(name, bytes) applied to every part."""
    with zipfile.ZipFile(path) as z:
        parts = {i.filename: z.read(i) for i in z.infolist()}
    out = path.with_name("rewritten-" + path.name)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, edit(name, data))
    return out


def test_xlsxwriter_escapes_read_back(make_xlsxwriter):
    texts = [t for t in TEXTS if t != "a\rb" and t != "cr\r\nlf"]  # xlsxwriter keeps CR literal

    def build(wb):
        ws = wb.add_worksheet("S")
        ws.write_row(0, 0, texts)
        ws.write_row(1, 0, texts)
        ws.write_comment("A2", "note\x01 _x0041_")
        ws.add_table("A4:B5", {"columns": [{"header": "Handle\nBars"}, {"header": "Plain"}]})

    path = make_xlsxwriter(build, strings_to_numbers=False)
    sheet, names, values = sheet_values(path, features=["comments", "tables"])
    assert names == texts and [values[n][0] for n in names] == texts
    assert sheet.comments().to_pydict()["text"] == ["note\x01 _x0041_"]
    assert [c["name"] for c in sheet.tables()[0]["columns"]] == ["Handle\nBars", "Plain"]
    # Excel escapes the line feed of a column name as _x000a_.
    excel_like = rewrite_parts(path, lambda n, d: d.replace(b"Handle&#xA;Bars", b"Handle_x000a_Bars"))
    sheet, _, _ = sheet_values(excel_like, features=["tables"])
    assert [c["name"] for c in sheet.tables()[0]["columns"]] == ["Handle\nBars", "Plain"]


def test_line_ends_are_normalised_and_encoded_cr_kept(make_package):
    rows = (
        '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
        '<row r="2"><c r="A2" t="inlineStr"><is><t>x\r\ny</t></is></c>'
        '<c r="B2" t="inlineStr"><is><t>p&#13;q_x000D_r</t></is></c></row>'
    )
    path = make_package({"S": rows}, shared_strings=["a\r\nb", "c\rd"])
    _, names, values = sheet_values(path)
    assert names == ["a\nb", "c\nd"]
    assert [values[n][0] for n in names] == ["x\ny", "p\rq\rr"]
    wb = openpyxl.load_workbook(path)
    assert [c.value for c in wb["S"][1]] == ["a\nb", "c\nd"]
    assert wb["S"]["A2"].value == "x\ny"


def test_value_elements_with_attributes_are_read(make_package):
    rows = (
        '<row r="1"><c r="A1" t="str"><v>h</v></c><c r="B1" t="str"><v>k</v></c></row>'
        '<row r="2"><c r="A2"><v xml:space="preserve">12.5</v></c>'
        '<c r="B2" t="str"><f>"x"</f><v xml:space="preserve"> x </v></c></row>'
        '<row r="3"><c r="A3"><v/></c><c r="B3" t="inlineStr"><is><t xml:space="preserve"> y</t></is></c></row>'
    )
    _, _, values = sheet_values(make_package({"S": rows}))
    assert values == {"h": [12.5, None], "k": [" x ", " y"]}


MAIN_NS = b'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'


def with_prefix(name, data):
    """The part with every SpreadsheetML element written as x:name."""
    if not name.endswith(".xml") or MAIN_NS not in data[:2000]:
        return data
    data = data.replace(MAIN_NS, MAIN_NS.replace(b"xmlns=", b"xmlns:x="), 1)
    return re.sub(rb"<(/?)([A-Za-z_][\w.-]*)(?=[\s/>])", rb"<\1x:\2", data)


def test_prefixed_spreadsheetml_reads_as_the_original(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet("S")
        bold = wb.add_format({"bold": True, "num_format": "0.00"})
        ws.write_row(0, 0, ["name", "value", "sum"], bold)
        for r in range(1, 6):
            ws.write_row(r, 0, [f"n{r}", r * 1.5])
            ws.write_formula(r, 2, f"=B{r + 1}*2", None, r * 3.0)
        ws.merge_range("A8:C8", "merged")
        ws.write_comment("A2", "a note")

    path = make_xlsxwriter(build, strings_to_numbers=False)
    prefixed = rewrite_parts(path, with_prefix)
    with zipfile.ZipFile(prefixed) as z:
        assert b"<x:row" in z.read("xl/worksheets/sheet1.xml")
    features = ["styles", "formulas", "merges", "comments"]
    got, want = (movir.read_excel_turbo(str(p)).load_sheet(0, features=features) for p in (prefixed, path))
    assert got.to_arrow().equals(want.to_arrow())
    assert got.formulas().to_pylist() == want.formulas().to_pylist() != []
    assert got.style_table() == want.style_table()
    assert got.merges() == want.merges() != []
    assert got.comments().to_pylist() == want.comments().to_pylist() != []


def test_a_sheet_part_with_an_unknown_root_is_an_error(make_package):
    path = make_package({"S": '<?xml version="1.0"?><x:sheet xmlns:x="urn:other"><x:sheetData/></x:sheet>'})
    with pytest.raises(movir.MovirError, match=r"xl/worksheets/sheet1.xml has root element <sheet> where <worksheet> was expected"):
        movir.read_excel_turbo(str(path)).load_sheet(0)


@pytest.mark.parametrize(
    "kind, first_line, context",
    [
        ("text", "format error: EOCD signature not found", "not a zip archive"),
        ("truncated", "format error: EOCD signature not found", "a zip archive cut short"),
        ("xls", "format error: EOCD signature not found", "an OLE compound file (a legacy .xls workbook"),
        ("xlsb", "missing part: xl/workbook.xml", "holding xl/workbook.bin: an .xlsb workbook"),
        ("ods", "missing part: xl/workbook.xml", "holding content.xml: an OpenDocument spreadsheet"),
        ("missing", "io error:", "the file could not be read"),
    ],
)
def test_refused_files_say_what_they_are(tmp_path, make_xlsxwriter, kind, first_line, context):
    from cfb_builder import build_cfb

    path = tmp_path / f"{kind}.xlsx"
    if kind == "text":
        path.write_text("id,name\n" + "1,a text file renamed .xlsx\n" * 20)
    elif kind == "truncated":
        good = make_xlsxwriter(lambda wb: wb.add_worksheet().write(0, 0, 1))
        path.write_bytes(good.read_bytes()[:300])
    elif kind == "xls":
        path.write_bytes(build_cfb([("Workbook", b"\x09\x08" + b"\x00" * 200)]))
    elif kind == "xlsb":
        write_zip(path, {"[Content_Types].xml": "<Types/>", "xl/workbook.bin": b"\x83\x01\x00"}, zipfile.ZIP_STORED)
    elif kind == "ods":
        write_zip(path, {"mimetype": "application/vnd.oasis.opendocument.spreadsheet", "content.xml": "<x/>"}, zipfile.ZIP_STORED)
    with pytest.raises(movir.MovirError) as info:
        movir.read_excel_turbo(str(path))
    text = str(info.value)
    assert text.startswith("movir error: " + first_line)
    assert f"\nContext:\n    0: {path}: " in text and context in text


def test_nul_characters_are_removed_from_column_names(make_package):
    # A header text holding NUL (written _x0000_) names its column without
    # it, in an inline string and a shared string alike; a name of NUL alone
    # is empty. Arrow field names cannot carry NUL.
    rows = (
        '<row r="1"><c r="A1" t="inlineStr"><is><t>a_x0000_b</t></is></c><c r="B1" t="s"><v>0</v></c>'
        '<c r="C1" t="inlineStr"><is><t>_x0000_</t></is></c></row>'
        '<row r="2"><c r="A2"><v>1</v></c><c r="B2"><v>2</v></c><c r="C2"><v>3</v></c></row>'
    )
    path = make_package({"S": rows}, shared_strings=["_x0000_c_x0000_d"])
    sheet, names, values = sheet_values(path)
    assert names == ["ab", "cd", ""]
    assert sheet.to_arrow().schema.names == names
    assert values == {"ab": [1.0], "cd": [2.0], "": [3.0]}
    assert movir.read_excel(str(path)).load_sheet(0, eager=True).column_names == ["ab", "cd", ""]
