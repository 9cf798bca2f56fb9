"""Style sheet, style resolution, number formats and conditional formats
against openpyxl's reading of workbooks written by xlsxwriter and openpyxl."""

from __future__ import annotations

import re
import zipfile

import pytest

from dump_tool import dump  # noqa: F401  (fixture)

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.styles import numbers  # noqa: E402

RGB0 = {"kind": "rgb", "value": 0, "tint": 0.0}
NONE = {"kind": "none", "value": 0, "tint": 0.0}


# ---------------------------------------------------------------- helpers


def assert_color(ours, theirs, absent):
    """Compare one of our colours with an openpyxl Color (None when absent)."""
    if theirs is None:
        assert ours == absent
        return
    kind = theirs.type
    if kind == "rgb":
        assert ours["kind"] == "rgb"
        assert ours["value"] == int(theirs.rgb, 16)
    elif kind == "theme":
        assert ours["kind"] == "theme"
        assert ours["value"] == theirs.theme
        assert ours["tint"] == pytest.approx(theirs.tint, rel=1e-6, abs=1e-7)
    elif kind == "indexed":
        assert ours["kind"] == "indexed"
        assert ours["value"] == theirs.indexed
    elif kind == "auto":
        assert ours["kind"] == "auto" and ours["value"] == 1
    else:  # pragma: no cover - a colour type openpyxl does not read
        pytest.fail(f"unexpected colour type {kind}")
    if kind != "theme":
        assert ours["tint"] == 0.0


def cell_style_indices(book, sheet_part="xl/worksheets/sheet1.xml"):
    """(cell reference, s index) of every cell, read with a regular expression
    from the sheet part (independent of our scanner)."""
    with zipfile.ZipFile(book) as zf:
        text = zf.read(sheet_part).decode()
    out = []
    for m in re.finditer(r"<c ([^>]*?)/?>", text):
        attrs = dict(re.findall(r'(\w+)="([^"]*)"', m.group(1)))
        out.append((attrs["r"], int(attrs.get("s", "0"))))
    return out


def assert_resolved_matches(ours, cell):
    assert ours["number_format"] == cell.number_format

    f, of = ours["font"], cell.font
    assert f["name"] == (of.name if of.name is not None else "Calibri")
    assert f["size"] == pytest.approx(of.sz if of.sz is not None else 11.0)
    assert f["bold"] == bool(of.b)
    assert f["italic"] == bool(of.i)
    assert f["underline"] == of.u
    assert f["family"] == (int(of.family) if of.family is not None else 0)
    assert f["scheme"] == of.scheme
    assert_color(f["color"], of.color, RGB0)

    fl, ofl = ours["fill"], cell.fill
    assert fl["pattern"] == (ofl.patternType or "none")
    assert_color(fl["fg"], ofl.fgColor, RGB0)
    assert_color(fl["bg"], ofl.bgColor, RGB0)

    for side in ("left", "right", "top", "bottom", "diagonal"):
        s, os_ = ours["border"][side], getattr(cell.border, side)
        assert s["style"] == (os_.style if os_ is not None else None), side
        assert_color(s["color"], os_.color if os_ is not None else None, NONE)
    assert ours["border"]["diagonal_up"] == bool(cell.border.diagonalUp)
    assert ours["border"]["diagonal_down"] == bool(cell.border.diagonalDown)

    a, oa = ours["alignment"], cell.alignment
    assert a["horizontal"] == oa.horizontal
    assert a["vertical"] == oa.vertical
    assert a["text_rotation"] == (oa.textRotation or 0)
    assert a["wrap_text"] == oa.wrapText
    assert a["shrink_to_fit"] == oa.shrinkToFit
    assert a["indent"] == (oa.indent or 0)
    assert a["reading_order"] == (oa.readingOrder or 0)

    assert ours["protection"] == {"locked": cell.protection.locked, "hidden": cell.protection.hidden}


# Codes where openpyxl's date test and ours disagree, with the value our rule
# gives (checked by hand against the rule: first section only, quoted and
# non-elapsed bracketed text dropped, "_" and "\" escape the next letter).
IS_DATE_DIFFERENCES: dict[str, bool] = {}


