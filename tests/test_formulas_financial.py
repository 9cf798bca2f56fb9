"""Financial functions through evaluate: annuities, cash flows, depreciation,
rate conversions and fractional prices.

Expected values come from LibreOffice (tests/data/lo/financial.json), from
identities between the functions on random inputs, and, where LibreOffice
departs from spreadsheet applications (it answers "#VALUE!" or "#N/A" where
they answer "#NUM!" or "#DIV/0!"), from hand-checked values.
"""

import json
import math
import random
from pathlib import Path

import pytest

from movir import formulas

NUM, VALUE, DIV0 = "#NUM!", "#VALUE!", "#DIV/0!"
SOLVERS = ("=RATE(", "=IRR(", "=XIRR(")

LO_CASES = json.loads((Path(__file__).parent / "data" / "lo" / "financial.json").read_text())


def close(got, want, rel):
    if isinstance(want, float) and isinstance(got, float):
        return math.isclose(got, want, rel_tol=rel, abs_tol=1e-9)
    return got == want


@pytest.mark.parametrize("case", LO_CASES, ids=[f"{c['formula']}|{c.get('cells', '')}" for c in LO_CASES])
def test_agrees_with_libreoffice(case):
    got = formulas.evaluate(case["formula"], case.get("cells"))
    rel = 1e-7 if case["formula"].startswith(SOLVERS) else 1e-9
    assert close(got, case["result"], rel), (got, case["result"])


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=PMT(0.08/12,10,10000)", -1037.0320893591636),
        ("=PMT(0.1,0,1000)", DIV0),
        ("=PV(-1,5,100)", NUM),
        ("=FV(-1,0,100)", NUM),
        ("=NPER(0,0,100)", DIV0),
        ("=NPER(0.1,0,100,-100)", 0.0),
        ("=NPER(-1,-100,1000)", NUM),
        ("=RATE(10,100,1000)", NUM),
        ("=RATE(0,-100,1000)", NUM),
        # Payments at the beginning make -1 a root of every annuity: no answer.
        ("=RATE(10,-100,1000,0,1)", NUM),
        ("=ISPMT(0.1,1,0,1000)", DIV0),
        ("=IPMT(0.1/12,0.5,36,8000)", NUM),
        ("=IPMT(0.1/12,36.5,36,8000)", NUM),
        # type is truncated and checked as soon as it is read.
        ("=PMT(0.1,10,1000,0,1.9)", "=PMT(0.1,10,1000,0,1)"),
        ("=PMT(0.1,10,1000,0,-0.5)", "=PMT(0.1,10,1000,0,0)"),
        ("=CUMIPMT(0.09/12,360,125000,13,24,2)", NUM),
        ("=RATE(10,-100,1000,0,2,1/0)", NUM),
        ("=IPMT(0.1,1,10,1000,0,2)", NUM),
        ("=CUMIPMT(0.01,36,1000,3.9,10.2,0.9)", "=CUMIPMT(0.01,36,1000,3,10,0)"),
        ("=CUMIPMT(0,360,125000,1,1,0)", NUM),
        ("=CUMIPMT(0.01,360,-5,1,1,0)", NUM),
        ("=CUMIPMT(0.01,36,1000,30,40,0)", NUM),
        ("=CUMPRINC(0.01,36,1000,0,10,0)", NUM),
        # An empty optional argument reads 0, not its default.
        ("=PV(0.1,10,100,,1)", "=PV(0.1,10,100,0,1)"),
        ("=RATE(48,-200,8000,0,0,)", "=RATE(48,-200,8000,0,0,0)"),
        ('=PMT("10%",10,1000)', "=PMT(0.1,10,1000)"),
        ('=PMT("abc",10,1000)', VALUE),
        ("=PMT(TRUE,10,1000)", "=PMT(1,10,1000)"),
        ("=PMT(0.1,10,1000,#N/A)", "#N/A"),
        # Cash flows: texts given directly count, errors end the call.
        ('=NPV(0.1,"5",3)', "=NPV(0.1,5,3)"),
        ('=NPV(0.1,"x",3)', VALUE),
        ("=NPV(0.1,TRUE,)", "=NPV(0.1,1,0)"),
        ("=NPV(-1,5)", NUM),
        ("=IRR({100,200})", NUM),
        ("=IRR({0,0})", NUM),
        ("=MIRR({5},0.1,0.1)", DIV0),
        ("=MIRR({5,6},0.1,0.1)", DIV0),
        ("=MIRR({-5,6},0.1,-1)", DIV0),
        ("=XNPV(0.09,{-10000,2750},{39448})", NUM),
        ("=XNPV(-1,{-10000,2750},{39448,39500})", NUM),
        ("=XIRR({-10000,2750,4250,3250,2750},{39448,39508,39751,39859})", NUM),
        ("=XIRR({10000,2750},{39448,39508})", NUM),
        ("=SLN(1,0,0)", DIV0),
        ("=SYD(30000,7500,10,11)", NUM),
        ("=DB(1000000,100000,6,8,7)", 0.0),
        ("=DB(1000000,100000,6,1,13)", NUM),
        ("=DB(1000000,100000,6,1,0.5)", NUM),
        ("=DDB(2400,300,10,11)", NUM),
        ("=DDB(2400,300,10,1,0)", NUM),
        ("=VDB(0,0,0,0,0)", DIV0),
        ("=VDB(2400,300,10,5,4)", NUM),
        ("=VDB(2400,300,10,0,11)", NUM),
        # Cost below salvage: a negative amount from start 0, nothing later.
        ("=VDB(100,300,10,0,1)", -200.0),
        ("=VDB(100,300,10,0,0.25)", -50.0),
        ("=VDB(100,300,10,1,2)", 0.0),
        ("=AMORLINC(2400,39679,39813,300,1,0.15,2)", NUM),
        ("=AMORLINC(2400,39679,39813,300,1,0.15,5)", NUM),
        ("=AMORLINC(2400,39813,39679,300,1,0.15,1)", NUM),
        ("=AMORLINC(2400,39679,39813,300,0,0.15,1)", 360 * 134 / 366),
        ("=AMORLINC(2400,39679,39813,300,6,0.15,1)", 2100 - 360 * (5 + 134 / 366)),
        ("=AMORLINC(2400,39679,39813,300,7,0.15,1)", 0.0),
        ("=EFFECT(0.05,0.9)", NUM),
        ("=EFFECT(0.05,TRUE)", VALUE),
        ("=EFFECT(-0.05,4)", NUM),
        ('=EFFECT(0.05,"4")', "=EFFECT(0.05,4)"),
        ("=NOMINAL(0,4)", NUM),
        ("=PDURATION(0,1,2)", NUM),
        ("=PDURATION(-0.5,100,10)", math.log(0.1) / math.log(0.5)),
        ("=RRI(10,-1,2)", NUM),
        ("=FVSCHEDULE(1,TRUE)", 2.0),
        ("=FVSCHEDULE(TRUE,0.1)", VALUE),
        ("=FVSCHEDULE(1,{0.1,TRUE})", VALUE),
        ('=FVSCHEDULE(1,{0.1,"0.1"})', 1.1 * 1.1),
        ("=DOLLARDE(1.5,0.5)", DIV0),
        ("=DOLLARDE(1.5,-1)", NUM),
        ("=DOLLARDE(1.5,TRUE)", VALUE),
        # Fractional prices: the numerator takes as many decimals as the
        # denominator has digits, and the sign covers the whole price.
        ("=DOLLARDE(1.1,8)", 1.125),
        ("=DOLLARDE(-1.02,16)", -1.125),
        ("=DOLLARFR(-1.125,16)", -1.02),
        ("=DOLLARDE(1.12,99)", 1 + 12 / 99),
        # Bounded work on huge counts.
        ("=CUMIPMT(0.01,1E15,1000,1,1E15,0)", NUM),
        ("=CUMPRINC(0.01,1E7,1000,1,1000001,0)", NUM),
        ("=DB(1000000,100000,1E9,5E8)", 0.0),
        ("=DB(1000000,100000,1E300,1E300)", 0.0),
        ("=DB(1000000,100000,1E300,1)", 0.0),
        ("=VDB(2400,300,1E12,0,1E10)", NUM),
        ("=AMORLINC(1E-30,0,30,1E-30,1,1E-300,0)", NUM),
        ("=AMORLINC(2400,0,30,300,1E300,0.15,0)", 0.0),
    ],
)
def test_hand_checked(formula, expected):
    got = formulas.evaluate(formula)
    if isinstance(expected, str) and expected.startswith("="):
        expected = formulas.evaluate(expected)
        assert isinstance(expected, float)
    assert close(got, expected, 1e-12), (got, expected)


