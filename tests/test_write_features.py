"""Sheet features of the writer (merges, filters, links, conditional formats,
validations, page layout, protection, scenarios, print names), read back with
openpyxl, ElementTree and LibreOffice."""

from __future__ import annotations

import io
import re
import shutil
import subprocess
import warnings
import xml.etree.ElementTree as ET
import zipfile

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.utils.protection import hash_password  # noqa: E402

M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
# A one-pixel picture.
PNG = (
    b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90wS\xde"
    b"\x00\x00\x00\x0cIDATx\x9cc\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef"
    b"\x00\x00\x00\x00IEND\xaeB`\x82"
)


def sheet_s():
    return {
        "name": "S",
        "rows": [[r * 3 + c for c in range(3)] for r in range(10)],
        "merges": ["A12:B12"],
        "auto_filter": {"ref": "A1:C10", "columns": [{"col_id": 1, "values": ["2", "5"], "blank": True}]},
        "hyperlinks": [
            {"ref": "A1", "target": "https://example.com/"},
            {"ref": "B1", "location": "'S'!C3"},
            {"ref": "C1", "target": "f.xlsx"},
        ],
        "cf": [{"sqref": "A1:A10", "rules": [
            {"type": "cellIs", "operator": "greaterThan", "formula": "5", "dxf": {"font": {"bold": True}}},
            {"type": "color_scale", "cfvos": [{"type": "min"}, {"type": "max"}], "colors": ["FF0000", "00FF00"]},
            {"type": "dataBar", "cfvos": [{"type": "min"}, {"type": "max"}]},
            {"type": "iconSet", "cfvos": [{"type": "percent", "val": v} for v in ("0", "33", "67")]},
        ]}],
        "dv": [{"sqref": "C1:C10", "type": "list", "formula1": '"a,b"'}],
        "print_options": {"grid_lines": True},
        "page_margins": {"left": 0.7},
        "page_setup": {"orientation": "landscape", "scale": 80, "fit_to_page": True},
        "header_footer": {"header_left": "A & B", "odd_footer_right": "Page"},
        "row_breaks": [10],
        "col_breaks": [2],
        "protection": {"password": "secret"},
        "scenarios": [{"name": "Best", "cells": {"A1": "10"}}],
        "print_area": "A1:C10",
        "print_titles": "1:1",
    }


def write(sheets, **kw):
    return movir.write_excel_turbo_bytes(sheets, **kw)


def load(data):
    return openpyxl.load_workbook(io.BytesIO(data))


def parts(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist()}


def sheet_xml(data):
    return ET.fromstring(parts(data)["xl/worksheets/sheet1.xml"])


def one(extra):
    """A one-sheet workbook with a few cells and the given feature keys."""
    return write([{"name": "S", "rows": [[1, 2], [3, 4]], **extra}])


# ---------------------------------------------------------------- the whole set


def test_every_feature_reads_back_with_openpyxl():
    wb = load(write([sheet_s()]))
    ws = wb["S"]
    assert [str(r) for r in ws.merged_cells.ranges] == ["A12:B12"]
    assert ws.auto_filter.ref == "A1:C10"
    (col,) = ws.auto_filter.filterColumn
    assert (col.colId, col.filters.filter, col.filters.blank) == (1, ["2", "5"], True)

    links = {c.coordinate: c.hyperlink for c in ws[1]}
    assert links["A1"].target == "https://example.com/" and links["C1"].target == "f.xlsx"
    assert links["B1"].location == "'S'!C3" and links["B1"].id is None
    rels = ET.fromstring(parts(write([sheet_s()]))["xl/worksheets/_rels/sheet1.xml.rels"])
    assert [(r.get("Id"), r.get("Target"), r.get("TargetMode")) for r in rels] == [
        ("rId1", "https://example.com/", "External"),
        ("rId2", "f.xlsx", "External"),
    ]

    (cf,) = ws.conditional_formatting
    rules = cf.rules
    assert [(r.type, r.priority) for r in rules] == [("cellIs", 1), ("colorScale", 2), ("dataBar", 3), ("iconSet", 4)]
    assert rules[0].formula == ["5"] and rules[0].dxf.font.b is True
    assert [c.rgb for c in rules[1].colorScale.color] == ["00FF0000", "0000FF00"]
    assert [(v.type, v.val) for v in rules[3].iconSet.cfvo] == [("percent", 0), ("percent", 33), ("percent", 67)]
    (dv,) = ws.data_validations.dataValidation
    assert (str(dv.sqref), dv.type, dv.formula1, dv.allow_blank) == ("C1:C10", "list", '"a,b"', True)

    assert ws.print_options.gridLines is True
    m = ws.page_margins
    assert (m.left, m.right, m.top, m.bottom, m.header, m.footer) == (0.7, 0.75, 1.0, 1.0, 0.5, 0.5)
    assert (ws.page_setup.orientation, ws.page_setup.scale) == ("landscape", 80)
    assert ws.sheet_properties.pageSetUpPr.fitToPage is True
    assert ws.oddHeader.left.text == "A & B" and ws.oddFooter.right.text == "Page"
    assert [b.id for b in ws.row_breaks.brk] == [10] and [b.id for b in ws.col_breaks.brk] == [2]

    assert ws.protection.sheet is True
    assert len(ws.protection.password) == 4 and int(ws.protection.password, 16) == int(hash_password("secret"), 16)
    (sc,) = ws.scenarios.scenario
    assert sc.name == "Best" and [(c.r, c.val) for c in sc.inputCells] == [("A1", "10")]
    assert ws.print_area == "'S'!$A$1:$C$10" and ws.print_title_rows == "$1:$1"


def test_parts_are_well_formed_and_the_stream_writer_agrees(tmp_path):
    data = write([sheet_s()])
    for body in parts(data).values():
        ET.fromstring(body)
    path = tmp_path / "s.xlsx"
    movir.write_excel_turbo_stream(str(path), [sheet_s()])
    streamed = parts(path.read_bytes())
    for name in ("xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels", "xl/styles.xml", "xl/workbook.xml"):
        assert streamed[name] == parts(data)[name]


