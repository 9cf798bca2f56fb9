"""The feature getters of a loaded turbo sheet, checked against openpyxl's
reading of the same workbooks (written at test time by xlsxwriter or
openpyxl, or zipped by hand for what neither writes).

Row numbers of the batches are data-row indices: sheet row 2 is row 0.
"""

from __future__ import annotations

import random
import re
import struct
import subprocess
import sys
import threading
import xml.etree.ElementTree as ET
import zipfile
import zlib

import pytest

pa = pytest.importorskip("pyarrow")
openpyxl = pytest.importorskip("openpyxl")

from movir import _movir  # noqa: E402

NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"


def load(path, features, sheet=0):
    return _movir.read_excel_turbo(str(path)).load_sheet(sheet, features=features)


def add_rels(parts, rels_name, rels):
    """Adds relationships (id, type, target) to a rels part of `parts`."""
    body = "".join(f'<Relationship Id="{i}" Type="{t}" Target="{g}"/>' for i, t, g in rels)
    old = parts.get(rels_name)
    if old is None:
        parts[rels_name] = f'<?xml version="1.0"?><Relationships xmlns="{PKG_REL}">{body}</Relationships>'
    else:
        parts[rels_name] = old.replace("</Relationships>", body + "</Relationships>")


def sheet_xml(inner, before="", after=""):
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{NS_MAIN}" '
        f'xmlns:r="{REL[:-1]}">{before}<sheetData>{inner}</sheetData>{after}</worksheet>'
    )


# ---------------------------------------------------------------- formulas


def formula_expectations(path):
    """(row, col, text, ref) of every formula cell as openpyxl reads it."""
    ws = openpyxl.load_workbook(path).worksheets[0]
    out = []
    for row in ws.iter_rows():
        for c in row:
            if c.data_type != "f":
                continue
            v = c.value
            text, ref = (v.text, v.ref) if hasattr(v, "ref") else (v, None)
            out.append((c.row - 2, c.column - 1, text[1:], ref))
    return sorted(out)


