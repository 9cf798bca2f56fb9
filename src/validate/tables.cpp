#include "validate/tables.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ooxml/overlap.h"
#include "package/parttext.h"
#include "package/rels.h"
#include "validate/parts.h"

namespace movir::validate {

using namespace movir::package;

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct SheetTable {
  WrittenRange ref;
  std::string name;  // the display name, else the name; may be empty
};

// The table a table part defines: the range of its root element. A part
// without a root table element or whose ref does not read as a range names
// no place on the sheet and takes no part in the check.
std::optional<SheetTable> read_table(std::string_view part) {
  const auto plain = part_as_read(part);
  const std::string_view text = plain.view();
  const std::size_t lt = find_local_element(text, 0, "table");
  if (lt == npos) return std::nullopt;
  const std::string_view tag = start_tag_at(text, lt);
  auto ref = range_attribute(tag, "ref");
  if (!ref) return std::nullopt;
  auto name = tag_attribute_value(tag, "displayName");
  if (!name || name->empty()) name = tag_attribute_value(tag, "name");
  return SheetTable{std::move(*ref), name ? lossy_text(*name) : std::string()};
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
    if (part == nullptr || !seen.insert(std::move(path)).second) return;
    if (auto table = read_table(as_text(*part))) tables.push_back(std::move(*table));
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

std::string describe(const SheetTable& table) {
  const std::string range = format_ref_range(table.ref.range);
  return table.name.empty() ? "table " + range : "table " + table.name + " (" + range + ")";
}

constexpr std::string_view kRepairs = "; Excel must repair the file when it opens it";

void check_one_sheet(const LoadedParts& parts, const std::string& name, std::string_view text,
                     const std::string* sheet_name, ValidationReport& report) {
  const SheetElements elements(text);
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
}

}  // namespace

void check_sheet_tables(const LoadedParts& parts, ValidationReport& report, const PartMarkers* markers,
                        const LoadedParts* respelled) {
  std::optional<std::unordered_map<std::string, std::string>> sheet_names;  // read at the first table
  for (const auto& [name, bytes] : parts) {
    if (!name.starts_with("xl/worksheets/") || !name.ends_with(".xml")) continue;
    const std::string_view text = checked_text(name, bytes, respelled);
    const std::uint32_t found = markers_of(markers, name, text);
    if (!(found & kTablePartUse)) continue;
    if (!sheet_names) sheet_names = sheet_names_by_part(parts);
    const auto it = sheet_names->find(name);
    check_one_sheet(parts, name, text, it == sheet_names->end() ? nullptr : &it->second, report);
  }
}

}  // namespace movir::validate
