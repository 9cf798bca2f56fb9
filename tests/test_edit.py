"""Editing with edit_excel: recorded values and styles land in a package that
rewrites only what the edits concern. Results are read back by openpyxl and
by zipfile (the raw stored entries), never by movir itself."""

from __future__ import annotations

import datetime as dt
import re
import struct
import threading
import xml.etree.ElementTree as ET
import zipfile

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")

SHEET1 = "xl/worksheets/sheet1.xml"


def raw_entries(path):
    """(name, method, crc, compressed size, size, stored bytes) of every entry, in order."""
    out = []
    data = path.read_bytes()
    with zipfile.ZipFile(path) as zf:
        for info in zf.infolist():
            at = info.header_offset
            name_len, extra_len = struct.unpack("<HH", data[at + 26 : at + 30])
            start = at + 30 + name_len + extra_len
            out.append(
                (info.filename, info.compress_type, info.CRC, info.compress_size, info.file_size,
                 data[start : start + info.compress_size])
            )
    return out


def part(path, name):
    with zipfile.ZipFile(path) as zf:
        return zf.read(name).decode("utf-8")


@pytest.fixture
def source(make_xlsxwriter):
    """Data: A1 1, B1 =A1*2 (cached 2), B3 styled; Other: a formula."""

    def build(wb):
        data = wb.add_worksheet("Data")
        data.write_number("A1", 1)
        data.write_formula("B1", "=A1*2", None, 2)
        data.write_string("B3", "styled", wb.add_format({"italic": True, "bg_color": "#FFFF00"}))
        other = wb.add_worksheet("Other")
        other.write_formula("A1", "=Data!A1+1", None, 2)

    return make_xlsxwriter(build)


def test_edits_land_and_everything_else_keeps_its_bytes(source, tmp_path):
    e = movir.edit_excel(str(source))
    s = e["Data"]
    s.set_cell(2, 1, "x")
    s["C3"] = 5
    s.set_cell(3, 2, None)
    s.set_cell_style(1, 1, font={"bold": True}, num_fmt="0.000%")
    out = tmp_path / "out.xlsx"
    e.save(str(out))

    ws = openpyxl.load_workbook(out)["Data"]
    assert ws["A2"].value == "x"
    assert ws["C3"].value == 5
    assert ws["B3"].value is None
    assert ws["B3"].font.i and ws["B3"].fill.fgColor.rgb.endswith("FFFF00")
    assert ws["A1"].value == 1 and ws["A1"].font.b and ws["A1"].number_format == "0.000%"
    assert ws["B1"].value == "=A1*2"

    assert 'fullCalcOnLoad="1"' in part(out, "xl/workbook.xml")
    with zipfile.ZipFile(out) as zf:
        for name in zf.namelist():
            if name.startswith("xl/worksheets/"):
                for cell in re.findall(r"<c [^>]*>.*?</c>", zf.read(name).decode()):
                    assert not ("<f" in cell and "<v" in cell), (name, cell)

    # xlsxwriter already asks for a full calculation, so the workbook part stays.
    src, new = raw_entries(source), raw_entries(out)
    kept = [e for e in new if e in src]
    assert {e[0] for e in new if e not in src} == {SHEET1, "xl/worksheets/sheet2.xml", "xl/styles.xml"}
    assert new[: len(kept)] == kept == [e for e in src if e[0] in {k[0] for k in kept}]


def test_item_reads_and_saves_without_or_with_only_styles(source, tmp_path):
    e = movir.edit_excel(str(source))
    s = e["Data"]
    assert s["B1"] == "=A1*2"
    assert s["A1:B2"] == [[1.0, "=A1*2"], [None, None]]
    assert s["b2:a1"] == s["A1:B2"]
    assert s["A1:A1"] == 1.0
    s["B2"] = 3
    assert s["B2"] == 3.0

    untouched = movir.edit_excel(str(source))
    same = tmp_path / "same.xlsx"
    untouched.save(str(same))
    assert raw_entries(same) == raw_entries(source)

    styled = movir.edit_excel(str(source))
    styled["Data"].set_cell_style(5, 5, font={"bold": True})
    out = tmp_path / "styled.xlsx"
    styled.save(str(out))
    before = {e[0]: e for e in raw_entries(source)}
    changed = {e[0] for e in raw_entries(out) if before.get(e[0]) != e}
    assert changed == {SHEET1, "xl/styles.xml"}
    assert raw_entries(out)[-1][0] == "xl/styles.xml"
    assert openpyxl.load_workbook(out)["Data"]["E5"].font.b


