// Overlapping rectangles of cells (merged ranges, tables), found by one
// sweep down the rows. The column spans of the rectangles still open at the
// current row are kept in a segment tree over the columns in use, so a
// rectangle costs a few steps per level of that tree plus one per rectangle
// it overlaps: a sheet of a million merges beside a table, or of thousands
// of tables side by side, is read once rather than compared pair by pair.
// The writer asks it for the first overlap of what it is given, validation
// for every overlap of what a file holds.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "ooxml/a1ref.h"

namespace movir::ooxml {

// One rectangle of the two lists given to for_each_overlap.
struct OverlapItem {
  bool second = false;    // from the second list
  std::size_t index = 0;  // its place in that list
};

// Whether two rectangles with ordered corners share a cell.
inline bool intersects(const A1Area& a, const A1Area& b) {
  return a.top <= b.bottom && b.top <= a.bottom && a.left <= b.right && b.left <= a.right;
}

// Calls fn(earlier, later) for every pair of overlapping rectangles within
// `first`, and between `first` and `second`, until it returns false; pairs
// within `second` are not looked for. Rectangles are met by first row,
// rectangles of one first row in the order given (`first` before `second`):
// `later` is the one met second, and the pairs of one `later` come in the
// order their `earlier` were met. Corners are ordered (top <= bottom,
// left <= right), on any base.
void for_each_overlap(std::span<const A1Area> first, std::span<const A1Area> second,
                      const std::function<bool(OverlapItem earlier, OverlapItem later)>& fn);

}  // namespace movir::ooxml
