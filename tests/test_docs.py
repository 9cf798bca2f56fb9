"""The user guide cannot drift from the code: every ```python block of docs/
and of the README runs (the blocks of one page share a namespace, in order,
in a fresh directory), the writing page lists exactly the keys the writer
reads, and the formula page's function list is the one list_functions gives.
A block whose info string is "python no-run: <reason>" is shown, not run; one
whose info string is "python script" is a whole script, run as a file in a
child interpreter (in the same directory, after the blocks before it), as a
user who pastes it into a file runs it.
"""

from __future__ import annotations

import importlib.util
import os
import re
import subprocess
import sys
import traceback
import typing
import warnings
from pathlib import Path

import pytest

import movir

ROOT = Path(__file__).resolve().parent.parent
DOCS = ROOT / "docs"
PAGES = sorted(DOCS.glob("*.md")) + [ROOT / "README.md"]
# Pages whose examples need a test dependency beyond the package's own.
NEEDS = {"many-workbooks.md": ["dask.distributed"], "reading.md": ["polars", "pandas"]}

FENCE = re.compile(r"^```(\S*)([^\n]*)\n(.*?)^```\s*$", re.S | re.M)


SCRIPT = "script"  # the "reason" of a block run as a script


def python_blocks(page: Path) -> list[tuple[int, str, str | None]]:
    """(line, code, reason it is not run in the page's namespace or None) for
    each python block of a page."""
    text = page.read_text(encoding="utf-8")
    blocks = []
    for m in FENCE.finditer(text):
        if m.group(1) != "python":
            continue
        info = m.group(2).strip()
        reason = None
        if info == SCRIPT:
            reason = SCRIPT
        elif info:
            assert info.startswith("no-run:") and info[len("no-run:"):].strip(), (
                f"{page.name}: a block marked {info!r} must say 'no-run: <reason>'")
            reason = info[len("no-run:"):].strip()
        line = text.count("\n", 0, m.start()) + 1
        blocks.append((line, m.group(3), reason))
    return blocks


def test_every_page_is_linked_from_the_readme():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    for page in DOCS.glob("*.md"):
        assert f"docs/{page.name}" in readme, f"README does not link docs/{page.name}"


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_examples_run(page, tmp_path, monkeypatch):
    for module in NEEDS.get(page.name, []):
        pytest.importorskip(module)
    blocks = python_blocks(page)
    assert blocks, f"{page.name} has no python example"
    monkeypatch.chdir(tmp_path)
    # "__main__": functions the examples define are then pickled by value when
    # a cluster ships them to its workers, as they are from a script.
    namespace: dict = {"__name__": "__main__"}
    with warnings.catch_warnings():
        # An example that used a key the writer ignores would teach a mistake.
        warnings.filterwarnings("error", message=r"key .* is not one the writer reads")
        for line, code, reason in blocks:
            if reason == SCRIPT:
                script = tmp_path / f"{page.stem}_{line}.py"
                script.write_text(code, encoding="utf-8")
                run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=300)
                assert run.returncode == 0, f"the script at {page.name}:{line} failed:\n{run.stderr}"
                continue
            if reason is not None:
                continue
            try:
                exec(compile(code, f"{page.name}:{line}", "exec"), namespace)
            except Exception as exc:
                where = [f for f in traceback.extract_tb(exc.__traceback__) if f.filename == f"{page.name}:{line}"]
                at = f" (its line {where[-1].lineno}: {code.splitlines()[where[-1].lineno - 1].strip()})" if where else ""
                raise AssertionError(f"the example at {page.name}:{line} failed{at}: {exc!r}") from exc


# ---- The writing page's key tables ------------------------------------------------

KEYS_CPP = ROOT / "src" / "write" / "python" / "keys.cpp"
WRITING = DOCS / "writing.md"


