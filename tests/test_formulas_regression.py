"""Discrete distributions, hypothesis tests, correlation and regression
through evaluate."""

import json
import random
import re
import statistics
from pathlib import Path

import numpy as np
import pytest

from lo_cases import case_id, recalculated
from movir import _movir

NA, VALUE, DIV0, NUM, REF = "#N/A", "#VALUE!", "#DIV/0!", "#NUM!", "#REF!"

LO_CASES = json.loads((Path(__file__).parent / "data" / "lo" / "statistical_tests.json").read_text())
INDEX = re.compile(r"=INDEX\((.*),(\d+),(\d+)\)")


def evaluate_case(formula, cells):
    # INDEX(f, r, c) picks one cell of an array result.
    m = INDEX.fullmatch(formula)
    if not m:
        return _movir.evaluate(formula, cells)
    got = _movir.evaluate("=" + m.group(1), cells)
    return got[int(m.group(2)) - 1][int(m.group(3)) - 1]


def agrees(got, want):
    if isinstance(want, float):
        return got == pytest.approx(want, rel=1e-9, abs=1e-12)
    return got == want


@pytest.mark.parametrize("case", LO_CASES, ids=[f"{c['formula']}|{len(c['cells'])}" for c in LO_CASES])
def test_agree_with_libreoffice(case):
    assert agrees(evaluate_case(case["formula"], case["cells"] or None), case["result"])


# The chi-square test of one row or one column is the goodness-of-fit test
# with one degree of freedom fewer than its cells; a table of at least two
# rows and two columns has (rows - 1)(columns - 1); one cell is "#VALUE!".
CHI_SQUARE = [c for c in LO_CASES if c["formula"].startswith(("=CHITEST(", "=CHISQ.TEST("))]


@pytest.mark.parametrize("case", CHI_SQUARE, ids=[case_id(c) for c in CHI_SQUARE])
def test_chi_square_cached_as_libreoffice_computes(case):
    assert agrees(recalculated(case), case["result"])


