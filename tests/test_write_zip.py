"""Archives from the writer's own zip code, read back by Python's zipfile."""

from __future__ import annotations

import os
import pathlib
import subprocess
import xml.etree.ElementTree as ET
import zipfile
import zlib

import pytest

from dump_tool import require_tool


@pytest.fixture(scope="module")
def archives(tmp_path_factory):
    driver = require_tool("movir_zip_driver", "MOVIR_ZIP_DRIVER")
    out = tmp_path_factory.mktemp("zips")
    args = [str(driver), str(out)]
    if os.environ.get("MOVIR_BIG_ZIP"):
        args.append("big")
    subprocess.run(args, check=True)
    return out


@pytest.mark.parametrize("name", ["builder.zip", "stream.zip"])
def test_small_archives_read_back(archives, name):
    with zipfile.ZipFile(archives / name) as zf:
        assert zf.testzip() is None
        infos = zf.infolist()
        assert [i.filename for i in infos] == ["docProps/core.xml", "xl/media/image1.png", "tiny.txt", "empty"]
        for info in infos:
            data = zf.read(info)
            assert zlib.crc32(data) == info.CRC
        assert zf.read("tiny.txt") == b"abc"
        assert zf.read("empty") == b""
        assert zf.getinfo("docProps/core.xml").compress_type == zipfile.ZIP_DEFLATED
        assert zf.getinfo("xl/media/image1.png").compress_type == zipfile.ZIP_STORED


@pytest.mark.parametrize("name", ["many.zip", "many_stream.zip"])
def test_zip64_entry_count_reads_back(archives, name):
    with zipfile.ZipFile(archives / name) as zf:
        names = zf.namelist()
        assert len(names) == 65535
        assert names[0] == "f0" and names[-1] == "f65534"
        assert zf.read("f65534") == b"65534"
        assert zf.testzip() is None


def test_forbidden_characters_parse_and_unescape(archives):
    unescape = pytest.importorskip("openpyxl.utils.escape").unescape
    forbidden = "".join(chr(c) for c in range(0x20) if c not in (0x09, 0x0A, 0x0D))
    forbidden += "\ufffe\uffff & < > \" ' tab\t end _x0041_"
    root = ET.fromstring((archives / "escaped.xml").read_bytes())
    assert unescape(root.text) == forbidden
    # The tab of an attribute value is written as a character reference, which
    # attribute normalisation leaves a tab.
    assert unescape(root.get("a")) == forbidden
    assert unescape(root.get("b")) == forbidden


@pytest.mark.skipif(not os.environ.get("MOVIR_BIG_ZIP"), reason="set MOVIR_BIG_ZIP=1 to write a 4 GiB entry")
def test_entry_above_4gib(archives):
    with zipfile.ZipFile(archives / "big.zip") as zf:
        info = zf.getinfo("big.bin")
        assert info.file_size == 257 << 24
        crc = 0
        with zf.open(info) as f:
            while chunk := f.read(1 << 24):
                crc = zlib.crc32(chunk, crc)
        assert crc == info.CRC
        assert zf.read("after.txt") == b"after"


PART_FILES = [
    "sheet.xml", "sheet_sst.xml", "sharedStrings.xml", "grid.xml", "styles.xml", "workbook.xml",
    "workbook.xml.rels", "package.rels", "content_types.xml", "core.xml", "app.xml", "custom.xml",
]


@pytest.mark.parametrize("name", PART_FILES)
def test_written_parts_are_well_formed(archives, name):
    ET.fromstring((archives / name).read_bytes())


def test_awkward_text_survives_in_parts(archives):
    unescape = pytest.importorskip("openpyxl.utils.escape").unescape
    odd = "a<b>&\"c\" 'd'\x01\ufffe"
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
    wb = ET.fromstring((archives / "workbook.xml").read_bytes())
    names = [unescape(s.get("name")) for s in wb.find("m:sheets", ns)]
    assert names == [odd, odd]
    defined = {unescape(d.get("name")): d.text for d in wb.find("m:definedNames", ns)}
    assert unescape(defined[odd]) == odd
    assert defined["_xlnm.Print_Area"].endswith("!$A$1:$B$2," + defined["_xlnm.Print_Area"].split(",")[1])
    sst = ET.fromstring((archives / "sharedStrings.xml").read_bytes())
    texts = [unescape(t.text or "") for t in sst.iter("{%s}t" % ns["m"])]
    assert " " + odd in texts
