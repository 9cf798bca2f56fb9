"""Sheet structure and metadata readers (merges, tables, hyperlinks, comments,
sheet head, page layout, protection, auto-filter, validations) against
openpyxl's reading of xlsxwriter workbooks, and threaded comments and persons
against ElementTree."""

from __future__ import annotations

import posixpath
import random
import xml.etree.ElementTree as ET
import zipfile

import pytest

from dump_tool import dump  # noqa: F401  (fixture)

openpyxl = pytest.importorskip("openpyxl")

NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
NS_PKG_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
SHEET1 = "xl/worksheets/sheet1.xml"
RELS1 = "xl/worksheets/_rels/sheet1.xml.rels"


def build_report(wb):
    ws = wb.add_worksheet("Report")
    bold = wb.add_format({"bold": True})
    ws.merge_range("B2:D3", "Merged", bold)
    ws.merge_range("F2:F6", "Tall", bold)
    ws.add_table(
        "A10:C14",
        {
            "name": "Sales",
            "style": "Table Style Light 11",
            "total_row": True,
            "columns": [
                {"header": "Region", "total_string": "Total"},
                {"header": "Q1", "total_function": "sum"},
                {"header": "Q & A", "total_function": "average"},
            ],
        },
    )
    ws.write_url("A20", "https://example.com/search?a=1&b=2", string="Example", tip="Go <there>")
    ws.write_url("A21", "internal:'Other Sheet'!B7", string="Jump", tip="Inside")
    ws.write_url("A22", "mailto:someone@example.com")
    ws.write_comment("B20", "Note & text", {"author": "Ann"})
    ws.write_comment("C21", "Second\nline", {"author": "Bo <b>"})
    ws.write_comment("D22", "Again", {"author": "Ann"})
    ws.freeze_panes(1, 2)
    ws.set_column("B:D", 20, None, {"hidden": True, "level": 1})
    ws.set_column("H:H", 5.5)
    ws.set_tab_color("#FF0000")
    ws.set_zoom(85)
    ws.hide_gridlines(2)
    ws.set_landscape()
    ws.set_paper(9)
    ws.fit_to_pages(1, 0)
    ws.set_margins(left=0.5, right=0.6, top=1.1, bottom=1.2)
    ws.set_header("&L&\"Arial,Bold\"Left & co&CCenter&RPage &P of &N", {"margin": 0.4})
    ws.set_footer("&C&D &T")
    ws.center_horizontally()
    ws.print_row_col_headers()
    ws.protect("secret", {"format_cells": True, "sort": True, "objects": True, "select_locked_cells": False})
    ws.autofilter("A30:D40")
    ws.filter_column_list("A", ["East", "West", "R&D"])
    ws.filter_column("C", "x > 5")
    ws.data_validation(
        "E1:E5",
        {"validate": "list", "source": ["a", "b", "c"], "input_title": "Pick", "input_message": "One of a, b, c"},
    )
    ws.data_validation(
        "F1:F3 G7",
        {
            "validate": "integer",
            "criteria": "between",
            "minimum": 1,
            "maximum": 10,
            "error_title": "Bad number",
            "error_message": "Between 1 & 10",
            "error_type": "warning",
        },
    )
    other = wb.add_worksheet("Other Sheet")
    other.split_panes(15, 8.43)
    other.set_portrait()


@pytest.fixture
def report(make_xlsxwriter):
    path = make_xlsxwriter(build_report)
    return path, openpyxl.load_workbook(path)


def part_bytes(path, name):
    with zipfile.ZipFile(path) as zf:
        return zf.read(name)


def sheet_rels(path, rels_name):
    root = ET.fromstring(part_bytes(path, rels_name))
    return {r.get("Id"): r.get("Target") for r in root.iter(f"{NS_PKG_REL}Relationship")}


def tail(dump, path, sheet=SHEET1, rels=RELS1):
    return dump.json("tail", dump.file(part_bytes(path, sheet)), dump.file(part_bytes(path, rels)))


def test_merges_equal_openpyxl(report, dump):
    path, wb = report
    got = tail(dump, path)["merges"]
    assert sorted(got) == sorted(str(r) for r in wb["Report"].merged_cells.ranges)
    assert len(got) == 2


