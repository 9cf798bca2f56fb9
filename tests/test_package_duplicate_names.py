"""A name the central directory lists twice is read from its later record, on
every path: the fast reader, read_excel (.xlsx, .xlsb and .ods alike), the
editor, validation, the cell diff and the inventories. Python's zipfile (and
so openpyxl) keeps the later record of a name too, so openpyxl's reading is
the expected value for the workbooks; for the other formats and the
inventories it is the text of the later copy, written by hand below.

The copies are made with zipfile: the parts in order, then the later copies
of some of them appended under the same names."""

from __future__ import annotations

import os
import struct
import warnings
import zipfile

import pytest

import movir
from movir import _movir
from conftest import package_parts

openpyxl = pytest.importorskip("openpyxl")

DATA = os.path.join(os.path.dirname(__file__), "data", "readers")


def with_later_copies(path, parts, later):
    """A zip of `parts` in order, followed by `later` (more parts, some of
    them under names `parts` already holds)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # zipfile warns of the duplicate names
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
            for items in (parts, later):
                for name, data in items.items():
                    zf.writestr(name, data.encode() if isinstance(data, str) else data)
    return path


def row(r, value):
    return f'<row r="{r}"><c r="A{r}"><v>{value}</v></c></row>'


@pytest.fixture
def twice(tmp_path):
    """A package whose first workbook part lists one sheet, Early, and whose
    later one lists Alpha and Beta; the first sheet part is stored twice,
    with other numbers."""
    header = '<row r="1"><c r="A1" t="inlineStr"><is><t>n</t></is></c></row>'
    parts = package_parts({"Alpha": header + row(2, 1) + row(3, 2), "Beta": header + row(2, 30)})
    later = {
        "xl/worksheets/sheet1.xml": parts["xl/worksheets/sheet1.xml"].replace("<v>1</v>", "<v>10</v>")
                                                                    .replace("<v>2</v>", "<v>20</v>"),
        "xl/workbook.xml": parts["xl/workbook.xml"],
    }
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace('name="Alpha"', 'name="Early"').replace(
        '<sheet name="Beta" sheetId="2" r:id="rId2"/>', "")
    assert 'name="Early"' in parts["xl/workbook.xml"] and 'name="Beta"' not in parts["xl/workbook.xml"]
    path = with_later_copies(tmp_path / "twice.xlsx", parts, later)
    with zipfile.ZipFile(path) as z:
        assert [i.filename for i in z.infolist()].count("xl/workbook.xml") == 2
    return path


def openpyxl_sheets(path):
    wb = openpyxl.load_workbook(path)
    return {ws.title: [ws.cell(r, 1).value for r in range(2, ws.max_row + 1)] for ws in wb.worksheets}


def test_every_reader_lists_and_reads_the_later_copies(twice):
    expected = openpyxl_sheets(twice)
    assert expected == {"Alpha": [10, 20], "Beta": [30]}
    names = list(expected)

    turbo = _movir.read_excel_turbo(str(twice))
    assert turbo.sheet_names == names
    assert {n: turbo.load_sheet(i).to_arrow().to_pydict()["n"] for i, n in enumerate(names)} == expected

    reader = movir.read_excel(str(twice))
    assert reader.sheet_names == names
    assert {n: reader.load_sheet(n).to_arrow().to_pydict()["n"] for n in names} == expected

    book = movir.edit_excel(str(twice))
    assert {n: [book[n][f"A{r}"] for r in range(2, 2 + len(v))] for n, v in expected.items()} == expected


def test_validation_and_the_diff_judge_the_later_copies(twice, tmp_path):
    # The same package with each name once, as its earlier copies have it.
    with zipfile.ZipFile(twice) as z:
        early = {}
        for info in z.infolist():
            early.setdefault(info.filename, z.read(info))
    early_path = with_later_copies(tmp_path / "early.xlsx", early, {})
    report = movir.validate_excel(str(twice))
    assert sorted((f["code"], f["part"]) for f in report["findings"]) == [
        ("duplicate_entry", "xl/workbook.xml"), ("duplicate_entry", "xl/worksheets/sheet1.xml")]
    # The cells of the first side are named by its workbook part's sheets.
    diff = movir.diff_workbooks(str(twice), str(early_path))
    assert [(c["sheet"], c["cell"], c["before"], c["after"]) for c in diff["cells"]] == [
        ("Alpha", "A2", "10", "1"), ("Alpha", "A3", "20", "2")]


# The other formats read_excel opens through the same zip reader: the later
# copy of a part holds a value changed by hand (each 2.5 written as 3.5, one
# more on a large integer).
OTHER_FORMATS = [
    pytest.param("cells.xlsb", "xl/worksheets/sheet1.bin", (struct.pack("<d", 2.5), struct.pack("<d", 3.5)),
                 2.5, 3.5, id="xlsb"),
    pytest.param("source.ods", "content.xml", (b'office:value="123456789012"', b'office:value="123456789013"'),
                 123456789012, 123456789013, id="ods"),
]


def cells_of(path):
    return [v for r in movir.read_excel(str(path)).load_sheet(0).to_arrow().to_pylist() for v in r.values()]


@pytest.mark.parametrize("name, part, change, before, after", OTHER_FORMATS)
def test_xlsb_and_ods_read_the_later_copy(tmp_path, name, part, change, before, after):
    src = os.path.join(DATA, name)
    with zipfile.ZipFile(src) as z:
        parts = {i.filename: z.read(i) for i in z.infolist()}
    old, new = change
    assert old in parts[part]
    path = with_later_copies(tmp_path / f"twice{os.path.splitext(name)[1]}", parts,
                             {part: parts[part].replace(old, new)})
    got, original = cells_of(path), cells_of(src)
    assert before in original and after not in original
    assert got == [after if v == before else v for v in original]


THREADED = (
    '<ThreadedComments xmlns="urn:t"><threadedComment ref="{cell}" id="{id}" personId="p">'
    "<text>{text}</text></threadedComment></ThreadedComments>"
)


def test_inventories_read_each_name_once_from_its_later_copy(tmp_path):
    first = THREADED.format(cell="A1", id="c1", text="first copy")
    second = THREADED.format(cell="B2", id="c2", text="later copy")
    link = '<externalLink><externalBook><sheetNames><sheetName val="{}"/></sheetNames></externalBook></externalLink>'
    path = with_later_copies(tmp_path / "inventory.xlsx", {
        "xl/threadedComments/threadedComment1.xml": first,
        "xl/persons/person1.xml": '<personList><person id="p" displayName="Early"/></personList>',
        "xl/externalLinks/externalLink1.xml": link.format("Early"),
    }, {
        "xl/threadedComments/threadedComment1.xml": second,
        "xl/persons/person1.xml": '<personList><person id="p" displayName="Later"/></personList>',
        "xl/externalLinks/externalLink1.xml": link.format("Later"),
    })
    got = movir.read_threaded_comments(str(path))
    assert [(c["cell"], c["text"]) for c in got["comments"]] == [("B2", "later copy")]
    assert got["persons"] == [{"id": "p", "display_name": "Later"}]
    assert [b["sheet_names"] for b in movir.external_links(str(path))] == [["Later"]]
