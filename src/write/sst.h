// Shared strings: the decision between inline and shared text, the table that
// numbers distinct texts by first use, and the shared-strings part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/model.h"

namespace movir::write {

// Hash of texts that also looks up by string_view without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct SharedStringTable {
  std::vector<std::string> strings;  // index order
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> index;
  std::uint32_t count = 0;           // intern calls, repeats included
};

// Inline or sst for this write; auto decides by how often texts repeat.
model::StringMode choose_shared_strings(const model::WorkbookModel& model);

// The index of a text, added when new; counts every call.
std::uint32_t sst_intern(SharedStringTable& table, std::string_view text);

// The index of a text the table already holds (0 when it does not).
std::uint32_t sst_lookup(const SharedStringTable& table, std::string_view text);

// Text of xl/sharedStrings.xml.
std::string write_shared_strings(const SharedStringTable& table);

}  // namespace movir::write
