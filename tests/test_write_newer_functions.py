"""Newer functions in formula texts: the writer and the editor store every text
as given, and tell the caller once per call which names Excel expects with a
prefix ("_xlfn.", "_xlfn._xlws.", "_xlpm."), since Excel shows #NAME? for the
plain names when it recalculates the workbook on open."""

from __future__ import annotations

import copy
import io
import warnings
import zipfile

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")
xlsxwriter_worksheet = pytest.importorskip("xlsxwriter.worksheet")


def warned(call):
    """The call's result and the messages of the prefix warnings it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if w.category is UserWarning and "#NAME?" in str(w.message)]


def named_forms(message):
    """{name as given: form Excel expects} from "... Write a as _xlfn.A, x (a LET ...) as _xlpm.x."."""
    tail = message.split(" Write ", 1)[1].removesuffix(".")
    pairs = (item.split(" as ") for item in tail.split(", "))
    return {given.split(" (")[0]: stored for given, stored in pairs}


def write(sheets, **kw):
    return movir.write_excel_turbo_bytes(sheets, **kw)


def package_text(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return "".join(z.read(n).decode("utf-8") for n in z.namelist() if n.endswith(".xml"))


def test_the_file_formats_list_of_newer_functions_is_known_whole():
    # xlsxwriter carries the file format's list as data: name -> 2 for the
    # functions stored under "_xlfn._xlws.", another number for "_xlfn.".
    future = xlsxwriter_worksheet.FUTURE_FUNCTIONS
    text = "=" + "+".join(f"{name}(1)" for name in sorted(future))
    _, messages = warned(lambda: write([{"formulas": {(0, 0): text}}]))
    assert len(messages) == 1
    assert named_forms(messages[0]) == {
        name: ("_xlfn._xlws." if kind == 2 else "_xlfn.") + name for name, kind in future.items()
    }
    # Every other function the engine knows is stored under its plain name.
    others = [name for name, _ in movir.formulas.list_functions() if name not in future]
    _, messages = warned(lambda: write([{"formulas": {(0, 0): "=" + "+".join(f"{n}(1)" for n in others)}}]))
    assert messages == []


@pytest.mark.parametrize(
    "formula, forms",
    [
        ('=TEXTJOIN("-",TRUE,A1:A3)', {"TEXTJOIN": "_xlfn.TEXTJOIN"}),
        ('=_xlfn.TEXTJOIN("-",TRUE,A1:A3)', {}),
        ("=SUM(ifs(A1>0,1))", {"ifs": "_xlfn.IFS"}),
        ("=FILTER(A1:A3,B1:B3)", {"FILTER": "_xlfn._xlws.FILTER"}),
        ("=_xlws.SORT(A1:A3)", {"_xlws.SORT": "_xlfn._xlws.SORT"}),
        ("=_xlfn._xlws.SORT(A1:A3)", {}),
        ("=LET(x,1,total,x+1,total*2)", {"LET": "_xlfn.LET", "x": "_xlpm.x", "total": "_xlpm.total"}),
        ("=_xlfn.LET(_xlpm.x,1,_xlpm.x+1)", {}),
        ("=_xlfn.MAP(A1:A3,_xlfn.LAMBDA(v,w,v*2))", {"v": "_xlpm.v", "w": "_xlpm.w"}),
        # Not calls: a name without "(", a function name inside a string.
        ('=TEXTJOIN+1&"CONCAT(1)"', {}),
        ("=SUM(A1:A3)", {}),
        # A text the lexer cannot read is stored without a warning.
        ("=CONCAT(A1", {}),
        ("='CONCAT(A1)", {}),
    ],
)
def test_names_without_their_stored_prefix_are_named(formula, forms):
    data, messages = warned(lambda: write([{"formulas": {(0, 0): formula}}]))
    assert [named_forms(m) for m in messages] == ([forms] if forms else [])
    # Stored as given, with the leading "=" dropped.
    sheet = zipfile.ZipFile(io.BytesIO(data)).read("xl/worksheets/sheet1.xml").decode()
    escaped = formula[1:].replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    assert f"<f>{escaped}</f>" in sheet


TEXT = 'TEXTJOIN("-",TRUE,A1:A2)'

# Each writer input that takes a formula text: (sheet dict, write keywords).
INPUTS = {
    "cell": ({"rows": [["a", "b"]], "formulas": {(0, 2): "=" + TEXT}}, {}),
    "array formula": (
        {"rows": [["a", "b"]], "formulas": [{"row": 0, "col": 2, "text": TEXT, "kind": "array", "ref": "C1"}]},
        {},
    ),
    "conditional format": (
        {"rows": [["a"]], "conditional_formatting": [{"sqref": "A1", "rules": [{"type": "expression", "formula": TEXT}]}]},
        {},
    ),
    "validation": ({"rows": [["a"]], "data_validations": [{"sqref": "A1", "type": "custom", "formula1": TEXT}]}, {}),
    "defined name": ({"rows": [["a"]]}, {"defined_names": [{"name": "Joined", "value": TEXT}]}),
}


@pytest.mark.parametrize(
    "road, recalculate",
    [(road, False) for road in INPUTS] + [(road, True) for road, (_, kw) in INPUTS.items() if not kw],
)
def test_every_writer_input_warns_and_stores_the_text(road, recalculate):
    sheet, kw = INPUTS[road]
    if recalculate:  # recalculate() takes the sheets alone
        data, messages = warned(lambda: movir.formulas.recalculate([sheet]))
    else:
        data, messages = warned(lambda: write([sheet], **kw))
    assert [named_forms(m) for m in messages] == [{"TEXTJOIN": "_xlfn.TEXTJOIN"}]
    assert TEXT in package_text(data)


THRESHOLD = "MAXIFS(A1:A3,A1:A3,1)"
# Each rule with the thresholds it takes after the two the test gives.
RULES = {
    "colour scale": ({"type": "colorScale", "colors": ["FF0000", "00FF00"]}, []),
    "data bar": ({"type": "dataBar"}, []),
    "icon set": ({"type": "iconSet"}, [{"type": "max"}]),
}


@pytest.mark.parametrize(
    "threshold, forms, stored",
    [
        ({"type": "formula", "val": THRESHOLD}, {"MAXIFS": "_xlfn.MAXIFS"}, THRESHOLD),
        ({"type": "formula", "value": "=" + THRESHOLD.lower()}, {"maxifs": "_xlfn.MAXIFS"}, "=" + THRESHOLD.lower()),
        ({"type": "formula", "val": "_xlfn." + THRESHOLD}, {}, "_xlfn." + THRESHOLD),
        ({"type": "num", "val": "5"}, {}, 5.0),  # openpyxl reads a number threshold as a float
    ],
)
@pytest.mark.parametrize("rule", RULES)
def test_a_formula_threshold_warns_as_a_rule_formula_does(rule, threshold, forms, stored):
    given, more = RULES[rule]
    cf = [{"sqref": "A1:A3", "rules": [{**given, "cfvos": [{"type": "min"}, threshold, *more]}]}]
    data, messages = warned(lambda: write([{"rows": [[1], [2], [3]], "cf": cf}]))
    assert [named_forms(m) for m in messages] == ([forms] if forms else [])
    (block,) = openpyxl.load_workbook(io.BytesIO(data))["Sheet"].conditional_formatting
    (read,) = block.rules
    kind = {"colour scale": read.colorScale, "data bar": read.dataBar, "icon set": read.iconSet}[rule]
    assert kind.cfvo[1].val == stored


def test_one_warning_for_the_whole_call():
    sheets = [dict(copy.deepcopy(sheet), name=f"S{i}") for i, (sheet, _) in enumerate(INPUTS.values())]
    sheets[1]["formulas"][0]["text"] = "CONCAT(A1,A2)"
    _, messages = warned(
        lambda: write(sheets, defined_names=[{"name": "Later", "value": "=IFS(TRUE,1)+TEXTJOIN(1)"}])
    )
    assert len(messages) == 1
    assert named_forms(messages[0]) == {"TEXTJOIN": "_xlfn.TEXTJOIN", "CONCAT": "_xlfn.CONCAT", "IFS": "_xlfn.IFS"}


def test_the_warning_can_stop_the_call():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match=r"TEXTJOIN as _xlfn\.TEXTJOIN"):
            write([{"formulas": {(0, 0): "=" + TEXT}}])


@pytest.mark.parametrize(
    "plain, stored, expected",
    [
        ('TEXTJOIN("-",TRUE,"a","b")', '_xlfn.TEXTJOIN("-",TRUE,"a","b")', "a-b"),
        ("SUM(FILTER({1;2;3},{1;0;1}))", "SUM(_xlfn._xlws.FILTER({1;2;3},{1;0;1}))", 4),
        ('XLOOKUP(2,{1;2;3},{"a";"b";"c"})', '_xlfn.XLOOKUP(2,{1;2;3},{"a";"b";"c"})', "b"),
    ],
)
def test_recalculation_computes_both_forms(plain, stored, expected):
    data, _ = warned(lambda: write([{"formulas": {(0, 0): "=" + plain, (0, 1): "=" + stored}}], recalculate=True))
    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["Sheet"]
    assert (ws["A1"].value, ws["B1"].value) == (expected, expected)


@pytest.mark.parametrize(
    "plain, stored, expected",
    [
        ("LET(x,2,x*3)", "_xlfn.LET(_xlpm.x,2,_xlpm.x*3)", 6),
        ("SUM(MAP({1,2},LAMBDA(v,v*2)))", "SUM(_xlfn.MAP({1,2},_xlfn.LAMBDA(_xlpm.v,_xlpm.v*2)))", 6),
        ("SUM(_xlfn._xlws.SORT({3;1;2})*{1;10;100})", "SUM(SORT({3;1;2})*{1;10;100})", 321),
    ],
)
def test_evaluation_computes_both_forms(plain, stored, expected):
    assert movir.formulas.evaluate("=" + plain) == movir.formulas.evaluate("=" + stored) == expected


@pytest.fixture
def book(make_openpyxl):
    return make_openpyxl(lambda wb: wb.active.append([1, 2]))


def test_the_editor_warns_once_per_call_and_stores_the_text(book, tmp_path):
    wb = movir.edit_excel(str(book))
    sheet = wb["Sheet"]
    _, messages = warned(lambda: sheet.set_cell(1, 3, "=" + TEXT))
    assert [named_forms(m) for m in messages] == [{"TEXTJOIN": "_xlfn.TEXTJOIN"}]
    _, messages = warned(lambda: sheet.__setitem__("A2:B2", [["=CONCAT(A1)", "=LET(n,1,n+CONCAT(1))"]]))
    assert [named_forms(m) for m in messages] == [{"CONCAT": "_xlfn.CONCAT", "LET": "_xlfn.LET", "n": "_xlpm.n"}]
    _, messages = warned(lambda: sheet.__setitem__("A3", "=_xlfn.CONCAT(A1)"))
    assert messages == []
    out = tmp_path / "out.xlsx"
    wb.save(str(out))
    ws = openpyxl.load_workbook(out)["Sheet"]
    assert [ws["C1"].value, ws["A2"].value, ws["B2"].value, ws["A3"].value] == [
        "=" + TEXT, "=CONCAT(A1)", "=LET(n,1,n+CONCAT(1))", "=_xlfn.CONCAT(A1)",
    ]


def test_an_editor_warning_raised_records_nothing(book, tmp_path):
    wb = movir.edit_excel(str(book))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            wb["Sheet"].set_cell(1, 3, "=" + TEXT)
    assert wb["Sheet"]["C1"] is None
