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


ROOT = Path(__file__).resolve().parents[1]


def find_tool(name: str, env_var: str) -> Path | None:
    """A test-only native program built with the C++ tests.

    Looked for, in order: the path in `env_var`; next to the package copy the
    tests import (<build>/pkg/movir -> <build>/tests/cpp); the newest one under
    the repository's build trees.
    """
    env = os.environ.get(env_var)
    if env:
        return Path(env)
    try:
        import movir

        candidate = Path(movir.__file__).resolve().parents[2] / "tests" / "cpp" / name
        if candidate.exists():
            return candidate
    except ImportError:
        pass
    builds = [p for p in ROOT.glob(f"build/*/tests/cpp/{name}") if p.is_file()]
    return max(builds, key=lambda p: p.stat().st_mtime) if builds else None


def require_tool(name: str, env_var: str) -> Path:
    """The tool's path; skips the test where it was not built, fails under CI."""
    exe = find_tool(name, env_var)
    if exe is None or not exe.exists():
        message = f"{name} not built (configure with -DMOVIR_TESTS=ON)"
        if os.environ.get("CI"):
            pytest.fail(message)
        pytest.skip(message)
    return exe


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
    return Dump(require_tool("movir_dump", "MOVIR_DUMP"), tmp_path)
