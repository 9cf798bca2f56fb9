"""What the editor does to tables and the formulas naming them as Excel and
the writer do: deleting a table column turns the structured references that
name only it into #REF! and shrinks a range of columns to those that remain;
a header renamed to two lines keeps its references working; names compare
as applications compare them; a formula longer than applications read is
refused as the writer refuses it; a move that replaces a link leaves no
relationship behind; and refusals and warnings name ranges in A1 form with
their sheet.

Workbooks are written by openpyxl; results are read back by openpyxl and
Python's XML parser and, where LibreOffice is installed, calculated by it.
Expected formulas and values are hand-checked from the fixtures.
"""

from __future__ import annotations

import shutil
import subprocess
import warnings
import xml.etree.ElementTree as ET
import zipfile

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.workbook.defined_name import DefinedName  # noqa: E402
from openpyxl.worksheet.table import Table, TableFormula  # noqa: E402

LIMIT = "formula of {} characters is longer than 8192, the most spreadsheet applications read"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"
PKG = "{http://schemas.openxmlformats.org/package/2006/relationships}"
MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def table(ws, name, ref, columns, calculated=None):
    t = Table(displayName=name, ref=ref)
    t._initialise_columns()
    for column, text in zip(t.tableColumns, columns):
        column.name = text
    for index, formula in (calculated or {}).items():
        t.tableColumns[index].calculatedColumnFormula = TableFormula(attr_text=formula)
    ws.add_table(t)


def libreoffice_values(paths, tmp_path, sheet, cells):
    """The values LibreOffice calculates for `cells` of each file, by file."""
    out = tmp_path / "lo"
    subprocess.run(["soffice", f"-env:UserInstallation={(tmp_path / 'profile').as_uri()}", "--headless",
                    "--convert-to", "xlsx", "--outdir", str(out), *map(str, paths)],
                   check=True, capture_output=True, timeout=600)
    found = {}
    for path in paths:
        ws = openpyxl.load_workbook(out / path.name, data_only=True)[sheet]
        found[path.name] = {ref: ws[ref].value for ref in cells}
    return found


needs_libreoffice = pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")


# ---- Deleted table columns ---------------------------------------------------------------------


def build_columns(wb):
    """T on A1:D4, columns k, v, w, x (x computed from v); formulas reading
    T's columns on S (F1:F5) and on O, and two names."""
    ws = wb.active
    ws.title = "S"
    ws.append(["k", "v", "w", "x"])
    for i in range(1, 4):
        ws.append([i, 10 * i, 100 * i, "=T[[#This Row],[v]]*2"])
    table(ws, "T", "A1:D4", "kvwx", {3: "T[[#This Row],[v]]*2"})
    for i, formula in enumerate(["=SUM(T[v])", "=SUM(T[[v]:[w]])", "=SUM(T[[k]:[v]])", "=SUM(T[[k]:[x]])",
                                 "=T[[#Headers],[w]]"], start=1):
        ws[f"F{i}"] = formula
    wb.create_sheet("O")["A1"] = "=SUM(T[[v]:[w]])"
    wb.defined_names["Vs"] = DefinedName("Vs", attr_text="T[v]")
    wb.defined_names["VW"] = DefinedName("VW", attr_text="T[[v]:[w]]")


# Deleting columns (first, amount): T's columns after; the formulas of S
# (column F less the deleted columns), the calculated column, O!A1 and the
# two names; and what LibreOffice calculates for S's formulas.
DELETIONS = {
    "v": ((2, 1), ["k", "w", "x"],
          {"E1": "=SUM(#REF!)", "E2": "=SUM(T[[w]:[w]])", "E3": "=SUM(T[[k]:[k]])", "E4": "=SUM(T[[k]:[x]])",
           "E5": "=T[[#Headers],[w]]", "C2": "=#REF!*2"},
          ["#REF!*2"], "=SUM(T[[w]:[w]])", {"Vs": "#REF!", "VW": "T[[w]:[w]]"},
          {"E1": "#REF!", "E2": 600, "E3": 6, "E5": "w"}),
    "v and w": ((2, 2), ["k", "x"],
                {"D1": "=SUM(#REF!)", "D2": "=SUM(#REF!)", "D3": "=SUM(T[[k]:[k]])", "D4": "=SUM(T[[k]:[x]])",
                 "D5": "=#REF!", "B2": "=#REF!*2"},
                ["#REF!*2"], "=SUM(#REF!)", {"Vs": "#REF!", "VW": "#REF!"},
                {"D1": "#REF!", "D2": "#REF!", "D3": 6, "D5": "#REF!"}),
    "k": ((1, 1), ["v", "w", "x"],
          {"E1": "=SUM(T[v])", "E2": "=SUM(T[[v]:[w]])", "E3": "=SUM(T[[v]:[v]])", "E4": "=SUM(T[[v]:[x]])",
           "E5": "=T[[#Headers],[w]]", "C2": "=T[[#This Row],[v]]*2"},
          ["T[[#This Row],[v]]*2"], "=SUM(T[[v]:[w]])", {"Vs": "T[v]", "VW": "T[[v]:[w]]"},
          {"E1": 60, "E2": 660, "E3": 60, "E4": 780}),
}


