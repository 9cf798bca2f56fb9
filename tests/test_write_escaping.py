"""Texts holding line breaks, carriage returns, tabs and literal "_xHHHH_"
forms, in attribute values (a table's column names, a data validation's
prompt and message) as in element text, read back as written by Python's
XML parser, openpyxl and both movir readers; structured references to such
columns computed by LibreOffice."""

from __future__ import annotations

import io
import shutil
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")
unescape = pytest.importorskip("openpyxl.utils.escape").unescape

M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"

# A header wrapped onto two lines, a CR alone, a CR LF pair, a tab, and a
# text that looks like the file format's escape of a line feed.
HEADERS = ["x\ny", "c\rd", "w\r\nz", "a\tb", "lit_x000A_e"]
VALIDATION = {"sqref": "A2:A3", "type": "whole", "operator": "greaterThan", "formula1": "0",
              "show_input_message": True, "show_error_message": True,
              "prompt_title": "Units\tper box", "prompt": "line one\nline two\r\nline three",
              "error_title": "Refused\r", "error": "bad\tvalue\n\"quoted\" <here>"}
DV_ATTRIBUTES = {"promptTitle": "prompt_title", "prompt": "prompt", "errorTitle": "error_title", "error": "error"}


def book(string_mode="inline", **extra):
    sheet = {"name": "S", "rows": [HEADERS, [1, 2, 3, 4, 5], [10, 20, 30, 40, 50]],
             "tables": [{"display_name": "T", "ref": "A1:E3"}], "dv": [VALIDATION], **extra}
    return movir.write_excel_turbo_bytes([sheet], string_mode=string_mode)


@pytest.mark.parametrize("string_mode", ["inline", "shared"])
def test_names_and_messages_read_back_as_written(tmp_path, string_mode):
    data = book(string_mode)
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        raw = z.read("xl/tables/table1.xml")
        sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    # Readers decode "_xHHHH_" in a column name: a literal one keeps its first
    # "_" as an escape of its own. Python's parser leaves that form to us.
    assert b'name="lit_x005F_x000A_e"' in raw
    names = [unescape(c.get("name")) for c in ET.fromstring(raw).iter(f"{M}tableColumn")]
    assert names == HEADERS
    (dv,) = sheet.iter(f"{M}dataValidation")
    assert {a: unescape(dv.get(a)) for a in DV_ATTRIBUTES} == {a: VALIDATION[k] for a, k in DV_ATTRIBUTES.items()}

    path = tmp_path / "book.xlsx"
    path.write_bytes(data)
    ws = openpyxl.load_workbook(path)["S"]
    assert [c.name for c in ws.tables["T"].tableColumns] == HEADERS
    (odv,) = ws.data_validations.dataValidation
    assert (odv.promptTitle, odv.prompt, odv.errorTitle, odv.error) == tuple(VALIDATION[k] for k in DV_ATTRIBUTES.values())
    if string_mode == "shared":  # openpyxl decodes "_xHHHH_" in shared strings only
        assert [c.value for c in ws[1]] == HEADERS

    loaded = movir.read_excel_turbo(str(path)).load_sheet("S", features=["tables", "validations"])
    assert loaded.column_names == HEADERS
    assert [c["name"] for c in loaded.tables()[0]["columns"]] == HEADERS
    (tdv,) = loaded.data_validations()
    assert {k: tdv[k] for k in DV_ATTRIBUTES.values()} == {k: VALIDATION[k] for k in DV_ATTRIBUTES.values()}

    reader = movir.read_excel(str(path))
    assert reader.load_table("T", header_row=None).to_arrow().column_names == HEADERS
    assert [c.name for c in reader.load_sheet("S").available_columns()] == HEADERS


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_computes_structured_references_to_such_columns(tmp_path):
    # Each formula names its column with the name's line break, CR or tab
    # literally inside the brackets; without cached values LibreOffice
    # computes them when it loads the file.
    formulas = {(4, i): f"=SUM(T[{name}])" for i, name in enumerate(HEADERS)}
    src = tmp_path / "refs.xlsx"
    src.write_bytes(movir.write_excel_turbo_bytes(
        [{"name": "S", "rows": [HEADERS, [1, 2, 3, 4, 5], [10, 20, 30, 40, 50]],
          "tables": [{"display_name": "T", "ref": "A1:E3"}], "formulas": formulas}], emit_cached_values=False))
    profile = tmp_path / "profile"
    (profile / "user").mkdir(parents=True)
    # Recalculate every formula on load.
    (profile / "user" / "registrymodifications.xcu").write_text(
        '<?xml version="1.0" encoding="UTF-8"?><oor:items xmlns:oor="http://openoffice.org/2001/registry">'
        '<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse">'
        "<value>0</value></prop></item></oor:items>")
    out = tmp_path / "out"
    subprocess.run(["soffice", f"-env:UserInstallation={profile.as_uri()}", "--headless", "--convert-to", "xlsx",
                    "--outdir", str(out), str(src)], check=True, capture_output=True, timeout=300)
    values = openpyxl.load_workbook(out / "refs.xlsx", data_only=True)["S"]
    assert [values.cell(5, i + 1).value for i in range(len(HEADERS))] == [11, 22, 33, 44, 55]
