"""A short tour of movir: write a workbook, read it back, evaluate formulas, validate it.

Each step runs when this build offers it; see README.md for what is supported.
"""

from __future__ import annotations

import pathlib
import tempfile

import movir
from movir import _movir


def write_with_xlsxwriter(path: pathlib.Path) -> None:
    """The same workbook from an independent writer, when ours is not in this build."""
    import xlsxwriter

    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Sales")
    for r, row in enumerate([["region", "units", "price"], ["north", 12, 2.5], ["south", 7, 3.0]]):
        ws.write_row(r, 0, row)
    wb.close()


def main() -> None:
    print(f"movir {movir.__version__}")
    print(f"{len(_movir.__all__)} names in movir._movir")

    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "tour.xlsx"

        if hasattr(movir, "write_excel_turbo"):
            sheets = [{"name": "Sales", "rows": [["region", "units", "price"], ["north", 12, 2.5], ["south", 7, 3.0]]}]
            movir.write_excel_turbo(str(path), sheets)
            print(f"wrote {path.name}: {path.stat().st_size} bytes")

        if hasattr(movir, "read_excel_turbo"):
            if not path.exists():
                write_with_xlsxwriter(path)
            reader = movir.read_excel_turbo(str(path))
            print("sheets:", reader.sheet_names)
            sheet = reader.load_sheet(0, features=["styles", "defined_names"])
            print(sheet, sheet.column_names)
            print(sheet.to_arrow())
            print("date1904:", reader.date1904, "- defined names:", reader.defined_names())

        if hasattr(movir, "evaluate"):
            print('evaluate("=A1*2", {"A1": 4}) ->', movir.formulas.evaluate("=A1*2", {"A1": 4}))

        if hasattr(movir, "validate_excel") and path.exists():
            report = movir.validate_excel(str(path))
            print("valid:", report["valid"])

    try:
        movir.read_excel_turbo("no-such-file.xlsx") if hasattr(movir, "read_excel_turbo") else None
    except movir.MovirError as exc:
        print("errors are typed:", type(exc).__name__, "-", exc)


if __name__ == "__main__":
    main()
