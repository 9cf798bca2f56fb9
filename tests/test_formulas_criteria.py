"""The criteria functions against LibreOffice's results (tests/data/lo/criteria.json)."""

import json
from pathlib import Path

import pytest

from movir import formulas

CASES = json.loads((Path(__file__).parent / "data" / "lo" / "criteria.json").read_text())


@pytest.mark.parametrize("case", CASES, ids=[f"{c['formula']}|{sorted(c['cells'].items())}" for c in CASES])
def test_criteria_agree_with_libreoffice(case):
    assert formulas.evaluate(case["formula"], case["cells"]) == case["result"]
