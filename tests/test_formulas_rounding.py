"""ROUND, ROUNDUP, ROUNDDOWN and TRUNC round the decimal value a cell shows:
the number taken to 15 significant digits, then cut at the asked place, so
decimal ties that binary cannot hold (1.005, 0.285, 2.675) round as written
and products such as 0.1*3 round as the 0.3 they show. A place on the 15th
significant digit cuts the shown number too up to 11 decimals right of the
point (ROUNDDOWN(999999999999999.9,0) is the 1E+15 it shows); further right
it steps the double scaled by its power of ten (ROUNDUP(1.1*3,14) is 3.3,
ROUNDUP(1/3,15) 0.333333333333334). Past the 15th digit the place cuts the
double's own shortest digits, and a place past all of them leaves the number
unchanged. Bit-level results are compared through DELTA, which compares
exactly in both. Expected values: tests/data/lo/rounding.json and
tests/data/lo/rounding_fifteenth.json (LibreOffice); Microsoft's ROUND,
ROUNDUP and ROUNDDOWN pages give 2.15 -> 2.2, -1.475 -> -1.48, 21.5 at -1 ->
20 and 626.3 at -3 -> 1000, which the table below adds."""

import math
import struct

import pytest

from lo_cases import case_id, load, recalculated
from movir import formulas

CASES = load("rounding")
# Places on the 15th significant digit, both signs, digits -2 to 15, around
# a 5 and a run of nines there. Results hold at most 15 digits, so
# LibreOffice's saved values are exact and compare with ==.
FIFTEENTH = load("rounding_fifteenth")


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_rounding_agrees_with_libreoffice(case):
    got = formulas.evaluate(case["formula"], case["cells"])
    # LibreOffice saves 15 significant digits; a rounded result has no more.
    assert got == pytest.approx(case["result"], rel=1e-15, abs=0)


@pytest.mark.parametrize("case", FIFTEENTH, ids=[case_id(c) for c in FIFTEENTH])
def test_places_on_the_fifteenth_digit_agree_with_libreoffice(case):
    assert formulas.evaluate(case["formula"]) == case["result"]
    assert recalculated(case) == case["result"]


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


# A place past every digit of x gives x back bit for bit, and one between
# the 15th and the last digit cuts x's own decimal digits. LibreOffice scales
# by the power of ten and back there instead, which moves some numbers by
# their last bits (tests/tools/libreoffice_departures.md): its ROUND(PI(),20)
# is 3.1415926535897936 and its ROUND(0.1+0.2,16) 0.3000000000000001.
@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=ROUND(PI(),20)", math.pi),
        ("=ROUND(-PI(),20)", -math.pi),
        ("=TRUNC(PI(),20)", math.pi),
        ("=ROUND(PI(),400)", math.pi),
        ("=ROUND(0.1+0.2,16)", 0.3),
        ("=ROUND(1E20*PI(),-5)", 314159265358979300000.0),
    ],
)
def test_places_past_the_fifteenth_digit_cut_the_doubles_own_digits(formula, expected):
    got = formulas.evaluate(formula)
    assert struct.pack("<d", got) == struct.pack("<d", expected)


def test_rounding_results_compare_as_the_digits_they_show():
    assert formulas.evaluate("=ROUNDDOWN(0.1*3,1)=0.3") is True
    assert formulas.evaluate("=ROUND(ROUND(2.675,2),2)") == 2.68
