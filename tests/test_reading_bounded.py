"""read_excel on small files that stand for huge sheets: sheets that span
the whole grid with a few cells read as quickly as their cells allow. The
files come from tests/hostile_books.py; timings live in
benchmarks/bench_hostile.py, never here."""

from __future__ import annotations

import pytest

import hostile_books as hb
import movir

pa = pytest.importorskip("pyarrow")


@pytest.fixture(scope="module")
def corners(tmp_path_factory):
    return hb.far_corners(tmp_path_factory.mktemp("hostile") / "corners.xlsx")


def test_first_and_last_cell_of_the_grid(corners):
    sheet = movir.read_excel(str(corners)).load_sheet(0, header_row=None, schema_sample_rows=None)
    assert (sheet.width, sheet.height) == (16384, 1048576)
    dtypes = [c.dtype for c in sheet.selected_columns]
    # Every column between them holds no cell: its type falls back to text.
    assert (dtypes[0], dtypes[-1], set(dtypes[1:-1])) == ("int", "int", {"string"})
    table = sheet.to_arrow()
    assert (table.num_rows, table.num_columns) == (1048576, 16384)
    first, last = table.column(0), table.column(16383)
    assert (first[0].as_py(), first.null_count) == (1, 1048575)
    assert (last[1048575].as_py(), last.null_count) == (2, 1048575)
    middle = table.column(8000)
    assert middle.null_count == 1048576 and middle.type == pa.string()


def test_far_corners_with_a_header_row_and_a_row_window(corners):
    reader = movir.read_excel(str(corners))
    sheet = reader.load_sheet(0, skip_rows=[1048573], n_rows=1048575, schema_sample_rows=None)
    names = [c.name for c in sheet.selected_columns]
    assert (names[0], names[1], names[-1]) == ("1", "__UNNAMED__1", "__UNNAMED__16383")
    table = sheet.to_arrow()
    assert table.num_rows == 1048574
    assert table.column(16383).to_pylist()[-1] == 2 and table.column(16383).null_count == 1048573
    errors = sheet.to_arrow_with_errors()[1]
    assert errors.errors == []


def test_columns_at_both_ends_of_every_row(tmp_path):
    rows = 3000
    path = hb.first_and_last_columns(tmp_path / "columns.xlsx", rows)
    reader = movir.read_excel(str(path))
    table = reader.load_sheet(0, header_row=None, use_columns="A,XFD").to_arrow()
    assert table.column(0).to_pylist() == list(range(1, rows + 1)) == table.column(1).to_pylist()
    skipped = reader.load_sheet(0, header_row=None, skip_rows=lambda r: r % 3 != 0, n_rows=30).to_arrow()
    assert skipped.num_columns == 16384
    assert skipped.column(0).to_pylist() == [1, 4, 7, 10, 13, 16, 19, 22, 25, 28]
    assert skipped.column(16383).to_pylist() == skipped.column(0).to_pylist()
    assert skipped.column(1).null_count == 10


def test_a_wide_header_of_one_repeated_name_gets_unique_names(tmp_path):
    path = hb.write_book(tmp_path / "names.xlsx", [b"<row>" + b'<c t="inlineStr"><is><t>x</t></is></c>' * 16384
                                                   + b"</row><row><c><v>1</v></c></row>"])
    names = [c.name for c in movir.read_excel(str(path)).load_sheet(0).selected_columns]
    assert names[:3] == ["x", "x_1", "x_2"] and names[-1] == "x_16383" and len(set(names)) == 16384
