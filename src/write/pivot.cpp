/*
 * Turns a pivot specification and the rows of its source sheet into the XML parts of a pivot
 * table, its cache definition and its cache records, with their relationships and content types.
 * Each request is first resolved to corners, headers and field positions; the source cells are
 * then indexed into shared items, and the distinct item tuples of each axis are collected from
 * them. Those tuples give both the row and column items and the size of the table's area. Writing,
 * validating and measuring share the same resolving step, so they agree on which fields a pivot
 * uses.
 */
#include "write/pivot.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "ooxml/xmlwrite.h"
#include "util/log.h"
#include "util/quoted.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

constexpr std::string_view kCacheDefinitionType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml";
constexpr std::string_view kCacheRecordsType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheRecords+xml";
constexpr std::string_view kPivotTableType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotTable+xml";

// The subtotal is the attribute value written to the file; the caption is put before the source
// header to name the data field.
struct AggregationName {
  std::string_view subtotal;
  std::string_view caption;
};

// Indexed by PivotAggregation.
constexpr AggregationName kAggregations[] = {
    {"sum", "Sum of"},         {"count", "Count of"}, {"countNums", "Count of"}, {"average", "Average of"},
    {"max", "Max of"},         {"min", "Min of"},     {"product", "Product of"}, {"stdDev", "StdDev of"},
    {"stdDevp", "StdDevp of"}, {"var", "Var of"},     {"varp", "Varp of"},
};

// The folded text must be lower case without spaces or hyphens, the form parse_pivot_aggregation
// reduces its input to; an entry spelled otherwise would never match.
struct AggregationSpelling {
  std::string_view folded;
  PivotAggregation agg;
};

constexpr AggregationSpelling kSpellings[] = {
    {"sum", PivotAggregation::Sum},         {"count", PivotAggregation::Count},
    {"countnums", PivotAggregation::CountNums}, {"average", PivotAggregation::Average},
    {"avg", PivotAggregation::Average},     {"mean", PivotAggregation::Average},
    {"max", PivotAggregation::Max},         {"min", PivotAggregation::Min},
    {"product", PivotAggregation::Product}, {"stddev", PivotAggregation::StdDev},
    {"stddevp", PivotAggregation::StdDevp}, {"var", PivotAggregation::Var},
    {"varp", PivotAggregation::Varp},
};

// What every part of one pivot needs: its corners, headers and resolved fields.
struct ResolvedPivot {
  PivotCorners corners;
  // record_count leaves out the header row, so a source range of only a header row has 0 records.
  std::uint32_t record_count = 0, column_count = 0;
  std::vector<std::string> headers;
  // Zero-based positions counted from the first source column, not sheet columns. Entry i of data
  // belongs to entry i of the specification's data fields.
  std::vector<std::uint32_t> rows, cols, data;
};

// Resolves the pivot against the sheet; the error is the text a caller
// reports, or empty for a range that does not parse (reported by nobody).
Result<ResolvedPivot, std::string> resolve(const PivotSpec& p, const std::vector<RowModel>& rows,
                                           bool prefix_axis) {
  ResolvedPivot r;
  auto corners = parse_pivot_corners(p.source_range);
  if (!corners) return err(std::move(corners.error()));
  r.corners = *corners;
  const A1Cell a = r.corners.first, b = r.corners.last;
  // write_pivot_table recognises this error by its opening words "source range ", so the two must
  // change together.
  if (b.row < a.row || b.column < a.column) return err("source range " + p.source_range + " is inverted");
  // For A1:C10 this gives 3 columns and, with the header row taken off, 9 records.
  r.column_count = b.column - a.column + 1;
  r.record_count = b.row - a.row;
  r.headers = pivot_source_headers(rows, a.row, a.column, r.column_count);
  auto resolve_list = [&](const std::vector<PivotFieldRef>& refs, std::string_view axis,
                          std::vector<std::uint32_t>& out) -> std::optional<std::string> {
    for (const PivotFieldRef& f : refs) {
      auto pos = resolve_pivot_field(f, r.headers);
      // The axis prefix is for validation. write_pivot_table asks for errors without it, because
      // it tests whether the text starts with "field ".
      if (!pos) return prefix_axis ? std::string(axis) + pos.error() : std::move(pos.error());
      out.push_back(*pos);
    }
    return std::nullopt;
  };
  if (auto e = resolve_list(p.rows, "row field: ", r.rows)) return err(std::move(*e));
  if (auto e = resolve_list(p.cols, "col field: ", r.cols)) return err(std::move(*e));
  for (const PivotDataFieldSpec& d : p.data) {
    auto pos = resolve_pivot_field(d.field, r.headers);
    if (!pos) return err(prefix_axis ? "data field: " + pos.error() : std::move(pos.error()));
    r.data.push_back(*pos);
  }
  return r;
}

