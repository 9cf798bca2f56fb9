/*
 * Finds a sheet's position through the virtual sheets() list and words the errors for cells beyond
 * the sheet limits.
 */
#include "formats/reader.h"

#include "ooxml/limits.h"

namespace movir::formats {

Result<std::size_t, ReaderError> WorkbookReader::sheet_index(std::string_view name) const {
  const auto& all = sheets();
  // The match is exact, case included, and the first of duplicate names wins.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].name == name) return i;
  return err(ReaderError{"worksheet not found: \"" + std::string(name) + "\""});
}

// Compares nothing itself: an n within the limit gets the same text.
std::string row_limit_text(std::uint64_t n) {
  return "row number " + std::to_string(n) + " exceeds the sheet limit of " + std::to_string(ooxml::kMaxRows);
}

std::string col_limit_text(std::uint64_t n) {
  return "column number " + std::to_string(n) + " exceeds the sheet limit of " + std::to_string(ooxml::kMaxCols);
}

}  // namespace movir::formats
