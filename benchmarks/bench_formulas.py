"""Formula evaluation: `evaluate` against a small pure-Python evaluator built on
openpyxl's formula Tokenizer (parsing and evaluating on every call, as
`evaluate` does). Neither the `formulas` nor the `pycel` package is installed
here, so the reference is this script's own evaluator of the same operators.
"""

from __future__ import annotations

import bisect
import math
import operator
import re

from harness import Benchmark, column_letters

CALLS = 2000

CONTEXT = {f"{col}{row}": float(row * 10 + i) for i, col in enumerate("ABCDEFGHIJ") for row in range(1, 11)}
CONTEXT["A1"] = "text"

FORMULAS = [
    "=1+2*3",
    "=(1+2)*3-4/5",
    "=-2^2+3^0.5",
    "=50%*4",
    "=1=1",
    "=2>=3",
    '="a"&"b"&1',
    "=B2+C3*D4",
    "=B2-C3/D4+E5",
    "=B2>C3",
    '=A1&"-"&B2',
    "=(B2+B3+B4+B5+B6)/5",
    "=-B2%",
    "=B2*B3*B4*B5",
    "=ISNUMBER(B2)",
    "=ISTEXT(A1)",
    "=ISBLANK(Z99)",
    "=ROW(C7)+COLUMN(C7)",
    "=B10^2-C10^2",
    "=TYPE(B2)+N(C3)",
    "=SUM(B2,B3,B4)*2",
    "=IF(B2>C3,B2,C3)",
    "=MID(A1,2,3)",
    '=SUBSTITUTE(A1,"t","T")',
    '=SEARCH("e*t",A1)',
    '=TEXT(B2,"#,##0.00")',
    '=TEXTJOIN("-",TRUE,A1,B2,"x")',
]


def _movir_evaluate():
    from movir import _movir

    return _movir.evaluate


# --- a small independent evaluator -------------------------------------------------

_BINARY = {
    "+": (30, operator.add),
    "-": (30, operator.sub),
    "*": (40, operator.mul),
    "/": (40, operator.truediv),
    "^": (50, operator.pow),
    "&": (20, lambda a, b: f"{_text(a)}{_text(b)}"),
    "=": (10, operator.eq),
    "<>": (10, operator.ne),
    ">": (10, operator.gt),
    ">=": (10, operator.ge),
    "<": (10, operator.lt),
    "<=": (10, operator.le),
}


def _text(v):
    if isinstance(v, bool):
        return "TRUE" if v else "FALSE"
    if isinstance(v, float):
        return str(int(v)) if v.is_integer() else repr(v)
    return "" if v is None else str(v)


def _num(v):
    if v is None:
        return 0.0
    if isinstance(v, bool):
        return float(v)
    return float(v)


_FUNCS = {
    "ISNUMBER": lambda a: isinstance(a[0], float),
    "ISTEXT": lambda a: isinstance(a[0], str),
    "ISBLANK": lambda a: a[0] is None,
    "N": lambda a: a[0] if isinstance(a[0], float) else 0.0,
    "TYPE": lambda a: 2.0 if isinstance(a[0], str) else 1.0,
    # Numbers inside an area count; its texts, booleans and blanks do not.
    "SUM": lambda a: float(sum(sum(y for y in _flat(x) if type(y) is float) if isinstance(x, list) else _num(x) for x in a)),
    "IF": lambda a: a[1] if a[0] else a[2],
    "MID": lambda a: _text(a[0])[int(a[1]) - 1 : int(a[1]) - 1 + int(a[2])],
    "SUBSTITUTE": lambda a: _text(a[0]).replace(_text(a[1]), _text(a[2])),
    "SEARCH": lambda a: float(re.search(_wildcard(_text(a[0])), _text(a[1]).lower()).start() + 1),
    "TEXT": lambda a: format(_num(a[0]), ",.2f"),  # the one format code the rows use
    "TEXTJOIN": lambda a: _text(a[0]).join(t for t in map(_text, a[2:]) if t or not a[1]),
}


