// SUBTOTAL and AGGREGATE: a numbered statistic over the cells of reference
// arguments. Every cell takes part (the engine knows no hidden rows), texts
// that read as plain numbers count as numbers, and AGGREGATE may skip error
// cells.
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

ErrorCode gather(const Value& v, bool skip_errors, Gathered& out) {
  auto one = [&](const Value& c) -> ErrorCode {
    switch (c.kind()) {
      case ValueKind::Number:
        out.numbers.push_back(c.as_number());
        out.non_empty += 1;
        break;
      case ValueKind::Text:
        if (!c.as_text().empty()) out.non_empty += 1;
        if (auto n = parse_plain_number(c.as_text())) out.numbers.push_back(*n);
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
  };
  if (!v.is_array()) return one(v);
  const ArrayValue& a = v.as_array();
  out.numbers.reserve(out.numbers.size() + a.cells.size());
  for (const Value& c : a.cells)
    if (ErrorCode e = one(c); e != kKeepGoing) return e;
  return kKeepGoing;
}

// Gathers the data arguments [first, last) in order, read in place.
Result<Gathered, ErrorCode> gather_args(const EvalContext& ctx, Args args, std::size_t first, std::size_t last,
                                        bool skip_errors) {
  Gathered g;
  for (std::size_t i = first; i < last; ++i) {
    CalcResult r = arg_value(args[i], ctx);
    if (!r) return err(r.error());
    if (ErrorCode e = gather(r.value(), skip_errors, g); e != kKeepGoing) return err(e);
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
  auto g = gather_args(ctx, args, 1, args.size(), false);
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
  // Options 2, 3, 6 and 7 skip error cells; the hidden-row and nested-subtotal
  // options have nothing to act on here.
  int opt = int(options);
  bool skip_errors = opt == 2 || opt == 3 || opt == 6 || opt == 7;
  auto g = gather_args(ctx, args, 2, args.size() - (with_k ? 1 : 0), skip_errors);
  if (!g) return g.error();
  if (!with_k) return subtotal_function(int(fn), *g);
  auto k = number_arg(ctx, args.back());
  if (!k) return k.error();
  return aggregate_k_function(int(fn), g->numbers, *k);
}

}  // namespace movir::calc::math