def test_the_reader_getters_see_what_was_given(tmp_path):
    path = tmp_path / "s.xlsx"
    path.write_bytes(write([sheet_s()]))
    sheet = movir.read_excel_turbo(str(path)).load_sheet(0, features="all")
    assert sheet.merges() == ["A12:B12"]
    assert sheet.auto_filter() == {"ref": "A1:C10", "columns": [
        {"col_id": 1, "hidden_button": False, "show_button": True, "values": ["2", "5"], "blank": True}]}
    assert [(h["ref"], h.get("target"), h.get("location")) for h in sheet.hyperlinks()] == [
        ("A1", "https://example.com/", None), ("B1", None, "'S'!C3"), ("C1", "f.xlsx", None)]
    assert sheet.protection()["sheet"] is True
    assert sheet.page_margins()["left"] == 0.7
    assert sheet.header_footer()["odd_header"] == "&LA & B"
    assert [(r["type"], r["priority"]) for r in sheet.conditional_formatting()] == [
        ("cellIs", 1), ("colorScale", 2), ("dataBar", 3), ("iconSet", 4)]
    assert [(v["sqref"], v["formula1"]) for v in sheet.data_validations()] == [("C1:C10", '"a,b"')]


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_converts_the_file(tmp_path):
    src = tmp_path / "s.xlsx"
    src.write_bytes(write([sheet_s()]))
    profile = (tmp_path / "profile").as_uri()
    for target in ("pdf", "csv"):
        subprocess.run(
            ["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", target,
             "--outdir", str(tmp_path), str(src)],
            check=True, capture_output=True, timeout=240,
        )
    assert (tmp_path / "s.pdf").stat().st_size > 0
    assert (tmp_path / "s.csv").read_text().splitlines()[:2] == ["0,1,2", "3,4,5"]


# ---------------------------------------------------------------- aliases and defaults


def test_filter_column_given_by_colid_alone_gets_the_defaults():
    ws = load(one({"auto_filter": {"ref": "A1:C2", "columns": [{"colId": 2}]}}))["S"]
    (col,) = ws.auto_filter.filterColumn
    assert (col.colId, col.hiddenButton, col.showButton, col.filters) == (2, False, True, None)


def test_auto_filter_given_as_text_has_no_columns():
    ws = load(one({"auto_filter": "B1:D10"}))["S"]
    assert ws.auto_filter.ref == "B1:D10" and ws.auto_filter.filterColumn == []


def test_priorities_restart_per_block_and_an_inline_rule_stands_alone():
    cf = [
        {"sqref": "A1:A2", "rules": [{"formula": "1"}, {"formula": "2"}, {"formula": "3", "priority": 9}]},
        {"range": "B1:B2", "rules": [{"type": "expression", "formula": "B1>1"}]},
        {"sqref": "A1:B2", "type": "cell_is", "operator": "lessThan", "formula": "5", "stop_if_true": True},
    ]
    ws = load(one({"conditional_formatting": cf}))["S"]
    got = [(str(c.sqref), r.type, r.priority, r.operator, r.formula, r.stopIfTrue)
           for c in ws.conditional_formatting for r in c.rules]
    assert sorted(got) == sorted([
        ("A1:A2", "cellIs", 1, "greaterThan", ["1"], None),
        ("A1:A2", "cellIs", 2, "greaterThan", ["2"], None),
        ("A1:A2", "cellIs", 9, "greaterThan", ["3"], None),
        ("B1:B2", "expression", 1, None, ["B1>1"], None),
        ("A1:B2", "cellIs", 1, "lessThan", ["5"], True),
    ])


def test_equal_differential_formats_share_one_entry():
    red = {"fill": {"fill_type": "solid", "fgColor": "FF0000"}}
    cf = [{"sqref": "A1", "rules": [{"formula": "1", "dxf": red}, {"formula": "2", "dxf": dict(red)},
                                    {"formula": "3", "dxf": {"font": {"italic": True}}}]}]
    wb = load(one({"cf": cf}))
    ids = [r.dxfId for c in wb["S"].conditional_formatting for r in c.rules]
    assert ids[0] == ids[1] != ids[2]
    assert len(wb._differential_styles.dxf) == 2


def test_data_bar_and_icon_set_defaults():
    cf = [{"sqref": "A1:A2", "rules": [{"type": "data_bar", "show_value": False,
                                        "cfvo": [{"type": "min"}, {"type_": "num", "value": "7"}]},
                                       {"type": "icon_set", "cfvos": [{"type": "num", "val": v} for v in "123"],
                                        "reverse": True}]}]
    bar, icons = [r for c in load(one({"cf": cf}))["S"].conditional_formatting for r in c.rules]
    assert bar.dataBar.color.rgb == "00638EC6" and bar.dataBar.showValue is False
    assert [(v.type, v.val) for v in bar.dataBar.cfvo] == [("min", None), ("num", 7)]
    assert (icons.iconSet.iconSet, icons.iconSet.reverse, icons.iconSet.showValue) == ("3TrafficLights1", True, None)
    assert [(v.type, v.val) for v in icons.iconSet.cfvo] == [("num", 1), ("num", 2), ("num", 3)]


def test_validation_defaults_aliases_and_dropped_empty_range():
    dv = [
        {"sqref": "A1", "formula": "1"},
        {"range": "B1", "type_": "whole", "operator": "between", "formula1": "1", "formula2": "9",
         "allowBlank": False, "showErrorMessage": True, "error_title": "Bad", "prompt": ""},
        {"type": "list", "formula1": '"x"'},  # no range: dropped
    ]
    data = one({"data_validations": dv})
    root = sheet_xml(data)
    assert root.find(f"{M}dataValidations").get("count") == "2"
    a, b = load(data)["S"].data_validations.dataValidation
    assert (str(a.sqref), a.formula1, a.allow_blank, a.showErrorMessage, a.type) == ("A1", "1", True, False, None)
    assert (str(b.sqref), b.type, b.operator, b.formula1, b.formula2) == ("B1", "whole", "between", "1", "9")
    assert (b.allow_blank, b.showErrorMessage, b.errorTitle, b.prompt) == (False, True, "Bad", "")


def test_page_layout_aliases_and_defaults():
    ws = load(one({
        "page_margins": {},
        "page_setup": {"paper_size": 9, "fit_to_width": 1, "fit_to_height": 0},
        "header_footer": {"odd_header_center": "Mid", "header_center": "ignored", "footer_left": "L"},
        "print_options": {"horizontal_centered": True, "headings": True},
    }))["S"]
    m = ws.page_margins
    assert (m.left, m.right, m.top, m.bottom, m.header, m.footer) == (0.75, 0.75, 1.0, 1.0, 0.5, 0.5)
    assert (ws.page_setup.paperSize, ws.page_setup.fitToWidth, ws.page_setup.fitToHeight) == (9, 1, 0)
    assert ws.oddHeader.center.text == "Mid" and ws.oddFooter.left.text == "L"
    assert (ws.print_options.horizontalCentered, ws.print_options.headings, ws.print_options.gridLines) == (
        True, True, None)


