"""Rows and cells numbered by their place under every edit, worksheets without
cell data, and worksheet text a save cannot write as a parser reads it.

A row without r is the one after the row before it, a cell without r the one
after the cell before it in its row, and r is read as XML Schema reads an
unsignedInt (its blanks collapsed): so Python's XML parser and openpyxl place
them. Expected grids are hand-checked; every saved sheet is read back by
xml.etree (numbered by place, as above) and by openpyxl."""

from __future__ import annotations

import re
import xml.etree.ElementTree as ET
import zipfile

import openpyxl
import pytest

import movir

from conftest import NS_MAIN, NS_REL, package_parts, write_zip

SHEET = "xl/worksheets/sheet1.xml"
DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def worksheet(inner, root=f'<worksheet xmlns="{NS_MAIN}" xmlns:r="{NS_REL}">', end="</worksheet>"):
    return DECLARATION + root + inner + end


def text(t, r=""):
    return f'<c{r} t="inlineStr"><is><t>{t}</t></is></c>'


def num(v, r=""):
    return f"<c{r}><v>{v}</v></c>"


def formula(f, r=""):
    return f"<c{r}><f>{f}</f></c>"


def book(tmp_path, sheet, name="source.xlsx"):
    parts = package_parts({"Data": "<row/>"})
    parts[SHEET] = sheet
    return str(write_zip(tmp_path / name, parts))


def column(ref):
    letters = re.match(r"\$?([A-Za-z]*)", ref.strip())[1]
    n = 0
    for ch in letters.upper():
        n = n * 26 + ord(ch) - 64
    return n


def read_by_place(data):
    """{(row, col): value} of a worksheet as a parser places its cells, and
    the rows (by number) whose element, or a cell of which, carries no r."""
    root = ET.fromstring(data)
    grid, unnumbered = {}, set()
    row_no = 0
    for data_el in root.iter(f"{{{NS_MAIN}}}sheetData"):
        for row in data_el.findall(f"{{{NS_MAIN}}}row"):
            r = row.get("r")
            row_no = int(r.strip()) if r is not None else row_no + 1
            if r is None:
                unnumbered.add(row_no)
            col = 0
            for c in row.findall(f"{{{NS_MAIN}}}c"):
                ref = c.get("r")
                col = column(ref) if ref is not None else col + 1
                if ref is None:
                    unnumbered.add(row_no)
                f, v, t = c.find(f"{{{NS_MAIN}}}f"), c.find(f"{{{NS_MAIN}}}v"), c.find(f".//{{{NS_MAIN}}}t")
                if f is not None:
                    grid[(row_no, col)] = "=" + f.text
                elif c.get("t") == "inlineStr":
                    grid[(row_no, col)] = t.text
                elif v is not None:
                    grid[(row_no, col)] = float(v.text)
    return grid


def read_openpyxl(path):
    ws = openpyxl.load_workbook(path)["Data"]
    return {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}


def unnumbered_rows(data):
    """Row numbers (by place) of the rows whose element or a cell of which has no r."""
    root = ET.fromstring(data)
    out, row_no = set(), 0
    for row in root.iter(f"{{{NS_MAIN}}}row"):
        r = row.get("r")
        row_no = int(r.strip()) if r is not None else row_no + 1
        if r is None or any(c.get("r") is None for c in row.findall(f"{{{NS_MAIN}}}c")):
            out.add(row_no)
    return out


def saved_sheet(path):
    with zipfile.ZipFile(path) as z:
        return z.read(SHEET)


def edit(path, out, *ops):
    wb = movir.edit_excel(path)
    for name, *args in ops:
        kwargs = args.pop() if isinstance(args[-1], dict) else {}
        getattr(wb["Data"], name)(*args, **kwargs)
    wb.save(str(out))


# ------------------------------------------------------------------ rows and cells without r

# Four rows, no r anywhere: A text, B a number, C a formula.
UNNUMBERED = worksheet("<sheetData>" + "".join(
    f"<row>{text(t)}{num(n)}{formula(f)}</row>"
    for t, n, f in (("a", 1, "B1*2"), ("b", 2, "B2*2"), ("c", 3, "B3*2"), ("d", 4, "SUM(B1:B3)"))) + "</sheetData>")

