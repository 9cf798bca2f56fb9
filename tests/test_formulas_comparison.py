"""Comparison operators and the criteria of the conditional aggregates treat
two numbers as equal when they differ by less than 2^-48 of each, so
0.1+0.2=0.3 is TRUE, and otherwise order them exactly (0.1+0.2>0.3 is FALSE,
1E-20=0 is FALSE). Two different whole numbers below 2^53 are never equal,
however close (1E15+1>1E15 is TRUE); from 2^53 on, where doubles are whole
anyway, the tolerance holds again (2^53+2=2^53 is TRUE). Arithmetic and exact
lookups stay exact. Expected values: tests/data/lo/comparison.json and
tests/data/lo/whole_numbers.json (LibreOffice), recalculated in a written
workbook; cases without formula cells also through `evaluate`."""

import pytest

from lo_cases import case_id, has_formula_cells, load, recalculated
from movir import formulas

CASES = load("comparison") + load("whole_numbers")
PLAIN = [c for c in CASES if not has_formula_cells(c)]


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_recalculated_as_libreoffice_computes(case):
    assert recalculated(case) == case["result"]


@pytest.mark.parametrize("case", PLAIN, ids=[case_id(c) for c in PLAIN])
def test_evaluated_as_libreoffice_computes(case):
    assert formulas.evaluate(case["formula"], case["cells"]) == case["result"]


# LibreOffice departs here (tests/tools/libreoffice_departures.md): its
# subtraction snaps 0.1+0.2-0.3 to 0, and its MATCH and VLOOKUP over a range
# find a number within the comparison's tolerance; over an array constant it
# is exact, as spreadsheet applications are everywhere.
@pytest.mark.parametrize(
    "formula, cells, expected",
    [
        ("=0.1+0.2-0.3=0", {}, False),
        ("=0.1+0.2-0.3>0", {}, True),
        ("=MATCH(0.1+0.2,A1:A2,0)", {"A1": 0.3, "A2": 0.4}, "#N/A"),
        ("=VLOOKUP(0.1+0.2,A1:B2,2,0)", {"A1": 0.3, "A2": 0.4, "B1": 1, "B2": 2}, "#N/A"),
    ],
)
def test_arithmetic_and_exact_lookups_stay_exact(formula, cells, expected):
    assert formulas.evaluate(formula, cells) == expected
