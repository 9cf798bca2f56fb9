"""Rows given from Python lists: written while they are converted, with the
same bytes as rows converted cell by cell, the same errors, and no file left
behind when a value fails."""

from __future__ import annotations

import datetime as dt
import io
import math
import re
import warnings
import zipfile

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")

WRITERS = ["file", "stream", "bytes"]


def write(how, sheets, tmp_path, **kw):
    """The package bytes one of the three write functions gives."""
    if how == "bytes":
        return movir.write_excel_turbo_bytes(sheets, **kw)
    path = tmp_path / f"{how}.xlsx"
    fn = movir.write_excel_turbo if how == "file" else movir.write_excel_turbo_stream
    fn(str(path), sheets, **kw)
    return path.read_bytes()


def converted(sheets):
    """The same sheets with one cell of each given as {"value": ...}: such a
    cell takes the general conversion, so its sheet is converted whole before
    it is written (the value, and so the package, stays the same)."""
    out = []
    for sheet in sheets:
        rows = [list(r) for r in sheet["rows"]]
        for row in reversed(rows):
            k = next((j for j, v in enumerate(row) if v is not None), None)
            if k is not None:
                row[k] = {"value": row[k]}
                break
        out.append({**sheet, "rows": rows})
    return out


def sheet_xml(data, n=1):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        return z.read(f"xl/worksheets/sheet{n}.xml")


EDGE_VALUES = [
    0.0, -0.0, 1e300, 5e-324, -2.5, math.nan, math.inf, -math.inf, 2**53 + 1, -(2**63), 2**63 - 1, True, False,
    "", " lead", "trail\t", "a & <b> \"q\"", "ctrl\x01\x1f", "été ☃ 😀", "#N/A", "#DIV/0!", "#nope", "x" * 32767,
    "é" * 20000, dt.date(1900, 1, 1), dt.date(1900, 3, 1), dt.datetime(2024, 1, 2), dt.datetime(2024, 1, 2, 12),
    dt.datetime(2024, 1, 2, 0, 0, 0, 1), dt.date(9999, 12, 31),
]


def edge_rows():
    """Every edge value, with blanks: leading empty rows, None at row starts
    and ends, an all-None row and an empty list in the middle."""
    rows = [[], [None, None]]
    for k, v in enumerate(EDGE_VALUES):
        rows.append([None] * (k % 3) + [v, k] + [None] * (k % 2))
        if k == 7:
            rows += [[None], []]
    return rows


