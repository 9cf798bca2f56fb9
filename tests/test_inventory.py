"""Threaded comments and persons, external books, sparkline groups: reading
from packages built by independent writers, writing and splicing parts."""

from __future__ import annotations

import io
import xml.etree.ElementTree as ET
import zipfile

import pytest

from movir import _movir as m

X14 = "{http://schemas.microsoft.com/office/spreadsheetml/2009/9/main}"
XM = "{http://schemas.microsoft.com/office/excel/2006/main}"
TC_NS = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
SPARK_URI = "{05C60535-1F16-4fd2-B633-F4F36F0B64E0}"
OPENING = (
    f'<ext uri="{SPARK_URI}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">'
    '<x14:sparklineGroups xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main">'
)


# ---- sparklines -------------------------------------------------------------------


def groups_by_etree(part: bytes):
    """The groups of a worksheet part as Python's XML parser sees them."""
    kinds = {"column": "column", "stacked": "stacked"}
    out = []
    for g in ET.fromstring(part).iter(f"{X14}sparklineGroup"):
        series = g.find(f"{X14}colorSeries")
        negative = g.find(f"{X14}colorNegative")
        out.append(
            {
                "kind": kinds.get(g.get("type"), "line"),
                "sparklines": [
                    {"source": s.findtext(f"{XM}f", ""), "location": s.findtext(f"{XM}sqref", "")}
                    for s in g.iter(f"{X14}sparkline")
                ],
                "color_series": None if series is None else series.get("rgb"),
                "color_negative": None if negative is None else negative.get("rgb"),
                "markers": g.get("markers") in ("1", "true"),
                "high": g.get("high") in ("1", "true"),
                "low": g.get("low") in ("1", "true"),
                "display_empty_as": g.get("displayEmptyCellsAs", "gap"),
            }
        )
    return out


