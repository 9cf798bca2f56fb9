"""The database functions through evaluate over a small table (hand-checked).

A1:C4 holds Name, Age, Score with the records (Jo, 30, 10), (Ann, "30", blank)
and (JOANNA, 40, 30); criteria go to E1:F3."""

import io

import pytest

from movir import _movir, formulas

VALUE, NUM, DIV0, NA = "#VALUE!", "#NUM!", "#DIV/0!", "#N/A"

DB = {
    "A1": "Name", "B1": "Age", "C1": "Score",
    "A2": "Jo", "B2": 30, "C2": 10,
    "A3": "Ann", "B3": "30",
    "A4": "JOANNA", "B4": 40, "C4": 30,
}


def crit(*cells):
    """Criteria cells as (ref, value) pairs added to the table."""
    return {**DB, **dict(cells)}


NAME_JO = crit(("E1", "name"), ("E2", "Jo"))


@pytest.mark.parametrize(
    "formula, cells, expected",
    [
        # The field as a number, a header text in any case, or a cell holding either.
        ("=DSUM(A1:C4,3,E1:E2)", NAME_JO, 40.0),
        ('=DSUM(A1:C4,"score",E1:E2)', NAME_JO, 40.0),
        ("=DSUM(A1:C4,G1,E1:E2)", {**NAME_JO, "G1": "SCORE"}, 40.0),
        ("=DSUM(A1:C4,2.9,E1:E2)", NAME_JO, 70.0),
        ("=DSUM(A1:C4,0,E1:E2)", NAME_JO, VALUE),
        ("=DSUM(A1:C4,4,E1:E2)", NAME_JO, VALUE),
        ('=DSUM(A1:C4,"Score ",E1:E2)', NAME_JO, VALUE),
        ("=DSUM(A1:C4,TRUE,E1:E2)", NAME_JO, VALUE),
        ("=DSUM(A1:C4,1/0,E1:E2)", NAME_JO, DIV0),
        ("=DSUM(A1:C4,G1:G2,E1:E2)", NAME_JO, VALUE),
        # Without a field the count is of records.
        ("=DCOUNT(A1:C4,E1:E2)", NAME_JO, 2.0),
        ("=DCOUNT(A1:C4,,E1:E2)", NAME_JO, 2.0),
        ("=DCOUNTA(A1:C4,,E1:E2)", NAME_JO, 2.0),
        ("=DSUM(A1:C4,,E1:E2)", NAME_JO, VALUE),
        ('=DCOUNT(A1:C4,"Age",E1:E2)', NAME_JO, 2.0),
        # Headers only: no record is selected.
        ("=DCOUNT(A1:C4,,E1)", NAME_JO, 0.0),
        ("=DSUM(A1:C4,3,E1)", NAME_JO, 0.0),
        ("=DAVERAGE(A1:C4,3,E1)", NAME_JO, DIV0),
        ("=DGET(A1:C4,3,E1)", NAME_JO, VALUE),
        # An all-blank criteria row selects every record.
        ("=DCOUNTA(A1:C4,,E1:E2)", crit(("E1", "Name")), 3.0),
        ("=DCOUNTA(A1:C4,3,E1:E2)", crit(("E1", "Name")), 2.0),
        # A header naming no field makes every row unsatisfiable.
        ("=DCOUNT(A1:C4,,E1:F2)", crit(("E1", "Name"), ("F1", "Height")), 0.0),
        # Texts: a prefix, case-insensitive; a quoted text is the whole text.
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Name"), ("E2", "=Jo")), 2.0),
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Name"), ("E2", '="Jo"')), 1.0),
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Name"), ("E2", "<>Jo")), 1.0),
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Name"), ("E2", '<>"Jo"')), 2.0),
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Name"), ("E2", "J?A*")), 1.0),
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Name"), ("E2", ">j")), 2.0),
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Name"), ("E2", ">m")), 0.0),
        # Blanks: "=" alone matches the blank score, "<>" the others, "<" nothing.
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Score"), ("E2", "=")), 1.0),
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Score"), ("E2", "<>")), 2.0),
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Score"), ("E2", "<")), 0.0),
        # Numbers: the number 30 matches the number, not the text "30"; an
        # operator makes the rest numeric.
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Age"), ("E2", 30)), 1.0),
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Age"), ("E2", "30")), 1.0),
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Age"), ("E2", ">=30")), 2.0),
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "AGE"), ("E2", "=30")), 1.0),
        # AND across a row, OR across rows, each record once.
        ("=DCOUNT(A1:C4,,E1:F2)", crit(("E1", "Age"), ("F1", "Age"), ("E2", ">20"), ("F2", "<35")), 1.0),
        ("=DCOUNT(A1:C4,,E1:E3)", crit(("E1", "Name"), ("E2", "Jo"), ("E3", "JOA")), 2.0),
        # DGET: one record its field, several "#NUM!" even when equal.
        ("=DGET(A1:C4,2,E1:E2)", crit(("E1", "Name"), ("E2", '="Jo"')), 30.0),
        ("=DGET(A1:C4,2,E1:E2)", NAME_JO, NUM),
        ("=DGET(A1:C4,3,E1:E2)", crit(("E1", "Name"), ("E2", "Ann")), None),
        ("=DMAX(A1:C4,3,E1:E2)", NAME_JO, 30.0),
        ("=DMIN(A1:C4,3,E1:E2)", NAME_JO, 10.0),
        ("=DPRODUCT(A1:C4,3,E1:E2)", NAME_JO, 300.0),
        ("=DAVERAGE(A1:C4,3,E1:E2)", NAME_JO, 20.0),
        ("=DVAR(A1:C4,3,E1:E2)", NAME_JO, 200.0),
        ("=DVARP(A1:C4,3,E1:E2)", NAME_JO, 100.0),
        ("=DSTDEVP(A1:C4,3,E1:E2)", NAME_JO, 10.0),
        ("=DSTDEV(A1:C4,3,E1:E2)", crit(("E1", "Name"), ("E2", '="Jo"')), DIV0),
        ("=DVARP(A1:C4,3,E1:E2)", crit(("E1", "Name"), ("E2", '="Jo"')), 0.0),
        ("=DMAX(A1:C4,3,E1:E2)", crit(("E1", "Name"), ("E2", "Ann")), 0.0),
        ("=DPRODUCT(A1:C4,3,E1:E2)", crit(("E1", "Name"), ("E2", "Ann")), 0.0),
        # An error criteria cell is the result; an error field cell of a match too.
        ("=DCOUNT(A1:C4,,E1:E2)", crit(("E1", "Name"), ("E2", "#N/A")), NA),
        ("=DSUM(A1:C4,3,E1:E2)", {**NAME_JO, "C4": "#DIV/0!"}, DIV0),
        ("=DCOUNTA(A1:C4,3,E1:E2)", {**NAME_JO, "C4": "#DIV/0!"}, 2.0),
        ("=DCOUNT(A1:C4,,E1:E2)", {**crit(("E1", "Score"), ("E2", ">5")), "C2": "#N/A"}, 1.0),
        ("=DSUM(Nope!A1:C4,3,E1:E2)", NAME_JO, "#REF!"),
        # Whole columns: the records are every row; blank ones match blank tests.
        ("=DCOUNTA(A:C,,E1:E2)", crit(("E1", "Name"), ("E2", "=")), 1048572.0),
        ("=DSUM(A:C,3,E1:E2)", NAME_JO, 40.0),
    ],
)
def test_database_cases(formula, cells, expected):
    assert formulas.evaluate(formula, cells) == expected


