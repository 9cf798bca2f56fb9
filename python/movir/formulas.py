"""Formula functions: evaluate, dependencies, list_functions, recalculate."""

from . import _movir

__all__ = [n for n in ("evaluate", "dependencies", "list_functions", "recalculate") if hasattr(_movir, n)]
globals().update({n: getattr(_movir, n) for n in __all__})
