"""The .ods and .xlsb readers of read_excel, and the .xlsx reader's elements
written with attributes: listings, typed cells and their Arrow columns,
bounds and damage. Expected values come from openpyxl's
reading of the source workbooks and of LibreOffice's conversions
(tests/tools/make_reader_fixtures.py), or are hand-checked facts of the
hand-built files."""

from __future__ import annotations

import datetime as dt
import io
import json
import pathlib
import random
import zipfile

import pytest

import movir
import xlsb_builder as xb

openpyxl = pytest.importorskip("openpyxl")

DATA = pathlib.Path(__file__).parent / "data" / "readers"


def norm(v):
    """One comparable form for a value of openpyxl or of an Arrow column."""
    if v is None:
        return None
    if isinstance(v, bool):
        return float(v)
    if isinstance(v, (int, float)):
        return float(v)
    if isinstance(v, dt.datetime):
        return v.date() if v.time() == dt.time() else v
    if isinstance(v, dt.timedelta):
        return v.total_seconds()
    if isinstance(v, dt.time):
        return v.hour * 3600 + v.minute * 60 + v.second
    return v


# ---------------------------------------------------------------- .ods


@pytest.mark.parametrize("stem", ["source", "source1904"])
def test_ods_matches_source_workbook(stem):
    src = openpyxl.load_workbook(DATA / f"{stem}.xlsx")
    lo = openpyxl.load_workbook(DATA / f"{stem}.lo.xlsx", data_only=True)
    reader = movir.read_excel(str(DATA / f"{stem}.ods"))
    assert reader.sheet_names == src.sheetnames
    assert [reader.load_sheet(i).visible for i in range(2)] == [ws.sheet_state for ws in src.worksheets]
    assert {(n.name, n.formula.replace("'", "")) for n in reader.defined_names()} == {
        (name, d.attr_text.replace("'", "")) for name, d in src.defined_names.items()
    }
    for i, ws in enumerate(src.worksheets):
        batch = reader.load_sheet(i).to_arrow()
        rows = list(ws.iter_rows())
        lo_rows = list(lo.worksheets[i].iter_rows())
        assert batch.schema.names == [c.value for c in rows[0]]
        got = batch.to_pydict()
        for c, name in enumerate(batch.schema.names):
            expected = []
            for r in range(1, len(rows)):
                v = rows[r][c].value
                if isinstance(v, str) and v.startswith("="):
                    v = lo_rows[r][c].value  # LibreOffice's cached result
                expected.append(norm(v))
            assert [norm(v) for v in got[name]] == expected, name
    types = {f.name: str(f.type) for f in reader.load_sheet(0).to_arrow().schema}
    assert types["int"] == "int64" and types["float"] == "double"
    assert types["date"] in ("date32[day]", "timestamp[ms]")
    assert types["datetime"] == "timestamp[ms]" and types["duration"] == "duration[ms]"


def ods(body: str, names: str = "", styles: str = "") -> bytes:
    content = (
        '<?xml version="1.0" encoding="UTF-8"?><office:document-content '
        'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
        'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
        'xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">'
        f"<office:automatic-styles>{styles}</office:automatic-styles>"
        f"<office:body><office:spreadsheet>{body}{names}</office:spreadsheet></office:body>"
        "</office:document-content>"
    )
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content)
    return buf.getvalue()


def cell(value_type="float", value="1", text=None, extra=""):
    attr = {"float": "office:value", "date": "office:date-value", "time": "office:time-value",
            "boolean": "office:boolean-value"}.get(value_type)
    a = f' office:value-type="{value_type}"' + (f' {attr}="{value}"' if attr else "") + extra
    inner = f"<text:p>{text}</text:p>" if text is not None else ""
    return f"<table:table-cell{a}>{inner}</table:table-cell>"


def cols(n: int) -> str:
    return f' table:number-columns-repeated="{n}"'


def rows_of(data: bytes, **kw):
    batch = movir.read_excel(data).load_sheet(0, header_row=None, **kw).to_arrow()
    return [list(r.values()) for r in batch.to_pylist()]


