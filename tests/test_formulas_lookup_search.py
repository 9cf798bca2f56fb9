"""How lookups search: the bisection of the approximate lookups, the error
cells no search finds; and a LET name beside ":" and INDEX over an array a
function returns. Every case is checked in `evaluate` and as the cached value
recalculation writes (None where recalculation leaves the formula to the
application).

- The last-value idioms (LOOKUP(9.99E+307,A:A), LOOKUP(REPT("z",255),A:A) and
  their kin) over numbers, texts, mixed kinds, blanks and errors:
  tests/data/lo/lookup_last.json, LibreOffice 7.4's results, with the
  published idiom's value under `excel` (and its `source`) where LibreOffice
  departs (tests/tools/libreoffice_departures.md); recalculation leaves INDEX
  to the application (`movir`: "uncomputed").
- Unsorted data in the lookup value's range: the values of the rule
  docs/formulas.md states, computed by `model` below from the docs' words,
  and the cells Excel cached over unsorted rows of an Excel-saved test book,
  where an equal value met by the search ends it.
- Error cells in XMATCH and XLOOKUP: the published captures of Excel 16.105.
"""

import random

import pytest
from openpyxl.utils import get_column_letter

from lo_cases import case_id, load, recalculated, same
from movir import formulas

NA, DIV0, NUM = "#N/A", "#DIV/0!", "#NUM!"
NEWER = "ignore:formula text names newer functions"


def check(formula, cells, want, cached=...):
    """`want` from evaluate, and `cached` (default `want`) after recalculation."""
    assert same(formulas.evaluate(formula, cells), want)
    got = recalculated({"formula": formula, "cells": cells})
    assert same(got, want if cached is ... else cached)


LAST = load("lookup_last")


@pytest.mark.parametrize("case", LAST, ids=[case_id(c) for c in LAST])
def test_last_value_idioms(case):
    want = case.get("excel", case["result"])
    check(case["formula"], case["cells"], want, None if case.get("movir") == "uncomputed" else want)


# ---- the rule of docs/formulas.md, written out from its words -------------


def kind(v):
    """Numbers, texts and booleans are three kinds; blanks and errors none."""
    if v is None or (isinstance(v, str) and v.startswith("#")):
        return None
    return {bool: "boolean", int: "number", float: "number", str: "text"}[type(v)]


def order(a, b):
    """-1, 0 or 1: a below, equal to or above b (texts in either case alike)."""
    if isinstance(a, str):
        a, b = a.lower(), b.lower()
    return (a > b) - (a < b)


# The docs' table: for a candidate below, equal to and above the lookup
# value, whether it is kept, and whether lo moves past it ("on") or hi
# before it ("back"); "result" ends the search there, "result and the equal
# values after it" ends it on the last of the equal values that follow the
# candidate without a gap, up to hi.
KEEP_ON, KEEP_BACK, ON, BACK = ("keep", "on"), ("keep", "back"), (None, "on"), (None, "back")
RUN = "result and the equal values after it"
RULES = {
    "ascending": (KEEP_ON, RUN, BACK),  # MATCH 1, VLOOKUP and HLOOKUP TRUE, LOOKUP
    "xmatch ascending": (KEEP_ON, KEEP_ON, BACK),  # XMATCH -1 with 2
    "first not below": (ON, KEEP_BACK, KEEP_BACK),  # XMATCH 1 with 2
    "match -1": (BACK, KEEP_BACK, ("keep unless an equal one is kept", "on")),
    "last not below": (BACK, KEEP_ON, KEEP_ON),  # XMATCH 1 with -2
    "first not above": (KEEP_BACK, KEEP_BACK, ON),  # XMATCH -1 with -2
    "equal ascending": (ON, "result", BACK),  # XMATCH 0 with 2
    "equal descending": (BACK, "result", ON),  # XMATCH 0 with -2
}


def model(cells, x, rule, length=None):
    """The 0-based position the bisection gives, or None, over a range of
    `length` cells (a whole column's 1,048,576) that holds `cells` first."""
    lo, hi = 0, (length or len(cells)) - 1
    kept, kept_equal = None, False
    while lo <= hi:
        mid = (lo + hi) // 2
        # Step forward from the middle to the first candidate at or before hi
        # (past the cells given every cell is blank).
        p = next((i for i in range(mid, min(hi, len(cells) - 1) + 1) if kind(cells[i]) == kind(x)), None)
        if p is None:
            hi = mid - 1
            continue
        c = order(cells[p], x)
        step = RULES[rule][c + 1]
        if step == "result":
            return p
        if step == RUN:
            while p < min(hi, len(cells) - 1) and kind(cells[p + 1]) == kind(x) and order(cells[p + 1], x) == 0:
                p += 1
            return p
        keep, move = step
        if keep == "keep" or (keep and not (kept_equal and c != 0)):
            kept, kept_equal = p, c == 0
        if move == "on":
            lo = p + 1
        else:
            hi = p - 1
    return kept


