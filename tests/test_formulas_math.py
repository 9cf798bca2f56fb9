"""Basic aggregates, criteria functions and logical functions through evaluate."""

import pytest

from movir import _movir

NA, VALUE, DIV0, NUM = "#N/A", "#VALUE!", "#DIV/0!", "#NUM!"


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ("=SUM()", None, 0.0),
        ("=SUM(1,2,3)", None, 6.0),
        ('=SUM(TRUE,"3")', None, 4.0),
        ("=SUM(A1:A2)", {"A1": True, "A2": "3"}, 0.0),
        ("=SUM(1,1/0)", None, DIV0),
        ("=SUM(A1:B1, 1/0)", {"A1": 1, "B1": "#N/A"}, NA),
        ("=SUM(1E308,1E308)", None, NUM),
        ('=SUM("x")', None, VALUE),
        ("=SUM({1,2,3})", None, 6.0),
        ("=AVERAGE(1,)", None, 0.5),
        ("=AVERAGE(A1:A3)", None, DIV0),
        ("=MAX(A1:A2)", {"A1": "a", "A2": "b"}, 0.0),
        ("=MAX(3, 9, -2)", None, 9.0),
        ("=MIN(3, 9, -2)", None, -2.0),
        ("=PRODUCT(A1:A3)", None, 0.0),
        ("=PRODUCT(2,)", None, 0.0),
        ("=PRODUCT(2, 3, 4)", None, 24.0),
        ('=COUNT(1,"2","x",TRUE,)', None, 4.0),
        ("=COUNT(A1:A5)", {"A1": 1, "A2": "2", "A3": True, "A5": "#N/A"}, 1.0),
        ('=COUNTA(1,"",)', None, 2.0),
        ("=COUNTA(A1:A4)", {"A1": 1, "A2": "t", "A3": "#DIV/0!"}, 3.0),
        ("=COUNT(Nope!A1)", None, "#REF!"),
        ("=COUNTA(Nope!A1)", None, "#REF!"),
        # Every cell reached through a reference, one cell or an area, is an
        # array cell: texts, booleans and blanks are skipped.
        ("=SUM(A1)", {"A1": "abc"}, 0.0),
        ("=MAX(-1, A1)", None, -1.0),
        ("=MIN(5, A1)", None, 5.0),
        ("=COUNT(A1)", None, 0.0),
        ("=COUNTA(A1)", None, 0.0),
        ("=COUNTA(A1)", {"A1": ""}, 1.0),
        ("=AVERAGE(A1)", None, DIV0),
        ("=SUM(A1)", {"A1": "#N/A"}, NA),
    ],
)
def test_aggregates(formula, context, expected):
    assert _movir.evaluate(formula, context) == expected


# A1:A6 = 1, 3, "x", #N/A, 7, blank; B1:B6 = 10, "20", 30, 40, 50, 60; C1:C5 = 100..500.
CRITERIA_CTX = {
    "A1": 1, "A2": 3, "A3": "x", "A4": "#N/A", "A5": 7,
    "B1": 10, "B2": "20", "B3": 30, "B4": 40, "B5": 50, "B6": 60,
    "C1": 100, "C2": 200, "C3": 300, "C4": 400, "C5": 500,
}