def test_scenario_cells_as_tuples_and_breaks_as_any_sequence():
    ws = load(one({"scenarios": [{"name": "Lo", "cells": [("A1", "1"), ("B2", "2", "extra")]}],
                   "row_breaks": (5, 3), "col_breaks": range(1, 3)}))["S"]
    (sc,) = ws.scenarios.scenario
    assert [(c.r, c.val) for c in sc.inputCells] == [("A1", "1"), ("B2", "2")]
    assert [b.id for b in ws.row_breaks.brk] == [5, 3] and [b.id for b in ws.col_breaks.brk] == [1, 2]


def test_texts_with_markup_characters_are_escaped():
    data = one({
        "merges": ["A1:B1"],
        "hyperlinks": [{"ref": "A2", "target": "http://h/?a=1&b=\"2\"", "display": "<x & y>"}],
        "dv": [{"sqref": "A2", "prompt": 'say "hi" & <go>', "formula1": 'A1<"&"'}],
        "cf": [{"sqref": "B2", "type": "expression", "formula": 'AND(B2<3,B2<>"&")'}],
        "scenarios": [{"name": 'a"b&c', "cells": {"A1": "<1>"}}],
        "header_footer": {"header_right": "<&>"},
    })
    ws = load(data)["S"]
    link = ws["A2"].hyperlink
    assert (link.target, link.display) == ("http://h/?a=1&b=\"2\"", "<x & y>")
    (dv,) = ws.data_validations.dataValidation
    assert (dv.prompt, dv.formula1) == ('say "hi" & <go>', 'A1<"&"')
    assert [r.formula for c in ws.conditional_formatting for r in c.rules] == [['AND(B2<3,B2<>"&")']]
    assert (ws.scenarios.scenario[0].name, ws.scenarios.scenario[0].inputCells[0].val) == ('a"b&c', "<1>")
    assert ws.oddHeader.right.text == "<&>"


# ---------------------------------------------------------------- protection


@pytest.mark.parametrize(
    "password",
    ["", "secret", "日本", "x" * 22 + "!`"],  # the last hashes below 0x1000
)
def test_password_hash_is_four_digits_equal_to_the_legacy_hash(password):
    ws = load(one({"protection": {"password": password}}))["S"]
    assert len(ws.protection.password) == 4 and ws.protection.password == ws.protection.password.upper()
    assert int(ws.protection.password, 16) == int(hash_password(password), 16)


def test_protection_forms():
    assert load(one({"protection": True}))["S"].protection.sheet is True
    assert load(one({"sheet_protection": {}}))["S"].protection.password is None
    assert sheet_xml(one({"protection": False})).find(f"{M}sheetProtection") is None
    assert sheet_xml(one({"protection": {"sheet": False, "password": "x"}})).find(f"{M}sheetProtection") is None
    # The first key decides, even when the other would protect.
    assert sheet_xml(one({"protection": None, "sheet_protection": True})).find(f"{M}sheetProtection") is None
    hashed = load(one({"protection": {"password": "ce4b", "already_hashed": True}}))["S"]
    assert hashed.protection.password.upper() == "CE4B"


@pytest.mark.parametrize("text", ["CE4", "12345", 'x" a="', "zzzz"])
def test_an_already_hashed_password_must_be_four_hex_digits(text):
    with pytest.raises(ValueError, match='^protection of sheet "S": an already hashed protection password must be 4 hexadecimal digits$'):
        one({"protection": {"password": text, "already_hashed": True}})


# ---------------------------------------------------------------- print area and titles


@pytest.mark.parametrize(
    "key, text, expected",
    [
        ("print_area", "A:D", "'S'!$A:$D"),
        ("print_area", "A1:B2,D1:E2", "'S'!$A$1:$B$2,'S'!$D$1:$E$2"),
        ("print_titles", "1:2", "'S'!$1:$2"),
    ],
)
def test_print_names_accept_range_lists(key, text, expected):
    root = ET.fromstring(parts(one({key: text}))["xl/workbook.xml"])
    names = {d.get("name"): d.text for d in root.iter(f"{M}definedName")}
    assert names["_xlnm." + key.title()] == expected


@pytest.mark.parametrize("key", ["print_area", "print_titles"])
@pytest.mark.parametrize("text", ["A1::B2", "", "not a range"])
def test_print_names_refuse_other_text(key, text):
    message = f'{key} "{text}" of sheet "S" is not a range list such as "A1:F40" or "1:2,A:A"'
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        one({key: text})


# ---------------------------------------------------------------- ranges past the sheet


@pytest.mark.parametrize(
    "extra, named",
    [
        ({"merges": ["A1:ZZZZ1"]}, 'merges "A1:ZZZZ1"'),
        ({"merges": ["B2:C3", "XFE1"]}, 'merges "XFE1"'),
        ({"merges": ["A1048577"]}, 'merges "A1048577"'),
        ({"cf": [{"sqref": "A1 B1:XFE3", "type": "expression", "formula": "1"}]},
         'conditional_formatting[0] sqref "A1 B1:XFE3"'),
        ({"dv": [{"range": "$A$1:$A$1048577", "type": "whole"}]}, 'data_validations sqref "$A$1:$A$1048577"'),
        ({"tables": [{"name": "Sales", "ref": "A1:XFE2"}]}, 'tables ref "A1:XFE2"'),
        ({"auto_filter": "A1:XFE4"}, 'auto_filter "A1:XFE4"'),
        ({"auto_filter": {"ref": "a1:xfe4"}}, 'auto_filter ref "a1:xfe4"'),
        ({"print_area": "A1:B2,C1:XFE4"}, 'print_area "A1:B2,C1:XFE4"'),
        ({"print_titles": "1:1048577"}, 'print_titles "1:1048577"'),
        ({"print_titles": "A:XFE"}, 'print_titles "A:XFE"'),
        ({"hyperlinks": [{"ref": "XFE1", "target": "https://example.com/"}]}, 'hyperlinks ref "XFE1"'),
        ({"scenarios": [{"name": "x", "cells": {"A1048577": "1"}}]}, 'scenarios cells "A1048577"'),
        ({"images": [{"data": PNG, "anchor": "XFE1"}]}, 'images anchor "XFE1"'),
        ({"charts": [{"type": "bar", "anchor": {"type": "twoCell", "from": "A1", "to": "A1048577"}}]},
         'charts anchor "A1048577"'),
    ],
)
def test_a_range_past_the_last_row_or_column_is_refused(tmp_path, extra, named):
    path = tmp_path / "bad.xlsx"
    message = f'{named} of sheet "S" reaches past column XFD or row 1048576'
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        movir.write_excel_turbo(str(path), [{"name": "S", "rows": [[1]], **extra}])
    assert not path.exists()


