// Ranking, percentiles and frequency: LARGE, SMALL, RANK, PERCENTRANK,
// PERCENTILE, QUARTILE, FREQUENCY and PROB.
//
// The data argument is gathered whole (a range or an array constant alike);
// the scalar arguments (k, number, order, x, significance, quart) are reduced
// to one cell first, as for any function that does not take arrays, so a
// position outside such an array is "#VALUE!" before anything else is read.
// Membership and ties compare 64-bit patterns; orderings compare numerically.
#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

#include "calc/coerce.h"
#include "calc/functions/statistical/statistical.h"
#include "calc/grid.h"
#include "ooxml/limits.h"

namespace movir::calc::stat {

namespace {

CalcResult finite(double x) {
  if (!std::isfinite(x)) return ErrorCode::Num;
  return Value::number(x);
}

CalcResult kth_value(const EvalContext& ctx, Args given, bool largest) {
  auto reduced = reduce_scalar_args(ctx, given, 0b1);
  if (!reduced) return ErrorCode::Value;
  Args args = *reduced;
  auto xs = collect_numbers(ctx, args.first(1), false);
  if (!xs) return xs.error();
  auto k = stat_number_arg(ctx, args[1]);
  if (!k) return k.error();
  std::int64_t pos = saturating_i64(std::round(*k));
  auto n = std::int64_t(xs->size());
  if (pos <= 0 || pos > n) return ErrorCode::Num;
  return finite(select_number(*xs, std::size_t(largest ? n - pos : pos - 1)));
}

CalcResult rank_core(const EvalContext& ctx, Args given, bool average) {
  auto reduced = reduce_scalar_args(ctx, given, 0b10);
  if (!reduced) return ErrorCode::Value;
  Args args = *reduced;
  auto number = stat_number_arg(ctx, args[0]);
  if (!number) return number.error();
  auto xs = collect_numbers(ctx, args.subspan(1, 1), false);
  if (!xs) return xs.error();
  double x = *number;
  double ties = 0;
  for (double v : *xs) ties += same_bits(v, x);
  if (ties == 0) return ErrorCode::NA;
  bool ascending = false;
  if (args.size() > 2) {
    auto order = stat_number_arg(ctx, args[2]);
    if (!order) return order.error();
    ascending = *order != 0;
  }
  double before = 0;
  for (double v : *xs) before += ascending ? v < x : v > x;
  return Value::number(average ? before + (ties + 1) * 0.5 : before + 1);
}

// The truncation factor of PERCENTRANK's significance argument.
Result<double, ErrorCode> significance_factor(const EvalContext& ctx, Args args) {
  if (args.size() < 3) return 1000.0;
  const Arg& a = args[2];
  if (a.kind == Arg::Kind::Lazy) return err(ErrorCode::Value);
  CalcResult r = arg_value(a, ctx);
  if (!r) return err(r.error());
  if (r.value().is_empty()) {
    if (a.kind == Arg::Kind::Value) return 1000.0;  // omitted
    return err(ErrorCode::NA);                     // a blank cell
  }
  auto s = value_to_number(r.value());
  if (!s) return err(s.error());
  std::int64_t digits = saturating_i64(*s);
  if (digits < 1) return err(ErrorCode::Num);
  digits = std::min<std::int64_t>(digits, INT32_MAX);
  return std::pow(10.0, double(digits));
}

CalcResult percent_rank_core(const EvalContext& ctx, Args given, bool exclusive) {
  auto reduced = reduce_scalar_args(ctx, given, 0b1);
  if (!reduced) return ErrorCode::Value;
  Args args = *reduced;
  auto xs = collect_numbers(ctx, args.first(1), false);
  if (!xs) return xs.error();
  sort_numbers(*xs);
  auto xr = stat_number_arg(ctx, args[1]);
  if (!xr) return xr.error();
  double x = *xr;
  auto factor = significance_factor(ctx, args);
  if (!factor) return factor.error();
  const std::vector<double>& s = *xs;
  std::size_t n = s.size();
  if (n == 0) return ErrorCode::Num;
  if (x < s.front() || x > s.back()) return ErrorCode::NA;
  double den = exclusive ? double(n) + 1 : double(n) - 1;
  if (den == 0) return Value::number(0);
  double raw = 0;
  auto exact = std::find_if(s.begin(), s.end(), [&](double v) { return same_bits(v, x); });
  if (exact != s.end()) {
    double i = double(exact - s.begin());
    raw = (exclusive ? i + 1 : i) / den;
  } else {
    for (std::size_t j = 1; j < n; ++j) {
      double lo = s[j - 1], hi = s[j];
      if (lo < x && x < hi) {
        double base = exclusive ? double(j) : double(j - 1);
        raw = (base + (x - lo) / (hi - lo)) / den;
        break;
      }
    }
  }
  return finite(std::trunc(raw * *factor) / *factor);
}

// PERCENTILE's k once the scalar arguments are reduced.
CalcResult percentile(const EvalContext& ctx, Args args, bool exclusive) {
  auto xs = collect_numbers(ctx, args.first(1), false);
  if (!xs) return xs.error();
  sort_numbers(*xs);
  auto kr = stat_number_arg(ctx, args[1]);
  if (!kr) return kr.error();
  double k = *kr;
  const std::vector<double>& s = *xs;
  std::size_t n = s.size();
  if (n == 0) return ErrorCode::Num;
  double dn = double(n);
  if (!exclusive) {
    if (k < 0 || k > 1) return ErrorCode::Num;
    double h = k * (dn - 1);
    double fi = std::floor(h);
    auto i = std::size_t(fi);  // 0 <= h <= n - 1
    if (i + 1 >= n) return finite(s[i]);
    return finite(s[i] + (h - fi) * (s[i + 1] - s[i]));
  }
  if (k <= 1 / (dn + 1) || k >= dn / (dn + 1)) return ErrorCode::Num;
  double h = k * (dn + 1);
  double fi = std::floor(h);
  auto i = std::size_t(fi);  // 1 <= h < n, up to rounding at the lower bound
  if (i == 0) return finite(s[0]);
  if (i >= n) return finite(s.back());
  return finite(s[i - 1] + (h - fi) * (s[i] - s[i - 1]));
}

CalcResult percentile_entry(const EvalContext& ctx, Args given, bool exclusive) {
  auto reduced = reduce_scalar_args(ctx, given, 0b1);
  if (!reduced) return ErrorCode::Value;
  return percentile(ctx, *reduced, exclusive);
}

CalcResult quartile(const EvalContext& ctx, Args given, bool exclusive) {
  auto reduced = reduce_scalar_args(ctx, given, 0b1);
  if (!reduced) return ErrorCode::Value;
  Args args = *reduced;
  // The quart is read before the data is looked at.
  auto q = stat_number_arg(ctx, args[1]);
  if (!q) return q.error();
  std::int64_t quart = saturating_i64(*q);
  if (exclusive ? (quart < 1 || quart > 3) : (quart < 0 || quart > 4)) return ErrorCode::Num;
  Arg forwarded[] = {args[0], Arg::of_value(Value::number(double(quart) * 0.25))};
  return percentile(ctx, forwarded, exclusive);
}

// The Number cells of a value in row-major order; an Error cell ends it.
// Read in place: a range is not copied again.
Result<std::vector<double>, ErrorCode> cell_numbers(const Value& v) {
  std::span<const Value> cells(&v, 1);
  if (v.is_array()) cells = v.as_array().cells;
  std::vector<double> out;
  out.reserve(cells.size());
  for (const Value& c : cells) {
    if (c.is_number()) out.push_back(c.as_number());
    else if (c.is_error()) return err(c.as_error());
  }
  return out;
}

}  // namespace

CalcResult large(const EvalContext& ctx, Args args) { return kth_value(ctx, args, true); }
CalcResult small(const EvalContext& ctx, Args args) { return kth_value(ctx, args, false); }
CalcResult rank_eq(const EvalContext& ctx, Args args) { return rank_core(ctx, args, false); }
CalcResult rank_avg(const EvalContext& ctx, Args args) { return rank_core(ctx, args, true); }
CalcResult percentrank_inc(const EvalContext& ctx, Args args) { return percent_rank_core(ctx, args, false); }
CalcResult percentrank_exc(const EvalContext& ctx, Args args) { return percent_rank_core(ctx, args, true); }
CalcResult percentile_inc(const EvalContext& ctx, Args args) { return percentile_entry(ctx, args, false); }
CalcResult percentile_exc(const EvalContext& ctx, Args args) { return percentile_entry(ctx, args, true); }
CalcResult quartile_inc(const EvalContext& ctx, Args args) { return quartile(ctx, args, false); }
CalcResult quartile_exc(const EvalContext& ctx, Args args) { return quartile(ctx, args, true); }

CalcResult frequency(const EvalContext& ctx, Args args) {
  // Both arguments are resolved before either is walked: a resolution error
  // of the bins comes before an error cell of the data.
  CalcResult data_value = arg_value(args[0], ctx);
  if (!data_value) return data_value.error();
  CalcResult bins_value = arg_value(args[1], ctx);
  if (!bins_value) return bins_value.error();
  // The data's runs: a whole column's rows past the data are counted at
  // once (a reference's are blank and left out, an array's computed ones,
  // the 0 of B:B*1, count).
  std::vector<std::pair<double, std::uint64_t>> data;
  if (!data_value.value().is_array()) {
    auto one = cell_numbers(data_value.value());
    if (!one) return one.error();
    for (double x : *one) data.emplace_back(x, 1);
  } else {
    std::optional<ErrorCode> bad;
    for_each_run(data_value.value().as_array(), [&](const Value& c, std::uint64_t count) {
      if (c.is_number()) data.emplace_back(c.as_number(), count);
      else if (c.is_error()) bad = c.as_error();
      return !bad;
    });
    if (bad) return *bad;
  }
  // The bins one by one: a result row each, so more of them than a sheet
  // has rows is "#NUM!".
  std::vector<double> bin_list;
  if (!bins_value.value().is_array()) {
    auto one = cell_numbers(bins_value.value());
    if (!one) return one.error();
    bin_list = std::move(*one);
  } else {
    std::optional<ErrorCode> bad;
    for_each_run(bins_value.value().as_array(), [&](const Value& c, std::uint64_t count) {
      if (c.is_error()) bad = c.as_error();
      else if (c.is_number() && bin_list.size() + count >= ooxml::kMaxRows) bad = ErrorCode::Num;
      else if (c.is_number()) bin_list.insert(bin_list.end(), std::size_t(count), c.as_number());
      return !bad;
    });
    if (bad) return *bad;
  }
  const std::vector<double>* bins = &bin_list;
  std::size_t m = bins->size();
  // A value counts in the smallest bin at or above it; among equal bins the
  // first given takes it; above every bin it goes to the last counter. The
  // bins are sorted once (stably, so equal bins keep their given order) and
  // each value costs one binary search.
  std::vector<std::uint32_t> order(m);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return number_less((*bins)[a], (*bins)[b]); });
  std::vector<double> sorted(m);
  for (std::size_t i = 0; i < m; ++i) sorted[i] = (*bins)[order[i]];
  std::vector<double> counts(m + 1, 0.0);
  for (auto [x, times] : data) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), x, number_less);
    std::size_t slot = it == sorted.end() ? m : order[std::size_t(it - sorted.begin())];
    counts[slot] += double(times);
  }
  std::vector<Value> cells;
  cells.reserve(m + 1);
  for (double c : counts) cells.push_back(Value::number(c));
  return make_array(array_from_values(std::move(cells), std::uint32_t(m + 1), 1));
}