def literal(x):
    if isinstance(x, bool):
        return "TRUE" if x else "FALSE"
    if isinstance(x, str):
        return f'"{x}"'
    return repr(x)


# Each function: its formula over A1:An (B holds 10, 20, ...), its rule, and
# its value at a 0-based position (None: nothing found).
FUNCTIONS = [
    ("=MATCH({x},A1:A{n})", "ascending", lambda p: p + 1.0),
    ("=MATCH({x},A1:A{n},-1)", "match -1", lambda p: p + 1.0),
    ("=VLOOKUP({x},A1:B{n},2)", "ascending", lambda p: 10.0 * (p + 1)),
    ("=LOOKUP({x},A1:A{n},B1:B{n})", "ascending", lambda p: 10.0 * (p + 1)),
    ("=HLOOKUP({x},D20:{last}21,2)", "ascending", lambda p: 10.0 * (p + 1)),
    ("=XMATCH({x},A1:A{n},-1,2)", "xmatch ascending", lambda p: p + 1.0),
    ("=XMATCH({x},A1:A{n},1,2)", "first not below", lambda p: p + 1.0),
    ("=XMATCH({x},A1:A{n},1,-2)", "last not below", lambda p: p + 1.0),
    ("=XMATCH({x},A1:A{n},-1,-2)", "first not above", lambda p: p + 1.0),
    ("=XMATCH({x},A1:A{n},0,2)", "equal ascending", lambda p: p + 1.0),
    ("=XMATCH({x},A1:A{n},0,-2)", "equal descending", lambda p: p + 1.0),
    ('=XLOOKUP({x},A1:A{n},B1:B{n},"none",1,2)', "first not below", lambda p: 10.0 * (p + 1)),
]


def unsorted_data(rng):
    """A column of 5 to 12 cells, mostly of the lookup value's kind (numbers,
    texts or booleans) with blanks, errors and cells of the other kinds among
    them; and a lookup value inside the range of its kind's cells."""
    numbers, texts = (lambda: rng.randint(1, 9)), (lambda: rng.choice(["b", "D", "f", "H", "j"]))
    booleans = lambda: rng.random() < 0.5  # noqa: E731
    main = rng.choice([numbers] * 3 + [texts] * 2 + [booleans])
    pool = [main] * 8 + [numbers, texts, booleans, lambda: None, lambda: NA, lambda: DIV0]
    while True:
        cells = [rng.choice(pool)() for _ in range(rng.randint(5, 12))]
        x = main()
        same = [v for v in cells if kind(v) == kind(x)]
        if len(same) < 2:
            continue
        if kind(x) == "number":
            x += rng.choice([0, 0, 0.5])
        low = min(same, key=lambda v: v.lower() if isinstance(v, str) else v)
        high = max(same, key=lambda v: v.lower() if isinstance(v, str) else v)
        if order(low, x) <= 0 <= order(high, x):
            return cells, x


def unsorted_cases():
    rng = random.Random(2024)
    cases = []
    for _ in range(16):
        cells, x = unsorted_data(rng)
        n = len(cells)
        context = {f"A{i + 1}": v for i, v in enumerate(cells)}
        context.update({f"B{i + 1}": 10 * (i + 1) for i in range(n)})
        # The same cells across row 20 from D, for HLOOKUP, with row 21 below.
        context.update({f"{get_column_letter(4 + i)}20": v for i, v in enumerate(cells)})
        context.update({f"{get_column_letter(4 + i)}21": 10 * (i + 1) for i in range(n)})
        for text, rule, value in FUNCTIONS:
            p = model(cells, x, rule)
            missing = "none" if "XLOOKUP" in text else NA
            cases.append((text.format(x=literal(x), n=n, last=get_column_letter(3 + n)), context, missing if p is None else value(p)))
            whole = text.replace("A1:A{n}", "A:A").replace("B1:B{n}", "B:B").replace("A1:B{n}", "A:B")
            if len(cases) <= 4 * len(FUNCTIONS) and whole != text:
                # Whole columns: the positions run to the sheet's last row.
                p = model(cells, x, rule, 1_048_576)
                cases.append((whole.format(x=literal(x)), context, missing if p is None else value(p)))
    # The docs' examples over 7, 3, 9, 1, 4.
    seven = {"A1": 7, "A2": 3, "A3": 9, "A4": 1, "A5": 4}
    cases += [("=MATCH(8,A1:A5)", seven, 2.0), ("=MATCH(5,A1:A5)", seven, NA)]
    return cases


