"""Continuous distributions through evaluate: normal and lognormal, the gamma
family, chi-square, Weibull, beta, F and Student t."""

import json
from pathlib import Path

import pytest

from movir import _movir

NA, VALUE, NUM = "#N/A", "#VALUE!", "#NUM!"

LO_CASES = json.loads((Path(__file__).parent / "data" / "lo" / "distributions.json").read_text())


@pytest.mark.parametrize("case", LO_CASES, ids=[c["formula"] for c in LO_CASES])
def test_agree_with_libreoffice(case):
    got = _movir.evaluate(case["formula"])
    if isinstance(case["result"], float):
        assert got == pytest.approx(case["result"], rel=1e-9)
    else:
        assert got == case["result"]


def ev(formula, context=None):
    return _movir.evaluate(formula, context)


@pytest.mark.parametrize(
    "formula, expected",
    [
        # Quoted constants decide the last digits.
        ("=NORM.S.DIST(0,FALSE)", 0.39894228040143265),
        ("=PHI(0)", 0.39894228040143265),
        ("=NORM.S.DIST(0,TRUE)", 0.5),
        ("=NORMSDIST(0)", 0.5),
        ("=NORM.S.INV(0.5)", 0.0),
        ("=NORM.S.DIST(1E+150,TRUE)", 1.0),
        ("=GAMMA(-171.5)", 0.0),
        ("=GAMMA.DIST(0,1,2,FALSE)", 0.5),
        ("=GAMMA.DIST(0,3,2,FALSE)", 0.0),
        ("=GAMMA.DIST(0,3,2,TRUE)", 0.0),
        ("=EXPON.DIST(0,10,FALSE)", 10.0),
        ("=CHISQ.DIST(0,3,FALSE)", 0.0),
        ("=WEIBULL.DIST(0,1,4,FALSE)", 0.25),
        ("=BETA.DIST(0,2,3,FALSE)", 0.0),
        ("=BETA.DIST(0,2,3,TRUE)", 0.0),
        ("=F.DIST(0,3,5,TRUE)", 0.0),
        ("=F.DIST(0,3,5,FALSE)", 0.0),
        ("=F.INV(0,3,5)", 0.0),
        ("=F.INV.RT(1,3,5)", 0.0),
        ("=T.INV.2T(1,4)", 0.0),
        ("=T.DIST(0,7,TRUE)", 0.5),
        ("=GAUSS(10)", 0.5),
        ("=GAUSS(-10)", -0.5),
        # Fractional degrees of freedom enter unrounded here (values from
        # mpmath's regularized gammainc and betainc).
        ("=CHISQ.DIST(2,2.5,TRUE)", 0.5262112203566578),
        ("=F.DIST.RT(1,2.5,4)", 0.4641196914634272),
        ("=T.DIST.2T(1,10.9)", 0.3389930963341639),
        # Domains, one test each, and non-finite results.
        ("=NORM.DIST(42,40,0,TRUE)", NUM),
        ("=NORM.INV(0,40,1.5)", NUM),
        ("=NORM.INV(1,40,1.5)", NUM),
        ("=NORM.S.DIST(2E+154,TRUE)", NUM),
        ("=LOGNORM.DIST(0,3.5,1.2,TRUE)", NUM),
        ("=STANDARDIZE(42,40,0)", NUM),
        ("=FISHER(1)", NUM),
        ("=FISHER(-1)", NUM),
        ("=GAMMA(0)", NUM),
        ("=GAMMA(-2)", NUM),
        ("=GAMMA(172)", NUM),
        ("=GAMMALN(0)", NUM),
        ("=GAMMA.DIST(0,0.5,2,FALSE)", NUM),
        ("=GAMMA.DIST(-1,3,2,TRUE)", NUM),
        ("=GAMMA.INV(1,9,2)", NUM),
        ("=EXPON.DIST(0.2,0,TRUE)", NUM),
        ("=CHISQ.DIST(0,2,FALSE)", NUM),
        ("=CHISQ.DIST(0,1,FALSE)", NUM),
        ("=CHISQ.DIST.RT(1,0.5)", NUM),
        ("=CHISQ.INV(0,3)", NUM),
        ("=CHISQ.INV.RT(0,3)", NUM),
        ("=WEIBULL.DIST(0,0.5,4,FALSE)", NUM),
        ("=BETA.DIST(0,1,3,FALSE)", NUM),
        ("=BETA.DIST(0.3,2,3,TRUE,1,1)", NUM),
        ("=BETA.DIST(2,8,10,TRUE,1)", NUM),
        ("=BETA.INV(0,8,10)", NUM),
        ("=F.DIST(0,2,5,FALSE)", NUM),
        ("=F.INV.RT(0,3,5)", NUM),
        ("=F.INV(-0.1,3,5)", NUM),
        ("=T.DIST(1,0.5,TRUE)", NUM),
        ("=T.DIST.RT(-1,10)", NUM),
        ("=T.DIST.2T(-1,10)", NUM),
        ("=T.INV.2T(0.5,0.9)", NUM),
        ("=T.INV(0,4)", NUM),
        ("=TDIST(1,10,0)", NUM),
        # Argument reading: errors in order, text parsed, arrays reduced.
        ('=NORM.S.DIST(1,"TRUE")', VALUE),
        ('=NORM.DIST(1,#N/A,-1,TRUE)', NA),
        ("=TDIST(1/0,10,3)", NUM),
        ("=TDIST(1,10,#N/A)", NA),
        ("=TDIST(1,10,1E300)", NUM),
        ('=BETA.DIST(0.5,2,3,TRUE,"x",1)', VALUE),
        # Probability 1 has no finite quantile; the median of t is exactly 0.
        ("=CHISQ.INV(1,3)", NUM),
        ("=F.INV(1,3,5)", NUM),
        ("=T.INV(1,3)", NUM),
        ("=BETA.INV(0.5,8,10,1)", NUM),
        ("=CHISQ.INV.RT(1,3)", 0.0),
        ("=T.INV(0.5,3)", 0.0),
        ("=GAUSS(10.5)", 0.5),
        ("=GAUSS(-1E+200)", -0.5),
    ],
)
def test_distribution_cases(formula, expected):
    got = ev(formula)
    assert got == pytest.approx(expected, rel=1e-12) if isinstance(expected, float) else got == expected