@pytest.mark.parametrize("p, amount", [(1, 186083.33), (2, 259639.42), (3, 176814.44), (4, 120410.64),
                                       (5, 81999.64), (6, 55841.76), (7, 15845.10), (8, 0.0)])
def test_db_schedule(p, amount):
    assert round(formulas.evaluate(f"=DB(1000000,100000,6,{p},7)"), 2) == amount


def test_db_schedule_ends_where_the_total_stops_moving():
    # A long life: the amounts shrink until they no longer move the total;
    # every later period then repeats that amount.
    late = [formulas.evaluate(f"=DB(1E300,1,1E6,{p})") for p in (40000, 40001, 900000)]
    assert late[0] == late[1] == late[2] > 0
    step = [formulas.evaluate(f"=DB(1000,1,50,{p})") for p in range(1, 51)]
    assert all(a >= b >= 0 for a, b in zip(step[1:], step[2:]))
    assert math.isclose(sum(step), 999.0, rel_tol=2e-3)


def test_annuity_identities_on_random_inputs():
    rng = random.Random(11)
    for _ in range(200):
        r = rng.choice([0.0, rng.uniform(-0.05, 0.2)])
        n = rng.randint(1, 400)
        pv = rng.uniform(100, 1e6)
        fv = rng.choice([0.0, rng.uniform(-1e5, 1e5)])
        t = rng.randint(0, 1)
        pmt = formulas.evaluate(f"=PMT({r},{n},{pv},{fv},{t})")
        back = formulas.evaluate(f"=PV({r},{n},{pmt},{fv},{t})")
        assert math.isclose(back, pv, rel_tol=1e-9, abs_tol=1e-6 * pv)
        per = rng.randint(1, n)
        ip = formulas.evaluate(f"=IPMT({r},{per},{n},{pv},{fv},{t})")
        pp = formulas.evaluate(f"=PPMT({r},{per},{n},{pv},{fv},{t})")
        assert math.isclose(ip + pp, pmt, rel_tol=1e-9, abs_tol=1e-6 * abs(pmt))
        if r > 0:
            first = rng.randint(1, n)
            last = rng.randint(first, n)
            ci = formulas.evaluate(f"=CUMIPMT({r},{n},{pv},{first},{last},{t})")
            cp = formulas.evaluate(f"=CUMPRINC({r},{n},{pv},{first},{last},{t})")
            level = formulas.evaluate(f"=PMT({r},{n},{pv},0,{t})")
            assert math.isclose(ci + cp, level * (last - first + 1), rel_tol=1e-9)
            if r * n < 15:  # beyond, growth of 1e6 and more leaves Newton's starts far off
                rate = formulas.evaluate(f"=RATE({n},{level},{pv},0,{t})")
                assert math.isclose(rate, r, rel_tol=1e-6)


