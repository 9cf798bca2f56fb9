"""The dynamic-array family through evaluate: sorting, selecting, looking up,
cutting, stacking, splitting and random arrays."""

import bisect
import random

import pytest

from movir import _movir

NA, VALUE, CALC, NUM, DIV0 = "#N/A", "#VALUE!", "#CALC!", "#NUM!", "#DIV/0!"

ev = _movir.evaluate


def col(*xs):
    return [[x] for x in xs]


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ("=SORT({3;1;2})", None, col(1.0, 2.0, 3.0)),
        ("=SORT({3;1;2},1,-1)", None, col(3.0, 2.0, 1.0)),
        ("=SORT(5)", None, [[5.0]]),
        ("=SORT(#DIV/0!)", None, [[DIV0]]),
        ("=SORT({1,9;2,8;3,7},2.9)", None, [[3.0, 7.0], [2.0, 8.0], [1.0, 9.0]]),
        ("=SORT({1,9;2,8},0.5)", None, VALUE),
        ("=SORT({1,9;2,8},3)", None, VALUE),
        ("=SORT({3;1},1,TRUE)", None, col(1.0, 3.0)),
        ("=SORT({3;1},1,-1.9)", None, col(3.0, 1.0)),
        ("=SORT({3;1},1,2)", None, VALUE),
        ("=SORT({3;1},1,FALSE)", None, VALUE),
        ('=SORT({3;1},"x")', None, VALUE),
        ("=SORT({3;1},1/0)", None, DIV0),
        # A later argument's error wins over an out-of-range index.
        ("=SORT({3;1},9,1,#N/A)", None, NA),
        ('=SORT({3;1},1,1,"yes")', None, VALUE),
        # By column: the columns are reordered by the cells of one row.
        ("=SORT({3,1,2;6,4,5},2,1,TRUE)", None, [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]),
        ("=SORT({3,1,2;6,4,5},3,1,TRUE)", None, VALUE),
        # Mixed kinds: numbers, texts, FALSE, TRUE, then errors in input order.
        ('=SORT({TRUE;#N/A;"b";2;FALSE;#DIV/0!;"a";1})', None,
         col(1.0, 2.0, "a", "b", False, True, NA, DIV0)),
        ('=SORT({TRUE;#N/A;"b";2;FALSE;#DIV/0!;"a";1},1,-1)', None,
         col(NA, DIV0, True, False, "b", "a", 2.0, 1.0)),
        # Equal keys keep their input order in both directions.
        ('=SORT({"apple",1;"APPLE",2;"Apple",3})', None, [["apple", 1.0], ["APPLE", 2.0], ["Apple", 3.0]]),
        ('=SORT({"b",1;"a",2;"b",3;"a",4},1,-1)', None, [["b", 1.0], ["b", 3.0], ["a", 2.0], ["a", 4.0]]),
        # A blank key is 0 against numbers, "" against texts.
        ("=SORT(A1:A3)", {"A1": 5, "A3": -3}, col(-3.0, None, 5.0)),
        ("=SORT(A1:A2)", {"A1": "x"}, col(None, "x")),
        ("=SORTBY({\"a\";\"b\"},{2;1})", None, col("b", "a")),
        ("=SORTBY(A1:A3,B1:B3,2)", {"A1": 1, "A2": 2, "A3": 3, "B1": 3, "B2": 2, "B3": 1}, VALUE),
        ("=SORTBY({1;2;3;4},{1;1;0;0},1,{4;3;2;1},1)", None, col(4.0, 3.0, 2.0, 1.0)),
        ("=SORTBY({1;2;3;4},{1;1;0;0},-1,{4;3;2;1},1)", None, col(2.0, 1.0, 4.0, 3.0)),
        # The empty place is the first key's order (ascending).
        ("=SORTBY({1;2;3;4},{1;1;0;0},,{4;3;2;1})", None, col(4.0, 3.0, 2.0, 1.0)),
        ("=SORTBY({1,2,3},{3,1,2})", None, [[2.0, 3.0, 1.0]]),
        ("=SORTBY({1,2,3},{3;1;2})", None, VALUE),
        ("=SORTBY(7,9)", None, [[7.0]]),
        # A text 1 after a key is not an order: it is read as a 1 x 1 key.
        ('=SORTBY({1;2},{2;1},"1")', None, VALUE),
    ],
)
def test_sort_and_sortby(formula, context, expected):
    assert ev(formula, context) == expected


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ("=UNIQUE({1;1;2})", None, col(1.0, 2.0)),
        ("=UNIQUE({1;1;2},,TRUE)", None, col(2.0)),
        ("=UNIQUE({1;1},,TRUE)", None, CALC),
        ('=UNIQUE({"Apple";"apple"})', None, col("Apple")),
        ("=UNIQUE(A1:A2)", {"A1": 0.3, "A2": 0.30000000000000004}, col(0.3)),
        ("=UNIQUE({0;-0})", None, col(0.0)),
        ('=UNIQUE({1;"1";TRUE;"TRUE";#N/A;#N/A})', None, col(1.0, "1", True, "TRUE", NA)),
        # A blank cell comes out as 0; the empty text stays.
        ("=UNIQUE(A1:A3)", {"A2": ""}, col(0.0, "")),
        ("=UNIQUE({1,2,1;3,4,3},TRUE)", None, [[1.0, 2.0], [3.0, 4.0]]),
        ("=UNIQUE(5)", None, [[5.0]]),
        ('=UNIQUE({1},"maybe")', None, VALUE),
        # Cells are compared one by one: a separator inside a text joins nothing.
        ("=UNIQUE(A1:B2)", {"A1": "x\u001ftb", "B1": "c", "A2": "x", "B2": "b\u001ftc"},
         [["x\u001ftb", "c"], ["x", "b\u001ftc"]]),
        ("=FILTER({1;2;3;4},{TRUE;FALSE;2;\"0\"})", None, col(1.0, 3.0)),
        ('=FILTER({1;2},{TRUE;"TRUE"})', None, VALUE),
        ("=FILTER({1;2},{TRUE;#DIV/0!})", None, DIV0),
        ("=FILTER({1;2},{FALSE;FALSE})", None, CALC),
        ('=FILTER({1;2},{FALSE;FALSE},"none")', None, "none"),
        ("=FILTER({1;2},{FALSE;FALSE},{7,8})", None, [[7.0, 8.0]]),
        ("=FILTER({1;2;3},TRUE)", None, col(1.0, 2.0, 3.0)),
        ("=FILTER({1,2,3},{TRUE,FALSE,TRUE})", None, [[1.0, 3.0]]),
        ("=FILTER({1;2},{TRUE,FALSE;TRUE,FALSE})", None, VALUE),
        ("=FILTER(A1:A2,A1:A2)", {"A1": 0, "A2": 5}, col(5.0)),
    ],
)
def test_unique_and_filter(formula, context, expected):
    assert ev(formula, context) == expected


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ("=XMATCH(2,{1;2;2;3})", None, 2.0),
        ("=XMATCH(2,{1;2;2;3},0,-1)", None, 3.0),
        ("=XMATCH(2,{5;3;3;9},1)", None, 2.0),
        ("=XMATCH(2,{5;3;3;9},1,-1)", None, 3.0),
        ("=XMATCH(2,{1;2;2;2;3},-1,2)", None, 4.0),
        ("=XMATCH(2,{1;2;2;2;3},1,2)", None, 2.0),
        ("=XMATCH(5,{9;5;5;1},1,-2)", None, 3.0),
        ("=XMATCH(5,{9;5;5;1},-1,-2)", None, 2.0),
        ('=XMATCH("abc",{"ABC"})', None, 1.0),
        ('=XMATCH("1",{1})', None, NA),
        # A blank cell is no candidate: 0 is not found in a blank cell.
        ("=XMATCH(0,A1:A2)", {"A2": 4}, NA),
        ('=XMATCH("a*c",{"ABC"},2)', None, 1.0),
        ('=XMATCH("1*",{5;10},2,2)', None, 2.0),
        # Error cells are never a match: every search passes over them.
        ("=XMATCH(3,{1;#DIV/0!;3})", None, 3.0),
        ("=XMATCH(1,{1;#DIV/0!})", None, 1.0),
        ("=XMATCH(1,{1;#DIV/0!},0,-1)", None, 1.0),
        ("=XMATCH(1,{1;#DIV/0!},1)", None, 1.0),
        ("=XMATCH({1,7},{1})", None, [[1.0, NA]]),
        ("=XMATCH(1,{1},3)", None, VALUE),
        ("=XMATCH(1,{1},0,0)", None, VALUE),
        ("=XMATCH(1,{1},0,3)", None, VALUE),
        ("=XMATCH(2,{1;2;3},TRUE)", None, 2.0),
        ("=XMATCH(1,{1,2;3,4})", None, VALUE),
        ("=XMATCH(1,{2;3},-1)", None, NA),
        ("=XLOOKUP(2,{1;2;3},{10,11;20,21;30,31})", None, [[20.0, 21.0]]),
        ("=XLOOKUP(2,{1;2;3},{10;20;30})", None, 20.0),
        ("=XLOOKUP(3,{1,2,3,4},{1,2,3,4;5,6,7,8})", None, [[3.0], [7.0]]),
        ("=XLOOKUP(2,{1;2;3},{10;20;30;40})", None, VALUE),
        ("=XLOOKUP(9,{1;2},{10;20})", None, NA),
        ('=XLOOKUP(9,{1;2},{10;20},"none")', None, "none"),
        ("=XLOOKUP(9,{1;2},{10;20},A1)", None, None),
        ("=XLOOKUP(2.5,{1;2;3},{10;20;30},,-1)", None, 20.0),
        ("=XLOOKUP(2.5,{1;2;3},{10;20;30},,1,2)", None, 30.0),
        # Several lookup values, one search each.
        ("=XLOOKUP({1;3;9},{1;2;3},{10;20;30})", None, col(10.0, 30.0, NA)),
        ('=XLOOKUP({1,9},{1;2;3},{10;20;30},"none")', None, [[10.0, "none"]]),
        ("=XLOOKUP({1,2},{1;2},{1,2;3,4})", None, VALUE),
        ("=XLOOKUP({1,2},{1;#DIV/0!},{1;2})", None, [[1.0, NA]]),
    ],
)
def test_xmatch_and_xlookup(formula, context, expected):
    assert ev(formula, context) == expected


