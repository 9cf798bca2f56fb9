"""Shared fixtures: workbooks built at test time by independent writers.

Each factory returns the path of a new file under the test's tmp_path:

- ``make_xlsxwriter(build, name="book.xlsx", **options)``: ``build(workbook)``
  fills an ``xlsxwriter.Workbook``.
- ``make_openpyxl(build, name="book.xlsx")``: ``build(workbook)`` fills an
  ``openpyxl.Workbook`` (its default sheet is kept).
- ``make_zip(parts, name="book.xlsx")``: a zip of hand-written parts
  (``{name: str | bytes}``), stored in the given order.
- ``make_package(sheets, name="book.xlsx", extra=None, ...)``: a minimal but
  valid .xlsx from ``{sheet_name: sheet_data_xml}``, where each value is the
  inner text of ``<sheetData>`` (or a full worksheet part when it starts with
  "<?xml" or "<worksheet"); ``extra`` adds or replaces parts.
"""

from __future__ import annotations

import zipfile
from xml.sax.saxutils import escape, quoteattr

import pytest

NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


@pytest.fixture
def make_xlsxwriter(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")

    def factory(build, name="book.xlsx", **options):
        path = tmp_path / name
        wb = xlsxwriter.Workbook(str(path), options or None)
        build(wb)
        wb.close()
        return path

    return factory


@pytest.fixture
def make_openpyxl(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")

    def factory(build, name="book.xlsx"):
        path = tmp_path / name
        wb = openpyxl.Workbook()
        build(wb)
        wb.save(path)
        return path

    return factory


def write_zip(path, parts, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", compression) as zf:
        for part_name, data in parts.items():
            zf.writestr(part_name, data.encode("utf-8") if isinstance(data, str) else data)
    return path


@pytest.fixture
def make_zip(tmp_path):
    def factory(parts, name="book.xlsx", compression=zipfile.ZIP_DEFLATED):
        return write_zip(tmp_path / name, parts, compression)

    return factory


def package_parts(sheets, extra=None, shared_strings=None, styles=None, workbook_extra=""):
    """The parts of a minimal .xlsx package, in a conventional order."""
    names = list(sheets)
    overrides = [
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    ]
    wb_rels = []
    sheet_elems = []
    parts = {}
    for i, sheet_name in enumerate(names, start=1):
        body = sheets[sheet_name]
        if body.lstrip().startswith(("<?xml", "<worksheet")):
            xml = body
        else:
            xml = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="{NS_MAIN}" xmlns:r="{NS_REL}"><sheetData>{body}</sheetData></worksheet>'
        parts[f"xl/worksheets/sheet{i}.xml"] = xml
        overrides.append(
            f'<Override PartName="/xl/worksheets/sheet{i}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        )
        wb_rels.append(f'<Relationship Id="rId{i}" Type="{REL_TYPE}worksheet" Target="worksheets/sheet{i}.xml"/>')
        sheet_elems.append(f"<sheet name={quoteattr(sheet_name)} sheetId=\"{i}\" r:id=\"rId{i}\"/>")
    n = len(names)
    if shared_strings is not None:
        sis = "".join(f"<si><t xml:space=\"preserve\">{escape(s)}</t></si>" for s in shared_strings)
        parts["xl/sharedStrings.xml"] = (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="{NS_MAIN}" count="{len(shared_strings)}" uniqueCount="{len(shared_strings)}">{sis}</sst>'
        )
        overrides.append(
            '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
        )
        wb_rels.append(f'<Relationship Id="rId{n + 1}" Type="{REL_TYPE}sharedStrings" Target="sharedStrings.xml"/>')
    if styles is not None:
        parts["xl/styles.xml"] = styles
        overrides.append(
            '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
        )
        wb_rels.append(f'<Relationship Id="rId{n + 2}" Type="{REL_TYPE}styles" Target="styles.xml"/>')
    out = {
        "[Content_Types].xml": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>' + "".join(overrides) + "</Types>"
        ),
        "_rels/.rels": (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{NS_PKG_REL}">'
            f'<Relationship Id="rId1" Type="{REL_TYPE}officeDocument" Target="xl/workbook.xml"/></Relationships>'
        ),
        "xl/workbook.xml": (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook xmlns="{NS_MAIN}" xmlns:r="{NS_REL}">'
            f"<sheets>{''.join(sheet_elems)}</sheets>{workbook_extra}</workbook>"
        ),
        "xl/_rels/workbook.xml.rels": (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{NS_PKG_REL}">'
            + "".join(wb_rels)
            + "</Relationships>"
        ),
    }
    out.update(parts)
    if extra:
        out.update(extra)
    return out


@pytest.fixture
def make_package(tmp_path):
    def factory(sheets, name="book.xlsx", extra=None, **kwargs):
        return write_zip(tmp_path / name, package_parts(sheets, extra=extra, **kwargs))

    return factory
