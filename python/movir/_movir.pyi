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
        """`movir.DTypeFrom`. How the dtype of the column was determined.

        One of: `"provided_for_all"` (one dtype given for every column),
        `"provided_by_index"` (by the column's position), `"provided_by_name"`
        (by its name), `"guessed"` (from the content of the column).
        """
    @property
    def column_name_from(self) -> ColumnNameFrom:
        """`movir.ColumnNameFrom`. How the name of the column was determined.

        One of: `"provided"` (given by `column_names`),
        `"looked_up"` (read from the header row), `"generated"` (made from the
        column index, because `header_row` was None or the header cell empty).
        """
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
# One dtype for every column, or a dict of dtypes by 0-based column position
# (int) or by name (str); the keys are typed loosely so that a dict mixing
# both, or one built elsewhere, passes. Other mappings are refused.
_DTypes = DType | dict[Any, DType] | None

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
        """Export the schema and data as a pair of [`ArrowSchema`] and [`ArrowArray`] [`PyCapsules`]

        The optional `requested_schema` parameter allows for potential schema conversion:
        an `ArrowSchema` capsule of a struct type the batch is cast to (through pyarrow),
        or None for the batch as it is.
        """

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
        """Export the schema and data as a pair of [`ArrowSchema`] and [`ArrowArray`] [`PyCapsules`]

        The optional `requested_schema` parameter allows for potential schema conversion:
        an `ArrowSchema` capsule of a struct type the batch is cast to (through pyarrow),
        or None for the batch as it is.
        """

# ---- The turbo reader ----------------------------------------------------------------------

def read_excel_turbo(path: str, password: str | None = None) -> _TurboReader:
    """Open an XLSX file for turbo reading (sheet names only; data on `load_sheet`).

    Each `load_sheet` call reads the file again and extracts one sheet with the
    features it asks for. A missing or unreadable file, an .xls, .xlsb or .ods
    workbook and a zip that is no SpreadsheetML package raise `ArrowError`
    (a context line says what the file is). `password` is accepted and kept,
    but this build cannot decrypt: an encrypted workbook raises `ArrowError`
    "... this build has no `encryption` feature" with or without one.
    """

def is_encrypted(path: str) -> bool:
    """Detect an ECMA-376 encrypted workbook (OLE/CFB with an `EncryptionInfo`
    stream) without a password.

    True only for a compound file holding an `EncryptionInfo` stream; a zip package,
    an empty file or a legacy .xls gives False. Only a path that cannot be read
    at all raises (`ArrowError`, with the context line "{path}: the file could
    not be read", as the readers give it).
    """