def test_whole_columns_share_the_sheet_extent():
    ctx = {"A1": 1, "A2": 2, "A3": 3, "B1": "x", "B2": "y"}
    assert ev('=FILTER(A:A,B:B="x")', ctx) == [[1.0]]
    assert ev('=XLOOKUP("y",B:B,A:A)', ctx) == 2.0
    # Every row of B:B is sorted: the blanks first, the texts last.
    assert ev("=ROWS(SORT(B:B))", ctx) == 1048576
    assert ev("=TAKE(SORT(B:B),-3)", ctx) == col(None, "x", "y")
    assert ev("=UNIQUE(B:B)", ctx) == col("x", "y", 0.0)
    # A bounded area of full height has a whole column's shape.
    assert ev('=FILTER(A1:A1048576,B:B="x")', ctx) == [[1.0]]
    # Whole rows end at the sheet's last stored column, here D1's.
    assert ev("=HSTACK(D1,DROP(2:2,,1))", {"B2": 1, "D1": 4}) == [[4.0, 1.0, None, None]]
    # 16,385 columns are more than a sheet has.
    assert ev("=HSTACK(D1,2:2)", {"A2": 1, "D1": 4}) == NUM


def test_sort_matches_python_sorted():
    rng = random.Random(7)
    xs = [rng.uniform(-1e6, 1e6) for _ in range(10_000)]
    ctx = {f"A{i + 1}": x for i, x in enumerate(xs)}
    n = len(xs)
    assert ev(f"=SORT(A1:A{n})", ctx) == [[x] for x in sorted(xs)]
    assert ev(f"=SORT(A1:A{n},1,-1)", ctx) == [[x] for x in sorted(xs, reverse=True)]