def assert_is_date(ours_flag, code):
    if code in IS_DATE_DIFFERENCES:
        assert ours_flag == IS_DATE_DIFFERENCES[code]
    else:
        assert ours_flag == numbers.is_date_format(code), code


def compare_book(dump, path):
    """Every style index a cell uses resolves as openpyxl reads that cell."""
    got = dump.part("styles", path, "xl/styles.xml")
    ws = openpyxl.load_workbook(path).worksheets[0]
    used = cell_style_indices(path)
    assert used
    for ref, s in used:
        ours = got["resolved"][s]
        assert_resolved_matches(ours, ws[ref])
        assert_is_date(ours["is_date"], ours["number_format"])
    return got, ws, used


# ---------------------------------------------------------------- number formats


# openpyxl's code for id 44 has lost the three section separators; the
# standard accounting format has four sections like ids 41 to 43.
BUILTIN_DIFFERENCES = {44: '_("$"* #,##0.00_);_("$"* \\(#,##0.00\\);_("$"* "-"??_);_(@_)'}


def test_builtin_formats_match_openpyxl(dump):
    ours = dump.json("builtin-numfmts")
    assert len(ours) == 50
    for i in list(range(0, 23)) + list(range(37, 50)):
        assert ours[i] == BUILTIN_DIFFERENCES.get(i, numbers.BUILTIN_FORMATS[i]), i
    assert BUILTIN_DIFFERENCES[44].replace(";", "") == numbers.BUILTIN_FORMATS[44]
    assert ours[23:37] == [""] * 14


IS_DATE_CODES = [
    "mm-dd-yy", "h:mm AM/PM", "[h]:mm:ss", "mmss.0", "yyyy-mm-dd", "[$-409]d-mmm", "[HH]:MM", "[HH]",
    "[Red]0.00", '0.00 "days"', "0_m", "0\\d", "", "0.00;d-m", '"a;b"d', "General", "0.00E+00", "@",
    "dd/mm/yyyy;@", "[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", "yyyy\\-mm\\-dd", "[mm]", "[ss].00", "AM/PM",
    "[<100]0;[>=100]d", "[Green]General", "0 \"s\"s", "#,##0 \"m\"", "0.00_)", "[DBNum1]General",
]


def test_is_date_format_cross_check(dump):
    codes = IS_DATE_CODES + [c for c in numbers.BUILTIN_FORMATS.values()]
    got = dump.json("is-date", dump.file("\n".join(codes)))
    assert len(got) == len(codes)
    for code, flag in zip(codes, got):
        assert_is_date(flag, code)


# ---------------------------------------------------------------- xlsxwriter fixture


def build_styled(wb):
    ws = wb.add_worksheet("S")
    formats = [
        {},
        {"num_format": 14},
        {"num_format": "yyyy-mm-dd hh:mm"},
        {"num_format": "[Red]0.00;[Blue]-0.00"},
        {"num_format": '0.0 "dm"'},
        {"num_format": "#,##0.00", "bold": True, "italic": True, "font_name": "Arial", "font_size": 14},
        {"underline": 1, "font_color": "#FF0000"},
        {"underline": 2, "font_color": "#00B050", "font_strikeout": True},
        {"bg_color": "#FFFF00"},
        {"pattern": 2, "fg_color": "#FF0000", "bg_color": "#0000FF"},
        {"border": 1, "border_color": "#123456"},
        {"left": 2, "right": 5, "top": 6, "bottom": 13, "left_color": "#FF00FF"},
        {"diag_type": 3, "diag_border": 4, "diag_color": "#00FF00"},
        {"align": "center", "valign": "top", "text_wrap": True},
        {"align": "right", "indent": 2, "shrink": True, "reading_order": 2},
        {"rotation": 45},
        {"rotation": -30},
        {"rotation": 270},
        {"locked": False, "hidden": True},
        {"num_format": "[h]:mm:ss", "align": "fill"},
        {"num_format": "\\d0", "font_script": 1},
        {"num_format": "mmm-yy", "font_name": "R&D <Sans>"},
    ]
    for row, props in enumerate(formats):
        ws.write(row, 0, 44000.5, wb.add_format(props))
    ws.write_blank(len(formats), 1, None, wb.add_format({"bg_color": "#00FF00", "border": 7}))