AB = {"A1": 2, "A2": 3, "A3": 5, "A4": 7, "B1": 1, "B2": 2, "B3": 3, "B4": 4}
GEO = {**AB, "A1": 2, "A2": 4, "A3": 8, "A4": 16}
TT = {**{f"A{i + 1}": v for i, v in enumerate([3, 4, 5, 8, 9, 1, 2, 4, 5])},
      **{f"B{i + 1}": v for i, v in enumerate([6, 19, 3, 2, 14, 4, 5, 17, 1])}}


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ("=BINOM.DIST(-0.5,3,0.5,FALSE)", None, 0.125),
        ("=BINOM.DIST(-1,3,0.5,FALSE)", None, NUM),
        ("=BINOM.DIST(3,3,0.2,TRUE)", None, 1.0),
        ("=BINOM.DIST(1,3,0,TRUE)", None, 1.0),
        ("=BINOM.DIST(1,3,1,TRUE)", None, 0.0),
        ("=BINOM.DIST(0,3,0,FALSE)", None, 1.0),
        ("=BINOM.DIST(3,3,1,FALSE)", None, 1.0),
        ("=BINOM.DIST(4,3,0.5,FALSE)", None, NUM),
        ("=BINOM.DIST(1,3,1.5,FALSE)", None, NUM),
        ("=BINOM.DIST(0,0,0.5,TRUE)", None, 1.0),
        ('=BINOM.DIST(1,3,0.5,"FALSE")', None, VALUE),
        # Exact rational sums of C(60,k)·0.75^k·0.25^(60-k), k = 48 and 45..50.
        ("=BINOM.DIST.RANGE(60,0.75,48)", None, 0.0839749674290475),
        ("=BINOM.DIST.RANGE(60,0.75,45,50)", None, 0.5236297934718872),
        ("=BINOM.DIST.RANGE(60,0.75,50,45)", None, NUM),
        ("=BINOM.DIST.RANGE(60,0.75,45,61)", None, NUM),
        ("=BINOM.INV(10,0,0.5)", None, 0.0),
        ("=BINOM.INV(10,1,0.5)", None, 10.0),
        ("=BINOM.INV(0,0.5,0.5)", None, 0.0),
        ("=BINOM.INV(10,0.5,1)", None, NUM),
        ("=BINOM.INV(10,0.5,0)", None, NUM),
        # Near 2^63 trials the search halves without overflow (the median is n/2).
        ("=BINOM.INV(9.2E18,0.5,0.5)", None, pytest.approx(4.6e18, rel=1e-6)),
        ("=HYPGEOM.DIST(3,5,2,10,FALSE)", None, 0.0),
        ("=HYPGEOM.DIST(5,4,8,20,FALSE)", None, NUM),
        ("=HYPGEOM.DIST(1,4,8,3,FALSE)", None, NUM),
        ("=NEGBINOM.DIST(3,0,0.5,FALSE)", None, NUM),
        ("=NEGBINOM.DIST(0,4,1,FALSE)", None, 1.0),
        ("=NEGBINOM.DIST(3,4,1,FALSE)", None, 0.0),
        ("=NEGBINOM.DIST(3,4,1,TRUE)", None, 1.0),
        ("=NEGBINOMDIST(3,4,0)", None, 0.0),
        ("=POISSON.DIST(0,0,FALSE)", None, 1.0),
        ("=POISSON.DIST(3,0,FALSE)", None, 0.0),
        ("=POISSON.DIST(3,0,TRUE)", None, 1.0),
        ("=POISSON.DIST(2,-1,FALSE)", None, NUM),
        # Bounded sums: closed forms past a million terms, "#NUM!" without one.
        # mpmath's I_p(r, k + 1).
        ("=NEGBINOM.DIST(1500000,5,0.000004,TRUE)", None, 0.7149467121401217),
        ("=BINOM.DIST.RANGE(1E15,0.5,0,1E15)", None, 1.0),
        ("=BINOM.DIST.RANGE(9.2E18,0.5,1,9.2E18)", None, 1.0),
        ("=HYPGEOM.DIST(2000000,4000000,5000000,10000000,TRUE)", None, NUM),
        ("=HYPGEOM.DIST(9E18,9E18,9E18,9.2E18,TRUE)", None, NUM),
        # Tests: checks before data, shapes, spreads.
        # tails 2.9 and type 1.5 truncate: the paired two-tailed test (mpmath).
        ("=T.TEST(A1:A9,B1:B9,2.9,1.5)", TT, 0.19601578492528218),
        ("=T.TEST(A1:A9,B1:B9,3,1)", TT, NUM),
        ("=T.TEST(A1:A9,1/0,3,1)", TT, NUM),
        ("=T.TEST(A1:A9,B1:B9,2,0)", TT, NUM),
        ("=T.TEST(A1:A9,B1:B8,2,1)", TT, NA),
        # Pooled test over lists of 9 and 8 (mpmath's betainc of the t statistic).
        ("=T.TEST(A1:A9,B1:B8,2,2)", TT, 0.1059559441281232),
        ("=T.TEST(A1,B1,2,1)", TT, DIV0),
        ("=CHISQ.TEST(A1:B3,D1:E3)", {**TT, "D1": 1, "D2": -0.5, "D3": 2, "E1": 1, "E2": 1, "E3": 1}, NUM),
        ("=CHISQ.TEST(A1:B3,D1:F2)", TT, NA),
        ("=F.TEST(A1:A3,B1:B3)", {"A1": 2, "A2": 2, "A3": 2, "B1": 1, "B2": 5, "B3": 9}, DIV0),
        ("=F.TEST(A1,B1:B3)", {"A1": 2, "B1": 1, "B2": 5, "B3": 9}, DIV0),
        ("=Z.TEST(A1:A3,4,0)", {"A1": 1, "A2": 2, "A3": 3}, NUM),
        ("=Z.TEST(A1,4)", {"A1": 1}, DIV0),
        ("=Z.TEST(A1:A3,4)", {"A1": 5, "A2": 5, "A3": 5}, NUM),
        ("=Z.TEST(A1:A3,4)", {"A1": "x"}, NA),
        # Typed text is parsed: 1 - Φ(1).
        ('=Z.TEST("5",4,1)', None, 1 - statistics.NormalDist().cdf(1)),
        ("=Z.TEST(A1,4,1)", {"A1": "5"}, NA),
        ("=CONFIDENCE.NORM(0.05,2.5,0.9)", None, NUM),
        ("=CONFIDENCE.T(0.05,1,1)", None, NUM),
        ("=CONFIDENCE.NORM(1,2.5,50)", None, NUM),
        # Pairs: text drops a pair, an error beside text still wins.
        ("=SLOPE(A1:A3,B1:D1)", AB, NA),
        ("=SLOPE(A1:A4,B1:B4)", {**AB, "A2": "x", "B2": "#DIV/0!"}, DIV0),
        ("=CORREL(A1:A4,B1:B4)", {**AB, "A2": "x", "B2": "#N/A"}, NA),
        ("=COVARIANCE.P(A1:A4,B1:B4)", {**AB, "A2": "x", "A3": "y", "A4": "z"}, DIV0),
        ("=COVARIANCE.P(A1:A2,B1:B2)", {"A1": "x", "B2": "y"}, VALUE),
        ("=CORREL(A1:A2,B1:B2)", {"A1": "x", "B2": "y"}, DIV0),
        ("=SLOPE(A1:A4,C1:C4)", {**AB, "C1": 1, "C2": 1, "C3": 1, "C4": 1}, DIV0),
        ("=STEYX(A1:A2,B1:B2)", AB, DIV0),
        ('=FORECAST.LINEAR("abc",A1:A4,B1:B4)', AB, VALUE),
        ('=FORECAST.LINEAR("5",A1:A4,B1:B4)', AB, 8.5),
        ("=FORECAST.LINEAR(C1:C2,A1:A4,B1:B4)", AB, VALUE),
        ("=FORECAST({5,9},A1:A4,B1:B4)", AB, 8.5),
        ("=SLOPE({2,3,5,7},{1,2,3,4})", None, 1.7),
        # Whole columns of different stored heights: the unpaired 11 is dropped.
        ("=CORREL(A:A,B:B)", {**AB, "A5": 11}, statistics.correlation([2, 3, 5, 7], [1, 2, 3, 4])),
    ],
)
def test_cases(formula, context, expected):
    got = _movir.evaluate(formula, context)
    if isinstance(expected, float):
        assert got == pytest.approx(expected, rel=1e-9)
    else:
        assert got == expected  # strings, or an approx of its own


