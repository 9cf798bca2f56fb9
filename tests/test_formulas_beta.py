"""The regularised incomplete beta function under BINOM.DIST, BINOM.INV,
BETA.DIST, F.DIST and T.DIST, to the last digit or two: a binomial
distribution function with probability 1/2 is an exact sum of halves, so
BINOM.DIST(2,5,0.5,TRUE) is 0.5 and BINOM.INV(5,0.5,0.5) is 2. Expected
values: tests/data/lo/beta.json (LibreOffice, 15 significant digits); exact
fractions where the result is one."""

from fractions import Fraction
from math import comb

import pytest

from lo_cases import case_id, load
from movir import formulas

CASES = load("beta")


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_agrees_with_libreoffice(case):
    got = formulas.evaluate(case["formula"], case["cells"])
    # LibreOffice's own sums over hundreds of trials are off by up to 6e-14
    # (BINOM.DIST(290,1000,0.31,TRUE)); the exact sums below check the last digits.
    assert got == pytest.approx(case["result"], rel=1e-13, abs=1e-300)


def binom_cdf(k, n, p):
    p = Fraction(p)
    return sum(comb(n, j) * p**j * (1 - p) ** (n - j) for j in range(k + 1))


@pytest.mark.parametrize("k, n", [(2, 5), (6, 10), (3, 7), (24, 50), (49, 100), (10, 40)])
def test_halves_sum_exactly(k, n):
    want = binom_cdf(k, n, 0.5)
    assert formulas.evaluate(f"=BINOM.DIST({k},{n},0.5,TRUE)") == float(want)
    # The criterion equal to a value of the distribution function finds it.
    assert formulas.evaluate(f"=BINOM.INV({n},0.5,{float(want)!r})") == k


@pytest.mark.parametrize("k, n, p", [(3, 10, 0.3), (40, 100, 0.37), (7, 12, 0.61), (290, 1000, 0.31)])
def test_other_probabilities_to_the_last_digit(k, n, p):
    want = float(binom_cdf(k, n, p))
    assert formulas.evaluate(f"=BINOM.DIST({k},{n},{p},TRUE)") == pytest.approx(want, rel=1e-15)