def test_xlsxwriter_styles_resolve_like_openpyxl(make_xlsxwriter, dump):
    path = make_xlsxwriter(build_styled)
    got, ws, used = compare_book(dump, path)
    assert len({s for _, s in used}) >= 20
    # Dates: the built-in 14, the custom date-time and [h]; not the coloured
    # number format or the quoted "dm" unit.
    flags = {ws.cell(row=r + 1, column=1).number_format: got["resolved"][s]["is_date"]
             for r, (_, s) in enumerate(used[:22])}
    assert flags["mm-dd-yy"] and flags["yyyy-mm-dd hh:mm"] and flags["[h]:mm:ss"] and flags["mmm-yy"]
    assert not flags["[Red]0.00;[Blue]-0.00"] and not flags['0.0 "dm"'] and not flags["\\d0"]
    # An index past the end resolves to format 0's parts with "General".
    past = got["past_end"]
    assert past["number_format"] == "General" and past["is_date"] is False
    assert past["font"] == got["resolved"][0]["font"]
    assert got["cell_styles"][0]["name"] == "Normal"


# ---------------------------------------------------------------- openpyxl fixture


def build_openpyxl_styles(wb):
    from openpyxl.styles import Alignment, Border, Color, Font, NamedStyle, PatternFill, Protection, Side

    ws = wb.active
    highlight = NamedStyle(name="highlight", font=Font(bold=True, color=Color(theme=4, tint=-0.25)))
    wb.add_named_style(highlight)
    cells = [
        dict(font=Font(name="Verdana", sz=9, color=Color(theme=4, tint=-0.25))),
        dict(font=Font(color=Color(indexed=10), u="singleAccounting", family=2, scheme="minor")),
        dict(font=Font(color=Color(auto=True))),
        dict(font=Font(color="00FF8800", i=True)),
        dict(fill=PatternFill("darkGrid", fgColor=Color(theme=5, tint=0.4), bgColor=Color(indexed=64))),
        dict(fill=PatternFill("solid", fgColor="FFC0C0C0")),
        dict(border=Border(left=Side("thin", color=Color(theme=3)), right=Side("hair", color=Color(auto=True)),
                           top=Side("mediumDashDot"), bottom=Side("double", color="FF0000FF"),
                           diagonal=Side("dotted"), diagonalDown=True)),
        dict(alignment=Alignment(horizontal="centerContinuous", vertical="justify", textRotation=255,
                                 wrapText=False, shrinkToFit=True, indent=3, readingOrder=1)),
        dict(protection=Protection(locked=False, hidden=False)),
        dict(number_format="0.00%"),
        dict(number_format="[$-409]mmmm d, yyyy"),
        dict(number_format="_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"),
        dict(style="highlight"),
        dict(style="highlight", number_format="h:mm:ss AM/PM"),
    ]
    for row, props in enumerate(cells, start=1):
        c = ws.cell(row=row, column=1, value=1.5)
        for k, v in props.items():
            setattr(c, k, v)


def test_openpyxl_styles_resolve_like_openpyxl(make_openpyxl, dump):
    path = make_openpyxl(build_openpyxl_styles)
    got, ws, used = compare_book(dump, path)
    # Named styles resolve by the format's xfId, as openpyxl's cell.style.
    for ref, s in used:
        assert got["resolved"][s]["name"] == ws[ref].style
    assert ws["A13"].style == "highlight"


# ---------------------------------------------------------------- conditional formats


def sheet_tail(book, part="xl/worksheets/sheet1.xml"):
    with zipfile.ZipFile(book) as zf:
        text = zf.read(part)
    end = text.find(b"</sheetData>")
    return text[end + len(b"</sheetData>"):] if end >= 0 else text[text.find(b"<sheetData/>") + 12:]


