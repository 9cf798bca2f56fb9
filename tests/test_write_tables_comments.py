"""Tables and cell comments written from sheet dicts, read back with openpyxl,
ElementTree, the turbo reader and (where installed) LibreOffice."""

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
from movir import _movir

openpyxl = pytest.importorskip("openpyxl")

M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
PKG = "{http://schemas.openxmlformats.org/package/2006/relationships}"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
VML = {"v": "urn:schemas-microsoft-com:vml", "x": "urn:schemas-microsoft-com:office:excel"}

SHEET = {
    "name": "S",
    "rows": [["a", "b"], [1, 2], [3, 4]],
    "tables": [{"name": "Table1", "ref": "A1:B3", "columns": ["a", "b"], "style": "TableStyleMedium9"}],
    "comments": [{"ref": "C5", "text": "hi", "author": "me"}, {"ref": "c6", "text": "<&>"}],
}


def parts_of(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist()}


def rels_of(parts, sheet=1):
    root = ET.fromstring(parts[f"xl/worksheets/_rels/sheet{sheet}.xml.rels"])
    return [(r.get("Id"), r.get("Type").rsplit("/", 1)[1], r.get("Target")) for r in root.iter(f"{PKG}Relationship")]


def write_all_ways(sheets, tmp_path):
    """The package from the one-sheet-or-parallel writer, the file writer and the streaming writer."""
    a, b = tmp_path / "a.xlsx", tmp_path / "b.xlsx"
    movir.write_excel_turbo(str(a), sheets)
    movir.write_excel_turbo_stream(str(b), sheets)
    return [movir.write_excel_turbo_bytes(sheets), a.read_bytes(), b.read_bytes()]


def test_table_and_comments_read_back_with_openpyxl():
    data = movir.write_excel_turbo_bytes([SHEET])
    ws = openpyxl.load_workbook(io.BytesIO(data))["S"]
    t = ws.tables["Table1"]
    assert t.ref == "A1:B3" and t.headerRowCount in (None, 1)
    assert [c.name for c in t.tableColumns] == ["a", "b"]
    assert t.tableStyleInfo.name == "TableStyleMedium9" and t.tableStyleInfo.showRowStripes is True
    assert t.autoFilter.ref == "A1:B3"
    assert (ws["C5"].comment.text, ws["C5"].comment.author) == ("hi", "me")
    assert (ws["C6"].comment.text, ws["C6"].comment.author) == ("<&>", "Author")

    parts = parts_of(data)
    vml = ET.fromstring(parts["xl/drawings/commentsDrawing1.vml"])
    shapes = vml.findall("v:shape", VML)
    assert [s.get("id") for s in shapes] == ["_x0000_s1026", "_x0000_s1027"]
    assert [(s.find("x:ClientData/x:Row", VML).text, s.find("x:ClientData/x:Column", VML).text) for s in shapes] == [
        ("4", "2"),
        ("5", "2"),
    ]
    assert all("width:144px" in s.get("style") and "height:79px" in s.get("style") for s in shapes)
    # Numbered relationships first (the table), then the two fixed comment ones.
    assert rels_of(parts) == [
        ("rId1", "table", "/xl/tables/table1.xml"),
        ("comments", "comments", "/xl/comments/comment1.xml"),
        ("anysvml", "vmlDrawing", "/xl/drawings/commentsDrawing1.vml"),
    ]
    sheet = ET.fromstring(parts["xl/worksheets/sheet1.xml"])
    assert sheet.find(f"{M}legacyDrawing") is not None and sheet.find(f"{M}tableParts").get("count") == "1"
    types = ET.fromstring(parts["[Content_Types].xml"])
    assert any(d.get("Extension") == "vml" for d in types)


def test_turbo_reader_reads_back_what_was_written(tmp_path):
    path = tmp_path / "t.xlsx"
    movir.write_excel_turbo(str(path), [SHEET])
    sheet = _movir.read_excel_turbo(str(path)).load_sheet(0, features=["tables", "comments"])
    (table,) = sheet.tables()
    assert (table["name"], table["display_name"], table["ref"], table["style_name"]) == (
        "Table1", "Table1", "A1:B3", "TableStyleMedium9")
    assert table["columns"] == [{"name": "a"}, {"name": "b"}]
    got = [(r["ref"], r["author"], r["text"]) for r in sheet.comments().to_pylist()]
    assert got == [("C5", "me", "hi"), ("C6", "Author", "<&>")]  # the reader gives refs in upper case


