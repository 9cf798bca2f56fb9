"""Feature part listings, signatures, the Power Query inventory and the
slicer inventory over packages zipped by hand and written by xlsxwriter."""

from __future__ import annotations

import inspect
import struct
import zipfile

import pytest

from movir import _movir as m

FUNCS = ["feature_parts", "control_parts", "rich_data_parts", "is_signed_workbook", "signature_info",
         "power_query_inventory", "slicer_inventory"]


def zip_parts(path, parts, methods=None):
    """Entries in the given order; `methods` maps a name to its compression."""
    methods = methods or {}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            z.writestr(name, data.encode() if isinstance(data, str) else data,
                       compress_type=methods.get(name, zipfile.ZIP_DEFLATED))
    return path


# ---- feature part listings ------------------------------------------------------

EVERY_RULE = [
    "xl/workbook.xml",
    "xl/slicers/slicer2.xml", "xl/timelines/timeline1.xml", "xl/slicers/slicer1.xml",
    "xl/timelineCaches/timelineCache1.xml", "xl/slicerCaches/slicerCache1.xml",
    "xl/richData/rdrichvalue.xml", "xl/metadata.xml", "xl/richData/_rels/richValueRel.xml.rels",
    "xl/model/item.data", "customXml/item1.xml", "xl/connections.xml", "xl/queryTables/queryTable1.xml",
    "_xmlsignatures/sig1.xml", "_xmlsignatures/origin.sigs",
    "xl/embeddings/oleObject2.bin", "xl/embeddings/oleObject10.bin", "xl/activeX/activeX1.xml",
    "xl/ctrlProps/ctrlProp1.xml",
    "xl/externalLinks/externalLink2.xml", "xl/externalLinks/_rels/externalLink1.xml.rels",
    "xl/externalLinks/externalLink1.xml",
    "XL/ctrlProps/ctrlProp9.xml", "/xl/ctrlProps/ctrlProp8.xml", "xl/metadata.xml2", "CustomXml/item9.xml",
]


@pytest.fixture
def every_rule(tmp_path):
    return zip_parts(tmp_path / "rules.xlsx", [(n, "<x/>") for n in EVERY_RULE])


def test_feature_parts_lists_every_rule_in_its_order(every_rule):
    got = m.feature_parts(str(every_rule))
    assert list(got) == ["slicers", "rich_data", "power_query", "signatures", "controls", "external_links"]
    assert got == {
        "slicers": ["xl/slicers/slicer2.xml", "xl/timelines/timeline1.xml", "xl/slicers/slicer1.xml",
                    "xl/timelineCaches/timelineCache1.xml", "xl/slicerCaches/slicerCache1.xml"],
        "rich_data": ["xl/metadata.xml", "xl/richData/_rels/richValueRel.xml.rels", "xl/richData/rdrichvalue.xml"],
        "power_query": ["xl/model/item.data", "customXml/item1.xml", "xl/connections.xml",
                        "xl/queryTables/queryTable1.xml"],
        "signatures": ["_xmlsignatures/sig1.xml", "_xmlsignatures/origin.sigs"],
        "controls": ["xl/activeX/activeX1.xml", "xl/ctrlProps/ctrlProp1.xml", "xl/embeddings/oleObject10.bin",
                     "xl/embeddings/oleObject2.bin"],
        "external_links": ["xl/externalLinks/_rels/externalLink1.xml.rels", "xl/externalLinks/externalLink1.xml",
                           "xl/externalLinks/externalLink2.xml"],
    }
    assert m.control_parts(str(every_rule)) == got["controls"]
    assert m.rich_data_parts(path=str(every_rule)) == got["rich_data"]


def test_plain_workbook_has_no_feature_parts(make_xlsxwriter):
    path = str(make_xlsxwriter(lambda wb: wb.add_worksheet().write("A1", 1)))
    assert m.feature_parts(path) == {k: [] for k in
                                     ["slicers", "rich_data", "power_query", "signatures", "controls",
                                      "external_links"]}
    assert (m.control_parts(path), m.rich_data_parts(path), m.signature_info(path)) == ([], [], [])
    assert m.is_signed_workbook(path) is False
    assert m.power_query_inventory(path) == {"connections": [], "has_data_mashup": False, "custom_xml_parts": [],
                                             "query_table_parts": [], "model_parts": []}
    assert m.slicer_inventory(path) == {"slicers": [], "timelines": [], "slicer_caches": [],
                                        "timeline_cache_names": [], "sheet_slicer_refs": []}


