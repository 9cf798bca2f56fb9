"""Types of movir's dictionaries, for type checkers and for reading.

The write functions take sheet dictionaries; the readers, validation, repair
and the diffs return dictionaries. Each shape is a ``TypedDict`` here, so a
type checker can check a sheet dictionary as it is written and knows the keys
of a report::

    from movir.typing import SheetDict

    sheet: SheetDict = {"name": "Sales", "rows": [["region", "units"]]}

Every key of an input dictionary is optional unless marked ``Required``; the
user guide (docs/writing.md) gives each key's default. Literal aliases name
the fixed texts (dtypes, modes, severities). Nothing here does any work.
"""

from __future__ import annotations

import datetime
from typing import Any, Literal, NotRequired, Protocol, Required, TypedDict, Union


__all__ = [
    # Fixed texts
    "DType", "DTypeFrom", "ColumnNameFrom", "DTypeCoercion", "StringMode", "WriteFeature", "LoadFeature",
    "Visibility", "DependencyMode", "Severity", "FindingCode", "ChangeKind", "ChartType", "ChartGrouping",
    "MarkerSymbol", "CfRuleType", "ValidationType", "PivotAggregation", "FormulaKind", "Cell", "CellKey",
    # Writer input
    "ColorDict", "Color", "FontDict", "GradientStopDict", "FillDict", "BorderSideDict", "BorderSide", "BorderDict",
    "AlignmentDict", "CellProtectionDict", "StyleDict", "NamedStyleDict", "DxfDict", "ValueCellDict",
    "RunFontDict", "RichRunDict", "RichCellDict", "FormulaDict", "FormulaItemDict", "RowDimDict", "ColDimDict",
    "CellStyleItemDict", "CfvoDict", "CfRuleDict", "CfBlockDict", "DataValidationDict", "FilterColumnDict",
    "AutoFilterDict", "HyperlinkDict", "ScenarioDict", "SheetProtectionDict", "PrintOptionsDict",
    "PageMarginsDict", "PageSetupDict", "HeaderFooterDict", "TableDict", "CommentDict", "MarkerDict",
    "SeriesColorDict", "SolidFillDict", "GraphicalPropertiesDict", "SeriesDict", "OneCellAnchorDict",
    "TwoCellAnchorDict", "AbsoluteAnchorDict", "Anchor", "ChartDict", "ImageDict", "PivotDataFieldDict",
    "PivotDict", "ArrowTableLike", "SheetDict", "CustomPropDict", "PropsDict", "DefinedNameDict",
    "ExternalLinkDict", "ChartsheetDict",
    # Validation, repair, diffs
    "Finding", "ValidationReport", "RepairAction", "RepairResult", "PartChange", "CellChange", "WorkbookDiff",
    # The turbo reader's dictionaries
    "DefinedNameInfo", "TableColumnInfo", "TableInfo", "CoreProps", "AppProps", "WorkbookProps", "PersonInfo",
    "ColorInfo", "FillInfo", "BorderSideInfo", "BorderInfo", "AlignmentInfo", "ProtectionInfo", "FontInfo",
    "StyleInfo", "NamedStyleInfo", "HyperlinkInfo", "PaneInfo", "SheetViewInfo", "SheetProtectionInfo",
    "PageSetupInfo", "PageMarginsInfo", "PrintOptionsInfo", "HeaderFooterInfo", "SheetFormatInfo",
    "RowDimensionInfo", "ColumnDimensionInfo", "FilterColumnInfo", "AutoFilterInfo", "DataValidationInfo",
    "CfvoInfo", "ColorScaleInfo", "DataBarInfo", "IconSetInfo", "DxfFontInfo", "DxfInfo",
    "ConditionalFormatInfo", "ChartCellInfo", "ChartAnchorInfo", "ChartSeriesInfo", "ChartInfo",
    "ImageMarkerInfo", "ImageAnchorInfo", "ImageInfo", "PivotDataFieldInfo", "PivotCacheSourceInfo",
    "PivotInfo", "ThreadedCommentInfo",
    # Inventories
    "SlicerInfo", "TimelineInfo", "SlicerCacheInfo", "SlicerInventory", "ConnectionInfo",
    "PowerQueryInventory", "ExternalDefinedName", "ExternalCachedCell", "ExternalBook", "SignatureInfo",
    "FeatureParts", "ThreadedCommentRecord", "PersonRecord", "ThreadedComments", "ThreadedCommentParts",
    "SparklineDict", "SparklineGroup",
]

# ---- Fixed texts -------------------------------------------------------------