def test_unique_matches_first_occurrences():
    rng = random.Random(11)
    xs = [rng.randint(0, 40) for _ in range(3_000)]
    ctx = {f"A{i + 1}": x for i, x in enumerate(xs)}
    assert ev(f"=UNIQUE(A1:A{len(xs)})", ctx) == [[float(x)] for x in dict.fromkeys(xs)]


def test_binary_xmatch_agrees_with_bisect():
    rng = random.Random(3)
    xs = sorted(rng.randint(0, 200) for _ in range(2_000))
    ctx = {f"A{i + 1}": x for i, x in enumerate(xs)}
    rng_ref = f"A1:A{len(xs)}"
    for probe in [-5, 0, 3, 77, 150, 200, 250] + [rng.randint(0, 200) for _ in range(20)]:
        left, right = bisect.bisect_left(xs, probe), bisect.bisect_right(xs, probe)
        # Next larger: the first cell not below the value.
        want_up = float(left + 1) if left < len(xs) else NA
        # Next smaller: the last cell not above the value.
        want_down = float(right) if right > 0 else NA
        assert ev(f"=XMATCH({probe},{rng_ref},1,2)", ctx) == want_up
        assert ev(f"=XMATCH({probe},{rng_ref},-1,2)", ctx) == want_down



@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=TAKE({1,2,3;4,5,6;7,8,9},-1)", [[7.0, 8.0, 9.0]]),
        ("=TAKE({1,2,3;4,5,6;7,8,9},5)", [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0]]),
        ("=TAKE({1,2,3;4,5,6;7,8,9},2,-1)", col(3.0, 6.0)),
        ("=TAKE({1,2,3;4,5,6;7,8,9},0)", CALC),
        ("=TAKE({1,2,3;4,5,6;7,8,9},2.9)", [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]),
        ("=TAKE({1,2,3;4,5,6;7,8,9},-0.5)", CALC),
        ("=TAKE({1;2},-1E300)", col(1.0, 2.0)),
        ("=TAKE({1;2},-9.3E18)", col(1.0, 2.0)),
        ("=TAKE(5,1)", [[5.0]]),
        ('=TAKE({1;2},"x")', VALUE),
        ("=DROP({1;2;3},1)", col(2.0, 3.0)),
        ("=DROP({1;2;3},-1)", col(1.0, 2.0)),
        ("=DROP({1;2;3},3)", CALC),
        ("=DROP({1;2;3},-3)", CALC),
        ("=DROP({1;2;3},0)", VALUE),
        ("=DROP({1,2,3;4,5,6;7,8,9},1,3)", CALC),
        ("=DROP({1;2},-9.3E18)", CALC),
        ("=CHOOSECOLS({1,2,3;4,5,6},3,1,3)", [[3.0, 1.0, 3.0], [6.0, 4.0, 6.0]]),
        ("=CHOOSECOLS({1,2,3;4,5,6},-1)", col(3.0, 6.0)),
        ("=CHOOSECOLS({1,2,3;4,5,6},{1,2})", [[1.0, 2.0], [4.0, 5.0]]),
        ('=CHOOSECOLS({1,2,3;4,5,6},"2",TRUE)', [[2.0, 1.0], [5.0, 4.0]]),
        ("=CHOOSECOLS({1,2,3;4,5,6},4)", VALUE),
        ("=CHOOSECOLS({1,2,3;4,5,6},-4)", VALUE),
        ("=CHOOSECOLS({1,2,3;4,5,6},0)", VALUE),
        ("=CHOOSECOLS({1,2,3;4,5,6},-9.3E18)", VALUE),
        ("=CHOOSEROWS({1,2;3,4;5,6},2,2)", [[3.0, 4.0], [3.0, 4.0]]),
        ("=EXPAND({1,2;3,4},3,3)", [[1.0, 2.0, NA], [3.0, 4.0, NA], [NA, NA, NA]]),
        ("=EXPAND({1,2;3,4},3,3,0)", [[1.0, 2.0, 0.0], [3.0, 4.0, 0.0], [0.0, 0.0, 0.0]]),
        ("=EXPAND({1,2;3,4},1,3)", VALUE),
        ("=EXPAND({1,2;3,4},2000,2001)", VALUE),
        ("=EXPAND(5,2)", col(5.0, NA)),
        ("=EXPAND({1},2,1,#DIV/0!)", col(1.0, DIV0)),
        ("=HSTACK({1;2},{3,4;5,6;7,8})", [[1.0, 3.0, 4.0], [2.0, 5.0, 6.0], [NA, 7.0, 8.0]]),
        ("=VSTACK({1,2},{3})", [[1.0, 2.0], [3.0, NA]]),
        ("=HSTACK(1)", [[1.0]]),
        ("=HSTACK(SEQUENCE(2000,1000),SEQUENCE(2000,1001))", VALUE),
        ("=TOCOL({1,2;3,4})", col(1.0, 2.0, 3.0, 4.0)),
        ("=TOCOL({1,2;3,4},0,TRUE)", col(1.0, 3.0, 2.0, 4.0)),
        ("=TOROW({1,2;3,4},0,TRUE)", [[1.0, 3.0, 2.0, 4.0]]),
        ("=TOCOL({1,2;3,4},0,\"maybe\")", VALUE),
        ("=WRAPROWS({1,2,3,4,5},2)", [[1.0, 2.0], [3.0, 4.0], [5.0, NA]]),
        ("=WRAPCOLS({1,2,3,4,5},2)", [[1.0, 3.0, 5.0], [2.0, 4.0, NA]]),
        ("=WRAPROWS({1;2;3},2,0)", [[1.0, 2.0], [3.0, 0.0]]),
        ("=WRAPROWS({1,2,3,4,5},0)", VALUE),
        ("=WRAPCOLS({1,2,3,4,5},-1)", VALUE),
        ("=WRAPROWS({1,2,3},10)", [[1.0, 2.0, 3.0] + [NA] * 7]),
        ("=WRAPROWS({1,2;3,4},2)", VALUE),
        ("=WRAPROWS({1,2},9E18)", VALUE),
        ("=SEQUENCE(3)", col(1.0, 2.0, 3.0)),
        ("=SEQUENCE(2,3,10,-1)", [[10.0, 9.0, 8.0], [7.0, 6.0, 5.0]]),
        ("=SEQUENCE(2.7)", col(1.0, 2.0)),
        ('=SEQUENCE(1,2,"5")', [[5.0, 6.0]]),
        ("=SEQUENCE(0)", CALC),
        ("=SEQUENCE(-1)", VALUE),
        ("=SEQUENCE(2001,2000)", VALUE),
        ("=SEQUENCE(2,2,1E308,1E308)", NUM),
        ("=SEQUENCE(4294967296,4294967296)", VALUE),
        ("=SEQUENCE(9.3E18,9.3E18)", VALUE),
        ("=ROWS(SEQUENCE(2000,2000))", 2000.0),
    ],
)
def test_cut_grow_stack_wrap_and_sequence(formula, expected):
    assert ev(formula) == expected


