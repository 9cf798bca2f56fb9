"""evaluate, dependencies and list_functions from Python."""

import threading

import pytest

from movir import _movir
from movir import formulas

NA = "#N/A"


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ("=1+2", None, 3.0),
        ("1+2", None, 3.0),
        ("=1/0", None, "#DIV/0!"),
        ("=A1", None, None),
        ("=A1*2", {"A1": 4}, 8.0),
        ("=A1*2", {"a1": 4}, 8.0),
        ("=A1*2", {"$A$1": 4}, 8.0),
        ("=A1*2", {"A1:A1": 4}, 8.0),
        ("=A1", {"A1": "#N/A"}, NA),
        ("=A1", {"A1": " #n/a "}, NA),
        ("=A1", {"A1": "hello"}, "hello"),
        ("=A1", {"A1": True}, True),
        # Several spellings of one cell: the canonical one wins, else the last.
        ("=A1", {"A1": 1, "$A$1": 2}, 1.0),
        ("=A1", {"$A$1": 2, "A1": 1}, 1.0),
        ("=A1", {"$A$1": 2, "a1": 3}, 3.0),
        ("=A1+1", {"A1": 2**63}, 2.0**63 + 1),
        ("={1,2;3,4}", None, [[1.0, 2.0], [3.0, 4.0]]),
        ("={1;2}+{10,20}", None, [[11.0, 21.0], [12.0, 22.0]]),
        # Cells inside both operands are computed; only the rest are "#N/A".
        ("={1,2}+{1,2,3}", None, [[2.0, 4.0, NA]]),
        ("={1,2,3}*2", None, [[2.0, 4.0, 6.0]]),
        ('="3"+1', None, 4.0),
        ('="a"+1', None, "#VALUE!"),
        ("=TRUE+TRUE", None, 2.0),
        ('=+"5"', None, 5.0),
        ("=1&TRUE", None, "1TRUE"),
        ('="a"&#N/A', None, NA),
        ("=0^0", None, 1.0),
        ("=0^-1", None, "#NUM!"),
        ("=2^1024", None, "#NUM!"),
        ("=-2^2", None, 4.0),
        ("=#DIV/0!+#N/A", None, "#DIV/0!"),
        ("=(1/0)+#N/A", None, "#DIV/0!"),
        ("={1,2}+#N/A", None, NA),
        ('=-{1,"x",TRUE}', None, [[-1.0, "#VALUE!", -1.0]]),
        ("={1,2}%", None, "#VALUE!"),
        ("=50%", None, 0.5),
        ('="A"="a"', None, True),
        ("=@{1,2;3,4}", None, 1.0),
        ("=(A1,B1)", None, "#REF!"),
        ("=NOSUCH(1)", None, "#NAME?"),
        ("=" + "-" * 257 + "1", None, "#VALUE!"),
        ("=" + "-" * 256 + "1", None, 1.0),
        ("=" + "(" * 300 + "1" + ")" * 300, None, 1.0),
        # The stand-alone sheet is Sheet1 in any case; other sheets and names fail.
        ("=Sheet1!A1", {"A1": 1}, 1.0),
        ("=SHEET1!A1", {"A1": 1}, 1.0),
        ("='Sheet1'!A1", {"A1": 1}, 1.0),
        ("=Sheet2!A1", {"A1": 1}, "#REF!"),
        ("=Sheet1:Sheet2!A1", {"A1": 1}, "#REF!"),
        ("=MyName", None, "#NAME?"),
        ("=A1:B2", {"A1": 1, "B2": "x"}, [[1.0, None], [None, "x"]]),
    ],
)
def test_evaluate(formula, context, expected):
    assert _movir.evaluate(formula, context) == expected


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ("=ISBLANK(A1)", None, True),
        ("=ISBLANK(A1)", {"A1": ""}, False),
        ('=ISNUMBER({1,"a"})', None, True),
        ("=ISERROR(Other!A1)", None, True),
        ("=ISERROR(1/0)", None, True),
        ("=ISERR(NA())", None, False),
        ("=ISNA(NA())", None, True),
        ("=ISEVEN(2.9)", None, True),
        ("=ISODD(-3)", None, True),
        ("=ISEVEN(TRUE)", None, False),
        ('=ISEVEN("4")', None, True),
        ("=ISEVEN({2,3})", None, "#VALUE!"),
        ("=ISEVEN(2^53)", None, "#NUM!"),
        ("=N(TRUE)", None, 1.0),
        ('=N("7")', None, 0.0),
        ("=N(NA())", None, NA),
        ("=TYPE(A1)", None, 1.0),
        ("=TYPE({1,2})", None, 64.0),
        ("=TYPE(1/0)", None, 16.0),
        ("=ERROR.TYPE(1/0)", None, 2.0),
        ("=ERROR.TYPE(NA())", None, 7.0),
        ("=ERROR.TYPE(1)", None, NA),
        ("=ISREF(A1)", None, True),
        ("=ISREF(Other!A1)", None, True),
        ("=ISREF(5)", None, False),
        ("=ISFORMULA(A1)", None, False),
        ("=ISFORMULA(5)", None, "#VALUE!"),
        ("=ROW(C3:D7)", None, 3.0),
        ("=ROW(B:C)", None, 1.0),
        ("=COLUMN(3:5)", None, 1.0),
        ("=COLUMN(C3)", None, 3.0),
        ("=ROW(5)", None, "#REF!"),
        ("=ROWS(A1:B3)", None, 3.0),
        ("=COLUMNS(3:5)", None, 16384.0),
        ("=ROWS(B:C)", None, 1048576.0),
        ("=ROWS({1,2;3,4;5,6})", None, 3.0),
        ("=ROWS(7)", None, 1.0),
        ("=ROWS(1/0)", None, "#DIV/0!"),
        ("=SHEET()", None, 1.0),
        ('=SHEET("sheet1")', None, 1.0),
        ('=SHEET("Other")', None, NA),
        ("=SHEETS()", None, "#ERROR!"),
        ("=SHEETS(A1)", None, 1.0),
        ("=SHEETS(5)", None, "#VALUE!"),
        ('=CELL("address")', None, "$A$1"),
        ('=CELL(" ROW ", B7)', None, 7.0),
        ('=CELL("type", A1)', None, "b"),
        ('=CELL("type", A1)', {"A1": 5}, "v"),
        ('=CELL("type", A1)', {"A1": "t"}, "l"),
        ('=CELL("contents", A1)', None, 0.0),
        ('=CELL("contents", B2)', {"B2": "x"}, "x"),
        ('=CELL("filename")', None, "#VALUE!"),
        ('=CELL("row", 5)', None, "#VALUE!"),
        ('=CELL("row", Nope!A1)', None, "#REF!"),
        ('=INFO("system")', None, "Windows"),
        ('=INFO(" SYSTEM ")', None, "Windows"),
        ('=INFO("")', None, NA),
        ('=INFO("osversion")', None, NA),
        # INFO does not take arrays: the array is reduced at the formula's cell.
        ('=INFO({"system","x"})', None, "Windows"),
        ("=NA(1)", None, "#VALUE!"),
    ],
)
def test_information_functions(formula, context, expected):
    assert _movir.evaluate(formula, context) == expected


