// SUBTOTAL and AGGREGATE: a numbered statistic over the cells of reference
// arguments. Cells whose formulas call SUBTOTAL or AGGREGATE are left out, so
// a grand total over subtotals counts every number once (AGGREGATE's options
// 4 to 7 keep them). Every other cell takes part (the engine knows no hidden
// rows); only Number cells count as numbers, texts only for function 3, and
// AGGREGATE may skip error cells.
//
// A NaN or infinite number among the data makes every statistic but the two
// counts "#NUM!", tested before anything is sorted or compared, so a NaN
// never reaches a sort or a maximum.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "calc/arrayargs.h"
#include "calc/grid.h"
#include "calc/functions/math_family.h"

namespace movir::calc::math {

namespace {

struct Gathered {
  std::vector<double> numbers;
  double non_empty = 0;  // function 3
};

// Adds one value's cells (an area or array in row-major order, or a single
// value) to the gathered data; the first error cell ends it unless errors
// are skipped.
constexpr ErrorCode kKeepGoing = static_cast<ErrorCode>(255);

// One cell.
ErrorCode gather_cell(const Value& c, bool skip_errors, Gathered& out) {
  switch (c.kind()) {
      case ValueKind::Number:
        out.numbers.push_back(c.as_number());
        out.non_empty += 1;
        break;
      case ValueKind::Text:
        if (!c.as_text().empty()) out.non_empty += 1;
        break;
      case ValueKind::Boolean:
        out.non_empty += 1;
        break;
      case ValueKind::Error:
        if (!skip_errors) return c.as_error();
        break;
      case ValueKind::Empty:
      case ValueKind::Array:
        break;
    }
    return kKeepGoing;
}

// `skip` lists the cells of an array to leave out, ascending by index.
ErrorCode gather(const Value& v, bool skip_errors, const std::vector<std::size_t>& skip, Gathered& out) {
  auto one = [&](const Value& c) { return gather_cell(c, skip_errors, out); };
  if (!v.is_array()) return skip.empty() ? one(v) : kKeepGoing;
  const ArrayValue& a = v.as_array();
  out.numbers.reserve(out.numbers.size() + a.cells.size());
  // Runs between the skipped cells (one run when nothing is skipped).
  std::size_t from = 0;
  for (std::size_t k = 0; k <= skip.size(); ++k) {
    std::size_t to = k < skip.size() ? skip[k] : a.cells.size();
    for (std::size_t i = from; i < to; ++i)
      if (ErrorCode e = one(a.cells[i]); e != kKeepGoing) return e;
    from = to + 1;
  }
  return kKeepGoing;
}

// The cells of an argument read from the sheet whose formulas call SUBTOTAL
// or AGGREGATE, as indexes into its value (an area's array, or 0 for one cell).
std::vector<std::size_t> nested_aggregates(const EvalContext& ctx, const Arg& arg, const Value& v) {
  if (v.is_array()) {
    const ArrayValue& a = v.as_array();
    if (!a.has_origin || a.cells.empty()) return {};
    auto cells = ctx.view.aggregate_formula_cells(a.origin_sheet, a.origin_row, a.origin_row + (a.rows - 1),
                                                  a.origin_col, a.origin_col + (a.cols - 1));
    std::vector<std::size_t> out;
    out.reserve(cells.size());
    for (const CellPosition& p : cells)
      out.push_back(std::size_t(p.row - a.origin_row) * a.cols + (p.col - a.origin_col));
    return out;
  }
  const std::string* sheet_name = nullptr;
  const Area* area = reference_area(arg, &sheet_name);
  if (!area || area->kind != Area::Kind::Cell) return {};
  std::uint32_t sheet = ctx.sheet;
  if (sheet_name) {
    auto found = ctx.view.find_sheet(*sheet_name);
    if (!found) return {};
    sheet = *found;
  }
  const CellRef& c = area->first;
  if (ctx.view.aggregate_formula_cells(sheet, c.row, c.row, c.col, c.col).empty()) return {};
  return {0};
}

// An area given as a reference, gathered from its stored cells without an
// array; none for any other argument. The nested subtotals to leave out are
// met in the same row-major order as the cells.
std::optional<ErrorCode> gather_area(const EvalContext& ctx, const Arg& arg, bool skip_errors, bool skip_nested,
                                     Gathered& g) {
  if (arg.kind != Arg::Kind::Reference) return std::nullopt;
  const std::optional<SheetRect> at = ctx.view.reference_rect(ctx.sheet, *arg.reference);
  if (!at) return std::nullopt;
  std::vector<CellPosition> nested;
  if (skip_nested)
    nested = ctx.view.aggregate_formula_cells(at->sheet, at->rect.first_row, at->rect.last_row, at->rect.first_col,
                                              at->rect.last_col);
  std::size_t next = 0;
  ErrorCode e = kKeepGoing;
  std::uint64_t blanks = 0;
  walk_area_cells(arg, ctx, blanks, [&](std::uint32_t row, std::uint32_t col, const Value& v) {
    while (next < nested.size() && (nested[next].row < row || (nested[next].row == row && nested[next].col < col)))
      ++next;
    if (next < nested.size() && nested[next].row == row && nested[next].col == col) return true;
    return (e = gather_cell(v, skip_errors, g)) == kKeepGoing;
  });
  return e;
}

// Gathers the data arguments [first, last) in order, read in place, leaving
// out nested subtotals when `skip_nested`.
Result<Gathered, ErrorCode> gather_args(const EvalContext& ctx, Args args, std::size_t first, std::size_t last,
                                        bool skip_errors, bool skip_nested) {
  Gathered g;
  for (std::size_t i = first; i < last; ++i) {
    if (auto e = gather_area(ctx, args[i], skip_errors, skip_nested, g)) {
      if (*e != kKeepGoing) return err(*e);
      continue;
    }
    CalcResult r = arg_value(args[i], ctx);
    if (!r) return err(r.error());
    std::vector<std::size_t> skip;
    if (skip_nested) skip = nested_aggregates(ctx, args[i], r.value());
    if (ErrorCode e = gather(r.value(), skip_errors, skip, g); e != kKeepGoing) return err(e);
  }
  return g;
}

bool all_finite(const std::vector<double>& xs) {
  for (double x : xs)
    if (!std::isfinite(x)) return false;
  return true;
}

// Sum of squared deviations by Welford's single-pass update.
double squared_deviations(const std::vector<double>& xs) {
  double mean = 0, m2 = 0, k = 0;
  for (double x : xs) {
    k += 1;
    double old = mean;
    mean = old + (x - old) / k;
    m2 = m2 + (x - mean) * (x - old);
  }
  return m2;
}

// The k-th smallest (0-based) of xs; reorders xs.
double kth_smallest(std::vector<double>& xs, std::size_t k) {
  std::nth_element(xs.begin(), xs.begin() + std::ptrdiff_t(k), xs.end());
  return xs[k];
}

// s[l] and s[l + 1] of the sorted numbers (the second only when l + 1 < n),
// found by selection rather than a full sort.
std::pair<double, double> adjacent_pair(std::vector<double>& xs, std::size_t l) {
  double lo = kth_smallest(xs, l);
  double hi = lo;
  if (l + 1 < xs.size()) hi = *std::min_element(xs.begin() + std::ptrdiff_t(l) + 1, xs.end());
  return {lo, hi};
}

double median(std::vector<double>& xs) {
  std::size_t n = xs.size();
  double upper = kth_smallest(xs, n / 2);
  if (n % 2 == 1) return upper;
  double lower = *std::max_element(xs.begin(), xs.begin() + std::ptrdiff_t(n / 2));
  return (lower + upper) * 0.5;
}

// The most frequent value met at least twice, values compared bit for bit
// (0 and -0 differ); among equally frequent values the one met first.
std::optional<double> mode(const std::vector<double>& xs) {
  struct Seen {
    std::size_t count;
    std::size_t first;
  };
  std::unordered_map<std::uint64_t, Seen> seen;
  seen.reserve(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, &xs[i], sizeof bits);
    auto [it, fresh] = seen.try_emplace(bits, Seen{0, i});
    it->second.count += 1;
  }
  std::size_t best_count = 1, best_first = 0;
  for (const auto& [bits, s] : seen) {
    if (s.count > best_count || (s.count == best_count && s.count > 1 && s.first < best_first)) {
      best_count = s.count;
      best_first = s.first;
    }
  }
  if (best_count < 2) return std::nullopt;
  return xs[best_first];
}

CalcResult subtotal_function(int fn, Gathered& g) {
  std::vector<double>& xs = g.numbers;
  double n = double(xs.size());
  if (fn == 2) return Value::number(n);
  if (fn == 3) return Value::number(g.non_empty);
  if (!all_finite(xs)) return ErrorCode::Num;
  switch (fn) {
    case 1: {
      if (xs.empty()) return ErrorCode::Div0;
      double s = 0;
      for (double x : xs) s += x;
      return finite_number(s / n);
    }
    case 4:
      return Value::number(xs.empty() ? 0 : *std::max_element(xs.begin(), xs.end()));
    case 5:
      return Value::number(xs.empty() ? 0 : *std::min_element(xs.begin(), xs.end()));
    case 6: {
      // Nothing to multiply gives 0, as PRODUCT does.
      if (xs.empty()) return Value::number(0);
      double p = 1;
      for (double x : xs) p *= x;
      return finite_number(p);
    }
    case 7:
      if (xs.size() < 2) return ErrorCode::Div0;
      return finite_number(std::sqrt(squared_deviations(xs) / (n - 1)));
    case 8:
      if (xs.empty()) return ErrorCode::Div0;
      return finite_number(std::sqrt(squared_deviations(xs) / n));
    case 9: {
      double s = 0;
      for (double x : xs) s += x;
      return finite_number(s);
    }
    case 10:
      if (xs.size() < 2) return ErrorCode::Div0;
      return finite_number(squared_deviations(xs) / (n - 1));
    case 11:
      if (xs.empty()) return ErrorCode::Div0;
      return finite_number(squared_deviations(xs) / n);
    case 12:
      if (xs.empty()) return ErrorCode::Num;
      return finite_number(median(xs));
    case 13: {
      auto m = mode(xs);
      if (!m) return ErrorCode::NA;
      return Value::number(*m);
    }
  }
  return ErrorCode::Value;
}

// Interpolates between s[l] and s[l + 1] at pos (l = floor(pos)).
CalcResult inclusive_percentile(std::vector<double>& xs, double k) {
  if (xs.empty() || k < 0 || k > 1) return ErrorCode::Num;
  double pos = k * double(xs.size() - 1);
  double l = std::floor(pos);
  auto [lo, hi] = adjacent_pair(xs, std::size_t(l));
  if (l + 1 < double(xs.size())) return finite_number(lo + (hi - lo) * (pos - l));
  return finite_number(lo);
}

CalcResult exclusive_percentile(std::vector<double>& xs, double k) {
  double n = double(xs.size());
  if (xs.empty() || k <= 1 / (n + 1) || k >= n / (n + 1)) return ErrorCode::Num;
  double pos = k * (n + 1);
  double l = std::floor(pos);
  // The strict bounds keep l within 1..n; rounding of pos must not move it out.
  if (l < 1 || l > n) return ErrorCode::Num;
  auto [lo, hi] = adjacent_pair(xs, std::size_t(l) - 1);
  if (l < n) return finite_number(lo + (hi - lo) * (pos - l));
  return finite_number(lo);
}

CalcResult aggregate_k_function(int fn, std::vector<double>& xs, double k) {
  if (!all_finite(xs)) return ErrorCode::Num;
  double n = double(xs.size());
  switch (fn) {
    case 14:
    case 15: {
      double i = std::trunc(k);
      if (i < 1 || i > n) return ErrorCode::Num;
      auto rank = std::size_t(i);
      if (rank <= 64) {
        // A few of the largest or smallest: one pass through a small heap.
        std::vector<double> top(rank);
        if (fn == 14) std::partial_sort_copy(xs.begin(), xs.end(), top.begin(), top.end(), std::greater<>());
        else std::partial_sort_copy(xs.begin(), xs.end(), top.begin(), top.end());
        return finite_number(top.back());
      }
      std::size_t at = fn == 14 ? xs.size() - rank : rank - 1;
      return finite_number(kth_smallest(xs, at));
    }
    case 16:
      return inclusive_percentile(xs, k);
    case 17: {
      double q = std::trunc(k);
      if (q < 0 || q > 4) return ErrorCode::Num;
      return inclusive_percentile(xs, q * 0.25);
    }
    case 18:
      return exclusive_percentile(xs, k);
    case 19: {
      double q = std::trunc(k);
      if (q < 1 || q > 3) return ErrorCode::Num;
      return exclusive_percentile(xs, q * 0.25);
    }
  }
  return ErrorCode::Value;
}

}  // namespace

