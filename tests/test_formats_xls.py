"""read_excel over .xls (BIFF8) workbooks: LibreOffice's conversions of
openpyxl workbooks compared with openpyxl's reading of the sources, streams
built by hand for the records LibreOffice does not write, and damaged files.
The fixtures and the script that made them are in tests/data/xls."""

from __future__ import annotations

import datetime as dt
import pathlib
import random
import struct

import pytest

import biff_builder as bb
import movir
from cfb_builder import build_cfb

openpyxl = pytest.importorskip("openpyxl")
pa = pytest.importorskip("pyarrow")

DATA = pathlib.Path(__file__).parent / "data" / "xls"


def xls_bytes(sheets, globals_records=b"", **kw) -> bytes:
    return build_cfb([("Workbook", bb.workbook_stream(sheets, globals_records, **kw))])


def open_bytes(tmp_path, data: bytes, name="book.xls"):
    path = tmp_path / name
    path.write_bytes(data)
    return movir.read_excel(str(path))


def sheet_rows(reader, index=0, **kw):
    return reader.load_sheet(index, header_row=None, **kw).to_arrow().to_pylist()


# ---------------------------------------------------------------- LibreOffice's files


def expected_rows(ws):
    rows = [list(r) for r in ws.iter_rows(values_only=True)]
    header = rows[0]
    return [dict(zip(header, r)) for r in rows[1:]]


@pytest.fixture(scope="module")
def sources():
    return {name: openpyxl.load_workbook(DATA / f"{name}.xlsx") for name in ("book", "book1904")}


@pytest.mark.parametrize("name", ["book", "book1904"])
def test_matches_openpyxl(name, sources):
    source = sources[name]
    # The source holds no cached values: formula results come from the
    # workbook LibreOffice saved.
    computed = openpyxl.load_workbook(DATA / f"{name}.lo.xlsx", data_only=True)
    reader = movir.read_excel(str(DATA / f"{name}.xls"))
    assert reader.sheet_names == source.sheetnames
    for i, ws in enumerate(source.worksheets):
        sheet = reader.load_sheet(i)
        assert sheet.visible == ws.sheet_state
        got = sheet.to_arrow().to_pylist()
        if ws.title != "Formulas":
            assert got == expected_rows(ws), ws.title
            continue
        want = expected_rows(computed[ws.title])
        for g, w in zip(got, want, strict=True):
            # Errors are null in an Arrow column; booleans LibreOffice stores as 1 and 0.
            assert {k: v for k, v in g.items() if k != "err"} == {k: v for k, v in w.items() if k != "err"}
        _, errors = reader.load_sheet(i, use_columns=["err"], dtypes={"err": "float"}).to_arrow_with_errors()
        details = [e.detail.split("got ")[1] for e in errors.errors]
        assert details == ["'Error(Div0)'", "'Error(NA)'", "'Error(Value)'"]
        assert [w["err"] for w in want] == ["#DIV/0!", "#N/A", "#VALUE!"]


def test_column_types_and_1904_dates():
    reader = movir.read_excel(str(DATA / "book1904.xls"))
    schema = reader.load_sheet("Numbers").to_arrow().schema
    assert [str(t) for t in schema.types] == ["int64", "int64", "int64", "double", "double"]
    dates = reader.load_sheet("Dates").to_arrow()
    assert [str(t) for t in dates.schema.types] == ["timestamp[ms]", "timestamp[ms]", "duration[ms]"]
    # Hand-checked: the source wrote these dates; the file counts days from 1904.
    assert dates.column("date").to_pylist()[0] == dt.datetime(2024, 1, 5)
    assert dates.column("span").to_pylist()[0] == dt.timedelta(days=1, hours=12)