def test_rich_data_of_an_embedded_image_matches_zipfile(make_xlsxwriter, tmp_path):
    png = tmp_path / "dot.png"
    png.write_bytes(bytes.fromhex(
        "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cf"
        "c0f01f0005000201a3b1e4f80000000049454e44ae426082"))
    path = make_xlsxwriter(lambda wb: wb.add_worksheet().embed_image("B2", str(png)))
    names = zipfile.ZipFile(path).namelist()
    expected = sorted((n for n in names if n.startswith("xl/richData/") or n == "xl/metadata.xml"),
                      key=str.encode)
    assert "xl/metadata.xml" in expected and len(expected) > 1
    assert m.rich_data_parts(str(path)) == expected == m.feature_parts(str(path))["rich_data"]


def test_duplicated_metadata_is_listed_once(tmp_path):
    with pytest.warns(UserWarning):
        path = zip_parts(tmp_path / "d.xlsx", [("xl/metadata.xml", "a"), ("xl/metadata.xml", "b"),
                                               ("xl/ctrlProps/c.xml", "x"), ("xl/ctrlProps/c.xml", "y")])
    assert m.rich_data_parts(str(path)) == ["xl/metadata.xml"]
    assert m.control_parts(str(path)) == ["xl/ctrlProps/c.xml", "xl/ctrlProps/c.xml"]


def central_record(data, name):
    """Offset of `name`'s central-directory record."""
    encoded = name.encode()
    at = data.find(b"PK\x01\x02")
    while data[at + 28:at + 30] != struct.pack("<H", len(encoded)) or data[at + 46:at + 46 + len(encoded)] != encoded:
        at = data.find(b"PK\x01\x02", at + 1)
        assert at >= 0
    return at


def break_record(path, name):
    """Replaces the central-directory signature of `name`'s record."""
    data = bytearray(path.read_bytes())
    at = central_record(data, name)
    data[at:at + 4] = b"XXXX"
    path.write_bytes(bytes(data))
    return path


def test_damaged_record_fails_only_the_strict_pass(every_rule):
    break_record(every_rule, "xl/workbook.xml")
    with pytest.raises(m.ArrowError, match="^movir error: format error: Corrupt central directory record$"):
        m.feature_parts(str(every_rule))
    with pytest.raises(m.ArrowError, match="^movir error: format error: Corrupt central directory record$"):
        m.power_query_inventory(str(every_rule))
    # The tolerant listings skip the record and go on.
    assert "xl/ctrlProps/ctrlProp1.xml" in m.control_parts(str(every_rule))
    assert m.rich_data_parts(str(every_rule))[0] == "xl/metadata.xml"
    assert m.is_signed_workbook(str(every_rule)) is True
    assert m.signature_info(str(every_rule))[0]["part_name"] == "_xmlsignatures/sig1.xml"


def break_local_header(data, name):
    (at,) = struct.unpack_from("<I", data, central_record(data, name) + 42)
    data[at:at + 4] = b"XXXX"


def overrun_payload(data, name):
    at = central_record(data, name)
    data[at + 20:at + 24] = struct.pack("<I", len(data))


def stretch_name(data, name):
    at = central_record(data, name)
    data[at + 28:at + 30] = b"\xff\xff"


PQ_PARTS = ["xl/model/item.data", "customXml/item1.xml", "xl/connections.xml", "xl/queryTables/queryTable1.xml"]


