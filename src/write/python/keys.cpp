// The known-keys table of the writer input and the unknown-key warning.
#include "write/python/keys.h"

#include <algorithm>
#include <string>
#include <vector>

namespace movir::write::pyin {

using bind::Ref;

namespace {

// One array per kind of dictionary, every key and alias the converters read.
constexpr std::string_view kSheet[] = {
    "name", "visibility", "state", "columns", "data", "table", "rows", "grid", "named_styles", "formulas",
    "row_dims", "col_dims", "freeze_panes", "freeze_cell", "cell_styles", "styles", "style_palette",
    "conditional_formatting", "cf", "data_validations", "validations", "dv", "tab_color", "tab_color_rgb",
    "auto_filter", "merges", "hyperlinks", "protection", "sheet_protection", "scenarios", "print_options",
    "page_margins", "page_setup", "header_footer", "row_breaks", "col_breaks", "print_area", "print_titles",
    "tables", "comments", "pivots", "charts", "images"};
// Every array holds plain spellings that contains compares byte for byte. Neither the order of
// entries nor a repeated one changes a result, because closest_key settles ties by the text of the
// key and not by its place.
constexpr std::string_view kProps[] = {"title", "creator", "description", "subject", "last_modified_by", "company",
                                       "custom"};
constexpr std::string_view kCustomProp[] = {"name", "value"};
constexpr std::string_view kDefinedName[] = {"name", "value", "attr_text", "local_sheet_id", "hidden"};
constexpr std::string_view kExternalLink[] = {"target"};
constexpr std::string_view kChartsheet[] = {"name", "title", "charts"};
constexpr std::string_view kRowDim[] = {"row", "row_idx", "height", "hidden", "style"};
constexpr std::string_view kColDim[] = {"min", "col", "max", "width", "hidden", "style"};
constexpr std::string_view kCellStyleItem[] = {"row", "col", "style"};
constexpr std::string_view kFormula[] = {"text", "formula", "cached", "kind", "ref", "dt2d", "dtr",
                                         "r1",   "r2",      "del1",   "del2", "ca"};
// Only the position is listed here. An item that also carries "text" or "ref" passes without a
// warning only when Formula is given as the second group of the check.
constexpr std::string_view kFormulaItem[] = {"row", "col"};
constexpr std::string_view kValueCell[] = {"value", "style"};
constexpr std::string_view kRichCell[] = {"rich", "runs"};
constexpr std::string_view kRichRun[] = {"text", "font"};
constexpr std::string_view kRunFont[] = {"rFont",     "r_font", "name",   "sz",        "size",      "bold", "b",
                                         "italic",    "i",      "strike", "underline", "vertAlign", "vert_align",
                                         "color"};
// An alias needs its own entry, since nothing folds case or underscores: without "numFmt" here,
// that spelling would be reported although "num_fmt" is known.
constexpr std::string_view kStyle[] = {"font",         "fill",        "border",      "num_fmt",    "numFmt",
                                       "number_format", "numberFormat", "alignment", "protection", "named_style",
                                       "style",        "namedStyle",  "quotePrefix", "quote_prefix", "pivotButton",
                                       "pivot_button"};
constexpr std::string_view kNamedStyle[] = {"name", "builtinId", "builtin_id"};
constexpr std::string_view kDxf[] = {"font", "fill", "border", "alignment", "protection"};
constexpr std::string_view kFont[] = {"name",    "bold",    "b",      "italic",    "i",          "underline", "u",
                                      "strike",  "outline", "shadow", "condense",  "extend",     "family",    "scheme",
                                      "vertAlign", "vert_align", "charset", "sz", "size", "color"};
constexpr std::string_view kFill[] = {"type",      "fill_type", "patternType", "pattern_type", "fgColor",
                                      "fg_color",  "fgColorRgb", "start_color", "color",      "fg",
                                      "bgColor",   "bg_color",  "end_color",   "degree",     "stops",
                                      "stop",      "left",      "right",       "top",        "bottom"};
constexpr std::string_view kGradientStop[] = {"position", "color"};
constexpr std::string_view kBorder[] = {"left", "right", "top", "bottom", "diagonal", "style", "color"};
constexpr std::string_view kBorderSide[] = {"style", "border_style", "color"};
constexpr std::string_view kAlignment[] = {"horizontal",     "vertical",        "textRotation",    "text_rotation",
                                           "wrapText",       "wrap_text",       "shrinkToFit",     "shrink_to_fit",
                                           "indent",         "relativeIndent",  "relative_indent", "justifyLastLine",
                                           "justify_last_line", "readingOrder", "reading_order"};
constexpr std::string_view kCellProtection[] = {"locked", "hidden"};
constexpr std::string_view kColor[] = {"rgb", "theme", "tint", "indexed"};
constexpr std::string_view kAutoFilter[] = {"ref", "columns"};
constexpr std::string_view kFilterColumn[] = {"col_id", "colId",      "hidden_button", "hiddenButton",
                                              "show_button", "showButton", "values",     "blank"};
constexpr std::string_view kHyperlink[] = {"ref", "ref_", "target", "location", "display"};
constexpr std::string_view kScenario[] = {"name", "cells"};
constexpr std::string_view kSheetProtection[] = {"sheet", "password", "already_hashed"};
constexpr std::string_view kPrintOptions[] = {"horizontal_centered", "vertical_centered", "headings", "grid_lines"};
constexpr std::string_view kPageMargins[] = {"left", "right", "top", "bottom", "header", "footer"};
constexpr std::string_view kPageSetup[] = {"orientation", "paper_size", "fit_to_page", "fit_to_width",
                                           "fit_to_height", "scale"};
constexpr std::string_view kHeaderFooter[] = {"odd_header_center", "header_center", "odd_header_left", "header_left",
                                              "odd_header_right",  "header_right",  "odd_footer_center",
                                              "footer_center",     "odd_footer_left", "footer_left",
                                              "odd_footer_right",  "footer_right"};
constexpr std::string_view kCfBlock[] = {"sqref", "range", "rules"};
constexpr std::string_view kCfRule[] = {"type",     "type_",  "priority",  "formulas",   "formula",  "dxf",
                                        "operator", "stopIfTrue", "stop_if_true", "cfvos", "cfvo", "colors",
                                        "color",    "showValue",  "show_value", "iconSet", "icon_set", "reverse"};
constexpr std::string_view kCfvo[] = {"type", "type_", "val", "value"};
constexpr std::string_view kDataValidation[] = {
    "type",       "type_",    "operator",         "formula1",           "formula",          "formula2",
    "sqref",      "range",    "allow_blank",      "allowBlank",         "show_error_message", "showErrorMessage",
    "show_input_message", "showInputMessage", "show_drop_down", "showDropDown", "errorTitle", "error_title",
    "error",      "promptTitle", "prompt_title", "prompt"};
constexpr std::string_view kTable[] = {"display_name", "name",  "ref",  "ref_",
                                       "columns",      "style_name", "style", "show_row_stripes"};
constexpr std::string_view kComment[] = {"ref", "ref_", "author", "text", "height", "width"};
constexpr std::string_view kChart[] = {"type", "chart_type", "title", "series", "anchor", "legend_pos", "style",
                                       "grouping"};
constexpr std::string_view kSeries[] = {"marker",   "marker_symbol", "symbol", "marker_size", "size",
                                        "smooth",   "title_ref",     "title_literal", "title", "cat_ref",
                                        "cat",      "val_ref",       "val",    "x_ref",      "x",
                                        "y_ref",    "y",             "bubble_size_ref", "bubble", "colour",
                                        "color",    "graphicalProperties"};
constexpr std::string_view kMarker[] = {"symbol", "size"};
constexpr std::string_view kSeriesColor[] = {"rgb"};
constexpr std::string_view kGraphicalProperties[] = {"solidFill"};
constexpr std::string_view kSolidFill[] = {"rgb", "color"};
constexpr std::string_view kOneCellAnchor[] = {"type", "cell", "width_cm", "width", "height_cm", "height", "col_off",
                                               "row_off"};
// Each anchor kind has its own keys, so "cell" checked against this group is unknown. It shares
// four characters with "to_cell", a ratio of 8/11 or about 0.73, and with "from_cell", 8/13 or
// about 0.62, so the warning suggests "to_cell".
constexpr std::string_view kTwoCellAnchor[] = {"type", "from", "from_cell", "from_off", "to", "to_cell", "to_off",
                                               "edit_as"};
constexpr std::string_view kAbsoluteAnchor[] = {"type", "x", "y", "cx", "cy"};
constexpr std::string_view kImage[] = {"data", "bytes", "path", "anchor"};
constexpr std::string_view kPivot[] = {"name", "source_range", "source", "range", "rows", "cols", "data",
                                       "target_cell", "target"};
constexpr std::string_view kPivotDataField[] = {"field", "agg", "subtotal", "aggregation"};

// The table, in the order of `Keys`: the name each group has in the docs'
// key tables, and the words the warning uses for it.
constexpr KeyGroup kGroups[] = {
    {Keys::Sheet, "sheet", "a sheet dictionary", kSheet},
    {Keys::Props, "props", "the props dictionary", kProps},
    {Keys::CustomProp, "custom property", "a custom property", kCustomProp},
    {Keys::DefinedName, "defined name", "a defined name", kDefinedName},
    {Keys::ExternalLink, "external link", "an external link", kExternalLink},
    {Keys::Chartsheet, "chartsheet", "a chartsheet", kChartsheet},
    {Keys::RowDim, "row_dims item", "a row_dims item", kRowDim},
    {Keys::ColDim, "col_dims item", "a col_dims item", kColDim},
    {Keys::CellStyleItem, "cell_styles item", "a cell_styles item", kCellStyleItem},
    {Keys::Formula, "formula", "a formula dictionary", kFormula},
    {Keys::FormulaItem, "formulas item", "a formulas list item", kFormulaItem},
    {Keys::ValueCell, "value cell", "a cell dictionary", kValueCell},
    {Keys::RichCell, "rich text cell", "a rich-text cell", kRichCell},
    {Keys::RichRun, "rich text run", "a rich-text run", kRichRun},
    {Keys::RunFont, "run font", "a rich-text run's font", kRunFont},
    {Keys::Style, "style", "a style dictionary", kStyle},
    {Keys::NamedStyle, "named style", "a named style", kNamedStyle},
    {Keys::Dxf, "dxf", "a differential format (dxf)", kDxf},
    {Keys::Font, "font", "a font", kFont},
    {Keys::Fill, "fill", "a fill", kFill},
    {Keys::GradientStop, "gradient stop", "a gradient stop", kGradientStop},
    {Keys::Border, "border", "a border", kBorder},
    {Keys::BorderSide, "border side", "a border side", kBorderSide},
    {Keys::Alignment, "alignment", "an alignment", kAlignment},
    {Keys::CellProtection, "cell protection", "a cell protection", kCellProtection},
    {Keys::Color, "color", "a colour dictionary", kColor},
    {Keys::AutoFilter, "auto_filter", "an auto_filter", kAutoFilter},
    {Keys::FilterColumn, "filter column", "an auto_filter column", kFilterColumn},
    {Keys::Hyperlink, "hyperlink", "a hyperlink", kHyperlink},
    {Keys::Scenario, "scenario", "a scenario", kScenario},
    {Keys::SheetProtection, "sheet protection", "a sheet protection", kSheetProtection},
    {Keys::PrintOptions, "print_options", "print_options", kPrintOptions},
    {Keys::PageMargins, "page_margins", "page_margins", kPageMargins},
    {Keys::PageSetup, "page_setup", "page_setup", kPageSetup},
    {Keys::HeaderFooter, "header_footer", "header_footer", kHeaderFooter},
    {Keys::CfBlock, "conditional format", "a conditional_formatting item", kCfBlock},
    {Keys::CfRule, "conditional format rule", "a conditional-format rule", kCfRule},
    {Keys::Cfvo, "cfvo", "a cfvo", kCfvo},
    {Keys::DataValidation, "data validation", "a data validation", kDataValidation},
    {Keys::Table, "table", "a table", kTable},
    {Keys::Comment, "comment", "a comment", kComment},
    {Keys::Chart, "chart", "a chart", kChart},
    {Keys::Series, "chart series", "a chart series", kSeries},
    {Keys::Marker, "marker", "a series marker", kMarker},
    {Keys::SeriesColor, "series color", "a series colour", kSeriesColor},
    {Keys::GraphicalProperties, "graphicalProperties", "a series' graphicalProperties", kGraphicalProperties},
    {Keys::SolidFill, "solidFill", "a series' solidFill", kSolidFill},
    {Keys::OneCellAnchor, "one-cell anchor", "a one-cell anchor", kOneCellAnchor},
    {Keys::TwoCellAnchor, "two-cell anchor", "a two-cell anchor", kTwoCellAnchor},
    {Keys::AbsoluteAnchor, "absolute anchor", "an absolute anchor", kAbsoluteAnchor},
    {Keys::Image, "image", "an image", kImage},
    {Keys::Pivot, "pivot", "a pivot table", kPivot},
    {Keys::PivotDataField, "pivot data field", "a pivot data field", kPivotDataField},
};

// Runs at compile time and proves that the row at index i carries the id with value i, which lets
// key_group index the table without a search.
constexpr bool groups_in_order() {
  for (std::size_t i = 0; i < std::size(kGroups); ++i)
    if (static_cast<std::size_t>(kGroups[i].id) != i) return false;
  // Catches rows missing at the end, which the loop can't see. It names the last enumerator, so a
  // value added after PivotDataField needs this line moved to it, along with a new row in kGroups.
  return std::size(kGroups) == static_cast<std::size_t>(Keys::PivotDataField) + 1;
}
static_assert(groups_in_order(), "kGroups must list every Keys value in its order");

// An exact, case-sensitive linear scan; an empty span contains nothing.
bool contains(std::span<const std::string_view> keys, std::string_view k) {
  return std::find(keys.begin(), keys.end(), k) != keys.end();
}

// The sum of the matching runs of `a` and `b`: the longest common run first
// (earliest in `a`, then in `b`), then the same on each side of it.
std::size_t matching_characters(std::string_view a, std::string_view b) {
  // Half-open ranges, [alo, ahi) in `a` and [blo, bhi) in `b`, whose text is still to be matched
  // against each other.
  struct Span {
    std::size_t alo, ahi, blo, bhi;
  };
  std::size_t total = 0;
  // A stack takes the place of recursion. The pieces on it never overlap and only their sum
  // counts, so the order in which they are taken does not matter. For "numFmt" and "num_fmt" the
  // first pass takes "num", the piece to its right gives "mt", and the total is 5.
  std::vector<Span> todo{{0, a.size(), 0, b.size()}};
  // Lengths of the common runs ending at (i, j), one row of them at a time.
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  while (!todo.empty()) {
    const Span s = todo.back();
    todo.pop_back();
    std::size_t best_i = s.alo, best_j = s.blo, best = 0;
    // The rows are shared by all pieces. Counts left from the previous piece would otherwise let a
    // run begin outside this one.
    std::fill(prev.begin(), prev.end(), 0);
    for (std::size_t i = s.alo; i < s.ahi; ++i) {
      // After the swap, cur still holds the row before prev. Cells that don't match are skipped
      // and not written, so they must be zero already.
      std::fill(cur.begin(), cur.end(), 0);
      for (std::size_t j = s.blo; j < s.bhi; ++j) {
        if (a[i] != b[j]) continue;
        // Extends the run that ended one character earlier in both strings. The test on j keeps j
        // - 1 from wrapping around at column 0.
        const std::size_t k = (j > s.blo ? prev[j - 1] : 0) + 1;
        cur[j] = k;
        // Strictly greater, so a later run of equal length does not displace the first one found;
        // this gives the tie order promised above.
        if (k > best) {
          best = k;
          // The run ends at i inclusive, so its start is i + 1 - k: a run of 3 that ends at index
          // 2 starts at 0.
          best_i = i + 1 - k;
          best_j = j + 1 - k;
        }
      }
      // The row just filled becomes the previous one for the next i; swapping avoids a copy.
      std::swap(prev, cur);
    }
    // Without one common character there is nothing to split, and the piece adds nothing.
    if (best == 0) continue;
    total += best;
    // A piece is worth pushing only if it has characters on both sides. Each piece pushed is
    // smaller than the one it came from, since the run itself is cut out, so the loop ends.
    if (s.alo < best_i && s.blo < best_j) todo.push_back({s.alo, best_i, s.blo, best_j});
    if (best_i + best < s.ahi && best_j + best < s.bhi) todo.push_back({best_i + best, s.ahi, best_j + best, s.bhi});
  }
  return total;
}

// Builds and issues the warning for one key, for example: key 'rowz' of a sheet dictionary is not
// one the writer reads and was ignored; did you mean 'rows'? Returns false with a Python exception
// set when the repr fails, its text can't be encoded, or the warning itself is raised as an error.
bool warn_one(PyObject* key, const KeyGroup& group, const KeyGroup* also) {
  std::string text = "key ";
  // The repr works for keys that aren't strings, such as 3 or a tuple, and brings the quotes
  // around those that are. It may run Python code, one more reason to call this only after the
  // dict has been walked.
  Ref repr = Ref::steal(PyObject_Repr(key));
  if (!repr) return false;
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(repr.get(), &n);
  if (!p) return false;
  text.append(p, static_cast<std::size_t>(n));
  text += " of ";
  text += group.what;
  text += " is not one the writer reads and was ignored";
  if (PyUnicode_Check(key)) {
    Py_ssize_t m = 0;
    const char* k = PyUnicode_AsUTF8AndSize(key, &m);
    if (!k) {
      // The failed encoding left an exception set, which must be gone before PyErr_WarnEx is
      // called.
      PyErr_Clear();  // lone surrogates: no suggestion
    } else {
      // The result points into one of the constant key arrays, not into the Python string, so it
      // stays valid whatever happens to the key.
      const std::string_view close =
          closest_key(std::string_view(k, static_cast<std::size_t>(m)), group.keys,
                      also ? also->keys : std::span<const std::string_view>{});
      // An empty view can mean "none close enough" because no key in the tables is an empty
      // string.
      if (!close.empty()) {
        text += "; did you mean '";
        text += close;
        text += "'?";
      }
    }
  }
  // Level 1 names the Python line that called the write function.
  return PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) == 0;
}

// Works in two phases: collect the unknown keys, then warn about them one by one. True means that
// no exception is set, so it is also the answer for something that isn't a dict, which gets no
// warnings.
bool warn_keys(PyObject* dict, const KeyGroup& group, const KeyGroup* also) {
  if (!PyDict_Check(dict)) return true;
  // Filled before the first warning, because a warning may run code that changes the dict, and
  // PyDict_Next does not allow the dict to change size during the walk.
  std::vector<Ref> unknown;
  auto collect = [&] {
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      // Keys that aren't strings skip the lookup and count as unknown.
      if (PyUnicode_Check(key)) {
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(key, &n);
        if (p) {
          const std::string_view k(p, static_cast<std::size_t>(n));
          // A key known to either group is fine; `also` is null when only one group applies.
          if (contains(group.keys, k) || (also && contains(also->keys, k))) continue;
        } else {
          // A string that has no UTF-8 form can't equal a table entry. The error is dropped and
          // the key is reported like any other unknown one.
          PyErr_Clear();
        }
      }
      unknown.push_back(Ref::borrow(key));
    }
  };
  // The pass holds the dict against other threads; the warnings, which may
  // run any Python code, are issued after it.
#ifdef Py_BEGIN_CRITICAL_SECTION
  Py_BEGIN_CRITICAL_SECTION(dict);
  // No return may stand between the two macros, or the end of the section would be skipped.
  // Keeping the walk in a lambda means its own control flow can't leave the section early.
  collect();
  Py_END_CRITICAL_SECTION();
#else
  collect();
#endif
  // Stops at the first warning that is raised as an error, so the keys after it are not reported.
  for (const Ref& key : unknown)
    if (!warn_one(key.get(), group, also)) return false;
  return true;
}

}  // namespace