def test_tables_equal_openpyxl(report, dump):
    path, wb = report
    ids = tail(dump, path)["table_part_ids"]
    rels = sheet_rels(path, RELS1)
    tables = []
    for rid in ids:
        name = posixpath.normpath(posixpath.join("xl/worksheets", rels[rid]))
        tables.append(dump.json("table", dump.file(part_bytes(path, name)), 3))
    expected = wb["Report"].tables
    assert [t["name"] for t in tables] == list(expected)
    for t in tables:
        ref = expected[t["name"]]
        assert t["display_name"] == ref.displayName
        assert t["ref"] == ref.ref
        assert t["header_row_count"] == (1 if ref.headerRowCount is None else ref.headerRowCount)
        assert t["totals_row_count"] == (ref.totalsRowCount or 0)
        assert t["style_name"] == ref.tableStyleInfo.name
        assert t["sheet"] == 3
        assert [(c["name"], c["totals_row_function"], c["totals_row_label"]) for c in t["columns"]] == [
            (c.name, c.totalsRowFunction, c.totalsRowLabel) for c in ref.tableColumns
        ]


def test_hyperlinks_equal_openpyxl(report, dump):
    path, wb = report
    got = tail(dump, path)["hyperlinks"]
    ws = wb["Report"]
    expected = []
    for row in ws.iter_rows():
        for cell in row:
            if cell.hyperlink is not None:
                h = cell.hyperlink
                expected.append((cell.coordinate, h.target, h.location, h.display, h.tooltip))
    assert [(h["ref"], h["target"], h["location"], h["display"], h["tooltip"]) for h in got] == expected
    assert len(expected) == 3


def test_legacy_comments_equal_openpyxl(report, dump):
    path, wb = report
    rels = sheet_rels(path, RELS1)
    (target,) = [t for t in rels.values() if "comments" in t]
    got = dump.json("comments", dump.file(part_bytes(path, posixpath.normpath(posixpath.join("xl/worksheets", target)))))
    ws = wb["Report"]
    expected = {c.coordinate: (c.comment.text, c.comment.author) for row in ws.iter_rows() for c in row if c.comment}
    ours = {c["ref"]: (c["text"], got["authors"][c["author_id"]]) for c in got["comments"]}
    assert ours == expected
    assert len(ours) == 3


def a1(pos):
    return f"{openpyxl.utils.get_column_letter(pos[1] + 1)}{pos[0] + 1}"


def test_sheet_head_equals_openpyxl(report, dump):
    path, wb = report
    head = dump.json("head", dump.file(part_bytes(path, SHEET1)))
    ws = wb["Report"]
    view = head["sheet_view"]
    pane = view["pane"]
    assert pane["state"] == "frozen"
    assert a1(pane["top_left_cell"]) == ws.freeze_panes
    assert (pane["x_split"], pane["y_split"]) == (ws.sheet_view.pane.xSplit, ws.sheet_view.pane.ySplit)
    assert pane["active_pane"] == ws.sheet_view.pane.activePane
    assert view["zoom_scale"] == ws.sheet_view.zoomScale
    assert view["show_grid_lines"] == ws.sheet_view.showGridLines
    assert view["tab_selected"] == ws.sheet_view.tabSelected
    assert view["workbook_view_id"] == ws.sheet_view.workbookViewId

    dims = [(c["min"], c["max"], c["width"], c["hidden"], c["outline_level"]) for c in head["column_dimensions"]]
    expected = [(d.min, d.max, d.width, d.hidden, d.outline_level) for d in ws.column_dimensions.values() if d.min]
    assert dims == expected
    assert len(dims) == 2

    assert head["tab_color"] == ws.sheet_properties.tabColor.rgb
    assert head["fit_to_page"] == ws.sheet_properties.pageSetUpPr.fitToPage
    # openpyxl fills in the file format's defaults; the reader keeps absent
    # attributes absent.
    written = ET.fromstring(part_bytes(path, SHEET1)).find(f"{NS}sheetFormatPr").attrib
    fmt = head["sheet_format"]
    for ours, theirs in (("default_row_height", "defaultRowHeight"), ("outline_level_col", "outlineLevelCol"),
                         ("base_col_width", "baseColWidth"), ("default_col_width", "defaultColWidth")):
        assert fmt[ours] == (getattr(ws.sheet_format, theirs) if theirs in written else None), ours
    assert fmt["outline_level_col"] == 1