@pytest.mark.parametrize(
    "cells, ignore, expected",
    [
        ({"A1": 1, "B1": "", "B2": "#N/A"}, 0, col(1.0, "", None, NA)),
        ({"A1": 1, "B1": "", "B2": "#N/A"}, 1, col(1.0, "", NA)),
        ({"A1": 1, "B1": "", "B2": "#N/A"}, 1.9, col(1.0, "", NA)),
        ({"A1": 1, "B1": "", "B2": "#N/A"}, 2, col(1.0, "", None)),
        ({"A1": 1, "B1": "", "B2": "#N/A"}, '"2"', col(1.0, "", None)),
        ({"A1": 1, "B1": "", "B2": "#N/A"}, 3, col(1.0, "")),
        ({"A1": 1, "B1": "", "B2": "#N/A"}, -1, col(1.0, "")),
        ({"A1": 1, "B1": "", "B2": "#N/A"}, 7, col(1.0, "")),
    ],
)
def test_tocol_ignore_modes(cells, ignore, expected):
    assert ev(f"=TOCOL(A1:B2,{ignore})", cells) == expected
    assert ev(f"=TOROW(A1:B2,{ignore})", cells) == [[c[0] for c in expected]]


def test_tocol_of_only_blanks_is_empty():
    assert ev("=TOCOL(A1:B2,1)") == CALC


