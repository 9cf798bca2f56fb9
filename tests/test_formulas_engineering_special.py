"""Bit operations, DELTA and GESTEP, the error and Bessel functions and
CONVERT through evaluate: hand-checked facts, Python's math.erf and erfc,
Bessel values derived once with mpmath (tests/data/bessel_mpmath.json) and
LibreOffice's CONVERT (tests/data/lo/convert.json)."""

import json
import math
import re
from pathlib import Path

import pytest

from movir import formulas

VALUE, NA, NUM = "#VALUE!", "#N/A", "#NUM!"
DATA = Path(__file__).parent / "data"


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("BITAND(13,25)", 9.0), ("BITOR(13,25)", 29.0), ("BITXOR(13,25)", 20.0),
        ("BITAND(2^48-1,1)", 1.0), ("BITAND(2^48,1)", NUM), ("BITAND(1.5,1)", NUM), ("BITAND(-1,1)", NUM),
        ("BITAND(TRUE,3)", 1.0), ('BITAND("12",4)', 4.0), ('BITAND("abc",1)', VALUE),
        # The first argument is read and checked before the second is looked at.
        ("BITAND(-1,#N/A)", NUM), ("BITAND(#N/A,-1)", NA),
        ("BITLSHIFT(1,47)", 140737488355328.0), ("BITLSHIFT(1,48)", NUM), ("BITLSHIFT(1,64)", NUM),
        ("BITLSHIFT(0,100)", 0.0), ("BITLSHIFT(8,-2)", 2.0), ("BITLSHIFT(8,-64)", 0.0), ("BITLSHIFT(1,1.5)", NUM),
        ("BITRSHIFT(8,2)", 2.0), ("BITRSHIFT(8,100)", 0.0), ("BITRSHIFT(8,-2)", 32.0), ("BITRSHIFT(2^47,-1)", NUM),
        ("BITRSHIFT(8,4294967296)", 0.0), ("BITRSHIFT(8,-4294967296)", NUM),
        ("BITLSHIFT(8,4294967296)", NUM), ("BITLSHIFT(8,-4294967297)", 0.0),
        # The amount saturates to 64 bits and is compared with 64 before its magnitude is taken.
        ("BITLSHIFT(8,-1E19)", 0.0),
        ("DELTA(5)", 0.0), ("DELTA(0)", 1.0), ('DELTA("5",5)', 1.0), ("DELTA(TRUE,1)", VALUE),
        ("DELTA(0.1+0.2,0.3)", 0.0), ('DELTA("abc",#N/A)', NA), ("DELTA(#N/A,TRUE)", NA), ("DELTA(TRUE,#N/A)", VALUE),
        ("GESTEP(5,5)", 1.0), ("GESTEP(-1)", 0.0), ("GESTEP(0)", 1.0), ("GESTEP(4.9,5)", 0.0),
        ("ERF(0)", 0.0), ("ERF(1)", 0.8427007929497148), ("ERF(-1)", NUM), ("ERF(1,-1)", NUM), ("ERF(TRUE)", VALUE),
        ("ERFC(0)", 1.0), ("ERFC(30)", 0.0), ("ERFC.PRECISE(30)", 0.0),
        ("BESSELJ(0,0)", 57568490574.0 / 57568490411.0), ("BESSELJ(0,2)", 0.0),
        ("BESSELJ(1,-0.5)", NUM), ("BESSELJ(1,1000001)", NUM), ("BESSELY(0,1)", NUM), ("BESSELY(-1,0)", NUM),
        ("BESSELK(0,1)", NUM), ("BESSELK(1,100001)", NUM), ("BESSELY(1,100001)", NUM),
        ("BESSELI(0,0)", 1.0), ("BESSELI(0,1)", 0.0), ("BESSELI(0,2)", 0.0), ('BESSELJ("x",1)', VALUE),
        ('CONVERT(1,"mi","km")', 1.609344), ('CONVERT(1,"ft","m")', 0.3048), ('CONVERT(1,"m","mm")', 1000.0),
        ('CONVERT("2","m","cm")', 200.0), ('CONVERT(100,"C","F")', 212.0), ('CONVERT(0,"C","K")', 273.15),
        ('CONVERT(212,"F","C")', 100.0), ('CONVERT(1,"kibyte","bit")', 8192.0), ('CONVERT(1,"Mibit","bit")', 1048576.0),
        ('CONVERT(1,"dam","m")', 10.0), ('CONVERT(1,"um","m")', 1e-06), ('CONVERT(1,"μm","m")', 1e-06),
        ('CONVERT(1,"µm","m")', NA), ('CONVERT(1,"c","J")', 4.184), ('CONVERT(1,"cal","J")', 4.1868),
        ('CONVERT(1,"kg","g")', 1000.0), ('CONVERT(1,"Kg","g")', NA), ('CONVERT(1,"KM","m")', NA),
        ('CONVERT(1,"m","g")', NA), ('CONVERT(1,"km2","m2")', NA), ('CONVERT(1,"kC","K")', NA),
        ('CONVERT(1,"k","m")', NA), ('CONVERT(1,"","m")', NA), ('CONVERT(1,5,"m")', NA),
        ('CONVERT(1," m ","m")', 1.0), ('CONVERT(TRUE,"m","m")', VALUE), ('CONVERT(1E308,"km","mm")', NUM),
    ],
)
def test_hand_checked_results(formula, expected):
    assert formulas.evaluate("=" + formula) == expected


@pytest.mark.parametrize(
    "formula, reference",
    [
        ("ERF.PRECISE(-1)", -math.erf(1)), ("ERFC(-1)", math.erfc(-1)), ("CONVERT(0,\"K\",\"F\")", -459.67),
        ("BESSELI(-10,0)", 2815.716628466254), ("BESSELY(14,0)", 0.1271925686),
    ],
)
def test_results_within_rounding(formula, reference):
    # BESSELI's polynomial is good to about eight digits.
    assert formulas.evaluate("=" + formula) == pytest.approx(reference, rel=1e-7)


