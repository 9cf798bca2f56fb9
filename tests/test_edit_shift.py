"""Row and column inserts and deletes through edit_excel: cells move, and the
references of every sheet keep naming the same cells. Fixtures by openpyxl or
hand-written parts; expected formulas are hand-checked against what a
spreadsheet application does for the same edit, read back by openpyxl."""

from __future__ import annotations

import re
import zipfile

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")


@pytest.fixture
def book(make_openpyxl):
    def build(wb):
        data = wb.active
        data.title = "Data"
        other = wb.create_sheet("Other")
        q1 = wb.create_sheet("Q1")
        for r in range(1, 11):
            data.cell(r, 1, r)
        data["C1"] = "=Other!B5"
        data["C2"] = "=$A$5"
        data["C3"] = "=SUM(C:C)"
        data["C4"] = "=SUM(A5:A10)"
        data["D1"] = "=A6"
        data["D2"] = "=A1048576"
        data["D3"] = "=SUM(A1:A1048576)"
        data["D4"] = "=SUM(A10:A5)"
        data["D5"] = "=SUM(1:3)"
        other["A1"] = "=Data!B5"
        other["A2"] = "=Other!A6"
        other["A3"] = "=A6"
        other["A4"] = "=SUM(Data!A:A)"
        q1["A1"] = "=Q1!B5"
        data.merge_cells("E5:F6")

    return make_openpyxl(build)


def edited(path, tmp_path, sheet, *ops):
    e = movir.edit_excel(str(path))
    s = e[sheet]
    for name, *args in ops:
        getattr(s, name)(*args)
    out = tmp_path / "out.xlsx"
    e.save(str(out))
    return openpyxl.load_workbook(out)


@pytest.mark.parametrize(
    "ops, expected",
    [
        # (sheet, cell) -> formula after the edit
        ([("insert_rows", 1)], {("Data", "C2"): "=Other!B5", ("Other", "A1"): "=Data!B6", ("Data", "C3"): "=$A$6",
                                ("Other", "A2"): "=Other!A6", ("Other", "A3"): "=A6", ("Data", "D6"): "=SUM(2:4)"}),
        ([("insert_cols", 1)], {("Data", "D3"): "=SUM(D:D)", ("Data", "E4"): "=SUM(B10:B5)",
                                ("Other", "A4"): "=SUM(Data!B:B)", ("Other", "A1"): "=Data!C5"}),
        ([("delete_rows", 5, 3)], {("Data", "D1"): "=#REF!", ("Data", "C4"): "=SUM(A5:A7)",
                                   ("Other", "A1"): "=Data!#REF!", ("Other", "A2"): "=Other!A6",
                                   ("Data", "D4"): "=SUM(A7:A5)"}),
        ([("insert_rows", 5)], {("Data", "D2"): "=#REF!", ("Data", "D3"): "=SUM(A1:A1048576)",
                                ("Data", "C4"): "=SUM(A6:A11)", ("Data", "D1"): "=A7"}),
        # Operations compose in call order: +2 at 1, then -1 at 1.
        ([("insert_rows", 1, 2), ("delete_rows", 1)], {("Data", "C2"): "=Other!B5", ("Data", "C3"): "=$A$6", ("Other", "A1"): "=Data!B6",
                                                        ("Data", "A2"): 1}),
        # A delete from row 1.
        ([("delete_rows", 1)], {("Data", "A1"): 2, ("Data", "C1"): "=$A$4", ("Other", "A1"): "=Data!B4"}),
    ],
)
def test_references_follow_the_edit(book, tmp_path, ops, expected):
    wb = edited(book, tmp_path, "Data", *ops)
    got = {key: wb[key[0]][key[1]].value for key in expected}
    assert got == expected


def test_own_sheet_name_is_not_a_reference(book, tmp_path):
    assert edited(book, tmp_path, "Q1", ("insert_rows", 1))["Q1"]["A2"].value == "=Q1!B6"


def test_merges_dimension_and_values_move(book, tmp_path):
    wb = edited(book, tmp_path, "Data", ("insert_rows", 3, 2))
    ws = wb["Data"]
    assert [ws.cell(r, 1).value for r in range(1, 13)] == [1, 2, None, None, 3, 4, 5, 6, 7, 8, 9, 10]
    assert {str(r) for r in ws.merged_cells.ranges} == {"E7:F8"}
    with zipfile.ZipFile(tmp_path / "out.xlsx") as zf:
        sheet = zf.read("xl/worksheets/sheet1.xml").decode()
    assert re.search(r'<dimension ref="A1:F12"', sheet)


def shared_package(make_package, master_formula="A5"):
    rows = f'<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B10" si="0">{master_formula}</f></c></row>'
    rows += "".join(
        f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}"><f t="shared" si="0"/></c></row>' for r in range(2, 11)
    )
    return make_package({"Data": rows})


def test_shared_groups_that_would_drift_are_written_out(make_package, tmp_path):
    wb = edited(shared_package(make_package), tmp_path, "Data", ("insert_rows", 6))
    ws = wb["Data"]
    # B1..B5 name A5..A9 (A6.. moved down one); the moved B7..B11 name A12..A15 shifted.
    assert [ws.cell(r, 2).value for r in range(1, 12)] == [
        "=A5", "=A7", "=A8", "=A9", "=A10", None, "=A11", "=A12", "=A13", "=A14", "=A15"]


def test_shared_groups_on_their_own_rows_stay_shared(make_package, tmp_path):
    wb = edited(shared_package(make_package, "A1*2"), tmp_path, "Data", ("insert_rows", 5, 3))
    ws = wb["Data"]
    assert [ws.cell(r, 2).value for r in (1, 4, 8, 13)] == ["=A1*2", "=A4*2", "=A8*2", "=A13*2"]
    with zipfile.ZipFile(tmp_path / "out.xlsx") as zf:
        assert 'ref="B1:B13"' in zf.read("xl/worksheets/sheet1.xml").decode()