DType = Literal["null", "int", "float", "string", "boolean", "datetime", "date", "duration"]
"""A column type of the reading API."""
DTypeFrom = Literal["provided_for_all", "provided_by_index", "provided_by_name", "guessed"]
"""How a column's dtype was decided."""
ColumnNameFrom = Literal["provided", "looked_up", "generated"]
"""How a column's name was decided."""
DTypeCoercion = Literal["coerce", "strict"]
StringMode = Literal["inline", "inlineStr", "inline_str", "sst", "shared", "sharedStrings", "auto"]
WriteFeature = Literal[
    "values", "formulas", "dims", "sheet_meta", "styles", "merges", "hyperlinks", "comments", "tables",
    "defined_names", "cf_dv", "cond_format", "validations", "charts", "props", "workbook_meta", "images", "pivots",
    "core", "all",
]
LoadFeature = Literal[
    "values", "styles", "formulas", "merges", "defined_names", "tables", "hyperlinks", "comments", "sheet_meta",
    "page_setup", "workbook_meta", "validations", "cond_format", "charts", "images", "pivots", "vba", "all",
]
Visibility = Literal["visible", "hidden", "veryHidden", "veryhidden"]
DependencyMode = Literal["precedents", "dependents", "precedents_deep", "dependents_deep", "impact", "roots"]
Severity = Literal["info", "warning", "error"]
FindingCode = Literal[
    "io_error", "encrypted_workbook", "legacy_biff", "unknown_cfb", "corrupt_zip", "not_ooxml_package",
    "not_spreadsheet", "crc_mismatch", "part_unreadable", "duplicate_entry", "missing_content_types",
    "missing_root_rels", "missing_workbook", "missing_sheet_part", "no_sheets", "missing_content_type",
    "content_type_mismatch", "missing_part_for_content_type", "missing_office_document_rel", "dangling_rel",
    "missing_rel", "wrong_rel_kind", "sheet_not_referenced", "pivot_cache_missing_rel", "threaded_unknown_person",
    "feature_present", "xml_not_wellformed", "dimension_mismatch", "cell_out_of_grid", "invalid_cell_ref",
    "duplicate_cell", "row_out_of_order", "overlapping_merge", "style_index_oor", "shared_string_index_oor",
    "dxf_index_oor", "formula_missing_sheet", "defined_name_ref_error", "empty_validation_sqref",
    "inverted_col_range", "binary_workbook", "opendocument_spreadsheet", "overlapping_table", "table_over_merge",
    "table_header_mismatch", "chartsheet_cell_data", "unreadable_sheet", "invalid_cell_value", "repair_refused",
]
ChangeKind = Literal["added", "removed", "value_changed", "formula_changed", "type_changed"]
ChartType = Literal[
    "bar", "bar3d", "bar_3d", "col", "column", "col3d", "col_3d", "column3d", "line", "line3d", "line_3d", "area",
    "area3d", "area_3d", "pie", "pie3d", "pie_3d", "doughnut", "donut", "scatter", "bubble", "radar", "stock",
    "surface", "surface3d", "surface_3d",
]
"""Chart type names (compared ignoring ASCII case)."""
ChartGrouping = Literal["clustered", "cluster", "standard", "stacked", "percentStacked", "percentstacked",
                        "percent_stacked", "percent"]
"""Chart grouping names (compared ignoring ASCII case)."""
MarkerSymbol = Literal["circle", "dash", "diamond", "dot", "none", "plus", "square", "star", "triangle", "x", "auto"]
CfRuleType = Literal["cellIs", "cell_is", "expression", "colorScale", "color_scale", "dataBar", "data_bar",
                     "iconSet", "icon_set"]
ValidationType = Literal["none", "whole", "decimal", "list", "date", "time", "textLength", "custom"]
PivotAggregation = Literal["sum", "count", "countNums", "average", "avg", "mean", "max", "min", "product",
                           "stdDev", "stdDevp", "var", "varp"]
"""Aggregation names (ASCII case, spaces and hyphens are ignored)."""
FormulaKind = Literal["normal", "array", "dataTable", "data_table"]

Cell = Union[None, bool, int, float, str, datetime.date, datetime.datetime, "ValueCellDict", "RichCellDict"]
"""What a cell of ``rows`` or of column data usually holds; any other object is written as its ``str()``."""
CellKey = tuple[int, int, int]
"""A formula cell of ``dependency_query``: (sheet, row, col), every part counted from 0."""

# ---- Writer input: styles ------------------------------------------------------


class ColorDict(TypedDict, total=False):
    rgb: str
    theme: int
    tint: float
    indexed: int


Color = Union[str, ColorDict]
"""Hex "FF0000" / "FFFF0000" (an optional "#"), "theme:4", or a colour dictionary."""