def test_shared_strings_across_continue_records(sources):
    reader = movir.read_excel(str(DATA / "book.xls"))
    table = reader.load_sheet("Many").to_arrow()
    assert table.num_rows == 20000
    texts = table.column("s").to_pylist()
    assert texts[0] == "string number 00000 \u00e4" and texts[-1] == "string number 19999 \u00e4"
    assert len(set(texts)) == 20000
    long_text = sources["book"]["Texts"]["A6"].value
    assert len(long_text.encode()) > 8224
    assert reader.load_sheet("Texts").to_arrow().column("text").to_pylist()[-1] == long_text


def normalised(formula: str) -> str:
    return formula.replace("'", "")


def test_defined_names_match_source(sources):
    source = sources["book"]
    want = [(n, d.attr_text) for n, d in source.defined_names.items()]
    for ws in source.worksheets:
        want += [(n, d.attr_text) for n, d in ws.defined_names.items()]
        if ws.print_area:
            want.append(("_xlnm.Print_Area", ws.print_area))
    got = [(d.name, d.formula) for d in movir.read_excel(str(DATA / "book.xls")).defined_names()]
    assert sorted((n, normalised(f)) for n, f in got) == sorted((n, normalised(f)) for n, f in want)


def test_detection_and_tables(tmp_path):
    data = (DATA / "book1904.xls").read_bytes()
    bare = tmp_path / "data.bin"
    bare.write_bytes(data)
    assert movir.read_excel(str(bare)).sheet_names[0] == "Numbers"
    assert movir.read_excel(data).sheet_names[0] == "Numbers"
    wrong = tmp_path / "book.xlsx"
    wrong.write_bytes(data)
    with pytest.raises(movir.TabuloError) as info:
        movir.read_excel(str(wrong))
    assert str(info.value).startswith("tabulo error: invalid xlsx package: ")
    reader = movir.read_excel(str(DATA / "book1904.xls"))
    with pytest.raises(movir.ArrowError, match="Currently only XLSX files are supported for tables"):
        reader.table_names()


# ---------------------------------------------------------------- hand-built records

ERRORS = [(0x00, "Null"), (0x07, "Div0"), (0x0F, "Value"), (0x17, "Ref"), (0x1D, "Name"), (0x24, "Num"),
          (0x2A, "NA"), (0x2B, "GettingData")]


def rk_int(n: int, x100: bool = False) -> int:
    return ((n << 2) & 0xFFFFFFFF) | 2 | (1 if x100 else 0)


def rk_float(v: float, x100: bool = False) -> int:
    high = struct.unpack("<Q", struct.pack("<d", v))[0] >> 32
    return (high & 0xFFFFFFFC) | (1 if x100 else 0)


def test_number_records(tmp_path):
    cells = (
        bb.dimensions(0, 1, 0, 1)  # wrong on purpose: the cells decide the area
        + bb.rk(0, 0, rk_int(-5)) + bb.rk(1, 0, rk_int(250, x100=True)) + bb.rk(2, 0, rk_int(300, x100=True))
        + bb.rk(0, 1, rk_float(0.5)) + bb.rk(1, 1, rk_float(1234.0, x100=True)) + bb.number(2, 1, 7.0)
        + bb.number(1, 2, 1.25) + bb.number(2, 2, 1e300)
        + bb.mulrk(3, 0, [rk_int(1), rk_float(2.0), rk_int(-3)])
    )
    reader = open_bytes(tmp_path, xls_bytes([("S", cells, 0, 0)]))
    table = reader.load_sheet(0, header_row=None).to_arrow()
    # Integers (RK or integral NUMBER) are Int: a column of them is int64.
    assert [str(t) for t in table.schema.types] == ["double", "double", "double"]
    assert table.column(0).to_pylist() == [-5, 2.5, 3, 1]
    assert table.column(1).to_pylist() == [0.5, 12.34, 7, 2]
    assert table.column(2).to_pylist() == [None, 1.25, 1e300, -3]
    ints = open_bytes(tmp_path, xls_bytes([("S", bb.rk(0, 0, rk_int(2)) + bb.number(1, 0, 9.0)
                                            + bb.mulrk(2, 0, [rk_int(-1)]), 0, 0)]), "ints.xls")
    column = ints.load_sheet(0, header_row=None).to_arrow().column(0)
    assert (str(column.type), column.to_pylist()) == ("int64", [2, 9, -1])