def test_ranges_up_to_the_last_cell_are_written():
    ws = load(one({
        "merges": ["XFC1048575:XFD1048576"],
        "hyperlinks": [{"ref": "XFD1", "target": "https://example.com/"}],
        "cf": [{"sqref": "A1048576:XFD1048576", "type": "expression", "formula": "1"}],
        "dv": [{"sqref": "XFD1:XFD1048576", "type": "whole"}],
        "print_titles": "1:1048576",
        "images": [{"data": PNG, "anchor": "XFD1048576"}],
    }))["S"]
    assert [str(r) for r in ws.merged_cells.ranges] == ["XFC1048575:XFD1048576"]
    assert ws["XFD1"].hyperlink.target == "https://example.com/"
    assert [str(r.sqref) for r in ws.conditional_formatting] == ["A1048576:XFD1048576"]
    assert [str(v.sqref) for v in ws.data_validations.dataValidation] == ["XFD1:XFD1048576"]
    assert ws.print_title_rows == "$1:$1048576" and ws._images[0].anchor._from.col == 16383


# ---------------------------------------------------------------- reference texts

# Every write function shares the conversion; each writes its file to `path`.
ROADS = {
    "file": lambda path, sheets: movir.write_excel_turbo(str(path), sheets),
    "stream": lambda path, sheets: movir.write_excel_turbo_stream(str(path), sheets),
    "bytes": lambda path, sheets: path.write_bytes(movir.write_excel_turbo_bytes(sheets)),
    "recalculate": lambda path, sheets: path.write_bytes(movir.formulas.recalculate(sheets)),
}
RANGE = 'a cell or a range of cells like "B2" or "A1:C3"'
RANGE_LIST = 'a cell or a range of cells, or a list of them separated by blanks, like "A1:A10 C1"'


@pytest.mark.parametrize(
    "extra, named, expected",
    [
        ({"merges": ["A1:B2", "hello"]}, 'merges "hello"', RANGE),
        ({"merges": ["A1:B2:C3"]}, 'merges "A1:B2:C3"', RANGE),
        ({"merges": [""]}, 'merges ""', RANGE),
        ({"dv": [{"sqref": "hello", "type": "whole"}]}, 'data_validations sqref "hello"', RANGE_LIST),
        ({"dv": [{"range": "A1,B2"}]}, 'data_validations sqref "A1,B2"', RANGE_LIST),
        ({"dv": [{"sqref": "  "}]}, 'data_validations sqref "  "', RANGE_LIST),
        ({"hyperlinks": [{"ref": "hello", "target": "https://example.com/"}]}, 'hyperlinks ref "hello"', RANGE),
        ({"hyperlinks": [{"ref_": "S!A1", "location": "S!B2"}]}, 'hyperlinks ref "S!A1"', RANGE),
        ({"formulas": {(0, 1): {"text": "A1*2", "kind": "array", "ref": "nonsense"}}}, 'formulas ref "nonsense"', RANGE),
        ({"formulas": [{"row": 0, "col": 1, "text": "A1", "kind": "array", "ref": ""}]}, 'formulas ref ""', RANGE),
        ({"auto_filter": "hello"}, 'auto_filter "hello"', RANGE),
        ({"auto_filter": {"ref": "A1 B2", "columns": [{"col_id": 0}]}}, 'auto_filter ref "A1 B2"', RANGE),
    ],
)
@pytest.mark.parametrize("road", ROADS)
def test_a_text_that_is_no_cell_or_range_is_refused(tmp_path, road, extra, named, expected):
    path = tmp_path / "bad.xlsx"
    message = f'{named} of sheet "S" is not {expected}'
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        ROADS[road](path, [{"name": "S", "rows": [[1]], **extra}])
    assert list(tmp_path.iterdir()) == []


LINK = "https://example.com/"


@pytest.mark.parametrize(
    "keys, given, head, what, form",
    [
        (lambda r: {"merges": [r]}, "A:A", "merges", "is a whole column", "A1:A1048576"),
        (lambda r: {"merges": [r]}, "$C:A", "merges", "is whole columns", "A1:C1048576"),
        (lambda r: {"dv": [{"sqref": r}]}, "1:2", "data_validations sqref", "is whole rows", "A1:XFD2"),
        (lambda r: {"dv": [{"sqref": "A1 " + r}]}, "C:C", "data_validations sqref",
         'holds a whole column "C:C"', "C1:C1048576"),
        (lambda r: {"hyperlinks": [{"ref": r, "target": LINK}]}, "5:5", "hyperlinks ref", "is a whole row", "A5:XFD5"),
        (lambda r: {"auto_filter": r}, "A:C", "auto_filter", "is whole columns", "A1:C1048576"),
    ],
)
def test_a_whole_column_or_row_is_refused_with_the_form_that_works(tmp_path, keys, given, head, what, form):
    path = tmp_path / "bad.xlsx"
    extra = keys(given)
    text = extra.get("dv", [{}])[0].get("sqref", given)
    message = f'{head} "{text}" of sheet "S" {what}: write it as "{form}"'
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        movir.write_excel_turbo(str(path), [{"name": "S", "rows": [[1]], **extra}])
    assert list(tmp_path.iterdir()) == []
    # The form the message names is taken.
    load(one(keys(form)))


@pytest.mark.parametrize("road", ROADS)
def test_references_are_written_with_their_corners_in_order(tmp_path, road):
    path = tmp_path / "ok.xlsx"
    ROADS[road](path, [{
        "name": "S",
        "rows": [[1, 2, 3], [4, 5, 6], [7, 8, 9]],
        "merges": ["B2:A1", "c3", "$C$2:$C$1"],
        "dv": [{"sqref": "b3:a3  C3 ", "type": "whole"}, {"sqref": "", "type": "list"}, {"type": "list"}],
        "hyperlinks": [{"ref": "C3:B3", "target": "https://example.com/"}],
        "formulas": {(2, 2): {"text": "A1:A1*2", "kind": "array", "ref": "$C$3"}},
        "auto_filter": "C3:A1",
    }])
    assert movir.validate_excel(str(path))["valid"]
    ws = openpyxl.load_workbook(path)["S"]
    # A merge of one cell merges nothing: readers drop it, and so does the writer.
    assert sorted(str(r) for r in ws.merged_cells.ranges) == ["A1:B2", "C1:C2"]
    # The validations without a range are dropped, as they always were.
    assert [str(v.sqref) for v in ws.data_validations.dataValidation] == ["A3:B3 C3"]
    assert ws["B3"].hyperlink.target == ws["C3"].hyperlink.target == "https://example.com/"
    assert ws["C3"].value.ref == "C3"
    assert ws.auto_filter.ref == "A1:C3"


