/*
 * Turns the workbook's cache list, cache definitions and pivot table definitions into plain
 * structs by scanning the XML text for start tags and reading their attributes, without building a
 * tree. pivot_cache_parts comes first and gives the part path of a cache number;
 * parse_pivot_cache_def reads that part; parse_pivot_table_def then takes the result to turn field
 * numbers into names. Missing elements and attributes leave defaults or drop the entry concerned.
 * find_pivot_cache_id reads a table's cache number from the raw text, so it can be had before the
 * table itself is parsed.
 */
#include "turbo/structural/pivots.h"


#include "ooxml/xml.h"
#include "util/numparse.h"

namespace movir::turbo {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

// A tag without ">" runs to the end of the span. With lt on a "<" the result is never empty, which
// for_each_start relies on to move forward.
std::string_view start_tag_at(std::string_view span, std::size_t lt) {
  const std::size_t gt = span.find('>', lt + 1);
  return gt == npos ? span.substr(lt) : span.substr(lt, gt + 1 - lt);
}

// Calls fn(start_tag) for every element named exactly `local`, resuming
// after each start tag.
template <typename Fn>
void for_each_start(std::string_view range, std::string_view local, Fn&& fn) {
  std::size_t pos = 0;
  while (const auto tag = xml::find_start_local(range, pos, local)) {
    const std::string_view start = start_tag_at(range, tag->lt);
    fn(start);
    pos = tag->lt + start.size();
  }
}

// The first element named `local`, from its "<" up to the "</" of its close
// tag, or to the end of the part.
std::optional<std::string_view> first_up_to_close(std::string_view part, std::string_view local) {
  const auto tag = xml::find_start_local(part, 0, local);
  if (!tag) return std::nullopt;
  // When the start tag never ends there is no content to search, so the search begins at the end
  // of the part.
  const std::size_t from = tag->has_end() ? tag->gt + 1 : part.size();
  const auto close = xml::find_close_local(part, from, local);
  return part.substr(tag->lt, (close ? close->lt : part.size()) - tag->lt);
}

// With three names, x = 1 gives the second one and x = 7 gives "field7". An empty name that is in
// the list is returned as it is.
SharedText field_name(const std::vector<SharedText>& names, std::uint64_t x) {
  if (x < names.size()) return names[x];
  return SharedText("field" + std::to_string(x));
}

}  // namespace

std::map<std::uint32_t, std::string> pivot_cache_parts(std::string_view workbook_xml, const RelationshipMap& rels) {
  std::map<std::uint32_t, std::string> out;
  for_each_start(workbook_xml, "pivotCache", [&](std::string_view tag) {
    const auto id = xml::read_attr_u32(tag, "cacheId");
    const auto rel_id = xml::read_attr_raw(tag, "r:id");
    // An entry needs both attributes, and below also a known relationship; otherwise the cache
    // number stays out of the map.
    if (!rel_id || !id) return;
    const Relationship* rel = rels.find(*rel_id);
    if (!rel) return;
    // Targets resolve against xl/, the folder of the workbook part. A repeated cacheId replaces
    // the earlier path.
    out[*id] = resolve_part_path("xl/", rel->target);
  });
  return out;
}

PivotCacheInfo parse_pivot_cache_def(std::string_view part, std::string part_path) {
  PivotCacheInfo info;
  info.cache_part = std::move(part_path);
  std::string scratch;
  if (const auto source = xml::find_start_local(part, 0, "cacheSource")) {
    const std::string_view start = start_tag_at(part, source->lt);
    if (auto type = xml::read_attr_str(start, "type", scratch)) info.cache_source = std::move(*type);
    // Bounds the search for worksheetSource to the cacheSource element: its start tag alone when
    // self-closing, up to the end of its close tag otherwise, and the rest of the part when
    // neither end is found.
    std::size_t end = part.size();
    if (source->has_end()) {
      if (source->self_closing) {
        end = source->gt + 1;
      } else if (const auto close = xml::find_close_local(part, source->gt + 1, "cacheSource")) {
        end = close->end;
      }
    }
    const std::string_view range = part.substr(source->lt, end - source->lt);
    if (const auto ws = xml::find_start_local(range, 0, "worksheetSource")) {
      const std::string_view tag = start_tag_at(range, ws->lt);
      info.source_sheet = xml::read_attr_str(tag, "sheet", scratch);
      info.source_ref = xml::read_attr_str(tag, "ref", scratch);
      info.source_name = xml::read_attr_str(tag, "name", scratch);
    }
  }
  // Runs whether or not a cacheSource was found. The position in this list is the number that x
  // and fld refer to.
  for_each_start(part, "cacheField", [&](std::string_view tag) {
    info.cache_field_names.emplace_back(xml::read_attr_str(tag, "name", scratch).value_or(std::string()));
  });
  return info;
}

