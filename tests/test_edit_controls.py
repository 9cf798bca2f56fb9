"""Form controls and embedded objects follow row and column edits like the
notes beside them.

A form control's cell link and list range, in the sheet's VML drawing
(`x:FmlaLink`, `x:FmlaRange`) and in its properties part (`fmlaLink`,
`fmlaRange`), are references: one without a sheet name is on the control's
own sheet, one with a name follows only edits of the sheet it names, and a
link to a deleted cell reads #REF!. A control's and an embedded object's
own worksheet anchor (`controlPr`/`objectPr` > `anchor`) moves as its
`moveWithCells` and `sizeWithCells` say (both ends move as cells; move
only: the object keeps its size; neither: it stays), in agreement with the
object's VML shape and drawing anchor.

The books are written part by part as Excel writes these objects: the
controls in `mc:AlternateContent` requiring x14, the object with its VML
shape, its image and its drawing anchor. Expected links and places are
worked out by hand.
"""

from __future__ import annotations

import xml.etree.ElementTree as ET

import pytest

from cfb_builder import build_cfb
from conftest import NS_MAIN, NS_REL, package_parts
from edited_books import X14, XDR, check_rewrite, edited, entries, png, rezip

MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
EXCEL = "urn:schemas-microsoft-com:office:excel"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
CTRL_PROP = "http://schemas.microsoft.com/office/2006/relationships/ctrlProp"
SHEET1, SHEET2, VML = "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/drawings/vmlDrawing1.vml"
ROOT = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="{NS_MAIN}" xmlns:r="{NS_REL}" '
        f'xmlns:xdr="{XDR}" xmlns:x14="{X14}" xmlns:mc="{MC}">')
VML_HEAD = """<xml xmlns:v="urn:schemas-microsoft-com:vml"
 xmlns:o="urn:schemas-microsoft-com:office:office"
 xmlns:x="urn:schemas-microsoft-com:office:excel">
 <o:shapelayout v:ext="edit">
  <o:idmap v:ext="edit" data="1"/>
 </o:shapelayout>"""


def rows(count, columns=6):
    """Rows 1..count, each cell holding its row number."""
    return "".join(f'<row r="{r}">' + "".join(f'<c r="{chr(65 + c)}{r}"><v>{r}</v></c>' for c in range(columns))
                   + "</row>" for r in range(1, count + 1))


def cell_anchor(ends, move, size):
    """A worksheet anchor (controlPr's or objectPr's) from ends (col, row,
    col, row), 0-based, as Excel writes it."""
    c1, r1, c2, r2 = ends
    flags = (' moveWithCells="1"' if move else "") + (' sizeWithCells="1"' if size else "")
    return (f"<anchor{flags}><from><xdr:col>{c1}</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>{r1}</xdr:row>"
            f"<xdr:rowOff>0</xdr:rowOff></from><to><xdr:col>{c2}</xdr:col><xdr:colOff>304800</xdr:colOff>"
            f"<xdr:row>{r2}</xdr:row><xdr:rowOff>38100</xdr:rowOff></to></anchor>")


def vml_anchor(ends):
    c1, r1, c2, r2 = ends
    return f"{c1}, 0, {r1}, 0, {c2}, 32, {r2}, 4"


def content_types(parts, defaults, overrides):
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        "<Override", "".join(f'<Default Extension="{e}" ContentType="{t}"/>' for e, t in defaults)
        + "".join(f'<Override PartName="/{p}" ContentType="{t}"/>' for p, t in overrides) + "<Override", 1)


def relationships(items):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            + "".join(f'<Relationship Id="{i}" Type="{t}" Target="{target}"/>' for i, t, target in items)
            + "</Relationships>")


# ---- Form controls -----------------------------------------------------------------------------

# Each control on Sheet1: (VML object type, properties part's objectType,
# link, list range, its cells as (from col, from row, to col, to row), 0-based).
CONTROLS = {
    "check": ("Checkbox", "CheckBox", "$C$6", None, (1, 0, 2, 1)),
    "list": ("List", "List", "$D$2", "$A$2:$A$9", (4, 8, 5, 12)),
    "named": ("Checkbox", "CheckBox", "Sheet1!$C$7", None, (1, 3, 2, 4)),
    "other sheet": ("Checkbox", "CheckBox", "Sheet2!$C$6", None, (7, 0, 8, 1)),
}


