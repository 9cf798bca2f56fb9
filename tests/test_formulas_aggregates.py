"""SUBTOTAL and AGGREGATE leave out cells of their ranges whose formulas call
SUBTOTAL or AGGREGATE (Microsoft's SUBTOTAL page: nested subtotals are ignored
to avoid double counting; AGGREGATE's options 0 to 3 ignore them, 4 to 7 do
not) and count no numeric text as a number. AND, OR and XOR skip a text read
through a one-cell reference as they skip texts in ranges, and SUMSQ counts
only the numbers of references, one cell or many (Microsoft's SUMSQ page).
Expected values: tests/data/lo/subtotals.json (LibreOffice), recalculated in a
written workbook; cases without formula cells also through `evaluate`."""

import io

import openpyxl
import pytest

from lo_cases import case_id, has_formula_cells, load, recalculated
from movir import _movir, formulas

CASES = load("subtotals")
PLAIN = [c for c in CASES if not has_formula_cells(c)]


def same(got, want):
    if isinstance(want, float) and not isinstance(got, bool):
        return got == pytest.approx(want, rel=1e-13)
    return got == want


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_recalculated_as_libreoffice_computes(case):
    assert same(recalculated(case), case["result"])


@pytest.mark.parametrize("case", PLAIN, ids=[case_id(c) for c in PLAIN])
def test_evaluated_as_libreoffice_computes(case):
    assert same(formulas.evaluate(case["formula"], case["cells"]), case["result"])


# LibreOffice departs here: it reads no typed text in SUMSQ and stores TRUE as
# the number 1. Microsoft's SUMSQ page: "text representations of numbers that
# you type directly into the list of arguments are counted"; in a reference,
# "logical values, text ... are ignored".
@pytest.mark.parametrize(
    "formula, cells, expected",
    [
        ('=SUMSQ(A1,"3")', {"A1": 2}, 13.0),
        ("=SUMSQ(A1,TRUE)", {"A1": 2}, 5.0),
        ("=SUMSQ(A1,A2)", {"A1": 2, "A2": True}, 4.0),
        ("=SUMSQ(A1,A2)", {"A1": 2, "A2": "#N/A"}, "#N/A"),
        # The other gatherers of the family keep reading a cell's text.
        ("=GCD(A1,A2)", {"A1": 12, "A2": "18"}, 6.0),
    ],
)
def test_sumsq_counts_only_numbers_of_references(formula, cells, expected):
    assert formulas.evaluate(formula, cells) == expected


@pytest.mark.parametrize("number", ["9", "109", '"9"', "9.9"])
def test_function_number_is_read_as_a_number(number):
    cells = {"A1": 1, "A2": "2", "A3": 3}
    assert formulas.evaluate(f"=SUBTOTAL({number},A1:A3)", cells) == 4.0


def test_evaluate_has_no_formulas_to_leave_out():
    # `evaluate`'s cells are values, so a subtotal's result counts there.
    assert formulas.evaluate("=SUBTOTAL(9,A1:A3)", {"A1": 1, "A2": 2, "A3": 3}) == 6.0


