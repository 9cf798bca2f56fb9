"""load_sheet and load_table without Arrow: keywords, sheet and table lookup,
column naming, guessed dtypes, row windows and the sheet and table getters.
Fixtures are written by openpyxl; expected values are hand-checked."""

from __future__ import annotations

import datetime as dt
import logging

import zipfile

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")


def cols(obj):
    return [(c.name, c.dtype, c.dtype_from, c.column_name_from) for c in obj.selected_columns]


@pytest.fixture
def typed_book(make_openpyxl):
    def build(wb):
        from openpyxl.worksheet.table import Table

        ws = wb.active
        ws.title = "Typed"
        ws.append(["i", "f", "s", "b", "d"])
        for k in range(1, 6):
            ws.append([k, k + 0.5, f"t{k}", k % 2 == 0, dt.datetime(2024, 1, k, 6)])
        hidden = wb.create_sheet("Hidden")
        hidden.sheet_state = "veryHidden"
        late = wb.create_sheet("Late")  # first filled row: sheet row 3
        late["A4"] = "h1"
        late["B4"] = "h2"
        late["A5"] = 1
        late["B5"] = "x"
        late["A6"] = 2
        late["B6"] = "y"
        tables = wb.create_sheet("Tables")
        for row in (["a", "b", "c"], ["x", "y", "z"], [1, 2, 3], [4, 5, 6]):
            tables.append(row)
        tables.add_table(Table(displayName="T", ref="A1:C4"))
        gaps = wb.create_sheet("Gaps")  # a table whose first column holds no data
        for cell, value in (("B2", "p"), ("C2", "q"), ("D2", "r"), ("C3", 1), ("D3", 2)):
            gaps[cell] = value
        gaps.add_table(Table(displayName="G", ref="B2:D4"))
        wb.create_sheet("Empty")

    return make_openpyxl(build)


def test_guessed_types(typed_book):
    sheet = movir.read_excel(str(typed_book)).load_sheet(0)
    assert cols(sheet) == [
        ("i", "int", "guessed", "looked_up"),
        ("f", "float", "guessed", "looked_up"),
        ("s", "string", "guessed", "looked_up"),
        ("b", "boolean", "guessed", "looked_up"),
        ("d", "datetime", "guessed", "looked_up"),
    ]
    assert (sheet.width, sheet.height, sheet.total_height, sheet.offset) == (5, 5, 5, 1)
    assert (repr(sheet), sheet.name, sheet.visible, sheet.specified_dtypes) == ("ExcelSheet<Typed>", "Typed", "visible", None)
    first, second = sheet.selected_columns, sheet.selected_columns
    assert first == second and first[0] is not second[0]


@pytest.mark.parametrize(
    "kwargs, names, offset, height",
    [
        ({}, ["h1", "h2"], 1, 2),  # the first filled row is the header
        ({"header_row": 0, "skip_rows": 0}, ["__UNNAMED__0", "__UNNAMED__1"], 1, 5),
        ({"header_row": 2}, ["__UNNAMED__0", "__UNNAMED__1"], 1, 3),
        ({"header_row": 3}, ["h1", "h2"], 1, 2),
        ({"header_row": None}, ["__UNNAMED__0", "__UNNAMED__1"], 0, 3),
        ({"header_row": None, "skip_rows": 0}, ["__UNNAMED__0", "__UNNAMED__1"], 0, 6),
        ({"column_names": ["p", "q"]}, ["p", "q"], 0, 3),
        ({"column_names": ["p", "q"], "header_row": 2}, ["p", "q"], 0, 4),
        ({"skip_rows": [0, 2], "header_row": 3}, ["h1", "h2"], 1, 1),
        ({"skip_rows": 1, "header_row": 3}, ["h1", "h2"], 2, 1),
        ({"n_rows": 1}, ["h1", "h2"], 1, 1),
    ],
)
def test_sheet_windows(typed_book, kwargs, names, offset, height):
    sheet = movir.read_excel(str(typed_book)).load_sheet("Late", **kwargs)
    assert [c.name for c in sheet.selected_columns] == names
    assert (sheet.offset, sheet.height) == (offset, height)


def test_header_below_data_gives_nothing(typed_book):
    sheet = movir.read_excel(str(typed_book)).load_sheet("Late", header_row=10)
    assert (sheet.selected_columns, sheet.width, sheet.height, sheet.total_height) == ([], 0, 0, 0)
    empty = movir.read_excel(str(typed_book)).load_sheet("Empty")
    assert (empty.width, empty.height, empty.total_height) == (0, 0, 0)