def control_book(tmp_path):
    shapes, controls, props, rels = [], [], {}, [("rId1", REL + "vmlDrawing", "../drawings/vmlDrawing1.vml")]
    for i, (key, (vml_type, prop_type, link, source, ends)) in enumerate(CONTROLS.items(), start=1):
        shape_id = 1024 + i
        extra = f"   <x:FmlaRange>{source}</x:FmlaRange>\n   <x:Sel>0</x:Sel>\n   <x:SelType>Single</x:SelType>\n" \
            if source else "   <x:NoThreeD/>\n"
        shapes.append(f"""<v:shape id="_x0000_s{shape_id}" type="#_x0000_t201" style='position:absolute;
  margin-left:48pt;margin-top:0;width:72pt;height:17.25pt;z-index:{i};
  mso-wrap-style:tight' filled="f" fillcolor="window [65]" stroked="f"
  strokecolor="windowText [64]" o:insetmode="auto">
  <v:path shadowok="t" strokeok="t" fillok="t"/>
  <o:lock v:ext="edit" rotation="t"/>
  <x:ClientData ObjectType="{vml_type}">
   <x:Anchor>
    {vml_anchor(ends)}</x:Anchor>
   <x:AutoFill>False</x:AutoFill>
   <x:AutoLine>False</x:AutoLine>
   <x:FmlaLink>{link}</x:FmlaLink>
{extra}  </x:ClientData>
 </v:shape>""")
        rid = f"rId{i + 1}"
        rels.append((rid, CTRL_PROP, f"../ctrlProps/ctrlProp{i}.xml"))
        range_attr = f' fmlaRange="{source}" sel="0" val="0"' if source else ' lockText="1" noThreeD="1"'
        props[f"xl/ctrlProps/ctrlProp{i}.xml"] = (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<formControlPr xmlns="{X14}" '
            f'objectType="{prop_type}" fmlaLink="{link}"{range_attr}/>')
        controls.append(
            f'<mc:AlternateContent xmlns:mc="{MC}"><mc:Choice Requires="x14">'
            f'<control shapeId="{shape_id}" r:id="{rid}" name="{key}">'
            '<controlPr defaultSize="0" autoFill="0" autoLine="0" autoPict="0">'
            f"{cell_anchor(ends, True, False)}</controlPr></control></mc:Choice></mc:AlternateContent>")
    vml = (VML_HEAD + """<v:shapetype id="_x0000_t201" coordsize="21600,21600" o:spt="201"
  path="m,l,21600r21600,l21600,xe">
  <v:stroke joinstyle="miter"/>
  <v:path shadowok="f" o:extrusionok="f" strokeok="f" fillok="f" o:connecttype="rect"/>
  <o:lock v:ext="edit" shapetype="t"/>
 </v:shapetype>""" + "".join(shapes) + "</xml>")
    sheet1 = (ROOT + f'<dimension ref="A1:F20"/><sheetData>{rows(20)}</sheetData>'
              '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
              '<legacyDrawing r:id="rId1"/>'
              f'<mc:AlternateContent xmlns:mc="{MC}"><mc:Choice Requires="x14"><controls>{"".join(controls)}'
              "</controls></mc:Choice></mc:AlternateContent></worksheet>")
    sheet2 = ROOT + f"<sheetData>{rows(10)}</sheetData></worksheet>"
    parts = package_parts({"Sheet1": sheet1, "Sheet2": sheet2})
    content_types(parts, [("vml", "application/vnd.openxmlformats-officedocument.vmlDrawing")],
                  [(name, "application/vnd.ms-excel.controlproperties+xml") for name in props])
    parts.update(props)
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = relationships(rels)
    parts[VML] = vml
    return rezip(tmp_path / "controls.xlsx", parts)


def vml_controls(vml):
    """{link: (link, range, anchor cells)} of each VML control, keyed by its
    shape's place in the drawing (the order of CONTROLS)."""
    out = []
    for shape in ET.fromstring(vml).iter("{urn:schemas-microsoft-com:vml}shape"):
        data = shape.find(f"{{{EXCEL}}}ClientData")
        anchor = [int(v) for v in data.findtext(f"{{{EXCEL}}}Anchor").split(",")]
        out.append((data.findtext(f"{{{EXCEL}}}FmlaLink"), data.findtext(f"{{{EXCEL}}}FmlaRange"),
                    (anchor[0], anchor[2], anchor[4], anchor[6])))
    return dict(zip(CONTROLS, out))


