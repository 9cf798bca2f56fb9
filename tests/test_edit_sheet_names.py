"""A sheet whose name holds characters XML escapes (`P&L`, `A<B`, `x>y`,
`Q"1`), an apostrophe (doubled inside a quoted name) or letters beyond
ASCII is a sheet like `PL`: row and column edits shift every reference to
it, in every place a workbook keeps a formula, and edits of another sheet
leave them alone.

xlsxwriter writes the book; the test splices in what it cannot write: shared
formulas, and an Excel 2010 validation and conditional format kept in the
worksheet's extension list. A second spelling writes every formula with
character references (`&apos;` for the quotes, `&#x21;` for the `!`), as a
parser reads the same text. The formulas expected after each edit are
written out by hand from the rules of an insert or delete (a reference at
or after the index moves, one in a deleted band reads #REF!, a range keeps
what survives of it); cell formulas, conditional formats, plain
validations, defined names and table columns are read back by openpyxl, the
rest by xml.etree by namespace. LibreOffice computes every formula of the
books an insert made to the values it computed before it.
"""

from __future__ import annotations

import re
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

import pytest

import movir
from edited_books import (CHART, X14, XM, check_rewrite, computed_values, edited, entries, libreoffice_recalculated,
                          needs_libreoffice, rezip, splice)

openpyxl = pytest.importorskip("openpyxl")

# openpyxl reads the plain twins and says it drops the Excel 2010 halves.
pytestmark = pytest.mark.filterwarnings("ignore:.* extension is not supported:UserWarning")

NAMES = ["P&L", "A<B", "x>y", 'Q"1', "it's", "Prüfung€", "PL"]
NS = {"x14": X14, "xm": XM, "c": CHART}
N_PART, T_PART = "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"

X14_RULE = (
    '<ext uri="{78C0D931-6437-407d-A8EE-F0AAD7539E65}" xmlns:x14="' + X14 + '">'
    '<x14:conditionalFormattings><x14:conditionalFormatting xmlns:xm="' + XM + '">'
    '<x14:cfRule type="expression" priority="2" id="{00000000-0000-0000-0000-0000000000B1}">'
    "<xm:f>{formula}</xm:f><x14:dxf><font><b/></font></x14:dxf></x14:cfRule>"
    "<xm:sqref>A1:A3</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext>")
X14_LIST = (
    '<ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" xmlns:x14="' + X14 + '">'
    '<x14:dataValidations count="1" xmlns:xm="' + XM + '">'
    '<x14:dataValidation type="list" allowBlank="1" showInputMessage="1" showErrorMessage="1">'
    "<x14:formula1><xm:f>{formula}</xm:f></x14:formula1><xm:sqref>C2</xm:sqref>"
    "</x14:dataValidation></x14:dataValidations></ext>")
SPARKLINES = '<ext xmlns:x14="' + X14 + '" uri="{05C60535'

# Every element of the package whose text is a formula.
FORMULA_ELEMENT = re.compile(
    r"(<(f|formula|formula1|formula2|xm:f|c:f|definedName|calculatedColumnFormula)\b[^>/]*>)([^<]+)(</\2>)")


def quoted(name):
    return "'" + name.replace("'", "''") + "'"


def shared(sheet_xml, first, last, column):
    """The formulas of `column`, rows first..last, made one shared formula
    whose master is the first."""
    def cell(row):
        return re.compile(rf'<c r="{column}{row}"><f>([^<]*)</f>')
    sheet_xml, count = cell(first).subn(
        lambda m: f'<c r="{column}{first}"><f t="shared" ref="{column}{first}:{column}{last}" si="0">{m[1]}</f>',
        sheet_xml)
    assert count == 1
    for row in range(first + 1, last + 1):
        sheet_xml, count = cell(row).subn(f'<c r="{column}{row}"><f t="shared" si="0"/>', sheet_xml)
        assert count == 1
    return sheet_xml


def with_character_references(text):
    """Every formula's quotes and `!` written as character references."""
    def respell(m):
        body = m[3].replace("'", "&apos;").replace('"', "&quot;").replace("!", "&#x21;")
        return m[1] + body + m[4]
    return FORMULA_ELEMENT.sub(respell, text)


