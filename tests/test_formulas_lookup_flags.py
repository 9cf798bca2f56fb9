"""VLOOKUP's range_lookup and MATCH's match_type read from a cell: an empty
cell is FALSE (an exact search) and 0; a text cell is no flag, "#VALUE!".
Expected values: Excel's cached values in its own lookup test book for
VLOOKUP; for MATCH, Excel's rule that an empty cell reads as 0, and the
exact and approximate searches worked out by hand over J2:J5."""

import pytest

from lo_cases import recalculated
from movir import formulas

# Key 30 twice: the exact search finds the first, the approximate the last.
TABLE = {
    **{f"J{r}": k for r, k in zip(range(2, 12), [5, 30, 30, 45, 50, 60, 70, 80, 90, 100])},
    **{f"K{r}": f"r{r - 2}" for r in range(2, 12)},
}


@pytest.mark.parametrize(
    "formula, flag, expected",
    [
        ("=VLOOKUP(30,J2:K11,2,H1)", None, "r1"),
        ("=VLOOKUP(30,J2:K11,2,H1)", "false", "#VALUE!"),
        ("=VLOOKUP(30,J2:K11,2,H1)", "TRUE", "#VALUE!"),
        ("=VLOOKUP(30,J2:K11,2,H1)", "1", "#VALUE!"),
        ("=VLOOKUP(30,J2:K11,2,H1)", True, "r2"),
        ("=VLOOKUP(30,J2:K11,2,H1)", False, "r1"),
        ("=VLOOKUP(30,J2:K11,2,H1)", 0, "r1"),
        ("=VLOOKUP(31,J2:K11,2,H1)", None, "#N/A"),
        ("=HLOOKUP(30,TRANSPOSE(J2:K11),2,H1)", None, "r1"),
        ("=HLOOKUP(30,TRANSPOSE(J2:K11),2,H1)", "false", "#VALUE!"),
        ("=MATCH(30,J2:J5,H1)", None, 2),
        ("=MATCH(31,J2:J5,H1)", None, "#N/A"),
        ("=MATCH(30,J2:J5,H1)", "false", "#VALUE!"),
        ("=MATCH(30,J2:J5,H1)", "TRUE", "#VALUE!"),
        ("=MATCH(30,J2:J5,H1)", 1, 3),
        # A flag typed in the formula is read as before.
        ("=VLOOKUP(30,J2:K11,2,)", None, "r1"),
        ("=VLOOKUP(30,J2:K11,2)", None, "r2"),
        ("=MATCH(30,J2:J5)", None, 3),
    ],
)
def test_flag_from_a_cell(formula, flag, expected):
    cells = dict(TABLE)
    if flag is not None:
        cells["H1"] = flag
    got = formulas.evaluate(formula, cells)
    assert got == expected
    if "TRANSPOSE" not in formula:  # an array argument, left to the application in a cell
        assert recalculated({"cells": cells, "formula": formula}) == expected