def test_text_bool_error_and_formula_records(tmp_path):
    cells = (
        bb.label(0, 0, "l\u00e4bel") + bb.label(1, 0, "wide \u20ac", wide=True)
        + bb.boolerr(0, 1, 1, False) + bb.boolerr(1, 1, 0, False)
        + bb.formula(0, 2, bb.formula_tagged(0)) + bb.string_record("from string \u00e9", wide=True)
        + bb.formula(1, 2, bb.formula_tagged(3))
        + bb.formula(0, 3, bb.formula_tagged(1, 1)) + bb.formula(1, 3, bb.formula_tagged(1, 0))
        + bb.formula(0, 4, bb.formula_tagged(2, 0x07)) + bb.formula(1, 4, bb.formula_number(4.5))
        + b"".join(bb.boolerr(3 + i, 5, code, True) for i, (code, _) in enumerate(ERRORS))
        + bb.blank(20, 0) + bb.mulblank(21, 0, 9)  # formatting only: no cells
        + bb.rec(0x00D6, struct.pack("<HHH", 2, 0, 0) + bb.xl_string("rich") + b"\x01\x00" + b"\0" * 4)
    )
    reader = open_bytes(tmp_path, xls_bytes([("S", cells, 0, 0)]))
    rows = sheet_rows(reader, use_columns=[0, 1, 2, 3, 4], n_rows=3)
    values = [list(r.values()) for r in rows]
    assert values == [["l\u00e4bel", True, "from string \u00e9", True, None],
                      ["wide \u20ac", False, "", False, 4.5],
                      ["rich", None, None, None, None]]
    sheet = reader.load_sheet(0, header_row=None, dtypes="float")
    assert sheet.height == 3 + len(ERRORS)
    _, errors = sheet.to_arrow_with_errors()
    got = {e.position: e.detail.split("got ")[1] for e in errors.errors}
    assert got[(0, 4)] == "'Error(Div0)'"
    for i, (_, kind) in enumerate(ERRORS):
        assert got[(3 + i, 5)] == f"'Error({kind})'"


def test_shared_strings_split_rich_and_phonetic(tmp_path):
    first = "eight-bit start "
    rest = "\u4e2d\u6587 and more"
    # A string whose characters begin 8-bit in the SST record and go on as
    # 16-bit characters in a CONTINUE record that restates the width.
    head = struct.pack("<HB", len(first + rest), 0) + first.encode("latin-1")
    cont = b"\x01" + rest.encode("utf-16-le")
    after = bb.sst_string("rich", runs=2) + bb.sst_string("phonetic", phonetic=b"\x01\x00\x09\x00" + b"\0" * 9)
    # ... and a string that goes back from 16-bit to 8-bit characters.
    back_first, back_rest = "\u03b1\u03b2", "gamma"
    back_head = struct.pack("<HB", len(back_first + back_rest), 1) + back_first.encode("utf-16-le")
    records = (
        bb.rec(0x00FC, struct.pack("<II", 4, 4) + head) + bb.rec(bb.CONTINUE, cont + after + back_head)
        + bb.rec(bb.CONTINUE, b"\x00" + back_rest.encode("latin-1"))
    )
    cells = b"".join(bb.labelsst(i, 0, i) for i in range(4)) + bb.labelsst(4, 0, 99)
    reader = open_bytes(tmp_path, xls_bytes([("S", cells, 0, 0)], records))
    # The last cell's index is past the table: no text, no cell.
    assert [r["__UNNAMED__0"] for r in sheet_rows(reader)] == [first + rest, "rich", "phonetic", back_first + back_rest]


