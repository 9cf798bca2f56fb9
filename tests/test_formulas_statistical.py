"""Statistical functions through evaluate: gathering, descriptive statistics,
ranks and percentiles, FREQUENCY, PROB, MAXIFS and MINIFS."""

import json
import math
import random
import statistics
from pathlib import Path

import pytest

from lo_cases import case_id, load, recalculated, same
from movir import _movir

NA, VALUE, DIV0, NUM = "#N/A", "#VALUE!", "#DIV/0!", "#NUM!"

LO_CASES = json.loads((Path(__file__).parent / "data" / "lo" / "statistical.json").read_text())


def lo_context(cells):
    # The cases write an error cell as a formula; the context takes its literal.
    return {ref: ("#N/A" if v == "=NA()" else v) for ref, v in cells.items()} or None


def evaluate_case(formula, cells):
    # INDEX(f, k) picks the k-th row of an array result.
    if formula.startswith("=INDEX(") and formula.endswith(")"):
        inner, k = formula[len("=INDEX("):-1].rsplit(",", 1)
        return _movir.evaluate("=" + inner, cells)[int(k) - 1][0]
    return _movir.evaluate(formula, cells)


@pytest.mark.parametrize("case", LO_CASES, ids=[f"{c['formula']}|{sorted(c['cells'].items())}" for c in LO_CASES])
def test_agree_with_libreoffice(case):
    got = evaluate_case(case["formula"], lo_context(case["cells"]))
    # LibreOffice stores 15 significant digits.
    assert got == pytest.approx(case["result"], rel=1e-14) if isinstance(got, float) else got == case["result"]


