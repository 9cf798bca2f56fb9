"""dependency_query over workbook files written by openpyxl and xlsxwriter."""

import random
import subprocess
import sys
import zipfile

import pytest

from movir import _movir
from renamed_parts import renamed

MODES = ("precedents", "dependents", "precedents_deep", "dependents_deep", "impact", "roots")


def query(path, cells, mode):
    return _movir.dependency_query(str(path), cells, mode)


@pytest.fixture
def chain_book(make_openpyxl):
    def build(wb):
        ws = wb.active
        ws["A1"] = 3
        ws["B1"] = "=A1*2"
        ws["C1"] = "=B1+1"

    return make_openpyxl(build)


@pytest.mark.parametrize(
    "cells, mode, expected",
    [
        ([(1, 0, 1)], "dependents", [(1, 0, 2)]),
        ([(1, 0, 2)], "precedents", [(1, 0, 1)]),
        ([(1, 0, 0)], "precedents", []),
        ([(1, 0, 0)], "dependents", []),  # a value cell is never an edge
        ([(1, 0, 1)], "dependents_deep", [(1, 0, 2)]),
        ([(1, 0, 2)], "precedents_deep", [(1, 0, 1)]),
        ([(1, 0, 1)], "impact", [(1, 0, 2)]),
        ([], "roots", [(1, 0, 1)]),
        ([(1, 0, 2), (7, 7, 7)], "roots", [(1, 0, 1)]),
        ([(0, 0, 1)], "dependents", []),  # sheet 0 is the empty default sheet
        ([(99, 5, 5)], "dependents", []),
        ([(1, 0, 1), (1, 0, 2)], "dependents", [(1, 0, 2)]),
    ],
)
def test_chain_answers(chain_book, cells, mode, expected):
    assert query(chain_book, cells, mode) == expected


@pytest.mark.parametrize("mode", [m for m in MODES if m != "roots"])
def test_empty_seeds_give_nothing(chain_book, mode):
    assert query(chain_book, [], mode) == []