std::vector<SharedText> parse_pivot_fields(std::string_view part, const std::vector<SharedText>& cache_field_names,
                                           std::string_view axis) {
  std::vector<SharedText> out;
  // Row and column axes both hold "field" children, so the scan has to stay inside the one axis
  // element.
  const auto range = first_up_to_close(part, axis);
  if (!range) return out;
  for_each_start(*range, "field", [&](std::string_view tag) {
    const auto raw = xml::attr_span(tag, "x");
    // x="-2" does not read as unsigned and adds nothing, so the result can be shorter than the
    // list of field elements.
    const auto x = raw ? num::parse_u64(*raw) : std::nullopt;
    if (x) out.push_back(field_name(cache_field_names, *x));
  });
  return out;
}

std::optional<PivotTableInfo> parse_pivot_table_def(std::string_view part, std::uint32_t sheet,
                                                    std::shared_ptr<const PivotCacheInfo> shared) {
  const auto def = xml::find_start_local(part, 0, "pivotTableDefinition");
  // A start tag that never ends counts as no definition.
  if (!def || !def->has_end()) return std::nullopt;
  if (!shared) shared = std::make_shared<const PivotCacheInfo>();
  const PivotCacheInfo& cache = *shared;
  std::string scratch;
  PivotTableInfo info;
  const std::string_view start = part.substr(def->lt, def->gt + 1 - def->lt);
  info.name = xml::read_attr_str(start, "name", scratch).value_or(std::string());
  info.cache_id = xml::read_attr_u32(start, "cacheId").value_or(0);
  if (const auto loc = xml::find_start_local(part, 0, "location"); loc && loc->has_end()) {
    const std::string_view tag = part.substr(loc->lt, loc->gt + 1 - loc->lt);
    info.location_ref = xml::read_attr_str(tag, "ref", scratch).value_or(std::string());
  }
  info.row_fields = parse_pivot_fields(part, cache.cache_field_names, "rowFields");
  info.col_fields = parse_pivot_fields(part, cache.cache_field_names, "colFields");
  if (const auto range = first_up_to_close(part, "dataFields")) {
    for_each_start(*range, "dataField", [&](std::string_view tag) {
      PivotDataField f;
      // A missing or unreadable fld counts as 0, so an unnamed data field then takes the first
      // cache field's name, or "field0" when the cache has none.
      f.fld = xml::read_attr_u32(tag, "fld").value_or(0);
      if (auto name = xml::read_attr_str(tag, "name", scratch)) {
        f.name = SharedText(std::move(*name));
      } else {
        f.name = field_name(cache.cache_field_names, f.fld);
      }
      info.data_fields.push_back(std::move(f));
    });
  }
  // The move hands over ownership but leaves the object where it is, so the reference `cache`
  // stays good.
  info.cache = std::move(shared);
  info.sheet = sheet;
  return info;
}

std::optional<std::uint32_t> find_pivot_cache_id(std::string_view table_part) {
  constexpr std::string_view needle = "cacheId=\"";
  const std::size_t at = table_part.find(needle);
  if (at == npos) return std::nullopt;
  const std::size_t begin = at + needle.size();
  const std::size_t quote = table_part.find('"', begin);
  if (quote == npos) return std::nullopt;
  // The digit syntax is ASCII-only, so an accepted value is valid UTF-8.
  return num::parse_u32(table_part.substr(begin, quote - begin));
}

}  // namespace movir::turbo
