"""Arrays formed from whole columns and rows keep the reference's shape: a
comparison, an operator or a function over A:A has 1,048,576 rows wherever
a function or operator takes it, as A:A itself has, however few rows the
sheet stores. Past the stored rows such an array holds one value, the
operator's value of a blank (--(A:A="") is 1 there, 1/(C:C="x") #DIV/0!).

Every case is checked in `evaluate` and as the cached value recalculation
writes (None where recalculation leaves the formula to the application).
Expected values: Excel's for the first rows of `test_sheet_with_a_gap` (80,
40, 2, 50 and ROWS 1,048,576, which LibreOffice gives too); otherwise
hand-checked counts and sums over the sheet's 1,048,576 rows and 16,384
columns.
"""

import statistics

import pytest
from openpyxl.utils import get_column_letter

from lo_cases import recalculated, same
from movir import formulas

ROWS, COLS = 1_048_576, 16_384
NA, VALUE = "#N/A", "#VALUE!"
NEWER = "ignore:formula text names newer functions"


def check(formula, cells, want, cached=..., at="ZZ1"):
    """`want` from evaluate, and `cached` (default `want`) after recalculation
    with the formula in `at`."""
    assert same(formulas.evaluate(formula, cells), want)
    got = recalculated({"formula": formula, "cells": cells, "at": at})
    assert same(got, want if cached is ... else cached)


# A1:C5 = (5, 10, "x"), (7, 20, "y"), (9, 30, "x"), an empty row, (2, 40, "x").
GAP = {"A1": 5, "B1": 10, "C1": "x", "A2": 7, "B2": 20, "C2": "y", "A3": 9, "B3": 30, "C3": "x",
       "A5": 2, "B5": 40, "C5": "x"}  # fmt: skip


@pytest.mark.filterwarnings(NEWER)
@pytest.mark.parametrize(
    "formula, want",
    [
        ('=SUMPRODUCT(--(C:C="x"),B:B)', 80.0),
        ('=SUMPRODUCT(B:B,--(C:C="x"))', 80.0),
        ('=SUMPRODUCT((C:C="x")*B:B)', 80.0),
        ('=LOOKUP(2,1/(C:C="x"),B:B)', 40.0),
        ('=LOOKUP(2,1/(A:A<>""),A:A)', 2.0),
        ("=SUMPRODUCT((A:A>5)*(B1:B1048576))", 50.0),
        ("=ROWS(A:A*1)", float(ROWS)),
        ('=MATCH(2,1/(C:C="x"))', 5.0),
        ('=XLOOKUP("x",C:C,B:B,,0,-1)', 40.0),
        ('=XMATCH(2,1/(C:C="x"),-1,-1)', 5.0),
        ('=SUMPRODUCT(IF(C:C="x",B:B,0))', 80.0),
        ('=SUMPRODUCT(IFERROR(1/(C:C="x"),0))', 3.0),
        # The tail of a comparison with the empty text is TRUE: the empty
        # row and every row past the data.
        ('=SUMPRODUCT(--(A:A=""))', float(ROWS - 4)),
        ('=MATCH(TRUE,A:A="",0)', 4.0),
        ('=XMATCH(TRUE,A:A="",0,-1)', float(ROWS)),
        # Of another length the arrays do not pair: "#N/A" past the shorter.
        ("=SUMPRODUCT(A1:A10*B:B)", NA),
        ("=SUMPRODUCT(--(A2:A1048576>5),B:B)", VALUE),
    ],
)
def test_sheet_with_a_gap(formula, want):
    check(formula, GAP, want)


def test_index_match_over_a_derived_column():
    # Recalculation leaves INDEX to the application.
    check('=INDEX(B:B,MATCH(2,1/(C:C="x")))', GAP, 40.0, None)
    check('=INDEX(--(C:C="x"),1048576)', GAP, 0.0, None)


@pytest.mark.filterwarnings(NEWER)
@pytest.mark.parametrize("last", [5, 1000, 65_536, ROWS])
def test_data_ending_at_any_row(last):
    """Keys in C, amounts in B, the last "x" in the sheet's row `last`."""
    cells = {"B1": 1, "C1": "x", "B2": 2, "C2": "y", "B3": 4, "C3": "x", f"B{last}": 8, f"C{last}": "x"}
    total = 1.0 + 4.0 + 8.0
    check('=SUMPRODUCT(--(C:C="x"),B:B)', cells, total)
    check('=SUMPRODUCT((C:C="x")*(B1:B1048576))', cells, total)
    check('=LOOKUP(2,1/(C:C="x"),B:B)', cells, 8.0)
    check('=LOOKUP(2,1/(C:C<>""),C:C)', cells, "x")
    check('=MATCH(2,1/(C:C="x"))', cells, float(last))
    check('=INDEX(B:B,MATCH(2,1/(C:C="x")))', cells, 8.0, None)
    check('=XLOOKUP("x",C:C,B:B,,0,-1)', cells, 8.0)
    check('=XMATCH(1,--(C:C="x"),0,-1)', cells, float(last))
    # Rows past the data compare as blank: the first is the row after `last`.
    after = float(last + 1) if last < ROWS else NA
    check('=XMATCH(TRUE,C:C="")', cells, 4.0 if last > 4 else after)
    check('=SUMPRODUCT(--(C:C=""))', cells, float(ROWS - 4))


