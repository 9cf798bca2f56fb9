"""Part- and cell-level workbook diffs against references computed from
Python's zipfile (stored CRC-32s) and openpyxl's reading of both files."""

from __future__ import annotations

import re
import shutil
import zipfile

import pytest

from conftest import package_parts
from renamed_parts import renamed
from movir import _movir as m


def reference_part_diff(a, b):
    """What diff_parts must say, from zipfile's view of both directories."""

    def crcs(path):
        out = {}
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                out[info.filename] = info.CRC  # a later record of the same name wins
        return out

    ca, cb = crcs(a), crcs(b)
    rows = [(n, "removed") for n in ca if n not in cb]
    rows += [(n, "value_changed") for n in ca if n in cb and ca[n] != cb[n]]
    rows += [(n, "added") for n in cb if n not in ca]
    return [{"name": n, "kind": k} for n, k in sorted(rows, key=lambda r: r[0].encode())]


def rezip(src, dst, *, level=6, edit=None, drop=(), add=None, method=zipfile.ZIP_DEFLATED):
    """A copy of `src` with parts replaced (`edit`), dropped or added."""
    edit = edit or {}
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", method, compresslevel=level) as zout:
        for info in zin.infolist():
            if info.filename in drop:
                continue
            zout.writestr(info.filename, edit.get(info.filename, zin.read(info.filename)))
        for name, data in (add or {}).items():
            zout.writestr(name, data)
    return dst


@pytest.fixture
def book(make_openpyxl):
    def build(wb):
        ws = wb.active
        ws.title = "Data"
        ws.append([1, 2.5, True, "=A1+B1"])
        ws.append([3, False, 7, "=SUM(A1:A2)"])
        ws["F10"] = 42
        wb.create_sheet("Other")["A1"] = 5

    return make_openpyxl(build)


def test_diff_parts_matches_zipfile_reference(book, tmp_path):
    edited = rezip(book, tmp_path / "edited.xlsx",
                   edit={"xl/worksheets/sheet1.xml": zipfile.ZipFile(book).read("xl/worksheets/sheet1.xml") + b" "})
    got = m.diff_parts(str(book), str(edited))
    assert got == reference_part_diff(book, edited)
    assert got == [{"name": "xl/worksheets/sheet1.xml", "kind": "value_changed"}]

    # Same contents at another compression level, or stored: nothing differs.
    assert m.diff_parts(str(book), str(rezip(book, tmp_path / "l1.xlsx", level=1))) == []
    assert m.diff_parts(str(book), str(rezip(book, tmp_path / "st.xlsx", method=zipfile.ZIP_STORED))) == []

    changed = rezip(book, tmp_path / "changed.xlsx", drop={"xl/styles.xml"},
                    add={"xl/media/image10.png": b"x", "xl/media/image2.png": b"y", "XL/styles.xml": b"s"})
    got = m.diff_parts(a_path=str(book), b_path=str(changed))
    assert got == reference_part_diff(book, changed)
    assert [r["kind"] for r in got] == ["added", "added", "added", "removed"]
    assert m.diff_parts(str(changed), str(book)) == reference_part_diff(changed, book)


def test_diff_parts_sorts_by_name_bytes_and_takes_the_later_duplicate(make_zip):
    a = make_zip({"_rels/.rels": "r", "[Content_Types].xml": "c", "dup.xml": "one"}, name="a.xlsx")
    b_path = a.with_name("b.xlsx")
    with zipfile.ZipFile(b_path, "w") as z, pytest.warns(UserWarning):
        z.writestr("_rels/.rels", "r2")
        z.writestr("[Content_Types].xml", "c2")
        z.writestr("dup.xml", "two")
        z.writestr("dup.xml", "one")  # the later record counts: unchanged
    got = m.diff_parts(str(a), str(b_path))
    assert got == reference_part_diff(a, b_path)
    assert [r["name"] for r in got] == ["[Content_Types].xml", "_rels/.rels"]


