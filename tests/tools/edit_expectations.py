"""Expected results of edits that must lose nothing they do not touch, computed
by LibreOffice Calc. Run by hand, never by the test command:

    apt-get install libreoffice-calc-nogui python3-uno
    python tests/tools/edit_expectations.py     # an interpreter with openpyxl and xlsxwriter

Builds each fixture of FIXTURES (openpyxl or xlsxwriter), applies each case of
CASES through LibreOffice (lo_shift_uno.py, run by the system interpreter that
has the `uno` module), reads every result back with openpyxl and writes
tests/data/lo/edits.json: per case, the data validations, conditional formats
and merges of the edited sheet and the cells the case names (value, type,
whether it reads as a date, bold or not; "Other!A1" names a cell of another
sheet).
tests/test_edit_fidelity.py applies the same edits with movir and compares.

An op is [name, args...]: the row and column edits and move_range as the
editable sheet names them, ["enter", cell, text] for a value typed into a
cell (a formula, a date "2020-01-02", a date and time "2020-01-02 13:30"), and
["reassign", cell] for a cell read and written back unchanged (nothing for
LibreOffice to do). Values are typed after every structural edit of a case.
"""

from __future__ import annotations

import datetime
import json
import pathlib
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.formatting.rule import FormulaRule
from openpyxl.styles import Font
from openpyxl.worksheet.cell_range import MultiCellRange
from openpyxl.worksheet.datavalidation import DataValidation

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE.parent / "data" / "lo" / "edits.json"


def build_validations(path) -> None:
    """Validations and conditional formats over single and several ranges."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 25):
        ws.cell(r, 1, r)
    rules = [
        ("custom", "B18:B19", "A18>0", None),
        ("whole", "C5:C6 C10 D18:D20", "1", "9"),
        ("list", "B2:D2", '"a,b"', None),
        ("whole", "F10", "0", None),
        ("decimal", "H3:H6", "$A$1", "A4"),
    ]
    for kind, sqref, f1, f2 in rules:
        dv = DataValidation(type=kind, formula1=f1, formula2=f2, operator="between" if f2 else None)
        dv.sqref = MultiCellRange(sqref)
        ws.add_data_validation(dv)
    ws.conditional_formatting.add("E18:E20 G3", FormulaRule(formula=["$A$1>0"], font=Font(bold=True)))
    ws.conditional_formatting.add("F18:F19", FormulaRule(formula=["A18>5"], font=Font(bold=True)))
    ws.conditional_formatting.add("J1:K4", FormulaRule(formula=["$A1>2"], font=Font(bold=True)))
    wb.save(path)


def build_empty_xlsxwriter(path) -> None:
    """No cell at all (<sheetData/>), but a validation, a conditional format
    and a second sheet whose formula points into the empty one."""
    import xlsxwriter

    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    other = wb.add_worksheet("Other")
    ws.data_validation("D5:D6", {"validate": "integer", "criteria": "between", "minimum": 1, "maximum": 9})
    ws.conditional_format("E5:E6", {"type": "cell", "criteria": ">", "value": 5, "format": wb.add_format({"bold": True})})
    other.write_formula("A1", "=Data!D5+1", None, 1)
    wb.close()


def build_empty_openpyxl(path) -> None:
    """A sheet openpyxl writes without cells, with a validation."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    dv = DataValidation(type="whole", operator="between", formula1="1", formula2="9")
    dv.add("C3:C8")
    ws.add_data_validation(dv)
    wb.create_sheet("Other")["A1"] = "=Data!C4"
    wb.save(path)