@pytest.mark.parametrize(
    "harm, name, expected",
    [
        # Parts whose payload the scan locates fail it; other parts pass over their damage.
        (break_local_header, "xl/connections.xml", "Invalid local header"),
        (break_local_header, "customXml/item1.xml", "Invalid local header"),
        (overrun_payload, "xl/connections.xml", "Entry payload overruns ZIP file"),
        (break_local_header, "xl/model/item.data", PQ_PARTS),
        (overrun_payload, "xl/model/item.data", PQ_PARTS),
        (break_local_header, "xl/workbook.xml", PQ_PARTS),
        (stretch_name, "CustomXml/item9.xml", "Truncated filename in central directory"),
    ],
)
def test_damaged_entries_in_the_strict_pass(every_rule, harm, name, expected):
    data = bytearray(every_rule.read_bytes())
    harm(data, name)
    every_rule.write_bytes(bytes(data))
    if isinstance(expected, str):
        for fn in (m.feature_parts, m.power_query_inventory):
            with pytest.raises(m.ArrowError, match=f"^movir error: format error: {expected}$"):
                fn(str(every_rule))
    else:
        assert m.feature_parts(str(every_rule))["power_query"] == expected
        assert m.power_query_inventory(str(every_rule))["model_parts"] == ["xl/model/item.data"]


def with_zip64_end(path, *, locator_disk=0, locator_disks=1, record_disk=0):
    """The archive with Zip64 end records placed before its classic end record."""
    data = path.read_bytes()
    eocd = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack("<HII", data[eocd + 10:eocd + 20])
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, record_disk, 0, count, count, size, offset)
    locator = struct.pack("<IIQI", 0x07064B50, locator_disk, eocd, locator_disks)
    classic = data[eocd:eocd + 8] + struct.pack("<HHII", 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF) + data[eocd + 20:]
    path.write_bytes(data[:eocd] + record + locator + classic)
    return path


def test_zip64_end_records(tmp_path):
    parts = [("xl/connections.xml", '<connections><connection id="1" name="Q"/></connections>'),
             ("xl/model/item.data", "d")]
    good = with_zip64_end(zip_parts(tmp_path / "z.xlsx", parts))
    assert m.feature_parts(str(good))["power_query"] == ["xl/connections.xml", "xl/model/item.data"]
    assert m.power_query_inventory(str(good))["connections"][0]["name"] == "Q"
    for kwargs in ({"locator_disk": 1}, {"locator_disks": 2}, {"record_disk": 1}):
        bad = with_zip64_end(zip_parts(tmp_path / "bad.xlsx", parts), **kwargs)
        for fn in (m.feature_parts, m.power_query_inventory, m.control_parts):
            with pytest.raises(m.ArrowError,
                               match="^movir error: format error: Multidisk Zip64 archives are not supported$"):
                fn(str(bad))


@pytest.mark.parametrize("fn", FUNCS)
def test_bad_paths_and_files(fn, tmp_path):
    f = getattr(m, fn)
    with pytest.raises(TypeError, match="path"):
        f(b"book.xlsx")
    with pytest.raises(ValueError, match=r"^argument 'path': embedded null byte$"):
        f("a\0b.xlsx")
    with pytest.raises(m.ArrowError, match=r"^movir error: io error: No such file or directory \(os error 2\)\n"):
        f(str(tmp_path / "missing.xlsx"))
    tiny = tmp_path / "tiny.xlsx"
    tiny.write_bytes(b"PK\x03\x04")
    with pytest.raises(m.ArrowError) as info:
        f(str(tiny))
    assert str(info.value) == (f"movir error: format error: ZIP file too small\nContext:\n"
                               f"    0: {tiny}: a zip archive cut short (its central directory is missing)\n")


# ---- signatures ----------------------------------------------------------------------

SIG = (
    '<?xml version="1.0"?><Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><Object>'
    '<mdssi:SignatureProperties xmlns:mdssi="urn:m"><mdssi:SignatureTime><mdssi:Format>YYYY</mdssi:Format>'
    "<mdssi:Value>\n  2024-05-01T10:00:00Z \n</mdssi:Value></mdssi:SignatureTime></mdssi:SignatureProperties>"
    "</Object><KeyInfo><xd:X509Data xmlns:xd=\"urn:x\"><xd:X509SubjectName> CN=A &amp; B, O=Co "
    "</xd:X509SubjectName></xd:X509Data></KeyInfo></Signature>"
)


