"""read_excel: opening workbooks, listing sheets, tables and defined names, the
small value classes, and the cells the xlsx reader hands on (through the dump
program), all compared with openpyxl or with hand-checked facts."""

from __future__ import annotations

import datetime as dt
import os
import pathlib
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import pytest

import movir
from cfb_builder import build_cfb
from dump_tool import dump  # noqa: F401  (fixture)

openpyxl = pytest.importorskip("openpyxl")

NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


# ---------------------------------------------------------------- fixtures


def build_openpyxl_book(wb):
    from openpyxl.chart import BarChart, Reference
    from openpyxl.workbook.defined_name import DefinedName
    from openpyxl.worksheet.table import Table

    ws = wb.active
    ws.title = "Data"
    for row in (["a", "b"], [1, 2], [3, 4]):
        ws.append(row)
    ws.add_table(Table(displayName="T1", ref="A1:B3"))
    wb.create_sheet("Hid").sheet_state = "hidden"
    wb.create_sheet("VH").sheet_state = "veryHidden"
    s2 = wb.create_sheet("Sheet2")
    for row in (["x", "y", "z", None, "k"], [1, 2, 3, None, 5]):
        s2.append(row)
    s2.add_table(Table(displayName="Zeta", ref="A1:C2"))
    s2.add_table(Table(displayName="Alpha", ref="E1:E2"))
    wb.defined_names["g"] = DefinedName("g", attr_text="Data!$A$1")
    s2.defined_names["local"] = DefinedName("local", attr_text="Sheet2!$B$2")
    s2.print_area = "A1:B2"
    # Last: openpyxl cannot read back sheet-scoped names behind a chart sheet.
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=1, min_row=1, max_row=3))
    wb.create_chartsheet("Chart").add_chart(chart)


def build_xlsxwriter_book(wb):
    data = wb.add_worksheet("Data")
    data.add_table("A1:B3", {"name": "First", "data": [[1, 2], [3, 4]]})
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"values": "=Data!$A$2:$A$3"})
    wb.add_chartsheet("Chart").set_chart(chart)
    wb.add_worksheet("Hidden").hide()
    wb.add_worksheet("VeryHidden").very_hidden()
    other = wb.add_worksheet("Sheet2")
    other.add_table("B2:C4", {"name": "Second"})
    other.add_table("E2:E4", {"name": "Third"})
    wb.define_name("Rate", "=0.05")
    wb.define_name("Sheet2!Local", "=Sheet2!$B$2")
    other.print_area("A1:C4")


@pytest.fixture(params=["openpyxl", "xlsxwriter"])
def feature_book(request, make_openpyxl, make_xlsxwriter):
    if request.param == "openpyxl":
        return make_openpyxl(build_openpyxl_book)
    return make_xlsxwriter(build_xlsxwriter_book)


def defined_names_by_xml(path):
    with zipfile.ZipFile(path) as zf:
        root = ET.fromstring(zf.read("xl/workbook.xml"))
    return [(e.get("name"), e.text or "") for e in root.iter(f"{NS}definedName")]


# ---------------------------------------------------------------- listings


def test_listings_match_openpyxl(feature_book):
    book = openpyxl.load_workbook(feature_book)
    reader = movir.read_excel(str(feature_book))
    assert reader.sheet_names == book.sheetnames
    by_sheet = {ws.title: list(ws.tables) for ws in book.worksheets}
    assert reader.table_names() == [name for names in by_sheet.values() for name in names]
    assert reader.table_names("Sheet2") == by_sheet["Sheet2"]
    assert len(by_sheet["Sheet2"]) == 2
    assert reader.table_names(sheet_name="Missing") == []
    assert reader.table_names() == reader.table_names()  # loaded once, read twice
    names = reader.defined_names()
    assert [(n.name, n.formula) for n in names] == defined_names_by_xml(feature_book)
    assert any(n.name == "_xlnm.Print_Area" for n in names)


def test_bytes_and_paths(feature_book):
    data = feature_book.read_bytes()
    from_bytes = movir.read_excel(data)
    assert repr(from_bytes) == "ExcelReader<bytes>"
    assert from_bytes.sheet_names == openpyxl.load_workbook(feature_book).sheetnames
    assert repr(movir.read_excel(source=str(feature_book))) == f"ExcelReader<{feature_book}>"
    upper = feature_book.with_name("book.XLSX")  # not matched case-sensitively: the fallback opens it
    upper.write_bytes(data)
    assert movir.read_excel(str(upper)).sheet_names == from_bytes.sheet_names
    bare = feature_book.with_name("book")
    bare.write_bytes(data)
    assert movir.read_excel(str(bare)).sheet_names == from_bytes.sheet_names


