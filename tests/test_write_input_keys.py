"""The writer says when input is lost: a key it does not read is ignored with
a UserWarning naming the closest key it knows, and rows given beside column
data are written above it rather than over it."""

from __future__ import annotations

import io
import subprocess
import sys
import warnings

import openpyxl
import pyarrow as pa
import pytest

import movir


def write(sheets, **kw):
    return movir.write_excel_turbo_bytes(sheets, **kw)


def caught(sheets, **kw) -> list[str]:
    with warnings.catch_warnings(record=True) as got:
        warnings.simplefilter("always")
        write(sheets, **kw)
    return [str(w.message) for w in got if issubclass(w.category, UserWarning)]


def values(data: bytes, sheet: int = 0) -> list[tuple]:
    return list(openpyxl.load_workbook(io.BytesIO(data)).worksheets[sheet].values)


# (sheets, the message expected). The suggestions are the closest key by
# difflib's ratio (difflib.get_close_matches gives the same for each).
UNKNOWN = [
    ([{"rowz": [[1]]}], "key 'rowz' of a sheet dictionary is not one the writer reads and was ignored; "
                        "did you mean 'rows'?"),
    ([{"rows": [[1]], "condtional_formats": []}], "key 'condtional_formats' of a sheet dictionary is not one the "
                                                  "writer reads and was ignored; did you mean 'conditional_formatting'?"),
    ([{"rows": [[1]], "merged_cells": ["A1:B1"]}], "key 'merged_cells' of a sheet dictionary is not one the writer "
                                                   "reads and was ignored; did you mean 'merges'?"),
    ([{"rows": [[1]], "zzz": 1}], "key 'zzz' of a sheet dictionary is not one the writer reads and was ignored"),
    ([{"rows": [[1]], 5: 1}], "key 5 of a sheet dictionary is not one the writer reads and was ignored"),
    ([{"rows": [[{"value": 1, "style": {"font": {"colour": "FF0000"}}}]]}],
     "key 'colour' of a font is not one the writer reads and was ignored; did you mean 'color'?"),
    ([{"rows": [[{"valeu": 1, "value": 2}]]}],
     "key 'valeu' of a cell dictionary is not one the writer reads and was ignored; did you mean 'value'?"),
    ([{"rows": [[1]], "charts": [{"type": "bar", "titel": "T"}]}],
     "key 'titel' of a chart is not one the writer reads and was ignored; did you mean 'title'?"),
    ([{"rows": [[1]], "charts": [{"type": "bar", "anchor": {"from": "B2"}}]}],
     "key 'from' of a one-cell anchor is not one the writer reads and was ignored"),
    ([{"rows": [["h"], [1]], "tables": [{"dispaly_name": "T", "name": "T", "ref": "A1:A2"}]}],
     "key 'dispaly_name' of a table is not one the writer reads and was ignored; did you mean 'display_name'?"),
    ([{"rows": [[1]], "cf": [{"sqref": "A1", "type": "dataBar", "rules": []}]}],
     "key 'type' of a conditional_formatting item is not one the writer reads and was ignored"),
    ([{"rows": [[1]], "cf": [{"sqref": "A1", "formula": "1", "dxf": {"num_fmt": "0%"}}]}],
     "key 'num_fmt' of a differential format (dxf) is not one the writer reads and was ignored"),
    ([{"rows": [[1]], "hyperlinks": [{"ref": "A1", "target": "https://example.com/", "tooltip": "t"}]}],
     "key 'tooltip' of a hyperlink is not one the writer reads and was ignored"),
    ([{"rows": [[1]], "header_footer": {"first_header_center": "x"}}],
     "key 'first_header_center' of header_footer is not one the writer reads and was ignored; did you mean "
     "'header_center'?"),
]


@pytest.mark.parametrize("sheets, message", UNKNOWN)
def test_an_unknown_key_warns_with_the_closest_known_key(sheets, message):
    assert caught(sheets) == [message]


def test_an_unknown_key_is_still_ignored():
    # The same sheet with the unknown key gives the same package.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert write([{"rows": [[1, "a"]], "zzz": [[2]]}]) == write([{"rows": [[1, "a"]]}])


def test_workbook_keywords_warn_too():
    assert caught([{"rows": [[1]]}], props={"titel": "T"}, defined_names=[{"name": "N", "value": "1", "hiden": True}]) == [
        "key 'titel' of the props dictionary is not one the writer reads and was ignored; did you mean 'title'?",
        "key 'hiden' of a defined name is not one the writer reads and was ignored; did you mean 'hidden'?",
    ]


