#include "validate/tables.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ooxml/decode.h"
#include "ooxml/overlap.h"
#include "ooxml/plainxml.h"
#include "package/parttext.h"
#include "package/rels.h"
#include "package/sst.h"
#include "util/quoted.h"
#include "validate/parts.h"

namespace movir::validate {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct SheetTable {
  WrittenRange ref;
  std::string name;  // the display name, else the name; may be empty
  std::string part;  // the table part's entry name
  bool header = true;  // the first row of ref is a header row
  // Each column's name as an XML parser reads it, its "_xHHHH_" escapes
  // decoded; none for a column without one.
  std::vector<std::optional<std::string>> columns;
};

// An attribute value as an XML parser reads it: a tab, line feed or carriage
// return written as itself is a space (a CR LF pair one space), one written
// as a character reference is itself; then the text's escapes decoded, as
// readers decode a column name.
std::string attribute_as_read(std::string_view raw) {
  std::string spaced;
  spaced.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    spaced += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
  }
  std::string scratch;
  return lossy_text(ooxml::decode_escaped_text(spaced, scratch, ooxml::TextPlace::Attribute).view());
}

// The table a table part defines: the range of its root element, its header
// row and its columns. A part without a root table element or whose ref does
// not read as a range names no place on the sheet and takes no part in the
// checks.
std::optional<SheetTable> read_table(std::string_view part, std::string path) {
  const auto plain = part_as_read(part);
  const std::string_view text = plain.view();
  const std::size_t lt = find_local_element(text, 0, "table");
  if (lt == npos) return std::nullopt;
  const std::string_view tag = start_tag_at(text, lt);
  auto ref = range_attribute(tag, "ref");
  if (!ref) return std::nullopt;
  auto name = tag_attribute_value(tag, "displayName");
  if (!name || name->empty()) name = tag_attribute_value(tag, "name");
  SheetTable table{std::move(*ref), name ? lossy_text(*name) : std::string(), std::move(path)};
  if (const auto count = tag_attribute_value(tag, "headerRowCount")) table.header = parse_u32(*count) != 0u;
  for (std::size_t at = find_local_element(text, lt + 1, "tableColumn"); at != npos;
       at = find_local_element(text, at + 1, "tableColumn")) {
    const auto column = tag_attribute_value(start_tag_at(text, at), "name");
    table.columns.push_back(column ? std::optional(attribute_as_read(*column)) : std::nullopt);
  }
  return table;
}

// The tables the worksheet `sheet` (its text `text`) names, in the order of
// its tablePart elements; a part named twice counts once.
std::vector<SheetTable> sheet_tables(const LoadedParts& parts, const std::string& sheet,
                                     const SheetElements& elements) {
  std::vector<SheetTable> tables;
  const RelationshipMap rels = relationships_of(parts, sheet_rels_name(sheet));
  const std::string base = sheet.substr(0, sheet.rfind('/') + 1);
  std::unordered_set<std::string> seen;
  elements.each("tablePart", [&](std::string_view text, std::size_t lt) {
    const auto id = tag_attribute_value(start_tag_at(text, lt), "r:id");
    if (!id) return;
    const Relationship* rel = rels.find(lossy_text(*id));
    if (rel == nullptr || rel->external) return;
    std::string path = resolve_part_path(base, rel->target);
    const auto* part = loaded_part(parts, path);
    if (part == nullptr || !seen.insert(path).second) return;
    if (auto table = read_table(as_text(*part), path)) tables.push_back(std::move(*table));
  });
  return tables;
}

// The name the workbook gives each worksheet part it lists.
std::unordered_map<std::string, std::string> sheet_names_by_part(const LoadedParts& parts) {
  std::unordered_map<std::string, std::string> names;
  const RelationshipMap rels = relationships_of(parts, "xl/_rels/workbook.xml.rels");
  for (turbo::SheetEntry& sheet : loaded_workbook(parts).sheets) {
    if (!sheet.rel_id) continue;
    const Relationship* rel = rels.find(*sheet.rel_id);
    if (rel == nullptr || rel->external) continue;
    names.try_emplace(resolve_part_path("xl/", rel->target), std::move(sheet.name));
  }
  return names;
}