def test_ods_repeats_and_covered_cells():
    body = (
        '<table:table table:name="S">'
        "<table:table-header-rows><table:table-row>"
        f'{cell(extra=cols(3))}<table:covered-table-cell/>'
        f'{cell(value="9")}</table:table-row></table:table-header-rows>'
        '<table:table-row-group><table:table-row table:number-rows-repeated="2">'
        f'<table:table-cell/>{cell(value="2", extra=cols(2))}'
        "</table:table-row></table:table-row-group>"
        # The usual trailing run of empty rows stores nothing.
        '<table:table-row table:number-rows-repeated="1048553">'
        '<table:table-cell table:number-columns-repeated="16384"/></table:table-row>'
        "</table:table>"
    )
    assert rows_of(ods(body)) == [[1, 1, 1, None, 9], [None, 2, 2, None, None], [None, 2, 2, None, None]]


def test_ods_cell_kinds_and_text():
    row = "".join([
        cell("string", text='a<text:s text:c="3"/>b<text:tab/>c<text:line-break/>d'),
        '<table:table-cell office:value-type="string"><text:p>one</text:p><text:p>'
        '<text:span text:style-name="T1">two</text:span> &amp; more</text:p></table:table-cell>',
        cell("boolean", "true"),
        cell("date", "2024-01-05T18:30:00"),
        cell("time", "PT12H30M15S"),
        '<table:table-cell office:value-type="string" office:string-value="" calcext:value-type="error">'
        "<text:p>#DIV/0!</text:p></table:table-cell>",
        cell("float", "0.5", extra=' office:value-type="percentage"'),
        '<table:table-cell office:value-type="string"><office:annotation><text:p>note</text:p></office:annotation>'
        "<text:p>shown</text:p></table:table-cell>",
    ])
    data = ods(f'<table:table table:name="S"><table:table-row>{row}</table:table-row></table:table>')
    got = rows_of(data)
    assert got == [["a   b\tc\nd", "one\ntwo & more", True, dt.datetime(2024, 1, 5, 18, 30),
                    dt.timedelta(hours=12, minutes=30, seconds=15), None, 0.5, "shown"]]
    # The error cell is an error, not a text: a string column shows it as null
    # and the cell-error listing names it.
    _, errors = movir.read_excel(data).load_sheet(0, header_row=None, dtypes={5: "int"}).to_arrow_with_errors()
    assert [(e.position, e.detail) for e in errors.errors] == [((0, 5), "Expected int but got 'Error(Div0)'")]


def test_ods_value_cells_past_the_last_column_are_dropped():
    row = (
        '<table:table-cell table:number-columns-repeated="16382"/>'
        f'{cell(value="7", extra=cols(5))}'
    )
    reader = movir.read_excel(ods(f'<table:table table:name="S"><table:table-row>{row}</table:table-row></table:table>'))
    batch = reader.load_sheet(0, header_row=None).to_arrow()
    assert batch.num_columns == 2 and [list(r.values()) for r in batch.to_pylist()] == [[7, 7]]


def test_ods_repeat_bound():
    # 16,384 value cells on each of 16,385 rows pass 2^28 cells.
    row = f'<table:table-row table:number-rows-repeated="16385">{cell(extra=cols(16384))}</table:table-row>'
    reader = movir.read_excel(ods(f'<table:table table:name="S">{row}</table:table>'))
    with pytest.raises(movir.TabuloError, match="sheet has too many cells"):
        reader.load_sheet(0)


def test_ods_sheets_names_and_hidden_style():
    styles = ('<style:style style:name="ta2" style:family="table"><style:table-properties table:display="false"/>'
              "</style:style>")
    names = ('<table:named-expressions><table:named-range table:name="r" '
             'table:cell-range-address="$&apos;My Sheet&apos;.$A$1:.$B$2"/><table:named-range table:name="u" '
             'table:cell-range-address="$A.$A$1 $A.$C$3:$A.$D$4"/>'
             '<table:named-expression table:name="e" table:expression="of:=1+2"/></table:named-expressions>')
    data = ods('<table:table table:name="A"/><table:table table:name="My Sheet" table:style-name="ta2">'
               "</table:table>", names, styles)
    reader = movir.read_excel(data)
    assert reader.sheet_names == ["A", "My Sheet"]
    assert reader.load_sheet(1).visible == "hidden"
    assert [(n.name, n.formula) for n in reader.defined_names()] == [
        ("r", "'My Sheet'!$A$1:$B$2"), ("u", "A!$A$1,A!$C$3:$D$4"), ("e", "of:=1+2")]
    with pytest.raises(movir.ArrowError, match="Currently only XLSX files are supported for tables"):
        reader.table_names()