def test_dates_by_format(tmp_path):
    globals_records = (bb.format_record(164, "[h]:mm") + b"".join(bb.xf(f) for f in (0, 14, 164, 22)))
    cells = bb.number(0, 0, 45000.5, xf=1) + bb.number(0, 1, 1.5, xf=2) + bb.rk(0, 2, rk_int(45000), xf=3)
    reader = open_bytes(tmp_path, xls_bytes([("S", cells, 0, 0)], globals_records))
    assert list(sheet_rows(reader)[0].values()) == [
        dt.datetime(2023, 3, 15, 12, 0), dt.timedelta(days=1, hours=12), dt.datetime(2023, 3, 15)]
    reader = open_bytes(tmp_path, xls_bytes([("S", cells, 0, 0)], globals_records, date1904=True), "b.xls")
    assert list(sheet_rows(reader)[0].values())[0] == dt.datetime(2027, 3, 16, 12, 0)


def test_sheet_kinds_and_visibility(tmp_path):
    dialog = bb.rec(0x0081, b"\x11\x04") + bb.number(0, 0, 3.0)
    sheets = [("Data", bb.number(0, 0, 1.0), 0, 0), ("Chart", b"", 0, 2), ("Deep", bb.number(0, 0, 2.0), 2, 0),
              ("Hid", b"", 1, 0), ("Macro", bb.number(0, 0, 4.0), 0, 1), ("Dialog", dialog, 0, 0)]
    reader = open_bytes(tmp_path, xls_bytes(sheets))
    assert reader.sheet_names == ["Data", "Chart", "Deep", "Hid", "Macro", "Dialog"]
    assert [reader.load_sheet(i).visible for i in range(4)] == ["visible", "visible", "veryhidden", "hidden"]
    # Sheets that are no worksheets are listed and hold no cells.
    for other in ("Chart", "Macro", "Dialog"):
        assert reader.load_sheet(other, header_row=None).to_arrow().num_rows == 0
    assert sheet_rows(reader, 2) == [{"__UNNAMED__0": 2}]


def test_embedded_chart_substream_is_skipped(tmp_path):
    chart = bb.bof(bb.CHART) + bb.number(0, 0, 99.0) + bb.rec(bb.EOF, b"")
    cells = bb.number(0, 0, 1.0) + chart + bb.number(1, 0, 2.0)
    reader = open_bytes(tmp_path, xls_bytes([("S", cells, 0, 0)]))
    assert [r["__UNNAMED__0"] for r in sheet_rows(reader)] == [1, 2]


def area3d(ixti, r1, r2, c1, c2, rel=False):
    flags = 0 if not rel else 0xC000
    return struct.pack("<BHHHHH", 0x3B, ixti, r1, r2, c1 | flags, c2 | flags)


def ref3d(ixti, r, c, rel=False):
    return struct.pack("<BHHH", 0x3A, ixti, r, c | (0xC000 if rel else 0))


@pytest.mark.parametrize(
    "tokens, text",
    [
        (area3d(0, 0, 4, 0, 2), "Data!$A$1:$C$5"),
        (ref3d(1, 2, 3, rel=True), "'My Sheet'!D3"),
        (ref3d(0, 0xFFFF, 0x3FFF, rel=True), "Data!IV65536"),  # one up and left of A1, wrapped
        (b"\x29\x14\x00" + area3d(0, 0, 0, 0, 0) + ref3d(0, 4, 4) + b"\x10", "Data!$A$1:$A$1,Data!$E$5"),
        (area3d(0, 1, 2, 0, 255), "Data!$2:$3"),
        (area3d(0, 0, 65535, 1, 1), "Data!$B:$B"),
        (ref3d(2, 0, 0), "'Data:My Sheet'!$A$1"),
        (area3d(3, 0, 1, 0, 0), "#REF!$A$1:$A$2"),
        (b"\x3c\x00\x00" + b"\0" * 4, "Data!#REF!"),
        (b"\x2b" + b"\0" * 8, "#REF!"),
        (struct.pack("<BHH", 0x24, 1, 2 | 0xC000), "C2"),
        (struct.pack("<BHHHH", 0x25, 0, 3, 1 | 0x4000, 2), "B$1:$C$4"),
        (b"\x1f" + struct.pack("<d", 2.5), "2.5"),
        (b"\x1e\x2a\x00", "42"),
        (b"\x17\x04\x00a\"b!", '"a""b!"'),
        (b"\x1d\x01", "TRUE"),
        (b"\x1c\x2a", "#N/A"),
        (b"\x15" , ""),  # a bare parenthesis token: no expression
        (b"\x1e\x01\x00\x1e\x02\x00\x03", ""),  # an addition: not decompiled
        (b"\x41\x00\x00", ""),  # a function call
        (b"\x3a\x09\x00", ""),  # cut short
    ],
)
def test_name_formulas(tmp_path, tokens, text):
    globals_records = (
        bb.supbook_self(2) + bb.externsheet([(0, 0, 0), (0, 1, 1), (0, 0, 1), (0, -1, -1)])
        + bb.name("n", tokens)
    )
    reader = open_bytes(tmp_path, xls_bytes([("Data", b"", 0, 0), ("My Sheet", b"", 0, 0)], globals_records))
    assert [(d.name, d.formula) for d in reader.defined_names()] == [("n", text)]