def test_numeric_headers_match_number_and_text_headers():
    cells = {"A1": 2024, "B1": "2025", "A2": 5, "B2": 7, "E1": "2024", "F1": 2025, "E2": ">1", "F2": ">1"}
    assert formulas.evaluate("=DSUM(A1:B2,2,E1:F2)", cells) == 7.0


@pytest.mark.parametrize("criterion, expected", [('=""', 1.0), ("=", 2.0), ("<>", 1.0), ('<>""', 1.0)])
def test_empty_text_against_blank_cells(criterion, expected):
    # A2 holds an empty text, A3 nothing, A4 a name.
    cells = {"A1": "Name", "A2": "", "A4": "Jo", "E1": "Name", "E2": criterion}
    assert formulas.evaluate("=DCOUNTA(A1:A4,,E1:E2)", cells) == expected


# A table A:E whose records reach row 800,001: headers v ... z in A1:E1, the
# record 1 ... 5 in row 2 and v = 5 in row 800,001; the 1,048,573 other
# records are blank. The area holds more cells than any array may, yet the
# functions read it by its stored cells. G1:G2 selects v > 0 (two records),
# H1:H2 a blank v (a criterion of white space only), I1:I2 v > 1 (one record).
BIG = {
    **dict(zip(["A1", "B1", "C1", "D1", "E1"], "vwxyz")),
    **dict(zip(["A2", "B2", "C2", "D2", "E2"], [1, 2, 3, 4, 5])),
    "A800001": 5, "G1": "v", "G2": ">0", "H1": "v", "H2": " ", "I1": "v", "I2": ">1",
}
BIG_CASES = [
    ('=DSUM(A:E,"v",G1:G2)', 6.0),
    ("=DCOUNT(A:E,,G1:G2)", 2.0),
    ("=DCOUNT(A:E,,H1:H2)", 1048573.0),
    ('=DCOUNTA(A:E,"w",H1:H2)', 0.0),
    ("=DAVERAGE(A:E,1,G1:G2)", 3.0),
    ('=DMAX(A:E,"v",G1:G2)', 5.0),
    ('=DMIN(A:E,"v",G1:G2)', 1.0),
    ('=DGET(A:E,"v",G1:G2)', NUM),  # two records
    ('=DGET(A:E,"v",I1:I2)', 5.0),
    ('=DVARP(A:E,"v",G1:G2)', 4.0),
]


@pytest.mark.parametrize("formula, expected", BIG_CASES)
def test_tables_past_the_array_limit(formula, expected):
    assert formulas.evaluate(formula, BIG) == expected


def test_tables_past_the_array_limit_are_recalculated():
    from lo_cases import _sheet

    openpyxl = pytest.importorskip("openpyxl")
    sheet = _sheet("Big", BIG)
    sheet["formulas"] = {(20 + i, 9): f for i, (f, _) in enumerate(BIG_CASES)}
    data = _movir.write_excel_turbo_bytes([sheet], recalculate=True)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["Big"]
    assert [ws.cell(21 + i, 10).value for i in range(len(BIG_CASES))] == [want for _, want in BIG_CASES]
