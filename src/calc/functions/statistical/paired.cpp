// Correlation, covariance and the simple regression line: COVARIANCE.P,
// COVARIANCE.S, COVAR, CORREL, PEARSON, RSQ, SLOPE, INTERCEPT,
// FORECAST.LINEAR, FORECAST and STEYX, all over pairs of cells.
//
// Both data arguments are read whole (a range or an array constant alike)
// in the shape they were written with; a pair counts only when both cells are
// Numbers, and every statistic is computed in two passes (means first).
#include <cmath>

#include "calc/functions/statistical/statistical.h"

namespace movir::calc::stat {

Result<SizedGrid, ErrorCode> arg_to_matrix_strict(const EvalContext& ctx, const Arg& arg) {
  auto g = arg_to_sized_grid(ctx, arg);
  if (!g) return g;
  // A value that is not an array, or a reference to one cell, stands alone:
  // its error is the outcome. Error cells of ranges and arrays stay cells.
  const ValueGrid& s = g->stored;
  bool single = arg.kind == Arg::Kind::Reference ? g->size() == 1 : !arg.value.is_array();
  if (single && s.cells.size() == 1 && s.cells[0].is_error()) return err(s.cells[0].as_error());
  return g;
}

Result<PairLists, ErrorCode> paired_values(const EvalContext& ctx, const Arg& first, const Arg& second) {
  auto a = arg_to_matrix_strict(ctx, first);
  if (!a) return err(a.error());
  auto b = arg_to_matrix_strict(ctx, second);
  if (!b) return err(b.error());
  if (!a->same_shape(*b)) return err(ErrorCode::NA);
  // Past both stored blocks every position is blank and skipped.
  std::uint32_t rows = std::min(a->rows, std::max(a->stored.rows, b->stored.rows));
  std::uint32_t cols = std::min(a->cols, std::max(a->stored.cols, b->stored.cols));
  PairLists out;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      const Value& x = a->at(r, c);
      const Value& y = b->at(r, c);
      if (x.is_error()) return err(x.as_error());
      if (y.is_error()) return err(y.as_error());
      if (x.is_number() && y.is_number()) {
        out.first.push_back(x.as_number());
        out.second.push_back(y.as_number());
      }
    }
  }
  return out;
}

namespace {

struct Sums {
  double n = 0, mean_x = 0, mean_y = 0, sxx = 0, syy = 0, sxy = 0;
};

// x is the first list, y the second.
Sums two_pass(const PairLists& p) {
  Sums s;
  std::size_t n = p.first.size();
  s.n = double(n);
  if (n == 0) return s;
  double sx = 0, sy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sx += p.first[i];
    sy += p.second[i];
  }
  s.mean_x = sx / s.n;
  s.mean_y = sy / s.n;
  for (std::size_t i = 0; i < n; ++i) {
    double dx = p.first[i] - s.mean_x, dy = p.second[i] - s.mean_y;
    s.sxx += dx * dx;
    s.syy += dy * dy;
    s.sxy += dx * dy;
  }
  return s;
}

// The pairs of the two data arguments starting at position `first`.
Result<PairLists, ErrorCode> pairs_of(const EvalContext& ctx, Args args, std::size_t first) {
  return paired_values(ctx, args[first], args[first + 1]);
}

CalcResult covariance_core(const EvalContext& ctx, Args args, bool sample) {
  auto p = pairs_of(ctx, args, 0);
  if (!p) return p.error();
  std::size_t n = p->first.size();
  if (n == 0) return ErrorCode::Value;
  if (n == 1) return ErrorCode::Div0;
  Sums s = two_pass(*p);
  return finite_number(s.sxy / (sample ? s.n - 1 : s.n));
}

// Slope and intercept of y (first list) on x (second list).
struct Line {
  double slope, intercept;
};

Result<Line, ErrorCode> regression_line(const EvalContext& ctx, Args args, std::size_t first) {
  auto p = pairs_of(ctx, args, first);
  if (!p) return err(p.error());
  if (p->first.size() < 2) return err(ErrorCode::Div0);
  // The lists hold y then x: swap the roles for the sums.
  PairLists xy{std::move(p->second), std::move(p->first)};
  Sums s = two_pass(xy);
  if (s.sxx == 0) return err(ErrorCode::Div0);
  double b = s.sxy / s.sxx;
  return Line{b, s.mean_y - s.mean_x * b};
}

}  // namespace

CalcResult covariance_p(const EvalContext& ctx, Args args) { return covariance_core(ctx, args, false); }
CalcResult covariance_s(const EvalContext& ctx, Args args) { return covariance_core(ctx, args, true); }

CalcResult correl(const EvalContext& ctx, Args args) {
  auto p = pairs_of(ctx, args, 0);
  if (!p) return p.error();
  if (p->first.size() < 2) return ErrorCode::Div0;
  Sums s = two_pass(*p);
  if (s.sxx == 0 || s.syy == 0) return ErrorCode::Div0;
  return finite_number(s.sxy / std::sqrt(s.sxx * s.syy));
}

CalcResult rsq(const EvalContext& ctx, Args args) {
  CalcResult r = correl(ctx, args);
  if (!r) return r;
  double x = r.value().as_number();
  return finite_number(x * x);
}

CalcResult slope(const EvalContext& ctx, Args args) {
  auto l = regression_line(ctx, args, 0);
  if (!l) return l.error();
  return finite_number(l->slope);
}

CalcResult intercept(const EvalContext& ctx, Args args) {
  auto l = regression_line(ctx, args, 0);
  if (!l) return l.error();
  return finite_number(l->intercept);
}

CalcResult forecast_linear(const EvalContext& ctx, Args given) {
  auto reduced = reduce_scalar_args(ctx, given, 0b110);
  if (!reduced) return ErrorCode::Value;
  Args args = *reduced;
  auto x = stat_number_arg(ctx, args[0]);
  if (!x) return x.error();
  auto l = regression_line(ctx, args, 1);
  if (!l) return l.error();
  return finite_number(*x * l->slope + l->intercept);
}

CalcResult steyx(const EvalContext& ctx, Args args) {
  auto p = pairs_of(ctx, args, 0);
  if (!p) return p.error();
  if (p->first.size() < 3) return ErrorCode::Div0;
  PairLists xy{std::move(p->second), std::move(p->first)};
  Sums s = two_pass(xy);
  if (s.sxx == 0) return ErrorCode::Div0;
  double r = s.syy - s.sxy * s.sxy / s.sxx;
  if (r < 0) return ErrorCode::Div0;
  return finite_number(std::sqrt(r / (s.n - 2)));
}

}  // namespace movir::calc::stat