# A sheet storing rows down to 800,001 (A1:E1 = 1 ... 5, A800001 = 5): its
# five whole columns hold more cells than any array may, yet the aggregates
# and the criteria functions read them. Expected values are worked out by hand (the six numbers 1, 2, 3,
# 4, 5, 5; 5 x 1,048,576 cells in A:E), the deviations by Python's
# statistics module.
BIG = {"A1": 1, "B1": 2, "C1": 3, "D1": 4, "E1": 5, "A800001": 5}
BIG_CASES = [
    ("=SUM(A:E)", 20.0),
    ("=SUM(A1:E1048576)", 20.0),
    ("=SUM(A:A,B:B,C:C,D:D,E:E)", 20.0),
    ("=COUNT(A:E)", 6.0),
    ("=COUNTA(A:E)", 6.0),
    ("=COUNTBLANK(A:E)", 5 * 1048576 - 6.0),
    ("=MAX(A:E)", 5.0),
    ("=MIN(A:E)", 1.0),
    ("=MAXA(A:E)", 5.0),
    ("=AVERAGE(A:E)", 20 / 6),
    ("=AVERAGEA(A:E)", 20 / 6),
    ("=PRODUCT(A:E)", 600.0),
    ("=SUMSQ(A:E)", 80.0),
    ("=MEDIAN(A:E)", 3.5),
    ("=STDEV(A:E)", 1.632993161855452),
    ("=STDEV.P(A:E)", 1.4907119849998598),
    ("=VAR.S(A:E)", 2.6666666666666665),
    ("=VARPA(A:E)", 2.2222222222222223),
    ("=SUBTOTAL(9,A:E)", 20.0),
    ("=SUBTOTAL(104,A:E)", 5.0),
    ("=AGGREGATE(9,4,A:E)", 20.0),
    ("=AGGREGATE(14,6,A:E,2)", 5.0),
    # The criteria functions read their ranges the same way.
    ('=COUNTIF(A:E,"")', 5 * 1048576 - 6.0),
    ('=COUNTIF(A:E,"<>")', 6.0),
    ("=COUNTIF(A:E,5)", 2.0),
    ('=SUMIF(A:E,">0")', 20.0),
    ('=SUMIF(A:E,">0",B:F)', 14.0),  # A1:E1 pair with 2, 3, 4, 5 and a blank, A800001 with a blank
    ('=SUMIFS(A:E,A:E,">2")', 17.0),
    ('=COUNTIFS(A:E,">2")', 4.0),
    ('=COUNTIFS(A:E,">0",A:E,"<5")', 4.0),
    ('=AVERAGEIF(A:E,">1")', 3.8),
    ('=AVERAGEIFS(A:E,A:E,"<>")', 20 / 6),
    ('=MAXIFS(A:E,A:E,">0")', 5.0),
    ('=MINIFS(A:E,A:E,">1")', 2.0),
]


@pytest.mark.parametrize("formula, expected", BIG_CASES)
def test_aggregates_read_areas_past_the_array_limit(formula, expected):
    assert same(formulas.evaluate(formula, BIG), expected)


def test_aggregates_past_the_array_limit_are_recalculated():
    rows = [[1, 2, 3, 4, 5]] + [[] for _ in range(799_999)] + [[5]]
    # In column Z, past where SUMIF's sum range reaches.
    sheet_formulas = {(i, 25): f for i, (f, _) in enumerate(BIG_CASES)}
    data = _movir.write_excel_turbo_bytes(
        [{"name": "Big", "rows": rows, "formulas": sheet_formulas}], recalculate=True
    )
    sheet = openpyxl.load_workbook(io.BytesIO(data), data_only=True, read_only=True)["Big"]
    cached = [row[0] for row in sheet.iter_rows(min_col=26, max_col=26, max_row=len(BIG_CASES), values_only=True)]
    for (formula, expected), got in zip(BIG_CASES, cached):
        assert same(got, expected), formula


@pytest.mark.parametrize(
    "formula, cells, expected",
    [
        # An error cell is the result, unless AGGREGATE is told to skip it.
        ("=SUM(A1:B2)", {"A1": 1, "B1": "#N/A"}, "#N/A"),
        ("=MAX(A1:B2)", {"A2": "#NUM!"}, "#NUM!"),
        ("=AGGREGATE(4,6,A1:B2)", {"B2": 3, "A2": "#NUM!"}, 3.0),
        # Texts and booleans in an area: skipped, or 0 and 1 for the A kinds.
        ("=AVERAGEA(A1:A4)", {"A1": 4, "A2": "x", "A3": True}, 5 / 3),
        ("=COUNTBLANK(A1:B3)", {"A1": 1, "A2": "", "B3": "x"}, 4.0),
        ("=COUNTBLANK(Sheet1!A1:B3)", {"A1": 1, "A2": "", "B3": "x"}, 4.0),
        ("=SUM(Sheet2!A1:B3)", {"A1": 1}, "#REF!"),
        ("=COUNT(1:2)", {"A1": 1, "XFD2": 2, "A3": 3}, 2.0),
    ],
)
def test_areas_walked_cell_by_cell(formula, cells, expected):
    assert same(formulas.evaluate(formula, cells), expected)
