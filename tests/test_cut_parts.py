"""A worksheet, shared-strings, styles or workbook part cut short, or with an
element left open, is refused by every reader that reads it, with a format
error naming the part and the byte where the text ends or breaks, instead of
being read as fewer rows. Well-formed shapes that a byte scanner could take for
a cut (self-closing elements, prefixes, comments, CDATA, escaped markup, text
after the root) keep loading.

The damaged copies are made from an xlsxwriter workbook by cutting one part and
repacking the archive with zipfile; the byte offsets expected in the messages
are the lengths of those cuts."""

from __future__ import annotations

import datetime
import re
import zipfile

import pytest

import movir
from movir import _movir
from conftest import NS_MAIN, package_parts, write_zip

xlsxwriter = pytest.importorskip("xlsxwriter")
openpyxl = pytest.importorskip("openpyxl")

SHEET = "xl/worksheets/sheet1.xml"
SST = "xl/sharedStrings.xml"
STYLES = "xl/styles.xml"
WORKBOOK = "xl/workbook.xml"
PARTS = (SHEET, SST, STYLES, WORKBOOK)


@pytest.fixture(scope="module")
def original(tmp_path_factory):
    path = tmp_path_factory.mktemp("cut") / "original.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    bold = wb.add_format({"bold": True})
    day = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, ["name", "value", "when"], bold)
    for i in range(1, 6):
        ws.write_string(i, 0, f"item {i}")
        ws.write_number(i, 1, i * 1.5)
        ws.write_datetime(i, 2, datetime.datetime(2024, 1, i), day)
    other = wb.add_worksheet("Other")
    other.write_column(0, 0, ["x", "item 2", 7])
    wb.close()
    return path


