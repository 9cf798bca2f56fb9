// The in-memory workbook the writer writes and the recalculation reads: sheets
// of rows of cells plus one record or list per sheet feature, the feature set
// and the string mode. The input conversion fills it, the package writers and
// part writers read it, the editing save renders single sheets from it, and
// the formula engine computes its cached values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/rowfeed.h"
#include "model/style.h"
#include "ooxml/a1ref.h"

namespace movir::model {

// ---- Cells -------------------------------------------------------------------

// How a formula fills its cell: a plain formula, an array formula over `ref`,
// or a what-if data table.
struct FormulaKind {
  enum class Tag : std::uint8_t { Normal, Array, DataTable };
  Tag tag = Tag::Normal;
  std::string ref;                    // Array and DataTable
  std::optional<std::string> r1, r2;  // DataTable input cells
  bool dt2d = false, dtr = false, del1 = false, del2 = false, ca = false;

  static FormulaKind normal() { return {}; }
  static FormulaKind array(std::string ref) {
    FormulaKind k;
    k.tag = Tag::Array;
    k.ref = std::move(ref);
    return k;
  }
};

// The value a formula cell carries from its last calculation.
struct CachedValue {
  enum class Kind : std::uint8_t { Number, Bool, Error, Str };
  Kind kind = Kind::Number;
  double number = 0.0;
  bool boolean = false;
  std::string text;  // Error and Str
};

// A heap record copied deeply with its owner; keeps rarely used payloads out
// of the per-cell records.
template <class T>
class Box {
 public:
  Box() = default;
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }
  void reset() { p_.reset(); }
  // The record, made with its defaults when absent.
  T& ensure() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }

 private:
  std::unique_ptr<T> p_;
};

// What only rich-text and formula cells carry.
struct CellExtra {
  std::vector<RichRun> runs;          // RichText
  FormulaKind formula_kind;           // Formula
  std::optional<CachedValue> cached;  // Formula
};

struct CellValue {
  enum class Kind : std::uint8_t { Empty, Number, Bool, Error, Text, DateTime, RichText, Formula };
  Kind kind = Kind::Empty;
  bool boolean = false;   // Bool
  double number = 0.0;    // Number, DateTime (a serial in the workbook's date system)
  std::string text;       // Error, Text, Formula text
  Box<CellExtra> extra;   // RichText, Formula

  // Payload views; the const ones give empty defaults when nothing is held.
  const std::vector<RichRun>& runs() const;
  const FormulaKind& formula_kind() const;
  const std::optional<CachedValue>& cached() const;
  std::vector<RichRun>& runs() { return extra.ensure().runs; }
  FormulaKind& formula_kind() { return extra.ensure().formula_kind; }
  std::optional<CachedValue>& cached() { return extra.ensure().cached; }

  static CellValue empty() { return {}; }
  static CellValue num(double v) {
    CellValue c;
    c.kind = Kind::Number;
    c.number = v;
    return c;
  }
  static CellValue date_time(double serial) {
    CellValue c;
    c.kind = Kind::DateTime;
    c.number = serial;
    return c;
  }
  static CellValue boolean_value(bool v) {
    CellValue c;
    c.kind = Kind::Bool;
    c.boolean = v;
    return c;
  }
  static CellValue error(std::string literal) {
    CellValue c;
    c.kind = Kind::Error;
    c.text = std::move(literal);
    return c;
  }
  static CellValue str(std::string text) {
    CellValue c;
    c.kind = Kind::Text;
    c.text = std::move(text);
    return c;
  }
  static CellValue rich(std::vector<RichRun> runs) {
    CellValue c;
    c.kind = Kind::RichText;
    c.extra = CellExtra{std::move(runs), {}, {}};
    return c;
  }
  static CellValue formula(std::string text, FormulaKind kind = {}, std::optional<CachedValue> cached = {}) {
    CellValue c;
    c.kind = Kind::Formula;
    c.text = std::move(text);
    c.extra = CellExtra{{}, std::move(kind), std::move(cached)};
    return c;
  }
};

struct CellModel {
  CellValue value;
  std::optional<std::uint32_t> style;  // cell format index; 0 is written as no style
  Box<StyleSpec> style_spec;           // requested style, interned by the style pass
  std::uint32_t column = 0;            // 1-based
};

struct RowModel {
  std::uint32_t row = 0;  // 1-based
  std::optional<double> height;
  bool custom_height = false;
  bool hidden = false;
  std::optional<std::uint32_t> style;
  std::vector<CellModel> cells;
};

// ---- Sheet features ------------------------------------------------------------

struct ColumnDimSpec {
  std::optional<double> width;
  std::optional<std::uint32_t> style;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool hidden = false;
  bool best_fit = false;
  bool custom_width = false;
  std::uint8_t outline_level = 0;
};