def test_columns_named_from_the_header_row():
    rows = [["Name", None, 2024, "name"], [1, 2, 3, 4]]
    data = movir.write_excel_turbo_bytes([{"rows": rows, "tables": [{"name": "T", "ref": "A1:D2"}]}])
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    assert [c.name for c in ws.tables["T"].tableColumns] == ["Name", "Column2", "2024", "name2"]
    # The header cells now hold exactly those texts, so header and table agree.
    assert [c.value for c in ws[1]] == ["Name", "Column2", "2024", "name2"]
    assert ws["A2"].value == 1


@pytest.mark.parametrize(
    "header, names",
    [
        # Booleans, rich text and a formula (placed in C1 below).
        ([True, {"rich": [{"text": "ab"}, {"text": "c"}]}, None], ["TRUE", "abc", "Column3"]),
        # A suffix that is already taken moves on to the next one.
        (["x", "X2", "x"], ["x", "X2", "x3"]),
        (["a", "A", "a"], ["a", "A2", "a3"]),
        ([2.5, "2.5", None], ["2.5", "2.52", "Column3"]),
    ],
)
def test_header_names_follow_cell_values(header, names):
    data = movir.write_excel_turbo_bytes(
        [{"rows": [header, [1, 2, 3]], "formulas": {(0, 2): "=1+1"} if header[2] is None else {},
          "tables": [{"name": "T", "ref": "A1:C2"}]}]
    )
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    assert [c.name for c in ws.tables["T"].tableColumns] == names
    assert [c.value for c in ws[1]] == names


@pytest.mark.parametrize(
    "header, formulas, replaced",
    [
        # Each given name replaces the header's own text, with a warning for each.
        (["a", "b", "c"], {}, [("x", "a", "A1"), ("y", "b", "B1"), ("z", "c", "C1")]),
        # An empty cell or one already holding the name takes it without one.
        ([None, "y", None], {}, []),
        # A number, a boolean and a formula are replaced too.
        ([5, True, None], {(0, 2): "=1+1"}, [("x", "5", "A1"), ("y", "TRUE", "B1"), ("z", "=1+1", "C1")]),
    ],
)
def test_given_column_names_are_written_into_the_header_cells(header, formulas, replaced):
    sheet = {"name": "S", "rows": [header, [1, 2, 3]], "formulas": formulas,
             "tables": [{"name": "T", "ref": "A1:C2", "columns": ["x", "y", "z"]}]}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        data = movir.write_excel_turbo_bytes([sheet])
    assert [str(w.message) for w in caught] == [
        f'tables[0] columns[{"xyz".index(new)}] "{new}" of sheet "S" replaces "{old}" in its header cell {cell}'
        for new, old, cell in replaced]
    ws = openpyxl.load_workbook(io.BytesIO(data))["S"]
    assert [c.name for c in ws.tables["T"].tableColumns] == ["x", "y", "z"]
    assert [c.value for c in ws[1]] == ["x", "y", "z"] and [c.value for c in ws[2]] == [1, 2, 3]


@pytest.mark.parametrize(
    "columns, at",
    [(["x", "X", "z"], 1), (["Ärger", "b", "ärger"], 2), (["ΣΟΦΙΑ", "σοφια"], 1), (["İ", "i"], 1)],
)
def test_column_names_equal_ignoring_case_are_refused(tmp_path, columns, at):
    path = tmp_path / "t.xlsx"
    ref = f"A1:{'ABC'[len(columns) - 1]}2"
    with pytest.raises(ValueError) as info:
        movir.write_excel_turbo(str(path), [{"name": "S", "tables": [
            {"name": "Fine", "ref": "E1:E2", "columns": ["e"]}, {"name": "T", "ref": ref, "columns": columns}]}])
    assert str(info.value) == (f'tables[1] columns[{at}] "{columns[at]}" of sheet "S" is the name of columns[0] '
                               f'"{columns[0]}" of the table (names are compared ignoring case)')
    assert not path.exists()


def test_suffixes_skip_names_already_taken():
    header = ["x", "x5", "X", "x", "x", "x"]
    data = movir.write_excel_turbo_bytes([{"rows": [header], "tables": [{"name": "T", "ref": "A1:F1"}]}])
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    assert [c.name for c in ws.tables["T"].tableColumns] == ["x", "x5", "X2", "x3", "x4", "x6"]


