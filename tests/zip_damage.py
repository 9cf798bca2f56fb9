"""Damaged copies of a zip archive for the repair tests: one field of a
central-directory record or a local file header overwritten.

Each damage is a function (archive bytes, entry name) -> damaged bytes; the
entry is the one whose records are changed. Field offsets are those of the
zip format: central record CRC at 16, compressed size at 20, uncompressed
size at 24, name length at 28, local header offset at 42; local header CRC
at 14, compressed size at 18, uncompressed size at 22, name length at 26.
"""

from __future__ import annotations

import struct


def central_records(data: bytes):
    """(offset, name) of every central-directory record, in order."""
    eocd = data.rfind(b"PK\x05\x06")
    count, _size, at = struct.unpack_from("<HII", data, eocd + 10)
    out = []
    for _ in range(count):
        assert data[at : at + 4] == b"PK\x01\x02"
        n, m, k = struct.unpack_from("<HHH", data, at + 28)
        out.append((at, data[at + 46 : at + 46 + n].decode()))
        at += 46 + n + m + k
    return out


def central_record(data: bytes, name: str) -> int:
    return next(at for at, n in central_records(data) if n == name)


def local_header(data: bytes, name: str) -> int:
    return struct.unpack_from("<I", data, central_record(data, name) + 42)[0]


def patched(data: bytes, at: int, fmt: str, change) -> bytes:
    (old,) = struct.unpack_from(fmt, data, at)
    out = bytearray(data)
    struct.pack_into(fmt, out, at, change(old))
    return bytes(out)


def cd_name_longer(data, name):
    return patched(data, central_record(data, name) + 28, "<H", lambda n: n + 1)


def cd_name_flip(data, name):
    """The last byte of the name changed, its length kept."""
    at = central_record(data, name)
    return patched(data, at + 46 + len(name) - 1, "<B", lambda c: c ^ 1)


def cd_name_shorter(data, name):
    return patched(data, central_record(data, name) + 28, "<H", lambda n: n - 1)


def cd_compressed_short(data, name):
    return patched(data, central_record(data, name) + 20, "<I", lambda n: n - 5)


def cd_compressed_long(data, name):
    return patched(data, central_record(data, name) + 20, "<I", lambda n: n + 7)


def cd_uncompressed(data, name):
    return patched(data, central_record(data, name) + 24, "<I", lambda n: n + 100)


def cd_offset_other_entry(data, name):
    first = struct.unpack_from("<I", data, central_records(data)[0][0] + 42)[0]
    return patched(data, central_record(data, name) + 42, "<I", lambda _: first)


def cd_offset_past_end(data, name):
    return patched(data, central_record(data, name) + 42, "<I", lambda _: len(data) + 10)


def cd_crc(data, name):
    return patched(data, central_record(data, name) + 16, "<I", lambda c: c ^ 0x00010000)


def both_crcs(data, name):
    """Both stored CRCs wrong, the data intact (a local header written with
    a data descriptor keeps its CRC only in the descriptor, left as it is)."""
    data = cd_crc(data, name)
    return patched(data, local_header(data, name) + 14, "<I", lambda c: c ^ 0x00010000 if c else 0)


def local_name_longer(data, name):
    return patched(data, local_header(data, name) + 26, "<H", lambda n: n + 1)


def both_sides(data, name, other="xl/styles.xml"):
    """A directory record misread from `name` on, and the local header of
    `other` measuring its data wrongly: neither listing can be trusted."""
    return cd_name_longer(local_compressed(data, other), name)


def local_name_flip(data, name):
    return patched(data, local_header(data, name) + 30 + len(name) - 1, "<B", lambda c: c ^ 1)


def local_compressed(data, name):
    return patched(data, local_header(data, name) + 18, "<I", lambda n: n + 7)


def local_crc(data, name):
    return patched(data, local_header(data, name) + 14, "<I", lambda c: c ^ 0x00010000 if c else 0)


# The damages where the central directory disagrees with intact local headers:
# a repair rebuilds the listing from the local headers and loses nothing.
CENTRAL_DAMAGES = {
    "cd_name_longer": cd_name_longer,
    "cd_name_flip": cd_name_flip,
    "cd_name_shorter": cd_name_shorter,
    "cd_compressed_short": cd_compressed_short,
    "cd_compressed_long": cd_compressed_long,
    "cd_uncompressed": cd_uncompressed,
    "cd_offset_other_entry": cd_offset_other_entry,
    "cd_offset_past_end": cd_offset_past_end,
    "cd_crc": cd_crc,
}

# The damages where the local headers disagree with an intact central
# directory: a repair keeps the directory's listing and rewrites the headers.
LOCAL_DAMAGES = {
    "local_name_longer": local_name_longer,
    "local_name_flip": local_name_flip,
    "local_compressed": local_compressed,
    "local_crc": local_crc,
}