def test_an_empty_auto_filter_text_still_filters_the_first_cell():
    for given in ("", {"ref": ""}):
        assert load(one({"auto_filter": given}))["S"].auto_filter.ref == "A1"


# ---------------------------------------------------------------- choices and sizes

DV_TYPES = "is not one of none, whole, decimal, list, date, time, textLength, custom"
SIZE = "is not a finite number, 0 or more"


@pytest.mark.parametrize(
    "extra, message",
    [
        ({"dv": [{"sqref": "A1", "type": "bogus"}]}, f'data_validations[0] type "bogus" of sheet "S" {DV_TYPES}'),
        ({"dv": [{"sqref": "A1"}, {"sqref": "A1", "type_": "textlength"}]},
         f'data_validations[1] type "textlength" of sheet "S" {DV_TYPES}'),
        ({"dv": [{"type": ""}]}, f'data_validations[0] type "" of sheet "S" {DV_TYPES}'),
        ({"col_dims": [{"min": 1, "width": -1.0}]}, 'col_dims[0] width -1.0 of sheet "S" ' + SIZE),
        ({"col_dims": [{"min": 1, "width": float("nan")}]}, 'col_dims[0] width nan of sheet "S" ' + SIZE),
        ({"row_dims": [{"row": 1, "height": float("inf")}]}, 'row_dims[0] height inf of sheet "S" ' + SIZE),
        ({"row_dims": [{"row_idx": 0, "height": -2}]}, 'row_dims[0] height -2.0 of sheet "S" ' + SIZE),
        ({"cell_styles": {(0, 0): {"font": {"sz": -3}}}}, 'cell_styles (0, 0) font sz -3.0 of sheet "S" ' + SIZE),
        ({"cell_styles": [{"row": 1, "col": 1, "style": {"font": {"size": float("-inf")}}}]},
         'cell_styles[0] style font size -inf of sheet "S" ' + SIZE),
        ({"col_dims": [{"min": 1, "style": {"font": {"size": float("nan")}}}]},
         'col_dims[0] style font size nan of sheet "S" ' + SIZE),
        # The conditional format's own place comes before the differential format's font.
        ({"cf": [{"formula": "1", "dxf": {"font": {"sz": -1}}}]}, 'font sz -1.0 of sheet "S" ' + SIZE),
        ({"rows": [[{"rich": [{"text": "a", "font": {"sz": -1.5}}]}]]}, 'rich[0] font sz -1.5 of sheet "S" ' + SIZE),
    ],
)
def test_a_choice_outside_the_list_or_a_size_no_file_can_hold_is_refused(tmp_path, extra, message):
    path = tmp_path / "bad.xlsx"
    with pytest.raises(ValueError, match=f"(^| ){re.escape(message)}$"):
        movir.write_excel_turbo(str(path), [{"name": "S", "rows": [[1]], **extra}])
    assert not path.exists()


# The fixed choices of the file format, as readers spell them (case matters).
OPERATORS = "between, notBetween, equal, notEqual, greaterThan, lessThan, greaterThanOrEqual, lessThanOrEqual"
UNDERLINES = "single, double, singleAccounting, doubleAccounting, none"
VERT_ALIGNS = "baseline, superscript, subscript"
SCHEMES = "none, major, minor"
PATTERNS = ("none, solid, mediumGray, darkGray, lightGray, darkHorizontal, darkVertical, darkDown, darkUp, darkGrid, "
            "darkTrellis, lightHorizontal, lightVertical, lightDown, lightUp, lightGrid, lightTrellis, gray125, gray0625")
BORDERS = ("none, thin, medium, dashed, dotted, thick, double, hair, mediumDashed, dashDot, mediumDashDot, dashDotDot, "
           "mediumDashDotDot, slantDashDot")
HORIZONTALS = "general, left, center, right, fill, justify, centerContinuous, distributed"
VERTICALS = "top, center, bottom, justify, distributed"
ORIENTATIONS = "default, portrait, landscape"
LEGEND = "b, tr, l, r, t"


def styled(style):
    return {"cell_styles": {(2, 1): style}}


