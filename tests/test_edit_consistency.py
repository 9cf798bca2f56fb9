"""Edits that keep a workbook consistent with itself: a table's header cell is
its column's name, and a range move replaces whatever its destination held
and never cuts a merge or a table's header row.

One workbook, written by openpyxl, takes one edit per case. The table T
(A1:C5, columns k, v, w; w computed from v) stands beside a merge (E2:F3),
formulas (on its sheet and on another) and a defined name reading T's
columns by name, two linked cells (H2, H5) and two validations (J2:J3,
J5:J6). Each case's file is read back by openpyxl, parsed part by part by
Python's XML parser and checked by validate_excel; LibreOffice converts
every file written and must keep what the case asked for, and calculate
the formulas that read the table, those naming a renamed column included.
Expected values are hand-checked from the fixture.
"""

from __future__ import annotations

import shutil
import subprocess
import warnings
import xml.etree.ElementTree as ET
import zipfile
from dataclasses import dataclass, field

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.workbook.defined_name import DefinedName  # noqa: E402
from openpyxl.worksheet.datavalidation import DataValidation  # noqa: E402
from openpyxl.worksheet.table import Table, TableFormula  # noqa: E402

A = "https://a.example/"
B = "https://b.example/"


def build(wb):
    ws = wb.active
    ws.title = "S"
    ws.append(["k", "v", "w"])
    for i in range(1, 5):
        ws.append([i, 10 * i, "=T[[#This Row],[v]]*2"])
    table = Table(displayName="T", ref="A1:C5")
    table._initialise_columns()
    for column, name in zip(table.tableColumns, "kvw"):
        column.name = name
    table.tableColumns[2].calculatedColumnFormula = TableFormula(attr_text="T[[#This Row],[v]]*2")
    ws.add_table(table)
    ws.merge_cells("E2:F3")
    ws["G1"] = "=SUM(T[v])"
    ws["G2"] = "=T[[#Headers],[v]]"
    ws["H2"], ws["H5"] = "a", "b"
    ws["H2"].hyperlink, ws["H5"].hyperlink = A, B
    whole = DataValidation(type="whole", operator="greaterThan", formula1="0")
    whole.add("J2:J3")
    listed = DataValidation(type="list", formula1='"x,y"')
    listed.add("J5:J6")
    ws.add_data_validation(whole)
    ws.add_data_validation(listed)
    wb.defined_names["Vs"] = DefinedName("Vs", attr_text="T[v]")
    wb.create_sheet("O")["A1"] = "=SUM(T[v])"  # a sheet no edit touches


@pytest.fixture
def book(make_openpyxl):
    return make_openpyxl(build)


def facts(path) -> dict:
    """What openpyxl finds on sheet S."""
    wb = openpyxl.load_workbook(path)
    ws = wb["S"]
    tables = {}
    for t in ws.tables.values():
        first = openpyxl.utils.cell.range_boundaries(t.ref)
        calculated = [c.calculatedColumnFormula.attr_text for c in t.tableColumns if c.calculatedColumnFormula]
        tables[t.displayName] = {
            "ref": t.ref,
            "filter": t.autoFilter.ref if t.autoFilter else None,
            "columns": [c.name for c in t.tableColumns],
            "headers": [ws.cell(first[1], col).value for col in range(first[0], first[2] + 1)],
            "calculated": calculated,
        }
    return {
        "tables": tables,
        "merges": sorted(str(m) for m in ws.merged_cells.ranges),
        "links": {c.coordinate: c.hyperlink.target for row in ws.iter_rows() for c in row if c.hyperlink},
        "validations": sorted((str(v.sqref), v.type) for v in ws.data_validations.dataValidation),
        "formulas": {**{ref: ws[ref].value for ref in ("G1", "G2", "C2")}, "O!A1": wb["O"]["A1"].value},
        "name": wb.defined_names["Vs"].attr_text,
    }


def as_written(case) -> dict:
    """The fixture's facts with the case's changes."""
    table = {"ref": "A1:C5", "filter": "A1:C5", "columns": ["k", "v", "w"], "headers": ["k", "v", "w"],
             "calculated": ["T[[#This Row],[v]]*2"]}
    table.update(case.table)
    expected = {
        "tables": {"T": table},
        "merges": ["E2:F3"],
        "links": {"H2": A, "H5": B},
        "validations": [("J2:J3", "whole"), ("J5:J6", "list")],
        "formulas": {"G1": "=SUM(T[v])", "G2": "=T[[#Headers],[v]]", "C2": "=T[[#This Row],[v]]*2",
                     "O!A1": "=SUM(T[v])"},
        "name": "T[v]",
    }
    for key, value in case.changes.items():
        if isinstance(value, dict) and key == "formulas":
            expected[key] = {**expected[key], **value}
        else:
            expected[key] = value
    return expected