def test_split_panes_equal_openpyxl(report, dump):
    path, wb = report
    head = dump.json("head", dump.file(part_bytes(path, "xl/worksheets/sheet2.xml")))
    ws = wb["Other Sheet"]
    pane = head["sheet_view"]["pane"]
    assert pane["state"] == "split" == (ws.sheet_view.pane.state or "split")
    assert (pane["x_split"], pane["y_split"]) == (ws.sheet_view.pane.xSplit, ws.sheet_view.pane.ySplit)
    assert a1(pane["top_left_cell"]) == ws.sheet_view.pane.topLeftCell
    # No activePane written: the reader's own default, where openpyxl fills in
    # the file format's.
    assert 'activePane="' not in part_bytes(path, "xl/worksheets/sheet2.xml").decode()
    assert pane["active_pane"] == "bottomRight"


def test_page_layout_equals_openpyxl(report, dump):
    path, wb = report
    got = tail(dump, path)
    ws = wb["Report"]
    setup = got["page_setup"]
    assert setup["orientation"] == ws.page_setup.orientation == "landscape"
    assert setup["paper_size"] == ws.page_setup.paperSize == 9
    assert setup["fit_to_width"] == ws.page_setup.fitToWidth
    assert setup["fit_to_height"] == ws.page_setup.fitToHeight
    assert setup["scale"] == ws.page_setup.scale
    m = got["page_margins"]
    for field in ("left", "right", "top", "bottom", "header", "footer"):
        assert m[field] == getattr(ws.page_margins, field), field
    opts = got["print_options"]
    assert opts["horizontal_centered"] == ws.print_options.horizontalCentered
    assert opts["headings"] == ws.print_options.headings
    assert opts["grid_lines"] == ws.print_options.gridLines

    root = ET.fromstring(part_bytes(path, SHEET1))
    hf = root.find(f"{NS}headerFooter")
    for key, tag in (("odd_header", "oddHeader"), ("odd_footer", "oddFooter"), ("even_header", "evenHeader")):
        el = hf.find(f"{NS}{tag}")
        assert got["header_footer"][key] == (None if el is None else (el.text or "")), key
    assert got["header_footer"]["odd_header"].startswith("&L")


def test_protection_equals_openpyxl(report, dump):
    path, wb = report
    got = tail(dump, path)["protection"]
    p = wb["Report"].protection
    pairs = {
        "sheet": "sheet", "objects": "objects", "scenarios": "scenarios", "format_cells": "formatCells",
        "format_columns": "formatColumns", "format_rows": "formatRows", "insert_columns": "insertColumns",
        "insert_rows": "insertRows", "insert_hyperlinks": "insertHyperlinks", "delete_columns": "deleteColumns",
        "delete_rows": "deleteRows", "select_locked_cells": "selectLockedCells",
        "select_unlocked_cells": "selectUnlockedCells", "sort": "sort", "auto_filter": "autoFilter",
        "pivot_tables": "pivotTables",
    }
    for ours, theirs in pairs.items():
        assert got[ours] == bool(getattr(p, theirs)), ours
    assert got["password"] == p.password and got["password"]
    assert got["sheet"] and not got["format_cells"] and not got["sort"]


def test_auto_filter_equals_openpyxl(report, dump):
    path, wb = report
    got = tail(dump, path)["auto_filter"]
    af = wb["Report"].auto_filter
    assert got["ref"] == af.ref
    expected = []
    for fc in af.filterColumn:
        values = list(fc.filters.filter) if fc.filters is not None else []
        blank = fc.filters.blank if fc.filters is not None else None
        expected.append((fc.colId, values, blank))
    assert [(c["col_id"], c["values"], c["blank"]) for c in got["columns"]] == expected
    assert sorted(got["columns"][0]["values"]) == ["East", "R&D", "West"]
    assert got["columns"][1]["values"] == [] and got["columns"][1]["blank"] is None


