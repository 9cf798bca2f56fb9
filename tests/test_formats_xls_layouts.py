""".xls files in the layouts real writers produce (tests/xls_layouts.py): each
reads the values LibreOffice shows for the same workbook
(tests/data/xls/layouts.json, made by tests/tools/gen_xls_layouts.py), and
the compound-file checks that share the reader's container rules (is_encrypted,
the turbo reader's refusal of an encrypted package, validate_excel) agree."""

from __future__ import annotations

import datetime as dt
import json
import logging
import pathlib
import struct

import pytest

import biff_builder as bb
import movir
import xls_layouts
from cfb_builder import build_cfb

EXPECTED = json.loads((pathlib.Path(__file__).parent / "data" / "xls" / "layouts.json").read_text(encoding="utf-8"),
                      object_hook=lambda o: dt.datetime.fromisoformat(o["datetime"]) if "datetime" in o else o)


def header_and_rows(reader, sheet):
    loaded = reader.load_sheet(sheet)
    names = [None if c.column_name_from == "generated" else c.name for c in loaded.selected_columns]
    return [names] + [list(r.values()) for r in loaded.to_arrow().to_pylist()]


@pytest.mark.parametrize("layout", sorted(xls_layouts.LAYOUTS))
@pytest.mark.parametrize("source", ["path", "bytes"])
def test_layout_reads_what_libreoffice_shows(tmp_path, layout, source):
    data = xls_layouts.LAYOUTS[layout]()
    if source == "path":
        path = tmp_path / "book.xls"
        path.write_bytes(data)
        reader = movir.read_excel(str(path))
    else:
        reader = movir.read_excel(data)
    want = EXPECTED[layout]
    assert reader.sheet_names == list(want)
    for sheet, rows in want.items():
        assert header_and_rows(reader, sheet) == rows, (layout, sheet)


def test_format_texts_past_their_record_are_read_as_far_as_they_go_with_a_warning(caplog):
    # The values are checked against LibreOffice above; here, what is said.
    stream = xls_layouts.format_texts_past_record()
    at = {index: stream.index(b"\x1e\x04" + struct.pack("<H", size) + struct.pack("<H", index))
          for index, size in ((42, 55), (164, 15), (165, 3))}
    with caplog.at_level(logging.WARNING, logger="movir.formats.xls"):
        movir.read_excel(build_cfb([("Workbook", stream)]))
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        ("movir.formats.xls", "WARNING", f"the FORMAT record at offset {at[42]} holds 50 of the 51 characters it "
                                         "states for number format 42; the format is read from those"),
        ("movir.formats.xls", "WARNING", f"the FORMAT record at offset {at[164]} holds 10 of the 12 characters it "
                                         "states for number format 164; the format is read from those"),
        ("movir.formats.xls", "WARNING", f"the FORMAT record at offset {at[165]} is too short to hold the text of "
                                         "number format 165; the format reads as General"),
    ]


def test_a_format_record_without_its_index_is_skipped(caplog):
    fmt = bb.rec(0x041E, b"\xa4")
    stream = bb.workbook_stream([("S", bb.number(0, 0, 2.5, xf=1), 0, 0)], fmt + bb.xf(0) + bb.cell_xf(164))
    with caplog.at_level(logging.WARNING, logger="movir.formats.xls"):
        rows = movir.read_excel(build_cfb([("Workbook", stream)])).load_sheet(0, header_row=None).to_arrow().to_pylist()
    assert rows == [{"__UNNAMED__0": 2.5}]
    assert [r.getMessage() for r in caplog.records] == [
        f"the FORMAT record at offset {stream.index(fmt)} is too short to name its number format; it is skipped"]


def test_a_cut_stream_refuses_the_sheets_it_cut(tmp_path):
    path = tmp_path / "cut.xls"
    path.write_bytes(xls_layouts.cut_inside_first_sheet())
    reader = movir.read_excel(str(path))
    assert reader.sheet_names == ["Data", "More"]
    for sheet in ("Data", "More"):
        with pytest.raises(movir.TabuloError) as info:
            reader.load_sheet(sheet)
        assert str(info.value).startswith(f'tabulo error: in worksheet "{sheet}": invalid xls file: ')


@pytest.mark.parametrize("name", ["Book", "BOOK", "Workbook"])
def test_a_biff5_stream_stays_refused_whatever_its_name(tmp_path, name):
    path = tmp_path / "old.xls"
    path.write_bytes(build_cfb([(name, bb.workbook_stream([("S", b"", 0, 0)], version=0x0500))]))
    with pytest.raises(movir.TabuloError, match="^tabulo error: unsupported .xls version: only BIFF8"):
        movir.read_excel(str(path))


@pytest.mark.parametrize(
    "damage, text",
    [
        # A record the reader needs runs past the bytes the file holds.
        ("record-past-stream", "invalid xls file: the record at offset "),
        # A text that ends in the middle of the record that holds it.
        ("string-past-record", "invalid xls file: a string runs past the end of its record"),
    ],
)
def test_damage_inside_a_salvaged_stream_is_still_refused(tmp_path, damage, text):
    if damage == "record-past-stream":
        cells = b"".join(bb.number(r, 0, float(r)) for r in range(300))
        stream = bb.workbook_stream([("S", cells, 0, 0)])[:-12]  # the last NUMBER record cut, no EOF
        data = build_cfb([("Workbook", stream)], declared_sizes={"Workbook": 1 << 20}, trim_tail=True)
    else:
        cells = bb.rec(0x0204, struct.pack("<HHHHB", 0, 0, 0, 40, 0) + b"short")
        data = build_cfb([("Workbook", bb.workbook_stream([("S", cells, 0, 0)]))], trim_tail=True)
    reader = movir.read_excel(data)
    with pytest.raises(movir.TabuloError) as info:
        reader.load_sheet(0)
    assert str(info.value).startswith(f'tabulo error: in worksheet "S": {text}')


# ---------------------------------------------------------------- the shared container rule


def encrypted_package(**layout) -> bytes:
    return build_cfb([("EncryptionInfo", b"\x04\x00\x04\x00" + b"\0" * 60), ("EncryptedPackage", b"\0" * 5000)],
                     **layout)


@pytest.mark.parametrize("first", [None, "directory", "mini_stream", "mini_fat"])
def test_encrypted_package_found_whatever_starts_at_sector_0(tmp_path, first):
    # The EncryptionInfo stream is small: it lives in the mini stream.
    path = tmp_path / "secret.xlsx"
    path.write_bytes(encrypted_package(first=first))
    assert movir.is_encrypted(str(path)) is True
    with pytest.raises(movir.ArrowError, match="encrypted workbook \\(OLE/CFB\\)"):
        movir.read_excel_turbo(str(path))
    codes = [f["code"] for f in movir.validate_excel(str(path))["findings"]]
    assert codes == ["encrypted_workbook"]


@pytest.mark.parametrize("layout", ["directory_first", "mini_stream_first", "mini_fat_first"])
def test_legacy_workbook_whatever_starts_at_sector_0(tmp_path, layout):
    path = tmp_path / "old.xls"
    path.write_bytes(xls_layouts.LAYOUTS[layout]())
    assert movir.is_encrypted(str(path)) is False
    codes = [f["code"] for f in movir.validate_excel(str(path))["findings"]]
    assert codes == ["legacy_biff"]
