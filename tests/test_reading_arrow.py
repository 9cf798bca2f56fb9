"""Record batches of loaded sheets and tables: values against openpyxl,
pyarrow's own reading of the capsule export, eager loads, dtype promotions
and the readings of serial numbers and texts (hand-checked calendar facts)."""

from __future__ import annotations

import datetime as dt
import warnings

import pytest

import movir

pa = pytest.importorskip("pyarrow")
openpyxl = pytest.importorskip("openpyxl")


def valid(batch):
    batch.validate(full=True)
    return batch


@pytest.fixture
def values_book(make_openpyxl):
    def build(wb):
        ws = wb.active
        ws.title = "S"
        ws.append(["i", "f", "s", "b", "d", "gap"])
        for k in range(1, 7):
            ws.append([k * 10, k / 4, f"t{k}", k % 3 == 0, dt.datetime(2024, 2, k, 6, 30), None if k % 2 else k])
        ws.append([None, None, None, None, None, None])  # a blank tail row
        ws["C9"] = "  "

    return make_openpyxl(build)


def test_values_match_openpyxl(values_book):
    sheet = movir.read_excel(str(values_book)).load_sheet(0)
    batch = valid(sheet.to_arrow())
    rows = list(openpyxl.load_workbook(values_book, data_only=True)["S"].iter_rows(min_row=2, max_row=7, values_only=True))
    want = {name: [row[i] for row in rows] for i, name in enumerate(["i", "f", "s", "b", "d", "gap"])}
    got = batch.to_pydict()
    for name in ["i", "f", "s", "b", "d", "gap"]:
        assert got[name][:6] == want[name], name
    types = {f.name: str(f.type) for f in batch.schema}
    assert types == {"i": "int64", "f": "double", "s": "string", "b": "bool", "d": "timestamp[ms]", "gap": "int64"}
    assert got["s"][6:] == [None, "  "]
    assert got["i"][6:] == [None, None]
    # A field is nullable exactly when its array holds a null.
    assert {f.name: f.nullable for f in batch.schema} == {n: batch.column(n).null_count > 0 for n in got}
    assert pa.record_batch(sheet).equals(batch)
    assert all(f.nullable for f in pa.schema(sheet))


def test_capsules(values_book):
    sheet = movir.read_excel(str(values_book)).load_sheet(0, use_columns=["gap", "f"], n_rows=6)
    schema_capsule, array_capsule = sheet.__arrow_c_array__(None)
    imported = pa.RecordBatch._import_from_c_capsule(schema_capsule, array_capsule)
    assert imported.equals(sheet.to_arrow())
    wanted = pa.struct([pa.field("gap", pa.float64()), pa.field("f", pa.float64())])
    cast = pa.Array._import_from_c_capsule(*sheet.__arrow_c_array__(wanted.__arrow_c_schema__()))
    assert cast.type == wanted
    assert cast.field("gap").to_pylist() == [None, 2.0, None, 4.0, None, 6.0]
    with pytest.raises(TypeError, match="requested_schema"):
        sheet.__arrow_c_array__(object())
    # Left out, as Arrow consumers call it, it exports without a cast.
    bare = pa.RecordBatch._import_from_c_capsule(*sheet.__arrow_c_array__())
    assert bare.equals(sheet.to_arrow())
    with pytest.raises(movir.ArrowError, match="^arrow error: "):
        sheet.__arrow_c_array__(pa.int64().__arrow_c_schema__())


@pytest.mark.parametrize(
    "kwargs",
    [{}, {"skip_rows": [0, 2]}, {"skip_whitespace_tail_rows": True}, {"header_row": None, "n_rows": 3},
     {"skip_rows": lambda i: i == 1}, {"use_columns": "B:C", "dtypes": {"b": "int"}}],
)
def test_eager_equals_to_arrow(values_book, kwargs):
    reader = movir.read_excel(str(values_book))
    lazy = valid(reader.load_sheet("S", **kwargs).to_arrow())
    eager = valid(reader.load_sheet("S", eager=True, **kwargs))
    assert eager.equals(lazy)
    assert eager.num_rows == reader.load_sheet("S", **kwargs).height


@pytest.fixture
def late_float_book(make_openpyxl):
    def build(wb):
        ws = wb.active
        ws.title = "P"
        ws.append(["n", "m", "k"])
        for r in range(2, 1602):
            ws.append([r, r, "NA" if r % 7 == 0 else r])
        ws["A1502"] = 2.5  # data row 1500: outside the 1000-row sample
        ws["B1600"] = "text"

    return make_openpyxl(build)