GATHER = {"A1": 2, "A2": 4, "A3": "x", "A4": True}
ONE_TO_TEN = {f"A{i}": i for i in range(1, 11)}
ONE_TO_FOUR = {f"A{i}": i for i in range(1, 5)}
ONE_TO_FIVE = {f"A{i}": i for i in range(1, 6)}
RANKED = {"A1": 9, "A2": 5, "A3": 5, "A4": 1}
PAIRS = {"A1": 1, "A2": 2, "A3": 3, "B1": 0.2, "B2": 0.5, "B3": 0.3}


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        # Typed values are converted, array text is skipped, the A flag counts it.
        ('=MEDIAN("3",5,10)', None, 5.0),
        ('=MEDIAN("abc",5)', None, VALUE),
        ("=MEDIAN(TRUE,3,)", None, 1.0),
        ("=VARA(A1:A4)", GATHER, 2.9166666666666665),
        ("=VAR.S(A1:A4)", GATHER, 2.0),
        ("=MAXA(A1:A2)", {"A1": "a", "A2": -3}, 0.0),
        ("=MINA(A1:A2)", {"A1": True, "A2": 3}, 1.0),
        ("=MAXA(A1:A2)", None, 0.0),
        # The first error wins: argument order, then row-major.
        ("=MEDIAN(A1:A2)", {"A1": 1, "A2": "#N/A"}, NA),
        ("=MEDIAN(A1:B2)", {"A2": "#DIV/0!", "B1": "#N/A"}, NA),
        ("=MEDIAN(1/0, A1)", {"A1": "#N/A"}, DIV0),
        ("=MEDIAN(Nope!A1)", None, "#REF!"),
        # Empty lists, one function at a time.
        ("=MEDIAN(A1:A3)", {"A1": "t"}, NUM),
        ("=VAR.S(5)", None, DIV0),
        ("=STDEV.S(5)", None, DIV0),
        ("=VAR.P(5)", None, 0.0),
        ("=VAR.P(A1:A2)", {"A1": "t"}, DIV0),
        ("=AVEDEV(A1)", None, DIV0),
        ("=DEVSQ(A1)", None, DIV0),
        ("=AVERAGEA(A1:A2)", None, DIV0),
        ("=SKEW(1,2)", None, DIV0),
        ("=SKEW(2,2,2)", None, DIV0),
        ("=SKEW.P(2,2,2)", None, DIV0),
        ("=KURT(1,2,3)", None, DIV0),
        ("=GEOMEAN(4,0)", None, NUM),
        ("=HARMEAN(-1,2)", None, NUM),
        ("=GEOMEAN(A1)", None, NUM),
        # Hand-checked statistics.
        ("=MEDIAN(1,2,3,4)", None, 2.5),
        ("=AVEDEV(1,2,3,6)", None, 1.5),
        ("=DEVSQ(1,2,3,6)", None, 14.0),
        ("=STDEV.P(2,4,4,4,5,5,7,9)", None, 2.0),
        ("=HARMEAN(1,2,4)", None, 12 / 7),
        ("=TRIMMEAN(A1:A10,0.2)", ONE_TO_TEN, 5.5),
        ("=TRIMMEAN({1,2,3,4,5},1)", None, 3.0),
        ("=TRIMMEAN({1,2,3,4},1)", None, NUM),
        ("=TRIMMEAN({1,2,3},-0.1)", None, NUM),
        ("=TRIMMEAN({1,2,3},1.5)", None, NUM),
        # Modes: first appearance breaks ties; equality is by bit pattern.
        ("=MODE.SNGL(3,3,1,1)", None, 3.0),
        ("=MODE(1,2,3)", None, NA),
        ("=MODE.MULT(3,3,1,1)", None, [[1.0], [3.0]]),
        ("=MODE.MULT(A1:A4)", {"A1": 0, "A2": -0.0, "A3": 7, "A4": 7}, [[7.0]]),
        # COUNTBLANK counts blank and empty-text cells in the written shape.
        ("=COUNTBLANK(A1:A3)", {"A2": "", "A3": 0}, 2.0),
        ("=COUNTBLANK(A1:A3)", {"A1": "#N/A"}, 2.0),
        ("=COUNTBLANK(A:A)", {"A1": 1}, 1048575.0),
        ("=COUNTBLANK(1/0)", None, DIV0),
        ('=COUNTBLANK({"",1,""},)', None, 3.0),
    ],
)
def test_descriptive(formula, context, expected):
    got = _movir.evaluate(formula, context)
    assert got == pytest.approx(expected, rel=1e-15) if isinstance(expected, float) else got == expected


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ("=LARGE(A1:A3,1)", {"A1": 3, "A2": 9, "A3": 5}, 9.0),
        ("=SMALL(A1:A3,1)", {"A1": 3, "A2": 9, "A3": 5}, 3.0),
        ("=LARGE(A1:A3,2.5)", {"A1": 3, "A2": 9, "A3": 5}, 3.0),
        ("=LARGE(A1:A3,0.4)", {"A1": 3, "A2": 9, "A3": 5}, NUM),
        ("=SMALL(A1:A3,4)", {"A1": 3, "A2": 9, "A3": 5}, NUM),
        # Positions far outside any list saturate instead of overflowing.
        ("=LARGE(A1:A3,1E300)", {"A1": 3, "A2": 9, "A3": 5}, NUM),
        ("=SMALL(A1:A3,-1E300)", {"A1": 3, "A2": 9, "A3": 5}, NUM),
        ("=QUARTILE(A1:A3,1E300)", {"A1": 3, "A2": 9, "A3": 5}, NUM),
        ("=RANK.EQ(5,A1:A4)", RANKED, 2.0),
        ("=RANK.EQ(5,A1:A4,1)", RANKED, 2.0),
        ("=RANK.AVG(5,A1:A4)", RANKED, 2.5),
        ("=RANK.EQ(7,A1:A4)", RANKED, NA),
        # Membership is tested before the order is read.
        ('=RANK(7,A1:A4,"x")', RANKED, NA),
        ('=RANK(5,A1:A4,"x")', RANKED, VALUE),
        ("=PERCENTRANK.INC(A1:A4,2)", ONE_TO_FOUR, 0.333),
        ("=PERCENTRANK.INC(A1:A4,2,1)", ONE_TO_FOUR, 0.3),
        ("=PERCENTRANK.INC(A1:A4,2.5)", ONE_TO_FOUR, 0.5),
        ("=PERCENTRANK.INC(A1:A4,5)", ONE_TO_FOUR, NA),
        ("=PERCENTRANK.INC(A1:A4,2,0)", ONE_TO_FOUR, NUM),
        ("=PERCENTRANK.INC(A1:A4,2,)", ONE_TO_FOUR, 0.333),
        ("=PERCENTRANK.INC(A1:A4,2,B1)", ONE_TO_FOUR, NA),
        ("=PERCENTRANK.INC(A1,1)", {"A1": 1}, 0.0),
        ("=PERCENTRANK.EXC(A1:A4,1)", ONE_TO_FOUR, 0.2),
        ("=PERCENTILE.INC(A1:A4,0.5)", ONE_TO_FOUR, 2.5),
        ("=PERCENTILE.INC(A1:A4,1)", ONE_TO_FOUR, 4.0),
        ("=PERCENTILE.INC(A1:A4,1.1)", ONE_TO_FOUR, NUM),
        ("=PERCENTILE(B1:B4,0.5)", ONE_TO_FOUR, NUM),
        ("=PERCENTILE.EXC(A1:A4,0.2)", ONE_TO_FOUR, NUM),
        ("=PERCENTILE.EXC(A1:A4,0.5)", ONE_TO_FOUR, 2.5),
        ("=QUARTILE.INC(A1:A4,4)", ONE_TO_FOUR, 4.0),
        ("=QUARTILE.INC(A1:A4,5)", ONE_TO_FOUR, NUM),
        ("=QUARTILE.INC(A1:A4,-1)", ONE_TO_FOUR, NUM),
        ("=QUARTILE.EXC(A1:A4,0)", ONE_TO_FOUR, NUM),
        ("=QUARTILE.EXC(A1:A4,4)", ONE_TO_FOUR, NUM),
        ("=QUARTILE.INC(A1:A4,2.9)", ONE_TO_FOUR, 2.5),
        # The quart is read before the data.
        ('=QUARTILE.INC(A1:A2,"x")', {"A1": "#N/A"}, VALUE),
        ("=FREQUENCY(A1:A5,B1:B2)", {**ONE_TO_FIVE, "B1": 2, "B2": 4}, [[2.0], [2.0], [1.0]]),
        # Unsorted bins count by interval; the first of equal bins takes the count.
        ("=FREQUENCY(A1:A5,B1:B2)", {**ONE_TO_FIVE, "B1": 4, "B2": 2}, [[2.0], [2.0], [1.0]]),
        ("=FREQUENCY(A1:A5,B1:B3)", {**ONE_TO_FIVE, "B1": 2, "B2": 2, "B3": 4}, [[2.0], [0.0], [2.0], [1.0]]),
        ("=FREQUENCY(A1:A5,B1)", ONE_TO_FIVE, [[5.0]]),
        ("=FREQUENCY(A1:A5,B1:B2)", {**ONE_TO_FIVE, "A3": "#N/A", "B1": 2}, NA),
        ("=PROB(A1:A3,B1:B3,2)", PAIRS, 0.5),
        ("=PROB(A1:A3,B1:B3,1,2)", PAIRS, 0.7),
        ("=PROB(A1:A3,B1:B3,3,1)", PAIRS, 0.0),
        ("=PROB(A1:A3,B1:B3,1)", {**PAIRS, "B3": 0.29}, NUM),
        ("=PROB(A1:A3,B1:B4,1)", PAIRS, NA),
        ("=PROB(A1:A3,B1:B3,1)", {**PAIRS, "B1": 1.2, "B2": -0.5}, NUM),
        ("=PROB(A1:A3,B1:B3,1)", {**PAIRS, "B2": "#N/A"}, NA),
        ("=PROB(A:A,B:B,1,3)", {**PAIRS, "B4": 0}, 1.0),
    ],
)
def test_ranking(formula, context, expected):
    got = _movir.evaluate(formula, context)
    assert got == pytest.approx(expected, rel=1e-15) if isinstance(expected, float) else got == expected