def test_builtin_names(tmp_path):
    globals_records = (
        bb.supbook_self(1) + bb.externsheet([(0, 0, 0)])
        + bb.name("", b"\x29\x17\x00" + area3d(0, 0, 9, 0, 1) + area3d(0, 0, 9, 3, 3) + b"\x10", scope=1, builtin=6)
        + bb.name("", area3d(0, 0, 0, 0, 255), scope=1, builtin=7)
        + bb.name("_xlnm.Print_Area", area3d(0, 0, 0, 0, 0), scope=1)  # a repeat of the first
    )
    reader = open_bytes(tmp_path, xls_bytes([("Data", b"", 0, 0)], globals_records))
    assert [(d.name, d.formula) for d in reader.defined_names()] == [
        ("_xlnm.Print_Area", "Data!$A$1:$B$10,Data!$D$1:$D$10"), ("_xlnm.Print_Titles", "Data!$1:$1")]


# ---------------------------------------------------------------- refusals and damage


def set_u32(data: bytes, at: int, value: int) -> bytes:
    return data[:at] + struct.pack("<I", value) + data[at + 4:]


def small_book() -> bytes:
    return xls_bytes([("S", bb.number(0, 0, 1.0) + bb.label(0, 1, "x"), 0, 0)])


def big_book() -> bytes:
    """A workbook stream of regular sectors (at least 4096 bytes)."""
    cells = b"".join(bb.number(i, 0, float(i)) for i in range(300))
    return xls_bytes([("S", cells, 0, 0)])


def fat_start(data: bytes) -> int:
    return 512 * (1 + struct.unpack_from("<I", data, 76)[0])


def damaged(kind: str) -> bytes:
    if kind == "biff5-book":
        return build_cfb([("Book", bb.workbook_stream([("S", b"", 0, 0)], version=0x0500))])
    if kind == "biff5-bof":
        return build_cfb([("Workbook", bb.workbook_stream([("S", b"", 0, 0)], version=0x0500))])
    if kind == "bare-biff4":
        return bb.rec(0x0409, b"\x00\x00\x10\x00\x00\x00")
    if kind == "filepass":
        return xls_bytes([("S", b"", 0, 0)], bb.rec(0x002F, b"\x01\x00" + b"\0" * 52))
    data = big_book()
    fat = fat_start(data)
    # The stream's first sector (after the FAT and directory) points to itself or past the file.
    stream_entry = 512 * 2 + 128 * 1  # directory sector 1 of this layout, entry 1
    first = struct.unpack_from("<I", data, stream_entry + 116)[0]
    if kind == "fat-cycle":
        return set_u32(data, fat + 4 * first, first)
    if kind == "chain-past-file":
        return set_u32(data, fat + 4 * first, 0x00FFFFF0)
    if kind == "substream-past-end":
        stream = bb.workbook_stream([("S", b"", 0, 0)])
        at = stream.index(b"\x85\x00") + 4
        return build_cfb([("Workbook", stream[:at] + struct.pack("<I", 1 << 20) + stream[at + 4:])])
    if kind == "record-past-end":
        stream = bb.workbook_stream([("S", bb.number(0, 0, 1.0), 0, 0)])
        # The sheet's last record, in place of its EOF, declares more than is left.
        return build_cfb([("Workbook", stream[:-4] + b"\x03\x02\x40\x00" + b"\0" * 10)])
    if kind == "column-past-limit":
        return xls_bytes([("S", bb.number(0, 256, 1.0), 0, 0)])
    raise AssertionError(kind)