def write_book(make_xlsxwriter, tmp_path, name, spelling="as written", file="book.xlsx"):
    """Sheet N (the name under test, B1:B10 = 1..10) and sheet T, each
    holding formulas over N; see BEFORE."""
    q = quoted(name)

    def build(wb):
        n, t = wb.add_worksheet(name), wb.add_worksheet("T")
        for r in range(10):
            n.write(r, 1, r + 1)
        n.write_formula("D1", f"=SUM({q}!B2:B5)")
        for row in (6, 7, 8):
            n.write_formula(f"E{row}", f"={q}!B{row}*1")
        t.write_formula("A1", f"={q}!B5")
        t.write_formula("A2", f"=SUM({q}!B2:B5)")
        t.write_formula("A3", f"=VLOOKUP(4,{q}!B1:B10,1,FALSE)")
        t.write_formula("A4", f'=IF({q}!B5<T!Z1,"a&b","c<d")')
        t.write_formula("A5", "=Five")
        for row in (1, 2, 3):
            t.write_formula(f"B{row}", f"={q}!B{row + 4}")
        t.conditional_format("A1:A3", {"type": "formula", "criteria": f"={q}!$B$5>3"})
        t.data_validation("C1", {"validate": "list", "source": f"={q}!$B$1:$B$5"})
        t.add_sparkline("E1", {"range": f"{q}!B1:B5"})
        t.add_table("J1:K4", {"columns": [{"header": "k"}, {"header": "w", "formula": f"{q}!B5*1"}]})
        chart = wb.add_chart({"type": "line"})
        chart.add_series({"name": f"={q}!$B$10", "values": f"={q}!$B$1:$B$5"})
        t.insert_chart("M10", chart)
        wb.define_name("Five", f"={q}!$B$5")

    parts = entries(make_xlsxwriter(build, name="written.xlsx"))
    parts[N_PART] = shared(parts[N_PART].decode(), 6, 8, "E").encode()
    t_xml = shared(parts[T_PART].decode(), 1, 3, "B")
    t_xml = splice(t_xml, SPARKLINES, X14_RULE.replace("{formula}", escape(f"{q}!$B$6>3")))
    t_xml = splice(t_xml, SPARKLINES, X14_LIST.replace("{formula}", escape(f"{q}!$B$1:$B$5")))
    parts[T_PART] = t_xml.encode()
    if spelling == "character references":
        for part in list(parts):
            if part.endswith(".xml"):
                parts[part] = with_character_references(parts[part].decode()).encode()
    return rezip(tmp_path / file, parts)


# ---- What the book holds, as independent readers read it ---------------------------------------


def cell_formulas(wb, name):
    """{("N" or "T", cell): formula text} of every formula cell."""
    out = {}
    for label, ws in (("N", wb[name]), ("T", wb["T"])):
        for row in ws.iter_rows():
            for cell in row:
                if cell.data_type == "f":
                    out[f"{label}!{cell.coordinate}"] = cell.value[1:]
    return out


def extension_formulas(t_xml):
    root = ET.fromstring(t_xml)
    return {
        "x14 format": [f.text for f in root.iterfind(".//x14:conditionalFormatting//xm:f", NS)],
        "x14 list": [f.text for f in root.iterfind(".//x14:dataValidation//xm:f", NS)],
        "sparkline": [s.findtext("xm:f", namespaces=NS) for s in root.iterfind(".//x14:sparkline", NS)],
    }


def everything(path, name):
    """Every formula of the book over sheet N, keyed as the tables below key them."""
    wb = openpyxl.load_workbook(path)
    t = wb["T"]
    files = entries(path)
    out = cell_formulas(wb, name)
    out["format"] = [f for cf in t.conditional_formatting for rule in cf.rules for f in rule.formula]
    out["list"] = [dv.formula1 for dv in t.data_validations.dataValidation]
    out.update(extension_formulas(files[T_PART]))
    out["name"] = wb.defined_names["Five"].attr_text
    out["chart"] = [f.text for f in ET.fromstring(files["xl/charts/chart1.xml"]).iter(f"{{{CHART}}}f")]
    return out


