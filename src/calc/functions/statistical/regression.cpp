// Multiple regression and trends: LINEST, LOGEST, TREND and GROWTH.
//
// The data is read into a design (listwise deletion: an observation counts
// only when its y and every x are Numbers) and fitted by least squares with
// a QR decomposition (modified Gram-Schmidt). Every result cell that is not
// finite becomes "#NUM!"; the statistics that a fit cannot have (with as
// many coefficients as observations) keep their own error cells.
#include <cmath>
#include <new>

#include "calc/coerce.h"
#include "calc/functions/statistical/statistical.h"

namespace movir::calc::stat {

namespace {

// More x variables than this are refused before anything is copied: the fit
// costs O(n·p²) and allocates n·p cells.
constexpr std::uint64_t kMaxVariables = 255;

struct Design {
  std::vector<double> y;  // n kept observations
  std::vector<double> x;  // n rows of k values, row-major
  std::size_t k = 1;
  bool y_is_column = true;
  std::size_t n() const { return y.size(); }
  double at(std::size_t row, std::size_t var) const { return x[row * k + var]; }
};

struct Fit {
  std::vector<double> coef;  // slopes of variables 1..k, then the intercept
  std::vector<double> se;    // in the same order; meaningful when n != p
  bool exact = false;        // n == p: no standard errors, se_y or F
  double se_y = 0, f = 0;
  bool has_f = false;
  double r2 = 0, df = 0, ss_reg = 0, ss_resid = 0;
  std::size_t k = 1;
  bool constant = true;
};

Result<Design, ErrorCode> design_matrix(const EvalContext& ctx, Args args) {
  auto yg = arg_to_sized_grid(ctx, args[0]);
  if (!yg) return err(yg.error());
  if (yg->rows >= 2 && yg->cols >= 2) return err(ErrorCode::Ref);
  Design d;
  d.y_is_column = yg->cols == 1;
  std::uint32_t m = d.y_is_column ? yg->rows : yg->cols;
  auto y_cell = [&](std::uint32_t i) -> const Value& { return d.y_is_column ? yg->at(i, 0) : yg->at(0, i); };
  if (args.size() < 2) {
    double count = 0;
    for (std::uint32_t i = 0; i < m; ++i) {
      const Value& v = y_cell(i);
      if (!v.is_number()) continue;
      d.y.push_back(v.as_number());
      d.x.push_back(count += 1);
    }
  } else {
    auto xg = arg_to_sized_grid(ctx, args[1]);
    if (!xg) return err(xg.error());
    // Variable j's value for observation i.
    bool across;  // variables are the columns (y a column) or rows (y a row) of known_x's
    if (d.y_is_column) {
      if (xg->rows == m) across = true, d.k = xg->cols;
      else if (xg->rows == 1 && xg->cols == m) across = false, d.k = 1;
      else return err(ErrorCode::Ref);
    } else {
      if (xg->cols == m) across = true, d.k = xg->rows;
      else if (xg->cols == 1 && xg->rows == m) across = false, d.k = 1;
      else return err(ErrorCode::Ref);
    }
    if (d.k > kMaxVariables) return err(ErrorCode::Num);
    auto x_cell = [&](std::uint32_t i, std::uint32_t j) -> const Value& {
      if (!across) return d.y_is_column ? xg->at(0, i) : xg->at(i, 0);
      return d.y_is_column ? xg->at(i, j) : xg->at(j, i);
    };
    for (std::uint32_t i = 0; i < m; ++i) {
      const Value& v = y_cell(i);
      if (!v.is_number()) continue;
      bool keep = true;
      for (std::uint32_t j = 0; j < d.k && keep; ++j) keep = x_cell(i, j).is_number();
      if (!keep) continue;
      d.y.push_back(v.as_number());
      for (std::uint32_t j = 0; j < d.k; ++j) d.x.push_back(x_cell(i, j).as_number());
    }
  }
  if (d.n() < 2) return err(ErrorCode::Ref);
  return d;
}

Result<Fit, ErrorCode> least_squares_qr(const Design& d, bool constant) {
  std::size_t n = d.n(), k = d.k, p = k + (constant ? 1 : 0);
  if (n < p) return err(ErrorCode::Ref);
  auto xv = [&](std::size_t row, std::size_t c) { return c < k ? d.at(row, c) : 1.0; };
  std::vector<std::vector<double>> q(p, std::vector<double>(n));
  std::vector<double> r(p * p, 0.0);
  auto R = [&](std::size_t i, std::size_t j) -> double& { return r[i * p + j]; };
  for (std::size_t c = 0; c < p; ++c) {
    std::vector<double>& v = q[c];
    for (std::size_t l = 0; l < n; ++l) v[l] = xv(l, c);
    for (std::size_t i = 0; i < c; ++i) {
      double s = 0;
      for (std::size_t l = 0; l < n; ++l) s += q[i][l] * v[l];
      R(i, c) = s;
      for (std::size_t l = 0; l < n; ++l) v[l] -= s * q[i][l];
    }
    double s = 0;
    for (std::size_t l = 0; l < n; ++l) s += v[l] * v[l];
    if (s == 0) return err(ErrorCode::Num);
    double norm = std::sqrt(s);
    R(c, c) = norm;
    for (std::size_t l = 0; l < n; ++l) v[l] = v[l] / norm;
  }
  std::vector<double> z(p, 0.0);
  for (std::size_t c = 0; c < p; ++c)
    for (std::size_t l = 0; l < n; ++l) z[c] += q[c][l] * d.y[l];
  Fit f;
  f.k = k;
  f.constant = constant;
  f.coef.assign(p, 0.0);
  for (std::size_t c = p; c-- > 0;) {
    double t = z[c];
    for (std::size_t m = c + 1; m < p; ++m) t -= R(c, m) * f.coef[m];
    f.coef[c] = t / R(c, c);
  }
  double sum_y = 0;
  for (double y : d.y) sum_y += y;
  double mean_y = sum_y / double(n), ss_tot = 0;
  for (std::size_t j = 0; j < n; ++j) {
    double fitted = 0;
    for (std::size_t c = 0; c < p; ++c) fitted += xv(j, c) * f.coef[c];
    double y = d.y[j];
    f.ss_reg += constant ? (fitted - mean_y) * (fitted - mean_y) : fitted * fitted;
    f.ss_resid += (y - fitted) * (y - fitted);
    ss_tot += constant ? (y - mean_y) * (y - mean_y) : y * y;
  }
  f.r2 = ss_tot == 0 ? 0 : f.ss_reg / ss_tot;
  std::vector<double> rinv(p * p, 0.0);
  auto Ri = [&](std::size_t i, std::size_t j) -> double& { return rinv[i * p + j]; };
  for (std::size_t c = 0; c < p; ++c) {
    Ri(c, c) = 1 / R(c, c);
    for (std::size_t row = c; row-- > 0;) {
      double s = 0;
      for (std::size_t m = row + 1; m <= c; ++m) s += R(row, m) * Ri(m, c);
      Ri(row, c) = -s / R(row, row);
    }
  }
  f.df = double(n) - double(p);
  f.exact = n == p;
  double s2 = f.ss_resid / f.df;
  f.se.assign(p, NAN);
  if (!f.exact) {
    for (std::size_t c = 0; c < p; ++c) {
      double s = 0;
      for (std::size_t m = c; m < p; ++m) s += Ri(c, m) * Ri(c, m);
      f.se[c] = std::sqrt(s2 * s);
    }
    f.se_y = std::sqrt(s2);
    if (f.ss_resid > 0) {
      f.has_f = true;
      f.f = (f.ss_reg / double(k)) / s2;
    }
  }
  return f;
}

Value cell(double x) { return std::isfinite(x) ? Value::number(x) : Value::error(ErrorCode::Num); }

// The coefficients row, and with `stats` the 5-row block; always k + 1
// columns: without a constant the last column holds the fixed intercept.
Value coefficient_block(const Fit& f, bool stats, bool exponential) {
  std::size_t k = f.k, cols = k + 1, rows = stats ? 5 : 1;
  std::vector<Value> cells(rows * cols, Value::error(ErrorCode::NA));
  auto put = [&](std::size_t r, std::size_t c, Value v) { cells[r * cols + c] = std::move(v); };
  auto shown = [&](double coef) { return cell(exponential ? std::exp(coef) : coef); };
  for (std::size_t j = 0; j < k; ++j) put(0, j, shown(f.coef[k - 1 - j]));
  put(0, k, f.constant ? shown(f.coef[k]) : Value::number(exponential ? 1 : 0));
  if (stats) {
    auto se = [&](std::size_t c) { return f.exact ? Value::error(ErrorCode::Div0) : cell(f.se[c]); };
    for (std::size_t j = 0; j < k; ++j) put(1, j, se(k - 1 - j));
    if (f.constant) put(1, k, se(k));
    put(2, 0, cell(f.r2));
    put(2, 1, f.exact ? Value::error(ErrorCode::Div0) : cell(f.se_y));
    put(3, 0, f.has_f ? cell(f.f) : Value::error(ErrorCode::Num));
    put(3, 1, cell(f.df));
    put(4, 0, cell(f.ss_reg));
    put(4, 1, cell(f.ss_resid));
  }
  return make_array(array_from_values(std::move(cells), std::uint32_t(rows), std::uint32_t(cols)));
}

// A flag argument read as a number (true when not 0), or `absent`.
Result<bool, ErrorCode> flag_arg(const EvalContext& ctx, Args args, std::size_t i, bool absent) {
  if (args.size() <= i) return absent;
  auto v = stat_number_arg(ctx, args[i]);
  if (!v) return err(v.error());
  return *v != 0;
}

// Replaces every y by its logarithm; a y <= 0 is "#NUM!".
bool take_logs(Design& d) {
  for (double& y : d.y) {
    if (!(y > 0)) return false;
    y = std::log(y);
  }
  return true;
}

CalcResult estimate(const EvalContext& ctx, Args args, bool exponential) {
  auto d = design_matrix(ctx, args);
  if (!d) return d.error();
  auto constant = flag_arg(ctx, args, 2, true);
  if (!constant) return constant.error();
  auto stats = flag_arg(ctx, args, 3, false);
  if (!stats) return stats.error();
  if (exponential && !take_logs(*d)) return ErrorCode::Num;
  auto f = least_squares_qr(*d, *constant);
  if (!f) return f.error();
  return coefficient_block(*f, *stats, exponential);
}

double predict_point(const Fit& f, std::span<const double> xs) {
  double v = 0;
  for (std::size_t i = 0; i < f.k; ++i) v += f.coef[i] * xs[i];
  if (f.constant) v += f.coef[f.k];
  return v;
}

CalcResult trend_growth(const EvalContext& ctx, Args args, bool growth) {
  auto d = design_matrix(ctx, args);
  if (!d) return d.error();
  auto constant = flag_arg(ctx, args, 3, true);
  if (!constant) return constant.error();
  if (growth && !take_logs(*d)) return ErrorCode::Num;
  auto f = least_squares_qr(*d, *constant);
  if (!f) return f.error();
  auto value_at = [&](std::span<const double> xs) {
    double v = predict_point(*f, xs);
    return cell(growth ? std::exp(v) : v);
  };
  std::vector<Value> cells;
  if (args.size() < 3) {
    std::size_t n = d->n();
    cells.reserve(n);
    for (std::size_t j = 0; j < n; ++j) cells.push_back(value_at(std::span<const double>(&d->x[j * d->k], d->k)));
    auto len = std::uint32_t(n);  // n <= the cells of known_y's
    return make_array(array_from_values(std::move(cells), d->y_is_column ? len : 1, d->y_is_column ? 1 : len));
  }
  auto ng = arg_to_sized_grid(ctx, args[2]);
  if (!ng) return ng.error();
  std::uint32_t rows, cols;
  std::size_t k = d->k;
  if (k == 1 && ng->rows == 1) rows = 1, cols = ng->cols;
  else if (k == 1 && ng->cols == 1) rows = ng->rows, cols = 1;
  else if (k >= 2 && ng->cols == k) rows = ng->rows, cols = 1;
  else return ErrorCode::Ref;
  if (std::uint64_t(rows) * cols > MAX_ARRAY_CELLS) return ErrorCode::Value;
  cells.reserve(std::size_t(rows) * cols);
  std::vector<double> point(k);
  std::uint64_t points = std::uint64_t(rows) * cols;
  for (std::uint64_t i = 0; i < points; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      // k = 1: the i-th cell along the one row or column; else row i.
      const Value& c = k == 1 ? (ng->rows == 1 ? ng->at(0, std::uint32_t(i)) : ng->at(std::uint32_t(i), 0))
                              : ng->at(std::uint32_t(i), std::uint32_t(j));
      auto x = value_to_number(c);
      if (!x) return x.error();
      point[j] = *x;
    }
    cells.push_back(value_at(point));
  }
  return make_array(array_from_values(std::move(cells), rows, cols));
}

}  // namespace

// The fit allocates blocks sized by the data: running out of memory there
// ends the call as "#NUM!" instead of leaving the handler.
template <class Body>
CalcResult guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ErrorCode::Num;
  }
}

CalcResult linest(const EvalContext& ctx, Args args) {
  return guarded([&] { return estimate(ctx, args, false); });
}
CalcResult logest(const EvalContext& ctx, Args args) {
  return guarded([&] { return estimate(ctx, args, true); });
}
CalcResult trend(const EvalContext& ctx, Args args) {
  return guarded([&] { return trend_growth(ctx, args, false); });
}
CalcResult growth(const EvalContext& ctx, Args args) {
  return guarded([&] { return trend_growth(ctx, args, true); });
}

}  // namespace movir::calc::stat
