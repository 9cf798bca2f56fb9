"""The type stubs describe the built module: mypy's stubtest compares them
with what `movir` holds at run time, and the stubs travel with the package."""

from __future__ import annotations

import os
import re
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


def mypy_env() -> dict[str, str]:
    """The environment of a type check: the stubs found beside the package the tests import."""
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    if "site-packages" not in str(PACKAGE):
        env["MYPYPATH"] = str(PACKAGE.parent)
    return env


def test_stubtest_finds_no_difference(tmp_path):
    pytest.importorskip("mypy")
    env = mypy_env()
    allowlists = ["--allowlist", str(ROOT / "tests" / "stubtest_allowlist.txt")]
    if sys.version_info >= (3, 13):
        allowlists += ["--allowlist", str(ROOT / "tests" / "stubtest_allowlist_py313.txt")]
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "movir",
         "--mypy-config-file", str(ROOT / "tests" / "mypy.ini"), *allowlists],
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


# ---- The stubs accept what the module accepts, and refuse what it refuses ----------

# (call, whether the module accepts it). Each runs against a one-sheet book,
# and the same text is type-checked: a stub looser than the module lets a
# checked program fail at run time, a stricter one rejects a working program.
CALLS = [
    ('turbo.load_sheet(0, features="all")', True),
    ('turbo.load_sheet(0, features=["styles", "formulas"])', True),
    ('turbo.load_sheet(0, features="styles")', False),
    ('movir.write_excel_turbo_bytes([{"rows": [[1]]}], features="styles")', True),
    ('movir.write_excel_turbo_bytes([{"rows": [[1]]}], features=["formulas"])', True),
    ('movir.write_excel_turbo_bytes([{"rows": [[1]]}], features="formulas")', False),
    ('book.load_sheet(0, dtypes={0: "float", "b": "string"})', True),
    ('book.load_sheet(0, dtypes=types.MappingProxyType({0: "float"}))', False),
    ('movir.read_excel(pathlib.Path(PATH))', False),
    ('movir.formulas.evaluate("=A1&B1", mixed)', True),
    ('movir.formulas.evaluate("=A1", types.MappingProxyType({"A1": 1}))', False),
]

PRELUDE = """\
import pathlib
import types

import movir

PATH = {path!r}
turbo = movir.read_excel_turbo(PATH)
book = movir.read_excel(PATH)
mixed = {{"A1": 1, "B1": "x"}}
"""


@pytest.fixture(scope="module")
def typed_calls(tmp_path_factory):
    pytest.importorskip("mypy")
    where = tmp_path_factory.mktemp("calls")
    path = str(where / "one.xlsx")
    movir.write_excel_turbo(path, [{"name": "S", "rows": [["a", "b"], [1, 2]]}])
    prelude = PRELUDE.format(path=path)
    first = len(prelude.splitlines()) + 1
    source = where / "calls.py"
    source.write_text(prelude + "".join(f"{call}\n" for call, _ in CALLS), encoding="utf-8")
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(ROOT / "tests" / "mypy.ini"), "--no-incremental",
         "--cache-dir", str(where / "cache"), str(source)],
        capture_output=True, text=True, env=mypy_env(), cwd=where)
    assert result.returncode in (0, 1), result.stdout + result.stderr   # 2: mypy itself failed
    flagged = {int(m) for m in re.findall(r"calls\.py:(\d+): error", result.stdout)}
    assert all(line >= first for line in flagged), result.stdout      # the prelude must check clean
    return prelude, {call: (first + i) in flagged for i, (call, _) in enumerate(CALLS)}


@pytest.mark.parametrize("call, accepted", CALLS)
def test_stub_and_module_agree_on_a_call(typed_calls, call, accepted):
    prelude, flagged = typed_calls
    namespace: dict = {}
    exec(prelude, namespace)
    try:
        exec(call, namespace)
        ran = True
    except (TypeError, ValueError, movir.MovirError):
        ran = False
    assert ran == accepted, f"the module {'accepts' if ran else 'refuses'} {call}"
    assert flagged[call] == (not accepted), f"the stubs {'refuse' if flagged[call] else 'accept'} {call}"
