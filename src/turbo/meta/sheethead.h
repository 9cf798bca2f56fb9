// Sheet-level settings a worksheet declares before its cell data: sheet
// properties (code name, tab colour, fit-to-page), the sheet format, the
// column definitions and the first sheet view with its pane.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/a1ref.h"

namespace movir::turbo {

// The literal needles of the sheet head reader. Only the first occurrence
// of each counts. "<sheetPr", "<tabColor", "<pageSetUpPr" and
// "<sheetFormatPr" are plain prefixes; "<cols" must end the name (a space,
// '/' or '>' follows); "<col ", "<sheetView " and "<pane " carry their space.
namespace head_needles {
inline constexpr std::string_view sheet_pr = "<sheetPr";
inline constexpr std::string_view sheet_pr_end = "</sheetPr>";
inline constexpr std::string_view tab_color = "<tabColor";
inline constexpr std::string_view page_setup_pr = "<pageSetUpPr";
inline constexpr std::string_view sheet_format_pr = "<sheetFormatPr";
inline constexpr std::string_view cols = "<cols";
inline constexpr std::string_view cols_end = "</cols>";
inline constexpr std::string_view col = "<col ";
inline constexpr std::string_view sheet_view = "<sheetView ";
inline constexpr std::string_view sheet_views = "<sheetViews";
inline constexpr std::string_view sheet_view_end = "</sheetView>";
inline constexpr std::string_view pane = "<pane ";
}  // namespace head_needles

struct SheetFormat {
  std::optional<std::uint32_t> base_col_width;
  std::optional<double> default_col_width;
  std::optional<double> default_row_height;
  std::optional<bool> custom_height;
  std::optional<bool> zero_height;
  std::optional<std::uint8_t> outline_level_row;
  std::optional<std::uint8_t> outline_level_col;
};

// One column definition; `min` and `max` are 1-based as written, min <= max.
struct ColumnDims {
  std::uint32_t min = 1;
  std::uint32_t max = 1;
  std::optional<double> width;
  bool hidden = false;
  bool best_fit = false;
  std::uint8_t outline_level = 0;
  bool collapsed = false;
  std::optional<std::uint32_t> style;
};

enum class PaneState : std::uint8_t { Split = 0, Frozen = 1, FrozenSplit = 2 };
enum class ActivePane : std::uint8_t { BottomRight = 0, TopRight = 1, BottomLeft = 2, TopLeft = 3 };

struct Pane {
  std::optional<double> x_split;
  std::optional<double> y_split;
  std::optional<ooxml::CellPos> top_left_cell;  // 0-based
  ActivePane active_pane = ActivePane::BottomRight;
  PaneState state = PaneState::Split;
};

struct SheetView {
  std::optional<bool> show_grid_lines;
  std::optional<std::uint32_t> zoom_scale;
  std::optional<bool> tab_selected;
  std::optional<ooxml::CellPos> top_left_cell;  // 0-based
  std::uint32_t workbook_view_id = 0;
  std::optional<bool> show_formulas;
  std::optional<bool> show_row_col_headers;
  std::optional<bool> show_zeros;
  std::optional<bool> right_to_left;
  std::optional<Pane> pane;
};

struct SheetMeta {
  std::optional<std::string> code_name;
  // "FFFF0000", "theme:4" or "indexed:10": plain text, not a colour record.
  std::optional<std::string> tab_color;
  std::optional<bool> fit_to_page;
  std::optional<SheetFormat> sheet_format;
  std::vector<ColumnDims> column_dimensions;
  std::optional<SheetView> sheet_view;
};

// Reads `head`, the worksheet text before the first "<sheetData". Never fails:
// what is missing or unreadable stays absent or takes its default.
SheetMeta parse_sheet_meta(std::string_view head);

// "split", "frozen", "frozenSplit".
std::string_view pane_state_name(PaneState state);
// "bottomRight", "topRight", "bottomLeft", "topLeft".
std::string_view active_pane_name(ActivePane pane);

}  // namespace movir::turbo
