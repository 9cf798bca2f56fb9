// Functions of whole tables: SUMPRODUCT and the paired sums, SERIESSUM, the
// matrix product, determinant and inverse, the identity and TRANSPOSE.
//
// The sums take their shapes from the areas as written, so whole columns of
// different stored lengths still pair up; cells past a column's stored end
// are blank. Matrices are read once into flat row-major doubles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "calc/grid.h"
#include "calc/shape.h"
#include "calc/functions/math_family.h"

namespace movir::calc::math {

namespace {

// A square or rectangular matrix of doubles, row-major.
struct Matrix {
  std::vector<double> a;
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
};

// The numbers of a grid: blanks are 0, an Error cell its error, any other
// non-number "#VALUE!"; the first failing cell in row-major order decides.
Result<Matrix, ErrorCode> numeric_matrix(const ValueGrid& g) {
  Matrix m;
  m.rows = g.rows;
  m.cols = g.cols;
  m.a.reserve(g.cells.size());
  for (const Value& c : g.cells) {
    switch (c.kind()) {
      case ValueKind::Number: m.a.push_back(c.as_number()); break;
      case ValueKind::Empty: m.a.push_back(0); break;
      case ValueKind::Error: return err(c.as_error());
      default: return err(ErrorCode::Value);
    }
  }
  return m;
}

// A result cell: a product or inverse that overflowed is "#NUM!" in its
// cell, so no infinity or NaN escapes into results or files.
Value matrix_cell(double x) { return std::isfinite(x) ? Value::number(x) : Value::error(ErrorCode::Num); }

Value array_of(std::vector<Value>&& cells, std::uint32_t rows, std::uint32_t cols) {
  return make_array(array_from_values(std::move(cells), rows, cols));
}

// In-place elimination with partial pivoting (the first row of the largest
// magnitude; exact zero means singular). Multipliers stay below the
// diagonal, the reduced rows on and above it; `swaps` records (k, pivot).
// False when a pivot column is all zero.
bool factorise(std::vector<double>& a, std::size_t n, std::vector<std::size_t>& swaps, double& sign) {
  sign = 1;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    double best = std::fabs(a[k * n + k]);
    for (std::size_t l = k + 1; l < n; ++l) {
      double v = std::fabs(a[l * n + k]);
      if (v > best) {
        best = v;
        p = l;
      }
    }
    if (best == 0) return false;
    swaps.push_back(p);
    if (p != k) {
      std::swap_ranges(a.begin() + std::ptrdiff_t(k * n), a.begin() + std::ptrdiff_t(k * n + n),
                       a.begin() + std::ptrdiff_t(p * n));
      sign = -sign;
    }
    double pivot = a[k * n + k];
    for (std::size_t l = k + 1; l < n; ++l) {
      double factor = a[l * n + k] / pivot;
      a[l * n + k] = factor;
      for (std::size_t j = k + 1; j < n; ++j) a[l * n + j] = a[l * n + j] - a[k * n + j] * factor;
    }
  }
  return true;
}

Result<Matrix, ErrorCode> square_matrix(const EvalContext& ctx, const Arg& arg) {
  auto g = arg_to_matrix(ctx, arg);
  if (!g) return err(g.error());
  if (g->rows != g->cols) return err(ErrorCode::Value);
  return numeric_matrix(*g);
}

enum class Pair { X2MinusY2, X2PlusY2, DiffSquared };

CalcResult paired_sum(const EvalContext& ctx, Args args, Pair kind) {
  auto x = arg_to_shaped_grid(ctx, args[0]);
  if (!x) return x.error();
  auto y = arg_to_shaped_grid(ctx, args[1]);
  if (!y) return y.error();
  if (!x->same_shape(*y)) return ErrorCode::Value;
  double sum = 0;
  std::optional<ErrorCode> error;
  const SizedGrid* grids[] = {&*x, &*y};
  for_each_run(grids, [&](std::uint32_t r, std::uint32_t c, std::uint64_t count) {
    const Value& a = x->at(r, c);
    const Value& b = y->at(r, c);
    if (a.is_error() || b.is_error()) {
      error = a.is_error() ? a.as_error() : b.as_error();
      return false;
    }
    if (!a.is_number() || !b.is_number()) return true;
    double u = a.as_number(), v = b.as_number(), term = 0;
    switch (kind) {
      case Pair::X2MinusY2: term = u * u - v * v; break;
      case Pair::X2PlusY2: term = u * u + v * v; break;
      case Pair::DiffSquared: term = (u - v) * (u - v); break;
    }
    sum += count == 1 ? term : term * double(count);
    return true;
  });
  if (error) return *error;
  return finite_number(sum);
}

}  // namespace