def test_specified_dtypes_and_columns(typed_book):
    reader = movir.read_excel(str(typed_book))
    sheet = reader.load_sheet(0, dtypes={0: "float", "s": "string", "zz": "int"}, use_columns="A,C")
    assert cols(sheet) == [("i", "float", "provided_by_index", "looked_up"), ("s", "string", "provided_by_name", "looked_up")]
    assert sheet.specified_dtypes == {0: "float", "s": "string", "zz": "int"}
    assert [c.name for c in sheet.available_columns()] == ["i", "f", "s", "b", "d"]
    everything = reader.load_sheet(0, dtypes="string")
    assert {c.dtype_from for c in everything.selected_columns} == {"provided_for_all"}
    picked = reader.load_sheet(0, use_columns=lambda c: c.name in ("f", "b"))
    assert [c.name for c in picked.selected_columns] == ["f", "b"]
    assert [c.absolute_index for c in reader.load_sheet(0, use_columns=["d", 1]).selected_columns] == [4, 1]


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda r: r.load_sheet(0, schema_sample_rows=0), movir.InvalidParametersError,
         "invalid parameters: schema_sample_rows cannot be 0, as it would prevent dtype inferring"),
        (lambda r: r.load_sheet(-1), movir.InvalidParametersError, "invalid parameters: cannot create IdxOrName from -1"),
        (lambda r: r.load_sheet(0, skip_rows="x"), movir.InvalidParametersError,
         "invalid parameters: skip_rows must be int, list of int, callable, or None"),
        (lambda r: r.load_sheet(0, skip_rows=-1), movir.InvalidParametersError,
         "invalid parameters: skip_rows must be int, list of int, callable, or None"),
        (lambda r: r.load_sheet(6), movir.SheetNotFoundError,
         "sheet at index 6 not found\nContext:\n    0: Sheet index 6 is out of range. File has 6 sheets.\n"),
        (lambda r: r.load_sheet("typed"), movir.SheetNotFoundError,
         'sheet with name "typed" not found\nContext:\n    0: Sheet "typed" not found in file. Available sheets: '
         '"Typed", "Hidden", "Late", "Tables", "Gaps", "Empty".\n'),
        (lambda r: r.load_sheet(0, use_columns=[]), movir.InvalidParametersError,
         "invalid parameters: list of selected columns is empty\nContext:\n"
         "    0: could not determine selected columns from provided object: []\n"
         "    1: expected selected columns to be list[str] | list[int] | str | Callable[[ColumnInfo], bool] | None, "
         "got Some([])\n"),
        (lambda r: r.load_sheet(0, use_columns=lambda c: 1), movir.InvalidParametersError,
         "invalid parameters: `use_columns` callable should return a boolean"),
        (lambda r: r.load_sheet(0, use_columns=(0, 1)), movir.InvalidParametersError,
         "invalid parameters: `use_columns` callable could not be called (TypeError: 'tuple' object is not callable)"),
        (lambda r: r.load_sheet(0, dtypes="Int"), movir.InvalidParametersError,
         'invalid parameters: unsupported dtype: "Int"'),
        (lambda r: r.load_sheet(0, dtype_coercion="strict", skip_rows=9), movir.InvalidParametersError,
         "invalid parameters: Too many rows skipped. Max height is 6"),
        (lambda r: r.load_table("Nope"), movir.TabuloError, 'tabulo error: table not found: "Nope"'),
    ],
)
def test_load_errors(typed_book, call, error, message):
    reader = movir.read_excel(str(typed_book))
    with pytest.raises(error) as info:
        call(reader)
    assert str(info.value) == message
    assert reader.load_sheet(0).width == 5  # the reader stays usable


def test_strict_mixed_column_names_the_column(make_openpyxl):
    def build(wb):
        ws = wb.active
        ws.append(["m"])
        ws.append([1])
        ws.append([2.5])

    reader = movir.read_excel(str(make_openpyxl(build)))
    with pytest.raises(movir.UnsupportedColumnTypeCombinationError) as info:
        reader.load_sheet(0, dtype_coercion="strict")
    assert str(info.value) == (
        "unsupported column type combination: type coercion is strict and column contains {Int, Float}\n"
        "Context:\n    0: could not determine dtype for column m\n"
    )
    assert cols(reader.load_sheet(0)) == [("m", "float", "guessed", "looked_up")]


