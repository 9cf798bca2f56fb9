"""A small writer of .xlsb packages (BIFF12 records in a zip) for tests.

No independent .xlsb writer is available, so tests build the record streams
here: a workbook part (sheets, the 1904 flag, defined names with an
external-sheet table), shared strings, styles (number formats and cell
formats) and sheets holding any cell record.
"""

from __future__ import annotations

import io
import struct
import zipfile

# Cell record kinds of `sheet` entries: (row, col, kind, value[, style]).
CELL_RECORDS = {
    "blank": 1,
    "rk": 2,
    "error": 3,
    "bool": 4,
    "real": 5,
    "str": 6,
    "isst": 7,
    "fstr": 8,
    "fnum": 9,
    "fbool": 10,
    "ferror": 11,
    "rstr": 62,
}


def varint(n: int, max_bytes: int) -> bytes:
    out = bytearray()
    for _ in range(max_bytes):
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)
    raise ValueError("value too large")


def record(rtype: int, payload: bytes = b"") -> bytes:
    return varint(rtype, 2) + varint(len(payload), 4) + payload


def wide(s: str) -> bytes:
    data = s.encode("utf-16-le")
    return struct.pack("<I", len(data) // 2) + data


def rk(value) -> int:
    """RK encoding of an int (30-bit) or a float whose low 34 bits are zero."""
    if isinstance(value, int):
        return ((value << 2) | 2) & 0xFFFFFFFF
    bits = struct.unpack("<Q", struct.pack("<d", value))[0]
    assert bits & 0xFFFFFFFF == 0 and (bits >> 32) & 3 == 0, "float not representable as RK"
    return bits >> 32


def cell_record(row_col_kind_value) -> bytes:
    col, kind, value, style = row_col_kind_value
    head = struct.pack("<II", col, style)
    formula_tail = struct.pack("<H", 0) + struct.pack("<I", 0) + struct.pack("<I", 0)
    if kind == "blank":
        body = b""
    elif kind == "rk":
        # ("raw", bits) stores RK bits as given (the /100 flag, say).
        body = struct.pack("<I", value[1] if isinstance(value, tuple) else rk(value))
    elif kind in ("error", "ferror"):
        body = struct.pack("<B", value)
    elif kind in ("bool", "fbool"):
        body = struct.pack("<B", 1 if value else 0)
    elif kind in ("real", "fnum"):
        body = struct.pack("<d", value)
    elif kind in ("str", "fstr"):
        body = wide(value)
    elif kind == "rstr":
        body = b"\x00" + wide(value)
    elif kind == "isst":
        body = struct.pack("<I", value)
    else:
        raise ValueError(kind)
    if kind.startswith("f"):
        body += formula_tail
    return record(CELL_RECORDS[kind], head + body)


def sheet_part(cells) -> bytes:
    """cells: iterable of (row, col, kind, value[, style]), in row order."""
    out = bytearray(record(129) + record(145))
    current = None
    for c in cells:
        row, col, kind, value = c[:4]
        style = c[4] if len(c) > 4 else 0
        if row != current:
            out += record(0, struct.pack("<IIHHBB", row, 0, 0x12C, 0, 0, 0))
            current = row
        out += cell_record((col, kind, value, style))
    out += record(146) + record(130)
    return bytes(out)


def sst_part(strings, rich_index=()) -> bytes:
    out = bytearray(record(159, struct.pack("<II", len(strings), len(strings))))
    for i, s in enumerate(strings):
        if i in rich_index:
            # A rich string: two formatting runs after the text.
            out += record(19, b"\x01" + wide(s) + struct.pack("<I", 2) + struct.pack("<HHHH", 0, 0, 1, 1))
        else:
            out += record(19, b"\x00" + wide(s))
    out += record(160)
    return bytes(out)


def styles_part(num_fmts, xf_formats) -> bytes:
    """num_fmts: {id: code}; xf_formats: number-format id per cell format."""
    out = bytearray(record(278))
    out += record(615, struct.pack("<I", len(num_fmts)))
    for fid, code in num_fmts.items():
        out += record(44, struct.pack("<H", fid) + wide(code))
    out += record(616)
    # Cell style formats come first: their number formats must not be taken
    # for cell formats.
    out += record(626, struct.pack("<I", 1)) + record(47, struct.pack("<HHHHHBBHBB", 0xFFFF, 14, 0, 0, 0, 0, 0, 0, 0, 0)) + record(627)
    out += record(617, struct.pack("<I", len(xf_formats)))
    for fid in xf_formats:
        out += record(47, struct.pack("<HHHHHBBHBB", 0, fid, 0, 0, 0, 0, 0, 0, 0, 0))
    out += record(618) + record(279)
    return bytes(out)


def name_record(name: str, rgce: bytes, builtin: bool = False, scope: int = 0xFFFFFFFF) -> bytes:
    flags = 0x20 if builtin else 0
    return record(39, struct.pack("<IBI", flags, 0, scope) + wide(name) + struct.pack("<I", len(rgce)) + rgce
                  + struct.pack("<I", 0) + struct.pack("<I", 0xFFFFFFFF))


def workbook_part(sheets, names=(), xtis=(), date1904=False) -> bytes:
    """sheets: list of (name, state, rel_id); xtis: (first, last) sheet indexes."""
    out = bytearray(record(131))
    out += record(153, struct.pack("<II", 1 if date1904 else 0, 0) + wide(""))
    out += record(143)
    for i, (name, state, rel_id) in enumerate(sheets):
        out += record(156, struct.pack("<II", state, i + 1) + wide(rel_id) + wide(name))
    out += record(144)
    if xtis:
        out += record(353)  # BrtBeginExternals
        out += record(355)  # the workbook itself supports the entries
        out += record(362, struct.pack("<I", len(xtis)) + b"".join(struct.pack("<Iii", 0, f, l) for f, l in xtis))
        out += record(354)
    for n in names:
        out += name_record(*n)
    out += record(132)
    return bytes(out)


# Formula tokens for defined names.
def ptg_area3d(ixti, r1, r2, c1, c2, rel=False) -> bytes:
    flags = 0xC000 if rel else 0
    return struct.pack("<BHIIHH", 0x3B, ixti, r1, r2, c1 | flags, c2 | flags)


def ptg_ref3d(ixti, r, c) -> bytes:
    return struct.pack("<BHIH", 0x3A, ixti, r, c)


def ptg_union() -> bytes:
    return b"\x10"


def build_xlsb(sheets, shared=(), num_fmts=None, xf_formats=(0,), names=(), xtis=(), date1904=False,
               rich_index=()) -> bytes:
    """sheets: list of (name, state, cells) with state 0 visible, 1 hidden, 2 very hidden."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        ct = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
              '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">',
              '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>',
              '<Default Extension="xml" ContentType="application/xml"/>',
              '<Override PartName="/xl/workbook.bin" ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/>',
              '<Override PartName="/xl/styles.bin" ContentType="application/vnd.ms-excel.styles"/>',
              '<Override PartName="/xl/sharedStrings.bin" ContentType="application/vnd.ms-excel.sharedStrings"/>']
        for i in range(len(sheets)):
            ct.append(f'<Override PartName="/xl/worksheets/sheet{i + 1}.bin" ContentType="application/vnd.ms-excel.worksheet"/>')
        ct.append("</Types>")
        z.writestr("[Content_Types].xml", "".join(ct))
        z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.bin"/>'
                   '</Relationships>')
        rels = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
                '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">']
        for i in range(len(sheets)):
            rels.append(f'<Relationship Id="rId{i + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet{i + 1}.bin"/>')
        n = len(sheets)
        rels.append(f'<Relationship Id="rId{n + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.bin"/>')
        rels.append(f'<Relationship Id="rId{n + 2}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.bin"/>')
        rels.append("</Relationships>")
        z.writestr("xl/_rels/workbook.bin.rels", "".join(rels))
        z.writestr("xl/workbook.bin", workbook_part([(s[0], s[1], f"rId{i + 1}") for i, s in enumerate(sheets)],
                                                    names, xtis, date1904))
        z.writestr("xl/styles.bin", styles_part(num_fmts or {}, list(xf_formats)))
        z.writestr("xl/sharedStrings.bin", sst_part(list(shared), set(rich_index)))
        for i, s in enumerate(sheets):
            z.writestr(f"xl/worksheets/sheet{i + 1}.bin", sheet_part(s[2]))
    return buf.getvalue()