@pytest.mark.parametrize("source", [pathlib.Path("x.xlsx"), bytearray(b"x"), None, 3])
def test_source_type_refused(source):
    with pytest.raises(movir.InvalidParametersError) as info:
        movir.read_excel(source)
    assert str(info.value) == "source must be a string or bytes"


def test_undetectable_file_message(tmp_path):
    path = tmp_path / "x.dat"
    path.write_text("just some text\n")
    with pytest.raises(movir.TabuloError) as info:
        movir.read_excel(str(path))
    assert str(info.value) == (
        "tabulo error: Cannot detect file format\nContext:\n"
        f"    0: Could not open workbook at {path}\n"
        f"    1: could not load excel file at {path}\n"
    )
    with pytest.raises(movir.TabuloError) as info:
        movir.read_excel(b"not a workbook")
    assert str(info.value) == (
        "tabulo error: Cannot detect file format\nContext:\n"
        "    0: Could not open workbook from bytes\n"
        "    1: could not load excel file for those bytes\n"
    )


@pytest.mark.parametrize("name", ["secret.xlsx", "secret.xls", "secret", None])
def test_encrypted_workbook_named_as_such(tmp_path, name):
    # Each format reader would refuse it for its own reason (no zip directory,
    # no workbook stream); the user needs to hear that it is encrypted.
    data = build_cfb([("EncryptionInfo", b"i" * 200), ("EncryptedPackage", b"p" * 5000)])
    source = data
    if name is not None:
        (tmp_path / name).write_bytes(data)
        source = str(tmp_path / name)
    with pytest.raises(movir.TabuloError) as info:
        movir.read_excel(source)
    assert str(info.value).startswith(
        "tabulo error: encrypted workbook (OLE/CFB): this build has no `encryption` feature\n"
    )


def test_extension_picks_one_reader(tmp_path):
    # A compound file (as .xls files are) under an .xlsx name: only the xlsx
    # reader is tried, and its own error is the one reported.
    path = tmp_path / "legacy.xlsx"
    path.write_bytes(build_cfb([("Workbook", b"\x09\x08" + b"\0" * 100)]))
    with pytest.raises(movir.TabuloError) as info:
        movir.read_excel(str(path))
    text = str(info.value)
    assert text.startswith("tabulo error: invalid xlsx package: ")
    assert "Cannot detect" not in text
    assert text.endswith(f"    0: Could not open workbook at {path}\n    1: could not load excel file at {path}\n")
    missing = tmp_path / "missing.xlsx"
    with pytest.raises(movir.TabuloError, match="No such file"):
        movir.read_excel(str(missing))


@pytest.mark.parametrize("cut", [0, 30, 200, -22, -1])
def test_damaged_package(make_openpyxl, tmp_path, cut):
    data = make_openpyxl(build_openpyxl_book).read_bytes()
    path = tmp_path / "damaged.xlsx"
    path.write_bytes(data[:cut] if cut else b"")
    with pytest.raises(movir.TabuloError) as info:
        movir.read_excel(str(path))
    assert str(info.value).startswith("tabulo error: invalid xlsx package: ")


def test_workbook_without_names_or_tables(make_package):
    reader = movir.read_excel(str(make_package({"S": '<row r="1"><c r="A1"><v>1</v></c></row>'})))
    assert reader.defined_names() == []
    assert reader.table_names() == []


# ---------------------------------------------------------------- value classes


@pytest.mark.parametrize(
    "formula, shown",
    [
        ("0123456789", "0123456789..."),
        ("012345678", "012345678"),
        ("0123456789abc", "0123456789..."),
        ("012345678\u00e9", "012345678\u00e9"),  # byte 10 falls inside the two-byte é
        ("01234567\u00e9x", "01234567\u00e9..."),
        ("", ""),
    ],
)
def test_defined_name_repr(formula, shown):
    assert repr(movir.DefinedName("n", formula)) == f"DefinedName<n ({shown})>"