def repack(src, dst, changes):
    """A copy of `src` with the parts in `changes` replaced (bytes) or cut
    (a callable taking the part's bytes)."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info.filename)
            change = changes.get(info.filename)
            if change is not None:
                data = change(data) if callable(change) else change
            zout.writestr(info.filename, data)
    return dst


def test_the_original_is_what_openpyxl_reads(original):
    # The damaged copies below differ from this one by one part only.
    ws = openpyxl.load_workbook(original)["Data"]
    assert ws.max_row == 6
    values = _movir.read_excel_turbo(str(original)).load_sheet(0, features=["styles"]).to_arrow().to_pydict()
    assert values["name"] == [ws.cell(row=r, column=1).value for r in range(2, 7)]


@pytest.fixture(scope="module", params=[(p, k) for p in PARTS for k in range(1, 8)],
                ids=lambda c: f"{c[0].rsplit('/', 1)[-1]}-{c[1]}of8")
def cut_book(request, original, tmp_path_factory):
    part, eighth = request.param
    with zipfile.ZipFile(original) as z:
        at = z.getinfo(part).file_size * eighth // 8
    path = repack(original, tmp_path_factory.mktemp("cut") / "cut.xlsx", {part: lambda data: data[:at]})
    return part, f"{part} is cut at byte {at} (", path


def test_turbo_load_refuses_a_cut_part(cut_book):
    part, text, path = cut_book
    with pytest.raises(movir.MovirError) as caught:
        _movir.read_excel_turbo(str(path)).load_sheet(0, features=["styles"])
    assert text in str(caught.value)


def test_reading_api_refuses_a_cut_part(cut_book):
    part, text, path = cut_book
    with pytest.raises(movir.MovirError) as caught:
        movir.read_excel(str(path)).load_sheet(0, header_row=None).to_arrow()
    assert text in str(caught.value)


def test_editor_refuses_a_cut_part(cut_book, tmp_path):
    part, text, path = cut_book
    out = tmp_path / "saved.xlsx"
    with pytest.raises(movir.MovirError) as caught:
        wb = movir.edit_excel(str(path))
        ws = wb["Data"]
        ws.set_cell(2, 2, 99)
        ws.set_cell_style(2, 2, font={"italic": True})
        wb.save(str(out))
    assert text in str(caught.value)
    assert not out.exists()


def test_editor_item_read_refuses_a_cut_sheet(original, tmp_path):
    with zipfile.ZipFile(original) as z:
        at = z.getinfo(SHEET).file_size // 2
    path = repack(original, tmp_path / "cut.xlsx", {SHEET: lambda data: data[:at]})
    ws = movir.edit_excel(str(path))["Data"]
    with pytest.raises(ValueError, match=f"{SHEET} is cut at byte {at} "):
        ws["A2"]


def test_diff_refuses_a_cut_sheet_on_either_side(cut_book, original):
    part, text, path = cut_book
    if part != SHEET:
        # The cell diff reads worksheet parts only; any other part is
        # compared by its stored checksum and listed as changed.
        assert {"name": part, "kind": "value_changed"} in movir.diff_workbooks(str(original), str(path))["parts"]
        return
    for a, b in ((original, path), (path, original)):
        with pytest.raises(movir.MovirError) as caught:
            movir.diff_workbooks(str(a), str(b))
        assert text in str(caught.value)


def test_validation_reports_the_cut_part_and_repair_leaves_it_reported(cut_book, tmp_path):
    part, _, path = cut_book
    report = movir.validate_excel(str(path))
    bad = [f for f in report["findings"] if f["code"] == "xml_not_wellformed"]
    assert [(f["part"], f["severity"], f["repairable"]) for f in bad] == [(part, "error", False)]
    assert not any(f["repairable"] for f in report["findings"] if f["part"] == part)

    out = tmp_path / "repaired.xlsx"
    result = movir.repair_excel(str(path), str(out), severity="info")
    assert all(a["part"] != part for a in result["actions"])
    if result["wrote_output"]:
        again = movir.validate_excel(str(out))
        assert not again["valid"]
        assert [f["part"] for f in again["findings"] if f["code"] == "xml_not_wellformed"] == [part]


def test_a_cut_sheet_is_no_longer_mended_into_a_clean_copy(original, tmp_path):
    # The damage the dimension repair used to hide: half the rows gone and a
    # copy that validated clean.
    with zipfile.ZipFile(original) as z:
        at = z.getinfo(SHEET).file_size // 2
    path = repack(original, tmp_path / "cut.xlsx", {SHEET: lambda data: data[:at]})
    out = tmp_path / "repaired.xlsx"
    result = movir.repair_excel(str(path), str(out))
    assert [a["code"] for a in result["actions"]] == []
    assert not movir.validate_excel(str(out))["valid"]
    with zipfile.ZipFile(out) as z:
        assert len(z.read(SHEET)) == at


# ------------------------------------------------------------------ broken, not cut


def sheet(body, root_tail="</worksheet>"):
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<worksheet xmlns="{NS_MAIN}">{body}{root_tail}'


ROW_1 = '<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="inlineStr"><is><t>b</t></is></c></row>'
ROW_2 = '<row r="2"><c r="A2"><v>2</v></c><c r="B2" t="inlineStr"><is><t>x</t></is></c></row>'


def row_2(old, new):
    return ROW_2.replace(old, new)


BROKEN_SHEETS = [
    pytest.param(sheet('<sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>'),
                 "</worksheet>", "<sheetData> is not closed", id="sheetData-never-closed"),
    pytest.param(sheet('<sheetData><row r="1"><c r="A1"><v>1</v></c><row r="2"><c r="A2"><v>2</v></c></row></sheetData>'),
                 '<row r="2">', "<row> is not closed", id="row-left-open-before-the-next"),
    pytest.param(sheet('<sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></sheetData>'),
                 "</sheetData>", "<row> is not closed", id="last-row-left-open"),
    # An element that runs on over the next row's start is left open there,
    # whether or not the reader cut the text into pieces at that row.
    pytest.param(sheet('<sheetData><row r="1"><c r="A1"><v>1</v></row><row r="2"><c r="A2"><v>2</v></c></row></sheetData>'),
                 '<row r="2">', "<c> is not closed", id="cell-left-open-over-the-next-row"),
    pytest.param(sheet('<sheetData><row r="1"><c r="A1" t="s"<row r="2"><c r="A2"><v>2</v></c></row></sheetData>'),
                 '<row r="2">', "<c> is not closed", id="cell-tag-left-open-over-the-next-row"),
    # Markup that, read on, would drop or move a value: the cell data closed
    # before a row, a row closed before its last cell, an end tag without its
    # '>', a start tag without its '>' or with a value that runs into the next
    # attribute.
    pytest.param(sheet(f"<sheetData>{ROW_1}</sheetData>{ROW_2}</sheetData>"), '<row r="2">',
                 "<row> after </sheetData>", id="extra-sheetData-end-tag"),
    pytest.param(sheet(f"<sheetData>{ROW_1}</sheetData></worksheet>{ROW_2}</sheetData>"), '<row r="2">',
                 "<row> after </sheetData>", id="root-closed-before-more-rows"),
    pytest.param(sheet(f"<sheetData>{ROW_1}{row_2('</c><c r=', '</c></row><c r=')}</sheetData>"), '<c r="B2"',
                 "<c> outside a row", id="stray-row-end-tag"),
    pytest.param(sheet(f"<sheetData>{ROW_1}{row_2('</c><c r=', '</c<c r=')}</sheetData>"), '</c<c r="B2"',
                 "</c is not closed by '>'", id="cell-end-tag-without-its-gt"),
    pytest.param(sheet(f"<sheetData>{ROW_1[:-1]}{ROW_2}</sheetData>"), '</row<row r="2"',
                 "</row is not closed by '>'", id="row-end-tag-without-its-gt"),
    pytest.param(sheet("<sheetData>" + ROW_1 + row_2('<c r="A2">', '<c r="A2"') + "</sheetData>"), "<v>2</v>",
                 "<c> is not closed", id="cell-start-tag-without-its-gt"),
    pytest.param(sheet("<sheetData>" + ROW_1 + row_2('<c r="B2" t=', '<c r="B2 t=') + "</sheetData>"),
                 'inlineStr"><is><t>x', "<c> has a malformed attribute", id="value-running-into-the-next-attribute"),
]


@pytest.mark.parametrize("xml, where, what", BROKEN_SHEETS)
def test_broken_cell_data_is_refused(xml, where, what, tmp_path):
    at = xml.encode().index(where.encode())
    text = f"{SHEET} is broken at byte {at} ({what})"
    path = write_zip(tmp_path / "broken.xlsx", package_parts({"S": xml}))
    readers = {
        "turbo": lambda: _movir.read_excel_turbo(str(path)).load_sheet(0),
        "reading API": lambda: movir.read_excel(str(path)).load_sheet(0, header_row=None).to_arrow(),
    }
    for name, read in readers.items():
        with pytest.raises(movir.MovirError) as caught:
            read()
        assert text in str(caught.value), name
    assert [f["part"] for f in movir.validate_excel(str(path))["findings"] if f["code"] == "xml_not_wellformed"] == [SHEET]


@pytest.mark.parametrize("stray, what", [("x", "text outside a row"), ('<c r="B2"><v>5</v></c>', "<c> outside a row")],
                         ids=["text", "cell"])
def test_what_is_no_row_between_rows_is_refused(stray, what, tmp_path):
    # Well-formed XML (validate_excel does not report it), but no cell data:
    # a value there would be read as no row's.
    xml = sheet(f"<sheetData>{ROW_1}{stray}{ROW_2}</sheetData>")
    path = write_zip(tmp_path / "stray.xlsx", package_parts({"S": xml}))
    text = f"{SHEET} is broken at byte {xml.index(stray + ROW_2)} ({what})"
    for read in (lambda: _movir.read_excel_turbo(str(path)).load_sheet(0),
                 lambda: movir.read_excel(str(path)).load_sheet(0, header_row=None).to_arrow()):
        with pytest.raises(movir.MovirError, match=re.escape(text)):
            read()


def test_a_shared_string_left_open_is_refused(tmp_path):
    sst = f'<sst xmlns="{NS_MAIN}"><si><t>a</t></si><si><t>b</t></sst>'
    at = sst.index("</sst>")
    parts = package_parts({"S": '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'},
                          shared_strings=["a", "b"], extra={SST: sst})
    path = write_zip(tmp_path / "broken.xlsx", parts)
    text = f"{SST} is broken at byte {at} (<si> is not closed)"
    for read in (lambda: _movir.read_excel_turbo(str(path)).load_sheet(0),
                 lambda: movir.read_excel(str(path)).load_sheet(0, header_row=None).to_arrow(),
                 lambda: movir.edit_excel(str(path))):
        with pytest.raises(movir.MovirError) as caught:
            read()
        assert text in str(caught.value)


# ------------------------------------------------------------------ shapes that are whole

LONG_ROW = "".join(f'<c r="{openpyxl.utils.get_column_letter(c)}2"><v>{c}</v></c>' for c in range(1, 2001))

WHOLE_SHEETS = [
    # (worksheet part, data rows the turbo reader gives, cell A2 as the editor reads it)
    pytest.param(sheet("<sheetData/>"), 0, None, id="self-closing-sheetData"),
    pytest.param(sheet('<sheetData><row r="1"/><row r="2"><c r="A2"><v>5</v></c><c r="B2"/></row></sheetData>'),
                 1, 5, id="self-closing-row-and-cell"),
    pytest.param(sheet('<sheetData><!-- a note --><?pi a b?><row r="1"><c r="A1"><v>1</v></c></row>'
                       '<row r="2"><c r="A2" t="inlineStr"><is><t>&lt;/row&gt;&lt;/sheetData&gt;</t></is></c></row>'
                       '</sheetData><headerFooter><oddHeader><![CDATA[&L</worksheet>]]></oddHeader></headerFooter>'),
                 1, "</row></sheetData>", id="comment-pi-cdata-escaped-markup"),
    pytest.param(sheet(f'<sheetData><row r="1"><c r="A1"><v>0</v></c></row><row r="2">{LONG_ROW}</row></sheetData>'),
                 1, 1, id="long-row"),
    pytest.param(sheet('<sheetData><row r="1"><c r="A1"><v>0</v></c></row><row r="2"><c r="A2"><v>4</v></c></row>'
                       "</sheetData>", "</worksheet\n>\n<!-- written by hand -->\n<?end?>\r\n\t "),
                 1, 4, id="misc-after-the-root"),]


def test_white_space_comments_and_instructions_between_rows_keep_loading(tmp_path):
    # With white space inside end tags and a comment in a cell too: all
    # well-formed, every value kept.
    xml = sheet('<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="B1" t="inlineStr"><is><t>b'
                '</t></is></c></row>\r\n <!-- <c> --><?pi <row?>\t<row r="2"><c r="A2"><v>7</v></c ><c r="B2"><!-- </c> -->'
                '<f>1+7</f><v>8</v></c\n></row\n><!----><row r="3"><c r="A3"><v>9</v></c></row></sheetData>')
    path = write_zip(tmp_path / "between.xlsx", package_parts({"S": xml}))
    ws = openpyxl.load_workbook(path, data_only=True).active
    want = {"a": [ws["A2"].value, ws["A3"].value], "b": [ws["B2"].value, ws["B3"].value]}
    assert want == {"a": [7, 9], "b": [8, None]}
    assert _movir.read_excel_turbo(str(path)).load_sheet(0).to_arrow().to_pydict() == want
    assert movir.read_excel(str(path)).load_sheet(0).to_arrow().to_pydict() == want
    assert not [f for f in movir.validate_excel(str(path))["findings"] if f["code"] == "xml_not_wellformed"]


PREFIXED = (f'<?xml version="1.0"?><x:worksheet xmlns:x="{NS_MAIN}"><x:sheetData><x:row r="1"><x:c r="A1" t="inlineStr">'
            '<x:is><x:t>h</x:t></x:is></x:c></x:row><x:row r="2"><x:c r="A2"><x:v>3</x:v></x:c></x:row></x:sheetData>'
            "</x:worksheet>")


def test_prefixed_parts_keep_loading(tmp_path):
    path = write_zip(tmp_path / "prefixed.xlsx", package_parts({"S": PREFIXED}))
    assert _movir.read_excel_turbo(str(path)).load_sheet(0).to_arrow().to_pydict() == {"h": [3.0]}
    assert movir.read_excel(str(path)).load_sheet(0).to_arrow().to_pydict() == {"h": [3]}
    assert not [f for f in movir.validate_excel(str(path))["findings"] if f["code"] == "xml_not_wellformed"]


@pytest.mark.parametrize("xml, rows, a2", WHOLE_SHEETS)
def test_whole_shapes_keep_loading(xml, rows, a2, tmp_path):
    path = write_zip(tmp_path / "whole.xlsx", package_parts({"S": xml}))
    assert _movir.read_excel_turbo(str(path)).load_sheet(0).nrows == rows
    movir.read_excel(str(path)).load_sheet(0, header_row=None).to_arrow()
    assert movir.edit_excel(str(path))["S"]["A2"] == a2
    assert not [f for f in movir.validate_excel(str(path))["findings"] if f["code"] == "xml_not_wellformed"]
    # A copy whose worksheet differs by a trailing blank is read on both
    # sides by the cell diff and holds no changed cell.
    twin = write_zip(tmp_path / "twin.xlsx", package_parts({"S": xml + " "}))
    assert movir.diff_workbooks(str(path), str(twin))["cells"] == []


# ------------------------------------------------------------------ large sheets read as a stream

STREAMED_ROWS = 120_000  # about 12 MB of sheet text: read while it inflates


@pytest.fixture(scope="module")
def large_sheet():
    rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="inlineStr"><is><t>row {r}</t></is></c></row>'
                   for r in range(1, STREAMED_ROWS + 1))
    text = sheet(f"<sheetData>{rows}</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"1\" bottom=\"1\" "
                 'header="0.3" footer="0.3"/>').encode()
    assert len(text) > 8 << 20
    return text


@pytest.mark.parametrize(
    "cut, verb",
    [
        pytest.param(lambda t: t[: len(t) * 7 // 8], "cut", id="inside-a-row"),
        pytest.param(lambda t: t[: t.index(b"</sheetData>") + 12], "cut", id="after-sheetData"),
        pytest.param(lambda t: t[: t.index(b"</worksheet>") + 6], "cut", id="inside-the-root-end-tag"),
        # The element after the last row stands where only a row belongs.
        pytest.param(lambda t: t.replace(b"</sheetData>", b""), "broken", id="sheetData-never-closed"),
    ],
)
def test_a_large_sheet_read_as_a_stream_is_checked_too(large_sheet, cut, verb, tmp_path):
    data = cut(large_sheet)
    at = len(data) if verb == "cut" else data.index(b"<pageMargins")
    path = write_zip(tmp_path / "large.xlsx", package_parts({"S": data.decode()}))
    with pytest.raises(movir.MovirError) as caught:
        _movir.read_excel_turbo(str(path)).load_sheet(0)
    assert f"{SHEET} is {verb} at byte {at} (" in str(caught.value)
    # Validation, which walks the part whole as a parser reads it, names the same byte and cause.
    found = [f["message"] for f in movir.validate_excel(str(path))["findings"] if f["code"] == "xml_not_wellformed"]
    said = re.search(r"(?:cut|broken) at byte \d+ \([^)]*\)", str(caught.value))[0]
    assert found and said in found[0], found


# Damage around row 60,000 of the large sheet, far from where the stream cuts
# the text into pieces: (what replaces what, the text at the byte refused,
# what is wrong there).
R = '<row r="60000">'
LARGE_DAMAGE = {
    # Read on, the cell would take in the next row's start and its first cell.
    "a cell left open over a row start": ("</c></row>" + R, "</row>" + R, R, "<c> is not closed"),
    "an extra </sheetData> before a row": ("</row>" + R, "</row></sheetData>" + R, R, "<row> after </sheetData>"),
    "a stray </row> inside a row": ('</c><c r="B60000"', '</c></row><c r="B60000"', '<c r="B60000"',
                                    "<c> outside a row"),
    "a cell's end tag without its '>'": ('</c><c r="B60000"', '</c<c r="B60000"', '</c<c r="B60000"',
                                         "</c is not closed by '>'"),
    "a cell's start tag without its '>'": ('<c r="A60000">', '<c r="A60000"', "<v>60000</v>", "<c> is not closed"),
    "a reference running into the type": ('<c r="B60000" t=', '<c r="B60000 t=', 'inlineStr"><is><t>row 60000',
                                          "<c> has a malformed attribute"),
    "text between rows": ("</row>" + R, "</row>~" + R, "~" + R, "text outside a row"),
}


@pytest.mark.parametrize("case", LARGE_DAMAGE)
def test_damage_in_a_large_sheet_read_as_a_stream_is_refused(large_sheet, case, tmp_path):
    old, new, where, what = (x.encode() for x in LARGE_DAMAGE[case])
    assert large_sheet.count(old) == 1
    data = large_sheet.replace(old, new)
    text = f"{SHEET} is broken at byte {data.index(where)} ({what.decode()})"
    path = write_zip(tmp_path / "large.xlsx", package_parts({"S": data.decode()}))
    for read in (lambda: _movir.read_excel_turbo(str(path)).load_sheet(0),
                 lambda: movir.read_excel(str(path)).load_sheet(0).to_arrow()):
        with pytest.raises(movir.MovirError) as caught:
            read()
        assert text in str(caught.value)


def test_a_whole_large_sheet_still_streams(large_sheet, tmp_path):
    path = write_zip(tmp_path / "large.xlsx", package_parts({"S": large_sheet.decode() + "\n"}))
    columns = _movir.read_excel_turbo(str(path)).load_sheet(0).to_arrow().to_pydict()
    assert list(columns.values())[0][-1] == STREAMED_ROWS


def test_a_large_package_named_from_its_cut_workbook_part_is_refused(large_sheet, tmp_path):
    # A package file of 8 MB or more is named from its directory and workbook
    # part alone, without reading the rest.
    parts = package_parts({"S": large_sheet.decode()})
    at = len(parts[WORKBOOK]) * 3 // 4
    parts[WORKBOOK] = parts[WORKBOOK][:at]
    path = write_zip(tmp_path / "large.xlsx", parts, zipfile.ZIP_STORED)
    assert path.stat().st_size > 8 << 20
    with pytest.raises(movir.MovirError, match=f"{WORKBOOK} is cut at byte {at} "):
        _movir.read_excel_turbo(str(path))
