"""Edits that lose nothing they do not touch: validations and conditional
formats cut by a delete keep what remains, sheets without cells take every
structural edit, a text beginning with "=" is a formula, dates get a date
format, and an inline rich text reads whole.

tests/data/lo/edits.json holds what LibreOffice Calc makes of the same
fixtures and edits (tests/tools/edit_expectations.py); where it departs from
spreadsheet applications the expectation is stated here, with the reason
(see also tests/tools/libreoffice_departures.md)."""

from __future__ import annotations

import datetime
import json
import pathlib
import re
import sys

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "tools"))
import edit_expectations  # noqa: E402

LO_EDITS = json.loads((HERE / "data" / "lo" / "edits.json").read_text())

# A relative reference of a validation or conditional-format formula is
# relative to the first cell of the rule's range. When a delete takes that
# cell, the cells that remain keep their own formulas; LibreOffice reads the
# reference as the deleted cell's and writes #REF! (or a cell off by the rows
# deleted).
DEPARTURES = {
    ("dv_delete_first_row", "validations", "B18"): ["B18", "A18>0", None],
    ("dv_delete_first_row", "conditional_formats", "F18"): ["F18", ["A18>5"]],
    ("dv_delete_two_rows", "validations", "B17"): ["B17", "A17>0", None],
    ("dv_delete_two_rows", "conditional_formats", "F17"): ["F17", ["A17>5"]],
    ("dv_delete_top_rows", "validations", "H1:H3"): ["H1:H3", "#REF!", "A2"],
    ("dv_delete_top_rows", "conditional_formats", "J1:K1"): ["J1:K1", ["$A1>2"]],
}


def typed_value(text):
    """What a user types, as the Python value given to the editable sheet."""
    if text.startswith("="):
        return text
    if re.fullmatch(r"\d{4}-\d\d-\d\d", text):
        return datetime.date.fromisoformat(text)
    return datetime.datetime.fromisoformat(text)


def apply_ops(sheet, ops):
    # Values address the sheet after its structural edits; the cases type
    # them after every structural edit, as LibreOffice applies them.
    for op, *args in ops:
        if op == "move_range":
            text, rows, cols = args
            sheet.move_range(text, rows=rows, cols=cols)
        elif op == "enter":
            sheet[args[0]] = typed_value(args[1])
        elif op == "reassign":
            sheet[args[0]] = sheet[args[0]]
        else:
            getattr(sheet, op)(*args)


def comparable(snapshot, case):
    """LibreOffice writes an absent second validation formula as 0, and a
    reference to a deleted cell without its sheet name."""
    out = dict(snapshot)
    out["validations"] = sorted([v[0], v[1], None if v[2] in (None, "0") else v[2]] for v in snapshot["validations"])
    out["cells"] = {
        k: [re.sub(r"\w+!#REF!", "#REF!", v[0]) if isinstance(v[0], str) else v[0], *v[1:]]
        for k, v in snapshot["cells"].items()
    }
    for (name, key, sqref), expected in DEPARTURES.items():
        if name == case:
            out[key] = sorted(expected if item[0] == sqref else item for item in out[key])
    return out


@pytest.mark.parametrize("case", edit_expectations.CASES, ids=[c[0] for c in edit_expectations.CASES])
def test_matches_libreoffice(tmp_path, case):
    name, fixture, ops, cells = case
    src = tmp_path / "fixture.xlsx"
    edit_expectations.FIXTURES[fixture](src)
    book = movir.edit_excel(str(src))
    apply_ops(book["Data"], ops)
    out = tmp_path / "out.xlsx"
    book.save(str(out))
    ours = comparable(edit_expectations.snapshot(out, "Data", cells), name)
    assert ours == comparable(LO_EDITS[name], name)


# ---- Formulas given as text ------------------------------------------------------------


@pytest.fixture
def values_book(tmp_path):
    path = tmp_path / "values.xlsx"
    edit_expectations.build_values(path)
    return path


def test_formula_text_is_stored_as_a_formula_without_a_cached_value(values_book, tmp_path):
    book = movir.edit_excel(str(values_book))
    sheet = book["Data"]
    sheet.set_cell(1, 8, "=SUM(A1:C1)")
    sheet["H2:H3"] = [["=A2*2"], ["=Data!A3&\"x\""]]
    out = tmp_path / "out.xlsx"
    book.save(str(out))
    ws = openpyxl.load_workbook(out)["Data"]
    assert [ws["H1"].value, ws["H2"].value, ws["H3"].value] == ["=SUM(A1:C1)", "=A2*2", '=Data!A3&"x"']
    cached = openpyxl.load_workbook(out, data_only=True)["Data"]
    assert [cached["H1"].value, cached["H2"].value] == [None, None]
    # The edit reads back as it was written.
    assert movir.edit_excel(str(out))["Data"]["H1"] == "=SUM(A1:C1)"


def test_a_value_dict_stores_a_literal_text_beginning_with_equals(values_book, tmp_path):
    book = movir.edit_excel(str(values_book))
    book["Data"]["H1"] = {"value": "=not a formula ("}
    out = tmp_path / "out.xlsx"
    book.save(str(out))
    cell = openpyxl.load_workbook(out)["Data"]["H1"]
    assert (cell.value, cell.data_type) == ("=not a formula (", "s")


