"""A refusal names what it refuses: the argument and the range it takes, the
file that could not be written. Expected texts come from hand-checked facts
(a sheet's 1,048,576 rows and 16,384 columns, the ranges of 32- and 64-bit
unsigned integers) and from the operating system's own words for a failed
write, read through Python's open()."""

from __future__ import annotations

import inspect

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")

SHEETS = [{"name": "S", "rows": [[1]]}]


@pytest.fixture
def book(make_xlsxwriter):
    """Data: A1:B4 numbers, C1 a formula over them."""

    def build(wb):
        ws = wb.add_worksheet("Data")
        for r in range(4):
            ws.write_row(r, 0, [r * 10 + 1, r * 10 + 2])
        ws.write_formula("C1", "=SUM(A1:B4)", None, 88)

    return make_xlsxwriter(build)


def data_values(path):
    ws = openpyxl.load_workbook(path)["Data"]
    return [[c.value for c in row] for row in ws.iter_rows(min_row=1, max_row=4, max_col=3)]


# ---- a file that cannot be written ----------------------------------------------------------

def os_words(path):
    """What the operating system says when `path` is opened for writing."""
    try:
        with open(path, "wb"):
            pass
    except OSError as exc:
        return f"{exc.strerror} (os error {exc.errno})"
    raise AssertionError(f"{path!r} could be written")


@pytest.mark.parametrize("kind", ["directory", "missing folder", "empty path"])
@pytest.mark.parametrize("writer", ["write_excel_turbo", "write_excel_turbo_stream", "save"])
def test_a_write_that_fails_names_the_file(book, tmp_path, monkeypatch, writer, kind):
    out = tmp_path / "out"
    out.mkdir()
    monkeypatch.chdir(out)
    (out / "dir.xlsx").mkdir()
    path = {"directory": str(out / "dir.xlsx"), "missing folder": str(out / "missing" / "x.xlsx"), "empty path": ""}[kind]
    words = os_words(path)
    wb = movir.edit_excel(str(book))
    write = {
        "write_excel_turbo": lambda: movir.write_excel_turbo(path, SHEETS),
        "write_excel_turbo_stream": lambda: movir.write_excel_turbo_stream(path, SHEETS),
        "save": lambda: wb.save(path),
    }[writer]
    with pytest.raises(movir.ArrowError) as info:
        write()
    shown = path or '"" (an empty path)'
    assert str(info.value) == (f"movir error: write error: {words}\nContext:\n"
                               f"    0: {shown}: the file could not be written\n")
    # Nothing beside the target, not even a temporary file.
    assert [p.name for p in out.iterdir()] == ["dir.xlsx"] and not list((out / "dir.xlsx").iterdir())


# ---- a path holding a NUL byte --------------------------------------------------------------

# Every entry taking a path: (call with the path `p`, the argument's name,
# whether the path is read or written). A path read is the workbook's own
# followed by "\0…", so a call that cut it at the NUL would open the workbook;
# a path written would create its part before the NUL.
PATH_CALLS = {
    "read_excel_turbo": (lambda p, b, o: movir.read_excel_turbo(p), "path", "read"),
    "is_encrypted": (lambda p, b, o: movir.is_encrypted(p), "path", "read"),
    "read_excel": (lambda p, b, o: movir.read_excel(p), "source", "read"),
    "edit_excel": (lambda p, b, o: movir.edit_excel(p), "path", "read"),
    "EditableWorkbook.save": (lambda p, b, o: movir.edit_excel(b).save(p), "path", "written"),
    "write_excel_turbo": (lambda p, b, o: movir.write_excel_turbo(p, SHEETS), "path", "written"),
    "write_excel_turbo_stream": (lambda p, b, o: movir.write_excel_turbo_stream(p, SHEETS), "path", "written"),
    "validate_excel": (lambda p, b, o: movir.validate_excel(p), "path", "read"),
    "repair_excel": (lambda p, b, o: movir.repair_excel(p, o), "path", "read"),
    "repair_excel out_path": (lambda p, b, o: movir.repair_excel(b, p), "out_path", "written"),
    "dependency_query": (lambda p, b, o: movir.dependency_query(p, [(1, 0, 0)], "dependents"), "path", "read"),
    "diff_parts": (lambda p, b, o: movir.diff_parts(p, b), "a_path", "read"),
    "diff_parts b_path": (lambda p, b, o: movir.diff_parts(b, p), "b_path", "read"),
    "diff_workbooks": (lambda p, b, o: movir.diff_workbooks(p, b), "a_path", "read"),
    "diff_workbooks b_path": (lambda p, b, o: movir.diff_workbooks(b, p), "b_path", "read"),
    "feature_parts": (lambda p, b, o: movir.feature_parts(p), "path", "read"),
    "power_query_inventory": (lambda p, b, o: movir.power_query_inventory(p), "path", "read"),
    "slicer_inventory": (lambda p, b, o: movir.slicer_inventory(p), "path", "read"),
    "control_parts": (lambda p, b, o: movir.control_parts(p), "path", "read"),
    "rich_data_parts": (lambda p, b, o: movir.rich_data_parts(p), "path", "read"),
    "external_links": (lambda p, b, o: movir.external_links(p), "path", "read"),
    "signature_info": (lambda p, b, o: movir.signature_info(p), "path", "read"),
    "is_signed_workbook": (lambda p, b, o: movir.is_signed_workbook(p), "path", "read"),
    "read_threaded_comments": (lambda p, b, o: movir.read_threaded_comments(p), "path", "read"),
    "read_sparklines": (lambda p, b, o: movir.read_sparklines(p, 1), "path", "read"),
}


