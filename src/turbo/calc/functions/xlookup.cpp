// XMATCH and XLOOKUP: one search routine with four match modes (exact, next
// smaller, next larger, wildcard) and four search modes (first to last, last
// to first, binary on ascending and on descending data). Any comparison that
// meets an error ends the search with that error.
#include "turbo/calc/coerce.h"
#include "turbo/calc/functions/dynamic_family.h"

namespace movir::calc::dynamic {

namespace {

// Found at a 0-based position, not found, or failed with an error.
struct Outcome {
  // Missing and Failed are kept apart because callers treat them differently: a miss can be
  // replaced by a not-found value, while a failure ends the whole call.
  enum Kind : std::uint8_t { Found, Missing, Failed };
  Kind kind = Missing;
  // Meaningful only when `kind` is Found; the 0 in the other two cases is not a position. `error`
  // likewise counts only for Failed.
  std::uint32_t pos = 0;
  ErrorCode error = ErrorCode::NA;

  static Outcome found(std::uint32_t p) { return {Found, p, ErrorCode::NA}; }
  static Outcome failed(ErrorCode e) { return {Failed, 0, e}; }
};

// The match mode is 0 for exact, -1 for exact or next smaller, 1 for exact or next larger, 2 for
// wildcard. The search mode is 1 or -1 for a scan preferring the first or last hit, 2 or -2 for
// binary search on ascending or descending data.
struct Modes {
  std::int64_t match = 0;
  std::int64_t search = 1;
};

// Match and search modes from arguments i and i + 1, checked.
Result<Modes, ErrorCode> read_modes(const EvalContext& ctx, Args args, std::size_t i) {
  Modes m;
  auto read_mode = [&](std::size_t at, std::int64_t dflt) -> Result<std::int64_t, ErrorCode> {
    if (!given(args, at)) return dflt;
    CalcResult v = arg_value(args[at], ctx);
    if (!v) return err(v.error());
    // An argument that is present but evaluates to an empty value gets the default too, so a blank
    // cell as search mode means 1 and not an invalid 0.
    if (v.value().is_empty()) return dflt;
    return count_arg(v.value());
  };
  auto match = read_mode(i, 0);
  if (!match) return err(match.error());
  auto search = read_mode(i + 1, 1);
  if (!search) return err(search.error());
  m.match = *match;
  m.search = *search;
  // The range test works because every whole number from -1 to 2 is a match mode. Search modes
  // have a gap at 0, so they are listed one by one.
  if (m.match < -1 || m.match > 2) return err(ErrorCode::Value);
  if (m.search != 1 && m.search != -1 && m.search != 2 && m.search != -2) return err(ErrorCode::Value);
  return m;
}

// The cells of a one-column (or else one-row) grid, in order.
std::vector<const Value*> vector_of(const ValueGrid& g) {
  // The pointers refer to the cells of `g`, so the grid has to outlive the result and must not be
  // changed while it is in use.
  std::vector<const Value*> out;
  out.reserve(g.cells.size());
  for (const Value& v : g.cells) out.push_back(&v);
  return out;
}

// Halves the range [low, high) and relies on the cells being sorted as `ascending` says; the order
// is not checked. For the nearest modes it remembers the last acceptable cell and moves on toward
// closer ones. With 10, 20, 30, 40, the value 25 and mode -1, it probes 30, drops the upper half,
// probes 20, remembers position 1 and stops there.
Outcome binary_search(const std::vector<const Value*>& cells, const Value& x, std::int64_t match, bool ascending) {
  std::size_t low = 0, high = cells.size();
  std::optional<std::uint32_t> remembered;
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    auto o = compare_values(*cells[mid], x);
    if (!o) return Outcome::failed(o.error());
    bool before = *o == Ordering::Less, after = *o == Ordering::Greater;
    if (match == 0) {
      // Returns the first equal cell that a probe happens to hit, so among duplicates it need not
      // be the first or the last one.
      if (!before && !after) return Outcome::found(std::uint32_t(mid));
      if (ascending ? before : after)
        low = mid + 1;
      else
        high = mid;
    } else if (match == -1) {
      if (ascending) {
        if (after) {
          high = mid;
        } else {
          // The cell is equal or smaller, so it is acceptable; larger acceptable cells can only
          // lie to the right. Among equal cells this ends on the last one.
          remembered = std::uint32_t(mid);
          low = mid + 1;
        }
      } else {
        if (after) {
          low = mid + 1;
        } else {
          // In descending data the closer candidates lie to the left, so the search goes on there
          // and ends on the first of several equal cells.
          remembered = std::uint32_t(mid);
          high = mid;
        }
      }
    } else {  // 1
      if (ascending) {
        if (before) {
          low = mid + 1;
        } else {
          // The cell is equal or larger, and smaller acceptable cells can only lie to the left in
          // ascending data.
          remembered = std::uint32_t(mid);
          high = mid;
        }
      } else {
        if (before) {
          high = mid;
        } else {
          // In descending data the acceptable cells come first and the closest is the last of
          // them: for 40, 30, 20, 10 and the value 25 the answer is position 1.
          remembered = std::uint32_t(mid);
          low = mid + 1;
        }
      }
    }
  }
  return remembered ? Outcome::found(*remembered) : Outcome{};
}

// Wildcard matching is decided before the binary test, so search modes 2 and -2 then act as a
// plain scan that stops at the first hit.
Outcome match_core(const std::vector<const Value*>& cells, const Value& x, Modes m) {
  std::uint32_t n = std::uint32_t(cells.size());
  bool binary = m.search == 2 || m.search == -2;
  if (m.match == 2) {
    // Wildcards never use binary search.
    bool last = m.search == -1;
    std::optional<std::uint32_t> hit;
    for (std::uint32_t i = 0; i < n; ++i) {
      auto eq = values_equal(*cells[i], x, true);
      if (!eq) return Outcome::failed(eq.error());
      if (*eq) {
        hit = i;
        // A last-to-first search also runs forward and keeps overwriting the hit. It therefore
        // compares every cell, and a comparison error behind a hit still fails the search.
        if (!last) break;
      }
    }
    return hit ? Outcome::found(*hit) : Outcome{};
  }
  if (binary) return binary_search(cells, x, m.match, m.search == 2);
  bool last = m.search == -1;
  if (m.match == 0) {
    std::optional<std::uint32_t> hit;
    for (std::uint32_t i = 0; i < n; ++i) {
      auto o = compare_values(*cells[i], x);
      if (!o) return Outcome::failed(o.error());
      if (*o == Ordering::Equal) {
        hit = i;
        if (!last) break;
      }
    }
    return hit ? Outcome::found(*hit) : Outcome{};
  }
  // Nearest scan: the closest candidate on the allowed side of the value.
  std::optional<std::uint32_t> best;
  // Names the side of the value that is not allowed: smaller cells for next larger, larger cells
  // for next smaller.
  Ordering skip = m.match == 1 ? Ordering::Less : Ordering::Greater;
  for (std::uint32_t i = 0; i < n; ++i) {
    auto o = compare_values(*cells[i], x);
    if (!o) return Outcome::failed(o.error());
    if (*o == skip) continue;
    if (!best) {
      best = i;
      continue;
    }
    // Candidates are compared with each other, not by distance. For 10, 30, 20, the value 25 and
    // mode -1, 10 becomes best, 30 is skipped, and 20 replaces 10. An equal cell wins without a
    // special case, since nothing allowed is closer.
    auto b = compare_values(*cells[i], *cells[*best]);
    if (!b) return Outcome::failed(b.error());
    bool closer = m.match == 1 ? *b == Ordering::Less : *b == Ordering::Greater;
    // On a tie the earlier cell stays unless the search prefers the last one.
    if (closer || (*b == Ordering::Equal && last)) best = i;
  }
  return best ? Outcome::found(*best) : Outcome{};
}

}  // namespace

