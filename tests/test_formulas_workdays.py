"""NETWORKDAYS, NETWORKDAYS.INTL, WORKDAY and WORKDAY.INTL count every holiday
of an array constant, also in a recalculated workbook, and YEARFRAC with basis
1 over more than a year divides by the average length of the years spanned.
Expected values: tests/data/lo/workdays.json (LibreOffice)."""

import pytest

from lo_cases import case_id, load, recalculated
from movir import formulas

CASES = load("workdays")


def same(got, want):
    return got == pytest.approx(want, rel=1e-13) if isinstance(want, float) else got == want


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_evaluated_as_libreoffice_computes(case):
    assert same(formulas.evaluate(case["formula"], case["cells"]), case["result"])


HOLIDAYS = [c for c in CASES if "{" in c["formula"]]


@pytest.mark.parametrize("case", HOLIDAYS, ids=[case_id(c) for c in HOLIDAYS])
def test_recalculated_as_libreoffice_computes(case):
    assert same(recalculated(case), case["result"])


def test_average_year_of_microsofts_yearfrac_example_span():
    # 2012-01-01 to 2012-07-30 stays within one year; across 2011-2013 the
    # length is the mean of 365, 366 and 365 days.
    assert formulas.evaluate("=YEARFRAC(DATE(2011,1,1),DATE(2013,7,30),1)") == pytest.approx(941 / (1096 / 3))
