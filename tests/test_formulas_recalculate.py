"""recalculate and recalculate=True: computed cached values, read back by
openpyxl with data_only=True (None is "no cached value"). Expected values are
hand-checked facts of the formulas."""

import io
import json
import pathlib
import zipfile

import pytest

from movir import _movir
from movir import formulas

openpyxl = pytest.importorskip("openpyxl")


def registered(name):
    return any(n == name for n, _ in formulas.list_functions())


def cached(data, sheet="S"):
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)[sheet]
    return {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}


def recalc(formulas_, rows=None, **extra):
    sheet = {"name": "S", "formulas": formulas_, **extra}
    if rows is not None:
        sheet["rows"] = rows
    return cached(_movir.recalculate([sheet]))


SPEC_SHEET = {"name": "S", "rows": [[1]],
              "formulas": {(8, 1): "=A1+1", (4, 0): "=B9*2", (0, 2): "=1/0", (0, 4): "=F1", (0, 5): "=E1"}}


def test_dependency_order_errors_and_cycles():
    data = _movir.recalculate([SPEC_SHEET])
    got = cached(data)
    # B9 is computed before A5 reads it; the E1/F1 cycle stays uncomputed.
    assert got == {"A1": 1, "B9": 2, "A5": 4, "C1": "#DIV/0!"}
    assert b'fullCalcOnLoad="1"' in zipfile.ZipFile(io.BytesIO(data)).read("xl/workbook.xml")


def test_the_three_writers_give_the_same_caches(tmp_path):
    expected = cached(_movir.recalculate([SPEC_SHEET]))
    _movir.write_excel_turbo(str(tmp_path / "a.xlsx"), [SPEC_SHEET], recalculate=True)
    _movir.write_excel_turbo_stream(str(tmp_path / "b.xlsx"), [SPEC_SHEET], recalculate=True)
    for name in ("a.xlsx", "b.xlsx"):
        assert cached((tmp_path / name).read_bytes()) == expected
    assert cached(_movir.write_excel_turbo_bytes([SPEC_SHEET], recalculate=True)) == expected
    # Without the option nothing is computed.
    assert "B9" not in cached(_movir.write_excel_turbo_bytes([SPEC_SHEET]))


@pytest.mark.parametrize(
    "formulas_, rows, expected",
    [
        # A formula reading its own cell, directly or through a whole column.
        ({(0, 0): "=A1+1"}, None, {}),
        ({(4, 0): "=SUM(A:A)"}, [[1], [2]], {"A1": 1, "A2": 2}),
        # An empty result, and readers of uncomputed formulas.
        ({(0, 1): "=Z99", (0, 2): "=B1+1"}, None, {}),
        ({(0, 1): "=OFFSET(A1,1,1)", (0, 2): "=B1+1", (0, 3): "=INDIRECT(\"A1\")"}, [[5]], {"A1": 5}),
        ({(0, 1): "=SHEETS()", (0, 2): "=B1+1"}, None, {}),
        # Readers through a chain and a cycle stay uncomputed; the rest computes.
        ({(0, 0): "=B1", (0, 1): "=A1", (0, 2): "=A1+1", (0, 3): "=1+1", (0, 4): "=D1*3"}, None,
         {"D1": 2, "E1": 6}),
        # A 1 x 1 array gives its element; larger arrays do not spill.
        ({(0, 0): "={7}"}, None, {"A1": 7}),
        ({(0, 0): "={1;2;3}", (0, 1): "=A2"}, None, {}),
        # Implicit intersection by the formula's own row.
        ({(4, 1): "=@A3:A12", (0, 1): "=@A3:A12"}, [[r] for r in range(1, 13)], {"B5": 5, "B1": "#VALUE!"}),
        # An operator's range operand is intersected too: NOT(A5+0).
        ({(4, 1): "=NOT(A3:A12+0)"}, [[r] for r in range(1, 13)], {"B5": False}),
        # Reference forms the engine does not read.
        ({(0, 1): "=SUM((A1,A2))", (0, 2): "=SUM((A1):(A2))"}, [[1], [2]], {"A1": 1, "A2": 2}),
        # Functions the engine lacks or that ask about the environment.
        ({(0, 1): "=NOSUCH(1)", (0, 2): '=CELL("filename")', (0, 3): '=INFO("system")',
          (0, 4): "=ISFORMULA(A1)"}, [[1]], {"A1": 1}),
        # Plain arithmetic, text and comparisons are computed.
        ({(0, 1): '=A1&"x"', (0, 2): "=A1>1", (0, 3): "=LEN(B1)" if registered("LEN") else "=1"},
         [["ab"]], {"A1": "ab", "B1": "abx", "C1": True, "D1": 3 if registered("LEN") else 1}),
    ],
)
def test_what_is_computed(formulas_, rows, expected):
    got = recalc(formulas_, rows)
    coords = {openpyxl.utils.get_column_letter(c + 1) + str(r + 1) for r, c in formulas_}
    assert {k: v for k, v in got.items() if k in coords} == {k: v for k, v in expected.items() if k in coords}


def test_array_formula_and_its_readers_stay_uncomputed():
    got = recalc({(2, 0): {"text": "={1;2}", "kind": "array", "ref": "A3:A4"}, (0, 1): "=A4*2", (0, 2): "=1+1"})
    assert "A3" not in got and "B1" not in got and got["C1"] == 2