CalcResult sumproduct(const EvalContext& ctx, Args args) {
  std::vector<SizedGrid> grids;
  grids.reserve(args.size());
  for (const Arg& a : args) {
    auto g = arg_to_shaped_grid(ctx, a);
    if (!g) return g.error();
    grids.push_back(std::move(*g));
  }
  std::vector<const SizedGrid*> shapes;
  shapes.reserve(grids.size());
  for (const SizedGrid& g : grids) {
    if (!g.same_shape(grids[0])) return ErrorCode::Value;
    shapes.push_back(&g);
  }
  // Each run of equal positions past the stored blocks (a whole column's
  // rows past the data) adds its product once, times its length.
  double sum = 0;
  std::optional<ErrorCode> error;
  for_each_run(std::span<const SizedGrid* const>(shapes), [&](std::uint32_t r, std::uint32_t c, std::uint64_t count) {
    double product = 1;
    for (const SizedGrid& g : grids) {
      const Value& v = g.at(r, c);
      // Only numbers are factors: texts, truth values and blanks are 0.
      if (v.is_number()) {
        product *= v.as_number();
      } else if (v.is_error()) {
        error = v.as_error();
        return false;
      } else {
        product *= 0;
      }
    }
    sum += count == 1 ? product : product * double(count);
    return true;
  });
  if (error) return *error;
  return finite_number(sum);
}

CalcResult sumx2my2(const EvalContext& ctx, Args args) { return paired_sum(ctx, args, Pair::X2MinusY2); }
CalcResult sumx2py2(const EvalContext& ctx, Args args) { return paired_sum(ctx, args, Pair::X2PlusY2); }
CalcResult sumxmy2(const EvalContext& ctx, Args args) { return paired_sum(ctx, args, Pair::DiffSquared); }

CalcResult seriessum(const EvalContext& ctx, Args args) {
  double p[3];
  for (int i = 0; i < 3; ++i) {
    auto v = number_arg(ctx, args[std::size_t(i)]);
    if (!v) return v.error();
    p[i] = *v;
  }
  auto [x, n, m] = p;
  auto coefficients = arg_to_matrix(ctx, args[3]);
  if (!coefficients) return coefficients.error();
  if (coefficients->rows >= 2 && coefficients->cols >= 2) return ErrorCode::Value;
  double sum = 0, i = 0;
  for (const Value& c : coefficients->cells) {
    if (c.is_error()) return c.as_error();
    double coefficient = c.is_number() ? c.as_number() : 0;
    sum += std::pow(x, n + i * m) * coefficient;
    i += 1;
  }
  return finite_number(sum);
}

namespace {

// The numbers of a value in its own shape, position by position: blanks 0,
// an Error its error, any other non-number "#VALUE!", the first failing
// position in row-major order deciding.
std::optional<ErrorCode> check_numeric(const Value& v) {
  std::optional<ErrorCode> bad;
  auto check = [&](const Value& c) {
    switch (c.kind()) {
      case ValueKind::Number:
      case ValueKind::Empty: return true;
      case ValueKind::Error: bad = c.as_error(); return false;
      default: bad = ErrorCode::Value; return false;
    }
  };
  if (!v.is_array()) check(v);
  else for_each_run(v.as_array(), [&](const Value& c, std::uint64_t) { return check(c); });
  return bad;
}

double number_at(const Value& v, std::uint32_t r, std::uint32_t c) {
  const Value& x = shape::at(v, r, c);
  return x.is_number() ? x.as_number() : 0.0;
}

// MMULT of arrays formed from whole columns or rows: the rows of the first
// past its held block are alike, and so are the columns of the second, so
// the product's are too and are computed once.
CalcResult shaped_product(const Value& x, const Value& y) {
  const shape::Extent xs = shape::extent_of(x), ys = shape::extent_of(y);
  const std::uint32_t n = xs.cols;
  return shape::build(xs.rows, ys.cols, shape::held_of(x).rows, shape::held_of(y).cols,
                      [&](std::uint32_t i, std::uint32_t j) {
                        double sum = 0;
                        for (std::uint32_t k = 0; k < n; ++k) sum = sum + number_at(x, i, k) * number_at(y, k, j);
                        return matrix_cell(sum);
                      });
}

}  // namespace

