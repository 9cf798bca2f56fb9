"""Implicit intersection when a workbook is written with recalculate=True: a
range given where a function takes one value stands for its cell in the
formula's own row (a column range) or column (a row range), on whatever sheet
the range lies; outside the range the result is "#VALUE!". Functions that take
ranges read them whole. Expected values: tests/data/lo/intersection.json
(LibreOffice), read back from the written file by openpyxl.

A plain formula (not an array formula) intersects wherever one value is
expected: an operator's operand, the condition of IF and IFS, the value
IFERROR and SWITCH test, the formula's own result, also inside SUM, AVERAGE,
AND and the other functions that take arrays. Array constants, arrays that
functions compute and the arguments read as arrays (SUMPRODUCT's, the lookup
arrays, the matrix and regression arguments) stay whole. Expected values:
tests/data/lo/plain_intersection.json (LibreOffice); a case marked uncomputed
shows what LibreOffice computes where movir leaves the formula to the
application.

The range arguments of COUNTIF, SUMIF, AVERAGEIF and the ...IFS functions
take nothing but a range: an array computed there (C1:C5*1) gives "#VALUE!",
in a recalculated cell and in `evaluate` alike. XNPV's and XIRR's values and
dates computed from a range are left to the application, which has no one
answer for them; `evaluate` computes them as an array formula does (a case
marked array). Expected values: tests/data/lo/range_arguments.json
(LibreOffice)."""

import io

import pytest

from lo_cases import case_id, load, recalculated, same
from movir import _movir, formulas

openpyxl = pytest.importorskip("openpyxl")

CASES = load("intersection")
PLAIN = load("plain_intersection")
PLAIN_COMPUTED = [c for c in PLAIN if c.get("movir") != "uncomputed"]
PLAIN_UNCOMPUTED = [c for c in PLAIN if c.get("movir") == "uncomputed"]
RANGES = load("range_arguments")
RANGES_PLAIN = [c for c in RANGES if "movir" not in c and not c.get("array")]
RANGES_UNCOMPUTED = [c for c in RANGES if c.get("movir") == "uncomputed"]
RANGES_WHOLE = [c for c in RANGES if c.get("array") or c in RANGES_PLAIN]


@pytest.mark.parametrize("case", CASES + PLAIN_COMPUTED, ids=[case_id(c) for c in CASES + PLAIN_COMPUTED])
def test_recalculated_as_libreoffice_computes(case):
    got = recalculated(case)
    assert got is not None, "left uncomputed"
    want = case["result"]
    if isinstance(want, float) and not isinstance(got, bool):
        assert got == pytest.approx(want, rel=1e-12)
    else:
        assert got == want


@pytest.mark.parametrize("case", PLAIN_UNCOMPUTED, ids=[case_id(c) for c in PLAIN_UNCOMPUTED])
def test_left_for_the_application(case):
    assert recalculated(case) is None


@pytest.mark.parametrize("case", RANGES_PLAIN, ids=[case_id(c) for c in RANGES_PLAIN])
def test_a_computed_array_is_no_range(case):
    got = recalculated(case)
    assert got is not None, "left uncomputed"
    assert same(got, case["result"])


@pytest.mark.parametrize("case", RANGES_UNCOMPUTED, ids=[case_id(c) for c in RANGES_UNCOMPUTED])
def test_dated_flows_computed_from_a_range_are_left_for_the_application(case):
    assert recalculated(case) is None


@pytest.mark.parametrize("case", RANGES_WHOLE, ids=[case_id(c) for c in RANGES_WHOLE])
def test_evaluate_as_libreoffice_computes(case):
    assert same(formulas.evaluate(case["formula"], case["cells"]), case["result"])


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


DATA = {"A1": 1, "A2": -2, "A3": 3, "A4": -4, "A5": 5, "B1": "a", "B2": "bb", "B3": "ccc", "B4": "dddd",
        "B5": "eeeee", "C1": 1, "C2": 2, "C3": 3, "C4": 4, "C5": 5}


# Without a formula cell, operators and IF work on the whole ranges, as in an
# array formula: 1*1 - 2*2 + 3*3 - 4*4 + 5*5 = 15; three of A1:A5 are positive.
@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=SUM(A1:A5*C1:C5)", 15),
        ("=MAX(A1:A5*C1:C5)", 25),
        ("=AVERAGE(IF(A1:A5>0,A1:A5))", 3),
        ("=COUNT(1/A1:A5)", 5),
        ('=SUM(IF(B1:B5="ccc",C1:C5,0))', 3),
        ("=AND(A1:A5>0)", False),
        ("=OR(A1:A5<0)", True),
    ],
)
def test_evaluate_computes_over_whole_ranges(formula, expected):
    assert formulas.evaluate(formula, DATA) == expected


def test_an_array_formula_with_operators_over_ranges_is_left_whole():
    rows = [[DATA[f"{c}{r}"] for c in "ABC"] for r in range(1, 6)]
    sheets = [{"name": "S", "rows": rows, "formulas": {
        (2, 6): {"text": "=SUM(A1:A5*C1:C5)", "kind": "array", "ref": "G3"},
        (3, 6): "=SUM(A1:A5*C1:C5)"}}]
    got = cached(sheets)
    # The array formula is the application's to compute (15); the plain one
    # in row 4 reads A4*C4.
    assert "G3" not in got and got["G4"] == -16
