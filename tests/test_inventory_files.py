"""Files that are not workbooks, given to every call that reads a package by
path (the inventories, the diffs, dependency_query): each keeps the zip
reader's own text and says, on a context line naming the file, what the file
is. Expected texts are the hand-written ones the turbo reader gives."""

from __future__ import annotations

import pytest

from movir import _movir as m

NOT_ZIP = "not a zip archive (an .xlsx or .xlsm workbook is one)"
EOCD = "format error: EOCD signature not found"

# name -> (how to make it in a folder, the first line, what the file is)
WRONG_FILES = {
    "text": (lambda d, good: (d / "notes.xlsx").write_text("id,name\n" + "1,a text file\n" * 20),
             EOCD, NOT_ZIP),
    "png": (lambda d, good: (d / "notes.xlsx").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 200),
            EOCD, NOT_ZIP),
    "zeros": (lambda d, good: (d / "notes.xlsx").write_bytes(b"\0" * 4096), EOCD, NOT_ZIP),
    "cut": (lambda d, good: (d / "notes.xlsx").write_bytes(good.read_bytes()[: good.stat().st_size // 2]),
            EOCD, "a zip archive cut short (its central directory is missing)"),
    "xls": (lambda d, good: (d / "notes.xlsx").write_bytes(xls_bytes()),
            EOCD, "an OLE compound file (a legacy .xls workbook, not an Office Open XML package)"),
    "encrypted": (lambda d, good: (d / "notes.xlsx").write_bytes(encrypted_bytes()),
                  EOCD, "encrypted workbook (OLE/CFB): this build has no `encryption` feature"),
    "empty": (lambda d, good: (d / "notes.xlsx").write_bytes(b""),
              "format error: ZIP file too small", "an empty file, not a zip archive"),
    "missing": (lambda d, good: None, "io error: No such file or directory (os error 2)",
                "the file could not be read"),
    "directory": (lambda d, good: (d / "notes.xlsx").mkdir(), "io error: Is a directory (os error 21)",
                  "the file could not be read"),
}

CALLS = {
    "feature_parts": m.feature_parts,
    "power_query_inventory": m.power_query_inventory,
    "slicer_inventory": m.slicer_inventory,
    "control_parts": m.control_parts,
    "rich_data_parts": m.rich_data_parts,
    "external_links": m.external_links,
    "signature_info": m.signature_info,
    "is_signed_workbook": m.is_signed_workbook,
    "read_threaded_comments": m.read_threaded_comments,
    "read_sparklines": lambda p: m.read_sparklines(p, 0),
    "dependency_query": lambda p: m.dependency_query(p, [(0, 0, 0)], "precedents"),
}


def xls_bytes() -> bytes:
    from cfb_builder import build_cfb

    return build_cfb([("Workbook", b"\x09\x08" + b"\x00" * 200)])


def encrypted_bytes() -> bytes:
    # A password-protected .xlsx: the package, encrypted, inside a compound file.
    from cfb_builder import build_cfb

    return build_cfb([("EncryptionInfo", b"\x04\x00\x04\x00" + b"\0" * 60), ("EncryptedPackage", b"\0" * 5000)])


@pytest.fixture
def good(make_xlsxwriter):
    def build(wb):
        ws = wb.add_worksheet()
        ws.write_formula("A1", "=B1+1")
        ws.write_formula("B1", "=C1*2")

    return make_xlsxwriter(build, name="good.xlsx")


def wrong_file(tmp_path, good, kind):
    make, first, what = WRONG_FILES[kind]
    folder = tmp_path / "in"
    folder.mkdir()
    make(folder, good)
    path = str(folder / "notes.xlsx")
    return path, f"movir error: {first}\nContext:\n    0: {path}: {what}\n"


@pytest.mark.parametrize("kind", sorted(WRONG_FILES))
@pytest.mark.parametrize("call", sorted(CALLS))
def test_a_file_that_is_no_workbook_is_named_and_described(tmp_path, good, call, kind):
    path, message = wrong_file(tmp_path, good, kind)
    with pytest.raises(m.ArrowError) as info:
        CALLS[call](path)
    assert str(info.value) == message


@pytest.mark.parametrize("kind", sorted(WRONG_FILES))
@pytest.mark.parametrize("diff", ["diff_parts", "diff_workbooks"])
def test_a_diff_names_the_side_that_is_no_workbook(tmp_path, good, diff, kind):
    path, message = wrong_file(tmp_path, good, kind)
    for a, b in ((path, str(good)), (str(good), path)):
        with pytest.raises(m.ArrowError) as info:
            getattr(m, diff)(a, b)
        assert str(info.value) == message


def test_a_diff_of_two_wrong_files_names_the_one_it_fails_on(tmp_path, good):
    text, _ = wrong_file(tmp_path, good, "text")
    missing = str(tmp_path / "missing.xlsx")
    # Both files are read before either is listed: the missing one fails first.
    with pytest.raises(m.ArrowError) as info:
        m.diff_parts(text, missing)
    assert str(info.value).endswith(f"    0: {missing}: the file could not be read\n")
    zeros = tmp_path / "zeros.xlsx"
    zeros.write_bytes(b"\0" * 100)
    with pytest.raises(m.ArrowError) as info:
        m.diff_workbooks(str(zeros), text)
    assert str(info.value) == f"movir error: {EOCD}\nContext:\n    0: {zeros}: {NOT_ZIP}\n"


@pytest.mark.parametrize("call", sorted(CALLS))
def test_an_empty_path_is_a_file_that_cannot_be_read(call):
    with pytest.raises(m.ArrowError) as info:
        CALLS[call]("")
    assert str(info.value) == (
        "movir error: io error: No such file or directory (os error 2)\nContext:\n"
        '    0: "" (an empty path): the file could not be read\n')


def test_a_path_holding_nul_is_refused_not_cut_short(good):
    # Cut at the NUL, the path would name the good workbook.
    with pytest.raises(ValueError, match=r"^argument 'path': embedded null byte$"):
        m.dependency_query(str(good) + "\0.txt", [(0, 0, 0)], "precedents")


def test_a_workbook_still_reads(good):
    assert m.feature_parts(str(good))["controls"] == []
    assert m.diff_parts(str(good), str(good)) == []
    # Sheet 0 is the empty default sheet; A1 of the workbook's sheet reads B1.
    assert m.dependency_query(str(good), [(1, 0, 0)], "precedents") == [(1, 0, 1)]
