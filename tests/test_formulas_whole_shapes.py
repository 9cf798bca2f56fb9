"""Functions that cut, join, reorder, fold and test arrays take an array
formed from a whole column or row in its own shape: B:B*1 has 1,048,576
rows wherever it goes, however few the sheet stores, and every row past the
data holds what the operator makes of a blank (0 in B:B*1). So TAKE's last
row of B:B*1 is 0, TOCOL keeps every row, FILTER and UNIQUE see the rows
past the data, and no cached value depends on where the sheet's last stored
cell is.

Every case is checked in `evaluate` and as the cached value recalculation
writes, with the data ending at several rows, the sheet's last row
included. Expected values: Excel's where the issue quotes them (TAKE 0,
ROWS of DROP 1,048,575, of TOCOL and HSTACK 1,048,576, of WRAPROWS 524,288,
FREQUENCY {1048573;3} and {1;3}, COUNTA of UNIQUE 3, CHOOSECOLS of a row's
last column TRUE); otherwise counts and sums over the sheet's 1,048,576
rows and 16,384 columns checked by hand.
"""

import io

import openpyxl
import pytest
from openpyxl.utils import column_index_from_string

from lo_cases import _sheet, recalculated, same
from movir import _movir, formulas

ROWS, COLS = 1_048_576, 16_384
NUM, VALUE = "#NUM!", "#VALUE!"
NEWER = "ignore:formula text names newer functions"
ENDS = [5, 1000, ROWS - 1, ROWS]

pytestmark = pytest.mark.filterwarnings(NEWER)


@pytest.fixture
def check():
    """check(formula, cells, want, cached=..., at="ZZ") asserts `want` from
    evaluate at once, and `cached` (default `want`) as the cached value after
    recalculation at the test's end: the formulas a test checks over the same
    cells are recalculated in one book, one below the other in column `at`
    from row 10 on, so each is also computed beside the others."""
    books: dict = {}

    def check_one(formula, cells, want, cached=..., at="ZZ"):
        assert same(formulas.evaluate(formula, cells), want), formula
        key = (tuple(sorted(cells.items())), at)
        books.setdefault(key, []).append((formula, want if cached is ... else cached))

    yield check_one
    for (cells, at), cases in books.items():
        sheet = _sheet("Case", dict(cells))
        col = column_index_from_string(at)
        sheet["formulas"].update({(9 + i, col - 1): formula for i, (formula, _) in enumerate(cases)})
        data = _movir.write_excel_turbo_bytes([sheet], recalculate=True)
        ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["Case"]
        got = [ws.cell(10 + i, col).value for i in range(len(cases))]
        assert all(same(g, want) for g, (_, want) in zip(got, cases)), list(zip(got, cases))


def numbers_ending_at(last):
    """B1:B3 = 5, 7, 9 and B`last` = 2, blank between: with `last` 5, the
    issue's B1:B5 = 5, 7, 9, blank, 2."""
    return {"B1": 5, "B2": 7, "B3": 9, f"B{last}": 2}


@pytest.mark.parametrize("last", ENDS)
def test_cutting_and_choosing(last, check):
    cells = numbers_ending_at(last)
    at_end = 2.0 if last == ROWS else 0.0  # the sheet's last row of B:B*1
    check("=TAKE(B:B*1,-1)", cells, [[at_end]], at_end)
    check("=CHOOSEROWS(B:B*1,-1)", cells, [[at_end]], at_end)
    check("=SUM(TAKE(B:B*1,-1))", cells, at_end)
    check("=SUM(CHOOSEROWS(B:B*1,-1))", cells, at_end)
    check("=ROWS(DROP(B:B*1,1))", cells, float(ROWS - 1))
    check("=SUM(DROP(B:B*1,2))", cells, 11.0)
    check("=SUM(TAKE(B:B*1,3))", cells, 21.0)
    check("=ROWS(TAKE(B:B*1,-3))", cells, 3.0)
    check("=ROWS(CHOOSECOLS(B:C*1,1))", cells, float(ROWS))
    check("=SUMPRODUCT(--(DROP(B:B*1,-1)=0))", cells, float(ROWS - 5 if last < ROWS else ROWS - 4))