def test_data_validations_equal_openpyxl(report, dump):
    path, wb = report
    got = tail(dump, path)["data_validations"]
    expected = [
        (
            str(dv.sqref), dv.type, dv.operator, bool(dv.allow_blank), bool(dv.showInputMessage),
            bool(dv.showErrorMessage), bool(dv.showDropDown), dv.formula1, dv.formula2, dv.promptTitle, dv.prompt,
            dv.errorTitle, dv.error, dv.errorStyle,
        )
        for dv in wb["Report"].data_validations.dataValidation
    ]
    ours = [
        (
            v["sqref"], v["type"], v["operator"], v["allow_blank"], v["show_input_message"], v["show_error_message"],
            v["show_drop_down"], v["formula1"], v["formula2"], v["prompt_title"], v["prompt"], v["error_title"],
            v["error"], v["error_style"],
        )
        for v in got
    ]
    assert ours == expected
    assert len(ours) == 2


THREADED = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<ThreadedComments xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments">
<threadedComment ref="B2" dT="2024-03-01T10:00:00.00" personId="{P-1}" id="{C-1}"><text>Is this &amp; that right?</text></threadedComment>
<threadedComment ref="B2" dT="2024-03-01T11:00:00.00" personId="{P-2}" id="{C-2}" parentId="{C-1}" done="1"><text>Yes &lt;checked&gt;</text></threadedComment>
<threadedComment ref="D9" personId="{P-9}" id="{C-3}"><text>Who wrote me?</text></threadedComment>
</ThreadedComments>"""

PERSONS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<personList xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments">
<person displayName="Ann &amp; Co" id="{P-1}" userId="ann@example.com" providerId="AD"/>
<person displayName="Bo" id="{P-2}" userId="bo" providerId="None"/>
</personList>"""

TC_NS = "{http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments}"


def test_threaded_comments_and_persons_equal_elementtree(dump):
    persons = dump.json("persons", dump.file(PERSONS))
    et_persons = ET.fromstring(PERSONS).findall(f"{TC_NS}person")
    assert persons == [
        {"id": p.get("id"), "display_name": p.get("displayName"), "user_id": p.get("userId"),
         "provider_id": p.get("providerId")}
        for p in et_persons
    ]
    names = {p.get("id"): p.get("displayName") for p in et_persons}

    got = dump.json("threaded", dump.file(THREADED), dump.file(PERSONS))
    expected = []
    for c in ET.fromstring(THREADED).findall(f"{TC_NS}threadedComment"):
        row, col = openpyxl.utils.cell.coordinate_to_tuple(c.get("ref"))
        expected.append({
            "ref": c.get("ref"), "row": row - 1, "col": col - 1, "id": c.get("id"),
            "text": c.find(f"{TC_NS}text").text, "person_id": c.get("personId"),
            "person_display_name": names.get(c.get("personId"), ""), "parent_id": c.get("parentId"),
            "done": c.get("done") in ("1", "true"), "datetime": c.get("dT"),
        })
    assert got == expected
    assert got[2]["person_display_name"] == ""


def fixture_parts(path):
    with zipfile.ZipFile(path) as zf:
        return [zf.read(n) for n in zf.namelist() if n.startswith("xl/worksheets/sheet") or "comments" in n or "tables/" in n]


def test_prefix_sweep_and_byte_flips(report, dump):
    path, _ = report
    samples = fixture_parts(path) + [THREADED.encode(), PERSONS.encode()]
    rng = random.Random(1234)
    for data in samples:
        assert int(dump.raw("structure-sweep", dump.file(data))) == len(data) + 1
        for _ in range(3):
            flipped = bytearray(data)
            for _ in range(8):
                i = rng.randrange(len(flipped))
                flipped[i] = rng.choice(b'<>/" =&;:\x00\xff') if rng.random() < 0.7 else rng.randrange(256)
            assert int(dump.raw("structure-sweep", dump.file(bytes(flipped)))) == len(flipped) + 1
