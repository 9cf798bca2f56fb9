"""A sheet's features read alike in every spelling XML allows for them.

One feature-rich book written by xlsxwriter (tables, merges, links,
validations, conditional formats, comments, an image, column widths, a
frozen pane, page layout, protection, an auto filter) with an overlapping
merge added is respelled by Python's XML parser: every SpreadsheetML element
of its parts under the prefix x:, under prefixes declared on the sheet's
elements below an unprefixed root, in the strict namespace (unprefixed and
under x:), and with the worksheets' root turned into Excel's macro sheet
root (its content in the default namespace, or under x:). Each spelling is
the same XML to a parser, so every getter of both readers and validation's
findings must give what they give for the plain book; the plain book's
features are held against openpyxl's reading so the comparison is not
between two empty results.
"""

from __future__ import annotations

import io
import struct
import zipfile
import zlib
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr

import openpyxl
import pyarrow as pa
import pytest
import xlsxwriter

import movir

from conftest import NS_MAIN, NS_REL

NS_STRICT = "http://purl.oclc.org/ooxml/spreadsheetml/main"
NS_STRICT_REL = "http://purl.oclc.org/ooxml/officeDocument/relationships"
NS_XM = "http://schemas.microsoft.com/office/excel/2006/main"
NS_XML = "http://www.w3.org/XML/1998/namespace"

SHEETS = ("Data", "Other")


def one_pixel_png() -> bytes:
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00"))
            + chunk(b"IEND", b""))


def write_book(path):
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet(SHEETS[0])
    ws.write_row(0, 0, ["id", "name", "amount"])
    for i in range(1, 6):
        ws.write_row(i, 0, [i, f"n{i}", i * 1.5])
    ws.add_table("A1:C6", {"name": "Sales", "style": "Table Style Medium 2", "total_row": True,
                           "columns": [{"header": "id"}, {"header": "name"},
                                       {"header": "amount", "total_function": "sum"}]})
    ws.merge_range("E1:F2", "merged")
    ws.merge_range("E4:E5", "m2")
    ws.write_url("H1", "https://example.com/a?b=1&c=2", string="link", tip="tip")
    ws.write_url("H2", "internal:'Data'!A1", string="home")
    ws.data_validation("J1:J5", {"validate": "list", "source": ["a", "b"], "input_title": "t", "input_message": "m"})
    ws.data_validation("K1:K5", {"validate": "integer", "criteria": "between", "minimum": 1, "maximum": 9,
                                 "error_type": "warning"})
    ws.conditional_format("C2:C6", {"type": "cell", "criteria": ">", "value": 3,
                                    "format": wb.add_format({"bold": True, "font_color": "red"})})
    ws.conditional_format("A2:A6", {"type": "3_color_scale"})
    ws.conditional_format("C2:C6", {"type": "data_bar"})
    ws.conditional_format("A2:A6", {"type": "icon_set", "icon_style": "3_arrows"})
    ws.write_comment("B2", "a note & <more>", {"author": "Ann"})
    ws.write_comment("C3", "second")
    ws.insert_image("M2", "dot.png", {"image_data": io.BytesIO(one_pixel_png()), "x_offset": 3})
    ws.set_column("A:A", 12)
    ws.set_column("B:C", 20)
    ws.set_row(3, 22)
    ws.freeze_panes(1, 1)
    ws.set_landscape()
    ws.set_paper(9)
    ws.set_margins(left=0.5)
    ws.set_header("&CHead & more")
    ws.repeat_rows(0)
    ws.protect("pw", {"format_cells": True})
    ws.set_tab_color("#FF0000")
    other = wb.add_worksheet(SHEETS[1])
    other.write_row(0, 0, ["k", "v"])
    for i in range(1, 4):
        other.write_row(i, 0, [f"k{i}", i])
    other.autofilter("A1:B4")
    other.filter_column("A", "x == k1 or x == k2")
    other.add_table("D1:E3", {"name": "Second", "data": [[1, 2], [3, 4]]})
    wb.close()


# E5:F6 overlaps E4:E5: validation's finding to compare.
OVERLAP = (b'<mergeCell ref="E4:E5"/>', b'<mergeCell ref="E4:E5"/><mergeCell ref="E5:F6"/>')


def plain_parts(tmp_path_factory):
    path = tmp_path_factory.mktemp("features") / "written.xlsx"
    write_book(str(path))
    with zipfile.ZipFile(path) as z:
        parts = {info.filename: z.read(info) for info in z.infolist()}
    sheet = "xl/worksheets/sheet1.xml"
    assert OVERLAP[0] in parts[sheet]
    parts[sheet] = parts[sheet].replace(*OVERLAP).replace(b'mergeCells count="2"', b'mergeCells count="3"')
    return parts


