// Cutting, growing, joining and folding arrays, and making sequences: TAKE,
// DROP, CHOOSECOLS, CHOOSEROWS, EXPAND, HSTACK, VSTACK, TOCOL, TOROW,
// WRAPROWS, WRAPCOLS and SEQUENCE. Every size is computed in 64 bits and
// tested against the cap before a result is allocated.
#include <algorithm>
#include <cmath>
#include <optional>

#include "calc/coerce.h"
#include "calc/functions/dynamic_family.h"

namespace movir::calc::dynamic {

namespace {

// Argument i as a grid; a reference's failure is the result.
Result<ValueGrid, ErrorCode> grid_arg(const EvalContext& ctx, Args args, std::size_t i) {
  CalcResult v = arg_value(args[i], ctx);
  if (!v) return err(v.error());
  return value_grid(std::move(v).value());
}

// Argument i as a count; absent (not given) when the place takes a default.
Result<std::optional<std::int64_t>, ErrorCode> optional_count(const EvalContext& ctx, Args args, std::size_t i) {
  if (!given(args, i)) return std::optional<std::int64_t>();
  CalcResult v = arg_value(args[i], ctx);
  if (!v) return err(v.error());
  auto n = count_arg(v.value());
  if (!n) return err(n.error());
  return std::optional<std::int64_t>(*n);
}

// Argument i as a pad value; the Error value "#N/A" when not given.
Result<Value, ErrorCode> pad_arg(const EvalContext& ctx, Args args, std::size_t i) {
  if (!given(args, i)) return Value::error(ErrorCode::NA);
  CalcResult v = arg_value(args[i], ctx);
  if (!v) return err(v.error());
  return std::move(v).value();
}

// The block [r0, r0 + n) x [c0, c0 + m) of a grid.
Value block(const ValueGrid& g, std::uint64_t r0, std::uint64_t n, std::uint64_t c0, std::uint64_t m) {
  std::vector<Value> cells;
  cells.reserve(n * m);
  for (std::uint64_t r = 0; r < n; ++r)
    for (std::uint64_t c = 0; c < m; ++c) cells.push_back(g.at(std::uint32_t(r0 + r), std::uint32_t(c0 + c)));
  return array_of(std::move(cells), n, m);
}

// The kept span of an axis of `extent` for a TAKE count.
std::pair<std::uint64_t, std::uint64_t> take_span(std::int64_t count, std::uint32_t extent) {
  std::uint64_t n = std::min<std::uint64_t>(magnitude(count), extent);
  return {count < 0 ? extent - n : 0, n};
}

// The kept span of an axis of `extent` for a DROP count.
std::pair<std::uint64_t, std::uint64_t> drop_span(std::int64_t count, std::uint32_t extent) {
  std::uint64_t d = std::min<std::uint64_t>(magnitude(count), extent);
  return {count > 0 ? d : 0, extent - d};
}

CalcResult choose_lines(const EvalContext& ctx, Args args, bool rows) {
  auto g = grid_arg(ctx, args, 0);
  if (!g) return g.error();
  std::uint32_t bound = rows ? g->rows : g->cols;
  std::vector<std::uint32_t> picks;
  auto take = [&](const Value& v) -> std::optional<ErrorCode> {
    if (v.is_array()) return ErrorCode::Value;
    auto n = count_arg(v);
    if (!n) return n.error();
    std::int64_t i = *n;
    if (i >= 1 && std::uint64_t(i) <= bound) {
      picks.push_back(std::uint32_t(i - 1));
    } else if (i <= -1 && magnitude(i) <= bound) {
      picks.push_back(std::uint32_t(bound - magnitude(i)));
    } else {
      return ErrorCode::Value;
    }
    return std::nullopt;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!given(args, i)) continue;
    CalcResult v = arg_value(args[i], ctx);
    if (!v) return v.error();
    if (v.value().is_array()) {
      for (const Value& c : v.value().as_array().cells)
        if (auto e = take(c)) return *e;
    } else if (auto e = take(v.value())) {
      return *e;
    }
    if (picks.size() > MAX_ARRAY_CELLS) return ErrorCode::Value;
  }
  if (picks.empty()) return ErrorCode::Value;
  if (!fits_cap(picks.size(), rows ? g->cols : g->rows)) return ErrorCode::Value;
  std::vector<Value> cells;
  if (rows) {
    cells.reserve(picks.size() * g->cols);
    for (std::uint32_t r : picks)
      for (std::uint32_t c = 0; c < g->cols; ++c) cells.push_back(g->at(r, c));
    return array_of(std::move(cells), picks.size(), g->cols);
  }
  cells.reserve(std::size_t(g->rows) * picks.size());
  for (std::uint32_t r = 0; r < g->rows; ++r)
    for (std::uint32_t c : picks) cells.push_back(g->at(r, c));
  return array_of(std::move(cells), g->rows, picks.size());
}

CalcResult stack(const EvalContext& ctx, Args args, bool side_by_side) {
  std::vector<ValueGrid> grids;
  grids.reserve(args.size());
  std::uint64_t along = 0, across = 0;  // summed axis, widest other axis
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto g = grid_arg(ctx, args, i);
    if (!g) return g.error();
    along += side_by_side ? g->cols : g->rows;
    across = std::max<std::uint64_t>(across, side_by_side ? g->rows : g->cols);
    grids.push_back(std::move(*g));
  }
  std::uint64_t rows = side_by_side ? across : along, cols = side_by_side ? along : across;
  if (!fits_cap(rows, cols)) return ErrorCode::Value;
  const Value pad = Value::error(ErrorCode::NA);
  std::vector<Value> cells;
  cells.reserve(rows * cols);
  if (side_by_side) {
    for (std::uint64_t r = 0; r < rows; ++r)
      for (const ValueGrid& g : grids)
        for (std::uint32_t c = 0; c < g.cols; ++c) cells.push_back(r < g.rows ? g.at(std::uint32_t(r), c) : pad);
  } else {
    for (const ValueGrid& g : grids)
      for (std::uint32_t r = 0; r < g.rows; ++r)
        for (std::uint64_t c = 0; c < cols; ++c) cells.push_back(c < g.cols ? g.at(r, std::uint32_t(c)) : pad);
  }
  return array_of(std::move(cells), rows, cols);
}