def test_symmetries_and_truncated_orders():
    ev = formulas.evaluate
    assert ev("=ERF(0,1)") == ev("=ERF(1)")
    assert ev("=BESSELJ(-2,1)") == -ev("=BESSELJ(2,1)") and ev("=BESSELJ(-2,2)") == ev("=BESSELJ(2,2)")
    assert ev("=BESSELI(-10,1)") == -ev("=BESSELI(10,1)")
    assert ev("=BESSELJ(1,2.9)") == ev("=BESSELJ(1,2)")
    assert ev("=BESSELJ(TRUE,0)") == ev("=BESSELJ(1,0)")
    assert isinstance(ev("=BESSELJ(1,1000000)"), float)
    for x in (0.5, -3.0, 7.25):
        assert ev(f"=ERFC({x})") == ev(f"=erfc.precise({x})")


def test_erf_matches_python_on_a_grid():
    for i in range(-600, 601, 3):
        x = i / 100
        assert formulas.evaluate(f"=ERF.PRECISE({x!r})") == pytest.approx(math.erf(x), rel=0, abs=1e-15)
        assert formulas.evaluate(f"=ERFC.PRECISE({x!r})") == pytest.approx(math.erfc(x), rel=0, abs=1e-15)


def test_bessel_matches_mpmath():
    data = json.loads((DATA / "bessel_mpmath.json").read_text())
    for kind, order, x, value in data["rows"]:
        got = formulas.evaluate(f"=BESSEL{kind}({x!r},{order})")
        # The fixed approximations give about seven significant digits.
        assert got == pytest.approx(value, rel=1e-6), (kind, order, x)


def test_bessel_y_series_and_asymptotic_meet_at_fourteen():
    below = formulas.evaluate("=BESSELY(14,0)")
    above = formulas.evaluate("=BESSELY(14.0000000001,0)")
    assert above == pytest.approx(below, rel=1e-9)
    assert formulas.evaluate("=BESSELY(14,1)") == pytest.approx(formulas.evaluate("=BESSELY(14.0000000001,1)"),
                                                                rel=1e-9)


# Units whose factor LibreOffice gives otherwise than the table, and units it
# does not know at all: each keeps the table's factor (to its base unit).
TABLE_FACTORS = {
    "ell": 1.143, "ly": 9460730472580800.0, "parsec": 3.085677581491367e16, "ftm": 1.8288,
    "sg": 14593.90293720636, "lbm": 453.59237, "u": 1.6605390666e-24, "ozm": 28.349523125, "grain": 0.06479891,
    "shweight": 45359.237, "hweight": 50802.34544, "stone": 6350.29318, "st": 6350.29318, "ton": 907184.74,
    "brton": 1016046.9088, "t": 1000000.0, "Tsp": 14.78676478125, "bbl": 158987.294928, "bu": 35239.07016688,
    "uk_bu": 36368.72, "acre": 4046.8564224, "atm": 101325.0, "mmHg": 133.3223684210513,
    "psi": 6894.757293168361, "Torr": 133.32236842105263, "bar": 100000.0, "at": 98066.5, "c": 4.184,
    "cal": 4.1868, "eV": 1.602176634e-19, "ev": 1.602176634e-19, "HPh": 2684519.5377, "hh": 2684519.5377,
    "Picapt": 0.00035277777777777776, "flb": 1.3558179483314003, "BTU": 1055.05585262, "btu": 1055.05585262,
    "HP": 745.6998715822702, "PS": 735.49875, "lbf": 4.4482216152605, "kgf": 9.80665,
}
CALL = re.compile(r'=CONVERT\(([^,]+),"([^"]*)","([^"]*)"\)')
BASES = {"m": 1, "g": 1, "l": 1000, "m2": 1, "Pa": 1, "J": 1, "W": 1, "N": 1}


def test_convert_matches_libreoffice():
    cases = json.loads((DATA / "lo" / "convert.json").read_text())
    compared = 0
    for case in cases:
        number, a, b = CALL.fullmatch(case["formula"]).groups()
        number = float(number)
        got = formulas.evaluate(case["formula"])
        if a in TABLE_FACTORS or b in TABLE_FACTORS:
            if b in BASES:
                assert got == pytest.approx(number * TABLE_FACTORS[a] / BASES[b], rel=1e-15), case
            continue
        if "ms" in (a, b):  # the table has "sec" but no "s"
            assert got == NA
            continue
        assert got == pytest.approx(case["result"], rel=1e-12), case
        compared += 1
    assert compared > 100


def test_horsepower_hour_and_pica_point_follow_their_other_names():
    results = {c["formula"]: c["result"] for c in json.loads((DATA / "lo" / "convert.json").read_text())}
    # LibreOffice reads "hh" as the horsepower-hour; it does not know "Picapt".
    assert results['=CONVERT(1,"hh","J")'] == results['=CONVERT(1,"HPh","J")']
    assert formulas.evaluate('=CONVERT(1,"hh","J")') == formulas.evaluate('=CONVERT(1,"HPh","J")')
    assert formulas.evaluate('=CONVERT(1,"Picapt","m")') == formulas.evaluate('=CONVERT(1,"Pica","m")')
    assert formulas.evaluate('=CONVERT(1,"Pica","m")') == pytest.approx(results['=CONVERT(1,"Pica","m")'],
                                                                        rel=1e-12)
    assert formulas.evaluate('=CONVERT(1,"Pica","m")') == pytest.approx(0.0254 / 72, rel=1e-15)
