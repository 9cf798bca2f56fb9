"""write_excel_turbo and friends, read back with openpyxl and zipfile."""

from __future__ import annotations

import collections
import datetime as dt
import io
import os
import re
import stat
import struct
import subprocess
import sys
import threading
import warnings
import xml.etree.ElementTree as ET
import zipfile

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")

BASIC = [
    {"name": "S", "rows": [[1, "x", True, None, "#N/A", dt.date(2024, 1, 2), 2.5]]},
    {"name": "T", "rows": [["y"]]},
]

ORDER = [
    "docProps/core.xml",
    "docProps/app.xml",
    "xl/theme/theme1.xml",
    "xl/styles.xml",
    "xl/worksheets/sheet1.xml",
    "xl/worksheets/sheet2.xml",
    "xl/workbook.xml",
    "xl/_rels/workbook.xml.rels",
    "_rels/.rels",
    "[Content_Types].xml",
]


M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def load(data, **kw):
    return openpyxl.load_workbook(io.BytesIO(data), **kw)


def entries(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        return {i.filename: z.read(i) for i in z.infolist()}, [i.filename for i in z.infolist()]


def open_payload(path, info):
    """The compressed bytes of an entry, found through its local header."""
    raw = path.read_bytes()
    at = info.header_offset
    start = at + 30 + sum(struct.unpack("<HH", raw[at + 26 : at + 30]))
    return raw[start : start + info.compress_size]


def test_basic_package_reads_back():
    data = movir.write_excel_turbo_bytes(BASIC)
    parts, order = entries(data)
    assert order == ORDER
    for name, body in parts.items():
        ET.fromstring(body)  # every part is well-formed XML
    wb = load(data)
    s = wb["S"]
    assert s["A1"].value == 1
    assert s["B1"].value == "x"
    assert s["C1"].value is True
    assert s["D1"].value is None
    assert s["E1"].value == "#N/A" and s["E1"].data_type == "e"
    assert s["F1"].value == dt.datetime(2024, 1, 2) and s["F1"].is_date
    assert s["G1"].value == 2.5
    assert wb["T"]["A1"].value == "y"


def test_three_writers_agree(tmp_path):
    a, b = tmp_path / "a.xlsx", tmp_path / "b.xlsx"
    movir.write_excel_turbo(str(a), BASIC)
    movir.write_excel_turbo_stream(str(b), BASIC)
    mem, _ = entries(movir.write_excel_turbo_bytes(BASIC))
    file_parts, file_order = entries(a.read_bytes())
    stream_parts, stream_order = entries(b.read_bytes())
    assert file_order == stream_order == ORDER
    assert file_parts == stream_parts == mem
    # The file is the bytes; the stream's entries carry the same compressed
    # data, CRC-32s, sizes and dates, its local headers a Zip64 extra field.
    assert a.read_bytes() == movir.write_excel_turbo_bytes(BASIC)
    fields = ("CRC", "compress_size", "file_size", "compress_type", "date_time")
    with zipfile.ZipFile(a) as za, zipfile.ZipFile(b) as zb:
        for x, y in zip(za.infolist(), zb.infolist()):
            assert [getattr(x, f) for f in fields] == [getattr(y, f) for f in fields]
            assert open_payload(a, x) == open_payload(b, y)
    # No temporary file is left beside the targets.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.xlsx", "b.xlsx"]


@pytest.mark.parametrize("d", [dt.date(2024, 1, 2), dt.date(1904, 1, 1), dt.date(1903, 12, 31)])
def test_date1904_serials(d):
    data = movir.write_excel_turbo_bytes([{"rows": [[d, dt.datetime(2024, 1, 2, 12)]]}], date1904=True)
    parts, _ = entries(data)
    assert b'date1904="1"' in parts["xl/workbook.xml"]
    cells = ET.fromstring(parts["xl/worksheets/sheet1.xml"]).iter("{http://schemas.openxmlformats.org/spreadsheetml/2006/main}v")
    values = [float(v.text) for v in cells]
    assert values == [float((d - dt.date(1904, 1, 1)).days), 43831.5]
    if d > dt.date(1904, 1, 1):  # openpyxl reads serial 0 as a time of day
        assert load(data)["Sheet"]["A1"].value == dt.datetime(d.year, d.month, d.day)


@pytest.mark.parametrize(
    "d, serial",
    [(dt.date(1899, 12, 30), 0), (dt.date(1899, 12, 31), 0), (dt.date(1900, 1, 1), 1), (dt.date(1900, 2, 28), 59),
     (dt.date(1900, 3, 1), 61), (dt.date(1970, 1, 1), 25569), (dt.datetime(1970, 1, 1, 12), 25569.5),
     (dt.datetime(1900, 1, 1, 6), 1.25), (dt.date(1800, 1, 1), -36522)],
)
def test_1900_serials(d, serial):
    parts, _ = entries(movir.write_excel_turbo_bytes([{"rows": [[d]]}]))
    v = ET.fromstring(parts["xl/worksheets/sheet1.xml"]).find(".//{*}v")
    assert float(v.text) == serial


def test_formulas_and_styles():
    sheets = [{
        "name": "F",
        "rows": [[1]],
        "formulas": {(1, 0): {"text": "=A1*2", "cached": 2}, (2, 0): {"text": "=A1", "kind": "array", "ref": "A3:A4"}},
        "cell_styles": {(0, 0): {"font": {"bold": True}, "num_fmt": "0.00"}},
    }]
    data = movir.write_excel_turbo_bytes(sheets)
    ws = load(data)["F"]
    assert ws["A2"].value == "=A1*2"
    assert ws["A1"].font.b is True and ws["A1"].number_format == "0.00"
    array = ws["A3"].value
    assert getattr(array, "ref", None) == "A3:A4" and array.text == "=A1"
    assert load(data, data_only=True)["F"]["A2"].value == 2


def test_style_palette_cycles():
    sheets = [{"rows": [[1, 2, 3]], "style_palette": [{"num_fmt": "0.0"}, {"num_fmt": "0.000"}]}]
    ws = load(movir.write_excel_turbo_bytes(sheets))["Sheet"]
    assert [ws.cell(1, c).number_format for c in (1, 2, 3)] == ["0.0", "0.000", "0.0"]
    parts, _ = entries(movir.write_excel_turbo_bytes(sheets))
    assert [c.get("s") for c in ET.fromstring(parts["xl/worksheets/sheet1.xml"]).iter(M + "c")] == ["1", "2", "1"]


def test_shared_strings_numbered_by_first_use():
    sheets = [{"rows": [["b", "a"], ["b"]]}, {"name": "S2", "rows": [["c", "a"]]}]
    data = movir.write_excel_turbo_bytes(sheets, string_mode="sst")
    parts, order = entries(data)
    assert "xl/sharedStrings.xml" in order
    sst = ET.fromstring(parts["xl/sharedStrings.xml"])
    assert [t.text for t in sst.iter(M + "t")] == ["b", "a", "c"]
    assert sst.get("count") == "5" and sst.get("uniqueCount") == "3"
    wb = load(data)
    assert [c.value for c in wb["Sheet"][1]] == ["b", "a"]
    assert [c.value for c in wb.worksheets[1][1]] == ["c", "a"]


def big_sheets():
    return [{"name": f"S{k}", "rows": [[r * 10 + c + k for c in range(10)] + [f"t{r % 7}"] for r in range(5000)]}
            for k in range(3)]


def test_budget_and_threads_give_identical_bytes(monkeypatch):
    sheets = big_sheets()
    monkeypatch.delenv("MOVIR_WRITE_BUDGET_MB", raising=False)
    unset = movir.write_excel_turbo_bytes(sheets, string_mode="sst")
    monkeypatch.setenv("MOVIR_WRITE_BUDGET_MB", "1")
    assert movir.write_excel_turbo_bytes(sheets, string_mode="sst") == unset
    monkeypatch.delenv("MOVIR_WRITE_BUDGET_MB")
    out = [None, None]

    def run(i):
        out[i] = movir.write_excel_turbo_bytes(sheets, string_mode="sst")

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert out[0] == out[1] == unset
    ws = load(unset, read_only=True)["S2"]
    rows = list(ws.iter_rows(values_only=True))
    assert rows[4999] == tuple(float(49990 + c + 2) for c in range(10)) + ("t1",)


@pytest.mark.parametrize(
    "kwargs, sheets, exc, message",
    [
        ({}, [], ValueError, "sheets must be non-empty"),
        ({}, ({"rows": []},), ValueError, "sheets must be a list of sheet dicts"),
        ({"string_mode": "Inline"}, [{}], ValueError, "string_mode must be 'inline', 'sst', or 'auto'; got Inline"),
        ({"features": "x"}, [{}], ValueError, 'unknown write features string x; expected "core", "all", or "styles"'),
        ({"features": ["nope"]}, [{}], ValueError, "unknown write feature nope"),
        ({"features": 5}, [{}], ValueError, 'features must be "core", "all", or a list of feature names'),
        ({}, [{"rows": [[None] * 16385]}], ValueError, "rows[0] has 16385 cells, exceeding Excel's column limit of 16384"),
        ({}, [{"formulas": {(0, 0): {"text": "=1", "kind": "Array"}}}], ValueError, 'unknown formula kind "Array"'),
        ({}, [{"cell_styles": {(0, 0): 5}}], ValueError, "style must be a dict with font/fill/border/..."),
        ({}, [{"rows": None, "formulas": None}], ValueError, "formulas must be a dict{(row,col): ...} or list of dicts"),
        ({}, [{"rows": ({},)}], ValueError, "rows must be a list of row sequences"),
        ({}, [{"rows": [(1,)]}], ValueError, "each row must be a list of cell values"),
        ({}, [{"visibility": "Hidden"}], ValueError, 'visibility must be visible|hidden|veryHidden; got "Hidden"'),
        ({"active_tab": -1}, [{}], OverflowError, None),
        ({"emit_cached_values": 1}, [{}], TypeError, None),
        ({}, [{"cell_styles": {(4294967295, 0): {}}}], ValueError, "outside the sheet"),
    ],
)
def test_messages(kwargs, sheets, exc, message):
    with pytest.raises(exc) as info:
        movir.write_excel_turbo_bytes(sheets, **kwargs)
    if message:
        assert message in str(info.value)


def test_row_limit():
    rows = [[]] * 1048577
    with pytest.raises(ValueError, match="row count 1048577 exceeds Excel limit of 1048576"):
        movir.write_excel_turbo_bytes([{"rows": rows}])


@pytest.mark.parametrize(
    "features, bits",
    [("styles", 0x20F), (["styles"], 0xF), ([], 0x7), (["all"], 0x3FFF), (("merges", "charts"), 0x417), ("values", 0x7)],
)
def test_feature_sets_are_accepted(features, bits):
    # The bits are internal; what shows is that each accepted form writes a package.
    assert movir.write_excel_turbo_bytes([{"rows": [[1]]}], features=features)[:2] == b"PK"


def test_long_text_warns_and_is_cut():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        data = movir.write_excel_turbo_bytes([{"rows": [["x" * 40000, "\u00e9" * 20000]]}])
    assert len(caught) == 1 and issubclass(caught[0].category, UserWarning) and "40000" in str(caught[0].message)
    ws = load(data)["Sheet"]
    assert len(ws["A1"].value) == 32767
    assert len(ws["B1"].value) == 20000


LONG = "x" * 40000
CUT_MESSAGE = (
    "cell string is 40000 characters; Excel's limit is 32767, so it was truncated. "
    "Shorten the value or split it across cells to silence this."
)


def long_text_sheets(road):
    if road == "cached formula":
        return [{"formulas": {(0, 0): {"text": '=REPT("x",40000)', "cached": LONG}}}]
    if road == "rich text":
        return [{"rows": [[{"rich": ["x" * 30000, {"text": "y" * 9000, "font": {"b": True}}, "z" * 1000]}]]}]
    pa = pytest.importorskip("pyarrow")
    if road == "arrow":
        return [{"columns": pa.table({"a": [LONG, "short"]})}]
    if road == "arrow large":
        return [{"columns": pa.record_batch([pa.array(["\u00e9" * 40000], pa.large_utf8())], names=["a"])}]
    if road == "arrow chunked":
        return [{"columns": pa.table({"a": pa.chunked_array([["a"], [LONG]]), "b": [1, 2]})}]
    return [{"columns": pa.table({"a": [LONG], "d": pa.array([0], pa.duration("s"))})}]  # beside a column read as a list


@pytest.mark.parametrize("road", ["arrow", "arrow large", "arrow chunked", "arrow beside a list", "cached formula",
                                  "rich text"])
def test_every_road_that_cuts_a_text_warns_as_a_list_does(road):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        data = movir.write_excel_turbo_bytes(long_text_sheets(road))
    assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, CUT_MESSAGE)]
    ws = load(data, data_only=True)["Sheet"]
    texts = [c.value for row in ws.iter_rows() for c in row if isinstance(c.value, str)]
    assert max(map(len, texts)) == 32767
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="cell string is 40000 characters"):
            movir.write_excel_turbo_bytes(long_text_sheets(road))


