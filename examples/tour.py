"""A short tour of movir: write a workbook, read it back, evaluate formulas."""

from __future__ import annotations

import pathlib
import tempfile

import movir
from movir import formulas


def main() -> None:
    print(f"movir {movir.__version__}")

    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "tour.xlsx"

        # Write: a sheet from rows, with formula cells and a bold header.
        sheets = [
            {
                "name": "Sales",
                "rows": [["region", "units", "price", "total"], ["north", 12, 2.5], ["south", 7, 3.0]],
                "formulas": {(1, 3): "=B2*C2", (2, 3): "=B3*C3"},
                "cell_styles": {(0, c): {"font": {"bold": True}} for c in range(3)},
            }
        ]
        # recalculate=True stores each total as the formula's cached value, so
        # readers that do not compute formulas see the numbers.
        movir.write_excel_turbo(str(path), sheets, recalculate=True)
        print(f"wrote {path.name}: {path.stat().st_size} bytes")

        # Read: one sheet at a time, values as Arrow, features on request.
        reader = movir.read_excel_turbo(str(path))
        print("sheets:", reader.sheet_names)
        sheet = reader.load_sheet("Sales", features=["styles", "formulas"])
        print(sheet.to_arrow().to_pydict())
        print("formulas:", sheet.formulas().to_pylist())
        print("named styles:", [style["name"] for style in sheet.named_styles()])

        # Read through the reading API: any spreadsheet format, sheets and names.
        workbook = movir.read_excel(str(path))
        print(workbook, "sheets:", workbook.sheet_names, "defined names:", workbook.defined_names())
        loaded = workbook.load_sheet("Sales")
        print("guessed column types:", {c.name: c.dtype for c in loaded.selected_columns})

        # Edit: record a value and a style, then save a copy; the parts no edit
        # concerns are carried over as stored.
        book = movir.edit_excel(str(path))
        sales = book["Sales"]
        sales["B2"] = 15
        sales.set_cell_style(3, 1, font={"italic": True})
        edited = pathlib.Path(tmp) / "tour-edited.xlsx"
        book.save(str(edited))
        print("edited:", movir.read_excel_turbo(str(edited)).load_sheet("Sales").to_arrow().to_pydict())
        print("B2 read back:", movir.edit_excel(str(edited))["Sales"]["B2"])

        # Validate: every problem, from a missing file to a bad cell, is a
        # coded finding; validate_excel never raises for a file's content.
        report = movir.validate_excel(str(path))
        print("valid:", report["valid"], "errors:", report["errors"], "warnings:", report["warnings"])
        for finding in report["findings"]:
            print("  finding:", finding["code"], finding["part"], finding["location"], "-", finding["message"])

        # Evaluate: formulas with a context of cell values.
        print('evaluate("=SUM(A1:A3)*2", ...) ->', formulas.evaluate("=SUM(A1:A3)*2", {"A1": 1, "A2": 2, "A3": 3}))
        print('evaluate("=LET(x, 2, y, x*3, x+y)") ->', formulas.evaluate("=LET(x, 2, y, x*3, x+y)"))
        # Numbers compare as a spreadsheet shows them: 0.1+0.2 equals 0.3.
        print('evaluate("=0.1+0.2=0.3") ->', formulas.evaluate("=0.1+0.2=0.3"))
        # An approximate lookup above every value ends on the last one: the
        # last number of unsorted data, as the spreadsheet gives it.
        column = {"A1": 7, "A2": 3, "A3": 9, "A4": 1, "A5": 4}
        print('evaluate("=LOOKUP(9.99E+307, A1:A5)", ...) ->', formulas.evaluate("=LOOKUP(9.99E+307, A1:A5)", column))
        # Arrays computed from whole columns keep their 1,048,576 rows, so a
        # conditional sum and the last match over whole columns work as in
        # the spreadsheet, without building a million values.
        orders = {"A1": "x", "B1": 10, "A2": "y", "B2": 20, "A3": "x", "B3": 30}
        for text in ('=SUMPRODUCT(--(A:A="x"), B:B)', '=LOOKUP(2, 1/(A:A="x"), B:B)'):
            print(f"evaluate({text!r}, ...) ->", formulas.evaluate(text, orders))
        print("dependencies:", formulas.dependencies("=SUM(A1:B2)+Sheet2!C3"))
        # Formula cells that read no other formula, as (sheet, row, col);
        # sheet 1 is the file's first worksheet.
        print("roots:", movir.dependency_query(str(path), [], "roots"))

    # Errors are typed and derive from movir.MovirError.
    try:
        movir.read_excel_turbo("no-such-file.xlsx")
    except movir.MovirError as exc:
        print("errors are typed:", type(exc).__name__, "-", exc)


if __name__ == "__main__":
    main()