void warn(const std::string& message) { log::emit(log::Level::Warn, kPivotLogTarget, message); }

// Clamps to the largest 32-bit value, so that an oversized area does not wrap round to a small
// one.
std::uint32_t saturate_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// Lists a field's shared items by index, then the blank item if there is one, then the default
// subtotal. Three shared items and a blank give x = 0, 1, 2 and -2 plus the default, so the count
// is 5.
void write_field_items(std::string& out, std::size_t shared, bool has_blank) {
  out += "<items count=\"";
  write_u64(out, shared + (has_blank ? 1 : 0) + 1);
  out += "\">";
  for (std::size_t i = 0; i < shared; ++i) {
    out += "<item x=\"";
    write_u64(out, i);
    out += "\"/>";
  }
  // The same -2 that pivot_axis_items puts in a tuple for a blank.
  if (has_blank) out += "<item x=\"-2\"/>";
  out += "<item t=\"default\"/></items>";
}

// Writes two sibling elements: the fields of the axis, then one item for each tuple and a closing
// grand total. Each tuple holds one number per field, in the order of the positions.
void write_axis(std::string& out, std::string_view fields_name, std::string_view items_name,
                const std::vector<std::uint32_t>& positions, const std::vector<std::vector<std::int32_t>>& tuples) {
  out += '<';
  out += fields_name;
  out += " count=\"";
  write_u64(out, positions.size());
  out += "\">";
  for (std::uint32_t p : positions) {
    out += "<field x=\"";
    write_u64(out, p);
    out += "\"/>";
  }
  out += "</";
  out += fields_name;
  out += "><";
  out += items_name;
  out += " count=\"";
  // The extra one is the grand total item written after the tuples.
  write_u64(out, tuples.size() + 1);
  out += "\">";
  for (const auto& t : tuples) {
    out += "<i>";
    for (std::int32_t x : t) {
      if (x == 0) {
        // The v attribute defaults to 0 in the schema, so item 0 can leave it out.
        out += "<x/>";
      } else {
        out += "<x v=\"";
        write_i64(out, x);
        out += "\"/>";
      }
    }
    out += "</i>";
  }
  out += "<i t=\"grand\">";
  for (std::size_t i = 0; i < positions.size(); ++i) out += "<x/>";
  out += "</i></";
  out += items_name;
  out += '>';
}

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The cells a pivot table covers from its target cell: a header row, a row
// per row item and the grand total (one more with other than one data
// field), and a column of row labels beside the data columns.
struct PivotLocation {
  // One-based sheet coordinates, with bottom and right included in the area.
  std::uint32_t top = 1, left = 1, bottom = 1, right = 1;
  std::uint64_t extra = 0;  // 1 when the data fields are not one
};

// Works out the covered area from counts alone. With the target at A3, one row field of 4 items,
// no column field and one data field, the rows block is 4 + 1 = 5 and the height 6, so the area is
// A3:B8. A column field with 2 items makes 1 * (2 + 1) = 3 data columns, and the area becomes
// A3:D8.
PivotLocation locate(const ResolvedPivot& r, std::size_t row_items, std::size_t col_items, A1Cell target) {
  const std::uint64_t data = r.data.size();
  const std::uint64_t rows_block = r.rows.empty() ? 1 : row_items + 1;
  // The added one is the grand total column, which is repeated for each data field like any other
  // column item.
  const std::uint64_t data_columns = r.cols.empty() ? data : data * (col_items + 1);
  PivotLocation at;
  at.extra = data != 1 ? 1 : 0;
  const std::uint64_t height = rows_block + 1 + at.extra;
  at.top = target.row;
  at.left = target.column;
  // The sum is taken in 64 bits before it is clamped. The height is at least 2, so taking one off
  // cannot go below zero.
  at.bottom = saturate_u32(target.row + height - 1);
  at.right = saturate_u32(target.column + data_columns);
  return at;
}