CalcResult prob(const EvalContext& ctx, Args args) {
  auto xg = arg_to_sized_grid(ctx, args[0]);
  if (!xg) return xg.error();
  auto pg = arg_to_sized_grid(ctx, args[1]);
  if (!pg) return pg.error();
  if (!xg->same_shape(*pg)) return ErrorCode::NA;
  // Past both stored blocks every pair is blank and skipped.
  std::uint32_t rows = std::min(xg->rows, std::max(xg->stored.rows, pg->stored.rows));
  std::uint32_t cols = std::min(xg->cols, std::max(xg->stored.cols, pg->stored.cols));
  std::vector<std::pair<double, double>> pairs;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      const Value& x = xg->at(r, c);
      const Value& p = pg->at(r, c);
      if (x.is_error()) return x.as_error();
      if (p.is_error()) return p.as_error();
      if (x.is_number() && p.is_number()) pairs.emplace_back(x.as_number(), p.as_number());
    }
  }
  if (pairs.empty()) return ErrorCode::Num;
  double total = 0;
  for (const auto& pr : pairs) total += pr.second;
  if (!(std::fabs(total - 1) <= 1e-9)) return ErrorCode::Num;
  for (const auto& pr : pairs)
    if (pr.second <= 0 || pr.second > 1) return ErrorCode::Num;
  auto bound = [&](const Arg& a) -> Result<double, ErrorCode> {
    CalcResult v = arg_value(a, ctx);
    if (!v) return err(v.error());
    return value_to_number(v.value());
  };
  auto lower = bound(args[2]);
  if (!lower) return lower.error();
  double sum = 0;
  if (args.size() > 3) {
    auto upper = bound(args[3]);
    if (!upper) return upper.error();
    for (const auto& [x, p] : pairs)
      if (*lower <= x && x <= *upper) sum += p;
  } else {
    for (const auto& [x, p] : pairs)
      if (same_bits(x, *lower)) sum += p;
  }
  return finite(sum);
}

}  // namespace movir::calc::stat