@pytest.fixture
def formula_book(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet("Data")
        ws.write_row(0, 0, ["a", "b", "c", "d"])
        for r in range(1, 6):
            ws.write(r, 0, r)
        ws.write_formula("B2", "=A2*2")
        ws.write_formula("B3", '=IF(A3>1,"big","small")')
        ws.write_array_formula("C2:C5", "{=A2:A5*2}")
        ws.write_array_formula("D2:D2", "{=SUM(A2:A4)}")

    return make_xlsxwriter(build)


FORMULAS_SCHEMA = pa.schema(
    [
        pa.field("row", pa.uint32(), nullable=False),
        pa.field("col", pa.uint32(), nullable=False),
        pa.field("kind", pa.dictionary(pa.int32(), pa.string()), nullable=False),
        pa.field("text", pa.string(), nullable=False),
        pa.field("ref", pa.string(), nullable=True),
    ]
)


def test_formulas_match_openpyxl_with_array_refs(formula_book):
    batch = load(formula_book, ["formulas"]).formulas()
    assert batch.schema == FORMULAS_SCHEMA
    got = sorted((r["row"], r["col"], r["text"], r["ref"]) for r in batch.to_pylist())
    assert got == formula_expectations(formula_book)
    by_cell = {(r["row"], r["col"]): r for r in batch.to_pylist()}
    assert [by_cell[c]["kind"] for c in [(0, 1), (0, 2), (0, 3)]] == ["plain", "array", "array"]
    assert (by_cell[(0, 2)]["ref"], by_cell[(0, 3)]["ref"]) == ("C2:C5", "D2")


def test_shared_formula_children_translate_like_openpyxl(make_package):
    rows = (
        '<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="B1" t="inlineStr"><is><t>b</t></is></c></row>'
        '<row r="2"><c r="A2"><v>1</v></c><c r="B2"><f t="shared" ref="B2:B4" si="0">A2*2+$A$1</f><v>2</v></c></row>'
        '<row r="3"><c r="A3"><v>2</v></c><c r="B3"><f t="shared" si="0"/><v>4</v></c></row>'
        '<row r="4"><c r="A4"><v>3</v></c><c r="B4"><f t="shared" si="0"/><v>6</v></c></row>'
    )
    path = make_package({"S": rows})
    batch = load(path, ["formulas"]).formulas()
    got = sorted((r["row"], r["col"], r["text"], r["ref"]) for r in batch.to_pylist())
    assert got == formula_expectations(path)
    assert got[1] == (1, 1, "A3*2+$A$1", None)
    assert set(batch.column("kind").to_pylist()) == {"shared"}


def test_formulas_are_built_once_and_shared_by_every_caller(formula_book):
    sheet = load(formula_book, ["formulas"])
    barrier = threading.Barrier(8)
    results = [None] * 8

    def first_call(i):
        barrier.wait()
        results[i] = sheet.formulas()

    threads = [threading.Thread(target=first_call, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(b.equals(results[0]) for b in results)
    # Later calls hand out the cached buffers rather than building new ones.
    again, once_more = sheet.formulas(), sheet.formulas()
    assert again.equals(results[0])
    assert again.column("text").buffers()[2].address == once_more.column("text").buffers()[2].address


def test_formulas_of_a_sheet_without_any(make_xlsxwriter):
    path = make_xlsxwriter(lambda wb: wb.add_worksheet().write_row(0, 0, ["a", 1]))
    batch = load(path, ["formulas"]).formulas()
    assert batch.schema == FORMULAS_SCHEMA and batch.num_rows == 0


# ---------------------------------------------------------------- cell errors and comments


@pytest.fixture
def error_book(make_openpyxl):
    def build(wb):
        ws = wb.active
        ws.append(["h1", "h2", "h3"])
        ws["A2"] = "#N/A"
        ws["C3"] = "#DIV/0!"
        ws["B4"] = 7

    return make_openpyxl(build)


@pytest.mark.parametrize("features", ["values", "all"])
def test_cell_errors_match_openpyxl(error_book, features):
    ws = openpyxl.load_workbook(error_book, data_only=True).active
    expected = sorted(
        (c.row - 2, c.column - 1, c.value) for row in ws.iter_rows() for c in row if c.data_type == "e"
    )
    batch = load(error_book, features).cell_errors()
    assert batch.schema == pa.schema(
        [
            pa.field("row", pa.uint32(), nullable=False),
            pa.field("col", pa.uint32(), nullable=False),
            pa.field("code", pa.string(), nullable=False),
        ]
    )
    assert sorted((r["row"], r["col"], r["code"]) for r in batch.to_pylist()) == expected
    assert len(expected) == 2


def test_comments_match_openpyxl(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet()
        ws.write_row(0, 0, ["a", "b"])
        ws.write_comment("C7", "hello there", {"author": "Ann"})
        ws.write_comment("A2", "second", {"author": "Bob"})
        ws.write_comment("AB3", "third", {"author": "Ann"})

    path = make_xlsxwriter(build)
    ws = openpyxl.load_workbook(path).active
    expected = sorted(
        (c.coordinate, c.comment.author, c.comment.text) for row in ws.iter_rows() for c in row if c.comment
    )
    sheet = load(path, ["comments"])
    batch = sheet.comments()
    assert batch.schema == pa.schema(
        [
            pa.field("ref", pa.string(), nullable=False),
            pa.field("author", pa.dictionary(pa.int32(), pa.string()), nullable=False),
            pa.field("text", pa.string(), nullable=False),
        ]
    )
    assert sorted((r["ref"], r["author"], r["text"]) for r in batch.to_pylist()) == expected
    assert sorted(sheet.comment_authors()) == ["Ann", "Bob"]
    assert sheet.threaded_comments() == [] and sheet.legacy_is_mirror is False


def comments_part(authors, comments):
    a = "".join(f"<author>{x}</author>" for x in authors)
    c = "".join(
        f'<comment ref="{ref}" authorId="{aid}"><text><r><t>{text}</t></r></text></comment>'
        for ref, aid, text in comments
    )
    return f'<?xml version="1.0"?><comments xmlns="{NS_MAIN}"><authors>{a}</authors><commentList>{c}</commentList></comments>'


THREADED = "http://schemas.microsoft.com/office/2017/10/relationships/threadedComment"
PERSON = "http://schemas.microsoft.com/office/2017/10/relationships/person"
NS_THREADED = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments"


def threaded_book(make_zip):
    from conftest import package_parts

    parts = package_parts({"S": '<row r="1"><c r="A1"><v>1</v></c></row>'})
    parts["xl/worksheets/sheet1.xml"] = sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>')
    parts["xl/comments1.xml"] = comments_part(["tc={1}", "Ann"], [("B2", 0, "mirror"), ("C3", 9, "orphan")])
    parts["xl/threadedComments/threadedComment1.xml"] = (
        f'<?xml version="1.0"?><ThreadedComments xmlns="{NS_THREADED}">'
        '<threadedComment ref="B2" id="{1}" personId="{P1}"><text>first</text></threadedComment>'
        '<threadedComment ref="B2" dT="2024-05-06T07:08:09.00" id="{2}" personId="{P1}" parentId="{1}" done="1">'
        "<text>reply</text></threadedComment></ThreadedComments>"
    )
    parts["xl/persons/person.xml"] = (
        f'<?xml version="1.0"?><personList xmlns="{NS_THREADED}">'
        '<person displayName="Ann Example" id="{P1}" userId="ann" providerId="None"/></personList>'
    )
    add_rels(
        parts,
        "xl/worksheets/_rels/sheet1.xml.rels",
        [("rId1", REL + "comments", "../comments1.xml"), ("rId2", THREADED, "../threadedComments/threadedComment1.xml")],
    )
    add_rels(parts, "xl/_rels/workbook.xml.rels", [("rId90", PERSON, "persons/person.xml")])
    return make_zip(parts)


def test_threaded_comments_and_mirrored_legacy_comments(make_zip):
    sheet = load(threaded_book(make_zip), ["comments"])
    assert sheet.legacy_is_mirror is True
    assert sheet.comment_authors() == ["tc={1}", "Ann"]
    assert sheet.comments().to_pylist() == [
        {"ref": "B2", "author": "tc={1}", "text": "mirror"},
        {"ref": "C3", "author": "", "text": "orphan"},  # author index past the list
    ]
    first, reply = sheet.threaded_comments()
    assert first == {
        "ref": "B2", "id": "{1}", "person_id": "{P1}", "person_display_name": "Ann Example",
        "parent_id": None, "done": False, "text": "first", "datetime": None, "row": 1, "col": 1,
    }
    assert list(first) == list(reply)
    assert (reply["parent_id"], reply["datetime"], reply["done"]) == ("{1}", "2024-05-06T07:08:09.00", True)


# ---------------------------------------------------------------- styles


def color_of(c):
    """The colour dictionary of an openpyxl Color."""
    if c is None:
        return None
    if c.type == "rgb":
        return {"kind": "rgb", "argb": c.rgb}
    if c.type == "theme":
        return {"kind": "theme", "theme": c.theme, "tint": pytest.approx(c.tint, abs=1e-6)}
    if c.type == "indexed":
        return {"kind": "indexed", "indexed": c.indexed}
    return {"kind": "auto"}


@pytest.fixture
def styled_book(make_openpyxl):
    from openpyxl.styles import Alignment, Border, Font, PatternFill, Protection, Side

    def build(wb):
        ws = wb.active
        ws.append(["h1", "h2", "h3"])
        ws["A2"] = 1.5
        ws["A2"].font = Font(name="Arial", size=14, bold=True, italic=True, underline="double", color="FFFF0000")
        ws["A2"].number_format = "0.00%"
        ws["B2"] = 2
        ws["B2"].fill = PatternFill("solid", fgColor="FF00FF00", bgColor="FF0000FF")
        ws["B2"].border = Border(left=Side("thin", color="FF123456"), bottom=Side("double"))
        ws["C2"] = "x"
        ws["C2"].alignment = Alignment(horizontal="center", vertical="top", wrap_text=True, indent=2, text_rotation=45)
        ws["C2"].protection = Protection(locked=False, hidden=True)
        import datetime

        ws["A3"] = datetime.date(2024, 1, 2)
        ws["A3"].number_format = "yyyy-mm-dd"
        ws["B3"] = 3

    return make_openpyxl(build)


def test_style_table_entries_agree_with_openpyxl(styled_book):
    from openpyxl.styles import Side

    sheet = load(styled_book, ["styles"])
    table, indices = sheet.style_table(), sheet.style_indices()
    ws = openpyxl.load_workbook(styled_book).active
    checked = 0
    for row in ws.iter_rows(min_row=2):
        for c in row:
            if c.value is None:
                continue
            s = table[indices[c.column - 1][c.row - 2]]
            f = c.font
            assert s["font"] == {
                "name": f.name, "size": float(f.sz), "bold": bool(f.b), "italic": bool(f.i),
                "underline": f.u or "none", "color": color_of(f.color),
            }, c.coordinate
            assert s["fill"]["pattern"] == (c.fill.patternType or "none")
            if c.fill.patternType == "solid":
                assert (s["fill"]["fg"], s["fill"]["bg"]) == (color_of(c.fill.fgColor), color_of(c.fill.bgColor))
            for side in ("left", "right", "top", "bottom"):
                o = getattr(c.border, side) or Side()
                want = {"style": o.style, "color": color_of(o.color) if o.style else None}
                if o.style and o.color is None:
                    want["color"] = s["border"][side]["color"]  # no colour written: the reader's default
                assert s["border"][side] == want, (c.coordinate, side)
            a = c.alignment
            assert (s["alignment"]["horizontal"], s["alignment"]["vertical"]) == (a.horizontal, a.vertical)
            assert s["alignment"]["wrap_text"] in (a.wrap_text, None if not a.wrap_text else True)
            assert (s["alignment"]["indent"], s["alignment"]["text_rotation"]) == (int(a.indent), int(a.textRotation))
            assert s["protection"] == {"locked": c.protection.locked, "hidden": c.protection.hidden}
            assert s["number_format"] == c.number_format
            assert s["is_date"] == c.is_date
            checked += 1
    assert checked == 5
    assert list(table[0]) == [
        "number_format", "is_date", "font", "fill", "border_id", "border", "alignment", "protection", "name",
    ]
    assert sheet.named_styles()[0] == {"name": "Normal", "xf_id": 0, "builtin_id": 0, "hidden": False}


def test_package_without_styles_reports_the_default_sheet(make_package):
    sheet = load(make_package({"S": '<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>'}), ["styles"])
    assert sheet.style_indices() == [[0]]
    (entry,) = sheet.style_table()
    assert entry["number_format"] == "General" and entry["is_date"] is False
    assert [s["name"] for s in sheet.named_styles()] == ["Normal"]


def test_style_sheet_is_kept_for_conditional_formats_alone(styled_book):
    sheet = load(styled_book, ["cond_format"])
    assert sheet.style_indices() is None
    assert isinstance(sheet.style_table(), list) and isinstance(sheet.named_styles(), list)


# ---------------------------------------------------------------- structure, view and protection


@pytest.fixture
def structure_book(make_openpyxl):
    from openpyxl.worksheet.hyperlink import Hyperlink
    from openpyxl.worksheet.table import Table, TableColumn, TableStyleInfo

    def build(wb):
        ws = wb.active
        ws.title = "Data"
        ws.append(["name", "qty", "price"])
        for i in range(3):
            ws.append([f"n{i}", i, i * 1.5])
        ws.merge_cells("E1:F2")
        ws.merge_cells("E5:G5")
        ws["A6"].hyperlink = "https://example.com/x"
        ws["B6"].hyperlink = Hyperlink(ref="B6", location="Data!A1", tooltip="tip", display="go")
        t = Table(displayName="Sales", ref="A1:C4")
        t.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
        ws.add_table(t)
        ws.freeze_panes = "B2"
        ws.protection.sheet = True
        ws.protection.password = "secret"
        ws.protection.formatCells = False
        ws.protection.sort = False

    return make_openpyxl(build)


def test_merges_equal_openpyxl(structure_book):
    ws = openpyxl.load_workbook(structure_book).active
    assert load(structure_book, ["merges"]).merges() == [str(m) for m in ws.merged_cells.ranges]


def test_hyperlinks_equal_openpyxl(structure_book):
    ws = openpyxl.load_workbook(structure_book).active
    expected = []
    for row in ws.iter_rows():
        for c in row:
            h = c.hyperlink
            if h is None:
                continue
            d = {"ref": h.ref, "kind": "external" if h.target else "internal"}
            for key in ("target", "location", "display", "tooltip"):
                if getattr(h, key) is not None:
                    d[key] = getattr(h, key)
            expected.append(d)
    got = load(structure_book, ["hyperlinks"]).hyperlinks()
    assert sorted(got, key=lambda d: d["ref"]) == sorted(expected, key=lambda d: d["ref"])
    assert [list(d) for d in got if d["ref"] == "B6"] == [["ref", "kind", "location", "display", "tooltip"]]


def test_tables_equal_openpyxl(structure_book):
    ws = openpyxl.load_workbook(structure_book).active
    (t,) = ws.tables.values()
    expected = {
        "name": t.name, "display_name": t.displayName, "ref": t.ref,
        "header_row_count": 1 if t.headerRowCount is None else t.headerRowCount,
        "totals_row_count": t.totalsRowCount or 0,
        "columns": [{"name": c.name} for c in t.tableColumns],
        "style_name": t.tableStyleInfo.name,
    }
    reader = _movir.read_excel_turbo(str(structure_book))
    got = reader.load_sheet(0, features=["tables"]).tables()
    assert got == [expected] and list(got[0]) == list(expected)
    assert reader.tables() == got


def test_view_panes_and_protection_equal_openpyxl(structure_book):
    sheet = load(structure_book, ["sheet_meta"])
    ws = openpyxl.load_workbook(structure_book).active
    assert sheet.freeze_panes() == ws.freeze_panes == "B2"
    view = sheet.sheet_view()
    assert view["freeze_panes"] == "B2" and view["pane"]["state"] == "frozen"
    assert view["pane"]["top_left_cell"] == ws.sheet_view.pane.topLeftCell
    p = sheet.protection()
    attrs = [
        "sheet", "objects", "scenarios", "formatCells", "formatColumns", "formatRows", "insertColumns",
        "insertRows", "insertHyperlinks", "deleteColumns", "deleteRows", "selectLockedCells",
        "selectUnlockedCells", "sort", "autoFilter", "pivotTables",
    ]
    flags = [k for k in p if k not in ("password", "algorithm_name", "hash_value", "salt_value", "spin_count", "enabled")]
    assert [p[k] for k in flags] == [bool(getattr(ws.protection, a)) for a in attrs]
    assert p["password"] == ws.protection.password and p["enabled"] is True


def test_sheet_without_view_or_protection(make_package):
    sheet = load(make_package({"S": '<row r="1"><c r="A1"><v>1</v></c></row>'}), ["sheet_meta"])
    view = sheet.sheet_view()
    assert view["workbook_view_id"] == 0 and all(v is None for k, v in view.items() if k != "workbook_view_id")
    assert sheet.freeze_panes() is None
    p = sheet.protection()
    assert (p["sheet"], p["format_cells"], p["select_locked_cells"], p["pivot_tables"], p["enabled"]) == (
        False, True, False, True, False,
    )


# ---------------------------------------------------------------- page layout and dimensions


def test_page_layout_equals_what_xlsxwriter_was_told(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet()
        ws.write_row(0, 0, ["a", "b"])
        ws.set_landscape()
        ws.set_paper(9)
        ws.set_margins(left=0.5, right=0.6, top=1.1, bottom=1.2)
        ws.set_header("&CTitle", margin=0.25)
        ws.set_footer("&RPage &P", margin=0.35)
        ws.center_horizontally()
        ws.hide_gridlines(0)
        ws.fit_to_pages(2, 3)

    sheet = load(make_xlsxwriter(build), ["page_setup"])
    setup = sheet.page_setup()
    assert (setup["orientation"], setup["paper_size"], setup["fit_to_page"]) == ("landscape", 9, True)
    assert (setup["fit_to_width"], setup["fit_to_height"]) == (2, 3)
    assert sheet.page_margins() == {"left": 0.5, "right": 0.6, "top": 1.1, "bottom": 1.2, "header": 0.25, "footer": 0.35}
    assert sheet.print_options()["horizontal_centered"] is True
    hf = sheet.header_footer()
    assert (hf["odd_header"], hf["odd_footer"], hf["even_header"]) == ("&CTitle", "&RPage &P", None)
    assert sheet.sheet_format() is None and sheet.row_dimensions() is None


def test_page_layout_defaults_without_elements(make_package):
    inner = '<row r="1"><c r="A1"><v>1</v></c></row>'
    path = make_package({"S": sheet_xml(inner, before='<sheetPr><pageSetUpPr fitToPage="1"/></sheetPr>')})
    sheet = load(path, ["page_setup"])
    assert sheet.page_setup() == dict.fromkeys(
        ["orientation", "paper_size", "scale", "fit_to_width", "fit_to_height"], None
    ) | {"fit_to_page": True, "first_page_number": None, "page_order": None, "black_and_white": None, "draft": None}
    assert sheet.page_margins() == {"left": 0.75, "right": 0.75, "top": 1.0, "bottom": 1.0, "header": 0.5, "footer": 0.5}
    assert set(sheet.print_options().values()) == {None} and set(sheet.header_footer().values()) == {None}


def test_dimensions_auto_filter_and_sheet_format_equal_openpyxl(make_openpyxl):
    def build(wb):
        ws = wb.active
        ws.append(["a", "b", "c"])
        for i in range(6):
            ws.append([i, i, i])
        ws.row_dimensions[3].height = 30
        ws.row_dimensions[5].hidden = True
        ws.row_dimensions[6].outlineLevel = 1
        ws.column_dimensions["B"].width = 20
        ws.column_dimensions["D"].hidden = True
        ws.auto_filter.ref = "A1:C7"

    path = make_openpyxl(build)
    sheet = load(path, ["sheet_meta"])
    ws = openpyxl.load_workbook(path).active
    rows = sheet.row_dimensions()
    assert sorted(rows) == sorted(k for k, rd in ws.row_dimensions.items() if rd.ht or rd.hidden or rd.outlineLevel)
    for k, d in rows.items():
        rd = ws.row_dimensions[k]
        assert (d["height"], d["hidden"], d["outline_level"], d["collapsed"]) == (rd.ht, rd.hidden, rd.outlineLevel, rd.collapsed)
    cols = sheet.column_dimensions()
    assert [(c["min"], c["max"], c["width"], c["hidden"]) for c in cols] == [
        (cd.min, cd.max, cd.width if cd.customWidth else None, cd.hidden)
        for cd in ws.column_dimensions.values()
        if cd.min is not None
    ]
    assert sheet.auto_filter() == {"ref": ws.auto_filter.ref, "columns": []}
    with zipfile.ZipFile(path) as z:
        fmt = ET.fromstring(z.read("xl/worksheets/sheet1.xml")).find(f"{{{NS_MAIN}}}sheetFormatPr").attrib
    got = sheet.sheet_format()
    assert got["base_col_width"] == (int(fmt["baseColWidth"]) if "baseColWidth" in fmt else None)
    assert got["default_row_height"] == (float(fmt["defaultRowHeight"]) if "defaultRowHeight" in fmt else None)
    assert got["default_col_width"] == (float(fmt["defaultColWidth"]) if "defaultColWidth" in fmt else None)


def test_filter_column_without_show_button_reports_true(make_package):
    tail = (
        '<autoFilter ref="A1:B5"><filterColumn colId="1"><filters><filter val="x"/><filter val="y"/></filters>'
        '</filterColumn><filterColumn colId="0" showButton="0"><filters blank="1"/></filterColumn></autoFilter>'
    )
    sheet = load(make_package({"S": sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>', after=tail)}), ["sheet_meta"])
    assert sheet.auto_filter() == {
        "ref": "A1:B5",
        "columns": [
            {"col_id": 1, "hidden_button": False, "show_button": True, "values": ["x", "y"], "blank": None},
            {"col_id": 0, "hidden_button": False, "show_button": False, "values": [], "blank": True},
        ],
    }


# ---------------------------------------------------------------- validations and conditional formats


def test_data_validations_equal_openpyxl(make_openpyxl):
    from openpyxl.worksheet.datavalidation import DataValidation

    def build(wb):
        ws = wb.active
        ws.append(["a"])
        dv = DataValidation(type="list", formula1='"a,b,c"', allow_blank=True)
        dv.add("A1:A5")
        ws.add_data_validation(dv)
        dv2 = DataValidation(type="whole", operator="between", formula1="1", formula2="10", showErrorMessage=True,
                             errorTitle="Bad", error="1 to 10", promptTitle="Hint", prompt="a number")
        dv2.add("B2:B9")
        dv2.add("D1")
        ws.add_data_validation(dv2)

    path = make_openpyxl(build)
    ws = openpyxl.load_workbook(path).active
    expected = [
        {
            "type": v.type, "operator": v.operator, "allow_blank": bool(v.allow_blank),
            "show_input_message": bool(v.showInputMessage), "show_error_message": bool(v.showErrorMessage),
            "show_drop_down": bool(v.showDropDown), "error_style": v.errorStyle, "sqref": str(v.sqref),
            "formula1": v.formula1, "formula2": v.formula2, "prompt_title": v.promptTitle, "prompt": v.prompt,
            "error_title": v.errorTitle, "error": v.error,
        }
        for v in ws.data_validations.dataValidation
    ]
    sheet = load(path, ["validations"])
    assert sheet.data_validations() == expected
    assert sheet.conditional_formatting() is None


def test_conditional_formats_as_written(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet()
        ws.write_column(0, 0, ["h"] + list(range(10)))
        red = wb.add_format({"bold": True, "font_color": "#9C0006", "bg_color": "#FFC7CE"})
        ws.conditional_format("A2:A11", {"type": "cell", "criteria": ">", "value": 5, "format": red})
        ws.conditional_format("B2:B11", {"type": "3_color_scale"})
        ws.conditional_format("C2:C11", {"type": "data_bar", "bar_color": "#638EC6"})
        ws.conditional_format("D2:D11", {"type": "icon_set", "icon_style": "3_arrows"})

    path = make_xlsxwriter(build)
    ws = openpyxl.load_workbook(path).active
    expected = [
        (str(cf.sqref), r.type, r.priority, r.operator, r.dxfId, list(r.formula))
        for cf in ws.conditional_formatting
        for r in cf.rules
    ]
    rules = load(path, ["cond_format"]).conditional_formatting()
    assert [(r["sqref"], r["type"], r["priority"], r["operator"], r["dxf_id"], r["formulas"]) for r in rules] == expected
    cell, scale, bar, icons = rules
    assert cell["dxf"]["font"]["b"] is True
    assert cell["dxf"]["font"]["color"] == {"kind": "rgb", "argb": "FF9C0006"}
    assert cell["dxf"]["fill"]["bg"] == {"kind": "rgb", "argb": "FFFFC7CE"}
    assert (cell["dxf"]["border"], cell["dxf"]["alignment"], cell["dxf"]["protection"]) == (None, None, None)
    assert [c["type"] for c in scale["color_scale"]["cfvo"]] == ["min", "percentile", "max"]
    assert [c["argb"] for c in scale["color_scale"]["colors"]] == ["FFF8696B", "FFFFEB84", "FF63BE7B"]
    assert scale["dxf"] is None and scale["data_bar"] is None and scale["icon_set"] is None
    assert bar["data_bar"]["color"] == {"kind": "rgb", "argb": "FF638EC6"}
    assert [c["type"] for c in bar["data_bar"]["cfvo"]] == ["min", "max"]
    assert icons["icon_set"] == {"icon_set": "3Arrows", "show_value": None, "percent": None, "reverse": None}


def test_dxf_id_past_the_formats_gives_no_dxf(make_package):
    styles = (
        f'<?xml version="1.0"?><styleSheet xmlns="{NS_MAIN}"><dxfs count="1"><dxf><font><b/></font></dxf></dxfs></styleSheet>'
    )
    tail = (
        '<conditionalFormatting sqref="A1:A3"><cfRule type="expression" dxfId="0" priority="1"><formula>A1&gt;1</formula></cfRule>'
        '<cfRule type="expression" dxfId="1" priority="2"><formula>A1&lt;0</formula></cfRule></conditionalFormatting>'
    )
    path = make_package({"S": sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>', after=tail)}, styles=styles)
    first, second = load(path, ["cond_format"]).conditional_formatting()
    assert first["formulas"] == ["A1>1"] and second["formulas"] == ["A1<0"]
    assert first["dxf"] == {
        "font": {"name": None, "sz": None, "b": True, "i": None, "u": None, "color": None},
        "fill": None, "border": None, "num_fmt": None, "alignment": None, "protection": None,
    }
    assert (second["dxf_id"], second["dxf"]) == (1, None)


# ---------------------------------------------------------------- nothing requested


ALL_GETTERS = [
    "style_indices", "style_table", "formulas", "merges", "hyperlinks", "comments", "comment_authors",
    "threaded_comments", "charts", "images", "pivots", "tables", "row_dimensions", "column_dimensions",
    "sheet_format", "auto_filter", "sheet_view", "freeze_panes", "protection", "page_setup", "page_margins",
    "print_options", "header_footer", "data_validations", "conditional_formatting", "named_styles",
]


@pytest.mark.parametrize("getter", ALL_GETTERS)
def test_values_only_load_gives_none(structure_book, getter):
    sheet = load(structure_book, "values")
    assert getattr(sheet, getter)() is None
    assert sheet.legacy_is_mirror is False
    assert sheet.cell_errors().num_rows == 0 and sheet.code_name is None and sheet.tab_color is None


@pytest.mark.parametrize(
    "feature, present",
    [
        ("merges", ["merges"]),
        ("hyperlinks", ["hyperlinks"]),
        ("tables", ["tables"]),
        ("comments", ["comments", "comment_authors", "threaded_comments"]),
        ("sheet_meta", ["sheet_view", "protection", "row_dimensions", "column_dimensions", "sheet_format"]),
        ("page_setup", ["page_setup", "page_margins", "print_options", "header_footer"]),
        ("validations", ["data_validations"]),
        ("cond_format", ["conditional_formatting", "style_table", "named_styles"]),
        ("charts", ["charts"]),
        ("images", ["images"]),
        ("pivots", ["pivots"]),
    ],
)
def test_one_feature_fills_only_its_getters(make_xlsxwriter, feature, present):
    path = make_xlsxwriter(lambda wb: wb.add_worksheet().write_row(0, 0, ["a", "b"]))
    sheet = load(path, [feature])
    for getter in ALL_GETTERS:
        got = getattr(sheet, getter)()
        if getter in present:
            assert got is not None, getter
        elif getter not in ("freeze_panes", "auto_filter"):
            assert got is None, getter


# ---------------------------------------------------------------- failures and malformed input


def test_formulas_without_pyarrow_raise_and_keep_the_cache(formula_book):
    code = (
        "import sys; sys.modules['pyarrow'] = None\n"
        "from movir import _movir\n"
        f"s = _movir.read_excel_turbo({str(formula_book)!r}).load_sheet(0, features=['formulas'])\n"
        "for _ in range(2):\n"
        "    try:\n        s.formulas()\n    except ImportError as e:\n        print(type(e).__name__)\n"
        "del sys.modules['pyarrow']\n"
        "print(s.formulas().num_rows)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    lines = out.stdout.splitlines()
    assert len(lines) == 3, out.stderr
    assert lines[:2] == ["ModuleNotFoundError"] * 2
    assert int(lines[2]) == len(formula_expectations(formula_book))


def getter_names(sheet):
    return sorted(
        name for name in dir(type(sheet)) if not name.startswith("_") and callable(getattr(type(sheet), name))
    )


def mutate(text: bytes, rng: random.Random) -> bytes:
    """One random damage to a part: a cut, a lost span, a repeated span, a
    huge number or stray bytes."""
    n = len(text)
    i, j = sorted(rng.randrange(n + 1) for _ in range(2))
    op = rng.randrange(5)
    if op == 0:
        return text[:i]
    if op == 1:
        return text[:i] + text[j:]
    if op == 2:
        return text[:j] + text[i:]
    if op == 3:
        return re.sub(rb"\d+", lambda m: b"99999999999999999999" if rng.random() < 0.3 else m.group(0), text)
    return text[:i] + bytes(rng.randrange(256) for _ in range(8)) + text[i:]


def test_damaged_packages_never_break_a_getter(structure_book, styled_book, formula_book, tmp_path):
    rng = random.Random(20241214)
    for source in (structure_book, styled_book, formula_book):
        with zipfile.ZipFile(source) as z:
            parts = {name: z.read(name) for name in z.namelist()}
        xml_parts = [n for n in parts if n.endswith(".xml") and not n.startswith("[")]
        for round_ in range(40):
            damaged = dict(parts)
            for name in rng.sample(xml_parts, k=min(2, len(xml_parts))):
                damaged[name] = mutate(damaged[name], rng)
            path = tmp_path / f"damaged{round_}.xlsx"
            with zipfile.ZipFile(path, "w") as z:
                for name, data in damaged.items():
                    z.writestr(name, data)
            try:
                sheet = load(path, "all")
            except (_movir.MovirError, ValueError):
                continue  # a load may refuse a damaged package; its getters are what is checked
            for name in getter_names(sheet):
                getattr(sheet, name)()


# ---------------------------------------------------------------- charts, images and pivots

XDR = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    pixels = zlib.compress(b"\x00\xff\x00\x00\xff\x00\x00\x00\x00\xff\x00\x00\xff\x00")
    return (
        b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")
    )


@pytest.fixture
def drawing_book(make_xlsxwriter, tmp_path):
    png = tmp_path / "dot.png"
    png.write_bytes(tiny_png())

    def build(wb):
        ws = wb.add_worksheet("Sheet1")
        ws.write_row(0, 0, ["v", "c", "w"])
        for i in range(4):
            ws.write_row(i + 1, 0, [i + 1, f"k{i}", i * 2])
        column = wb.add_chart({"type": "column"})
        column.add_series({"name": "=Sheet1!$A$1", "values": "=Sheet1!$A$2:$A$5", "categories": "=Sheet1!$B$2:$B$5"})
        line = wb.add_chart({"type": "line"})
        line.add_series({"values": "=Sheet1!$C$2:$C$5"})
        column.combine(line)
        column.set_title({"name": "My chart"})
        ws.insert_chart("E2", column)
        ws.insert_image("B8", str(png))
        stock = wb.add_chart({"type": "stock"})
        for col in "ABC":
            stock.add_series({"values": f"=Sheet1!${col}$2:${col}$5", "categories": "=Sheet1!$B$2:$B$5"})
        wb.add_worksheet("Stock").insert_chart("B2", stock)
        pie = wb.add_chart({"type": "pie"})
        pie.add_series({"values": "=Sheet1!$A$2:$A$5"})
        wb.add_chartsheet("Pie").set_chart(pie)

    return make_xlsxwriter(build)


def chart_anchor_of(path, drawing):
    """The from/to cells of the first chart frame of a drawing part."""
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read(drawing))
    for anchor in root:
        if anchor.find(f"{XDR}graphicFrame") is not None:
            cell = lambda m: {"col": int(m.find(f"{XDR}col").text), "row": int(m.find(f"{XDR}row").text)}  # noqa: E731
            return {"kind": "twoCell", "from": cell(anchor.find(f"{XDR}from")), "to": cell(anchor.find(f"{XDR}to"))}
    return None


def test_combined_chart_as_xlsxwriter_wrote_it(drawing_book):
    (chart,) = load(drawing_book, ["charts"]).charts()
    assert (chart["chart_types"], chart["type"], chart["title"]) == (["bar", "line"], "bar", "My chart")
    assert chart["anchor"] == chart_anchor_of(drawing_book, "xl/drawings/drawing1.xml")
    column, line = chart["series"]
    assert column == {
        "title_ref": "Sheet1!$A$1", "title_cache": ["v"],
        "categories_ref": "Sheet1!$B$2:$B$5", "categories_cache": ["k0", "k1", "k2", "k3"],
        "values_ref": "Sheet1!$A$2:$A$5", "values_cache": [1.0, 2.0, 3.0, 4.0],
    }
    assert (line["values_ref"], line["values_cache"], line["title_ref"]) == ("Sheet1!$C$2:$C$5", [0.0, 2.0, 4.0, 6.0], None)


def test_stock_chart_and_chartsheet_anchor(drawing_book):
    reader = _movir.read_excel_turbo(str(drawing_book))
    (stock,) = reader.load_sheet("Stock", features=["charts"]).charts()
    assert (stock["chart_types"], stock["type"]) == (["stockChart"], "stockChart")
    (pie,) = reader.load_sheet("Pie", features=["charts"]).charts()
    assert pie["anchor"] == {"kind": "absolute"} and pie["chart_types"] == ["pie"]


def test_inserted_image_bytes_come_back_in_new_objects(drawing_book):
    sheet = load(drawing_book, ["images"])
    (first,) = sheet.images()
    (second,) = sheet.images()
    assert first["data"] == tiny_png() and first["part"] == "xl/media/image1.png"
    assert first["data"] is not second["data"]
    assert first["anchor"]["kind"] == "twoCell" and first["anchor"]["from"]["row"] == 7
    assert (sheet.charts(), sheet.pivots()) == (None, None)


def test_picture_anchors_have_the_keys_of_their_kind(drawing_book, make_zip):
    with zipfile.ZipFile(drawing_book) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    pic = (
        '<xdr:pic><xdr:blipFill><a:blip xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
        'r:embed="rId1"/></xdr:blipFill></xdr:pic><xdr:clientData/>'
    )
    marker = "<xdr:{0}><xdr:col>{1}</xdr:col><xdr:colOff>{2}</xdr:colOff><xdr:row>{3}</xdr:row><xdr:rowOff>{4}</xdr:rowOff></xdr:{0}>"
    parts["xl/drawings/drawing1.xml"] = (
        '<?xml version="1.0"?><xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
        f'<xdr:twoCellAnchor>{marker.format("from", 1, 10, 2, 20)}{marker.format("to", 3, 0, 5, 7)}{pic}</xdr:twoCellAnchor>'
        f'<xdr:oneCellAnchor>{marker.format("from", 0, 0, 9, 0)}<xdr:ext cx="952500" cy="476250"/>{pic}</xdr:oneCellAnchor>'
        f'<xdr:absoluteAnchor><xdr:pos x="100" y="200"/><xdr:ext cx="300" cy="400"/>{pic}</xdr:absoluteAnchor></xdr:wsDr>'
    )
    images = load(make_zip(parts, name="anchors.xlsx"), ["images"]).images()
    assert [i["anchor"] for i in images] == [
        {"kind": "twoCell", "from": {"col": 1, "col_off": 10, "row": 2, "row_off": 20},
         "to": {"col": 3, "col_off": 0, "row": 5, "row_off": 7}, "edit_as": None},
        {"kind": "oneCell", "from": {"col": 0, "col_off": 0, "row": 9, "row_off": 0}, "cx": 952500, "cy": 476250},
        {"kind": "absolute", "x": 100, "y": 200, "cx": 300, "cy": 400},
    ]
    assert all(i["data"] == tiny_png() for i in images)


def test_hand_built_pivot_table(make_zip):
    from conftest import package_parts

    ns = f'xmlns="{NS_MAIN}" xmlns:r="{REL[:-1]}"'
    parts = package_parts(
        {"Data": '<row r="1"><c r="A1"><v>1</v></c></row>', "Pivot": '<row r="1"><c r="A1"><v>1</v></c></row>'},
        workbook_extra='<pivotCaches><pivotCache cacheId="5" r:id="rId90"/></pivotCaches>',
    )
    add_rels(parts, "xl/_rels/workbook.xml.rels", [("rId90", REL + "pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml")])
    parts["xl/pivotCache/pivotCacheDefinition1.xml"] = (
        f'<?xml version="1.0"?><pivotCacheDefinition {ns}><cacheSource type="worksheet">'
        '<worksheetSource ref="A1:C5" sheet="Data"/></cacheSource><cacheFields count="3"><cacheField name="Region"/>'
        '<cacheField name="Product"/><cacheField name="Sales"/></cacheFields></pivotCacheDefinition>'
    )
    parts["xl/pivotTables/pivotTable1.xml"] = (
        f'<?xml version="1.0"?><pivotTableDefinition {ns} name="PivotTable1" cacheId="5" dataCaption="Values">'
        '<location ref="A3:B7" firstHeaderRow="1" firstDataRow="1" firstDataCol="1"/>'
        '<rowFields count="1"><field x="0"/></rowFields><colFields count="1"><field x="1"/></colFields>'
        '<dataFields count="1"><dataField name="Sum of Sales" fld="2"/></dataFields></pivotTableDefinition>'
    )
    add_rels(parts, "xl/worksheets/_rels/sheet2.xml.rels", [("rId1", REL + "pivotTable", "../pivotTables/pivotTable1.xml")])
    add_rels(parts, "xl/pivotTables/_rels/pivotTable1.xml.rels",
             [("rId1", REL + "pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml")])
    path = make_zip(parts)
    assert load(path, ["pivots"]).pivots() == []
    assert load(path, ["pivots"], sheet=1).pivots() == [
        {
            "sheet": 1, "name": "PivotTable1", "location_ref": "A3:B7", "cache_id": 5,
            "row_fields": ["Region"], "col_fields": ["Product"], "data_fields": [{"name": "Sum of Sales", "fld": 2}],
            "cache_field_names": ["Region", "Product", "Sales"],
            "cache_source": {"type": "worksheet", "sheet": "Data", "ref": "A1:C5", "name": None},
            "cache_part": "xl/pivotCache/pivotCacheDefinition1.xml",
        }
    ]


def test_code_name_and_tab_colour(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet()
        ws.write("A1", 1)
        ws.set_tab_color("#FF9900")
        ws.set_vba_name("MySheet")

    path = make_xlsxwriter(build)
    sheet = load(path, ["sheet_meta"])
    assert (sheet.code_name, sheet.tab_color) == ("MySheet", "FFFF9900")
    plain = load(path, ["page_setup"])
    assert (plain.code_name, plain.tab_color) == (None, None)


def test_rules_of_one_group_share_its_sqref(make_package):
    # A long sqref over many rules is held once, not once per rule.
    sqref = " ".join(f"A{i}" for i in range(1, 2001))
    tail = (f'<conditionalFormatting sqref="{sqref}">' + '<cfRule type="expression" priority="1"/>' * 300
            + '</conditionalFormatting><conditionalFormatting sqref="B1"><cfRule type="expression" priority="2"/>'
            + '</conditionalFormatting>')
    sheet = ('<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
             '<row r="1"><c r="A1"><v>1</v></c></row></sheetData>' + tail + '</worksheet>')
    rules = load(make_package({"S": sheet}), features=["cond_format"]).conditional_formatting()
    assert len(rules) == 301
    assert rules[0]["sqref"] == sqref and rules[300]["sqref"] == "B1"
    assert all(r["sqref"] is rules[0]["sqref"] for r in rules[:300])


def test_rules_naming_one_format_share_its_texts(make_package):
    # Each rule gets a dictionary of its own, but a long format code named by
    # many rules is held once.
    code = "0" * 20000
    styles = (f'<styleSheet xmlns="{NS_MAIN}"><dxfs count="2"><dxf><numFmt numFmtId="164" formatCode="{code}"/>'
              '<font><b/></font></dxf><dxf><font><i/></font></dxf></dxfs></styleSheet>')
    rules = '<cfRule type="expression" dxfId="0" priority="1"/>' * 200 + '<cfRule type="expression" dxfId="1" priority="2"/>'
    sheet = (f'<worksheet xmlns="{NS_MAIN}"><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>'
             f'<conditionalFormatting sqref="A1">{rules}</conditionalFormatting></worksheet>')
    got = load(make_package({"S": sheet}, styles=styles), features=["cond_format"]).conditional_formatting()
    assert len(got) == 201
    first = got[0]["dxf"]
    assert first["num_fmt"] == code and first["font"]["b"] is True
    for rule in got[1:200]:
        assert rule["dxf"] == first and rule["dxf"] is not first and rule["dxf"]["font"] is not first["font"]
        assert rule["dxf"]["num_fmt"] is first["num_fmt"]
    assert got[200]["dxf"]["font"]["i"] is True and got[200]["dxf"]["num_fmt"] is None
    got[1]["dxf"]["font"]["b"] = False
    assert first["font"]["b"] is True


def test_style_table_shares_the_texts_of_common_parts(make_package):
    # Every entry has dictionaries of its own, but a long number format or
    # font name that many cell formats name is held once.
    code, font = "0" * 20000, "F" * 20000
    styles = (f'<styleSheet xmlns="{NS_MAIN}"><numFmts><numFmt numFmtId="164" formatCode="{code}"/></numFmts>'
              f'<fonts><font><name val="{font}"/><b/></font></fonts><cellXfs>'
              + '<xf numFmtId="164" fontId="0"/>' * 200 + '<xf numFmtId="14"/></cellXfs></styleSheet>')
    table = load(make_package({"S": '<row r="1"><c r="A1" s="1"><v>1</v></c></row>'}, styles=styles),
                 features=["styles"]).style_table()
    assert len(table) == 201
    first = table[0]
    assert first["number_format"] == code and first["font"]["name"] == font and first["font"]["bold"] is True
    for entry in table[1:200]:
        assert entry == first and entry["font"] is not first["font"]
        assert entry["number_format"] is first["number_format"] and entry["font"]["name"] is first["font"]["name"]
    assert table[200]["number_format"] == "mm-dd-yy" and table[200]["is_date"] is True
    table[1]["font"]["bold"] = False
    assert first["font"]["bold"] is True
