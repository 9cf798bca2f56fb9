// Functions of whole tables: SUMPRODUCT and the paired sums, SERIESSUM, the
// matrix product, determinant and inverse, the identity and TRANSPOSE.
//
// The sums take their shapes from the areas as written, so whole columns of
// different stored lengths still pair up; cells past a column's stored end
// are blank. Matrices are read once into flat row-major doubles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "calc/grid.h"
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
  auto x = arg_to_sized_grid(ctx, args[0]);
  if (!x) return x.error();
  auto y = arg_to_sized_grid(ctx, args[1]);
  if (!y) return y.error();
  if (!x->same_shape(*y)) return ErrorCode::Value;
  // Past both stored blocks every pair is blank and skipped.
  std::uint32_t rows = std::max(x->stored.rows, y->stored.rows);
  std::uint32_t cols = std::max(x->stored.cols, y->stored.cols);
  rows = std::min(rows, x->rows);
  cols = std::min(cols, x->cols);
  double sum = 0;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      const Value& a = x->at(r, c);
      const Value& b = y->at(r, c);
      if (a.is_error()) return a.as_error();
      if (b.is_error()) return b.as_error();
      if (!a.is_number() || !b.is_number()) continue;
      double u = a.as_number(), v = b.as_number();
      switch (kind) {
        case Pair::X2MinusY2: sum += u * u - v * v; break;
        case Pair::X2PlusY2: sum += u * u + v * v; break;
        case Pair::DiffSquared: sum += (u - v) * (u - v); break;
      }
    }
  }
  return finite_number(sum);
}

}  // namespace

CalcResult sumproduct(const EvalContext& ctx, Args args) {
  std::vector<SizedGrid> grids;
  grids.reserve(args.size());
  for (const Arg& a : args) {
    auto g = arg_to_sized_grid(ctx, a);
    if (!g) return g.error();
    grids.push_back(std::move(*g));
  }
  std::uint32_t rows = 0, cols = 0;
  for (const SizedGrid& g : grids) {
    if (!g.same_shape(grids[0])) return ErrorCode::Value;
    rows = std::max(rows, g.stored.rows);
    cols = std::max(cols, g.stored.cols);
  }
  // Past every stored block each factor is blank (0) and no cell is an
  // error, so the written shape's rest adds nothing.
  rows = std::min(rows, grids[0].rows);
  cols = std::min(cols, grids[0].cols);
  double sum = 0;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      double product = 1;
      for (const SizedGrid& g : grids) {
        const Value& v = g.at(r, c);
        // Only numbers are factors: texts, truth values and blanks are 0.
        if (v.is_number()) product *= v.as_number();
        else if (v.is_error()) return v.as_error();
        else product *= 0;
      }
      sum += product;
    }
  }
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

CalcResult mmult(const EvalContext& ctx, Args args) {
  auto a = arg_to_matrix(ctx, args[0]);
  if (!a) return a.error();
  auto b = arg_to_matrix(ctx, args[1]);
  if (!b) return b.error();
  if (a->cols != b->rows) return ErrorCode::Value;
  std::uint32_t r = a->rows, c = b->cols;
  // The result's size is known before anything is converted or multiplied.
  if (std::uint64_t(r) * c > MAX_ARRAY_CELLS) return ErrorCode::Value;
  auto x = numeric_matrix(*a);
  if (!x) return x.error();
  auto y = numeric_matrix(*b);
  if (!y) return y.error();
  std::size_t n = a->cols;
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
  auto g = arg_to_matrix(ctx, args[0]);
  if (!g) return g.error();
  std::vector<Value> cells;
  cells.reserve(g->cells.size());
  for (std::uint32_t c = 0; c < g->cols; ++c)
    for (std::uint32_t r = 0; r < g->rows; ++r) cells.push_back(g->at(r, c));
  return array_of(std::move(cells), g->cols, g->rows);
}

}  // namespace movir::calc::math