def table_formula(path):
    table = openpyxl.load_workbook(path)["T"].tables["Table1"]
    return table.tableColumns[1].calculatedColumnFormula.attr_text


# ---- The formulas before and after each edit ---------------------------------------------------

# "{q}" stands for the quoted name under test. The table's calculated column
# formula is the formula of its cells T!K2:K4.
BEFORE = {
    "N!D1": "SUM({q}!B2:B5)", "N!E6": "{q}!B6*1", "N!E7": "{q}!B7*1", "N!E8": "{q}!B8*1",
    "T!A1": "{q}!B5", "T!A2": "SUM({q}!B2:B5)", "T!A3": "VLOOKUP(4,{q}!B1:B10,1,FALSE)",
    "T!A4": 'IF({q}!B5<T!Z1,"a&b","c<d")', "T!A5": "Five",
    "T!B1": "{q}!B5", "T!B2": "{q}!B6", "T!B3": "{q}!B7", "T!K2": "{q}!B5*1", "T!K3": "{q}!B5*1", "T!K4": "{q}!B5*1",
    "format": ["{q}!$B$5>3"], "list": ["{q}!$B$1:$B$5"], "x14 format": ["{q}!$B$6>3"], "x14 list": ["{q}!$B$1:$B$5"],
    "sparkline": ["{q}!B1:B5"], "name": "{q}!$B$5", "chart": ["{q}!$B$10", "{q}!$B$1:$B$5"], "table": "{q}!B5*1",
}