// The item lists must come from pivot_axis_items for the same rows and cols positions held in r,
// and fields must have an entry for each source column, as it is indexed by source position.
std::string table_definition(const PivotSpec& p, const ResolvedPivot& r, const std::vector<PivotCacheField>& fields,
                             const std::vector<std::vector<std::int32_t>>& row_items,
                             const std::vector<std::vector<std::int32_t>>& col_items, std::string_view name,
                             std::uint32_t cache_id, A1Cell target) {
  const std::uint64_t data = r.data.size();
  const PivotLocation at = locate(r, row_items.size(), col_items.size(), target);
  std::string out;
  out.reserve(2048);
  out += kXmlDecl;
  out += "\n<pivotTableDefinition xmlns=\"";
  out += kNsMain;
  out += "\" name=\"";
  escape_xml(out, name, true);
  out += "\" cacheId=\"";
  write_u64(out, cache_id);
  out += "\" dataCaption=\"Values\" createdVersion=\"8\" updatedVersion=\"8\" minRefreshableVersion=\"3\" "
         "useAutoFormatting=\"1\" rowGrandTotals=\"1\" colGrandTotals=\"1\"><location ref=\"";
  out += format_range_ref(at.top, at.left, at.bottom, at.right);
  out += "\" firstHeaderRow=\"1\" firstDataRow=\"";
  // Row 2 of the area with exactly one data field, row 3 otherwise, matching the extra row that
  // locate adds to the height.
  write_u64(out, 2 + at.extra);
  out += "\" firstDataCol=\"1\"/><pivotFields count=\"";
  write_u64(out, r.column_count);
  out += "\">";
  // Each source column gets one pivotField, in source order, even when the pivot does not use it:
  // the x and fld numbers written below refer to a field by its place in this list.
  for (std::uint32_t pos = 0; pos < r.column_count; ++pos) {
    const bool row = contains(r.rows, pos), col = !row && contains(r.cols, pos);
    if (row || col) {
      out += row ? "<pivotField axis=\"axisRow\" showAll=\"0\">" : "<pivotField axis=\"axisCol\" showAll=\"0\">";
      write_field_items(out, fields[pos].shared_items.size(), fields[pos].has_blank);
      out += "</pivotField>";
    } else if (contains(r.data, pos)) {
      out += "<pivotField dataField=\"1\" showAll=\"0\"/>";
    } else {
      out += "<pivotField showAll=\"0\"/>";
    }
  }
  out += "</pivotFields>";
  if (!r.rows.empty()) write_axis(out, "rowFields", "rowItems", r.rows, row_items);
  if (!r.cols.empty()) write_axis(out, "colFields", "colItems", r.cols, col_items);
  out += "<dataFields count=\"";
  write_u64(out, data);
  out += "\">";
  for (std::size_t i = 0; i < p.data.size(); ++i) {
    const AggregationName& a = kAggregations[static_cast<std::size_t>(p.data[i].agg)];
    out += "<dataField name=\"";
    // An average of a column headed Price is named "Average of Price".
    escape_xml(out, std::string(a.caption) + " " + r.headers[r.data[i]], true);
    out += "\" fld=\"";
    write_u64(out, r.data[i]);
    out += "\" baseField=\"0\" baseItem=\"0\" subtotal=\"";
    out += a.subtotal;
    out += "\"/>";
  }
  out += "</dataFields></pivotTableDefinition>";
  return out;
}

// The type is only the ending that follows the common relationships namespace, such as
// "/pivotCacheRecords". The target is relative to the folder of the part that owns the
// relationship, hence the "../" from a pivot table to its cache and the bare file name from the
// definition to its records.
std::string single_relationship(std::string_view type, std::string_view target) {
  std::string out;
  out += kXmlDecl;
  write_rels_start(out);
  write_relationship_with_id(out, "rId1", std::string(kNsRel).append(type), target);
  out += "</Relationships>";
  return out;
}

}  // namespace

