import logging

import pytest

import movir
from movir import _movir

EXCEPTIONS = [
    ("MovirError", "Exception", "The base class for all movir errors"),
    ("UnsupportedColumnTypeCombinationError", "MovirError", "Column contains an unsupported type combination"),
    ("CannotRetrieveCellDataError", "MovirError", "Data for a given cell cannot be retrieved"),
    ("TabuloCellError", "MovirError", "tabulo returned an error regarding the content of the cell"),
    ("TabuloError", "MovirError", "Generic tabulo error"),
    ("SheetNotFoundError", "MovirError", "Sheet was not found"),
    ("ColumnNotFoundError", "MovirError", "Column was not found"),
    ("ArrowError", "MovirError", "Generic arrow error"),
    ("InvalidParametersError", "MovirError", "Provided parameters are invalid"),
]

# The module's namespace in registration order; names whose subsystem has not
# been built yet are absent, but the relative order never changes.
TABLE_ORDER = [
    "read_excel", "ColumnInfo", "ColumnInfoNoDtype", "DefinedName", "CellError", "CellErrors",
    "_ExcelSheet", "_ExcelReader", "_ExcelTable", "read_excel_turbo", "is_encrypted", "_TurboReader",
    "_TurboSheet", "write_excel_turbo", "write_excel_turbo_stream", "write_excel_turbo_bytes", "edit_excel",
    "EditableWorkbook", "EditableSheet", "validate_excel", "repair_excel", "evaluate", "list_functions",
    "dependencies", "recalculate", "slicer_inventory", "rich_data_parts", "power_query_inventory",
    "is_signed_workbook", "signature_info", "control_parts", "external_links", "feature_parts", "diff_parts",
    "diff_workbooks", "read_threaded_comments", "write_threaded_comments", "read_sparklines",
    "splice_sparklines", "dependency_query", "__version__",
] + [name for name, _, _ in EXCEPTIONS]


def test_version():
    assert movir.__version__ == "1.0.6"
    assert _movir.__version__ == "1.0.6"


def test_all_follows_table_order():
    names = list(_movir.__all__)
    assert len(names) == len(set(names))
    assert all(n in TABLE_ORDER for n in names)
    assert names == [n for n in TABLE_ORDER if n in names]
    assert names[-10:] == ["__version__"] + [n for n, _, _ in EXCEPTIONS]
    for n in names:
        assert hasattr(_movir, n)


@pytest.mark.parametrize("name,base,doc", EXCEPTIONS)
def test_exception_classes(name, base, doc):
    cls = getattr(_movir, name)
    assert cls.__qualname__ == name
    assert cls.__module__ == "_movir"
    assert cls.__doc__ == doc
    assert cls.__bases__ == (Exception if base == "Exception" else getattr(_movir, base),)
    assert getattr(movir, name) is cls


def test_arrow_error_mro():
    assert _movir.ArrowError.__mro__ == (_movir.ArrowError, _movir.MovirError, Exception, BaseException, object)


def test_invalid_column_error_is_not_named():
    assert not hasattr(_movir, "InvalidColumnError")
    assert "InvalidColumnError" not in _movir.__all__


def test_formulas_namespace_offers_only_built_functions():
    from movir import formulas

    for name in ("evaluate", "dependencies", "list_functions", "recalculate"):
        assert hasattr(formulas, name) == hasattr(_movir, name)


