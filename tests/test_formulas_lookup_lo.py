"""Lookup, reference and database functions against LibreOffice's results
(tests/data/lo/lookup.json: the cases where LibreOffice follows the documented
rules; the others are hand-checked in test_formulas_lookup.py and
test_formulas_database.py)."""

import json
from pathlib import Path

import pytest

from movir import formulas

CASES = json.loads((Path(__file__).parent / "data" / "lo" / "lookup.json").read_text())


@pytest.mark.parametrize("case", CASES, ids=[f"{c['formula']}|{sorted(c['cells'].items())}" for c in CASES])
def test_lookup_agrees_with_libreoffice(case):
    assert formulas.evaluate(case["formula"], case["cells"]) == case["result"]