// Returns 1-based positions. An array of lookup values gives an array of the same shape, with one
// independent search per element.
CalcResult fn_xmatch(const EvalContext& ctx, Args args) {
  CalcResult x = arg_value(args[0], ctx);
  if (!x) return x.error();
  CalcResult la = arg_value(args[1], ctx);
  if (!la) return la.error();
  ValueGrid g = dynamic_value_grid(std::move(la).value());
  auto modes = read_modes(ctx, args, 2);
  if (!modes) return modes.error();
  // The lookup data must be a single row or column, since a position in a true rectangle would be
  // ambiguous.
  if (g.rows != 1 && g.cols != 1) return ErrorCode::Value;
  auto cells = vector_of(g);

  const Value& lookup = x.value();
  if (!lookup.is_array()) {
    Outcome o = match_core(cells, lookup, *modes);
    if (o.kind == Outcome::Failed) return o.error;
    if (o.kind == Outcome::Missing) return ErrorCode::NA;
    return Value::number(double(o.pos) + 1);
  }
  const ArrayValue& xs = lookup.as_array();
  if (xs.size() > MAX_ARRAY_CELLS) return ErrorCode::Value;
  std::vector<Value> out;
  out.reserve(xs.cells.size());
  for (const Value& v : xs.cells) {
    Outcome o = match_core(cells, v, *modes);
    if (o.kind == Outcome::Failed) return o.error;
    // A miss becomes an NA cell and leaves the other results intact, while a failed comparison
    // ends the whole call.
    out.push_back(o.kind == Outcome::Found ? Value::number(double(o.pos) + 1) : Value::error(ErrorCode::NA));
  }
  return array_of(std::move(out), xs.rows, xs.cols);
}