def test_typing_shapes_load_when_first_asked_for():
    # Building the TypedDicts is most of an import's cost: a fresh
    # interpreter shows that `import movir` leaves them, and that every way of
    # reaching them still works.
    import subprocess
    import sys

    code = (
        "import sys, movir\n"
        "assert {'typing', 'DType'} <= set(dir(movir))\n"
        "assert 'movir.typing' not in sys.modules\n"
        "assert movir.DType is movir.typing.DType\n"
        "from movir import ColumnNameFrom, DTypeFrom\n"
        "from movir.typing import SheetDict\n"
        "try:\n"
        "    movir.no_such_name\n"
        "except AttributeError as e:\n"
        "    assert 'no_such_name' in str(e)\n"
        "else:\n"
        "    raise AssertionError('no error')\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def test_other_extensions_keep_their_allocator_after_import():
    # movir's allocator must not interpose on the C++ run-time that numpy and
    # pyarrow share: import order is the fault, so use a fresh interpreter.
    import subprocess
    import sys

    code = (
        "import movir, numpy, pyarrow as pa\n"
        "a = pa.array(['x' * i for i in range(2000)])\n"
        "assert a.to_pylist()[5] == 'xxxxx'\n"
        "assert int(numpy.arange(1000).sum()) == 499500\n"
        "pa.Table.from_pydict({'a': list(range(10000))}).to_pylist()\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


@pytest.fixture
def dtype_warning_book(make_openpyxl):
    """A workbook whose read logs one warning: a column of a number and a text."""

    def build(wb):
        wb.active.append(["a", "b"])
        wb.active.append([1, "NA"])

    return make_openpyxl(build)


def run_child(code):
    import subprocess
    import sys

    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)


def test_log_records_during_interpreter_exit(dtype_warning_book):
    # An atexit handler registered before the import runs after the bridge's
    # own shutdown hook: its reads must finish and the interpreter must exit
    # cleanly whether their records are delivered or dropped.
    done = run_child(
        "import atexit, logging, sys\n"
        "logging.basicConfig(level=logging.WARNING, stream=sys.stdout, format='%(name)s: %(message)s')\n"
        f"PATH = {str(dtype_warning_book)!r}\n"
        "def at_exit():\n"
        "    movir.read_excel(PATH).load_sheet(0)\n"
        "    print('read at exit', flush=True)\n"
        "atexit.register(at_exit)\n"
        "import movir\n"
        "movir.read_excel(PATH).load_sheet(0)\n"
    )
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "movir.types.dtype: Could not determine dtype for column 1, falling back to string"
    assert lines[-1] == "read at exit"


def test_first_log_record_imports_logging(dtype_warning_book):
    # movir imports `logging` only for its first record, which still reaches
    # the logging module (here its last-resort handler, on stderr).
    done = run_child(
        "import sys, movir\n"
        "assert 'logging' not in sys.modules\n"
        f"movir.read_excel({str(dtype_warning_book)!r}).load_sheet(0)\n"
        "assert 'logging' in sys.modules\n"
    )
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == ["Could not determine dtype for column 1, falling back to string"]


@pytest.mark.parametrize("setting, threads", [("6", 6), ("zero", None), ("2000", None)])
def test_pool_size_comes_from_the_environment(setting, threads):
    # MOVIR_THREADS sizes the pool whatever the machine has, so that the paths
    # chosen by core count can be run anywhere; anything but a whole number
    # from 1 to 1024 leaves the machine's own count.
    import os
    import subprocess
    import sys

    code = (
        "import os, movir\n"
        "rows = [[i, str(i)] for i in range(200_000)]\n"
        "movir.write_excel_turbo_bytes([{'name': 'S', 'rows': rows}])\n"
        "print(len(os.listdir('/proc/self/task')))\n"
    )
    def threads_seen(**env: str) -> int:
        base = {k: v for k, v in os.environ.items() if k != "MOVIR_THREADS"}
        run = subprocess.run([sys.executable, "-c", code], env=dict(base, OPENBLAS_NUM_THREADS="1", **env),
                             capture_output=True, text=True, check=True, timeout=120)
        assert run.stderr == ""  # the pool says nothing of its size
        return int(run.stdout)

    seen = threads_seen(MOVIR_THREADS=setting)
    if threads is None:
        assert seen == threads_seen()
    else:
        # The workers the pool made beside the caller, above what the
        # interpreter and its libraries start with a pool of one.
        assert seen - threads_seen(MOVIR_THREADS="1") == threads - 1


def test_the_test_extra_brings_what_the_tests_use():
    # `pip install ".[test]"` must be all the test files need: every package
    # they import, and Pillow, without which openpyxl drops the pictures of
    # a workbook it reads and the picture tests cannot see them.
    import ast
    import sys
    import tomllib
    from importlib import metadata
    from pathlib import Path

    from packaging.requirements import Requirement
    from packaging.utils import canonicalize_name

    tests = Path(__file__).resolve().parent
    project = tomllib.loads((tests.parent / "pyproject.toml").read_text())["project"]
    todo = [(Requirement(r), set()) for r in project["dependencies"] + project["optional-dependencies"]["test"]]
    brought = set()
    while todo:
        req, parent_extras = todo.pop()
        name = canonicalize_name(req.name)
        if req.marker and not any(req.marker.evaluate({"extra": e}) for e in parent_extras or {""}):
            continue
        if name in brought and not req.extras:
            continue
        brought.add(name)
        try:
            todo += [(Requirement(r), set(req.extras)) for r in metadata.requires(req.name) or []]
        except metadata.PackageNotFoundError:
            pass

    local = {p.stem for p in tests.glob("*.py")} | {p.stem for p in (tests / "tools").glob("*.py")}
    imported = {"PIL"}
    for path in tests.glob("*.py"):
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if isinstance(node, ast.Import):
                imported |= {a.name.split(".")[0] for a in node.names}
            elif isinstance(node, ast.ImportFrom) and node.level == 0:
                imported.add(node.module.split(".")[0])
            elif (isinstance(node, ast.Call) and getattr(node.func, "attr", None) == "importorskip"
                  and isinstance(node.args[0], ast.Constant)):
                imported.add(node.args[0].value.split(".")[0])
    third_party = imported - set(sys.stdlib_module_names) - local - {"movir", "__future__"}
    owners = metadata.packages_distributions()
    missing = {m for m in third_party if not {canonicalize_name(d) for d in owners.get(m, [])} & brought}
    assert missing == set()