def test_text_results_are_bounded():
    assert len(_movir.evaluate('=A1&"y"', {"A1": "x" * 32766})) == 32767
    assert _movir.evaluate('=A1&"y"', {"A1": "x" * 32767}) == "#VALUE!"
    # Characters, not bytes, are counted.
    assert len(_movir.evaluate('=A1&"y"', {"A1": "\u00e9" * 32766})) == 32767


def test_whole_lines_read_only_stored_cells():
    ctx = {"A1": 1, "B3": "x"}
    got = _movir.evaluate("=A:D", ctx)
    assert len(got) == 3 and all(len(r) == 4 for r in got)
    assert got[0][0] == 1.0 and got[2][1] == "x"
    assert _movir.evaluate("=A:D") == [[None] * 4]
    assert _movir.evaluate("=2:3", {"C2": 5}) == [[None, None, 5.0], [None, None, None]]
    assert _movir.evaluate("=A1:D1000001") == "#VALUE!"
    # Counting still follows the written area.
    assert _movir.evaluate("=ROWS(A:D)", ctx) == 1048576.0


@pytest.mark.parametrize(
    "formula, context, exc, message",
    [
        ("=(1", None, ValueError,
         'could not parse formula "=(1": ParseError { message: "lex error #VALUE!", start: 1, end: 3 }'),
        ("=1+", {"A1:B2": 1}, ValueError,
         'could not parse formula "=1+": ParseError { message: "expected an operand", start: 3, end: 3 }'),
        ("=1", {"A1:B2": 1}, ValueError, 'context key "A1:B2" must be a single cell, not a range'),
        ("=1", {"Sheet1!A1": 1}, ValueError, 'context key "Sheet1!A1" is not a valid A1 cell reference'),
        ("=1", {" A1": 1}, ValueError, 'context key " A1" is not a valid A1 cell reference'),
        ("=1", {"A0": 1}, ValueError, 'context key "A0" is not a valid A1 cell reference'),
        ("=1", {1: 1}, TypeError, "context keys must be A1 cell references like 'A1'"),
        ("=1", {"A1": [1]}, TypeError,
         "context values must be a number, string, bool, error code or None; got list"),
        ("=1", {"A1": 2**2000}, TypeError,
         "context values must be a number, string, bool, error code or None; got int"),
    ],
)
def test_evaluate_errors(formula, context, exc, message):
    with pytest.raises(exc) as info:
        _movir.evaluate(formula, context)
    assert str(info.value) == message


def test_argument_errors_come_before_parsing():
    with pytest.raises(TypeError, match="context"):
        _movir.evaluate("=(", [("A1", 1)])
    with pytest.raises(TypeError, match="formula"):
        _movir.evaluate(1)
    with pytest.raises(TypeError, match="formula"):
        _movir.dependencies(None)


