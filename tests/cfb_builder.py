"""A small writer of OLE compound files (versions 3 and 4) for tests.

Streams below 4096 bytes go into the mini stream, larger ones into regular
sectors; storages are plain directory entries. The layout is simple and
fixed: header, FAT sectors, directory, mini FAT, mini stream, big streams.
"""

from __future__ import annotations

import struct

END = 0xFFFFFFFE
FREE = 0xFFFFFFFF
FATSECT = 0xFFFFFFFD


def _ceil(a: int, b: int) -> int:
    return -(-a // b)


def build_cfb(streams, version: int = 3, storages=()) -> bytes:
    """streams: list of (name, bytes); storages: names of storage entries."""
    ss = 512 if version == 3 else 4096
    shift = 9 if version == 3 else 12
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
            placed.append([name, 2, start, len(data), "mini"])
        else:
            placed.append([name, 2, None, len(data), "big"])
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
    fat = [FATSECT] * fat_secs
    next_sec = fat_secs

    def chain(count):
        nonlocal next_sec
        if count == 0:
            return END
        start = next_sec
        for i in range(count):
            fat.append(next_sec + 1 if i < count - 1 else END)
            next_sec += 1
        return start

    dir_start = chain(dir_secs)
    minifat_start = chain(minifat_secs)
    ministream_start = chain(ministream_secs)
    for (idx, data), count in zip(big, big_secs):
        placed[idx][2] = chain(count)
    fat += [FREE] * (fat_secs * (ss // 4) - len(fat))

    def entry(name, typ, start, size):
        raw = name.encode("utf-16-le") + b"\0\0"
        e = raw.ljust(64, b"\0")
        e += struct.pack("<HBB", len(raw), typ, 1)
        e += struct.pack("<III", FREE, FREE, FREE)
        e += b"\0" * 16 + b"\0" * 4 + b"\0" * 16
        e += struct.pack("<IQ", start, size)
        assert len(e) == 128
        return e

    directory = entry("Root Entry", 5, ministream_start, len(mini_data))
    for name, typ, start, size, _ in placed:
        directory += entry(name, typ, start, size)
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
    difat = list(range(fat_secs)) + [FREE] * (109 - fat_secs)
    struct.pack_into("<109I", header, 76, *difat)
    out = bytearray(header.ljust(ss, b"\0"))
    out += struct.pack(f"<{len(fat)}I", *fat)
    out += directory
    out += struct.pack(f"<{len(mini_fat)}I", *mini_fat).ljust(minifat_secs * ss, b"\0")
    out += bytes(mini_data).ljust(ministream_secs * ss, b"\0")
    for (_, data), count in zip(big, big_secs):
        out += data.ljust(count * ss, b"\0")
    return bytes(out)