// Evaluates its arguments from left to right, checks the shapes, then searches and copies the
// matching row, column or cell from the return grid.
CalcResult fn_xlookup(const EvalContext& ctx, Args args) {
  CalcResult x = arg_value(args[0], ctx);
  if (!x) return x.error();
  CalcResult la = arg_value(args[1], ctx);
  if (!la) return la.error();
  ValueGrid look = dynamic_value_grid(std::move(la).value());
  CalcResult ra = arg_value(args[2], ctx);
  if (!ra) return ra.error();
  ValueGrid ret = dynamic_value_grid(std::move(ra).value());
  // The not-found value is read in its place, before the modes.
  std::optional<Value> if_missing;
  // Read before any search, so a failure while reading it ends the call even if the lookup would
  // have found a match.
  if (given(args, 3)) {
    CalcResult v = arg_value(args[3], ctx);
    if (!v) return v.error();
    if_missing = std::move(v).value();
  }
  auto modes = read_modes(ctx, args, 4);
  if (!modes) return modes.error();

  bool by_rows;  // the lookup array is one column; a match picks a row
  // A single lookup cell passes this test and counts as a column, so the return grid must then
  // have exactly one row, which is returned whole on a match.
  if (look.cols == 1) {
    if (ret.rows != look.rows) return ErrorCode::Value;
    by_rows = true;
  } else if (look.rows == 1) {
    if (ret.cols != look.cols) return ErrorCode::Value;
    by_rows = false;
  } else {
    return ErrorCode::Value;
  }
  auto cells = vector_of(look);
  // True when a match yields one value. A 5 by 1 lookup with a 5 by 1 return grid is single; with
  // a 5 by 3 return grid a match yields a row of three.
  bool single = by_rows ? ret.cols == 1 : ret.rows == 1;

  // The index is in range because the shape checks gave both grids the same length along the
  // search direction.
  auto result_at = [&](std::uint32_t i) -> Value {
    if (single) return by_rows ? ret.at(i, 0) : ret.at(0, i);
    std::vector<Value> line;
    if (by_rows) {
      line.reserve(ret.cols);
      for (std::uint32_t c = 0; c < ret.cols; ++c) line.push_back(ret.at(i, c));
      return array_of(std::move(line), 1, ret.cols);
    }
    line.reserve(ret.rows);
    for (std::uint32_t r = 0; r < ret.rows; ++r) line.push_back(ret.at(r, i));
    return array_of(std::move(line), ret.rows, 1);
  };
  auto missing = [&]() -> Value { return if_missing ? *if_missing : Value::error(ErrorCode::NA); };

  const Value& lookup = x.value();
  if (!lookup.is_array()) {
    Outcome o = match_core(cells, lookup, *modes);
    if (o.kind == Outcome::Failed) return o.error;
    if (o.kind == Outcome::Missing) {
      // A single lookup reports a miss as the call's own error, while `missing` wraps NA in a
      // value so that it can sit in a result array.
      if (if_missing) return *if_missing;
      return ErrorCode::NA;
    }
    return result_at(o.pos);
  }
  // Several lookup values: one search each, when every match is one cell.
  if (!single) return ErrorCode::Value;
  const ArrayValue& xs = lookup.as_array();
  if (xs.size() > MAX_ARRAY_CELLS) return ErrorCode::Value;
  std::vector<Value> out;
  out.reserve(xs.cells.size());
  for (const Value& v : xs.cells) {
    Outcome o = match_core(cells, v, *modes);
    if (o.kind == Outcome::Failed) return o.error;
    // Reaching this loop requires `single`, so `result_at` gives one cell per lookup value and the
    // output keeps the shape of `xs`.
    out.push_back(o.kind == Outcome::Found ? result_at(o.pos) : missing());
  }
  return array_of(std::move(out), xs.rows, xs.cols);
}

}  // namespace movir::calc::dynamic