# Formulas a spreadsheet application accepts, whether or not movir's own
# formula engine evaluates them, are stored as formulas.
ACCEPTED = ["=A1#", "=Data!#REF!+1", "=LAMBDA(x,x+1)(2)", "=A1:B2 B1:C3", "=Table1[[#Headers],[Col]]",
            "='It''s'!A1", '="a""b"&"=x"', "=-A1%", "=@A1:A3", "={1,2;3,4}", "=IF(,1,2)", "=SUM(A1,)", "=+A1"]


def test_every_formula_shape_is_accepted(values_book, tmp_path):
    book = movir.edit_excel(str(values_book))
    sheet = book["Data"]
    sheet[f"J1:J{len(ACCEPTED)}"] = [[f] for f in ACCEPTED]
    book.save(str(tmp_path / "out.xlsx"))
    ws = openpyxl.load_workbook(tmp_path / "out.xlsx")["Data"]
    assert [(ws.cell(r, 10).value, ws.cell(r, 10).data_type) for r in range(1, len(ACCEPTED) + 1)] == [
        (f, "f") for f in ACCEPTED
    ]


@pytest.mark.parametrize(
    "setter, cell",
    [
        (lambda s: s.set_cell(4, 2, "=SUM(A1"), "B4"),
        (lambda s: s.__setitem__("C7", "="), "C7"),
        (lambda s: s.__setitem__("A1:B2", [[1, 2], [3, "=1+"]]), "B2"),
    ],
)
def test_text_that_is_no_formula_is_refused_naming_the_cell(values_book, tmp_path, setter, cell):
    book = movir.edit_excel(str(values_book))
    sheet = book["Data"]
    with pytest.raises(ValueError, match=rf"\b{cell}\b"):
        setter(sheet)
    # Nothing was recorded: the source's A1 still reads, and a save keeps it.
    assert sheet["A1"] == 11.0
    book.save(str(tmp_path / "out.xlsx"))
    assert openpyxl.load_workbook(tmp_path / "out.xlsx")["Data"]["A1"].value == 11


# ---- Dates ---------------------------------------------------------------------------------


def test_dates_in_a_1904_workbook_keep_their_day(make_openpyxl, tmp_path):
    def build(wb):
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
        wb.active["A1"] = 1

    src = make_openpyxl(build)
    book = movir.edit_excel(str(src))
    book["Sheet"].set_cell(2, 1, datetime.date(2020, 1, 2))
    book.save(str(tmp_path / "out.xlsx"))
    cell = openpyxl.load_workbook(tmp_path / "out.xlsx")["Sheet"]["A2"]
    assert cell.is_date and cell.value == datetime.datetime(2020, 1, 2)


def test_a_pending_style_without_number_format_shows_the_date(values_book, tmp_path):
    book = movir.edit_excel(str(values_book))
    sheet = book["Data"]
    sheet.set_cell(3, 8, datetime.datetime(2020, 1, 2, 6, 0))
    sheet.set_cell_style(3, 8, font={"bold": True})
    sheet.set_cell(4, 8, datetime.date(2020, 1, 2))
    sheet.set_cell_style(4, 8, num_fmt="0.00")
    book.save(str(tmp_path / "out.xlsx"))
    ws = openpyxl.load_workbook(tmp_path / "out.xlsx")["Data"]
    assert (ws["H3"].is_date, ws["H3"].font.b, ws["H3"].value) == (True, True, datetime.datetime(2020, 1, 2, 6, 0))
    # A number format given with the date is the user's choice.
    assert (ws["H4"].is_date, ws["H4"].number_format, ws["H4"].value) == (False, "0.00", 43832)


# ---- Inline rich text ------------------------------------------------------------------------


def test_inline_rich_text_reads_every_run(make_package):
    rich = (
        '<row r="1"><c r="A1" t="inlineStr"><is><r><t xml:space="preserve">Hello </t></r>'
        '<r><rPr><b/></rPr><t>world</t></r><rPh sb="0" eb="1"><t>ignored</t></rPh></is></c>'
        '<c r="B1" t="inlineStr"><is><t>plain</t></is></c></row>'
    )
    path = make_package({"Data": rich})
    expected = openpyxl.load_workbook(path)["Data"]
    sheet = movir.edit_excel(str(path))["Data"]
    assert [sheet["A1"], sheet["B1"]] == [expected["A1"].value, expected["B1"].value] == ["Hello world", "plain"]


def test_a_date_in_a_package_without_styles(make_package, tmp_path):
    path = make_package({"Data": '<row r="1"><c r="A1"><v>1</v></c></row>'})
    book = movir.edit_excel(str(path))
    book["Data"]["B1"] = datetime.datetime(2020, 1, 2, 13, 30)
    book.save(str(tmp_path / "out.xlsx"))
    cell = openpyxl.load_workbook(tmp_path / "out.xlsx")["Data"]["B1"]
    assert (cell.is_date, cell.value) == (True, datetime.datetime(2020, 1, 2, 13, 30))