CalcResult to_line(const EvalContext& ctx, Args args, bool column) {
  auto g = grid_arg(ctx, args, 0);
  if (!g) return g.error();
  auto mode = ignore_mode_arg(ctx, args);
  if (!mode) return mode.error();
  bool by_column = false;
  if (given(args, 2)) {
    CalcResult v = arg_value(args[2], ctx);
    if (!v) return v.error();
    auto b = dynamic_bool_arg(v.value());
    if (!b) return b.error();
    by_column = *b;
  }
  std::vector<Value> cells = flatten_grid(*g, *mode, by_column);
  if (cells.empty()) return ErrorCode::Calc;
  std::uint64_t n = cells.size();
  return column ? array_of(std::move(cells), n, 1) : array_of(std::move(cells), 1, n);
}

}  // namespace

namespace {

// TAKE and DROP differ only in the span a count selects and in the error a
// zero count gives.
template <class Span>
CalcResult take_or_drop(const EvalContext& ctx, Args args, Span span, ErrorCode zero_count) {
  auto g = grid_arg(ctx, args, 0);
  if (!g) return g.error();
  auto rows = optional_count(ctx, args, 1);
  if (!rows) return rows.error();
  auto cols = optional_count(ctx, args, 2);
  if (!cols) return cols.error();
  if ((*rows && **rows == 0) || (*cols && **cols == 0)) return zero_count;
  auto [r0, n] = *rows ? span(**rows, g->rows) : std::pair<std::uint64_t, std::uint64_t>{0, g->rows};
  auto [c0, m] = *cols ? span(**cols, g->cols) : std::pair<std::uint64_t, std::uint64_t>{0, g->cols};
  if (n == 0 || m == 0) return ErrorCode::Calc;
  if (!fits_cap(n, m)) return ErrorCode::Value;
  return block(*g, r0, n, c0, m);
}

}  // namespace

CalcResult fn_take(const EvalContext& ctx, Args args) {
  return take_or_drop(ctx, args, [](auto k, auto len) { return take_span(k, len); }, ErrorCode::Calc);
}

CalcResult fn_drop(const EvalContext& ctx, Args args) {
  return take_or_drop(ctx, args, [](auto k, auto len) { return drop_span(k, len); }, ErrorCode::Value);
}

CalcResult fn_choosecols(const EvalContext& ctx, Args args) { return choose_lines(ctx, args, false); }
CalcResult fn_chooserows(const EvalContext& ctx, Args args) { return choose_lines(ctx, args, true); }

