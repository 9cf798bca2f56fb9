"""Workbook part, relationships, properties and text helpers against
independent readers (openpyxl, ElementTree, Python's codecs)."""

from __future__ import annotations

import posixpath
import random
import xml.etree.ElementTree as ET
import zipfile

import pytest

from dump_tool import dump  # noqa: F401  (fixture)

openpyxl = pytest.importorskip("openpyxl")

NS_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def build_many_sheets(wb):
    data = wb.add_worksheet("Data")
    data.write("A1", "x")
    rd = wb.add_worksheet("R&D")
    rd.hide()
    vh = wb.add_worksheet("Very")
    vh.very_hidden()
    chart = wb.add_chart({"type": "line"})
    chart.add_series({"values": "=Data!$A$1:$A$3"})
    cs = wb.add_chartsheet("Chart1")
    cs.set_chart(chart)
    wb.add_worksheet("Last")
    wb.define_name("Total", "=Data!$A$1:$A$3")
    wb.define_name("'R&D'!Local", "='R&D'!$B$2")
    wb.define_name("Rate", "=0.25")
    data.print_area("A1:C10")


def test_workbook_sheets_and_states(make_xlsxwriter, dump):
    path = make_xlsxwriter(build_many_sheets)
    got = dump.part("workbook", path, "xl/workbook.xml")
    wb = openpyxl.load_workbook(path)
    assert [s["name"] for s in got["sheets"]] == wb.sheetnames
    assert [s["state"] for s in got["sheets"]] == [wb[n].sheet_state for n in wb.sheetnames]
    assert "R&D" in wb.sheetnames


def test_workbook_defined_names(make_xlsxwriter, dump):
    path = make_xlsxwriter(build_many_sheets)
    got = dump.part("workbook", path, "xl/workbook.xml")["defined_names"]
    wb = openpyxl.load_workbook(path)
    expected = {(n, None, d.value) for n, d in wb.defined_names.items()}
    for idx, name in enumerate(wb.sheetnames):
        ws = wb[name]
        for n, d in getattr(ws, "defined_names", {}).items():
            expected.add((n, idx, d.value))
    ours = {(d["name"], d["scope"], d["value"]) for d in got if d["reserved"] is None}
    assert ours == expected
    (area,) = [d for d in got if d["reserved"] is not None]
    assert area["name"] == "_xlnm.Print_Area"
    assert area["reserved"] == "Print_Area"
    assert area["scope"] == wb.sheetnames.index("Data")
    with zipfile.ZipFile(path) as zf:
        root = ET.fromstring(zf.read("xl/workbook.xml"))
    (et_area,) = [e for e in root.iter() if e.get("name") == "_xlnm.Print_Area"]
    assert area["value"] == et_area.text
    kinds = {d["name"]: d["kind"] for d in got}
    assert kinds["Total"] == "range" and kinds["Rate"] == "constant"


def test_defined_name_hidden_flag_matches_openpyxl(make_openpyxl, dump):
    from openpyxl.workbook.defined_name import DefinedName

    def build(wb):
        wb.defined_names["Shown"] = DefinedName("Shown", attr_text="Sheet!$A$1")
        wb.defined_names["Secret"] = DefinedName("Secret", attr_text="Sheet!$B$1", hidden=True)

    path = make_openpyxl(build)
    got = {d["name"]: d["hidden"] for d in dump.part("workbook", path, "xl/workbook.xml")["defined_names"]}
    wb = openpyxl.load_workbook(path)
    assert got == {n: bool(d.hidden) for n, d in wb.defined_names.items()}


def test_relationships_follow_document_order(make_xlsxwriter, dump):
    def build(wb):
        ws = wb.add_worksheet()
        ws.write_url("A1", "https://example.com/?a=1&b=2")
        ws.write_url("A2", "https://example.com/other")
        ws.write_comment("B1", "note")
        wb.add_worksheet()

    path = make_xlsxwriter(build)
    with zipfile.ZipFile(path) as zf:
        rel_parts = [n for n in zf.namelist() if n.endswith(".rels")]
    assert len(rel_parts) >= 3
    for name in rel_parts:
        got = dump.part("rels", path, name)
        with zipfile.ZipFile(path) as zf:
            root = ET.fromstring(zf.read(name))
        expected = [
            (r.get("Id"), r.get("Target"), r.get("TargetMode") == "External") for r in root.iter(f"{NS_REL}Relationship")
        ]
        assert [(r["id"], r["target"], r["external"]) for r in got] == expected


@pytest.mark.parametrize("date_1904", [False, True])
def test_workbook_props_date_system(make_xlsxwriter, dump, date_1904):
    path = make_xlsxwriter(lambda wb: wb.add_worksheet(), date_1904=date_1904)
    got = dump.part("wbprops", path, "xl/workbook.xml")
    assert got["date1904"] is date_1904
    with zipfile.ZipFile(path) as zf:
        root = ET.fromstring(zf.read("xl/workbook.xml"))
    calc = root.find("{http://schemas.openxmlformats.org/spreadsheetml/2006/main}calcPr")
    assert got["calc_id"] == int(calc.get("calcId"))
    assert got["full_calc_on_load"] == ({"1": True, "true": True}.get(calc.get("fullCalcOnLoad")) if calc.get("fullCalcOnLoad") else None)