def test_arrow_text_within_the_limit_in_characters_is_kept_whole():
    pa = pytest.importorskip("pyarrow")
    text = "\u00e9" * 20000  # 40,000 bytes
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        data = movir.write_excel_turbo_bytes([{"columns": pa.table({"a": [text]})}])
    assert load(data)["Sheet"]["A1"].value == text


class OnlyRows:
    """Rows held on an object: a sheet is read from attributes the object lacks."""

    rows = [[1, 2]]


@pytest.mark.parametrize(
    "sheet, kind",
    [
        ([["id", "v"], [1, 2]], "list"),
        ("abc", "str"),
        (("a",), "tuple"),
        (b"x", "bytes"),
        (range(2), "range"),
        (42, "int"),
        (1.5, "float"),
        (True, "bool"),
        (None, "NoneType"),
        ({"a", "b"}, "set"),
        ((row for row in [[1]]), "generator"),
        (object(), "object"),
        (OnlyRows(), "OnlyRows"),
    ],
)
@pytest.mark.parametrize("write", [movir.write_excel_turbo_bytes, movir.formulas.recalculate])
def test_a_sheet_that_is_not_a_sheet_is_refused(write, sheet, kind):
    with pytest.raises(TypeError, match=rf"^sheets\[1\] must be a sheet dict, not {kind}:"):
        write([{"rows": [[1]]}, sheet])