def _flat(values):
    """The cells of an area given as rows, or as one flat list."""
    for v in values:
        if isinstance(v, list):
            yield from v
        else:
            yield v


def _split_ref(ref):
    letters = "".join(c for c in ref if c.isalpha()).upper()
    col = 0
    for c in letters:
        col = col * 26 + ord(c) - 64
    return col, int("".join(c for c in ref if c.isdigit()))


def _range_values(ref, context):
    """A1:B3 as rows of cell values."""
    first, last = ref.replace("$", "").split(":")
    c0, r0 = _split_ref(first)
    c1, r1 = _split_ref(last)
    letters = [column_letters(c) for c in range(c0, c1 + 1)]
    return [[context.get(f"{l}{r}") for l in letters] for r in range(r0, r1 + 1)]


def _vlookup(a):
    x, table, col = a[0], a[1], int(a[2])
    exact = len(a) > 3 and not a[3]
    if exact:
        for row in table:
            if row[0] == x:
                return row[col - 1]
        return "#N/A"
    i = bisect.bisect_right([row[0] for row in table], x)
    return table[i - 1][col - 1] if i else "#N/A"


def _match(a):
    x, rows = a[0], [row[0] for row in a[1]]
    if len(a) > 2 and a[2] == 0:
        return float(rows.index(x) + 1) if x in rows else "#N/A"
    i = bisect.bisect_right(rows, x)
    return float(i) if i else "#N/A"


_FUNCS.update({
    "VLOOKUP": _vlookup,
    "MATCH": _match,
    "INDEX": lambda a: a[0][int(a[1]) - 1][int(a[2]) - 1],
})
def _wildcard(pattern):
    return "".join(".*" if c == "*" else "." if c == "?" else re.escape(c) for c in pattern.lower())


def py_evaluate(formula, context):
    from openpyxl.formula.tokenizer import Token, Tokenizer

    toks = [t for t in Tokenizer(formula).items if t.type != Token.WSPACE]
    pos = 0

    def cell(ref):
        ref = ref.replace("$", "").upper()
        if ":" in ref:  # an area: its values, row by row
            (c1, r1), (c2, r2) = (_split_ref(part) for part in ref.split(":"))
            return [context.get(f"{column_letters(c)}{r}") for r in range(r1, r2 + 1) for c in range(c1, c2 + 1)]
        return context.get(ref)

    def operand():
        nonlocal pos
        t = toks[pos]
        pos += 1
        if t.type == Token.OPERAND:
            if t.subtype == Token.NUMBER:
                return float(t.value)
            if t.subtype == Token.TEXT:
                return t.value[1:-1].replace('""', '"')
            if t.subtype == Token.LOGICAL:
                return t.value.upper() == "TRUE"
            return ("ref", t.value)
        if t.type == Token.OP_PRE:
            v = expr(55)
            return -_num(deref(v)) if t.value == "-" else _num(deref(v))
        if t.type == Token.PAREN and t.subtype == Token.OPEN:
            v = expr(0)
            pos += 1
            return v
        if t.type == Token.FUNC and t.subtype == Token.OPEN:
            name = t.value[:-1].upper()
            args = []
            while not (toks[pos].type == Token.FUNC and toks[pos].subtype == Token.CLOSE):
                if toks[pos].type == Token.SEP:
                    pos += 1
                    continue
                args.append(expr(0))
            pos += 1
            if name in ("ROW", "COLUMN"):
                ref = args[0][1]
                letters = "".join(c for c in ref if c.isalpha())
                digits = "".join(c for c in ref if c.isdigit())
                if name == "ROW":
                    return float(digits)
                col = 0
                for c in letters.upper():
                    col = col * 26 + ord(c) - 64
                return float(col)
            return _FUNCS[name]([deref(a) for a in args])
        raise ValueError(t.value)

    def deref(v):
        if not isinstance(v, tuple):
            return v
        return _range_values(v[1], context) if ":" in v[1] else cell(v[1])

    def expr(min_bp):
        nonlocal pos
        left = operand()
        while pos < len(toks):
            t = toks[pos]
            if t.type == Token.OP_POST:
                pos += 1
                left = _num(deref(left)) / 100
                continue
            if t.type != Token.OP_IN or _BINARY[t.value][0] < min_bp:
                break
            bp, fn = _BINARY[t.value]
            pos += 1
            right = expr(bp + 1)
            a, b = deref(left), deref(right)
            if t.value not in ("&", "=", "<>", ">", ">=", "<", "<="):
                a, b = _num(a), _num(b)
            left = fn(a, b)
        return left

    v = deref(expr(0))
    return v if not isinstance(v, float) or math.isfinite(v) else "#NUM!"


