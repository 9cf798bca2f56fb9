"""`evaluate` reads every cell a formula can reach, however many cells the
context holds: a ":" beside a LET name, a LAMBDA parameter or a function's
result spans cells the formula text never names. A large context is converted
only where the formula reads, so each case is evaluated with its own cells
alone and padded with unrelated cells past the size where that starts; both
must give Excel's value (cached values quoted with the cases)."""

import pytest

from movir import formulas

J_COLUMN = {f"J{r}": 10.0 * r for r in range(1, 7)}  # J1:J6 = 10 ... 60
A_COLUMN = {f"A{r}": float(r) for r in range(1, 11)}  # A1:A10 = 1 ... 10


def padded(cells, total=64):
    """The cells plus unrelated ones in Z100 down, `total` entries in all."""
    extra = {f"Z{100 + i}": 1.0 for i in range(total - len(cells))}
    assert not extra.keys() & cells.keys()
    return {**cells, **extra}


@pytest.mark.parametrize(
    "formula, cells, expected",
    [
        ("=LET(a,J3,SUM(a:J5))", J_COLUMN, 120.0),
        ("=LET(a,J2,b,J4,SUM(a:b))", J_COLUMN, 90.0),
        ("=LET(a,IF(J1>5,J3,J1),SUM(a:J5))", J_COLUMN, 120.0),
        ("=LET(a,CHOOSE(2,J1,J3),COUNT(a:J6))", J_COLUMN, 4.0),
        ("=LET(f,LAMBDA(x,y,SUM(x:y)),f(J3,J5))", J_COLUMN, 120.0),
        ("=LET(r,J3:J4,SUM(r:J5))", J_COLUMN, 120.0),
        ("=LET(r, A2, SUM(r:A4))", A_COLUMN, 9.0),
        ("=LET(a, A2, b, A4, SUM(a:b))", A_COLUMN, 9.0),
        # A bound name on the right of ":" and a function's result on either side.
        ("=LET(b,J5,SUM(J3:b))", J_COLUMN, 120.0),
        ("=SUM(INDEX(J1:J6,3):J5)", J_COLUMN, 120.0),
        ("=SUM(J3:INDEX(J1:J6,5))", J_COLUMN, 120.0),
        ("=SUM(J3:IF(TRUE,J5))", J_COLUMN, 120.0),
    ],
)
@pytest.mark.parametrize("total", [0, 64, 200], ids=["alone", "padded64", "padded200"])
def test_padding_the_context_keeps_the_value(formula, cells, expected, total):
    context = padded(cells, total) if total else cells
    assert formulas.evaluate(formula, context) == expected


def test_plain_names_of_columns_still_read_whole_columns():
    # "a:b" reads columns A:B when no LET or LAMBDA binds those words.
    cells = padded({"A1": 1.0, "B7": 2.0, "C1": 100.0}, 100)
    assert formulas.evaluate("=SUM(a:b)", cells) == 3.0
    assert formulas.evaluate("=LET(c,C1,SUM(a:b)+c)", cells) == 103.0
