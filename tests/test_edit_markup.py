"""The editor reads the chart formulas and drawing anchors it rewrites as an
XML parser reads them.

A chart formula is the text a parser reads in its element: a comment or a
processing instruction beside it is no part of it (and stays), a CDATA
section is text, a character or entity reference is the character it
stands for. After two rows inserted at row 1 of the sheet it names, a
parser reads the formula over the shifted range; the rest of the chart
reads as before.

A drawing anchor's ends are its own `from` and `to` children: an anchor
whose `from` stands inside its `to` (well-formed, but no end of its own) is
copied as it is, and the part still parses.

xlsxwriter writes the books; the test respells what it wrote. Expected
ranges are worked out by hand.
"""

from __future__ import annotations

import re
import xml.etree.ElementTree as ET

import pytest

from edited_books import CHART, XDR, check_rewrite, edited, entries, rezip

C15 = "http://schemas.microsoft.com/office/drawing/2012/chart"
CHART_PART, DRAWING_PART = "xl/charts/chart1.xml", "xl/drawings/drawing1.xml"
LABELS = ('<c:extLst><c:ext uri="{02D57815-91ED-43cb-92C2-25804820EDAC}" xmlns:c15="' + C15 + '">'
          "<c15:datalabelsRange><c15:f>{range}</c15:f></c15:datalabelsRange></c:ext></c:extLst></c:ser>")


def write_book(make_xlsxwriter):
    """Sheets S and P&L, each with A1:C8 filled, and a chart on S plotting
    S!$B$2:$B$7 over S!$A$2:$A$7, with its data labels taken from
    S!$C$2:$C$7, and a second series over 'P&L'!$B$2:$B$7."""
    def build(wb):
        for name in ("S", "P&L"):
            ws = wb.add_worksheet(name)
            for r in range(8):
                ws.write_row(r, 0, [r, 10 * r, f"label {r}"])
        chart = wb.add_chart({"type": "line"})
        chart.add_series({"categories": "=S!$A$2:$A$7", "values": "=S!$B$2:$B$7"})
        chart.add_series({"values": "='P&L'!$B$2:$B$7"})
        wb.get_worksheet_by_name("S").insert_chart("E2", chart)

    parts = entries(make_xlsxwriter(build, name="written.xlsx"))
    chart = parts[CHART_PART].decode()
    first_series_end = chart.index("</c:ser>")
    chart = chart[:first_series_end] + LABELS.replace("{range}", "S!$C$2:$C$7") + chart[first_series_end + 8:]
    parts[CHART_PART] = chart.encode()
    return parts


def chart_formulas(chart):
    """{element tag: [the text a parser reads in each]} for c:f and c15:f."""
    root = ET.fromstring(chart)
    return {tag: ["".join(f.itertext()) for f in root.iter(f"{{{ns}}}f")] for tag, ns in (("c", CHART), ("c15", C15))}


def markup_in(chart, tag, ns):
    """The comments and processing instructions inside each such element."""
    root = ET.fromstring(chart, parser=ET.XMLParser(target=ET.TreeBuilder(insert_comments=True, insert_pis=True)))
    return [[child.text for child in f if child.tag in (ET.Comment, ET.PI)] for f in root.iter(f"{{{ns}}}f")]


# (which formula, as the test stores it, the sheet edited, what a parser reads after, comments/PIs kept)
MARKUP = {
    "a comment after the range": ("values", "S!$B$2:$B$7<!-- x -->", "S", "S!$B$4:$B$9", [" x "]),
    "a comment before the range": ("values", "<!-- x -->S!$B$2:$B$7", "S", "S!$B$4:$B$9", [" x "]),
    "a processing instruction": ("values", "S!$B$2:$B$7<?keep this?>", "S", "S!$B$4:$B$9", ["keep this"]),
    "CDATA": ("values", "<![CDATA[S!$B$2:$B$7]]>", "S", "S!$B$4:$B$9", []),
    "text then CDATA": ("values", "S!$B$2<![CDATA[:$B$7]]>", "S", "S!$B$4:$B$9", []),
    "a character reference": ("values", "S!$B$2:&#x24;B$7", "S", "S!$B$4:$B$9", []),
    "entity references in a sheet name": ("other", "&apos;P&amp;L&apos;!$B$2:$B$7", "P&L", "'P&L'!$B$4:$B$9", []),
    "CDATA holding markup characters": ("other", "<![CDATA['P&L'!$B$2:$B$7]]>", "P&L", "'P&L'!$B$4:$B$9", []),
    "data labels in CDATA": ("labels", "<![CDATA[S!$C$2:$C$7]]>", "S", "S!$C$4:$C$9", []),
    "data labels with a comment": ("labels", "S!$C$2:$C$7<!-- x -->", "S", "S!$C$4:$C$9", [" x "]),
}
STORED = {"values": ("c:f", "S!$B$2:$B$7"), "other": ("c:f", "'P&amp;L'!$B$2:$B$7"),
          "labels": ("c15:f", "S!$C$2:$C$7")}


