"""Helpers for the editor tests that read an edited package part by part:
its entries, what validate_excel finds in it, which parts an edit changed,
and what LibreOffice computes for its formulas."""

from __future__ import annotations

import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET
import zipfile
import zlib
from pathlib import Path

import pytest

import movir

needs_libreoffice = pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")

X14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
XM = "http://schemas.microsoft.com/office/excel/2006/main"
CHART = "http://schemas.openxmlformats.org/drawingml/2006/chart"
XDR = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"


def entries(path) -> dict[str, bytes]:
    with zipfile.ZipFile(path) as zf:
        return {name: zf.read(name) for name in zf.namelist()}


def rezip(path, parts: dict[str, bytes | str]):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, data in parts.items():
            zf.writestr(name, data.encode() if isinstance(data, str) else data)
    return path


def findings(path) -> set[tuple[str, str]]:
    return {(f["code"], f["part"]) for f in movir.validate_excel(str(path))["findings"]}


def edited(source, out, sheet, method, *args):
    wb = movir.edit_excel(str(source))
    getattr(wb[sheet], method)(*args)
    wb.save(str(out))
    return out


def splice(text: str, before: str, insert: str) -> str:
    """`insert` put in front of the one place `before` stands."""
    assert text.count(before) == 1, before
    return text.replace(before, insert + before)


def check_rewrite(before, after, may_change, new_findings=()):
    """Every part outside `may_change` is byte-identical, every part an edit
    rewrote parses, and validate_excel finds nothing it did not find in the
    source but `new_findings`."""
    a, b = entries(before), entries(after)
    assert a.keys() == b.keys()
    changed = {name for name in a if a[name] != b[name]}
    assert changed <= set(may_change), sorted(changed - set(may_change))
    for name in changed:
        if name.endswith((".xml", ".vml", ".rels")):
            ET.fromstring(b[name])
    assert findings(after) - findings(before) == set(new_findings)


def png() -> bytes:
    """A one-pixel PNG image."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) + chunk(b"IEND", b""))


def stored_bytes(path, name) -> bytes:
    """An entry's bytes as the archive stores them (compressed)."""
    data = Path(path).read_bytes()
    with zipfile.ZipFile(path) as zf:
        info = zf.getinfo(name)
    name_len, extra_len = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
    start = info.header_offset + 30 + name_len + extra_len
    return data[start:start + info.compress_size]


def libreoffice_recalculated(paths, tmp_path) -> Path:
    """LibreOffice opens each book, recalculates every formula (whatever
    cached values it holds) and saves it as xlsx into the returned folder
    under its own name."""
    import importlib.util

    found = importlib.util.spec_from_file_location("libreoffice_expected",
                                                  Path(__file__).parent / "tools" / "libreoffice_expected.py")
    settings = importlib.util.module_from_spec(found)
    found.loader.exec_module(settings)
    profile = tmp_path / "lo-profile"
    (profile / "user").mkdir(parents=True, exist_ok=True)
    (profile / "user" / "registrymodifications.xcu").write_text(settings._PROFILE_SETTINGS)
    out = tmp_path / "lo"
    subprocess.run(["soffice", f"-env:UserInstallation={profile.as_uri()}", "--headless", "--convert-to", "xlsx",
                    "--outdir", str(out), *map(str, paths)], check=True, capture_output=True, timeout=900)
    missing = [p.name for p in map(Path, paths) if not (out / Path(p).name).exists()]
    assert not missing, f"LibreOffice converted none of {missing}"
    return out


def computed_values(path) -> dict[tuple[str, str], object]:
    """{(sheet, cell): value} of every formula cell, as LibreOffice left it."""
    import openpyxl

    formulas = openpyxl.load_workbook(path)
    values = openpyxl.load_workbook(path, data_only=True)
    out = {}
    for ws in formulas.worksheets:
        for row in ws.iter_rows():
            for cell in row:
                if cell.data_type == "f":
                    out[ws.title, cell.coordinate] = values[ws.title][cell.coordinate].value
    return out
