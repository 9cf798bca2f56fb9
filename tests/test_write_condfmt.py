"""Conditional formats as the writer takes them: ranges in the form readers
take, fixed choices among the file format's values, and the thresholds each
kind needs (the usual ones when none are given). Read back with openpyxl and
converted by LibreOffice."""

from __future__ import annotations

import io
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")

ROOT = Path(__file__).resolve().parent.parent
OPERATORS = "between, notBetween, equal, notEqual, greaterThan, lessThan, greaterThanOrEqual, lessThanOrEqual"
CFVO_TYPES = "min, max, num, percent, percentile, formula"
ICON_SETS = ("3Arrows, 3ArrowsGray, 3Flags, 3TrafficLights1, 3TrafficLights2, 3Signs, 3Symbols, 3Symbols2, "
             "4Arrows, 4ArrowsGray, 4RedToBlack, 4Rating, 4TrafficLights, 5Arrows, 5ArrowsGray, 5Rating, 5Quarters")
RANGE_LIST = 'a cell or a range of cells, or a list of them separated by blanks, like "A1:A10 C1"'


def book(cf):
    """Two sheets, the conditional formats on the second: a streamed write has
    already written the first when it reads them."""
    return [{"name": "First", "rows": [[1]]}, {"name": "S", "rows": [[1, 2], [3, 4]], "cf": cf}]


def rules_of(path):
    """(range, type, thresholds) of each rule openpyxl keeps on sheet S; a
    number threshold reads back as a float."""
    out = []
    for block in openpyxl.load_workbook(path)["S"].conditional_formatting:
        for r in block.rules:
            body = r.dataBar or r.colorScale or r.iconSet
            cfvos = [(v.type, v.val) for v in body.cfvo] if body else None
            out.append((str(block.sqref), r.type, cfvos))
    return out


def libreoffice_keeps(paths, tmp_path):
    """Converts every file to xlsx in one LibreOffice call; the number of
    conditional-format rules each converted file holds, by file name."""
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        pytest.skip("LibreOffice is not installed")
    out = tmp_path / "lo"
    out.mkdir()
    subprocess.run([soffice, f"-env:UserInstallation={(tmp_path / 'profile').as_uri()}", "--headless",
                    "--convert-to", "xlsx", "--outdir", str(out), *map(str, paths)],
                   check=True, capture_output=True, timeout=300)
    kept = {}
    for p in paths:
        converted = out / p.name
        assert converted.exists(), f"LibreOffice did not convert {p.name}"
        kept[p.name] = rule_count(converted)
    return kept


def rule_count(path):
    return sum(len(block.rules) for ws in openpyxl.load_workbook(path).worksheets for block in ws.conditional_formatting)


# ---------------------------------------------------------------- accepted rules

MIN_MAX = [("min", None), ("max", None)]


def percents(*vals):
    return [("percent", v) for v in vals]


