"""Blank cells in lookups, ranges that LET and LAMBDA hand on, and references
built from arrays, in one table: tests/data/lo/lookup_blanks.json.

Each case's expected value sits beside its source: `result` is LibreOffice
7.4's, recomputed from the written file; where Excel differs or LibreOffice
lacks the function, `excel` holds Excel's value and `source` says where it
comes from; `evaluate` holds the value of `evaluate`, which has no cell of its
own, where it differs from a cell's. A case computed through LET, a LAMBDA or a function that returns
a range names under `same_as` the formula with the range written there,
which `evaluate` must compute to the same value.

- MATCH, VLOOKUP, HLOOKUP, LOOKUP, XMATCH and XLOOKUP pass over blank cells in
  exact, wildcard and approximate searches; a blank lookup value reads as 0 in
  the table lookups and finds the first blank cell in XMATCH and XLOOKUP.
- A range LET or a LAMBDA returns is a reference where one is taken.
- INDIRECT and OFFSET given an array where a reference is taken give one
  reference per element: a range of COUNTIF, SUMIF and their kin takes them
  one at a time (an array of results), anything else "#VALUE!"; never the
  first reference's result. ROW and COLUMN give every row or column inside
  the arguments read as arrays. A multi-cell range INDEX returns reads as the
  range written out.

Recalculation caches the same value, or leaves the cell uncomputed where a
case says so (array results, LET, INDIRECT, OFFSET, INDEX)."""

import pytest

from lo_cases import case_id, load, recalculated, same
from movir import formulas

CASES = load("lookup_blanks")


def expected(case):
    return case["excel"] if "excel" in case else case["result"]


def evaluated(case):
    return case.get("evaluate", expected(case))


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
@pytest.mark.filterwarnings("ignore:formula text names newer functions")
def test_value_and_cached_value(case):
    if "same_as" in case:
        assert same(formulas.evaluate(case["same_as"], case["cells"]), evaluated(case))
    assert same(formulas.evaluate(case["formula"], case["cells"]), evaluated(case))
    cached = recalculated(case)
    if case.get("movir") == "uncomputed":
        assert cached is None
    else:
        assert same(cached, expected(case))
