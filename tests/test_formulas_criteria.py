"""The criteria functions against LibreOffice's results (tests/data/lo/criteria.json).

A criterion given as a number is compared as that number, with the tolerance
of the comparison operators, by every function that reads criteria (COUNTIF,
COUNTIFS, SUMIF, SUMIFS, AVERAGEIF, AVERAGEIFS, MAXIFS, MINIFS): a cell equals
itself at 16 digits (1000000000000001 is not its 15-digit text 1E+15), and
0.1+0.2 still selects 0.3; a criterion given as text keeps its own digits.
Expected values: tests/data/lo/criteria_numbers.json (LibreOffice, which saves
a number with 15 significant digits), through `evaluate` and as cached values
of a workbook written with recalculate=True."""

import json
from pathlib import Path

import pytest

from lo_cases import case_id, load, recalculated
from movir import formulas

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
