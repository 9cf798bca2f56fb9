"""SUBTOTAL and AGGREGATE leave out cells of their ranges whose formulas call
SUBTOTAL or AGGREGATE (Microsoft's SUBTOTAL page: nested subtotals are ignored
to avoid double counting; AGGREGATE's options 0 to 3 ignore them, 4 to 7 do
not) and count no numeric text as a number. AND, OR and XOR skip a text read
through a one-cell reference as they skip texts in ranges, and SUMSQ counts
only the numbers of references, one cell or many (Microsoft's SUMSQ page).
Expected values: tests/data/lo/subtotals.json (LibreOffice), recalculated in a
written workbook; cases without formula cells also through `evaluate`."""

import pytest

from lo_cases import case_id, has_formula_cells, load, recalculated
from movir import formulas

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