@pytest.mark.parametrize(
    "kind, text",
    [
        ("biff5-book", "unsupported .xls version: only BIFF8 (Excel 97 and later) is read"),
        ("biff5-bof", "unsupported .xls version: only BIFF8 (Excel 97 and later) is read"),
        ("bare-biff4", "unsupported .xls version: only BIFF8 (Excel 97 and later) is read"),
        ("filepass", "encrypted .xls workbooks are not supported"),
        ("fat-cycle", "invalid xls file: a sector chain runs in a cycle"),
        ("chain-past-file", "invalid xls file: a sector chain leaves the file"),
    ],
)
def test_refused_on_open(tmp_path, kind, text):
    path = tmp_path / "bad.xls"
    path.write_bytes(damaged(kind))
    with pytest.raises(movir.TabuloError) as info:
        movir.read_excel(str(path))
    assert str(info.value).startswith(f"tabulo error: {text}\nContext:\n")


@pytest.mark.parametrize(
    "kind, text",
    [
        ("substream-past-end", "invalid xls file: the sheet's substream begins past the end of the workbook stream"),
        ("record-past-end", "invalid xls file: the record at offset "),
        ("column-past-limit", "column number 257 exceeds the sheet limit of 256"),
    ],
)
def test_refused_on_load(tmp_path, kind, text):
    reader = open_bytes(tmp_path, damaged(kind))
    with pytest.raises(movir.TabuloError) as info:
        reader.load_sheet(0)
    assert str(info.value).startswith(f'tabulo error: in worksheet "S": {text}')
    assert "Error while loading sheet S" in str(info.value)


def read_everything(data: bytes) -> bool:
    """Whether the damaged workbook read whole; a TabuloError is the other
    acceptable end."""
    try:
        reader = movir.read_excel(data)
        reader.defined_names()
        for i in range(len(reader.sheet_names)):
            reader.load_sheet(i, header_row=None, dtypes="string").to_arrow()
        return True
    except movir.TabuloError:
        return False


def test_mutation_sweep():
    rng = random.Random(7)
    outcomes = []
    sources = [(DATA / "book1904.xls").read_bytes(), small_book(), big_book()]
    for source in sources:
        record_lengths = [i + 2 for i in range(0, len(source) - 4) if source[i:i + 2] in (b"\x03\x02", b"\xfd\x00",
                                                                                           b"\xfc\x00", b"\x85\x00")]
        for _ in range(300):
            data = bytearray(source)
            pick = rng.randrange(4)
            if pick == 0:
                data = data[: rng.randrange(len(data))]
            elif pick == 1:
                for _ in range(rng.randrange(1, 8)):
                    data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
            elif pick == 2 and record_lengths:
                at = rng.choice(record_lengths)
                data[at:at + 2] = struct.pack("<H", rng.choice([0, 1, 3, 8224, 8225, 0xFFFF, rng.randrange(1 << 16)]))
            else:
                at = 76 + 4 * rng.randrange(4) if rng.randrange(2) else 512 + 4 * rng.randrange(64)
                data[at:at + 4] = struct.pack("<I", rng.choice([0, 1, 2, 0xFFFFFFFE, 0xFFFFFFFA, rng.randrange(1 << 32)]))
            outcomes.append(read_everything(bytes(data)))
    # Both ends are reached: the sweep is not refused wholesale at the door.
    assert 0.1 < sum(outcomes) / len(outcomes) < 0.9