FontDict = TypedDict("FontDict", {
    "name": str, "bold": bool, "b": bool, "italic": bool, "i": bool, "underline": str, "u": str,
    "strike": bool, "outline": bool, "shadow": bool, "condense": bool, "extend": bool, "family": int,
    "scheme": str, "vertAlign": str, "vert_align": str, "charset": int, "sz": float, "size": float,
    "color": Color,
}, total=False)


class GradientStopDict(TypedDict, total=False):
    position: float
    color: Required[Color]


FillDict = TypedDict("FillDict", {
    "type": str, "fill_type": str, "patternType": str, "pattern_type": str, "fgColor": Color, "fg_color": Color,
    "fgColorRgb": Color, "start_color": Color, "color": Color, "fg": Color, "bgColor": Color, "bg_color": Color,
    "end_color": Color, "degree": float, "stops": "list[GradientStopDict] | list[str]",
    "stop": "list[GradientStopDict] | list[str]", "left": float, "right": float, "top": float, "bottom": float,
}, total=False)


class BorderSideDict(TypedDict, total=False):
    style: str
    border_style: str
    color: Color


BorderSide = Union[str, BorderSideDict]


class BorderDict(TypedDict, total=False):
    left: BorderSide
    right: BorderSide
    top: BorderSide
    bottom: BorderSide
    diagonal: BorderSide
    style: str
    color: Color


class AlignmentDict(TypedDict, total=False):
    horizontal: str
    vertical: str
    textRotation: int
    text_rotation: int
    wrapText: bool
    wrap_text: bool
    shrinkToFit: bool
    shrink_to_fit: bool
    indent: int
    relativeIndent: int
    relative_indent: int
    justifyLastLine: bool
    justify_last_line: bool
    readingOrder: int
    reading_order: int


class CellProtectionDict(TypedDict, total=False):
    locked: bool
    hidden: bool


class StyleDict(TypedDict, total=False):
    font: FontDict
    fill: FillDict
    border: BorderDict
    num_fmt: str
    numFmt: str
    number_format: str
    numberFormat: str
    alignment: AlignmentDict
    protection: CellProtectionDict
    named_style: str
    style: str
    namedStyle: str
    quotePrefix: bool
    quote_prefix: bool
    pivotButton: bool
    pivot_button: bool


class NamedStyleDict(StyleDict, total=False):
    name: Required[str]
    builtinId: int
    builtin_id: int


class DxfDict(TypedDict, total=False):
    font: FontDict
    fill: FillDict
    border: BorderDict
    alignment: AlignmentDict
    protection: CellProtectionDict


# ---- Writer input: cells and formulas ----------------------------------------


class ValueCellDict(TypedDict, total=False):
    value: Required[Any]
    style: StyleDict | None


class RunFontDict(TypedDict, total=False):
    rFont: str
    r_font: str
    name: str
    sz: float
    size: float
    bold: bool
    b: bool
    italic: bool
    i: bool
    strike: bool
    underline: str
    vertAlign: str
    vert_align: str
    color: Color


class RichRunDict(TypedDict, total=False):
    text: Required[str]
    font: RunFontDict


class RichCellDict(TypedDict, total=False):
    rich: list[str | RichRunDict]
    runs: list[str | RichRunDict]


class FormulaDict(TypedDict, total=False):
    text: str
    formula: str
    cached: None | bool | int | float | str
    kind: FormulaKind
    ref: str
    dt2d: bool
    dtr: bool
    r1: str
    r2: str
    del1: bool
    del2: bool
    ca: bool


class FormulaItemDict(FormulaDict, total=False):
    row: Required[int]
    col: Required[int]


class RowDimDict(TypedDict, total=False):
    row: int
    row_idx: int
    height: float
    hidden: bool
    style: StyleDict | None


class ColDimDict(TypedDict, total=False):
    min: int
    col: int
    max: int
    width: float
    hidden: bool
    style: StyleDict | None


class CellStyleItemDict(TypedDict):
    row: int
    col: int
    style: StyleDict


# ---- Writer input: sheet features ----------------------------------------------

CfvoDict = TypedDict("CfvoDict", {"type": str, "type_": str, "val": str, "value": str}, total=False)

CfRuleDict = TypedDict("CfRuleDict", {
    "type": CfRuleType, "type_": CfRuleType, "priority": int, "formulas": "list[str]", "formula": str,
    "dxf": DxfDict, "operator": str, "stopIfTrue": bool, "stop_if_true": bool, "cfvos": "list[CfvoDict]",
    "cfvo": "list[CfvoDict]", "colors": "list[Color]", "color": Color, "showValue": bool, "show_value": bool,
    "iconSet": str, "icon_set": str, "reverse": bool,
}, total=False)


