/*
 * Reads merged areas, table part ids, hyperlinks and table definitions by searching for literal
 * tag openings. The readers share one scan, for_each_literal_tag, which hands a callback the text
 * of one tag at a time, and the callback takes the attributes from it. parse_table_part first
 * brings its text into the plain spelling and then reads the table tag, the column list and the
 * style element in turn; the other readers expect text that is already in that spelling. List
 * entries that lack their ref or id are dropped, while missing table attributes fall back to
 * defaults.
 */
#include "turbo/structural/tables.h"

#include <unordered_map>

#include "ooxml/xml.h"
#include "package/parttext.h"

namespace movir::turbo {

using namespace movir::package;
using namespace movir::ooxml;
namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

// The attribute span of a literal tag: from its needle to its '>' (not
// included), or to the end of the text when it has none.
std::string_view tag_span(std::string_view text, const xml::LiteralTag& tag) {
  // The end of a closed tag lies one past its ">", hence the 1 taken off.
  return text.substr(tag.begin, (tag.closed ? tag.end - 1 : tag.end) - tag.begin);
}

// Calls `fn(span)` for every tag of the literal scan for `needle`.
template <class Fn>
void for_each_literal_tag(std::string_view text, std::string_view needle, Fn&& fn) {
  std::size_t pos = 0;
  while (auto tag = xml::next_literal_tag(text, pos, needle)) {
    fn(tag_span(text, *tag));
    // An unclosed tag reaches to the end of the text, so nothing can follow it.
    if (!tag->closed) break;
    pos = tag->end;
  }
}

}  // namespace

std::vector<CellRange> extract_merge_refs(std::string_view text) {
  std::vector<CellRange> out;
  for_each_literal_tag(text, table_needles::merge_cell, [&](std::string_view span) {
    if (auto ref = xml::attr_span(span, "ref")) out.push_back(parse_range_ref(*ref));
  });
  return out;
}

std::vector<std::string> table_part_ids(std::string_view text) {
  std::vector<std::string> out;
  for_each_literal_tag(text, table_needles::table_part, [&](std::string_view span) {
    if (auto id = xml::read_attr_raw(span, "r:id")) out.push_back(std::move(*id));
  });
  return out;
}

std::optional<TableInfo> parse_table_part(std::string_view written, std::uint32_t sheet) {
  const auto plain = part_as_read(written);
  // part is a view of plain's text, so plain has to live as long as part is used.
  const std::string_view part = plain.view();
  const std::size_t at = part.find(table_needles::table);
  if (at == npos) return std::nullopt;
  const std::size_t gt = part.find('>', at + table_needles::table.size());
  if (gt == npos) return std::nullopt;
  const std::string_view head = part.substr(at, gt - at);

  std::string scratch;
  TableInfo table;
  table.display_name = xml::read_attr_str(head, "displayName", scratch).value_or(std::string());
  auto name = xml::read_attr_str(head, "name", scratch);
  // display_name has to be read first: displayName="Sales" without a name gives "Sales" for both.
  table.name = name ? std::move(*name) : table.display_name;
  if (auto ref = xml::attr_span(head, "ref")) table.ref = parse_range_ref(*ref);
  // Unreadable counts are treated like missing ones: one header row and no totals row.
  table.header_row_count = xml::read_attr_u32(head, "headerRowCount").value_or(1);
  table.totals_row_count = xml::read_attr_u32(head, "totalsRowCount").value_or(0);

  if (const std::size_t list = part.find(table_needles::table_columns); list != npos) {
    std::string_view columns = part.substr(list);
    // Without the close tag the columns are looked for in the rest of the part.
    if (const std::size_t close = columns.find(table_needles::table_columns_end); close != npos) columns = columns.substr(0, close);
    for_each_literal_tag(columns, table_needles::table_column, [&](std::string_view span) {
      TableColumn col;
      col.name = xml::read_attr_text(span, "name", scratch).value_or(std::string());
      col.totals_row_function = xml::read_attr_str(span, "totalsRowFunction", scratch);
      col.totals_row_label = xml::read_attr_str(span, "totalsRowLabel", scratch);
      table.columns.push_back(std::move(col));
    });
  }

  if (const std::size_t style = part.find(table_needles::table_style); style != npos) {
    const std::size_t style_gt = part.find('>', style);
    // A style tag that never ends is read as an empty one, so style_name is present but empty.
    const std::string_view span = style_gt == npos ? std::string_view{} : part.substr(style, style_gt - style);
    table.style_name = xml::read_attr_str(span, "name", scratch).value_or(std::string());
  }
  table.sheet = sheet;
  return table;
}

std::vector<Hyperlink> extract_hyperlinks(std::string_view text, const RelationshipMap& rels) {
  std::vector<Hyperlink> out;
  std::string scratch;
  // One copy of each relationship's target, whatever the number of links.
  std::unordered_map<const Relationship*, SharedText> targets;
  for_each_literal_tag(text, table_needles::hyperlink, [&](std::string_view span) {
    auto ref = xml::attr_span(span, "ref");
    if (!ref) return;
    Hyperlink link;
    link.ref = parse_range_ref(*ref);
    link.location = xml::read_attr_str(span, "location", scratch);
    link.display = xml::read_attr_str(span, "display", scratch);
    link.tooltip = xml::read_attr_str(span, "tooltip", scratch);
    if (auto id = xml::read_attr_raw(span, "r:id")) {
      // An id that names no relationship leaves the target absent; the link itself is kept.
      if (const Relationship* rel = rels.find(*id)) {
        // The key is the address of the entry in rels. Only the first link to a relationship
        // copies its target, so a thousand links to one target still hold one text.
        auto [at, fresh] = targets.try_emplace(rel);
        if (fresh) at->second = SharedText(rel->target);
        link.target = at->second;
      }
    }
    out.push_back(std::move(link));
  });
  return out;
}

}  // namespace movir::turbo
