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

Every workbook the writer's tests (tests/test_write_*.py, test_refusals.py)
write goes through ``validate_excel`` as it is written, and the test fails
when the validator reports an error or a warning: a change that makes the
writer write a file the project's own validation flags fails there. A test
that writes a damaged file on purpose says so with
``@pytest.mark.damaged_on_purpose``.
"""

from __future__ import annotations

import os
import stat
import threading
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


# ---- Every file the writer's tests write is checked by validate_excel ---------------------------

WRITERS = ("write_excel_turbo", "write_excel_turbo_stream", "write_excel_turbo_bytes", "recalculate")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "damaged_on_purpose: the test writes a file validate_excel flags, and means to")


def _checks_written_files(request) -> bool:
    name = request.module.__name__.rpartition(".")[2]
    return (name.startswith("test_write_") or name == "test_refusals") and \
        request.node.get_closest_marker("damaged_on_purpose") is None


@pytest.fixture(autouse=True)
def written_files_pass_validation(request, monkeypatch, tmp_path_factory):
    if not _checks_written_files(request):
        yield
        return
    import movir
    import movir.formulas
    from movir import _movir

    flagged: list[str] = []
    lock = threading.Lock()
    spool = tmp_path_factory.mktemp("written")

    def check(path: str, what: str) -> None:
        report = movir.validate_excel(path)
        bad = [f for f in report["findings"] if f["severity"] in ("error", "warning")]
        if bad:
            with lock:
                flagged.append(f"{what}: " + "; ".join(f"{f['code']} in {f['part']}: {f['message']}" for f in bad[:5]))

    def wrap(name, write):
        def checked(*args, **kwargs):
            result = write(*args, **kwargs)
            if isinstance(result, (bytes, bytearray)):
                with lock:
                    path = spool / f"{len(os.listdir(spool))}.xlsx"
                path.write_bytes(result)
                check(str(path), f"{name} -> bytes")
            else:
                target = kwargs.get("path", args[0] if args else None)
                # A pipe or a device written into is no file to read back.
                if isinstance(target, str) and os.path.exists(target) and stat.S_ISREG(os.stat(target).st_mode):
                    check(target, f"{name} -> {target}")
            return result
        checked.__wrapped__ = write
        return checked

    for name in WRITERS:
        write = getattr(_movir, name, None)
        if write is None:
            continue
        checked = wrap(name, write)
        for module in (_movir, movir, movir.formulas):
            if getattr(module, name, None) is write:
                monkeypatch.setattr(module, name, checked)
    yield
    if flagged:
        pytest.fail("validate_excel flags files this test wrote (mark it damaged_on_purpose if it means to):\n"
                    + "\n".join(flagged), pytrace=False)