@pytest.mark.parametrize(
    "formula, expected",
    [
        ('=TEXTSPLIT("a,b,c",",")', [["a", "b", "c"]]),
        ('=TEXTSPLIT("a,b;c",",",";")', [["a", "b"], ["c", NA]]),
        ('=TEXTSPLIT("a,b;c",",",";",,,"")', [["a", "b"], ["c", ""]]),
        ('=TEXTSPLIT("a,,b",",")', [["a", "", "b"]]),
        ('=TEXTSPLIT("a,,b",",",,TRUE)', [["a", "b"]]),
        ('=TEXTSPLIT(",a,",",")', [["", "a", ""]]),
        ('=TEXTSPLIT(",a,",",",,TRUE)', [["a"]]),
        ('=TEXTSPLIT("a--b","--")', [["a", "b"]]),
        ('=TEXTSPLIT("a---b","--")', [["a", "-b"]]),
        ('=TEXTSPLIT("AxBXc","x")', [["A", "BXc"]]),
        ('=TEXTSPLIT("a;b","",";")', col("a", "b")),
        ('=TEXTSPLIT("a","","")', VALUE),
        ('=TEXTSPLIT("",",")', [[""]]),
        ('=TEXTSPLIT("",",",,TRUE)', CALC),
        ('=TEXTSPLIT(";;",",",";",TRUE)', CALC),
        ('=TEXTSPLIT(12.5,".")', [["12", "5"]]),
        ('=TEXTSPLIT({"a,b";"c"},",")', VALUE),
        ('=TEXTSPLIT("a,b",#N/A)', NA),
        ('=TEXTSPLIT("a,b;c",",",";",,,{1,2})', [["a", "b"], ["c", [[1.0, 2.0]]]]),
    ],
)
def test_textsplit(formula, expected):
    assert ev(formula) == expected


