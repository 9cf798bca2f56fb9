"""Types of the compiled core of movir; import the names from ``movir``."""

from collections.abc import Callable, Mapping, Sequence
from typing import Any, Literal, final, overload

import pyarrow

from .typing import (
    ChartsheetDict,
    ColumnNameFrom,
    ConditionalFormatInfo,
    DataValidationInfo,
    DefinedNameDict,
    DefinedNameInfo,
    DependencyMode,
    DType,
    DTypeCoercion,
    DTypeFrom,
    ExternalBook,
    ExternalLinkDict,
    FeatureParts,
    ImageInfo,
    LoadFeature,
    NamedStyleDict,
    NamedStyleInfo,
    PartChange,
    PersonInfo,
    PivotInfo,
    PowerQueryInventory,
    PropsDict,
    RepairResult,
    SheetDict,
    SignatureInfo,
    SlicerInventory,
    SparklineGroup,
    StringMode,
    StyleInfo,
    TableInfo,
    ThreadedCommentInfo,
    ThreadedCommentParts,
    ThreadedComments,
    ValidationReport,
    WorkbookDiff,
    WorkbookProps,
    WriteFeature,
    AutoFilterInfo,
    BorderDict,
    ChartInfo,
    ColumnDimensionInfo,
    FillDict,
    FontDict,
    HeaderFooterInfo,
    HyperlinkInfo,
    PageMarginsInfo,
    PageSetupInfo,
    PrintOptionsInfo,
    RowDimensionInfo,
    SheetFormatInfo,
    SheetProtectionInfo,
    SheetViewInfo,
)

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
]

__version__: str

# A value `evaluate` returns or a context cell holds: numbers come back as
# float, errors as their text ("#DIV/0!"), arrays as lists of rows.
_FormulaResult = float | str | bool | None | list[list[Any]]
# A cell read from an editable sheet: numbers and date serials as float,
# formulas as "=..." text, errors as their text.
_EditedCell = float | str | bool | None
# The sheet list of the write functions. (The writer also takes objects with
# `name`, `columns` and `formulas` attributes in place of dictionaries; such a
# list needs a cast for a type checker.)
_Sheets = list[SheetDict]

# ---- Exceptions ------------------------------------------------------------------------

class MovirError(Exception):
    """The base class for all movir errors"""

class UnsupportedColumnTypeCombinationError(MovirError):
    """Column contains an unsupported type combination"""

class CannotRetrieveCellDataError(MovirError):
    """Data for a given cell cannot be retrieved"""

class TabuloCellError(MovirError):
    """tabulo returned an error regarding the content of the cell"""

class TabuloError(MovirError):
    """Generic tabulo error"""

class SheetNotFoundError(MovirError):
    """Sheet was not found"""

class ColumnNotFoundError(MovirError):
    """Column was not found"""

class ArrowError(MovirError):
    """Generic arrow error"""

class InvalidParametersError(MovirError):
    """Provided parameters are invalid"""

# ---- The reading API ---------------------------------------------------------------------

def read_excel(source: str | bytes) -> _ExcelReader:
    """Reads an excel file and returns an object allowing to access its sheets, tables, and a bit of metadata

    `source` is a path (a `str`; pass `str(path)` for a `pathlib.Path`) or the
    file's bytes. .xlsx, .xlsm, .xlam, .xlsb, .ods, .xls and .xla are read; the
    format comes from the extension, or is detected for bytes and other names.
    Raises `TabuloError` when no reader opens the file and
    `InvalidParametersError` for a `source` of another type.
    """

@final
class ColumnInfo:
    """Metadata about a single column in a sheet."""

    def __new__(
        cls,
        name: str,
        index: int,
        absolute_index: int,
        column_name_from: ColumnNameFrom,
        dtype: DType,
        dtype_from: DTypeFrom,
    ) -> ColumnInfo: ...
    @property
    def name(self) -> str:
        """`str`. The name of the column"""
    @property
    def index(self) -> int:
        """`int`. The index of the column"""
    @property
    def absolute_index(self) -> int:
        """`int`. The absolute index of the column"""
    @property
    def dtype(self) -> DType:
        """`movir.DType`. The dtype of the column"""
    @property
    def dtype_from(self) -> DTypeFrom:
        """`movir.DTypeFrom`. How the dtype of the column was determined."""
    @property
    def column_name_from(self) -> ColumnNameFrom:
        """`movir.ColumnNameFrom`. How the name of the column was determined."""
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...

