"""The engineering functions (complex numbers, base conversion) and ENCODEURL
through evaluate: against LibreOffice's results
(tests/data/lo/engineering.json), hand-checked cases where LibreOffice departs,
and Python's cmath, int/format and urllib on random arguments."""

import cmath
import decimal
import json
import math
import random
import urllib.parse
from pathlib import Path

import pytest

from movir import formulas

VALUE, NA, NUM, DIV0 = "#VALUE!", "#N/A", "#NUM!", "#DIV/0!"

# Where LibreOffice departs (tests/tools/libreoffice_departures.md): the
# documented result of the case's formula, or of formula and cells.
DEPARTS = {
    # Exponents are written with an upper-case "E".
    '=COMPLEX(1E+20,2)': "1E+20+2i",
    '=COMPLEX(1,1E-10)': "1+1E-10i",
    '=IMSUM("1+1E-10i",1)': "2+1E-10i",
    '=IMPOWER(-4,0.5)': "1.22464679914735E-16+2i",
    # Text that is no complex number or digit text, and numbers out of
    # range, are "#NUM!"; Booleans fail the pre-check or read as text.
    '=IMREAL("1+2I")': NUM, '=IMREAL("i+1")': NUM, '=IMREAL("1+2")': NUM, '=IMREAL("ii")': NUM,
    '=IMREAL("--i")': NUM, '=IMREAL("1e400")': NUM, '=IMSUM("i","j","x")': NUM,
    '=IMABS("1.5E308+1.5E308i")': NUM, '=IMABS("1E308+1E308i")': 1.4142135623730951e308,
    '=IMPOWER(0,0)': NUM, '=IMPOWER(2,3E+9)': NUM, '=IMEXP(1000)': NUM, '=IMLN(0)': NUM,
    '=COMPLEX(TRUE,1)': VALUE, '=IMPOWER("i",TRUE)': VALUE, '=IMEXP(TRUE)': VALUE, '=IMSIN(TRUE)': NUM,
    '=IMREAL(A1){"A2": 1}': NUM, '=IMREAL(A1){"A1": true}': NUM, '=IMEXP(A1){"A1": true}': VALUE,
    '=BIN2DEC("00000000001")': NUM, '=BIN2DEC("1 01")': NUM, '=BIN2DEC("-1")': NUM, '=BIN2DEC(10.5)': NUM,
    '=BIN2DEC(TRUE)': VALUE, '=BIN2DEC(A1){"A2": 1}': NUM, '=DEC2BIN(TRUE)': VALUE,
    '=DEC2BIN(512)': NUM, '=DEC2BIN(-513)': NUM, '=HEX2BIN("200")': NUM, '=OCT2BIN("1000")': NUM,
    '=DEC2BIN(5,2)': NUM, '=DEC2BIN(5,0)': NUM, '=DEC2BIN(5,11)': NUM, '=HEX2OCT("1F",1)': NUM,
    # White space: trimmed around digit text and around the suffix.
    '=BIN2DEC(" 101 ")': 5.0,
    '=COMPLEX(1,2," j ")': "1+2j",
    # Places are not read for a negative result.
    '=DEC2BIN(-1,"x")': "1111111111",
    # Zero arguments and divisors.
    '=IMARGUMENT(0)': DIV0, '=IMDIV(1,0)': DIV0, '=IMDIV("1+i","0j")': DIV0,
    # The angle is a full-precision Number.
    '=IMARGUMENT("i")': 1.5707963267948966, '=IMARGUMENT(-1)': 3.141592653589793,
    # Letters that differ are "#VALUE!".
    '=IMSUM("i","j")': VALUE, '=IMSUB("1+i","1+j")': VALUE, '=IMDIV("1+i","2j")': VALUE,
    # Whole exponents by repeated squaring, exact for Gaussian integers.
    '=IMPOWER("i",2)': "-1", '=IMPOWER("i",4)': "1", '=IMPOWER("1+i",2)': "2i", '=IMPOWER("1+i",-2)': "-0.5i",
    # A range is no single complex number.
    '=IMSUM(A1:A2){"A1": "1+i", "A2": "2"}': VALUE,
    # Functions LibreOffice does not know by their file names.
    '=IMTAN(0)': "0", '=IMTAN(1)': "1.5574077246549", '=IMTAN("i")': "0.761594155955765i",
    '=IMCOT(0)': NUM, '=IMCSC(0)': NUM, '=IMCSCH(0)': NUM, '=IMSEC(0)': "1", '=IMSECH(0)': "1",
    '=IMCOT(1)': "0.642092615934331", '=IMCSC(1)': "1.18839510577812", '=IMSINH(1)': "1.1752011936438",
    '=IMCOSH(0)': "1", '=IMSINH(TRUE)': VALUE,
    # Only letters, digits and "-", ".", "_", "~" stay unencoded.
    '=ENCODEURL("AZaz09-._~")': "AZaz09-._~", '=ENCODEURL(1.5)': "1.5",
}