# Row 1 numbered, row 2 numbered but its cells not, then row 5 written with
# the blanks XML Schema collapses.
BLANKS = worksheet('<sheetData><row r="1">' + text("a", ' r="A1"') + num(1, ' r="B1"') + "</row>"
                   '<row r="2">' + text("b") + num(2) + "</row>"
                   '<row r=" 5">' + text("e", ' r="A5"') + num(5, ' r="B5"') + "</row></sheetData>")


def grid(rows):
    """{(r, c): value} from {r: [A, B, C, ...]} (None: no cell)."""
    return {(r, c): v for r, vals in rows.items() for c, v in enumerate(vals, 1) if v is not None}


# (source, edits, the grid after them, the rows (by number after the edit)
# the edit rewrites: each is written with its r, and so is each of its cells)
CASES = {
    "insert_rows": (UNNUMBERED, [("insert_rows", 2, 1)],
                    grid({1: ["a", 1, "=B1*2"], 3: ["b", 2, "=B3*2"], 4: ["c", 3, "=B4*2"],
                          5: ["d", 4, "=SUM(B1:B4)"]}), {3, 4, 5}),
    "delete_rows": (UNNUMBERED, [("delete_rows", 2, 1)],
                    grid({1: ["a", 1, "=B1*2"], 2: ["c", 3, "=B2*2"], 3: ["d", 4, "=SUM(B1:B2)"]}), {2, 3}),
    "insert_cols": (UNNUMBERED, [("insert_cols", 2, 1)],
                    grid({1: ["a", None, 1, "=C1*2"], 2: ["b", None, 2, "=C2*2"], 3: ["c", None, 3, "=C3*2"],
                          4: ["d", None, 4, "=SUM(C1:C3)"]}), {1, 2, 3, 4}),
    "delete_cols": (UNNUMBERED, [("delete_cols", 1, 1)],
                    grid({1: [1, "=A1*2"], 2: [2, "=A2*2"], 3: [3, "=A3*2"], 4: [4, "=SUM(A1:A3)"]}), {1, 2, 3, 4}),
    # References to the moved cells are not redirected.
    "move_range": (UNNUMBERED, [("move_range", "A2:B3", {"rows": 4})],
                   grid({1: ["a", 1, "=B1*2"], 2: [None, None, "=B2*2"], 3: [None, None, "=B3*2"],
                         4: ["d", 4, "=SUM(B1:B3)"], 6: ["b", 2], 7: ["c", 3]}), {2, 3, 6, 7}),
    "set_cell": (UNNUMBERED, [("set_cell", 3, 2, 30)],
                 grid({1: ["a", 1, "=B1*2"], 2: ["b", 2, "=B2*2"], 3: ["c", 30, "=B3*2"],
                       4: ["d", 4, "=SUM(B1:B3)"]}), {3}),
    "r with blanks | set_cell": (BLANKS, [("set_cell", 5, 3, "x")],
                                 grid({1: ["a", 1], 2: ["b", 2], 5: ["e", 5, "x"]}), {5}),
    "r with blanks | insert_rows": (BLANKS, [("insert_rows", 2, 1)],
                                    grid({1: ["a", 1], 3: ["b", 2], 6: ["e", 5]}), {3, 6}),
    "r with blanks | move_range": (BLANKS, [("move_range", "A5:B5", {"rows": 2})],
                                   grid({1: ["a", 1], 2: ["b", 2], 7: ["e", 5]}), {7}),
}


@pytest.mark.parametrize("source, ops, after, rewritten", CASES.values(), ids=CASES.keys())
def test_rows_and_cells_without_r_are_edited_where_every_reader_places_them(source, ops, after, rewritten, tmp_path):
    path = book(tmp_path, source)
    out = tmp_path / "edited.xlsx"
    edit(path, out, *ops)
    data = saved_sheet(out)
    assert read_by_place(data) == after
    assert read_openpyxl(out) == after
    assert not (unnumbered_rows(data) & rewritten)


