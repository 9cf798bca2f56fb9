"""Running the cases of tests/data/lo/<name>.json (written by
tests/tools/libreoffice_expected.py) through movir: by `evaluate`, or as a
workbook written with recalculate=True and read back by openpyxl."""

from __future__ import annotations

import io
import json
from pathlib import Path

import pytest

from movir import _movir

LO = Path(__file__).parent / "data" / "lo"


def load(name: str) -> list[dict]:
    return json.loads((LO / f"{name}.json").read_text())


def case_id(case: dict) -> str:
    place = f"@{case['at']}" if "at" in case else ""
    entered = "{array}" if case.get("array") else ""
    return f"{case['formula']}{entered}{place}|{sorted(case['cells'].items())}"


def same(got, want) -> bool:
    """A result equal to LibreOffice's, a number to 12 significant digits."""
    if isinstance(want, float) and not isinstance(got, bool):
        return got == pytest.approx(want, rel=1e-12)
    return got == want


def has_formula_cells(case: dict) -> bool:
    cells = list(case["cells"].values())
    for extra in (case.get("sheets") or {}).values():
        cells += list(extra.values())
    return any(isinstance(v, str) and v.startswith("=") for v in cells)


def _a1(ref: str) -> tuple[int, int]:
    letters = "".join(ch for ch in ref if ch.isalpha())
    col = 0
    for ch in letters:
        col = col * 26 + ord(ch) - 64
    return int(ref[len(letters):]) - 1, col - 1


def _sheet(name: str, cells: dict, formula: str | None = None, at: str = "ZZ1") -> dict:
    rows: list[list] = []
    formulas: dict = {}
    if formula is not None:
        formulas[_a1(at)] = formula
    for ref, value in cells.items():
        r, c = _a1(ref)
        if isinstance(value, str) and value.startswith("="):
            formulas[(r, c)] = value
            continue
        while len(rows) <= r:
            rows.append([])
        rows[r].extend([None] * (c + 1 - len(rows[r])))
        rows[r][c] = value
    sheet = {"name": name, "formulas": formulas}
    if rows:
        sheet["rows"] = rows
    return sheet


def recalculated(case: dict):
    """The case's cached result after write_excel_turbo_bytes(recalculate=True);
    None when movir left the formula uncomputed."""
    openpyxl = __import__("openpyxl")
    at = case.get("at", "ZZ1")
    sheets = [_sheet("Case", case["cells"], case["formula"], at)]
    sheets += [_sheet(name, cells) for name, cells in (case.get("sheets") or {}).items()]
    data = _movir.write_excel_turbo_bytes(sheets, recalculate=True)
    return openpyxl.load_workbook(io.BytesIO(data), data_only=True)["Case"][at].value