def test_signature_info_reads_what_the_parts_say(tmp_path):
    blank = "<Signature><SignatureTime><Value>  \n </Value></SignatureTime></Signature>"
    no_value = "<Signature><SignatureTime/><Other><Value>x</Value></Other><X509SubjectName>S</X509SubjectName></Signature>"
    path = zip_parts(tmp_path / "s.xlsx", [
        ("_xmlsignatures/origin.sigs", ""),
        ("_xmlsignatures/sig1.xml", SIG),
        ("_xmlsignatures/sig2.xml", blank),
        ("_xmlsignatures/sig3.xml", SIG),
        ("_xmlsignatures/_rels/origin.sigs.rels", '<Relationships><Relationship Id="r"/></Relationships>'),
        ("_xmlsignatures/sig4.xml", no_value),
    ], methods={"_xmlsignatures/sig3.xml": zipfile.ZIP_BZIP2})
    assert m.signature_info(str(path)) == [
        {"part_name": "_xmlsignatures/sig1.xml", "signed_at": "2024-05-01T10:00:00Z", "signer_hint": "CN=A &amp; B, O=Co"},
        {"part_name": "_xmlsignatures/sig2.xml", "signed_at": None, "signer_hint": None},
        {"part_name": "_xmlsignatures/_rels/origin.sigs.rels", "signed_at": None, "signer_hint": None},
        # A self-closing SignatureTime has no text: the Value after it belongs to no time stamp.
        {"part_name": "_xmlsignatures/sig4.xml", "signed_at": None, "signer_hint": "S"},
    ]


def test_origin_alone_signs_but_holds_no_metadata(tmp_path):
    path = zip_parts(tmp_path / "o.xlsx", [("xl/workbook.xml", "<workbook/>"), ("_xmlsignatures/origin.sigs", "")])
    assert m.is_signed_workbook(str(path)) is True
    assert m.signature_info(str(path)) == []
    assert m.feature_parts(str(path))["signatures"] == ["_xmlsignatures/origin.sigs"]


@pytest.mark.parametrize(
    "fn, summary",
    [
        ("feature_parts", "Inventory the pass-through parts of all six feature areas in one call."),
        ("control_parts", "List the form-control, ActiveX and embedded-OLE parts of a workbook file."),
        ("rich_data_parts", "List the rich-data pass-through parts of a workbook file."),
        ("is_signed_workbook", "Is the workbook digitally signed?"),
        ("signature_info", "Detect every digital-signature part and report best-effort metadata."),
        ("power_query_inventory", "Inventory the Power Query and data-model parts of a workbook file."),
        ("slicer_inventory", "Inventory the slicer and timeline parts of a workbook file."),
    ],
)
def test_signatures_and_summaries(fn, summary):
    f = getattr(m, fn)
    assert list(inspect.signature(f).parameters) == ["path"]
    assert f.__doc__.splitlines()[0] == summary


# ---- Power Query ---------------------------------------------------------------------

MASHUP = "Provider=Microsoft.Mashup.OleDb.1;Data Source=$Workbook$;Location=Query1"
CONNECTIONS = (
    '<?xml version="1.0"?><connections xmlns="m">'
    f'<connection id="1" name="Query - Q&amp;1" type="5" refreshedVersion="8"><dbPr connection="{MASHUP}" '
    'command="SELECT * FROM [Q&amp;1]" commandType="2"/></connection>'
    '<connection id="2" name="Web" type="4"><webPr url="http://example.invalid/"/></connection>'
    '<connection refreshedVersion="8"><olapPr/></connection>'
    '<connection\tid="4"\tname="Gt" type="1"><dbPr connection="Provider=SQLOLEDB" command="a>b"/></connection>'
    '<connection id="5" name="Self" type="1"/>'
    f'<connection id="6" name="After" type="5"><dbPr connection="{MASHUP}" command="Q6"/></connection>'
    "</connections>"
)


