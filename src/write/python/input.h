// Reading the Python input of the write functions into the writer's model.
// Every function returns false with a Python exception set on failure.
#pragma once

#include "bind/core.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/fileprefix.h"
#include "data/arrow_import.h"
#include "model/model.h"

namespace movir::write::pyin {

// ValueError with a fixed text, behind the sheet and item the conversion is
// in (see where.h): "hyperlinks[0] of sheet "S": hyperlink requires ref".
bool value_error(const std::string& text);
// value_error with a text made as PyUnicode_FromFormat makes it.
bool value_errorf(const char* format, ...);
// ValueError with a text that names its sheet and item itself.
bool named_value_error(const std::string& text);
// OverflowError for an integer outside [lo, hi], naming the sheet, the item,
// the value and the range.
bool out_of_range(const char* what, PyObject* value, long long lo, unsigned long long hi);

// ArrowError "movir error: write error: {text}" with the context line that
// names the file ("{path}: the file could not be written"), for a file the
// write functions or the editor's save could not write; returns null.
PyObject* raise_write_failure(const std::string& text, const std::string& path);

// The UserWarning for a text of `chars` characters cut to the cell limit,
// the one text every road of the writer gives; a value the editor sets
// names its cell and sheet first. False when it raised.
bool warn_cut_text(std::size_t chars);

// Refuses (ValueError naming the place) a formula text, its leading "=" not
// counted, longer than the 8,192 characters spreadsheet applications read;
// the writer's formulas and the editor's cells alike.
bool check_formula_length(std::string_view formula);

// Scalar conversions; the TypeError/OverflowError names the sheet, the item,
// the key and the type (or the range).
bool conv_str(PyObject* v, const char* what, std::string& out);
bool conv_bool(PyObject* v, const char* what, bool& out);  // bool or a NumPy boolean
bool conv_i64(PyObject* v, const char* what, std::int64_t& out);
bool conv_i32(PyObject* v, const char* what, std::int32_t& out);
bool conv_u32(PyObject* v, const char* what, std::uint32_t& out);
bool conv_f64(PyObject* v, const char* what, double& out);
// A column width, row height or font size: a finite number, not negative (the
// file format has no other); a ValueError naming `what` otherwise.
bool conv_size(PyObject* v, const char* what, double& out);

// A dict lookup by text key; a missing key leaves `out` empty.
bool dict_item(PyObject* dict, const char* key, bind::Ref& out);
// The first present key of a group, every key looked up (a failed lookup raises).
bool dict_first(PyObject* dict, std::initializer_list<const char*> keys, bind::Ref& out, const char** which = nullptr);

// A group of alias keys converted by `conv(value, key, T&)`. Every key is
// looked up and converted, so a wrongly typed later alias fails too; the first
// present one gives the value.
template <class T, class Conv>
bool converted_group(PyObject* d, std::initializer_list<const char*> keys, std::optional<T>& out, Conv conv) {
  out.reset();
  for (const char* key : keys) {
    bind::Ref v;
    if (!dict_item(d, key, v)) return false;
    if (!v) continue;
    T x{};
    if (!conv(v.get(), key, x)) return false;
    if (!out) out = std::move(x);
  }
  return true;
}

// Typed getters: a missing key gives absent; None and wrong types raise.
bool dict_get_str(PyObject* d, const char* key, std::optional<std::string>& out);
bool dict_get_bool(PyObject* d, const char* key, std::optional<bool>& out);
bool dict_get_i32(PyObject* d, const char* key, std::optional<std::int32_t>& out);
bool dict_get_u32(PyObject* d, const char* key, std::optional<std::uint32_t>& out);
bool dict_get_f64(PyObject* d, const char* key, std::optional<double>& out);
// A missing key or None gives 0.
bool dict_get_i64(PyObject* d, const char* key, std::int64_t& out);
// A text the dict must hold: a missing key raises ValueError `missing`.
bool dict_require_str(PyObject* d, const char* key, const char* missing, std::string& out);

// A strong reference to item i of a list, or empty when the list became shorter.
bind::Ref list_item(PyObject* list, Py_ssize_t i);

// ---- Cells -----------------------------------------------------------------------

// One Python object to a cell value; `styles_needed` (optional) is set for
// dates and rich text. `date1904` gives serials of the 1904 system.
bool py_to_cell_value(PyObject* obj, bool* styles_needed, bool date1904, model::CellValue& out);
// A cell value of the exact built-in types, whose conversion runs no Python
// code and neither fails nor warns: None (Blank), bool, float, int within 64
// bits, str that converts to UTF-8 within the cell limit, date and datetime;
// the value py_to_cell_value gives. False, with nothing raised, for any other.
struct PlainValue {
  enum class Kind : std::uint8_t { Blank, Number, Bool, Text, Error, Date };
  Kind kind = Kind::Blank;
  bool boolean = false;
  double number = 0.0;    // Number; Date: the serial
  std::string_view text;  // Text, Error: the str's own UTF-8, valid while it lives
};
bool plain_cell_value(PyObject* obj, bool date1904, PlainValue& out);
// Loads what plain_cell_value needs (the datetime API, imported on first use),
// so that calls made after it run no Python code.
void prepare_plain_cell_values();
// The style of a cell given as {"value": ..., "style": {...}}.
bool cell_style_of(PyObject* obj, std::optional<model::StyleSpec>& out);
// The runs of a {"rich": [...]} or {"runs": [...]} cell.
bool rich_text_from_py(PyObject* dict, std::vector<model::RichRun>& out);

// (row, col), 0-based, within the sheet limits.
bool formula_key_from_py(PyObject* key, std::uint32_t& row, std::uint32_t& col);
bool formula_kind_from_dict(PyObject* dict, model::FormulaKind& out);
bool cached_value_from_py(PyObject* v, model::CachedValue& out);
bool formulas_to_model(model::SheetModel& sheet, PyObject* formulas, bool read_cached);

// ---- Styles ------------------------------------------------------------------------

// A colour given under `key`: hex text, "theme:N" or a dict. Text it cannot
// read gives black (theme 0 after "theme:") with a UserWarning naming it.
bool color_from_py(PyObject* v, const char* key, model::ColorSpec& out);
// An RGB colour text (a tab colour) as 8 hexadecimal digits; text it cannot
// read gives black with the same UserWarning.
bool rgb_hex_from_py(PyObject* v, const char* key, std::string& out);
bool font_from_dict(PyObject* v, model::FontSpec& out);
bool fill_from_dict(PyObject* v, model::FillSpec& out);
bool border_from_dict(PyObject* v, model::BorderSpec& out);
bool alignment_from_dict(PyObject* v, model::AlignmentSpec& out);
bool protection_from_dict(PyObject* v, model::CellProtectionSpec& out);
bool style_spec_from_dict(PyObject* v, model::StyleSpec& out);
bool dxf_from_dict(PyObject* v, model::DxfSpec& out);
bool cell_styles_from_py(model::SheetModel& sheet, PyObject* v);
bool named_styles_from_py(PyObject* v, std::vector<model::NamedStyleSpec>& out);

// ---- Sheet features ----------------------------------------------------------------

// Refuses a range text of sheet `sheet`'s dict given under `key` (a cell, a
// range, or a list of them separated by blanks or commas, each perhaps behind
// "Sheet!") when a reference in it lies past column XFD or row 1048576:
// ValueError naming the key, the text and the sheet. A text that holds no
// reference is left alone.
bool check_range_limits(const std::string& sheet, std::string_view key, std::string_view text);
// A cell or a range of cells given under `key` of sheet `sheet`, in the form
// every reader takes (upper-case letters, no "$", the top-left corner first);
// any other text is refused with a ValueError naming the key, the text and
// the sheet, as is one past the sheet's limits.
bool checked_range(const std::string& sheet, std::string_view key, std::string_view text, std::string& out);
// The same for a list of them separated by blanks (a validation's sqref),
// written with single blanks between the items.
bool checked_range_list(const std::string& sheet, std::string_view key, std::string_view text, std::string& out);

// A threshold, a rule (`default_priority`: its 1-based place in its block)
// and the conditional formats of sheet `sheet`; refusals name the place the
// sheet walk is at.
bool cfvo_from_dict(PyObject* v, model::CfvoSpec& out);
bool cf_rule_from_dict(PyObject* v, std::uint32_t default_priority, model::CfRuleSpec& out);
bool conditional_formats_from_py(PyObject* v, const std::string& sheet, std::vector<model::ConditionalFormatSpec>& out);
// A conditional format's range given under `key` (the item and key as a
// refusal names them): the empty text is A1; otherwise as checked_range_list.
bool checked_cf_sqref(const std::string& sheet, const std::string& key, std::string& sqref);
// A comparison operator, or a threshold type given under `key`, among the
// file format's values; a ValueError naming the place, key and value otherwise.
bool checked_cf_operator(const std::string& op);
bool checked_cfvo_type(std::string_view key, const std::string& type);
// The icon set name (given under `icon_key`) and the number of thresholds
// (under `cfvo_key`) a rule's kind requires; a data bar, colour scale or icon
// set given none gets the usual ones of its kind.
bool checked_cf_thresholds(std::string_view icon_key, std::string_view cfvo_key, model::CfRuleSpec& r);
bool data_validations_from_py(PyObject* v, std::vector<model::DataValidationSpec>& out);
bool sheet_protection_from_py(PyObject* v, model::SheetProtectionSpec& out);
// The auto-filter, merges, hyperlinks, protection, scenarios, page layout,
// breaks, print area and titles of one sheet dict.
bool sheet_features_to_model(PyObject* sheet_dict, model::SheetModel& sheet);

// ---- Items that contradict each other ------------------------------------------------

// Each refusal below is a ValueError and each warning a UserWarning naming the
// sheet, the key and both items; a function returns false with the exception
// set (a warning turned into an error included). See conflicts.cpp.

// The merges of a sheet, written in plain form: overlapping or repeated ones
// are refused, one-cell ones left out with a warning.
bool settle_merges(model::SheetModel& sheet);
// Refuses tables (refs in plain form) that overlap each other or one of the
// sheet's merges (settled before).
bool check_table_areas(const model::SheetModel& sheet, const std::vector<model::TableSpec>& tables);
// Leaves out, with a warning, a link without target and location and one on
// a cell an earlier link holds (refs in plain form).
bool settle_hyperlinks(model::SheetModel& sheet);
// Takes the cells an earlier validation covers out of a later one (sqrefs in
// plain form), leaving it out when none remain, with a warning.
bool settle_validations(model::SheetModel& sheet);
// Where a rule of the conditional formats was given: its block, its place in
// the block's "rules" (-1 for a rule written inline), and whether it gave
// its priority.
struct CfRulePlace {
  std::size_t block = 0;
  std::int64_t rule = -1;
  bool explicit_priority = false;
};
// Gives a rule whose priority an earlier rule holds (given by both, or in one
// block) a new one after the sheet's highest, with a warning. `places` holds
// one entry per rule, in order.
bool settle_cf_priorities(std::vector<model::ConditionalFormatSpec>& blocks, const std::vector<CfRulePlace>& places);
// Renames, with a warning, a pivot table whose name an earlier one of its
// sheet has (a default "PivotTable{n}" name counted).
bool settle_pivot_names(model::WorkbookModel& model);
// Refuses a defined name equal, ignoring case, to another of its scope (the
// workbook, or one sheet), the names the writer gives a sheet's auto-filter,
// print area and print titles included.
bool check_defined_name_scopes(const model::WorkbookModel& model);
// Refuses a named style equal, ignoring case, to another or to "Normal".
bool check_named_style_names(const model::WorkbookModel& model);

// ---- Charts and pictures -------------------------------------------------------------

// Where an anchor is read, for the refusal of a cell past the sheet's limits:
// the sheet's name and its key ("charts", "images").
struct AnchorPlace {
  const std::string& sheet;
  const char* key;
};
// A chart's or picture's anchor: a cell text or a dict by "type".
bool parse_anchor(PyObject* v, const AnchorPlace& place, model::AnchorSpec& out);
// A sheet's "charts" list; `out` is replaced only on success.
bool charts_from_py(PyObject* v, const std::string& sheet, std::vector<model::ChartSpec>& out);
// A sheet's "images" list; files named by a path are read here.
bool images_from_py(PyObject* v, const std::string& sheet, std::vector<model::ImageSpec>& out);
// The `chartsheets` keyword.
bool chartsheets_from_py(PyObject* v, std::vector<model::ChartsheetSpec>& out);

// ---- Sheet parts -------------------------------------------------------------------

// The sheet's "tables"; column names not given come from its header cells.
// Each name must be one a spreadsheet application keeps (see tables.cpp).
bool tables_from_py(PyObject* v, model::SheetModel& sheet);
// Refuses a table name that another table or a defined name of the workbook
// has too, ignoring case.
bool check_table_names(const model::WorkbookModel& model);
// Whether a name reads as a cell reference: A1 within the sheet's columns and
// rows, or R1C1 (R, C, Rn, Cn, RnCn), ignoring case.
bool reads_as_cell(std::string_view name);
// The sheet's "comments".
bool comments_from_py(PyObject* v, std::vector<model::CommentSpec>& out);
// The sheet's "pivots", each checked against the sheet's cells.
bool pivots_from_py(PyObject* v, model::SheetModel& sheet);
// A header text or a 0-based column index; a list (not a tuple) of them.
bool pivot_field_from_py(PyObject* v, model::PivotFieldRef& out);
bool pivot_field_list_from_py(PyObject* v, std::vector<model::PivotFieldRef>& out);

// ---- Workbook ----------------------------------------------------------------------

struct WriteOptions {
  std::string string_mode = "inline";
  bool emit_cached_values = true;
  bool date1904 = false;
  PyObject* features = nullptr;  // borrowed; null when not given
  std::uint32_t active_tab = 0;
  PyObject* named_styles = nullptr;
  PyObject* props = nullptr;
  PyObject* defined_names = nullptr;
  PyObject* chartsheets = nullptr;
  bool lock_structure = false;
  PyObject* external_links = nullptr;
  std::optional<std::string> creator;
  bool macro_enabled = false;
  bool recalculate = false;
};

// The starting feature set from the `features` keyword.
bool parse_features(PyObject* features, model::WriteFeatures& out);
bool parse_string_mode(const std::string& text, model::StringMode& out);

// A feed whose conversion runs Python code: a failure leaves the exception
// for the caller to raise.
class PyFeed : public model::RowFeed {
 public:
  // Restores the exception of a failed conversion; false when there is none.
  virtual bool restore_error() = 0;
};

// Takes a sheet's `rows` to be converted while the sheet is written (`fed`
// true), after a first pass that raises the errors the conversion would meet
// first and learns the extent of the cells and their date formats; leaves
// `fed` false when some value needs the general conversion (the caller then
// converts the rows at once). `styles` is set when the rows hold dates.
bool feed_rows(model::SheetModel& sheet, PyObject* rows, bool date1904, bool& styles, bool& fed);
// Raises the error that stopped a fed sheet's conversion; false when none did.
bool raise_feed_error(const model::WorkbookModel& model);

// ---- Arrow tables ------------------------------------------------------------------

// One valid entry of an imported column as the cell it gives.
struct ArrowEntry {
  enum class Kind : std::uint8_t { Number, Bool, Text, DateTime };
  Kind kind = Kind::Number;
  bool boolean = false;
  double number = 0.0;    // Number; DateTime: the serial
  std::string_view text;  // Text, in the column's buffers, not cut
};
// False when the entry gives no cell: a type whose values are not read, or a
// date outside the years 1 to 9999.
bool arrow_entry(const arrow::ImportedType& t, const arrow::ImportedChunk& c, std::int64_t i, bool date1904,
                 ArrowEntry& out);
// Takes a table, every column of it read from its buffers, to be converted
// while the sheet is written as rows `first_row` to `first_row + nrows - 1`,
// after the rows a feed_rows of the sheet took. Warns of the texts cut to the
// cell limit now, in the order of their cells; `styles` is set when the table
// holds dates.
bool feed_table(model::SheetModel& sheet, std::vector<arrow::ImportedColumn>&& columns, std::uint32_t nrows,
                std::uint32_t first_row, bool date1904, bool& styles);

// ---- Newer functions ---------------------------------------------------------------

// Notes the formula texts of the model (cells, conditional formats,
// validations, defined names) that name newer functions without their stored
// prefix. Runs no Python code.
void note_model_missing_prefixes(const model::WorkbookModel& model, std::vector<calc::MissingPrefix>& out);
// One UserWarning naming each name and the form Excel expects; nothing when
// `missing` is empty. False when the warning raised.
bool warn_missing_prefixes(const std::vector<calc::MissingPrefix>& missing);

// The whole conversion of the write functions' arguments.
bool sheets_to_model(PyObject* sheets, const WriteOptions& options, model::WorkbookModel& out);

// The body of write_excel_turbo_bytes: the workbook's bytes, or null with an
// exception set.
PyObject* write_workbook_bytes(PyObject* sheets, const WriteOptions& options);

}  // namespace movir::write::pyin