def property_links(files):
    return {key: (ET.fromstring(files[f"xl/ctrlProps/ctrlProp{i}.xml"]).get("fmlaLink"),
                  ET.fromstring(files[f"xl/ctrlProps/ctrlProp{i}.xml"]).get("fmlaRange"))
            for i, key in enumerate(CONTROLS, start=1)}


def sheet_anchors(sheet, element):
    """The cells (from col, from row, to col, to row) of each `element`'s
    (controlPr, objectPr) anchor, in document order."""
    out = []
    for pr in ET.fromstring(sheet).iter(f"{{{NS_MAIN}}}{element}"):
        anchor = pr.find(f"{{{NS_MAIN}}}anchor")
        ends = [anchor.find(f"{{{NS_MAIN}}}{end}") for end in ("from", "to")]
        out.append(tuple(int(e.findtext(f"{{{XDR}}}{axis}")) for e in ends for axis in ("col", "row")))
    return out


def moved(ends, rows=0, cols=0):
    c1, r1, c2, r2 = ends
    return (c1 + cols, r1 + rows, c2 + cols, r2 + rows)


# The edits: every control wholly before or after the edited band, so both
# ends of a box move alike (its anchor says it moves, as Excel writes it). (sheet, method, args), then each control's link,
# range and cells after.
CONTROL_EDITS = {
    "three rows inserted at the top": ("Sheet1", "insert_rows", (1, 3), {
        "check": ("$C$9", None, moved(CONTROLS["check"][4], rows=3)),
        "list": ("$D$5", "$A$5:$A$12", moved(CONTROLS["list"][4], rows=3)),
        "named": ("Sheet1!$C$10", None, moved(CONTROLS["named"][4], rows=3)),
        "other sheet": ("Sheet2!$C$6", None, moved(CONTROLS["other sheet"][4], rows=3))}),
    "the linked row deleted": ("Sheet1", "delete_rows", (6, 1), {
        "check": ("#REF!", None, CONTROLS["check"][4]),
        "list": ("$D$2", "$A$2:$A$8", moved(CONTROLS["list"][4], rows=-1)),
        "named": ("Sheet1!$C$6", None, CONTROLS["named"][4]),
        "other sheet": ("Sheet2!$C$6", None, CONTROLS["other sheet"][4])}),
    "a column inserted at the left": ("Sheet1", "insert_cols", (1, 1), {
        "check": ("$D$6", None, moved(CONTROLS["check"][4], cols=1)),
        "list": ("$E$2", "$B$2:$B$9", moved(CONTROLS["list"][4], cols=1)),
        "named": ("Sheet1!$D$7", None, moved(CONTROLS["named"][4], cols=1)),
        "other sheet": ("Sheet2!$C$6", None, moved(CONTROLS["other sheet"][4], cols=1))}),
    "the list's linked column deleted": ("Sheet1", "delete_cols", (4, 1), {
        "check": ("$C$6", None, CONTROLS["check"][4]),
        "list": ("#REF!", "$A$2:$A$9", moved(CONTROLS["list"][4], cols=-1)),
        "named": ("Sheet1!$C$7", None, CONTROLS["named"][4]),
        "other sheet": ("Sheet2!$C$6", None, moved(CONTROLS["other sheet"][4], cols=-1))}),
    "rows inserted on the sheet a link names": ("Sheet2", "insert_rows", (1, 3), {
        "check": ("$C$6", None, CONTROLS["check"][4]),
        "list": ("$D$2", "$A$2:$A$9", CONTROLS["list"][4]),
        "named": ("Sheet1!$C$7", None, CONTROLS["named"][4]),
        "other sheet": ("Sheet2!$C$9", None, CONTROLS["other sheet"][4])}),
}