def test_header_cells_keep_their_style():
    rows = [[{"value": 7, "style": {"font": {"bold": True}}}, "b"], [1, 2]]
    data = movir.write_excel_turbo_bytes([{"rows": rows, "tables": [{"name": "T", "ref": "A1:B2"}]}])
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    assert ws["A1"].value == "7" and ws["A1"].font.b is True


def test_table_ref_written_in_ordered_form():
    rows = [["h1", "h2"], [1, 2], [3, 4]]
    data = movir.write_excel_turbo_bytes([{"rows": rows, "tables": [{"name": "T", "ref": "b3:$a$1"}]}])
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    assert ws.tables["T"].ref == "A1:B3" and [c.name for c in ws.tables["T"].tableColumns] == ["h1", "h2"]


@pytest.mark.parametrize(
    "table, style, stripes",
    [
        ({"name": "T", "ref_": "A1:B3"}, None, None),
        ({"display_name": "T", "ref": "A1:B3", "style_name": "TableStyleLight1", "show_row_stripes": False},
         "TableStyleLight1", "0"),
        ({"display_name": "T", "name": 5, "ref": "A1:B3", "style": "S"}, "S", "1"),
        ({"name": "T", "ref": "A1:B3", "columns": ("a", "b")}, None, None),
    ],
)
def test_table_keys_and_style_element(table, style, stripes):
    data = movir.write_excel_turbo_bytes([{"rows": [["a", "b"]], "tables": [table]}])
    root = ET.fromstring(parts_of(data)["xl/tables/table1.xml"])
    assert (root.get("name"), root.get("displayName"), root.get("ref")) == ("T", "T", "A1:B3")
    assert [c.get("name") for c in root.iter(f"{M}tableColumn")] == ["a", "b"]
    info = root.find(f"{M}tableStyleInfo")
    assert (info is None) == (style is None)
    if info is not None:
        assert (info.get("name"), info.get("showRowStripes")) == (style, stripes)


def test_table_names_with_markup_are_escaped():
    table = {"name": "T", "ref": "A1:B1", "columns": ['a&"b', "<c>"], "style": 'x"y'}
    data = movir.write_excel_turbo_bytes([{"rows": [['a&"b', "<c>"]], "tables": [table]}])
    root = ET.fromstring(parts_of(data)["xl/tables/table1.xml"])
    assert [c.get("name") for c in root.iter(f"{M}tableColumn")] == ['a&"b', "<c>"]
    assert root.find(f"{M}tableStyleInfo").get("name") == 'x"y'


def test_tables_and_comments_numbered_across_sheets(tmp_path):
    sheets = [
        {"name": "A", "rows": [["x", "y"], [1, 2]], "tables": [{"name": "TA", "ref": "A1:B2"}],
         "comments": [{"ref": "A1", "text": "one"}]},
        {"name": "B", "rows": [["x", "y"], [1, 2]], "tables": [{"name": "TB", "ref": "A1:B2"}],
         "comments": [{"ref": "B2", "text": "two"}]},
        {"name": "C", "rows": [[1]], "comments": [{"ref": "A1", "text": "three"}]},
    ]
    for data in write_all_ways(sheets, tmp_path):
        parts = parts_of(data)
        for n in (1, 2):
            assert ET.fromstring(parts[f"xl/tables/table{n}.xml"]).get("id") == str(n)
            assert rels_of(parts, n)[0] == ("rId1", "table", f"/xl/tables/table{n}.xml")
        for n in (1, 2, 3):
            assert f"xl/comments/comment{n}.xml" in parts and f"xl/drawings/commentsDrawing{n}.vml" in parts
        # A sheet with comments only has exactly the two fixed relationships.
        assert rels_of(parts, 3) == [
            ("comments", "comments", "/xl/comments/comment3.xml"),
            ("anysvml", "vmlDrawing", "/xl/drawings/commentsDrawing3.vml"),
        ]
        wb = openpyxl.load_workbook(io.BytesIO(data))
        assert [list(wb[s].tables) for s in "AB"] == [["TA"], ["TB"]]
        assert wb["B"]["B2"].comment.text == "two" and wb["C"]["A1"].comment.text == "three"
    a, b, c = (parts_of(d) for d in write_all_ways(sheets, tmp_path))
    assert a == b == c