def test_dtype_warning_reaches_logging(make_openpyxl, caplog):
    def build(wb):
        ws = wb.active
        ws.append(["a", "b"])
        ws.append([1, "NA"])

    reader = movir.read_excel(str(make_openpyxl(build)))
    with caplog.at_level(logging.WARNING, logger="movir.types.dtype"):
        sheet = reader.load_sheet(0)
    assert cols(sheet)[1][1] == "string"
    assert [(r.name, r.getMessage()) for r in caplog.records] == [
        ("movir.types.dtype", "Could not determine dtype for column 1, falling back to string")
    ]


def test_tables(typed_book):
    reader = movir.read_excel(str(typed_book))
    table = reader.load_table("T")
    assert repr(table) == "ExcelTable<Tables/T>"
    assert (table.name, table.sheet_name) == ("T", "Tables")
    assert [c.name for c in table.selected_columns] == ["x", "y", "z"]
    assert (table.offset, table.limit, table.height, table.total_height) == (1, 3, 2, 2)
    declared = reader.load_table("T", header_row=None)
    assert [c.name for c in declared.selected_columns] == ["a", "b", "c"]
    assert [c.dtype for c in declared.selected_columns] == ["string"] * 3  # x, y, z then numbers
    assert declared.height == 3
    picked = reader.load_table("T", header_row=None, use_columns=["c", "a"])
    assert [(c.name, c.absolute_index) for c in picked.selected_columns] == [("c", 2), ("a", 0)]
    # A list skip_rows counts in a sheet's height, not in a table's.
    assert reader.load_table("T", skip_rows=[0]).height == 2
    assert reader.load_sheet("Tables", skip_rows=[0]).height == 2
    # A sheet load starting below the table does not cut the table.
    reader.load_sheet("Tables", header_row=3)
    assert reader.load_table("T", header_row=None).height == 3


def test_table_columns_keep_their_places(typed_book):
    table = movir.read_excel(str(typed_book)).load_table("G", header_row=None)
    assert [(c.name, c.absolute_index) for c in table.selected_columns] == [("p", 1), ("q", 2), ("r", 3)]
    assert (table.width, table.height) == (3, 2)
    assert table.to_arrow().to_pydict() == {"p": [None, None], "q": [1, None], "r": [2, None]}


def test_very_hidden_visible(typed_book):
    assert movir.read_excel(str(typed_book)).load_sheet("Hidden").visible == "veryhidden"


def test_row_callable(typed_book):
    reader = movir.read_excel(str(typed_book))
    seen = []

    def skip(i):
        seen.append(i)
        return 1 if i == 2 else i in (1, 3)

    sheet = reader.load_sheet(0, skip_rows=skip)
    assert sheet.height == 3  # rows 1 and 3 skipped; row 2 returned 1, not a bool, and stays
    assert seen == [0, 1, 2, 3, 4]
    assert sheet.to_arrow().column("i").to_pylist() == [1, 3, 5]


SKIP_ROWS_READS = {
    "height": lambda r, f: r.load_sheet(0, skip_rows=f).height,
    "to_arrow": lambda r, f: r.load_sheet(0, skip_rows=f).to_arrow(),
    "eager": lambda r, f: r.load_sheet(0, skip_rows=f, eager=True),
    "capsule": lambda r, f: r.load_sheet(0, skip_rows=f).__arrow_c_array__(),
    "table": lambda r, f: r.load_table("T", skip_rows=f).to_arrow(),
    "eager table": lambda r, f: r.load_table("T", skip_rows=f, eager=True),
}


@pytest.mark.parametrize("read", sorted(SKIP_ROWS_READS))
def test_a_failing_row_callable_fails_the_read(typed_book, read):
    reader = movir.read_excel(str(typed_book))

    def skip(i):
        if i == 1:
            raise ZeroDivisionError("division by zero")
        return False

    with pytest.raises(movir.InvalidParametersError) as info:
        SKIP_ROWS_READS[read](reader, skip)
    assert str(info.value).startswith(
        "invalid parameters: `skip_rows` callable could not be called (ZeroDivisionError: division by zero)")
    assert isinstance(info.value.__cause__, ZeroDivisionError)
    assert reader.load_sheet(0, skip_rows=lambda i: False).height == 5  # the reader stays usable


