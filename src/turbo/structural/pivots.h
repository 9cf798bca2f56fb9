// Pivot tables and their caches: the workbook's cache list, cache
// definitions (xl/pivotCache/) and pivot table definitions (xl/pivotTables/),
// with field numbers turned into names. The readers never fail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/rels.h"
#include "util/sharedtext.h"

namespace movir::turbo {

struct PivotCacheInfo {
  std::string cache_part;                 // as the caller gives it
  std::string cache_source = "worksheet";  // the cacheSource type
  std::optional<std::string> source_sheet;
  std::optional<std::string> source_ref;
  std::optional<std::string> source_name;
  // One name per cache field in document order; a nameless field holds ""
  // so that field numbers keep pointing at the right field. Shared by the
  // field references of pivot tables, which may name one field many times.
  std::vector<SharedText> cache_field_names;
};

struct PivotDataField {
  SharedText name;
  std::uint32_t fld = 0;
};

struct PivotTableInfo {
  std::string name;
  std::uint32_t cache_id = 0;
  std::string location_ref;  // as written
  std::vector<SharedText> row_fields;
  std::vector<SharedText> col_fields;
  std::vector<PivotDataField> data_fields;
  // Shared by every table of the cache; never null.
  std::shared_ptr<const PivotCacheInfo> cache;
  std::uint32_t sheet = 0;  // as the caller gives it
};

// Cache number to cache definition part path, from the workbook part's
// pivotCache elements and the workbook relationships. Ordered by number so
// every load visits the caches alike.
std::map<std::uint32_t, std::string> pivot_cache_parts(std::string_view workbook_xml,
                                                       const package::RelationshipMap& rels);

// One cache definition part.
PivotCacheInfo parse_pivot_cache_def(std::string_view part, std::string part_path);

// One pivot table definition; none when the part holds no
// pivotTableDefinition element. A null cache stands for an empty one.
std::optional<PivotTableInfo> parse_pivot_table_def(std::string_view part, std::uint32_t sheet,
                                                    std::shared_ptr<const PivotCacheInfo> cache);

// Names of the fields on one axis ("rowFields" or "colFields"); the
// data-values entry (x = -2) gives none.
std::vector<SharedText> parse_pivot_fields(std::string_view part, const std::vector<SharedText>& cache_field_names,
                                           std::string_view axis);

// The table's cacheId from the first `cacheId="` anywhere in its text, read
// as an unsigned 32-bit number ("+7" and "07" give 7; "-7" and "" none).
std::optional<std::uint32_t> find_pivot_cache_id(std::string_view table_part);

}  // namespace movir::turbo
