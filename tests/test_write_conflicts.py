"""Items of a sheet, or names of a workbook, that contradict each other or
pass the limits readers hold.

Each case is written twice: once with the conflict, once with the items set
apart (or within the limit). A conflict no reader could keep is refused
before anything is written, leaving a file already at the path as it was;
one that opens is written without the later item's conflicting part, with a
UserWarning naming both items. Every written file is read back by openpyxl
and converted by LibreOffice, and both must find the items the writer wrote:
the counts below are hand-counted from the input.
"""

from __future__ import annotations

import io
import re
import shutil
import struct
import subprocess
import warnings
import xml.etree.ElementTree as ET
import zipfile
import zlib
from dataclasses import dataclass, field

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")
Image = pytest.importorskip("PIL.Image")

ROWS = [["a", "b", "c"], [1, 2, 3], [4, 5, 6]]
LINK = "https://example.com/"
BOLD = {"font": {"bold": True}}


def png() -> bytes:
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * 4 for _ in range(4))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def pil(mode: str, fmt: str, **options) -> bytes:
    out = io.BytesIO()
    Image.new(mode, (8, 8), (10, 20, 30, 40)[: len(mode)] if len(mode) > 1 else 10).save(out, format=fmt, **options)
    return out.getvalue()


PNG = png()
GIF = pil("P", "GIF")
CMYK_JPEG = pil("CMYK", "JPEG")
PROGRESSIVE_JPEG = pil("RGB", "JPEG", progressive=True)


def without_frame(jpeg: bytes) -> bytes:
    """The JPEG's segments before its start of frame (the segment giving its
    size), then its end marker."""
    at = 2
    while jpeg[at + 1] not in (0xC0, 0xC1, 0xC2, 0xC3):
        at += 2 + struct.unpack(">H", jpeg[at + 2:at + 4])[0]
    return jpeg[:at] + b"\xff\xd9"


# The pictures without the part of their header that gives their size.
PNG_WITHOUT_IHDR = PNG[:8] + PNG[8 + 25:]

SERIES = [{"val": "S!$B$2:$B$3", "cat": "S!$A$2:$A$3"}]


def chart(anchor):
    return {"charts": [{"type": "line", "series": SERIES, "anchor": anchor}]}


def image(data, anchor="E2"):
    return {"images": [{"data": data, "anchor": anchor}]}


def names(*items):
    return {"_kw": {"defined_names": [{"value": "S!$A$1", **item} for item in items]}}


def pivot(name, target, source="A1:C3"):
    return {"name": name, "source_range": source, "target_cell": target, "rows": ["a"], "data": [{"field": "b"}]}


def two_cell(**offsets):
    return {"type": "twoCell", "from": "E2", "to": "H9", **offsets}


def rules(*priorities):
    return {"cf": [{"sqref": "A1:A3", "rules": [
        {"formula": str(i + 1), "priority": p, "dxf": BOLD} for i, p in enumerate(priorities)]}]}