def build_values(path) -> None:
    """Cells with a bold font, a number format, a date format and a formula."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 6):
        for c in range(1, 4):
            ws.cell(r, c, r * 10 + c)
    ws["D5"] = "=B5*C5"
    ws["E1"] = 5
    ws["E1"].font = Font(bold=True)
    ws["F1"] = 2.5
    ws["F1"].number_format = "0.00"
    ws["G1"] = 1
    ws["G1"].number_format = "d-mmm-yy"
    wb.save(path)


FIXTURES = {
    "validations": build_validations,
    "empty_xlsxwriter": build_empty_xlsxwriter,
    "empty_openpyxl": build_empty_openpyxl,
    "values": build_values,
}

# (name, fixture, [op, ...], cells to capture)
CASES = [
    ("dv_delete_first_row", "validations", [["delete_rows", 18, 1]], []),
    ("dv_delete_two_rows", "validations", [["delete_rows", 17, 2]], []),
    ("dv_delete_whole_piece", "validations", [["delete_rows", 5, 2]], []),
    ("dv_delete_only_piece", "validations", [["delete_rows", 10, 1]], []),
    ("dv_delete_first_column", "validations", [["delete_cols", 2, 1]], []),
    ("dv_delete_two_columns", "validations", [["delete_cols", 3, 2]], []),
    ("dv_delete_top_rows", "validations", [["delete_rows", 1, 3]], []),
    ("dv_insert_row", "validations", [["insert_rows", 18, 2]], []),
    ("empty_insert_rows", "empty_xlsxwriter", [["insert_rows", 1, 2]], ["Other!A1"]),
    ("empty_delete_rows", "empty_xlsxwriter", [["delete_rows", 5, 1]], ["Other!A1"]),
    ("empty_insert_cols", "empty_xlsxwriter", [["insert_cols", 1, 1]], ["Other!A1"]),
    ("empty_delete_cols", "empty_xlsxwriter", [["delete_cols", 4, 1]], ["Other!A1"]),
    ("empty_move_range", "empty_xlsxwriter", [["move_range", "D5:E6", 3, 1]], []),
    ("empty_composed", "empty_openpyxl", [["insert_rows", 2, 2], ["delete_cols", 1, 1], ["delete_rows", 4, 1]], ["Other!A1"]),
    ("formula_typed", "values", [["enter", "H1", "=B1*2"], ["enter", "H2", "=SUM(A1:C1)"]], ["H1", "H2"]),
    ("formula_reassigned", "values", [["reassign", "D5"]], ["D5"]),
    ("formula_after_insert", "values", [["insert_rows", 2, 1], ["enter", "H3", "=B1*2"]], ["H3", "D6"]),
    ("date_new_cell", "values", [["enter", "H1", "2020-01-02"], ["enter", "H2", "2020-01-02 13:30"]], ["H1", "H2"]),
    ("date_over_styles", "values", [["enter", "E1", "2020-01-02"], ["enter", "F1", "2020-01-02"],
                                    ["enter", "G1", "2020-01-02"]], ["E1", "F1", "G1"]),
    ("date_over_number", "values", [["enter", "B2", "2021-03-04 06:00"]], ["B2"]),
]


def jsonable(value):
    if isinstance(value, (datetime.datetime, datetime.date)):
        return value.isoformat()
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return float(value)
    return value


def snapshot(path, sheet: str, cells) -> dict:
    wb = openpyxl.load_workbook(path)
    ws = wb[sheet]

    def cell(ref):
        name, _, coord = ref.rpartition("!")
        return (wb[name] if name else ws)[coord]

    return {
        "validations": sorted([str(dv.sqref), dv.formula1, dv.formula2] for dv in ws.data_validations.dataValidation),
        "conditional_formats": sorted(
            [str(cf.sqref), [f for rule in cf.rules for f in (rule.formula or [])]] for cf in ws.conditional_formatting
        ),
        "merges": sorted(str(r) for r in ws.merged_cells.ranges),
        "cells": {c: [jsonable(cell(c).value), cell(c).data_type, cell(c).is_date, bool(cell(c).font.b)] for c in cells},
    }


def main() -> int:
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for name, build in FIXTURES.items():
            build(tmp / f"{name}.xlsx")
        jobs = [
            {"in": str(tmp / f"{fixture}.xlsx"), "out": str(tmp / f"{name}.xlsx"), "sheet": "Data",
             "ops": [op for op in ops if op[0] != "reassign"]}
            for name, fixture, ops, _ in CASES
        ]
        (tmp / "jobs.json").write_text(json.dumps(jobs))
        subprocess.run(["/usr/bin/python3", str(HERE / "lo_shift_uno.py"), str(tmp / "jobs.json"), str(tmp / "profile")],
                       check=True)
        result = {name: snapshot(tmp / f"{name}.xlsx", "Data", cells) for name, _, _, cells in CASES}
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_text(json.dumps(result, indent=1, sort_keys=True) + "\n")
    print(f"wrote {OUT}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
