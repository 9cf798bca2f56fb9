"""Coupon schedules, bonds, discounted securities, Treasury bills, odd-period
bonds and accrued interest through evaluate (1900 serials).

Expected values come from LibreOffice (tests/data/lo/coupons.json,
bonds.json, securities.json, accrint.json), from Gnumeric for ODDFPRICE and ODDFYIELD,
which LibreOffice does not compute (tests/data/gnumeric/oddfirst.json), from
identities between the functions, and from hand-checked values.
"""

import json
import math
import random
from datetime import date
from pathlib import Path

import pytest

from movir import formulas

NUM, DIV0 = "#NUM!", "#DIV/0!"
DATA = Path(__file__).parent / "data"


def s(y, m, d):
    return date(y, m, d).toordinal() - 693594


def load(*parts):
    return json.loads(DATA.joinpath(*parts).read_text())


def close(got, want, rel):
    if isinstance(want, float) and isinstance(got, float):
        return math.isclose(got, want, rel_tol=rel, abs_tol=1e-9)
    return got == want


LO_CASES = [c for n in ("coupons", "bonds", "securities", "accrint") for c in load("lo", f"{n}.json")]


@pytest.mark.parametrize("case", LO_CASES, ids=[c["formula"] for c in LO_CASES])
def test_agrees_with_libreoffice(case):
    inner = "=" + case["formula"][len("=N(") : -1]  # wrapped so LibreOffice saved a number
    got = formulas.evaluate(inner)
    rel = 1e-7 if "YIELD" in inner else 1e-9
    assert close(got, case["result"], rel), (got, case["result"])


# Where Gnumeric's odd-first-period price differs from ours, listed with both
# values rather than hidden (see the file's header).
GNUMERIC_CASES = load("gnumeric", "oddfirst.json")
GNUMERIC_DEPARTURES = {
    line.split("\t")[0]
    for line in DATA.joinpath("gnumeric", "oddfirst_departures.tsv").read_text().splitlines()
    if line and not line.startswith("#")
}
# February's end is no annual coupon date of an August-end maturity: refused
# here, priced by Gnumeric.
OFF_CYCLE = ("=ODDFPRICE(44228,48091,44104,44620,", "=ODDFYIELD(44228,48091,44104,44620,")


@pytest.mark.parametrize("case", GNUMERIC_CASES, ids=[c["formula"] for c in GNUMERIC_CASES])
def test_odd_first_period_against_gnumeric(case):
    f = case["formula"]
    got, want = formulas.evaluate(f), case["result"]
    if f.startswith(OFF_CYCLE) and ",100,1," in f:
        assert got == NUM
    elif f in GNUMERIC_DEPARTURES:
        assert abs(got - want) < (6e-4 if "YIELD" in f else 0.5), (got, want)
    else:
        assert close(got, want, 1e-7 if "YIELD" in f else 1e-9), (got, want)


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=COUPDAYBS(40568,40862,2,1)", 71.0),
        ("=COUPDAYS(40568,40862,2,1)", 181.0),
        ("=COUPDAYSNC(40568,40862,2,1)", 110.0),
        ("=COUPNCD(40568,40862,2,1)", 40678.0),
        ("=COUPNUM(40568,40862,2,1)", 2.0),
        ("=COUPPCD(40568,40862,2,1)", 40497.0),
        # A maturity on a month's end: the clamped day carries back.
        ("=COUPPCD(40558,41274,2)", 40542.0),
        ("=COUPNCD(40558,41274,2)", 40724.0),
        ("=COUPNUM(40558,41274,2)", 4.0),
        ("=COUPDAYS(40558,41274,2,0)", 180.0),
        ("=COUPDAYS(40558,41274,2,1)", 182.0),
        ("=COUPDAYS(40558,41274,2,2)", 182.0),  # the actual length for bases 2 and 3
        ("=COUPNUM(40558,41274,3,1/0)", NUM),  # frequency before basis
        ("=COUPNUM(40558,41274,2.7)", 4.0),
        ("=COUPNUM(41274,41274,2)", NUM),
        ("=COUPNUM(41274.9,41274.1,2)", NUM),
        ("=COUPPCD(40497,40862,2)", 40497.0),  # settlement on a coupon date
        ("=PRICE(39493,43054,0.0575,0.065,100,2,0)", 94.63436162132213),
        ("=PRICE(39493,43054,0.0575,-0.01,100,2,0)", NUM),
        ("=PRICE(39493,43054,0.0575,0.065,100,3,0)", NUM),
        ("=YIELD(39493,42689,0.0575,95.04287,100,2,0)", 0.065),
        ("=YIELD(39493,42689,0.0575,0,100,2,0)", NUM),
        ("=DURATION(43282,54058,0.08,0.09,2,1)", 10.9191452),
        ("=MDURATION(39448,42370,0.08,0.09,2,1)", 5.7356698),
        ("=DISC(43282,54058,97.975,100,1)", 0.000686384),
        (f"=DISC({s(2023, 3, 30)},{s(2023, 3, 31)},97,100,0)", DIV0),  # 30th to 31st: no 30/360 days
        ("=INTRATE(39493,39583,1000000,1014420,2)", 0.05768),
        ("=RECEIVED(39493,39583,1000000,0.0575,2)", 1014584.654),
        ("=TBILLPRICE(39538,39600,0.09)", 98.45),
        ("=TBILLEQ(39538,39600,0.0914)", 0.0941514),
        ("=TBILLEQ(39448,39783,0.05)", 0.0525399),
        ("=TBILLPRICE(39538,39899,0.09)", NUM),
        ("=TBILLYIELD(39538,39899,98)", NUM),
        ("=TBILLEQ(45292,45658,0.05)", "ok"),  # 366 days from a leap year's settlement
        ("=TBILLEQ(44927,45293,0.05)", NUM),
        ("=ODDFPRICE(39763,44256,39736,39873,0.0785,0.0625,100,2,1)", 113.5977174),
        ("=ODDFYIELD(39763,44256,39736,39873,0.0575,84.5,100,2,0)", 0.0772455),
        ("=ODDLPRICE(39485,39614,39370,0.0375,0.0405,100,2,0)", 99.8782860),
        ("=ODDLYIELD(39558,39614,39440,0.0375,99.875,100,2,0)", 0.0451922),
        ("=ODDFPRICE(39763,44256,39736,39887,0.0785,0.0625,100,2,1)", NUM),  # off the cycle
        ("=ODDFPRICE(39873,44256,39736,39873,0.0785,0.0625,100,2,1)", NUM),  # settlement on the first coupon
        ("=ODDFPRICE(39763,44256,39763,39873,0.0785,0.0625,100,2,1)", NUM),  # issue on the settlement
        ("=ODDFPRICE(39763,44439,39736,39872,0.0785,0.0625,100,2,1)", "ok"),  # month ends on one cycle
        ("=ACCRINT(39508,39691,39569,0.1,1000,2,0)", 16.6666667),
        ("=ACCRINT(39512,39691,39569,0.1,1000,2,0,FALSE)", 15.5555556),
        ("=ACCRINT(39543,39691,39569,0.1,1000,2,0,TRUE)", 7.2222222),
        ("=ACCRINT(39508,39691,39569,0.1,1000,3,0)", NUM),
        ("=ACCRINT(39691,39691,39569,0.1,1000,2,0)", NUM),
        ("=ACCRINTM(39539,39614,0.1,1000,3)", 20.5479452),
        ("=ACCRINTM(39539,39614,0,1000,3)", NUM),
        ("=PRICEMAT(39493,39551,39397,0.061,0.061,0)", 99.9844988),
        ("=PRICEMAT(39493,39397,39397,0.061,0.061,0)", NUM),
        ("=YIELDMAT(39522,39755,39394,0.0625,100.0123,0)", 0.0609543),
        ("=YIELDMAT(39522,39755,39394,0.0625,0,0)", NUM),
        (f"=YIELDMAT({s(2023, 5, 30)},{s(2023, 5, 31)},44000,0.0625,99,0)", NUM),  # 30th to 31st: DSM = 0
        # Walks that could not end give "#NUM!" at once.
        ("=ACCRINT(44000,45000,1E9,0.1,1000,2)", NUM),
        ("=COUPNUM(-1E15,45000,2)", NUM),
        ("=ODDLPRICE(44000,1E9,43900,0.05,0.05,100,2)", NUM),
    ],
)
def test_hand_checked(formula, expected):
    got = formulas.evaluate(formula)
    if expected == "ok":
        assert isinstance(got, float) and math.isfinite(got)
    elif isinstance(expected, float):
        assert isinstance(got, float) and math.isclose(got, expected, rel_tol=1e-6), got  # 7 digits given
    else:
        assert got == expected