def renamed(new: str) -> dict:
    """The formulas and the name of the fixture with column v named `new` in
    their references."""
    return {"formulas": {"G1": f"=SUM(T[{new}])", "G2": f"=T[[#Headers],[{new}]]", "C2": f"=T[[#This Row],[{new}]]*2",
                         "O!A1": f"=SUM(T[{new}])"},
            "name": f"T[{new}]"}


@dataclass
class Case:
    id: str
    edit: object  # the edit, given the sheet
    table: dict = field(default_factory=dict)  # T's facts that change
    changes: dict = field(default_factory=dict)  # other facts that change
    warned: str | None = None
    refused: str | None = None
    values: dict = field(default_factory=dict)  # cells LibreOffice calculates, and their values


def move(rng, **kw):
    return lambda ws: ws.move_range(rng, **kw)


def assign(key, value):
    def edit(ws):
        ws[key] = value
    return edit


def refusal(where, why):
    return f"invalid parameters: cannot move range {where} in sheet 'S': refused because it would {why}"


def insert_then_rename(ws):
    ws.insert_rows(1)
    ws["B2"] = "renamed"  # values address the sheet after its row edits


CASES = [
    # ---- A header cell names its column; references to the old name follow.
    Case("header text", assign("B1", "renamed"),
         table={"columns": ["k", "renamed", "w"], "headers": ["k", "renamed", "w"],
                "calculated": ["T[[#This Row],[renamed]]*2"]},
         changes=renamed("renamed"), values={"G1": 100, "C2": 20}),
    Case("header number", lambda ws: ws.set_cell(1, 2, 5),
         table={"columns": ["k", "5", "w"], "headers": ["k", "5", "w"], "calculated": ["T[[#This Row],[5]]*2"]},
         changes=renamed("5"), values={"G1": 100}),
    Case("header with blanks and brackets", assign("B1", "net [v] 'x"),
         table={"columns": ["k", "net [v] 'x", "w"], "headers": ["k", "net [v] 'x", "w"],
                "calculated": ["T[[#This Row],[net '[v'] ''x]]*2"]},
         changes={"formulas": {"G1": "=SUM(T[[net '[v'] ''x]])", "G2": "=T[[#Headers],[net '[v'] ''x]]",
                               "C2": "=T[[#This Row],[net '[v'] ''x]]*2", "O!A1": "=SUM(T[[net '[v'] ''x]])"},
                  "name": "T[[net '[v'] ''x]]"},
         values={"G1": 100, "C2": 20}),
    Case("header named after another column ignoring case", assign("A1:B1", [["k", "K"]]),
         table={"columns": ["k", "K2", "w"], "headers": ["k", "K2", "w"],
                "calculated": ["T[[#This Row],[K2]]*2"]},
         changes=renamed("K2"),
         warned='sheet "S" cell B1: column "v" of table "T" is named "K2", since "K" is the name of its column '
                '"k" (names are compared ignoring case)',
         values={"G1": 100}),
    Case("header emptied", assign("B1", None),
         table={"columns": ["k", "Column2", "w"], "headers": ["k", "Column2", "w"],
                "calculated": ["T[[#This Row],[Column2]]*2"]},
         changes=renamed("Column2"),
         warned='sheet "S" cell B1: column "v" of table "T" is named "Column2", since the cell is empty (a table\'s '
                "column names are not empty)"),
    Case("header formula", assign("B1", '="a"&"b"'),
         table={"columns": ["k", "Column2", "w"], "headers": ["k", "Column2", "w"],
                "calculated": ["T[[#This Row],[Column2]]*2"]},
         changes=renamed("Column2"),
         warned='sheet "S" cell B1: column "v" of table "T" is named "Column2", since the formula "=\\"a\\"&\\"b\\"" '
                "names no column before it is calculated (a header cell holds its column's name as text)"),
    Case("headers swapped", assign("B1:C1", [["w", "v"]]),
         table={"columns": ["k", "w", "v"], "headers": ["k", "w", "v"], "calculated": ["T[[#This Row],[w]]*2"]},
         changes=renamed("w"), values={"G1": 100, "C2": 20}),
    Case("header after a row insert", insert_then_rename,
         table={"ref": "A2:C6", "filter": "A2:C6", "columns": ["k", "renamed", "w"],
                "headers": ["k", "renamed", "w"], "calculated": ["T[[#This Row],[renamed]]*2"]},
         changes={"merges": ["E3:F4"], "links": {"H3": A, "H6": B},
                  "validations": [("J3:J4", "whole"), ("J6:J7", "list")],
                  "formulas": {"G1": None, "G2": "=SUM(T[renamed])", "C2": "w", "O!A1": "=SUM(T[renamed])"},
                  "name": "T[renamed]"}),
    # ---- A move replaces its destination whole.
    Case("link moved onto a link", move("H2", rows=3), changes={"links": {"H5": A}}),
    Case("validation moved onto a validation", move("J2:J3", rows=2),
         changes={"validations": [("J4:J5", "whole"), ("J6", "list")]}),
    Case("whole table moved", move("A1:C5", rows=10),
         table={"ref": "A11:C15", "filter": "A11:C15"},
         changes={"formulas": {"C2": None}}, values={"G1": 100}),
    Case("whole table moved onto itself", move("A1:C5", rows=2, cols=1),
         table={"ref": "B3:D7", "filter": "B3:D7"},
         changes={"formulas": {"C2": None}}, values={"G1": 100}),
    Case("cells moved within the body", move("B2:B3", rows=2),
         values={"G1": 30}),
    # ---- A move that would cut a merge or a header row, or put a merge in a table.
    Case("merge moved into a table", move("E2:F3", cols=-4),
         refused=refusal("E2:F3 to A2:B3",
                         "put the merged range E2:F3 inside table 'T' (A1:C5)")),
    Case("merge cut by the source", move("E2", rows=10),
         refused=refusal("E2 to E12", "cut the merged range E2:F3")),
    Case("merge cut by the destination", move("H2", cols=-2),
         refused=refusal("H2 to F2", "cut the merged range E2:F3")),
    Case("header row cut by the destination", move("H2", rows=-1, cols=-6),
         refused=refusal("H2 to B1",
                         "cut the header row A1:C1 of table 'T'")),
    Case("header row taken without its table", move("A1:C1", rows=20),
         refused=refusal("A1:C1 to A21:C21",
                         "cut the header row A1:C1 of table 'T'")),
]


