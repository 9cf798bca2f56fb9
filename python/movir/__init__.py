"""movir: fast access to Excel workbooks."""

from . import _movir
from ._movir import *  # noqa: F401,F403
from ._movir import __all__ as _native_all, __version__
from . import formulas

__all__ = list(_native_all) + ["formulas"]

# movir.typing only declares dictionary shapes for type checkers and readers,
# and building its TypedDicts takes longer than the rest of the import: it is
# imported when first asked for (`movir.typing`, `from movir.typing import
# ...`, or the names the column-info docstrings use, read from here).
_FROM_TYPING = frozenset({"ColumnNameFrom", "DType", "DTypeFrom"})


def __getattr__(name: str):
    if name == "typing" or name in _FROM_TYPING:
        import importlib

        shapes = importlib.import_module(".typing", __name__)
        return shapes if name == "typing" else getattr(shapes, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | {"typing"} | _FROM_TYPING)