def test_diff_parts_failures(book, tmp_path):
    missing = str(tmp_path / "nope.xlsx")
    with pytest.raises(m.ArrowError, match=r"^movir error: io error: No such file or directory \(os error 2\)\n"):
        m.diff_parts(str(book), missing)
    not_zip = tmp_path / "plain.xlsx"
    not_zip.write_bytes(b"x" * 100)
    with pytest.raises(m.ArrowError, match="^movir error: format error: EOCD signature not found\n"):
        m.diff_parts(str(not_zip), str(book))
    # The io failure of b wins over a corrupt a: both files are read first.
    with pytest.raises(m.ArrowError, match="io error"):
        m.diff_parts(str(not_zip), missing)
    with pytest.raises(TypeError, match="b_path"):
        m.diff_parts(str(book), 3)
    with pytest.raises(TypeError, match="a_path"):
        m.diff_workbooks(None, str(book))
    with pytest.raises(ValueError, match=r"^argument 'b_path': embedded null byte$"):
        m.diff_workbooks(str(book), "a\0b")


def break_first_central_record(path):
    data = bytearray(path.read_bytes())
    at = data.find(b"PK\x01\x02")
    data[at + 3] = 0x09
    path.write_bytes(bytes(data))
    return path


def test_damaged_directory_fails_the_diff_side_a_first(book, tmp_path):
    a = break_first_central_record(rezip(book, tmp_path / "a.xlsx"))
    b = break_first_central_record(rezip(book, tmp_path / "b.xlsx"))
    with pytest.raises(m.ArrowError, match="^movir error: format error: corrupt central directory in a: "
                                           "corrupt central directory record at offset "):
        m.diff_parts(str(a), str(b))
    with pytest.raises(m.ArrowError, match="corrupt central directory in b: "):
        m.diff_workbooks(str(book), str(b))


def openpyxl_cells(path):
    openpyxl = pytest.importorskip("openpyxl")
    wb = openpyxl.load_workbook(path)
    return {(ws.title, c.coordinate): c.value for ws in wb for row in ws.iter_rows() for c in row
            if c.value is not None}


