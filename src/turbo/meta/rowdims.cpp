/*
 * Builds a record from a row tag's attributes, or nothing for a row that declares no property of
 * its own.
 */
#include "turbo/meta/rowdims.h"

#include "ooxml/xml.h"
#include "util/numparse.h"

namespace movir::turbo {

using namespace movir::ooxml;

std::optional<RowDims> parse_row_dims(std::string_view attrs, std::optional<std::uint32_t> row) {
  using xml::attr_span;
  // Presence alone counts, so hidden="0" still yields a record. The thick border and customHeight
  // attributes trigger one too, though their values are not kept; "r" alone does not.
  const bool present = attr_span(attrs, "ht") || attr_span(attrs, "hidden") || attr_span(attrs, "outlineLevel") ||
                       attr_span(attrs, "collapsed") || attr_span(attrs, "s") || attr_span(attrs, "customFormat") ||
                       attr_span(attrs, "thickBot") || attr_span(attrs, "thickTop") ||
                       attr_span(attrs, "customHeight");
  if (!present) return std::nullopt;
  RowDims d;
  // The caller's row number wins over the "r" attribute; with neither, the row is 1.
  d.row = row ? *row : xml::read_attr_u32(attrs, "r").value_or(1);
  d.height = xml::read_attr_f64(attrs, "ht");
  const auto hidden = attr_span(attrs, "hidden");
  d.hidden = hidden && num::flag_any_case(*hidden);
  const auto collapsed = attr_span(attrs, "collapsed");
  d.collapsed = collapsed && num::flag_any_case(*collapsed);
  d.outline_level = xml::read_attr_u8(attrs, "outlineLevel").value_or(0);
  d.style = xml::read_attr_u32(attrs, "s");
  return d;
}

}  // namespace movir::turbo
