// Which cells of a searched vector a lookup can find, shared by the table
// lookups (VLOOKUP, HLOOKUP, LOOKUP, MATCH) and by XMATCH and XLOOKUP.
//
// A blank cell holds no value to find. The comparison rules let an Empty
// operand stand for 0, the empty text or FALSE, which would make a blank cell
// equal to a lookup value of 0 and the nearest candidate below any positive
// one; spreadsheet applications pass over blank cells instead, in exact and
// in approximate searches alike. The one exception is a blank lookup value:
// XMATCH and XLOOKUP find the first blank cell for it, while the table
// lookups read it as the number 0 before they search.
#pragma once

#include "calc/value.h"

namespace movir::calc {

// Whether `cell` can be found when searching for `lookup`.
inline bool is_lookup_candidate(const Value& cell, const Value& lookup) {
  return !cell.is_empty() || lookup.is_empty();
}

}  // namespace movir::calc