def test_promotions_warn_in_column_order(late_float_book):
    reader = movir.read_excel(str(late_float_book))
    sheet = reader.load_sheet(0)
    assert [c.dtype for c in sheet.selected_columns] == ["int", "int", "int"]
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        batch = valid(sheet.to_arrow())
    assert [str(w.message) for w in seen] == [
        f'column "{name}" of sheet "P" was inferred as int from a sample of the column, but holds values that do not '
        f"fit it; the column was read as {used} instead. Pass an explicit dtype, or raise schema_sample_rows, to "
        "silence this."
        for name, used in (("n", "float"), ("m", "string"))
    ]
    assert all(w.category is UserWarning for w in seen)
    assert batch.schema.field("n").type == pa.float64() and batch.column("n")[1500].as_py() == 2.5
    assert batch.column("m")[1598].as_py() == "text" and batch.column("m")[0].as_py() == "2"
    # Null tokens leave an int column int, null where the token was.
    assert batch.schema.field("k").type == pa.int64() and batch.column("k")[5].as_py() is None
    # A given dtype never promotes: the misfits are null.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        given = valid(reader.load_sheet(0, dtypes={"n": "int"}, use_columns=["n"]).to_arrow())
    assert given.column("n")[1500].as_py() == 2


def test_promotions_as_errors(late_float_book, make_openpyxl):
    reader = movir.read_excel(str(late_float_book))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match='^column "n" of sheet "P"'):
            reader.load_sheet(0).to_arrow()


def test_strict_misfit(late_float_book):
    sheet = movir.read_excel(str(late_float_book)).load_sheet(0, dtype_coercion="strict", use_columns=["n"])
    with pytest.raises(movir.UnsupportedColumnTypeCombinationError) as info:
        sheet.to_arrow()
    assert str(info.value) == (
        'unsupported column type combination: type coercion is strict and column "n" contains values that do not '
        "fit its inferred dtype int (holding them requires float). The dtype was inferred from a sample of the "
        "column: consider raising schema_sample_rows or specifying the dtype explicitly\nContext:\n"
        "    0: could not convert sheet P to RecordBatch\n"
        '    1: could not create RecordBatch from sheet "P"\n'
        '    2: could not convert RecordBatch to pyarrow for sheet "P"\n'
    )


def test_table_batches(make_openpyxl):
    def build(wb):
        from openpyxl.worksheet.table import Table

        ws = wb.active
        ws.title = "TS"
        for row in (["a", "b"], [1, "x"], [2.5, "y"], [3, "z"]):
            ws.append(row)
        ws.add_table(Table(displayName="T", ref="A1:B4"))
        big = wb.create_sheet("Big")
        big.append(["v"])
        for r in range(1200):
            big.append([r])
        big["A1200"] = 0.5
        big.add_table(Table(displayName="B", ref="A1:A1201"))

    reader = movir.read_excel(str(make_openpyxl(build)))
    table = reader.load_table("T", header_row=None)
    batch = valid(table.to_arrow())
    assert batch.to_pydict() == {"a": [1.0, 2.5, 3.0], "b": ["x", "y", "z"]}
    assert valid(reader.load_table("T", header_row=None, eager=True)).equals(batch)
    assert pa.record_batch(table).equals(batch)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(movir.ArrowError, match="^movir error: UserWarning: column \"v\" of table \"B\""):
            reader.load_table("B", header_row=None).to_arrow()


def serial_book(make_package, cells, date1904=False):
    """One column of numbers; style 1 is a date format, style 2 [h]:mm."""
    styles = (
        '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        '<numFmts count="1"><numFmt numFmtId="164" formatCode="[h]:mm"/></numFmts>'
        '<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="22" applyNumberFormat="1"/>'
        '<xf numFmtId="164" applyNumberFormat="1"/></cellXfs></styleSheet>'
    )
    rows = "".join(f'<row r="{i + 1}"><c r="A{i + 1}"{a}><v>{v}</v></c></row>' for i, (v, a) in enumerate(cells))
    extra = '<workbookPr date1904="1"/>' if date1904 else ""
    return make_package({"D": rows}, styles=styles, workbook_extra=extra)


@pytest.mark.parametrize(
    "value, dtype, expected",
    [
        ("59", "datetime", dt.datetime(1900, 2, 28)),
        ("60", "datetime", dt.datetime(1900, 2, 28)),
        ("61", "datetime", dt.datetime(1900, 3, 1)),
        ("1", "datetime", dt.datetime(1900, 1, 1)),
        ("45000.5", "datetime", dt.datetime(2023, 3, 15, 12)),
        ("45000.75", "date", dt.date(2023, 3, 15)),
        ("0.333333333333333", "string", "0.333333333"),
        ("2.5E+20", "string", "250000000000000000000"),
        ("100", "string", "100"),
        ("1.5", "duration", None),
        ("2.7", "int", 2),
        ("-2.7", "int", -2),
        ("1E+30", "int", 9223372036854775807),
        ("5", "boolean", True),
        ("0", "boolean", False),
    ],
)
def test_number_readings(make_package, value, dtype, expected):
    path = serial_book(make_package, [(value, "")])
    batch = valid(movir.read_excel(str(path)).load_sheet(0, header_row=None, dtypes=dtype).to_arrow())
    assert batch.column(0)[0].as_py() == expected