def test_xlsxwriter_book_and_keywords(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet()
        ws.write_number("A1", 3)
        ws.write_formula("B1", "=A1*2")
        ws.write_formula("C1", "=B1+1")

    path = make_xlsxwriter(build)
    assert _movir.dependency_query(path=str(path), cells=((1, 0, 1),), mode="dependents") == [(1, 0, 2)]


def test_sheets_number_by_part(make_package):
    # Parts sheet1, sheet2 and sheet10: the last one is sheet 3, whatever the directory order.
    f = '<row r="1"><c r="A1"><f>1+1</f></c></row>'
    parts = {"xl/worksheets/sheet10.xml": f, "xl/worksheets/sheet2.xml": f, "xl/worksheets/sheet1.xml": f}
    path = make_package({"One": f, "Two": f, "Ten": f})
    with zipfile.ZipFile(path) as zf:
        kept = {n: zf.read(n) for n in zf.namelist() if not n.startswith("xl/worksheets/")}
    with zipfile.ZipFile(path, "w") as zf:
        for n, data in kept.items():
            zf.writestr(n, data)
        for n, body in parts.items():
            zf.writestr(n, f'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>{body}</sheetData></worksheet>')
    assert query(path, [], "roots") == [(1, 0, 0), (2, 0, 0), (3, 0, 0)]




def test_sheets_found_through_the_workbook_relationships(make_openpyxl, tmp_path):
    # Worksheet parts named by another producer are numbered by the number in
    # their names as well; one without a number comes after them, and a
    # chartsheet takes no number. Sheet k's formula sits in row k.
    def build(wb):
        from openpyxl.chart import BarChart, Reference

        wb.active.title = "One"
        for title in ("Two", "Ten", "Data"):
            wb.create_sheet(title)
        chart = BarChart()
        chart.add_data(Reference(wb["One"], min_col=1, min_row=1, max_row=1))
        wb.create_chartsheet("Chart", 0).add_chart(chart)
        wb["One"]["A1"] = "=1+1"
        wb["Two"]["A2"] = "=2+2"
        wb["Ten"]["A3"] = "=3+3"
        wb["Data"]["A4"] = "=Ten!A3+1"

    path = renamed(make_openpyxl(build), tmp_path / "renamed.xlsx", {
        "xl/worksheets/sheet1.xml": "xl/worksheets/Sheet1.xml",
        "xl/worksheets/sheet2.xml": "xl/worksheets/Sheet10.xml",
        "xl/worksheets/sheet3.xml": "xl/worksheets/Sheet2.xml",
        "xl/worksheets/sheet4.xml": "xl/worksheets/data.xml",
    })
    openpyxl = pytest.importorskip("openpyxl")
    assert openpyxl.load_workbook(path)["Data"]["A4"].value == "=Ten!A3+1"
    one, ten, two, data = (1, 0, 0), (2, 2, 0), (3, 1, 0), (4, 3, 0)
    assert query(path, [], "roots") == [one, ten, two]
    assert query(path, [ten], "dependents") == [data]


@pytest.mark.parametrize(
    "formulas, seed, mode, expected",
    [
        # Whole column: only the formula cells inside count.
        ({"B1": "=SUM(A:A)", "A2": "=1", "A7": "=2"}, (1, 0, 1), "precedents", [(1, 1, 0), (1, 6, 0)]),
        # An area covering its own cell.
        ({"A2": "=SUM(A1:A3)"}, (1, 1, 0), "precedents", [(1, 1, 0)]),
        ({"A2": "=SUM(A1:A3)"}, (1, 1, 0), "dependents_deep", [(1, 1, 0)]),
        # A cycle and a reader of it.
        ({"A1": "=B1", "B1": "=A1", "C1": "=A1"}, (1, 0, 0), "dependents_deep", [(1, 0, 0), (1, 0, 1), (1, 0, 2)]),
        ({"A1": "=B1", "B1": "=A1", "C1": "=A1"}, (1, 0, 0), "impact", [(1, 0, 0), (1, 0, 1), (1, 0, 2)]),
        ({"A1": "=B1", "B1": "=A1", "C1": "=A1"}, (1, 0, 2), "precedents_deep", [(1, 0, 0), (1, 0, 1)]),
        # A 3-D span over an unknown sheet reads nothing; its other references stay.
        ({"A1": "=SUM(Sheet:Nowhere!B1)+B2", "B1": "=1", "B2": "=2"}, (1, 0, 0), "precedents", [(1, 1, 1)]),
        # A span over known sheets reads both.
        ({"A1": "=SUM(Sheet:Other!B1)", "B1": "=1"}, (1, 0, 0), "precedents", [(1, 0, 1), (2, 0, 1)]),
    ],
)
def test_reference_shapes(make_openpyxl, formulas, seed, mode, expected):
    def build(wb):
        ws = wb.active
        ws.title = "Sheet"
        other = wb.create_sheet("Other")
        other["B1"] = "=5"
        for cell, f in formulas.items():
            ws[cell] = f

    path = make_openpyxl(build)
    assert query(path, [seed], mode) == expected


@pytest.mark.parametrize(
    "cells, mode, exc, message",
    [
        ([(1, 0, 1)], "Precedents", ValueError, 'got "Precedents"'),
        ([(1, 0, 16384)], "precedents", ValueError, "column index 16384 exceeds the Excel limit of 16383"),
        ([(1, 0, 16384)], "roots", ValueError, "column index 16384 exceeds the Excel limit of 16383"),
        ([(1, -1, 0)], "roots", OverflowError, None),
        ([(1, 0, 2**32)], "roots", OverflowError, None),
        ("abc", "roots", TypeError, None),
        ([(1, 0)], "roots", TypeError, None),
        ([[1, 0, 0]], "roots", TypeError, None),
        ([(1, 0, "x")], "roots", TypeError, None),
        (None, "roots", TypeError, None),
        ([], 3, TypeError, None),
    ],
)
def test_argument_errors(chain_book, cells, mode, exc, message):
    with pytest.raises(exc) as info:
        query(chain_book, cells, mode)
    if message:
        assert str(info.value).endswith(message)


def test_unknown_mode_message_quotes_the_text(chain_book):
    with pytest.raises(ValueError) as info:
        query(chain_book, [], 'a"b')
    assert str(info.value) == (
        "mode must be 'precedents' | 'dependents' | 'precedents_deep' | 'dependents_deep' | 'impact' | 'roots'; "
        'got "a\\"b"'
    )


def test_path_errors(tmp_path, chain_book):
    with pytest.raises(_movir.ArrowError, match=r"^movir error: io error: "):
        query(tmp_path / "missing.xlsx", [], "roots")
    with pytest.raises(TypeError):
        _movir.dependency_query(chain_book, [], "roots")  # a path object, not a str
    not_zip = tmp_path / "plain.xlsx"
    not_zip.write_bytes(b"not a zip at all")
    with pytest.raises(_movir.ArrowError, match=r"^movir error: "):
        query(not_zip, [], "roots")


def rewritten_sheet(path, out, change):
    """A copy of the book whose sheet1 text went through `change`."""
    with zipfile.ZipFile(path) as zf:
        parts = {n: zf.read(n) for n in zf.namelist()}
    sheet = "xl/worksheets/sheet1.xml"
    parts[sheet] = change(parts[sheet].decode()).encode()
    with zipfile.ZipFile(out, "w") as zf:
        for n, data in parts.items():
            zf.writestr(n, data)
    return out


@pytest.mark.parametrize(
    "damage",
    [
        # Read on, the formula cell after the lost end tag would be gone.
        lambda t: t.replace("</c>", "", 1),
        lambda t: t.replace("<v>3</v>", "<v>3&bogus;</v>", 1),
        lambda t: t.replace("<v>3</v>", "<v>3\x16</v>", 1),
    ],
    ids=["lost </c>", "undefined entity in a number", "control character in a number"],
)
def test_damaged_cell_data_is_refused_as_the_readers_refuse_it(chain_book, tmp_path, damage):
    import xml.etree.ElementTree as ET

    path = rewritten_sheet(chain_book, tmp_path / "damaged.xlsx", damage)
    with zipfile.ZipFile(path) as zf:
        with pytest.raises(ET.ParseError):
            ET.fromstring(zf.read("xl/worksheets/sheet1.xml"))
    with pytest.raises(_movir.ArrowError) as read:
        _movir.read_excel_turbo(str(path)).load_sheet(0)
    with pytest.raises(_movir.ArrowError) as answered:
        query(path, [], "roots")
    assert str(answered.value) == str(read.value)


def test_cell_data_is_where_the_xml_parser_places_it(chain_book, tmp_path):
    # A commented-out copy of the cell data before it, and text before the
    # first row: the formulas are the ones openpyxl reads.
    import openpyxl

    copy = '<!-- <sheetData><row r="1"><c r="D1"><f>A1</f></c></row></sheetData> -->'
    path = rewritten_sheet(chain_book, tmp_path / "commented.xlsx",
                           lambda t: t.replace("<sheetData>", copy + "<sheetData> text ", 1))
    ws = openpyxl.load_workbook(path)["Sheet"]
    formulas = sorted((c.row - 1, c.column - 1) for row in ws.iter_rows() for c in row if c.data_type == "f")
    assert formulas == [(0, 1), (0, 2)]
    assert query(path, [], "roots") == [(1, 0, 1)]
    assert query(path, [(1, 0, 1)], "dependents") == [(1, 0, 2)]


@pytest.mark.parametrize(
    "name, parts, what",
    [
        ("book.ods", {"mimetype": "application/vnd.oasis.opendocument.spreadsheet", "content.xml": "<x/>"},
         "a zip archive holding content.xml: an OpenDocument spreadsheet"),
        ("book.xlsb", {"xl/workbook.bin": b"\x00", "[Content_Types].xml": "<Types/>"},
         "a zip archive holding xl/workbook.bin: an .xlsb workbook"),
        ("book.xlsx", {"hello.txt": "hi"}, "a zip archive without a workbook part"),
    ],
)
def test_a_zip_without_a_workbook_part_is_refused_naming_what_it_is(make_zip, name, parts, what):
    import movir

    path = make_zip(parts, name=name)
    with pytest.raises(_movir.ArrowError) as answered:
        query(path, [], "roots")
    assert str(answered.value) == f"movir error: missing part: xl/workbook.xml\nContext:\n    0: {path}: {what}\n"
    # As the editor refuses it.
    with pytest.raises(_movir.ArrowError) as edited:
        movir.edit_excel(str(path))
    assert str(edited.value) == str(answered.value)


def patch_sheet_entry(path, offset, value):
    """Overwrites a 4-byte field of sheet1's central-directory record."""
    data = bytearray(path.read_bytes())
    name = b"xl/worksheets/sheet1.xml"
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        name_len = int.from_bytes(data[at + 28 : at + 30], "little")
        if data[at + 46 : at + 46 + name_len] == name:
            break
        at = data.find(b"PK\x01\x02", at + 4)
    assert at >= 0
    data[at + offset : at + offset + 4] = value.to_bytes(4, "little")
    path.write_bytes(bytes(data))


def test_entry_payload_past_file_end(chain_book):
    patch_sheet_entry(chain_book, 20, 0x7FFFFFFF)  # compressed size
    with pytest.raises(_movir.ArrowError) as info:
        query(chain_book, [], "roots")
    assert str(info.value) == (
        "movir error: format error: Entry payload overruns ZIP file for xl/worksheets/sheet1.xml"
    )


def test_declared_huge_part_is_refused(chain_book):
    patch_sheet_entry(chain_book, 24, 0xFFFFFFF0)  # uncompressed size, about 4 GB
    with pytest.raises(_movir.ArrowError, match=r"^movir error: inflate error: "):
        query(chain_book, [], "roots")


def test_damaged_sheet_parts_never_crash(chain_book, tmp_path):
    with zipfile.ZipFile(chain_book) as zf:
        parts = {n: zf.read(n) for n in zf.namelist()}
    sheet = parts["xl/worksheets/sheet1.xml"]
    rng = random.Random(7)
    for i in range(40):
        body = bytearray(sheet[: rng.randrange(len(sheet))] if i % 2 else sheet)
        for _ in range(rng.randrange(1, 8)):
            if body:
                body[rng.randrange(len(body))] = rng.randrange(256)
        path = tmp_path / f"damaged{i}.xlsx"
        with zipfile.ZipFile(path, "w") as zf:
            for n, data in parts.items():
                zf.writestr(n, bytes(body) if n == "xl/worksheets/sheet1.xml" else data)
        for mode in MODES:
            try:
                result = query(path, [(1, 0, 1), (1, 0, 2)], mode)
            except _movir.ArrowError:
                continue
            assert all(len(t) == 3 for t in result)


# ---- Random workbooks against a plain expansion in Python --------------------

ROWS, COLS = 30, 6
SHEETS = ("Alpha", "Beta", "Gamma")


def col_letter(c):
    return "ABCDEFGHIJ"[c]


def random_book(rng):
    """Formulas per sheet as {(row, col): (text, [areas])}; an area is (sheets, r1, r2, c1, c2)."""
    books = {}
    for s in range(3):
        cells = {}
        for _ in range(rng.randrange(60, 120)):
            r, c = rng.randrange(ROWS), rng.randrange(COLS)
            terms, areas = [], []
            for _ in range(rng.randrange(1, 4)):
                kind = rng.randrange(5)
                target = rng.randrange(3) if rng.random() < 0.25 else s
                prefix = "" if target == s else f"{SHEETS[target]}!"
                if kind == 0:
                    rr, cc = rng.randrange(ROWS), rng.randrange(COLS)
                    terms.append(f"{prefix}{col_letter(cc)}{rr + 1}")
                    areas.append(((target,), rr, rr, cc, cc))
                elif kind == 1:
                    r1, c1 = rng.randrange(ROWS), rng.randrange(COLS)
                    r2, c2 = min(ROWS - 1, r1 + rng.randrange(8)), min(COLS - 1, c1 + rng.randrange(3))
                    terms.append(f"SUM({prefix}{col_letter(c1)}{r1 + 1}:{col_letter(c2)}{r2 + 1})")
                    areas.append(((target,), r1, r2, c1, c2))
                elif kind == 2:
                    cc = rng.randrange(COLS)
                    terms.append(f"SUM({prefix}{col_letter(cc)}:{col_letter(cc)})")
                    areas.append(((target,), 0, None, cc, cc))
                elif kind == 3:
                    rr = rng.randrange(ROWS)
                    terms.append(f"SUM({prefix}{rr + 1}:{rr + 1})")
                    areas.append(((target,), rr, rr, 0, None))
                else:
                    rr, cc = rng.randrange(ROWS), rng.randrange(COLS)
                    terms.append(f"SUM(Alpha:Gamma!{col_letter(cc)}{rr + 1})")
                    areas.append(((0, 1, 2), rr, rr, cc, cc))
            cells[(r, c)] = ("=" + "+".join(terms), areas)
        books[s] = cells
    return books


def expand(books):
    keys = sorted((s + 1, r, c) for s, cells in books.items() for (r, c) in cells)
    prec = {}
    for s, cells in books.items():
        for (r, c), (_, areas) in cells.items():
            out = set()
            for sheets, r1, r2, c1, c2 in areas:
                for k in keys:
                    if k[0] - 1 in sheets and r1 <= k[1] and (r2 is None or k[1] <= r2) and c1 <= k[2] and (
                        c2 is None or k[2] <= c2
                    ):
                        out.add(k)
            prec[(s + 1, r, c)] = out
    deps = {k: set() for k in keys}
    for k, ps in prec.items():
        for p in ps:
            deps[p].add(k)
    return prec, deps


def walk(edges, seeds, deep):
    seen, stack = set(), [n for s in seeds for n in edges.get(s, ())]
    while stack:
        n = stack.pop()
        if n in seen:
            continue
        seen.add(n)
        if deep:
            stack.extend(edges.get(n, ()))
    return sorted(seen)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_books_match_plain_expansion(make_openpyxl, seed):
    rng = random.Random(seed)
    books = random_book(rng)

    def build(wb):
        first = wb.active
        first.title = SHEETS[0]
        sheets = [first, wb.create_sheet(SHEETS[1]), wb.create_sheet(SHEETS[2])]
        for s, cells in books.items():
            for (r, c), (text, _) in cells.items():
                sheets[s].cell(row=r + 1, column=c + 1, value=text)
            sheets[s].cell(row=ROWS + 2, column=1, value=42)  # a value cell, never an edge

    path = make_openpyxl(build)
    prec, deps = expand(books)
    keys = sorted(prec)
    assert query(path, [], "roots") == [k for k in keys if not prec[k]]
    for _ in range(12):
        seeds = rng.sample(keys, rng.randrange(1, 4)) + [(rng.randrange(4), rng.randrange(ROWS + 3), 0)]
        assert query(path, seeds, "precedents") == walk(prec, seeds, False)
        assert query(path, seeds, "dependents") == walk(deps, seeds, False)
        assert query(path, seeds, "precedents_deep") == walk(prec, seeds, True)
        assert query(path, seeds, "dependents_deep") == walk(deps, seeds, True)
        assert query(path, seeds, "impact") == walk(deps, seeds, True)


RUNNING_TOTAL = """
import sys
from movir import _movir
path = sys.argv[1]
last = (1, 100000, 1)
dep = _movir.dependency_query(path, [(1, 1, 1)], "dependents")
prec = _movir.dependency_query(path, [last], "precedents")
deep = _movir.dependency_query(path, [(1, 1, 1)], "dependents_deep")
roots = _movir.dependency_query(path, [], "roots")
print(len(dep), dep[0], dep[-1], len(prec), prec[0], prec[-1], len(deep), roots)
print([l.split()[1] for l in open("/proc/self/status") if l.startswith("VmHWM")][0])
"""


def test_running_total_stays_small(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet()
        for r in range(1, 100001):  # B2 .. B100001
            ws.write_number(r, 0, r)
            ws.write_formula(r, 1, f"=SUM(B$1:B{r})+A{r + 1}")

    path = make_xlsxwriter(build, constant_memory=True)
    out = subprocess.run(
        [sys.executable, "-c", RUNNING_TOTAL, str(path)], capture_output=True, text=True, check=True
    ).stdout.split("\n")
    assert out[0] == (
        "99999 (1, 2, 1) (1, 100000, 1) 99999 (1, 1, 1) (1, 99999, 1) 99999 [(1, 1, 1)]"
    )
    assert int(out[1]) < 1024 * 1024  # kilobytes: under 1 GB


# SUMIF reads its one-cell sum range in the criteria range's shape: B1:B4,
# so the formula in B3 is among its precedents and the one in B6 is not.
def test_a_sumif_sum_range_reads_in_the_criteria_range_shape(make_openpyxl):
    def build(wb):
        ws = wb.active
        ws["B3"] = "=1+1"
        ws["B6"] = "=2+2"
        ws["C1"] = '=SUMIF(A1:A4,">0",B1)'

    book = make_openpyxl(build)
    assert query(book, [(1, 0, 2)], "precedents") == [(1, 2, 1)]