def test_three_d_reference_stays_uncomputed():
    data = _movir.recalculate([
        {"name": "S", "rows": [[1]], "formulas": {(0, 1): "=SUM(S:T!A1)", (0, 2): "=S!A1+T!A1"}},
        {"name": "T", "rows": [[2]]},
    ])
    assert cached(data) == {"A1": 1, "C1": 3}


def test_sheet_scoped_name_is_read_and_workbook_scoped_is_not():
    sheets = [{"name": "S", "rows": [[2]], "formulas": {(0, 1): "=Rate*2", (0, 2): "=Wide*2"}}]
    names = [{"name": "Rate", "value": "$A$1", "local_sheet_id": 0}, {"name": "Wide", "value": "S!$A$1"}]
    data = _movir.write_excel_turbo_bytes(sheets, defined_names=names, recalculate=True)
    assert cached(data) == {"A1": 2, "B1": 4}


def test_rich_text_reads_as_its_runs():
    got = recalc({(0, 1): '=A1&"x"'}, [[{"rich": ["a", {"text": "b", "font": {"b": True}}]}]])
    assert got["B1"] == "abx"


def test_a_callers_cache_on_an_uncomputed_formula_is_kept():
    got = recalc({(0, 0): {"text": "=NOSUCH(1)", "cached": 42}, (0, 1): {"text": "=A1+1", "cached": 7},
                  (0, 2): {"text": "=1+2", "cached": 99}})
    assert got == {"A1": 42, "B1": 7, "C1": 3}


@pytest.mark.skipif(not registered("MATCH"), reason="MATCH is not registered yet")
def test_area_keeps_its_origin():
    rows = [[None]] * 4 + [["x"]]
    assert recalc({(4, 1): '=MATCH("x",A1:A10,0)'}, rows)["B5"] == 5


@pytest.mark.skipif(not registered("RAND"), reason="RAND is not registered yet")
def test_rand_gets_one_number():
    v = recalc({(0, 0): "=RAND()"})["A1"]
    assert 0 <= v < 1


@pytest.mark.skipif(not registered("TODAY"), reason="TODAY is not registered yet")
def test_today_follows_the_1904_system():
    import datetime

    sheets = [{"name": "S", "formulas": {(0, 0): "=TODAY()"}}]
    data = _movir.write_excel_turbo_bytes(sheets, date1904=True, recalculate=True)
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)
    serial = ws["S"]["A1"].value
    if isinstance(serial, datetime.datetime):
        serial = (serial - datetime.datetime(1904, 1, 1)).days
    assert serial == (datetime.date.today() - datetime.date(1904, 1, 1)).days


def test_long_chains_and_running_totals_finish():
    chain = {(r, 0): f"=A{r}+1" for r in range(1, 100_000)}
    chain[(0, 0)] = "=1"
    got = recalc(chain)
    assert got["A100000"] == 100_000
    running = {(r, 1): f"=SUM(B$1:B{r})+A{r + 1}" for r in range(1, 20_000)}
    got = recalc(running, rows=[[1]] * 20_000)
    # B(r) doubles the running sum plus one: B2 = 1, B3 = 2, B4 = 4, ... .
    assert got["B2"] == 1 and got["B3"] == 2 and got["B4"] == 4 and got["B12"] == 1024


def test_huge_area_is_summed_but_a_huge_array_is_uncomputed_not_allocated():
    # An aggregate walks the area's stored cells; an operator over the same
    # area would build an array past the limit, and is left to the application.
    got = recalc({(0, 5): "=SUM(A1:E1000000)", (0, 6): "=1+1", (0, 7): "=SUMPRODUCT(A1:E1000000*1)"}, [[1]])
    assert got["F1"] == 1 and got["G1"] == 2 and "H1" not in got


def test_errors_are_the_writers_own():
    with pytest.raises(ValueError, match="sheets must be a list"):
        _movir.recalculate("not a list")
    with pytest.raises(TypeError):
        _movir.recalculate()


# ---- Against LibreOffice's results (tests/data/lo/recalc.json) --------------

LO_CASES = json.loads((pathlib.Path(__file__).parent / "data" / "lo" / "recalc.json").read_text())


def a1_to_cell(ref):
    letters = "".join(ch for ch in ref if ch.isalpha())
    col = 0
    for ch in letters:
        col = col * 26 + ord(ch) - 64
    return int(ref[len(letters):]) - 1, col - 1


@pytest.mark.parametrize("case", LO_CASES, ids=[c["formula"] for c in LO_CASES])
def test_matches_libreoffice(case):
    at = case.get("at", "ZZ1")
    formulas_, rows = {a1_to_cell(at): case["formula"]}, []
    for ref, value in case["cells"].items():
        r, c = a1_to_cell(ref)
        if isinstance(value, str) and value.startswith("="):
            formulas_[(r, c)] = value
            continue
        while len(rows) <= r:
            rows.append([])
        rows[r].extend([None] * (c + 1 - len(rows[r])))
        rows[r][c] = value
    got = recalc(formulas_, rows or None).get(at)
    want = case["result"]
    assert got is not None, "left uncomputed"
    if isinstance(want, float) and not isinstance(got, bool):
        assert got == pytest.approx(want, rel=1e-12, abs=1e-300)
    else:
        assert got == want
