"""Names compared as spreadsheet applications compare them: each letter
upper-cased in full, then lower-cased one for one, so a final sigma is a
sigma and a ligature its letters, while "ß" stays apart from "SS". Sheets,
tables (on any sheet, and against defined names) and a table's columns equal
under it are refused, naming both, with nothing written."""

from __future__ import annotations

import io
import warnings

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")

SUFFIX = " (names are compared ignoring case)"


def table(name, ref="A1:B2", **extra):
    return {"display_name": name, "ref": ref, **extra}


REFUSED = {
    "tables on two sheets": (
        [{"name": "A", "tables": [table("ΑΣ")]}, {"name": "B", "tables": [table("ας")]}], {},
        'tables[0] display_name "ας" of sheet "B" is already the name of tables[0] "ΑΣ" of sheet "A"' + SUFFIX),
    "table and defined name": (
        [{"name": "S", "tables": [table("ﬀx")]}], {"defined_names": [{"name": "FFX", "value": "S!$A$1"}]},
        'tables[0] display_name "ﬀx" of sheet "S" is already the name of defined_names[0] "FFX"' + SUFFIX),
    "sheets with a final sigma": (
        [{"name": "ΑΣ"}, {"name": "ας"}], {},
        'sheet name "ας" is used by another sheet, sheets[0] "ΑΣ"' + SUFFIX + "; give each sheet its own name"),
    "sheets with a ligature": (
        [{"name": "ﬀx"}, {"name": "FFx"}], {},
        'sheet name "FFx" is used by another sheet, sheets[0] "ﬀx"' + SUFFIX + "; give each sheet its own name"),
    "chartsheet and sheet": (
        [{"name": "ΑΣ"}], {"chartsheets": [{"name": "ας", "charts": []}]},
        'sheet name "ας" is used by another sheet, sheets[0] "ΑΣ"' + SUFFIX + "; give each sheet its own name"),
    "columns of one table": (
        [{"name": "S", "tables": [table("T", columns=["ΑΣ", "ας"])]}], {},
        'tables[0] columns[1] "ας" of sheet "S" is the name of columns[0] "ΑΣ" of the table' + SUFFIX),
}


@pytest.mark.parametrize("case", list(REFUSED))
def test_names_equal_as_applications_compare_them_are_refused(tmp_path, case):
    sheets, options, message = REFUSED[case]
    path = tmp_path / "never.xlsx"
    with pytest.raises(ValueError) as exc:
        movir.write_excel_turbo(str(path), sheets, **options)
    assert str(exc.value) == message
    assert not path.exists()


def test_names_apart_under_the_folding_are_written():
    data = movir.write_excel_turbo_bytes([
        {"name": "Straße", "rows": [["a", "b"], [1, 2]], "tables": [table("Straße")]},
        {"name": "STRASSE", "rows": [["ß", "SS"], [1, 2]], "tables": [table("STRASSE", columns=["ß", "SS"])]},
    ])
    book = openpyxl.load_workbook(io.BytesIO(data))
    assert book.sheetnames == ["Straße", "STRASSE"]
    assert [c.name for c in book["STRASSE"].tables["STRASSE"].tableColumns] == ["ß", "SS"]


def test_header_cells_equal_under_the_folding_get_a_suffix():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        data = movir.write_excel_turbo_bytes([{"name": "S", "rows": [["ΑΣ", "ας", "ﬀ", "FF"], [1, 2, 3, 4]],
                                               "tables": [table("T", "A1:D2")]}])
    assert [str(w.message) for w in caught] == [
        'tables[0] columns[1] "ας2" of sheet "S" replaces "ας" in its header cell B1, since columns[0] is "ΑΣ"' + SUFFIX,
        'tables[0] columns[3] "FF2" of sheet "S" replaces "FF" in its header cell D1, since columns[2] is "ﬀ"' + SUFFIX,
    ]
    ws = openpyxl.load_workbook(io.BytesIO(data))["S"]
    assert [c.name for c in ws.tables["T"].tableColumns] == ["ΑΣ", "ας2", "ﬀ", "FF2"]
    assert [c.value for c in ws[1]] == ["ΑΣ", "ας2", "ﬀ", "FF2"]