def test_rates_of_return_zero_the_present_values():
    rng = random.Random(5)
    solved = 0
    for _ in range(100):
        flows = [-rng.uniform(1000, 5000)] + [rng.uniform(-200, 1500) for _ in range(rng.randint(2, 15))]
        arr = "{" + ",".join(f"{c!r}" for c in flows) + "}"
        scale = max(abs(c) for c in flows)
        rate = formulas.evaluate(f"=IRR({arr})")
        if rate != NUM:
            assert abs(formulas.evaluate(f"=NPV({rate!r},{arr})")) < 1e-6 * scale
        days = sorted(rng.sample(range(40000, 44000), len(flows)))
        dates = "{" + ",".join(str(d) for d in days) + "}"
        xrate = formulas.evaluate(f"=XIRR({arr},{dates})")
        if xrate != NUM:
            assert abs(formulas.evaluate(f"=XNPV({xrate!r},{arr},{dates})")) < 1e-6 * scale
        solved += rate != NUM and xrate != NUM
    assert solved > 80


def test_cash_flows_from_ranges():
    cells = {"A1": -1000, "A2": "300", "A3": True, "A4": 400, "A5": None, "A6": 500, "B1": "#N/A"}
    # Inside a range only numbers count.
    assert formulas.evaluate("=NPV(0.1,A1:A6)", cells) == formulas.evaluate("=NPV(0.1,-1000,400,500)")
    assert formulas.evaluate("=IRR(A1:A6)", cells) == formulas.evaluate("=IRR({-1000,400,500})")
    assert formulas.evaluate("=NPV(0.1,A1:B1)", cells) == "#N/A"
    # A reference to one cell is a value given directly.
    assert formulas.evaluate("=NPV(0.1,A2)", cells) == formulas.evaluate("=NPV(0.1,300)")