def build_conditional(wb):
    ws = wb.add_worksheet()
    for r in range(12):
        ws.write_row(r, 0, [r, r * 2, r % 3, f"t{r}", r - 5, r, r, r, r, r, r])
    red = wb.add_format({"bold": True, "font_color": "#9C0006", "bg_color": "#FFC7CE"})
    green = wb.add_format({"italic": True, "underline": 1, "num_format": "0.0", "border": 1, "pattern": 1,
                           "bg_color": "#C6EFCE"})
    cf = ws.conditional_format
    cf("A1:A12", {"type": "cell", "criteria": ">", "value": 5, "format": red})
    cf("B1:B12", {"type": "cell", "criteria": "between", "minimum": 2, "maximum": 8, "format": green,
                  "stop_if_true": True})
    cf("D1:D12", {"type": "text", "criteria": "containing", "value": "t1&", "format": red})
    cf("C1:C12", {"type": "top", "value": 10, "criteria": "%", "format": green})
    cf("E1:E12", {"type": "bottom", "value": 3, "format": red})
    cf("F1:F12", {"type": "average", "criteria": "above", "format": red})
    cf("F1:F12", {"type": "average", "criteria": "below", "format": green})
    cf("G1:G12", {"type": "average", "criteria": "1 std dev above", "format": green})
    cf("H1:H12", {"type": "duplicate", "format": red})
    cf("H1:H12", {"type": "unique", "format": green})
    cf("I1:I12", {"type": "formula", "multi_range": "I1:I12 K1:K3", "criteria": '=AND($A1>3,$D1<>"a<b")', "format": red})
    cf("I1:I12", {"type": "2_color_scale", "min_color": "#FF0000", "max_color": "#00FF00"})
    cf("J1:J12", {"type": "3_color_scale", "mid_type": "percentile", "mid_value": 40})
    cf("K1:K12", {"type": "data_bar", "bar_color": "#63C384"})
    cf("A1:A12", {"type": "data_bar", "min_type": "num", "min_value": 1, "max_type": "percent", "max_value": 90,
                  "data_bar_2010": False, "bar_only": True})
    cf("B1:B12", {"type": "icon_set", "icon_style": "3_arrows", "reverse_icons": True})
    cf("C1:C12", {"type": "icon_set", "icon_style": "4_traffic_lights", "icons_only": True,
                  "icons": [{"criteria": ">=", "type": "number", "value": 90},
                            {"criteria": ">", "type": "percentile", "value": 50},
                            {"criteria": "<=", "type": "percent", "value": 25}]})
    cf("D1:D12", {"type": "blanks", "format": red})
    cf("E1:E12", {"type": "time_period", "criteria": "yesterday", "format": red})
    ws.merge_range("M1:N1", "merged")


def cfvo_matches(ours, theirs):
    assert ours["type"] == theirs.type
    if theirs.val is None:
        assert ours["val"] is None
    else:
        try:
            assert float(ours["val"]) == float(theirs.val)
        except ValueError:
            assert ours["val"] == str(theirs.val)
    assert ours["gte"] == theirs.gte


def dxf_matches(ours, theirs):
    if theirs.font is None:
        assert ours["font"] is None
    else:
        f = ours["font"]
        # openpyxl reads an absent b or i as False; ours stays absent.
        assert bool(f["bold"]) == bool(theirs.font.b) and bool(f["italic"]) == bool(theirs.font.i)
        assert f["underline"] == theirs.font.u
        assert f["name"] == theirs.font.name
        if theirs.font.color is None:
            assert f["color"] is None
        else:
            assert_color(f["color"], theirs.font.color, None)
    if theirs.fill is None:
        assert ours["fill"] is None
    else:
        assert ours["fill"]["pattern"] == (theirs.fill.patternType or "none")
        assert_color(ours["fill"]["fg"], theirs.fill.fgColor, RGB0)
        assert_color(ours["fill"]["bg"], theirs.fill.bgColor, RGB0)
    assert ours["num_fmt"] == (theirs.numFmt.formatCode if theirs.numFmt is not None else None)
    if theirs.border is None:
        assert ours["border"] is None
    else:
        for side in ("left", "right", "top", "bottom"):
            assert ours["border"][side]["style"] == getattr(theirs.border, side).style


