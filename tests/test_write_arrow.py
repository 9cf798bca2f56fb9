"""Arrow tables and record batches as sheet columns, read from their buffers."""

from __future__ import annotations

import datetime as dt
import decimal
import io
import math
import re
import warnings
import zipfile

import pytest

import movir

pa = pytest.importorskip("pyarrow")
openpyxl = pytest.importorskip("openpyxl")

PARTS = ("xl/worksheets/sheet1.xml", "xl/styles.xml")

FLOATS = [1.5, None, -2.25, 1e300]
INTS = [2**53, None, -7, 0]
TEXTS = ["a", None, "", "héllo"]
BIGTEXTS = ["x", "y", None, "z"]
BOOLS = [True, False, None, True]
DATES = [dt.date(2024, 1, 2), None, dt.date(1900, 3, 1), dt.date(1970, 1, 1)]
STAMPS = [dt.datetime(2024, 1, 2, 12, 30, 15, 250000), None, dt.datetime(1969, 12, 31, 23, 59, 59, 500000),
          dt.datetime(2000, 2, 29)]
DECIMALS = [decimal.Decimal("12.34"), None, decimal.Decimal("-0.01"), decimal.Decimal("99999999.99")]
SMALL = [0, 255, None, 7]


def mixed_batch():
    return pa.record_batch(
        [
            pa.array(FLOATS, pa.float64()),
            pa.array(INTS, pa.int64()),
            pa.array(TEXTS, pa.utf8()),
            pa.array(BIGTEXTS, pa.large_utf8()),
            pa.array(BOOLS, pa.bool_()),
            pa.array(DATES, pa.date32()),
            pa.array(STAMPS, pa.timestamp("us")),
            pa.array(DECIMALS, pa.decimal128(10, 2)),
            pa.array(SMALL, pa.uint8()),
        ],
        names=list("abcdefghi"),
    )


