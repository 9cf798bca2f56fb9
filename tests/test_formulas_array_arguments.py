"""In a workbook written with recalculate=True, a range given where a function
takes one value stands for its cell in the formula's row or column, except
inside an argument the function reads as an array (every argument of
SUMPRODUCT, MATCH's lookup array, LOOKUP's vectors, the matrix, paired and
regression arguments, AGGREGATE's arrays, ...). There nothing is intersected:
plain ranges and operators are computed whole, and a function that takes one
value given a range there leaves the formula uncomputed, with no cached
value, rather than caching a number the spreadsheet application would not
show; the criteria of COUNTIF and its kin are computed once per cell there. The IS tests, N and ERROR.TYPE intersect a range as every one-value
argument does (ISERROR answers TRUE outside it); a one-value argument of a
function that takes arrays (LARGE's k, MATCH's lookup value) given several
cells leaves the formula uncomputed.

The arguments the file format gives the array class are among them: IRR's and
MIRR's values, the argument of ROWS and COLUMNS, both of CHITEST and
CHISQ.TEST, every argument of MODE, MODE.SNGL and MODE.MULT (C++ test
CalcArrayArguments holds the whole list against tests/data/argument-classes.tsv).
A plain formula computes them as the same formula entered as an array formula
does, which is a case marked array; `evaluate` computes every case so.

Expected values: tests/data/lo/array_arguments.json (LibreOffice), read back
from the written file by openpyxl; for a case marked uncomputed it shows the
whole array LibreOffice computes there."""

import io

import pytest

from lo_cases import case_id, load, recalculated, same
from movir import _movir, formulas

openpyxl = pytest.importorskip("openpyxl")

CASES = load("array_arguments")
COMPUTED = [c for c in CASES if c.get("movir") != "uncomputed"]
UNCOMPUTED = [c for c in CASES if c.get("movir") == "uncomputed"]
ARRAY_ENTERED = [c for c in CASES if c.get("array")]


@pytest.mark.parametrize("case", COMPUTED, ids=[case_id(c) for c in COMPUTED])
def test_computed_as_libreoffice_computes(case):
    got = recalculated(case)
    assert got is not None, "left uncomputed"
    assert same(got, case["result"])


@pytest.mark.parametrize("case", UNCOMPUTED, ids=[case_id(c) for c in UNCOMPUTED])
def test_left_for_the_application(case):
    assert recalculated(case) is None


@pytest.mark.parametrize("case", ARRAY_ENTERED, ids=[case_id(c) for c in ARRAY_ENTERED])
def test_evaluate_computes_as_an_array_formula(case):
    got = formulas.evaluate(case["formula"], case["cells"])
    if isinstance(got, list):  # MODE.MULT's modes: the array formula's one cell shows the first
        got = got[0][0]
    assert same(got, case["result"])


DATA = [[1, "a", 1, 2], [-2, "bb", 2, 4], [3, "ccc", 3, 7], [-4, "dddd", 4, 8], [5, "eeeee", 5, 11]]


def cached(formulas_at, **options):
    sheets = [{"name": "S", "rows": DATA, "formulas": formulas_at}]
    data = _movir.write_excel_turbo_bytes(sheets, recalculate=True, **options)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["S"]
    return {ref: ws[ref].value for ref in ("G1", "G2", "G3", "G4", "G5", "G7")}


