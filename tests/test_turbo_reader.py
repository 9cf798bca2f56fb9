"""read_excel_turbo -> load_sheet -> to_arrow against openpyxl's reading."""

from __future__ import annotations

import errno
import math
import os
import shutil
import subprocess
import sys
import threading
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

import pytest

openpyxl = pytest.importorskip("openpyxl")
pa = pytest.importorskip("pyarrow")

from movir import _movir  # noqa: E402

from dump_tool import dump  # noqa: E402,F401  (fixture)

ENCRYPTED = Path(__file__).parent / "fixtures" / "encrypted.xlsx"
ENCRYPTED_TEXT = "movir error: format error: encrypted workbook (OLE/CFB): this build has no `encryption` feature"
NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def openpyxl_rows(path, sheet=0):
    ws = openpyxl.load_workbook(path, data_only=True).worksheets[sheet]
    return [list(r) for r in ws.iter_rows(values_only=True)]


def as_float(v):
    if isinstance(v, bool):
        return 1.0 if v else 0.0
    return float(v) if isinstance(v, (int, float)) else v


def build_table(wb):
    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, ["name", "amount", 2024, "flag", "when", "empty"])
    date_fmt = wb.add_format({"num_format": "yyyy-mm-dd"})
    import datetime as dt

    for r in range(1, 40):
        ws.write_string(r, 0, ["alpha", "beta", "gamma"][r % 3])
        if r % 5:
            ws.write_number(r, 1, r * 1.5)
        ws.write_number(r, 2, -r)
        ws.write_boolean(r, 3, r % 2 == 0)
        ws.write_datetime(r, 4, dt.datetime(2024, 1, r % 28 + 1), date_fmt)
    wb.add_worksheet("Second").write("A1", "x")


def test_values_match_openpyxl(make_xlsxwriter):
    path = make_xlsxwriter(build_table)
    r = _movir.read_excel_turbo(str(path))
    assert r.sheet_names == openpyxl.load_workbook(path).sheetnames
    assert r.date1904 is False
    s = r.load_sheet(0)
    rows = openpyxl_rows(path)
    assert s.column_names == ["name", "amount", "2024", "flag", "when", "empty"]
    batch = s.to_arrow()
    assert batch.num_rows == s.nrows == len(rows) - 1
    assert batch.num_columns == s.ncols == 6
    schema = batch.schema
    assert pa.types.is_dictionary(schema.field("name").type)
    assert schema.field("name").type.index_type == pa.int32() and schema.field("name").type.value_type == pa.string()
    assert schema.field("amount").type == pa.float64() and schema.field("amount").nullable
    assert not schema.field("2024").nullable
    assert schema.field("empty").type == pa.float64() and schema.field("empty").nullable
    from openpyxl.utils.datetime import to_excel

    got = batch.to_pydict()
    for c, key in enumerate(s.column_names[:4]):
        assert got[key] == [as_float(row[c]) for row in rows[1:]], key
    assert got["when"] == [to_excel(row[4]) for row in rows[1:]]
    assert got["empty"] == [None] * s.nrows
    assert repr(s) == f"TurboSheet<name=Data, nrows={s.nrows}, ncols=6>"


