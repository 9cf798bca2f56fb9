// Which cells of a searched vector a lookup can find, and the one bisection
// behind every approximate lookup, shared by the table lookups (VLOOKUP,
// HLOOKUP, LOOKUP, MATCH) and by XMATCH and XLOOKUP.
//
// A blank cell holds no value to find. The comparison rules let an Empty
// operand stand for 0, the empty text or FALSE, which would make a blank cell
// equal to a lookup value of 0 and the nearest candidate below any positive
// one; spreadsheet applications pass over blank cells instead, in exact and
// in approximate searches alike. The one exception is a blank lookup value:
// XMATCH and XLOOKUP find the first blank cell for it, while the table
// lookups read it as the number 0 before they search. Error cells are never
// found either: every search passes over them.
//
// An approximate search assumes sorted data and bisects, as spreadsheet
// applications do, over the cells of the lookup value's own kind (numbers,
// texts or booleans): blank cells, error cells and cells of another kind
// neither match nor break the order. On sorted data it finds what a scan
// would; a lookup value above every candidate ends on the last candidate,
// which is how LOOKUP(9.99E+307,A:A) finds a column's last number. On
// unsorted data the result is whatever the steps below give.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "calc/coerce.h"
#include "calc/value.h"

namespace movir::calc {

// Whether `cell` can be found when searching for `lookup`.
inline bool is_lookup_candidate(const Value& cell, const Value& lookup) {
  return !cell.is_empty() || lookup.is_empty();
}

// What a bisection does with the candidate it compares: whether it keeps the
// position, and whether the search goes on after it (lo moves past it) or
// before it (hi moves before it).
struct BisectStep {
  bool keep = false;
  bool after = false;
};

// A bisection's steps for a candidate below, equal to and above the lookup
// value. An exact search ends at the first equal candidate it compares; a
// search that ends on a met equal goes on only over the equal values right
// after it; where equals outrank, a kept equal candidate is replaced by equal
// ones only.
struct BisectRule {
  BisectStep below, equal, above;
  bool stop_on_equal = false;
  bool equal_outranks = false;
  bool end_on_equal = false;
};

// Ascending data, the table lookups (MATCH 1, VLOOKUP and HLOOKUP TRUE,
// LOOKUP): the last value not above the lookup value. The spreadsheet
// application ends the search at the first equal value it compares, taking
// the last of the equal values that follow it, so on unsorted data an equal
// value met early wins over anything the search would have met later.
inline constexpr BisectRule kTableAscending{{true, true}, {true, true}, {false, false}, false, false, true};
// Ascending data: the last value not above the lookup value, searching on
// past equal ones (XMATCH -1 with search mode 2).
inline constexpr BisectRule kLastNotAbove{{true, true}, {true, true}, {false, false}};
// Ascending data: the first value not below it (XMATCH 1 with search mode 2).
inline constexpr BisectRule kFirstNotBelow{{false, true}, {true, false}, {true, false}};
// Descending data: the last value not below it (XMATCH 1 with search mode -2).
inline constexpr BisectRule kLastNotBelow{{false, false}, {true, true}, {true, true}};
// Descending data: the first value not above it (XMATCH -1 with search mode -2).
inline constexpr BisectRule kFirstNotAbove{{true, false}, {true, false}, {false, true}};
// Descending data, MATCH -1: the smallest value not below it, the first of
// equals: a larger value is kept and the search goes on after it, an equal
// one is kept and the search goes on before it, for an earlier equal one.
inline constexpr BisectRule kSmallestNotBelow{{false, false}, {true, false}, {true, true}, false, true};
// An equal value, on ascending or descending data (XMATCH 0 with search
// mode 2 or -2).
inline constexpr BisectRule kEqualAscending{{false, true}, {}, {false, false}, true};
inline constexpr BisectRule kEqualDescending{{false, false}, {}, {false, true}, true};

// Two values of one kind (number, text or boolean) in order.
inline Ordering same_kind_order(const Value& a, const Value& b) {
  if (a.is_number()) {
    const double x = a.as_number(), y = b.as_number();
    return x < y ? Ordering::Less : x > y ? Ordering::Greater : Ordering::Equal;
  }
  auto o = compare_values(a, b);
  return o ? *o : Ordering::Equal;
}

// The bisection over positions 0 .. length - 1, of which the first `stored`
// are read through `cell_at` and the rest are blank. `lookup` is a number, a
// text or a boolean. lo and hi start at the first and last positions; while
// lo <= hi, the search steps forward from mid = (lo + hi) / 2 (rounded down)
// to the first candidate at or before hi, and with none there moves hi to
// mid - 1; otherwise it compares that candidate with the lookup value and
// follows the rule's step. The result is the position kept last, or none;
// under `end_on_equal` an equal candidate ends the search instead, on the
// last of the equal values that follow it without a gap (a blank, an error or
// a value of another kind ends the run), at most up to hi.
// It compares about log2(length) candidates and steps over the cells between,
// but the run of equal values after an equal candidate is walked one
// position at a time: where the run goes on into a uniform tail (the zeros
// of B:B*1 past the stored rows), every position of the tail is read.
template <class CellAt>
std::optional<std::uint32_t> bisect(std::uint32_t length, std::uint32_t stored, CellAt&& cell_at,
                                    const Value& lookup, const BisectRule& rule) {
  const ValueKind kind = lookup.kind();
  const std::int64_t last_stored = std::int64_t(std::min(stored, length)) - 1;
  std::int64_t lo = 0, hi = std::int64_t(length) - 1;
  std::optional<std::uint32_t> kept;
  bool kept_equal = false;
  while (lo <= hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    const std::int64_t end = std::min(hi, last_stored);
    std::int64_t p = mid;
    while (p <= end && cell_at(std::uint32_t(p)).kind() != kind) ++p;
    if (p > end) {
      hi = mid - 1;
      continue;
    }
    const Ordering o = same_kind_order(cell_at(std::uint32_t(p)), lookup);
    if (o == Ordering::Equal && rule.stop_on_equal) return std::uint32_t(p);
    if (o == Ordering::Equal && rule.end_on_equal) {
      while (p < end) {
        const Value& next = cell_at(std::uint32_t(p + 1));
        if (next.kind() != kind || same_kind_order(next, lookup) != Ordering::Equal) break;
        ++p;
      }
      return std::uint32_t(p);
    }
    const BisectStep& step = o == Ordering::Less ? rule.below : o == Ordering::Equal ? rule.equal : rule.above;
    if (step.keep && !(rule.equal_outranks && kept_equal && o != Ordering::Equal)) {
      kept = std::uint32_t(p);
      kept_equal = o == Ordering::Equal;
    }
    if (step.after)
      lo = p + 1;
    else
      hi = p - 1;
  }
  return kept;
}

}  // namespace movir::calc
