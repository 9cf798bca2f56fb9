// External books of a package: each link part's target, sheet names,
// defined names and cached cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/error.h"
#include "util/result.h"

namespace movir::inventory {

struct ExternalDefinedName {
  std::string name;
  std::string refers_to;
};

struct ExternalCachedCell {
  std::uint32_t sheet_id = 0;
  std::string cell;
  std::string value;
  std::optional<std::string> kind;
};

struct ExternalBook {
  std::uint32_t index = 0;
  std::optional<std::string> target;
  std::vector<std::string> sheet_names;
  std::vector<ExternalDefinedName> defined_names;
  std::vector<ExternalCachedCell> cached;
};

Result<std::vector<ExternalBook>, ooxml::TurboError> load_external_books(std::string_view zip);

// The number in a link part's file name ("externalLink12.xml" gives 12),
// modulo 2^32; 0 without digits. `rest` is the name after the folder.
std::uint32_t external_link_index(std::string_view rest);

}  // namespace movir::inventory