@final
class ColumnInfoNoDtype:
    """A column as `use_columns` callables see it, before its dtype is decided."""

    @property
    def name(self) -> str:
        """`str`. The name of the column"""
    @property
    def index(self) -> int:
        """`int`. The index of the column"""
    @property
    def absolute_index(self) -> int:
        """`int`. The absolute index of the column"""

@final
class DefinedName:
    """A defined name of a workbook and the text of what it refers to."""

    def __new__(cls, name: str, formula: str) -> DefinedName: ...
    @property
    def name(self) -> str:
        """The name as the workbook writes it."""
    @property
    def formula(self) -> str:
        """What the name refers to, such as "Sheet1!$A$1:$B$4"."""
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...

@final
class CellError:
    """A cell of `to_arrow_with_errors` that did not convert to its column's dtype."""

    @property
    def position(self) -> tuple[int, int]:
        """`(int, int)`. The original row and column of the error"""
    @property
    def offset_position(self) -> tuple[int, int]:
        """`(int, int)`. The row (less `row_offset`) and column of the error."""
    @property
    def row_offset(self) -> int:
        """`int`. The row offset"""
    @property
    def detail(self) -> str:
        """`str`. The error message"""

@final
class CellErrors:
    """The cells of `to_arrow_with_errors` that did not convert."""

    @property
    def errors(self) -> list[CellError]:
        """The errors, column by column, each column's by ascending row."""

_UseColumns = (
    list[int] | list[str] | list[int | str] | str | Callable[[ColumnInfoNoDtype], bool] | None
)
_SkipRows = int | Sequence[int] | Callable[[int], bool] | None
# One dtype for every column, or dtypes by 0-based column position (int) or
# by name (str); the keys are typed loosely so that a dict mixing both, or
# one built elsewhere, passes.
_DTypes = DType | Mapping[Any, DType] | None