# LibreOffice 7.4 lacks these functions (tests/tools/libreoffice_departures.md);
# the values are those their documentation gives for the data above
# (A: 1, -2, 3, -4, 5; B: a ... eeeee; C: 1 ... 5).
@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=XMATCH(4,ABS(A1:A5))", None),
        ("=XMATCH(6,A1:A5*2)", 3),
        ("=XLOOKUP(4,ABS(A1:A5),B1:B5)", None),
        ("=XLOOKUP(3,C1:C5,LEN(B1:B5))", None),
        ("=XLOOKUP(6,C1:C5*2,B1:B5)", "ccc"),
        ("=SUM(FILTER(A1:A5,ABS(A1:A5)>2))", None),
        ("=SUM(FILTER(A1:A5,A1:A5>2))", 8),
        ("=SUM(UNIQUE(ABS(A1:A5)))", None),
        ("=SUM(HSTACK(ABS(A1:A2),1))", None),
        ("=SUM(VSTACK(1,ABS(A1:A2)))", None),
        ("=SUM(SORT(ABS(A1:A5)))", None),
        ("=SUM(SORTBY(C1:C5,ABS(A1:A5)))", None),
        ("=SUM(TOCOL(ABS(A1:A5)))", None),
        ("=SUM(TOROW(ABS(A1:A5)))", None),
        ("=SUM(TAKE(ABS(A1:A5),2))", None),
        ("=SUM(DROP(ABS(A1:A5),2))", None),
        ("=SUM(CHOOSECOLS(ABS(A1:A5),1))", None),
        ("=SUM(CHOOSEROWS(ABS(A1:A5),1))", None),
        ("=SUM(EXPAND(ABS(A1:A5),5,1))", None),
        ("=SUM(WRAPROWS(ABS(A1:A5),5))", None),
        ("=SUM(WRAPCOLS(ABS(A1:A5),5))", None),
        ("=SUM(TAKE(A1:A5*2,2))", -2),
        ("=SUM(SORTBY(C1:C5,A1:A5*2))", 15),
    ],
)
def test_functions_libreoffice_lacks(formula, expected):
    assert cached({(4, 6): formula})["G5"] == expected


# LibreOffice intersects a computed argument of TREND and GROWTH outside
# another array argument, and of the newer names FORECAST.LINEAR, T.TEST and
# F.TEST everywhere ("#VALUE!" here); spreadsheet applications read them as
# arrays, as LibreOffice does for FORECAST, TTEST and FTEST. The values are
# LibreOffice's for those twins, and TREND and GROWTH of twice the data are
# twice its TREND(D1:D5,C1:C5,6) = 13 and GROWTH(D1:D5,C1:C5,6).
@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=TREND(D1:D5*2,C1:C5,6)", 26.0),
        ("=GROWTH(D1:D5*2,C1:C5,6)", 2 * 18.7525681409341),
        ("=FORECAST.LINEAR(6,D1:D5*2,C1:C5)", 26.0),
        ("=T.TEST(A1:A5*2,D1:D5,2,1)", 0.164067846315192),
        ("=F.TEST(A1:A5*2,D1:D5)", 0.185093937923331),
    ],
)
def test_computed_arrays_where_libreoffice_intersects(formula, expected):
    assert cached({(4, 6): formula})["G5"] == pytest.approx(expected, rel=1e-12)


def test_a_name_standing_for_a_range():
    names = [{"name": "Col", "value": "$A$1:$A$5", "local_sheet_id": 0}]
    got = cached({(4, 6): "=SUMPRODUCT(ABS(Col))", (1, 6): "=SUMPRODUCT(Col*2)", (6, 6): "=ISERROR(Col)",
                  (2, 6): "=ISNUMBER(Col)"}, defined_names=names)
    assert got["G5"] is None and got["G2"] == 6 and got["G7"] is True and got["G3"] is True


def test_a_formula_reading_one_left_uncomputed_is_left_too():
    got = cached({(4, 6): "=SUMPRODUCT(ABS(A1:A5))", (0, 6): "=G5+1"})
    assert got["G5"] is None and got["G1"] is None


def test_evaluate_has_no_cell_and_keeps_its_results():
    cells = {"A1": 1, "A2": "x", "A3": -3}
    assert formulas.evaluate("=SUMPRODUCT(ABS(A1:A3))", cells) == "#VALUE!"
    assert formulas.evaluate("=ISNUMBER(A1:A3)", cells) is True
    assert formulas.evaluate("=SUMPRODUCT((A1:A3>0)*1)", cells) == 2