@pytest.fixture
def sparkline_book(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet()
        ws.write_row("A1", [1, -2, 3, None, 5])
        ws.write_row("A2", [2, 2, -1, 4, 1])
        ws.add_sparkline("F1", {"range": "Sheet1!A1:E1", "markers": True, "high_point": True,
                                "series_color": "#FF0000", "negative_color": "#00FF00", "empty_cells": "zero"})
        ws.add_sparkline("F2", {"range": "Sheet1!A2:E2", "type": "column", "low_point": True,
                                "empty_cells": "connect", "negative_color": "#0000FF"})
        ws.add_sparkline("F3", {"range": "Sheet1!A2:E2", "type": "win_loss", "series_color": "#123456"})

    return make_xlsxwriter(build)


def sheet_part(path, name="xl/worksheets/sheet1.xml"):
    with zipfile.ZipFile(path) as z:
        return z.read(name)


def test_read_sparklines_matches_xml_parse(sparkline_book):
    groups = m.read_sparklines(str(sparkline_book), 0)
    assert groups == groups_by_etree(sheet_part(sparkline_book))
    assert sorted(g["kind"] for g in groups) == ["column", "line", "stacked"]
    line = next(g for g in groups if g["kind"] == "line")
    assert (line["markers"], line["high"], line["low"]) == (True, True, False)
    assert line["color_series"] == "FFFF0000" and line["color_negative"] == "FF00FF00"
    assert line["sparklines"] == [{"source": "Sheet1!A1:E1", "location": "F1"}]
    assert {g["display_empty_as"] for g in groups} >= {"span"}
    assert m.read_sparklines(str(sparkline_book), 1) == []


def without_none(groups):
    return [{k: v for k, v in g.items() if v is not None} for g in groups]


def test_splice_round_trip_keeps_other_bytes(sparkline_book, tmp_path):
    part = sheet_part(sparkline_book)
    groups = m.read_sparklines(str(sparkline_book), 0)
    out = m.splice_sparklines(part, without_none(groups))
    ET.fromstring(out)
    start = part.rindex(b"<ext ", 0, part.index(SPARK_URI.encode()))
    end = part.index(b"</ext>", start) + len(b"</ext>")
    assert out[:start] == part[:start]
    assert out[len(out) - (len(part) - end):] == part[end:]
    assert groups_by_etree(out) == groups
    # Rezipped, the package reads back the same groups and opens in openpyxl.
    rezipped = tmp_path / "spliced.xlsx"
    with zipfile.ZipFile(sparkline_book) as src, zipfile.ZipFile(rezipped, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            data = out if info.filename == "xl/worksheets/sheet1.xml" else src.read(info)
            dst.writestr(info.filename, data)
    assert m.read_sparklines(str(rezipped), 0) == groups
    openpyxl = pytest.importorskip("openpyxl")
    assert openpyxl.load_workbook(rezipped).active["A1"].value == 1


SHEET = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData/>{body}</worksheet>'
)


def test_one_group_block_is_exact():
    out = m.splice_sparklines(SHEET.format(body="").encode(), [
        {"kind": "column", "sparklines": [{"source": "S!A1:B1", "location": "C1"}], "color_series": "FF000000",
         "color_negative": "FFFF0000", "markers": True, "high": False, "low": True, "display_empty_as": "zero"},
    ])
    block = (
        OPENING + '<x14:sparklineGroup type="column" displayEmptyCellsAs="zero" markers="1" low="1">'
        '<x14:colorSeries rgb="FF000000"/><x14:colorNegative rgb="FFFF0000"/>'
        "<x14:sparklines><x14:sparkline><xm:f>S!A1:B1</xm:f><xm:sqref>C1</xm:sqref></x14:sparkline>"
        "</x14:sparklines></x14:sparklineGroup></x14:sparklineGroups></ext>"
    )
    assert len(OPENING) == 208
    assert out == SHEET.format(body="<extLst>" + block + "</extLst>").encode()


def test_splice_escapes_as_attribute_or_text():
    out = m.splice_sparklines(SHEET.format(body="").encode(), [
        {"kind": "line", "display_empty_as": "a&b", "color_series": 'x"y',
         "sparklines": [{"source": 'A<"B', "location": "C1"}]},
    ])
    assert b'displayEmptyCellsAs="a&amp;b"' in out
    assert b'rgb="x&quot;y"' in out
    assert b'<xm:f>A&lt;"B</xm:f>' in out
    assert b"markers=" not in out and b"high=" not in out and b"low=" not in out
    assert groups_by_etree(out)[0]["sparklines"] == [{"source": 'A<"B', "location": "C1"}]


def ext(groups_xml=""):
    return f'<ext uri="{SPARK_URI}" xmlns:x14="{X14[1:-1]}"><x14:sparklineGroups>{groups_xml}</x14:sparklineGroups></ext>'


def test_two_extensions_become_one_and_empty_list_keeps_extension():
    other = '<ext uri="{OTHER}"><o/></ext>'
    part = SHEET.format(body=f"<extLst>{ext('<x14:sparklineGroup/>')}{other}{ext()}</extLst>").encode()
    out = m.splice_sparklines(part, [])
    assert out == SHEET.format(body=f"<extLst>{OPENING}</x14:sparklineGroups></ext>{other}</extLst>").encode()


def test_nested_extension_keeps_only_the_outer():
    inner = ext('<x14:sparklineGroup type="column"/>')
    part = SHEET.format(body=f"<extLst>{ext('<x14:sparklineGroup/>' + inner)}</extLst>").encode()
    out = m.splice_sparklines(part, [{"kind": "stacked"}])
    ET.fromstring(out)
    assert out.count(SPARK_URI.encode()) == 1
    assert [g["kind"] for g in groups_by_etree(out)] == ["stacked"]


@pytest.mark.parametrize(
    "body, expected",
    [
        ("<extLst/>", "<extLst>{block}</extLst>"),
        ('<extLst>\n<ext uri="{X}"/>\n</extLst>\n', '<extLst>\n<ext uri="{X}"/>\n{block}</extLst>\n'),
        # A rule's own extension list is not the worksheet's: a new one is added.
        ('<conditionalFormatting><cfRule type="expression"><extLst><ext uri="{R}"/></extLst></cfRule>'
         '</conditionalFormatting>',
         '<conditionalFormatting><cfRule type="expression"><extLst><ext uri="{R}"/></extLst></cfRule>'
         '</conditionalFormatting><extLst>{block}</extLst>'),
        ('<conditionalFormatting><cfRule><extLst><ext uri="{R}"/></extLst></cfRule></conditionalFormatting>'
         '<extLst><ext uri="{W}"/></extLst>',
         '<conditionalFormatting><cfRule><extLst><ext uri="{R}"/></extLst></cfRule></conditionalFormatting>'
         '<extLst><ext uri="{W}"/>{block}</extLst>'),
    ],
)
def test_block_goes_into_the_worksheet_extension_list(body, expected):
    block = OPENING + "</x14:sparklineGroups></ext>"
    out = m.splice_sparklines(SHEET.format(body=body).encode(), [])
    assert out == SHEET.format(body=expected.replace("{block}", block)).encode()


def test_prefixed_root_without_extension_list_fails():
    part = b'<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData/></x:worksheet>'
    with pytest.raises(m.ArrowError, match=r"^movir error: format error: worksheet part has no </worksheet>$"):
        m.splice_sparklines(part, [])


@pytest.mark.parametrize(
    "groups, exc, text",
    [
        (({"kind": "line"},), ValueError, "sparkline groups must be a list of dicts"),
        ([["line"]], ValueError, "sparkline group must be a dict"),
        ([{"sparklines": []}], ValueError, "sparkline group missing 'kind'"),
        ([{"kind": 1}], TypeError, None),
        ([{"kind": "Line", "sparklines": "A1"}], ValueError, "sparkline group 'sparklines' must be a list"),
        ([{"kind": "line", "sparklines": [1]}], ValueError, r"each sparkline must be a dict \{source, location\}"),
        ([{"kind": "Line"}], ValueError, "sparkline kind must be 'line' | 'column' | 'stacked'; got Line"),
        ([{"kind": "line", "color_series": None}], TypeError, None),
        ([{"kind": "line", "markers": 1}], TypeError, None),
        ([{"kind": "line", "sparklines": [{"source": None}]}], TypeError, None),
    ],
)
def test_splice_conversion_errors(groups, exc, text):
    with pytest.raises(exc, match=None if text is None else "^" + text.replace("|", r"\|") + "$"):
        m.splice_sparklines(SHEET.format(body="").encode(), groups)


def test_splice_sheet_xml_must_be_bytes():
    with pytest.raises(TypeError, match="sheet_xml"):
        m.splice_sparklines(SHEET.format(body=""), [])


def test_read_sparklines_scanning_rules(make_zip):
    groups = (
        '<x14:sparklineGroup\ttype="column" markers="true" high="True" low="0">'
        '<x14:colorSeries theme="4"/><x14:sparklines>'
        '<x14:sparkline><xm:sqref>B1</xm:sqref></x14:sparkline>'
        '<x14:sparkline><xm:f>S!A1&amp;</xm:f><xm:sqref/></x14:sparkline></x14:sparklines></x14:sparklineGroup>'
        '<y:sparklineGroup type="Column" displayEmptyCellsAs="zero"/>'
    )
    path = make_zip({"xl/worksheets/sheet1.xml": SHEET.format(body=f"<extLst>{ext(groups)}</extLst>"),
                     "xl/worksheets/sheet3.xml": SHEET.format(body="")})
    assert m.read_sparklines(str(path), 0) == [
        {"kind": "column", "sparklines": [{"source": "", "location": "B1"}, {"source": "S!A1&", "location": ""}],
         "color_series": None, "color_negative": None, "markers": True, "high": False, "low": False,
         "display_empty_as": "gap"},
        {"kind": "line", "sparklines": [], "color_series": None, "color_negative": None, "markers": False,
         "high": False, "low": False, "display_empty_as": "zero"},
    ]
    assert m.read_sparklines(str(path), 2) == []
    assert m.read_sparklines(str(path), 5) == []
    with pytest.raises(ValueError, match=r"^argument 'path': embedded null byte$"):
        m.read_sparklines("a\0b", 0)
    with pytest.raises((TypeError, OverflowError), match="sheet_index"):
        m.read_sparklines(str(path), -1)


# ---- threaded comments ----------------------------------------------------------------

COMMENTS = [
    {"cell": "A1", "text": "First", "author_id": "{P1}", "id": "{C1}", "created": "2024-01-02T03:04:05.00"},
    {"cell": "A1", "text": 'Re: "it\'s" & <ok>', "author_id": "{P1}", "id": "{C2}", "parent_id": "{C1}"},
]
PERSONS = [{"id": "{P1}", "display_name": "Ann & Bob"}]


def test_write_threaded_comments_exact_bytes():
    out = m.write_threaded_comments(COMMENTS, PERSONS)
    assert list(out) == ["threaded_comments_xml", "persons_xml"]
    assert out["threaded_comments_xml"] == (
        DECL + f'<ThreadedComments xmlns="{TC_NS}">'
        '<threadedComment ref="A1" dT="2024-01-02T03:04:05.00" personId="{P1}" id="{C1}"><text>First</text>'
        '</threadedComment><threadedComment ref="A1" personId="{P1}" id="{C2}" parentId="{C1}">'
        "<text>Re: &quot;it's&quot; &amp; &lt;ok&gt;</text></threadedComment></ThreadedComments>"
    ).encode()
    assert out["persons_xml"] == (
        DECL + f'<personList xmlns="{TC_NS}" xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        '<person displayName="Ann &amp; Bob" id="{P1}"/></personList>'
    ).encode()
    for part in out.values():
        ET.fromstring(part)
    empty = m.write_threaded_comments([], [])
    assert empty["threaded_comments_xml"] == (DECL + f'<ThreadedComments xmlns="{TC_NS}"></ThreadedComments>').encode()
    assert empty["persons_xml"].endswith(b"\"></personList>")


def with_comment_parts(path, out, tmp_path, extra=()):
    target = tmp_path / "with_comments.xlsx"
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            dst.writestr(info, src.read(info))
        dst.writestr("xl/threadedComments/threadedComment1.xml", out["threaded_comments_xml"])
        dst.writestr("xl/persons/person1.xml", out["persons_xml"])
        for name, data in extra:
            dst.writestr(name, data)
    return target


def test_threaded_comments_round_trip(make_openpyxl, tmp_path):
    book = make_openpyxl(lambda wb: wb.active.cell(1, 1, "x"))
    assert m.read_threaded_comments(str(book)) == {"comments": [], "persons": []}
    comments = COMMENTS + [{"cell": "B2", "text": "a\x01b\x0bc _x0041_", "author_id": "{P1}", "id": "{C3}"}]
    out = m.write_threaded_comments(comments, PERSONS)
    assert "a_x0001_b_x000B_c _x0041_" == ET.fromstring(out["threaded_comments_xml"])[2][0].text
    read = m.read_threaded_comments(str(with_comment_parts(book, out, tmp_path)))
    expected = [{"cell": c["cell"], "text": c["text"], "author_id": c["author_id"], "created": c.get("created"),
                 "id": c["id"], "parent_id": c.get("parent_id")} for c in comments]
    expected[2]["text"] = "a_x0001_b_x000B_c _x0041_"
    assert read == {"comments": expected, "persons": PERSONS}
    assert list(read["comments"][0]) == ["cell", "text", "author_id", "created", "id", "parent_id"]


@pytest.mark.parametrize(
    "comment, exc, text",
    [
        ({"cell": "A1", "text": "t", "author_id": "p"}, ValueError, "missing required key 'id'"),
        ({"text": "t"}, ValueError, "missing required key 'cell'"),
        ({"cell": 1, "text": "t", "author_id": "p", "id": "i"}, ValueError, "key 'cell' must be a string"),
        ({"cell": "A1", "text": "t", "author_id": "p", "id": "i", "created": None}, TypeError, None),
        ("A1", ValueError, "each threaded comment must be a dict"),
    ],
)
def test_write_threaded_comments_errors(comment, exc, text):
    with pytest.raises(exc, match=None if text is None else f"^{text}$"):
        m.write_threaded_comments([comment], [])


def test_write_threaded_comments_list_and_person_errors():
    with pytest.raises(ValueError, match="^comments must be a list of dicts$"):
        m.write_threaded_comments((), [])
    with pytest.raises(ValueError, match="^persons must be a list of dicts$"):
        m.write_threaded_comments([], ())
    with pytest.raises(ValueError, match="^missing required key 'display_name'$"):
        m.write_threaded_comments([], [{"id": "x"}])


def test_read_threaded_comments_markup_rules(make_zip):
    tc = (
        '<x18tc:ThreadedComments xmlns:x18tc="urn:t"><x18tc:threadedComment ref="C3"\tid="&#x41;1" personId="p">'
        "<x18tc:text>a &amp; b &nbsp; &#66;</x18tc:text></x18tc:threadedComment>"
        '<x18tc:threadedComment id="z"/></x18tc:ThreadedComments>'
    )
    path = make_zip({
        "xl/threadedComments/threadedComment1.xml": tc,
        "xl/threadedComments/threadedComment2.xml": b"",
        "xl/persons/person1.xml": '<personList><person id="p" displayName="N"/></personList>',
    })
    assert m.read_threaded_comments(str(path)) == {
        "comments": [
            {"cell": "C3", "text": "a & b &nbsp; B", "author_id": "p", "created": None, "id": "A1", "parent_id": None},
            {"cell": "", "text": "", "author_id": "", "created": None, "id": "z", "parent_id": None},
        ],
        "persons": [{"id": "p", "display_name": "N"}],
    }


@pytest.mark.parametrize(
    "name, part, text",
    [
        ("xl/threadedComments/threadedComment1.xml", "<comments/>",
         "threadedComments part: missing <ThreadedComments> root"),
        ("xl/persons/person1.xml", "<people/>", "persons part: missing <personList> root"),
    ],
)
def test_read_threaded_comments_missing_root(make_zip, name, part, text):
    path = make_zip({name: part})
    with pytest.raises(m.ArrowError, match=f"^movir error: format error: {text}$"):
        m.read_threaded_comments(str(path))


def test_read_threaded_comments_bad_path():
    with pytest.raises(ValueError, match=r"^argument 'path': embedded null byte$"):
        m.read_threaded_comments("x\0y")
    with pytest.raises(TypeError, match="path"):
        m.read_threaded_comments(1)


# ---- external links ------------------------------------------------------------------

LINK = (
    '<x:externalLink xmlns:x="urn:m"><x:externalBook r:id="rId1"><x:sheetNames>'
    '<x:sheetName val="Data &amp; More"/><x:sheetName val="Two"/></x:sheetNames>'
    '<x:definedNames><x:definedName name="Rate" refersTo="=Data!$A$1"/><x:definedName name="Empty"/>'
    '<x:definedName name="Txt">=Two!$B$2</x:definedName></x:definedNames>'
    '<x:sheetDataSet><x:sheetData sheetId="2"><x:row r="2"><x:cell r="B2" t="n"><x:v>4.5</x:v></x:cell>'
    '<x:cell r="C2"/></x:row></x:sheetData><x:sheetData><x:row><x:cell r="D1" t="str"><x:v>a&lt;b</x:v></x:cell>'
    '</x:row></x:sheetData><x:sheetData sheetId="1a"><x:row><x:cell r="E1"><x:v>1</x:v></x:cell></x:row>'
    "</x:sheetData></x:sheetDataSet></x:externalBook></x:externalLink>"
)
LINK_RELS = (
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId2" Type="http://x/other" Target="wrong.xlsx"/>'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
    'externalLinkPath" Target="file:///tmp/a&amp;b.xlsx" TargetMode="External"/></Relationships>'
)


def test_external_links_hand_built(make_zip):
    path = make_zip({
        "xl/externalLinks/externalLink12.xml": LINK,
        "xl/externalLinks/_rels/externalLink12.xml.rels": LINK_RELS,
        "xl/externalLinks/externalLink.xml": "<externalLink/>",
        "xl/externalLinks/externalLink4294967297.xml": "<externalLink/>",
    })
    books = m.external_links(str(path))
    assert books[0] == {
        "index": 12,
        "target": "file:///tmp/a&b.xlsx",
        "sheet_names": ["Data & More", "Two"],
        "defined_names": [{"name": "Rate", "refers_to": "=Data!$A$1"}, {"name": "Empty", "refers_to": ""},
                          {"name": "Txt", "refers_to": "=Two!$B$2"}],
        "cached": [
            {"sheet_id": 2, "cell": "B2", "value": "4.5", "kind": "n"},
            {"sheet_id": 2, "cell": "C2", "value": "", "kind": None},
            {"sheet_id": 2, "cell": "D1", "value": "a<b", "kind": "str"},
            {"sheet_id": 0, "cell": "E1", "value": "1", "kind": None},
        ],
    }
    assert [(b["index"], b["target"]) for b in books[1:]] == [(0, None), (1, None)]


def test_external_links_match_openpyxl(make_openpyxl, tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    book = make_openpyxl(lambda wb: wb.active.cell(1, 1, 1))
    target = tmp_path / "linked.xlsx"
    # openpyxl needs every row numbered and every sheet data set identified.
    link = (LINK.replace('sheetId="1a"', 'sheetId="3"').replace("<x:row>", '<x:row r="1">')
            .replace("<x:sheetData>", '<x:sheetData sheetId="4">').replace("x:", "")).replace(' xmlns:x="urn:m"', ' xmlns="http://schemas.openxmlformats.org/'
                                          'spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/'
                                          'officeDocument/2006/relationships"')
    with zipfile.ZipFile(book) as src, zipfile.ZipFile(target, "w") as dst:
        for info in src.infolist():
            data = src.read(info)
            if info.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", b'<Override PartName="/xl/externalLinks/externalLink1.xml" '
                                    b'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.'
                                    b'externalLink+xml"/></Types>')
            if info.filename == "xl/workbook.xml":
                data = data.replace(b"</workbook>", b'<externalReferences><externalReference r:id="rIdX" '
                                    b'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"/>'
                                    b"</externalReferences></workbook>")
            if info.filename == "xl/_rels/workbook.xml.rels":
                data = data.replace(b"</Relationships>", b'<Relationship Id="rIdX" Type="http://schemas.'
                                    b'openxmlformats.org/officeDocument/2006/relationships/externalLink" '
                                    b'Target="externalLinks/externalLink1.xml"/></Relationships>')
            dst.writestr(info, data)
        dst.writestr("xl/externalLinks/externalLink1.xml", link)
        # openpyxl takes the first relationship whatever its type: give it only the path.
        rels = LINK_RELS.replace('<Relationship Id="rId2" Type="http://x/other" Target="wrong.xlsx"/>', "")
        dst.writestr("xl/externalLinks/_rels/externalLink1.xml.rels", rels)
    ours = m.external_links(str(target))
    theirs = openpyxl.load_workbook(target)._external_links
    assert len(ours) == len(theirs) == 1
    eb = theirs[0].externalBook
    assert ours[0]["target"] == theirs[0].file_link.Target
    assert ours[0]["sheet_names"] == list(eb.sheetNames.sheetName)
    assert [(d["name"], d["refers_to"]) for d in ours[0]["defined_names"]][:1] == [
        (n.name, n.refersTo) for n in eb.definedNames][:1]
    assert [(c["cell"], c["value"]) for c in ours[0]["cached"]] == [
        (cell.r, cell.v or "") for sd in eb.sheetDataSet.sheetData for row in sd.row for cell in row.cell]
    assert ours[0]["cached"][0]["sheet_id"] == eb.sheetDataSet.sheetData[0].sheetId


def test_external_links_errors(make_zip):
    path = make_zip({"xl/externalLinks/externalLink1.xml": b""})
    with pytest.raises(m.ArrowError, match="^movir error: format error: external link part is not XML$"):
        m.external_links(str(path))
    assert m.external_links(str(make_zip({"xl/workbook.xml": "<workbook/>"}, name="plain.xlsx"))) == []
    with pytest.raises(ValueError, match=r"^argument 'path': embedded null byte$"):
        m.external_links("a\0")


# ---- packages written by LibreOffice (tests/tools/lo_feature_inventory.py) --------------

LO = __import__("pathlib").Path(__file__).parent / "data" / "lo"


def test_libreoffice_reads_back_spliced_groups(make_xlsxwriter):
    def build(wb):  # the workbook the tool spliced before LibreOffice converted it
        ws = wb.add_worksheet()
        ws.write_row("A1", [1, -2, 3, 0, 5])
        ws.write_row("A2", [2, 2, -1, 4, 1])
        ws.add_sparkline("F1", {"range": "Sheet1!A1:E1", "markers": True, "high_point": True,
                                "series_color": "#FF0000", "negative_color": "#00FF00"})
        ws.add_sparkline("F2", {"range": "Sheet1!A2:E2", "type": "column", "low_point": True,
                                "series_color": "#0000FF", "negative_color": "#00FF00"})

    written = groups_by_etree(sheet_part(make_xlsxwriter(build)))
    by_cell = lambda gs: sorted(gs, key=lambda g: g["sparklines"][0]["location"])  # noqa: E731
    assert by_cell(m.read_sparklines(str(LO / "sparklines_spliced_lo.xlsx"), 0)) == by_cell(written)


def test_external_link_written_by_libreoffice_matches_openpyxl():
    openpyxl = pytest.importorskip("openpyxl")
    path = LO / "external_link_lo.xlsx"
    theirs = openpyxl.load_workbook(path)._external_links
    ours = m.external_links(str(path))
    assert [(b["index"], b["target"]) for b in ours] == [(1, link.file_link.Target) for link in theirs]
    assert ours[0]["target"].endswith("other.xlsx")
