"""The criteria functions against LibreOffice's results (tests/data/lo/criteria.json).

A criterion given as a number is compared as that number, with the tolerance
of the comparison operators, by every function that reads criteria (COUNTIF,
COUNTIFS, SUMIF, SUMIFS, AVERAGEIF, AVERAGEIFS, MAXIFS, MINIFS): a cell equals
itself at 16 digits (1000000000000001 is not its 15-digit text 1E+15), and
0.1+0.2 still selects 0.3; a criterion given as text keeps its own digits.
Expected values: tests/data/lo/criteria_numbers.json (LibreOffice, which saves
a number with 15 significant digits), through `evaluate` and as cached values
of a workbook written with recalculate=True."""

import io
import json
from pathlib import Path

import pytest

from lo_cases import case_id, load, recalculated
from movir import _movir, formulas

CASES = json.loads((Path(__file__).parent / "data" / "lo" / "criteria.json").read_text())
NUMBERS = load("criteria_numbers")


@pytest.mark.parametrize("case", CASES, ids=[f"{c['formula']}|{sorted(c['cells'].items())}" for c in CASES])
def test_criteria_agree_with_libreoffice(case):
    assert formulas.evaluate(case["formula"], case["cells"]) == case["result"]


@pytest.mark.parametrize("case", NUMBERS, ids=[case_id(c) for c in NUMBERS])
def test_number_criteria_match_the_number_itself(case):
    want = pytest.approx(case["result"], rel=1e-14)
    assert formulas.evaluate(case["formula"], case["cells"]) == want
    assert recalculated(case) == want


# A criterion's operand reads as a number wherever VALUE reads its text as
# one: dates (C1:C10 hold 2024-01-11 to 2024-01-20), percentages and times of
# day. The cells of the range are not read so: a text cell holding a date's
# text equals the criterion's text and is no number to order.
TEXT_OPERANDS = load("criteria_text")


@pytest.mark.parametrize("case", TEXT_OPERANDS, ids=[case_id(c) for c in TEXT_OPERANDS])
def test_criterion_text_reads_as_value_reads_it(case):
    want = pytest.approx(case["result"], rel=1e-14)
    assert formulas.evaluate(case["formula"], case["cells"]) == want
    assert recalculated(case) == want


def test_criterion_dates_follow_the_workbook_date_system():
    # 2024-01-11 ... 2024-01-20 are 43840 ... 43849 in the 1904 system (1462
    # days fewer than in the 1900 system).
    openpyxl = pytest.importorskip("openpyxl")
    rows = [[43840.0 + i] for i in range(10)]
    sheets = [{"name": "S", "rows": rows, "formulas": {(0, 1): '=COUNTIF(A1:A10,">=2024-01-15")'}}]
    data = _movir.write_excel_turbo_bytes(sheets, recalculate=True, date1904=True)
    assert openpyxl.load_workbook(io.BytesIO(data), data_only=True)["S"]["B1"].value == 6


# A sheet storing rows down to 800,001 (A1:E1 = 1 ... 5, A800001 = 5): the
# five whole columns hold more cells than any array may, yet the criteria
# functions read them by their stored cells. Hand-checked over the six
# numbers 1, 2, 3, 4, 5, 5 among 5 x 1,048,576 cells.
BIG = {"A1": 1, "B1": 2, "C1": 3, "D1": 4, "E1": 5, "A800001": 5}
BIG_CASES = [
    ('=COUNTIF(A:E,"")', 5 * 1048576 - 6.0),
    ('=COUNTIF(A:E,"<>")', 6.0),
    ("=COUNTIF(A:E,5)", 2.0),
    ('=SUMIF(A:E,">0")', 20.0),
    ('=SUMIF(A:E,">0",B:F)', 14.0),  # A1:E1 pair with 2, 3, 4, 5 and a blank, A800001 with a blank
    ('=SUMIFS(A:E,A:E,">2")', 17.0),
    ('=COUNTIFS(A:E,">2")', 4.0),
    ('=COUNTIFS(A:E,">0",A:E,"<5")', 4.0),
    ('=AVERAGEIF(A:E,">1")', 3.8),
    ('=AVERAGEIFS(A:E,A:E,"<>")', 20 / 6),
    ('=MAXIFS(A:E,A:E,">0")', 5.0),
    ('=MINIFS(A:E,A:E,">1")', 2.0),
]


@pytest.mark.parametrize("formula, expected", BIG_CASES)
def test_criteria_read_areas_past_the_array_limit(formula, expected):
    assert formulas.evaluate(formula, BIG) == pytest.approx(expected, rel=1e-14)


def test_criteria_past_the_array_limit_are_recalculated():
    openpyxl = pytest.importorskip("openpyxl")
    rows = [[1, 2, 3, 4, 5]] + [[] for _ in range(799_999)] + [[5]]
    # In column Z, past where SUMIF's sum range reaches.
    sheet_formulas = {(i, 25): f for i, (f, _) in enumerate(BIG_CASES)}
    data = _movir.write_excel_turbo_bytes(
        [{"name": "Big", "rows": rows, "formulas": sheet_formulas}], recalculate=True
    )
    sheet = openpyxl.load_workbook(io.BytesIO(data), data_only=True, read_only=True)["Big"]
    cached = [row[0] for row in sheet.iter_rows(min_col=26, max_col=26, max_row=len(BIG_CASES), values_only=True)]
    for (formula, expected), got in zip(BIG_CASES, cached):
        assert got == pytest.approx(expected, rel=1e-14), formula