def _setup():
    return _movir_evaluate()


def _ours(formula, context):
    def run(evaluate):
        for _ in range(CALLS):
            evaluate(formula, context)

    return run


def _theirs(formula, context):
    def run(_):
        for _ in range(CALLS):
            py_evaluate(formula, context or {})

    return run


# Formulas without references run without a context as well: with the
# 100-cell context, converting the dictionary on every call dominates.
_PLAIN = [f for f in FORMULAS if not any(c.isalpha() for c in f.replace("TRUE", ""))]

BENCHMARKS = [
    Benchmark(f"evaluate {f} (no context) x{CALLS}", _ours(f, None), _theirs(f, None),
              theirs_label="openpyxl-tokenizer eval", setup=_setup)
    for f in _PLAIN
] + [
    Benchmark(f"evaluate {f} x{CALLS}", _ours(f, CONTEXT), _theirs(f, CONTEXT),
              theirs_label="openpyxl-tokenizer eval", setup=_setup)
    for f in FORMULAS
]


# --- the lambda family -------------------------------------------------------------
# The small evaluator above has no LET or LAMBDA; the reference here tokenizes
# the same formula with openpyxl and computes the equivalent in plain Python.

def _tokenize(formula):
    from openpyxl.formula.tokenizer import Tokenizer

    return Tokenizer(formula).items


LAMBDA_ROWS = [
    ("=LET(x, B2, y, x*3, x+y)", lambda ctx: (lambda x: x + x * 3)(ctx["B2"])),
    ("=MAP({1,2;3,4}, LAMBDA(x, x*10))", lambda ctx: [[v * 10 for v in row] for row in ((1, 2), (3, 4))]),
    ("=MAKEARRAY(10, 10, LAMBDA(r, c, r*c))",
     lambda ctx: [[float(r * c) for c in range(1, 11)] for r in range(1, 11)]),
    ("=REDUCE(0, {1,2,3,4,5}, LAMBDA(a, b, a+b))", lambda ctx: float(sum((1, 2, 3, 4, 5)))),
]


def _theirs_lambda(formula, compute):
    def run(_):
        for _ in range(CALLS):
            _tokenize(formula)
            compute(CONTEXT)

    return run


BENCHMARKS += [
    Benchmark(f"evaluate {f} x{CALLS}", _ours(f, CONTEXT), _theirs_lambda(f, fn),
              theirs_label="openpyxl-tokenizer + Python", setup=_setup)
    for f, fn in LAMBDA_ROWS
]


# --- context cost ------------------------------------------------------------------
# evaluate converts only the context cells a formula can read: a one-cell
# formula beside a 10,000-cell context should cost about what it costs with
# no context at all (target: within 3x). The reference here is that call.

BIG_CONTEXT = {f"{col}{row}": float(row) for col in "ABCDEFGHIJ" for row in range(1, 1001)}

BENCHMARKS += [
    Benchmark(f"evaluate =A5, 10,000-cell context x{CALLS}", _ours("=A5", BIG_CONTEXT), _ours("=A5", None),
              theirs_label="movir, no context", setup=_setup),
    Benchmark(f"evaluate =SUM(A1:A10), 10,000-cell context x{CALLS}", _ours("=SUM(A1:A10)", BIG_CONTEXT),
              _ours("=SUM(A1:A10)", None), theirs_label="movir, no context", setup=_setup),
]