# ------------------------------------------------------------ respelling


def write_xml(root, declared, below_root=None):
    """The element tree as text: `declared` maps each namespace to the prefix
    the root declares for it ("" for the default one); `below_root`, bindings
    each child of the root declares again for itself."""
    out = []

    def name(tag, scope, attribute=False):
        if not tag.startswith("{"):
            return tag
        ns, local = tag[1:].split("}")
        if ns == NS_XML:
            return "xml:" + local
        prefix = scope[ns]
        assert prefix or not attribute
        return f"{prefix}:{local}" if prefix else local

    def write(el, scope, declare):
        out.append("<" + name(el.tag, scope))
        out.extend(f' xmlns{":" + p if p else ""}="{ns}"' for ns, p in declare.items())
        out.extend(f" {name(k, scope, True)}={quoteattr(v)}" for k, v in el.attrib.items())
        if len(el) == 0 and not el.text:
            out.append("/>")
            return
        out.append(">" + escape(el.text or ""))
        for child in el:
            if el is root and below_root:
                write(child, {**scope, **below_root}, below_root)
            else:
                write(child, scope, {})
            out.append(escape(child.tail or ""))
        out.append("</" + name(el.tag, scope) + ">")

    write(root, declared, declared)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + "".join(out)).encode()


def renamed(root, old, new):
    for el in root.iter():
        if el.tag.startswith("{" + old + "}"):
            el.tag = "{" + new + "}" + el.tag[len(old) + 2:]
        for key in [k for k in el.attrib if k.startswith("{" + old + "}")]:
            el.attrib["{" + new + "}" + key[len(old) + 2:]] = el.attrib.pop(key)
    return root


def prefixed(name, root):
    return write_xml(root, {NS_MAIN: "x", NS_REL: "r"})


def prefixed_below_the_root(name, root):
    # Only the worksheets: a part hung off a sheet is read by the package's
    # part reader, whose spelling is another matter.
    if not name.startswith("xl/worksheets/"):
        return None
    return write_xml(root, {NS_MAIN: "", NS_REL: "r"}, below_root={NS_MAIN: "x"})


def strict(prefix):
    def respell(name, root):
        renamed(renamed(root, NS_MAIN, NS_STRICT), NS_REL, NS_STRICT_REL)
        return write_xml(root, {NS_STRICT: prefix, NS_STRICT_REL: "r"})
    return respell


def macro_sheet(prefix):
    # Excel writes a macro sheet's root in a namespace of its own and
    # everything inside it in SpreadsheetML's.
    def respell(name, root):
        if not name.startswith("xl/worksheets/"):
            return None
        root.tag = f"{{{NS_XM}}}macrosheet"
        return write_xml(root, {NS_MAIN: prefix, NS_XM: "xm", NS_REL: "r"})
    return respell


SPELLINGS = {
    "every element under x:": prefixed,
    "prefixes declared below the root": prefixed_below_the_root,
    "the strict namespace": strict(""),
    "the strict namespace under x:": strict("x"),
    "a macro sheet's root": macro_sheet(""),
    "a macro sheet's root, its content under x:": macro_sheet("x"),
}


def respelled(parts, spelling):
    out = {}
    for name, data in parts.items():
        if name.startswith("xl/") and name.endswith(".xml"):
            root = ET.fromstring(data)
            if root.tag.startswith(f"{{{NS_MAIN}}}"):
                data = SPELLINGS[spelling](name, root) or data
        out[name] = data
    return out


def write_parts(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)
    return str(path)


@pytest.fixture(scope="module")
def books(tmp_path_factory):
    parts = plain_parts(tmp_path_factory)
    folder = tmp_path_factory.mktemp("spellings")
    paths = {"plain": write_parts(folder / "plain.xlsx", parts)}
    for i, spelling in enumerate(SPELLINGS):
        paths[spelling] = write_parts(folder / f"spelling{i}.xlsx", respelled(parts, spelling))
    return paths


# ------------------------------------------------------------ what is read


def plain_value(v):
    """Arrow data as Python values."""
    if isinstance(v, (pa.RecordBatch, pa.Table)):
        return v.to_pydict()
    if isinstance(v, pa.Array):
        return v.to_pylist()
    if isinstance(v, list):
        return [plain_value(x) for x in v]
    if hasattr(v, "__arrow_c_array__"):
        return pa.record_batch(v).to_pydict()
    return v


TURBO_ATTRIBUTES = ("name", "nrows", "ncols", "column_names", "legacy_is_mirror", "sheet_state", "sheet_kind",
                    "code_name", "tab_color")
