// Slicers and timelines of a package: the slicer and timeline definitions,
// the slicer caches with the pivot tables they filter, the timeline cache
// names, and the relationship ids by which worksheets place their slicers.
// A package without any of these parts costs one pass over the entry names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/error.h"
#include "util/result.h"

namespace movir::inventory {

struct SlicerRecord {
  std::string name;
  std::string cache;
  std::optional<std::string> caption;
  std::optional<std::uint32_t> column_count;
};

struct TimelineRecord {
  std::string name;
  std::string cache;
  std::optional<std::string> caption;
};

struct SlicerCacheRecord {
  std::string name;
  std::optional<std::string> source_name;
  std::vector<std::string> pivot_tables;
};

struct SlicerInventory {
  std::vector<SlicerRecord> slicers;
  std::vector<TimelineRecord> timelines;
  std::vector<SlicerCacheRecord> slicer_caches;
  std::vector<std::string> timeline_cache_names;
  std::vector<std::string> sheet_slicer_refs;  // every worksheet's, flat
};

Result<SlicerInventory, ooxml::TurboError> scan_slicer_caches(std::string_view zip);

// Entries under xl/slicers/, xl/slicerCaches/, xl/timelines/ and
// xl/timelineCaches/, in directory order; nothing is inflated.
Result<std::vector<std::string>, ooxml::TurboError> slicer_part_names(std::string_view zip);

// A columnCount value: decimal digits with an optional leading "+", within
// 32 bits; anything else is absent.
std::optional<std::uint32_t> parse_column_count(std::string_view raw);

}  // namespace movir::inventory