def test_sheet_objects_are_read_through_their_attributes():
    Named = collections.namedtuple("Named", "name columns")

    class Plain:
        name = "Plain"
        columns = [[3]]

    class OnlyState:  # one attribute a sheet is read from is enough
        state = "hidden"

    class OnlyFormulas:
        name = "F"
        formulas = {(0, 0): "=1+1"}

    sheets = [Named("Tuple", [[1, 2]]), Plain(), OnlyState(), OnlyFormulas()]
    wb = load(movir.write_excel_turbo_bytes(sheets))
    assert wb.sheetnames == ["Tuple", "Plain", "Sheet", "F"]
    assert [c.value for c in wb["Tuple"]["A"]] == [1, 2]
    assert wb["Plain"]["A1"].value == 3
    assert wb["Sheet"].sheet_state == "hidden" and wb["Sheet"].max_row == 1 and wb["Sheet"]["A1"].value is None
    assert wb["F"]["A1"].value == "=1+1"


class NotATime(dt.datetime):
    """Like pandas' NaT: a datetime subclass whose fields read as NaN."""

    year = month = day = hour = property(lambda self: float("nan"))

    def __str__(self):
        return "NaT"


class Stamp(dt.datetime):
    """A datetime subclass that keeps the standard fields."""


@pytest.mark.parametrize(
    "value, expected",
    [
        (NotATime(2000, 1, 1), "NaT"),
        (Stamp(2024, 1, 2, 12), dt.datetime(2024, 1, 2, 12)),
        (True, True),
        (2**63, 9.223372036854776e18),
        (2**1100, str(2**1100)),
        ("#n/a", "#n/a"),
        ("#CYCLE!", "#CYCLE!"),
        ({"value": {"value": "x"}}, "x"),
        ([1, 2], "[1, 2]"),
        ("", ""),
    ],
)
def test_cell_value_conversion(value, expected):
    ws = load(movir.write_excel_turbo_bytes([{"rows": [[value]]}]))["Sheet"]
    assert ws["A1"].value == expected
    if isinstance(expected, float):
        assert ws["A1"].data_type == "n"


def test_non_finite_numbers_do_not_spoil_the_package():
    data = movir.write_excel_turbo_bytes([{"rows": [[float("nan"), float("inf"), -float("inf"), 1.5]]}])
    ws = load(data)["Sheet"]
    assert ws["A1"].value is None
    assert ws["B1"].value == "#NUM!" and ws["C1"].value == "#NUM!"
    assert ws["D1"].value == 1.5


def test_deep_value_nesting_raises_recursion_error():
    v = "x"
    for _ in range(100000):
        v = {"value": v}
    with pytest.raises(RecursionError):
        movir.write_excel_turbo_bytes([{"rows": [[v]]}])


def test_mutating_the_sheets_list_during_conversion_is_safe():
    sheets = [{"rows": [[None]]}, {"rows": [[1]]}]

    class Evil:
        def __str__(self):
            sheets.clear()
            return "evil"

    sheets[0]["rows"][0][0] = Evil()
    data = movir.write_excel_turbo_bytes(sheets)
    assert load(data).worksheets[0]["A1"].value == "evil"


def test_sheets_appended_during_conversion_are_not_walked():
    sheets = [{"name": "A", "rows": [[None]]}]

    class Grows:
        def __str__(self):
            # Appending on every conversion would never end if the walk
            # followed the list's growing length.
            sheets.append({"name": "B", "rows": [[Grows()]]})
            return "grows"

    sheets[0]["rows"][0][0] = Grows()
    wb = load(movir.write_excel_turbo_bytes(sheets))
    assert wb.sheetnames == ["A"] and wb["A"]["A1"].value == "grows"


def test_grid_key_rules():
    np = pytest.importorskip("numpy")
    grid = np.arange(6, dtype=np.float64).reshape(2, 3)
    grid[0, 1] = np.nan
    data = movir.write_excel_turbo_bytes([{"grid": grid, "cf": []}])
    ws = load(data)["Sheet1"]
    assert ws["A1"].value == 0 and ws["B1"].value is None and ws["C2"].value == 5
    with pytest.raises(ValueError, match="'grid' is incompatible with 'conditional_formatting'"):
        movir.write_excel_turbo_bytes([{"grid": grid, "conditional_formatting": []}])
    with pytest.raises(ValueError, match="mutually exclusive"):
        movir.write_excel_turbo_bytes([{"grid": grid, "columns": None}])
    with pytest.raises(ValueError, match="2-D C-contiguous"):
        movir.write_excel_turbo_bytes([{"grid": grid.T}])
    f32 = movir.write_excel_turbo_bytes([{"grid": np.ones((1, 2), dtype=np.float32)}])
    assert load(f32)["Sheet1"]["B1"].value == 1
    # A contiguous but unaligned float32 array (a buffer read at an odd offset).
    raw = bytearray(1) + np.array([1.5, -2.25, 3.0, 4.5], dtype=np.float32).tobytes()
    odd = np.frombuffer(raw, dtype=np.float32, offset=1).reshape(2, 2)
    assert not odd.flags.aligned
    ws = load(movir.write_excel_turbo_bytes([{"grid": odd}]))["Sheet1"]
    assert [[c.value for c in r] for r in ws.iter_rows()] == [[1.5, -2.25], [3.0, 4.5]]


def test_columns_go_below_the_rows_given_beside_them():
    sheets = [{"columns": [[1, 2], ["a", "b"]], "rows": [[None, None, "z"], [None, None, None, 4]]}]
    parts, _ = entries(movir.write_excel_turbo_bytes(sheets))
    rows = ET.fromstring(parts["xl/worksheets/sheet1.xml"]).find("{*}sheetData")
    assert [r.get("r") for r in rows] == ["1", "2", "3", "4"]
    assert [[c.get("r") for c in r] for r in rows] == [["C1"], ["D2"], ["A3", "B3"], ["A4", "B4"]]


def test_props_creator_and_defined_names():
    data = movir.write_excel_turbo_bytes(
        [{"name": "Q1's", "rows": [[1]]}],
        props={"title": "T", "creator": "me", "company": "Co", "custom": {"a": "1", "b": "2"}},
        creator="kw",
        defined_names=[{"name": "Rate", "attr_text": "0.05"}],
        external_links=["other&.xlsx", {"target": "x.xlsx"}, 5],
    )
    wb = load(data)
    assert wb.properties.creator == "me" and wb.properties.title == "T"
    assert wb.defined_names["Rate"].attr_text == "0.05"
    parts, order = entries(data)
    assert "docProps/custom.xml" in order
    assert b"other&amp;.xlsx" in parts["xl/externalLinks/_rels/externalLink1.xml.rels"]
    assert "xl/externalLinks/externalLink2.xml" in order


def test_unwritable_path_keeps_the_existing_file(tmp_path):
    target = tmp_path / "keep.xlsx"
    target.write_bytes(b"original")
    os.chmod(tmp_path, 0o500)
    try:
        if os.access(tmp_path, os.W_OK):
            pytest.skip("running with privileges that ignore directory permissions")
        for fn in (movir.write_excel_turbo, movir.write_excel_turbo_stream):
            with pytest.raises(movir.ArrowError, match=r"^movir error: write error: "):
                fn(str(target), BASIC)
            assert target.read_bytes() == b"original"
    finally:
        os.chmod(tmp_path, 0o700)


@pytest.mark.parametrize("fn", [movir.write_excel_turbo, movir.write_excel_turbo_stream])
def test_missing_directory_fails_before_writing(tmp_path, fn):
    with pytest.raises(movir.ArrowError, match=r"^movir error: write error: No such file or directory"):
        fn(str(tmp_path / "missing" / "x.xlsx"), BASIC)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("fn", [movir.write_excel_turbo, movir.write_excel_turbo_stream])