def test_a_second_save_applies_earlier_and_later_edits(source, tmp_path):
    e = movir.edit_excel(str(source))
    s = e["Data"]
    s["D1"] = "first"
    e.save(str(tmp_path / "one.xlsx"))
    s["D2"] = "second"
    e.save(str(tmp_path / "two.xlsx"))
    ws = openpyxl.load_workbook(tmp_path / "two.xlsx")["Data"]
    assert (ws["D1"].value, ws["D2"].value) == ("first", "second")
    assert openpyxl.load_workbook(tmp_path / "one.xlsx")["Data"]["D2"].value is None


STYLES_2213 = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
    '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><i/><sz val="11"/><name val="Calibri"/></font></fonts>'
    '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
    '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>'
    '<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
    "</styleSheet>"
)


def test_appended_format_lands_after_the_packages_own(make_package, tmp_path):
    src = make_package({"Data": '<row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1" s="2"><v>45000</v></c></row>'},
                       styles=STYLES_2213)
    e = movir.edit_excel(str(src))
    e["Data"].set_cell_style(2, 1, font={"bold": True})
    out = tmp_path / "out.xlsx"
    e.save(str(out))
    assert '<c r="A2" s="3"/>' in part(out, SHEET1)
    ws = openpyxl.load_workbook(out)["Data"]
    assert ws["A2"].font.b
    assert ws["A1"].font.i and ws["B1"].number_format == "mm-dd-yy"


def test_styles_without_counts_and_with_existing_custom_formats(make_package, tmp_path):
    styles = re.sub(r' count="\d+"', "", STYLES_2213).replace(
        "<fonts>", '<numFmts><numFmt numFmtId="164" formatCode="0.0&quot;kg&quot;"/></numFmts><fonts>'
    ).replace('numFmtId="14"', 'numFmtId="164"')
    src = make_package({"Data": '<row r="1"><c r="B1" s="2"><v>3</v></c></row>'}, styles=styles)
    e = movir.edit_excel(str(src))
    s = e["Data"]
    s.set_cell_style(1, 1, num_fmt="0.000%")
    s.set_cell_style(1, 3, num_fmt='0.0"kg"', font={"bold": True})
    out = tmp_path / "out.xlsx"
    e.save(str(out))
    ws = openpyxl.load_workbook(out)["Data"]
    assert ws["A1"].number_format == "0.000%"
    assert ws["C1"].number_format == '0.0"kg"' and ws["C1"].font.b
    assert ws["B1"].number_format == '0.0"kg"' 
    ids = re.findall(r'numFmtId="(\d+)" formatCode', part(out, "xl/styles.xml"))
    assert len(ids) == len(set(ids)) == 2 and all(int(i) >= 164 for i in ids)


def test_a_package_without_styles_gets_a_declared_styles_part(make_package, tmp_path):
    src = make_package({"Data": '<row r="1"><c r="A1"><v>1</v></c></row>'})
    e = movir.edit_excel(str(src))
    e["Data"].set_cell_style(1, 1, font={"bold": True})
    out = tmp_path / "out.xlsx"
    e.save(str(out))
    assert openpyxl.load_workbook(out)["Data"]["A1"].font.b
    with zipfile.ZipFile(out) as zf:
        names = zf.namelist()
    assert names.count("[Content_Types].xml") == names.count("xl/_rels/workbook.xml.rels") == 1


def test_calcpr_after_a_line_break_gets_one_attribute(make_package, tmp_path):
    src = make_package({"Data": '<row r="1"><c r="A1"><v>1</v></c></row>'},
                       workbook_extra='<calcPr calcId="191029"\n fullCalcOnLoad="0"/>')
    e = movir.edit_excel(str(src))
    e["Data"]["A1"] = 2
    out = tmp_path / "out.xlsx"
    e.save(str(out))
    root = ET.fromstring(part(out, "xl/workbook.xml"))
    calc = root.find("{http://schemas.openxmlformats.org/spreadsheetml/2006/main}calcPr")
    assert calc.get("fullCalcOnLoad") == "1"