def _key(case):
    cells = case.get("cells")
    return case["formula"] + (json.dumps(cells) if cells else "")

LO_CASES = json.loads((Path(__file__).parent / "data" / "lo" / "engineering.json").read_text())


def _agree(got, want):
    if isinstance(want, float) and isinstance(got, float):
        return got == pytest.approx(want, rel=1e-14, abs=1e-300)
    return got == want


@pytest.mark.parametrize("case", LO_CASES, ids=[c["formula"] + str(c.get("cells", "")) for c in LO_CASES])
def test_engineering_agrees_with_libreoffice(case):
    want = DEPARTS.get(_key(case), "" if case["result"] is None else case["result"])
    got = formulas.evaluate(case["formula"], case.get("cells"))
    assert _agree(got, want), (got, want)


@pytest.mark.parametrize(
    "formula, cells, expected",
    [
        # Exponents inside the imaginary coefficient read back.
        ('=IMREAL("1+1E-10i")', None, 1.0),
        ('=IMAGINARY("1+1E-10i")', None, 1e-10),
        ('=IMAGINARY("1+2e-3i")', None, 0.002),
        ('=IMSUM("1+1E-10i",1)', None, "2+1E-10i"),
        ('=IMAGINARY("1.5E+20-3j")', None, -3.0),
        ('=IMREAL("1e-3+2i")', None, 0.001),
        ('=IMAGINARY("2e+3i")', None, 2000.0),
        ('=IMREAL("1.e-3-.5E+2i")', None, 0.001),
        ('=IMAGINARY("1.e-3-.5E+2i")', None, -50.0),
        ('=IMREAL("1+2I")', None, NUM),
        ('=IMREAL("i+1")', None, NUM),
        ('=IMREAL("1e+")', None, NUM),
        ('=IMREAL("e-3i")', None, NUM),
        # White space is removed everywhere, Unicode white space included.
        ('=IMREAL(" 1 + 2 i ")', None, 1.0),
        ('=IMAGINARY("1\u3000+\u00a02\u2028i")', None, 2.0),
        ('=IMREAL("1 2")', None, 12.0),
        ('=IMREAL("")', None, NUM),
        ("=IMREAL(A1)", {"A1": "#DIV/0!"}, DIV0),
        ("=IMSUM(A1)", {"A1": "#N/A"}, NA),
        ('=IMSUM("x",NA())', None, NUM),
        ('=IMSUM(NA(),"x")', None, NA),
        # Letters: the second is taken when the first has none; a zero
        # divisor wins over a conflict.
        ('=IMSUB(1,"2j")', None, "1-2j"),
        ('=IMDIV("2","1+j")', None, "1-j"),
        ('=IMDIV("1+i","0j")', None, DIV0),
        ('=IMPRODUCT("2","i","j")', None, VALUE),
        # Complex results whose letter has nothing to show.
        ('=IMCONJUGATE("0j")', None, "0"),
        ('=IMEXP("0j")', None, "1"),
        ('=IMSQRT("-4+0j")', None, "2j"),
        # Pre-check: a Boolean is "#VALUE!" before anything else; an error
        # argument met first keeps its own code.
        ("=IMEXP(TRUE)", None, VALUE),
        ("=IMSIN(TRUE)", None, NUM),
        ("=IMREAL(TRUE)", None, NUM),
        ("=IMCSCH(A1)", {"A1": True}, VALUE),
        ("=COMPLEX(TRUE,NA())", None, VALUE),
        ("=COMPLEX(NA(),TRUE)", None, NA),
        ('=COMPLEX(1,1,"")', None, VALUE),
        ("=COMPLEX(1,1,)", None, VALUE),
        ('=COMPLEX(1,"x")', None, VALUE),
        ('=COMPLEX(1,"1e400")', None, NUM),
        ("=IMEXP(A1:A2)", {"A1": "#N/A", "A2": "#N/A"}, VALUE),
        # Argument counts are checked before the handler runs.
        ("=COMPLEX(1)", None, VALUE),
        ("=COMPLEX(1,2,\"i\",4)", None, VALUE),
        ("=IMSUB(1,2,3)", None, VALUE),
        ("=IMSUM()", None, VALUE),
        ('=imSum("1+i",1)', None, "2+i"),
        # Powers: exact on the integer path, polar otherwise, with the
        # zero-base and underflow rules.
        ('=IMPOWER("i",3)', None, "-i"),
        ('=IMPOWER("2+3i",5)', None, "122-597i"),
        ('=IMPOWER("1+i",-2)', None, "-0.5i"),
        ("=IMPOWER(0,-1)", None, NUM),
        ("=IMPOWER(1E-200,-1)", None, DIV0),
        ("=IMPOWER(2,3E+9)", None, NUM),
        ("=IMPOWER(-4,0.5)", None, "1.22464679914735E-16+2i"),
        ("=IMPOWER(2,A1)", {"A2": 1}, "1"),
        # Magnitudes near overflow: hypot stays finite until it cannot.
        ('=IMABS("1E308+1E308i")', None, 1.4142135623730951e308),
        ('=IMABS("1.5E308+1.5E308i")', None, NUM),
        ('=IMSUM("1E308","1E308")', None, NUM),
        ('=IMCOSH(1000)', None, NUM),
        # Base conversion: places are ignored for negatives and bounded to 10.
        ('=DEC2BIN(-1,"x")', None, "1111111111"),
        ('=DEC2HEX(5,A1)', {"A1": "#REF!"}, "#REF!"),
        ("=DEC2BIN(1E300)", None, NUM),
        ('=DEC2BIN("1e400")', None, NUM),
        ("=DEC2OCT(-536870913)", None, NUM),
        ("=HEX2DEC(\"7FFFFFFFFF\")", None, 549755813887.0),
        ('=HEX2DEC("\u3000ff\u00a0")', None, 255.0),
        ('=HEX2DEC("fF")', None, 255.0),
        ('=HEX2DEC("g")', None, NUM),
        ('=OCT2DEC("8")', None, NUM),
        ('=BIN2DEC("2")', None, NUM),
        ("=BIN2DEC(A1)", {"A2": 1}, NUM),
        ("=OCT2HEX(\"4000000000\")", None, "FFE0000000"),
        # ENCODEURL: every byte outside the unreserved set, upper-case hex.
        ('=ENCODEURL("\t")', None, "%09"),
        ('=ENCODEURL("😀")', None, "%F0%9F%98%80"),
        ("=ENCODEURL(TRUE)", None, "TRUE"),
        ("=ENCODEURL(A1)", {"A2": 1}, ""),
    ],
)
def test_engineering_cases(formula, cells, expected):
    got = formulas.evaluate(formula, cells)
    assert _agree(got, expected), (got, expected)