// The package's shared strings, read when a header cell first names one;
// none when the package has none or they do not read (their own check
// reports that).
class LazyStrings {
 public:
  explicit LazyStrings(const LoadedParts& parts) : parts_(parts) {}
  std::optional<std::string_view> get(std::string_view raw_index) {
    if (!strings_) {
      strings_.emplace();
      if (const auto* part = loaded_part(parts_, "xl/sharedStrings.xml"))
        if (auto read = scan_shared_strings(as_text(*part))) *strings_ = std::move(*read);
    }
    const auto index = parse_u32(raw_index);
    if (!index || *index >= strings_->size()) return std::nullopt;
    return strings_->get(*index);
  }

 private:
  const LoadedParts& parts_;
  std::optional<SharedStrings> strings_;
};

// The texts of the header cells of `tables` that hold a text (a shared or an
// inline string), by row and column. A cell holding anything else (a number,
// a boolean, a formula) is left out: how such a cell reads as a name is each
// reader's own.
std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> header_texts(std::string_view text, bool well_formed,
                                                                            const std::vector<SheetTable>& tables,
                                                                            LazyStrings& strings) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> out;
  std::set<std::uint64_t> rows;
  for (const SheetTable& t : tables)
    if (t.header && !t.columns.empty()) rows.insert(t.ref.range.first_row);
  if (rows.empty()) return out;
  const std::set<std::uint64_t> header_rows = rows;
  // SpreadsheetML under a prefix is walked without it, as the readers walk it.
  const std::optional<std::string> unprefixed = plainxml::spreadsheetml_unprefixed(text);
  const std::string_view cells = unprefixed ? std::string_view(*unprefixed) : text;
  std::size_t left = rows.size();
  bool wanted = false;
  std::string scratch;
  walk_cells(
      cells, well_formed,
      [&](const cellwalk::Tag& row) {
        // Rows mostly come in order: past the last header row, with every
        // header row met, nothing more is wanted.
        if (left == 0) return false;
        wanted = rows.erase(row.number) != 0;
        left -= wanted;
        return true;
      },
      [&](const cellwalk::Tag& row, const cellwalk::Tag& cell, const cellwalk::Body& body) {
        // A cell is on the row its r names, whatever row holds it.
        const std::uint64_t at_row = cellwalk::cell_row(cell).value_or(row.number);
        if (at_row == row.number ? !wanted : !header_rows.contains(at_row)) return;
        const std::string_view type = cell.attrs.t;
        std::string value;
        if (type == "inlineStr" && body.inline_string) {
          append_item_text(cells, body.inline_string.begin, body.inline_string.end, value, scratch);
        } else if (type == "s" && body.value) {
          const auto shared = strings.get(body.value.of(cells));
          if (!shared) return;
          value = *shared;
        } else {
          return;
        }
        out.try_emplace({at_row, cell.column}, lossy_text(value));
      });
  return out;
}

std::string describe(const SheetTable& table) {
  const std::string range = format_ref_range(table.ref.range);
  return table.name.empty() ? "table " + range : "table " + table.name + " (" + range + ")";
}

constexpr std::string_view kRepairs = "; Excel must repair the file when it opens it";