def respelled(chart, which, text):
    tag, stored = STORED[which]
    old = f"<{tag}>{stored}</{tag}>"
    assert chart.count(old) == 1, old
    return chart.replace(old, f"<{tag}>{text}</{tag}>")


@pytest.mark.parametrize("which,stored,sheet,read,kept", [pytest.param(*v, id=k) for k, v in MARKUP.items()])
def test_a_chart_formula_is_read_as_a_parser_reads_it(make_xlsxwriter, tmp_path, which, stored, sheet, read, kept):
    parts = write_book(make_xlsxwriter)
    plain = parts[CHART_PART].decode()
    parts[CHART_PART] = respelled(plain, which, stored).encode()
    book = rezip(tmp_path / "book.xlsx", parts)
    out = edited(book, tmp_path / "out.xlsx", sheet, "insert_rows", 1, 2)
    chart = entries(out)[CHART_PART]

    # What the edit shifts in the plain book: every range on the edited sheet.
    on_s = {"c": ["S!$A$4:$A$9", "S!$B$4:$B$9", "'P&L'!$B$2:$B$7"], "c15": ["S!$C$4:$C$9"]}
    on_pl = {"c": ["S!$A$2:$A$7", "S!$B$2:$B$7", "'P&L'!$B$4:$B$9"], "c15": ["S!$C$2:$C$7"]}
    assert chart_formulas(chart) == (on_s if sheet == "S" else on_pl)
    assert read in chart_formulas(chart)["c15" if which == "labels" else "c"]
    tag, ns = ("c15", C15) if which == "labels" else ("c", CHART)
    assert kept in markup_in(chart, tag, ns)

    # Everything else of the chart reads as the source did.
    def without_formulas(data):
        root = ET.fromstring(data)
        for f in [*root.iter(f"{{{CHART}}}f"), *root.iter(f"{{{C15}}}f")]:
            f.text = ""
            f[:] = []
        return ET.tostring(root)
    assert without_formulas(chart) == without_formulas(plain)
    check_rewrite(book, out, {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/workbook.xml",
                              CHART_PART, DRAWING_PART})


# ---- Drawing anchors whose ends are not their own children ------------------------------------


def anchor_ends(anchor):
    """(from, to) of a two-cell anchor spelled by xlsxwriter."""
    return re.search(r"<xdr:from>.*?</xdr:from>", anchor)[0], re.search(r"<xdr:to>.*?</xdr:to>", anchor)[0]


ODD_ANCHORS = {
    "from first inside to": lambda start, end: end.replace("<xdr:to>", "<xdr:to>" + start),
    "from last inside to": lambda start, end: end.replace("</xdr:to>", start + "</xdr:to>"),
    "to inside from": lambda start, end: start.replace("</xdr:from>", end + "</xdr:from>"),
}


def rows_of(drawing):
    """The (from row, to row) of each anchor with ends of its own."""
    out = []
    for anchor in ET.fromstring(drawing):
        ends = [anchor.find(f"{{{XDR}}}{end}") for end in ("from", "to")]
        out.append(tuple(int(e.findtext(f"{{{XDR}}}row")) if e is not None else None for e in ends))
    return out


@pytest.mark.parametrize("beside", [False, True], ids=["alone", "beside a regular anchor"])
@pytest.mark.parametrize("odd", ODD_ANCHORS)
def test_an_anchor_without_ends_of_its_own_is_copied_unchanged(make_xlsxwriter, tmp_path, odd, beside):
    def build(wb):
        ws = wb.add_worksheet("S")
        for r in range(8):
            ws.write_row(r, 0, [r, 10 * r])
        for at in ("D2", "D20") if beside else ("D2",):
            chart = wb.add_chart({"type": "line"})
            chart.add_series({"values": "=S!$B$2:$B$7"})
            ws.insert_chart(at, chart)

    parts = entries(make_xlsxwriter(build, name="written.xlsx"))
    drawing = parts[DRAWING_PART].decode()
    anchors = re.findall(r"<xdr:twoCellAnchor>.*?</xdr:twoCellAnchor>", drawing)
    start, end = anchor_ends(anchors[0])
    odd_anchor = anchors[0].replace(start + end, ODD_ANCHORS[odd](start, end))
    drawing = drawing.replace(anchors[0], odd_anchor)
    parts[DRAWING_PART] = drawing.encode()
    book = rezip(tmp_path / "book.xlsx", parts)

    out = edited(book, tmp_path / "out.xlsx", "S", "insert_rows", 1, 2)
    after = entries(out)[DRAWING_PART]
    root = ET.fromstring(after)  # the part still parses
    if beside:
        # The regular anchor moves two rows down; the odd one reads as it was.
        start_row, end_row = rows_of(drawing)[1]
        assert rows_of(after)[1] == (start_row + 2, end_row + 2) and start_row == 19
        assert ET.tostring(root[0]) == ET.tostring(ET.fromstring(drawing)[0])
    else:
        assert after == drawing.encode()
    check_rewrite(book, out, {"xl/worksheets/sheet1.xml", "xl/workbook.xml", DRAWING_PART,
                              "xl/charts/chart1.xml", "xl/charts/chart2.xml"})