TURBO_METHODS = ("to_arrow", "style_indices", "formulas", "cell_errors", "merges", "hyperlinks", "comments",
                 "comment_authors", "threaded_comments", "charts", "images", "pivots", "tables", "row_dimensions",
                 "column_dimensions", "sheet_format", "auto_filter", "sheet_view", "freeze_panes", "protection",
                 "page_setup", "page_margins", "print_options", "header_footer", "data_validations",
                 "conditional_formatting")


def turbo_reading(path):
    reader = movir.read_excel_turbo(path)
    out = {}
    for sheet in SHEETS:
        loaded = reader.load_sheet(sheet, features="all")
        for attribute in TURBO_ATTRIBUTES:
            out[(sheet, attribute)] = getattr(loaded, attribute)
        for method in TURBO_METHODS:
            out[(sheet, method)] = plain_value(getattr(loaded, method)())
    out[("reader", "tables")] = reader.tables()
    out[("reader", "defined_names")] = reader.defined_names()
    return out


def outcome(read):
    """What a call gives, or the exception it raises, as a comparable value."""
    try:
        return read()
    except movir.MovirError as exc:
        return (type(exc).__name__, str(exc))


def reading_api(path):
    book = movir.read_excel(path)
    out = {("book", "sheet_names"): book.sheet_names, ("book", "table_names"): outcome(book.table_names)}
    for sheet in SHEETS:
        out[(sheet, "table_names")] = outcome(lambda: book.table_names(sheet))
        out[(sheet, "load_sheet")] = outcome(lambda: book.load_sheet(sheet).to_arrow().to_pydict())
        out[(sheet, "load_sheet header_row=None")] = outcome(
            lambda: book.load_sheet(sheet, header_row=None).to_arrow().to_pydict())
    for table in ("Sales", "Second"):
        out[(table, "load_table")] = outcome(lambda: book.load_table(table).to_arrow().to_pydict())
        out[(table, "load_table header_row=None")] = outcome(
            lambda: book.load_table(table, header_row=None).to_arrow().to_pydict())
    return out


def validation(path):
    report = movir.validate_excel(path)
    return {("validate_excel", "findings"): report["findings"]}


READINGS = {"read_excel_turbo": turbo_reading, "read_excel": reading_api, "validate_excel": validation}
GETTERS = (
    [("read_excel_turbo", (s, g)) for s in SHEETS for g in TURBO_ATTRIBUTES + TURBO_METHODS]
    + [("read_excel_turbo", ("reader", "tables")), ("read_excel_turbo", ("reader", "defined_names"))]
    + [("read_excel", key) for key in [("book", "sheet_names"), ("book", "table_names")]
       + [(s, g) for s in SHEETS for g in ("table_names", "load_sheet", "load_sheet header_row=None")]
       + [(t, g) for t in ("Sales", "Second") for g in ("load_table", "load_table header_row=None")]]
    + [("validate_excel", ("validate_excel", "findings"))]
)


@pytest.fixture(scope="module")
def read(books):
    cache = {}

    def get(spelling, reading):
        if (spelling, reading) not in cache:
            cache[(spelling, reading)] = READINGS[reading](books[spelling])
        return cache[(spelling, reading)]

    return get


@pytest.mark.parametrize("reading,key", GETTERS, ids=[f"{r}-{' '.join(k)}" for r, k in GETTERS])
@pytest.mark.parametrize("spelling", list(SPELLINGS))
def test_every_getter_reads_what_it_reads_in_the_plain_book(read, spelling, reading, key):
    assert read(spelling, reading)[key] == read("plain", reading)[key]