def test_a_failing_column_callable_names_its_cause(typed_book):
    with pytest.raises(movir.InvalidParametersError) as info:
        movir.read_excel(str(typed_book)).load_sheet(0, use_columns=lambda c: 1 / 0)
    assert str(info.value) == (
        "invalid parameters: `use_columns` callable could not be called (ZeroDivisionError: division by zero)")
    assert isinstance(info.value.__cause__, ZeroDivisionError)


def test_reader_is_held_during_a_load(make_package):
    """While one thread loads a large sheet (the lock released), another
    thread's table_names() finds the reader taken."""
    import threading

    rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}"><v>{r}.5</v></c></row>' for r in range(1, 100_001))
    reader = movir.read_excel(str(make_package({"Big": rows})))
    started, done = threading.Event(), threading.Event()
    refused = []

    def other():
        started.set()
        while not done.is_set():
            try:
                reader.table_names()
            except RuntimeError as e:
                refused.append(str(e))

    thread = threading.Thread(target=other)
    thread.start()
    started.wait()
    loaded = 0
    try:
        while loaded < 3:
            try:
                sheet = reader.load_sheet(0)
            except RuntimeError as e:  # the other thread held it first
                assert str(e) == "Already borrowed"
                continue
            assert sheet.height == 99_999
            loaded += 1
    finally:
        done.set()
        thread.join()
    assert refused and set(refused) == {"Already borrowed"}


def test_bad_sheets_and_letters(make_package):
    book = make_package({"Ok": '<row r="1"><c r="A1"><v>1</v></c></row>', "Far": '<row r="1048577"><c><v>1</v></c></row>'})
    reader = movir.read_excel(str(book))
    with pytest.raises(movir.TabuloError) as info:
        reader.load_sheet("Far")
    # Refused at the row's start, as every consumer refuses it.
    with zipfile.ZipFile(book) as z:
        at = z.read("xl/worksheets/sheet2.xml").index(b'<row r="1048577"')
    assert str(info.value) == (
        f'tabulo error: in worksheet "Far": format error: xl/worksheets/sheet2.xml is broken at byte {at} '
        "(row number 1048577 exceeds the sheet limit of 1048576)\n"
        "Context:\n    0: Error while loading sheet Far\n"
    )
    with pytest.raises(movir.InvalidParametersError) as info:
        reader.load_sheet("Ok", use_columns="a:zzzzzzzzzzzzzz")
    assert str(info.value).startswith(
        'invalid parameters: column letters out of range: "ZZZZZZZZZZZZZZ"\nContext:\n'
        '    0: invalid end element for range "A:ZZZZZZZZZZZZZZ"\n'
    )


@pytest.fixture
def damaged_sheet_book(make_openpyxl, tmp_path):
    """Sheet S holds table T; sheet D holds table U and, after its cell data,
    an element under the prefix q, which nothing binds."""

    def build(wb):
        from openpyxl.worksheet.table import Table

        s = wb.active
        s.title = "S"
        for row in (["a", "b"], [1, 2], [3, 4]):
            s.append(row)
        s.add_table(Table(displayName="T", ref="A1:B3"))
        d = wb.create_sheet("D")
        for row in (["u"], [5]):
            d.append(row)
        d.add_table(Table(displayName="U", ref="A1:A2"))

    written = make_openpyxl(build)
    out = tmp_path / "damaged.xlsx"
    with zipfile.ZipFile(written) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for name in src.namelist():
            data = src.read(name)
            if name == "xl/worksheets/sheet2.xml":
                data = data.replace(b"</sheetData>", b"</sheetData><q:bogus/>", 1)
                byte = data.index(b"<q:bogus")
            dst.writestr(name, data)
    return out, byte


def test_a_damaged_sheet_costs_only_its_own_tables(damaged_sheet_book):
    path, byte = damaged_sheet_book
    reader = movir.read_excel(str(path))
    assert reader.table_names() == ["T"]
    assert reader.table_names("D") == []
    table = reader.load_table("T", header_row=None)
    assert table.to_arrow().to_pydict() == {"a": [1, 3], "b": [2, 4]}
    # The refused sheet's table, and the sheet itself, name the sheet and the byte.
    where = f"is broken at byte {byte} (the prefix q is not bound)"
    with pytest.raises(movir.TabuloError, match=r'worksheet "D"') as refused:
        reader.load_table("U")
    assert where in str(refused.value)
    with pytest.raises(movir.TabuloError) as sheet:
        reader.load_sheet("D")
    assert where in str(sheet.value)
    assert reader.load_table("T", header_row=None).height == 2