def test_every_dynamic_name_is_listed():
    names = {name for name, _ in _movir.list_functions()}
    family = {"XLOOKUP", "FILTER", "UNIQUE", "SORT", "SORTBY", "SEQUENCE", "RANDARRAY", "XMATCH", "TOCOL",
              "TOROW", "TAKE", "DROP", "CHOOSECOLS", "CHOOSEROWS", "EXPAND", "HSTACK", "VSTACK", "TEXTSPLIT",
              "WRAPROWS", "WRAPCOLS", "RAND", "RANDBETWEEN"}
    assert family <= names


def run_fresh(code):
    """Runs code in a new interpreter: the random sequences are process-wide."""
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", "from movir import _movir\nev = _movir.evaluate\n" + code],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr


def test_random_sequences_start_at_fixed_states():
    run_fresh(
        "assert ev('=RAND()') == 0.8833108082136426\n"
        "assert ev('=RANDARRAY()') == [[0.7625335662539624]]\n"
        "assert ev('=RAND()') == 0.43152799704850997\n"
        "assert ev('=RAND()') == 0.026433771592597743\n"
    )
    # SplitMix64's published first output from state 0.
    assert (0xE220A8397B1DCDAF >> 11) * 2.0**-53 == 0.8833108082136426
    run_fresh("assert ev('=RANDBETWEEN(1,6)') == 6.0\nassert ev('=RAND()') == 0.43152799704850997\n")
    # Failed checks draw nothing.
    run_fresh(
        "assert ev('=RANDBETWEEN(1.5,1.4)') == '#NUM!'\n"
        "assert ev('=RANDARRAY(2,2,5,1)') == '#VALUE!'\n"
        "assert ev('=RAND()') == 0.8833108082136426\n"
        "assert ev('=RANDARRAY()') == [[0.7625335662539624]]\n"
    )


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=RANDARRAY(0,5)", CALC),
        ("=RANDARRAY(-1,5)", VALUE),
        ("=RANDARRAY(1,1,5,1)", VALUE),
        ("=RANDARRAY(1,1,5)", VALUE),
        ("=RANDARRAY(2000,2001)", VALUE),
        ("=RANDARRAY(4294967297,1)", VALUE),
        ("=RANDARRAY(1,1,-1E308,1E308)", NUM),
        ("=RANDARRAY(1,1,3,3)", [[3.0]]),
        ('=RANDARRAY(1,1,0,1,"x")', VALUE),
        ("=RANDBETWEEN(1.5,1.4)", NUM),
        ("=RANDBETWEEN(TRUE,5)", VALUE),
        ("=RANDBETWEEN(5,5)", 5.0),
        ("=RANDBETWEEN(-1E308,1E308)", NUM),
        ('=RANDBETWEEN("x",5)', VALUE),
        ("=ROWS(RANDARRAY(2000,2000))", 2000.0),
    ],
)
def test_random_checks(formula, expected):
    assert ev(formula) == expected