@pytest.mark.parametrize(
    "extra, message",
    [
        ({"dv": [{"sqref": "A1", "operator": "bogus"}]},
         f'data_validations[0] operator "bogus" of sheet "S" is not one of {OPERATORS}'),
        ({"dv": [{"sqref": "A1", "operator": "between"}, {"sqref": "A2", "operator": "GreaterThan"}]},
         f'data_validations[1] operator "GreaterThan" of sheet "S" is not one of {OPERATORS}'),
        (styled({"font": {"underline": "dbl"}}),
         f'cell_styles (2, 1) font underline "dbl" of sheet "S" is not one of {UNDERLINES}'),
        (styled({"font": {"u": "Single"}}),
         f'cell_styles (2, 1) font underline "Single" of sheet "S" is not one of {UNDERLINES}'),
        (styled({"font": {"vert_align": "super"}}),
         f'cell_styles (2, 1) font vertAlign "super" of sheet "S" is not one of {VERT_ALIGNS}'),
        (styled({"font": {"scheme": "Minor"}}),
         f'cell_styles (2, 1) font scheme "Minor" of sheet "S" is not one of {SCHEMES}'),
        (styled({"font": {"family": -1}}), 'cell_styles (2, 1) font family -1 of sheet "S" is not between 0 and 14'),
        (styled({"font": {"family": 15}}), 'cell_styles (2, 1) font family 15 of sheet "S" is not between 0 and 14'),
        (styled({"font": {"color": {"theme": 1, "tint": 1.5}}}),
         'cell_styles (2, 1) font color tint 1.5 of sheet "S" is not between -1 and 1'),
        (styled({"fill": {"fgColor": {"theme": 4, "tint": -1.01}}}),
         'cell_styles (2, 1) fill fgColor tint -1.01 of sheet "S" is not between -1 and 1'),
        (styled({"fill": {"patternType": "Solid"}}),
         f'cell_styles (2, 1) fill patternType "Solid" of sheet "S" is not one of {PATTERNS}'),
        (styled({"fill": {"fill_type": "dots"}}),
         f'cell_styles (2, 1) fill patternType "dots" of sheet "S" is not one of {PATTERNS}'),
        (styled({"border": {"style": "thinn"}}),
         f'cell_styles (2, 1) border style "thinn" of sheet "S" is not one of {BORDERS}'),
        (styled({"border": {"top": "Thick"}}),
         f'cell_styles (2, 1) border top style "Thick" of sheet "S" is not one of {BORDERS}'),
        (styled({"border": {"left": {"border_style": "dashdot"}}}),
         f'cell_styles (2, 1) border left style "dashdot" of sheet "S" is not one of {BORDERS}'),
        (styled({"alignment": {"horizontal": "middle"}}),
         f'cell_styles (2, 1) alignment horizontal "middle" of sheet "S" is not one of {HORIZONTALS}'),
        (styled({"alignment": {"vertical": "middle"}}),
         f'cell_styles (2, 1) alignment vertical "middle" of sheet "S" is not one of {VERTICALS}'),
        (styled({"alignment": {"indent": -1}}), 'cell_styles (2, 1) alignment indent -1 of sheet "S" is not between 0 and 255'),
        (styled({"alignment": {"text_rotation": 181}}),
         'cell_styles (2, 1) alignment textRotation 181 of sheet "S" is not between 0 and 180, or 255'),
        (styled({"alignment": {"textRotation": -90}}),
         'cell_styles (2, 1) alignment textRotation -90 of sheet "S" is not between 0 and 180, or 255'),
        ({"cell_styles": [{"row": 1, "col": 1, "style": {"font": {"underline": "x"}}}]},
         f'cell_styles[0] style font underline "x" of sheet "S" is not one of {UNDERLINES}'),
        ({"row_dims": [{"row": 1, "style": {"alignment": {"vertical": "Top"}}}]},
         f'row_dims[0] style alignment vertical "Top" of sheet "S" is not one of {VERTICALS}'),
        ({"style_palette": [{"border": {"style": "bold"}}]},
         f'style_palette[0] border style "bold" of sheet "S" is not one of {BORDERS}'),
        ({"page_setup": {"orientation": "Landscape"}},
         f'page_setup orientation "Landscape" of sheet "S" is not one of {ORIENTATIONS}'),
        ({"charts": [{"type": "bar", "legend_pos": "bottom"}]},
         f'charts[0] legend_pos "bottom" of sheet "S" is not one of {LEGEND}'),
    ],
)
def test_a_fixed_choice_outside_the_file_format_is_refused_before_anything_is_written(tmp_path, extra, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        movir.write_excel_turbo(str(tmp_path / "bad.xlsx"), [{"name": "S", "rows": [[1]], **extra}])
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "kw, message",
    [
        ({"defined_names": [{"name": "A", "value": "1"}, {"name": "Rate", "value": "S!$A$1", "local_sheet_id": 2}]},
         "defined_names[1] local_sheet_id 2 is past the last sheet (0 to 1)"),
        ({"named_styles": [{"name": "N", "font": {"scheme": "body"}}]},
         f'named_styles[0] font scheme "body" is not one of {SCHEMES}'),
    ],
)
def test_workbook_keys_name_their_item_without_a_sheet(tmp_path, kw, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        movir.write_excel_turbo(str(tmp_path / "bad.xlsx"), [{"name": "S"}, {"name": "T"}], **kw)
    assert list(tmp_path.iterdir()) == []


def choices_sheet():
    """One cell per accepted value of each fixed choice, column by column."""
    columns = {
        "underline": UNDERLINES, "vertAlign": VERT_ALIGNS, "scheme": SCHEMES, "patternType": PATTERNS,
        "border": BORDERS, "horizontal": HORIZONTALS, "vertical": VERTICALS,
    }
    def style(kind, v):
        if kind in ("underline", "vertAlign", "scheme"):
            return {"font": {kind: v}}
        if kind == "patternType":
            return {"fill": {"patternType": v, "fgColor": "FF0000"}}
        if kind == "border":
            return {"border": {"left": v}}
        return {"alignment": {kind: v}}
    cells = {}
    for c, (kind, values) in enumerate(columns.items()):
        for r, v in enumerate(values.split(", ")):
            cells[(r, c)] = style(kind, v)
    numbers = [("indent", 0), ("indent", 255), ("textRotation", 0), ("textRotation", 180), ("textRotation", 255)]
    for r, (k, n) in enumerate(numbers):
        cells[(r, 7)] = {"alignment": {k: n}}
    for r, n in enumerate((0, 14)):
        cells[(r, 8)] = {"font": {"family": n, "color": {"theme": 1, "tint": (-1.0, 1.0)[r]}}}
    rows = [[r * 10 + c for c in range(9)] for r in range(19)]
    return {"name": "S", "rows": rows, "cell_styles": cells, "tab_color": "#00B050",
            "dv": [{"sqref": f"J{i + 1}", "type": "whole", "operator": op, "formula1": "1", "formula2": "2"}
                   for i, op in enumerate(OPERATORS.split(", "))],
            "charts": [{"type": "bar", "legend_pos": p, "series": [{"val": "S!$A$1:$A$2"}], "anchor": f"L{1 + 16 * i}"}
                       for i, p in enumerate(LEGEND.split(", "))]}


def test_each_accepted_choice_round_trips_through_openpyxl(tmp_path):
    wb = load(write([choices_sheet(), {"name": "T", "page_setup": {"orientation": "landscape"}}],
                    defined_names=[{"name": "Here", "value": "T!$A$1", "local_sheet_id": 1}]))
    ws = wb["S"]
    cell = lambda r, c: ws.cell(r + 1, c + 1)  # noqa: E731
    # openpyxl reads the word "none" as no value.
    words = lambda text: [None if w == "none" else w for w in text.split(", ")]  # noqa: E731
    assert [cell(r, 0).font.u for r in range(5)] == words(UNDERLINES)
    assert [cell(r, 1).font.vertAlign for r in range(3)] == words(VERT_ALIGNS)
    assert [cell(r, 2).font.scheme for r in range(3)] == words(SCHEMES)
    assert [cell(r, 3).fill.patternType for r in range(19)] == words(PATTERNS)
    assert [cell(r, 4).border.left.style for r in range(14)] == words(BORDERS)
    assert [cell(r, 5).alignment.horizontal for r in range(8)] == HORIZONTALS.split(", ")
    assert [cell(r, 6).alignment.vertical for r in range(5)] == VERTICALS.split(", ")
    a = [cell(r, 7).alignment for r in range(5)]
    assert [a[0].indent, a[1].indent] == [0, 255] and [x.textRotation for x in a[2:]] == [0, 180, 255]
    assert [(cell(r, 8).font.family, cell(r, 8).font.color.tint) for r in range(2)] == [(0, -1.0), (14, 1.0)]
    assert [v.operator for v in ws.data_validations.dataValidation] == OPERATORS.split(", ")
    assert [c.legend.position for c in ws._charts] == LEGEND.split(", ")
    assert ws.sheet_properties.tabColor.rgb == "0000B050"
    assert wb["T"].page_setup.orientation == "landscape"
    assert wb["T"].defined_names["Here"].attr_text == "T!$A$1"


def test_a_tab_colour_that_is_no_colour_warns_and_is_written_black():
    with pytest.warns(UserWarning, match="colour 'red' of key 'tab_color' is not one the writer reads"):
        data = one({"tab_color": "red"})
    assert load(data)["S"].sheet_properties.tabColor.rgb == "00000000"


def test_a_named_style_the_workbook_does_not_define_warns_once_and_is_written_without_it():
    sheets = [
        {"name": "S", "rows": [[{"value": 1, "style": {"named_style": "Mony"}}, {"value": 2, "style": {"style": "Mony"}}]],
         "cell_styles": {(1, 0): {"namedStyle": "Late"}, (1, 1): {"named_style": "Money"}, (2, 0): {"style": "Normal"},
                         (2, 1): {"style": "Other"}}},
        # A sheet's named styles count for every sheet, those before it too.
        {"name": "T", "named_styles": [{"name": "Late", "font": {"italic": True}}]},
    ]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        data = write(sheets, named_styles=[{"name": "Money", "num_fmt": "#,##0.00"}])
    assert [str(w.message) for w in caught] == [
        f"named style '{name}' of key '{key}' is not one the workbook defines ('Normal' or a name of named_styles) "
        "and was ignored" for name, key in (("Mony", "named_style"), ("Other", "style"))]
    ws = load(data)["S"]
    assert [[c.style for c in row] for row in ws.iter_rows(max_row=3, max_col=2)] == [
        ["Normal", "Normal"], ["Late", "Money"], ["Normal", "Normal"]]


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_converts_files_holding_every_accepted_choice(tmp_path):
    sources = {
        "choices.xlsx": write([choices_sheet()]),
        "local.xlsx": write([{"name": "S", "rows": [[1]]}, {"name": "T", "rows": [[2]],
                                                          "page_setup": {"orientation": "portrait"}}],
                            defined_names=[{"name": "Here", "value": "T!$A$1", "local_sheet_id": 1}]),
    }
    for name, data in sources.items():
        (tmp_path / name).write_bytes(data)
    profile = (tmp_path / "profile").as_uri()
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", "csv",
                    "--outdir", str(tmp_path / "out"), *(str(tmp_path / n) for n in sources)],
                   check=True, capture_output=True, timeout=240)
    assert (tmp_path / "out" / "choices.csv").read_text().splitlines()[0] == "0,1,2,3,4,5,6,7,8"
    assert (tmp_path / "out" / "local.csv").read_text().splitlines() == ["1"]