def test_authors_listed_once_in_first_use_order():
    comments = [{"ref": f"A{i + 1}", "text": "t", "author": a} for i, a in enumerate(["x", "y", "x", "X"])]
    root = ET.fromstring(parts_of(movir.write_excel_turbo_bytes([{"comments": comments}]))["xl/comments/comment1.xml"])
    assert [a.text for a in root.iter(f"{M}author")] == ["x", "y", "X"]
    assert [c.get("authorId") for c in root.iter(f"{M}comment")] == ["0", "1", "0", "2"]


def test_comment_text_kept_as_given():
    text = '  lead "quoted" <b> & trail  '
    data = movir.write_excel_turbo_bytes([{"comments": [{"ref_": "B2", "text": text, "width": 200, "height": 100}]}])
    parts = parts_of(data)
    assert b'<t>  lead "quoted" &lt;b&gt; &amp; trail  </t>' in parts["xl/comments/comment1.xml"]
    assert openpyxl.load_workbook(io.BytesIO(data)).active["B2"].comment.text == text
    assert b"width:200px;height:100px" in parts["xl/drawings/commentsDrawing1.vml"]


@pytest.mark.parametrize(
    "key, value, exc, message",
    [
        ("tables", {"name": "T"}, ValueError, "tables must be a list"),
        ("tables", [("T", "A1:B2")], ValueError, "table must be a dict"),
        ("tables", [{"ref": "A1:B2"}], ValueError, "table requires display_name"),
        ("tables", [{"name": "T"}], ValueError, "table requires ref"),
        ("tables", [{"name": "T", "ref": "A1:B2:C3"}], ValueError,
         'table ref must be an A1 range such as A1:C10; got "A1:B2:C3"'),
        ("tables", [{"name": "T", "ref": "A1:C2", "columns": ["a", "b"]}], ValueError,
         "table has 2 column names but its ref is 3 columns wide"),
        ("tables", [{"name": "T", "ref": "A1:B2", "columns": "AB"}], TypeError, "columns"),
        ("tables", [{"name": "T", "ref": "A1:B2", "columns": ["a", 1]}], TypeError, "columns"),
        ("tables", [{"name": "T", "ref": "A1:B2", "show_row_stripes": None}], TypeError, "show_row_stripes"),
        ("tables", [{"name": 5, "ref": "A1:B2"}], TypeError, "name"),
        ("comments", {"ref": "A1"}, ValueError, "comments must be a list"),
        ("comments", ["A1"], ValueError, "comment must be a dict"),
        ("comments", [{"text": "hi"}], ValueError, "comment requires ref"),
        ("comments", [{}], ValueError, "comment requires ref"),
        ("comments", [{"ref": "B2"}], ValueError, "comment requires text"),
        ("comments", [{"ref": "B2", "author": 1}], TypeError, "author"),
        ("comments", [{"ref": "B2", "text": "t", "width": -1}], OverflowError, "width"),
        ("comments", [{"ref": "B2", "text": "t", "width": 1.5}], TypeError, "width"),
        *[("comments", [{"ref": ref, "text": "t"}], ValueError,
           f'comment ref must be one A1 cell such as C5; got "{ref}"') for ref in ["$B$2", "5", "A0", "XFE1", "A1:B2"]],
    ],
)
def test_bad_input_is_refused_and_nothing_written(tmp_path, key, value, exc, message):
    path = tmp_path / "x.xlsx"
    with pytest.raises(exc, match=re.escape(message)):
        movir.write_excel_turbo(str(path), [{"rows": [["a", "b"], [1, 2]], key: value}])
    assert not path.exists()


NOT_A_TABLE_NAME = 'is not a valid table name (a letter, "_" or "\\" first, then letters, digits, "." or "_")'


@pytest.mark.parametrize(
    "name, why",
    [
        ("", "is not a valid table name (it is empty)"),
        ("1abc", NOT_A_TABLE_NAME),
        ("T 1", NOT_A_TABLE_NAME),
        ("Sales-2024", NOT_A_TABLE_NAME),
        ("A\\b", NOT_A_TABLE_NAME),
        ("T?1", NOT_A_TABLE_NAME),
        ("x" * 256, "is longer than 255 characters"),
        ("é" * 256, "is longer than 255 characters"),
        *[(ref, "reads as a cell reference") for ref in ["A1", "xfd1048576", "R1C1", "R2", "C3", "rc", "r", "c"]],
    ],
)
def test_a_table_name_excel_would_drop_is_refused(tmp_path, name, why):
    path = tmp_path / "x.xlsx"
    shown = name.replace("\\", "\\\\")  # messages quote a backslash with a backslash
    message = f'tables name "{shown}" of sheet "S" {why}'
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        movir.write_excel_turbo(str(path), [{"name": "S", "rows": [["a"], [1]], "tables": [{"name": name, "ref": "A1:A2"}]}])
    assert not path.exists()