def check_package(path):
    report = movir.validate_excel(str(path))
    assert report["findings"] == []
    with zipfile.ZipFile(path) as zf:
        for name in zf.namelist():
            if name.endswith((".xml", ".rels")):
                ET.fromstring(zf.read(name))


def saved(book, tmp_path, case):
    wb = movir.edit_excel(str(book))
    case.edit(wb["S"])
    out = tmp_path / f"{case.id}.xlsx"
    out.write_bytes(b"sentinel")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if case.refused:
            with pytest.raises(movir.InvalidParametersError) as info:
                wb.save(str(out))
            assert str(info.value) == case.refused
            assert out.read_bytes() == b"sentinel"
            return None
        wb.save(str(out))
    assert [str(w.message) for w in caught if issubclass(w.category, UserWarning)] == (
        [case.warned] if case.warned else [])
    return out


@pytest.mark.parametrize("case", CASES, ids=[c.id for c in CASES])
def test_each_edit_leaves_a_workbook_consistent_with_itself(book, tmp_path, case):
    out = saved(book, tmp_path, case)
    if out is None:
        return
    check_package(out)
    assert facts(out) == as_written(case)


def lo_counts(path) -> dict:
    found = facts(path)
    return {"merges": len(found["merges"]), "links": len(found["links"]), "validations": len(found["validations"]),
            "tables": {name: t["columns"] for name, t in found["tables"].items()}}


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_keeps_what_each_edit_asked_for(book, tmp_path):
    given = {}
    for case in CASES:
        if case.refused:
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            given[saved(book, tmp_path, case)] = case
    out = tmp_path / "lo"
    subprocess.run(["soffice", f"-env:UserInstallation={(tmp_path / 'profile').as_uri()}", "--headless",
                    "--convert-to", "xlsx", "--outdir", str(out), *map(str, given)],
                   check=True, capture_output=True, timeout=600)
    lost = {}
    for path, case in given.items():
        expected = as_written(case)
        want = {"merges": len(expected["merges"]), "links": len(expected["links"]),
                "validations": len(expected["validations"]),
                "tables": {name: t["columns"] for name, t in expected["tables"].items()}}
        found = lo_counts(out / path.name)
        values = openpyxl.load_workbook(out / path.name, data_only=True)["S"]
        got_values = {ref: values[ref].value for ref in case.values}
        if found != want or got_values != case.values:
            lost[case.id] = (found, want, got_values, case.values)
    assert lost == {}