class CfBlockDict(CfRuleDict, total=False):
    """A range and its rules; without ``rules`` the dictionary is itself the one rule."""

    sqref: str
    range: str
    rules: list[CfRuleDict]


DataValidationDict = TypedDict("DataValidationDict", {
    "type": ValidationType, "type_": ValidationType, "operator": str, "formula1": str, "formula": str, "formula2": str, "sqref": str,
    "range": str, "allow_blank": bool, "allowBlank": bool, "show_error_message": bool, "showErrorMessage": bool,
    "show_input_message": bool, "showInputMessage": bool, "show_drop_down": bool, "showDropDown": bool,
    "errorTitle": str, "error_title": str, "error": str, "promptTitle": str, "prompt_title": str, "prompt": str,
}, total=False)


class FilterColumnDict(TypedDict, total=False):
    col_id: int
    colId: int
    hidden_button: bool
    hiddenButton: bool
    show_button: bool
    showButton: bool
    values: list[str]
    blank: bool


class AutoFilterDict(TypedDict, total=False):
    ref: Required[str]
    columns: list[FilterColumnDict] | None


class HyperlinkDict(TypedDict, total=False):
    ref: str
    ref_: str
    target: str
    location: str
    display: str


class ScenarioDict(TypedDict, total=False):
    name: Required[str]
    cells: dict[str, str] | list[tuple[str, str]]


class SheetProtectionDict(TypedDict, total=False):
    sheet: bool
    password: str
    already_hashed: bool


class PrintOptionsDict(TypedDict, total=False):
    horizontal_centered: bool
    vertical_centered: bool
    headings: bool
    grid_lines: bool


class PageMarginsDict(TypedDict, total=False):
    left: float
    right: float
    top: float
    bottom: float
    header: float
    footer: float


class PageSetupDict(TypedDict, total=False):
    orientation: str
    paper_size: int
    fit_to_page: bool
    fit_to_width: int
    fit_to_height: int
    scale: int


class HeaderFooterDict(TypedDict, total=False):
    odd_header_center: str
    header_center: str
    odd_header_left: str
    header_left: str
    odd_header_right: str
    header_right: str
    odd_footer_center: str
    footer_center: str
    odd_footer_left: str
    footer_left: str
    odd_footer_right: str
    footer_right: str


class TableDict(TypedDict, total=False):
    display_name: str
    name: str
    ref: str
    ref_: str
    columns: list[str]
    style_name: str
    style: str
    show_row_stripes: bool


class CommentDict(TypedDict, total=False):
    ref: str
    ref_: str
    author: str
    text: Required[str]
    height: int
    width: int


# ---- Writer input: charts, pictures, pivots --------------------------------------


class MarkerDict(TypedDict, total=False):
    symbol: MarkerSymbol
    size: int


class SeriesColorDict(TypedDict):
    rgb: str


class SolidFillDict(TypedDict, total=False):
    rgb: str
    color: str


class GraphicalPropertiesDict(TypedDict, total=False):
    solidFill: str | SolidFillDict


class SeriesDict(TypedDict, total=False):
    marker: MarkerDict | MarkerSymbol
    marker_symbol: MarkerSymbol
    symbol: MarkerSymbol
    marker_size: int
    size: int
    smooth: bool | int
    title_ref: str
    title_literal: str
    title: str
    cat_ref: str
    cat: str
    val_ref: str
    val: str
    x_ref: str
    x: str
    y_ref: str
    y: str
    bubble_size_ref: str
    bubble: str
    colour: str | SeriesColorDict
    color: str | SeriesColorDict
    graphicalProperties: GraphicalPropertiesDict


OneCellAnchorDict = TypedDict("OneCellAnchorDict", {
    "type": Literal["oneCell"], "cell": str, "width_cm": float, "width": float, "height_cm": float,
    "height": float, "col_off": "int | None", "row_off": "int | None",
}, total=False)
TwoCellAnchorDict = TypedDict("TwoCellAnchorDict", {
    "type": Required[Literal["twoCell", "two_cell"]], "from": str, "from_cell": str,
    "from_off": "tuple[float, float] | list[float] | str | None", "to": str, "to_cell": str,
    "to_off": "tuple[float, float] | list[float] | str | None", "edit_as": str,
}, total=False)
AbsoluteAnchorDict = TypedDict("AbsoluteAnchorDict", {
    "type": Required[Literal["absolute"]], "x": "int | None", "y": "int | None", "cx": int, "cy": int,
}, total=False)
Anchor = Union[str, OneCellAnchorDict, TwoCellAnchorDict, AbsoluteAnchorDict]
"""A cell such as "E15" (a one-cell anchor 15 cm by 7.5 cm), or an anchor dictionary."""

