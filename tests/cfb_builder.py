"""A small writer of OLE compound files (versions 3 and 4) for tests.

Streams below 4096 bytes go into the mini stream, larger ones into regular
sectors; storages are plain directory entries. The textbook layout is
header, FAT sectors, directory, mini FAT, mini stream, big streams; `first`
moves one of these regions to sector 0, ahead of the others.
"""

from __future__ import annotations

import struct

END = 0xFFFFFFFE
FREE = 0xFFFFFFFF
FATSECT = 0xFFFFFFFD


def _ceil(a: int, b: int) -> int:
    return -(-a // b)


def build_cfb(streams, version: int = 3, storages=(), first: str | None = None, declared_sizes=None,
              trim_tail: bool = False) -> bytes:
    """streams: list of (name, bytes); storages: names of storage entries.

    Layouts some writers produce: `first` puts the "directory", the
    "mini_stream" (the root entry's stream) or the "mini_fat" in sector 0,
    before the FAT; `declared_sizes` maps a stream's name to the size its
    directory entry states in place of its length; `trim_tail` ends the file
    with the last stream's last byte, so that its last sector is short and
    the file's size no multiple of the sector size."""
    assert first in (None, "directory", "mini_stream", "mini_fat")
    ss = 512 if version == 3 else 4096
    shift = 9 if version == 3 else 12
    declared_sizes = declared_sizes or {}
    mini_data = bytearray()
    mini_fat: list[int] = []
    placed = []  # (name, type, start, size, where)
    big = []
    for name, data in streams:
        if len(data) < 4096:
            n = _ceil(len(data), 64)
            start = len(mini_fat) if n else END
            for i in range(n):
                mini_fat.append(len(mini_fat) + 1 if i < n - 1 else END)
            mini_data += data + b"\0" * (n * 64 - len(data))
            placed.append([name, 2, start, declared_sizes.get(name, len(data)), "mini"])
        else:
            placed.append([name, 2, None, declared_sizes.get(name, len(data)), "big"])
            big.append((len(placed) - 1, data))
    for name in storages:
        placed.append([name, 1, 0, 0, "none"])
    n_entries = 1 + len(placed)
    dir_secs = _ceil(n_entries * 128, ss)
    minifat_secs = _ceil(len(mini_fat) * 4, ss)
    ministream_secs = _ceil(len(mini_data), ss)
    big_secs = [_ceil(len(d), ss) for _, d in big]
    body = dir_secs + minifat_secs + ministream_secs + sum(big_secs)
    fat_secs = 1
    while fat_secs * (ss // 4) < body + fat_secs:
        fat_secs += 1
    fat: list[int] = []

    def chain(count, marker=None):
        if count == 0:
            return END
        start = len(fat)
        for i in range(count):
            fat.append(marker if marker is not None else (start + i + 1 if i < count - 1 else END))
        return start

    # Regions take sectors in this order; `first` comes before the FAT.
    order = ["fat", "directory", "mini_fat", "mini_stream"]
    if first is not None:
        assert first != "mini_fat" or minifat_secs, "no mini FAT to put first"
        assert first != "mini_stream" or ministream_secs, "no mini stream to put first"
        order.remove(first)
        order.insert(0, first)
    counts = {"fat": fat_secs, "directory": dir_secs, "mini_fat": minifat_secs, "mini_stream": ministream_secs}
    starts = {r: chain(counts[r], FATSECT if r == "fat" else None) for r in order}
    fat_start, dir_start = starts["fat"], starts["directory"]
    minifat_start, ministream_start = starts["mini_fat"], starts["mini_stream"]
    for (idx, data), count in zip(big, big_secs):
        placed[idx][2] = chain(count)
    fat += [FREE] * (fat_secs * (ss // 4) - len(fat))

    # Every entry is a child of the root: the root's child is entry 1 and
    # each entry's right sibling the next one, a tree readers that walk the
    # directory by its links (not only in slot order) can follow.
    def entry(name, typ, start, size, right=FREE, child=FREE):
        raw = name.encode("utf-16-le") + b"\0\0"
        e = raw.ljust(64, b"\0")
        e += struct.pack("<HBB", len(raw), typ, 1)
        e += struct.pack("<III", FREE, right, child)
        e += b"\0" * 16 + b"\0" * 4 + b"\0" * 16
        e += struct.pack("<IQ", start, size)
        assert len(e) == 128
        return e

    directory = entry("Root Entry", 5, ministream_start, len(mini_data), child=1 if placed else FREE)
    for i, (name, typ, start, size, _) in enumerate(placed, start=1):
        directory += entry(name, typ, start, size, right=i + 1 if i < len(placed) else FREE)
    directory = directory.ljust(dir_secs * ss, b"\0")

    header = bytearray(512)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 24, 0x3E, version, 0xFFFE, shift, 6)
    struct.pack_into("<I", header, 40, dir_secs if version == 4 else 0)
    struct.pack_into("<I", header, 44, fat_secs)
    struct.pack_into("<I", header, 48, dir_start)
    struct.pack_into("<I", header, 56, 4096)
    struct.pack_into("<II", header, 60, minifat_start if minifat_secs else END, minifat_secs)
    struct.pack_into("<II", header, 68, END, 0)
    difat = list(range(fat_start, fat_start + fat_secs)) + [FREE] * (109 - fat_secs)
    struct.pack_into("<109I", header, 76, *difat)
    regions = [(fat_start, struct.pack(f"<{len(fat)}I", *fat)), (dir_start, directory)]
    if minifat_secs:
        regions.append((minifat_start, struct.pack(f"<{len(mini_fat)}I", *mini_fat).ljust(minifat_secs * ss, b"\0")))
    if ministream_secs:
        regions.append((ministream_start, bytes(mini_data).ljust(ministream_secs * ss, b"\0")))
    for (idx, data), count in zip(big, big_secs):
        regions.append((placed[idx][2], data.ljust(count * ss, b"\0")))
    out = bytearray(header.ljust(ss, b"\0"))
    for _, data in sorted(regions):
        out += data
    if trim_tail:
        last = big[-1][1] if big else bytes(mini_data)
        out = out[: len(out) - (_ceil(len(last), ss) * ss - len(last))]
    return bytes(out)
