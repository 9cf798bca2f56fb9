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

Every workbook a test writes (the write functions and ``recalculate``, to a
file or as bytes) or saves (``EditableWorkbook.save``) goes through
``validate_excel`` as it is written, and the test fails when the validator
reports an error or a warning: a change that makes the writer or the editor
write a file the project's own validation flags fails there. A test that
writes or saves a damaged file on purpose says so, and why, with
``@pytest.mark.damaged_on_purpose("reason")``; a module whose every test
does puts the mark in its ``pytestmark``.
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


# ---- Every file a test writes or saves is checked by validate_excel ----------------------------

WRITERS = ("write_excel_turbo", "write_excel_turbo_stream", "write_excel_turbo_bytes", "recalculate")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "damaged_on_purpose(reason): the test writes or saves a file validate_excel flags, and means to; "
        "on a module (pytestmark), every file its tests write goes unchecked")


def _checks_written_files(request) -> bool:
    mark = request.node.get_closest_marker("damaged_on_purpose")
    if mark is None:
        return True
    reason = mark.args[0] if mark.args else mark.kwargs.get("reason")
    if not isinstance(reason, str) or not reason.strip():
        pytest.fail("damaged_on_purpose needs a reason: say what the file holds that validate_excel flags",
                    pytrace=False)
    return False


class _CheckedWorkbook:
    """An editable workbook whose ``save`` checks the file it wrote; every
    other attribute is the workbook's own."""

    __slots__ = ("_book", "_check")

    def __init__(self, book, check):
        self._book = book
        self._check = check

    def save(self, *args, **kwargs):
        result = self._book.save(*args, **kwargs)
        self._check(kwargs.get("path", args[0] if args else None), "EditableWorkbook.save")
        return result

    def __getitem__(self, key):
        return self._book[key]

    def __getattr__(self, name):
        return getattr(self._book, name)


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
    spool = None

    def check(path: str, what: str) -> None:
        report = movir.validate_excel(path)
        bad = [f for f in report["findings"] if f["severity"] in ("error", "warning")]
        if bad:
            with lock:
                flagged.append(f"{what}: " + "; ".join(f"{f['code']} in {f['part']}: {f['message']}" for f in bad[:5]))

    def check_target(target, what: str) -> None:
        if isinstance(target, os.PathLike):
            target = os.fspath(target)
        # A pipe or a device written into is no file to read back.
        if isinstance(target, str) and os.path.exists(target) and stat.S_ISREG(os.stat(target).st_mode):
            check(target, f"{what} -> {target}")

    def check_bytes(data, what: str) -> None:
        nonlocal spool
        with lock:
            if spool is None:
                spool = tmp_path_factory.mktemp("written")
            path = spool / f"{len(os.listdir(spool))}.xlsx"
            path.write_bytes(data)
        check(str(path), f"{what} -> bytes")

    def wrap(name, write):
        def checked(*args, **kwargs):
            result = write(*args, **kwargs)
            if isinstance(result, (bytes, bytearray)):
                check_bytes(result, name)
            else:
                check_target(kwargs.get("path", args[0] if args else None), name)
            return result
        checked.__wrapped__ = write
        checked.__name__ = checked.__qualname__ = name
        checked.__doc__ = write.__doc__
        return checked

    def wrap_edit(edit):
        def checked(*args, **kwargs):
            return _CheckedWorkbook(edit(*args, **kwargs), check_target)
        checked.__wrapped__ = edit
        checked.__name__ = checked.__qualname__ = "edit_excel"
        checked.__doc__ = edit.__doc__
        return checked

    wrapped = {name: wrap(name, getattr(_movir, name)) for name in WRITERS if hasattr(_movir, name)}
    wrapped["edit_excel"] = wrap_edit(_movir.edit_excel)
    for name, checked in wrapped.items():
        original = checked.__wrapped__
        for module in (_movir, movir, movir.formulas):
            if getattr(module, name, None) is original:
                monkeypatch.setattr(module, name, checked)
    yield
    if flagged:
        pytest.fail("validate_excel flags files this test wrote or saved (mark it damaged_on_purpose with the reason "
                    "if it means to):\n" + "\n".join(flagged), pytrace=False)