def test_read_only_file_is_not_replaced(tmp_path, fn):
    target = tmp_path / "locked.xlsx"
    target.write_bytes(b"original")
    os.chmod(target, 0o444)
    if os.access(target, os.W_OK):
        pytest.skip("running with privileges that ignore file permissions")
    with pytest.raises(movir.ArrowError, match=r"^movir error: write error: Permission denied"):
        fn(str(target), BASIC)
    assert target.read_bytes() == b"original"


@pytest.mark.parametrize("fn", [movir.write_excel_turbo, movir.write_excel_turbo_stream])
def test_symbolic_link_is_written_through(tmp_path, fn):
    # The link stays a link and the file it names gets the new package.
    (tmp_path / "data").mkdir()
    real = tmp_path / "data" / "real.xlsx"
    real.write_bytes(b"old")
    link = tmp_path / "latest.xlsx"
    link.symlink_to(real)
    fn(str(link), BASIC)
    assert link.is_symlink() and os.readlink(link) == str(real)
    assert load(real.read_bytes()).sheetnames == ["S", "T"]
    assert sorted(p.name for p in (tmp_path / "data").iterdir()) == ["real.xlsx"]


# Enough cells that a sheet's compressed text leaves in pieces before its
# local header is known, which a pipe cannot take back.
PIPE_ROWS = [["n", "text"]] + [[i * 0.5, f"t{i % 977}"] for i in range(100_000)]


@pytest.mark.parametrize("fn", [movir.write_excel_turbo, movir.write_excel_turbo_stream])
@pytest.mark.parametrize("through_link", [False, True])
def test_a_fifo_is_written_into_not_replaced(tmp_path, fn, through_link):
    fifo = tmp_path / "pipe.xlsx"
    os.mkfifo(fifo)
    target = fifo
    if through_link:
        target = tmp_path / "link.xlsx"
        target.symlink_to(fifo)
    got = []

    def read_other_end():
        with open(fifo, "rb") as f:
            got.append(f.read())

    reader = threading.Thread(target=read_other_end, daemon=True)
    reader.start()
    sheets = [{"name": "S", "rows": PIPE_ROWS}, {"name": "T", "rows": [["y"]]}]
    fn(str(target), sheets)
    reader.join(60)
    assert not reader.is_alive()
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted({fifo.name, target.name})
    # Each entry goes out whole: the package of a regular file, byte for byte.
    regular = tmp_path / "regular.xlsx"
    movir.write_excel_turbo(str(regular), sheets)
    assert got == [regular.read_bytes()]
    parts, _ = entries(got[0])
    assert len(parts["xl/worksheets/sheet1.xml"]) > 4 << 20


@pytest.mark.parametrize("fn", [movir.write_excel_turbo, movir.write_excel_turbo_stream])
def test_a_device_is_written_into_not_replaced(fn):
    fn("/dev/null", [{"name": "S", "rows": PIPE_ROWS}])
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)


@pytest.mark.parametrize("fn", [movir.write_excel_turbo, movir.write_excel_turbo_stream])
@pytest.mark.parametrize("stem", ["a" * 250, "é" * 125])
def test_file_name_at_the_length_limit_is_written(tmp_path, fn, stem):
    # 255 bytes is the longest name the file system takes; the write must not
    # fail because its temporary file's name is longer still.
    target = tmp_path / (stem + ".xlsx")
    assert len(target.name.encode()) == 255
    fn(str(target), BASIC)
    assert load(target.read_bytes()).sheetnames == ["S", "T"]
    assert [p.name for p in tmp_path.iterdir()] == [target.name]


@pytest.mark.parametrize("fn", [movir.write_excel_turbo, movir.write_excel_turbo_stream])
def test_path_with_nul_is_refused_not_cut(tmp_path, fn):
    # The file system would stop at the NUL and write "a.xlsx" instead.
    with pytest.raises(ValueError, match="embedded null byte"):
        fn(str(tmp_path / "a.xlsx") + "\0.bak", BASIC)
    assert list(tmp_path.iterdir()) == []


FILE_LIMIT_SCRIPT = r"""
import resource, signal, sys, movir
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))
rows = [[f"text {i} {j}" for j in range(20)] for i in range(2000)]
try:
    getattr(movir, sys.argv[2])(sys.argv[1], [{"rows": rows}])
except movir.ArrowError as e:
    print(e)
"""


@pytest.mark.parametrize("fn", ["write_excel_turbo", "write_excel_turbo_stream"])
def test_write_that_fails_midway_keeps_the_target(tmp_path, fn):
    # The file-size limit makes the write fail after part of the package is
    # on disk, whatever the privileges of the test run.
    target = tmp_path / "keep.xlsx"
    target.write_bytes(b"original")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", FILE_LIMIT_SCRIPT, str(target), fn], capture_output=True, text=True,
                         env=env, timeout=120)
    assert out.stdout.startswith("movir error: write error: "), out.stdout + out.stderr
    assert target.read_bytes() == b"original"
    assert [p.name for p in tmp_path.iterdir()] == ["keep.xlsx"]


# ---- colours the writer cannot read: black (or theme 0) as always, with a warning


def _styled(style, colour_of):
    def place(colour, tmp_path):
        cell = load(movir.write_excel_turbo_bytes([{"rows": [[1]], "cell_styles": {(0, 0): style(colour)}}])).active["A1"]
        return colour_of(cell)
    return place


def _conditional(rule, colour_of):
    def place(colour, tmp_path):
        data = movir.write_excel_turbo_bytes([{"rows": [[1]], "cf": [{"sqref": "A1", "rules": [rule(colour)]}]}])
        (block,) = load(data).active.conditional_formatting
        return colour_of(block.rules[0])
    return place


def _rich_run(colour, tmp_path):
    cell = [[{"rich": [{"text": "x", "font": {"color": colour}}]}]]
    (run,) = load(movir.write_excel_turbo_bytes([{"rows": cell}]), rich_text=True).active["A1"].value
    return run.font.color


def _edited(colour, tmp_path):
    src, out = tmp_path / "src.xlsx", tmp_path / "out.xlsx"
    movir.write_excel_turbo(str(src), [{"name": "S", "rows": [[1]]}])
    wb = movir.edit_excel(str(src))
    wb["S"].set_cell_style(1, 1, font={"bold": True}, fill={"fgColor": "FFFF00"}, border={"left": {"color": colour}})
    wb.save(str(out))
    return load(out.read_bytes())["S"]["A1"].border.left.color


# Where a colour is read, the key it is given under, and the colour written.
COLOUR_PLACES = {
    "font": ("color", _styled(lambda c: {"font": {"color": c}}, lambda cell: cell.font.color)),
    "fill": ("start_color", _styled(lambda c: {"fill": {"start_color": c}}, lambda cell: cell.fill.fgColor)),
    "border": ("color", _styled(lambda c: {"border": {"style": "thin", "color": c}}, lambda cell: cell.border.top.color)),
    "gradient stops": ("stops", _styled(lambda c: {"fill": {"stops": ["FFFFFF", c]}}, lambda cell: cell.fill.stop[1].color)),
    "conditional dxf": ("color", _conditional(lambda c: {"type": "expression", "formula": "1", "dxf": {"font": {"color": c}}},
                                              lambda rule: rule.dxf.font.color)),
    "colour scale": ("colors", _conditional(lambda c: {"type": "colorScale", "cfvos": [{"type": "min"}, {"type": "max"}],
                                                       "colors": ["FFFFFF", c]}, lambda rule: rule.colorScale.color[1])),
    "data bar": ("color", _conditional(lambda c: {"type": "dataBar", "cfvos": [{"type": "min"}, {"type": "max"}], "color": c},
                                       lambda rule: rule.dataBar.color)),
    "rich text run": ("color", _rich_run),
    "editor": ("color", _edited),
}