@final
class _ExcelReader:
    """Represents an open Excel file and allows to access its sheets and tables."""

    @property
    def sheet_names(self) -> list[str]:
        """Every sheet's name in workbook order, hidden and chart sheets included."""
    def table_names(self, sheet_name: str | None = None) -> list[str]:
        """The tables of the workbook, or of one sheet (.xlsx only; others raise `ArrowError`)."""
    def defined_names(self) -> list[DefinedName]:
        """The workbook's defined names."""
    @overload
    def load_sheet(
        self,
        idx_or_name: int | str,
        *,
        header_row: int | None = 0,
        column_names: Sequence[str] | None = None,
        skip_rows: _SkipRows = None,
        n_rows: int | None = None,
        schema_sample_rows: int | None = 1000,
        dtype_coercion: DTypeCoercion = "coerce",
        use_columns: _UseColumns = None,
        dtypes: _DTypes = None,
        eager: Literal[False] = False,
        skip_whitespace_tail_rows: bool = False,
        whitespace_as_null: bool = False,
    ) -> _ExcelSheet:
        """Select one sheet by 0-based position or by name.

        `header_row` is the 0-based sheet row holding the column names (None: no
        header; names are generated). Without `skip_rows` and with the default
        header row, the first row that holds a cell is the header. `skip_rows` (a
        count, a list of positions after the header, or a predicate on them),
        `n_rows` and `skip_whitespace_tail_rows` make the row window;
        `use_columns` selects columns by letters ("A:C"), positions, names or a
        predicate; `dtypes` fixes column types, the others are guessed from
        `schema_sample_rows` rows. With `eager=True` a pyarrow `RecordBatch` is
        returned at once.
        """
    @overload
    def load_sheet(
        self,
        idx_or_name: int | str,
        *,
        header_row: int | None = 0,
        column_names: Sequence[str] | None = None,
        skip_rows: _SkipRows = None,
        n_rows: int | None = None,
        schema_sample_rows: int | None = 1000,
        dtype_coercion: DTypeCoercion = "coerce",
        use_columns: _UseColumns = None,
        dtypes: _DTypes = None,
        eager: Literal[True],
        skip_whitespace_tail_rows: bool = False,
        whitespace_as_null: bool = False,
    ) -> pyarrow.RecordBatch: ...
    @overload
    def load_sheet(
        self,
        idx_or_name: int | str,
        *,
        header_row: int | None = 0,
        column_names: Sequence[str] | None = None,
        skip_rows: _SkipRows = None,
        n_rows: int | None = None,
        schema_sample_rows: int | None = 1000,
        dtype_coercion: DTypeCoercion = "coerce",
        use_columns: _UseColumns = None,
        dtypes: _DTypes = None,
        eager: bool,
        skip_whitespace_tail_rows: bool = False,
        whitespace_as_null: bool = False,
    ) -> _ExcelSheet | pyarrow.RecordBatch: ...
    @overload
    def load_table(
        self,
        name: str,
        *,
        header_row: int | None = 0,
        column_names: Sequence[str] | None = None,
        skip_rows: _SkipRows = None,
        n_rows: int | None = None,
        schema_sample_rows: int | None = 1000,
        dtype_coercion: DTypeCoercion = "coerce",
        use_columns: _UseColumns = None,
        dtypes: _DTypes = None,
        eager: Literal[False] = False,
        skip_whitespace_tail_rows: bool = False,
        whitespace_as_null: bool = False,
    ) -> _ExcelTable:
        """Select one table (.xlsx only) by name; the keywords are those of `load_sheet`.

        `header_row=None` names the columns as the table does; `header_row=n`
        (0 by default) takes row n of the table's data area as the header.
        """
    @overload
    def load_table(
        self,
        name: str,
        *,
        header_row: int | None = 0,
        column_names: Sequence[str] | None = None,
        skip_rows: _SkipRows = None,
        n_rows: int | None = None,
        schema_sample_rows: int | None = 1000,
        dtype_coercion: DTypeCoercion = "coerce",
        use_columns: _UseColumns = None,
        dtypes: _DTypes = None,
        eager: Literal[True],
        skip_whitespace_tail_rows: bool = False,
        whitespace_as_null: bool = False,
    ) -> pyarrow.RecordBatch: ...
    @overload
    def load_table(
        self,
        name: str,
        *,
        header_row: int | None = 0,
        column_names: Sequence[str] | None = None,
        skip_rows: _SkipRows = None,
        n_rows: int | None = None,
        schema_sample_rows: int | None = 1000,
        dtype_coercion: DTypeCoercion = "coerce",
        use_columns: _UseColumns = None,
        dtypes: _DTypes = None,
        eager: bool,
        skip_whitespace_tail_rows: bool = False,
        whitespace_as_null: bool = False,
    ) -> _ExcelTable | pyarrow.RecordBatch: ...

@final
class _ExcelSheet:
    """A single sheet in an Excel file."""

    @property
    def name(self) -> str:
        """The sheet's name."""
    @property
    def width(self) -> int:
        """Columns of the loaded range (not only the selected ones)."""
    @property
    def height(self) -> int:
        """Data rows of the row window."""
    @property
    def total_height(self) -> int:
        """Rows of the range below the header row."""
    @property
    def offset(self) -> int:
        """The first data row within the range."""
    @property
    def visible(self) -> Literal["visible", "hidden", "veryhidden"]:
        """The sheet's visibility."""
    @property
    def selected_columns(self) -> list[ColumnInfo]:
        """The selected columns with their dtypes, in selection order."""
    @property
    def specified_dtypes(self) -> DType | dict[int | str, DType] | None:
        """The `dtypes` given to the load, or None."""
    def available_columns(self) -> list[ColumnInfo]:
        """Every column of the range, typed from the whole row window."""
    def to_arrow(self) -> pyarrow.RecordBatch:
        """The selected columns over the row window as a pyarrow `RecordBatch`.

        A guessed column holding values its dtype cannot hold is read with a
        wider one and a `UserWarning` says so (`dtype_coercion="strict"` raises).
        """
    def to_arrow_with_errors(self) -> tuple[pyarrow.RecordBatch, CellErrors]:
        """The batch with every cell that does not fit its column's dtype as null, and those cells."""
    def __arrow_c_schema__(self) -> object:
        """Export the schema as an [`ArrowSchema`] [`PyCapsule`]."""
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]:
        """Export the schema and data as a pair of [`ArrowSchema`] and [`ArrowArray`] [`PyCapsules`]"""