def test_random_values_stay_in_their_ranges():
    got = ev("=RANDARRAY(2,3)")
    assert len(got) == 2 and all(len(r) == 3 and all(0 <= x < 1 for x in r) for r in got)
    dice = [x for r in ev("=RANDARRAY(3,3,1,6,TRUE)") for x in r]
    assert all(x in {1.0, 2.0, 3.0, 4.0, 5.0, 6.0} for x in dice)
    assert ev("=RANDARRAY(2.9,1.9)").__len__() == 2
    assert all(ev("=RANDBETWEEN(-0.5,0.4)") in (-1.0, 0.0) for _ in range(50))
    # Whole numbers from fractional bounds step from the minimum and never pass the maximum.
    halves = {r[0] for r in ev("=RANDARRAY(10000,1,0.5,2,TRUE)")}
    assert halves == {0.5, 1.5}
    assert {r[0] for r in ev("=RANDARRAY(10000,1,0.5,2.5,TRUE)")} == {0.5, 1.5, 2.5}
    assert {r[0] for r in ev("=RANDARRAY(10000,1,-3,3,TRUE)")} == {-3.0, -2.0, -1.0, 0.0, 1.0, 2.0, 3.0}


TENS = {f"C{i}": 10.0 * i for i in range(1, 7)}
GRID = {f"{c}{r}": f"{c}{r}" for c in "ABCD" for r in range(1, 4)}


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        # An empty argument place reads as the argument left out.
        ("=SORT(C1:C6,,-1)", TENS, col(60.0, 50.0, 40.0, 30.0, 20.0, 10.0)),
        ("=SORT({3;1;2},,)", None, col(1.0, 2.0, 3.0)),
        ("=SEQUENCE(3,,10)", None, col(10.0, 11.0, 12.0)),
        ("=SEQUENCE(2,2,,)", None, [[1.0, 2.0], [3.0, 4.0]]),
        ("=TAKE(A1:D3,,2)", GRID, [["A1", "B1"], ["A2", "B2"], ["A3", "B3"]]),
        ("=DROP(A1:D3,,2)", GRID, [["C1", "D1"], ["C2", "D2"], ["C3", "D3"]]),
        ("=TAKE(A1:D3,-1,)", GRID, [["A3", "B3", "C3", "D3"]]),
        ("=EXPAND({1,2;3,4},3,,0)", None, [[1.0, 2.0], [3.0, 4.0], [0.0, 0.0]]),
        ("=EXPAND({1,2;3,4},,3)", None, [[1.0, 2.0, NA], [3.0, 4.0, NA]]),
        ("=CHOOSECOLS({1,2,3},,3)", None, [[3.0]]),
        ("=TOCOL({1,2;3,4},,TRUE)", None, col(1.0, 3.0, 2.0, 4.0)),
        ("=WRAPROWS({1,2,3},2,)", None, [[1.0, 2.0], [3.0, NA]]),
        ("=XLOOKUP(9,{1;2},{10;20},)", None, NA),
        ("=XLOOKUP(2,{1;2},{10;20},,,)", None, 20.0),
        ("=XMATCH(2,{1;2},,)", None, 2.0),
        ("=FILTER({1;2},{FALSE;FALSE},)", None, CALC),
        ("=UNIQUE({1;1;2},,)", None, col(1.0, 2.0)),
        ("=SORTBY({1;2},{2;1},)", None, col(2.0, 1.0)),
        ("=ROWS(RANDARRAY(,,,))", None, 1.0),
        ('=TEXTSPLIT("a,b",",",,,,)', None, [["a", "b"]]),
        ('=TEXTBEFORE("a-b-c","-",,1)', None, "a"),
        ('=TEXTAFTER("a-B-c","b",,1)', None, "-c"),
        ('=TEXTAFTER("a-b-c","-",,,,)', None, "b-c"),
        ('=TEXTBEFORE("a-b-c","x",,,,)', None, NA),
        # A reference to a blank cell is a value, not an empty place.
        ("=SORT(C1:C6,C9,-1)", TENS, VALUE),
        ("=SEQUENCE(3,C9)", TENS, CALC),
        ("=TAKE(A1:D3,,C9)", GRID, CALC),
        ('=TEXTBEFORE("a-b-c","-",C9)', TENS, VALUE),
        # Older functions keep reading an empty place as 0 (or Empty).
        ("=SUM(1,,2)", None, 3.0),
        ("=IF(TRUE,,1)", None, 0.0),
    ],
)
def test_empty_places_take_defaults(formula, context, expected):
    assert ev(formula, context) == expected