def test_an_overwritten_shared_master_leaves_its_group_formulas(make_package, tmp_path):
    rows = (
        '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f><v>2</v></c></row>'
        '<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>4</v></c></row>'
        '<row r="3"><c r="A3"><v>3</v></c><c r="B3"><f t="shared" si="0"/><v>6</v></c></row>'
    )
    e = movir.edit_excel(str(make_package({"Data": rows})))
    e["Data"]["B1"] = 7
    out = tmp_path / "out.xlsx"
    e.save(str(out))
    ws = openpyxl.load_workbook(out)["Data"]
    assert [ws[c].value for c in ("B1", "B2", "B3")] == [7, "=A2*2", "=A3*2"]


def test_a_1904_workbook_keeps_its_dates(make_xlsxwriter, tmp_path):
    src = make_xlsxwriter(lambda wb: wb.add_worksheet("Data").write("A1", 1), date_1904=True)
    e = movir.edit_excel(str(src))
    s = e["Data"]
    s.set_cell(2, 1, dt.date(2024, 1, 2))
    s.set_cell_style(2, 1, num_fmt="yyyy-mm-dd")
    out = tmp_path / "out.xlsx"
    e.save(str(out))
    assert openpyxl.load_workbook(out)["Data"]["A2"].value == dt.datetime(2024, 1, 2)


def with_signature(path):
    """The package with a signature origin, a signature part and their declarations added."""
    with zipfile.ZipFile(path) as zf:
        parts = {n: zf.read(n) for n in zf.namelist()}
    parts["_rels/.rels"] = parts["_rels/.rels"].replace(
        b"</Relationships>",
        b'<Relationship Id="rIdSig"\n\tType="http://schemas.openxmlformats.org/package/2006/relationships/digital-signature/origin"'
        b' Target="_xmlsignatures/origin.sigs"/></Relationships>',
    )
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        b"</Types>",
        b'<Default Extension="sigs" ContentType="application/vnd.openxmlformats-package.digital-signature-origin"/>'
        b'<Override\n PartName="/_xmlsignatures/sig1.xml" ContentType="application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml"/></Types>',
    )
    parts["_xmlsignatures/origin.sigs"] = b""
    parts["_xmlsignatures/_rels/origin.sigs.rels"] = b"<Relationships/>"
    parts["_xmlsignatures/sig1.xml"] = b"<Signature/>"
    signed = path.with_name("signed.xlsx")
    with zipfile.ZipFile(signed, "w", zipfile.ZIP_DEFLATED) as zf:
        for n, d in parts.items():
            zf.writestr(n, d)
    return signed


def test_signature_stays_unedited_and_goes_after_an_edit(source, tmp_path):
    signed = with_signature(source)
    kept = tmp_path / "kept.xlsx"
    movir.edit_excel(str(signed)).save(str(kept))
    assert raw_entries(kept) == raw_entries(signed)

    e = movir.edit_excel(str(signed))
    e["Data"]["A5"] = 1
    out = tmp_path / "out.xlsx"
    e.save(str(out))
    with zipfile.ZipFile(out) as zf:
        assert not [n for n in zf.namelist() if n.startswith("_xmlsignatures")]
        rels, types = zf.read("_rels/.rels").decode(), zf.read("[Content_Types].xml").decode()
    assert "digital-signature" not in rels and "officeDocument" in rels
    assert "_xmlsignatures" not in types and "sigs" not in types
    assert openpyxl.load_workbook(out)["Data"]["A5"].value == 1


def test_a_name_stored_twice_is_written_once(make_package, tmp_path):
    src = make_package({"Data": '<row r="1"><c r="A1"><v>1</v></c></row>'})
    with pytest.warns(UserWarning), zipfile.ZipFile(src, "a") as zf:
        zf.writestr("docProps/extra.xml", "<first/>")
        zf.writestr("docProps/extra.xml", "<later/>")
    e = movir.edit_excel(str(src))
    e["Data"]["A1"] = 2
    out = tmp_path / "out.xlsx"
    e.save(str(out))
    with zipfile.ZipFile(out) as zf:
        assert zf.namelist().count("docProps/extra.xml") == 1
        assert zf.read("docProps/extra.xml") == b"<later/>"