ChartDict = TypedDict("ChartDict", {
    "type": ChartType, "chart_type": ChartType, "title": str, "series": "list[SeriesDict]", "anchor": Anchor,
    "legend_pos": str, "style": int, "grouping": ChartGrouping,
}, total=False)


class ImageDict(TypedDict, total=False):
    data: bytes | bytearray | str
    bytes: bytes | bytearray | str
    path: str | bytes
    anchor: Anchor | None


class PivotDataFieldDict(TypedDict, total=False):
    field: Required[str | int]
    agg: PivotAggregation
    subtotal: PivotAggregation
    aggregation: PivotAggregation


class PivotDict(TypedDict, total=False):
    name: str
    source_range: str
    source: str
    range: str
    rows: list[str | int]
    cols: list[str | int]
    data: list[PivotDataFieldDict]
    target_cell: str
    target: str


class ArrowTableLike(Protocol):
    """A pyarrow ``Table`` or ``RecordBatch``, or anything with ``num_columns``, ``num_rows`` and ``column(i)``."""

    @property
    def num_columns(self) -> int: ...
    @property
    def num_rows(self) -> int: ...
    def column(self, i: int, /) -> Any: ...


# ---- Writer input: the sheet and workbook keywords --------------------------------


class SheetDict(TypedDict, total=False):
    """One sheet of the write functions; docs/writing.md describes every key."""

    name: str
    visibility: Visibility
    state: Visibility
    columns: list[Any] | ArrowTableLike | None
    data: list[Any] | ArrowTableLike | None
    table: list[Any] | ArrowTableLike | None
    rows: list[list[Any]] | None
    grid: Any
    named_styles: list[NamedStyleDict] | None
    formulas: dict[tuple[int, int], str | FormulaDict] | list[FormulaItemDict]
    row_dims: list[RowDimDict]
    col_dims: list[ColDimDict]
    freeze_panes: str | None
    freeze_cell: str | None
    cell_styles: dict[tuple[int, int], StyleDict] | list[CellStyleItemDict] | None
    styles: dict[tuple[int, int], StyleDict] | list[CellStyleItemDict] | None
    style_palette: list[StyleDict] | None
    conditional_formatting: list[CfBlockDict] | None
    cf: list[CfBlockDict] | None
    data_validations: list[DataValidationDict] | None
    validations: list[DataValidationDict] | None
    dv: list[DataValidationDict] | None
    tab_color: str | None
    tab_color_rgb: str | None
    auto_filter: str | AutoFilterDict | None
    merges: list[str] | None
    hyperlinks: list[HyperlinkDict] | None
    protection: bool | SheetProtectionDict | None
    sheet_protection: bool | SheetProtectionDict | None
    scenarios: list[ScenarioDict] | None
    print_options: PrintOptionsDict | None
    page_margins: PageMarginsDict | None
    page_setup: PageSetupDict | None
    header_footer: HeaderFooterDict | None
    row_breaks: list[int] | None
    col_breaks: list[int] | None
    print_area: str | None
    print_titles: str | None
    tables: list[TableDict] | None
    comments: list[CommentDict] | None
    pivots: list[PivotDict] | None
    charts: list[ChartDict] | None
    images: list[ImageDict] | None


class CustomPropDict(TypedDict):
    name: str
    value: str


class PropsDict(TypedDict, total=False):
    title: str
    creator: str
    description: str
    subject: str
    last_modified_by: str
    company: str
    custom: dict[str, str] | list[CustomPropDict]


class DefinedNameDict(TypedDict, total=False):
    name: Required[str]
    value: str
    attr_text: str
    local_sheet_id: int
    hidden: bool


class ExternalLinkDict(TypedDict):
    target: str


class ChartsheetDict(TypedDict, total=False):
    name: str
    title: str
    charts: list[ChartDict]


# ---- Validation, repair and diffs ------------------------------------------------


class Finding(TypedDict):
    """One problem ``validate_excel`` found; ``part`` is a zip entry or "package"."""

    code: FindingCode
    severity: Severity
    part: str
    location: str | None
    message: str
    repairable: bool


class ValidationReport(TypedDict):
    """``valid`` is true only without any finding. The counters count every
    finding, listed or not: past 1,000 of one code and severity in one part,
    the rest are only counted, and one more finding (not counted itself) says
    how many were left out, so a counter can exceed the findings listed."""

    valid: bool
    errors: int
    warnings: int
    infos: int
    findings: list[Finding]


