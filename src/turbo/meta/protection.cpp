/*
 * Reads sheet protection and the auto-filter from the text after the cell data, as two independent
 * passes over the same tail. Protection comes from the attributes of one start tag laid over the
 * struct's defaults. The auto-filter is nested: parse_auto_filter cuts out the element's body,
 * walks its column tags, and hands each column's body to read_filters, which collects the values.
 */
#include "turbo/meta/protection.h"

#include "turbo/meta/metaread.h"

namespace movir::turbo {

using namespace movir::ooxml;
namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

// Overwrites `field` when the attribute is present.
void flag_into(bool& field, std::string_view span, xml::AttrName name) {
  // An absent attribute must leave the default alone, since some defaults are true: format_cells
  // stays true unless the tag says otherwise.
  if (auto flag = read_meta_flag(span, name)) field = *flag;
}

// `text` cut at the first `close`, or whole.
std::string_view up_to(std::string_view text, std::string_view close) {
  const std::size_t at = text.find(close);
  return at == npos ? text : text.substr(0, at);
}

// The plain value filters of one column body.
void read_filters(std::string_view body, FilterColumn& column, std::string& scratch) {
  constexpr std::string_view kFilters = protection_needles::filters;
  const std::size_t at = body.find(kFilters);
  if (at == npos) return;
  const std::size_t gt = body.find('>', at + kFilters.size());
  // Without a '>' the span is empty, so no blank flag is found and the next test returns.
  const std::string_view span = gt == npos ? std::string_view{} : body.substr(at, gt - at);
  column.blank = read_meta_flag(span, "blank");
  // The order matters: gt is tested first because back() on an empty view is undefined.
  if (gt == npos || span.back() == '/') return;

  const std::string_view values = up_to(body.substr(gt + 1), protection_needles::filters_end);
  // Filter tags end at a '>' of the column body, which the value region
  // shares its start with.
  const std::size_t region_off = gt + 1;
  constexpr std::string_view kFilter = protection_needles::filter;
  std::size_t pos = 0;
  while (pos < values.size()) {
    const std::size_t start = values.find(kFilter, pos);
    if (start == npos) break;
    // This offset is in body, not in values, so region_off is added going in and taken off again
    // below. The search may run past the end of values, for instance to the '>' of the closing
    // filters tag.
    const std::size_t tag_gt = body.find('>', region_off + start + kFilter.size());
    const std::string_view tag =
        tag_gt == npos ? std::string_view{} : body.substr(region_off + start, tag_gt - region_off - start);
    if (auto val = xml::read_attr_str(tag, "val", scratch)) column.values.push_back(std::move(*val));
    if (tag_gt == npos) break;
    // In <filters><filter val="A"/></filters> region_off is 9 and tag_gt is 25, so pos becomes 17,
    // the length of values, and the loop ends. A pos beyond that length ends it too.
    pos = tag_gt + 1 - region_off;
  }
}

}  // namespace

std::optional<SheetProtection> parse_sheet_protection(std::string_view tail) {
  auto tag = find_first_start_tag(tail, protection_needles::sheet_protection);
  if (!tag) return std::nullopt;
  const std::string_view s = tag->span;
  SheetProtection p;
  flag_into(p.sheet, s, "sheet");
  flag_into(p.objects, s, "objects");
  flag_into(p.scenarios, s, "scenarios");
  flag_into(p.format_cells, s, "formatCells");
  flag_into(p.format_columns, s, "formatColumns");
  flag_into(p.format_rows, s, "formatRows");
  flag_into(p.insert_columns, s, "insertColumns");
  flag_into(p.insert_rows, s, "insertRows");
  flag_into(p.insert_hyperlinks, s, "insertHyperlinks");
  flag_into(p.delete_columns, s, "deleteColumns");
  flag_into(p.delete_rows, s, "deleteRows");
  flag_into(p.select_locked_cells, s, "selectLockedCells");
  flag_into(p.select_unlocked_cells, s, "selectUnlockedCells");
  flag_into(p.sort, s, "sort");
  flag_into(p.auto_filter, s, "autoFilter");
  flag_into(p.pivot_tables, s, "pivotTables");
  std::string scratch;
  p.password = xml::read_attr_str(s, "password", scratch);
  p.algorithm_name = xml::read_attr_str(s, "algorithmName", scratch);
  p.hash_value = xml::read_attr_str(s, "hashValue", scratch);
  p.salt_value = xml::read_attr_str(s, "saltValue", scratch);
  p.spin_count = xml::read_attr_u32(s, "spinCount");
  return p;
}

std::optional<AutoFilter> parse_auto_filter(std::string_view tail) {
  auto tag = find_first_start_tag(tail, protection_needles::auto_filter);
  if (!tag) return std::nullopt;
  auto ref = xml::attr_span(tag->span, "ref");
  // A filter without a range is dropped whole, columns included.
  if (!ref) return std::nullopt;
  AutoFilter filter;
  filter.ref = parse_range_ref(*ref);
  if (tag->self_closing()) return filter;

  const std::string_view body = up_to(tail.substr(tag->end), protection_needles::auto_filter_end);
  constexpr std::string_view kColumn = protection_needles::filter_column;
  std::string scratch;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t start = body.find(kColumn, pos);
    if (start == npos) break;
    const std::size_t gt = body.find('>', start + kColumn.size());
    // A column tag with no '>' is read to the end of the body; it is still recorded, and as next
    // stays at body.size() it is the last one.
    const std::string_view span = body.substr(start, gt == npos ? npos : gt - start);

    FilterColumn column;
    column.col_id = xml::read_attr_u32(span, "colId").value_or(0);
    flag_into(column.hidden_button, span, "hiddenButton");
    flag_into(column.show_button, span, "showButton");

    std::size_t next = body.size();
    if (gt != npos && span.back() != '/') {
      const std::string_view rest = body.substr(gt + 1);
      const std::string_view col_body = up_to(rest, protection_needles::filter_column_end);
      read_filters(col_body, column, scratch);
      // Resumes at the closing column tag, or at the body's end if there is none. With gt at 23
      // and a 40-byte column body, next is 64. Stopping before the closing tag does no harm, as
      // the column needle cannot match text that starts with "</".
      next = gt + 1 + col_body.size();
    } else if (gt != npos) {
      next = gt + 1;
    }
    filter.columns.push_back(std::move(column));
    pos = next;
  }
  return filter;
}

}  // namespace movir::turbo