def test_defined_name_compare_and_construct():
    a = movir.DefinedName("n", "A1")
    assert a == movir.DefinedName(name="n", formula="A1")
    assert a != movir.DefinedName("n", "A2")
    assert not (a != movir.DefinedName("n", "A1"))
    assert a != ("n", "A1")
    with pytest.raises(TypeError):
        a < a  # noqa: B015
    with pytest.raises(TypeError, match="argument 'formula'"):
        movir.DefinedName("n", 1)
    assert (a.name, a.formula) == ("n", "A1")


def test_column_info():
    info = movir.ColumnInfo("a", 0, 2, "looked_up", "int", "guessed")
    assert repr(info) == (
        'ColumnInfo(name="a", index=0, absolute_index=2, dtype="int", dtype_from="guessed", '
        'column_name_from="looked_up" )'
    )
    assert (info.name, info.index, info.absolute_index) == ("a", 0, 2)
    assert (info.dtype, info.dtype_from, info.column_name_from) == ("int", "guessed", "looked_up")
    same = movir.ColumnInfo(
        name="a", index=0, absolute_index=2, column_name_from="looked_up", dtype="int", dtype_from="guessed"
    )
    assert info == same and not (info != same)
    assert info != movir.ColumnInfo("a", 0, 2, "looked_up", "int", "provided_by_name")
    big = movir.ColumnInfo("b", 2**64 - 1, 2**64 - 1, "generated", "null", "provided_for_all")
    assert big.index == 2**64 - 1
    assert "`header_row` was `None`" in type(info).column_name_from.__doc__


@pytest.mark.parametrize(
    "args, error, text",
    [
        (("a", 0, 2, "looked_up", "Int", "guessed"), movir.InvalidParametersError,
         'invalid parameters: unsupported dtype: "Int"'),
        (("a", 0, 2, "LookedUp", "int", "guessed"), movir.InvalidParametersError,
         "invalid parameters: invalid ColumnNameFrom: LookedUp"),
        (("a", 0, 2, "looked_up", "int", "guess"), movir.InvalidParametersError,
         "invalid parameters: invalid DTypesFrom: guess"),
        (("a", -1, 2, "looked_up", "int", "guessed"), OverflowError, "argument 'index': -1 is not between 0 and 18446744073709551615"),
        (("a", 0, 2**64, "looked_up", "int", "guessed"), OverflowError, "argument 'absolute_index': 18446744073709551616 is not between 0 and 18446744073709551615"),
        ((1, 0, 2, "looked_up", "int", "guessed"), TypeError, None),
    ],
)
def test_column_info_refusals(args, error, text):
    with pytest.raises(error) as info:
        movir.ColumnInfo(*args)
    if text:
        assert str(info.value) == text


def test_column_info_no_dtype_is_not_constructible():
    with pytest.raises(TypeError):
        movir.ColumnInfoNoDtype()
    assert movir.ColumnInfoNoDtype.__doc__.startswith("This class provides information about a single column")


# ---------------------------------------------------------------- cells


def to_serial_datetime(serial, date1904):
    """A serial day number as a date-time, by the calendar's plain rule."""
    base = dt.datetime(1904, 1, 1) if date1904 else dt.datetime(1899, 12, 30)
    return base + dt.timedelta(days=serial)


def expected_cells(path, sheet):
    """Positions and values of every cell openpyxl reads a value from."""
    ws = openpyxl.load_workbook(path, data_only=True)[sheet]
    return ws, {
        (c.row - 1, c.column - 1): c.value for row in ws.iter_rows() for c in row if c.value is not None
    }


def check_against_openpyxl(dumped, path, sheet):
    ws, want = expected_cells(path, sheet)
    date1904 = ws.parent.epoch == openpyxl.utils.datetime.CALENDAR_MAC_1904
    r0, c0, r1, c1 = dumped["bounds"]
    rows = [r for r, _ in want]
    cols = [c for _, c in want]
    assert (r0, c0, r1, c1) == (min(rows), min(cols), max(rows), max(cols))
    got = {(r + r0, c + c0): cell for r, c, *cell in dumped["cells"]}
    assert set(got) == set(want)
    for pos, value in want.items():
        kind, *payload = got[pos]
        if isinstance(value, bool):
            assert (kind, payload[0]) == ("bool", value), pos
        elif isinstance(value, int):
            assert (kind, payload[0]) == ("int", value), pos
        elif isinstance(value, float):
            assert kind == "float" and payload[0] == value, pos
        elif isinstance(value, dt.timedelta):
            assert kind == "datetime" and payload[1:] == ["duration", date1904], pos
            assert dt.timedelta(days=payload[0]) == value, pos
        elif isinstance(value, (dt.datetime, dt.date, dt.time)):
            if kind == "datetime_iso":
                parse = dt.datetime.fromisoformat if isinstance(value, dt.datetime) else dt.date.fromisoformat
                assert parse(payload[0]) == value, pos
                continue
            assert kind == "datetime" and payload[1:] == ["datetime", date1904], pos
            moment = to_serial_datetime(payload[0], date1904)
            if isinstance(value, dt.datetime):
                assert abs(moment - value) < dt.timedelta(milliseconds=1), pos
            elif isinstance(value, dt.date):
                assert moment.date() == value, pos
            else:
                assert abs(moment - dt.datetime.combine(moment.date(), value)) < dt.timedelta(milliseconds=1), pos
        elif isinstance(value, str) and value.startswith("#") and kind == "error":
            assert payload[0] == value, pos
        else:
            assert kind in ("string", "shared") and payload[0] == value, pos
    return got