def test_known_keys_of_every_kind_raise_no_warning():
    style = {"font": {"b": True, "sz": 12, "color": {"theme": 4, "tint": 0.2}},
             "fill": {"type": "linear", "stops": [{"position": 0, "color": "FFFFFF"}, {"position": 1, "color": "000000"}]},
             "border": {"left": {"border_style": "thin", "color": "FF0000"}, "top": "thick"},
             "alignment": {"wrap_text": True}, "protection": {"locked": False}, "num_fmt": "0.0"}
    sheets = [{
        "name": "All", "state": "visible",
        "rows": [["h1", "h2"], [{"value": 1, "style": style}, {"rich": ["a", {"text": "b", "font": {"i": True}}]}]],
        "formulas": [{"row": 3, "col": 0, "formula": "=A2*2", "cached": 2, "kind": "normal"}],
        "row_dims": [{"row_idx": 0, "height": 20}], "col_dims": [{"col": 1, "max": 2, "width": 12}],
        "cell_styles": [{"row": 1, "col": 1, "style": {"named_style": "Good"}}],
        "cf": [{"range": "A2:A3", "type": "expression", "formula": "A2>0", "dxf": {"font": {"b": True}}},
               {"sqref": "B2", "rules": [{"type": "iconSet", "cfvo": [{"type_": "num", "value": v} for v in "123"]}]}],
        "dv": [{"range": "A2", "type_": "whole", "formula": "1", "allowBlank": False}],
        "auto_filter": {"ref": "A1:B3", "columns": [{"colId": 0, "values": ["1"]}]},
        "protection": {"sheet": True, "password": "p"},
        "scenarios": [{"name": "s", "cells": {"A2": "3"}}],
        "page_setup": {"orientation": "landscape"}, "page_margins": {"left": 1},
        "print_options": {"headings": True}, "header_footer": {"header_left": "x"},
        "tables": [{"name": "T", "ref_": "A1:B3", "style": "TableStyleLight1"}],
        "comments": [{"ref_": "B2", "text": "c", "width": 200}],
        "charts": [{"chart_type": "scatter", "anchor": {"type": "twoCell", "from_cell": "D2", "to_cell": "H9"},
                    "series": [{"x": "All!$A$2:$A$3", "y": "All!$B$2:$B$3", "marker": {"symbol": "x"},
                                "graphicalProperties": {"solidFill": {"color": "FF0000"}}}]}],
        "pivots": [{"source": "A1:B3", "target": "E20", "rows": ["h1"], "data": [{"field": "h2", "subtotal": "count"}]}],
    }]
    named = [{"name": "Good", "builtin_id": 26, "font": {"color": "006100"}}]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        write(sheets, named_styles=named, props={"custom": [{"name": "a", "value": "b"}]},
              defined_names=[{"name": "N", "attr_text": "1"}], external_links=[{"target": "x.xlsx"}],
              chartsheets=[{"title": "CS", "charts": [{"type": "pie", "anchor": {"type": "absolute", "x": 0}}]}])


def test_warnings_as_errors_refuse_only_the_unknown_key():
    # -W error turns the warning into an exception that stops the write; input
    # with only known keys is written as usual.
    code = (
        "import movir\n"
        "movir.write_excel_turbo_bytes([{'rows': [[1]], 'cell_styles': {(0, 0): {'font': {'bold': True}}}}])\n"
        "try:\n"
        "    movir.write_excel_turbo_bytes([{'rows': [[1]], 'cell_styles': {(0, 0): {'font': {'bolt': True}}}}])\n"
        "except UserWarning as exc:\n"
        "    print('refused:', exc)\n")
    result = subprocess.run([sys.executable, "-W", "error::UserWarning", "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ("refused: key 'bolt' of a font is not one the writer reads and was ignored; "
                             "did you mean 'bold'?\n")


# ---- rows beside column data --------------------------------------------------------

@pytest.mark.parametrize("columns", [
    [[1, 2], ["a", "b"]],
    pa.table({"n": [1, 2], "s": ["a", "b"]}),
    pa.table({"n": pa.array([1, 2], pa.int8()), "s": pa.array(["a", "b"]).dictionary_encode()}),
], ids=["lists", "arrow", "arrow-through-python"])
def test_rows_come_first_and_column_data_below(columns):
    data = write([{"rows": [["n", "s"]], "columns": columns}])
    assert values(data) == [("n", "s"), (1, "a"), (2, "b")]


def test_column_data_starts_below_every_row_given_even_empty_ones():
    # rows[1] is empty, so it writes no row, but it still takes row 2.
    data = write([{"rows": [["title"], [], ["n"]], "data": [[7, 8]]}])
    assert values(data) == [("title",), (None,), ("n",), (7,), (8,)]


def test_rows_and_column_data_that_do_not_fit_the_sheet_are_refused():
    with pytest.raises(ValueError, match=r"^sheet \"Sheet\": 'rows' \(1048576 rows\) and the column data written below them "
                                         r"\(1 rows\) make 1048577 rows, exceeding Excel's limit of 1048576$"):
        write([{"rows": [[]] * 1048576, "columns": [[1]]}])