def known_keys() -> dict[str, set[str]]:
    """The writer's table: group name -> keys, read from its source."""
    text = KEYS_CPP.read_text(encoding="utf-8")
    arrays = {m.group(1): set(re.findall(r'"([^"]+)"', m.group(2)))
              for m in re.finditer(r"constexpr std::string_view (k\w+)\[\] = \{(.*?)\};", text, re.S)}
    groups = {m.group(1): arrays[m.group(2)]
              for m in re.finditer(r'\{Keys::\w+, "([^"]+)", "[^"]*", (k\w+)\}', text)}
    assert len(groups) > 40, "the key table's layout changed; update this reader"
    return groups


def documented_keys() -> dict[str, set[str]]:
    """writing.md: a `<!-- keys: NAME -->` line, then a table whose first column names the keys."""
    groups: dict[str, set[str]] = {}
    lines = WRITING.read_text(encoding="utf-8").splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"<!-- keys: (.+?) -->", line.strip())
        if not m:
            continue
        keys: set[str] = set()
        j = i + 1
        while j < len(lines) and not lines[j].startswith("|"):
            j += 1
        j += 2  # the header row and its rule
        while j < len(lines) and lines[j].startswith("|"):
            first = re.split(r"(?<!\\)\|", lines[j])[1]
            keys.update(re.findall(r"`([^`]+)`", first))
            j += 1
        assert m.group(1) not in groups, f"writing.md documents {m.group(1)!r} twice"
        groups[m.group(1)] = keys
    return groups


def test_writing_page_lists_every_key_the_writer_reads():
    known, documented = known_keys(), documented_keys()
    assert sorted(documented) == sorted(known), "writing.md's key tables and the writer's groups differ"
    for group, keys in known.items():
        assert documented[group] == keys, (
            f"{group}: undocumented {sorted(keys - documented[group])}, "
            f"not read by the writer {sorted(documented[group] - keys)}")


# Literals of the converters that are not keys of an input dictionary.
NOT_KEYS = {
    # keyword arguments of the write functions
    "active_tab", "chartsheets", "date1904", "defined_names", "emit_cached_values", "external_links", "features",
    "lock_structure", "macro_enabled", "props", "recalculate", "string_mode", "sheets",
    "write_excel_turbo", "write_excel_turbo_bytes", "write_excel_turbo_stream",
    # attributes and methods of the objects a converter reads
    "num_columns", "num_rows", "column", "to_pylist", "combine_chunks", "__array_interface__", "__arrow_c_array__",
    "__arrow_c_stream__", "arrow_schema", "arrow_array", "arrow_array_stream", "shape", "typestr", "strides",
    "year", "month", "day", "hour", "minute", "second", "microsecond",
    # values a converter compares a text with, and the defaults it writes
    "inline", "inlineStr", "inline_str", "sst", "shared", "sharedStrings", "auto", "core", "all", "dims",
    "sheet_meta", "cf_dv", "cond_format", "workbook_meta", "visible", "veryHidden", "veryhidden", "normal",
    "array", "dataTable", "data_table", "linear", "solid", "twoCell", "two_cell", "absolute", "cellIs", "cell_is",
    "expression", "colorScale", "color_scale", "dataBar", "data_bar", "greaterThan", "sum", "A1", "E15", "Sheet",
    "Sheet1", "Author", "Column", "TRUE", "FALSE", "movir", "GIF8", "f4", "f8", "Normal",
    "none", "whole", "decimal", "list", "date", "time", "textLength", "custom",
    # a conditional format's choices and thresholds, and the words of their refusals
    "between", "notBetween", "equal", "notEqual", "lessThan", "greaterThanOrEqual", "lessThanOrEqual", "num",
    "percent", "percentile", "threshold", "s", "A",
    # buffer and argument format codes, codec error handlers
    "B", "I", "d", "f", "replace",
    # the names conversion errors give a value
    "bool", "float", "int", "str", "run", "side",
    # tested only for presence, to refuse it beside "grid"; a plain sheet does not read it
    "merged_cells",
}


