// Hypothesis tests and confidence half-widths: CHISQ.TEST, F.TEST, T.TEST,
// Z.TEST, CONFIDENCE.NORM and CONFIDENCE.T.
//
// Data arguments are read whole. F.TEST and Z.TEST gather their numbers as
// the other statistical functions do: a typed value is converted, every cell
// reached through a reference or inside an array counts only as a Number.
#include <cmath>

#include "calc/coerce.h"
#include "calc/functions/statistical/special.h"
#include "calc/functions/statistical/statistical.h"

namespace movir::calc::stat {

namespace {

constexpr double kMinusSqrt2 = -1.4142135623730951;

// The numbers of one data argument of F.TEST or Z.TEST.
Result<std::vector<double>, ErrorCode> value_numbers(const EvalContext& ctx, const Arg& a) {
  CalcResult r = arg_value(a, ctx);
  if (!r) return err(r.error());
  const Value& v = r.value();
  std::vector<double> out;
  if (v.is_array() || a.kind == Arg::Kind::Reference) {
    std::span<const Value> cells(&v, 1);
    if (v.is_array()) cells = v.as_array().cells;
    for (const Value& c : cells) {
      if (c.is_number()) out.push_back(c.as_number());
      else if (c.is_error()) return err(c.as_error());
    }
    return out;
  }
  auto n = value_to_number(v);
  if (!n) return err(n.error());
  out.push_back(*n);
  return out;
}

struct Running {
  double n = 0, mean = 0, m2 = 0;
  double variance() const { return m2 / (n - 1); }
};

Running running(const std::vector<double>& xs) {
  Running s;
  for (double v : xs) {
    s.n += 1;
    double d = v - s.mean;
    s.mean = s.mean + d / s.n;
    s.m2 = s.m2 + (v - s.mean) * d;
  }
  return s;
}

// The Number cells of a grid in row-major order; an Error cell ends it.
Result<std::vector<double>, ErrorCode> grid_numbers(const SizedGrid& g) {
  std::vector<double> out;
  for (const Value& c : g.stored.cells) {
    if (c.is_number()) out.push_back(c.as_number());
    else if (c.is_error()) return err(c.as_error());
  }
  return out;
}

// A cell of CHISQ.TEST as a number; blank is 0 for an observed count and
// "#NUM!" for an expected one.
Result<double, ErrorCode> table_number(const Value& c, bool expected) {
  if (expected && c.is_empty()) return err(ErrorCode::Num);
  return value_to_number(c);
}

}  // namespace

CalcResult chisq_test(const EvalContext& ctx, Args args) {
  auto actual = arg_to_matrix_strict(ctx, args[0]);
  if (!actual) return actual.error();
  auto expected = arg_to_matrix_strict(ctx, args[1]);
  if (!expected) return expected.error();
  if (!actual->same_shape(*expected)) return ErrorCode::NA;
  for (const SizedGrid* g : {&*actual, &*expected})
    for (const Value& c : g->stored.cells)
      if (c.is_error()) return c.as_error();
  if (actual->size() < 2) return ErrorCode::Value;
  // One row or one column is tested for goodness of fit, against the
  // expected values alone; a table for independence of its rows and columns.
  const bool table = actual->rows > 1 && actual->cols > 1;
  double df = table ? (double(actual->rows) - 1) * (double(actual->cols) - 1) : double(actual->size()) - 1;
  double chi2 = 0;
  for (std::uint32_t r = 0; r < actual->rows; ++r) {
    for (std::uint32_t c = 0; c < actual->cols; ++c) {
      // Spreadsheet applications differ on a blank observed count (read as
      // 0, or the pair left out), so from the first one on a workbook being
      // recalculated leaves the result to the application; `evaluate` reads 0.
      if (actual->at(r, c).is_empty()) ctx.view.mark_uncomputable();
      auto o = table_number(actual->at(r, c), false);
      if (!o) return o.error();
      auto e = table_number(expected->at(r, c), true);
      if (!e) return e.error();
      // Any positive expected value counts, however small.
      if (*e < 0) return ErrorCode::Num;
      if (*e == 0) return ErrorCode::Div0;
      chi2 += (*o - *e) * (*o - *e) / *e;
    }
  }
  return finite_number(gamma_q(df / 2, chi2 / 2));
}

CalcResult f_test(const EvalContext& ctx, Args args) {
  auto a = value_numbers(ctx, args[0]);
  if (!a) return a.error();
  auto b = value_numbers(ctx, args[1]);
  if (!b) return b.error();
  if (a->size() < 2 || b->size() < 2) return ErrorCode::Div0;
  double v1 = running(*a).variance(), v2 = running(*b).variance();
  if (v1 == 0 || v2 == 0) return ErrorCode::Div0;
  double f = v1 / v2, d1 = double(a->size()) - 1, d2 = double(b->size()) - 1;
  double s = f * d1 + d2;
  double t = f < 1 ? beta_inc(d1 / 2, d2 / 2, f * d1 / s, d2 / s) : beta_inc(d2 / 2, d1 / 2, d2 / s, f * d1 / s);
  return finite_number(std::min(2 * t, 1.0));
}

CalcResult t_test(const EvalContext& ctx, Args args) {
  auto tails_arg = stat_number_arg(ctx, args[2]);
  if (!tails_arg) return tails_arg.error();
  auto type_arg = stat_number_arg(ctx, args[3]);
  if (!type_arg) return type_arg.error();
  double tails = std::trunc(*tails_arg), type = std::trunc(*type_arg);
  if (tails != 1 && tails != 2) return ErrorCode::Num;
  if (type != 1 && type != 2 && type != 3) return ErrorCode::Num;
  double t = 0, df = 0;
  if (type == 1) {
    auto p = paired_values(ctx, args[0], args[1]);
    if (!p) return p.error();
    std::size_t n = p->first.size();
    if (n == 0) return ErrorCode::NA;
    std::vector<double> d(n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += d[i] = p->first[i] - p->second[i];
    double dn = double(n), mean = sum / dn, ss = 0;
    for (double v : d) ss += (v - mean) * (v - mean);
    double s2 = ss / (dn - 1);
    if (s2 == 0) return ErrorCode::Div0;
    t = mean / (std::sqrt(s2) / std::sqrt(dn));
    df = dn - 1;
  } else {
    auto ga = arg_to_matrix_strict(ctx, args[0]);
    if (!ga) return ga.error();
    auto gb = arg_to_matrix_strict(ctx, args[1]);
    if (!gb) return gb.error();
    auto a = grid_numbers(*ga);
    if (!a) return a.error();
    auto b = grid_numbers(*gb);
    if (!b) return b.error();
    if (a->size() < 2 || b->size() < 2) return ErrorCode::Div0;
    Running s1 = running(*a), s2 = running(*b);
    double n1 = s1.n, n2 = s2.n, v1 = s1.variance(), v2 = s2.variance();
    if (type == 2) {
      double sp2 = ((n1 - 1) * v1 + (n2 - 1) * v2) / (n1 + n2 - 2);
      if (sp2 == 0) return ErrorCode::Div0;
      double se = std::sqrt(sp2) * std::sqrt(1 / n1 + 1 / n2);
      if (se == 0) return ErrorCode::Div0;
      t = (s1.mean - s2.mean) / se;
      df = n1 + n2 - 2;
    } else {
      double s = v1 / n1 + v2 / n2;
      if (s == 0) return ErrorCode::Div0;
      t = (s1.mean - s2.mean) / std::sqrt(s);
      double q1 = v1 / n1, q2 = v2 / n2;
      df = s * s / (q1 * q1 / (n1 - 1) + q2 * q2 / (n2 - 1));
    }
  }
  if (!(df > 0) || !std::isfinite(df)) return ErrorCode::Div0;
  double s = df + t * t;
  double p = beta_inc(df / 2, 0.5, df / s, t * t / s);
  return finite_number(tails == 2 ? p : p / 2);
}

CalcResult z_test(const EvalContext& ctx, Args args) {
  auto xs = value_numbers(ctx, args[0]);
  if (!xs) return xs.error();
  if (xs->empty()) return ErrorCode::NA;
  auto x = stat_number_arg(ctx, args[1]);
  if (!x) return x.error();
  double n = double(xs->size()), sum = 0;
  for (double v : *xs) sum += v;
  double mean = sum / n, sigma;
  if (args.size() > 2) {
    auto s = stat_number_arg(ctx, args[2]);
    if (!s) return s.error();
    if (*s <= 0) return ErrorCode::Num;
    sigma = *s;
  } else {
    if (xs->size() == 1) return ErrorCode::Div0;
    sigma = std::sqrt(running(*xs).variance());
  }
  double z = (mean - *x) / (sigma / std::sqrt(n));
  double w = z / kMinusSqrt2;
  double q = gamma_q(0.5, w * w);
  double erfc = w >= 0 ? q : 2 - q;
  return finite_number(1 - erfc / 2);
}

namespace {

Result<std::array<double, 3>, ErrorCode> confidence_args(const EvalContext& ctx, Args args) {
  auto a = stat_numbers<3>(ctx, args);
  if (!a) return a;
  (*a)[2] = std::trunc((*a)[2]);
  auto [alpha, sd, size] = *a;
  if (alpha <= 0 || alpha >= 1 || sd <= 0 || size < 1) return err(ErrorCode::Num);
  return a;
}

}  // namespace

CalcResult confidence_norm(const EvalContext& ctx, Args args) {
  auto a = confidence_args(ctx, args);
  if (!a) return a.error();
  auto [alpha, sd, size] = *a;
  return finite_number(norm_s_inv(1 - alpha / 2) * sd / std::sqrt(size));
}

CalcResult confidence_t(const EvalContext& ctx, Args args) {
  auto a = confidence_args(ctx, args);
  if (!a) return a.error();
  auto [alpha, sd, size] = *a;
  auto t = student_t_inv(alpha, size - 1);
  if (!t) return t.error();
  return finite_number(sd * *t / std::sqrt(size));
}

}  // namespace movir::calc::stat
