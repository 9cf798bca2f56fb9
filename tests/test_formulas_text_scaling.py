"""TEXT: commas after the last digit placeholder of a number scale it down by
1,000 each (Microsoft's TEXT and number-format pages: "#,##0," shows
thousands, "0.0,," millions); commas between placeholders still group.
Expected values: tests/data/lo/text_scaling.json (LibreOffice)."""

import pytest

from lo_cases import case_id, load
from movir import formulas

CASES = load("text_scaling")


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_text_agrees_with_libreoffice(case):
    assert formulas.evaluate(case["formula"], case["cells"]) == case["result"]


@pytest.mark.parametrize(
    "formula, expected",
    [
        # Microsoft's number-format page: 12,200,000 as "0.0,," is 12.2.
        ('=TEXT(12200000,"0.0,,")', "12.2"),
        ('=TEXT(12000,"#,###")', "12,000"),
        ('=TEXT(12000,"#,")', "12"),
        # A comma before another placeholder still groups; after the decimal
        # point it still is no format.
        ('=TEXT(1234567,"0,.0")', "1,234,567.0"),
        ('=TEXT(1234567,"0.0,0")', "#VALUE!"),
        # A lone comma has no placeholder to follow and groups.
        ('=TEXT(1234,",")', "1,234"),
    ],
)
def test_documented_and_kept_results(formula, expected):
    assert formulas.evaluate(formula) == expected
