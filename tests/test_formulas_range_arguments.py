"""Ranges that functions and names hand on, and criteria given as arrays.

A function whose result is a reference (IF, CHOOSE, INDEX, OFFSET, INDIRECT),
a range built with ":" from INDEX, a LET name bound to a range and a LAMBDA
parameter given one (BYROW's rows included) hand the range on: the range
arguments of COUNTIF, SUMIF, AVERAGEIF and the ...IFS functions read it whole,
as a range written there, while an array computed there (G1:G5*1) is still no
range. Expected values: tests/data/lo/returned_ranges.json (LibreOffice, which
lacks LET and BYROW: those cases carry under `reference_rule` the value the
same rule gives, the one Excel shows).

A criterion given as an array gives the array of the results, one per element
(several criteria arrays taken together as operators take them). In a plain
formula, a range given as a criterion outside an argument read as an array
stands for its cell in the formula's row, as in Excel; a criterion array made
of constants, or inside SUMPRODUCT's arguments, is computed whole. `evaluate`
has no cell of its own and computes a formula as its array-entered twin
(a case marked array) does. Expected values: tests/data/lo/criteria_arrays.json
(LibreOffice).

A reference a function returns is a reference wherever references are
taken: ROW, COLUMN, ISREF and AREAS of INDEX, OFFSET, IF or CHOOSE, a range
built with ":" from INDIRECT or OFFSET, XLOOKUP's row or column in COUNTIF. A
range argument of the criteria functions that is no reference gives its error,
or "#VALUE!"; a sum range of another shape (one cell, or one a function
returns) is read from its top-left cell in the criteria range's shape. A
criterion that is an empty cell reads as 0 (alone, or as an element of a
criteria array), MAXIFS and MINIFS take criteria arrays, and a D-function
criterion ending in "~" still selects the texts it begins. Expected values:
tests/data/lo/criteria_refs.json (LibreOffice; XLOOKUP's under
`reference_rule`, by hand; where LibreOffice gives another error than
Microsoft's page documents, that one under `documented`).

Recalculation gives LibreOffice's value, or leaves the formula to the
application where a case is marked uncomputed (OFFSET, INDIRECT and INDEX,
LET and LAMBDA, and a criterion array computed from cells in a plain formula,
whose value the argument classes do not settle)."""

import pytest

from lo_cases import case_id, load, recalculated, same
from movir import formulas

CASES = load("returned_ranges") + load("criteria_arrays") + load("criteria_refs")
PLAIN = [c for c in CASES if not c.get("array")]
COMPUTED = [c for c in PLAIN if c.get("movir") != "uncomputed"]
UNCOMPUTED = [c for c in PLAIN if c.get("movir") == "uncomputed"]
# A plain formula whose value depends on its cell is checked through its
# array-entered twin in `evaluate`.
TWINNED = {c["formula"] for c in CASES if c.get("array")}
EVALUATED = [c for c in CASES if c.get("array") or c["formula"] not in TWINNED]


def expected(case):
    return case.get("reference_rule", case.get("documented", case["result"]))


@pytest.mark.parametrize("case", EVALUATED, ids=[case_id(c) for c in EVALUATED])
def test_evaluate_as_libreoffice_computes(case):
    got = formulas.evaluate(case["formula"], case["cells"])
    want = expected(case)
    if isinstance(want, list):
        assert got == [[pytest.approx(v, rel=1e-12) for v in row] for row in want]
    else:
        assert same(got, want)


@pytest.mark.parametrize("case", COMPUTED, ids=[case_id(c) for c in COMPUTED])
def test_recalculated_as_libreoffice_computes(case):
    got = recalculated(case)
    assert got is not None, "left uncomputed"
    assert same(got, expected(case))


@pytest.mark.parametrize("case", UNCOMPUTED, ids=[case_id(c) for c in UNCOMPUTED])
@pytest.mark.filterwarnings("ignore:formula text names newer functions")
def test_left_for_the_application(case):
    assert recalculated(case) is None


G = {f"G{r}": r for r in range(1, 6)}


# LibreOffice answers "#VALUE!" for an INDEX position past the end
# (tests/tools/libreoffice_departures.md); spreadsheet applications "#REF!".
@pytest.mark.parametrize(
    "formula, want",
    [
        ('=COUNTIF(G1:INDEX(G1:G5,9),">2")', "#REF!"),
        ("=SUM(G1:INDEX(G1:G5,0,2))", "#REF!"),
        ("=SUM(G2:INDEX(G1:G5,-1))", "#VALUE!"),
    ],
)
def test_a_range_built_from_an_index_past_the_table(formula, want):
    assert formulas.evaluate(formula, G) == want


def case_of(formula):
    return next(c for c in load("criteria_refs") if c["formula"] == formula)


# A context of 64 cells or more is read only where the formula reads; a sum
# range a function picks is read in the criteria range's shape all the same.
@pytest.mark.parametrize("formula", ['=SUMIF(A1:A4,">5",CHOOSE(1,C1:C3))', '=SUMIF(A1:A4,">5",IF(TRUE,C1:C3))'])
def test_a_resized_sum_range_does_not_depend_on_the_context_size(formula):
    case = case_of(formula)
    unread = {f"Z{r}": r - 1 for r in range(1, 57)}
    for cells in (case["cells"], {**case["cells"], **unread}):
        assert same(formulas.evaluate(formula, cells), case["result"])


# A formula reads the resized sum range: the cells there that hold formulas
# are computed before it, wherever they lie.
@pytest.mark.parametrize("formula", ['=SUMIF(E1:E8,">5",F1)', '=SUMIF(E1:E8,">5",IF(TRUE,F1))'])
def test_a_resized_sum_range_is_computed_first(formula):
    case = case_of(formula)
    cells = {k: (f"={v}" if k[0] == "F" and k != "F1" else v) for k, v in case["cells"].items()}
    assert same(recalculated(dict(case, cells=cells, at="A1")), case["result"])


# Spreadsheet applications refuse a number typed as the range; the criteria
# functions give "#VALUE!" for any range argument that is no reference.
@pytest.mark.parametrize("formula", ["=COUNTIF(5,5)", "=SUMIF(5,5)", "=COUNTIFS(5,5)", "=COUNTIF({1,2},1)"])
def test_a_value_is_no_range(formula):
    assert formulas.evaluate(formula) == "#VALUE!"


# A criterion ending in a lone "~" begins texts with a literal "~": "a~" selects
# the record "a~b" (qty 5) as "a" would, and no other.
def test_a_database_criterion_ending_in_a_tilde_selects_the_texts_it_begins():
    cells = dict(case_of('=DSUM(B1:C4,"qty",D1:D2)')["cells"], D2="a~")
    assert formulas.evaluate('=DSUM(B1:C4,"qty",D1:D2)', cells) == 5