CalcResult subtotal(const EvalContext& ctx, Args args) {
  auto f = number_arg(ctx, args[0]);
  if (!f) return f.error();
  double fn = std::trunc(*f);
  if (fn >= 101 && fn <= 111) fn -= 100;
  if (!(fn >= 1 && fn <= 11)) return ErrorCode::Value;
  auto g = gather_args(ctx, args, 1, args.size(), false, true);
  if (!g) return g.error();
  return subtotal_function(int(fn), *g);
}

CalcResult aggregate(const EvalContext& ctx, Args args) {
  auto f = number_arg(ctx, args[0]);
  if (!f) return f.error();
  auto o = number_arg(ctx, args[1]);
  if (!o) return o.error();
  double fn = std::trunc(*f), options = std::trunc(*o);
  if (!(fn >= 1 && fn <= 19) || !(options >= 0 && options <= 7)) return ErrorCode::Value;
  bool with_k = fn >= 14;
  if (with_k && args.size() < 4) return ErrorCode::Value;
  // Where the formula has a cell of its own, computed arrays reach here
  // whole. Functions 14 to 19 read their array; spreadsheet applications
  // differ on an array given to 1 to 13 or as k, so those are left to them.
  if (ctx.view.cuts_references())
    for (std::size_t i = 2; i < args.size(); ++i)
      if (args[i].kind == Arg::Kind::Value && args[i].value.is_array() && args[i].value.as_array().size() > 1 &&
          (!with_k || i + 1 == args.size()))
        return leave_uncomputed(ctx);
  // Options 2, 3, 6 and 7 skip error cells and 0 to 3 nested subtotals; the
  // hidden-row options have nothing to act on here.
  int opt = int(options);
  bool skip_errors = opt == 2 || opt == 3 || opt == 6 || opt == 7;
  auto g = gather_args(ctx, args, 2, args.size() - (with_k ? 1 : 0), skip_errors, opt <= 3);
  if (!g) return g.error();
  if (!with_k) return subtotal_function(int(fn), *g);
  auto k = number_arg(ctx, args.back());
  if (!k) return k.error();
  return aggregate_k_function(int(fn), g->numbers, *k);
}

}  // namespace movir::calc::math
