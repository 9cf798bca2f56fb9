"""The folders of src/ keep to one direction of includes (tests/tools/check_layers.py)."""

import subprocess
import sys
from pathlib import Path

TOOLS = Path(__file__).resolve().parent / "tools"
sys.path.insert(0, str(TOOLS))

import check_layers  # noqa: E402


def test_source_folders_include_one_way_only():
    run = subprocess.run(
        [sys.executable, str(TOOLS / "check_layers.py"), "--quiet"], capture_output=True, text=True
    )
    assert run.returncode == 0, run.stderr


def test_check_finds_a_cycle_and_a_stray_include(tmp_path):
    # A tiny tree with both faults: two folders including each other, and a
    # private header of the fast reader included from outside it.
    files = {
        "a/x.h": '#include "b/y.h"\n',
        "b/y.h": '#include "a/x.h"\n#include "turbo/scan/private.h"\n',
        "turbo/scan/private.h": "",
        "turbo/mod.h": "",
        "c/z.cpp": '#include "turbo/mod.h"\n',
    }
    for rel, text in files.items():
        path = tmp_path / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    edges, stray = check_layers.include_graph(tmp_path)
    assert check_layers.cycles(edges) == [["a", "b"]]
    assert stray == ["b/y.h:2: turbo/scan/private.h"]
    assert check_layers.main(["--quiet", str(tmp_path)]) == 1


def test_sources_use_only_the_public_c_api():
    # Names starting with _Py are the interpreter's private API: new CPython
    # versions (and the free-threaded builds) remove or change them.
    import re

    src = Path(__file__).resolve().parent.parent / "src"
    private = re.compile(r"\b_Py\w*")
    found = [
        f"{path.relative_to(src)}:{number}: {match.group(0)}"
        for path in sorted(src.rglob("*"))
        if path.suffix in {".h", ".hpp", ".c", ".cc", ".cpp"}
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1)
        for match in private.finditer(line)
    ]
    assert found == []