def test_date_cells(make_package):
    cells = [("0", ' s="1"'), ("45000.5000057870", ' s="1"'), ("1.5", ' s="2"')]
    book = serial_book(make_package, cells, date1904=True)
    reader = movir.read_excel(str(book))
    as_datetime = valid(reader.load_sheet(0, header_row=None, dtypes="datetime").to_arrow()).column(0).to_pylist()
    assert as_datetime[0] == dt.datetime(1904, 1, 1)
    text = valid(reader.load_sheet(0, header_row=None, dtypes="string").to_arrow()).column(0).to_pylist()
    assert text[1] == "2027-03-16 12:00:00.500"  # 45000.5 days after 1904-01-01, and half a second
    duration = valid(reader.load_sheet(0, header_row=None, dtypes="duration").to_arrow()).column(0).to_pylist()
    assert duration[2] == dt.timedelta(days=1.5)


def test_iso_texts(make_package):
    rows = (
        '<row r="1"><c r="A1" t="d"><v>2024-01-05T18:00:00</v></c><c r="B1" t="d"><v>2024-01-06</v></c></row>'
        '<row r="2"><c r="A2" t="d"><v>2024-01-05T18:00:00.250</v></c><c r="B2" t="d"><v>bad</v></c></row>'
    )
    reader = movir.read_excel(str(make_package({"I": rows})))
    sheet = reader.load_sheet(0, header_row=None)
    assert [c.dtype for c in sheet.selected_columns] == ["datetime", "date"]
    batch = valid(sheet.to_arrow())
    assert batch.column(0).to_pylist() == [dt.datetime(2024, 1, 5, 18), dt.datetime(2024, 1, 5, 18, 0, 0, 250000)]
    assert batch.column(1).to_pylist() == [dt.date(2024, 1, 6), None]
    dates = valid(reader.load_sheet(0, header_row=None, dtypes="date").to_arrow())
    assert dates.column(0).to_pylist() == [dt.date(2024, 1, 5)] * 2


def test_empty_selection_and_range(make_package):
    reader = movir.read_excel(str(make_package({"E": ""})))
    batch = valid(reader.load_sheet(0).to_arrow())
    assert (batch.num_columns, batch.num_rows) == (0, 0)
    given = valid(reader.load_sheet(0, column_names=["a"], dtypes="int").to_arrow())
    assert given.num_rows == 0 and given.schema.field("a").type == pa.int64()


def test_to_arrow_with_errors(make_openpyxl):
    def build(wb):
        ws = wb.active
        ws.append(["a", "f"])
        for row in ([1, 1.5], [2, "#DIV/0!"], ["abc", 2.5], [4, None]):
            ws.append(row)

    reader = movir.read_excel(str(make_openpyxl(build)))
    sheet = reader.load_sheet(0, dtypes={"a": "int"})
    batch, errors = sheet.to_arrow_with_errors()
    valid(batch)
    assert batch.column("a").to_pylist() == [1, 2, None, 4]
    assert batch.column("f").to_pylist() == [1.5, None, 2.5, None]
    first, second = errors.errors
    assert (first.position, first.offset_position, first.row_offset) == ((3, 0), (2, 0), 1)
    assert first.detail == "Expected int but got 'String(\"abc\")'"
    assert repr(first) == (
        "CellError(position=(3, 0), offset_position=(2, 0), row_offset=1, "
        "detail=\"Expected int but got 'String(\\\"abc\\\")'\")"
    )
    assert (second.position, second.detail) == ((2, 1), "Expected float but got 'Error(Div0)'")
    assert repr(errors).startswith("CellErrors(errors=[CellError(position=(3, 0)")
    clean = reader.load_sheet(0, use_columns=["f"], n_rows=1).to_arrow_with_errors()[1]
    assert (repr(clean), clean.errors) == ("CellErrors(errors=[])", [])
    assert not hasattr(movir._movir._ExcelTable, "to_arrow_with_errors")


def test_without_pyarrow(values_book):
    import subprocess
    import sys

    # The failed import reaches the caller as it is, not as a movir error.
    code = (
        "import sys; sys.modules['pyarrow'] = None\n"
        "import movir\n"
        "try:\n"
        f"    movir.read_excel({str(values_book)!r}).load_sheet(0).to_arrow()\n"
        "except ImportError as e:\n"
        "    print(type(e).__name__, isinstance(e, movir.MovirError))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["ModuleNotFoundError", "False"]
