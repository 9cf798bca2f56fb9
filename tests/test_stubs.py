"""The type stubs describe the built module: mypy's stubtest compares them
with what `movir` holds at run time, and the stubs travel with the package."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

import movir

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = Path(movir.__file__).resolve().parent


def test_stubs_and_marker_are_installed_with_the_package():
    # The package directory the tests import is a build's copy or an installed
    # package; either must carry the type information, not only the sources.
    for name in ("py.typed", "__init__.pyi", "_movir.pyi", "formulas.pyi", "typing.py"):
        assert (PACKAGE / name).is_file(), f"{name} is missing beside {PACKAGE / '__init__.py'}"


def test_stubtest_finds_no_difference(tmp_path):
    pytest.importorskip("mypy")
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    if "site-packages" not in str(PACKAGE):
        env["MYPYPATH"] = str(PACKAGE.parent)
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "movir",
         "--mypy-config-file", str(ROOT / "tests" / "mypy.ini"),
         "--allowlist", str(ROOT / "tests" / "stubtest_allowlist.txt")],
        capture_output=True, text=True, env=env, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_runtime_names_the_docstrings_refer_to():
    # ColumnInfo's docstrings name movir.DType, movir.DTypeFrom and movir.ColumnNameFrom.
    import typing

    assert typing.get_args(movir.DType) == (
        "null", "int", "float", "string", "boolean", "datetime", "date", "duration")
    assert set(typing.get_args(movir.ColumnNameFrom)) == {"provided", "looked_up", "generated"}
    info = movir.ColumnInfo("a", 0, 0, "provided", "int", "guessed")
    assert info.dtype in typing.get_args(movir.DType)
    assert info.dtype_from in typing.get_args(movir.DTypeFrom)