def test_array_master_moves_with_its_ref(make_package, tmp_path):
    src = make_package({"Data": '<row r="5"><c r="A5"><f t="array" ref="A5:A6">B5:B6*2</f></c></row>'})
    wb = edited(src, tmp_path, "Data", ("insert_rows", 1, 2))
    with zipfile.ZipFile(tmp_path / "out.xlsx") as zf:
        assert '<c r="A7"><f t="array" ref="A7:A8">B7:B8*2</f>' in zf.read("xl/worksheets/sheet1.xml").decode()
    assert wb["Data"]["A7"].value is not None


def test_refusals_name_the_edit(make_package, book, tmp_path):
    e = movir.edit_excel(str(shared_package(make_package, "A1*2")))
    e["Data"].delete_rows(1, 2)
    with pytest.raises(movir.InvalidParametersError) as info:
        e.save(str(tmp_path / "out.xlsx"))
    assert str(info.value) == (
        "invalid parameters: cannot delete 2 row(s) starting at row 1 in sheet 'Data': refused because it would "
        "corrupt the worksheet \u2014 a grid limit (1,048,576 rows / 16,384 columns) would be exceeded, or a "
        "shared-formula master would be orphaned"
    )
    assert not (tmp_path / "out.xlsx").exists()

    s = movir.edit_excel(str(book))["Data"]
    for method in ("insert_rows", "delete_rows", "insert_cols", "delete_cols"):
        with pytest.raises(ValueError, match=f"^{method}: idx is 1-based and must be >= 1$"):
            getattr(s, method)(0)
    with pytest.raises(OverflowError):
        s.insert_rows(4294967296)


def test_huge_amounts_refuse_instead_of_wrapping(book, tmp_path):
    e = movir.edit_excel(str(book))
    e["Data"].insert_rows(1, 4294967295)
    with pytest.raises(movir.InvalidParametersError, match="cannot insert 4294967295 row\\(s\\) at row 1"):
        e.save(str(tmp_path / "out.xlsx"))
    e = movir.edit_excel(str(book))
    e["Data"].delete_rows(4294967295, 4294967295)
    e.save(str(tmp_path / "out.xlsx"))
    assert openpyxl.load_workbook(tmp_path / "out.xlsx")["Data"]["A10"].value == 10


# ---- Against LibreOffice -------------------------------------------------------------
# tests/data/lo/shift.json holds what LibreOffice Calc makes of the same
# fixture and edits (tests/tools/shift_expectations.py). Where it departs from
# spreadsheet applications the expectation is stated here, with the reason
# (see also tests/tools/libreoffice_departures.md).

import json  # noqa: E402
import pathlib  # noqa: E402
import sys  # noqa: E402

TOOLS = pathlib.Path(__file__).resolve().parent / "tools"
LO_SHIFT = json.loads((pathlib.Path(__file__).resolve().parent / "data" / "lo" / "shift.json").read_text())
sys.path.insert(0, str(TOOLS))
import shift_expectations  # noqa: E402

DEPARTURES = {
    # LibreOffice drops a merge that a column delete cuts; a merge goes only
    # when it shrinks to a single cell.
    ("delete_cols_2_1", "Data", "merges"): ["A11:A12", "B5:B6"],
    ("composed", "Data", "merges"): ["A12:A13", "A7:B7"],
    # Print titles whose rows are deleted become #REF! as any other name;
    # LibreOffice drops them.
    ("delete_rows_1_2", "Data", "print"): ["'Data'!$A$1:$D$18", None],
}


def bare_ref_errors(text):
    return re.sub(r"(?:'[^']*'|\w+)!#REF!", "#REF!", text)


def comparable(snapshot):
    """Validations by their ranges only: LibreOffice leaves their formulas as
    written (and moves another sheet's when Q1 is edited). A reference to a
    deleted cell keeps its sheet prefix here (Data!#REF!), LibreOffice writes
    a bare #REF!."""
    out = {}
    for sheet, parts in snapshot.items():
        parts = dict(parts)
        parts["validations"] = sorted(v[0] for v in parts["validations"])
        parts["formulas"] = {k: bare_ref_errors(v) for k, v in parts["formulas"].items()}
        if "names" in parts:
            parts["names"] = {k: bare_ref_errors(v) for k, v in parts["names"].items()}
        out[sheet] = parts
    return out


# Cases that delete the cells a defined name refers to: the name is left at
# #REF!, as LibreOffice and Excel leave it, which validate_excel reports.
NAMES_LEFT_AT_REF = {"delete_rows_1_2", "composed"}


@pytest.mark.parametrize("name, sheet, ops", [
    pytest.param(*c, id=c[0], marks=[pytest.mark.damaged_on_purpose("the edit leaves a defined name at #REF!")]
                 if c[0] in NAMES_LEFT_AT_REF else []) for c in shift_expectations.CASES])
def test_matches_libreoffice(tmp_path, name, sheet, ops):
    src = tmp_path / "fixture.xlsx"
    shift_expectations.build_fixture(src)
    e = movir.edit_excel(str(src))
    s = e[sheet]
    for op, idx, amount in ops:
        getattr(s, op)(idx, amount)
    out = tmp_path / "out.xlsx"
    e.save(str(out))
    ours, theirs = comparable(shift_expectations.snapshot(out)), comparable(LO_SHIFT[name])
    for (case, sheet_name, key), expected in DEPARTURES.items():
        if case == name:
            theirs[sheet_name][key] = expected
    assert ours == theirs