// Collects the distinct combinations of item indexes found at the given positions, in the order
// the records first show them. It depends on rows ascending by row number and cells ascending by
// column. A missing cell, or one with no item, is held as -2.
std::vector<std::vector<std::int32_t>> pivot_axis_items(const std::vector<RowModel>& rows,
                                                        std::uint32_t first_data_row, std::uint32_t first_column,
                                                        std::uint32_t record_count, const PivotSource& source,
                                                        const std::vector<std::uint32_t>& positions) {
  std::vector<std::vector<std::int32_t>> out;
  if (positions.empty() || record_count == 0) return out;
  std::unordered_set<std::string> seen;
  std::string key;
  std::vector<std::int32_t> tuple(positions.size());
  auto add = [&] {
    // The tuple's raw bytes serve as the set key. All tuples in one call have the same length, so
    // different tuples cannot give the same key.
    key.assign(reinterpret_cast<const char*>(tuple.data()), tuple.size() * sizeof(std::int32_t));
    if (seen.insert(key).second) out.push_back(tuple);
  };
  auto blank_record = [&] {
    std::fill(tuple.begin(), tuple.end(), -2);
    add();
  };
  // The row expected next; a jump past it reveals records that have no row in the sheet.
  std::uint64_t next = first_data_row;
  const auto column_count = static_cast<std::uint32_t>(source.fields.size());
  for_each_source_row(rows, first_data_row, first_column, record_count, column_count,
                      [&](const RowModel& row, auto c, auto end, std::size_t cursor) {
                        // One call is enough for a gap of any length, since repeated blank tuples
                        // are dropped.
                        if (row.row > next) blank_record();  // a record in a row the sheet does not hold
                        for (std::size_t i = 0; i < positions.size(); ++i) {
                          const std::uint32_t column = first_column + positions[i];
                          auto at = std::lower_bound(c, end, column,
                                                     [](const CellModel& m, std::uint32_t n) { return m.column < n; });
                          std::uint32_t item = kNoPivotItem;
                          if (at != end && at->column == column)
                            item = source.cell_items[cursor + static_cast<std::size_t>(at - c)];
                          tuple[i] = item == kNoPivotItem ? -2 : static_cast<std::int32_t>(item);
                        }
                        add();
                        // Widened to 64 bits so that adding one to the largest row number cannot
                        // wrap.
                        next = std::uint64_t{row.row} + 1;
                      });
  // Covers rows missing at the end. With first data row 2 and 5 records the range ends at row 6;
  // if the last stored row is 4, next is 5, which is below 7, and a blank record is added. A
  // source with no stored rows at all ends up here too.
  if (next < std::uint64_t{first_data_row} + record_count) blank_record();
  return out;
}

// k counts from 0 while the generated name counts from 1, so the first unnamed pivot is
// "PivotTable1".
std::string pivot_table_name(const PivotSpec& pivot, std::uint64_t k) {
  return pivot.name.empty() ? numbered("PivotTable", k + 1, "") : pivot.name;
}

// Builds all parts of one pivot, or returns nothing when it cannot be resolved. Every part name is
// numbered from k, so k must be unique among the pivots of a workbook, not just within the sheet.
std::optional<PivotParts> write_pivot_table(const SheetModel& sheet, const std::vector<RowModel>& rows,
                                            const PivotSpec& pivot, std::uint64_t k, std::uint32_t cache_id) {
  auto resolved = resolve(pivot, rows, false);
  if (!resolved) {
    const std::string& e = resolved.error();
    if (e.rfind("source range ", 0) == 0)
      warn("pivot " + pivot.name + ": source range " + text::quoted(pivot.source_range) + " inverted");
    else if (e.rfind("field ", 0) == 0)
      warn("pivot " + pivot.name + ": " + e);
    return std::nullopt;  // a corner that does not parse is not reported here
  }
  const ResolvedPivot& r = *resolved;
  // The first row of the range holds the headers, so records start one row below it.
  const std::uint32_t first_data_row = r.corners.first.row + 1, first_column = r.corners.first.column;
  const PivotSource source = build_pivot_cache_fields(rows, first_data_row, first_column, r.record_count, r.column_count);
  const std::vector<PivotCacheField>& fields = source.fields;
  const auto row_items = pivot_axis_items(rows, first_data_row, first_column, r.record_count, source, r.rows);
  const auto col_items = pivot_axis_items(rows, first_data_row, first_column, r.record_count, source, r.cols);
  const std::uint64_t n = k + 1;
  const std::string name = pivot_table_name(pivot, k);
  auto target = parse_a1_cell(pivot.target_cell);
  // A target cell that does not parse falls back to A1 here, whereas validate_pivot_spec reports
  // it and pivot_table_area returns nothing.
  const A1Cell at = target ? *target : A1Cell{1, 1};

  PivotParts out;
  out.k = k;
  out.cache_id = cache_id;
  out.table_part_name = numbered("xl/pivotTables/pivotTable", n, ".xml");
  const std::string definition = numbered("xl/pivotCache/pivotCacheDefinition", n, ".xml");
  const std::string records = numbered("xl/pivotCache/pivotCacheRecords", n, ".xml");
  out.parts.emplace_back(out.table_part_name,
                         table_definition(pivot, r, fields, row_items, col_items, name, cache_id, at));
  out.parts.emplace_back(numbered("xl/pivotTables/_rels/pivotTable", n, ".xml.rels"),
                         single_relationship("/pivotCacheDefinition",
                                             numbered("../pivotCache/pivotCacheDefinition", n, ".xml")));
  out.parts.emplace_back(definition, write_pivot_cache_definition(sheet.name, pivot.source_range, r.headers, fields,
                                                                  r.record_count));
  out.parts.emplace_back(numbered("xl/pivotCache/_rels/pivotCacheDefinition", n, ".xml.rels"),
                         single_relationship("/pivotCacheRecords", numbered("pivotCacheRecords", n, ".xml")));
  out.parts.emplace_back(records, write_pivot_cache_records(rows, first_data_row, first_column, source, r.record_count));
  // Part names in the content types list start with a slash, unlike the names of the zip entries.
  out.overrides.emplace_back("/" + definition, kCacheDefinitionType);
  out.overrides.emplace_back("/" + records, kCacheRecordsType);
  out.overrides.emplace_back("/" + out.table_part_name, kPivotTableType);
  return out;
}

