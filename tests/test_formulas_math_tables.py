"""SUBTOTAL, AGGREGATE, sums of products and matrices through evaluate, against
Python's statistics module and numpy."""

import collections
import math
import random
import statistics

import numpy as np
import pytest

from movir import formulas

VALUE, NUM, NA = "#VALUE!", "#NUM!", "#N/A"


def column(values, col="A"):
    return {f"{col}{i + 1}": v for i, v in enumerate(values)}


def block(matrix, top_left_col="A"):
    """A matrix written into the context from A1 (rows down, columns across)."""
    cells = {}
    for r, row in enumerate(matrix):
        for c, v in enumerate(row):
            cells[f"{chr(ord(top_left_col) + c)}{r + 1}"] = float(v)
    return cells


def area(rows, cols, top_left_col="A"):
    return f"{top_left_col}1:{chr(ord(top_left_col) + cols - 1)}{rows}"


NAN_FIRST = {"A1": float("nan"), "A2": 1}


@pytest.mark.parametrize(
    "formula, cells, expected",
    [
        ("=AGGREGATE(12,0,A1:A4)", column([4, 1, 3, 2]), 2.5),
        ("=AGGREGATE(13,0,A1:A5)", column([1, 2, 2, 3, 3]), 2.0),
        # Equally frequent values: the one met first, not the smallest.
        ("=AGGREGATE(13,0,A1:A6)", column([5, 3, 3, 5, 9, 9]), 5.0),
        ("=AGGREGATE(18,0,A1:A3,0.25)", column([1, 2, 3]), NUM),
        ("=AGGREGATE(18,0,A1:A3,0.26)", column([1, 2, 3]), 1.04),
        # Nothing to multiply gives 0, as PRODUCT does.
        ("=SUBTOTAL(6,A1)", None, 0.0),
        ("=AGGREGATE(6,0,A1)", None, 0.0),
        ("=AGGREGATE(14,6,A1:A4,2)", column([5, "#N/A", 1, 3]), 3.0),
        ("=AGGREGATE(14,2,A1:A4,2)", column([5, "#N/A", 1, 3]), 3.0),
        ("=AGGREGATE(14,1,A1:A4,2)", column([5, "#N/A", 1, 3]), NA),
        ("=AGGREGATE(9,6,A1:A2,Nope!A1)", column([1, 2]), "#REF!"),
        # A NaN context number reads as a "#NUM!" cell (NaN numbers inside the
        # engine are covered by the C++ tests).
        ("=SUBTOTAL(4,A1:A2)", NAN_FIRST, NUM),
        ("=AGGREGATE(12,0,A1:A2)", NAN_FIRST, NUM),
        ("=AGGREGATE(13,0,A1:A2)", NAN_FIRST, NUM),
        ("=AGGREGATE(14,0,A1:A2,1)", NAN_FIRST, NUM),
        ("=SUBTOTAL(2,A1:A2)", NAN_FIRST, NUM),
        ("=AGGREGATE(2,6,A1:A2)", NAN_FIRST, 1.0),
        # Only Number cells are factors: 1*4 + 2*0 + 3*0.
        ("=SUMPRODUCT(A1:A3,B1:B3)", {**column([1, 2, 3]), **column([4, True, "x"], "B")}, 4.0),
        ("=SUMPRODUCT(--(A1:A3>1),B1:B3)", {**column([1, 2, 3]), **column([4, 5, 6], "B")}, 11.0),
        ("=SUMPRODUCT(A:A,B:B)", {**column([1, 2, 3]), "B1": 10, "B3": "#N/A"}, NA),
        ("=SUMPRODUCT(A:A,B1:B3)", column([1, 2, 3]), VALUE),
        ("=SUMXMY2(A:A,B:B)", {**column([1, 2, 3]), **column([2], "B")}, 1.0),
        ("=MMULT({1,2;3,4},{5;6})", None, [[17.0], [39.0]]),
        # An overflowing product is "#NUM!" in its cell.
        ("=MMULT({1E308},{10})", None, [[NUM]]),
        ("=MDETERM({1,2;3,4})", None, -2.0),
        ("=MDETERM({1,2;2,4})", None, 0.0),
        ("=MINVERSE({2,1;1,1})", None, [[1.0, -1.0], [-1.0, 2.0]]),
        ("=MINVERSE({2,0;0,4})", None, [[0.5, 0.0], [0.0, 0.25]]),
        ("=MINVERSE({1,2;2,4})", None, NUM),
        ("=MMULT(A1:B1,{1;1})", {"A1": 5, "B1": "t"}, VALUE),
        ("=MMULT(A1:B1,{1;1})", {"A1": 5, "B1": "#N/A"}, NA),
        ("=MUNIT(2.9)", None, [[1.0, 0.0], [0.0, 1.0]]),
        ("=MUNIT(2001)", None, VALUE),
        ("=MUNIT(0)", None, VALUE),
        ("=TRANSPOSE(A1:C1)", {"A1": 1, "B1": "#N/A", "C1": "x"}, [[1.0], [NA], ["x"]]),
        ("=SERIESSUM(2,1,1,{1,1,1})", None, 14.0),
        ('=SERIESSUM(2,1,1,{1,"a",1})', None, 10.0),
    ],
)
def test_table_cases(formula, cells, expected):
    assert formulas.evaluate(formula, cells) == expected


