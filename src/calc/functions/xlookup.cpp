// XMATCH and XLOOKUP: one search routine with four match modes (exact, next
// smaller, next larger, wildcard) and four search modes (first to last, last
// to first, binary on ascending and on descending data). Error cells are
// never a match, and the linear searches pass over blank cells unless the
// lookup value is blank itself (lookup_candidate.h); the binary searches are
// the table lookups' bisection, over the cells of the lookup value's kind.
// An error as the lookup value is the result.
#include <algorithm>
#include <cmath>
#include <optional>

#include "calc/coerce.h"
#include "calc/functions/dynamic_family.h"
#include "calc/functions/lookup_candidate.h"
#include "calc/grid.h"
#include "calc/returned.h"

namespace movir::calc::dynamic {

namespace {

// Found at a 0-based position, not found, or failed with an error.
struct Outcome {
  enum Kind : std::uint8_t { Found, Missing, Failed };
  Kind kind = Missing;
  std::uint32_t pos = 0;
  ErrorCode error = ErrorCode::NA;

  static Outcome found(std::uint32_t p) { return {Found, p, ErrorCode::NA}; }
  static Outcome failed(ErrorCode e) { return {Failed, 0, e}; }
};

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
    if (v.value().is_empty()) return dflt;
    return count_arg(v.value());
  };
  auto match = read_mode(i, 0);
  if (!match) return err(match.error());
  auto search = read_mode(i + 1, 1);
  if (!search) return err(search.error());
  m.match = *match;
  m.search = *search;
  if (m.match < -1 || m.match > 2) return err(ErrorCode::Value);
  if (m.search != 1 && m.search != -1 && m.search != 2 && m.search != -2) return err(ErrorCode::Value);
  return m;
}

// The lookup vector: the held cells of a one-column (or else one-row)
// grid, which are in order in its row-major list, and its own length: past
// the held cells (a whole column's rows past the data) every position holds
// one tail value. For the linear searches, when every cell is a finite
// number the numbers are kept apart, so number lookups compare plain doubles.
struct LookupVector {
  std::span<const Value> cells;
  std::uint32_t length = 0;
  const Value* tail = nullptr;
  std::vector<double> numbers;
  bool all_numbers = false;

  LookupVector(const Table& g, Modes m) : cells(g.cells()) {
    const bool column = g.logical_cols() == 1;
    length = column ? g.logical_rows() : g.logical_cols();
    if (length > cells.size()) tail = &(column ? g.logical_at(g.rows, 0) : g.logical_at(0, g.cols));
    if (m.search != 1 && m.search != -1) return;
    all_numbers = !tail && std::all_of(cells.begin(), cells.end(), [](const Value& v) {
      return v.is_number() && std::isfinite(v.as_number());
    });
    if (all_numbers) {
      numbers.reserve(cells.size());
      for (const Value& v : cells) numbers.push_back(v.as_number());
    }
  }
  // The value at position i, held or in the tail.
  const Value& at(std::size_t i) const { return i < cells.size() ? cells[i] : *tail; }
};

Ordering order_of(double a, double b) { return a < b ? Ordering::Less : a > b ? Ordering::Greater : Ordering::Equal; }

// The linear searches over cmp(i) (cell i against the lookup value) and
// cmp_cells(i, j), each giving an Ordering or the error that ends the
// search; they look only at the cells i where candidate(i).
template <class Cmp, class CmpCells, class Candidate>
Outcome scan(std::uint32_t n, Modes m, Cmp cmp, CmpCells cmp_cells, Candidate candidate) {
  bool last = m.search == -1;
  if (m.match == 0) {
    std::optional<std::uint32_t> hit;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!candidate(i)) continue;
      auto o = cmp(i);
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
  Ordering skip = m.match == 1 ? Ordering::Less : Ordering::Greater;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!candidate(i)) continue;
    auto o = cmp(i);
    if (!o) return Outcome::failed(o.error());
    if (*o == skip) continue;
    if (!best) {
      best = i;
      continue;
    }
    auto b = cmp_cells(i, *best);
    if (!b) return Outcome::failed(b.error());
    bool closer = m.match == 1 ? *b == Ordering::Less : *b == Ordering::Greater;
    if (closer || (*b == Ordering::Equal && last)) best = i;
  }
  return best ? Outcome::found(*best) : Outcome{};
}