def test_the_table_holds_every_entry_taking_a_path():
    taking = {"EditableWorkbook.save"}
    for name in movir.__all__:
        f = getattr(movir, name)
        if callable(f) and not isinstance(f, type):
            params = inspect.signature(f).parameters
            taking |= {name if i == 0 else f"{name} {p}" for i, p in
                       enumerate(q for q in params if q in {"path", "a_path", "b_path", "out_path", "source"})}
    assert taking == set(PATH_CALLS)


# Validation and repair report the file they are given instead of raising.
AS_FINDING = {"validate_excel", "repair_excel"}


@pytest.mark.parametrize("entry", sorted(PATH_CALLS))
def test_a_path_holding_nul_is_refused_naming_the_argument(book, tmp_path, entry):
    call, name, role = PATH_CALLS[entry]
    out = tmp_path / "out.xlsx"
    before = book.read_bytes()
    path = (str(out) if role == "written" else str(book)) + "\0.bak"
    message = f"argument '{name}': embedded null byte"
    if entry in AS_FINDING:
        result = call(path, str(book), str(tmp_path / "repaired.xlsx"))
        report = result.get("report", result)
        assert [(f["code"], f["message"]) for f in report["findings"]] == [("io_error", message)]
        assert result.get("wrote_output", False) is False
    else:
        with pytest.raises(ValueError, match=f"^{message}$"):
            call(path, str(book), str(tmp_path / "repaired.xlsx"))
    assert sorted(p.name for p in tmp_path.iterdir()) == [book.name]
    assert book.read_bytes() == before


# ---- integers outside the range an argument takes -------------------------------------------

U32 = "0 and 4294967295"
INDEX = "1 and 4294967295"  # 1-based, any position: one past the cells shifts nothing


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.insert_rows(-1), f"argument 'idx': -1 is not between {INDEX}"),
        (lambda s: s.insert_rows(2, -1), f"argument 'amount': -1 is not between {U32}"),
        (lambda s: s.delete_rows(1, 2**40), f"argument 'amount': 1099511627776 is not between {U32}"),
        (lambda s: s.insert_cols(2**32), f"argument 'idx': 4294967296 is not between {INDEX}"),
        (lambda s: s.delete_cols(idx=-3), f"argument 'idx': -3 is not between {INDEX}"),
        (lambda s: s.set_cell(-1, 1, 5), "argument 'row': -1 is not between 1 and 1048576"),
        (lambda s: s.set_cell(1, 2**33, 5), "argument 'col': 8589934592 is not between 1 and 16384"),
        (lambda s: s.set_cell_style(1, -1), "argument 'col': -1 is not between 1 and 16384"),
        (lambda s: s.move_range("A1", rows=2**70),
         "argument 'rows': 1180591620717411303424 is not between -1048575 and 1048575"),
        (lambda s: s.move_range("A1", cols=-(2**63) - 1),
         "argument 'cols': -9223372036854775809 is not between -16383 and 16383"),
    ],
)
def test_an_editor_argument_outside_its_type_names_its_range(book, tmp_path, call, message):
    wb = movir.edit_excel(str(book))
    with pytest.raises(OverflowError, match=f"^{message}$"):
        call(wb["Data"])
    # Nothing was recorded.
    wb.save(str(tmp_path / "out.xlsx"))
    assert data_values(tmp_path / "out.xlsx") == data_values(book)


def test_the_ends_of_the_named_ranges_are_taken(book, tmp_path):
    wb = movir.edit_excel(str(book))
    s = wb["Data"]
    s.insert_rows(4294967295, 0)
    s.insert_cols(1, 0)
    s.delete_rows(4294967295, 4294967295)
    s.set_cell(1048576, 16384, "corner")
    s.set_cell_style(1048576, 16384, num_fmt="0.00")
    wb.save(str(tmp_path / "out.xlsx"))
    ws = openpyxl.load_workbook(tmp_path / "out.xlsx")["Data"]
    assert ws["XFD1048576"].value == "corner" and ws["XFD1048576"].number_format == "0.00"


@pytest.mark.parametrize(
    "cells, message",
    [
        ([(1, -1, 0)], "item 0 row -1 is not between 0 and 4294967295"),
        ([(1, 0, 0), (-1, 0, 0)], "item 1 sheet -1 is not between 0 and 4294967295"),
        ([(1, 0, -1)], "item 0 col -1 is not between 0 and 16383"),
        ([(1, 0, 2**32)], "item 0 col 4294967296 is not between 0 and 16383"),
    ],
)
def test_a_dependency_seed_outside_its_range_names_the_item_and_the_range(book, cells, message):
    with pytest.raises(OverflowError, match=f"^argument 'cells': {message}$"):
        movir.dependency_query(str(book), cells, "precedents")


@pytest.mark.parametrize("index", [-1, 2**64])
def test_a_sparkline_sheet_index_outside_its_range_names_the_range(book, index):
    with pytest.raises(OverflowError, match=f"^argument 'sheet_index': {index} is not between 0 and 18446744073709551615$"):
        movir.read_sparklines(str(book), index)


def test_a_write_option_outside_its_range_names_the_range():
    with pytest.raises(OverflowError, match=f"^argument 'active_tab': -1 is not between {U32}$"):
        movir.write_excel_turbo_bytes(SHEETS, active_tab=-1)
