// The package-level parts that tie a workbook together: the workbook's
// relationships, the package relationships and the content types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "write/worksheet.h"

namespace movir::write {

// (part name with a leading "/", content type)
using ContentOverride = std::pair<std::string, std::string>;
// (extension, content type)
using ContentDefault = std::pair<std::string, std::string>;

// "rId{b + j + 1}" for each pivot cache, b = n + c + e + 2 (+1 with shared strings).
std::vector<std::string> pivot_cache_rel_ids(std::uint64_t n, std::uint64_t c, std::uint64_t e,
                                             bool has_shared_strings, std::size_t pivot_caches);

// Text of xl/_rels/workbook.xml.rels.
std::string write_workbook_rels(std::uint64_t n, std::uint64_t c, std::uint64_t e, bool has_shared_strings,
                                const std::vector<PivotCacheEntry>& pivot_caches,
                                const std::vector<std::string>& pivot_cache_rel_ids);

// Text of _rels/.rels.
std::string write_package_rels(bool has_custom_properties);

// Text of [Content_Types].xml.
std::string write_content_types(std::uint64_t n, std::uint64_t c, bool has_shared_strings, bool macro_enabled,
                                bool has_vml, const std::vector<ContentDefault>& image_defaults,
                                const std::vector<ContentOverride>& extra_overrides);

}  // namespace movir::write
