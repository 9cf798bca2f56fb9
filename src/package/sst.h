// The shared-strings part: every string item decoded and packed into one
// buffer, in one forward pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace movir::package {

struct SharedStrings {
  // Begins with 0; one more entry per string, its end in `text`.
  std::vector<std::uint64_t> offsets{0};
  std::string text;

  std::size_t size() const { return offsets.size() - 1; }
  std::string_view get(std::size_t i) const {
    return std::string_view(text).substr(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// Scans the part (an empty input gives the empty table). Never fails; the
// text of phonetic runs (<rPh>) is left out, so a string reads the same
// whether a cell stores it inline or shared.
SharedStrings scan_shared_strings(std::string_view part);

// Appends the decoded texts of the <t> elements in part[begin, end) (rich
// runs joined, phonetic runs skipped): one string item or inline string.
void append_item_text(std::string_view part, std::size_t begin, std::size_t end, std::string& out,
                      std::string& scratch);

}  // namespace movir::package