def test_mode_tells_zero_from_negative_zero():
    got = formulas.evaluate("=AGGREGATE(13,0,A1:A3)", column([0.0, -0.0, -0.0]))
    assert got == 0 and math.copysign(1, got) == -1


def test_munit_fills_four_million_cells():
    got = formulas.evaluate("=MUNIT(2000)")
    assert len(got) == 2000 and all(len(r) == 2000 for r in got)
    assert got[1999][1999] == 1.0 and got[1999][0] == 0.0


def _data(rng):
    n = rng.randint(1, 40)
    return [float(rng.choice([rng.randint(1, 6), rng.randint(-100, 100), round(rng.uniform(-1e3, 1e3), 3)]))
            for _ in range(n)]


def test_aggregate_statistics_agree_with_python():
    rng = random.Random(41)
    for _ in range(300):
        xs = _data(rng)
        ctx = column(xs)
        ref = f"A1:A{len(xs)}"
        assert formulas.evaluate(f"=AGGREGATE(12,0,{ref})", ctx) == statistics.median(xs)
        counts = collections.Counter(xs)
        modes = statistics.multimode(xs)
        want = modes[0] if counts[modes[0]] >= 2 else NA
        assert formulas.evaluate(f"=AGGREGATE(13,0,{ref})", ctx) == want, xs
        k = rng.randint(1, len(xs))
        assert formulas.evaluate(f"=AGGREGATE(14,0,{ref},{k})", ctx) == sorted(xs)[-k]
        assert formulas.evaluate(f"=AGGREGATE(15,0,{ref},{k})", ctx) == sorted(xs)[k - 1]
        assert formulas.evaluate(f"=SUBTOTAL(7,{ref})", ctx) == (
            pytest.approx(statistics.stdev(xs), rel=1e-9) if len(xs) > 1 else "#DIV/0!")
        assert formulas.evaluate(f"=SUBTOTAL(11,{ref})", ctx) == pytest.approx(statistics.pvariance(xs), rel=1e-9)


def test_percentiles_agree_with_numpy():
    rng = random.Random(42)
    for _ in range(300):
        xs = _data(rng)
        ctx = column(xs)
        ref = f"A1:A{len(xs)}"
        n = len(xs)
        p = rng.random()
        assert formulas.evaluate(f"=AGGREGATE(16,0,{ref},{p!r})", ctx) == pytest.approx(
            np.percentile(xs, p * 100, method="linear"), rel=1e-12, abs=1e-12)
        q = rng.randint(0, 4)
        assert formulas.evaluate(f"=AGGREGATE(17,0,{ref},{q})", ctx) == pytest.approx(
            np.percentile(xs, q * 25, method="linear"), rel=1e-12, abs=1e-12)
        got = formulas.evaluate(f"=AGGREGATE(18,0,{ref},{p!r})", ctx)
        if 1 / (n + 1) < p < n / (n + 1):
            assert got == pytest.approx(np.percentile(xs, p * 100, method="weibull"), rel=1e-12, abs=1e-12)
        else:
            assert got == NUM
        q = rng.randint(1, 3)
        got = formulas.evaluate(f"=AGGREGATE(19,0,{ref},{q})", ctx)
        if 1 / (n + 1) < q / 4 < n / (n + 1):
            assert got == pytest.approx(np.percentile(xs, q * 25, method="weibull"), rel=1e-12, abs=1e-12)
        else:
            assert got == NUM


def test_matrices_agree_with_numpy():
    rng = np.random.default_rng(7)
    for _ in range(200):
        n = int(rng.integers(1, 7))
        a = rng.uniform(-10, 10, (n, n))
        det = formulas.evaluate(f"=MDETERM({area(n, n)})", block(a))
        assert det == pytest.approx(np.linalg.det(a), rel=1e-9, abs=1e-9)
        inv = formulas.evaluate(f"=MINVERSE({area(n, n)})", block(a))
        assert np.allclose(np.array(inv), np.linalg.inv(a), rtol=1e-9, atol=1e-12)
        m = int(rng.integers(1, 6))
        b = rng.uniform(-10, 10, (n, m))
        cells = {**block(a), **block(b, "J")}
        prod = formulas.evaluate(f"=MMULT({area(n, n)},{area(n, m, 'J')})", cells)
        assert np.allclose(np.array(prod), a @ b, rtol=1e-9, atol=1e-12)
        assert formulas.evaluate(f"=TRANSPOSE({area(n, m, 'J')})", cells) == b.T.tolist()
        want = float(np.sum(a[:, :1] * a[:, -1:]))
        got = formulas.evaluate(f"=SUMPRODUCT(A1:A{n},{chr(ord('A') + n - 1)}1:{chr(ord('A') + n - 1)}{n})", cells)
        assert got == pytest.approx(want, rel=1e-9, abs=1e-9)


@pytest.mark.parametrize("k", [1, 64, 65, 150, 300])
def test_kth_values_of_long_lists(k):
    rng = random.Random(k)
    xs = [float(rng.randint(-50, 50)) for _ in range(300)]
    ctx = column(xs)
    assert formulas.evaluate(f"=AGGREGATE(14,0,A1:A300,{k})", ctx) == sorted(xs)[-k]
    assert formulas.evaluate(f"=AGGREGATE(15,0,A1:A300,{k})", ctx) == sorted(xs)[k - 1]
    assert formulas.evaluate("=AGGREGATE(12,0,A1:A300)", ctx) == statistics.median(xs)