def random_bond(rng):
    settle = s(2000, 1, 1) + rng.randrange(9000)
    mature = settle + rng.randrange(30, 11000)
    return settle, mature, rng.choice([1, 2, 4]), rng.randrange(5)


def test_bond_identities_on_random_inputs():
    rng = random.Random(17)
    for _ in range(150):
        S, M, f, b = random_bond(rng)
        rate, y = rng.uniform(0, 0.12), rng.uniform(0.001, 0.15)
        price = formulas.evaluate(f"=PRICE({S},{M},{rate},{y},100,{f},{b})")
        back = formulas.evaluate(f"=YIELD({S},{M},{rate},{price!r},100,{f},{b})")
        assert math.isclose(back, y, rel_tol=1e-7, abs_tol=1e-9), (S, M, f, b)
        if b in (1, 2, 3):
            bs, ds, nc = (formulas.evaluate(f"={n}({S},{M},{f},{b})") for n in ("COUPDAYBS", "COUPDAYS", "COUPDAYSNC"))
            assert bs + nc == ds


def test_odd_first_yield_inverts_the_price():
    rng = random.Random(23)
    for case in GNUMERIC_CASES:
        if not case["formula"].startswith("=ODDFPRICE("):
            continue
        args = case["formula"][len("=ODDFPRICE(") : -1].split(",")
        y = rng.uniform(0.01, 0.12)
        args[5] = repr(y)
        price = formulas.evaluate("=ODDFPRICE(" + ",".join(args) + ")")
        if price == NUM:
            continue
        args[5] = repr(price)
        assert math.isclose(formulas.evaluate("=ODDFYIELD(" + ",".join(args) + ")"), y, abs_tol=1e-7)


@pytest.mark.parametrize("first_coupon", [s(2021, 3, 1), s(2020, 12, 31), s(2021, 2, 28)])
def test_settlement_across_a_quasi_coupon_date_does_not_jump(first_coupon):
    # A long first period: the settlement moves one day at a time across the
    # quasi-coupon dates before the first coupon; the price moves smoothly.
    fc = date.fromordinal(first_coupon + 693594)
    maturity = s(fc.year + 10, fc.month, fc.day)
    issue = first_coupon - 700
    prices = []
    for settle in range(issue + 1, first_coupon):
        p = formulas.evaluate(f"=ODDFPRICE({settle},{maturity},{issue},{first_coupon},0.06,0.05,100,2,0)")
        assert isinstance(p, float)
        prices.append(p)
    coupon = 3.0
    assert max(abs(a - b) for a, b in zip(prices, prices[1:])) < 0.05 * coupon