CalcResult fn_expand(const EvalContext& ctx, Args args) {
  auto g = grid_arg(ctx, args, 0);
  if (!g) return g.error();
  auto rows_arg = optional_count(ctx, args, 1);
  if (!rows_arg) return rows_arg.error();
  auto cols_arg = optional_count(ctx, args, 2);
  if (!cols_arg) return cols_arg.error();
  auto pad = pad_arg(ctx, args, 3);
  if (!pad) return pad.error();
  std::int64_t rows = rows_arg->value_or(g->rows), cols = cols_arg->value_or(g->cols);
  if (rows < std::int64_t(g->rows) || cols <= 0 || rows == 0 || cols < std::int64_t(g->cols)) return ErrorCode::Value;
  if (!fits_cap(std::uint64_t(rows), std::uint64_t(cols))) return ErrorCode::Value;
  std::vector<Value> cells;
  cells.reserve(std::uint64_t(rows) * std::uint64_t(cols));
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::int64_t c = 0; c < cols; ++c)
      cells.push_back(r < std::int64_t(g->rows) && c < std::int64_t(g->cols) ? g->at(std::uint32_t(r), std::uint32_t(c)) : *pad);
  return array_of(std::move(cells), std::uint64_t(rows), std::uint64_t(cols));
}

CalcResult fn_hstack(const EvalContext& ctx, Args args) { return stack(ctx, args, true); }
CalcResult fn_vstack(const EvalContext& ctx, Args args) { return stack(ctx, args, false); }
CalcResult fn_tocol(const EvalContext& ctx, Args args) { return to_line(ctx, args, true); }
CalcResult fn_torow(const EvalContext& ctx, Args args) { return to_line(ctx, args, false); }

CalcResult wrap_vector(const EvalContext& ctx, Args args, bool by_columns) {
  auto g = grid_arg(ctx, args, 0);
  if (!g) return g.error();
  std::vector<Value> vec;
  if (g->rows != 0 && g->cols != 0) {
    if (g->rows > 1 && g->cols > 1) return ErrorCode::Value;
    vec = std::move(g->cells);  // one row or one column: row-major order is the vector's
  }
  auto w = optional_count(ctx, args, 1);
  if (!w) return w.error();
  auto pad = pad_arg(ctx, args, 2);
  if (!pad) return pad.error();
  std::int64_t wrap = w->value_or(0);
  if (wrap <= 0) return ErrorCode::Value;
  if (vec.empty()) return ErrorCode::Calc;
  std::uint64_t width = std::uint64_t(wrap), n = vec.size();
  std::uint64_t lines = n / width + (n % width != 0);
  std::uint64_t rows = by_columns ? width : lines, cols = by_columns ? lines : width;
  if (!fits_cap(rows, cols)) return ErrorCode::Value;
  std::vector<Value> cells(rows * cols, *pad);
  for (std::uint64_t k = 0; k < n; ++k) {
    std::uint64_t r = by_columns ? k % width : k / width;
    std::uint64_t c = by_columns ? k / width : k % width;
    cells[r * cols + c] = std::move(vec[k]);
  }
  return array_of(std::move(cells), rows, cols);
}

CalcResult fn_wraprows(const EvalContext& ctx, Args args) { return wrap_vector(ctx, args, false); }
CalcResult fn_wrapcols(const EvalContext& ctx, Args args) { return wrap_vector(ctx, args, true); }

CalcResult fn_sequence(const EvalContext& ctx, Args args) {
  auto rows_arg = optional_count(ctx, args, 0);
  if (!rows_arg) return rows_arg.error();
  auto cols_arg = optional_count(ctx, args, 1);
  if (!cols_arg) return cols_arg.error();
  auto number_or = [&](std::size_t i) -> Result<double, ErrorCode> {
    if (!given(args, i)) return 1.0;
    CalcResult v = arg_value(args[i], ctx);
    if (!v) return err(v.error());
    return value_to_number(v.value());
  };
  auto start = number_or(2);
  if (!start) return start.error();
  auto step = number_or(3);
  if (!step) return step.error();
  std::int64_t rows = rows_arg->value_or(1), cols = cols_arg->value_or(1);
  if (rows < 0 || cols < 0) return ErrorCode::Value;
  if (rows == 0 || cols == 0) return ErrorCode::Calc;
  if (!fits_cap(std::uint64_t(rows), std::uint64_t(cols))) return ErrorCode::Value;
  std::vector<Value> cells;
  cells.reserve(std::uint64_t(rows) * std::uint64_t(cols));
  for (std::int64_t i = 0; i < rows; ++i)
    for (std::int64_t j = 0; j < cols; ++j) {
      double k = double(j) + double(i) * double(cols);
      double x = k * *step + *start;
      if (!std::isfinite(x)) return ErrorCode::Num;
      cells.push_back(Value::number(x));
    }
  return array_of(std::move(cells), std::uint64_t(rows), std::uint64_t(cols));
}

}  // namespace movir::calc::dynamic
