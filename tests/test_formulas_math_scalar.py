"""Rounding, ceilings and floors, elementary and whole-number functions through evaluate.

Expected values are hand-checked facts or Python's own math module; the
LibreOffice-computed table lives in test_formulas_math_lo.py.
"""

import math
import random

import pytest

from movir import formulas

VALUE, DIV0, NUM = "#VALUE!", "#DIV/0!", "#NUM!"


@pytest.mark.parametrize(
    "formula, expected",
    [
        # The decimal value shown is rounded, not 100.49999999999999.
        ("=ROUND(1.005,2)", 1.01),
        ("=ROUND(-2.5,0)", -3.0),
        # The scaled value overflows: the number comes back unchanged.
        ("=ROUND(1E300,10)", 1e300),
        ("=ROUND(5,-400)", 0.0),
        ("=ROUND(-5,-1E12)", 0.0),
        ("=ROUND(1.23456,2147483647)", 1.23456),
        ("=ROUND(1.23456,1E12)", 1.23456),
        ("=MROUND(TRUE,1)", VALUE),
        ("=MROUND(1,TRUE)", VALUE),
        ("=FLOOR.MATH(-2.5,2,1)", -2.0),
        ("=FACT(170)", 7.257415615307994e306),
        ("=FACTDOUBLE(300)", 8.154414069380588e307),
        # Quotients multiplied in without a final rounding.
        ("=COMBIN(30,15)", 155117519.99999997),
        ("=COMBIN(1E10,5E9)", NUM),
        ("=PERMUT(1E300,1E300)", NUM),
        ("=FACTDOUBLE(1E300)", NUM),
        ("=MOD(-3,2)", 1.0),
        ("=MOD(1099511627776,2)", NUM),
        ("=MOD(-1099511627775,2)", 1.0),
        ("=LOG(1000)", 2.9999999999999996),
        ("=LOG10(1000)", 3.0),
        ("=ATAN2(-1,0)", math.pi),
        ("=ATAN2(0,0)", DIV0),
        # Cancellation-free: ln(x + sqrt(x*x + 1)) would be ln(0) here.
        ("=ASINH(-1E8)", math.asinh(-1e8)),
        ("=ASINH(1E200)", math.asinh(1e200)),
        # CEILING goes up the number line for either sign of the number.
        ("=CEILING(-2.5,2)", -2.0),
        ("=CEILING(-2.5,-2)", -4.0),
        ("=CEILING(2.5,2)", 4.0),
        # CEILING.MATH's mode sends negatives away from zero.
        ("=CEILING.MATH(-2.5,2,1)", -4.0),
        ("=CEILING.MATH(-2.5,2)", -2.0),
        ("=CEILING.MATH(-2.5,2,TRUE)", -4.0),
        ("=ISO.CEILING(4.1,-2)", 6.0),
        ("=ISO.CEILING(-4.1)", -4.0),
        # Arguments are read in order; the first error wins.
        ('=ROUND("abc",1/0)', VALUE),
        ("=ROUND(1/0,\"abc\")", DIV0),
        ("=CEILING.MATH(0,1,1/0)", DIV0),
        ('=LOG(0,"t")', NUM),
        ('=LOG("t",0)', VALUE),
        ("=SQRT(A1)", NUM),
        ("=RANDBETWEEN(TRUE,5)", VALUE),
        ("=RANDBETWEEN(1.5,1.4)", NUM),
        ("=RANDBETWEEN(-1E308,1E308)", NUM),
        ("=RANDBETWEEN(5,5)", 5.0),
    ],
)
def test_scalar_cases(formula, expected):
    assert formulas.evaluate(formula, {"A1": float("nan")}) == expected


