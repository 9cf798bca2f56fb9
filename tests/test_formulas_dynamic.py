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
        ("=UNIQUE({1;1},,TRUE)", None, []),
        ('=UNIQUE({"Apple";"apple"})', None, col("Apple")),
        ("=UNIQUE(A1:A2)", {"A1": 0.3, "A2": 0.30000000000000004}, col(0.3)),
        ("=UNIQUE({0;-0})", None, col(0.0)),
        ('=UNIQUE({1;"1";TRUE;"TRUE";#N/A;#N/A})', None, col(1.0, "1", True, "TRUE", NA)),
        ("=UNIQUE(A1:A3)", {"A2": ""}, col(None, "")),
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
        ("=XMATCH(0,A1:A2)", {"A2": 4}, 1.0),
        ('=XMATCH("a*c",{"ABC"},2)', None, 1.0),
        ('=XMATCH("1*",{5;10},2,2)', None, 2.0),
        ("=XMATCH(3,{1;#DIV/0!;3})", None, DIV0),
        ("=XMATCH(1,{1;#DIV/0!})", None, 1.0),
        ("=XMATCH(1,{1;#DIV/0!},0,-1)", None, DIV0),
        ("=XMATCH(1,{1;#DIV/0!},1)", None, DIV0),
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
        ("=XLOOKUP(9,{1;2},{10;20},)", None, None),
        ("=XLOOKUP(2.5,{1;2;3},{10;20;30},,-1)", None, 20.0),
        ("=XLOOKUP(2.5,{1;2;3},{10;20;30},,1,2)", None, 30.0),
        # Several lookup values, one search each.
        ("=XLOOKUP({1;3;9},{1;2;3},{10;20;30})", None, col(10.0, 30.0, NA)),
        ('=XLOOKUP({1,9},{1;2;3},{10;20;30},"none")', None, [[10.0, "none"]]),
        ("=XLOOKUP({1,2},{1;2},{1,2;3,4})", None, VALUE),
        ("=XLOOKUP({1,2},{1;#DIV/0!},{1;2})", None, DIV0),
    ],
)
def test_xmatch_and_xlookup(formula, context, expected):
    assert ev(formula, context) == expected


def test_whole_columns_share_the_sheet_extent():
    ctx = {"A1": 1, "A2": 2, "A3": 3, "B1": "x", "B2": "y"}
    assert ev('=FILTER(A:A,B:B="x")', ctx) == [[1.0]]
    assert ev('=XLOOKUP("y",B:B,A:A)', ctx) == 2.0
    assert ev("=SORT(B:B)", ctx) == col(None, "x", "y")
    assert ev("=UNIQUE(B:B)", ctx) == col("x", "y", None)
    # A bounded area of full height still differs from a trimmed whole column.
    assert ev('=FILTER(A1:A1048576,B:B="x")', ctx) == VALUE
    assert ev("=2:2", {"A2": 1, "D1": 4}) == [[1.0, None, None, None]]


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