def test_the_plain_book_holds_every_feature(books, read):
    # Held against openpyxl, so that equal readings are readings of something.
    path = books["plain"]
    book = openpyxl.load_workbook(path)
    data, other = book[SHEETS[0]], book[SHEETS[1]]
    turbo = read("plain", "read_excel_turbo")
    assert sorted(turbo[("Data", "merges")]) == sorted(str(r) for r in data.merged_cells.ranges)
    assert [t["name"] for t in turbo[("Data", "tables")]] == list(data.tables)
    assert [t["ref"] for t in turbo[("Other", "tables")]] == [t.ref for t in other.tables.values()]
    links = [(h["ref"], h.get("target"), h.get("location")) for h in turbo[("Data", "hyperlinks")]]
    assert links == [(c, data[c].hyperlink.target, data[c].hyperlink.location) for c in ("H1", "H2")]
    assert [v["sqref"] for v in turbo[("Data", "data_validations")]] == [
        str(v.sqref) for v in data.data_validations.dataValidation]
    assert sorted(r["sqref"] for r in turbo[("Data", "conditional_formatting")]) == sorted(
        str(cf.sqref) for cf in data.conditional_formatting for _ in cf.rules)
    assert turbo[("Data", "comments")]["text"] == [data["B2"].comment.text, data["C3"].comment.text]
    assert len(turbo[("Data", "images")]) == len(data._images) == 1
    assert turbo[("Data", "freeze_panes")] == data.freeze_panes == "B2"
    assert [(c["min"], c["max"], c["width"]) for c in turbo[("Data", "column_dimensions")]][0][2] == pytest.approx(
        data.column_dimensions["A"].width)
    assert turbo[("Data", "protection")]["sheet"] is data.protection.sheet is True
    assert turbo[("Other", "auto_filter")]["ref"] == other.auto_filter.ref
    reading = read("plain", "read_excel")
    assert reading[("book", "table_names")] == ["Sales", "Second"]
    assert reading[("Second", "load_table header_row=None")] == {"Column1": [1, 3], "Column2": [2, 4]}
    # E5:F6 overlaps E4:E5, and nothing else is amiss.
    findings = read("plain", "validate_excel")[("validate_excel", "findings")]
    assert [(f["code"], f["location"]) for f in findings] == [("overlapping_merge", "E5:F6")]


@pytest.mark.parametrize("spelling", list(SPELLINGS))
def test_repair_drops_the_overlapping_merge_in_every_spelling(books, tmp_path, spelling):
    out = str(tmp_path / "repaired.xlsx")
    result = movir.repair_excel(books[spelling], out)
    assert [a["code"] for a in result["actions"]] == ["overlapping_merge"]
    with zipfile.ZipFile(out) as z:
        root = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    merges = [el.get("ref") for el in root.iter() if el.tag.endswith("}mergeCell")]
    assert merges == ["E1:F2", "E4:E5"]
    assert movir.validate_excel(out)["valid"]


def test_a_macro_sheet_as_excel_writes_it_reads_as_a_worksheet(books, tmp_path):
    # The second sheet as Excel keeps a macro sheet: its own folder (where it
    # is named like the first worksheet), its own relationship and content
    # types, and its root in Excel's namespace.
    with zipfile.ZipFile(books["plain"]) as z:
        parts = {i.filename: z.read(i) for i in z.infolist()}
    sheet = ET.fromstring(parts.pop("xl/worksheets/sheet2.xml"))
    sheet.tag = f"{{{NS_XM}}}macrosheet"
    parts["xl/macrosheets/sheet1.xml"] = write_xml(sheet, {NS_MAIN: "", NS_XM: "xm", NS_REL: "r"})
    parts["xl/macrosheets/_rels/sheet1.xml.rels"] = parts.pop("xl/worksheets/_rels/sheet2.xml.rels")
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        b'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" '
        b'Target="worksheets/sheet2.xml"',
        b'Type="http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet" '
        b'Target="macrosheets/sheet1.xml"')
    assert b"macrosheets/sheet1.xml" in parts["xl/_rels/workbook.xml.rels"]
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        b'PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.'
        b'spreadsheetml.worksheet+xml"',
        b'PartName="/xl/macrosheets/sheet1.xml" ContentType="application/vnd.ms-excel.macrosheet+xml"')
    path = write_parts(tmp_path / "macro.xlsm", parts)
    written = openpyxl.load_workbook(books["plain"])[SHEETS[1]]
    expected = {written.cell(1, c).value: [written.cell(r, c).value for r in range(2, 5)] for c in (1, 2)}
    for reader in (movir.read_excel(path).load_sheet, movir.read_excel_turbo(path).load_sheet):
        values = reader(SHEETS[1]).to_arrow().to_pydict()
        assert {k: values[k] for k in expected} == expected
    # The whole used range, where it used to be empty.
    whole = movir.read_excel(path).load_sheet(SHEETS[1], header_row=None)
    assert (whole.height, whole.width) == (written.max_row, written.max_column)
    # Its features are its own, not those of the worksheet named like it.
    assert movir.read_excel(path).table_names(SHEETS[1]) == list(written.tables) == ["Second"]
    macro = movir.read_excel_turbo(path).load_sheet(SHEETS[1], features="all")
    plain = movir.read_excel_turbo(books["plain"]).load_sheet(SHEETS[1], features="all")
    for getter in ("tables", "hyperlinks", "comments", "images", "auto_filter", "merges"):
        assert plain_value(getattr(macro, getter)()) == plain_value(getattr(plain, getter)()), getter
    assert macro.comments().num_rows == 0