struct RowStyleRequest {
  std::uint32_t row = 0;  // 1-based
  StyleSpec style;
};

struct ColumnStyleRequest {
  std::size_t col_dim = 0;  // position in col_dims
  StyleSpec style;
};

struct FilterColumnSpec {
  std::uint32_t col_id = 0;
  bool hidden_button = false;
  bool show_button = true;
  std::vector<std::string> values;
  std::optional<bool> blank;
};

struct AutoFilterSpec {
  ooxml::CellRange range;
  std::vector<FilterColumnSpec> columns;
};

struct HyperlinkSpec {
  std::string ref;
  std::optional<std::string> target;
  std::optional<std::string> location;
  std::optional<std::string> display;
};

// A differential format; every part optional.
struct DxfSpec {
  std::optional<FontSpec> font;
  std::optional<FillSpec> fill;
  std::optional<std::pair<std::uint32_t, std::string>> num_fmt;  // numFmtId and code
  std::optional<AlignmentSpec> alignment;
  std::optional<BorderSpec> border;
  std::optional<CellProtectionSpec> protection;
  bool empty() const { return !font && !fill && !num_fmt && !alignment && !border && !protection; }
};

struct CfvoSpec {
  std::string type;
  std::optional<std::string> val;
};

struct CfRuleSpec {
  enum class Kind : std::uint8_t { ColorScale, DataBar, IconSet, CellIs, Expression };
  Kind kind = Kind::Expression;
  std::uint32_t priority = 1;
  std::vector<CfvoSpec> cfvos;            // ColorScale, DataBar, IconSet
  std::vector<ColorSpec> colors;          // ColorScale
  std::optional<ColorSpec> color;         // DataBar
  std::optional<bool> show_value;         // DataBar, IconSet
  std::string icon_set;                   // IconSet
  std::optional<bool> reverse;            // IconSet
  std::string operator_;                  // CellIs
  std::vector<std::string> formulas;      // CellIs, Expression
  DxfSpec dxf;                            // CellIs, Expression
  std::optional<std::uint32_t> dxf_id;    // filled by the style engine
  std::optional<bool> stop_if_true;       // CellIs, Expression
};

struct ConditionalFormatSpec {
  std::string sqref;
  std::vector<CfRuleSpec> rules;
};

struct DataValidationSpec {
  std::string sqref;
  std::optional<std::string> type, operator_, formula1, formula2;
  std::optional<std::string> error_title, error, prompt_title, prompt;
  bool allow_blank = false;
  bool show_error_message = false;
  bool show_input_message = false;
  bool show_drop_down = false;
};

struct PrintOptionsSpec {
  bool horizontal_centered = false;
  bool vertical_centered = false;
  bool headings = false;
  bool grid_lines = false;
};

struct PageMarginsSpec {
  double left = 0.75, right = 0.75, top = 1.0, bottom = 1.0, header = 0.5, footer = 0.5;
};

struct PageSetupSpec {
  std::optional<std::string> orientation;
  std::optional<std::int32_t> paper_size, fit_to_width, fit_to_height, scale;
  bool fit_to_page = false;
};

struct HeaderFooterSpec {
  std::optional<std::string> header_center, header_left, header_right;
  std::optional<std::string> footer_center, footer_left, footer_right;
};

struct SheetProtectionSpec {
  std::optional<std::string> password;
  bool sheet = true;
  bool already_hashed = false;
};

struct ScenarioSpec {
  std::string name;
  std::vector<std::pair<std::string, std::string>> cells;  // (ref, val)
};

struct CommentSpec {
  std::string ref;
  std::string author;
  std::string text;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
};

struct TableSpec {
  std::string display_name;
  std::string ref;
  std::vector<std::string> columns;
  std::optional<std::string> style_name;
  bool show_row_stripes = false;
};

// Where a chart frame or a picture sits on its sheet.
struct AnchorSpec {
  enum class Kind : std::uint8_t { OneCell, TwoCell, Absolute };
  Kind kind = Kind::OneCell;
  // OneCell
  std::string cell;
  std::int64_t col_off = 0, row_off = 0;
  double width_cm = 0.0, height_cm = 0.0;
  // TwoCell
  std::string from, to;
  std::optional<std::string> edit_as;
  std::int64_t from_col_off = 0, from_row_off = 0, to_col_off = 0, to_row_off = 0;
  // Absolute
  std::int64_t x = 0, y = 0, cx = 0, cy = 0;
};

enum class ChartType : std::uint8_t {
  Bar, Bar3D, Column, Column3D, Line, Line3D, Area, Area3D, Pie, Pie3D, Doughnut, Scatter, Bubble, Radar, Stock,
  Surface, Surface3D
};

