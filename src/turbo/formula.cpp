/*
 * Collects the letters from last to first, so 28 gives "BA" and is reversed to "AB".
 */
#include "turbo/formula.h"

#include <algorithm>

namespace movir::turbo {

std::string column_to_letters(std::uint32_t column) {
  std::string out;
  while (column > 0) {
    out.push_back(static_cast<char>('A' + (column - 1) % 26));
    column = (column - 1) / 26;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace movir::turbo
