"""Blank cells in lookups, in one table: tests/data/lo/lookup_blanks.json.

Each case's expected value sits beside its source: `result` is LibreOffice
7.4's, recomputed from the written file; where Excel differs or LibreOffice
lacks the function, `excel` holds Excel's value and `source` says where it
comes from.

- MATCH, VLOOKUP, HLOOKUP, LOOKUP, XMATCH and XLOOKUP pass over blank cells in
  exact, wildcard and approximate searches; a blank lookup value reads as 0 in
  the table lookups and finds the first blank cell in XMATCH and XLOOKUP.

Recalculation caches the same value, or leaves the cell uncomputed where a
case says so (array results)."""

import pytest

from lo_cases import case_id, load, recalculated, same
from movir import formulas

CASES = load("lookup_blanks")


def expected(case):
    return case["excel"] if "excel" in case else case["result"]


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
@pytest.mark.filterwarnings("ignore:formula text names newer functions")
def test_value_and_cached_value(case):
    want = expected(case)
    assert same(formulas.evaluate(case["formula"], case["cells"]), want)
    cached = recalculated(case)
    if case.get("movir") == "uncomputed":
        assert cached is None
    else:
        assert same(cached, want)