enum class ChartGrouping : std::uint8_t { Clustered, Standard, Stacked, PercentStacked };

struct ChartSeriesSpec {
  std::optional<std::string> name_ref, name;
  std::optional<std::string> cat_ref, val_ref;
  std::optional<std::string> x_ref, y_ref;
  std::optional<std::string> bubble_size_ref;
  std::optional<std::string> colour;
  std::optional<std::string> marker_symbol;
  std::optional<std::uint8_t> marker_size;
  std::optional<bool> smooth;
};

struct ChartSpec {
  ChartType chart_type = ChartType::Column;
  std::optional<std::string> title;
  std::vector<ChartSeriesSpec> series;
  AnchorSpec anchor;
  std::optional<std::string> legend_pos;
  std::optional<std::uint8_t> style;
  ChartGrouping grouping = ChartGrouping::Clustered;
};

enum class ImageKind : std::uint8_t { Png, Jpeg, Gif };

struct ImageSpec {
  AnchorSpec anchor;
  std::shared_ptr<const std::string> data;  // shared with the workbook's image table
  ImageKind kind = ImageKind::Png;
};

struct ChartsheetSpec {
  std::string name;
  std::vector<ChartSpec> charts;
};

// A pivot field: a header text or a 0-based column index inside the source.
struct PivotFieldRef {
  bool is_index = false;
  std::string header;
  std::uint32_t index = 0;
};

enum class PivotAggregation : std::uint8_t {
  Sum, Count, CountNums, Average, Max, Min, Product, StdDev, StdDevp, Var, Varp
};

struct PivotDataFieldSpec {
  PivotFieldRef field;
  PivotAggregation agg = PivotAggregation::Sum;
};

struct PivotSpec {
  std::string name;
  std::string source_range;
  std::vector<PivotFieldRef> rows, cols;
  std::vector<PivotDataFieldSpec> data;
  std::string target_cell;
};

// ---- Sheets and workbook ---------------------------------------------------------

// Rows a sheet takes from its caller while it is written (see rowfeed.h).
struct FedRows {
  std::shared_ptr<RowFeed> feed;  // shared by copies of the model; read once
  // The automatic date formats of its DateTime cells, set by the style pass.
  std::optional<std::uint32_t> date_style, datetime_style;
};

struct SheetModel {
  std::string name;
  std::uint8_t visibility = 0;  // 0 visible, 1 hidden, 2 veryHidden
  std::vector<RowModel> rows;
  double default_row_height = 15.0;
  std::uint32_t base_col_width = 8;
  std::optional<double> default_col_width;
  std::vector<ColumnDimSpec> col_dims;
  std::vector<RowStyleRequest> row_style_requests;
  std::vector<ColumnStyleRequest> col_style_requests;
  std::optional<std::string> dimension_ref;
  std::optional<std::string> code_name;
  std::optional<std::string> freeze_cell;
  std::optional<std::string> tab_color;
  std::vector<std::string> merges;
  std::vector<HyperlinkSpec> hyperlinks;
  std::optional<AutoFilterSpec> auto_filter;
  std::vector<ConditionalFormatSpec> conditional_formats;
  std::vector<DataValidationSpec> data_validations;
  std::optional<PrintOptionsSpec> print_options;
  std::optional<PageMarginsSpec> page_margins;
  std::optional<PageSetupSpec> page_setup;
  std::optional<HeaderFooterSpec> header_footer;
  std::vector<std::uint32_t> row_breaks;
  std::vector<std::uint32_t> col_breaks;
  std::optional<std::string> print_area;
  std::optional<std::string> print_titles;
  std::optional<SheetProtectionSpec> protection;
  std::vector<ScenarioSpec> scenarios;
  std::vector<CommentSpec> comments;
  std::vector<TableSpec> tables;
  std::vector<ChartSpec> charts;
  std::vector<ImageSpec> images;
  std::vector<PivotSpec> pivots;
  bool needs_styles = false;
  // Rows taken from the caller while the sheet is written; `rows` then stays
  // empty. Only the input conversion sets it, never for a workbook that is
  // recalculated or whose string mode is automatic.
  std::optional<FedRows> fed;
};

struct NamedStyleSpec {
  StyleSpec style;
  std::string name;
  std::optional<std::uint32_t> builtin_id;
};

struct CustomProperty {
  std::string name;
  std::string value;
};

struct DocProps {
  std::vector<CustomProperty> custom;
  std::optional<std::string> title, creator, description, subject, last_modified_by, company, created, modified;
};

struct DefinedNameSpec {
  std::string name;
  std::string value;
  std::optional<std::uint32_t> local_sheet;
  bool hidden = false;
};

