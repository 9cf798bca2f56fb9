"""Implicit intersection when a workbook is written with recalculate=True: a
range given where a function takes one value stands for its cell in the
formula's own row (a column range) or column (a row range), on whatever sheet
the range lies; outside the range the result is "#VALUE!". Functions that take
ranges read them whole. Expected values: tests/data/lo/intersection.json
(LibreOffice), read back from the written file by openpyxl."""

import io

import pytest

from lo_cases import case_id, load, recalculated
from movir import _movir, formulas

openpyxl = pytest.importorskip("openpyxl")

CASES = load("intersection")


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_recalculated_as_libreoffice_computes(case):
    got = recalculated(case)
    assert got is not None, "left uncomputed"
    want = case["result"]
    if isinstance(want, float) and not isinstance(got, bool):
        assert got == pytest.approx(want, rel=1e-12)
    else:
        assert got == want


def cached(sheets, **options):
    data = _movir.write_excel_turbo_bytes(sheets, recalculate=True, **options)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["S"]
    return {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}


COLUMN = [[float(-r)] for r in range(1, 10)]


def test_a_name_standing_for_a_range_is_intersected_too():
    sheets = [{"name": "S", "rows": COLUMN, "formulas": {(4, 1): "=ABS(Col)", (11, 1): "=ABS(Col)"}}]
    names = [{"name": "Col", "value": "$A$1:$A$9", "local_sheet_id": 0}]
    got = cached(sheets, defined_names=names)
    assert got["B5"] == 5 and got["B12"] == "#VALUE!"


def test_an_array_formula_is_not_intersected():
    # Entered as an array formula, ABS works on the whole range; the engine
    # leaves such formulas to the application.
    sheets = [{"name": "S", "rows": COLUMN,
               "formulas": {(4, 1): {"text": "=ABS(A1:A9)", "kind": "array", "ref": "B5"}}}]
    assert "B5" not in cached(sheets)


def test_evaluate_has_no_cell_position_and_keeps_the_range():
    assert formulas.evaluate("=ABS(A1:A3)", {"A1": -1, "A2": -2, "A3": -3}) == "#VALUE!"
