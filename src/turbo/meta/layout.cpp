/*
 * Turns the text after a sheet's cell data into four optional records. Each parser takes the whole
 * tail and lets find_first_start_tag pick out one start tag, then reads attributes from that tag's
 * span alone. The parsers share no state and can run in any order. Only the header and footer
 * reader goes on past its start tag, because its texts are child elements.
 */
#include "turbo/meta/layout.h"

#include "turbo/meta/metaread.h"

namespace movir::turbo {

using namespace movir::ooxml;
std::optional<PageSetup> parse_page_setup(std::string_view tail) {
  auto tag = find_first_start_tag(tail, layout_needles::page_setup);
  if (!tag) return std::nullopt;
  const std::string_view s = tag->span;
  std::string scratch;
  PageSetup p;
  p.orientation = xml::read_attr_str(s, "orientation", scratch);
  // An absent attribute leaves its field empty, so a caller can tell "not written" from a written
  // value.
  p.paper_size = xml::read_attr_u32(s, "paperSize");
  p.scale = xml::read_attr_u32(s, "scale");
  p.fit_to_width = xml::read_attr_u32(s, "fitToWidth");
  p.fit_to_height = xml::read_attr_u32(s, "fitToHeight");
  p.first_page_number = xml::read_attr_u32(s, "firstPageNumber");
  p.page_order = xml::read_attr_str(s, "pageOrder", scratch);
  p.black_and_white = read_meta_flag(s, "blackAndWhite");
  p.draft = read_meta_flag(s, "draft");
  return p;
}

std::optional<PageMargins> parse_page_margins(std::string_view tail) {
  auto tag = find_first_start_tag(tail, layout_needles::page_margins);
  if (!tag) return std::nullopt;
  const std::string_view s = tag->span;
  PageMargins m;
  // Passing the field's own initial value to value_or keeps the struct's default when no number
  // comes back: a tag with only left="0.5" gives left 0.5 and still right 0.75 and top 1.0.
  m.left = xml::read_attr_f64(s, "left").value_or(m.left);
  m.right = xml::read_attr_f64(s, "right").value_or(m.right);
  m.top = xml::read_attr_f64(s, "top").value_or(m.top);
  m.bottom = xml::read_attr_f64(s, "bottom").value_or(m.bottom);
  m.header = xml::read_attr_f64(s, "header").value_or(m.header);
  m.footer = xml::read_attr_f64(s, "footer").value_or(m.footer);
  return m;
}

std::optional<PrintOptions> parse_print_options(std::string_view tail) {
  auto tag = find_first_start_tag(tail, layout_needles::print_options);
  if (!tag) return std::nullopt;
  const std::string_view s = tag->span;
  PrintOptions o;
  o.horizontal_centered = read_meta_flag(s, "horizontalCentered");
  o.vertical_centered = read_meta_flag(s, "verticalCentered");
  o.headings = read_meta_flag(s, "headings");
  o.grid_lines = read_meta_flag(s, "gridLines");
  o.grid_lines_set = read_meta_flag(s, "gridLinesSet");
  return o;
}

std::optional<HeaderFooter> parse_header_footer(std::string_view tail) {
  auto tag = find_first_start_tag(tail, layout_needles::header_footer);
  if (!tag) return std::nullopt;
  const std::string_view s = tag->span;
  HeaderFooter h;
  h.different_odd_even = read_meta_flag(s, "differentOddEven");
  h.different_first = read_meta_flag(s, "differentFirst");
  h.scale_with_doc = read_meta_flag(s, "scaleWithDoc");
  h.align_with_margins = read_meta_flag(s, "alignWithMargins");
  // A self-closing tag has no body, and going on would search whatever follows it in the tail. The
  // flags are kept and all six texts stay empty.
  if (tag->self_closing()) return h;

  std::string_view body = tail.substr(tag->end);
  // The cut keeps the text lookups inside this element. Without a closing tag the rest of the tail
  // is searched.
  if (const std::size_t close = body.find(layout_needles::header_footer_end); close != std::string_view::npos) {
    body = body.substr(0, close);
  }
  std::string scratch;
  h.odd_header = xml::element_text(body, "oddHeader", scratch);
  h.odd_footer = xml::element_text(body, "oddFooter", scratch);
  h.even_header = xml::element_text(body, "evenHeader", scratch);
  h.even_footer = xml::element_text(body, "evenFooter", scratch);
  h.first_header = xml::element_text(body, "firstHeader", scratch);
  h.first_footer = xml::element_text(body, "firstFooter", scratch);
  return h;
}

}  // namespace movir::turbo