def parts(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {name: z.read(name) for name in PARTS}


def write(columns, **kw):
    return movir.write_excel_turbo_bytes([{"name": "S", "columns": columns}], **kw)


def as_lists(table):
    return [table.column(i).to_pylist() for i in range(table.num_columns)]


def test_record_batch_every_type_reads_back():
    ws = openpyxl.load_workbook(io.BytesIO(write(mixed_batch())))["S"]
    expected = [FLOATS, INTS, TEXTS, BIGTEXTS, BOOLS, DATES, STAMPS, [float(d) if d is not None else None for d in DECIMALS], SMALL]
    for c, column in enumerate(expected, start=1):
        for r, want in enumerate(column, start=1):
            cell = ws.cell(r, c)
            if isinstance(want, dt.datetime):
                assert cell.value == want and cell.is_date
            elif isinstance(want, dt.date):
                assert cell.value == dt.datetime(want.year, want.month, want.day) and cell.is_date
            else:
                assert cell.value == want, (r, c)


def test_table_batch_and_lists_write_the_same_parts():
    batch = mixed_batch()
    table = pa.Table.from_batches([batch.slice(0, 1), batch.slice(1, 2), batch.slice(3)])
    assert table.column(0).num_chunks == 3
    want = parts(write(as_lists(batch)))
    assert parts(write(batch)) == want
    assert parts(write(table)) == want


def test_types_read_through_python_match_on_every_road():
    # A zoned timestamp and a dictionary column are not read from the buffers;
    # the other column stays on the direct road.
    batch = pa.record_batch(
        [
            pa.array([dt.datetime(2024, 5, 6, 7, 8, 9), None], pa.timestamp("s", tz="UTC")),
            pa.array(["p", "q"]).dictionary_encode(),
            pa.array([1.0, 2.0]),
        ],
        names=["z", "d", "f"],
    )
    table = pa.Table.from_batches([batch.slice(0, 1), batch.slice(1)])
    want = parts(write(as_lists(batch)))
    assert parts(write(batch)) == want
    assert parts(write(table)) == want


def test_sliced_array_and_short_column():
    arr = pa.array([10.0, 20.0, None, 40.0, 50.0]).slice(2, 3)

    class Short:
        num_columns = 2
        num_rows = 4

        def column(self, i):
            return arr if i == 0 else pa.array(["only"])

    ws = openpyxl.load_workbook(io.BytesIO(write(Short())))["S"]
    assert ws.max_row == 3
    assert [[c.value for c in row] for row in ws.iter_rows(1, 4, 1, 2)] == [
        [None, "only"], [40.0, None], [50.0, None], [None, None]]


def test_date1904_and_nanosecond_timestamp():
    stamp = pa.array([1_700_000_000_123_456_789], pa.timestamp("ns"))
    table = pa.table({"d": pa.array([dt.date(2024, 1, 2)], pa.date32()), "t": stamp})
    data = write(table, date1904=True)
    wb = openpyxl.load_workbook(io.BytesIO(data))
    assert wb.epoch == openpyxl.utils.datetime.CALENDAR_MAC_1904
    assert wb["S"]["A1"].value == dt.datetime(2024, 1, 2)
    # openpyxl rounds to milliseconds, so the microseconds are read from the serial.
    serial = float(re.findall(r'<c r="B1"[^>]*><v>([^<]+)</v>', parts(data)["xl/worksheets/sheet1.xml"].decode())[0])
    want = dt.datetime(2023, 11, 14, 22, 13, 20, 123456) - dt.datetime(1904, 1, 1)
    assert abs(serial * 86400e6 - want / dt.timedelta(microseconds=1)) < 1


def test_decimal256_beyond_double_gives_nearest():
    text = "1234567890123456789012345678901234567.123456789"
    arr = pa.array([decimal.Decimal(text), decimal.Decimal("-" + text)], pa.decimal256(46, 9))
    data = write(pa.table({"x": arr}))
    sheet = parts(data)["xl/worksheets/sheet1.xml"].decode()
    values = [float(v) for v in re.findall(r"<v>([^<]+)</v>", sheet)]
    assert values == [float(text), -float(text)]


def long_lists(n=30_000):
    """Columns of more cells than several batches and rendering ranges hold:
    NaN, infinities and nulls, repeated and distinct texts with characters to
    escape, one past the cell limit, date-times met before dates, booleans,
    and an all-null first and last row."""
    base = dt.datetime(2021, 3, 1, 8, 30)
    floats = [math.nan if r % 7 == 0 else math.inf if r % 11 == 0 else r * 0.25 for r in range(n)]
    texts = [None if r % 13 == 0 else "" if r % 17 == 0 else f" k{r % 50} <&> " if r % 2 else f"row {r}"
             for r in range(n)]
    texts[n // 2] = "é" * 40_000
    stamps = [base + dt.timedelta(minutes=r) for r in range(n)]
    dates = [None if r % 5 else dt.date(2020, 1, 1 + r % 28) for r in range(n)]
    flags = [None if r % 3 == 0 else r % 2 == 0 for r in range(n)]
    ints = [-r for r in range(n)]
    columns = [floats, texts, stamps, dates, flags, ints]
    for column in columns:
        column[0] = column[-1] = None
    return columns


def chunked(lists, step=7_001):
    """The columns as a table whose chunks end inside batches."""
    types = [pa.float64(), pa.utf8(), pa.timestamp("us"), pa.date32(), pa.bool_(), pa.int64()]
    batch = pa.record_batch([pa.array(c, t) for c, t in zip(lists, types)], names=list("abcdef"))
    return pa.Table.from_batches([batch.slice(i, step) for i in range(0, batch.num_rows, step)])


def written(sheets, how, tmp_path, **kw):
    """Every part of the package, and the texts of the warnings the write gave."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        if how == "bytes":
            data = movir.write_excel_turbo_bytes(sheets, **kw)
        else:
            path = tmp_path / "out.xlsx"
            (movir.write_excel_turbo if how == "file" else movir.write_excel_turbo_stream)(str(path), sheets, **kw)
            data = path.read_bytes()
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {name: z.read(name) for name in z.namelist()}, [str(w.message) for w in seen]


HEADER = [["float", "text", "stamp", "date", "flag", "int"]]

TABLE_SHEETS = {
    "table": lambda columns: [{"name": "S", "columns": columns}],
    "rows above": lambda columns: [{"name": "S", "rows": HEADER, "columns": columns}],
    # Sheets taken while written, and (with styles) rendered on the pool between them.
    "several": lambda columns: [
        {"name": "A", "rows": HEADER, "columns": columns},
        {"name": "B", "rows": [["k1", "new", dt.date(2020, 5, 5)]] * 3, "cell_styles": {(0, 0): {"font": {"bold": True}}}},
        {"name": "C", "columns": columns},
    ],
}


# A table read from its buffers is written while it is read, batch by batch;
# the package and the warnings are those of the same columns given as lists,
# which are converted cell by cell before the write.
@pytest.mark.parametrize("how", ["file", "stream", "bytes"])
@pytest.mark.parametrize("mode", ["inline", "sst"])
@pytest.mark.parametrize("shape", sorted(TABLE_SHEETS))
def test_a_large_table_gives_the_package_of_its_lists(tmp_path, shape, mode, how):
    lists = long_lists()
    table = chunked(lists)
    for date1904 in (False, True):
        got = written(TABLE_SHEETS[shape](table), how, tmp_path, string_mode=mode, date1904=date1904)
        want = written(TABLE_SHEETS[shape](lists), how, tmp_path, string_mode=mode, date1904=date1904)
        assert got[0] == want[0]
        assert got[1] == want[1] == ["cell string is 40000 characters; Excel's limit is 32767, so it was truncated. "
                                     "Shorten the value or split it across cells to silence this."] * len(got[1])
        assert len(got[1]) == (2 if shape == "several" else 1)


def test_rows_above_a_table_changed_while_written_fail(tmp_path):
    # The rows above a table are read again while the sheet is written, as
    # rows alone are: a change since the first reading fails the write.
    header = [["a", "b"]]

    class Meddler:
        def __str__(self):
            header[0][1] = 5.0
            return "meddled"

    sheets = [{"name": "S", "rows": header, "columns": pa.table({"x": pa.array([1.0] * 5000)})},
              {"name": "T", "rows": [[Meddler()]]}]
    with pytest.raises(ValueError, match='^the rows of sheet "S" changed while the workbook was written$'):
        movir.write_excel_turbo(str(tmp_path / "x.xlsx"), sheets)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "table",
    [
        pa.table({"a": pa.array([], pa.float64())}),
        pa.table({}),
        pa.Table.from_batches([], schema=pa.schema([("a", pa.float64())])),
    ],
    ids=["no rows", "no columns", "no chunks"],
)
def test_empty_tables_add_nothing(table):
    ws = openpyxl.load_workbook(io.BytesIO(write(table)))["S"]
    assert ws.max_row == 1 and ws["A1"].value is None


def test_all_nulls_in_every_type_give_no_cell():
    batch = mixed_batch()
    nulls = pa.record_batch([pa.nulls(3, f.type) for f in batch.schema], schema=batch.schema)
    ws = openpyxl.load_workbook(io.BytesIO(write(nulls)))["S"]
    assert ws.max_row == 1 and all(c.value is None for c in ws[1])


def test_column_without_interface_sends_all_through_to_pylist():
    calls = []

    class Plain:
        def __init__(self, values):
            self.values = values

        def to_pylist(self):
            calls.append(self)
            return list(self.values)

    class Table:
        num_columns = 2
        num_rows = 2

        def column(self, i):
            return pa.array(["#N/A", "x"]) if i == 0 else Plain([1, 2])

    ws = openpyxl.load_workbook(io.BytesIO(write(Table())))["S"]
    # The list road reads "#N/A" as an error value; the direct road would keep it text.
    assert ws["A1"].value == "#N/A" and ws["A1"].data_type == "e"
    assert ws["B2"].value == 2 and len(calls) == 1


@pytest.mark.parametrize(
    "key, dims, message",
    [
        ("row_dims", [{"row": 0}], "row_dim row 0 is outside the sheet (1 to 1048576)"),
        ("row_dims", [{"row_idx": 1048576}], "row_dim row 1048577 is outside the sheet (1 to 1048576)"),
        ("row_dims", [{"row": 1048577}], "row_dim row 1048577 is outside the sheet (1 to 1048576)"),
        ("col_dims", [{"min": 1, "max": 16385}], "col_dim column 16385 is outside the sheet (1 to 16384)"),
        ("col_dims", [{"col": 0}], "col_dim column 0 is outside the sheet (1 to 16384)"),
    ],
)
def test_dimensions_outside_the_sheet_are_refused(key, dims, message):
    with pytest.raises(ValueError) as e:
        movir.write_excel_turbo_bytes([{"name": "S", "rows": [[1]], key: dims}])
    assert str(e.value) == f'{key}[0] of sheet "S": {message}'


def test_dimensions_at_the_sheet_edge_are_written():
    data = movir.write_excel_turbo_bytes(
        [{"name": "S", "rows": [[1]], "row_dims": [{"row_idx": 1048575, "height": 30}],
          "col_dims": [{"min": 16384, "width": 9}]}])
    ws = openpyxl.load_workbook(io.BytesIO(data))["S"]
    assert ws.row_dimensions[1048576].height == 30
    assert ws.column_dimensions["XFD"].width == 9