@final
class _ExcelTable:
    """A single table in an Excel file."""

    @property
    def name(self) -> str:
        """The table's name."""
    @property
    def sheet_name(self) -> str:
        """The name of the sheet holding the table."""
    @property
    def width(self) -> int:
        """Columns of the table's data range."""
    @property
    def height(self) -> int:
        """Data rows of the row window."""
    @property
    def total_height(self) -> int:
        """Rows of the data range below the header row."""
    @property
    def offset(self) -> int:
        """The first data row within the data range."""
    @property
    def limit(self) -> int:
        """One past the last data row within the data range."""
    @property
    def selected_columns(self) -> list[ColumnInfo]:
        """The selected columns with their dtypes, in selection order."""
    @property
    def specified_dtypes(self) -> DType | dict[int | str, DType] | None:
        """The `dtypes` given to the load, or None."""
    def available_columns(self) -> list[ColumnInfo]:
        """Every column of the data range, typed from the whole row window."""
    def to_arrow(self) -> pyarrow.RecordBatch:
        """The selected columns over the row window as a pyarrow `RecordBatch`."""
    def __arrow_c_schema__(self) -> object:
        """Export the schema as an [`ArrowSchema`] [`PyCapsule`]."""
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]:
        """Export the schema and data as a pair of [`ArrowSchema`] and [`ArrowArray`] [`PyCapsules`]"""

# ---- The turbo reader ----------------------------------------------------------------------

def read_excel_turbo(path: str, password: str | None = None) -> _TurboReader:
    """Open an XLSX file for turbo reading (sheet names only; data on `load_sheet`)."""

def is_encrypted(path: str) -> bool:
    """Detect an ECMA-376 encrypted workbook (OLE/CFB with an `EncryptionInfo`
    stream) without a password."""

@final
class _TurboReader:
    """Workbook handle for the turbo fast path."""

    @property
    def sheet_names(self) -> list[str]:
        """The sheet names in workbook order, as read when the file was opened."""
    @property
    def date1904(self) -> bool:
        """`date1904` epoch flag (always updated on last `load_sheet`). Serials are not rewritten."""
    @property
    def has_vba(self) -> bool:
        """Whether a VBA project part is present (after a load with `vba` / `"all"`)."""
    def load_sheet(
        self, idx_or_name: int | str, *, features: LoadFeature | Sequence[LoadFeature] | None = None
    ) -> _TurboSheet:
        """Load one sheet with selective feature extraction.

        `idx_or_name` is a 0-based position (negative counts from the end) or a
        name. `features` is `"values"` (default), `"all"`, or a list of feature
        names. Values are always included.
        """
    def defined_names(self) -> list[DefinedNameInfo] | None:
        """Workbook-level defined names from the last load that requested them."""
    def tables(self) -> list[TableInfo] | None:
        """All tables from the last load that requested tables (across sheets)."""
    def workbook_props(self) -> WorkbookProps | None:
        """Workbook-level properties from the last load that requested `workbook_meta` / `"all"`."""
    def persons(self) -> list[PersonInfo] | None:
        """Persons (threaded-comment authors) from last load that requested comments/`all`."""
    def vba_project(self) -> bytes | None:
        """Raw `vbaProject.bin` bytes; None if VBA not requested or absent."""