# (sheet, method, args) and every formula after the edit.
EDITS = {
    "two rows inserted at row 1": ("N", "insert_rows", (1, 2), {
        "N!D3": "SUM({q}!B4:B7)", "N!E8": "{q}!B8*1", "N!E9": "{q}!B9*1", "N!E10": "{q}!B10*1",
        "T!A1": "{q}!B7", "T!A2": "SUM({q}!B4:B7)", "T!A3": "VLOOKUP(4,{q}!B3:B12,1,FALSE)",
        "T!A4": 'IF({q}!B7<T!Z1,"a&b","c<d")', "T!A5": "Five",
        "T!B1": "{q}!B7", "T!B2": "{q}!B8", "T!B3": "{q}!B9",
        "T!K2": "{q}!B7*1", "T!K3": "{q}!B7*1", "T!K4": "{q}!B7*1",
        "format": ["{q}!$B$7>3"], "list": ["{q}!$B$3:$B$7"], "x14 format": ["{q}!$B$8>3"],
        "x14 list": ["{q}!$B$3:$B$7"], "sparkline": ["{q}!B3:B7"], "name": "{q}!$B$7",
        "chart": ["{q}!$B$12", "{q}!$B$3:$B$7"], "table": "{q}!B7*1"}),
    "a row inserted inside the ranges": ("N", "insert_rows", (4, 1), {
        "N!D1": "SUM({q}!B2:B6)", "N!E7": "{q}!B7*1", "N!E8": "{q}!B8*1", "N!E9": "{q}!B9*1",
        "T!A1": "{q}!B6", "T!A2": "SUM({q}!B2:B6)", "T!A3": "VLOOKUP(4,{q}!B1:B11,1,FALSE)",
        "T!A4": 'IF({q}!B6<T!Z1,"a&b","c<d")', "T!A5": "Five",
        "T!B1": "{q}!B6", "T!B2": "{q}!B7", "T!B3": "{q}!B8",
        "T!K2": "{q}!B6*1", "T!K3": "{q}!B6*1", "T!K4": "{q}!B6*1",
        "format": ["{q}!$B$6>3"], "list": ["{q}!$B$1:$B$6"], "x14 format": ["{q}!$B$7>3"],
        "x14 list": ["{q}!$B$1:$B$6"], "sparkline": ["{q}!B1:B6"], "name": "{q}!$B$6",
        "chart": ["{q}!$B$11", "{q}!$B$1:$B$6"], "table": "{q}!B6*1"}),
    "two rows deleted inside the ranges": ("N", "delete_rows", (3, 2), {
        "N!D1": "SUM({q}!B2:B3)", "N!E4": "{q}!B4*1", "N!E5": "{q}!B5*1", "N!E6": "{q}!B6*1",
        "T!A1": "{q}!B3", "T!A2": "SUM({q}!B2:B3)", "T!A3": "VLOOKUP(4,{q}!B1:B8,1,FALSE)",
        "T!A4": 'IF({q}!B3<T!Z1,"a&b","c<d")', "T!A5": "Five",
        "T!B1": "{q}!B3", "T!B2": "{q}!B4", "T!B3": "{q}!B5",
        "T!K2": "{q}!B3*1", "T!K3": "{q}!B3*1", "T!K4": "{q}!B3*1",
        "format": ["{q}!$B$3>3"], "list": ["{q}!$B$1:$B$3"], "x14 format": ["{q}!$B$4>3"],
        "x14 list": ["{q}!$B$1:$B$3"], "sparkline": ["{q}!B1:B3"], "name": "{q}!$B$3",
        "chart": ["{q}!$B$8", "{q}!$B$1:$B$3"], "table": "{q}!B3*1"}),
    "the row a cell reference names deleted": ("N", "delete_rows", (5, 1), {
        "N!D1": "SUM({q}!B2:B4)", "N!E5": "{q}!B5*1", "N!E6": "{q}!B6*1", "N!E7": "{q}!B7*1",
        "T!A1": "{q}!#REF!", "T!A2": "SUM({q}!B2:B4)", "T!A3": "VLOOKUP(4,{q}!B1:B9,1,FALSE)",
        "T!A4": 'IF({q}!#REF!<T!Z1,"a&b","c<d")', "T!A5": "Five",
        "T!B1": "{q}!#REF!", "T!B2": "{q}!B5", "T!B3": "{q}!B6",
        "T!K2": "{q}!#REF!*1", "T!K3": "{q}!#REF!*1", "T!K4": "{q}!#REF!*1",
        "format": ["{q}!#REF!>3"], "list": ["{q}!$B$1:$B$4"], "x14 format": ["{q}!$B$5>3"],
        "x14 list": ["{q}!$B$1:$B$4"], "sparkline": ["{q}!B1:B4"], "name": "{q}!#REF!",
        "chart": ["{q}!$B$9", "{q}!$B$1:$B$4"], "table": "{q}!#REF!*1"}),
    "two columns inserted at column 1": ("N", "insert_cols", (1, 2), {
        "N!F1": "SUM({q}!D2:D5)", "N!G6": "{q}!D6*1", "N!G7": "{q}!D7*1", "N!G8": "{q}!D8*1",
        "T!A1": "{q}!D5", "T!A2": "SUM({q}!D2:D5)", "T!A3": "VLOOKUP(4,{q}!D1:D10,1,FALSE)",
        "T!A4": 'IF({q}!D5<T!Z1,"a&b","c<d")', "T!A5": "Five",
        "T!B1": "{q}!D5", "T!B2": "{q}!D6", "T!B3": "{q}!D7",
        "T!K2": "{q}!D5*1", "T!K3": "{q}!D5*1", "T!K4": "{q}!D5*1",
        "format": ["{q}!$D$5>3"], "list": ["{q}!$D$1:$D$5"], "x14 format": ["{q}!$D$6>3"],
        "x14 list": ["{q}!$D$1:$D$5"], "sparkline": ["{q}!D1:D5"], "name": "{q}!$D$5",
        "chart": ["{q}!$D$10", "{q}!$D$1:$D$5"], "table": "{q}!D5*1"}),
    "the column before the data deleted": ("N", "delete_cols", (1, 1), {
        "N!C1": "SUM({q}!A2:A5)", "N!D6": "{q}!A6*1", "N!D7": "{q}!A7*1", "N!D8": "{q}!A8*1",
        "T!A1": "{q}!A5", "T!A2": "SUM({q}!A2:A5)", "T!A3": "VLOOKUP(4,{q}!A1:A10,1,FALSE)",
        "T!A4": 'IF({q}!A5<T!Z1,"a&b","c<d")', "T!A5": "Five",
        "T!B1": "{q}!A5", "T!B2": "{q}!A6", "T!B3": "{q}!A7",
        "T!K2": "{q}!A5*1", "T!K3": "{q}!A5*1", "T!K4": "{q}!A5*1",
        "format": ["{q}!$A$5>3"], "list": ["{q}!$A$1:$A$5"], "x14 format": ["{q}!$A$6>3"],
        "x14 list": ["{q}!$A$1:$A$5"], "sparkline": ["{q}!A1:A5"], "name": "{q}!$A$5",
        "chart": ["{q}!$A$10", "{q}!$A$1:$A$5"], "table": "{q}!A5*1"}),
    # Edits of T move T's cells and T's own references, never those to N.
    "a row inserted on the other sheet": ("T", "insert_rows", (1, 1), {
        **{key: text for key, text in BEFORE.items() if not key.startswith("T!")},
        "T!A2": "{q}!B5", "T!A3": "SUM({q}!B2:B5)", "T!A4": "VLOOKUP(4,{q}!B1:B10,1,FALSE)",
        "T!A5": 'IF({q}!B5<T!Z2,"a&b","c<d")', "T!A6": "Five",
        "T!B2": "{q}!B5", "T!B3": "{q}!B6", "T!B4": "{q}!B7",
        "T!K3": "{q}!B5*1", "T!K4": "{q}!B5*1", "T!K5": "{q}!B5*1"}),
    "a column inserted on the other sheet": ("T", "insert_cols", (1, 1), {
        **{key: text for key, text in BEFORE.items() if not key.startswith("T!")},
        "T!B1": "{q}!B5", "T!B2": "SUM({q}!B2:B5)", "T!B3": "VLOOKUP(4,{q}!B1:B10,1,FALSE)",
        "T!B4": 'IF({q}!B5<T!AA1,"a&b","c<d")', "T!B5": "Five",
        "T!C1": "{q}!B5", "T!C2": "{q}!B6", "T!C3": "{q}!B7",
        "T!L2": "{q}!B5*1", "T!L3": "{q}!B5*1", "T!L4": "{q}!B5*1"}),
}
# Only a delete leaves a reference at #REF!; validate_excel says so of the defined name.
REF_ERROR = "the row a cell reference names deleted"