def test_every_validation_type_and_sizes_down_to_zero_are_written():
    types = ["none", "whole", "decimal", "list", "date", "time", "textLength", "custom"]
    ws = load(one({
        "dv": [{"sqref": f"A{i + 1}", "type": t, "formula1": "1"} for i, t in enumerate(types)],
        "col_dims": [{"min": 1, "width": 0}, {"min": 2, "width": 12.5}],
        "row_dims": [{"row": 1, "height": 0.0}],
        "cell_styles": {(0, 0): {"font": {"sz": 0}}, (0, 1): {"font": {"size": 9.5}}},
    }))["S"]
    # openpyxl reads the type "none" as no type.
    assert [v.type for v in ws.data_validations.dataValidation] == [None, *types[1:]]
    assert (ws.column_dimensions["A"].width, ws.column_dimensions["B"].width) == (0, 12.5)
    assert ws.row_dimensions[1].height == 0
    assert (ws["A1"].font.sz, ws["B1"].font.sz) == (0, 9.5)


# ---------------------------------------------------------------- empty containers


def test_elements_that_would_be_empty_are_left_out():
    data = one({
        "hyperlinks": [{"ref": "A1"}],
        "cf": [{"sqref": "A1", "rules": []}],
        "scenarios": [{"name": "Empty"}, {"name": "Text", "cells": "A1"}],
        "header_footer": {},
        "page_setup": {"fit_to_page": True},
        "print_options": {"grid_lines": False},
    })
    root = sheet_xml(data)
    for tag in ("hyperlinks", "conditionalFormatting", "scenarios", "headerFooter", "pageSetup", "printOptions"):
        assert root.find(M + tag) is None, tag
    assert root.find(f"{M}sheetPr/{M}pageSetUpPr").get("fitToPage") == "1"
    assert "xl/worksheets/_rels/sheet1.xml.rels" not in parts(data)
    load(data)


def test_a_location_link_needs_no_relationship():
    data = one({"hyperlinks": [{"ref_": "A1", "location": "S!B2", "display": ""}]})
    assert "xl/worksheets/_rels/sheet1.xml.rels" not in parts(data)
    (link,) = sheet_xml(data).find(f"{M}hyperlinks")
    assert (link.get("location"), link.get("display"), link.get(f"{R}id")) == ("S!B2", "", None)


# ---------------------------------------------------------------- bad input