UNSORTED = unsorted_cases()


@pytest.mark.parametrize("formula, cells, expected", UNSORTED, ids=[f"{f}|{sorted(c.items())}" for f, c, _ in UNSORTED])
@pytest.mark.filterwarnings(NEWER)
def test_unsorted_data_follows_the_stated_rule(formula, cells, expected):
    check(formula, cells, expected)


# Rows of an Excel-saved test book over values of several kinds, unsorted,
# with the cells Excel cached for its approximate lookups: each search meets
# the lookup value at a midpoint and ends there.
INTEGRALS = ["INTEGRAL", 0, 1, 2, 534, 9999999999, -9999999999, -534, -2, -1]
KINDS = {
    **{f"B{r}": v for r, v in zip(range(6, 16), INTEGRALS)},
    **{f"{c}6": v for c, v in zip("CDEFGH", ["DOUBLE", "BLANK", "STRING", "REF", "AREA (rows)", "VALUES"])},
    **{f"E{r}": f"text of row {r}" for r in range(7, 16)},
    "C9": 1.1, "E9": "x", "F9": "#REF!", "G9": 3,  # D9 is blank
    "E11": " beginsWithSpace", "G11": "blanksIncl",
}
KINDS_COPY = {f"A{i + 1}": v for i, v in enumerate(INTEGRALS)}


@pytest.mark.parametrize(
    "formula, cells, expected",
    [
        ("=LOOKUP(534,B6:B15,E6:E15)", KINDS, "text of row 10"),
        ('=LOOKUP("DOUBLE",C6:G6,C9:G9)', KINDS, 1.1),
        ('=HLOOKUP("STRING",$B$6:$H$12,6,TRUE)', KINDS, " beginsWithSpace"),
        ("=MATCH(534,A1:A10)", KINDS_COPY, 5.0),
        ("=MATCH(534,A1:A10,1)", KINDS_COPY, 5.0),
        ("=VLOOKUP(534,A1:A10,1)", KINDS_COPY, 534.0),
        # A run of equal values right after the one met: the last of them.
        ("=MATCH(2,A1:A7)", {"A1": 5, "A2": 1, "A3": 9, "A4": 2, "A5": 2, "A6": 2, "A7": 0}, 6.0),
        # A blank ends the run.
        ("=MATCH(2,A1:A7)", {"A1": 5, "A2": 1, "A3": 9, "A4": 2, "A6": 2, "A7": 0}, 4.0),
    ],
)
def test_a_met_equal_value_ends_the_search(formula, cells, expected):
    check(formula, cells, expected)


def test_the_model_follows_the_table_on_the_docs_examples():
    # The model itself, on results the docs work out by hand.
    assert model([7, 3, 9, 1, 4], 8, "ascending") == 1
    assert model([7, 3, 9, 1, 4], 5, "ascending") is None
    assert model([3, 2, 2, 1], 2, "match -1") == 1
    assert model(["pear", 5, "fig", "kiwi", 2], 9.99e307, "ascending") == 4


# ---- error cells and XMATCH and XLOOKUP ----------------------------------

H = {"H1": 1, "H2": 2, "H3": DIV0, "H4": 9, "I1": 10, "I2": 20, "I3": 30, "I4": 40}
HUNDRED = {f"A{i}": (NUM if i == 50 else DIV0 if i == 25 else i) for i in range(1, 101)}


