"""LET, LAMBDA, ISOMITTED, MAP, REDUCE, SCAN, BYROW, BYCOL and MAKEARRAY."""

import resource
import subprocess
import sys
import threading

import pytest

from movir import _movir

NA, VALUE, CALC, NUM, DIV0 = "#N/A", "#VALUE!", "#CALC!", "#NUM!", "#DIV/0!"


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=LET(x, 2, y, x*3, x+y)", 8.0),
        ("=LET(x, 1, X+1)", 2.0),
        ("=LET(x, 1, x, 2, x)", 2.0),
        ("=LAMBDA(x, x+1)", CALC),
        ("=LAMBDA(a, a)", CALC),
        ("=LET(f, LAMBDA(x, x+1), f)", CALC),
        ("=LET(f, LAMBDA(x, x+1), f(2))", 3.0),
        ("=LET(f, LAMBDA(a, b, a+b), f(1, 2, 3))", VALUE),
        ("=LAMBDA(A1, A1)", VALUE),
        ("=LET(x, 1, y)", "#NAME?"),
        ("=LET(x, 1, y, 2)", VALUE),
        ("=LET(A1, 1, A1)", VALUE),
        ("=LET(x, LAMBDA(a, a), 5)", 5.0),
        ("=LET(x, 1/0, 5)", DIV0),
        ("=LET(x, #N/A, ISNA(x))", True),
        # Scopes are shared: later bindings are visible to earlier closures.
        ("=LET(f, LAMBDA(x, x+y), y, 10, f(1))", 11.0),
        ("=LET(y, 1, f, LAMBDA(x, x+y), LET(y, 10, f(1)))", 2.0),
        # Bound names hide worksheet functions; family names cannot be hidden.
        ("=LET(sum, LAMBDA(a, b, a-b), sum(5, 3))", 2.0),
        ("=LET(map, 1, MAP({1}, LAMBDA(x, x)))", [[1.0]]),
        ("=LET(isblank, LAMBDA(a, 7), isblank(1))", 7.0),
        ("=LET(x, 5, x(1))", VALUE),
        ("=LET(f, LAMBDA(a, a), g, LAMBDA(h, h(1)), g(f))", CALC),
        ("=LET(f, LAMBDA(a, a), f+1)", CALC),
        ("=LET(f, LAMBDA(a, a), ISERROR(f))", CALC),
        ("=LET(x, 1/0, ISERROR(x))", DIV0),
        ("=LET(f, LAMBDA(v, ISERROR(v)), f(1/0))", DIV0),
        ("=LET(x, 1, ISERROR(1/0))", True),
        ("=LET(x, 1, UNKNOWNFN(x))", "#NAME?"),
        ("=LET(x, 1, ISBLANK())", VALUE),
        ("=LET(x, 5, x%)", 0.05),
        ("=LET(x, {1,2}, -x)", [[-1.0, -2.0]]),
        ("=LET(x, {1,2}, x%)", VALUE),
        ("=LET(x, {1;2}, x+{10,20})", [[11.0, 21.0], [12.0, 22.0]]),
        ("=LET(x, 1, ROW(A5))", 5.0),
        ("=LET(f, LAMBDA(r, ROWS(r)), f(A1:A3))", 3.0),
        ("=LET(x, 1, (x, x))", "#REF!"),
        ('=LET(x, {"system","x"}, INFO(x))', "Windows"),
        ("=LET(f, LAMBDA(a, b, ISOMITTED(b)), f(1))", True),
        ("=LET(f, LAMBDA(a, b, ISOMITTED(b)), f(1, 2))", False),
        ("=LET(f, LAMBDA(a, b, ISOMITTED(b)), f(1,))", False),
        ("=LET(f, LAMBDA(a, b, b), f(1))", VALUE),
        ("=ISOMITTED(x)", False),
        ("=ISOMITTED(1)", False),
    ],
)
def test_let_and_lambda(formula, expected):
    assert _movir.evaluate(formula) == expected


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=MAP({1,2;3,4}, LAMBDA(x, x*10))", [[10.0, 20.0], [30.0, 40.0]]),
        ("=MAP({1,2}, {10,20}, LAMBDA(a, b, a+b))", [[11.0, 22.0]]),
        ("=MAP({1,2}, {1,2,3}, LAMBDA(a, b, a+b))", VALUE),
        ("=MAP({1,2}, 5, LAMBDA(a, b, a+b))", VALUE),
        ("=MAP(5, LAMBDA(x, x+1))", [[6.0]]),
        ("=MAP({1,0}, LAMBDA(x, 1/x))", [[1.0, DIV0]]),
        ("=MAP({1,2}, LAMBDA(x, y, x))", [[1.0, 2.0]]),
        ("=MAP({1,2}, LAMBDA(9))", [[VALUE, VALUE]]),
        ("=MAP({1,2}, LAMBDA(x, {7,8}))", [[[[7.0, 8.0]], [[7.0, 8.0]]]]),
        ("=MAP({1,2}, ABS)", VALUE),
        ("=MAP(1/0, ABS)", VALUE),
        ("=MAP({1,2}, LET(k, 2, LAMBDA(x, x*k)))", VALUE),
        ("=LET(k, 2, g, LAMBDA(x, x*k), MAP({1,2}, g))", [[2.0, 4.0]]),
        ("=MAP({1,2}, LAMBDA(x, LAMBDA(y, y)))", [[CALC, CALC]]),
        ("=REDUCE(1/0, {1}, ABS)", DIV0),
        ("=REDUCE(0, {1,2,3}, LAMBDA(a, b, a+b))", 6.0),
        ("=REDUCE(0, {1,0,3}, LAMBDA(a, b, a+1/b))", DIV0),
        ("=REDUCE({1,2}, {1}, LAMBDA(a, b, a+b))", [[2.0, 3.0]]),
        ("=SCAN(0, {1,2,3}, LAMBDA(a, b, a+b))", [[1.0, 3.0, 6.0]]),
        ("=SCAN(0, {1,0,3}, LAMBDA(a, b, a+1/b))", [[1.0, DIV0, 1.3333333333333333]]),
        ("=BYROW({1;0}, LAMBDA(r, 1/r))", [[1.0], [DIV0]]),
        # A line giving more than one cell is the empty-array error.
        ("=BYROW({1,2;3,4}, LAMBDA(r, r))", "#CALC!"),
        ("=BYCOL({1,2;3,4}, LAMBDA(c, c*2))", "#CALC!"),
        ("=BYROW({1,2;3,4}, LAMBDA(r, COLUMNS(r)))", [[2.0], [2.0]]),
        ("=BYCOL({1,2;3,4}, LAMBDA(c, ROWS(c)))", [[2.0, 2.0]]),
        ("=BYCOL({1,2;3,4}, LAMBDA(c, @c))", [[1.0, 2.0]]),
        ("=MAKEARRAY(2, 3, LAMBDA(r, c, r*10+c))", [[11.0, 12.0, 13.0], [21.0, 22.0, 23.0]]),
        ("=MAKEARRAY(2.9, 1, LAMBDA(r, c, r))", [[1.0], [2.0]]),
        ('=MAKEARRAY("2", 1, LAMBDA(r, c, c))', [[1.0], [1.0]]),
        ("=MAKEARRAY(TRUE, 2, LAMBDA(r, c, c))", [[1.0, 2.0]]),
        ("=MAKEARRAY(0, 3, LAMBDA(r, c, 1))", VALUE),
        ("=MAKEARRAY(TRUE, FALSE, LAMBDA(r, c, 1))", VALUE),
        ("=MAKEARRAY({2}, 1, LAMBDA(r, c, 1))", VALUE),
        ("=MAKEARRAY(1/0, 1, LAMBDA(r, c, 1))", DIV0),
        ("=MAKEARRAY(2000, 2001, LAMBDA(r, c, 1))", VALUE),
        ("=MAKEARRAY(1, 1, ABS)", VALUE),
        # Which error wins follows the evaluation order of each function.
        ("=MAKEARRAY(1/0, #N/A, ABS)", DIV0),
        ("=SCAN(#N/A, 1/0, ABS)", DIV0),  # an error literal is a value
        ("=SCAN(1/0, #N/A, ABS)", DIV0),
        ("=BYROW(1/0, ABS)", DIV0),
    ],
)
def test_array_functions(formula, expected):
    assert _movir.evaluate(formula) == expected


