// The Python shapes of a loaded sheet's features: one converter per native
// record, building new dictionaries and lists with their keys in a fixed
// order. Colours, fills, borders, alignment and cell protection have one
// shape wherever they reach Python, and so does a table. Every converter
// returns a new reference, or null with the Python exception of the first
// call that failed (everything made so far is released).
#pragma once

#include <optional>
#include <vector>

#include "ooxml/a1ref.h"
#include "turbo/structural/charts.h"
#include "turbo/structural/comments.h"
#include "turbo/meta/condfmt.h"
#include "turbo/meta/layout.h"
#include "turbo/structural/pivots.h"
#include "turbo/meta/protection.h"
#include "turbo/python/pyvalues.h"
#include "turbo/meta/sheethead.h"
#include "turbo/styles/styles.h"
#include "turbo/structural/tables.h"
#include "turbo/meta/validations.h"

namespace movir::turbo {
struct SheetImage;
}  // namespace movir::turbo

namespace movir::turbo::py {

// ------------------------------------------------------------ styles

// {"kind"} plus "argb" (8 upper-case hex digits), "indexed", or "theme" and "tint".
Ref color_to_dict(const Color& c);
// {"pattern", "fg", "bg"}.
Ref fill_to_dict(const Fill& f);
// {"style", "color"}; both None when the side has no style.
Ref border_side_to_dict(const BorderSide& s);
// The five sides, then "diagonal_up", "diagonal_down", "outline".
Ref border_to_dict(const Border& b);
Ref alignment_to_dict(const Alignment& a);
// {"locked", "hidden"}.
Ref cell_protection_to_dict(bool locked, bool hidden);
// {"name", "size", "bold", "italic", "underline" ("none" without one), "color"}.
Ref font_to_dict(const Font& f);
// One resolved cell format as a style_table() entry.
Ref resolved_style_to_dict(const ResolvedStyle& s);
// Every cell format of the sheet, resolved, in cellXfs order.
Ref style_table_to_list(const StyleSheet& sheet);
// Every named cell style: {"name", "xf_id", "builtin_id", "hidden"}.
Ref named_styles_to_list(const StyleSheet& sheet);
// A differential format: {"font", "fill", "border", "num_fmt", "alignment", "protection"}.
Ref dxf_to_dict(const Dxf& d);

// ------------------------------------------------------------ structure

// A1 texts of the ranges, in order.
Ref merges_to_list(const std::vector<ooxml::CellRange>& merges);
// {"ref", "kind"} and the fields that are present.
Ref hyperlink_to_dict(const Hyperlink& h);
Ref hyperlinks_to_list(const std::vector<Hyperlink>& links);
// The dictionary of one table, wherever a table reaches Python.
Ref table_to_dict(const TableInfo& t);
Ref tables_to_list(const std::vector<TableInfo>& tables);
Ref threaded_comment_to_dict(const ThreadedComment& c);
Ref threaded_comments_to_list(const std::vector<ThreadedComment>& comments);
// The strings as a list of str.
Ref strings_to_list(const std::vector<std::string>& texts);

// ------------------------------------------------------------ view and protection

Ref pane_to_dict(const Pane& p);
// The first sheet view with its pane and freeze cell.
Ref sheet_view_to_dict(const SheetView& v);
// The top-left cell of a frozen (or frozen-split) pane that names one.
std::optional<ooxml::CellPos> freeze_cell(const SheetView& v);
// The freeze cell as A1 text, or None.
Ref freeze_panes_of(const std::optional<SheetView>& v);
Ref sheet_protection_to_dict(const SheetProtection& p);

// ------------------------------------------------------------ page layout and dimensions

Ref page_setup_to_dict(const PageSetup& p);
Ref page_margins_to_dict(const PageMargins& m);
Ref print_options_to_dict(const PrintOptions& o);
Ref header_footer_to_dict(const HeaderFooter& h);
Ref sheet_format_to_dict(const SheetFormat& f);
// One row's {"height", "hidden", "outline_level", "collapsed", "style"}.
Ref row_dims_entry(const std::optional<double>& height, bool hidden, std::uint8_t outline_level, bool collapsed,
                   const std::optional<std::uint32_t>& style);
// {row number: row dict}; a row listed twice keeps the later values in the
// first one's position.
template <class Rows>
Ref row_dimensions_to_dict(const Rows& rows) {
  Ref d = new_dict();
  if (!d) return {};
  for (const auto& r : rows) {
    Ref k = val(r.row);
    Ref e = row_dims_entry(r.height, r.hidden, r.outline_level, r.collapsed, r.style);
    if (!k || !e || PyDict_SetItem(d.get(), k.get(), e.get()) != 0) return {};
  }
  return d;
}
Ref column_dimensions_to_list(const std::vector<ColumnDims>& cols);
Ref auto_filter_to_dict(const AutoFilter& f);

// ------------------------------------------------------------ rules

Ref data_validation_to_dict(const DataValidation& v);
Ref data_validations_to_list(const std::vector<DataValidation>& vs);
Ref cfvo_to_dict(const Cfvo& c);
// One rule; "dxf" is built from `dxfs` (None without them, without a dxf id,
// or for an id past their end).
Ref cf_rule_to_dict(const CfRule& r, const std::vector<Dxf>* dxfs);
Ref cf_rules_to_list(const std::vector<CfRule>& rules, const std::vector<Dxf>* dxfs);

// ------------------------------------------------------------ drawings and pivots

// One chart: kinds, titles, the frame's anchor ("from"/"to" cells by kind) and
// its series.
Ref chart_to_dict(const ChartInfo& c);
Ref charts_to_list(const std::vector<ChartInfo>& charts);
// A picture's anchor with the keys of its kind; markers carry their offsets.
Ref picture_anchor_to_dict(const PictureAnchor& a);
// One image with a new copy of its bytes.
Ref image_to_dict(const SheetImage& image);
Ref images_to_list(const std::vector<SheetImage>& images);
Ref pivot_to_dict(const PivotTableInfo& p);
Ref pivots_to_list(const std::vector<PivotTableInfo>& pivots);

}  // namespace movir::turbo::py