def test_encodeurl_refuses_output_over_the_text_limit():
    # é is two bytes, six encoded characters: 5461 fit in 32,767, 5462 do not.
    assert formulas.evaluate('=LEN(ENCODEURL(REPT("é",5461)))') == 32766.0
    assert formulas.evaluate('=ENCODEURL(REPT("é",5462))') == VALUE
    assert formulas.evaluate('=ENCODEURL(REPT("é",16000))') == VALUE


# ---- independent references on random arguments ---------------------------------


def _complex_text(z: complex) -> str:
    return f"{z.real:.15g}{z.imag:+.15g}i"


def _read(text: str) -> complex:
    return complex(text.replace("i", "j"))


def _close(got: complex, want: complex) -> bool:
    # The result is written to 15 significant digits per part.
    return abs(got - want) <= 1e-12 * max(abs(want), 1e-300)


UNARY = {
    "IMSQRT": cmath.sqrt, "IMEXP": cmath.exp, "IMLN": cmath.log, "IMLOG10": cmath.log10,
    "IMLOG2": lambda z: cmath.log(z) / math.log(2), "IMSIN": cmath.sin, "IMCOS": cmath.cos,
    "IMTAN": cmath.tan, "IMSINH": cmath.sinh, "IMCOSH": cmath.cosh, "IMCOT": lambda z: 1 / cmath.tan(z),
    "IMCSC": lambda z: 1 / cmath.sin(z), "IMSEC": lambda z: 1 / cmath.cos(z),
    "IMCSCH": lambda z: 1 / cmath.sinh(z), "IMSECH": lambda z: 1 / cmath.cosh(z),
    "IMCONJUGATE": lambda z: z.conjugate(),
}


@pytest.mark.parametrize("name", sorted(UNARY))
def test_unary_functions_agree_with_cmath(name):
    rng = random.Random(name)
    for _ in range(40):
        text = _complex_text(complex(rng.uniform(-4, 4), rng.uniform(-4, 4)))
        z = _read(text)
        got = formulas.evaluate(f'={name}("{text}")')
        assert _close(_read(got), UNARY[name](z)), (name, text, got)


