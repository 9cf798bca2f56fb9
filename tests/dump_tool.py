"""Runs the test-only dump program, which prints a native reader's records.

The program is built with the C++ tests (MOVIR_TESTS=ON) next to the package
copy the tests import; MOVIR_DUMP overrides its path (for a sanitizer build).
"""

from __future__ import annotations

import json
import os
import subprocess
import zipfile
from pathlib import Path

import pytest


def dump_path() -> Path | None:
    env = os.environ.get("MOVIR_DUMP")
    if env:
        return Path(env)
    try:
        import movir
    except ImportError:
        return None
    # <build>/pkg/movir/__init__.py -> <build>/tests/cpp/movir_dump
    candidate = Path(movir.__file__).resolve().parents[2] / "tests" / "cpp" / "movir_dump"
    return candidate if candidate.exists() else None


class Dump:
    def __init__(self, exe: Path, tmp: Path):
        self.exe = exe
        self.tmp = tmp
        self._n = 0

    def file(self, data: bytes | str) -> Path:
        self._n += 1
        path = self.tmp / f"input{self._n}"
        path.write_bytes(data.encode("utf-8") if isinstance(data, str) else data)
        return path

    def raw(self, command: str, *args) -> bytes:
        res = subprocess.run([str(self.exe), command, *map(str, args)], capture_output=True, timeout=120)
        assert res.returncode == 0, res.stderr.decode(errors="replace")
        return res.stdout

    def json(self, command: str, *args):
        return json.loads(self.raw(command, *args))

    def part(self, command: str, book: Path, part_name: str):
        """Runs `command` on one part extracted from a package with zipfile."""
        with zipfile.ZipFile(book) as zf:
            data = zf.read(part_name)
        return self.json(command, self.file(data))


@pytest.fixture
def dump(tmp_path):
    exe = dump_path()
    if exe is None:
        pytest.skip("dump program not built (configure with -DMOVIR_TESTS=ON)")
    return Dump(exe, tmp_path)