@pytest.mark.parametrize("name", ["\\name", "_x1", "Tabelle_1", "Été", "t.2024", "XFE1", "R1C1x", "x" * 255, "é" * 255])
def test_table_names_within_the_rules_are_written(name):
    data = movir.write_excel_turbo_bytes([{"rows": [["a"], [1]], "tables": [{"display_name": name, "ref": "A1:A2"}]}])
    assert list(openpyxl.load_workbook(io.BytesIO(data)).active.tables) == [name]


@pytest.mark.parametrize(
    "first, second, defined, taken",
    [
        ("Sales", "SALES", None, 'tables[0] "Sales" of sheet "A"'),
        ("Été", "éTÉ", None, 'tables[0] "Été" of sheet "A"'),
        ("Sales", "Rate", [{"name": "RATE", "value": "A!$A$1"}], 'defined_names[0] "RATE"'),
    ],
)
def test_a_table_name_taken_in_the_workbook_is_refused(first, second, defined, taken):
    sheets = [{"name": sheet, "rows": [["a"], [1]], "tables": [{"name": name, "ref": "A1:A2"}]}
              for sheet, name in (("A", first), ("B", second))]
    message = (f'tables[0] display_name "{second}" of sheet "B" is already the name of {taken} '
               "(names are compared ignoring case)")
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        movir.write_excel_turbo_bytes(sheets, defined_names=defined)


@pytest.mark.parametrize("key, value", [("tables", [{"name": "T", "ref": "A1:B3"}]), ("comments", [{"ref": "A1", "text": "x"}])])
def test_grid_sheets_refuse_parts_they_cannot_carry(key, value):
    numpy = pytest.importorskip("numpy")
    with pytest.raises(ValueError, match=f"'grid' is incompatible with '{key}'"):
        movir.write_excel_turbo_bytes([{"name": "G", "grid": numpy.ones((3, 2)), key: value}])


def test_empty_lists_write_no_parts():
    parts = parts_of(movir.write_excel_turbo_bytes([{"rows": [[1]], "tables": [], "comments": []}]))
    assert not any(n.startswith(("xl/tables/", "xl/comments/", "xl/drawings/")) for n in parts)
    assert "xl/worksheets/_rels/sheet1.xml.rels" not in parts


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_opens_tables_and_comments(tmp_path):
    src = tmp_path / "book.xlsx"
    movir.write_excel_turbo(str(src), [SHEET])
    profile = tmp_path / "profile"
    subprocess.run(
        ["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "ods",
         "--outdir", str(tmp_path), str(src)],
        check=True, capture_output=True, timeout=180,
    )
    with zipfile.ZipFile(tmp_path / "book.ods") as z:
        content = z.read("content.xml").decode()
    assert re.search(r"<office:annotation\b.*?<text:p[^>]*>hi</text:p>", content, re.S)
    assert re.search(r'<table:database-range [^>]*table:target-range-address="[^"]*\.A1:[^"]*\.B3"', content)


def test_table_relationship_follows_hyperlinks():
    sheet = {"rows": [["a", "b"], [1, 2]], "hyperlinks": [{"ref": "A2", "target": "https://example.com/x"}],
             "tables": [{"name": "T", "ref": "A1:B2"}], "comments": [{"ref": "B2", "text": "n"}]}
    data = movir.write_excel_turbo_bytes([sheet])
    parts = parts_of(data)
    assert rels_of(parts) == [
        ("rId1", "hyperlink", "https://example.com/x"),
        ("rId2", "table", "/xl/tables/table1.xml"),
        ("comments", "comments", "/xl/comments/comment1.xml"),
        ("anysvml", "vmlDrawing", "/xl/drawings/commentsDrawing1.vml"),
    ]
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    assert ws["A2"].hyperlink.target == "https://example.com/x" and list(ws.tables) == ["T"]
    assert ws["B2"].comment.text == "n"
