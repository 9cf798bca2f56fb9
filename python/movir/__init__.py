"""movir: fast access to Excel workbooks."""

from . import _movir
from ._movir import *  # noqa: F401,F403
from ._movir import __all__ as _native_all, __version__
from . import formulas
from . import typing
# The column-info docstrings name these; type checkers read them from here.
from .typing import ColumnNameFrom, DType, DTypeFrom

__all__ = list(_native_all) + ["formulas"]
