"""Math functions against LibreOffice's results (tests/data/lo/math.json), and
the documented results where LibreOffice departs."""

import json
from pathlib import Path

import pytest

from movir import formulas

CASES = json.loads((Path(__file__).parent / "data" / "lo" / "math.json").read_text())
VALUE, DIV0, NUM, NA = "#VALUE!", "#DIV/0!", "#NUM!", "#N/A"


def _id(case):
    return f"{case['formula']}|{sorted(case['cells'].items())}"


@pytest.mark.parametrize("case", CASES, ids=[_id(c) for c in CASES])
def test_math_agrees_with_libreoffice(case):
    got = formulas.evaluate(case["formula"], case["cells"])
    want = case["result"]
    if isinstance(want, float) and isinstance(got, float):
        # LibreOffice saves 15 significant digits.
        assert got == pytest.approx(want, rel=1e-13, abs=0)
    else:
        assert got == want


ONE_TWO_THREE = {"A1": 1, "A2": 2, "A3": 3}


# LibreOffice answers these otherwise: it reports invalid arguments as
# "#VALUE!" where spreadsheet applications give "#NUM!" or "#DIV/0!", intersects
# a range argument with the formula's row (which `evaluate`, having no cell
# position, does not) and uses other domain rules (POWER(0,0) is 1 there). The
# results below are the documented ones.
@pytest.mark.parametrize(
    "formula, cells, expected",
    [
        ("=MROUND(10,-3)", None, NUM),
        ("=MROUND(5,0)", None, DIV0),
        ("=ROUND(A1:A3,0)", ONE_TWO_THREE, VALUE),
        ("=ABS(A1:A2)", ONE_TWO_THREE, VALUE),
        ("=ROUND(-7.5,-2147483647)", None, 0.0),
        ("=CEILING(2.5,-2)", None, NUM),
        ("=FLOOR(2.5,-2)", None, NUM),
        ("=FLOOR(2.5,0)", None, DIV0),
        ("=CEILING(1E308,1E-308)", None, NUM),
        # The significance left empty is 0, not the default 1.
        ("=CEILING.MATH(5.5,,1)", None, 0.0),
        ("=FACT(-0.5)", None, 1.0),
        ("=FACT(-1)", None, NUM),
        ("=FACT(171)", None, NUM),
        ("=FACTDOUBLE(301)", None, NUM),
        ("=COMBIN(5,6)", None, NUM),
        ("=COMBINA(0,3)", None, 0.0),
        ("=COMBINA(0,0)", None, 1.0),
        ("=COMBINA(1,7)", None, 1.0),
        ("=PERMUT(2,5)", None, NUM),
        ("=GCD(-4,2)", None, NUM),
        ("=LCM(0,-1)", None, NUM),
        ("=QUOTIENT(5,0)", None, DIV0),
        ("=POWER(0,0)", None, NUM),
        ("=POWER(0,-1)", None, DIV0),
        ("=POWER(-8,1/3)", None, NUM),
        ("=COT(0)", None, DIV0),
        ("=CSC(0)", None, DIV0),
        ("=COTH(0)", None, DIV0),
        ("=CSCH(0)", None, DIV0),
        ("=SEC(134217728)", None, NUM),
        ("=COT(-134217728)", None, NUM),
        ("=CSC(1E9)", None, NUM),
        ("=LN(0)", None, NUM),
        ("=LN(-1)", None, NUM),
        ("=LN(A1)", None, NUM),
        ("=LOG10(0)", None, NUM),
        ("=SQRT(-1)", None, NUM),
        ("=ACOSH(0.5)", None, NUM),
        ("=ATANH(1)", None, NUM),
        ("=ATANH(-1)", None, NUM),
        ("=ACOTH(1)", None, NUM),
        ("=ACOTH(0.5)", None, NUM),
        ("=LOG(8,1)", None, DIV0),
        ("=LOG(8,0)", None, NUM),
        ("=LOG(8,-2)", None, NUM),
        ("=SUBTOTAL(9,Nope!A1)", None, "#REF!"),
        ("=AGGREGATE(13,0,A1:A3)", ONE_TWO_THREE, NA),
        ("=AGGREGATE(15,0,A1:A4,5)", {"A1": 4, "A2": 1, "A3": 3, "A4": 2}, NUM),
        ("=AGGREGATE(17,0,A1:A4,5)", {"A1": 1, "A2": 2, "A3": 3, "A4": 4}, NUM),
        # 0.25 is 1/(n + 1): the exclusive bounds are strict.
        ("=AGGREGATE(18,0,A1:A3,0.25)", ONE_TWO_THREE, NUM),
        ("=AGGREGATE(19,0,A1:A3,0)", ONE_TWO_THREE, NUM),
        ("=AGGREGATE(19,0,A1:A3,1)", ONE_TWO_THREE, NUM),
        ('=SUMXMY2({1,2,3},{2,2,"x"})', None, 1.0),
        ("=SERIESSUM(2,1,1,A1:B2)", None, VALUE),
        ("=SUM(MMULT(A1:B1,{1;1}))", {"A1": 5}, 5.0),
        ("=MINVERSE({1,2;2,4})", None, NUM),
        ("=MUNIT(2001)", None, VALUE),
        ("=TRANSPOSE(5)", None, [[5.0]]),
    ],
)
def test_documented_results_where_libreoffice_departs(formula, cells, expected):
    assert formulas.evaluate(formula, cells) == expected