class RepairAction(TypedDict):
    """One change ``repair_excel`` made (or, with code "repair_refused", why it wrote nothing)."""

    code: FindingCode
    severity: Severity
    part: str
    description: str
    before: str
    after: str


class RepairResult(TypedDict):
    wrote_output: bool
    report: ValidationReport
    actions: list[RepairAction]


class PartChange(TypedDict):
    name: str
    kind: Literal["added", "removed", "value_changed"]


class CellChange(TypedDict):
    """A changed cell. ``before`` and ``after`` are the formulas' texts (without "=") for
    "formula_changed" and the values as text otherwise (a number as "12.0"); None where a
    side has none, as the missing side of "added" and "removed" or a formula without a
    cached value."""

    sheet: str
    cell: str
    kind: ChangeKind
    before: str | None
    after: str | None


class WorkbookDiff(TypedDict):
    identical: bool
    parts: list[PartChange]
    cells: list[CellChange]


# ---- The turbo reader's dictionaries ------------------------------------------------


class DefinedNameInfo(TypedDict):
    name: str
    scope: int | None
    value: str
    reserved: str | None
    hidden: bool
    external: bool
    kind: Literal["range", "constant", "formula"]


class TableColumnInfo(TypedDict):
    name: str
    totals_row_function: NotRequired[str]
    totals_row_label: NotRequired[str]


class TableInfo(TypedDict):
    name: str
    display_name: str
    ref: str
    header_row_count: int
    totals_row_count: int
    columns: list[TableColumnInfo]
    style_name: NotRequired[str]


class CoreProps(TypedDict):
    title: str | None
    creator: str | None
    description: str | None
    subject: str | None
    last_modified_by: str | None
    created: str | None
    modified: str | None
    category: str | None
    keywords: str | None
    revision: str | None
    version: str | None


class AppProps(TypedDict):
    application: str | None
    app_version: str | None


class WorkbookProps(TypedDict):
    date1904: bool
    code_name: str | None
    full_calc_on_load: bool | None
    calc_id: int | None
    core: CoreProps
    app: AppProps


class PersonInfo(TypedDict):
    id: str
    display_name: str
    user_id: str | None
    provider_id: str | None


class ColorInfo(TypedDict):
    """``kind`` decides the other keys: "rgb" has ``argb``, "indexed" ``indexed``, "theme" ``theme`` and ``tint``."""

    kind: Literal["none", "auto", "rgb", "indexed", "theme"]
    argb: NotRequired[str]
    indexed: NotRequired[int]
    theme: NotRequired[int]
    tint: NotRequired[float]


class FillInfo(TypedDict):
    pattern: str
    fg: ColorInfo
    bg: ColorInfo


class BorderSideInfo(TypedDict):
    style: str | None
    color: ColorInfo | None


class BorderInfo(TypedDict):
    left: BorderSideInfo
    right: BorderSideInfo
    top: BorderSideInfo
    bottom: BorderSideInfo
    diagonal: BorderSideInfo
    diagonal_up: bool
    diagonal_down: bool
    outline: bool


class AlignmentInfo(TypedDict):
    horizontal: str | None
    vertical: str | None
    text_rotation: int
    wrap_text: bool | None
    shrink_to_fit: bool | None
    indent: int
    relative_indent: int
    justify_last_line: bool | None
    reading_order: int


class ProtectionInfo(TypedDict):
    locked: bool
    hidden: bool


class FontInfo(TypedDict):
    name: str
    size: float
    bold: bool
    italic: bool
    underline: str
    color: ColorInfo


class StyleInfo(TypedDict):
    number_format: str
    is_date: bool
    font: FontInfo
    fill: FillInfo
    border_id: int
    border: BorderInfo
    alignment: AlignmentInfo
    protection: ProtectionInfo
    name: str | None


class NamedStyleInfo(TypedDict):
    name: str
    xf_id: int
    builtin_id: int | None
    hidden: bool


class HyperlinkInfo(TypedDict):
    ref: str
    kind: Literal["external", "internal"]
    target: NotRequired[str]
    location: NotRequired[str]
    display: NotRequired[str]
    tooltip: NotRequired[str]


class PaneInfo(TypedDict):
    x_split: float | None
    y_split: float | None
    top_left_cell: str | None
    active_pane: Literal["bottomRight", "topRight", "bottomLeft", "topLeft"]
    state: Literal["split", "frozen", "frozenSplit"]


class SheetViewInfo(TypedDict):
    show_grid_lines: bool | None
    zoom_scale: int | None
    tab_selected: bool | None
    top_left_cell: str | None
    workbook_view_id: int
    show_formulas: bool | None
    show_row_col_headers: bool | None
    show_zeros: bool | None
    right_to_left: bool | None
    pane: PaneInfo | None
    freeze_panes: str | None