HEX = "6 or 8 hexadecimal digits such as 'FF0000'"
THEME = "'theme:' and a number such as 'theme:4'"


def colour_warnings(place, colour, tmp_path):
    """The colour `place` writes for `colour`, and the UserWarnings it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        written = COLOUR_PLACES[place][1](colour, tmp_path)
    return written, [str(w.message) for w in caught if issubclass(w.category, UserWarning)]


@pytest.mark.parametrize("place", sorted(COLOUR_PLACES))
def test_an_unreadable_colour_is_written_black_with_a_warning(tmp_path, place):
    written, said = colour_warnings(place, "red", tmp_path)
    key = COLOUR_PLACES[place][0]
    assert said == [f"colour 'red' of key '{key}' is not one the writer reads ({HEX}) and was written as black (00000000)"]
    assert (written.type, written.rgb) == ("rgb", "00000000")


@pytest.mark.parametrize(
    "colour, key, shown, written",
    [
        ("GG0000", "color", "'GG0000'", ("rgb", "00000000")),
        ("#12345", "color", "'#12345'", ("rgb", "00000000")),
        ("#F00", "color", "'#F00'", ("rgb", "00000000")),
        ("", "color", "''", ("rgb", "00000000")),
        ({"rgb": "zz"}, "rgb", "'zz'", ("rgb", "00000000")),
        ("theme:", "color", "'theme:'", ("theme", 0)),
        ("theme:x", "color", "'theme:x'", ("theme", 0)),
        ("theme:4294967296", "color", "'theme:4294967296'", ("theme", 0)),
        # Colours it reads: no warning.
        ("#FF0000", None, None, ("rgb", "00FF0000")),
        ("##ff0000", None, None, ("rgb", "00FF0000")),
        ("FFFF0000", None, None, ("rgb", "FFFF0000")),
        ({"rgb": "#00ff00"}, None, None, ("rgb", "0000FF00")),
        ({"rgb": "FF0000", "tint": 0.5}, None, None, ("rgb", "00FF0000")),
        ("theme:4", None, None, ("theme", 4)),
    ],
)
def test_colour_texts_and_their_warnings(tmp_path, colour, key, shown, written):
    got, said = colour_warnings("font", colour, tmp_path)
    assert (got.type, got.value) == written
    if shown is None:
        assert said == []
    else:
        expected, outcome = (HEX, "black (00000000)") if written[0] == "rgb" else (THEME, "theme 0")
        assert said == [f"colour {shown} of key '{key}' is not one the writer reads ({expected}) and was written as {outcome}"]


def test_style_dictionaries_read_back():
    style = {
        "font": {"name": "Arial", "sz": 14, "italic": True, "color": "FF0000", "u": "double"},
        "fill": {"patternType": "solid", "fgColor": {"theme": 4, "tint": -0.25}},
        "border": {"style": "thin", "color": "#FF00FF00"},
        "alignment": {"horizontal": "center", "wrap_text": True, "textRotation": 45},
        "protection": {"locked": False},
        "num_fmt": "0.000%",
    }
    gradient = {"fill": {"type": "linear", "degree": 90, "stops": ["FFFFFF", "000000"]}}
    data = movir.write_excel_turbo_bytes(
        [{"rows": [[1, 2, 3]], "cell_styles": {(0, 0): style, (0, 1): gradient, (0, 2): {"style": "Money"}}}],
        named_styles=[{"name": "Money", "num_fmt": "#,##0.00", "font": {"bold": True}, "builtinId": 4}],
    )
    ws = load(data).active
    a = ws["A1"]
    assert (a.font.name, a.font.sz, a.font.i, a.font.color.rgb, a.font.u) == ("Arial", 14, True, "00FF0000", "double")
    assert (a.fill.fgColor.theme, a.fill.fgColor.tint) == (4, -0.25)
    assert (a.border.left.style, a.border.left.color.rgb, a.border.bottom.style) == ("thin", "FF00FF00", "thin")
    assert (a.alignment.horizontal, a.alignment.wrap_text, a.alignment.textRotation) == ("center", True, 45)
    assert a.protection.locked is False and a.number_format == "0.000%"
    b = ws["B1"]
    assert (b.fill.fill_type, b.fill.degree) == ("linear", 90)
    assert [s.position for s in b.fill.stop] == [0, 1]
    c = ws["C1"]
    assert (c.style, c.number_format, c.font.b) == ("Money", "#,##0.00", True)


def test_dimensions_freeze_and_tab_colour():
    sheets = [{
        "rows": [[1], [2]],
        "row_dims": [{"row": 2, "height": 30}, {"row_idx": 4, "hidden": True}],
        "col_dims": [{"min": 1, "max": 2, "width": 20}],
        "freeze_panes": "B2",
        "tab_color": "1F4E78",
    }]
    ws = load(movir.write_excel_turbo_bytes(sheets)).active
    assert ws.row_dimensions[2].height == 30
    assert ws.row_dimensions[5].hidden is True
    assert ws.column_dimensions["A"].width == 20
    assert ws.freeze_panes == "B2"
    assert ws.sheet_properties.tabColor.rgb == "001F4E78"


def test_index_mutating_the_sheets_list_is_safe():
    sheets = [{"rows": [[None]]}, {"rows": [[1]]}]

    class Shrinks:
        def __index__(self):
            sheets.clear()
            return 7

    sheets[0]["rows"][0][0] = Shrinks()
    ws = load(movir.write_excel_turbo_bytes(sheets)).worksheets[0]
    assert ws["A1"].value == 7


def test_fake_array_interface_is_not_read():
    class Fake:
        __array_interface__ = {"shape": (2, 2), "typestr": "<f8", "data": (1234, False), "strides": None, "version": 3}

    with pytest.raises(ValueError, match="2-D C-contiguous"):
        movir.write_excel_turbo_bytes([{"grid": Fake()}])


def test_pyarrow_columns():
    pa = pytest.importorskip("pyarrow")
    table = pa.table({"x": [1.5, None, 3.0], "s": ["a", "b", None], "d": [dt.datetime(2024, 1, 1), None, None]})
    for obj in (table, table.to_batches()[0]):
        ws = load(movir.write_excel_turbo_bytes([{"columns": obj}])).active
        assert [[c.value for c in r] for r in ws.iter_rows()] == [
            [1.5, "a", dt.datetime(2024, 1, 1)], [None, "b", None], [3.0, None, None]]


@pytest.mark.parametrize(
    "columns, message",
    [
        ([[1, 2], [1]], "all columns must have the same length"),
        ([[1, 2], "ab"], "columns[1] is a str; 'columns' takes columnar DATA"),
        ([b"ab"], "columns[0] is a bytes;"),
        ((1, 2), "columns must be a list of column sequences, or a pyarrow Table/RecordBatch"),
        ([[]] * 16385, "column count 16385 exceeds Excel limit of 16384"),
    ],
)
def test_column_data_messages(columns, message):
    with pytest.raises(ValueError) as info:
        movir.write_excel_turbo_bytes([{"columns": columns}])
    assert message in str(info.value)


def test_column_data_accepts_tuples_ranges_and_styled_cells():
    cols = [(1, 2), range(3, 5), [{"value": 5, "style": {"num_fmt": "0.0"}}, None]]
    ws = load(movir.write_excel_turbo_bytes([{"columns": cols}])).active
    assert [[c.value for c in r] for r in ws.iter_rows()] == [[1, 3, 5], [2, 4, None]]
    assert ws["C1"].number_format == "0.0"


def test_row_dims_in_a_gap_keep_later_styles_on_their_cells():
    sheets = [{
        "rows": [[1], [], [3], [], [5]],
        "row_dims": [{"row": 2, "height": 20}, {"row": 4, "height": 25}],
        "cell_styles": {(4, 0): {"num_fmt": "0.0"}, (2, 0): {"num_fmt": "0.00"}},
    }]
    ws = load(movir.write_excel_turbo_bytes(sheets)).active
    assert [ws.cell(r, 1).value for r in range(1, 6)] == [1, None, 3, None, 5]
    assert ws["A5"].number_format == "0.0" and ws["A3"].number_format == "0.00"
    assert ws.row_dimensions[2].height == 20 and ws.row_dimensions[4].height == 25


def test_formulas_and_styles_in_any_order_fill_the_gaps():
    import random
    import time

    rng = random.Random(5)
    # Values in even rows; formulas and styles land in the odd rows between
    # them, in shuffled order (once quadratic: a minute for 150,000 of them).
    n = 300_000
    rows = [[i] if i % 2 == 0 else [None] for i in range(n)]
    keys = [(r, 1) for r in range(1, n, 2)]
    rng.shuffle(keys)
    formulas = {k: f"=A{k[0]}+1" for k in keys}
    rng.shuffle(keys)
    styles = {k: {"num_fmt": "0.0"} for k in keys}
    styles[(0, 0)] = {"num_fmt": "0.000"}
    start = time.perf_counter()
    data = movir.write_excel_turbo_bytes([{"rows": rows, "formulas": formulas, "cell_styles": styles}])
    assert time.perf_counter() - start < 20
    ws = load(data, read_only=True).active
    got = list(ws.iter_rows(min_row=1, max_row=4, max_col=2))
    assert [[c.value for c in r] for r in got] == [[0, None], [None, "=A1+1"], [2, None], [None, "=A3+1"]]
    assert got[0][0].number_format == "0.000" and got[1][1].number_format == "0.0"
    sheet = entries(data)[0]["xl/worksheets/sheet1.xml"]
    numbers = [int(m) for m in re.findall(rb'<row r="(\d+)"', sheet)]
    assert numbers == list(range(1, n + 1))


def test_row_dims_in_any_order_fill_the_gaps():
    import random
    import time

    n = 300_000
    rows = [[i] if i % 2 == 0 else [None] for i in range(n)]
    dims = [{"row": r, "height": 20} for r in range(2, n + 1, 2)]
    random.Random(7).shuffle(dims)
    # A later item for a row replaces the earlier one: row 4 ends hidden, without height.
    dims += [{"row": 4, "hidden": True}]
    start = time.perf_counter()
    data = movir.write_excel_turbo_bytes([{"rows": rows, "row_dims": dims}])
    assert time.perf_counter() - start < 20
    sheet = entries(data)[0]["xl/worksheets/sheet1.xml"]
    assert [int(m) for m in re.findall(rb'<row r="(\d+)"', sheet)] == list(range(1, n + 1))
    assert b'<row r="2" ht="20.0" customHeight="1"></row>' in sheet
    assert b'<row r="4" hidden="1"></row>' in sheet
    assert sheet.count(b'customHeight="1"') == n // 2 - 1


def test_a_style_on_every_row_stays_linear():
    # One row style per row of a large sheet: the order check must not be
    # repeated per request (200,000 rows took minutes that way).
    import time

    n = 200_000
    rows = [[i] for i in range(n)]
    dims = [{"row": i + 1, "style": {"font": {"bold": True}}} for i in range(n)]
    start = time.perf_counter()
    data = movir.write_excel_turbo_bytes([{"rows": rows, "row_dims": dims}])
    assert time.perf_counter() - start < 30
    sheet = entries(data)[0]["xl/worksheets/sheet1.xml"]
    assert sheet.count(b'customFormat="1"') == n


def test_rich_text_is_cut_in_the_run_that_crosses_the_cell_limit():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        data = movir.write_excel_turbo_bytes(long_text_sheets("rich text"))
    runs = load(data, rich_text=True)["Sheet"]["A1"].value
    assert [(len(r.text), bool(r.font and r.font.b)) if hasattr(r, "text") else (len(r), False) for r in runs] == [
        (30000, False), (2767, True)]


def test_rich_text_and_cached_formula_values():
    runs = ["plain ", {"text": "bold", "font": {"b": True, "color": "FF0000", "sz": 12, "vertAlign": "superscript"}}]
    sheets = [{
        "rows": [[{"rich": runs}]],
        "formulas": [
            {"row": 1, "col": 0, "formula": "=1/0", "cached": "#DIV/0!"},
            {"row": 2, "col": 0, "text": "A1", "cached": True},
            {"row": 3, "col": 0, "text": "=A1", "cached": "hi"},
        ],
    }]
    data = movir.write_excel_turbo_bytes(sheets)
    ws = load(data, rich_text=True).active
    text = ws["A1"].value
    assert [(getattr(r, "text", r), getattr(getattr(r, "font", None), "b", None)) for r in text] == [
        ("plain ", None), ("bold", True)]
    cached = load(data, data_only=True).active
    assert [cached.cell(r, 1).value for r in (2, 3, 4)] == ["#DIV/0!", True, "hi"]


@pytest.mark.parametrize(
    "rich, message",
    [([5], "rich run must be str or dict{text, font?}"), ([{"font": {}}], "rich run missing text"),
     ("x", "rich text runs must be a list"), ([{"text": "a", "font": 3}], "run font must be a dict")],
)
def test_rich_text_messages(rich, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        movir.write_excel_turbo_bytes([{"rows": [[{"runs": rich}]]}])


@pytest.mark.parametrize(
    "style, exc, message",
    [
        ({"font": None}, ValueError, "font of sheet \"Sheet\": font must be a dict"),
        ({"font": {"bold": 1}}, TypeError, None),
        ({"font": {"bold": True, "b": "x"}}, TypeError, None),
        ({"fill": []}, ValueError, "fill of sheet \"Sheet\": fill must be a dict"),
        ({"fill": {"fgColor": None}}, ValueError,
         "fill fgColor of sheet \"Sheet\": color must be hex str or dict{rgb|theme|indexed}"),
        ({"fill": {"type": "radial", "stops": [{"color": "FF0000"}]}}, ValueError,
         'fill type "radial" of sheet "Sheet" is not one of linear, path'),
        # "type" names a gradient's kind alone; a pattern is "patternType" (or "fill_type").
        ({"fill": {"type": "gray125"}}, ValueError, 'fill type "gray125" of sheet "Sheet" is not one of linear, path'),
        ({"fill": {"type": "path"}}, ValueError,
         "fill of sheet \"Sheet\": gradient fill needs 'stops' (list of {position, color} dicts or colors)"),
        ({"fill": {"stops": ["FF0000", {"color": "00FF00"}]}}, ValueError,
         "fill of sheet \"Sheet\": each gradient stop must be a {position, color} dict"),
        ({"fill": {"stops": [{"position": 0.5}]}}, ValueError, "fill stops[0] of sheet \"Sheet\": gradient stop missing 'color'"),
        ({"fill": {"type": "linear", "degree": "x", "stops": []}}, TypeError, None),
        ({"border": {"left": None}}, ValueError, "border left of sheet \"Sheet\": border side must be str or dict"),
        ({"border": 1}, ValueError, "border of sheet \"Sheet\": border must be a dict"),
        ({"alignment": {"textRotation": 90.0}}, TypeError,
         "alignment textRotation of sheet \"Sheet\": expected int, got 'float'"),
        ({"alignment": 1}, ValueError, "alignment of sheet \"Sheet\": alignment must be a dict"),
        ({"protection": 1}, ValueError, "protection of sheet \"Sheet\": protection must be a dict"),
        ({"font": {"color": {"theme": 4, "tint": None}}}, TypeError, None),
        ({"font": {"color": {"theme": -1}}}, OverflowError,
         "font color theme -1 of sheet \"Sheet\" is not between 0 and 4294967295"),
        ({"font": {"color": {}}}, ValueError,
         "font color of sheet \"Sheet\": color must be hex str or dict{rgb|theme|indexed}"),
        ({"num_fmt": "0.00", "numFmt": 5}, TypeError, "numFmt of sheet \"Sheet\": expected str, got 'int'"),
    ],
)
def test_style_reader_refusals(style, exc, message):
    with pytest.raises(exc) as info:
        movir.write_excel_turbo_bytes([{"rows": [[1]], "cell_styles": {(0, 0): style}}])
    # Each refusal names the cell as given, the style's part and the sheet.
    if message:
        assert str(info.value) == "cell_styles (0, 0) " + message


def test_fill_and_border_forms():
    styles = {
        (0, 0): {"fill": {"fill_type": "solid", "start_color": "FFFF00"}},
        (0, 1): {"fill": {}},
        (0, 2): {"fill": {"type": "linear", "stops": ["FF0000", "00FF00", "0000FF"]}},
        (0, 3): {"fill": {"type": "path", "left": "x", "top": 0.5, "stops": "FF0000"}},
        (0, 4): {"border": {"left": "thin", "style": "thick"}},
    }
    ws = load(movir.write_excel_turbo_bytes([{"rows": [[1, 2, 3, 4, 5]], "cell_styles": styles}])).active
    assert (ws["A1"].fill.fill_type, ws["A1"].fill.fgColor.rgb) == ("solid", "00FFFF00")
    assert ws["B1"].fill.fill_type == "solid"
    assert [s.position for s in ws["C1"].fill.stop] == [0, 0.5, 1]
    assert (ws["D1"].fill.type, ws["D1"].fill.left, ws["D1"].fill.top) == ("path", 0, 0.5)
    assert ws["E1"].border.left.style == "thin" and getattr(ws["E1"].border.right, "style", None) is None


def test_literal_escape_sequence_survives_shared_strings():
    # openpyxl unescapes shared strings (not inline ones), as Excel does for both.
    data = movir.write_excel_turbo_bytes([{"rows": [["a_x0041_b"]]}], string_mode="sst")
    assert load(data).active["A1"].value == "a_x0041_b"


def test_formula_text_keeps_a_literal_escape_sequence():
    # Readers take formula text as written; only cell texts decode _xHHHH_.
    formula = '="_x0041_"&A1'
    data = movir.write_excel_turbo_bytes(
        [{"rows": [["_x0041_"]], "formulas": {(0, 1): formula}}],
        defined_names=[{"name": "Lit", "value": '"_x0041_"'}],
    )
    wb = load(data)
    assert wb.active["B1"].value == formula
    assert wb.defined_names["Lit"].attr_text == '"_x0041_"'


@pytest.mark.parametrize("form, place", [
    (lambda text: {(0, 1): text}, "formulas (0, 1)"),
    (lambda text: {(0, 1): {"text": text, "kind": "array", "ref": "B1"}}, "formulas (0, 1)"),
    (lambda text: [{"row": 0, "col": 1, "formula": text}], "formulas[0]"),
])
def test_formulas_past_8192_characters_are_refused(form, place):
    # "é" counts as one character, and the leading "=" is not counted.
    within = '="' + "é" * 8187 + '"&A1'
    data = movir.write_excel_turbo_bytes([{"rows": [["x"]], "formulas": form(within)}])
    value = load(data).active["B1"].value
    assert getattr(value, "text", value) == within  # an array formula reads back as its own object
    with pytest.raises(ValueError, match=re.escape(
            f'{place} of sheet "Sheet": formula of 8193 characters is longer than 8192, the most spreadsheet '
            "applications read")):
        movir.write_excel_turbo_bytes([{"rows": [["x"]], "formulas": form(within + "&")}])


def test_external_link_target_is_kept_exactly():
    target = "http://h/a_x0041_b?x=1&y=\"2\""
    data = movir.write_excel_turbo_bytes([{"rows": [[1]]}], external_links=[target])
    parts, _ = entries(data)
    rels = ET.fromstring(parts["xl/externalLinks/_rels/externalLink1.xml.rels"])
    assert [r.get("Target") for r in rels] == [target]


@pytest.mark.parametrize("mode", ["inline", "sst"])
def test_carriage_returns_survive_the_round_trip(mode):
    data = movir.write_excel_turbo_bytes([{"rows": [["x\ry", "a\r\nb"]]}], string_mode=mode)
    assert [c.value for c in load(data)["Sheet"][1]] == ["x\ry", "a\r\nb"]


@pytest.mark.parametrize(
    "sheets, message",
    [
        ([{"name": "a/b"}], 'sheet name "a/b" contains one of the characters'),
        ([{"name": "x:y"}], 'sheet name "x:y" contains one of the characters'),
        ([{"name": "[x]"}], 'sheet name "[x]" contains one of the characters'),
        ([{"name": "q?"}], 'sheet name "q?" contains one of the characters'),
        ([{"name": "s" * 32}], "is longer than 31 characters"),
        ([{"name": ""}], "sheet name must not be empty"),
        ([{"name": "'x"}], "must not begin or end with an apostrophe"),
        ([{"name": "x'"}], "must not begin or end with an apostrophe"),
        ([{"name": "Data"}, {"name": "DATA"}], 'sheet name "DATA" is used by another sheet'),
        ([{"rows": [[1]]}, {"rows": [[2]]}], 'sheet name "Sheet" is used by another sheet'),
        # Letters of every alphabet, each lower-cased one for one (U+0130 to "i").
        ([{"name": "Ärger"}, {"name": "ärger"}], 'sheet name "ärger" is used by another sheet'),
        ([{"name": "ΣΟΦΙΑ"}, {"name": "σοφια"}], 'sheet name "σοφια" is used by another sheet'),
        ([{"name": "İzmir"}, {"name": "izmir"}], 'sheet name "izmir" is used by another sheet'),
        ([{"name": "S", "freeze_panes": "B"}], 'freeze_panes "B" of sheet "S" is not a cell reference'),
        ([{"name": "S", "freeze_panes": "XFE1"}], 'freeze_panes "XFE1" of sheet "S" is not a cell reference'),
        ([{"name": "S", "freeze_panes": "A0"}], "is not a cell reference"),
    ],
)
@pytest.mark.parametrize("fn", ["write_excel_turbo", "write_excel_turbo_stream"])
def test_inputs_that_would_break_the_package_are_refused(tmp_path, fn, sheets, message):
    target = tmp_path / "out.xlsx"
    with pytest.raises(ValueError, match=re.escape(message)):
        getattr(movir, fn)(str(target), sheets)
    assert not target.exists() and list(tmp_path.iterdir()) == []


def test_sheet_names_that_differ_beyond_one_for_one_lower_casing_are_kept():
    # "ß" has no one-for-one lower or upper partner among "s" and "S": only full case folding makes it "ss".
    data = movir.write_excel_turbo_bytes([{"name": "Straße"}, {"name": "STRASSE"}])
    assert load(data).sheetnames == ["Straße", "STRASSE"]


# Pairs of defined names LibreOffice 7.4 takes for one (it keeps the second
# under a new name, "ας_0"), and pairs it keeps apart, found by converting an
# openpyxl-written workbook of each pair.
@pytest.mark.parametrize("first, second, clash", [
    ("ΑΣ", "ας", True), ("ςx", "σx", True), ("ﬀx", "FFx", True), ("ﬁx", "FIx", True), ("ﬆx", "STx", True),
    ("ŉx", "ʼNx", True), ("ᾳx", "ΑΙx", True), ("ᾳx", "ᾼx", True), ("ıx", "Ix", True),
    ("ſx", "Sx", True), ("µx", "Μx", True), ("ẞx", "ßx", True), ("ǅx", "ǆx", True),
    ("Straße", "STRASSE", False), ("ßx", "ssx", False),
])
def test_defined_names_are_compared_as_applications_compare_them(first, second, clash):
    names = [{"name": first, "value": "S!$A$1"}, {"name": second, "value": "S!$A$2"}]
    if clash:
        with pytest.raises(ValueError, match=re.escape(f'defined_names[1] "{second}" has the name of defined_names[0]')):
            movir.write_excel_turbo_bytes([{"name": "S"}], defined_names=names)
    else:
        data = movir.write_excel_turbo_bytes([{"name": "S"}], defined_names=names)
        assert sorted(load(data).defined_names) == sorted([first, second])


@pytest.mark.parametrize("name, message", [
    ("bad name!", 'defined name "bad name!" is not a valid name'),
    ("1x", 'defined name "1x" is not a valid name'),
    ("A1", 'defined name "A1" reads as a cell reference'),
    ("xfd1048576", "reads as a cell reference"),
    ("R1C1", "reads as a cell reference"),
    ("rc", "reads as a cell reference"),
    ("R", "reads as a cell reference"),
    ("C12", "reads as a cell reference"),
])
def test_defined_names_that_are_not_names_are_refused(name, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        movir.write_excel_turbo_bytes([{"rows": [[1]]}], defined_names=[{"name": name, "value": "Sheet!$A$1"}])


def test_names_at_the_edges_of_the_rules_still_write():
    names = ["x" * 31, "Données été", "My Sheet", "It's", "Q1-2024"]
    data = movir.write_excel_turbo_bytes(
        [{"name": n, "rows": [[i]], "freeze_panes": "b2"} for i, n in enumerate(names)],
        defined_names=[{"name": n, "value": "1"} for n in ("XFE1", "Rate", "R2D2", "_total", "ABCD1")],
    )
    wb = load(data)
    assert wb.sheetnames == names
    assert wb[names[0]].freeze_panes == "B2"
    assert sorted(wb.defined_names) == sorted(["XFE1", "Rate", "R2D2", "_total", "ABCD1"])


@pytest.mark.parametrize("count", [1, 2])
def test_large_sheets_compressed_in_pieces_read_back(tmp_path, count):
    # Sheets whose text is several MiB are compressed in pieces on all cores
    # (a single sheet while it is rendered); every writer must give one valid
    # entry (zipfile checks the combined CRC-32) with the same text, and the
    # values must read back.
    rows = [[r * 0.5, f"t{r % 300}", r, None if r % 3 else "x" * (r % 40)] for r in range(120_000)]
    sheets = [{"name": "big", "rows": rows}, {"name": "also", "rows": rows[:70_000]}][:count]
    mem = tmp_path / "mem.xlsx"
    streamed = tmp_path / "streamed.xlsx"
    movir.write_excel_turbo(str(mem), sheets)
    movir.write_excel_turbo_stream(str(streamed), sheets)
    data = movir.write_excel_turbo_bytes(sheets)
    texts = []
    for source in (mem, streamed, io.BytesIO(data)):
        with zipfile.ZipFile(source) as zf:
            assert zf.testzip() is None
            info = zf.getinfo("xl/worksheets/sheet1.xml")
            assert info.file_size > 4 << 20 and info.compress_type == zipfile.ZIP_DEFLATED
            texts.append([zf.read(f"xl/worksheets/sheet{i}.xml") for i in range(1, count + 1)])
    assert texts[0] == texts[1] == texts[2]
    ws = openpyxl.load_workbook(streamed, read_only=True).worksheets[0]
    assert [list(r) for r in ws.iter_rows(values_only=True)] == rows


@pytest.mark.parametrize("mode", ["inline", "sst"])
def test_one_big_sheet_rendered_on_all_cores_reads_back(tmp_path, mode):
    # More cells than one rendering range holds, so the single sheet is
    # rendered in ranges on the pool: every writer must give the same sheet
    # and shared strings, and the values must read back in order.
    base = dt.datetime(2021, 3, 1, 8, 30)
    rows = [[r, f"k{r % 50}", f" <{r}> & 'q' ", base + dt.timedelta(minutes=r), None, r % 2 == 0]
            for r in range(9000)]
    sheets = [{"name": "big", "rows": rows}]
    mem = tmp_path / "mem.xlsx"
    streamed = tmp_path / "streamed.xlsx"
    movir.write_excel_turbo(str(mem), sheets, string_mode=mode)
    movir.write_excel_turbo_stream(str(streamed), sheets, string_mode=mode)
    data = movir.write_excel_turbo_bytes(sheets, string_mode=mode)
    parts = []
    for source in (mem, streamed, io.BytesIO(data)):
        with zipfile.ZipFile(source) as zf:
            names = [n for n in ("xl/worksheets/sheet1.xml", "xl/sharedStrings.xml") if n in zf.namelist()]
            parts.append({n: zf.read(n) for n in names})
    assert parts[0] == parts[1] == parts[2]
    assert ("xl/sharedStrings.xml" in parts[0]) == (mode == "sst")
    ws = openpyxl.load_workbook(streamed, read_only=True).worksheets[0]
    assert [list(r) for r in ws.iter_rows(values_only=True)] == rows


class _Int(int):
    pass


class _Float(float):
    pass


class _Str(str):
    pass


@pytest.mark.parametrize(
    "value, expected",
    [
        (True, True),
        (False, False),
        (0, 0),
        (-5, -5),
        (2**53, 2**53),
        (2**70, float(2**70)),  # past 64 bits: written as the nearest number
        (_Int(7), 7),
        (1.5, 1.5),
        (_Float(-0.25), -0.25),
        ("plain", "plain"),
        (_Str("sub"), "sub"),
        ("#N/A", "#N/A"),
        ("#tag", "#tag"),
        ("\ud800x", "?x"),  # a lone surrogate has no UTF-8 form
        ("é" * 20000, "é" * 20000),  # more bytes than the cell limit, fewer characters
    ],
)
@pytest.mark.parametrize("fn", ["write_excel_turbo", "write_excel_turbo_stream"])
def test_cell_values_of_every_common_type_read_back(tmp_path, fn, value, expected):
    path = tmp_path / "v.xlsx"
    getattr(movir, fn)(str(path), [{"name": "S", "rows": [[None, value, None]]}])
    ws = openpyxl.load_workbook(path).active
    assert ws["A1"].value is None and ws["C1"].value is None
    got = ws["B1"].value
    assert got == expected and isinstance(got, bool) == isinstance(expected, bool)
    assert isinstance(got, str) == isinstance(expected, str)
    assert (ws["B1"].data_type == "e") == (value == "#N/A")