# --- AGGREGATE over large references -----------------------------------------------
# Mode, median and k-th largest over A1:An of whole numbers 1-1000, against the
# Python library's counterparts on the same list. Converting the context costs
# more than the statistic, so a call that converts the same cells and computes
# nothing (ROWS) is subtracted.

def _aggregate_rows():
    import collections
    import heapq
    import random
    import statistics

    rows = []
    for n in (10**4, 10**5, 10**6):
        rng = random.Random(n)
        values = [float(rng.randint(1, 1000)) for _ in range(n)]
        ctx = {f"A{i + 1}": v for i, v in enumerate(values)}
        ref = f"A1:A{n}"
        python = [
            (f"=AGGREGATE(13,0,{ref})", "Counter.most_common", lambda v=values: collections.Counter(v).most_common(1)),
            (f"=AGGREGATE(12,0,{ref})", "statistics.median", lambda v=values: statistics.median(v)),
            (f"=AGGREGATE(14,0,{ref},10)", "heapq.nlargest", lambda v=values: heapq.nlargest(10, v)),
        ]
        for formula, label, theirs in python:
            rows.append(Benchmark(
                f"evaluate {formula.split(',')[0]}) n={n}",
                lambda ev, f=formula, c=ctx: ev(f, c),
                lambda _, t=theirs: t(),
                theirs_label=label, setup=_setup,
                baseline=lambda ev, c=ctx, r=ref: ev(f"=ROWS({r})", c),
            ))
    return rows


BENCHMARKS += _aggregate_rows()


# --- lookups over a 10,000-row table -----------------------------------------------
# Column A holds 1 … 10,000 (sorted), column B ten times that. Both sides read
# the same context; the cost of converting the cells a formula reaches (a call
# that reads them and computes nothing, ROWS) is subtracted from ours.

LOOKUP_CONTEXT = {}
for _r in range(1, 10_001):
    LOOKUP_CONTEXT[f"A{_r}"] = float(_r)
    LOOKUP_CONTEXT[f"B{_r}"] = float(_r * 10)

LOOKUP_ROWS = [
    "=VLOOKUP(9000,A1:B10000,2,FALSE)",
    "=MATCH(9000,A1:A10000,0)",
    "=MATCH(9000.5,A1:A10000,1)",
    "=INDEX(A1:B10000,9000,2)",
]
LOOKUP_CALLS = 200

BENCHMARKS += [
    Benchmark(
        f"evaluate {f} x{LOOKUP_CALLS}",
        lambda ev, f=f: [ev(f, LOOKUP_CONTEXT) for _ in range(LOOKUP_CALLS)],
        lambda _, f=f: [py_evaluate(f, LOOKUP_CONTEXT) for _ in range(LOOKUP_CALLS)],
        theirs_label="openpyxl-tokenizer eval", setup=_setup,
        baseline=lambda ev, r=f.split(",")[1]: [ev(f"=ROWS({r})", LOOKUP_CONTEXT) for _ in range(LOOKUP_CALLS)],
    )
    for f in LOOKUP_ROWS
]


# --- dynamic arrays ----------------------------------------------------------------
# Each formula works on numbers from RANDARRAY (or SEQUENCE) and is wrapped in
# ROWS( ), so neither generating the input nor converting a large result to
# Python lists is timed: the same generation under ROWS( ) is the baseline.
# numpy does the same work on an array of the same size (target: within 3x).

def _dyn(formula):
    def run(_):
        _movir_evaluate()(formula)

    return run


_NP_CACHE = {}


def _np_rand(n):
    # Made once, outside the timing, as the baseline keeps RANDARRAY out of ours.
    if n not in _NP_CACHE:
        import numpy

        _NP_CACHE[n] = numpy.random.default_rng(1).random(n)
    return _NP_CACHE[n]


def _np_sort(n):
    import numpy

    def run(_):
        numpy.sort(_np_rand(n), kind="stable")

    return run


def _np_unique(n):
    import numpy

    def run(_):
        values, first = numpy.unique(_np_rand(n), return_index=True)
        values[numpy.argsort(first, kind="stable")]

    return run