@final
class _TurboSheet:
    """One worksheet loaded via the turbo path.

    A getter whose feature the load did not request returns None.
    """

    @property
    def name(self) -> str:
        """The sheet's name."""
    @property
    def nrows(self) -> int:
        """Data rows (the first row of the sheet names the columns)."""
    @property
    def ncols(self) -> int:
        """Value columns."""
    @property
    def column_names(self) -> list[str]:
        """One name per value column, in column order."""
    @property
    def legacy_is_mirror(self) -> bool:
        """True when legacy comments are Excel mirrors of threaded comments on this sheet."""
    @property
    def sheet_state(self) -> Literal["visible", "hidden", "veryHidden"]:
        """Sheet visibility: `"visible"` | `"hidden"` | `"veryHidden"`."""
    @property
    def sheet_kind(self) -> Literal["worksheet", "chartsheet"]:
        """`"worksheet"` or `"chartsheet"`."""
    @property
    def code_name(self) -> str | None:
        """The sheet's code name (feature `sheet_meta`)."""
    @property
    def tab_color(self) -> str | None:
        """The tab colour as written ("FFFF0000", "theme:4", "indexed:10"; feature `sheet_meta`)."""
    def to_arrow(self) -> pyarrow.RecordBatch:
        """Values as a pyarrow `RecordBatch`. Strings may be dictionary-encoded."""
    def style_indices(self) -> list[list[int]] | None:
        """Per-column style xf indices, or None if styles not requested."""
    def style_table(self) -> list[StyleInfo] | None:
        """Resolved cellXfs as a list of dicts (one per xf), or None if styles not loaded."""
    def formulas(self) -> pyarrow.RecordBatch | None:
        """Sparse formulas as a pyarrow `RecordBatch`; None if not requested."""
    def cell_errors(self) -> pyarrow.RecordBatch:
        """Sparse typed error caches (`t="e"`) as a pyarrow `RecordBatch`."""
    def merges(self) -> list[str] | None:
        """Merged ranges as A1 strings (`"A1:B2"`); None if merges not requested."""
    def hyperlinks(self) -> list[HyperlinkInfo] | None:
        """Hyperlinks as dicts; None if not requested."""
    def comments(self) -> pyarrow.RecordBatch | None:
        """Comments as a pyarrow `RecordBatch`; None if not requested."""
    def comment_authors(self) -> list[str] | None:
        """Comment author list (when comments were requested); else None."""
    def threaded_comments(self) -> list[ThreadedCommentInfo] | None:
        """Threaded comments (Office 2018+); None if comments not requested."""
    def charts(self) -> list[ChartInfo] | None:
        """Chart metadata on this sheet; None if charts not requested."""
    def images(self) -> list[ImageInfo] | None:
        """Images on this sheet (bytes + anchor); None if images not requested."""
    def pivots(self) -> list[PivotInfo] | None:
        """Pivot table metadata on this sheet; None if pivots not requested."""
    def tables(self) -> list[TableInfo] | None:
        """Tables on this sheet; None if tables not requested."""
    def row_dimensions(self) -> dict[int, RowDimensionInfo] | None:
        """Explicitly-set row dimensions as `{row_index: {height, hidden, ...}}` (1-based keys)."""
    def column_dimensions(self) -> list[ColumnDimensionInfo] | None:
        """Column dimensions as list of dicts with min/max/width/hidden/..."""
    def sheet_format(self) -> SheetFormatInfo | None:
        """The sheet's default column width and row height (feature `sheet_meta`)."""
    def auto_filter(self) -> AutoFilterInfo | None:
        """The auto-filter range and its filter columns (feature `sheet_meta`); None without one."""
    def sheet_view(self) -> SheetViewInfo | None:
        """The first sheet view with its pane (feature `sheet_meta`)."""
    def freeze_panes(self) -> str | None:
        """The top-left cell of the unfrozen area ("B2"), or None (feature `sheet_meta`)."""
    def protection(self) -> SheetProtectionInfo | None:
        """The sheet protection flags (feature `sheet_meta`)."""
    def page_setup(self) -> PageSetupInfo | None:
        """Orientation, paper size, scaling and fitting (feature `page_setup`)."""
    def page_margins(self) -> PageMarginsInfo | None:
        """Margins in inches (feature `page_setup`)."""
    def print_options(self) -> PrintOptionsInfo | None:
        """Centring, headings and grid lines when printed (feature `page_setup`)."""
    def header_footer(self) -> HeaderFooterInfo | None:
        """Header and footer texts (feature `page_setup`)."""
    def data_validations(self) -> list[DataValidationInfo] | None:
        """Data-validation rules (feature `validations`)."""
    def conditional_formatting(self) -> list[ConditionalFormatInfo] | None:
        """Conditional-format rules with their formats resolved (feature `cond_format`)."""
    def named_styles(self) -> list[NamedStyleInfo] | None:
        """Named styles from styles.xml (when styles loaded)."""

# ---- The writer ----------------------------------------------------------------------------