def expected(table, name):
    q = quoted(name)

    def fill(v):
        return [fill(x) for x in v] if isinstance(v, list) else v.replace("{q}", q)
    return {key: fill(v) for key, v in table.items()}


def edit_cases():
    damaged = pytest.mark.damaged_on_purpose("the defined name's cell is deleted, so it reads #REF!")
    return [pytest.param(edit, id=edit, marks=[damaged] if edit == REF_ERROR else []) for edit in EDITS]


def sheet_of(label, name):
    return name if label == "N" else "T"


@pytest.fixture(params=["as written", "character references"])
def spelling(request):
    return request.param


def test_the_book_reads_as_built(make_xlsxwriter, tmp_path, spelling):
    """The independent readers read the book as BEFORE says, in each spelling."""
    book = write_book(make_xlsxwriter, tmp_path, "P&L", spelling)
    got = everything(book, "P&L")
    assert got == {k: v for k, v in expected(BEFORE, "P&L").items() if k != "table"}
    assert table_formula(book) == "'P&L'!B5*1"


@pytest.mark.parametrize("edit", edit_cases())
@pytest.mark.parametrize("name", NAMES)
def test_every_formula_over_the_sheet_follows_the_edit(make_xlsxwriter, tmp_path, name, edit, spelling):
    sheet, method, args, table = EDITS[edit]
    book = write_book(make_xlsxwriter, tmp_path, name, spelling)
    out = edited(book, tmp_path / "out.xlsx", sheet_of(sheet, name), method, *args)
    want = expected(table, name)
    want.pop("table")
    assert everything(out, name) == want

    may_change = {N_PART, T_PART, "xl/workbook.xml", "xl/charts/chart1.xml", "xl/tables/table1.xml"}
    if sheet == "T":  # the chart is anchored on T
        may_change |= {"xl/drawings/drawing1.xml"}
    check_rewrite(book, out, may_change, {("defined_name_ref_error", "xl/workbook.xml")} if edit == REF_ERROR else ())