def test_text_columns_share_one_dictionary(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet()
        ws.write_row(0, 0, ["a", "b"])
        for r in range(1, 6):
            ws.write_row(r, 0, [f"t{r % 2}", f"t{(r + 1) % 2}"])

    s = _movir.read_excel_turbo(str(make_xlsxwriter(build))).load_sheet(0)
    batch = s.to_arrow()
    a, b = batch.column(0), batch.column(1)
    assert a.dictionary.equals(b.dictionary)
    assert a.to_pylist() == ["t1", "t0", "t1", "t0", "t1"]


def test_text_column_nulls_at_every_position(make_xlsxwriter):
    # Texts and gaps in no regular step, over rows that fill several whole
    # validity bytes and part of one more.
    expected = [None if r % 3 == 0 or r % 7 == 5 else f"t{r % 4}" for r in range(1, 46)]

    def build(wb):
        ws = wb.add_worksheet()
        ws.write(0, 0, "name")
        ws.write(0, 1, "n")
        for r, v in enumerate(expected, start=1):
            if v is not None:
                ws.write_string(r, 0, v)
            ws.write_number(r, 1, r)

    col = _movir.read_excel_turbo(str(make_xlsxwriter(build))).load_sheet(0).to_arrow().column(0)
    assert pa.types.is_dictionary(col.type)
    assert col.to_pylist() == expected
    assert col.null_count == expected.count(None)
    # A gap's key is 0, inside the dictionary, for readers that look at it.
    keys = memoryview(col.indices.buffers()[1]).cast("i")[: len(expected)]
    assert [keys[i] for i, v in enumerate(expected) if v is None] == [0] * expected.count(None)
    col.validate(full=True)


def test_mixed_column_number_texts(make_package):
    values = ["3", "12.5", "0.001", "1e16", "1.5e-7", "-0", "inf", "NaN"]
    rows = '<row r="1"><c r="A1" t="inlineStr"><is><t>m</t></is></c></row>'
    rows += '<row r="2"><c r="A2" t="inlineStr"><is><t>text</t></is></c></row>'
    for i, v in enumerate(values, start=3):
        rows += f'<row r="{i}"><c r="A{i}"><v>{v}</v></c></row>'
    rows += f'<row r="{len(values) + 3}"/>'
    s = _movir.read_excel_turbo(str(make_package({"Data": rows}))).load_sheet(0)
    col = s.to_arrow().column(0)
    assert col.type == pa.string()
    assert col.to_pylist() == ["text", "3.0", "12.5", "0.001", "1e16", "1.5e-7", "-0.0", "inf", "NaN", None]


def test_sheet_without_columns_keeps_row_count(make_package):
    s = _movir.read_excel_turbo(str(make_package({"S": '<row r="1"/><row r="2"/><row r="3"/>'}))).load_sheet(0)
    batch = s.to_arrow()
    assert s.column_names == [] and batch.num_columns == 0
    assert batch.num_rows == s.nrows == 2


def test_style_indices_match_the_part(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet()
        bold, red = wb.add_format({"bold": True}), wb.add_format({"font_color": "red"})
        ws.write_row(0, 0, ["a", "b"])
        for r in range(1, 8):
            ws.write(r, 0, r, bold if r % 2 else None)
            ws.write(r, 1, "x", red if r % 3 == 0 else None)

    path = make_xlsxwriter(build)
    r = _movir.read_excel_turbo(str(path))
    assert r.load_sheet(0).style_indices() is None
    got = r.load_sheet(0, features=["styles"]).style_indices()
    with zipfile.ZipFile(path) as zf:
        root = ET.fromstring(zf.read("xl/worksheets/sheet1.xml"))
    cells = {c.get("r"): int(c.get("s", "0")) for c in root.iter(f"{NS}c")}
    expected = [[cells.get(f"{col}{row}", 0) for row in range(2, 9)] for col in "AB"]
    assert got == expected


def test_defined_names_follow_openpyxl(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet("Data")
        wb.add_worksheet("Other")
        wb.define_name("Total", "=Data!$A$1:$A$3")
        wb.define_name("Other!Local", "=Other!$B$2")
        ws.print_area("A1:C10")

    path = make_xlsxwriter(build)
    r = _movir.read_excel_turbo(str(path))
    assert r.defined_names() is None
    r.load_sheet(0)
    assert r.defined_names() is None
    r.load_sheet(0, features=["defined_names"])
    names = r.defined_names()
    wb = openpyxl.load_workbook(path)
    assert {(d["name"], d["value"]) for d in names if d["scope"] is None} == {
        (n, v.value) for n, v in wb.defined_names.items()}
    (local,) = [d for d in names if d["name"] == "Local"]
    assert local["scope"] == 1 and local["value"] == wb["Other"].defined_names["Local"].value
    (area,) = [d for d in names if d["reserved"]]
    assert (area["name"], area["reserved"], area["scope"]) == ("_xlnm.Print_Area", "Print_Area", 0)
    assert list(area) == ["name", "scope", "value", "reserved", "hidden", "external", "kind"]


def test_defined_names_empty_list_when_none(make_xlsxwriter):
    r = _movir.read_excel_turbo(str(make_xlsxwriter(lambda wb: wb.add_worksheet())))
    r.load_sheet(0, features=["defined_names"])
    assert r.defined_names() == []


def test_date1904_after_load(make_xlsxwriter):
    path = make_xlsxwriter(lambda wb: wb.add_worksheet().write("A1", "x"), date_1904=True)
    r = _movir.read_excel_turbo(str(path))
    assert r.date1904 is False
    r.load_sheet(0)
    assert r.date1904 is True


SHARED_SHEET = (
    '<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="inlineStr"><is><t>f</t></is></c></row>'
    '<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" ref="B2:B4" si="0">A1+$A$1</f><v>3</v></c>'
    '<c r="C2"><f t="array" ref="C2:C3">A2:A3*2</f><v>4</v></c><c r="D2"><f t="array">1+1</f><v>2</v></c></row>'
    '<row r="3"><c r="A3"><v>3</v></c><c r="B3"><f t="shared" si="0"/><v>5</v></c></row>'
    '<row r="4"><c r="A4"><v>4</v></c><c r="B4"><f t="shared" si="0"/><v>7</v></c>'
    '<c r="E4"><f t="shared" si="9"/><v>0</v></c></row>'
)


def test_formula_texts_match_openpyxl(make_package, dump):
    path = make_package({"S": SHARED_SHEET})
    with zipfile.ZipFile(path) as zf:
        part = zf.read("xl/worksheets/sheet1.xml")
    got = dump.json("formulas", dump.file(part))
    ws = openpyxl.load_workbook(path).active
    for entry in got:
        cell = ws.cell(row=entry["row"] + 2, column=entry["col"] + 1).value
        text = getattr(cell, "text", cell)
        if entry["col"] == 4:
            assert entry["text"] == ""  # a child without master
            continue
        assert entry["text"] == text.lstrip("="), entry
    arrays = {e["col"]: e["ref"] for e in got if e["kind"] == "array"}
    assert arrays == {2: "C2:C3", 3: "A1"}
    assert [e["kind"] for e in got if e["col"] == 1] == ["shared"] * 3


def test_is_encrypted(tmp_path, make_xlsxwriter):
    from cfb_builder import build_cfb

    plain = make_xlsxwriter(lambda wb: wb.add_worksheet())
    empty = tmp_path / "empty.xlsx"
    empty.write_bytes(b"")
    legacy = tmp_path / "old.xls"
    legacy.write_bytes(build_cfb([("Workbook", b"\x09\x08" + b"\0" * 100)]))
    assert [_movir.is_encrypted(str(p)) for p in (plain, empty, legacy, ENCRYPTED)] == [False, False, False, True]


@pytest.mark.parametrize("name, code", [("missing.xlsx", errno.ENOENT), ("a folder", errno.EISDIR), ("", errno.ENOENT)])
def test_is_encrypted_names_a_file_it_cannot_read(tmp_path, monkeypatch, name, code):
    monkeypatch.chdir(tmp_path)
    if name == "a folder":
        (tmp_path / name).mkdir()
    shown = name or '"" (an empty path)'
    with pytest.raises(_movir.ArrowError) as info:
        _movir.is_encrypted(name)
    assert str(info.value) == (f"movir error: io error: {os.strerror(code)} (os error {code})\nContext:\n"
                               f"    0: {shown}: the file could not be read\n")


@pytest.mark.parametrize(
    "features, message",
    [
        ("styles", 'unknown features string "styles"; expected "values" or "all"'),
        (["styles", "Charts"], 'unknown feature "Charts"; expected one of styles|formulas|merges|defined_names|tables|'
                               "hyperlinks|comments|sheet_meta|page_setup|workbook_meta|validations|cond_format|"
                               "charts|images|pivots|vba"),
        (3, 'features must be "all", "values", or a list of feature names'),
        (["styles", 3], 'features must be "all", "values", or a list of feature names'),
    ],
)
def test_bad_features(make_xlsxwriter, features, message):
    r = _movir.read_excel_turbo(str(make_xlsxwriter(lambda wb: wb.add_worksheet())))
    with pytest.raises(ValueError) as exc:
        r.load_sheet(0, features=features)
    assert str(exc.value) == message


def test_features_spellings_agree(make_xlsxwriter):
    r = _movir.read_excel_turbo(str(make_xlsxwriter(lambda wb: wb.add_worksheet().write("A1", "x"))))
    assert r.load_sheet(0, features=[]).style_indices() is None
    assert r.load_sheet(0, features=("values",)).style_indices() is None
    assert r.load_sheet(0, features="all").style_indices() == r.load_sheet(0, features=["all"]).style_indices() == [[]]


def three_sheets(wb):
    for name in ("Sheet1", "Middle", "Last"):
        wb.add_worksheet(name).write("A1", name)


@pytest.mark.parametrize(
    "selector, expected",
    [(0, "Sheet1"), (True, "Middle"), (-1, "Last"), ("Middle", "Middle")],
)
def test_sheet_selection(make_xlsxwriter, selector, expected):
    r = _movir.read_excel_turbo(str(make_xlsxwriter(three_sheets)))
    assert r.load_sheet(selector).name == expected


@pytest.mark.parametrize(
    "selector, exc, message",
    [
        (3, "SheetNotFoundError", "sheet at index 3 not found"),
        (-4, "SheetNotFoundError", "sheet at index -4 not found"),
        ("sheet1", "SheetNotFoundError", 'sheet with name "sheet1" not found'),
        (1.0, "ValueError", "idx_or_name must be an int sheet index or str sheet name"),
        (None, "ValueError", "idx_or_name must be an int sheet index or str sheet name"),
        (2**70, "ValueError", "idx_or_name must be an int sheet index or str sheet name"),
    ],
)
def test_sheet_selection_errors(make_xlsxwriter, selector, exc, message):
    r = _movir.read_excel_turbo(str(make_xlsxwriter(three_sheets)))
    cls = getattr(_movir, exc, None) or getattr(__builtins__, exc, None) or ValueError
    with pytest.raises(cls) as info:
        r.load_sheet(selector)
    assert message in str(info.value)


def test_features_checked_before_selector(make_xlsxwriter):
    r = _movir.read_excel_turbo(str(make_xlsxwriter(three_sheets)))
    with pytest.raises(ValueError, match="features must be"):
        r.load_sheet(1.0, features=3)


def test_file_rewritten_between_loads(tmp_path):
    import xlsxwriter

    path = tmp_path / "b.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    three_sheets(wb)
    wb.close()
    r = _movir.read_excel_turbo(str(path))
    wb = xlsxwriter.Workbook(str(path))
    wb.add_worksheet("A")
    wb.add_worksheet("B")
    wb.close()
    with pytest.raises(_movir.ArrowError) as info:
        r.load_sheet(2)
    assert str(info.value) == "movir error: format error: sheet index 2 out of range (2 sheets)"
    assert r.sheet_names == ["Sheet1", "Middle", "Last"]


def test_encrypted_and_broken_files(tmp_path, make_zip):
    with pytest.raises(_movir.ArrowError) as info:
        _movir.read_excel_turbo(str(ENCRYPTED), password="s3cret")
    assert str(info.value) == ENCRYPTED_TEXT
    assert "s3cret" not in str(info.value)
    with pytest.raises(_movir.ArrowError, match=r"^movir error: io error: No such file"):
        _movir.read_excel_turbo(str(tmp_path / "nope.xlsx"))
    text = tmp_path / "t.xlsx"
    text.write_text("not a zip at all, just some words " * 3)
    with pytest.raises(_movir.ArrowError, match="^movir error: format error: EOCD signature not found\nContext:\n"):
        _movir.read_excel_turbo(str(text))
    with pytest.raises(_movir.ArrowError, match="^movir error: missing part: xl/workbook.xml\nContext:\n.*without a workbook part"):
        _movir.read_excel_turbo(str(make_zip({"a.txt": "x"})))


def test_password_is_not_kept(make_xlsxwriter):
    path = make_xlsxwriter(lambda wb: wb.add_worksheet().write("A1", "x"))
    r = _movir.read_excel_turbo(str(path), password="s3cret")
    assert "s3cret" not in repr(r)
    assert not [a for a in dir(r) if "pass" in a]
    with pytest.raises(TypeError, match="^argument 'password': "):
        _movir.read_excel_turbo(str(path), password=5)


def test_reader_repr_escapes(tmp_path, make_xlsxwriter):
    src = make_xlsxwriter(lambda wb: wb.add_worksheet())
    odd = tmp_path / 'quote"back\\slash.xlsx'
    shutil.copy(src, odd)
    assert repr(_movir.read_excel_turbo(str(odd))) == 'TurboReader<path="' + str(odd).replace("\\", "\\\\").replace('"', '\\"') + '">'


def test_fresh_reader_getters_and_none_rules(make_xlsxwriter):
    r = _movir.read_excel_turbo(str(make_xlsxwriter(three_sheets)))
    assert [r.defined_names(), r.tables(), r.workbook_props(), r.persons(), r.vba_project()] == [None] * 5
    assert r.has_vba is False and r.date1904 is False
    r.load_sheet(0, features=["comments", "vba"])
    assert r.persons() == [] and r.vba_project() is None and r.has_vba is False


def test_tables_kept_until_requested_again(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet("T")
        ws.add_table("A1:B3", {"name": "Sales", "columns": [{"header": "x"}, {"header": "y"}]})
        wb.add_worksheet("Plain").write("A1", 1)

    r = _movir.read_excel_turbo(str(make_xlsxwriter(build)))
    r.load_sheet(0, features=["tables"])
    first = r.tables()
    assert [t["name"] for t in first] == ["Sales"] and first[0]["ref"] == "A1:B3"
    assert [c["name"] for c in first[0]["columns"]] == ["x", "y"]
    r.load_sheet(0, features=["styles"])
    assert r.tables() == first
    r.load_sheet(1, features=["tables"])
    assert r.tables() == []


def test_workbook_props(make_xlsxwriter):
    def build(wb):
        wb.add_worksheet()
        wb.set_properties({"title": "R & D", "author": "me"})

    path = make_xlsxwriter(build)
    r = _movir.read_excel_turbo(str(path))
    r.load_sheet(0, features=["workbook_meta"])
    props = r.workbook_props()
    core = openpyxl.load_workbook(path).properties
    assert props["core"]["title"] == core.title == "R & D"
    assert props["core"]["creator"] == core.creator
    assert list(props) == ["date1904", "code_name", "full_calc_on_load", "calc_id", "core", "app"]
    assert props["app"]["application"] == "Microsoft Excel"


def test_binder_type_errors(make_xlsxwriter):
    path = str(make_xlsxwriter(lambda wb: wb.add_worksheet()))
    cases = [
        (lambda: _movir.read_excel_turbo(), "read_excel_turbo() missing 1 required positional argument: 'path'"),
        (lambda: _movir.read_excel_turbo(path, None, 3),
         "read_excel_turbo() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: _movir.read_excel_turbo(path, pwd="x"), "read_excel_turbo() got an unexpected keyword argument 'pwd'"),
        (lambda: _movir.read_excel_turbo(path, path=path),
         "read_excel_turbo() got multiple values for argument 'path'"),
        (lambda: _movir.read_excel_turbo(path).load_sheet(0, None),
         "_TurboReader.load_sheet() takes 1 positional arguments but 2 were given"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message
    with pytest.raises(TypeError, match="^argument 'path': "):
        _movir.read_excel_turbo(5)
    with pytest.raises(TypeError):
        _movir._TurboReader()
    assert _movir._TurboReader.__module__ == "movir._movir"


def big_book(tmp_path):
    import xlsxwriter

    path = tmp_path / "big.xlsx"
    wb = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    ws = wb.add_worksheet()
    ws.write_row(0, 0, ["a", "b", "c"])
    for r in range(1, 150_000):
        ws.write_row(r, 0, [r, f"s{r % 50}", r * 0.5])
    wb.close()
    return path


def test_borrow_conflicts_during_a_load(tmp_path):
    r = _movir.read_excel_turbo(str(big_book(tmp_path)))
    seen = set()
    for _ in range(5):  # a very fast load may finish before the other thread looks
        done = threading.Event()

        def load():
            try:
                r.load_sheet(0, features="all")
            finally:
                done.set()

        t = threading.Thread(target=load)
        t.start()
        while not done.is_set():
            try:
                r.load_sheet(0)
            except RuntimeError as e:
                seen.add(str(e))
            try:
                r.sheet_names
            except RuntimeError as e:
                seen.add(str(e))
        t.join()
        if len(seen) == 2:
            break
    assert seen == {"Already borrowed", "Already mutably borrowed"}
    assert r.load_sheet(0).nrows == 149_999


def test_threads_share_one_sheet(make_xlsxwriter):
    s = _movir.read_excel_turbo(str(make_xlsxwriter(build_table))).load_sheet(0)
    expected = s.to_arrow()
    results = []

    def work():
        for _ in range(20):
            results.append(s.to_arrow().equals(expected))

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 160 and all(results)


def test_pyarrow_missing_is_the_import_error(make_xlsxwriter):
    path = make_xlsxwriter(lambda wb: wb.add_worksheet().write("A1", "x"))
    code = (
        "import sys; sys.modules['pyarrow'] = None\n"
        "from movir import _movir\n"
        f"s = _movir.read_excel_turbo({str(path)!r}).load_sheet(0)\n"
        "try:\n    s.to_arrow()\nexcept ImportError as e:\n    print(type(e).__name__, isinstance(e, _movir.MovirError))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                         env={**__import__("os").environ})
    assert out.stdout.split() == ["ModuleNotFoundError", "False"], out.stderr


def test_malformed_rows_stay_bounded(make_package):
    rows = ('<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row>'
            '<row r="5"><c r="A5"><v>1</v></c><c r="A5"><v>2</v></c></row>'
            '<row r="3"><c r="A3"><v>3</v></c></row><row r="4"><c r="B4" t="inlineStr"><is><t>x</t></is></c></row>')
    s = _movir.read_excel_turbo(str(make_package({"S": rows}))).load_sheet(0)
    batch = s.to_arrow()
    assert batch.num_rows == s.nrows
    assert all(len(c) == s.nrows for c in batch.columns)


@pytest.mark.skipif(not hasattr(__import__("os"), "mkfifo"), reason="needs named pipes")
@pytest.mark.parametrize("call", ["is_encrypted", "read_excel_turbo"])
def test_reading_a_path_lets_other_threads_run(tmp_path, call):
    # The file is a pipe whose writer is a Python thread: if the call kept the
    # interpreter while it waits on the file, the writer could never run.
    pipe = tmp_path / "pipe.xlsx"
    __import__("os").mkfifo(pipe)
    code = (
        "import sys, threading\n"
        "from movir import _movir\n"
        "out = []\n"
        "def work():\n"
        "    try:\n"
        f"        out.append(_movir.{call}(sys.argv[1]))\n"
        "    except _movir.ArrowError as e:\n"
        "        out.append(str(e))\n"
        "t = threading.Thread(target=work)\n"
        "t.start()\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    f.write(b'not a zip at all, just some words ' * 3)\n"
        "t.join()\n"
        "print(out[0])\n"
    )
    try:
        out = subprocess.run([sys.executable, "-c", code, str(pipe)], capture_output=True, text=True, timeout=20)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{call} held the interpreter while reading the file")
    expected = "False" if call == "is_encrypted" else "movir error: format error: EOCD signature not found"
    if call == "read_excel_turbo":
        expected += "\nContext:\n    0: " + str(pipe) + ": not a zip archive (an .xlsx or .xlsm workbook is one)"
    assert out.stdout.strip() == expected, out.stderr


@pytest.mark.parametrize("call", ["is_encrypted", "read_excel_turbo"])
def test_path_with_nul_is_not_cut_short(make_xlsxwriter, call):
    # The operating system would stop reading the path at the NUL and open
    # another file than the one named.
    path = make_xlsxwriter(lambda wb: wb.add_worksheet().write("A1", "x"))
    with pytest.raises(ValueError, match=r"^argument 'path': embedded null byte$"):
        getattr(_movir, call)(str(path) + "\0.hidden")