def write_excel_turbo(
    path: str,
    sheets: _Sheets,
    *,
    string_mode: StringMode = "inline",
    emit_cached_values: bool = True,
    date1904: bool = False,
    features: WriteFeature | Sequence[WriteFeature] | None = None,
    active_tab: int = 0,
    named_styles: list[NamedStyleDict] | None = None,
    props: PropsDict | None = None,
    defined_names: list[DefinedNameDict] | None = None,
    chartsheets: list[ChartsheetDict] | None = None,
    lock_structure: bool = False,
    external_links: list[str | ExternalLinkDict] | None = None,
    creator: str | None = None,
    macro_enabled: bool = False,
    recalculate: bool = False,
) -> None:
    """Write an XLSX workbook (turbo fast path).

    `sheets` is a list of sheet dictionaries (docs/writing.md lists every key);
    a key the writer does not read is ignored with a `UserWarning`. Refused
    input raises `ValueError` or `TypeError` and writes nothing.
    """

def write_excel_turbo_stream(
    path: str,
    sheets: _Sheets,
    *,
    string_mode: StringMode = "inline",
    emit_cached_values: bool = True,
    date1904: bool = False,
    features: WriteFeature | Sequence[WriteFeature] | None = None,
    active_tab: int = 0,
    named_styles: list[NamedStyleDict] | None = None,
    props: PropsDict | None = None,
    defined_names: list[DefinedNameDict] | None = None,
    chartsheets: list[ChartsheetDict] | None = None,
    lock_structure: bool = False,
    external_links: list[str | ExternalLinkDict] | None = None,
    creator: str | None = None,
    macro_enabled: bool = False,
    recalculate: bool = False,
) -> None:
    """Write an XLSX workbook streaming to a file path."""

def write_excel_turbo_bytes(
    sheets: _Sheets,
    *,
    string_mode: StringMode = "inline",
    emit_cached_values: bool = True,
    date1904: bool = False,
    features: WriteFeature | Sequence[WriteFeature] | None = None,
    active_tab: int = 0,
    named_styles: list[NamedStyleDict] | None = None,
    props: PropsDict | None = None,
    defined_names: list[DefinedNameDict] | None = None,
    chartsheets: list[ChartsheetDict] | None = None,
    lock_structure: bool = False,
    external_links: list[str | ExternalLinkDict] | None = None,
    creator: str | None = None,
    macro_enabled: bool = False,
    recalculate: bool = False,
) -> bytes:
    """Write workbook and return XLSX bytes (no filesystem)."""

# ---- Editing ---------------------------------------------------------------------------------

def edit_excel(path: str) -> EditableWorkbook:
    """Open a workbook for editing; `save` writes the edited copy."""

@final
class EditableWorkbook:
    """A workbook opened by `edit_excel`: `wb[name]` gives a sheet, `save(path)` writes."""

    def save(self, path: str) -> None:
        """Write the workbook with every edit recorded so far to `path`.

        The edits stay recorded: saving again writes them again. A structural
        edit that cannot be applied raises `InvalidParametersError`; nothing is
        written then.
        """
    def __getitem__(self, key: str, /) -> EditableSheet:
        """The sheet of that name (exact); `KeyError` when the workbook has none."""

@final
class EditableSheet:
    """One sheet of an `EditableWorkbook`. Rows and columns count from 1."""

    def set_cell(self, row: int, col: int, value: Any) -> None:
        """Record a value for the cell at 1-based `row` and `col` (None clears it)."""
    def set_cell_style(
        self,
        row: int,
        col: int,
        *,
        font: FontDict | None = None,
        fill: FillDict | None = None,
        border: BorderDict | None = None,
        num_fmt: str | None = None,
    ) -> None:
        """Record a style for the cell at 1-based `row` and `col`, replacing an earlier one."""
    def insert_rows(self, idx: int, amount: int = 1) -> None:
        """Insert `amount` rows before 1-based row `idx`; references follow on every sheet."""
    def delete_rows(self, idx: int, amount: int = 1) -> None:
        """Delete `amount` rows from 1-based row `idx`; references follow on every sheet."""
    def insert_cols(self, idx: int, amount: int = 1) -> None:
        """Insert `amount` columns before 1-based column `idx` (1 is A)."""
    def delete_cols(self, idx: int, amount: int = 1) -> None:
        """Delete `amount` columns from 1-based column `idx` (1 is A)."""
    def move_range(self, range_string: str, rows: int = 0, cols: int = 0, translate: bool = False) -> None:
        """Move the cells of an A1 range by `rows` down and `cols` right (negative: up, left).

        With `translate=True` the moved formulas' relative references are moved
        too, as a copy would.
        """
    def __getitem__(self, key: str, /) -> _EditedCell | list[list[_EditedCell]]:
        """One cell ("B2") or a list of rows for a range ("A1:C3"): pending values, else the file's."""
    def __setitem__(self, key: str, value: Any, /) -> None:
        """Record one cell ("B2"), or a range ("A1:B2") from a list of rows."""