IFS = {"A1": 10, "A2": 20, "A3": 30, "B1": "a", "B2": "b", "B3": "a"}


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ('=MAXIFS(A1:A3,B1:B3,"c")', IFS, 0.0),
        ('=MAXIFS(A1:A4,B1:B3,"a")', IFS, VALUE),
        ('=MAXIFS(A1:A3,B1:B3,"a",B1:B3)', IFS, VALUE),
        ('=MAXIFS(A1:A3,B1:B3,"a",A1:A3,"<30")', IFS, 10.0),
        # A criteria range gives one result per criterion: "a" 30, "b" 20.
        ("=MAXIFS(A1:A3,B1:B3,B1:B2)", IFS, [[30.0], [20.0]]),
        ("=MAXIFS(A1:A3,B1:B3,1/0)", IFS, DIV0),
        # A value cell holding an error is skipped, never returned.
        ('=MINIFS(A1:A3,B1:B3,"a")', {**IFS, "A1": "#N/A"}, 30.0),
        # Booleans are not numbers: ">0" selects the number 5 only.
        ('=MAXIFS(A1:A4,B1:B4,">0")', {**ONE_TO_FOUR, "B1": "x", "B2": 5, "B3": True}, 2.0),
        ('=MAXIFS(A1:A4,B1:B4,"*")', {**ONE_TO_FOUR, "B1": "x", "B2": 5, "B3": True}, 3.0),
        ('=MAXIFS(A1:A4,B1:B4,"<>*")', {**ONE_TO_FOUR, "B1": "x", "B2": 5, "B3": True}, 4.0),
    ],
)
def test_maxifs_minifs(formula, context, expected):
    assert _movir.evaluate(formula, context) == expected


def test_every_name_is_listed_once_registered():
    listed = [name for name, _ in _movir.list_functions()]
    for name in ("MEDIAN", "MODE", "PERCENTRANK", "MAXIFS", "FREQUENCY", "SKEW.P", "VARP"):
        assert listed.count(name) == 1, name