struct ExternalLinkSpec {
  std::string target;
};

// One worksheet given as a numeric matrix; NaN is an empty cell.
struct DenseGrid {
  std::string name;
  std::shared_ptr<const std::vector<double>> values;  // row-major, rows x cols
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
};

using WriteFeatures = std::uint32_t;

// Bits of WriteFeatures.
namespace feature {
inline constexpr WriteFeatures kValues = 0x1;
inline constexpr WriteFeatures kFormulas = 0x2;
inline constexpr WriteFeatures kDims = 0x4;
inline constexpr WriteFeatures kStyles = 0x8;
inline constexpr WriteFeatures kMerges = 0x10;
inline constexpr WriteFeatures kHyperlinks = 0x20;
inline constexpr WriteFeatures kComments = 0x40;
inline constexpr WriteFeatures kTables = 0x80;
inline constexpr WriteFeatures kDefinedNames = 0x100;
inline constexpr WriteFeatures kCfDv = 0x200;
inline constexpr WriteFeatures kCharts = 0x400;
inline constexpr WriteFeatures kProps = 0x800;
inline constexpr WriteFeatures kImages = 0x1000;
inline constexpr WriteFeatures kPivots = 0x2000;
inline constexpr WriteFeatures kCore = 0x7;
inline constexpr WriteFeatures kAll = 0x3FFF;
}  // namespace feature

enum class StringMode : std::uint8_t { Inline = 0, Sst = 1, Auto = 2 };

struct WorkbookModel {
  std::vector<SheetModel> sheets;
  std::string creator = "movir";
  std::vector<NamedStyleSpec> named_styles;
  DocProps props;
  std::vector<DefinedNameSpec> defined_names;
  std::vector<ExternalLinkSpec> external_links;
  std::vector<ChartsheetSpec> chartsheets;
  std::optional<DenseGrid> grid;
  double auto_sst_threshold = 0.5;
  WriteFeatures features = feature::kCore;
  StringMode string_mode = StringMode::Inline;
  bool emit_cached_values = true;
  bool date1904 = false;
  std::uint32_t active_tab = 0;
  bool styles_requested = false;
  bool lock_structure = false;
  bool macro_enabled = false;
};

// A model with the defaults and one sheet named "Sheet".
WorkbookModel default_workbook_model();

// A sheet with the defaults; the three differ only in how they take the name.
SheetModel new_sheet_model(std::string name);
SheetModel new_sheet_model_cloned(const std::string& name);
SheetModel new_sheet_model_from_str(std::string_view name);

// Adds the feature bits the model's data uses; never removes one.
void compute_write_features(WorkbookModel& model);

// Whether any data would gain a feature bit (the writers then complete a copy).
bool model_needs_feature_scan(const WorkbookModel& model);

// Whether the style pass must run.
bool model_needs_style_pass(const WorkbookModel& model);

// Takes a sheet's rows and frees them and their cells on a thread of their
// own when they are many: one thread spends a good part of a second over
// twenty million cells, which a call stopped by Ctrl-C would otherwise spend
// before answering. Few rows are freed here. Never throws; the rows are
// empty after.
void drop_rows(SheetModel& sheet) noexcept;
void drop_rows(WorkbookModel& model) noexcept;

// Drops the rows of a sheet or a model however the scope ends: written,
// refused or stopped.
template <class Model>
class DropRowsOnExit {
 public:
  explicit DropRowsOnExit(Model& model) : model_(model) {}
  ~DropRowsOnExit() { drop_rows(model_); }
  DropRowsOnExit(const DropRowsOnExit&) = delete;
  DropRowsOnExit& operator=(const DropRowsOnExit&) = delete;

 private:
  Model& model_;
};

// A deep copy, except that the grid's values are shared.
WorkbookModel clone_workbook_model(const WorkbookModel& model);

// Puts a requested style on the cell at (row, column), both 1-based, creating
// an empty cell (and its row) at its sorted place when missing.
void set_cell_style_spec(SheetModel& sheet, std::uint32_t row, std::uint32_t column, StyleSpec style);

// Puts a value at (row, column), both 1-based, keeping rows and cells sorted;
// an existing cell keeps its style.
void place_cell_value(SheetModel& sheet, std::uint32_t row, std::uint32_t column, CellValue value);

// A value or a requested style for the cell at (row, column), both 1-based.
struct CellPlacement {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  std::optional<CellValue> value;  // as place_cell_value
  std::optional<StyleSpec> style;  // as set_cell_style_spec
};

// Applies the placements as if made one by one in list order, in one merge
// with the sheet's sorted rows: placements in any order cost no insertions.
void place_cells(SheetModel& sheet, std::vector<CellPlacement>&& placements);

}  // namespace movir::model