def close(got, expected):
    """Compares nested result lists, numbers within 1e-6 relative (the quoted digits)."""
    assert len(got) == len(expected)
    for grow, erow in zip(got, expected):
        assert len(grow) == len(erow)
        for g, e in zip(grow, erow):
            if isinstance(e, str):
                assert g == e
            else:
                assert g == pytest.approx(e, rel=1e-5, abs=1e-9)


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ("=LINEST(A1:A4,B1:B4)", AB, [[1.7, 0]]),
        ("=LINEST(A1:A4,B1:B4,TRUE,TRUE)", AB,
         [[1.7, 0], [0.173205, 0.474342], [0.979661, 0.387298], [96.3333, 2], [14.45, 0.3]]),
        ("=LINEST(A1:A4,B1:B4,FALSE,TRUE)", AB,
         [[1.7, 0], [0.057735, NA], [0.996552, 0.316228], [867, 3], [86.7, 0.3]]),
        ("=LINEST(A1:A4,B1:B4,FALSE)", AB, [[1.7, 0.0]]),
        ("=LINEST(A1:A4,B1:B4,0.5)", AB, [[1.7, 0]]),
        ("=LINEST(A1:A4)", AB, [[1.7, 0]]),
        ("=LINEST(A1:A4)", {**AB, "A2": "t"}, [[2.5, -1 / 3]]),
        ("=LINEST(A1:A4,C1:F1)", {**AB, "C1": 1, "D1": 2, "E1": 3, "F1": 4}, [[1.7, 0]]),
        ("=LINEST(A1:A2,B1:B2,TRUE,TRUE)", AB, [[1, 1], [DIV0, DIV0], [1, DIV0], [NUM, 0], [0.5, 0]]),
        ("=LOGEST(A1:A4,B1:B4)", GEO, [[2, 1]]),
        # Without a constant ln y = x·ln m: over 2^x, m is 2 and the base stays 1.
        ("=LOGEST(A1:A4,B1:B4,FALSE)", GEO, [[2, 1]]),
        ("=TREND(A1:A4,B1:B4)", AB, [[1.7], [3.4], [5.1], [6.8]]),
        ("=TREND(A1:A4,B1:B4,5)", AB, [[8.5]]),
        ("=TREND(A1:A4,B1:B4,{5,6})", AB, [[8.5, 10.2]]),
        ("=TREND(A1:A4,B1:B4,{5;6})", AB, [[8.5], [10.2]]),
        ("=GROWTH(A1:A4,B1:B4,5)", GEO, [[32]]),
        ("=GROWTH(A1:A4,B1:B4,{5,1100})", GEO, [[32, NUM]]),
    ],
)
def test_regression_blocks(formula, context, expected):
    close(_movir.evaluate(formula, context), expected)


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ("=LINEST(A1:B2)", AB, REF),
        ("=LINEST(A1:A4,C1:C3)", AB, REF),
        ("=LINEST(A1:A4,C1:C4)", {**AB, "C1": 0, "C2": 0, "C3": 0, "C4": 0}, NUM),
        ("=LINEST(A1:A3,B1:D3)", {**AB, "C1": 1, "C2": 0, "C3": 4, "D1": 3, "D2": 3, "D3": 1}, REF),
        ('=LINEST(A1:A4,B1:B4,"abc")', AB, VALUE),
        ("=LOGEST(A1:A4,B1:B4)", {**GEO, "A2": 0}, NUM),
        ("=GROWTH(A1:A4,B1:B4)", {**GEO, "A3": -8}, NUM),
        ("=TREND(A1:A4,B1:B4,C1:D2)", AB, REF),
        ("=TREND(A1:A4,B1:B4,C1:C2)", {**AB, "C1": 5, "C2": "#N/A"}, NA),
    ],
)
def test_regression_errors(formula, context, expected):
    assert _movir.evaluate(formula, context) == expected