// Pairs each pivot with the input at the same index. One that cannot be written adds no part,
// relationship or cache entry, and the rest still go ahead.
void write_sheet_pivots(const SheetModel& sheet, const std::vector<PivotCacheEntry>& pivot_inputs,
                        std::vector<SheetRelationship>& rels, RenderedSheet& result) {
  // ordered_rows may hand back a reference into this vector, so it has to live as long as rows is
  // used.
  std::vector<RowModel> storage;
  const std::vector<RowModel>& rows = ordered_rows(sheet.rows, storage);
  // Entries beyond the shorter of the two lists are ignored.
  const std::size_t count = std::min(sheet.pivots.size(), pivot_inputs.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<PivotParts> p =
        write_pivot_table(sheet, rows, sheet.pivots[i], pivot_inputs[i].k, pivot_inputs[i].cache_id);
    if (!p) continue;
    for (auto& [name, bytes] : p->parts) {
      std::optional<std::string_view> type;
      // Finds the part's override by skipping the leading slash. The size is compared first, so
      // substr(1) is never applied to an empty string. Relationship parts have no override and
      // keep an empty type.
      for (const auto& [o, t] : p->overrides)
        if (o.size() == name.size() + 1 && std::string_view(o).substr(1) == name) type = t;
      result.parts.push_back({std::move(name), std::move(bytes), type});
    }
    // table_part_name is a string of its own, so it is still intact after the names in parts were
    // moved out.
    rels.push_back({std::string(kNsRel) + "/pivotTable", "/" + p->table_part_name, std::nullopt});
    result.pivot_caches.push_back(pivot_inputs[i]);
  }
}

// Returns the first problem found, or nothing when the specification is usable. Source range, row,
// column and data fields are checked in that order, and the target cell last.
std::optional<std::string> validate_pivot_spec(const PivotSpec& pivot, const SheetModel& sheet) {
  auto resolved = resolve(pivot, sheet.rows, true);
  if (!resolved) return std::move(resolved.error());
  auto target = parse_a1_cell(pivot.target_cell);
  if (!target) return "target_cell: " + target.error();
  return std::nullopt;
}

// Goes through the same steps as write_pivot_table and ends in the same locate call, so the result
// matches the range written into the table definition. A change to how items are collected in one
// has to be made in the other. It reads the whole source range, so its cost grows with the number
// of records.
std::optional<A1Area> pivot_table_area(const PivotSpec& pivot, const SheetModel& sheet) {
  std::vector<RowModel> storage;
  const std::vector<RowModel>& rows = ordered_rows(sheet.rows, storage);
  auto resolved = resolve(pivot, rows, false);
  auto target = parse_a1_cell(pivot.target_cell);
  if (!resolved || !target) return std::nullopt;
  const ResolvedPivot& r = *resolved;
  const std::uint32_t first_data_row = r.corners.first.row + 1, first_column = r.corners.first.column;
  const PivotSource source = build_pivot_cache_fields(rows, first_data_row, first_column, r.record_count, r.column_count);
  const auto row_items = pivot_axis_items(rows, first_data_row, first_column, r.record_count, source, r.rows);
  const auto col_items = pivot_axis_items(rows, first_data_row, first_column, r.record_count, source, r.cols);
  const PivotLocation at = locate(r, row_items.size(), col_items.size(), *target);
  return A1Area{at.top, at.left, at.bottom, at.right};
}

// Accepts spellings that differ only in ASCII case, spaces and hyphens: "Std-Dev P" folds to
// "stddevp" and gives StdDevp. Empty text matches no spelling and gives nothing.
std::optional<PivotAggregation> parse_pivot_aggregation(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '-') continue;
    // Upper and lower case ASCII letters lie 32 apart. Other bytes pass unchanged, independent of
    // the locale.
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  for (const AggregationSpelling& s : kSpellings)
    if (s.folded == folded) return s.agg;
  return std::nullopt;
}

}  // namespace movir::write