def test_document_properties_equal_element_texts(make_xlsxwriter, dump):
    def build(wb):
        wb.add_worksheet()
        wb.set_properties({"title": "R & D <plan>", "subject": "S", "author": "A. Author", "keywords": "",
                           "comments": "multi\nline", "category": "Cat", "status": "Draft"})

    path = make_xlsxwriter(build)
    core = dump.part("core", path, "docProps/core.xml")
    with zipfile.ZipFile(path) as zf:
        root = ET.fromstring(zf.read("docProps/core.xml"))
        app_root = ET.fromstring(zf.read("docProps/app.xml"))
    by_local = {el.tag.rsplit("}", 1)[-1]: (el.text or "") for el in root}
    for key, value in core.items():
        if key in by_local:
            assert value == by_local[key], key
        else:
            assert value is None, key
    assert core["title"] == "R & D <plan>"
    app = dump.part("app", path, "docProps/app.xml")
    app_local = {el.tag.rsplit("}", 1)[-1]: el.text for el in app_root}
    assert app == {"Application": app_local["Application"], "AppVersion": app_local["AppVersion"]}


def test_self_closing_keywords_is_empty(dump):
    part = ('<cp:coreProperties xmlns:cp="c" xmlns:dc="d"><dc:title>a &amp; b</dc:title>'
            "<cp:keywords/></cp:coreProperties>")
    got = dump.json("core", dump.file(part))
    root = ET.fromstring(part.replace('xmlns:cp="c"', 'xmlns:cp="urn:c"').replace('xmlns:dc="d"', 'xmlns:dc="urn:d"'))
    assert got["title"] == root[0].text == "a & b"
    assert got["keywords"] == "" and got["subject"] is None


def test_column_letters_match_openpyxl(dump):
    from openpyxl.utils import get_column_letter

    got = dump.raw("letters", 1, 18278).decode().split("\n")[:-1]
    assert got == [get_column_letter(n) for n in range(1, 18279)]
    assert dump.raw("letters", 0, 0) == b"\n"
    # 4,294,967,295 in bijective base 26 (hand-checked: 26^6 < n < 26^7).
    assert len(dump.raw("letters", 4294967295, 4294967295).strip()) == 7


def test_resolve_part_path_matches_posixpath(dump):
    rng = random.Random(7)
    segs = ["xl", "worksheets", "drawings", "media", ".", "..", "", "a.xml"]
    lines, expected = [], []
    while len(lines) < 400:
        base = "/".join(rng.choice(["xl", "xl/worksheets", "xl/drawings", "xl/pivotTables"]) for _ in range(1))
        target = "/".join(rng.choice(segs) for _ in range(rng.randint(1, 5)))
        if target.startswith("/"):
            continue
        joined = posixpath.normpath(posixpath.join(base, target))
        if joined.startswith("..") or joined == ".":
            continue  # climbs above the package root: we clamp, normpath keeps ".."
        lines.append(f"{base}\t{target}")
        expected.append(joined)
    got = dump.raw("resolve", dump.file("\n".join(lines) + "\n")).decode().split("\n")[:-1]
    assert got == expected


def test_lossy_utf8_matches_python_replace(dump):
    rng = random.Random(11)
    alphabet = [0x41, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x8F, 0x90]
    for _ in range(30):
        data = bytes(rng.choice(alphabet) for _ in range(rng.randint(0, 200)))
        assert dump.raw("utf8", dump.file(data)) == data.decode("utf-8", "replace").encode("utf-8")


def test_float_parser_matches_python(dump):
    rng = random.Random(5)
    texts = []
    for _ in range(2000):
        mant = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 25)))
        point = rng.randint(0, len(mant))
        mant = mant[:point] + "." + mant[point:] if rng.random() < 0.7 else mant
        if mant == ".":
            continue
        exp = f"e{rng.choice(['', '+', '-'])}{rng.randint(0, 330)}" if rng.random() < 0.6 else ""
        texts.append(rng.choice(["", "+", "-"]) + mant + exp)
    got = dump.json("f64", dump.file("\n".join(texts) + "\n"))
    assert got == [float(t) for t in texts]


def test_prefix_sweep_never_faults(make_xlsxwriter, dump):
    path = make_xlsxwriter(build_many_sheets)
    with zipfile.ZipFile(path) as zf:
        for name in ["xl/workbook.xml", "xl/_rels/workbook.xml.rels", "docProps/core.xml", "docProps/app.xml"]:
            data = zf.read(name)
            assert int(dump.raw("sweep", dump.file(data))) == len(data) + 1