# (rule as given, range read back, type, thresholds read back)
ACCEPTED = {
    "data_bar_alone": ({"sqref": "C2:C5", "type": "dataBar"}, "C2:C5", "dataBar", MIN_MAX),
    "data_bar_empty_list": ({"sqref": "C2:C5", "type": "data_bar", "cfvos": []}, "C2:C5", "dataBar", MIN_MAX),
    "data_bar_given": ({"sqref": "A1:B2", "type": "dataBar", "cfvo": [{"type": "num", "val": "1"}, {"type_": "percentile", "value": "90"}]},
                       "A1:B2", "dataBar", [("num", 1), ("percentile", 90)]),
    "scale_of_two": ({"sqref": "A1:A2", "type": "colorScale", "colors": ["F8696B", "63BE7B"]},
                     "A1:A2", "colorScale", MIN_MAX),
    "scale_of_three": ({"sqref": "A1:A2", "type": "color_scale", "colors": ["F8696B", "FFEB84", "63BE7B"]},
                       "A1:A2", "colorScale", [("min", None), ("percentile", 50), ("max", None)]),
    "scale_given": ({"sqref": "A1:A2", "type": "colorScale", "colors": ["F8696B", "63BE7B"],
                     "cfvos": [{"type": "formula", "val": "$A$1"}, {"type": "percent", "val": "80"}]},
                    "A1:A2", "colorScale", [("formula", "$A$1"), ("percent", 80)]),
    "icons_default": ({"sqref": "A1:A2", "type": "iconSet"}, "A1:A2", "iconSet", percents(0, 33, 67)),
    "icons_three": ({"sqref": "A1:A2", "type": "iconSet", "iconSet": "3Arrows"}, "A1:A2", "iconSet",
                    percents(0, 33, 67)),
    "icons_four": ({"sqref": "A1:A2", "type": "icon_set", "icon_set": "4Rating"}, "A1:A2", "iconSet",
                   percents(0, 25, 50, 75)),
    "icons_five": ({"sqref": "A1:A2", "type": "iconSet", "iconSet": "5Quarters"}, "A1:A2", "iconSet",
                   percents(0, 20, 40, 60, 80)),
    "icons_given": ({"sqref": "A1:A2", "type": "iconSet", "iconSet": "4TrafficLights",
                     "cfvos": [{"type": "min"}, {"type": "num", "val": "2"}, {"type": "num", "val": "3"}, {"type": "max"}]},
                    "A1:A2", "iconSet", [("min", None), ("num", 2), ("num", 3), ("max", None)]),
    "corners_in_order": ({"sqref": "B2:A1", "type": "expression", "formula": "TRUE"}, "A1:B2", "expression", None),
    "list_in_form": ({"range": "$a$1  c3:b2", "type": "expression", "formula": "TRUE"}, "A1 B2:C3", "expression", None),
    "empty_range": ({"sqref": "", "type": "expression", "formula": "TRUE"}, "A1", "expression", None),
    # The highest priority LibreOffice keeps (it drops 0 and anything past it).
    "priority_last": ({"sqref": "A1", "type": "expression", "formula": "TRUE", "priority": 2**31 - 1}, "A1",
                      "expression", None),
    **{f"operator_{op}": ({"sqref": "A1:B2", "type": "cellIs", "operator": op, "formulas": ["1", "3"]},
                          "A1:B2", "cellIs", None) for op in OPERATORS.split(", ")},
}


def test_each_accepted_rule_is_kept_by_openpyxl_and_libreoffice(tmp_path):
    paths = []
    for name, (rule, sqref, kind, cfvos) in ACCEPTED.items():
        path = tmp_path / f"{name}.xlsx"
        movir.write_excel_turbo(str(path), book([rule]))
        assert rules_of(path) == [(sqref, kind, cfvos)], name
        paths.append(path)
    # One file of each kind goes through LibreOffice (it aborted on a data bar without thresholds).
    picked = [p for p in paths if p.stem in ("data_bar_alone", "scale_of_three", "icons_five", "list_in_form",
                                             "empty_range", "operator_notBetween", "priority_last")]
    assert libreoffice_keeps(picked, tmp_path) == {p.name: 1 for p in picked}


def test_the_guides_conditional_format_examples_keep_every_rule(tmp_path, monkeypatch):
    """Runs each example of the writing guide that writes conditional formats
    and reads back every rule it gave."""
    text = (ROOT / "docs" / "writing.md").read_text(encoding="utf-8")
    blocks = [b for b in re.findall(r"^```python\n(.*?)^```", text, re.S | re.M) if "conditional_formatting" in b]
    assert blocks
    given = []
    real = movir.write_excel_turbo

    def capture(path, sheets, **kw):
        given.append((Path(path).resolve(), sheets))
        return real(path, sheets, **kw)

    monkeypatch.setattr(movir, "write_excel_turbo", capture)
    monkeypatch.chdir(tmp_path)
    for code in blocks:
        exec(compile(code, "writing.md", "exec"), {"movir": movir})
    assert given
    for path, sheets in given:
        wb = openpyxl.load_workbook(path)
        for sheet in sheets:
            items = sheet.get("conditional_formatting") or sheet.get("cf") or []
            wanted = [(item.get("sqref", item.get("range", "A1")), rule.get("type", "cellIs"))
                      for item in items for rule in item.get("rules", [item])]
            kept = [(str(block.sqref), r.type) for block in wb[sheet["name"]].conditional_formatting
                    for r in block.rules]
            assert sorted(kept) == sorted(wanted)
            for block in wb[sheet["name"]].conditional_formatting:
                for r in block.rules:
                    if r.type in ("dataBar", "colorScale", "iconSet"):
                        assert len((r.dataBar or r.colorScale or r.iconSet).cfvo) >= 2
    assert libreoffice_keeps([p for p, _ in given], tmp_path) == {p.name: rule_count(p) for p, _ in given}


