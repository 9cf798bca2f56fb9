// Which parts of a package belong to features the rest of the system does
// not model, decided by entry names alone: lists of parts an edit must carry
// through as they are, and the signature parts it must drop. Nothing is
// inflated. Every list but the strict Power Query pass tolerates damaged
// directory records, listing the entries it could read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ooxml/error.h"
#include "util/result.h"

namespace movir::inventory {

struct FeatureParts {
  std::vector<std::string> slicers;         // directory order
  std::vector<std::string> rich_data;       // byte order
  std::vector<std::string> power_query;     // directory order
  std::vector<std::string> signatures;      // directory order
  std::vector<std::string> controls;        // byte order
  std::vector<std::string> external_links;  // byte order
};

// xl/ctrlProps/, xl/activeX/ and xl/embeddings/, sorted by name bytes.
Result<std::vector<std::string>, ooxml::TurboError> control_part_names(std::string_view zip);
// xl/richData/ sorted by name bytes, with "xl/metadata.xml" once when present.
Result<std::vector<std::string>, ooxml::TurboError> rich_data_part_names(std::string_view zip);
// xl/externalLinks/, sorted by name bytes.
Result<std::vector<std::string>, ooxml::TurboError> external_link_parts(std::string_view zip);

// The six listings; the first that fails fails the whole.
Result<FeatureParts, ooxml::TurboError> collect_feature_parts(std::string_view zip);

}  // namespace movir::inventory
