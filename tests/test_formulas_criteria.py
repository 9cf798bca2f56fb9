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