def random_context(rng, n):
    xs = [round(rng.uniform(-1000, 1000), 3) for _ in range(n)]
    return xs, {f"A{i + 1}": x for i, x in enumerate(xs)}


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_agree_with_python_statistics(seed):
    rng = random.Random(seed)
    xs, ctx = random_context(rng, 101 + seed)
    rng_ref = f"A1:A{len(xs)}"
    pos = [abs(x) + 0.5 for x in xs]
    pos_ctx = {f"A{i + 1}": x for i, x in enumerate(pos)}
    cases = [
        ("AVERAGEA", ctx, statistics.fmean(xs)),
        ("VAR.S", ctx, statistics.variance(xs)),
        ("VAR.P", ctx, statistics.pvariance(xs)),
        ("STDEV.S", ctx, statistics.stdev(xs)),
        ("STDEV.P", ctx, statistics.pstdev(xs)),
        ("MEDIAN", ctx, statistics.median(xs)),
        ("GEOMEAN", pos_ctx, statistics.geometric_mean(pos)),
        ("HARMEAN", pos_ctx, statistics.harmonic_mean(pos)),
    ]
    for name, context, expected in cases:
        assert _movir.evaluate(f"={name}({rng_ref})", context) == pytest.approx(expected, rel=1e-12), name
    inc = statistics.quantiles(xs, n=4, method="inclusive")
    exc = statistics.quantiles(xs, n=4, method="exclusive")
    for q in (1, 2, 3):
        assert _movir.evaluate(f"=QUARTILE.INC({rng_ref},{q})", ctx) == pytest.approx(inc[q - 1], rel=1e-12)
        assert _movir.evaluate(f"=QUARTILE.EXC({rng_ref},{q})", ctx) == pytest.approx(exc[q - 1], rel=1e-12)


def test_multimode_agrees_with_python_statistics():
    rng = random.Random(7)
    xs = [rng.randint(0, 30) for _ in range(200)]
    ctx = {f"A{i + 1}": x for i, x in enumerate(xs)}
    got = _movir.evaluate(f"=MODE.MULT(A1:A{len(xs)})", ctx)
    assert [row[0] for row in got] == sorted(float(m) for m in statistics.multimode(xs))
    assert _movir.evaluate(f"=MODE.SNGL(A1:A{len(xs)})", ctx) == float(statistics.multimode(xs)[0])


def test_hostile_arguments_never_raise():
    # Every statistical function over random mixes of extreme, empty, error,
    # text and array arguments answers a number, an error text or an array.
    names = [n for n, cat in _movir.list_functions() if cat == "Statistical"]
    pieces = ["1E300", "-1E300", "0", "0.5", "-3", "2", "9.2E18", "A1:A3", "{1,2;3,4}", '"x"', "1/0", "A:A", "TRUE", ""]
    ctx = {"A1": 1, "A2": "#N/A", "A3": 4.5, "B1": -2}
    rng = random.Random(11)
    for name in names:
        for _ in range(40):
            args = ",".join(rng.choice(pieces) for _ in range(rng.randint(1, 6)))
            got = _movir.evaluate(f"={name}({args})", ctx)
            cells = [c for row in got for c in row] if isinstance(got, list) else [got]
            for c in cells:
                assert isinstance(c, str) or (isinstance(c, float) and math.isfinite(c)), (name, args, got)


# CHITEST and CHISQ.TEST count every positive expected value, however small;
# an expected 0 is "#DIV/0!" and a negative one "#NUM!". Spreadsheet
# applications differ on a blank observed cell (LibreOffice leaves its pair
# out), so a recalculated workbook leaves such a formula uncomputed, unless an
# earlier pair already settled the result. A case marked "documented" takes
# that value where LibreOffice departs.
CHI_SMALL = load("chisq_small_expected")
CHI_COMPUTED = [c for c in CHI_SMALL if c.get("movir") != "uncomputed"]
CHI_BLANK = [c for c in CHI_SMALL if c.get("movir") == "uncomputed"]


@pytest.mark.parametrize("case", CHI_COMPUTED, ids=[case_id(c) for c in CHI_COMPUTED])
def test_chi_square_with_small_expected_values(case):
    want = case.get("documented", case["result"])
    assert same(_movir.evaluate(case["formula"], case["cells"] or None), want)
    assert same(recalculated(case), want)


@pytest.mark.parametrize("case", CHI_BLANK, ids=[case_id(c) for c in CHI_BLANK])
def test_chi_square_with_a_blank_observed_cell_is_left_to_the_application(case):
    assert recalculated(case) is None