def build_value_sheet(wb):
    ws = wb.active
    ws.title = "V"
    ws["B2"] = 7
    ws["C2"] = -2.5
    ws["D2"] = "shared text"
    ws["E2"] = True
    ws["F2"] = False
    ws["G2"] = "#N/A"
    ws["G2"].data_type = "e"
    ws["B3"] = dt.datetime(2024, 1, 5, 18, 30)
    ws["C3"] = dt.date(2023, 3, 15)
    ws["D3"] = dt.timedelta(hours=30, minutes=15)
    ws["D3"].number_format = "[h]:mm"
    ws["E3"] = 0.5
    ws["E3"].number_format = "h:mm"
    ws["F3"] = 1e20
    ws["G3"] = 5.0
    ws["H5"].font = openpyxl.styles.Font(bold=True)  # styled, no value: not a cell of the range
    ws["B4"] = "caf\u00e9 & <tag>"


def test_cells_openpyxl(dump, make_openpyxl):
    path = make_openpyxl(build_value_sheet)
    got = check_against_openpyxl(dump.json("xlsx-range", path, "V"), path, "V")
    assert got[(2, 3)][0::2] == ["datetime", "duration"]  # [h]:mm is elapsed time
    assert got[(2, 3)][1] == pytest.approx(1.25 + 1 / 96)
    assert got[(2, 4)][2] == "datetime"  # h:mm is a time of day
    assert got[(2, 6)][:2] == ["int", 5]
    assert got[(2, 5)][0] == "float"


def test_cells_1904_and_iso_dates(dump, make_openpyxl, tmp_path):
    def build(wb):
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
        ws = wb.active
        ws.title = "M"
        ws["A1"] = dt.datetime(1904, 1, 1)
        ws["A2"] = dt.datetime(2020, 2, 29, 12)
        ws["A3"] = dt.timedelta(days=2, hours=3)

    path = make_openpyxl(build)
    got = check_against_openpyxl(dump.json("xlsx-range", path, "M"), path, "M")
    assert got[(0, 0)] == ["datetime", 0, "datetime", True]

    def build_iso(wb):
        wb.iso_dates = True
        ws = wb.active
        ws.title = "I"
        ws["A1"] = dt.datetime(2024, 1, 5, 18, 0)
        ws["A2"] = dt.date(2024, 1, 6)

    iso = make_openpyxl(build_iso, name="iso.xlsx")
    got = check_against_openpyxl(dump.json("xlsx-range", iso, "I"), iso, "I")
    assert got[(0, 0)][0] == "datetime_iso"