// There is no bounds check: `id` must be one of the enumerators, and the static_assert above ties
// each of them to its row.
const KeyGroup& key_group(Keys id) { return kGroups[static_cast<std::size_t>(id)]; }

// Scores every candidate and keeps the best. "rowz" against "rows" shares 3 characters of 8 in
// total, a ratio of 0.75, while "row_dims" reaches only 6/12 and is dropped.
std::string_view closest_key(std::string_view word, std::span<const std::string_view> keys,
                             std::span<const std::string_view> more) {
  std::string_view best;
  double best_ratio = 0.0;
  auto consider = [&](std::string_view key) {
    const std::size_t total = key.size() + word.size();
    // Two empty strings would divide zero by zero.
    if (total == 0) return;
    const double ratio = 2.0 * static_cast<double>(matching_characters(key, word)) / static_cast<double>(total);
    // The limit itself passes: 3 matches in 10 characters give exactly 0.6.
    if (ratio < 0.6) return;
    // A tie goes to the greater string. For "c" among the absolute anchor keys, "cx" and "cy" both
    // score 2/3, and "cy" is returned. The first key to pass the limit wins outright, since
    // best_ratio starts at 0.
    if (ratio > best_ratio || (ratio == best_ratio && key > best)) {
      best_ratio = ratio;
      best = key;
    }
  };
  for (std::string_view k : keys) consider(k);
  // Both groups compete on equal terms, so a closer key in `more` beats one in `keys`.
  for (std::string_view k : more) consider(k);
  return best;
}

bool warn_unknown_keys(PyObject* dict, Keys group) { return warn_keys(dict, key_group(group), nullptr); }

// With CfBlock and CfRule, a dictionary holding "sqref" and "type" gives no warning, as each key
// is known to one of them. The order matters for the wording alone: the message describes the
// dictionary in the words of the first group.
bool warn_unknown_keys(PyObject* dict, Keys group, Keys also) {
  return warn_keys(dict, key_group(group), &key_group(also));
}

}  // namespace movir::write::pyin
