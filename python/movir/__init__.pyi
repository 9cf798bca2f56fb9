"""movir: fast access to Excel workbooks."""

from . import formulas as formulas
from . import typing as typing
from ._movir import *
from ._movir import __version__ as __version__
from .typing import ColumnNameFrom as ColumnNameFrom, DType as DType, DTypeFrom as DTypeFrom

__all__ = [
    "read_excel", "ColumnInfo", "ColumnInfoNoDtype", "DefinedName", "CellError", "CellErrors", "_ExcelSheet",
    "_ExcelReader", "_ExcelTable", "read_excel_turbo", "is_encrypted", "_TurboReader", "_TurboSheet",
    "write_excel_turbo", "write_excel_turbo_stream", "write_excel_turbo_bytes", "edit_excel", "EditableWorkbook",
    "EditableSheet", "validate_excel", "repair_excel", "evaluate", "list_functions", "dependencies", "recalculate",
    "slicer_inventory", "rich_data_parts", "power_query_inventory", "is_signed_workbook", "signature_info",
    "control_parts", "external_links", "feature_parts", "diff_parts", "diff_workbooks", "read_threaded_comments",
    "write_threaded_comments", "read_sparklines", "splice_sparklines", "dependency_query", "__version__",
    "MovirError", "UnsupportedColumnTypeCombinationError", "CannotRetrieveCellDataError", "TabuloCellError",
    "TabuloError", "SheetNotFoundError", "ColumnNotFoundError", "ArrowError", "InvalidParametersError",
    "formulas",
]