class SheetProtectionInfo(TypedDict):
    sheet: bool
    objects: bool
    scenarios: bool
    format_cells: bool
    format_columns: bool
    format_rows: bool
    insert_columns: bool
    insert_rows: bool
    insert_hyperlinks: bool
    delete_columns: bool
    delete_rows: bool
    select_locked_cells: bool
    select_unlocked_cells: bool
    sort: bool
    auto_filter: bool
    pivot_tables: bool
    password: str | None
    algorithm_name: str | None
    hash_value: str | None
    salt_value: str | None
    spin_count: int | None
    enabled: bool


class PageSetupInfo(TypedDict):
    orientation: str | None
    paper_size: int | None
    scale: int | None
    fit_to_width: int | None
    fit_to_height: int | None
    fit_to_page: bool | None
    first_page_number: int | None
    page_order: str | None
    black_and_white: bool | None
    draft: bool | None


class PageMarginsInfo(TypedDict):
    left: float
    right: float
    top: float
    bottom: float
    header: float
    footer: float


class PrintOptionsInfo(TypedDict):
    horizontal_centered: bool | None
    vertical_centered: bool | None
    headings: bool | None
    grid_lines: bool | None
    grid_lines_set: bool | None


class HeaderFooterInfo(TypedDict):
    different_odd_even: bool | None
    different_first: bool | None
    scale_with_doc: bool | None
    align_with_margins: bool | None
    odd_header: str | None
    odd_footer: str | None
    even_header: str | None
    even_footer: str | None
    first_header: str | None
    first_footer: str | None


class SheetFormatInfo(TypedDict):
    base_col_width: int | None
    default_col_width: float | None
    default_row_height: float | None
    custom_height: bool | None
    zero_height: bool | None
    outline_level_row: int | None
    outline_level_col: int | None


class RowDimensionInfo(TypedDict):
    height: float | None
    hidden: bool
    outline_level: int
    collapsed: bool
    style: int | None


ColumnDimensionInfo = TypedDict("ColumnDimensionInfo", {
    "min": int, "max": int, "width": "float | None", "hidden": bool, "best_fit": bool, "outline_level": int,
    "collapsed": bool, "style": "int | None",
})


class FilterColumnInfo(TypedDict):
    col_id: int
    hidden_button: bool
    show_button: bool
    values: list[str]
    blank: bool | None


class AutoFilterInfo(TypedDict):
    ref: str
    columns: list[FilterColumnInfo]


DataValidationInfo = TypedDict("DataValidationInfo", {
    "type": "str | None", "operator": "str | None", "allow_blank": bool, "show_input_message": bool,
    "show_error_message": bool, "show_drop_down": bool, "error_style": "str | None", "sqref": str,
    "formula1": "str | None", "formula2": "str | None", "prompt_title": "str | None", "prompt": "str | None",
    "error_title": "str | None", "error": "str | None",
})

CfvoInfo = TypedDict("CfvoInfo", {"type": str, "val": "str | None", "gte": "bool | None"})


class ColorScaleInfo(TypedDict):
    cfvo: list[CfvoInfo]
    colors: list[ColorInfo]


class DataBarInfo(TypedDict):
    cfvo: list[CfvoInfo]
    color: ColorInfo
    show_value: bool | None


class IconSetInfo(TypedDict):
    icon_set: str | None
    show_value: bool | None
    percent: bool | None
    reverse: bool | None


class DxfFontInfo(TypedDict):
    name: str | None
    sz: float | None
    b: bool | None
    i: bool | None
    u: str | None
    color: ColorInfo | None


class DxfInfo(TypedDict):
    font: DxfFontInfo | None
    fill: FillInfo | None
    border: BorderInfo | None
    num_fmt: str | None
    alignment: AlignmentInfo | None
    protection: ProtectionInfo | None


ConditionalFormatInfo = TypedDict("ConditionalFormatInfo", {
    "sqref": str, "type": str, "priority": int, "operator": "str | None", "stop_if_true": "bool | None",
    "dxf_id": "int | None", "formulas": "list[str]", "text": "str | None", "rank": "int | None",
    "percent": "bool | None", "bottom": "bool | None", "above_average": "bool | None",
    "equal_average": "bool | None", "std_dev": "int | None", "time_period": "str | None",
    "dxf": "DxfInfo | None", "color_scale": "ColorScaleInfo | None", "data_bar": "DataBarInfo | None",
    "icon_set": "IconSetInfo | None",
})


class ChartCellInfo(TypedDict):
    col: int
    row: int