CalcResult mmult(const EvalContext& ctx, Args args) {
  CalcResult xv = arg_value(args[0], ctx);
  if (!xv) return xv.error();
  CalcResult yv = arg_value(args[1], ctx);
  if (!yv) return yv.error();
  auto tailed = [](const Value& v) { return v.is_array() && v.as_array().has_tail(); };
  if (tailed(xv.value()) || tailed(yv.value())) {
    const shape::Extent xs = shape::extent_of(xv.value()), ys = shape::extent_of(yv.value());
    if (xs.cols != ys.rows) return ErrorCode::Value;
    if (auto e = check_numeric(xv.value())) return *e;
    if (auto e = check_numeric(yv.value())) return *e;
    return shaped_product(xv.value(), yv.value());
  }
  auto a = value_grid(std::move(xv).value());
  auto b = value_grid(std::move(yv).value());
  if (a.cols != b.rows) return ErrorCode::Value;
  std::uint32_t r = a.rows, c = b.cols;
  // The result's size is known before anything is converted or multiplied.
  if (std::uint64_t(r) * c > MAX_ARRAY_CELLS) return ErrorCode::Value;
  auto x = numeric_matrix(a);
  if (!x) return x.error();
  auto y = numeric_matrix(b);
  if (!y) return y.error();
  std::size_t n = a.cols;
  std::vector<double> out(std::size_t(r) * c, 0.0);
  // Row by row, k outermost within a row: each element still sums its terms
  // in k order, while the inner loop runs along contiguous rows.
  for (std::size_t i = 0; i < r; ++i) {
    double* row = out.data() + i * c;
    for (std::size_t k = 0; k < n; ++k) {
      double aik = x->a[i * n + k];
      const double* brow = y->a.data() + k * c;
      for (std::size_t j = 0; j < c; ++j) row[j] = row[j] + aik * brow[j];
    }
  }
  std::vector<Value> cells;
  cells.reserve(out.size());
  for (double v : out) cells.push_back(matrix_cell(v));
  return array_of(std::move(cells), r, c);
}

CalcResult mdeterm(const EvalContext& ctx, Args args) {
  auto m = square_matrix(ctx, args[0]);
  if (!m) return m.error();
  std::size_t n = m->rows;
  std::vector<std::size_t> swaps;
  double sign;
  if (!factorise(m->a, n, swaps, sign)) return Value::number(0);
  double det = sign;
  for (std::size_t i = 0; i < n; ++i) det *= m->a[i * n + i];
  return finite_number(det);
}

CalcResult minverse(const EvalContext& ctx, Args args) {
  auto m = square_matrix(ctx, args[0]);
  if (!m) return m.error();
  std::size_t n = m->rows;
  std::vector<std::size_t> swaps;
  double sign;
  if (!factorise(m->a, n, swaps, sign)) return ErrorCode::Num;
  const std::vector<double>& lu = m->a;
  std::vector<double> inv(n * n), e(n);
  for (std::size_t c = 0; c < n; ++c) {
    std::fill(e.begin(), e.end(), 0.0);
    e[c] = 1;
    for (std::size_t k = 0; k < n; ++k) std::swap(e[k], e[swaps[k]]);
    for (std::size_t i = 0; i < n; ++i) {
      double s = 0;
      for (std::size_t j = 0; j < i; ++j) s += lu[i * n + j] * e[j];
      e[i] = e[i] - s;
    }
    for (std::size_t i = n; i-- > 0;) {
      double s = 0;
      for (std::size_t j = i + 1; j < n; ++j) s += lu[i * n + j] * inv[j * n + c];
      inv[i * n + c] = (e[i] - s) / lu[i * n + i];
    }
  }
  std::vector<Value> cells;
  cells.reserve(inv.size());
  for (double v : inv) cells.push_back(matrix_cell(v));
  return array_of(std::move(cells), std::uint32_t(n), std::uint32_t(n));
}

CalcResult munit(const EvalContext& ctx, Args args) {
  auto d = number_arg(ctx, args[0]);
  if (!d) return d.error();
  double n = std::trunc(*d);
  if (n < 1 || n * n > double(MAX_ARRAY_CELLS)) return ErrorCode::Value;
  auto size = std::uint32_t(n);
  std::vector<Value> cells(std::size_t(size) * size, Value::number(0));
  for (std::size_t i = 0; i < size; ++i) cells[i * size + i] = Value::number(1);
  return array_of(std::move(cells), size, size);
}

CalcResult transpose(const EvalContext& ctx, Args args) {
  CalcResult v = arg_value(args[0], ctx);
  if (!v) return v.error();
  const Value& g = v.value();
  // Rows become columns, a whole column's tail included: more columns than
  // a sheet has is "#NUM!".
  const shape::Extent own = shape::extent_of(g), held = shape::held_of(g);
  if (!shape::fits_sheet(own.cols, own.rows)) return ErrorCode::Num;
  return shape::build(own.cols, own.rows, held.cols, held.rows,
                      [&](std::uint32_t r, std::uint32_t c) { return shape::at(g, c, r); });
}

}  // namespace movir::calc::math