# ------------------------------------------------------------------ every cell and element kept

HEAD = ('<sheetPr><tabColor rgb="FFFF0000"/></sheetPr><dimension ref="A1:B2"/><sheetViews><sheetView '
        'workbookViewId="0"/></sheetViews><sheetFormatPr defaultRowHeight="15"/><cols><col min="1" max="2" '
        'width="20" customWidth="1"/></cols>')
TAIL = ('<mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells><pageMargins left="0.7" right="0.7" top="0.75" '
        'bottom="0.75" header="0.3" footer="0.3"/>')
CELLS = '<sheetData><row r="1">' + num(7, ' r="A1"') + text("t", ' r="B1"') + "</row></sheetData>"


def prefixed(x):
    """The sheet written wholly under x:, its root binding x."""
    x = re.sub(r"<(/?)(?!\?)([A-Za-z]+)", r"<\1x:\2", x)
    return x.replace(f'xmlns="{NS_MAIN}"', f'xmlns:x="{NS_MAIN}"', 1)


KEPT = {
    # (source, the cells read before the edit)
    "no cell data, every element before it": (worksheet(HEAD + TAIL), {}),
    "no cell data, nothing before it": (worksheet(TAIL), {}),
    "no cell data, some elements before it": (worksheet('<sheetPr/><cols><col min="1" max="1" width="9"/></cols>'
                                                        + TAIL), {}),
    "only a cell data of another namespace": (worksheet(HEAD + '<sheetData xmlns="urn:other"><row r="1">'
                                                        '<c r="A1"><v>9</v></c></row></sheetData>' + TAIL), {}),
    "x: its root holding > in a value before the binding": (
        re.sub(r"<x:worksheet", '<x:worksheet a="1>0"', prefixed(worksheet(HEAD + CELLS + TAIL)), count=1),
        {(1, 1): 7.0, (1, 2): "t"}),
    "x: its binding written with a character reference": (
        prefixed(worksheet(HEAD + CELLS + TAIL)).replace(f'xmlns:x="{NS_MAIN}"', f'xmlns:x="{NS_MAIN[:-4]}&#109;ain"'),
        {(1, 1): 7.0, (1, 2): "t"}),
}

SPREADSHEETML_ORDER = ["sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData"]


def children(data):
    return [el.tag for el in ET.fromstring(data)]


@pytest.mark.parametrize("ops", [[("set_cell", 2, 1, 55)], [("insert_rows", 1, 1), ("set_cell", 2, 1, 55)]],
                         ids=["set_cell", "insert_rows then set_cell"])
@pytest.mark.parametrize("source, cells", KEPT.values(), ids=KEPT.keys())
def test_an_edit_keeps_every_cell_and_element(source, cells, ops, tmp_path):
    path = book(tmp_path, source)
    out = tmp_path / "edited.xlsx"
    edit(path, out, *ops)
    data = saved_sheet(out)
    shift = 1 if ops[0][0] == "insert_rows" else 0
    assert read_by_place(data) == {**{(r + shift, c): v for (r, c), v in cells.items()}, (2, 1): 55.0}
    # Every element kept, in its order; the cell data, when the sheet had
    # none of its own, inserted at its place among them.
    before, after = children(source.encode()), children(data)
    data_tag = f"{{{NS_MAIN}}}sheetData"
    if data_tag not in before:
        after.remove(data_tag)
    assert after == before
    order = [t.split("}")[1] for t in children(data) if t.startswith(f"{{{NS_MAIN}}}")]
    order = [n for n in order if n in SPREADSHEETML_ORDER]
    assert order == [n for n in SPREADSHEETML_ORDER if n in order] and "sheetData" in order
    if "urn:other" in source:  # openpyxl reads a cell data of any namespace
        return
    ws = openpyxl.load_workbook(out)["Data"]
    assert ws.cell(2, 1).value == 55
    if "<mergeCell " in source:
        assert [str(m) for m in ws.merged_cells.ranges] == ["A2:B2" if shift else "A1:B1"]
    if "<cols>" in source or "<x:cols>" in source:
        assert ws.column_dimensions["A"].width in (9, 20)


