/*
 * Reads a worksheet's properties, default format, columns and first view from the text given as
 * its head. parse_sheet_meta runs one reader for each of these, and each searches the head from
 * its start, so their order does not matter. Most go through find_tag for a span and element_body
 * for the nested text, while the column reader scans its own region in a loop. The two name
 * functions at the end turn the pane enums back into attribute text.
 */
#include "turbo/meta/sheethead.h"

#include "turbo/meta/metaread.h"
#include "util/utf8.h"

namespace movir::turbo {

using namespace movir::ooxml;
namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

// A tag found by the first occurrence of a literal inside a range: its span
// runs from the literal to the next '>' (not included).
struct HeadTag {
  std::string_view span;
  std::size_t gt = npos;  // offset of the '>' in the range, npos when missing
  // A tag without a '>' never counts as self-closing, even if its span happens to end in '/'.
  bool self_closing() const { return gt != npos && !span.empty() && span.back() == '/'; }
};

// Finds `literal` in `range`. Without a closing '>' the span runs to the
// range's end when `open_ended`, and is empty otherwise.
std::optional<HeadTag> find_tag(std::string_view range, std::string_view literal, bool open_ended) {
  const std::size_t at = range.find(literal);
  if (at == npos) return std::nullopt;
  HeadTag tag;
  // Without a '>' a tag is still returned, so callers see the element as present even when its
  // span is empty.
  tag.gt = range.find('>', at + literal.size());
  if (tag.gt != npos) {
    tag.span = range.substr(at, tag.gt - at);
  } else if (open_ended) {
    tag.span = range.substr(at);
  }
  return tag;
}

bool flag_or_false(std::string_view span, xml::AttrName name) { return read_meta_flag(span, name).value_or(false); }

// A cell reference attribute: present whenever the value is, whatever the
// lenient parse makes of it.
std::optional<CellPos> cell_attr(std::string_view span, xml::AttrName name) {
  auto raw = xml::attr_span(span, name);
  if (!raw) return std::nullopt;
  // Only the first corner of the parsed range is used.
  const CellRange r = parse_range_ref(*raw);
  return CellPos{r.first_row, r.first_col};
}

// The body of a non-self-closing element: from its '>' to the first `close`
// after it, or to the end of the range.
std::string_view element_body(std::string_view range, const HeadTag& tag, std::string_view close) {
  // An unterminated tag has no body; this also keeps npos out of the addition below.
  if (tag.gt == npos) return {};
  const std::size_t begin = tag.gt + 1;
  const std::size_t end = range.find(close, begin);
  return range.substr(begin, end == npos ? npos : end - begin);
}

void read_sheet_props(std::string_view head, SheetMeta& meta, std::string& scratch) {
  auto tag = find_tag(head, head_needles::sheet_pr, true);
  if (!tag) return;
  meta.code_name = xml::read_attr_str(tag->span, "codeName", scratch);
  // The code name is already stored here; the tab colour and fit-to-page flag live in child
  // elements, which a self-closing tag lacks.
  if (tag->self_closing()) return;
  const std::string_view body = element_body(head, *tag, head_needles::sheet_pr_end);

  if (auto tab = find_tag(body, head_needles::tab_color, false)) {
    // One form of colour is kept, tried in the order rgb, theme, indexed. The rgb text is stored
    // bare and the others get a prefix, so theme="4" becomes "theme:4" and a reader of tab_color
    // can tell them apart.
    if (auto rgb = xml::attr_span(tab->span, "rgb")) {
      meta.tab_color = utf8::lossy(*rgb);
    } else if (auto theme = xml::attr_span(tab->span, "theme")) {
      std::string text = "theme:";
      utf8::append_lossy(text, *theme);
      meta.tab_color = std::move(text);
    } else if (auto indexed = xml::attr_span(tab->span, "indexed")) {
      std::string text = "indexed:";
      utf8::append_lossy(text, *indexed);
      meta.tab_color = std::move(text);
    }
  }
  if (auto setup = find_tag(body, head_needles::page_setup_pr, false)) meta.fit_to_page = read_meta_flag(setup->span, "fitToPage");
}

std::optional<SheetFormat> read_sheet_format(std::string_view head) {
  // Passing true lets an unterminated tag still give its attributes, read to the end of the head.
  auto tag = find_tag(head, head_needles::sheet_format_pr, true);
  if (!tag) return std::nullopt;
  const std::string_view s = tag->span;
  SheetFormat f;
  f.base_col_width = xml::read_attr_u32(s, "baseColWidth");
  f.default_col_width = xml::read_attr_f64(s, "defaultColWidth");
  f.default_row_height = xml::read_attr_f64(s, "defaultRowHeight");
  f.custom_height = read_meta_flag(s, "customHeight");
  f.zero_height = read_meta_flag(s, "zeroHeight");
  f.outline_level_row = xml::read_attr_u8(s, "outlineLevelRow");
  f.outline_level_col = xml::read_attr_u8(s, "outlineLevelCol");
  return f;
}

void read_columns(std::string_view head, std::vector<ColumnDims>& out) {
  constexpr std::string_view kCols = head_needles::cols;
  const std::size_t at = head.find(kCols);
  if (at == npos) return;
  const std::size_t after = at + kCols.size();
  if (after < head.size()) {
    const char c = head[after];
    // The name must end right after the literal; otherwise no columns are read.
    if (c != ' ' && c != '/' && c != '>') return;
  }
  std::string_view region = head.substr(at);
  // Keeps the loop from picking up matches after the column list; without a closing tag the region
  // runs to the end of the head.
  if (const std::size_t close = region.find(head_needles::cols_end); close != npos) region = region.substr(0, close);

  constexpr std::string_view kCol = head_needles::col;
  std::size_t pos = 0;
  while (pos < region.size()) {
    const std::size_t start = region.find(kCol, pos);
    if (start == npos) break;
    const std::size_t gt = region.find('>', start + kCol.size());
    const std::string_view span = region.substr(start, gt == npos ? npos : gt - start);
    // A missing min counts as 1 and a missing max as min, so min="3" alone describes just column
    // 3.
    const std::uint32_t min = xml::read_attr_u32(span, "min").value_or(1);
    const std::uint32_t max = xml::read_attr_u32(span, "max").value_or(min);
    // Each recorded span satisfies min <= max. A reversed pair such as 5 to 2 is skipped and the
    // scan goes on with the next tag.
    if (min <= max) {
      ColumnDims col;
      col.min = min;
      col.max = max;
      col.width = xml::read_attr_f64(span, "width");
      col.hidden = flag_or_false(span, "hidden");
      col.best_fit = flag_or_false(span, "bestFit");
      col.outline_level = xml::read_attr_u8(span, "outlineLevel").value_or(0);
      col.collapsed = flag_or_false(span, "collapsed");
      col.style = xml::read_attr_u32(span, "style");
      out.push_back(std::move(col));
    }
    // The span then ran to the end of the region, so that column was the last; going on would also
    // compute pos from npos.
    if (gt == npos) break;
    pos = gt + 1;
  }
}

std::optional<Pane> read_pane(std::string_view body) {
  auto tag = find_tag(body, head_needles::pane, false);
  if (!tag) return std::nullopt;
  const std::string_view s = tag->span;
  Pane pane;
  if (auto state = xml::attr_span(s, "state")) {
    // Text that matches neither name leaves the state Pane starts with. The active pane below
    // works the same way.
    if (*state == "frozen") pane.state = PaneState::Frozen;
    else if (*state == "frozenSplit") pane.state = PaneState::FrozenSplit;
  }
  if (auto active = xml::attr_span(s, "activePane")) {
    if (*active == "topRight") pane.active_pane = ActivePane::TopRight;
    else if (*active == "bottomLeft") pane.active_pane = ActivePane::BottomLeft;
    else if (*active == "topLeft") pane.active_pane = ActivePane::TopLeft;
  }
  pane.x_split = xml::read_attr_f64(s, "xSplit");
  pane.y_split = xml::read_attr_f64(s, "ySplit");
  pane.top_left_cell = cell_attr(s, "topLeftCell");
  return pane;
}

std::optional<SheetView> read_sheet_view(std::string_view head) {
  auto tag = find_tag(head, head_needles::sheet_view, true);
  if (!tag) {
    // An empty list of views still yields a view with default settings, while a head with no list
    // at all yields none.
    if (head.find(head_needles::sheet_views) != npos) return SheetView{};
    return std::nullopt;
  }
  const std::string_view s = tag->span;
  SheetView view;
  view.show_grid_lines = read_meta_flag(s, "showGridLines");
  view.zoom_scale = xml::read_attr_u32(s, "zoomScale");
  view.tab_selected = read_meta_flag(s, "tabSelected");
  view.top_left_cell = cell_attr(s, "topLeftCell");
  view.workbook_view_id = xml::read_attr_u32(s, "workbookViewId").value_or(0);
  view.show_formulas = read_meta_flag(s, "showFormulas");
  view.show_row_col_headers = read_meta_flag(s, "showRowColHeaders");
  view.show_zeros = read_meta_flag(s, "showZeros");
  view.right_to_left = read_meta_flag(s, "rightToLeft");
  // The pane is looked for only in this view's own body. Without the self-closing test,
  // element_body would run on into the text after the tag and could return a later view's pane.
  if (!tag->self_closing()) view.pane = read_pane(element_body(head, *tag, head_needles::sheet_view_end));
  return view;
}

}  // namespace

SheetMeta parse_sheet_meta(std::string_view head) {
  SheetMeta meta;
  std::string scratch;
  read_sheet_props(head, meta, scratch);
  meta.sheet_format = read_sheet_format(head);
  read_columns(head, meta.column_dimensions);
  meta.sheet_view = read_sheet_view(head);
  return meta;
}

// The inverse of the names read_pane matches. Split shares the final return with any value outside
// the enumerators, so the function always returns a name.
std::string_view pane_state_name(PaneState state) {
  switch (state) {
    case PaneState::Frozen: return "frozen";
    case PaneState::FrozenSplit: return "frozenSplit";
    case PaneState::Split: break;
  }
  return "split";
}

// Built like pane_state_name, with "bottomRight" as the name for whatever no case returns.
std::string_view active_pane_name(ActivePane pane) {
  switch (pane) {
    case ActivePane::TopRight: return "topRight";
    case ActivePane::BottomLeft: return "bottomLeft";
    case ActivePane::TopLeft: return "topLeft";
    case ActivePane::BottomRight: break;
  }
  return "bottomRight";
}

}  // namespace movir::turbo