def test_power_query_inventory_exact(tmp_path):
    mashup_item = "<?xml version='1.0'?><DataMashup xmlns='urn:dm'>AAAA</DataMashup>"
    path = zip_parts(tmp_path / "pq.xlsx", [
        ("customXml/item1.xml", "<root/>"),
        ("customXml/itemProps2.xml", "<DataMashup/>"),
        ("customXml/item2.xml", mashup_item),
        ("xl/connections.xml", CONNECTIONS),
        ("customXml/_rels/item1.xml.rels", "<Relationships/>"),
        ("xl/queryTables/queryTable1.xml", "<queryTable/>"),
        ("xl/model/item.data", b"\x00\x01"),
        # Properties are never inflated, so a method nobody reads does no harm.
        ("customXml/itemProps1.xml", "<props/>"),
    ], methods={"customXml/itemProps1.xml": zipfile.ZIP_BZIP2})
    got = m.power_query_inventory(str(path))
    assert got == {
        "connections": [
            {"id": "1", "name": "Query - Q&1", "kind": "5", "command": "SELECT * FROM [Q&1]", "is_power_query": True},
            {"id": "2", "name": "Web", "kind": "4", "command": None, "is_power_query": False},
            {"id": "", "name": "", "kind": None, "command": None, "is_power_query": False},
            {"id": "4", "name": "Gt", "kind": "1", "command": None, "is_power_query": False},
            {"id": "5", "name": "Self", "kind": "1", "command": None, "is_power_query": False},
            {"id": "6", "name": "After", "kind": "5", "command": "Q6", "is_power_query": True},
        ],
        "has_data_mashup": True,
        "custom_xml_parts": ["customXml/item1.xml", "customXml/itemProps2.xml", "customXml/item2.xml",
                             "customXml/_rels/item1.xml.rels", "customXml/itemProps1.xml"],
        "query_table_parts": ["xl/queryTables/queryTable1.xml"],
        "model_parts": ["xl/model/item.data"],
    }
    assert list(got["connections"][0]) == ["id", "name", "kind", "command", "is_power_query"]


@pytest.mark.parametrize(
    "items, expected",
    [
        # The mashup named only in a properties part, or stored as UTF-16, is not seen.
        ([("customXml/itemProps1.xml", "<DataMashup/>")], False),
        ([("customXml/item1.xml", "<DataMashup/>".encode("utf-16"))], False),
        ([("customXml/item.xml", "<DataMashup/>")], True),
        # The first item holds the mashup, so the broken second is never inflated.
        ([("customXml/item1.xml", "<DataMashup/>"), ("customXml/item2.xml", "BROKEN")], True),
        ([("customXml/item1.xml", "<x/>"), ("customXml/item2.xml", "BROKEN")],
         "^movir error: inflate error: unsupported compression method 12$"),
    ],
)
def test_data_mashup_detection(tmp_path, items, expected):
    path = zip_parts(tmp_path / "dm.xlsx", items, methods={"customXml/item2.xml": zipfile.ZIP_BZIP2})
    if isinstance(expected, str):
        with pytest.raises(m.ArrowError, match=expected):
            m.power_query_inventory(str(path))
    else:
        assert m.power_query_inventory(str(path))["has_data_mashup"] is expected


# ---- slicers and timelines ------------------------------------------------------------

SLICERS = (
    '<slicers xmlns="m" xmlns:x14="x"><x14:slicer name="Region" cache="Slicer_Region" caption="A &amp; B" '
    'columnCount="+3" rowHeight="1"/><slicer name="S2" cache="C2" columnCount="-1"/>'
    '<slicer\tname="Tabbed"\tcache="C3" columnCount="4294967296"/></slicers>'
)
SLICER_CACHE = (
    '<x14:slicerCacheDefinition xmlns:x14="x" name="Slicer_Region" sourceName="Region"><pivotTables>'
    '<x14:pivotTable tabId="1" name="Pivot1"/><pivotTable tabId="2"/><pivotTable name="Pivot3"/>'
    "</pivotTables></x14:slicerCacheDefinition>"
)
TIMELINE = '<timelines><x15:timeline xmlns:x15="y" name="T1" cache="NativeTimeline_Date" caption="Date"/></timelines>'
SHEET_RELS = (
    '<Relationships><Relationship Id="rId1" Type="http://x/2007/relationships/slicerCache" Target="a"/>'
    '<Relationship Id="rId2" Type="http://schemas.microsoft.com/office/2007/relationships/slicer" '
    'Target="../slicers/slicer1.xml"/></Relationships>'
)
SHEET_WITH_SLICERS = (
    '<worksheet><sheetData/><extLst><ext><x14:slicerList><x14:slicer r:id="rId2"/>'
    '<x14:slicer r:id="r&amp;3"/><x14:slicer/></x14:slicerList></ext></extLst></worksheet>'
)