@pytest.mark.parametrize("last", ENDS)
def test_joining_and_folding(last, check):
    cells = numbers_ending_at(last)
    check("=ROWS(TOCOL(B:B*1))", cells, float(ROWS))
    check("=ROWS(TOCOL(B:B,1))", cells, 4.0)  # a reference's blanks left out
    check("=SUM(TOCOL(B:B+1))", cells, 23.0 + ROWS)
    check("=ROWS(HSTACK(B:B*1,C:C*1))", cells, float(ROWS))
    check("=COLUMNS(HSTACK(B:B*1,C:C*1,1))", cells, 3.0)
    # The scalar stands in the first row only; "#N/A" pads the rest.
    check("=SUMPRODUCT(IFERROR(HSTACK(B:B*1,7)*0,1))", cells, float(ROWS - 1))
    check("=ROWS(WRAPROWS(B:B*1,2))", cells, float(ROWS // 2))
    check("=SUM(TAKE(WRAPROWS(B:B*1,2),-1))", cells, 2.0 if last >= ROWS - 1 else 0.0)
    # 1,048,576 = 3 x 349,525 + 1: the last row is padded.
    check("=ROWS(WRAPROWS(B:B*1,3))", cells, float(ROWS // 3 + 1))
    check("=SUMPRODUCT(--(WRAPROWS(B:B*1,3,-1)=-1))", cells, 2.0)
    check("=ROWS(VSTACK(B2:B1048576*1,C1))", cells, float(ROWS))
    check("=SUM(EXPAND(B:B*1,,2,1))", cells, 23.0 + ROWS)
    check("=ROWS(TRANSPOSE(2:2*1))", cells, float(COLS), at="A")


@pytest.mark.parametrize(
    "formula",
    ["=ROWS(VSTACK(A:A,B1))", "=COLUMNS(TOROW(A:A))", "=COLUMNS(TRANSPOSE(A:A*1))", "=ROWS(WRAPCOLS(B:B*1,2))",
     "=ROWS(HSTACK(2:2,2:2))", "=ROWS(EXPAND(A1,1048577))"],
)
def test_results_larger_than_a_sheet(formula, check):
    check(formula, numbers_ending_at(5), NUM)


def test_whole_row(check):
    # Row 2 stores two cells; its last column is blank.
    cells = {"A2": 1, "B2": 2}
    check('=CHOOSECOLS(2:2="",-1)', cells, [[True]], True, at="A")
    check('=COLUMNS(DROP(2:2*1,,1))', cells, float(COLS - 1), at="A")
    check('=SUM(TOROW(2:2+1))', cells, 3.0 + COLS, at="A")


# D1:D5 = 4, 8, blank, 3, 9 with the 9 moved to the row `last`.
def keyed_ending_at(last):
    return {"D1": 4, "D2": 8, "D4": 3, f"D{last}": 9}


@pytest.mark.parametrize("last", ENDS)
def test_selecting_and_sorting(last, check):
    cells = keyed_ending_at(last)
    blanks = float(ROWS - 4)
    check('=ROWS(FILTER(D:D,D:D=""))', cells, blanks)
    check("=ROWS(FILTER(D:D*1,D:D*1>0))", cells, 4.0)
    check("=SUM(FILTER(D:D+1,D:D<5))", cells, 9.0 + blanks)
    check("=ROWS(UNIQUE(D:D*1))", cells, 5.0)  # 4, 8, 0, 3, 9
    check("=ROWS(UNIQUE(D:D*1,,TRUE))", cells, 4.0)
    check("=SUM(TAKE(SORT(D:D*1),-2))", cells, 17.0)  # the zeros sort first
    check("=SUM(TAKE(SORT(D:D*1),1))", cells, 0.0)
    check("=SUM(TAKE(SORT(D:D*1,,-1),4))", cells, 24.0)
    check("=ROWS(SORT(D:D*1,,-1))", cells, float(ROWS))
    check("=SUM(TAKE(SORTBY(D:D*1,D:D*1,-1),2))", cells, 17.0)
    check("=SUM(TAKE(SORTBY(D:D+1,D:D*-1),1))", cells, 10.0)


def test_unique_counts_the_rows_past_the_data(check):
    check("=COUNTA(UNIQUE(C:C))", {"C1": "x", "C2": "y", "C3": "x"}, 3.0)


@pytest.mark.parametrize("last", ENDS)
def test_frequency(last, check):
    cells = numbers_ending_at(last)
    # An array formed from the column counts its rows past the data as 0; a
    # reference leaves blank cells out.
    check("=SUM(TAKE(FREQUENCY(B:B*1,{3}),1))", cells, float(ROWS - 3))
    check("=SUM(TAKE(FREQUENCY(B:B,{3}),1))", cells, 1.0)
    check("=SUM(TAKE(FREQUENCY(B:B,{3}),-1))", cells, 3.0)


def test_frequency_results(check):
    cells = numbers_ending_at(5)
    assert formulas.evaluate("=FREQUENCY(B:B*1,{3})", cells) == [[float(ROWS - 3)], [3.0]]
    assert formulas.evaluate("=FREQUENCY(B:B,{3})", cells) == [[1.0], [3.0]]
    check("=ROWS(FREQUENCY(B:B,C:C*1))", cells, NUM)


@pytest.mark.parametrize("last", ENDS)
def test_joined_text(last, check):
    cells = numbers_ending_at(last)
    check('=TEXTJOIN(",",TRUE,B:B)', cells, "5,7,9,2")
    check('=CONCAT(B:B)', cells, "5792")
    # Longer than 32,767 characters.
    check('=TEXTJOIN(",",FALSE,B:B)', cells, VALUE)
    check("=SUMPRODUCT(LEN(CONCAT(B:B*1)))", cells, VALUE)
    check('=LEN(TEXTJOIN("",FALSE,B:B))', cells, 4.0)


@pytest.mark.parametrize("last", ENDS)
def test_matrix_product(last, check):
    cells = numbers_ending_at(last)
    check("=SUM(MMULT(B:B*1,{1,2}))", cells, 69.0)
    check("=ROWS(MMULT(B:B+1,{1,2}))", cells, float(ROWS))
    check("=SUM(MMULT(B:B+1,{1,2}))", cells, 3.0 * (23.0 + ROWS))
    check("=SUM(MMULT(2:2*0+1,TRANSPOSE(2:2*0+1)))", cells, float(COLS), at="A")
    check('=MMULT(B:B&"",1)', cells, VALUE)


# Recalculation leaves LAMBDA and its kin to the application: evaluate only.
@pytest.mark.parametrize("last", ENDS)
def test_lambda_family(last):
    cells = numbers_ending_at(last)
    for formula, want in [
        ("=ROWS(MAP(B:B*1,LAMBDA(x,x+1)))", float(ROWS)),
        ("=SUM(MAP(B:B*1,LAMBDA(x,x+1)))", 23.0 + ROWS),
        ("=SUM(MAP(B:B*1,C:C*1,LAMBDA(x,y,x+y+1)))", 23.0 + ROWS),
        ("=REDUCE(0,B:B*1,LAMBDA(a,x,a+x))", 23.0),
        ("=SUM(BYROW(B:C*1,LAMBDA(r,COUNT(r))))", 2.0 * ROWS),
        ("=ROWS(BYROW(B:B*1,LAMBDA(r,1)))", float(ROWS)),
        ("=SUM(BYCOL(1:2*1,LAMBDA(c,SUM(c)+1)))", 12.0 + COLS),
        # The running sum stops at 23 once the data is passed.
        ("=SUM(TAKE(SCAN(0,B:B*1,LAMBDA(a,x,a+x)),-1))", 23.0),
        ("=ROWS(SCAN(0,B:B*1,LAMBDA(a,x,a+x)))", float(ROWS)),
    ]:
        assert same(formulas.evaluate(formula, cells), want), formula


def test_folds_that_change_on_every_row_walk_the_rows():
    cells = numbers_ending_at(5)
    assert formulas.evaluate("=REDUCE(0,B:B*1,LAMBDA(a,x,a+(x=0)))", cells) == ROWS - 4
    assert formulas.evaluate("=SUM(TAKE(SCAN(0,B:B*1,LAMBDA(a,x,a+1)),-1))", cells) == ROWS


# A1:A5 = 5, 7, 9, 1, 2: every stored row is positive, the rows past are blank.
FIVE = {"A1": 5, "A2": 7, "A3": 9, "A4": 1, "A5": 2}


# Inside SUMPRODUCT, where recalculation reads the arrays whole too (in a
# plain formula it takes the formula's row of A:A*1>0, as the application does).
@pytest.mark.parametrize(
    "formula, want",
    [
        ("=SUMPRODUCT(--AND(A:A*1>0))", 0.0),
        ("=SUMPRODUCT(--AND(A:A>0))", 0.0),
        ("=SUMPRODUCT(--AND(A:A))", 1.0),  # a reference's blanks are left out
        ("=SUMPRODUCT(--OR(A:A*1=0))", 1.0),
        ("=SUMPRODUCT(--XOR(A:A*1=0))", 1.0),  # 1,048,571 zeros
        ("=SUMPRODUCT(--XOR(A:A*1>0))", 1.0),  # five
        ("=SUMPRODUCT(--XOR(A:A*1>1))", 0.0),  # four
        ("=SUMPRODUCT(IFS(A:A>4,1,TRUE,2))", 3.0 + 2.0 * (ROWS - 3)),
        ("=ROWS(IFS(A:A>4,1,TRUE,2))", float(ROWS)),
        ('=SUMPRODUCT(IFS(A:A="",10,A:A>4,1,TRUE,0))', 3.0 + 10.0 * (ROWS - 5)),
        ("=SUMPRODUCT(SWITCH(A:A*1,0,1,5,10,0))", 10.0 + (ROWS - 5)),
        ("=SUMPRODUCT(IFERROR(SWITCH(A:A*1,5,0),1))", float(ROWS - 1)),
    ],
)
def test_logical(formula, want, check):
    check(formula, FIVE, want)


def test_logical_over_the_sheets_last_row(check):
    cells = {**FIVE, f"A{ROWS}": 3}
    check("=SUMPRODUCT(--AND(A:A>0))", cells, 0.0)
    check("=SUMPRODUCT(SWITCH(A:A*1,0,1,5,10,0))", cells, 10.0 + ROWS - 6)


FORMULAS_AND_EXCEL = [
    ("=ROWS(TOCOL(D:D*1))", float(ROWS)),
    ('=ROWS(FILTER(D:D,D:D=""))', float(ROWS - 4)),
    ("=ROWS(DROP(D:D*1,1))", float(ROWS - 1)),
    ("=SUM(TAKE(D:D*1,-1))", 0.0),
    ("=ROWS(UNIQUE(D:D))", 5.0),
    ("=SUMPRODUCT(--(SORT(D:D*1)=0))", float(ROWS - 4)),
]


def test_cached_values_do_not_depend_on_unrelated_cells():
    """The same formulas recalculated with formulas in J21:J31, and again with
    =1+1 in M701:M705 which no formula reads: the cached values agree, and
    are Excel's."""
    base = {"D1": 4, "D2": 8, "D4": 3, "D5": 9}
    near = {f"J{r}": "=1+1" for r in range(21, 32)}
    far = {**near, **{f"M{r}": "=1+1" for r in range(701, 706)}}
    for formula, want in FORMULAS_AND_EXCEL:
        for extra in (near, far):
            got = recalculated({"formula": formula, "cells": {**base, **extra}, "at": "K1"})
            assert same(got, want), (formula, len(extra))


# Criteria given one per element take the criteria array's shape: the rows
# past the data ask for a blank, read as the number 0 (no cell here holds
# 0), and `A:A&""` asks for the empty text, which selects the blank cells.
# A1:A5 = a, b, a, c, b (the last moved to row `last`) with B1:B5 = 1 ... 5:
# a is counted twice with the amounts 1 + 3, b twice with 2 + 5, c once
# with 4; so three distinct keys, counts 2, 2, 2, 1, 2 and sums 4, 7, 4, 4, 7.
def keys_ending_at(last):
    keys = {"A1": "a", "A2": "b", "A3": "a", "A4": "c", f"A{last}": "b"}
    return {**keys, "B1": 1, "B2": 2, "B3": 3, "B4": 4, f"B{last}": 5}


# Formula cells far below the data, which no formula reads.
FAR = {f"M{r}": "=1+1" for r in range(701, 706)}
WHOLE, SPELLED = "A:A", "A1:A1048576"


@pytest.mark.parametrize("last", ENDS)
@pytest.mark.parametrize("far", [False, True], ids=["alone", "far-below"])
@pytest.mark.parametrize("col", [WHOLE, SPELLED])
def test_criteria_one_per_element(last, far, col, check):
    cells = {**keys_ending_at(last), **(FAR if far else {})}
    past = float(ROWS - 5)  # the rows that hold no key
    distinct = f'=SUMPRODUCT(({col}<>"")/COUNTIF({col},{col}&""))'
    check(distinct, cells, 3.0)
    check(f"=SUMPRODUCT(({col}<>\"\")/COUNTIF({col},{col}))", cells, "#DIV/0!")  # a blank asks for 0
    check(f"=ROWS(COUNTIF({col},{col}))", cells, float(ROWS))
    check(f"=SUMPRODUCT(COUNTIF({col},{col}))", cells, 9.0)
    check(f'=SUMPRODUCT(COUNTIF({col},{col}&""))', cells, 9.0 + past * past)
    check(f"=SUMPRODUCT(SUMIF({col},{col},B:B))", cells, 26.0)
    check(f"=SUMPRODUCT(--(SUMIF({col},{col},B:B)=0))", cells, past)
    check(f'=SUMPRODUCT(COUNTIFS({col},{col},B:B,">0"))', cells, 9.0)
    check(f'=SUMPRODUCT(--(COUNTIFS({col},{col},B:B,">0")=0))', cells, past)
    check(f'=SUMPRODUCT(IFERROR(AVERAGEIFS(B:B,{col},{col}&""),1))', cells, 15.0 + past)  # no amount: #DIV/0!
    check(f"=SUMPRODUCT(MAXIFS(B:B,{col},{col}))", cells, 3 + 5 + 3 + 4 + 5.0)
    # evaluate takes the whole shape where a plain cell takes its row.
    assert formulas.evaluate(f"=SUM(COUNTIF({col},{col}))", cells) == 9.0
    assert formulas.evaluate(f"=ROWS(SUMIF({col},{col},B:B))", cells) == float(ROWS)


@pytest.mark.parametrize("last", [5, 1000])
def test_bounded_criteria_one_per_element(last, check):
    # Over the rows up to the data's last, the rows past the data are blank
    # keys whose own count is the blank rows' (A:A&"" is "" there).
    cells = keys_ending_at(last)
    check(f'=SUMPRODUCT((A1:A{last}<>"")/COUNTIF(A1:A{last},A1:A{last}&""))', cells, 3.0)
    check(f'=SUMPRODUCT(COUNTIF(A1:A{last},A1:A{last}&""))', cells, 9.0 + (last - 5) ** 2)


def test_a_plain_cell_intersects_its_criteria_range():
    # In H3 the criteria A:A stand for A3, an "a", counted twice.
    cells = keys_ending_at(5)
    got = recalculated({"formula": "=SUM(COUNTIF(A:A,A:A))", "cells": cells, "at": "H3"})
    assert got == 2
    assert formulas.evaluate("=SUM(COUNTIF(A:A,A:A))", cells) == 9.0