def test_cells_xlsxwriter(dump, make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet("W")
        bold = wb.add_format({"bold": True})
        ws.write_rich_string("A1", "plain ", bold, "bold", " tail")
        ws.write_formula("B1", "=1+1", None, 2)
        ws.write_formula("C1", '="a"&"b"', None, "ab")
        ws.write_formula("D1", "=1=1", None, True)
        ws.write_formula("E1", "=1/0", None, "#DIV/0!")
        ws.write_blank("F1", None, bold)
        ws.write_number("A3", 3.25)
        ws.write_string("B3", "shared & plain")

    path = make_xlsxwriter(build)
    got = check_against_openpyxl(dump.json("xlsx-range", path, "W"), path, "W")
    assert got[(0, 0)][1] == "plain bold tail"
    assert got[(0, 4)] == ["error", "#DIV/0!"]
    # Read by reference, the shared strings are borrowed, not copied.
    borrowed = check_against_openpyxl(dump.json("xlsx-range", path, "W", "-", "borrow"), path, "W")
    assert borrowed[(2, 1)] == ["shared", "shared & plain"]
    assert borrowed[(0, 0)] == ["shared", "plain bold tail"]

    def inline(wb):
        ws = wb.add_worksheet("S")
        ws.write_string("A1", "inline one")
        ws.write_string("B2", "inline two")

    # Constant-memory mode writes inline strings.
    path = make_xlsxwriter(inline, name="inline.xlsx", constant_memory=True)
    with zipfile.ZipFile(path) as zf:
        assert b"inlineStr" in zf.read("xl/worksheets/sheet1.xml")
    check_against_openpyxl(dump.json("xlsx-range", path, "S"), path, "S")


@pytest.mark.parametrize("row, first, rows", [(0, 0, 5), (2, 2, 3), (3, 3, 2), (9, None, 0)])
def test_exact_first_row(dump, make_openpyxl, row, first, rows):
    def build(wb):
        ws = wb.active
        ws.title = "H"
        ws["B3"] = "head"  # first filled row: sheet row 2
        ws["B4"] = 1
        ws["C5"] = 2

    path = make_openpyxl(build)
    out = dump.json("xlsx-range", path, "H", row)
    if first is None:
        assert out["bounds"] is None
        return
    assert out["bounds"][0] == first and out["bounds"][2] - first + 1 == rows
    _, want = expected_cells(path, "H")
    kept = {pos for pos in want if pos[0] >= row}
    assert {(r + out["bounds"][0], c + out["bounds"][1]) for r, c, *_ in out["cells"]} == kept


@pytest.mark.parametrize(
    "v, kind, value",
    [
        ("5.0", "int", 5),
        ("1E+3", "int", 1000),
        ("1e20", "float", 1e20),
        ("-9223372036854775808", "int", -(2**63)),
        ("9223372036854775808", "float", 2.0**63),
        ("9223372036854775807", "float", 2.0**63),  # rounds to 2^63 as a double
        ("9223372036854774784", "int", 9223372036854774784),  # the largest double below 2^63
        ("0.1", "float", 0.1),
    ],
)
def test_number_rule(dump, make_package, v, kind, value):
    path = make_package({"N": f'<row r="1"><c r="A1"><v>{v}</v></c></row>'})
    (cell,) = dump.json("xlsx-range", path, "N")["cells"]
    assert cell[2:] == [kind, value]


@pytest.mark.parametrize(
    "xml, message",
    [
        ('<row r="1048577"><c><v>1</v></c></row>', "row number 1048577 exceeds the sheet limit of 1048576"),
        ('<row r="1"><c r="XFE1"><v>1</v></c></row>', "column number 16385 exceeds the sheet limit of 16384"),
        ('<row r="1"><c r="A99999999999999999999999"><v>1</v></c></row>', "exceeds the sheet limit of 1048576"),
    ],
)
def test_sheet_limits(dump, make_package, xml, message):
    out = dump.json("xlsx-range", make_package({"L": xml}), "L")
    assert out["error"].startswith('in worksheet "L": ') and message in out["error"]


def test_error_kinds(dump, make_package):
    errors = ["#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!", "#GETTING_DATA", "#SPILL!"]
    cells = "".join(f'<c r="{chr(65 + i)}1" t="e"><v>{e}</v></c>' for i, e in enumerate(errors))
    out = dump.json("xlsx-range", make_package({"E": f'<row r="1">{cells}</row>'}), "E")
    assert [c[3] for c in out["cells"]] == errors[:7] + ["#DATA!", "#VALUE!"]


def test_far_corner_memory(dump, make_package):
    """Values at A1 and XFD1048576 need only what the two cells take."""
    small = make_package({"S": '<row r="1"><c r="A1"><v>1</v></c></row>'}, name="small.xlsx")
    far = make_package(
        {"S": '<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>'},
        name="far.xlsx",
    )

    def peak_kib(path):
        proc = subprocess.Popen([str(dump.exe), "xlsx-range", str(path), "S"], stdout=subprocess.PIPE)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        assert proc.returncode == 0
        return usage.ru_maxrss, out

    base, _ = peak_kib(small)
    peak, out = peak_kib(far)
    assert b'"bounds":[0,0,1048575,16383]' in out
    assert peak - base < 100 * 1024