@pytest.mark.parametrize("edit", CONTROL_EDITS)
def test_form_control_links_follow_the_edit(tmp_path, edit):
    sheet, method, args, want = CONTROL_EDITS[edit]
    book = control_book(tmp_path)
    out = edited(book, tmp_path / "out.xlsx", sheet, method, *args)
    files = entries(out)
    assert vml_controls(files[VML]) == want
    assert property_links(files) == {key: (link, source) for key, (link, source, _) in want.items()}
    assert sheet_anchors(files[SHEET1], "controlPr") == [cells for _, _, cells in want.values()]

    before = entries(book)
    changed_props = {f"xl/ctrlProps/ctrlProp{i}.xml" for i, key in enumerate(CONTROLS, start=1)
                     if (CONTROLS[key][2], CONTROLS[key][3]) != want[key][:2]}
    check_rewrite(book, out, {SHEET1, SHEET2, "xl/workbook.xml", VML} | changed_props)
    unchanged = {f"xl/ctrlProps/ctrlProp{i}.xml" for i in range(1, len(CONTROLS) + 1)} - changed_props
    assert all(files[name] == before[name] for name in unchanged)


# ---- An embedded object ------------------------------------------------------------------------

OBJECT = (1, 1, 3, 5)  # B2 to D6: columns 1 to 3, rows 1 to 5 (0-based)
# How the object is told to follow cells: the worksheet anchor's attributes,
# the drawing anchor's editAs, and the VML shape's flags for the same choice
# (the shape is read only where it moves and sizes, the one reading of its
# flags this test relies on).
FOLLOWING = {
    "moves and sizes": (True, True, "twoCell", ""),
    "moves only": (True, False, "oneCell", "<x:SizeWithCells/>"),
    "stays": (False, False, "absolute", "<x:MoveWithCells/><x:SizeWithCells/>"),
}


def object_book(tmp_path, following):
    move, size, edit_as, vml_flags = FOLLOWING[following]
    c1, r1, c2, r2 = OBJECT
    sheet = (ROOT + f'<dimension ref="A1:F12"/><sheetData>{rows(12)}</sheetData>'
             '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
             '<drawing r:id="rId1"/><legacyDrawing r:id="rId2"/>'
             f'<oleObjects><mc:AlternateContent xmlns:mc="{MC}"><mc:Choice Requires="x14">'
             '<oleObject progId="Package" shapeId="1025" r:id="rId3">'
             f'<objectPr defaultSize="0" autoPict="0" r:id="rId4">{cell_anchor(OBJECT, move, size)}</objectPr>'
             '</oleObject></mc:Choice><mc:Fallback><oleObject progId="Package" shapeId="1025" r:id="rId3"/>'
             "</mc:Fallback></mc:AlternateContent></oleObjects></worksheet>")
    drawing = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<xdr:wsDr xmlns:xdr="{XDR}" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
        f'<mc:AlternateContent xmlns:mc="{MC}"><mc:Choice xmlns:a14="http://schemas.microsoft.com/office/drawing/2010/main" '
        f'Requires="a14"><xdr:twoCellAnchor editAs="{edit_as}">'
        f"<xdr:from><xdr:col>{c1}</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>{r1}</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>"
        f"<xdr:to><xdr:col>{c2}</xdr:col><xdr:colOff>304800</xdr:colOff><xdr:row>{r2}</xdr:row><xdr:rowOff>38100</xdr:rowOff></xdr:to>"
        '<xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="1025" name="Object 1" hidden="1"><a:extLst>'
        '<a:ext uri="{63B3BB69-23CF-44E3-9099-C40C66FF867C}"><a14:compatExt spid="_x0000_s1025"/></a:ext>'
        "</a:extLst></xdr:cNvPr><xdr:cNvSpPr/></xdr:nvSpPr>"
        '<xdr:spPr bwMode="auto"><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/></a:xfrm>'
        '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/><a:ln><a:noFill/></a:ln></xdr:spPr></xdr:sp>'
        "<xdr:clientData/></xdr:twoCellAnchor></mc:Choice><mc:Fallback/></mc:AlternateContent></xdr:wsDr>")
    vml = (VML_HEAD + """<v:shapetype id="_x0000_t75" coordsize="21600,21600" o:spt="75"
  o:preferrelative="t" path="m@4@5l@4@11@9@11@9@5xe" filled="f" stroked="f">
  <v:stroke joinstyle="miter"/>
  <v:path o:extrusionok="f" gradientshapeok="t" o:connecttype="rect"/>
  <o:lock v:ext="edit" aspectratio="t"/>
 </v:shapetype><v:shape id="_x0000_s1025" type="#_x0000_t75" style='position:absolute;
  margin-left:48pt;margin-top:15pt;width:120pt;height:78pt;z-index:1'>
  <v:imagedata o:relid="rId1" o:title=""/>
  <x:ClientData ObjectType="Pict">
   """ + vml_flags + f"""
   <x:Anchor>
    {vml_anchor(OBJECT)}</x:Anchor>
   <x:CF>Pict</x:CF>
   <x:AutoPict/>
  </x:ClientData>
 </v:shape></xml>""")
    parts = package_parts({"S": sheet})
    content_types(parts, [("vml", "application/vnd.openxmlformats-officedocument.vmlDrawing"),
                          ("bin", "application/vnd.openxmlformats-officedocument.oleObject"), ("png", "image/png")],
                  [("xl/drawings/drawing1.xml", "application/vnd.openxmlformats-officedocument.drawing+xml")])
    parts.update({
        SHEET1: sheet,
        "xl/worksheets/_rels/sheet1.xml.rels": relationships([
            ("rId1", REL + "drawing", "../drawings/drawing1.xml"),
            ("rId2", REL + "vmlDrawing", "../drawings/vmlDrawing1.vml"),
            ("rId3", REL + "oleObject", "../embeddings/oleObject1.bin"),
            ("rId4", REL + "image", "../media/image1.png")]),
        "xl/drawings/drawing1.xml": drawing,
        VML: vml,
        "xl/drawings/_rels/vmlDrawing1.vml.rels": relationships([("rId1", REL + "image", "../media/image1.png")]),
        "xl/embeddings/oleObject1.bin": build_cfb([("\x01Ole10Native", b"\x05\x00\x00\x00hello")]),
        "xl/media/image1.png": png(),
    })
    return rezip(tmp_path / "object.xlsx", parts)