def test_slicer_inventory_exact(tmp_path):
    path = zip_parts(tmp_path / "sl.xlsx", [
        ("xl/worksheets/sheet2.xml", SHEET_WITH_SLICERS),
        ("xl/worksheets/_rels/sheet2.xml.rels", SHEET_RELS),
        ("xl/slicers/slicer1.xml", SLICERS),
        ("xl/slicerCaches/slicerCache1.xml", SLICER_CACHE),
        ("xl/timelines/timeline1.xml", TIMELINE),
        ("xl/timelineCaches/timelineCache1.xml", '<timelineCacheDefinition name="NativeTimeline_Date"/>'),
        ("xl/timelineCaches/timelineCache2.xml", "<timelineCacheDefinition/>"),
        ("xl/worksheets/sheet1.xml", '<worksheet><extLst><x14:slicerList><x14:slicer r:id="rId9"/>'
                                     "</x14:slicerList></extLst></worksheet>"),
        ("xl/worksheets/_rels/sheet1.xml.rels", SHEET_RELS.replace("rId2", "rId9")),
        # Only a slicerCache relationship: not a worksheet with slicers.
        ("xl/worksheets/sheet3.xml", SHEET_WITH_SLICERS),
        ("xl/worksheets/_rels/sheet3.xml.rels", SHEET_RELS.split("<Relationship Id=\"rId2\"")[0] + "</Relationships>"),
        # Relations name a slicer, but the sheet has no slicer list.
        ("xl/worksheets/sheet4.xml", '<worksheet><x14:slicer r:id="rId2"/></worksheet>'),
        ("xl/worksheets/_rels/sheet4.xml.rels", SHEET_RELS),
        # A cut-off last relationship ends the look without failing.
        ("xl/worksheets/sheet5.xml", SHEET_WITH_SLICERS),
        ("xl/worksheets/_rels/sheet5.xml.rels", '<Relationships><Relationship Id="x" Type="a/slicer'),
    ])
    got = m.slicer_inventory(str(path))
    assert got == {
        "slicers": [
            {"name": "Region", "cache": "Slicer_Region", "caption": "A & B", "column_count": 3},
            {"name": "S2", "cache": "C2", "caption": None, "column_count": None},
            {"name": "Tabbed", "cache": "C3", "caption": None, "column_count": None},
        ],
        "timelines": [{"name": "T1", "cache": "NativeTimeline_Date", "caption": "Date"}],
        "slicer_caches": [{"name": "Slicer_Region", "source_name": "Region", "pivot_tables": ["Pivot1", "Pivot3"]}],
        "timeline_cache_names": ["NativeTimeline_Date"],
        # Worksheets in directory order; ids as written.
        "sheet_slicer_refs": ["rId2", "r&amp;3", "rId9"],
    }
    assert list(got["slicers"][0]) == ["name", "cache", "caption", "column_count"]


@pytest.mark.parametrize(
    "name, part, text",
    [
        ("xl/slicers/s.xml", '<slicers><slicer name="A" caption="x"/></slicers>', "slicer missing cache attribute"),
        ("xl/slicers/s.xml", '<slicers><slicer cache="A"/></slicers>', "slicer missing name attribute"),
        ("xl/timelines/t.xml", '<timeline cache="A"/>', "timeline missing name attribute"),
        ("xl/timelines/t.xml", '<timeline name="A"/>', "timeline missing cache attribute"),
        ("xl/slicerCaches/", "", "slicerCacheDefinition root element not found"),
        ("xl/slicerCaches/c.xml", "<slicerCacheDefinition/>", "slicerCacheDefinition missing name attribute"),
        ("xl/timelineCaches/c.xml", "<other/>", "timelineCacheDefinition root element not found"),
    ],
)
def test_slicer_structure_errors(tmp_path, name, part, text):
    path = zip_parts(tmp_path / "e.xlsx", [("xl/slicers/ok.xml", '<slicer name="n" cache="c"/>'), (name, part)])
    with pytest.raises(m.ArrowError, match=f"^movir error: format error: {text}$"):
        m.slicer_inventory(str(path))