def test_converters_read_only_keys_of_the_table():
    known = set().union(*known_keys().values())
    stray = set()
    for source in (ROOT / "src" / "write" / "python").glob("*.cpp"):
        if source.name in ("keys.cpp", "choices.cpp"):  # the tables of keys and of the words values take
            continue
        code = re.sub(r"//[^\n]*", "", source.read_text(encoding="utf-8"))
        for literal in re.findall(r'"([A-Za-z_][A-Za-z0-9_]*)"', code):
            if literal not in known and literal not in NOT_KEYS:
                stray.add(f"{source.name}: {literal}")
    assert not stray, f"keys read by a converter but missing from keys.cpp (or add them to NOT_KEYS): {sorted(stray)}"


# ---- The validation page's finding codes ---------------------------------------------

def test_validation_page_lists_every_finding_code():
    source = (ROOT / "src" / "validate" / "mod.h").read_text(encoding="utf-8")
    codes = set(re.findall(r'X\(\w+, "(\w+)"\)', source))
    assert len(codes) >= 40, "the finding-code table's layout changed; update this reader"
    page = (DOCS / "validation.md").read_text(encoding="utf-8").split("<!-- finding codes -->")[1]
    documented = set(re.findall(r"^\| `(\w+)` \|", page, re.M))
    assert documented == codes, f"undocumented {sorted(codes - documented)}, unknown {sorted(documented - codes)}"
    typed = set(typing.get_args(movir.typing.FindingCode))
    assert typed == codes, f"movir.typing.FindingCode lacks {sorted(codes - typed)}, has {sorted(typed - codes)}"


# ---- The formula page's function list ----------------------------------------------

def test_function_list_is_current():
    spec = importlib.util.spec_from_file_location("gen_function_list", ROOT / "docs" / "gen_function_list.py")
    gen = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gen)
    page = (DOCS / "formulas.md").read_text(encoding="utf-8")
    assert gen.replace_list(page, gen.function_list()) == page, (
        "docs/formulas.md's function list is stale: run python docs/gen_function_list.py")


# ---- mypy over the examples -----------------------------------------------------------

def mypy_env() -> dict[str, str]:
    """The environment of a type check: the package's stubs found where it is imported from."""
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    where = str(Path(movir.__file__).resolve().parent.parent)
    if "site-packages" not in where:
        env["MYPYPATH"] = where
    return env


def test_examples_type_check(tmp_path):
    pytest.importorskip("mypy")
    files = []
    for page in PAGES:
        for module in NEEDS.get(page.name, []):
            if importlib.util.find_spec(module.split(".")[0]) is None:
                break
        else:
            code = "\n\n".join(code for _, code, _ in python_blocks(page))
            path = tmp_path / (page.stem.replace("-", "_").lower() + ".py")
            path.write_text(code, encoding="utf-8")
            files.append(str(path))
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(ROOT / "tests" / "mypy.ini"),
         "--no-incremental", "--cache-dir", str(tmp_path / "cache"), *files],
        capture_output=True, text=True, env=mypy_env(), cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_documented_mypy_settings_quiet_pyarrow(tmp_path):
    # The reading page's settings are what a user's strict check of a program
    # importing movir and pyarrow needs, in either configuration file.
    pytest.importorskip("mypy")
    page = (DOCS / "reading.md").read_text(encoding="utf-8")
    blocks = dict(re.findall(r"^```(ini|toml)\n(.*?)^```", page, re.S | re.M))
    program = tmp_path / "program.py"
    program.write_text("import movir\nimport pyarrow as pa\n\n"
                       "batch: pa.RecordBatch = movir.read_excel('x.xlsx').load_sheet(0, eager=True)\n"
                       "print(batch.num_rows)\n", encoding="utf-8")
    check = [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache")]
    bare = subprocess.run([*check, "--config-file", "", str(program)], capture_output=True, text=True,
                          env=mypy_env(), cwd=tmp_path)
    assert bare.returncode != 0 and 'Skipping analyzing "pyarrow"' in bare.stdout
    for name, text in (("mypy.ini", "[mypy]\n" + blocks["ini"]), ("pyproject.toml", blocks["toml"])):
        config = tmp_path / name
        config.write_text(text, encoding="utf-8")
        result = subprocess.run([*check, "--config-file", str(config), str(program)], capture_output=True,
                                text=True, env=mypy_env(), cwd=tmp_path)
        assert result.returncode == 0, result.stdout + result.stderr