# ------------------------------------------------------------------ what a save cannot write

PLAIN = worksheet('<dimension ref="A1:B2"/><sheetData><row r="1">' + num(1, ' r="A1"') + text("x&lt;y", ' r="B1"')
                  + '</row><row r="2">' + num(2, ' r="A2"') + "</row></sheetData>")

# Damage a parser refuses: (the text replaced, its damaged form, the text
# where the damage begins).
DAMAGE = {
    "markup after the root": ("</worksheet>", "</worksheet><x/>", "<x/>"),
    "text after the root": ("</worksheet>", "</worksheet>\njunk", "junk"),
    "a line end before the declaration": (DECLARATION, "\n" + DECLARATION, "<?xml"),
    "an empty prefix binding": (f'<worksheet xmlns="{NS_MAIN}"', f'<worksheet xmlns:q="" xmlns="{NS_MAIN}"',
                                'xmlns:q=""'),
    "an attribute under a prefix bound nowhere": ('<c r="A2">', '<c r="A2" z:n="1">', "z:n"),
    "a row under a prefix bound nowhere": ('<row r="2">', '<z:row r="2">', "<z:row"),
    "a raw byte 0xFF in a text": ("<t>x&lt;y</t>", b"<t>x\xff&lt;y</t>", b"\xff"),
    "an encoded surrogate in a text": ("<t>x&lt;y</t>", b"<t>x\xed\xa0\x80&lt;y</t>", b"\xed"),
}

EDITS = {
    "set_cell": [("set_cell", 1, 3, 5)],
    "insert_rows": [("insert_rows", 1, 1)],
    "move_range": [("move_range", "A1:A1", {"rows": 3})],
}


def damaged(old, new, marker):
    source = PLAIN.encode()
    raw = new if isinstance(new, bytes) else new.encode()
    data = source.replace(old.encode(), raw, 1)
    at = data.index(marker if isinstance(marker, bytes) else marker.encode())
    return data, at


@pytest.mark.parametrize("ops", EDITS.values(), ids=EDITS.keys())
@pytest.mark.parametrize("old, new, marker", DAMAGE.values(), ids=DAMAGE.keys())
def test_a_sheet_a_parser_refuses_is_never_saved(old, new, marker, ops, tmp_path):
    data, at = damaged(old, new, marker)
    with pytest.raises(ET.ParseError):
        ET.fromstring(data)
    path = book(tmp_path, data)
    out = tmp_path / "edited.xlsx"
    out.write_bytes(b"sentinel")
    with pytest.raises(movir.MovirError) as caught:
        edit(path, out, *ops)
    found = re.search(r"(\S+) is broken at byte (\d+)", str(caught.value))
    assert found and found[1] == SHEET and at <= int(found[2]) <= at + 8, str(caught.value)
    assert out.read_bytes() == b"sentinel"


@pytest.mark.parametrize("ops", EDITS.values(), ids=EDITS.keys())
def test_a_sheet_whose_document_type_declares_an_entity_is_never_saved(ops, tmp_path):
    # A parser reads &e; as "x": saved in the plain spelling, it would become
    # the text "&e;".
    declaration = '<!ENTITY e "x">'
    source = PLAIN.replace("<worksheet", f"<!DOCTYPE worksheet [{declaration}]><worksheet", 1).replace(
        "x&lt;y", "x&amp;&e;", 1)
    assert ET.fromstring(source.encode()).find(f".//{{{NS_MAIN}}}t").text == "x&x"
    path = book(tmp_path, source)
    out = tmp_path / "edited.xlsx"
    out.write_bytes(b"sentinel")
    with pytest.raises(movir.MovirError) as caught:
        edit(path, out, *ops)
    at = source.encode().index(declaration.encode())
    assert f"{SHEET}: " in str(caught.value) and f"byte {at}" in str(caught.value), str(caught.value)
    assert out.read_bytes() == b"sentinel"
