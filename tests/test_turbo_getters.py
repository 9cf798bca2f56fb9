"""The feature getters of a loaded turbo sheet, checked against openpyxl's
reading of the same workbooks (written at test time by xlsxwriter or
openpyxl, or zipped by hand for what neither writes).

Row numbers of the batches are data-row indices: sheet row 2 is row 0.
"""

from __future__ import annotations

import random
import re
import subprocess
import sys
import threading
import zipfile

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


# ---------------------------------------------------------------- page layout and dimensions


# ---------------------------------------------------------------- nothing requested


ALL_GETTERS = ["style_indices", "style_table", "formulas", "tables", "row_dimensions", "named_styles"]


@pytest.mark.parametrize("getter", ALL_GETTERS)
def test_values_only_load_gives_none(structure_book, getter):
    sheet = load(structure_book, "values")
    assert getattr(sheet, getter)() is None
    assert sheet.cell_errors().num_rows == 0 and sheet.code_name is None and sheet.tab_color is None


# ---------------------------------------------------------------- failures and malformed input


def test_formulas_without_pyarrow_raise_and_keep_the_cache(formula_book):
    code = (
        "import sys; sys.modules['pyarrow'] = None\n"
        "from movir import _movir\n"
        f"s = _movir.read_excel_turbo({str(formula_book)!r}).load_sheet(0, features=['formulas'])\n"
        "for _ in range(2):\n"
        "    try:\n        s.formulas()\n    except _movir.ArrowError as e:\n        print(e)\n"
        "del sys.modules['pyarrow']\n"
        "print(s.formulas().num_rows)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    lines = out.stdout.splitlines()
    assert len(lines) == 3, out.stderr
    assert all(line.startswith("arrow error: ModuleNotFoundError: ") for line in lines[:2])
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