def test_width_is_refused_before_the_fit():
    # 256 x variables: "#NUM!" as soon as the width is known.
    ctx = {"A1": 1, "A2": 2}
    assert _movir.evaluate("=LINEST(A1:A2,B1:IW2)", ctx) == NUM
    assert _movir.evaluate("=TREND(A1:A2,B1:IW2)", ctx) == NUM
    assert _movir.evaluate("=LINEST(A1:A2,B1:XFD2)", ctx) == NUM


@pytest.mark.parametrize("seed", [3, 4])
def test_pairs_agree_with_python_statistics(seed):
    rng = random.Random(seed)
    xs = [rng.uniform(-50, 50) for _ in range(40)]
    ys = [2.5 * x + rng.gauss(0, 10) for x in xs]
    ctx = {**{f"A{i + 1}": y for i, y in enumerate(ys)}, **{f"B{i + 1}": x for i, x in enumerate(xs)}}
    slope, intercept = statistics.linear_regression(xs, ys)
    ev = lambda f: _movir.evaluate(f, ctx)  # noqa: E731
    assert ev("=CORREL(B1:B40,A1:A40)") == pytest.approx(statistics.correlation(xs, ys), rel=1e-9)
    assert ev("=COVARIANCE.S(B1:B40,A1:A40)") == pytest.approx(statistics.covariance(xs, ys), rel=1e-9)
    assert ev("=SLOPE(A1:A40,B1:B40)") == pytest.approx(slope, rel=1e-9)
    assert ev("=INTERCEPT(A1:A40,B1:B40)") == pytest.approx(intercept, rel=1e-9)


@pytest.mark.parametrize("seed, k", [(5, 1), (6, 3), (7, 5)])
def test_linest_agrees_with_numpy_lstsq(seed, k):
    rng = np.random.default_rng(seed)
    n = 30
    x = rng.normal(size=(n, k))
    y = x @ rng.normal(size=k) + 4 + rng.normal(scale=0.5, size=n)
    cols = "BCDEFG"
    ctx = {f"A{i + 1}": float(y[i]) for i in range(n)}
    for j in range(k):
        ctx.update({f"{cols[j]}{i + 1}": float(x[i, j]) for i in range(n)})
    got = _movir.evaluate(f"=LINEST(A1:A{n},B1:{cols[k - 1]}{n},TRUE,TRUE)", ctx)
    design = np.column_stack([x, np.ones(n)])
    coef, resid, *_ = np.linalg.lstsq(design, y, rcond=None)
    expected = list(coef[:k][::-1]) + [coef[k]]
    assert got[0] == pytest.approx(expected, rel=1e-9)
    assert got[4][1] == pytest.approx(float(resid[0]), rel=1e-9)