// The bisection's rule for a match mode on ascending or descending data.
const BisectRule& binary_rule(Modes m) {
  if (m.search == 2) return m.match == 0 ? kEqualAscending : m.match == 1 ? kFirstNotBelow : kLastNotAbove;
  return m.match == 0 ? kEqualDescending : m.match == 1 ? kLastNotBelow : kFirstNotAbove;
}

Outcome match_core(const LookupVector& v, const Value& x, Modes m) {
  std::uint32_t n = std::uint32_t(v.cells.size());
  if (n == 0) return Outcome{};
  if (x.is_error()) return Outcome::failed(x.as_error());
  if (x.is_array()) return Outcome::failed(ErrorCode::Value);
  // A cell that can be found: never an error, blank only for a blank value.
  auto findable = [&](std::size_t i) { return !v.at(i).is_error() && is_lookup_candidate(v.at(i), x); };
  if (m.search == 2 || m.search == -2) {
    if (m.match != 2) {
      // A blank lookup value is searched for as the number 0. A tail that
      // holds no candidate is stepped over at once.
      const Value zero = Value::number(0);
      const Value& want = x.is_empty() ? zero : x;
      const bool tail_found = v.tail && v.tail->kind() == want.kind();
      auto at = bisect(std::max(v.length, n), tail_found ? v.length : n,
                       [&](std::uint32_t i) -> const Value& { return v.at(i); }, want, binary_rule(m));
      return at ? Outcome::found(*at) : Outcome{};
    }
  }
  // The linear searches see the tail, all of one value, as one position
  // after the held cells: its first position searching first to last, its
  // last one searching last to first.
  const std::uint32_t seen = v.tail ? n + 1 : n;
  auto place = [&](Outcome o) {
    if (o.kind == Outcome::Found && o.pos == n && v.tail && m.search == -1) o.pos = v.length - 1;
    return o;
  };
  if (m.match == 2) {
    // Wildcards never use binary search.
    bool last = m.search == -1;
    std::optional<std::uint32_t> hit;
    for (std::uint32_t i = 0; i < seen; ++i) {
      if (!findable(i)) continue;
      auto eq = values_equal(v.at(i), x, true);
      if (!eq) return Outcome::failed(eq.error());
      if (*eq) {
        hit = i;
        if (!last) break;
      }
    }
    return place(hit ? Outcome::found(*hit) : Outcome{});
  }
  using R = Result<Ordering, ErrorCode>;
  if (v.all_numbers && x.is_number() && std::isfinite(x.as_number())) {
    const double* d = v.numbers.data();
    double want = x.as_number();
    return scan(
        n, m, [&](std::size_t i) -> R { return order_of(d[i], want); },
        [&](std::size_t i, std::size_t j) -> R { return order_of(d[i], d[j]); }, [](std::size_t) { return true; });
  }
  return place(scan(
      seen, m, [&](std::size_t i) -> R { return compare_values(v.at(i), x); },
      [&](std::size_t i, std::size_t j) -> R { return compare_values(v.at(i), v.at(j)); }, findable));
}

}  // namespace

CalcResult fn_xmatch(const EvalContext& ctx, Args args) {
  CalcResult x = arg_value(args[0], ctx);
  if (!x) return x.error();
  CalcResult la = arg_value(args[1], ctx);
  if (!la) return la.error();
  Table g(std::move(la).value());
  auto modes = read_modes(ctx, args, 2);
  if (!modes) return modes.error();
  if (g.logical_rows() != 1 && g.logical_cols() != 1) return ErrorCode::Value;
  LookupVector cells(g, *modes);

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
    out.push_back(o.kind == Outcome::Found ? Value::number(double(o.pos) + 1) : Value::error(ErrorCode::NA));
  }
  return array_of(std::move(out), xs.rows, xs.cols);
}