def test_arithmetic_agrees_with_cmath():
    rng = random.Random(7)
    for _ in range(60):
        a, b = (_complex_text(complex(rng.uniform(-50, 50), rng.uniform(-50, 50))) for _ in range(2))
        za, zb = _read(a), _read(b)
        n = rng.choice([rng.randint(-6, 6), round(rng.uniform(-3, 3), 6)])
        assert formulas.evaluate(f'=IMABS("{a}")') == pytest.approx(abs(za), rel=1e-15)
        assert formulas.evaluate(f'=IMARGUMENT("{a}")') == pytest.approx(cmath.phase(za), rel=1e-15)
        assert _close(_read(formulas.evaluate(f'=IMSUM("{a}","{b}")')), za + zb)
        assert _close(_read(formulas.evaluate(f'=IMSUB("{a}","{b}")')), za - zb)
        assert _close(_read(formulas.evaluate(f'=IMPRODUCT("{a}","{b}")')), za * zb)
        assert _close(_read(formulas.evaluate(f'=IMDIV("{a}","{b}")')), za / zb)
        assert _close(_read(formulas.evaluate(f'=IMPOWER("{a}",{n})')), za**n), (a, n)


def _fifteen_digits(x: float) -> float:
    # Numbers are written from their shortest digits, rounded half up to 15.
    d = decimal.Decimal(repr(x))
    exp = d.adjusted() - 14
    return float(d.quantize(decimal.Decimal(1).scaleb(exp), rounding=decimal.ROUND_HALF_UP))


def test_complex_text_reads_back_to_its_written_digits():
    rng = random.Random(11)
    for _ in range(200):
        a = rng.uniform(-1, 1) * 10 ** rng.randint(-15, 15)
        b = rng.uniform(-1, 1) * 10 ** rng.randint(-15, 15)
        cells = {"A1": a, "A2": b}
        text = formulas.evaluate("=COMPLEX(A1,A2)", cells)
        assert formulas.evaluate("=IMREAL(COMPLEX(A1,A2))", cells) == _fifteen_digits(a), text
        assert formulas.evaluate("=IMAGINARY(COMPLEX(A1,A2))", cells) == _fifteen_digits(b), text


BASES = {"BIN": (2, 10, "b"), "OCT": (8, 30, "o"), "HEX": (16, 40, "X")}


@pytest.mark.parametrize("src", sorted(BASES))
def test_base_conversions_agree_with_int_and_format(src):
    rng = random.Random(src)
    radix, bits, _ = BASES[src]
    for _ in range(60):
        unsigned = rng.randrange(1 << bits)
        digits = format(unsigned, BASES[src][2])[: rng.choice([10, 10, 3])]
        if rng.random() < 0.3:
            digits = digits.lower()
        value = int(digits, radix)
        if len(digits) == 10 and value >= 1 << (bits - 1):
            value -= 1 << bits
        assert formulas.evaluate(f'={src}2DEC("{digits}")') == float(value), digits
        for dst, (_, dbits, code) in BASES.items():
            if dst == src:
                continue
            fits = -(1 << (dbits - 1)) <= value < 1 << (dbits - 1)
            want = format(value % (1 << dbits), code) if fits else NUM
            assert formulas.evaluate(f'={src}2{dst}("{digits}")') == want, (src, dst, digits)


@pytest.mark.parametrize("dst", sorted(BASES))
def test_decimal_to_base_agrees_with_format(dst):
    rng = random.Random(dst)
    _, bits, code = BASES[dst]
    for _ in range(60):
        n = rng.randrange(-(1 << (bits - 1)), 1 << (bits - 1))
        want = format(n % (1 << bits), code)
        assert formulas.evaluate(f"=DEC2{dst}({n})") == want
        if n >= 0 and len(want) < 10:
            assert formulas.evaluate(f"=DEC2{dst}({n},10)") == want.rjust(10, "0")


def test_encodeurl_agrees_with_urllib_quote():
    rng = random.Random(3)
    for _ in range(200):
        chars = []
        for _ in range(rng.randint(0, 12)):
            cp = rng.choice([rng.randint(0x20, 0x7E), rng.randint(0x80, 0x7FF), rng.randint(0x800, 0xFFFF),
                             rng.randint(0x10000, 0x10FFFF)])
            if 0xD800 <= cp <= 0xDFFF:
                cp = 0x41
            chars.append(chr(cp))
        s = "".join(chars)
        got = formulas.evaluate("=ENCODEURL(A1)", {"A1": s}) if s else ""
        assert got == urllib.parse.quote(s, safe=""), s


def test_every_departure_names_a_libreoffice_case():
    assert set(DEPARTS) <= {_key(c) for c in LO_CASES}