def big_rows(n=30_000):
    """More cells than many rendering ranges hold: repeated and distinct texts,
    dates and date-times, numbers, blanks and one long row."""
    base = dt.datetime(2021, 3, 1, 8, 30)
    rows = [[r * 0.25, f"k{r % 50}", f"row {r}", base + dt.timedelta(minutes=r) if r % 3 else dt.date(2020, 1, 1 + r % 28),
             None if r % 4 else r % 2 == 0, -r] for r in range(n)]
    rows[n // 2] = list(range(16384))
    rows[n // 3] = [None] * 6
    return rows


SHAPES = {
    "edges": lambda: [{"name": "E", "rows": edge_rows()}],
    "big": lambda: [{"name": "B", "rows": big_rows()}],
    # Date-times met before dates: the automatic formats are numbered in that order.
    "datetime first": lambda: [{"name": "D", "rows": [[dt.datetime(2020, 1, 1, 6)], [dt.date(2020, 1, 2)]]}],
    # Sheets rendered one after another and (with styles before them) on the pool.
    "several": lambda: [{"name": "A", "rows": big_rows(9_000)},
                        {"name": "B", "rows": [["k1", "new", dt.date(2020, 5, 5)]] * 3, "cell_styles": {(0, 0): {"font": {"bold": True}}}},
                        {"name": "C", "rows": [[f"k{r % 70}", dt.datetime(2020, 1, 1, 1)] for r in range(5000)]}],
}


@pytest.mark.parametrize("how", WRITERS)
@pytest.mark.parametrize("mode", ["inline", "sst"])
@pytest.mark.parametrize("shape", sorted(SHAPES))
def test_rows_written_as_converted_give_the_same_package(tmp_path, shape, mode, how):
    sheets = SHAPES[shape]()
    for date1904 in (False, True):
        got = write(how, sheets, tmp_path, string_mode=mode, date1904=date1904)
        assert got == write(how, converted(sheets), tmp_path, string_mode=mode, date1904=date1904)


def test_named_styles_and_dates_keep_their_cell_formats():
    # The named style and the sheet before take cell formats first; the
    # automatic date formats of the later sheet follow them.
    sheets = [{"name": "S", "rows": [[1]], "cell_styles": {(0, 0): {"num_fmt": "0.000"}}},
              {"name": "T", "rows": [[dt.date(2020, 1, 1), dt.datetime(2020, 1, 1, 12)]]}]
    kw = {"named_styles": [{"name": "Mine", "font": {"italic": True}}]}
    data = movir.write_excel_turbo_bytes(sheets, **kw)
    assert data == movir.write_excel_turbo_bytes(converted(sheets), **kw)
    ws = openpyxl.load_workbook(io.BytesIO(data))["T"]
    assert ws["A1"].number_format == "mm-dd-yy" and ws["B1"].number_format == "m/d/yy h:mm"


def test_values_read_back():
    rows = edge_rows()
    data = movir.write_excel_turbo_bytes([{"name": "E", "rows": rows}])
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    got = {(c.row, c.column): c.value for r in ws.iter_rows() for c in r if c.value is not None}
    for i, row in enumerate(rows):
        for j, v in enumerate(row):
            if v is None or (isinstance(v, float) and math.isnan(v)):
                assert (i + 1, j + 1) not in got
                continue
            have = got[(i + 1, j + 1)]
            if isinstance(v, float) and math.isinf(v):
                assert have == "#NUM!"
            elif isinstance(v, str) and any(c < " " and c not in "\t\n\r" for c in v):
                continue  # written escaped (_x0001_), which openpyxl leaves as it is
            elif isinstance(v, bool) or isinstance(v, str):
                assert have == v
            elif isinstance(v, dt.datetime):
                assert abs(have - v) < dt.timedelta(milliseconds=1)  # a serial keeps about 10 microseconds
            elif isinstance(v, dt.date):
                assert have == dt.datetime(v.year, v.month, v.day)
            else:
                assert have == float(v)
    # The extent of the stored cells: rows 3 to the last, columns A to the widest row's last value.
    last_col = max(max(j for j, v in enumerate(r) if v is not None) for r in rows if any(v is not None for v in r))
    ref = f"A3:{openpyxl.utils.get_column_letter(last_col + 1)}{len(rows)}"
    assert f'<dimension ref="{ref}"/>'.encode() in sheet_xml(data)


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


def raising(method, exc):
    """An object whose `method` raises `exc`."""
    def fail(self):
        raise exc
    name = exc.__name__ if isinstance(exc, type) else type(exc).__name__
    return type(f"Raises{name}", (), {method: fail if method != "year" else property(fail)})()


@pytest.mark.parametrize("method", ["__str__", "__float__", "__index__", "year"])
@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, MemoryError])
def test_an_interrupt_in_a_value_comes_through_unchanged(method, exc):
    with pytest.raises(exc):
        movir.write_excel_turbo_bytes([{"rows": [[1, raising(method, exc)]]}])


@pytest.mark.parametrize("method", ["__float__", "__index__"])
@pytest.mark.parametrize("exc", [KeyboardInterrupt, MemoryError])
def test_an_interrupt_in_a_cached_formula_value_comes_through_unchanged(method, exc):
    sheet = {"rows": [[1]], "formulas": {(0, 1): {"text": "=A1", "cached": raising(method, exc)}}}
    with pytest.raises(exc):
        movir.write_excel_turbo_bytes([sheet])


@pytest.mark.parametrize("exc", [LookupError, ImportError])
def test_a_failing_str_is_the_cause_of_the_refusal(exc):
    with pytest.raises(ValueError, match=f"^unsupported cell value type: Raises{exc.__name__}$") as info:
        movir.write_excel_turbo_bytes([{"rows": [[raising("__str__", exc("no text"))]]}])
    assert type(info.value.__cause__) is exc and str(info.value.__cause__) == "no text"


def test_a_failing_number_conversion_falls_back_to_the_text():
    value = raising("__float__", ArithmeticError)
    ws = openpyxl.load_workbook(io.BytesIO(movir.write_excel_turbo_bytes([{"rows": [[value]]}]))).active
    assert ws["A1"].value == str(value)


