// Overlapping rectangles of one sheet (merged ranges, tables), found by one
// sweep down the rows. The column spans of the rectangles still open at the
// current row are kept in a segment tree over the columns in use, so a
// rectangle costs a few steps per level of that tree plus one per rectangle
// it overlaps: a sheet of a million merges beside a table, or of thousands
// of tables side by side, is read once rather than compared pair by pair.
// Knows nothing of parts or findings.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "validate/sheet.h"

namespace movir::validate {

// One rectangle of the two lists given to for_each_overlap.
struct OverlapItem {
  bool second = false;    // from the second list
  std::size_t index = 0;  // its place in that list
};

// Calls fn(earlier, later) once for every pair of overlapping rectangles
// within `first`, and between `first` and `second`; pairs within `second`
// are not looked for. Rectangles are met by first row, rectangles of one
// first row in the order given (`first` before `second`): `later` is the one
// met second, and the pairs of one `later` come in the order their `earlier`
// were met.
void for_each_overlap(std::span<const RefRange> first, std::span<const RefRange> second,
                      const std::function<void(OverlapItem earlier, OverlapItem later)>& fn);

}  // namespace movir::validate