@pytest.mark.parametrize("content, text", [
    (None, "invalid ods package: missing part: content.xml"),
    ("just text, no markup", "content.xml is not an OpenDocument content document"),
])
def test_ods_damaged_package(tmp_path, content, text):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        if content is not None:
            z.writestr("content.xml", content)
    path = tmp_path / "bad.ods"
    path.write_bytes(buf.getvalue())
    with pytest.raises(movir.TabuloError, match=text):
        movir.read_excel(str(path))


# Attributes the reader has no use for (of other namespaces, xml:id,
# xml:space, styles) on rows, cells, paragraphs and the runs inside them.
def test_ods_cells_and_paragraphs_carrying_attributes():
    row = (
        '<table:table-cell xml:id="c1" table:style-name="ce1" loext:mark="1" office:value-type="float" '
        'office:value="3" calcext:value-type="float"><text:p text:style-name="P1">3</text:p></table:table-cell>'
        '<table:table-cell\ttable:style-name="ce2" office:value-type="string" calcext:value-type="string">'
        '<text:p xml:id="p1" loext:mark="2" text:style-name="P2"><text:span text:style-name="T1" '
        'loext:mark="3">a</text:span><text:s text:c="2" loext:mark="4"/>'
        '<text:a xlink:type="simple" xlink:href="https://example.com/">b</text:a></text:p></table:table-cell>'
        '<table:table-cell office:value-type="boolean" office:boolean-value="true" table:formula="of:=TRUE()"/>'
    )
    body = (
        '<table:table table:name="S" table:style-name="ta1" xmlns:xlink="http://www.w3.org/1999/xlink" '
        'xmlns:loext="urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0" loext:mark="0">'
        f'<table:table-row table:style-name="ro1" xml:id="r1" loext:mark="5">{row}</table:table-row>'
        f'<table:table-row table:number-rows-repeated="2" loext:mark="6" table:style-name="ro1">{row}'
        "</table:table-row></table:table>"
    )
    assert rows_of(ods(body)) == [[3, "a  b", True]] * 3


# ---------------------------------------------------------------- .xlsx


XLSX_ROW = '<row r="{n}">{cell}</row>'
SPACE_V = '<c r="A{n}"%s><v xml:space="preserve">%s</v></c>'
# Each case fills A2:A4 (the header in A1 is h).
XLSX_ATTRIBUTE_CASES = {
    # A formula's cached text with leading blanks, and numbers, booleans and
    # shared-string indices written the same way.
    "v cached text": (XLSX_ROW, '<c r="A{n}" t="str"><f>TEXT(1234567,"#,##0")</f>'
                                '<v xml:space="preserve"> 1,234,567</v></c>'),
    "v number": (XLSX_ROW, SPACE_V % ("", "1234567")),
    "v boolean": (XLSX_ROW, SPACE_V % (' t="b"', "1")),
    "v shared string": (XLSX_ROW, SPACE_V % (' t="s"', "1")),
    "v other namespace": (XLSX_ROW, '<c r="A{n}"><v\txmlns:q="urn:q" q:kept="x">2.5</v></c>'),
    "t": (XLSX_ROW, '<c r="A{n}" t="inlineStr"><is><t xml:space="preserve"> y </t></is></c>'),
    "is": (XLSX_ROW, '<c r="A{n}" t="inlineStr"><is xmlns:q="urn:q" q:kept="x"><t>z</t></is></c>'),
    "f": (XLSX_ROW, '<c r="A{n}"><f t="normal" aca="false" xmlns:q="urn:q" q:kept="x">1+1</f><v>2</v></c>'),
    # Attributes of other namespaces named like the ones the reader reads.
    "c": (XLSX_ROW, '<c r="A{n}" xml:space="preserve" cm="1" xmlns:q="urn:q" q:t="s" q:r="C9" q:s="7">'
                    "<v>7</v></c>"),
    "row": ('<row r="{n}" spans="1:1" xmlns:q="urn:q" q:r="9" q:spans="2:2" xml:space="preserve">{cell}</row>',
            '<c r="A{n}"><v>8</v></c>'),
}


# Expected values are openpyxl's reading of the same file.
@pytest.mark.parametrize("case", sorted(XLSX_ATTRIBUTE_CASES))
def test_xlsx_elements_carrying_attributes(make_package, case):
    row, cell = XLSX_ATTRIBUTE_CASES[case]
    body = '<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>' + "".join(
        row.format(n=n, cell=cell.format(n=n)) for n in (2, 3, 4))
    path = make_package({"S": body}, shared_strings=["h", "shared"])
    ws = openpyxl.load_workbook(path, data_only=True)["S"]
    expected = [ws.cell(row=n, column=1).value for n in (2, 3, 4)]
    got = movir.read_excel(str(path)).load_sheet(0).to_arrow().to_pydict()
    assert got == {"h": expected}


