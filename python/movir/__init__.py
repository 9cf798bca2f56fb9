"""movir: fast access to Excel workbooks."""

import ctypes as _ctypes

try:
    # Bind the C++ run-time in the global namespace before the native module
    # loads it: otherwise its allocation calls resolve inside the module's
    # private group, next to mimalloc's malloc override, and C++ extensions
    # imported later (numpy, pyarrow) free memory with the wrong allocator.
    _ctypes.CDLL("libstdc++.so.6", mode=_ctypes.RTLD_GLOBAL)
except OSError:  # not a glibc system with this run-time: nothing to pin
    pass

from . import _movir
from ._movir import *  # noqa: F401,F403
from ._movir import __all__ as _native_all, __version__
from . import formulas

__all__ = list(_native_all) + ["formulas"]