// The row (column) a match picks of a return array given as a reference,
// left as the result where a reference is asked for.
void return_match_reference(const EvalContext& ctx, const Arg& returned, bool by_rows, std::uint32_t pos) {
  if (!reference_wanted(ctx)) return;
  const std::optional<Reference> base = argument_reference(ctx, returned);
  if (!base) return;
  ReachRect r = rect_of(sheet_area(*base));
  if (by_rows) r.first_row = r.last_row = r.first_row + pos;
  else r.first_col = r.last_col = r.first_col + pos;
  return_reference(ctx, on_sheet_of(*base, area_covering(r)));
}

CalcResult fn_xlookup(const EvalContext& ctx, Args args) {
  CalcResult x = arg_value(args[0], ctx);
  if (!x) return x.error();
  CalcResult la = arg_value(args[1], ctx);
  if (!la) return la.error();
  Table look(std::move(la).value());
  CalcResult ra = arg_value(args[2], ctx);
  if (!ra) return ra.error();
  Table ret(std::move(ra).value());
  // The not-found value is read in its place, before the modes.
  std::optional<Value> if_missing;
  if (given(args, 3)) {
    CalcResult v = arg_value(args[3], ctx);
    if (!v) return v.error();
    if_missing = std::move(v).value();
  }
  auto modes = read_modes(ctx, args, 4);
  if (!modes) return modes.error();

  // Shapes are the arrays' own: a whole column has all its rows.
  const std::uint32_t look_rows = look.logical_rows(), look_cols = look.logical_cols();
  const std::uint32_t ret_rows = ret.logical_rows(), ret_cols = ret.logical_cols();
  bool by_rows;  // the lookup array is one column; a match picks a row
  if (look_cols == 1) {
    if (ret_rows != look_rows) return ErrorCode::Value;
    by_rows = true;
  } else if (look_rows == 1) {
    if (ret_cols != look_cols) return ErrorCode::Value;
    by_rows = false;
  } else {
    return ErrorCode::Value;
  }
  LookupVector cells(look, *modes);
  bool single = by_rows ? ret_cols == 1 : ret_rows == 1;

  // The row (column) a match picks; a whole column's holds only the rows
  // the return array holds, the rest its tail.
  auto result_at = [&](std::uint32_t i) -> Value {
    if (single) return by_rows ? ret.logical_at(i, 0) : ret.logical_at(0, i);
    const std::uint32_t length = by_rows ? ret_cols : ret_rows;
    const std::uint32_t held = std::max<std::uint32_t>(1, std::min(length, by_rows ? ret.cols : ret.rows));
    auto pick = [&](std::uint32_t k) -> const Value& { return by_rows ? ret.logical_at(i, k) : ret.logical_at(k, i); };
    std::vector<Value> line;
    line.reserve(held);
    for (std::uint32_t k = 0; k < held; ++k) line.push_back(pick(k));
    ArrayValue out = array_from_values(std::move(line), by_rows ? 1 : held, by_rows ? held : 1);
    if (held < length) {
      (by_rows ? out.tail_cols : out.tail_rows) = length - held;
      (by_rows ? out.tail_col : out.tail_row).push_back(pick(held));
    }
    return make_array(std::move(out));
  };
  auto missing = [&]() -> Value { return if_missing ? *if_missing : Value::error(ErrorCode::NA); };

  const Value& lookup = x.value();
  if (!lookup.is_array()) {
    Outcome o = match_core(cells, lookup, *modes);
    if (o.kind == Outcome::Failed) return o.error;
    if (o.kind == Outcome::Missing) {
      if (if_missing) return *if_missing;
      return ErrorCode::NA;
    }
    return_match_reference(ctx, args[2], by_rows, o.pos);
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
    out.push_back(o.kind == Outcome::Found ? result_at(o.pos) : missing());
  }
  return array_of(std::move(out), xs.rows, xs.cols);
}

}  // namespace movir::calc::dynamic
