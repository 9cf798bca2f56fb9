"""ROUND, ROUNDUP and ROUNDDOWN round the decimal value a cell shows: the
number taken to 15 significant digits, then cut at the asked place, so decimal
ties that binary cannot hold (1.005, 0.285, 2.675) round as written and
products such as 0.1*3 round as the 0.3 they show. Expected values:
tests/data/lo/rounding.json (LibreOffice); Microsoft's ROUND, ROUNDUP and
ROUNDDOWN pages give 2.15 -> 2.2, -1.475 -> -1.48, 21.5 at -1 -> 20 and
626.3 at -3 -> 1000, which the table below adds."""

import pytest

from lo_cases import case_id, load
from movir import formulas

CASES = load("rounding")


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_rounding_agrees_with_libreoffice(case):
    got = formulas.evaluate(case["formula"], case["cells"])
    # LibreOffice saves 15 significant digits; a rounded result has no more.
    assert got == pytest.approx(case["result"], rel=1e-15, abs=0)


@pytest.mark.parametrize(
    "formula, expected",
    [
        # Microsoft's examples.
        ("=ROUND(2.15,1)", 2.2),
        ("=ROUND(2.149,1)", 2.1),
        ("=ROUND(-1.475,2)", -1.48),
        ("=ROUND(21.5,-1)", 20.0),
        ("=ROUND(626.3,-3)", 1000.0),
        ("=ROUND(1.98,-1)", 0.0),
        ("=ROUND(-50.55,-2)", -100.0),
        ("=ROUNDUP(3.2,0)", 4.0),
        ("=ROUNDUP(76.9,0)", 77.0),
        ("=ROUNDUP(3.14159,3)", 3.142),
        ("=ROUNDUP(-3.14159,1)", -3.2),
        ("=ROUNDUP(31415.92654,-2)", 31500.0),
        ("=ROUNDDOWN(3.2,0)", 3.0),
        ("=ROUNDDOWN(76.9,0)", 76.0),
        ("=ROUNDDOWN(3.14159,3)", 3.141),
        ("=ROUNDDOWN(-3.14159,1)", -3.1),
        ("=ROUNDDOWN(31415.92654,-2)", 31400.0),
    ],
)
def test_microsofts_examples(formula, expected):
    assert formulas.evaluate(formula) == expected


def test_digits_past_the_fifteenth_are_not_shown_and_not_kept():
    # 1/3 shows as 0.333333333333333 and 0.1+0.2 as 0.3: a place past the
    # shown digits gives that shown value, so results compare equal to it.
    assert formulas.evaluate("=ROUND(1/3,20)") == 0.333333333333333
    assert formulas.evaluate("=ROUNDUP(0.1+0.2,16)") == 0.3
    assert formulas.evaluate("=ROUNDDOWN(0.1*3,1)=0.3") is True
    assert formulas.evaluate("=ROUND(ROUND(2.675,2),2)") == 2.68
