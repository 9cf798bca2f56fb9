"""Expected results of row and column inserts and deletes, computed by
LibreOffice Calc. Run by hand, never by the test command:

    apt-get install libreoffice-calc-nogui python3-uno
    python3 tests/tools/shift_expectations.py

Builds the fixture of `build_fixture` with openpyxl, applies each case of
CASES through LibreOffice (lo_shift_uno.py, run by the system interpreter that
has the `uno` module), reads every result back with openpyxl and writes
tests/data/lo/shift.json: per case, per sheet, the formulas, merges, data
validations, conditional formats, dimension, print area and print titles,
and the workbook's defined names. tests/test_edit_shift.py
applies the same edits with movir and compares.
"""

from __future__ import annotations

import json
import pathlib
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.formatting.rule import FormulaRule
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.pagebreak import Break

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE.parent / "data" / "lo" / "shift.json"

# (name, edited sheet, [(op, idx, amount), ...])
CASES = [
    ("insert_rows_1", "Data", [("insert_rows", 1, 1)]),
    ("insert_rows_5_2", "Data", [("insert_rows", 5, 2)]),
    ("delete_rows_5_3", "Data", [("delete_rows", 5, 3)]),
    ("delete_rows_1_2", "Data", [("delete_rows", 1, 2)]),
    ("insert_cols_1", "Data", [("insert_cols", 1, 1)]),
    ("delete_cols_2_1", "Data", [("delete_cols", 2, 1)]),
    ("insert_rows_other", "Other", [("insert_rows", 2, 3)]),
    ("insert_rows_q1", "Q1", [("insert_rows", 1, 1)]),
    ("composed", "Data", [("insert_rows", 3, 2), ("delete_cols", 1, 1), ("delete_rows", 8, 1)]),
]


def build_fixture(path) -> None:
    """Data, Other and Q1 with references both ways and the sheet elements that follow an edit."""
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    other = wb.create_sheet("Other")
    q1 = wb.create_sheet("Q1")
    for r in range(1, 13):
        for c in range(1, 5):
            data.cell(r, c, r * 10 + c)
            other.cell(r, c, r * 100 + c)
    data["F1"] = "=A6"
    data["F2"] = "=$A$5"
    data["F3"] = "=A$5+$B6"
    data["F4"] = "=SUM(A5:A10)"
    data["F5"] = "=SUM(C:C)"
    data["F6"] = "=SUM(2:3)"
    data["F7"] = "=Other!B5"
    data["F8"] = "=SUM(Other!A1:B9)"
    data["F9"] = "=D12-B2"
    data["F10"] = "=SUM(A1:D1)"
    other["F1"] = "=Data!B5"
    other["F2"] = "=Data!$A$6+Data!A$7"
    other["F3"] = "=SUM(Data!A:A)"
    other["F4"] = "=SUM(Data!3:4)"
    other["F5"] = "=A6+Other!B7"
    other["F6"] = "=SUM(Data!A5:B10)"
    q1["A1"] = "=Q1!B5"
    q1["A2"] = "=Data!C6"
    q1["B5"] = 5
    data.merge_cells("B5:C6")
    data.merge_cells("A11:B12")
    data["H5"].hyperlink = "https://example.com/"
    dv = DataValidation(type="whole", operator="between", formula1="$A$1", formula2="A6")
    dv.add("C2:C9")
    data.add_data_validation(dv)
    data.conditional_formatting.add("D3:D10", FormulaRule(formula=["D3>$A$5"], fill=None))
    data.row_breaks.append(Break(id=6))
    data.freeze_panes = "B3"
    data.print_area = "A1:D20"
    data.print_title_rows = "1:1"
    for name, text in (("dyn", "OFFSET(Data!$A$1,0,0,COUNTA(Data!$A:$A),1)"), ("two", "Data!$A$1,Other!$B$2"),
                       ("blk", "Data!$B$5:$C$8")):
        wb.defined_names[name] = DefinedName(name, attr_text=text)
    wb.save(path)


def snapshot(path) -> dict:
    wb = openpyxl.load_workbook(path)
    out = {}
    for ws in wb.worksheets:
        formulas = {
            c.coordinate: c.value for row in ws.iter_rows() for c in row if isinstance(c.value, str) and c.value.startswith("=")
        }
        out[ws.title] = {
            "formulas": formulas,
            "merges": sorted(str(r) for r in ws.merged_cells.ranges),
            "validations": sorted(
                [str(dv.sqref), dv.formula1, dv.formula2] for dv in ws.data_validations.dataValidation
            ),
            "conditional_formats": sorted(
                [str(cf.sqref), [f for rule in cf.rules for f in (rule.formula or [])]]
                for cf in ws.conditional_formatting
            ),
            "dimension": ws.calculate_dimension(),
            "print": [ws.print_area, ws.print_title_rows],
        }
    out[wb.worksheets[0].title]["names"] = {k: v.attr_text for k, v in sorted(wb.defined_names.items())}
    return out


def main() -> int:
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        src = tmp / "fixture.xlsx"
        build_fixture(src)
        jobs = [
            {"in": str(src), "out": str(tmp / f"{name}.xlsx"), "sheet": sheet, "ops": [list(op) for op in ops]}
            for name, sheet, ops in CASES
        ]
        (tmp / "jobs.json").write_text(json.dumps(jobs))
        subprocess.run(["/usr/bin/python3", str(HERE / "lo_shift_uno.py"), str(tmp / "jobs.json"), str(tmp / "profile")],
                       check=True)
        result = {name: snapshot(tmp / f"{name}.xlsx") for name, _, _ in CASES}
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_text(json.dumps(result, indent=1, sort_keys=True) + "\n")
    print(f"wrote {OUT}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