@pytest.mark.filterwarnings(NEWER)
@pytest.mark.parametrize("last_col", [5, 300, COLS])
def test_whole_rows(last_col):
    """Keys in row 1, amounts in row 2, the last "x" in column `last_col`;
    the formula stands below them."""
    last = get_column_letter(last_col)
    cells = {"A1": "x", "A2": 1, "B1": "y", "B2": 2, "C1": "x", "C2": 4, f"{last}1": "x", f"{last}2": 8}
    at = "A10"
    check('=SUMPRODUCT(--(1:1="x"),2:2)', cells, 13.0, at=at)
    check('=LOOKUP(2,1/(1:1<>""),2:2)', cells, 8.0, at=at)
    check('=MATCH(2,1/(1:1="x"))', cells, float(last_col), at=at)
    check('=XLOOKUP("x",1:1,2:2,,0,-1)', cells, 8.0, at=at)
    check("=COLUMNS(1:1&\"\")", cells, float(COLS), at=at)


@pytest.mark.parametrize(
    "formula, want",
    [
        ("=ROWS(A:A*1)", float(ROWS)),
        ('=ROWS(C:C="x")', float(ROWS)),
        ("=COLUMNS(A:A*1)", 1.0),
        ("=ROWS(A1:B3+0)", 3.0),
        ("=COLUMNS(A1:B3+0)", 2.0),
        ("=ROWS(-B1:B1048576)", float(ROWS)),
        ("=ROWS(A:B*{1,2})", float(ROWS)),
        ("=COLUMNS(A:B*{1,2})", 2.0),
        ("=ROWS(A:D)", float(ROWS)),
        ("=COLUMNS(A:D+0)", 4.0),
    ],
)
def test_shape_of_derived_arrays(formula, want):
    check(formula, GAP, want)


def test_row_shapes_of_derived_arrays():
    # Whole rows: the formula stands off row 1.
    check("=COLUMNS(1:1*1)", GAP, float(COLS), at="A10")
    check("=ROWS(1:2*1)", GAP, 2.0, at="A10")


# Five stored numbers in A: everything past them is blank.
FIVE = {"A1": 5, "A2": 7, "A3": 9, "A4": 1, "A5": 2}


@pytest.mark.parametrize(
    "formula, want",
    [
        ('=SUMPRODUCT(--(A:A=""))', float(ROWS - 5)),
        ("=COUNTBLANK(A:A)", float(ROWS - 5)),
        ("=SUMPRODUCT(A:A+1)", 24.0 + ROWS),
        ("=SUMPRODUCT(SUM(A:A+1))", 24.0 + ROWS),
        ("=SUMPRODUCT(COUNT(A:A*1))", float(ROWS)),
        ('=SUMPRODUCT(COUNT(A:A&""))', 0.0),
        ('=SUMPRODUCT(COUNTA(A:A&""))', float(ROWS)),
        ("=SUMPRODUCT(AVERAGE(A:A*1))", 24.0 / ROWS),
        ("=SUMPRODUCT(MIN(A:A-100))", -100.0),
        ("=SUMPRODUCT(MAX(A:A-100))", -91.0),
        ("=SUMPRODUCT(MEDIAN(A:A*1))", 0.0),
        ('=SUMPRODUCT(COUNTBLANK(IF(A:A>4,A:A,"")))', float(ROWS - 3)),
        ("=XMATCH(0,A:A*1)", 6.0),
        ("=MATCH(0,A:A*1,0)", 6.0),
        ("=SUMPRODUCT(XMATCH(0,A:A*1,0,-1))", float(ROWS)),
        ("=SUMPRODUCT(A:A*1=0)", 0.0),
        ("=SUMPRODUCT(--(A:A*1=0))", float(ROWS - 5)),
    ],
)
def test_tail_past_the_data(formula, want):
    check(formula, FIVE, want)


def test_functions_reading_every_position_get_the_tail_written_out():
    # The paired statistics read each pair; the rows past the data pair 1 with 1.
    ones = [6.0, 8.0, 10.0, 2.0, 3.0] + [1.0] * (ROWS - 5)
    check("=COVARIANCE.P(A:A+1,A:A+1)", FIVE, statistics.pvariance(ones))


def test_areas_larger_than_the_array_limit_hold_only_the_data():
    # Four whole columns are 4,194,304 positions; the sheet stores five.
    check('=SUMPRODUCT(--(A:D=""))', FIVE, 4.0 * ROWS - 5)
    check("=SUM(A1:D1048576)", FIVE, 24.0)
    check("=SUMPRODUCT(A1:D1048576*2)", FIVE, 48.0)
    # OFFSET's area is read the same way, however many whole columns it
    # spans (recalculation leaves OFFSET, being volatile, to the application).
    check("=SUM(OFFSET(A:D,0,0))", FIVE, 24.0, None)
    check("=ROWS(OFFSET(A:D,0,0))", FIVE, float(ROWS), None)
    check('=SUMPRODUCT(--(OFFSET(B:B,0,-1,,3)=""))', FIVE, 3.0 * ROWS - 5, None)


def test_evaluate_returns_the_held_rows():
    # A whole-column result is cut after the last stored row, as the column itself is.
    assert formulas.evaluate("=A:A*2", FIVE) == [[10.0], [14.0], [18.0], [2.0], [4.0]]
    assert formulas.evaluate("=A:A", FIVE) == [[5.0], [7.0], [9.0], [1.0], [2.0]]
    assert formulas.evaluate("=A1:A1048576+0", FIVE) == [[5.0], [7.0], [9.0], [1.0], [2.0]]
    # An array that is no whole column keeps its shape.
    assert formulas.evaluate("=A4:A7+0", FIVE) == [[1.0], [2.0], [0.0], [0.0]]


def test_let_name_keeps_the_shape():
    check('=LET(k,--(C:C="x"),SUMPRODUCT(k,B:B))', GAP, 80.0, None)