def drawing_anchor(drawing):
    anchor = next(ET.fromstring(drawing).iter(f"{{{XDR}}}twoCellAnchor"))
    return tuple(int(anchor.find(f"{{{XDR}}}{end}").findtext(f"{{{XDR}}}{axis}"))
                 for end in ("from", "to") for axis in ("col", "row"))


def vml_object(vml):
    data = next(ET.fromstring(vml).iter(f"{{{EXCEL}}}ClientData"))
    anchor = [int(v) for v in data.findtext(f"{{{EXCEL}}}Anchor").split(",")]
    return anchor[0], anchor[2], anchor[4], anchor[6]


# (sheet edit) and the object's cells after it, for each way of following.
OBJECT_EDITS = {
    "three rows inserted above": (("insert_rows", 1, 3), {
        "moves and sizes": (1, 4, 3, 8), "moves only": (1, 4, 3, 8), "stays": OBJECT}),
    "two rows inserted inside": (("insert_rows", 4, 2), {
        "moves and sizes": (1, 1, 3, 7), "moves only": OBJECT, "stays": OBJECT}),
    "a row deleted inside": (("delete_rows", 3, 1), {
        "moves and sizes": (1, 1, 3, 4), "moves only": OBJECT, "stays": OBJECT}),
    "a column inserted at the left": (("insert_cols", 1, 1), {
        "moves and sizes": (2, 1, 4, 5), "moves only": (2, 1, 4, 5), "stays": OBJECT}),
}


@pytest.mark.parametrize("following", FOLLOWING)
@pytest.mark.parametrize("edit", OBJECT_EDITS)
def test_an_objects_worksheet_anchor_follows_as_it_says(tmp_path, edit, following):
    (method, *args), want = OBJECT_EDITS[edit]
    book = object_book(tmp_path, following)
    out = edited(book, tmp_path / "out.xlsx", "S", method, *args)
    files = entries(out)
    assert sheet_anchors(files[SHEET1], "objectPr") == [want[following]]
    # The drawing anchor says the same with editAs; the three positions agree.
    assert drawing_anchor(files["xl/drawings/drawing1.xml"]) == want[following]
    if following == "moves and sizes":
        assert vml_object(files[VML]) == want[following]
    check_rewrite(book, out, {SHEET1, "xl/workbook.xml", VML, "xl/drawings/drawing1.xml"})