# ---------------------------------------------------------------- .xlsb


def test_xlsb_matches_libreoffice_conversion():
    expected = json.loads((DATA / "cells.xlsb.lo.json").read_text())
    reader = movir.read_excel(str(DATA / "cells.xlsb"))
    assert reader.sheet_names == expected["sheet_names"]
    assert [reader.load_sheet(i).visible for i in range(2)] == expected["states"]
    for i, name in enumerate(expected["sheet_names"]):
        rows = expected["rows"][name]
        assert reader.load_sheet(i).to_arrow().schema.names == [h["s"] for h in rows[0]]
        got = reader.load_sheet(i).to_arrow().to_pylist()
        assert len(got) == len(rows) - 1
        for want_row, got_row in zip(rows[1:], got):
            for want, have in zip(want_row, got_row.values()):
                if want is None:
                    assert have is None
                elif "d" in want:
                    assert have == dt.datetime.fromisoformat(want["d"])
                elif "t" in want and isinstance(have, dt.datetime):
                    # openpyxl reads a date-formatted fraction as a time of day.
                    assert (have - dt.datetime.combine(have.date(), dt.time())).total_seconds() == want["t"]
                elif "t" in want:
                    assert have.total_seconds() == want["t"]
                else:
                    assert norm(have) == norm(next(iter(want.values())))


ERRORS = [(0x00, "#NULL!"), (0x07, "#DIV/0!"), (0x0F, "#VALUE!"), (0x17, "#REF!"), (0x1D, "#NAME?"),
          (0x24, "#NUM!"), (0x2A, "#N/A"), (0x2B, "#DATA!")]


def test_xlsb_cell_records():
    cells = [(0, c, "str", f"h{c}") for c in range(6)]
    cells += [(1, 0, "rk", 5), (1, 1, "fnum", 2.0), (1, 2, "fstr", "fx"), (1, 3, "fbool", 1), (1, 4, "blank", None),
              (1, 5, "rstr", "inline")]
    cells += [(2 + i, 0, "error", code) for i, (code, _) in enumerate(ERRORS)]
    cells += [(2, 1, "ferror", 0x2A), (3, 1, "real", 7.0), (3, 2, "isst", 9)]  # an index past the table is empty
    data = xb.build_xlsb([("S", 0, cells)], shared=["only"])
    reader = movir.read_excel(data)
    batch = reader.load_sheet(0, dtypes={"h0": "string"}).to_arrow()
    got = batch.to_pydict()
    assert got["h1"][:3] == [2, None, 7] and str(batch.schema.field("h1").type) == "int64"
    assert got["h2"][0] == "fx" and got["h2"][1] is None and got["h3"][0] is True and got["h5"][0] == "inline"
    _, errors = reader.load_sheet(0, dtypes={"h0": "int", "h1": "int"}).to_arrow_with_errors()
    shown = {e.position: e.detail for e in errors.errors}
    names = ["Null", "Div0", "Value", "Ref", "Name", "Num", "NA", "GettingData"]
    assert [shown[(i + 2, 0)] for i in range(len(ERRORS))] == [f"Expected int but got 'Error({n})'" for n in names]
    assert shown[(2, 1)] == "Expected int but got 'Error(NA)'"


def test_xlsb_rk_and_dates():
    cells = [(0, 0, "str", "n"), (0, 1, "str", "d"), (0, 2, "str", "t"),
             (1, 0, "rk", -3), (1, 1, "real", 45000.5, 1), (1, 2, "real", 1.25, 2),
             (2, 0, "rk", ("raw", (150 << 2) | 3)), (2, 1, "rk", 0, 1), (2, 2, "rk", 2.5, 2)]
    for date1904, day0 in ((False, dt.datetime(1899, 12, 31)), (True, dt.datetime(1904, 1, 1))):
        data = xb.build_xlsb([("S", 0, cells)], xf_formats=[0, 14, 165], num_fmts={165: "[h]:mm"}, date1904=date1904)
        got = movir.read_excel(data).load_sheet(0).to_arrow().to_pydict()
        assert got["n"] == [-3.0, 1.5]
        start = dt.datetime(1904, 1, 1) if date1904 else dt.datetime(1899, 12, 30)
        assert got["d"] == [start + dt.timedelta(days=45000.5), day0]
        assert got["t"] == [dt.timedelta(hours=30), dt.timedelta(hours=60)]