# ---------------------------------------------------------------- refusals

CF0 = 'conditional_formatting[0]'


@pytest.mark.parametrize(
    "cf, message",
    [
        # ranges
        ([{"sqref": "hello", "type": "dataBar"}], f'{CF0} sqref "hello" of sheet "S" is not {RANGE_LIST}'),
        ([{"range": "A1,B2", "type": "dataBar"}], f'{CF0} range "A1,B2" of sheet "S" is not {RANGE_LIST}'),
        ([{"sqref": "A1", "formula": "1"}, {"sqref": "A:A", "formula": "1"}],
         'conditional_formatting[1] sqref "A:A" of sheet "S" is a whole column: write it as "A1:A1048576"'),
        ([{"sqref": "$C:a", "formula": "1"}], f'{CF0} sqref "$C:a" of sheet "S" is whole columns: write it as "A1:C1048576"'),
        ([{"sqref": "1:1", "formula": "1"}], f'{CF0} sqref "1:1" of sheet "S" is a whole row: write it as "A1:XFD1"'),
        ([{"sqref": "A1 2:1", "formula": "1"}], f'{CF0} sqref "A1 2:1" of sheet "S" holds whole rows "2:1": write it as "A1:XFD2"'),
        ([{"sqref": "A1 B1:XFE3", "formula": "1"}], f'{CF0} sqref "A1 B1:XFE3" of sheet "S" reaches past column XFD or row 1048576'),
        # choices
        ([{"sqref": "A1", "operator": "bogus", "formula": "1"}], f'{CF0} operator "bogus" of sheet "S" is not one of {OPERATORS}'),
        ([{"sqref": "A1", "rules": [{"formula": "1"}, {"type": "cellIs", "operator": "GreaterThan", "formula": "1"}]}],
         f'{CF0} rules[1] operator "GreaterThan" of sheet "S" is not one of {OPERATORS}'),
        ([{"type": "dataBar", "cfvos": [{"type": "min"}, {"type": "Max"}]}],
         f'{CF0} cfvos[1] type "Max" of sheet "S" is not one of {CFVO_TYPES}'),
        ([{"rules": [{"type": "iconSet", "cfvo": [{"type_": "bogus"}, {}, {}]}]}],
         f'{CF0} rules[0] cfvo[0] type_ "bogus" of sheet "S" is not one of {CFVO_TYPES}'),
        ([{"type": "iconSet", "iconSet": "3arrows"}], f'{CF0} iconSet "3arrows" of sheet "S" is not one of {ICON_SETS}'),
        ([{"type": "iconSet", "icon_set": "3Stars"}], f'{CF0} icon_set "3Stars" of sheet "S" is not one of {ICON_SETS}'),
        # rules spreadsheet applications drop: a priority outside a positive 32-bit number, nothing to test
        ([{"sqref": "A1", "formula": "1", "priority": 0}], f'{CF0} priority 0 of sheet "S" is not between 1 and 2147483647'),
        ([{"sqref": "A1", "rules": [{"formula": "1"}, {"formula": "1", "priority": 2**31}]}],
         f'{CF0} rules[1] priority 2147483648 of sheet "S" is not between 1 and 2147483647'),
        ([{"sqref": "A1", "rules": [{"formula": "1", "priority": -1}]}],
         f'{CF0} rules[0] priority -1 of sheet "S" is not between 1 and 2147483647'),
        ([{"sqref": "A1", "type": "cellIs", "operator": "between"}],
         f'{CF0} of sheet "S": a rule of type cellIs needs a formula ("formula" or "formulas")'),
        ([{"sqref": "A1", "rules": [{"formula": "1"}, {"type": "expression", "formulas": []}]}],
         f'{CF0} rules[1] of sheet "S": a rule of type expression needs a formula ("formula" or "formulas")'),
        ([{"sqref": "A1", "type": "cell_is", "formula": ""}],
         f'{CF0} of sheet "S": a rule of type cell_is needs a formula ("formula" or "formulas")'),
        ([{"sqref": "A1", "type": "expression", "formulas": [" \t", "1"]}],
         f'{CF0} of sheet "S": a rule of type expression needs a formula ("formula" or "formulas")'),
        # thresholds that no default can mend
        ([{"type": "colorScale"}], f'{CF0} colors of sheet "S" holds 0 colours: a colour scale takes 2 or 3'),
        ([{"type": "colorScale", "colors": ["FF0000"], "cfvos": [{}]}],
         f'{CF0} colors of sheet "S" holds 1 colour: a colour scale takes 2 or 3'),
        ([{"type": "colorScale", "colors": ["FF0000", "00FF00", "0000FF"], "cfvos": [{}, {"type": "max"}]}],
         f'{CF0} cfvos of sheet "S" holds 2 thresholds for 3 colours: give one for each colour, or none for the usual ones'),
        ([{"type": "colorScale", "colors": ["FF0000", "00FF00", "0000FF", "000000"]}],
         f'{CF0} cfvos of sheet "S" holds 0 thresholds for 4 colours: give one for each colour'),
        ([{"type": "iconSet", "iconSet": "3Arrows", "cfvos": [{}, {"type": "max"}]}],
         f'{CF0} cfvos of sheet "S" holds 2 thresholds for the 3 icons of 3Arrows: give one for each icon, or none for equal percent steps'),
        ([{"type": "iconSet", "iconSet": "5Rating", "cfvo": [{}, {}, {}]}],
         f'{CF0} cfvo of sheet "S" holds 3 thresholds for the 5 icons of 5Rating: give one for each icon, or none for equal percent steps'),
        ([{"type": "dataBar", "cfvos": [{"type": "min"}]}],
         f'{CF0} cfvos of sheet "S" holds 1 threshold: a data bar takes 2, or none for the lowest and highest value'),
    ],
)
@pytest.mark.parametrize("road", ["file", "stream"])
def test_a_format_no_reader_keeps_is_refused_before_anything_is_written(tmp_path, road, cf, message):
    write = movir.write_excel_turbo if road == "file" else movir.write_excel_turbo_stream
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        write(str(tmp_path / "bad.xlsx"), book(cf))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "given, written",
    [
        # Room after the highest: the rule given twice runs after every other.
        ([5, 2147483646, 5], [5, 2147483646, 2147483647]),
        # No room: every rule numbered by the order it runs in, the later of
        # the two equal ones after every other rule.
        ([2147483647, 5, 2147483647], [2, 1, 3]),
        ([7, 2147483646, 7, 7], [1, 2, 3, 4]),
    ],
)
def test_a_priority_given_twice_runs_after_every_rule_the_sheet_had(given, written):
    cf = [{"sqref": f"A{i + 1}", "formula": str(i), "priority": p, "dxf": {"font": {"bold": True}}}
          for i, p in enumerate(given)]
    with pytest.warns(UserWarning, match="each rule of a sheet takes its own priority"):
        data = movir.write_excel_turbo_bytes(book(cf))
    ws = openpyxl.load_workbook(io.BytesIO(data))["S"]
    found = {r.formula[0]: r.priority for block in ws.conditional_formatting for r in block.rules}
    assert [found[str(i)] for i in range(len(given))] == written