LATE = 90_000


def late_rows(bad_row):
    rows = [[r * 0.5, f"t{r}", r] for r in range(LATE + 10)]
    if bad_row is not None:
        rows[LATE] = bad_row
    return rows


@pytest.mark.parametrize(
    "bad_row, exc, message",
    [
        ([1, Unprintable()], ValueError, "unsupported cell value type: Unprintable"),
        ((1, 2), ValueError, "each row must be a list of cell values"),
        ([None] * 16385, ValueError, f"rows[{LATE}] has 16385 cells, exceeding Excel's column limit of 16384"),
        (["x" * 40000], UserWarning, "cell string is 40000 characters"),
        # Rows that are fine: the next sheet's key fails before they are converted.
        (None, ValueError, 'freeze_panes "nope" of sheet "T" is not a cell reference like "B2"'),
    ],
)
@pytest.mark.parametrize("how", ["file", "stream"])
def test_a_late_bad_value_raises_and_writes_nothing(tmp_path, how, bad_row, exc, message):
    rows = late_rows(bad_row)
    fn = movir.write_excel_turbo if how == "file" else movir.write_excel_turbo_stream
    new, old = tmp_path / "new.xlsx", tmp_path / "old.xlsx"
    old.write_bytes(b"kept")
    for path in (new, old):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(exc, match=re.escape(message)):
                fn(str(path), [{"name": "S", "rows": rows}, {"name": "T", "rows": [[1]], "freeze_panes": "nope"}])
    assert not new.exists() and old.read_bytes() == b"kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["old.xlsx"]


def test_rows_changed_while_written_fail_instead_of_a_wrong_head(tmp_path):
    # The extent of the cells goes into the sheet's head before the rows are
    # converted; a conversion that empties an edge cell of rows not yet
    # written (here a column width read through __float__) would leave the
    # head wrong, so the write fails and leaves no file.
    rows = [[r, r + 1] for r in range(20_000)]

    class Width:
        def __float__(self):
            rows[-1][1] = None
            return 12.0

    path = tmp_path / "x.xlsx"
    with pytest.raises(ValueError, match='the rows of sheet "S" changed while the workbook was written'):
        movir.write_excel_turbo(str(path), [{"name": "S", "rows": rows, "col_dims": [{"min": 1, "width": Width()}]}])
    assert list(tmp_path.iterdir()) == []



def _move_text_up(rows):
    # Same cells, extent and kinds as before; only the row holding one differs.
    rows[701][1], rows[700][1] = None, "moved"


CHANGES = {
    "row appended": lambda rows: rows.append([1.5, "late"]),
    "float to str": lambda rows: rows[700].__setitem__(0, "seven hundred"),
    "float to bool": lambda rows: rows[700].__setitem__(0, True),
    "text moved to another row": _move_text_up,
}


def meddled_rows(change):
    """Sheet "S" (texts in odd rows only), and a sheet whose value, converted
    after the first reading of S's rows and before the second, applies
    `change` to them."""
    rows = [[r * 0.5, f"t{r}" if r % 2 else None] for r in range(1000)]

    class Meddler:
        def __str__(self):
            change(rows)
            return "meddled"

    return [{"name": "S", "rows": rows}, {"name": "T", "rows": [[Meddler()]]}]


@pytest.mark.parametrize("change", sorted(CHANGES))
@pytest.mark.parametrize("how", ["file", "stream"])
def test_rows_changed_between_the_two_readings_fail(tmp_path, how, change):
    sheets = meddled_rows(CHANGES[change])
    fn = movir.write_excel_turbo if how == "file" else movir.write_excel_turbo_stream
    with pytest.raises(ValueError, match='^the rows of sheet "S" changed while the workbook was written$'):
        fn(str(tmp_path / "x.xlsx"), sheets)
    assert list(tmp_path.iterdir()) == []


def test_a_value_changed_for_one_of_its_kind_is_written():
    def change(rows):
        rows[700][0], rows[701][1] = -1.25, "new text"

    sheets = meddled_rows(change)
    ws = openpyxl.load_workbook(io.BytesIO(movir.write_excel_turbo_bytes(sheets)))["S"]
    assert (ws["A701"].value, ws["B702"].value, ws.max_row) == (-1.25, "new text", 1000)