def test_xlsb_sheets_and_names():
    sheets = [("S", 0, []), ("Hid", 1, []), ("Very", 2, []), ("My Sheet", 0, [])]
    names = [
        ("block", xb.ptg_area3d(0, 0, 1, 0, 1)),
        ("cols", xb.ptg_area3d(3, 0, 1048575, 0, 2)),
        ("rows", xb.ptg_area3d(0, 1, 2, 0, 16383)),
        ("both", xb.ptg_ref3d(0, 0, 0) + xb.ptg_ref3d(3, 4, 2 | 0xC000) + xb.ptg_union()),
        ("Print_Area", xb.ptg_area3d(0, 0, 9, 0, 3), True),
        ("consts", b"\x1e\x07\x00"),
        ("sum", b"\x1e\x01\x00\x1e\x02\x00\x03"),  # 1+2: an operator, listed without formula
        ("gone", b"\x3c\x00\x00" + b"\x00" * 6),
    ]
    data = xb.build_xlsb(sheets, names=names, xtis=[(0, 0), (1, 1), (2, 2), (3, 3)])
    reader = movir.read_excel(data)
    assert reader.sheet_names == ["S", "Hid", "Very", "My Sheet"]
    assert [reader.load_sheet(i).visible for i in range(4)] == ["visible", "hidden", "veryhidden", "visible"]
    assert [(n.name, n.formula) for n in reader.defined_names()] == [
        ("block", "S!$A$1:$B$2"), ("cols", "'My Sheet'!$A:$C"), ("rows", "S!$2:$3"),
        ("both", "S!$A$1,'My Sheet'!C5"), ("_xlnm.Print_Area", "S!$A$1:$D$10"), ("consts", "7"), ("sum", ""),
        ("gone", "S!#REF!")]
    with pytest.raises(movir.ArrowError):
        reader.table_names()


def test_formats_open_from_bytes_and_without_extension(tmp_path):
    for data in (xb.build_xlsb([("S", 0, [(0, 0, "rk", 1)])]),
                 ods('<table:table table:name="S"><table:table-row>' + cell() + "</table:table-row></table:table>")):
        path = tmp_path / "book.data"
        path.write_bytes(data)
        for source in (data, str(path)):
            assert rows_of(source) == [[1]]


def test_xlsb_record_past_its_part(tmp_path):
    sheet = xb.sheet_part([(0, 0, "rk", 1)])
    broken = sheet[:-6] + xb.varint(5, 2) + xb.varint(200, 4) + b"\x00"
    data = xb.build_xlsb([("S", 0, [])])
    buf = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as src, zipfile.ZipFile(buf, "w") as dst:
        for item in src.infolist():
            dst.writestr(item, broken if item.filename.endswith("sheet1.bin") else src.read(item))
    path = tmp_path / "bad.xlsb"
    path.write_bytes(buf.getvalue())
    reader = movir.read_excel(str(path))
    with pytest.raises(movir.TabuloError, match="its size runs past the end of the part"):
        reader.load_sheet(0)


def test_mutated_fixtures_never_crash():
    rng = random.Random(7)
    seeds = [(DATA / "cells.xlsb").read_bytes(), (DATA / "source.ods").read_bytes()]
    # Mutate the parts, not the archive, so the records and XML are reached.
    for seed in seeds:
        with zipfile.ZipFile(io.BytesIO(seed)) as z:
            parts = {i.filename: z.read(i) for i in z.infolist()}
        targets = [n for n in parts if n.endswith(".bin") or n == "content.xml"]
        for _ in range(60):
            name = rng.choice(targets)
            part = bytearray(parts[name])
            for _ in range(rng.randint(1, 4)):
                op = rng.random()
                at = rng.randrange(len(part))
                if op < 0.4:
                    part[at] = rng.randrange(256)
                elif op < 0.7:
                    del part[at:]
                else:
                    part[at:at] = str(rng.choice([0, 9, 99999999, 1048577, 16385])).encode()
            buf = io.BytesIO()
            with zipfile.ZipFile(buf, "w") as z:
                for n, b in parts.items():
                    z.writestr(n, bytes(part) if n == name else b)
            try:
                reader = movir.read_excel(buf.getvalue())
                for i in range(len(reader.sheet_names)):
                    reader.load_sheet(i, header_row=None).to_arrow()
                reader.defined_names()
            except movir.MovirError:
                pass
