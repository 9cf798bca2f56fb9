"""Ranges that functions and names hand on, and criteria given as arrays.

A function whose result is a reference (IF, CHOOSE, INDEX, OFFSET, INDIRECT),
a range built with ":" from INDEX, a LET name bound to a range and a LAMBDA
parameter given one (BYROW's rows included) hand the range on: the range
arguments of COUNTIF, SUMIF, AVERAGEIF and the ...IFS functions read it whole,
as a range written there, while an array computed there (G1:G5*1) is still no
range. Expected values: tests/data/lo/returned_ranges.json (LibreOffice, which
lacks LET and BYROW: those cases carry under `reference_rule` the value the
same rule gives, the one Excel shows).

A criterion given as an array gives the array of the results, one per element
(several criteria arrays taken together as operators take them). In a plain
formula, a range given as a criterion outside an argument read as an array
stands for its cell in the formula's row, as in Excel; a criterion array made
of constants, or inside SUMPRODUCT's arguments, is computed whole. `evaluate`
has no cell of its own and computes a formula as its array-entered twin
(a case marked array) does. Expected values: tests/data/lo/criteria_arrays.json
(LibreOffice).

Recalculation gives LibreOffice's value, or leaves the formula to the
application where a case is marked uncomputed (OFFSET, INDIRECT and INDEX,
LET and LAMBDA, and a criterion array computed from cells in a plain formula,
whose value the argument classes do not settle)."""

import pytest

from lo_cases import case_id, load, recalculated, same
from movir import formulas

CASES = load("returned_ranges") + load("criteria_arrays")
PLAIN = [c for c in CASES if not c.get("array")]
COMPUTED = [c for c in PLAIN if c.get("movir") != "uncomputed"]
UNCOMPUTED = [c for c in PLAIN if c.get("movir") == "uncomputed"]
# A plain formula whose value depends on its cell is checked through its
# array-entered twin in `evaluate`.
TWINNED = {c["formula"] for c in CASES if c.get("array")}
EVALUATED = [c for c in CASES if c.get("array") or c["formula"] not in TWINNED]


def expected(case):
    return case.get("reference_rule", case["result"])


@pytest.mark.parametrize("case", EVALUATED, ids=[case_id(c) for c in EVALUATED])
def test_evaluate_as_libreoffice_computes(case):
    got = formulas.evaluate(case["formula"], case["cells"])
    want = expected(case)
    if isinstance(want, list):
        assert got == [[pytest.approx(v, rel=1e-12) for v in row] for row in want]
    else:
        assert same(got, want)


@pytest.mark.parametrize("case", COMPUTED, ids=[case_id(c) for c in COMPUTED])
def test_recalculated_as_libreoffice_computes(case):
    got = recalculated(case)
    assert got is not None, "left uncomputed"
    assert same(got, expected(case))


@pytest.mark.parametrize("case", UNCOMPUTED, ids=[case_id(c) for c in UNCOMPUTED])
@pytest.mark.filterwarnings("ignore:formula text names newer functions")
def test_left_for_the_application(case):
    assert recalculated(case) is None


G = {f"G{r}": r for r in range(1, 6)}


# LibreOffice answers "#VALUE!" for an INDEX position past the end
# (tests/tools/libreoffice_departures.md); spreadsheet applications "#REF!".
@pytest.mark.parametrize(
    "formula, want",
    [
        ('=COUNTIF(G1:INDEX(G1:G5,9),">2")', "#REF!"),
        ("=SUM(G1:INDEX(G1:G5,0,2))", "#REF!"),
        ("=SUM(G2:INDEX(G1:G5,-1))", "#VALUE!"),
    ],
)
def test_a_range_built_from_an_index_past_the_table(formula, want):
    assert formulas.evaluate(formula, G) == want