def test_an_entry_overrunning_the_file_is_refused_at_open(make_package, tmp_path):
    src = make_package({"Data": '<row r="1"><c r="A1"><v>1</v></c></row>'})
    data = bytearray(src.read_bytes())
    cd = data.rfind(b"PK\x01\x02")  # the last central record
    name_len = struct.unpack("<H", data[cd + 28 : cd + 30])[0]
    name = data[cd + 46 : cd + 46 + name_len].decode()
    data[cd + 20 : cd + 24] = struct.pack("<I", len(data) * 2)
    bad = tmp_path / "bad.xlsx"
    bad.write_bytes(bytes(data))
    with pytest.raises(movir.ArrowError, match=re.escape(f"movir error: format error: Entry payload overruns ZIP file for {name}")):
        movir.edit_excel(str(bad))


@pytest.mark.parametrize(
    "kind, first_line",
    [
        ("missing folder", "write error: No such file or directory (os error 2)"),
        ("directory", "write error: Is a directory (os error 21)"),
        ("empty path", "write error: No such file or directory (os error 2)"),
    ],
)
def test_failed_writes_name_the_file_and_leave_existing_files_alone(source, tmp_path, monkeypatch, kind, first_line):
    e = movir.edit_excel(str(source))
    e["Data"]["A1"] = 2
    out = tmp_path / "out"
    out.mkdir()
    monkeypatch.chdir(out)
    path = {"missing folder": str(out / "missing" / "out.xlsx"), "directory": str(out / "dir.xlsx"), "empty path": ""}[kind]
    if kind == "directory":
        (out / "dir.xlsx").mkdir()
    with pytest.raises(movir.ArrowError) as info:
        e.save(path)
    shown = path or '"" (an empty path)'
    assert str(info.value) == f"movir error: {first_line}\nContext:\n    0: {shown}: the file could not be written\n"
    assert [p.name for p in out.iterdir()] == (["dir.xlsx"] if kind == "directory" else [])
    assert kind != "directory" or not list((out / "dir.xlsx").iterdir())


def test_a_failed_save_writes_nothing(make_package, tmp_path):
    # A row insert that would push a cell off the sheet is refused when the
    # save applies it.
    src = make_package({"Data": '<row r="1048576"><c r="A1048576"><v>1</v></c></row>'})
    src_bytes = src.read_bytes()
    e = movir.edit_excel(str(src))
    e["Data"]["A1"] = 2
    e["Data"].insert_rows(1)
    target = tmp_path / "target.xlsx"
    target.write_bytes(b"keep me")
    with pytest.raises(movir.InvalidParametersError, match="^invalid parameters: cannot insert 1 row"):
        e.save(str(target))
    assert target.read_bytes() == b"keep me" and src.read_bytes() == src_bytes


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda e: e["data"], KeyError, "Sheet 'data' not found in workbook"),
        (lambda e: e["Data"].set_cell(0, 1, 1), ValueError,
         "set_cell: (0, 1) is out of grid (rows 1..=1048576, columns 1..=16384)"),
        (lambda e: e["Data"].set_cell(1, 16385, 1), ValueError,
         "set_cell: (1, 16385) is out of grid (rows 1..=1048576, columns 1..=16384)"),
        (lambda e: e["Data"].set_cell_style(1048577, 1), ValueError,
         "set_cell_style: (1048577, 1) is out of grid (rows 1..=1048576, columns 1..=16384)"),
        (lambda e: e["Data"]["A1:B2:C3"], ValueError, "'A1:B2:C3' is not a valid A1 cell or range"),
        (lambda e: e["Data"]["Data!A1"], ValueError, "'Data!A1' is not a valid A1 cell or range"),
        (lambda e: e["Data"]["A1:XFD1048576"], ValueError,
         "'A1:XFD1048576' is too large: 17179869184 cells (at most 16777216)"),
        (lambda e: e["Data"].__delitem__("A1"), NotImplementedError, "can't delete item"),
        (lambda e: e["Data"].set_cell_style(1, 1, font=3), ValueError,
         'set_cell_style font of sheet "Data": font must be a dict'),
        # The writer's checks of a fixed choice, naming the call and the sheet.
        (lambda e: e["Data"].set_cell_style(1, 1, font={"underline": "dbl"}), ValueError,
         'set_cell_style font underline "dbl" of sheet "Data" is not one of single, double, singleAccounting, '
         "doubleAccounting, none"),
        (lambda e: e["Data"].set_cell_style(1, 1, fill={"patternType": "Solid"}), ValueError,
         'set_cell_style fill patternType "Solid" of sheet "Data" is not one of none, solid, mediumGray, darkGray, '
         "lightGray, darkHorizontal, darkVertical, darkDown, darkUp, darkGrid, darkTrellis, lightHorizontal, "
         "lightVertical, lightDown, lightUp, lightGrid, lightTrellis, gray125, gray0625"),
        (lambda e: e["Data"].set_cell_style(1, 1, border={"bottom": "thik"}), ValueError,
         'set_cell_style border bottom style "thik" of sheet "Data" is not one of none, thin, medium, dashed, '
         "dotted, thick, double, hair, mediumDashed, dashDot, mediumDashDot, dashDotDot, mediumDashDotDot, "
         "slantDashDot"),
        (lambda e: e["Data"].set_cell_style(1, 1, font={"color": {"theme": 1, "tint": -2}}), ValueError,
         'set_cell_style font color tint -2 of sheet "Data" is not between -1 and 1'),
        (lambda e: e["Data"].set_cell_style(1, 1, font={"bold": 1}), TypeError,
         """set_cell_style font bold of sheet "Data": expected bool, got 'int'"""),
    ],
)
def test_refusals(source, call, exc, message):
    with pytest.raises(exc) as info:
        call(movir.edit_excel(str(source)))
    text = info.value.args[0]
    assert text == message


