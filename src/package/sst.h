// The shared-strings part: every string item decoded and packed into one
// buffer, in one forward pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/error.h"
#include "util/result.h"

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

// Scans the part. The text of phonetic runs (<rPh>) is left out, so a
// string reads the same whether a cell stores it inline or shared. A part cut
// short or with a string item left open is the format error of
// ooxml/closure.h naming `part_name`: strings lost at its end would
// otherwise read as cells without a value.
Result<SharedStrings, ooxml::TurboError> scan_shared_strings(std::string_view part,
                                                             std::string_view part_name = "xl/sharedStrings.xml");

// Appends the decoded texts of the <t> elements in part[begin, end) (rich
// runs joined, phonetic runs skipped): one string item or inline string.
void append_item_text(std::string_view part, std::size_t begin, std::size_t end, std::string& out,
                      std::string& scratch);

}  // namespace movir::package