@pytest.mark.parametrize(
    "formula, expected",
    [
        ('=TEXTSPLIT("red,green blue",{","," "})', [["red", "green", "blue"]]),
        ('=TEXTSPLIT("x1ax2Ax3","a",,,1)', [["x1", "x2", "x3"]]),
        ('=TEXTSPLIT("x1ax2Ax3","a",,,0)', [["x1", "x2Ax3"]]),
        ('=TEXTSPLIT("k=v;k2=v2;k3","=",";",,,"-")', [["k", "v"], ["k2", "v2"], ["k3", "-"]]),
        # The earliest match wins, the longest among matches starting together.
        ('=TEXTSPLIT("a--b-c",{"-","--"})', [["a", "b", "c"]]),
        ('=TEXTSPLIT("a1b2c",{"2","1"})', [["a", "b", "c"]]),
        ('=TEXTSPLIT("a;b|c",",",{";","|"})', col("a", "b", "c")),
        ('=TEXTSPLIT("a,b",{",",""})', [["a", "b"]]),
        ('=TEXTSPLIT("a,b",{",",#N/A})', NA),
        ('=TEXTSPLIT("a,b",",",,,2)', VALUE),
        ('=TEXTSPLIT("a,b",",",,,"x")', VALUE),
    ],
)
def test_textsplit_alternatives_and_match_mode(formula, expected):
    assert ev(formula) == expected


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("={1,2,3}+{10,20}", [[11.0, 22.0, NA]]),
        ("={1;2}*{1,2,3}", [[1.0, 2.0, 3.0], [2.0, 4.0, 6.0]]),
        ("={1,2;3,4}+{10;20;30}", [[11.0, 12.0], [23.0, 24.0], [NA, NA]]),
        ("={1,2,3;4,5,6}&{\"a\",\"b\"}", [["1a", "2b", NA], ["4a", "5b", NA]]),
        ("={1,2}={1,2,3}", [[True, True, NA]]),
    ],
)
def test_unequal_arrays_broadcast_where_both_reach(formula, expected):
    assert ev(formula) == expected


def test_broadcast_cells_agree_with_libreoffice():
    # LibreOffice computes the cells inside both operands alike; it leaves the
    # others out instead of holding "#N/A", so the cases sum only computed cells.
    import json
    from pathlib import Path

    cases = json.loads((Path(__file__).parent / "data" / "lo" / "broadcast.json").read_text())
    assert cases
    for case in cases:
        assert ev(case["formula"], case["cells"]) == case["result"], case["formula"]