// Readers name a table's column by its header cell, so a column name that is
// not its header cell's text (as a parser reads both) names two columns.
void check_header_names(const std::vector<SheetTable>& tables, std::string_view text, bool well_formed,
                        const std::string& on_sheet, LazyStrings& strings, ValidationReport& report) {
  const auto cells = header_texts(text, well_formed, tables, strings);
  if (cells.empty()) return;
  for (const SheetTable& t : tables) {
    if (!t.header) continue;
    const RefRange& r = t.ref.range;
    for (std::size_t i = 0; i < t.columns.size() && r.first_col + i <= r.last_col; ++i) {
      const auto cell = cells.find({r.first_row, r.first_col + i});
      if (cell == cells.end() || !t.columns[i] || *t.columns[i] == cell->second) continue;
      const std::string at = format_ref_cell({r.first_row, static_cast<std::uint32_t>(r.first_col + i)});
      push_finding(report, new_finding(FindingCode::TableHeaderMismatch, Severity::Error, t.part, at,
                                       describe(t) + " names column " + std::to_string(i + 1) + " " +
                                           movir::text::quoted(*t.columns[i]) + " but its header cell " + at + " holds " +
                                           movir::text::quoted(cell->second) + on_sheet + std::string(kRepairs),
                                       false));
    }
  }
}

void check_one_sheet(const LoadedParts& parts, const std::string& name, std::string_view text,
                     const SheetElements& elements, bool well_formed, const std::string* sheet_name,
                     LazyStrings& strings, ValidationReport& report) {
  const std::vector<SheetTable> tables = sheet_tables(parts, name, elements);
  if (tables.empty()) return;
  const std::vector<WrittenRange> merges = collect_merges(elements);
  std::vector<ooxml::A1Area> table_ranges, merge_ranges;
  table_ranges.reserve(tables.size());
  merge_ranges.reserve(merges.size());
  for (const SheetTable& t : tables) table_ranges.push_back(as_area(t.ref.range));
  for (const WrittenRange& m : merges) merge_ranges.push_back(as_area(m.range));
  const std::string on_sheet = sheet_name == nullptr ? std::string() : " on sheet '" + *sheet_name + "'";
  auto push = [&](FindingCode code, const std::string& location, const std::string& message) {
    push_finding(report, new_finding(code, Severity::Error, name, location, message, false));
  };
  ooxml::for_each_overlap(table_ranges, merge_ranges, [&](ooxml::OverlapItem earlier, ooxml::OverlapItem later) {
    if (!earlier.second && !later.second) {
      const SheetTable& t = tables[later.index];
      push(FindingCode::OverlappingTable, t.ref.text,
           describe(t) + " overlaps " + describe(tables[earlier.index]) + on_sheet + std::string(kRepairs));
      return true;
    }
    const SheetTable& t = tables[earlier.second ? later.index : earlier.index];
    const WrittenRange& m = merges[earlier.second ? earlier.index : later.index];
    push(FindingCode::TableOverMerge, m.text,
         describe(t) + " overlaps merged range " + format_ref_range(m.range) + on_sheet + std::string(kRepairs));
    return true;
  });
  check_header_names(tables, text, well_formed, on_sheet, strings, report);
}

}  // namespace

void check_sheet_tables(const LoadedParts& parts, ValidationReport& report, const PartMarkers* markers,
                        const LoadedParts* respelled, const CellDataEnds* ends, SheetElementsCache* elements) {
  SheetElementsCache own(ends);
  if (elements == nullptr) elements = &own;
  std::optional<std::unordered_map<std::string, std::string>> sheet_names;  // read at the first table
  LazyStrings strings(parts);
  // Copied: the checks below add findings.
  std::set<std::string, std::less<>> malformed;
  for (const Finding& f : report.findings)
    if (f.code == FindingCode::XmlNotWellformed) malformed.insert(f.part);
  for (const auto& [name, bytes] : parts) {
    if (!name.starts_with("xl/worksheets/") || !name.ends_with(".xml")) continue;
    const std::string_view text = checked_text(name, bytes, respelled);
    const std::uint32_t found = markers_of(markers, name, text);
    if (!(found & kTablePartUse)) continue;
    if (!sheet_names) sheet_names = sheet_names_by_part(parts);
    const auto it = sheet_names->find(name);
    check_one_sheet(parts, name, text, elements->of(name, text), !malformed.contains(name),
                    it == sheet_names->end() ? nullptr : &it->second, strings, report);
  }
}

}  // namespace movir::validate