def test_references_inside_lambdas():
    ctx = {"A1": 1, "A2": 2, "A3": 3}
    assert _movir.evaluate("=MAP(A1:A3, LAMBDA(x, x*2))", ctx) == [[2.0], [4.0], [6.0]]
    assert _movir.evaluate("=REDUCE(0, A1:A3, LAMBDA(a, b, a+b))", ctx) == 6.0
    assert _movir.evaluate("=LET(x, A2, x*10)", ctx) == 20.0


def test_step_budget_stops_makearray_exactly():
    got = _movir.evaluate("=MAKEARRAY(2000, 2000, LAMBDA(r, c, r*c))")
    assert got[1666][1331] == 2220444.0
    assert got[1666][1332] == NUM
    assert got[1999][1999] == NUM


@pytest.mark.parametrize(
    "formula",
    [
        "=LET(f, LAMBDA(n, f(n+1)), f(1))",  # the 129th nested application
        "=LET(f, LAMBDA(n, ----------f(n)), f(1))",  # 1,024 nested evaluations
        "=REDUCE(0, MAKEARRAY(1000, 1000, LAMBDA(r, c, 1)), LAMBDA(a, b, a+b*2+b*3))",  # 10,000,000 steps
    ],
)
def test_limits_give_num_also_on_worker_threads(formula):
    assert _movir.evaluate(formula) == NUM
    out = []
    t = threading.Thread(target=lambda: out.append(_movir.evaluate(formula)))
    t.start()
    t.join()
    assert out == [NUM]


def test_live_array_budget_keeps_memory_bounded():
    formula = ("=REDUCE(0, MAP(MAKEARRAY(8, 1, LAMBDA(r, c, r)), LAMBDA(x, A1:D1000000)), "
               "LAMBDA(a, b, a+ISERROR(b)))")
    assert _movir.evaluate(formula) >= 4.0
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss < 1024 * 1024  # KiB on Linux


def test_recursive_closures_are_reclaimed():
    def rss_pages():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1])

    formula = "=LET(f, LAMBDA(n, f(n+1)), f(1))"
    for _ in range(500):
        _movir.evaluate(formula)
    before = rss_pages()
    for _ in range(10000):
        _movir.evaluate(formula)
    assert rss_pages() - before < 2560  # under 10 MiB of growth


def test_arrays_nested_by_a_fold_stay_bounded():
    # Each REDUCE step wraps the accumulator in one more array level; past the
    # nesting limit the innermost level becomes "#NUM!" instead of growing a
    # value too deep to free or convert (run apart: a fault here is a crash).
    code = (
        "from movir import _movir\n"
        "r = _movir.evaluate('=REDUCE(0, A1:A100000, LAMBDA(a, b, MAP({1}, LAMBDA(x, a))))')\n"
        "depth = 0\n"
        "while isinstance(r, list):\n"
        "    assert len(r) == 1 and len(r[0]) == 1\n"
        "    r, depth = r[0][0], depth + 1\n"
        "print(depth, r)\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    depth, leaf = done.stdout.split()
    assert 1 <= int(depth) <= 256
    assert leaf in ("0.0", NUM)