@pytest.mark.parametrize(
    "formula, cells, expected",
    [
        # Published captures of desktop Excel 16.105.
        ("=XLOOKUP(5,{1,#N/A,5},{10,20,30})", {}, 30.0),
        ("=XMATCH(5,{1,#N/A,5})", {}, 3.0),
        ('=XLOOKUP(9,H1:H4,I1:I4,"nf")', H, 40.0),
        ('=XLOOKUP(7,H1:H4,I1:I4,"nf")', H, "nf"),
        ("=MATCH(5,A1:A4,1)", {"A1": 1, "A2": 2, "A3": DIV0, "A4": 9}, 2.0),
        ("=MATCH(5.5,A1:A5,-1)", {"A1": 9, "A2": 8, "A3": DIV0, "A4": 4, "A5": 1}, 2.0),
        ("=MATCH(75.5,A1:A100,1)", HUNDRED, 75.0),
        ("=MATCH(50,A1:A100,1)", HUNDRED, 49.0),
        ("=MATCH(1,A1:A2,1)", {"A1": NA, "A2": DIV0}, NA),
        # Error cells are never a match in every search mode; nothing found
        # gives XLOOKUP's fourth argument; an error lookup value is the result.
        ("=XMATCH(9,H1:H4,0,-1)", H, 4.0),
        ("=XMATCH(5,H1:H4,1)", H, 4.0),
        ("=XMATCH(5,H1:H4,-1,-1)", H, 2.0),
        ('=XMATCH("b*",A1:A2,2)', {"A1": NA, "A2": "bc"}, 2.0),
        ("=XMATCH(5,H1:H4,1,2)", H, 4.0),
        ('=XLOOKUP(3,H1:H4,I1:I4,"nf",-1,2)', H, 20.0),
        ('=XLOOKUP(1,A1:A2,B1:B2,"nf")', {"A1": NA, "A2": DIV0, "B1": 1, "B2": 2}, "nf"),
        ('=XLOOKUP(1,A1:A2,B1:B2,"nf",1)', {"A1": NA, "A2": DIV0, "B1": 1, "B2": 2}, "nf"),
        ('=XLOOKUP(H3,H1:H4,I1:I4,"nf")', H, DIV0),
        ("=XMATCH(H3,H1:H4)", H, DIV0),
        ("=MATCH(H3,H1:H4,1)", H, DIV0),
    ],
)
@pytest.mark.filterwarnings(NEWER)
def test_error_cells_are_never_found(formula, cells, expected):
    check(formula, cells, expected)


# ---- a LET name beside ":", INDEX over an array --------------------------

J = {"A1": 1, "B1": 2, "J2": 20, "J3": 30, "J4": 40}


@pytest.mark.parametrize(
    "formula, expected, cached",
    [
        ("=LET(r,J2,SUM(r:J4))", 90.0, None),
        ("=LET(a,J2,b,J4,SUM(a:b))", 90.0, None),
        ("=LET(a,J2,b,J4,SUM(b:a))", 90.0, None),
        ("=LET(start,J2,end,J4,SUM(start:end))", 90.0, None),
        ("=LET(r,J2:J3,ROWS(r:J4))", 3.0, None),
        ("=LET(f,LAMBDA(a,b,SUM(a:b)),f(J2,J4))", 90.0, None),
        ("=LET(x,1,SUM(J2:INDEX(J:J,4)))", 90.0, None),
        # Outside LET, a:b is the columns A to B.
        ("=SUM(a:b)", 3.0, 3.0),
        ("=INDEX(ROW(A1:A3),2)", 2.0, None),
        ("=INDEX(COLUMN(A1:C1),3)", 3.0, None),
        ("=SUM(INDEX(ROW(A1:A3),0))", 6.0, None),
    ],
)
@pytest.mark.filterwarnings(NEWER)
def test_names_beside_the_range_operator(formula, expected, cached):
    check(formula, J, expected, cached)


# A name bound to the reference a function returns is that reference.
J6 = {f"J{r}": 10.0 * r for r in range(1, 7)}


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=LET(a,INDEX(J1:J6,2),SUM(a:J3))", 50.0),
        ("=LET(a,INDEX(J1:J6,2),ROW(a))", 2.0),
        ("=LET(a,INDEX(J1:J6,2),ISREF(a))", True),
        ("=LET(a,INDEX(J1:J6,2),a+1)", 21.0),
        ("=LET(a,OFFSET(J1,1,0),SUM(a:J3))", 50.0),
        ("=LET(s,XLOOKUP(20,J1:J6,J1:J6),SUM(s:J4))", 90.0),
        ("=LET(a,J2,b,INDEX(J1:J6,4),SUM(a:b))", 90.0),
        ("=LET(a,CHOOSE(2,J1,J3),SUM(a:J4))", 70.0),
        ("=LET(a,IF(J1>5,J2,J5),ROWS(a:J6))", 5.0),
        ("=LET(f,LAMBDA(x,ROW(x)),f(INDEX(J1:J6,3)))", 3.0),
        ("=LET(a,INDEX(J1:J6,9),ROW(a))", "#REF!"),
    ],
)
@pytest.mark.filterwarnings(NEWER)
def test_names_bound_to_returned_references(formula, expected):
    # Recalculation leaves LET to the application, as above.
    check(formula, J6, expected, None)