@pytest.mark.parametrize(
    "extra, error, message",
    [
        ({"auto_filter": 5}, ValueError, "auto_filter must be a ref string or a dict"),
        ({"auto_filter": {"columns": []}}, ValueError, "auto_filter dict needs a 'ref'"),
        ({"auto_filter": {"ref": "A1:B2", "columns": ({"col_id": 0},)}}, ValueError,
         "auto_filter 'columns' must be a list of dicts"),
        ({"auto_filter": {"ref": "A1:B2", "columns": [1]}}, ValueError, "each auto_filter column must be a dict"),
        ({"auto_filter": {"ref": "A1:B2", "columns": [{}]}}, ValueError, "auto_filter column needs 'col_id'"),
        ({"auto_filter": {"ref": "A1:B2", "columns": [{"col_id": None}]}}, TypeError, "col_id"),
        ({"merges": "A1:B2"}, TypeError, "merges"),
        ({"row_breaks": "10"}, TypeError, "row_breaks"),
        ({"col_breaks": [-1]}, OverflowError, "col_breaks"),
        ({"hyperlinks": ({"ref": "A1"},)}, ValueError, "hyperlinks must be a list of dicts"),
        ({"hyperlinks": ["A1"]}, ValueError, "each hyperlink must be a dict"),
        ({"hyperlinks": [{"target": "x"}]}, ValueError, "hyperlink requires ref"),
        ({"hyperlinks": [{"ref": None}]}, TypeError, "ref"),
        ({"protection": 1}, ValueError, "protection must be bool or dict"),
        ({"scenarios": {}}, ValueError, "scenarios must be a list"),
        ({"scenarios": ["x"]}, ValueError, "scenario must be a dict"),
        ({"scenarios": [{"cells": {"A1": "1"}}]}, ValueError, "scenario requires name"),
        ({"scenarios": [{"name": "x", "cells": [["A1", "1"]]}]}, ValueError,
         r"scenario cells list items must be \(ref, val\)"),
        ({"scenarios": [{"name": "x", "cells": {"A1": 10}}]}, TypeError, "val"),
        ({"print_options": []}, ValueError, "print_options must be a dict"),
        ({"page_margins": 1}, ValueError, "page_margins must be a dict"),
        ({"page_margins": {"top": None}}, TypeError, "top"),
        ({"page_margins": {"top": float("nan")}}, ValueError, 'page_margins top nan of sheet "S" is not a finite number'),
        ({"page_margins": {"left": -float("inf")}}, ValueError, 'page_margins left -inf of sheet "S" is not a finite number'),
        ({"page_setup": "x"}, ValueError, "page_setup must be a dict"),
        ({"page_setup": {"paper_size": 9.0}}, TypeError, "paper_size"),
        ({"header_footer": "x"}, ValueError, "header_footer must be a dict"),
        ({"header_footer": {"odd_header_left": None, "header_left": "x"}}, TypeError, "odd_header_left"),
        ({"cf": {}}, ValueError, "conditional_formatting must be a list"),
        ({"cf": ["A1"]}, ValueError, r"CF item must be dict\{sqref, rules\}"),
        ({"cf": [{"sqref": "A1", "range": 5}]}, TypeError, "range"),
        ({"cf": [{"sqref": "A1", "rules": {}}]}, TypeError, "rules"),
        ({"cf": [{"sqref": "A1", "rules": ["x"]}]}, ValueError, "cf rule must be a dict"),
        ({"cf": [{"sqref": "A1", "type": "between"}]}, ValueError, "unknown CF rule type between"),
        ({"cf": [{"type": "iconSet", "cfvos": ["min"]}]}, ValueError, r"cfvo must be dict\{type, val\?\}"),
        ({"cf": [{"type": "iconSet", "cfvos": [{"val": 5}]}]}, TypeError, "val"),
        ({"cf": [{"type": "dataBar", "showValue": True, "show_value": "no"}]}, TypeError, "show_value"),
        ({"cf": [{"type": "colorScale", "colors": [5]}]}, ValueError, "color must be hex str"),
        ({"cf": [{"formula": "1", "dxf": 5}]}, ValueError, "dxf must be a dict"),
        ({"dv": ({"sqref": "A1"},)}, ValueError, "data_validations must be a list"),
        ({"dv": ["A1"]}, ValueError, "DV item must be a dict"),
        ({"dv": [{"sqref": "A1", "type": "list", "type_": 5}]}, TypeError, "type_"),
        ({"dv": [{"sqref": "A1", "error_title": None}]}, TypeError, "error_title"),
    ],
)
def test_bad_input_is_refused_and_nothing_is_written(tmp_path, extra, error, message):
    path = tmp_path / "bad.xlsx"
    with pytest.raises(error, match=message):
        movir.write_excel_turbo(str(path), [{"name": "S", "rows": [[1]], **extra}])
    assert not path.exists()


@pytest.mark.parametrize(
    "extra, error, message",
    [
        ({"dv": [{"sqref": "A1"}, {"sqref": 5}]}, TypeError,
         """data_validations[1] sqref of sheet "S": expected str, got 'int'"""),
        ({"hyperlinks": [{"ref": "A1", "target": "x"}, {"target": "x"}]}, ValueError,
         'hyperlinks[1] of sheet "S": hyperlink requires ref'),
        ({"col_breaks": [3, -1]}, OverflowError, 'col_breaks[1] -1 of sheet "S" is not between 0 and 4294967295'),
        ({"charts": [{"type": "bar", "style": 300}]}, ValueError, 'charts[0] style 300 of sheet "S" is not between 1 and 48'),
        ({"page_setup": {"paper_size": 9.0}}, TypeError,
         """page_setup paper_size of sheet "S": expected int, got 'float'"""),
        ({"merges": "A1:B2"}, TypeError, """merges of sheet "S": expected a sequence, got 'str'"""),
        ({"row_dims": [{"row": 1}, {"row": None}]}, TypeError,
         """row_dims[1] row of sheet "S": expected int, got 'NoneType'"""),
        ({"page_setup": "x"}, ValueError, 'page_setup of sheet "S": page_setup must be a dict'),
        ({"rows": ({},)}, ValueError, 'sheet "S": rows must be a list of row sequences'),
    ],
)
def test_a_refusal_names_the_sheet_and_the_item(tmp_path, extra, error, message):
    with pytest.raises(error, match=f"^{re.escape(message)}$"):
        movir.write_excel_turbo(str(tmp_path / "bad.xlsx"), [{"name": "S", "rows": [[1]], **extra}])
    assert list(tmp_path.iterdir()) == []


def test_a_negative_local_sheet_id_names_the_item_and_the_range(tmp_path):
    with pytest.raises(OverflowError, match=r"^defined_names\[0\] local_sheet_id -1 is not between 0 and 4294967295$"):
        movir.write_excel_turbo(str(tmp_path / "bad.xlsx"), [{"name": "S"}],
                                defined_names=[{"name": "R", "value": "1", "local_sheet_id": -1}])
    assert list(tmp_path.iterdir()) == []


def test_a_drawing_takes_the_id_after_the_external_links():
    data = one({"hyperlinks": [{"ref": "A1", "target": "http://a/"}, {"ref": "A2", "location": "S!A1"},
                               {"ref": "A3", "target": "http://b/"}],
                "images": [{"data": PNG}]})
    rels = ET.fromstring(parts(data)["xl/worksheets/_rels/sheet1.xml.rels"])
    assert [(r.get("Id"), r.get("Target")) for r in rels] == [
        ("rId1", "http://a/"), ("rId2", "http://b/"), ("rId3", "/xl/drawings/drawing1.xml")]
    assert sheet_xml(data).find(f"{M}drawing").get(f"{R}id") == "rId3"
    ws = load(data)["S"]
    assert [ws[c].hyperlink.target for c in ("A1", "A3")] == ["http://a/", "http://b/"] and len(ws._images) == 1