def formula(length):
    """A formula of `length` characters after its "=": "10+1+1..." or "100+1+1..."."""
    return {"formulas": {(5, 0): "=" + "1" + "0" * (length % 2 + 1) + "+1" * ((length - 2) // 2)}}


def rich(*lengths):
    return {"rows": [[{"rich": [{"text": "x" * n, "font": {"b": i % 2 == 1}} for i, n in enumerate(lengths)]}]]}


def another_sheet(table):
    return {"tables": [{"name": "T", "ref": "A1:C3"}],
            "_more": [{"name": "S2", "rows": ROWS, "tables": [{"name": table, "ref": "A1:C3"}]}]}


def validation(sqref, operator="greaterThan"):
    return {"sqref": sqref, "type": "whole", "operator": operator, "formula1": "0"}


@dataclass
class Case:
    id: str
    conflicting: dict
    apart: dict
    # The conflicting input is refused with this ValueError ...
    refused: str | None = None
    # ... or written with this UserWarning, holding these counts.
    warned: str | None = None
    counts: dict = field(default_factory=dict)
    apart_counts: dict = field(default_factory=dict)


CASES = [
    # ---- Refused: no reader keeps the file as written.
    Case("merges overlapping", {"merges": ["A1:B2", "B2:C3"]}, {"merges": ["A1:B2", "C3:D4"]},
         refused='merges[1] "B2:C3" of sheet "S" overlaps merges[0] "A1:B2" (a cell belongs to one merged range at '
                 "most)",
         apart_counts={"merges": 2}),
    Case("merge given twice", {"merges": ["A1:B2", "C3:D4", "b2:a1"]}, {"merges": ["A1:B2", "C3:D4"]},
         refused='merges[2] "A1:B2" of sheet "S" repeats merges[0] "A1:B2" (a cell belongs to one merged range at '
                 "most)",
         apart_counts={"merges": 2}),
    Case("col_dims max below min", {"col_dims": [{"min": 5, "max": 2, "width": 20}]},
         {"col_dims": [{"min": 2, "max": 5, "width": 20}]},
         refused='col_dims[0] max 2 of sheet "S" is less than min 5'),
    Case("col_dims max below col", {"col_dims": [{"col": 3, "max": 1}]}, {"col_dims": [{"col": 3, "max": 3}]},
         refused='col_dims[0] max 1 of sheet "S" is less than col 3'),
    Case("tables overlapping", {"tables": [{"name": "Ta", "ref": "A1:B3"}, {"name": "Tb", "ref": "B1:C3"}]},
         {"tables": [{"name": "Ta", "ref": "A1:A3"}, {"name": "Tb", "ref": "B1:C3"}]},
         refused='tables[1] "Tb" ref "B1:C3" of sheet "S" overlaps tables[0] "Ta" ref "A1:B3" (a cell belongs to one '
                 "table at most)",
         apart_counts={"tables": 2}),
    Case("table over merged cells", {"merges": ["B2:C3"], "tables": [{"name": "Ta", "ref": "A1:C3"}]},
         {"merges": ["E2:F3"], "tables": [{"name": "Ta", "ref": "A1:C3"}]},
         refused='tables[0] "Ta" ref "A1:C3" of sheet "S" overlaps merges "B2:C3" (a table holds no merged cells)',
         apart_counts={"tables": 1, "merges": 1}),
    Case("defined names equal ignoring case", names({"name": "Rate"}, {"name": "rate"}),
         names({"name": "Rate"}, {"name": "Rate2"}),
         refused='defined_names[1] "rate" has the name of defined_names[0] "Rate" in the workbook scope (names are '
                 "compared ignoring case)",
         apart_counts={"names": 2}),
    Case("sheet names equal ignoring case", names({"name": "Ärger", "local_sheet_id": 0},
                                                  {"name": "ärger", "local_sheet_id": 0}),
         names({"name": "Ärger", "local_sheet_id": 0}, {"name": "ärger"}),
         refused='defined_names[1] "ärger" has the name of defined_names[0] "Ärger" in the scope of sheet "S" (names '
                 "are compared ignoring case)",
         apart_counts={"names": 2}),
    Case("defined name of the print area", {"print_area": "A1:C3", **names({"name": "print_area",
                                                                            "local_sheet_id": 0})},
         {"print_area": "A1:C3", **names({"name": "print_area"})},
         refused='defined_names[0] "print_area" has the name of "Print_Area", which the writer gives the sheet\'s '
                 'auto_filter, print_area or print_titles, in the scope of sheet "S" (names are compared ignoring case)',
         apart_counts={"names": 2}),
    Case("named styles equal ignoring case", {"_kw": {"named_styles": [{"name": "Dup"}, {"name": "dup"}]}},
         {"_kw": {"named_styles": [{"name": "Dup"}, {"name": "Dup2"}]}},
         refused='named style "dup" has the name of the named style "Dup" in the workbook (names are compared '
                 "ignoring case)"),
    Case("chart width below 0", chart({"cell": "E2", "width_cm": -1}), chart({"cell": "E2", "width_cm": 8}),
         refused='charts[0] anchor width_cm -1.0 of sheet "S" is not a finite number, 0 or more',
         apart_counts={"anchors": 1}),
    Case("absolute size below 0", image(PNG, {"type": "absolute", "cx": -5}),
         image(PNG, {"type": "absolute", "cx": 900000}),
         refused='images[0] anchor cx -5 of sheet "S" is not between 0 and 27273042316900',
         apart_counts={"anchors": 1}),
    Case("height NaN", image(PNG, {"cell": "E2", "height_cm": float("nan")}), image(PNG, {"cell": "E2", "height_cm": 3}),
         refused='images[0] anchor height_cm nan of sheet "S" is not a finite number, 0 or more',
         apart_counts={"anchors": 1}),
    Case("offset below 0", chart({"type": "twoCell", "from": "E2", "to": "H9", "from_off": [-5, 0]}),
         chart({"type": "twoCell", "from": "E2", "to": "H9", "from_off": [5, 0]}),
         refused='charts[0] anchor from_off -5 of sheet "S" is not between 0 and 27273042316900',
         apart_counts={"anchors": 1}),
    Case("GIF without its header", image(b"GIF89a"), image(GIF),
         refused='images[0] data of sheet "S" is a GIF image without its 13-byte GIF87a or GIF89a header, which '
                 "gives the picture's width and height",
         apart_counts={"anchors": 1}),
    Case("PNG without IHDR", image(PNG_WITHOUT_IHDR), image(PNG),
         refused='images[0] data of sheet "S" is a PNG image without its IHDR header chunk, which gives the '
                 "picture's width and height",
         apart_counts={"anchors": 1}),
    Case("progressive JPEG without its frame", image(without_frame(PROGRESSIVE_JPEG)), image(PROGRESSIVE_JPEG),
         refused='images[0] data of sheet "S" is a JPEG image without a start-of-frame segment, which gives the '
                 "picture's width and height",
         apart_counts={"anchors": 1}),
    Case("CMYK JPEG without its frame", image(without_frame(CMYK_JPEG)), image(CMYK_JPEG),
         refused="JPEG image without a start-of-frame segment", apart_counts={"anchors": 1}),
    Case("offset not a number", chart(two_cell(from_off=(0, float("nan")))), chart(two_cell(from_off=(0, 5))),
         refused='charts[0] anchor from_off (0, nan) of sheet "S" is not two finite numbers from 0 to 27273042316900 '
                 '(column and row offsets in EMU), nor a "c, r" text of them',
         apart_counts={"anchors": 1}),
    Case("offset text of one number", image(PNG, two_cell(to_off="5")), image(PNG, two_cell(to_off="5, 7.5")),
         refused='images[0] anchor to_off "5" of sheet "S" is not two finite numbers', apart_counts={"anchors": 1}),
    Case("position past the drawing", image(PNG, {"type": "absolute", "x": 27273042316901}),
         image(PNG, {"type": "absolute", "x": 900000}),
         refused='images[0] anchor x 27273042316901 of sheet "S" is not between 0 and 27273042316900',
         apart_counts={"anchors": 1}),
    Case("position left of the sheet", chart({"type": "absolute", "y": -5}), chart({"type": "absolute", "y": 5}),
         refused='charts[0] anchor y -5 of sheet "S" is not between 0 and 27273042316900', apart_counts={"anchors": 1}),
    # Names compared as spreadsheet applications compare them: a final sigma is a
    # sigma and a ligature its letters, while "ß" is not "SS".
    Case("names equal but for a final sigma", names({"name": "ΑΣ"}, {"name": "ας"}),
         names({"name": "Straße"}, {"name": "STRASSE"}),
         refused='defined_names[1] "ας" has the name of defined_names[0] "ΑΣ" in the workbook scope (names are '
                 "compared ignoring case)",
         apart_counts={"names": 2}),
    Case("names equal but for a ligature", names({"name": "ﬀx"}, {"name": "FFx"}),
         names({"name": "ﬀx"}, {"name": "FGx"}),
         refused='defined_names[1] "FFx" has the name of defined_names[0] "ﬀx"', apart_counts={"names": 2}),
    Case("name past 255 characters", names({"name": "N" * 256}), names({"name": "N" * 255}),
         refused=f'defined name "{"N" * 256}" is longer than 255 characters', apart_counts={"names": 1}),
    Case("formula past 8192 characters", formula(8193), formula(8192),
         refused="formulas (5, 0) of sheet \"S\": formula of 8193 characters is longer than 8192, the most "
                 "spreadsheet applications read",
         apart_counts={"formulas": 1}),
    Case("table name used on another sheet", another_sheet("t"), another_sheet("Tb"),
         refused='tables[0] display_name "t" of sheet "S2" is already the name of tables[0] "T" of sheet "S" (names '
                 "are compared ignoring case)",
         apart_counts={"tables": 1}),
    Case("pivot over merged cells", {"merges": ["F3:G4"], "pivots": [pivot("P", "E1")]},
         {"merges": ["H3:I4"], "pivots": [pivot("P", "E1")]},
         refused='pivots[0] "P" target_cell "E1" of sheet "S" places the pivot table over E1:F4, which overlaps '
                 'merges "F3:G4" (a pivot table holds no merged cells)',
         apart_counts={"pivots": 1, "merges": 1}),
    Case("pivot target in a merged range", {"merges": ["D1:F2"], "pivots": [pivot("P", "E2")]},
         {"merges": ["D1:F2"], "pivots": [pivot("P", "E3")]},
         refused='pivots[0] "P" target_cell "E2" of sheet "S" places the pivot table over E2:F5, which overlaps '
                 'merges "D1:F2"',
         apart_counts={"pivots": 1, "merges": 1}),
    Case("pivot over its own source", {"pivots": [pivot("P", "B2")]}, {"pivots": [pivot("P", "A5")]},
         refused='pivots[0] "P" target_cell "B2" of sheet "S" places the pivot table over B2:C5, which overlaps its '
                 'source_range "A1:C3" (a pivot table is written beside its source, not over it)',
         apart_counts={"pivots": 1}),
    Case("pivot over a table", {"tables": [{"name": "T", "ref": "F4:G5"}], "pivots": [pivot("P", "E1")]},
         {"tables": [{"name": "T", "ref": "F6:G7"}], "pivots": [pivot("P", "E1")]},
         refused='pivots[0] "P" target_cell "E1" of sheet "S" places the pivot table over E1:F4, which overlaps '
                 'tables[0] "T" ref "F4:G5" (a cell belongs to a table or a pivot table, not both)',
         apart_counts={"pivots": 1, "tables": 1}),
    Case("pivot of its header row alone", {"pivots": [pivot("P", "E1", "A1:C1")]},
         {"pivots": [pivot("P", "E1", "A1:C2")]},
         refused='pivots[0] "P" source_range "A1:C1" of sheet "S" is its header row alone (a pivot table needs a row '
                 "of data below its headers)",
         apart_counts={"pivots": 1}),
    Case("empty column name", {"tables": [{"name": "T", "ref": "A1:C3", "columns": ["a", "", "c"]}]},
         {"tables": [{"name": "T", "ref": "A1:C3", "columns": ["a", "b", "c"]}]},
         refused='tables[0] columns[1] "" of sheet "S" is no column name (a table\'s column names are not empty)',
         apart_counts={"tables": 1}),
    # ---- Written, with the later item's conflicting part left out or renamed.
    Case("priority given twice", {"cf": [{"sqref": "A1:A3", "rules": [
        {"formula": "1", "priority": 1, "dxf": BOLD}, {"formula": "2", "priority": 1, "dxf": BOLD}]}]},
         {"cf": [{"sqref": "A1:A3", "rules": [
             {"formula": "1", "priority": 1, "dxf": BOLD}, {"formula": "2", "priority": 2, "dxf": BOLD}]}]},
         warned='conditional_formatting[0] rules[1] priority 1 of sheet "S" is the priority of '
                "conditional_formatting[0] rules[0]; it is written with priority 2 (each rule of a sheet takes its "
                "own priority)",
         counts={"cf": 2}, apart_counts={"cf": 2}),
    Case("priority given twice across ranges", {"cf": [
        {"sqref": "A1", "formula": "1", "priority": 5, "dxf": BOLD},
        {"sqref": "B1", "rules": [{"formula": "1", "dxf": BOLD}, {"formula": "2", "priority": 5, "dxf": BOLD}]}]},
         {"cf": [{"sqref": "A1", "formula": "1", "priority": 5, "dxf": BOLD},
                 {"sqref": "B1", "rules": [{"formula": "1", "dxf": BOLD}, {"formula": "2", "priority": 4, "dxf": BOLD}]}]},
         warned='conditional_formatting[1] rules[1] priority 5 of sheet "S" is the priority of '
                "conditional_formatting[0]; it is written with priority 6 (each rule of a sheet takes its own "
                "priority)",
         counts={"cf": 3}, apart_counts={"cf": 3}),
    Case("priority given twice at the largest", rules(2147483647, 2147483647), rules(2147483646, 2147483647),
         warned='conditional_formatting[0] rules[1] priority 2147483647 of sheet "S" is the priority of '
                "conditional_formatting[0] rules[0]; it is written with priority 2, every rule of the sheet numbered 1 "
                "to 2 in the order they run, since no priority is left after 2147483647 (each rule of a sheet takes "
                "its own priority)",
         counts={"cf": 2}, apart_counts={"cf": 2}),
    Case("rich text past the cell limit", rich(20000, 20000), rich(20000, 12767),
         warned="cell string is 40000 characters; Excel's limit is 32767, so it was truncated. Shorten the value or "
                "split it across cells to silence this.",
         counts={"text": 32767}, apart_counts={"text": 32767}),
    Case("pivot name given twice", {"pivots": [pivot("P", "E1"), pivot("P", "E10")]},
         {"pivots": [pivot("P", "E1"), pivot("Q", "E10")]},
         warned='pivots[1] name "P" of sheet "S" is the name of pivots[0]; it is written as "P2" (each pivot table of '
                "a sheet takes its own name)",
         counts={"pivots": 2}, apart_counts={"pivots": 2}),
    Case("filter column given twice", {"auto_filter": {"ref": "A1:C3", "columns": [
        {"col_id": 0, "values": ["1"]}, {"col_id": 0, "values": ["4"]}]}},
         {"auto_filter": {"ref": "A1:C3", "columns": [{"col_id": 0, "values": ["1"]}, {"col_id": 1, "values": ["5"]}]}},
         warned='auto_filter columns[1] col_id 0 of sheet "S" is the column of auto_filter columns[0] and is left out '
                "(a column takes one filter at most)",
         counts={"filters": 1}, apart_counts={"filters": 2}),
    Case("merge of one cell", {"merges": ["A1", "B2:C3"]}, {"merges": ["A1:A2", "B2:C3"]},
         warned='merges[0] "A1" of sheet "S" is one cell and is left out (a merged range spans two cells or more)',
         counts={"merges": 1}, apart_counts={"merges": 2}),
    Case("link to nowhere", {"hyperlinks": [{"ref": "A1", "target": ""}, {"ref": "B1", "target": LINK}]},
         {"hyperlinks": [{"ref": "A1", "target": LINK}, {"ref": "B1", "target": LINK}]},
         warned='hyperlinks[0] ref "A1" of sheet "S" has no target and no location (an empty one counts as none) and '
                "is left out",
         counts={"links": 1}, apart_counts={"links": 2}),
    Case("two links on one cell", {"hyperlinks": [{"ref": "A1", "target": LINK}, {"ref": "a1", "location": "S!C3"}]},
         {"hyperlinks": [{"ref": "A1", "target": LINK}, {"ref": "B1", "location": "S!C3"}]},
         warned='hyperlinks[1] ref "A1" of sheet "S" overlaps hyperlinks[0] ref "A1" and is left out (a cell holds '
                "one link at most)",
         counts={"links": 1}, apart_counts={"links": 2}),
    Case("validations sharing cells", {"dv": [validation("A1:A3"), validation("A2:B2", "lessThan")]},
         {"dv": [validation("A1:A3"), validation("B2", "lessThan")]},
         warned='data_validations[1] sqref "A2:B2" of sheet "S" overlaps data_validations[0] sqref "A1:A3"; it is '
                'written over "B2" only, the shared cells keeping data_validations[0] (a cell takes one validation '
                "at most)",
         counts={"validations": 2}, apart_counts={"validations": 2}),
    Case("validation covered whole", {"dv": [validation("A1:A3"), validation("A2", "lessThan")]},
         {"dv": [validation("A1:A3"), validation("B2", "lessThan")]},
         warned='data_validations[1] sqref "A2" of sheet "S" overlaps data_validations[0] sqref "A1:A3" and is left '
                "out (a cell takes one validation at most)",
         counts={"validations": 1}, apart_counts={"validations": 2}),
    Case("formula in a header cell", {"rows": [["a", None, "c"], [1, 2, 3]], "formulas": {(0, 1): '="h"&"b"'},
                                      "tables": [{"name": "T", "ref": "A1:C2"}]},
         {"rows": [["a", "hb", "c"], [1, 2, 3]], "tables": [{"name": "T", "ref": "A1:C2"}]},
         warned='tables[0] columns[1] "Column2" of sheet "S" replaces "=\\"h\\"&\\"b\\"" in its header cell B1',
         counts={"tables": 1}, apart_counts={"tables": 1}),
    Case("header named twice ignoring case", {"rows": [["Amt", "AMT", "c"], [1, 2, 3]],
                                              "tables": [{"name": "T", "ref": "A1:C2"}]},
         {"rows": [["Amt", "Tax", "c"], [1, 2, 3]], "tables": [{"name": "T", "ref": "A1:C2"}]},
         warned='tables[0] columns[1] "AMT2" of sheet "S" replaces "AMT" in its header cell B1, since columns[0] is '
                '"Amt" (names are compared ignoring case)',
         counts={"tables": 1}, apart_counts={"tables": 1}),
]


def book(keys: dict):
    keys = dict(keys)
    options = keys.pop("_kw", {})
    more = keys.pop("_more", [])
    return [{"name": "S", "rows": ROWS, **keys}, *more], options


def names(path) -> set:
    """The defined names of a file, each with its scope; openpyxl reads a
    sheet's print area apart from its other names."""
    wb = openpyxl.load_workbook(path)
    found = {(None, n) for n in wb.defined_names}
    for s in wb.worksheets:
        found |= {(s.title, n) for n in s.defined_names} | ({(s.title, "Print_Area")} if s.print_area else set())
    return found


def counts(path, written=None) -> dict:
    """What openpyxl finds on sheet S of a file; of the defined names, those
    `written` (a file) holds too, since an application keeps a name it takes
    for another under a new one."""
    wb = openpyxl.load_workbook(path)
    ws = wb["S"]
    return {
        "merges": len(ws.merged_cells.ranges),
        "tables": len(ws.tables),
        "cf": sum(len(block.rules) for block in ws.conditional_formatting),
        "links": sum(1 for row in ws.iter_rows() for c in row if c.hyperlink),
        "validations": len(ws.data_validations.dataValidation),
        "pivots": len(ws._pivots),
        "names": len(names(path) & names(written or path)),
        "anchors": len(ws._images) + len(ws._charts),
        "filters": len(ws.auto_filter.filterColumn),
        "formulas": sum(1 for row in ws.iter_rows() for c in row if c.data_type == "f"),
        "text": max((len(c.value) for row in ws.iter_rows() for c in row if isinstance(c.value, str)), default=0),
    }


def written(case: Case, variant: str) -> dict | None:
    """The counts the writer wrote for a variant; None when it is refused."""
    if variant == "conflicting":
        return None if case.refused else case.counts
    return case.apart_counts


SENTINEL = b"a file the refused write must leave as it was"

VARIANTS = [pytest.param(c, v, id=f"{c.id}-{v}") for c in CASES for v in ("conflicting", "apart")]


@pytest.mark.parametrize("case, variant", VARIANTS)
def test_each_conflict_is_refused_or_written_without_its_later_part(tmp_path, case, variant):
    sheets, options = book(getattr(case, variant))
    path = tmp_path / "book.xlsx"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if variant == "conflicting" and case.refused:
            # A file already at the path stays as it was, byte for byte.
            path.write_bytes(SENTINEL)
            for write in (movir.write_excel_turbo, movir.write_excel_turbo_stream):
                with pytest.raises(ValueError) as info:
                    write(str(path), sheets, **options)
                assert case.refused in str(info.value)
                assert list(tmp_path.iterdir()) == [path] and path.read_bytes() == SENTINEL
            # Nor are bytes made: the same refusal comes first.
            with pytest.raises(ValueError, match=re.escape(str(info.value))):
                movir.write_excel_turbo_bytes(sheets, **options)
            return
        movir.write_excel_turbo(str(path), sheets, **options)
    shown = [str(w.message) for w in caught if issubclass(w.category, UserWarning)]
    assert shown == ([case.warned] if variant == "conflicting" else [])
    found = counts(path)
    assert {k: found[k] for k in written(case, variant)} == written(case, variant)
    # Python's XML parser reads every part, and the project's validation finds nothing to say.
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.endswith((".xml", ".rels")):
                ET.fromstring(z.read(name))
    assert movir.validate_excel(str(path))["findings"] == []


def test_what_each_conflict_leaves_is_written_as_the_warning_says(tmp_path):
    by_id = {c.id: c for c in CASES}

    def sheet(case_id):
        sheets, options = book(by_id[case_id].conflicting)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return openpyxl.load_workbook(io.BytesIO(movir.write_excel_turbo_bytes(sheets, **options)))["S"]

    ws = sheet("validations sharing cells")
    assert [(str(v.sqref), v.operator) for v in ws.data_validations.dataValidation] == [
        ("A1:A3", "greaterThan"), ("B2", "lessThan")]
    assert sorted(r.priority for block in sheet("priority given twice").conditional_formatting for r in block.rules) \
        == [1, 2]
    assert [p.name for p in sheet("pivot name given twice")._pivots] == ["P", "P2"]
    assert [c.filters.filter for c in sheet("filter column given twice").auto_filter.filterColumn] == [["1"]]
    assert sheet("two links on one cell")["A1"].hyperlink.target == LINK
    assert [c.value for c in sheet("formula in a header cell")[1]] == ["a", "Column2", "c"]
    assert [c.value for c in sheet("header named twice ignoring case")[1]] == ["Amt", "AMT2", "c"]
    # Both renumbered in the order they ran, the earlier rule first.
    assert sorted((r.priority, r.formula) for block in sheet("priority given twice at the largest").conditional_formatting
                  for r in block.rules) == [(1, ["1"]), (2, ["2"])]


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_keeps_every_item_the_writer_wrote(tmp_path):
    given = {}
    for case in CASES:
        for variant in ("conflicting", "apart"):
            expected = written(case, variant)
            if expected is None:
                continue
            sheets, options = book(getattr(case, variant))
            path = tmp_path / f"{len(given)}.xlsx"
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                movir.write_excel_turbo(str(path), sheets, **options)
            given[path] = (f"{case.id}-{variant}", expected)
    out = tmp_path / "lo"
    subprocess.run(["soffice", f"-env:UserInstallation={(tmp_path / 'profile').as_uri()}", "--headless",
                    "--convert-to", "xlsx", "--outdir", str(out), *map(str, given)],
                   check=True, capture_output=True, timeout=600)
    lost = {}
    for path, (name, expected) in given.items():
        found = counts(out / path.name, path)
        if {k: found[k] for k in expected} != expected:
            lost[name] = ({k: found[k] for k in expected}, expected)
    assert lost == {}


def test_a_long_list_of_merges_is_checked_in_one_pass():
    # 200,000 merges down two columns, the last one over the first: compared
    # pair by pair they would take minutes.
    merges = [f"A{2 * i + 1}:B{2 * i + 2}" for i in range(200_000)] + ["B2:C3"]
    with pytest.raises(ValueError, match=re.escape('merges[200000] "B2:C3" of sheet "S" overlaps merges[0] "A1:B2"')):
        movir.write_excel_turbo_bytes([{"name": "S", "merges": merges}])
    links = [{"ref": f"A{i + 1}", "target": LINK} for i in range(200_000)] + [{"ref": "A1:A3", "target": LINK}]
    with pytest.warns(UserWarning, match=re.escape('hyperlinks[200000] ref "A1:A3" of sheet "S" overlaps hyperlinks[0]')):
        data = movir.write_excel_turbo_bytes([{"name": "S", "hyperlinks": links}])
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.read("xl/worksheets/sheet1.xml").count(b"<hyperlink ") == 200_000