@pytest.mark.parametrize(
    "formula, expected",
    [
        ('=COUNTIF(A1:A6,">2")', 2.0),
        ('=COUNTIF(A1:A6,"<5")', 2.0),
        ('=COUNTIF(A1:A6,"<b")', 0.0),
        ('=COUNTIF(A1:A6,"#N/A")', 1.0),
        ('=COUNTIF(A1:A6,"#N/?")', 1.0),
        ('=COUNTIF(A1:A6,"<>")', 5.0),
        ('=COUNTIF(A1:A6,"")', 1.0),
        ('=COUNTIF(A1:A6,"<>5")', 6.0),
        ('=SUMIF(A1:A6,"0",B1:B6)', 0.0),
        ('=SUMIF(A1:A5,">2",B1)', 50.0),
        ('=SUMIF(A1:A5,">2",C1:C2)', 700.0),
        ('=SUMIF(A1:A5,"<>x",B1:B5)', 100.0),
        ('=AVERAGEIF(A1:A5,">2",C1)', 350.0),
        ('=SUMIFS(C1:C2,A1:A5,">2")', VALUE),
        ('=SUMIF(A1:A5,">2")', 10.0),
        ('=SUMIF(A1:A5,">2",{1;2;3;4;5;6})', VALUE),
        # "20" is a text: numeric criteria and sums take Number cells only.
        ('=SUMIFS(C1:C5,A1:A5,">0",B1:B5,">15")', 500.0),
        ('=AVERAGEIFS(C1:C5,A1:A5,">0")', 8.0 / 3 * 100),
        ('=COUNTIFS(A1:A5,">0",B1:B5,"<45")', 1.0),
        ('=AVERAGEIF(A1:A5,">100")', DIV0),
        ('=SUMIF(A1:A5,">2",B1:B5)+SUMIF(A1:A5,">2",B5:B9)', 50.0 + 60.0),
        # Whole columns keep their full height: blanks below the stored cells count.
        ('=COUNTIF(A:A,"")', 1048571.0),
        ('=SUMIF(A:A,">2",B:B)', 50.0),
        ('=COUNTIFS(A:A,"",B:B,"")', 1048570.0),
        ('=SUMIF(A:A,">2",B1)', 50.0),
    ],
)
def test_criteria(formula, expected):
    got = _movir.evaluate(formula, CRITERIA_CTX)
    assert got == (pytest.approx(expected) if isinstance(expected, float) else expected)


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ('=COUNTIF(A1:A3,"a?c")', {"A1": "ABC", "A2": "abcd", "A3": "axc"}, 2.0),
        ('=COUNTIF(A1:A2,"~*")', {"A1": "*", "A2": "x"}, 1.0),
        ('=COUNTIF(A1:A2,"> =5")', {"A1": "=5", "A2": 5}, 0.0),
        ('=COUNTIF(A1:A2,">=5")', {"A1": "=5", "A2": 5}, 1.0),
        ('=COUNTIFS(A1:A3,">0",B1:B3)', None, VALUE),
        ("=COUNTIF(A1:A2,5)", {"A1": 5, "A2": "5"}, 1.0),
        # Both cells: numbers within the comparison's tolerance are equal.
        ("=COUNTIF(A1:A2,0.1+0.2)", {"A1": 0.3, "A2": 0.1 + 0.2}, 2.0),
        ('=COUNTIF(A1:A3,"")', {"A1": "a", "A3": ""}, 2.0),
        ('=COUNTIF(A1:A3,"a*")', {"A1": "Apple", "A2": "banana", "A3": True}, 1.0),
        ('=COUNTIF(A1:A2,"1*")', {"A1": 123, "A2": "1x"}, 2.0),
        ('=COUNTIF(A1:A2,"TRUE")', {"A1": True, "A2": "true"}, 2.0),
        ('=SUMIF(A1:A1,"<>",B1:C1)', {"A1": 1}, 0.0),
        ('=SUMIF(A1:A2,"*",B1:B2)', {"A1": "a", "A2": "b", "B1": 5, "B2": "#DIV/0!"}, DIV0),
        ("=COUNTIF(A1:A2,Nope!A1)", None, "#REF!"),
        ("=COUNTIF(A1:A2,1/0)", None, DIV0),
        ('=SUMIFS(C1:C3, A1:A3, ">0", B1:B2, "y")', None, VALUE),
        ("=SUMIFS(C1:C3, A1:A3)", None, VALUE),
        # A SUMIF range at the last row stays inside the sheet.
        ('=SUMIF(A1:A3,">0",B1048575)', {"A1": 1, "A2": 1}, 0.0),
        # A range past the array limit is read by its stored cells: none here.
        ('=SUMIF(A1:D1000001,">0")', None, 0.0),
    ],
)
def test_criteria_cases(formula, context, expected):
    assert _movir.evaluate(formula, context) == expected


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ("=IF(FALSE, 1)", None, False),
        ("=IF(FALSE, 1, )", None, 0.0),
        ("=IF(TRUE, , 2)", None, 0.0),
        ('=IF(TRUE, "x")', None, "x"),
        ('=IF("TRUE", 1, 2)', None, VALUE),
        ("=IF(0.5, 1, 2)", None, 1.0),
        ("=IF(A1, 1, 2)", None, 2.0),
        ("=IF(TRUE, {1,2})", None, [[1.0, 2.0]]),
        ("=IF({TRUE,TRUE,TRUE},{1,2})", None, [[1.0, 2.0, NA]]),
        ("=IF({TRUE,FALSE,TRUE},{1,2,3},{4,5,6})", None, [[1.0, 5.0, 3.0]]),
        ("=IF({TRUE,FALSE},7)", None, [[7.0, False]]),
        ("=IF({TRUE,TRUE},{1},0)", None, [[1.0, 1.0]]),
        ("=IF({1,#DIV/0!}, 10, 20)", None, [[10.0, DIV0]]),
        ("=IF({TRUE,TRUE},A1:B1)", {"A1": 3}, [[3.0, 0.0]]),
        ("=IFS(FALSE, 1, TRUE, 2)", None, 2.0),
        ("=IFS(FALSE,1)", None, NA),
        ("=IFS(TRUE)", None, VALUE),
        ("=IFS(TRUE, 1, FALSE)", None, VALUE),
        ("=IFS(TRUE, A1)", None, 0.0),
        ("=IFS({FALSE,TRUE},1,TRUE,2)", None, [[2.0, 1.0]]),
        ("=IFS({FALSE,FALSE}, 1)", None, [[NA, NA]]),
        ('=AND(TRUE, "x")', None, VALUE),
        ("=AND(A1:A3)", {"A1": True, "A2": "x"}, True),
        ("=AND(A1:A2)", {"A1": "x", "A2": "y"}, VALUE),
        ("=AND(A1)", {"A1": "x"}, VALUE),
        ("=OR(0, 0)", None, False),
        ("=OR(0, {0,1})", None, True),
        ("=XOR(TRUE,TRUE,TRUE)", None, True),
        ("=XOR(TRUE, TRUE)", None, False),
        ('=AND(1/0, "x")', None, DIV0),
        ("=NOT(0)", None, True),
        ('=NOT("x")', None, VALUE),
        ("=NOT(A1)", None, True),
        ("=TRUE()", None, True),
        ("=FALSE()", None, False),
        ("=SWITCH(2, 1, 10, 2, 20)", None, 20.0),
        ("=SWITCH(3, 1, 10, 2, 20)", None, NA),
        ("=SWITCH(3, 1, 10, 2, 20, 99)", None, 99.0),
        ('=SWITCH("B","b",1)', None, 1.0),
        ('=SWITCH(1, "1", 10)', None, NA),
        ("=SWITCH(1/0, 1, 2)", None, DIV0),
        ("=SWITCH(1, 1, A1)", None, None),
        ("=SWITCH({1,2,3}, 2, 20, 99)", None, [[99.0, 20.0, 99.0]]),
        ("=IFERROR(1/0, 7)", None, 7.0),
        ("=IFERROR(5, 7)", None, 5.0),
        ("=IFERROR({1,#N/A},0)", None, [[1.0, 0.0]]),
        ("=IFERROR(1/0, )", None, None),
        ("=IFERROR(Nope!A1, 0)", None, 0.0),
        ("=IFNA(#N/A, 0)", None, 0.0),
        ("=IFNA(1/0, 0)", None, DIV0),
        ("=IFNA(A1:A2, 0)", {"A1": "#N/A", "A2": 1}, [[NA], [1.0]]),
        ("=LET(f, LAMBDA(n, IF(n<=1, 1, n*f(n-1))), f(5))", None, 120.0),
        ("=BYROW({1,2;3,4}, LAMBDA(r, SUM(r)))", None, [[3.0], [7.0]]),
        ("=BYCOL({1,2;3,4}, LAMBDA(c, SUM(c)))", None, [[4.0, 6.0]]),
        ("=BYROW({1;0}, LAMBDA(r, 1/SUM(r)))", None, DIV0),
        ("=LET(x, {1,2,3}, SUM(x))", None, 6.0),
    ],
)
def test_logical(formula, context, expected):
    assert _movir.evaluate(formula, context) == expected


def test_value_to_truth_of_deeply_nested_arrays_needs_no_recursion():
    # A MAP result nests arrays inside cells; each condition cell is judged by
    # its own first cell.
    assert _movir.evaluate("=IF(MAP({1,2}, LAMBDA(x, {0,1})), 1, 2)") == [[2.0, 2.0]]
    assert _movir.evaluate("=NOT(MAP({1}, LAMBDA(x, MAP({1}, LAMBDA(y, {0})))))") is True
