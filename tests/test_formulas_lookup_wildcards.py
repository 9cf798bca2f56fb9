"""VLOOKUP and HLOOKUP in exact mode match "*", "?" and "~" as MATCH does
(Microsoft's VLOOKUP page: wildcards in the lookup value when range_lookup is
FALSE), and INDEX with one number over a one-row array or range picks the
column (Microsoft's INDEX page: with one row or column the other number is
optional), so INDEX(LINEST(...),2) is the intercept. Expected values:
tests/data/lo/lookup_wildcards.json (LibreOffice)."""

import pytest

from lo_cases import case_id, load, recalculated, same
from movir import formulas

CASES = load("lookup_wildcards")


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_lookup_agrees_with_libreoffice(case):
    got = formulas.evaluate(case["formula"], case["cells"])
    want = case["result"]
    if isinstance(want, float):
        assert got == pytest.approx(want, rel=1e-13)
    else:
        assert got == want


@pytest.mark.parametrize(
    "formula, expected",
    [
        # LibreOffice answers "#VALUE!" past the end; the documented error is "#REF!".
        ("=INDEX({10,20,30},4)", "#REF!"),
        # A one-row table asked for row 1 and a column is unchanged.
        ("=INDEX({10,20,30},1,3)", 30.0),
        ("=INDEX({10,20,30},0)", [[10.0, 20.0, 30.0]]),
        # Approximate mode reads no wildcards.
        ('=VLOOKUP("b*",{"a",1;"b*",2;"c",3},2,TRUE)', 2.0),
        ('=VLOOKUP("b*",{"a",1;"bz",2},2,TRUE)', 1.0),
    ],
)
def test_documented_results(formula, expected):
    assert formulas.evaluate(formula) == expected


# "~" before "*", "?" or "~" stands for that character alone, in every
# function that matches patterns; a "~" ending the pattern is itself, and "~"
# before any other character stands for that character. D1:D5 hold *, ~, a~b,
# a*b, apple. A case marked "documented" takes that value where LibreOffice
# lacks the function.
ESCAPES = load("wildcard_escapes")


@pytest.mark.parametrize("case", ESCAPES, ids=[case_id(c) for c in ESCAPES])
def test_tilde_escapes_in_every_pattern(case):
    want = case.get("documented", case["result"])
    assert formulas.evaluate(case["formula"], case["cells"]) == want
    assert same(recalculated(case), want)