def test_rand_draws_fractions_and_randbetween_stays_within_bounds():
    draws = [formulas.evaluate("=RAND()") for _ in range(200)]
    assert all(0 <= d < 1 for d in draws)
    assert len(set(draws)) == len(draws)
    picks = {formulas.evaluate("=RANDBETWEEN(-0.5,0.4)") for _ in range(200)}
    assert picks == {-1.0, 0.0}
    dice = {formulas.evaluate("=RANDBETWEEN(1,6)") for _ in range(300)}
    assert dice == {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}


def close(got, want, rel=1e-12):
    return got == pytest.approx(want, rel=rel, abs=0)


def test_combinatorics_agree_with_python():
    rng = random.Random(43)
    for _ in range(300):
        n = rng.randint(0, 400)
        k = rng.randint(0, n)
        comb = math.comb(n, k)
        got = formulas.evaluate(f"=COMBIN({n},{k})")
        assert (got == NUM) if comb > 1.7e308 else close(got, comb), (n, k)
        perm = math.perm(n, k)
        got = formulas.evaluate(f"=PERMUT({n},{k})")
        assert (got == NUM) if perm > 1.7e308 else close(got, perm), (n, k)
        m = rng.randint(0, 170)
        assert close(formulas.evaluate(f"=FACT({m}.{rng.randint(0, 9)})"), math.factorial(m))


def test_gcd_lcm_agree_with_python():
    rng = random.Random(44)
    for _ in range(300):
        xs = [rng.choice([rng.randint(0, 60), rng.randint(0, 10**6), 2 ** rng.randint(0, 40)])
              for _ in range(rng.randint(1, 5))]
        args = ",".join(map(str, xs))
        assert formulas.evaluate(f"=GCD({args})") == float(math.gcd(*xs)), xs
        lcm = math.lcm(*xs)
        # A multiple past 2^53 is no longer exact: refused rather than wrong.
        assert formulas.evaluate(f"=LCM({args})") == (float(lcm) if lcm < 2**53 else NUM), xs


def test_remainders_roundings_and_angles_agree_with_python():
    rng = random.Random(45)
    for _ in range(300):
        x = rng.uniform(-1e6, 1e6)
        d = rng.choice([rng.uniform(-50, 50), float(rng.randint(1, 9)), -float(rng.randint(1, 9))])
        # Python's float % takes the divisor's sign, as MOD does.
        assert close(formulas.evaluate(f"=MOD({x!r},{d!r})"), x % d, rel=1e-9), (x, d)
        assert formulas.evaluate(f"=INT({x!r})") == math.floor(x)
        assert formulas.evaluate(f"=FLOOR.PRECISE({x!r})") == math.floor(x)
        assert formulas.evaluate(f"=CEILING.PRECISE({x!r})") == math.ceil(x)
        assert formulas.evaluate(f"=TRUNC({x!r})") == math.trunc(x)
        y = rng.uniform(-10, 10)
        assert close(formulas.evaluate(f"=ATAN2({x!r},{y!r})"), math.atan2(y, x)), (x, y)
        z = rng.choice([rng.uniform(-1e-3, 1e-3), rng.uniform(-1e300, 1e300), rng.uniform(-50, 50)])
        assert close(formulas.evaluate(f"=ASINH({z!r})"), math.asinh(z)), z


# A1 = 12, A2 = "x", A3 = #DIV/0!, B1 = 6: list functions take only the
# number cells of areas, scalars are converted, single functions refuse areas.
@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=ROUND(A1:A3,0)", VALUE),
        ("=SIN(A1:A2)", VALUE),
        ("=FACT(Nope!A1)", "#REF!"),
        ("=GCD(A1:A3)", DIV0),
        ("=GCD(A1:A2,B1)", 6.0),
        ("=SUMSQ(A1:A2,TRUE)", 145.0),
        ('=SUMSQ("3",A2:B2)', 9.0),
        ("=LCM(A2)", VALUE),
    ],
)
def test_references(formula, expected):
    assert formulas.evaluate(formula, {"A1": 12, "A2": "x", "A3": "#DIV/0!", "B1": 6}) == expected