# ---- Validation and repair ---------------------------------------------------------------------

def validate_excel(path: str) -> ValidationReport:
    """Validate an Excel file and return a structured report."""

def repair_excel(
    path: str, out_path: str, severity: Literal["info", "warning", "error"] = "warning"
) -> RepairResult:
    """Repair an Excel file conservatively, writing a corrected copy to `out_path`."""

# ---- Formulas --------------------------------------------------------------------------------

def evaluate(formula: str, context: Mapping[str, float | int | str | bool | None] | None = None) -> _FormulaResult:
    """`formulas.evaluate(formula, context=None)`.

    Evaluates one formula ("=" optional) standing in cell A1 of a one-sheet
    workbook whose cells come from `context`: A1 keys ("B2", "$B$2") mapped to
    numbers, texts, booleans, error texts ("#N/A") or None. Returns a float, a
    str (texts and errors such as "#DIV/0!"), a bool, None for an empty result,
    or a list of rows for an array. A formula that does not parse raises
    `ValueError`; a bad context key `ValueError` or `TypeError`.
    """

def list_functions() -> list[tuple[str, str]]:
    """`formulas.list_functions()`.

    The supported worksheet functions as (name, category) pairs, in catalogue order.
    """

def dependencies(formula: str) -> list[str]:
    """`formulas.dependencies(formula)` — every static cell reference the formula
    reads, as A1 strings (deduplicated, sorted)."""

def recalculate(sheets: _Sheets) -> bytes:
    """`formulas.recalculate(sheets)` — returns the recalculated workbook bytes."""

def dependency_query(
    path: str, cells: Sequence[tuple[int, int, int]], mode: DependencyMode
) -> list[tuple[int, int, int]]:
    """Answer a dependency query over a workbook's formula graph."""

# ---- Inventories and diffs --------------------------------------------------------------------

def slicer_inventory(path: str) -> SlicerInventory:
    """Inventory the slicer and timeline parts of a workbook file."""

def rich_data_parts(path: str) -> list[str]:
    """List the rich-data pass-through parts of a workbook file."""

def power_query_inventory(path: str) -> PowerQueryInventory:
    """Inventory the Power Query and data-model parts of a workbook file."""

def is_signed_workbook(path: str) -> bool:
    """Is the workbook digitally signed?"""

def signature_info(path: str) -> list[SignatureInfo]:
    """Detect every digital-signature part and report best-effort metadata."""

def control_parts(path: str) -> list[str]:
    """List the form-control, ActiveX and embedded-OLE parts of a workbook file."""

def external_links(path: str) -> list[ExternalBook]:
    """Load every external book referenced by a workbook file."""

def feature_parts(path: str) -> FeatureParts:
    """Inventory the pass-through parts of all six feature areas in one call."""

def diff_parts(a_path: str, b_path: str) -> list[PartChange]:
    """Compare the part lists of two workbook files from their zip central
    directories."""

def diff_workbooks(a_path: str, b_path: str) -> WorkbookDiff:
    """Diff two workbook files at part and cell level."""

def read_threaded_comments(path: str) -> ThreadedComments:
    """Read every threaded-comment part and the persons author list from a
    workbook file."""

def write_threaded_comments(comments: list[Mapping[str, str]], persons: list[Mapping[str, str]]) -> ThreadedCommentParts:
    """Serialize threaded comments and persons into the two XML parts."""

def read_sparklines(path: str, sheet_index: int) -> list[SparklineGroup]:
    """Read the sparkline groups on one worksheet of an XLSX file."""

def splice_sparklines(sheet_xml: bytes, groups: list[SparklineGroup]) -> bytes:
    """Splice sparkline groups into a worksheet part, returning the new bytes."""