def test_conditional_formats_match_openpyxl(make_xlsxwriter, dump):
    path = make_xlsxwriter(build_conditional)
    rules = dump.json("cf", dump.file(sheet_tail(path)))
    styles = dump.part("styles", path, "xl/styles.xml")
    ws = openpyxl.load_workbook(path).worksheets[0]

    theirs = [(str(cf.sqref), rule) for cf in ws.conditional_formatting for rule in cf.rules]
    # openpyxl groups rules by range; our list keeps document order. Match by
    # priority, which xlsxwriter makes unique.
    assert sorted(r["priority"] for r in rules) == sorted(rule.priority for _, rule in theirs)
    by_priority = {r["priority"]: r for r in rules}
    types = set()
    for sqref, rule in theirs:
        ours = by_priority[rule.priority]
        types.add(rule.type)
        assert ours["sqref"] == sqref
        assert ours["type"] == rule.type
        assert ours["operator"] == rule.operator
        assert ours["dxf_id"] == rule.dxfId
        assert ours["formulas"] == list(rule.formula)
        assert ours["text"] == rule.text
        assert ours["rank"] == rule.rank
        for key, attr in [("percent", "percent"), ("bottom", "bottom"), ("above_average", "aboveAverage"),
                          ("equal_average", "equalAverage"), ("stop_if_true", "stopIfTrue")]:
            assert ours[key] == getattr(rule, attr), key
        assert ours["std_dev"] == rule.stdDev
        assert ours["time_period"] == rule.timePeriod

        if rule.colorScale is None:
            assert ours["color_scale"] is None
        else:
            cs = ours["color_scale"]
            assert len(cs["cfvos"]) == len(rule.colorScale.cfvo)
            for a, b in zip(cs["cfvos"], rule.colorScale.cfvo):
                cfvo_matches(a, b)
            assert len(cs["colors"]) == len(rule.colorScale.color)
            for a, b in zip(cs["colors"], rule.colorScale.color):
                assert_color(a, b, RGB0)
        if rule.dataBar is None:
            assert ours["data_bar"] is None
        else:
            db = ours["data_bar"]
            for a, b in zip(db["cfvos"], rule.dataBar.cfvo, strict=True):
                cfvo_matches(a, b)
            assert_color(db["color"], rule.dataBar.color, RGB0)
            assert db["min_length"] == rule.dataBar.minLength
            assert db["max_length"] == rule.dataBar.maxLength
            assert db["show_value"] == rule.dataBar.showValue
        if rule.iconSet is None:
            assert ours["icon_set"] is None
        else:
            ic = ours["icon_set"]
            assert ic["name"] == rule.iconSet.iconSet
            for a, b in zip(ic["cfvos"], rule.iconSet.cfvo, strict=True):
                cfvo_matches(a, b)
            assert ic["show_value"] == rule.iconSet.showValue
            assert ic["percent"] == rule.iconSet.percent
            assert ic["reverse"] == rule.iconSet.reverse
        if rule.dxfId is not None:
            dxf_matches(styles["dxfs"][rule.dxfId], rule.dxf)

    assert {"cellIs", "containsText", "top10", "aboveAverage", "duplicateValues", "uniqueValues", "expression",
            "colorScale", "dataBar", "iconSet", "containsBlanks", "timePeriod"} <= types
    # The same rules come out of the whole sheet part as out of its tail.
    assert dump.part("cf", path, "xl/worksheets/sheet1.xml") == rules


def test_openpyxl_written_rules_and_dxfs(make_openpyxl, dump):
    from openpyxl.formatting.rule import CellIsRule, ColorScaleRule, FormulaRule
    from openpyxl.styles import Color, Font, PatternFill

    def build(wb):
        ws = wb.active
        ws["A1"] = 1
        ws.conditional_formatting.add(
            "A1:A5", CellIsRule(operator="lessThan", formula=["0"], font=Font(color=Color(theme=4, tint=-0.25)),
                                fill=PatternFill(bgColor=Color(indexed=10))))
        ws.conditional_formatting.add(
            "B1:B5", FormulaRule(formula=['ISBLANK(B1)'], stopIfTrue=True, font=Font(i=True, sz=8)))
        ws.conditional_formatting.add(
            "C1:C5", ColorScaleRule(start_type="min", start_color=Color(theme=2), end_type="max",
                                    end_color="FF00FF00"))

    path = make_openpyxl(build)
    rules = dump.part("cf", path, "xl/worksheets/sheet1.xml")
    styles = dump.part("styles", path, "xl/styles.xml")
    ws = openpyxl.load_workbook(path).active
    theirs = [(str(cf.sqref), rule) for cf in ws.conditional_formatting for rule in cf.rules]
    assert [(r["sqref"], r["type"], r["priority"]) for r in rules] == \
        [(s, rule.type, rule.priority) for s, rule in theirs]
    for ours, (_, rule) in zip(rules, theirs):
        assert ours["formulas"] == list(rule.formula)
        assert ours["stop_if_true"] == rule.stopIfTrue
        if rule.dxfId is not None:
            dxf_matches(styles["dxfs"][rule.dxfId], rule.dxf)
            if rule.dxf.font is not None and rule.dxf.font.sz is not None:
                assert styles["dxfs"][rule.dxfId]["font"]["size"] == pytest.approx(rule.dxf.font.sz)
    cs = rules[2]["color_scale"]
    assert cs["colors"][0] == {"kind": "theme", "value": 2, "tint": 0.0}


