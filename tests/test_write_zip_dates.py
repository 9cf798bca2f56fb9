"""Every zip entry that the writer, the editor and repair_excel write carries a
real DOS date, 1980-01-01 00:00, in its local header and in its central
record, so that zipfile turns it into a datetime and strict zip tools accept
it."""

from __future__ import annotations

import datetime
import struct
import zipfile

import pytest

import movir
from movir import _movir

FIRST_DOS_DAY = datetime.datetime(1980, 1, 1, 0, 0)

SHEETS = [{"name": "S", "data": [["a", "b"], [1, 2.5]]}]


def entry_dates(path):
    """The date of every entry, from the central directory and from the local
    header it points at."""
    raw = path.read_bytes()
    dates = []
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    assert infos
    for info in infos:
        dates.append(datetime.datetime(*info.date_time))
        time, date = struct.unpack_from("<HH", raw, info.header_offset + 10)
        dates.append(datetime.datetime(1980 + (date >> 9), (date >> 5) & 15, date & 31,
                                       time >> 11, (time >> 5) & 63, (time & 31) * 2))
    return set(dates)


def written(tmp_path):
    path = tmp_path / "written.xlsx"
    _movir.write_excel_turbo(str(path), SHEETS)
    return path


def from_bytes(tmp_path):
    path = tmp_path / "bytes.xlsx"
    path.write_bytes(_movir.write_excel_turbo_bytes(SHEETS))
    return path


def streamed(tmp_path):
    path = tmp_path / "streamed.xlsx"
    _movir.write_excel_turbo_stream(str(path), SHEETS)
    return path


def edited(tmp_path):
    # The source's own entries carry the time xlsxwriter wrote them; the
    # saved copy carries the writer's date on copied and rewritten entries alike.
    xlsxwriter = pytest.importorskip("xlsxwriter")
    source = tmp_path / "source.xlsx"
    wb = xlsxwriter.Workbook(str(source))
    wb.add_worksheet("S").write_row(0, 0, ["a", 1])
    wb.close()
    book = movir.edit_excel(str(source))
    book["S"].set_cell(2, 1, "new")
    path = tmp_path / "edited.xlsx"
    book.save(str(path))
    return path


def repaired(tmp_path):
    path = tmp_path / "repaired.xlsx"
    assert movir.repair_excel(str(written(tmp_path)), str(path))["wrote_output"]
    return path


@pytest.mark.parametrize("make", [written, from_bytes, streamed, edited, repaired])
def test_entries_are_dated_the_first_dos_day(make, tmp_path):
    assert entry_dates(make(tmp_path)) == {FIRST_DOS_DAY}