@final
class _TurboReader:
    """Workbook handle for the turbo fast path.

    `load_sheet` re-reads the zip and shared parts with the requested feature
    flags, but inflates and scans only the selected sheet. Features that were
    not requested are not computed. One load runs at a time: a second thread
    loading from the same reader meanwhile raises `RuntimeError` "Already
    borrowed"; give each thread its own reader.
    """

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
        self,
        idx_or_name: int | str,
        *,
        features: Literal["values", "all"] | Sequence[LoadFeature] | None = None,
    ) -> _TurboSheet:
        """Load one sheet with selective feature extraction.

        `idx_or_name` is a 0-based position (negative counts from the end) or a
        name. `features` is `"values"` (default), `"all"`, or a list of feature
        names (a single name must be given in a list). Values are always
        included. The first row the sheet stores names the columns; data row i
        is sheet row i + 2.
        """
    def defined_names(self) -> list[DefinedNameInfo] | None:
        """Workbook-level defined names from the last load that requested them.

        Returns `None` if `defined_names` / `"all"` has not been loaded yet.
        """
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

    Shape notes:
    - `style_indices()` gives one list of cell-format indices per value column.
    - `merges()` gives A1 range strings such as "A1:C3".
    - Formula records carry 0-based data rows and columns; the header row is excluded.
    - Cached formula results live in the value columns of `to_arrow()`.
    - Typed cell errors are also listed sparsely by `cell_errors()`: pure-error columns may
      still show the code string in the values, while errors mixed into numeric columns
      show as null there.
    """

    @property
    def name(self) -> str:
        """The sheet's name."""
    @property
    def nrows(self) -> int:
        """Data rows (the sheet's top row names the columns)."""
    @property
    def ncols(self) -> int:
        """Value columns."""
    @property
    def column_names(self) -> list[str]:
        """One name per value column, in column order: the header cells' texts, NUL characters removed."""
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
        """Values as a pyarrow `RecordBatch`. Strings may be dictionary-encoded.

        Formula cells contribute their cached `<v>` values here.
        """
    def style_indices(self) -> list[list[int]] | None:
        """Per-column style xf indices, or None if styles not requested.

        A list of `ncols` lists, each of `nrows` integers indexing `style_table()`.
        """
    def style_table(self) -> list[StyleInfo] | None:
        """Resolved cellXfs as a list of dicts (one per xf), or None if styles not loaded."""
    def formulas(self) -> pyarrow.RecordBatch | None:
        """Sparse formulas as a pyarrow `RecordBatch`; None if not requested.

        Columns: `row` (uint32), `col` (uint32), `kind` (dictionary: "plain", "shared", "array",
        "dataTable"), `text` (utf8), `ref` (utf8, the array range; null for other kinds).
        `row` and `col` are 0-based data indices with the header row excluded.
        """
    def cell_errors(self) -> pyarrow.RecordBatch:
        """Sparse typed error caches (`t="e"`) as a pyarrow `RecordBatch`.

        Columns: `row` (uint32), `col` (uint32), `code` (utf8).
        Always collected on the value path (empty batch when no error cells).
        """
    def merges(self) -> list[str] | None:
        """Merged ranges as A1 strings (`"A1:B2"`); None if merges not requested."""
    def hyperlinks(self) -> list[HyperlinkInfo] | None:
        """Hyperlinks as dicts; None if not requested."""
    def comments(self) -> pyarrow.RecordBatch | None:
        """Comments as a pyarrow `RecordBatch`; None if not requested.

        Columns: `ref` (utf8, the A1 cell), `author` (dictionary), `text` (utf8).
        """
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
    features: Literal["core", "values", "styles", "all"] | Sequence[WriteFeature] | None = None,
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

    `sheets` is a list of sheet dictionaries (docs/writing.md lists every key;
    `movir.typing.SheetDict` types them); a key the writer does not read is
    ignored with a `UserWarning` naming the closest key it knows. Cell
    positions in a sheet dictionary count from 0. Refused input raises
    `ValueError` or `TypeError` and writes nothing; a file that cannot be
    written raises `ArrowError`. Items that contradict each other (two merged
    ranges or tables over one cell, two defined names equal ignoring case in
    one scope, ...) are refused naming both, or, where the file opens (a
    priority or pivot name used again, validations laid over each other),
    written without the later one's conflicting part with a `UserWarning`
    (docs/writing.md, "Items that contradict each other"). With `recalculate=True` every formula the
    module can compute gets its result as cached value (docs/formulas.md says
    which are left for the application); the workbook always asks the
    application to recalculate on load. Formula texts are written as given;
    one `UserWarning` per call names the newer functions given without the
    prefix Excel stores them with (`_xlfn.TEXTJOIN`), for which Excel shows
    #NAME?.
    """

def write_excel_turbo_stream(
    path: str,
    sheets: _Sheets,
    *,
    string_mode: StringMode = "inline",
    emit_cached_values: bool = True,
    date1904: bool = False,
    features: Literal["core", "values", "styles", "all"] | Sequence[WriteFeature] | None = None,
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
    """Write an XLSX workbook streaming to a file path.

    Takes what `write_excel_turbo` takes and writes the same parts, data and
    CRC-32s, each part into the file as soon as it is ready; its local headers
    also carry a Zip64 extra field, so the file's bytes differ.
    """

def write_excel_turbo_bytes(
    sheets: _Sheets,
    *,
    string_mode: StringMode = "inline",
    emit_cached_values: bool = True,
    date1904: bool = False,
    features: Literal["core", "values", "styles", "all"] | Sequence[WriteFeature] | None = None,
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
    """Write workbook and return XLSX bytes (no filesystem).

    Takes what `write_excel_turbo` takes and returns the bytes it would write.
    """

# ---- Editing ---------------------------------------------------------------------------------

def edit_excel(path: str) -> EditableWorkbook:
    """Open a workbook for editing. Edits are recorded and applied by `save`, which
    rewrites the parts they concern and copies every other part as stored.

    A value or a row, column or range edit also removes the cached results of
    formulas on every sheet and makes the application recalculate when it opens
    the file: readers that do not calculate (pandas, openpyxl with data_only=True)
    see no formula results until the file has been opened and saved by one.

    Values set on a sheet address it after all of that sheet's row, column and
    range operations, whatever the order of the calls: set_cell(3, 1, x)
    followed by insert_rows(2, 1) writes x into the new row 3. A text beginning
    with "=" is stored as a formula.

    An .xls, .xlsb or .ods workbook, a zip that is no SpreadsheetML package and
    a file that cannot be read raise `ArrowError`.
    """

@final
class EditableWorkbook:
    """A workbook opened by `edit_excel`: `wb[name]` gives a sheet, `save(path)` writes."""

    def save(self, path: str) -> None:
        """Write the workbook with every edit recorded so far to `path`.

        The edits stay recorded: saving again writes them again. A structural
        edit that cannot be applied raises `InvalidParametersError`, a
        worksheet the save reads whose text an XML parser refuses `ArrowError`
        ("{part} is broken at byte N (cause)"), and so does a part the save
        would write that a parser would read otherwise (its document type
        declares an entity, or it writes an element of its own where an
        unprefixed name would be another namespace's), naming the part and the
        byte; nothing is written then.
        """
    def __getitem__(self, key: str, /) -> EditableSheet:
        """The sheet of that name (exact); `KeyError` when the workbook has none."""

@final
class EditableSheet:
    """One sheet of an `EditableWorkbook`. Rows and columns count from 1.

    A chart sheet holds a chart and never cells: every cell edit of one
    (`set_cell`, `set_cell_style`, item assignment, row and column inserts
    and deletes, `move_range`) raises `InvalidParametersError` naming the
    sheet, and nothing is recorded; its cells read as None.
    """

    def set_cell(self, row: int, col: int, value: Any) -> None:
        """Record a value for the cell at 1-based `row` and `col` (None clears it).

        A str beginning with "=" is stored as a formula (a `ValueError` naming
        the cell when it cannot be one; a `UserWarning` naming the newer
        functions it gives without the prefix Excel stores them with, such as
        `_xlfn.TEXTJOIN`); a date or datetime as a date serial with a date
        format; other values as the writer converts a cell. A value on a
        table's header row renames its column when the workbook is saved, and
        the structured references to it follow.
        """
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
        too, as a copy would. A destination that would leave the sheet raises
        `ValueError` at the call, naming the range in A1 form. The moved cells
        replace the destination's, links and validations included, and a
        table lying inside the range moves with it; `save` refuses a move that
        would cut a merged range or a table's header row, or put a merge in a
        table.
        """
    def __getitem__(self, key: str, /) -> _EditedCell | list[list[_EditedCell]]:
        """One cell ("B2") or a list of rows for a range ("A1:C3"): pending values, else the file's.

        Numbers and date serials read as float, formulas as "=" and the
        formula, errors as their text, empty cells as None, and so do a
        boolean other than 1, 0, true or false and a number that does not
        read as one, as every reader reads them. Pending row,
        column and range operations are not applied to what a read sees. A
        sheet whose text an XML parser refuses raises `ValueError` with the
        readers' error ("{part} is broken at byte N (cause)").
        """
    def __setitem__(self, key: str, value: Any, /) -> None:
        """Record one cell ("B2"), or a range ("A1:B2") from a list of rows of its shape.

        Values are stored as `set_cell` stores them.
        """

# ---- Validation and repair ---------------------------------------------------------------------

def validate_excel(path: str) -> ValidationReport:
    """Validate an Excel file and return a structured report.

    Never raises for a bad input: a missing file, an encrypted workbook, a
    legacy .xls, a non-zip, or a valid zip that is not OOXML all come back
    as findings with distinct codes, a path holding a NUL byte among them.
    Returns {valid, errors, warnings, infos,
    findings}, each finding {code, severity, part, location, message, repairable}.

    At most 1,000 findings of one code and severity are listed for one part;
    the ones after them are counted in errors, warnings and infos, and one
    more finding of that code (not counted) says how many were left out.

    An .xlsb or .ods file gives one warning that validation does not check it.
    """

def repair_excel(
    path: str, out_path: str, severity: Literal["info", "warning", "error"] = "warning"
) -> RepairResult:
    """Repair an Excel file conservatively, writing a corrected copy to `out_path`.

    `severity` opts into repairs for findings at that severity or above: "error"
    repairs only errors, "info" everything repairable. The source file is never
    modified; `out_path` is replaced only once the whole copy is written.
    Returns {wrote_output, report, actions}: the validation report of the input
    and one {code, severity, part, description, before, after} per repair,
    findings the report does not list included. A non-package input
    (encrypted / legacy / not a spreadsheet / unreadable) writes nothing and
    returns wrote_output False.

    Where the zip's central directory disagrees with its local file headers,
    the entries are taken from the side that checks out (the local headers
    first), or nothing is written. An entry copied as stored whose CRC-32 is
    wrong but whose data inflates is written with the CRC-32 of its data. A
    copy that would have more errors than the input is never written:
    wrote_output is False and one action with code "repair_refused" says why.
    """

# ---- Formulas --------------------------------------------------------------------------------

def evaluate(formula: str, context: dict[str, Any] | None = None) -> _FormulaResult:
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
    reads, as A1 strings (deduplicated, sorted).

    References are given without `$`; other sheets' as "Sheet!A1", names as
    written and table references as "#Table". A formula that does not parse
    raises `ValueError`.
    """

def recalculate(sheets: _Sheets) -> bytes:
    """`formulas.recalculate(sheets)` — returns the recalculated workbook bytes.

    The same as `write_excel_turbo_bytes(sheets, recalculate=True)`, without
    keyword options: every formula the module can compute exactly gets its
    result as cached value; the others are left for the application, which
    the workbook asks to recalculate on load.
    """

def dependency_query(
    path: str, cells: Sequence[tuple[int, int, int]], mode: DependencyMode
) -> list[tuple[int, int, int]]:
    """Answer a dependency query over a workbook's formula graph.

    `cells` is a list of `(sheet_index, row, col)` seeds, all 0-based (sheet 0 is
    an empty default sheet; the file's worksheets count from 1 in part order).
    `mode` is one of "precedents", "dependents", "precedents_deep",
    "dependents_deep", "impact" or "roots" (roots ignores `cells`). Returns
    `(sheet, row, col)` tuples of formula cells sorted by `(sheet, row, col)`,
    deduplicated. Defined names, structured and external references and the
    cells OFFSET, INDIRECT and their kin compute give no edges.
    """

# ---- Inventories and diffs --------------------------------------------------------------------

def slicer_inventory(path: str) -> SlicerInventory:
    """Inventory the slicer and timeline parts of a workbook file.

    Returns {slicers, timelines, slicer_caches, timeline_cache_names, sheet_slicer_refs}:
    slicers {name, cache, caption, column_count}, timelines {name, cache, caption}, slicer caches
    {name, source_name, pivot_tables}, and the r:id of every worksheet slicer in one flat list.
    Detection costs one pass over the entry names; only parts that exist are inflated.

    Raises ArrowError on a missing file or a corrupt archive; never crashes.
    """

def rich_data_parts(path: str) -> list[str]:
    """List the rich-data pass-through parts of a workbook file.

    The entries under xl/richData/ and xl/metadata.xml (once, when present), sorted by name
    bytes. Nothing is inflated.

    Raises ArrowError on a missing file or a corrupt archive; never crashes.
    """

def power_query_inventory(path: str) -> PowerQueryInventory:
    """Inventory the Power Query and data-model parts of a workbook file.

    Returns {connections, has_data_mashup, custom_xml_parts, query_table_parts, model_parts}.
    Each connection is {id, name, kind, command, is_power_query}, is_power_query being True when
    its dbPr connection string contains "Microsoft.Mashup". has_data_mashup is True when a
    custom XML item holds "DataMashup". Only xl/connections.xml and the customXml/item*.xml
    parts are inflated, the items only until the first DataMashup.

    Raises ArrowError on a missing file or a corrupt archive; never crashes.
    """

def is_signed_workbook(path: str) -> bool:
    """Is the workbook digitally signed?

    True when any entry lies under _xmlsignatures/. Nothing is verified: True says that
    signature parts are present, not who signed nor that the content is intact.

    Raises ArrowError on a missing file or a corrupt archive; never crashes.
    """

def signature_info(path: str) -> list[SignatureInfo]:
    """Detect every digital-signature part and report best-effort metadata.

    A list of {part_name, signed_at, signer_hint}, one per part under _xmlsignatures/ other
    than the .sigs origin, in central-directory order. signed_at is the SignatureTime value and
    signer_hint the X509SubjectName, trimmed and as written (entities kept), or None. Nothing is
    verified: both come from the file unchecked and prove neither who signed nor that the
    content is intact. A part that cannot be inflated is skipped.

    Raises ArrowError on a missing file or a corrupt archive; never crashes.
    """

def control_parts(path: str) -> list[str]:
    """List the form-control, ActiveX and embedded-OLE parts of a workbook file.

    The entries under xl/ctrlProps/, xl/activeX/ and xl/embeddings/, sorted by name bytes
    (oleObject10.bin before oleObject2.bin). Nothing is inflated.

    Raises ArrowError on a missing file or a corrupt archive; never crashes.
    """

def external_links(path: str) -> list[ExternalBook]:
    """Every external book of a workbook: target, sheet names, defined names, cached cells."""

def feature_parts(path: str) -> FeatureParts:
    """Inventory the pass-through parts of all six feature areas in one call.

    Returns {slicers, rich_data, power_query, signatures, controls, external_links}, each a list
    of entry names decided by exact, case-sensitive name prefixes. slicers, power_query and
    signatures keep central-directory order; rich_data, controls and external_links are sorted
    by name bytes. Every list but signatures names parts an edit must copy as they are; the
    signature parts are to be dropped once the content changes. Nothing is inflated, and a
    damaged central-directory record fails the call.

    Raises ArrowError on a missing file or a corrupt archive; never crashes.
    """

def diff_parts(a_path: str, b_path: str) -> list[PartChange]:
    """Compare two workbook files part by part from their stored CRC-32 values.

    a is before, b after. Returns a list of {name, kind}, kind "added", "removed" or
    "value_changed", sorted by the bytes of the names; nothing is inflated, so two parts of
    equal CRC-32 compare equal. A damaged central-directory record on either side fails the
    call. Raises ArrowError on a missing file or a corrupt archive; never crashes.
    """

def diff_workbooks(a_path: str, b_path: str) -> WorkbookDiff:
    """Compare two workbook files part by part and, in changed worksheets, cell by cell.

    Returns {identical, parts, cells}: parts as diff_parts gives them, and one
    {sheet, cell, kind, before, after} per changed cell, comparing formula, then value, then
    type (formula_changed, value_changed, type_changed; added and removed for one-sided cells).
    Shared strings are compared by index and styles not at all; sheet names come from a. Rows and
    cells are placed where the readers place them, whatever order a side stores them in.
    Raises ArrowError on a missing file or a corrupt archive; never crashes.
    """

def read_threaded_comments(path: str) -> ThreadedComments:
    """Threaded comments and persons of a workbook: {"comments": [...], "persons": [...]}."""

def write_threaded_comments(comments: list[Mapping[str, str]], persons: list[Mapping[str, str]]) -> ThreadedCommentParts:
    """The bytes of one threaded-comments part and one persons part."""

def read_sparklines(path: str, sheet_index: int) -> list[SparklineGroup]:
    """The sparkline groups of the worksheet part sheet{sheet_index + 1}.xml (`sheet_index` from 0)."""

def splice_sparklines(sheet_xml: bytes, groups: list[SparklineGroup]) -> bytes:
    """Worksheet part bytes whose sparkline extension holds exactly `groups`."""