@pytest.mark.parametrize(
    "value, message",
    [
        ("ab", "range assignment value for D1:E2 must be a 2D list or tuple"),
        ([[1, 2], [3, 4], [5, 6]], "range assignment expects 2 rows, got 3"),
        ([[1, 2], "ab"], "each range-assignment row must be a list or tuple"),
        (((1, 2), (3, 4, 5)), "range assignment expects 2 columns per row, got 3"),
    ],
)
def test_range_assignment_is_whole_or_nothing(source, value, message):
    s = movir.edit_excel(str(source))["Data"]
    with pytest.raises(TypeError, match=re.escape(message)):
        s["D1:E2"] = value
    assert s["D1:E2"] == [[None, None], [None, None]]
    s["D1:E2"] = ([1, "a"], (True, None))
    assert s["D1:E2"] == [[1.0, "a"], [True, None]]


def test_paths_that_cannot_be_read_or_hold_nul(source, tmp_path):
    missing = tmp_path / "nope.xlsx"
    with pytest.raises(movir.ArrowError) as info:
        movir.edit_excel(str(missing))
    assert str(info.value) == ("movir error: io error: No such file or directory (os error 2)\nContext:\n"
                               f"    0: {missing}: the file could not be read\n")
    # Cut at the NUL, the path would name the source: refused as every entry refuses it.
    with pytest.raises(ValueError, match=r"^argument 'path': embedded null byte$"):
        movir.edit_excel(str(source) + "\0.txt")
    e = movir.edit_excel(str(source))
    with pytest.raises(ValueError, match=r"^argument 'path': embedded null byte$"):
        e.save(str(tmp_path / "out.xlsx") + "\0x")
    assert not (tmp_path / "out.xlsx").exists()
    with pytest.raises(TypeError):
        movir.edit_excel(source)


def test_threads_editing_reading_and_saving_one_workbook(source, tmp_path):
    e = movir.edit_excel(str(source))
    errors = []

    def work(k):
        try:
            s = e["Data"]
            for i in range(1, 40):
                s.set_cell(i, 5 + k, i * k)
                assert s[f"A1:B{i}"][0][0] == 1.0
                if i % 10 == 0:
                    e.save(str(tmp_path / f"t{k}.xlsx"))
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads) and not errors
    e.save(str(tmp_path / "all.xlsx"))
    ws = openpyxl.load_workbook(tmp_path / "all.xlsx")["Data"]
    assert [ws.cell(39, 5 + k).value for k in range(4)] == [0, 39, 78, 117]
