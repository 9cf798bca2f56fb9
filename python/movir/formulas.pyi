"""Formula functions: evaluate, dependencies, list_functions, recalculate."""

from ._movir import dependencies as dependencies
from ._movir import evaluate as evaluate
from ._movir import list_functions as list_functions
from ._movir import recalculate as recalculate

__all__ = ["evaluate", "dependencies", "list_functions", "recalculate"]
