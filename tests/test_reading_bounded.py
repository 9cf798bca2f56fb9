"""read_excel and the turbo reader on small files that stand for huge sheets:
a text column past what an Arrow string array holds is refused before
anything is built, a sheet that spans the whole grid with a few cells reads
as quickly as its cells allow, and a header that repeats one long text holds
it once. The files come from tests/hostile_books.py; timings live in
benchmarks/bench_hostile.py, never here."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap

import pytest

import hostile_books as hb
import movir

pa = pytest.importorskip("pyarrow")

MiB = 1 << 20
ROWS = 2100  # 2,100 cells of one 1 MiB string: past 2 GiB of text
TEXT_BYTES = ROWS * MiB


@pytest.fixture(scope="module")
def references(tmp_path_factory):
    """One column of 2,100 cells, each the same 1 MiB shared string, and a
    second column of numbers: a 2 KB file whose first column would hold
    more text than one Arrow string array can."""
    path = tmp_path_factory.mktemp("hostile") / "refs.xlsx"
    row = b'<row><c t="s"><v>0</v></c><c><v>1</v></c></row>'
    return hb.write_book(path, [row * ROWS], hb.one_long_string(MiB))


# Every read runs in a child whose address space is capped well below the
# 2 GiB the column would take: a reader that copied the text per cell, or
# built the array before refusing it, fails there with MemoryError instead.
_CHILD = textwrap.dedent("""
    import json, resource, sys
    cap = 1536 << 20
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    import movir
    path = sys.argv[1]
    def attempt(fn):
        try:
            fn()
            return "read"
        except Exception as e:
            return f"{type(e).__name__}: {(str(e).splitlines() or [''])[0]}"
    names = ["text", "n"]
    reader = movir.read_excel(path)
    out = {
        "to_arrow": attempt(lambda: reader.load_sheet(0, header_row=None, column_names=names).to_arrow()),
        "eager": attempt(lambda: reader.load_sheet(0, header_row=None, column_names=names, eager=True)),
        "with_errors": attempt(lambda: reader.load_sheet(0, header_row=None, column_names=names)
                               .to_arrow_with_errors()),
        "capsule": attempt(lambda: reader.load_sheet(0, header_row=None, column_names=names)
                           .__arrow_c_array__(None)),
        "numbers_only": attempt(lambda: reader.load_sheet(0, header_row=None, use_columns=[1]).to_arrow()),
        "bytes": attempt(lambda: movir.read_excel(open(path, "rb").read())
                         .load_sheet(0, header_row=None, column_names=names).to_arrow()),
        # The first row as the header: the column is named by the 1 MiB text.
        "long_name": attempt(lambda: reader.load_sheet(0).to_arrow()),
    }
    sheet = reader.load_sheet(0, header_row=None, column_names=names)
    out["dtypes"] = [c.dtype for c in sheet.selected_columns]
    print(json.dumps(out))
""")


@pytest.fixture(scope="module")
def capped_reads(references):
    # NumPy's BLAS, loaded with pyarrow, reserves a buffer per core when it
    # starts, which the cap would refuse on a machine of many cores.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", _CHILD, str(references)], capture_output=True, text=True,
                          timeout=300, env=env)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


REFUSAL = (f"ArrowError: arrow error: column text would hold {TEXT_BYTES} bytes of text, "
           "more than an Arrow string array holds")


@pytest.mark.parametrize("how", ["to_arrow", "eager", "with_errors", "capsule", "bytes"])
def test_text_column_past_the_arrow_limit_is_refused_before_it_is_built(capped_reads, how):
    assert capped_reads[how] == REFUSAL


def test_a_long_column_name_is_cut_short_in_the_refusal(capped_reads):
    assert capped_reads["long_name"] == (
        "ArrowError: arrow error: column " + "a" * 60 + "\u2026 (1048576 characters) would hold "
        f"{TEXT_BYTES - MiB} bytes of text, more than an Arrow string array holds")


def test_the_rest_of_such_a_sheet_still_reads(capped_reads):
    assert capped_reads["dtypes"] == ["string", "int"]
    assert capped_reads["numbers_only"] == "read"


def test_the_same_text_in_fewer_rows_reads(tmp_path):
    path = hb.string_references(tmp_path / "few.xlsx", 1000, rows=3, cols=2)
    table = movir.read_excel(str(path)).load_sheet(0, header_row=None).to_arrow()
    assert table.num_rows == 3 and table.column(1).to_pylist() == ["a" * 1000] * 3


_TURBO_CHILD = textwrap.dedent("""
    import resource, sys
    cap = 1536 << 20
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    import movir
    try:
        movir.read_excel_turbo(sys.argv[1]).load_sheet(0).to_arrow()
        print("read")
    except Exception as e:
        print(f"{type(e).__name__}: {(str(e).splitlines() or [''])[0]}")
""")


def test_turbo_refuses_a_mixed_column_past_the_arrow_limit_before_building_it(tmp_path):
    # The text column of `references` with one number in it is no longer a
    # dictionary column: its text is spelled out per row, 2,100 MiB of it.
    head = b'<row><c t="inlineStr"><is><t>text</t></is></c><c t="inlineStr"><is><t>n</t></is></c></row>'
    row = b'<row><c t="s"><v>0</v></c><c><v>1</v></c></row>'
    path = hb.write_book(tmp_path / "mixed.xlsx", [head, row * ROWS, b"<row><c><v>5</v></c></row>"],
                         hb.one_long_string(MiB))
    done = subprocess.run([sys.executable, "-c", _TURBO_CHILD, str(path)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == (f"ArrowError: movir error: arrow error: column text would hold {TEXT_BYTES + 3} "
                                   "bytes of text, more than an Arrow string array holds")


# ---------------------------------------------------------------- the whole grid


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


def test_shared_texts_with_an_invalid_byte_read_as_text(tmp_path):
    # The table keeps the file's bytes; a name and a value are made of them
    # with the byte replaced, as for any other text.
    path = hb.write_book(tmp_path / "bad.xlsx", [b'<row><c t="s"><v>0</v></c></row><row><c t="s"><v>0</v></c></row>'],
                         [b"<si><t>a\xffb</t></si>"])
    for eager in (False, True):
        loaded = movir.read_excel(str(path)).load_sheet(0, eager=eager)
        table = loaded if eager else loaded.to_arrow()
        assert table.schema.names == ["a\ufffdb"] and table.column(0).to_pylist() == ["a\ufffdb"]


# ---------------------------------------------------------------- long names


_NAMES_CHILD = textwrap.dedent("""
    import json, sys
    import movir
    def peak():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:")) * 1024
    before = peak()
    sheet = movir.read_excel_turbo(sys.argv[1]).load_sheet(0)
    table = sheet.to_arrow()
    names = sheet.column_names
    print(json.dumps({"growth": peak() - before, "shape": [table.num_rows, table.num_columns],
                      "same": all(n is names[0] for n in names), "names": sorted(set(map(len, names))),
                      "schema": sorted(set(map(len, table.schema.names)))}))
""")


def test_a_header_repeating_one_long_text_holds_it_once(tmp_path):
    # 200 header cells showing one 1 MiB shared string: pyarrow copies each
    # field name, but nothing on our side should hold more than one copy.
    path = hb.string_references(tmp_path / "wide.xlsx", MiB, rows=3, cols=200)
    done = subprocess.run([sys.executable, "-c", _NAMES_CHILD, str(path)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    assert out["shape"] == [2, 200] and out["names"] == out["schema"] == [MiB] and out["same"]
    # pyarrow's own names take 200 MiB; every further copy would add as much.
    assert out["growth"] < 300 * MiB