def test_diff_workbooks_reports_exactly_the_cells_openpyxl_sees_change(book, tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    wb = openpyxl.load_workbook(book)
    ws = wb["Data"]
    ws["A1"] = 10            # number changed
    ws["C1"] = False         # boolean changed
    ws["D2"] = "=SUM(A1:B2)" # formula changed
    ws["F10"] = None         # removed
    ws["H3"] = 1.25          # added, on a row of its own
    ws["B2"] = 5             # boolean to number
    edited = tmp_path / "edited.xlsx"
    wb.save(edited)

    diff = m.diff_workbooks(str(book), str(edited))
    before, after = openpyxl_cells(book), openpyxl_cells(edited)
    changed = {k for k in before.keys() | after.keys() if before.get(k) != after.get(k)}
    assert {(c["sheet"], c["cell"]) for c in diff["cells"]} == changed
    assert diff["identical"] is False and diff["parts"] == reference_part_diff(book, edited)
    by_cell = {c["cell"]: c for c in diff["cells"]}
    assert by_cell["D2"] == {"sheet": "Data", "cell": "D2", "kind": "formula_changed",
                             "before": "SUM(A1:A2)", "after": "SUM(A1:B2)"}
    assert by_cell["F10"] == {"sheet": "Data", "cell": "F10", "kind": "removed", "before": "42", "after": None}
    assert by_cell["H3"]["kind"] == "added" and by_cell["H3"]["after"] == "1.25"
    assert by_cell["C1"]["kind"] == "value_changed"
    # Within a sheet the order is by row, then by column.
    cells = [c["cell"] for c in diff["cells"]]
    assert cells == ["A1", "C1", "B2", "D2", "H3", "F10"]


def test_identical_copies_and_non_sheet_changes(book, tmp_path):
    copy = tmp_path / "copy.xlsx"
    shutil.copy(book, copy)
    assert m.diff_workbooks(str(book), str(copy)) == {"identical": True, "parts": [], "cells": []}
    assert m.diff_workbooks(str(book), str(book))["identical"] is True
    styled = rezip(book, tmp_path / "styled.xlsx",
                   edit={"xl/styles.xml": zipfile.ZipFile(book).read("xl/styles.xml") + b"\n"})
    assert m.diff_workbooks(str(book), str(styled)) == {
        "identical": False, "parts": [{"name": "xl/styles.xml", "kind": "value_changed"}], "cells": []}




@pytest.mark.parametrize(
    "title, part",
    [
        ("5&4", None),                               # names as the workbook means them
        ("Sheet<1", "xl/worksheets/Sheet1.xml"),     # another producer's capitalisation
        ('Q"1', "xl/worksheets/data.xml"),           # a part found only through the relationships
    ],
)
def test_changed_cells_found_and_named_as_openpyxl_reads_them(make_openpyxl, tmp_path, title, part):
    openpyxl = pytest.importorskip("openpyxl")

    def build(wb):
        ws = wb.active
        ws.title = title
        ws.append([1, "x", "=A1*2"])
        ws["B3"] = 4

    before = make_openpyxl(build)
    wb = openpyxl.load_workbook(before)
    ws = wb[title]
    ws["A1"], ws["C1"], ws["B3"], ws["D4"] = 5, "=A1*3", None, 2.5
    after = tmp_path / "after.xlsx"
    wb.save(after)
    if part:
        before = renamed(before, tmp_path / "before_renamed.xlsx", {"xl/worksheets/sheet1.xml": part})
        after = renamed(after, tmp_path / "after_renamed.xlsx", {"xl/worksheets/sheet1.xml": part})
    old, new = openpyxl_cells(before), openpyxl_cells(after)
    changed = {k for k in old.keys() | new.keys() if old.get(k) != new.get(k)}
    assert changed == {(title, "A1"), (title, "C1"), (title, "B3"), (title, "D4")}
    diff = m.diff_workbooks(str(before), str(after))
    assert {(c["sheet"], c["cell"]) for c in diff["cells"]} == changed


@pytest.mark.parametrize("part, name", [(None, "Sheet3"), ("xl/worksheets/Extra.xml", "Extra")])
def test_sheet_on_one_side_lists_every_cell_under_side_a_names(book, tmp_path, part, name):
    openpyxl = pytest.importorskip("openpyxl")
    wb = openpyxl.load_workbook(book)
    extra = wb.create_sheet("Extra")
    extra["B2"] = 7
    extra["A3"] = True
    grown = tmp_path / "grown.xlsx"
    wb.save(grown)
    if part:  # found only through side b's workbook
        grown = renamed(grown, tmp_path / "grown_renamed.xlsx", {"xl/worksheets/sheet3.xml": part})
    added = [c for c in m.diff_workbooks(str(book), str(grown))["cells"] if c["sheet"] == name]
    # Side a has no third sheet, so the part's own name stands in.
    assert added == [
        {"sheet": name, "cell": "B2", "kind": "added", "before": None, "after": "7"},
        {"sheet": name, "cell": "A3", "kind": "added", "before": None, "after": "1"},
    ]
    removed = m.diff_workbooks(str(grown), str(book))["cells"]
    assert [(c["sheet"], c["kind"], c["before"]) for c in removed] == [("Extra", "removed", "7"),
                                                                       ("Extra", "removed", "1")]


SHEET = '<worksheet xmlns="m"><sheetData>{}</sheetData></worksheet>'


def two_sheets(make_zip, a_rows, b_rows, *, rels=True, workbook=None):
    wb = workbook or ('<workbook xmlns:r="r"><sheets><sheet name="A&amp;B" sheetId="1" r:id="rId1"/>'
                      "</sheets></workbook>")
    parts = {"xl/workbook.xml": wb}
    if rels:
        parts["xl/_rels/workbook.xml.rels"] = (
            '<Relationships><Relationship Id="rId1" Type="t/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
    a = make_zip({**parts, "xl/worksheets/sheet1.xml": SHEET.format(a_rows)}, name="a.xlsx")
    b = make_zip({**parts, "xl/worksheets/sheet1.xml": SHEET.format(b_rows)}, name="b.xlsx")
    return m.diff_workbooks(str(a), str(b))["cells"]


@pytest.mark.parametrize(
    "a_row, b_row, expected",
    [
        # formula wins over a changed cached value
        ('<c r="A1"><f>A2+1</f><v>3</v></c>', '<c r="A1"><f>A2+2</f><v>4</v></c>', ("formula_changed", "A2+1", "A2+2")),
        # no t against t="n" with the same value
        ('<c r="A1"><v>3</v></c>', '<c r="A1" t="n"><v>3</v></c>', ("type_changed", None, "n")),
        # shared-string indices are compared, not texts
        ('<c r="A1" t="s"><v>0</v></c>', '<c r="A1" t="s"><v>5</v></c>', ("value_changed", "0", "5")),
        # entities compare after decoding; the reported texts are decoded
        ('<c r="A1" t="str"><v>a&amp;b</v></c>', '<c r="A1" t="str"><v>a&#38;b</v></c>', None),
        ('<c r="A1" t="str"><v>a&amp;b</v></c>', '<c r="A1" t="str"><v>a&lt;b</v></c>', ("value_changed", "a&b", "a<b")),
        # a shared-formula member against a cell without a formula
        ('<c r="A1"><f t="shared" si="0"/><v>1</v></c>', '<c r="A1"><v>1</v></c>', ("formula_changed", "", None)),
        ('<c r="A1"><f t="shared" si="0"/><v>1</v></c>', '<c r="A1"><f t="shared" si="1"/><v>1</v></c>', None),
        ('<c r="A1" t="inlineStr"><is><t>x</t></is></c>', '<c r="A1" t="inlineStr"><is><t>y</t></is></c>',
         ("value_changed", "x", "y")),
        # what a parser reads is compared: a number or boolean respelled, a
        # line end written CR LF, is no change
        ('<c r="A1"><v>5.0</v></c>', '<c r="A1"><v>5E0</v></c>', None),
        ('<c r="A1"><v>2</v></c>', '<c r="A1"><v> 2.0 </v></c>', None),
        ('<c r="A1" t="b"><v>1</v></c>', '<c r="A1" t="b"><v>true</v></c>', None),
        ('<c r="A1" t="str"><v>a\nb</v></c>', '<c r="A1" t="str"><v>a\r\nb</v></c>', None),
        ('<c r="A1" t="inlineStr"><is><t>a\nb</t></is></c>', '<c r="A1" t="inlineStr"><is><t>a\rb</t></is></c>', None),
        ('<c r="A1"><v>5</v></c>', '<c r="A1"><v>5.5</v></c>', ("value_changed", "5", "5.5")),
        # a value is shown as the readers read it: its blanks collapsed, and
        # one that does not read as its type (a boolean TRUE) as none
        ('<c r="A1" t="b"><v>0</v></c>', '<c r="A1" t="b"><v>1\n</v></c>', ("value_changed", "0", "1")),
        ('<c r="A1"><v>1</v></c>', '<c r="A1"><v> 2&#10;</v></c>', ("value_changed", "1", "2")),
        ('<c r="A1" t="b"><v>1</v></c>', '<c r="A1" t="b"><v>TRUE</v></c>', ("value_changed", "1", None)),
        # an inline string's own text only
        ('<c r="A1" t="inlineStr"><is><t>n</t></is></c>',
         '<c r="A1" t="inlineStr"><is><q:x xmlns:q="urn:o"><t>zz</t></q:x><t>n</t></is></c>', None),
    ],
)
def test_cell_comparison_rules(make_zip, a_row, b_row, expected):
    cells = two_sheets(make_zip, f'<row r="1">{a_row}</row>', f'<row r="1">{b_row}</row>')
    if expected is None:
        assert cells == []
    else:
        kind, before, after = expected
        assert cells == [{"sheet": "A&B", "cell": "A1", "kind": kind, "before": before, "after": after}]


def test_rows_and_cells_without_references_and_fallback_names(make_zip):
    # Without workbook relationships every name is the part's own; a row
    # without r follows the row before it (the first is row 1), a cell without
    # r the cell before it.
    cells = two_sheets(make_zip, '<row><c><v>1</v></c><c r="C1"><v>2</v></c><c><v>3</v></c></row>',
                       '<row><c><v>1</v></c><c r="C1"><v>2</v></c><c><v>4</v></c></row>'
                       '<row><c r="B"><v>9</v></c></row>', rels=False)
    assert cells == [
        {"sheet": "Sheet1", "cell": "D1", "kind": "value_changed", "before": "3", "after": "4"},
        {"sheet": "Sheet1", "cell": "B2", "kind": "added", "before": None, "after": "9"},
    ]


def test_a_cell_is_compared_on_the_row_its_reference_names(make_zip):
    # D7 written inside row 3 is D7, as every reader places it, not D3.
    cells = two_sheets(make_zip, '<row r="3"><c r="D3"><v>1</v></c></row>',
                       '<row r="3"><c r="D3"><v>1</v></c><c r="D7"><v>5</v></c></row>')
    assert cells == [{"sheet": "A&B", "cell": "D7", "kind": "added", "before": None, "after": "5"}]


def test_a_sheet_without_references_is_compared_where_the_parser_places_its_cells(make_zip):
    # An export that leaves r off every row and cell: one changed text is one
    # change, at its place, and the same sheet with every r written is the
    # same cells.
    def rows(with_r, changed=False):
        out = []
        for r in range(1, 23):
            cells = "".join(
                f'<c{f" r=%s%s%d%s" % (chr(34), col, r, chr(34)) if with_r else ""} t="inlineStr"><is><t>'
                f'{"new" if changed and (col, r) == ("A", 4) else f"{col}{r}"}</t></is></c>' for col in "ABC")
            out.append(f'<row{f" r=%s%d%s" % (chr(34), r, chr(34)) if with_r else ""}>{cells}</row>')
        return "".join(out)
    assert two_sheets(make_zip, rows(False), rows(False, changed=True)) == [
        {"sheet": "A&B", "cell": "A4", "kind": "value_changed", "before": "A4", "after": "new"}]
    assert two_sheets(make_zip, rows(False), rows(True)) == []


def test_attributes_after_a_tab_or_line_break_are_read(make_zip):
    cells = two_sheets(make_zip, '<row\tr="7"><c\nr="B7"\tt="n"><v>1</v></c></row>',
                       '<row\tr="7"><c\nr="B7"\tt="n"><v>2</v></c></row>',
                       workbook='<workbook><sheets><sheet\nname="Tabbed"\tr:id="rId1"/></sheets></workbook>')
    assert cells == [{"sheet": "Tabbed", "cell": "B7", "kind": "value_changed", "before": "1", "after": "2"}]


def test_one_sided_and_empty_sheet_data(make_zip):
    cells = two_sheets(make_zip, '<row r="2"><c r="A2"><v>1</v></c><c r="B2"/></row>', "")
    assert [(c["cell"], c["kind"], c["before"], c["after"]) for c in cells] == [
        ("A2", "removed", "1", None), ("B2", "removed", None, None)]


# A sheet the readers refuse fails the diff with their error, naming the byte
# where the fault begins; Python's parser refuses each one too.
DAMAGED = [
    ('<row r="1"', "</sheetData>", "<row> is not closed"),
    ('<row r="1"><c r="A1"><v>1</v></c>', "</sheetData>", "<row> is not closed"),
    ('<row r="1"><c r="A1"</row>', "</row>", "<c> is not closed"),
    ('<row r="1"><c r="A1"><v>1</v></row>', "</sheetData>", "<c> is not closed"),
    # a </c> lost: the next cell opens inside the last
    ('<row r="1"><c r="A1"><v>1</v><c r="B1"><v>2</v></c></row>', '<c r="B1"', "<c> is not closed"),
    # an extra </sheetData>: the rows after it would be lost
    ('<row r="1"><c r="A1"><v>1</v></c></row></sheetData><row r="4"><c r="A4"><v>4</v></c></row>',
     '<row r="4"', "<row> after </sheetData>"),
    ('<row r="1"><c r="A1"><v>7&bogus;</v></c></row>', "&bogus;", "&bogus; is undefined"),
    ('<row r="1"><c r="A1"><v>&#0;</v></c></row>', "&#0;", "&#0; is not a character"),
    ('<row r="1"><c r="A1"><v>&#xFFFFFFFF;</v></c></row>', "&#xFFFFFFFF;", "&#xFFFFFFFF; is not a character"),
    ('<row r="1"><c r="A1"><v>6.0<</v></c></row>', "<</v>", "markup inside <v>"),
    ('<row r="1"><c r="A1"><v>8008.963<c r35189</v></c></row>', "<c r35189", "markup inside <v>"),
]


def broken_at(text, marker, cause):
    return f"xl/worksheets/sheet1.xml is broken at byte {text.index(marker)} ({cause})"


@pytest.mark.parametrize("body, marker, cause", DAMAGED)
def test_damaged_changed_sheet_fails_the_call(make_zip, body, marker, cause):
    import xml.etree.ElementTree as ET

    bad_sheet = SHEET.format(body)
    with pytest.raises(ET.ParseError):
        ET.fromstring(bad_sheet)
    bad = make_zip({"xl/worksheets/sheet1.xml": bad_sheet}, name="bad.xlsx")
    good = make_zip({"xl/worksheets/sheet1.xml": SHEET.format('<row r="1"><c r="A1"><v>1</v></c></row>')},
                    name="good.xlsx")
    text = broken_at(bad_sheet, marker, cause)
    for a, b in ((bad, good), (good, bad)):
        with pytest.raises(m.ArrowError, match=f"^movir error: format error: {re.escape(text)}$"):
            m.diff_workbooks(str(a), str(b))


@pytest.mark.parametrize("body, marker, cause", DAMAGED)
def test_the_readers_refuse_a_damaged_sheet_with_the_diffs_words(make_zip, body, marker, cause):
    sheet = f'<?xml version="1.0"?>{SHEET.format(body)}'
    path = make_zip(package_parts({"S": sheet}), name="book.xlsx")
    with pytest.raises(m.ArrowError) as refused:
        m.read_excel_turbo(str(path)).load_sheet(0)
    assert broken_at(sheet, marker, cause) in str(refused.value)


def test_a_cut_declaration_fails_the_call_and_a_sheet_without_cell_data_has_no_cells(make_zip):
    good = make_zip({"xl/worksheets/sheet1.xml": SHEET.format("")}, name="good.xlsx")
    cut = '<?xml version="1.0" ' + SHEET.format('<row r="1"><c r="A1"><v>1</v></c></row>')
    a = make_zip({"xl/worksheets/sheet1.xml": cut}, name="a.xlsx")
    text = "xl/worksheets/sheet1.xml is broken at byte 20 (the XML declaration is not closed)"
    with pytest.raises(m.ArrowError, match=f"^movir error: format error: {re.escape(text)}$"):
        m.diff_workbooks(str(a), str(good))
    # A child of the root named sheetData in another namespace than the
    # sheet's is no cell data: the sheet has no cells, as a parser reads it.
    a = make_zip({"xl/worksheets/sheet1.xml": '<worksheet xmlns="m"><x:sheetData xmlns:x="other"><x:row r="1">'
                                              '<x:c r="A1"><x:v>1</x:v></x:c></x:row></x:sheetData></worksheet>'},
                 name="a.xlsx")
    assert m.diff_workbooks(str(a), str(good))["cells"] == []
    # Under a prefix of the root's own namespace, whatever that is, it is the cell data.
    a = make_zip({"xl/worksheets/sheet1.xml": '<x:worksheet xmlns:x="m"><x:sheetData><x:row r="1"/></x:sheetData>'
                                              '</x:worksheet>'}, name="a.xlsx")
    assert m.diff_workbooks(str(a), str(good))["cells"] == []


# One sheet and well-formed respellings of it: Python's parser reads the same
# cells from each, and so must the diff.
PLAIN = ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2.0</v></c>'
         '<c r="C1" t="inlineStr"><is><t>s2</t></is></c></row>'
         '<row r="2"><c r="A2"><f>B1*2</f><v>4</v></c><c r="B2" t="b"><v>1</v></c></row>')


def respell(**subs):
    text = PLAIN
    for old, new in subs.values():
        text = text.replace(old, new)
    return text


RESPELLINGS = {
    "blank in cell end tags": respell(c=("</c>", "</c >")),
    "line end in row end tags": respell(row=("</row>", "</row\n>")),
    "blanks in start tags": respell(c=("<c r=", "<c\n  r = "), t=(' t="', '\tt ="'), row=("<row r=", "<row\r\n r= ")),
    "single quotes": PLAIN.replace('"', "'"),
    "CDATA": respell(t=("<t>s2</t>", "<t><![CDATA[s2]]></t>")),
    "character references": respell(v=("<v>2.0</v>", "<v>&#50;.0</v>"), f=("B1*2", "B&#x31;*2")),
    "quoted '>'": respell(c=('<c r="B1">', '<c foo="a>b" r="B1">')),
    "comments and instructions": respell(row=("</row><row", "</row><!-- c9 --><?pi x?><row"),
                                         c=("<v>0</v>", "<!-- c --><v>0</v>")),
}


def inline_text(rows, ref):
    """An inline string's text as Python's XML parser reads it: every run
    joined, phonetic runs left out."""
    import xml.etree.ElementTree as ET

    root = ET.fromstring(SHEET.format(rows).replace(' xmlns="m"', ""))
    cell = next(c for c in root.iter("c") if c.get("r") == ref)
    phonetic = {id(t) for r in cell.iter("rPh") for t in r.iter("t")}
    return "".join(t.text or "" for t in cell.find("is").iter("t") if id(t) not in phonetic)


RICH = '<row r="1"><c r="A1" t="inlineStr"><is>{}</is></c></row>'


@pytest.mark.parametrize(
    "runs",
    [
        "<r><t>s</t></r><r><rPr><b/></rPr><t>2</t></r>",
        '<r><t xml:space="preserve">s </t></r><r><t>2</t></r><rPh sb="0" eb="1"><t>x</t></rPh>',
        "<t>s2</t><rPh sb=\"0\" eb=\"1\"><t>ess</t></rPh>",
    ],
)
def test_an_inline_string_compares_as_its_runs_joined(make_zip, runs):
    rows = RICH.format(runs)
    plain = RICH.format("<t>s2</t>")
    text = inline_text(rows, "A1")
    if text == inline_text(plain, "A1"):
        assert two_sheets(make_zip, plain, rows) == []
    else:
        assert two_sheets(make_zip, plain, rows) == [
            {"sheet": "A&B", "cell": "A1", "kind": "value_changed", "before": "s2", "after": text}]
    # One-sided, the joined text is what was there.
    assert two_sheets(make_zip, rows, "") == [
        {"sheet": "A&B", "cell": "A1", "kind": "removed", "before": text, "after": None}]


def parsed_cells(rows):
    """{reference: (type, formula, value)} as Python's XML parser reads the sheet."""
    import xml.etree.ElementTree as ET

    out = {}
    for c in ET.fromstring(SHEET.format(rows).replace(' xmlns="m"', "")).iter("c"):
        f, v = c.find("f"), c.find("v") if c.get("t") != "inlineStr" else c.find("is/t")
        out[c.get("r")] = (c.get("t"), None if f is None else f.text, None if v is None else v.text)
    return out


@pytest.mark.parametrize("name", list(RESPELLINGS))
def test_a_respelled_sheet_holds_no_change(make_zip, name):
    variant = RESPELLINGS[name]
    assert parsed_cells(variant) == parsed_cells(PLAIN)
    assert two_sheets(make_zip, PLAIN, variant) == []
    assert two_sheets(make_zip, variant, PLAIN) == []
    # A value changed under the respelling is still the one change.
    changed = variant.replace("2.0", "3.0").replace("&#50;.0", "&#51;.0")
    assert parsed_cells(changed)["B1"][2] == "3.0"
    assert two_sheets(make_zip, PLAIN, changed) == [
        {"sheet": "A&B", "cell": "B1", "kind": "value_changed", "before": "2.0", "after": "3.0"}]