def deleted(path, tmp_path, name):
    (first, amount), *_ = DELETIONS[name]
    wb = movir.edit_excel(str(path))
    wb["S"].delete_cols(first, amount)
    out = tmp_path / f"{name}.xlsx"
    wb.save(str(out))
    return out


@pytest.mark.damaged_on_purpose("deleting the column a defined name names leaves the name at #REF!, as Excel does")
@pytest.mark.parametrize("name", sorted(DELETIONS))
def test_deleting_a_table_column_turns_its_references_into_ref_errors(make_openpyxl, tmp_path, name):
    _, columns, formulas, calculated, other, names, _ = DELETIONS[name]
    out = deleted(make_openpyxl(build_columns), tmp_path, name)
    wb = openpyxl.load_workbook(out)
    ws = wb["S"]
    t = ws.tables["T"]
    assert [c.name for c in t.tableColumns] == columns
    assert [c.calculatedColumnFormula.attr_text for c in t.tableColumns if c.calculatedColumnFormula] == calculated
    assert {ref: ws[ref].value for ref in formulas} == formulas
    assert wb["O"]["A1"].value == other
    assert {n: wb.defined_names[n].attr_text for n in names} == names
    # Validation says what no edit can mend: a name left at #REF!.
    flagged = {f["location"] for f in movir.validate_excel(str(out))["findings"] if f["code"] == "defined_name_ref_error"}
    assert flagged == {n for n, text in names.items() if text == "#REF!"}
    with zipfile.ZipFile(out) as zf:
        for part in zf.namelist():
            if part.endswith(".xml"):
                ET.fromstring(zf.read(part))


@needs_libreoffice
@pytest.mark.damaged_on_purpose("deleting the column a defined name names leaves the name at #REF!, as Excel does")
def test_libreoffice_calculates_what_the_deleted_columns_leave(make_openpyxl, tmp_path):
    source = make_openpyxl(build_columns)
    paths = {name: deleted(source, tmp_path, name) for name in DELETIONS}
    cells = sorted({ref for case in DELETIONS.values() for ref in case[-1]})
    found = libreoffice_values(list(paths.values()), tmp_path, "S", cells)
    got = {name: {ref: found[path.name][ref] for ref in DELETIONS[name][-1]} for name, path in paths.items()}
    assert got == {name: case[-1] for name, case in DELETIONS.items()}


# ---- Header renames -----------------------------------------------------------------------------


def build_header(wb):
    ws = wb.active
    ws.title = "S"
    ws.append(["k", "v"])
    for i in range(1, 4):
        ws.append([i, 10 * i])
    table(ws, "T", "A1:B4", "kv")
    ws["D1"], ws["D2"] = "=SUM(T[v])", "=T[[#Headers],[v]]"


@needs_libreoffice
def test_a_header_renamed_to_two_lines_keeps_its_references_working(make_openpyxl, tmp_path):
    wb = movir.edit_excel(str(make_openpyxl(build_header)))
    wb["S"]["B1"] = "Qty\n(units)"
    out = tmp_path / "two-lines.xlsx"
    wb.save(str(out))
    ws = openpyxl.load_workbook(out)["S"]
    # The line break stands inside the brackets, as the header holds it.
    assert (ws["B1"].value, ws["D1"].value, ws["D2"].value) == (
        "Qty\n(units)", "=SUM(T[[Qty\n(units)]])", "=T[[#Headers],[Qty\n(units)]]")
    assert libreoffice_values([out], tmp_path, "S", ["D1", "D2"])[out.name] == {"D1": 60, "D2": "Qty\n(units)"}


# A header named as another column is named, as applications compare names:
# each letter upper-cased in full, then lower-cased one for one.
@pytest.mark.parametrize("other, given, named", [
    ("ΑΣ", "ας", "ας2"),        # a final sigma is a sigma
    ("ﬀx", "FFx", "FFx2"),      # a ligature is its letters
    ("STRASSE", "Straße", "Straße"),  # "ß" stands for its capital, not for "SS"
])
def test_header_names_compare_as_applications_compare_them(make_openpyxl, tmp_path, other, given, named):
    def build(wb):
        ws = wb.active
        ws.title = "S"
        ws.append([other, "v"])
        ws.append([1, 2])
        table(ws, "T", "A1:B2", [other, "v"])
    wb = movir.edit_excel(str(make_openpyxl(build)))
    wb["S"]["B1"] = given
    out = tmp_path / "named.xlsx"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        wb.save(str(out))
    ws = openpyxl.load_workbook(out)["S"]
    assert [c.name for c in ws.tables["T"].tableColumns] == [other, named]
    assert ws["B1"].value == named
    assert len(caught) == (0 if named == given else 1)


# ---- The writer's formula limit ------------------------------------------------------------------