ChartAnchorInfo = TypedDict("ChartAnchorInfo", {
    "kind": Literal["twoCell", "oneCell", "absolute", "unknown"],
    "from": NotRequired[ChartCellInfo], "to": NotRequired[ChartCellInfo],
})


class ChartSeriesInfo(TypedDict):
    title_ref: str | None
    title_cache: list[str] | None
    categories_ref: str | None
    categories_cache: list[str] | None
    values_ref: str | None
    values_cache: list[float] | None


ChartInfo = TypedDict("ChartInfo", {
    "sheet": int, "part": str, "chart_types": "list[str]", "type": str, "title": "str | None",
    "x_axis_title": "str | None", "y_axis_title": "str | None", "anchor": ChartAnchorInfo,
    "series": "list[ChartSeriesInfo]",
})


class ImageMarkerInfo(TypedDict):
    col: int
    col_off: int
    row: int
    row_off: int


ImageAnchorInfo = TypedDict("ImageAnchorInfo", {
    "kind": Literal["twoCell", "oneCell", "absolute"], "from": NotRequired[ImageMarkerInfo],
    "to": NotRequired[ImageMarkerInfo], "edit_as": "NotRequired[str | None]", "x": NotRequired[int],
    "y": NotRequired[int], "cx": NotRequired[int], "cy": NotRequired[int],
})


class ImageInfo(TypedDict):
    sheet: int
    part: str
    data: bytes
    anchor: ImageAnchorInfo


class PivotDataFieldInfo(TypedDict):
    name: str
    fld: int


PivotCacheSourceInfo = TypedDict("PivotCacheSourceInfo", {
    "type": str, "sheet": "str | None", "ref": "str | None", "name": "str | None",
})


class PivotInfo(TypedDict):
    sheet: int
    name: str
    location_ref: str
    cache_id: int
    row_fields: list[str]
    col_fields: list[str]
    data_fields: list[PivotDataFieldInfo]
    cache_field_names: list[str]
    cache_source: PivotCacheSourceInfo
    cache_part: str


class ThreadedCommentInfo(TypedDict):
    ref: str
    id: str
    person_id: str
    person_display_name: str
    parent_id: str | None
    done: bool
    text: str
    datetime: str | None
    row: int
    col: int


# ---- Inventories ---------------------------------------------------------------------


class SlicerInfo(TypedDict):
    name: str
    cache: str
    caption: str | None
    column_count: int | None


class TimelineInfo(TypedDict):
    name: str
    cache: str
    caption: str | None


class SlicerCacheInfo(TypedDict):
    name: str
    source_name: str | None
    pivot_tables: list[str]


class SlicerInventory(TypedDict):
    slicers: list[SlicerInfo]
    timelines: list[TimelineInfo]
    slicer_caches: list[SlicerCacheInfo]
    timeline_cache_names: list[str]
    sheet_slicer_refs: list[str]


class ConnectionInfo(TypedDict):
    id: str
    name: str
    kind: str | None
    command: str | None
    is_power_query: bool


class PowerQueryInventory(TypedDict):
    connections: list[ConnectionInfo]
    has_data_mashup: bool
    custom_xml_parts: list[str]
    query_table_parts: list[str]
    model_parts: list[str]


class ExternalDefinedName(TypedDict):
    name: str
    refers_to: str


class ExternalCachedCell(TypedDict):
    sheet_id: int
    cell: str
    value: str
    kind: str | None


class ExternalBook(TypedDict):
    index: int
    target: str | None
    sheet_names: list[str]
    defined_names: list[ExternalDefinedName]
    cached: list[ExternalCachedCell]


class SignatureInfo(TypedDict):
    part_name: str
    signed_at: str | None
    signer_hint: str | None


class FeatureParts(TypedDict):
    slicers: list[str]
    rich_data: list[str]
    power_query: list[str]
    signatures: list[str]
    controls: list[str]
    external_links: list[str]


class ThreadedCommentRecord(TypedDict):
    cell: str
    text: str
    author_id: str
    created: NotRequired[str | None]
    id: str
    parent_id: NotRequired[str | None]


class PersonRecord(TypedDict):
    id: str
    display_name: str


class ThreadedComments(TypedDict):
    comments: list[ThreadedCommentRecord]
    persons: list[PersonRecord]


class ThreadedCommentParts(TypedDict):
    threaded_comments_xml: bytes
    persons_xml: bytes


class SparklineDict(TypedDict, total=False):
    source: str
    location: str


class SparklineGroup(TypedDict, total=False):
    kind: Required[Literal["line", "column", "stacked"]]
    sparklines: list[SparklineDict]
    color_series: str | None
    color_negative: str | None
    markers: bool
    high: bool
    low: bool
    display_empty_as: str