@pytest.mark.parametrize("edit", edit_cases())
@pytest.mark.parametrize("name", ["P&L", "A<B", "PL"])
def test_a_table_columns_formula_follows_the_edit(make_xlsxwriter, tmp_path, name, edit):
    """A calculated column's formula is the formula of the column's cells:
    it names what they name after the edit."""
    sheet, method, args, table = EDITS[edit]
    book = write_book(make_xlsxwriter, tmp_path, name)
    out = edited(book, tmp_path / "out.xlsx", sheet_of(sheet, name), method, *args)
    assert table_formula(out) == expected(table, name)["table"]


@pytest.mark.parametrize("name", ["P&L", "PL"])
def test_a_formula_set_by_set_cell_is_written_as_given(make_xlsxwriter, tmp_path, name):
    """A pending value is written after the row edits, so its formula is
    not shifted, whatever the sheet it names is called."""
    q = quoted(name)
    book = write_book(make_xlsxwriter, tmp_path, name)
    wb = movir.edit_excel(str(book))
    wb[name].insert_rows(1, 2)
    wb["T"].set_cell(1, 8, f"=SUM({q}!B2:B5)")
    wb[name].set_cell(1, 8, f'=IF({q}!B5<3,"a&b",{q}!B1)')
    wb.save(str(tmp_path / "out.xlsx"))
    got = openpyxl.load_workbook(tmp_path / "out.xlsx")
    assert got["T"]["H1"].value == f"=SUM({q}!B2:B5)"
    assert got[name]["H1"].value == f'=IF({q}!B5<3,"a&b",{q}!B1)'


# ---- What LibreOffice computes -----------------------------------------------------------------

INSERTS = [edit for edit, (_, method, _, _) in EDITS.items() if method.startswith("insert")]


def cells(table):
    return [key for key in table if "!" in key]


@pytest.fixture(scope="module")
def libreoffice_values(tmp_path_factory):
    """{(name, spelling, edit): (values before, values after)}, each as
    {cell key: value} with the cell keys of BEFORE and of the edit's table:
    every book of every name and spelling and each insert of it, converted
    by LibreOffice at once."""
    import xlsxwriter

    tmp_path = tmp_path_factory.mktemp("libreoffice")

    def make_xlsxwriter(build, name):
        wb = xlsxwriter.Workbook(str(tmp_path / name))
        build(wb)
        wb.close()
        return tmp_path / name

    books = []
    for i, name in enumerate(NAMES):
        for spelling in ("as written", "character references"):
            source = write_book(make_xlsxwriter, tmp_path, name, spelling, file=f"b{i}{spelling[0]}.xlsx")
            for j, edit in enumerate(INSERTS):
                sheet, method, args, _ = EDITS[edit]
                out = edited(source, tmp_path / f"b{i}{spelling[0]}e{j}.xlsx", sheet_of(sheet, name), method, *args)
                books.append((name, spelling, edit, source, out))
    converted = libreoffice_recalculated(sorted({p for *_, source, out in books for p in (source, out)}), tmp_path)

    def values(path, name):
        return {f"{'N' if sheet == name else 'T'}!{cell}": v for (sheet, cell), v in computed_values(path).items()}

    return {(name, spelling, edit): (values(converted / source.name, name), values(converted / out.name, name))
            for name, spelling, edit, source, out in books}


@needs_libreoffice
@pytest.mark.parametrize("edit", INSERTS)
@pytest.mark.parametrize("name", NAMES)
def test_libreoffice_computes_the_same_values_after_an_insert(libreoffice_values, name, edit, spelling):
    """Every formula of the book is a sum, a lookup or a single cell, so an
    insert leaves its value as it was: LibreOffice computes each formula of
    the edited book, at the cell the edit moved it to, to the value it
    computed for the source."""
    before, now = libreoffice_values[name, spelling, edit]
    assert sorted(before) == sorted(cells(BEFORE))
    assert before["T!A1"] == 5 and before["T!A2"] == 14 and before["T!A3"] == 4 and before["T!A4"] == "c<d"
    moved = dict(zip(cells(BEFORE), cells(EDITS[edit][3])))
    assert now == {moved[key]: value for key, value in before.items()}