def long_formula(chars):
    return "=" + "1+" * ((chars - 1) // 2) + "1" * (2 - chars % 2)


@pytest.mark.parametrize("chars", [8193, 20000])
@pytest.mark.parametrize("how", ["set_cell", "item", "range"])
def test_a_formula_past_8192_characters_is_refused_as_the_writer_refuses_it(make_openpyxl, tmp_path, how, chars):
    formula = long_formula(chars)
    assert len(formula) == chars + 1
    with pytest.raises(ValueError) as writer:
        movir.write_excel_turbo_bytes([{"name": "S", "formulas": {(1, 7): formula}}])
    assert str(writer.value) == 'formulas (1, 7) of sheet "S": ' + LIMIT.format(chars)
    source = make_openpyxl(build_header)
    wb = movir.edit_excel(str(source))
    sheet = wb["S"]
    with pytest.raises(ValueError) as editor:
        if how == "set_cell":
            sheet.set_cell(2, 8, formula)
        elif how == "item":
            sheet["H2"] = formula
        else:
            sheet["H1:H2"] = [["=1+1"], [formula]]
    assert str(editor.value) == 'H2 of sheet "S": ' + LIMIT.format(chars)
    assert sheet["H1:H2"] == [[None], [None]]  # nothing recorded, the range's other cell neither
    sheet["H3"] = long_formula(8192)  # the longest applications read is kept
    out = tmp_path / "limit.xlsx"
    wb.save(str(out))
    ws = openpyxl.load_workbook(out)["S"]
    assert (ws["H1"].value, ws["H2"].value, len(ws["H3"].value)) == (None, None, 8193)


def test_a_text_cut_to_the_cell_limit_names_its_cell_and_sheet(make_openpyxl):
    sheet = movir.edit_excel(str(make_openpyxl(build_header)))["S"]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sheet["C3"] = "x" * 40000
    assert [str(w.message) for w in caught] == [
        'C3 of sheet "S": cell string is 40000 characters; Excel\'s limit is 32767, so it was truncated. Shorten the '
        "value or split it across cells to silence this."]
    assert len(sheet["C3"]) == 32767


# ---- Moves ---------------------------------------------------------------------------------------


def build_links(wb):
    ws = wb.active
    ws.title = "S"
    for ref, target in (("G2", "https://a.example/"), ("G5", "https://b.example/"), ("H9", "https://c.example/")):
        ws[ref] = ref
        ws[ref].hyperlink = target


def test_a_move_that_replaces_a_link_leaves_no_relationship_behind(make_openpyxl, tmp_path):
    wb = movir.edit_excel(str(make_openpyxl(build_links)))
    wb["S"].move_range("G2", rows=3)          # onto G5's link
    wb["S"].move_range("G5", rows=4, cols=1)  # and on onto H9's
    out = tmp_path / "links.xlsx"
    wb.save(str(out))
    with zipfile.ZipFile(out) as zf:
        sheet = ET.fromstring(zf.read("xl/worksheets/sheet1.xml"))
        rels = ET.fromstring(zf.read("xl/worksheets/_rels/sheet1.xml.rels"))
    named = [(link.get("ref"), link.get(REL)) for link in sheet.iter(f"{MAIN}hyperlink")]
    targets = {r.get("Id"): r.get("Target") for r in rels.iter(f"{PKG}Relationship")}
    assert [(ref, targets[rid]) for ref, rid in named] == [("H9", "https://a.example/")]
    assert set(targets) == {rid for _, rid in named}


def build_two_tables(wb):
    ws = wb.active
    ws.title = "S"
    for row in (["k", "v"], [1, 10], [2, 20]):
        ws.append(row)
    table(ws, "T", "A1:B3", "kv")
    for r, row in enumerate((["a", "b"], [1, 2], [3, 4]), start=20):
        ws.cell(r, 1, row[0])
        ws.cell(r, 2, row[1])
    table(ws, "Q", "A20:B22", "ab")


@pytest.mark.parametrize("rng, kw, refused", [
    # A table moved whole onto another names the table it would land on.
    ("A1:B3", {"rows": 19}, "move range A1:B3 to A20:B22 in sheet 'S': refused because it would put table 'T' over "
                            "table 'Q' (A20:B22)"),
    ("A1:B3", {"rows": 20, "cols": 1}, "move range A1:B3 to B21:C23 in sheet 'S': refused because it would put "
                                       "table 'T' over table 'Q' (A20:B22)"),
    # Cells that are no table land on its header row.
    ("D1:E1", {"rows": 19, "cols": -3}, "move range D1:E1 to A20:B20 in sheet 'S': refused because it would cut the "
                                        "header row A20:B20 of table 'Q'"),
])
def test_move_refusals_name_ranges_in_a1_form_with_their_sheet(make_openpyxl, tmp_path, rng, kw, refused):
    wb = movir.edit_excel(str(make_openpyxl(build_two_tables)))
    wb["S"].move_range(rng, **kw)
    out = tmp_path / "moved.xlsx"
    with pytest.raises(movir.InvalidParametersError) as info:
        wb.save(str(out))
    assert str(info.value) == "invalid parameters: cannot " + refused
    assert not out.exists()