# ---------------------------------------------------------------- hand-built parts


def test_hand_built_edge_cases(dump):
    """Edge cases that real writers do not produce, checked against facts."""
    part = (
        '<styleSheet><numFmts><numFmt numFmtId="14" formatCode="[HH]"/><numFmt numFmtId="164"\n'
        ' formatCode="[HH]:MM"/></numFmts>'
        '<fonts><font><color rgb="FF0000"/></font><font><color\trgb="#FF0000"/></font>'
        '<font><color theme="4" tint="-0.25"/></font><font><color auto="0"/></font>'
        '<font><color rgb="FF00FF00" theme="1"/></font></fonts>'
        '<cellStyles><cellStyle name="Good" xfId="1" builtinId="26"/></cellStyles>'
        '<cellXfs><xf numFmtId="14" fontId="0"/><xf\nnumFmtId="164"/><xf fontId="1"\n\tnumFmtId="164"\r\nxfId="1"/>'
        '<xf fontId="9" borderId="5"/></cellXfs></styleSheet>')
    styles = dump.json("styles", dump.file(part))
    colors = [f["color"] for f in styles["fonts"]]
    assert colors == [
        {"kind": "rgb", "value": 0x00FF0000, "tint": 0.0},
        {"kind": "rgb", "value": 0, "tint": 0.0},
        {"kind": "theme", "value": 4, "tint": -0.25},
        RGB0,
        {"kind": "rgb", "value": 0xFF00FF00, "tint": 0.0},
    ]
    assert [c["name"] for c in styles["cell_styles"]] == ["Normal", "Good"]
    # Elements and attributes after line breaks and tabs are read, as an XML
    # parser reads them.
    assert [x["num_fmt_id"] for x in styles["cell_xfs"]] == [14, 164, 164, 0]
    res = styles["resolved"]
    assert [(r["number_format"], r["is_date"]) for r in res] == [("[HH]", False), ("[HH]:MM", True),
                                                                 ("[HH]:MM", True), ("General", False)]
    assert [r["name"] for r in res[1:3]] == ["Normal", "Good"]
    # Font 9 of five gives font 0; border 5 of one gives border 0, id kept.
    assert res[3]["font"] == styles["fonts"][0]
    assert res[3]["border_id"] == 5 and res[3]["border"] == styles["borders"][0]
    assert styles["past_end"]["number_format"] == "General"
    # A part that is not well-formed (an element left open) is read as
    # written, where "<xf\n" begins no element.
    damaged = dump.json("styles", dump.file(part.replace("</cellXfs>", "<b></cellXfs>")))
    assert [x["num_fmt_id"] for x in damaged["cell_xfs"]] == [14, 164, 0]

    rules = dump.json("cf", dump.file(
        '<conditionalFormatting sqref="A1"><cfRule type="cellIs" priority="2147483648" dxfId="-1"/>'
        '<cfRule type="x" priority="1.5"/><cfRule type="x" priority="+7"><dataBar><cfvo type="min"/>'
        '</dataBar></cfRule></conditionalFormatting>'))
    assert [(r["priority"], r["dxf_id"]) for r in rules] == [(0, None), (0, None), (7, None)]
    assert rules[2]["data_bar"]["color"] == RGB0