def _np_filter(n):
    def run(_):
        a = _np_rand(n)
        a[a > 0.5]

    return run


def _np_match_exact(n):
    import numpy

    def run(_):
        numpy.flatnonzero(_np_rand(n) == -1.0)

    return run


def _np_match_binary(n, lookups):
    import numpy

    def run(_):
        numpy.searchsorted(numpy.arange(1.0, n + 1.0), _np_rand(lookups) * n, side="left")

    return run


for _n in (10**5, 10**6):
    _base = _dyn(f"=ROWS(RANDARRAY({_n}))")
    _lookups = _n // 10
    BENCHMARKS += [
        Benchmark(f"SORT of {_n:,} numbers", _dyn(f"=ROWS(SORT(RANDARRAY({_n})))"), _np_sort(_n),
                  theirs_label="numpy", setup=_setup, repeat=3, baseline=_base),
        Benchmark(f"UNIQUE of {_n:,} numbers", _dyn(f"=ROWS(UNIQUE(RANDARRAY({_n})))"), _np_unique(_n),
                  theirs_label="numpy", setup=_setup, repeat=3, baseline=_base),
        Benchmark(f"FILTER of {_n:,} numbers", _dyn(f"=LET(r,RANDARRAY({_n}),ROWS(FILTER(r,r>0.5)))"),
                  _np_filter(_n), theirs_label="numpy", setup=_setup, repeat=3, baseline=_base),
        Benchmark(f"XMATCH exact in {_n:,} numbers", _dyn(f"=XMATCH(-1,RANDARRAY({_n}))"), _np_match_exact(_n),
                  theirs_label="numpy", setup=_setup, repeat=3, baseline=_base),
        Benchmark(f"XMATCH binary, {_lookups:,} values in {_n:,}",
                  _dyn(f"=ROWS(XMATCH(RANDARRAY({_lookups},1,0,{_n}),SEQUENCE({_n}),1,2))"),
                  _np_match_binary(_n, _lookups), theirs_label="numpy", setup=_setup, repeat=3,
                  baseline=_dyn(f"=ROWS(RANDARRAY({_lookups},1,0,{_n}))+ROWS(SEQUENCE({_n}))")),
    ]
# --- the statistical family --------------------------------------------------------
# `evaluate` converts the cells a formula reads on every call, so each size has a
# COUNT row: a function's own cost is its time less COUNT's. The reference is
# numpy on an array of the same numbers.

STAT_SIZES = (250_000, 1_000_000)
STAT_BINS = 1000


def _stat_data(n):
    import numpy as np

    rng = np.random.default_rng(n)
    values = rng.permutation(n).astype(float) + rng.random(n)  # distinct
    bins = np.sort(rng.uniform(0, n, STAT_BINS))
    context = {f"A{i + 1}": float(v) for i, v in enumerate(values)}
    context.update({f"B{i + 1}": float(b) for i, b in enumerate(bins)})
    return values, bins, context


def _stat_rows(n):
    import numpy as np

    values, bins, context = _stat_data(n)
    area = f"A1:A{n}"
    rows = [
        (f"=COUNT({area})", lambda: np.count_nonzero(np.isfinite(values))),
        (f"=MEDIAN({area})", lambda: np.median(values)),
        (f"=MODE.MULT({area})", lambda: np.unique(values, return_counts=True)),
        (f"=LARGE({area},10)", lambda: np.partition(values, n - 10)[n - 10]),
        (f"=FREQUENCY({area},B1:B{STAT_BINS})",
         lambda: np.bincount(np.searchsorted(bins, values, side="left"), minlength=STAT_BINS + 1)),
    ]
    out = []
    for formula, theirs in rows:
        def ours(evaluate, formula=formula):
            evaluate(formula, context)

        def run_theirs(_, theirs=theirs):
            theirs()

        out.append(Benchmark(f"evaluate {formula.split('(')[0][1:]} n={n}", ours, run_theirs,
                             theirs_label="numpy", setup=_setup, repeat=3))
    return out


for _n in STAT_SIZES:
    BENCHMARKS += _stat_rows(_n)