def test_parse_error_quotes_combining_marks():
    with pytest.raises(ValueError) as info:
        _movir.evaluate('="e\u0301')
    assert str(info.value).startswith('could not parse formula "=\\"e\\u{301}"')


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("=$A$1+A1+A10+A2", ["A1", "A10", "A2"]),
        ("=SUM(B2:A1)", ["A1:B2"]),
        ("=SUM(2:2)", ["2:2"]),
        ("=SUM(B:B)", ["B:B"]),
        ("=1+2", []),
        ("=Sheet2!C3+'My Sheet'!D4", ["My Sheet!D4", "Sheet2!C3"]),
        ("=LET(x, A1, x+1)", ["A1", "x"]),
        ("=Sheet1:Sheet3!B2+[1]Sheet1!A1+Table1[Qty]+Sheet1!Total", ["#Table1", "Sheet1!Total", "Sheet1:Sheet3!B2", "[1]Sheet1!A1"]),
        ("=a1:A1", ["A1"]),
    ],
)
def test_dependencies(formula, expected):
    assert _movir.dependencies(formula) == expected


def test_dependencies_agree_with_openpyxl_tokenizer():
    tokenizer = pytest.importorskip("openpyxl.formula.tokenizer")
    formulas_ = [
        "=SUM(A1:B2)+C3*D4",
        "=IF(A1>0,B1,C1)",
        "=VLOOKUP(A2,Sheet2!A:C,3,FALSE)",
        "=SUMIF($A$1:$A$10,\">5\",B1:B10)",
        "=AVERAGE(Data!B2:B100)/COUNT(Data!B2:B100)",
        "=INDEX(A1:C3,2,2)&\"x\"",
        "=ROUND(A1*1.2,2)+Rate",
        "=-A1%+$B$2^2",
    ]
    for f in formulas_:
        tok = tokenizer.Tokenizer(f)
        expected = sorted({t.value.replace("$", "") for t in tok.items if t.subtype == "RANGE"})
        assert _movir.dependencies(f) == expected, f


def test_list_functions():
    got = _movir.list_functions()
    assert all(isinstance(t, tuple) and len(t) == 2 for t in got)
    names = [n for n, _ in got]
    for name in ("CELL", "ERROR.TYPE", "ISBLANK", "ROW", "COLUMNS"):
        assert name in names
    for hidden in ("INFO", "ISO.CEILING", "ISOMITTED"):
        assert hidden not in names
    assert ("ROW", "Lookup & Reference") in got and ("TYPE", "Information") in got
    assert len(set(names)) == len(names)


def test_formulas_namespace():
    assert formulas.evaluate("=1+1") == 2.0
    assert formulas.dependencies("=A1") == ["A1"]
    assert formulas.list_functions() == _movir.list_functions()
    assert _movir.evaluate.__text_signature__ == "(formula, context=None)"


def test_threads_agree():
    cases = [("=1+2", None), ('=CELL("address")', None), ("=A1*2", {"A1": 21}), ("={1,2}+{3;4}", None)]
    expected = [_movir.evaluate(f, c) for f, c in cases]
    failures = []

    def work():
        for _ in range(200):
            if [_movir.evaluate(f, c) for f, c in cases] != expected:
                failures.append(1)

    threads = [threading.Thread(target=work) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures


def test_any_str_gives_a_value_or_a_parse_error():
    assert _movir.evaluate('="a\x00b"') == "a\x00b"
    assert _movir.evaluate('="\ud800"') == "\ufffd" * 3
    with pytest.raises(ValueError, match="unrecognised operand"):
        _movir.evaluate("=A1\ud800")
    assert _movir.dependencies('="\udc00"') == []


# A context large enough that only the cells a formula reads are converted:
# results must not depend on how the context is read.
BIG = {f"{col}{row}": float(row) * (1 if col == "A" else 2) for col in "AB" for row in range(1, 101)}


@pytest.mark.parametrize(
    "formula, extra, expected",
    [
        ("=A5", {}, 5.0),
        ("=$A$3+a4", {}, 7.0),
        ("=SUM(A1:A10)", {}, 55.0),
        ("=SUM(A:A)", {}, 5050.0),
        ("=SUM(1:2)", {}, 9.0),
        ('=SUMIF(A1:A10,">5",B1)', {}, 80.0),
        ("=C1", {"$C$1": 9}, 9.0),
        ("=C1", {"c1": 9, "$C1": 4}, 4.0),
        ("=C1", {"C1": 1, "$C$1": 2}, 1.0),
        ("=C1+A1", {"C1": None}, 1.0),
        ("=Sheet1!A2*2", {}, 4.0),
        ("=Other!A2", {}, "#REF!"),
        ("=MAX(C1,1)", {"C1": float("nan")}, "#NUM!"),
        ("=MIN(C1,1)", {"C1": float("-inf")}, "#NUM!"),
    ],
)
def test_evaluate_reads_large_contexts_where_the_formula_looks(formula, extra, expected):
    assert formulas.evaluate(formula, {**BIG, **extra}) == expected


@pytest.mark.parametrize("value", [float("nan"), float("inf"), float("-inf")])
def test_non_finite_context_numbers_read_as_num_error(value):
    assert formulas.evaluate("=MAX(A1,1)", {"A1": value}) == "#NUM!"
    assert formulas.evaluate("=A1", {"A1": value}) == "#NUM!"