@pytest.mark.parametrize(
    "left, right",
    [
        ("=NORMSDIST(1)", "=NORM.S.DIST(1,TRUE)"),
        ("=LOGNORMDIST(4,3.5,1.2)", "=LOGNORM.DIST(4,3.5,1.2,TRUE)"),
        ('=NORM.S.DIST(1,"1")', "=NORM.S.DIST(1,TRUE)"),
        ("=NORM.S.DIST(1,A1)", "=NORM.S.DIST(1,FALSE)"),
        ("=GAMMALN.PRECISE(4)", "=GAMMALN(4)"),
        ("=CHISQ.DIST.RT(18.307,10.9)", "=CHISQ.DIST.RT(18.307,10)"),
        ("=CHIDIST(18.307,10)", "=CHISQ.DIST.RT(18.307,10)"),
        ("=BETADIST(2,8,10,1,3)", "=BETA.DIST(2,8,10,TRUE,1,3)"),
        ("=T.DIST.RT(1,10.9)", "=T.DIST.RT(1,10)"),
        ("=TINV(0.05,10.9)", "=TINV(0.05,10)"),
        ("=TDIST(1,10,1)", "=T.DIST.RT(1,10)"),
        ("=TDIST(1,10,2.7)", "=T.DIST.2T(1,10)"),
        ("=NORM.S.DIST({1,2},TRUE)", "=NORM.S.DIST(1,TRUE)"),
    ],
)
def test_same_results(left, right):
    assert ev(left) == ev(right)


def test_tails_add_up():
    assert ev("=F.DIST(2,3,5,TRUE)") + ev("=F.DIST.RT(2,3,5)") == pytest.approx(1.0, abs=1e-15)
    assert ev("=T.DIST(1.3,6,TRUE)") + ev("=T.DIST.RT(1.3,6)") == pytest.approx(1.0, abs=1e-15)


def test_inverses_round_trip():
    # Each quantile finds the point its distribution function gives back.
    assert ev("=BETA.INV(0.685470581,8,10,1,3)") == pytest.approx(2.0, abs=5e-11)  # 11 digits
    assert ev("=BETA.DIST(BETA.INV(0.3,2,5),2,5,TRUE)") == pytest.approx(0.3, rel=1e-12)
    assert ev("=GAMMA.DIST(GAMMA.INV(0.7,3,2),3,2,TRUE)") == pytest.approx(0.7, rel=1e-12)
    assert ev("=CHISQ.DIST(CHISQ.INV(0.4,5),5,TRUE)") == pytest.approx(0.4, rel=1e-12)
    assert ev("=T.DIST(T.INV(0.9,8),8,TRUE)") == pytest.approx(0.9, rel=1e-12)
    assert ev("=F.DIST(F.INV(0.6,4,9),4,9,TRUE)") == pytest.approx(0.6, rel=1e-12)
    assert ev("=NORM.S.DIST(NORM.S.INV(0.001),TRUE)") == pytest.approx(0.001, rel=1e-12)


def test_bounded_on_hostile_arguments():
    # Extreme parameters end within the searches' caps with a number or "#NUM!".
    for formula in ("=GAMMA.INV(0.999999,1E-8,1E300)", "=BETA.INV(0.5,1E300,1E-300)", "=T.INV(0.9999999,1)",
                    "=CHISQ.INV(0.5,1E300)", "=F.INV(0.5,1E-300,1E300)", "=GAMMA(1E300)", "=GAMMA(-1E300)"):
        got = ev(formula)
        assert got == NUM or (isinstance(got, float) and got == got), formula
