// Cutting, growing, joining and folding arrays, and making sequences: TAKE,
// DROP, CHOOSECOLS, CHOOSEROWS, EXPAND, HSTACK, VSTACK, TOCOL, TOROW,
// WRAPROWS, WRAPCOLS and SEQUENCE. Every size is computed in 64 bits and
// tested against the cap before a result is allocated. An array formed from
// a whole column keeps its shape through them, its rows past the data
// (alike) kept as a tail wherever the result's rows past some point are alike.
#include <algorithm>
#include <cmath>
#include <optional>

#include "calc/coerce.h"
#include "calc/functions/dynamic_family.h"
#include "calc/shape.h"

namespace movir::calc::dynamic {

namespace {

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

// The size check of a result of rows x cols: an array held whole keeps the
// cell limit on its whole size ("#VALUE!"); one formed from a whole column
// holds only its block, so only a shape larger than a sheet is refused
// ("#NUM!"), as it is for every result.
std::optional<ErrorCode> size_error(std::uint64_t rows, std::uint64_t cols, bool has_tail) {
  if (!has_tail && !fits_cap(rows, cols)) return ErrorCode::Value;
  if (!shape::fits_sheet(rows, cols)) return ErrorCode::Num;
  return std::nullopt;
}

bool tailed(const Value& v) { return v.is_array() && v.as_array().has_tail(); }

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

// Held lines of a window starting at `first` over an axis held up to `held`:
// past them the window reads the source's uniform tail.
std::uint32_t held_from(std::uint64_t first, std::uint32_t held, std::uint64_t n) {
  return std::uint32_t(first < held ? std::min<std::uint64_t>(held - first, n) : 0);
}

CalcResult choose_lines(const EvalContext& ctx, Args args, bool rows) {
  CalcResult a = arg_value(args[0], ctx);
  if (!a) return a.error();
  const Value& src = a.value();
  const shape::Extent own = shape::extent_of(src);
  std::uint32_t bound = rows ? own.rows : own.cols;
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
  const std::uint64_t across = rows ? own.cols : own.rows;
  if (auto e = rows ? size_error(picks.size(), across, tailed(src)) : size_error(across, picks.size(), tailed(src)))
    return *e;
  return shape::pick_lines(src, picks, 0, 0, !rows);
}

// HSTACK (side by side) and VSTACK: the arrays joined along one axis, each
// padded with "#N/A" past its own extent across it. Past the widest held
// block across, every array is uniform or padded; along, only the last
// array's tail stays a tail.
CalcResult stack(const EvalContext& ctx, Args args, bool side_by_side) {
  std::vector<Value> parts;
  parts.reserve(args.size());
  std::uint64_t along = 0;
  std::uint32_t across = 0;
  bool any_tail = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    CalcResult v = arg_value(args[i], ctx);
    if (!v) return v.error();
    const shape::Extent own = shape::extent_of(v.value());
    along += side_by_side ? own.cols : own.rows;
    across = std::max(across, side_by_side ? own.rows : own.cols);
    any_tail = any_tail || tailed(v.value());
    parts.push_back(std::move(v).value());
  }
  const std::uint64_t rows = side_by_side ? across : along, cols = side_by_side ? along : across;
  if (auto e = size_error(rows, cols, any_tail)) return *e;
  // Held extent across: an array shorter than the result ends inside it.
  std::uint32_t held_across = 0;
  for (const Value& p : parts) {
    const shape::Extent own = shape::extent_of(p), held = shape::held_of(p);
    const std::uint32_t o = side_by_side ? own.rows : own.cols, h = side_by_side ? held.rows : held.cols;
    held_across = std::max(held_across, o < across ? o : h);
  }
  const shape::Extent last_own = shape::extent_of(parts.back()), last_held = shape::held_of(parts.back());
  const std::uint64_t held_along =
      along - (side_by_side ? last_own.cols - last_held.cols : last_own.rows - last_held.rows);
  // Where each array starts along the axis; lines are visited in order, so
  // the array of the last line is tried first.
  std::vector<std::uint64_t> starts(parts.size() + 1, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const shape::Extent own = shape::extent_of(parts[i]);
    starts[i + 1] = starts[i] + (side_by_side ? own.cols : own.rows);
  }
  std::size_t cursor = 0;
  auto part_of = [&](std::uint64_t line) {
    if (line < starts[cursor] || line >= starts[cursor + 1])
      cursor = std::size_t(std::upper_bound(starts.begin(), starts.end(), line) - starts.begin()) - 1;
    return cursor;
  };
  const Value pad = Value::error(ErrorCode::NA);
  auto value_at = [&](std::uint32_t r, std::uint32_t c) -> Value {
    const std::uint32_t line = side_by_side ? c : r, cross = side_by_side ? r : c;
    const std::size_t k = part_of(line);
    const shape::Extent own = shape::extent_of(parts[k]);
    const std::uint32_t in = std::uint32_t(line - starts[k]);
    if (cross >= (side_by_side ? own.rows : own.cols)) return pad;
    return side_by_side ? shape::at(parts[k], cross, in) : shape::at(parts[k], in, cross);
  };
  if (side_by_side)
    return shape::build(std::uint32_t(rows), std::uint32_t(cols), held_across, std::uint32_t(held_along), value_at);
  return shape::build(std::uint32_t(rows), std::uint32_t(cols), std::uint32_t(held_along), held_across, value_at);
}

CalcResult to_line(const EvalContext& ctx, Args args, bool column) {
  CalcResult a = arg_value(args[0], ctx);
  if (!a) return a.error();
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
  // Mode 0 keeps every cell, 1 drops blanks, 2 errors, any other both.
  const bool drop_blank = *mode != 0 && *mode != 2, drop_error = *mode != 0 && *mode != 1;
  auto seq = shape::flatten(a.value(), by_column, drop_blank, drop_error);
  if (!seq) return seq.error();
  const std::uint64_t n = seq->size();
  if (n == 0) return ErrorCode::Calc;
  if (!(column ? shape::fits_sheet(n, 1) : shape::fits_sheet(1, n))) return ErrorCode::Num;
  const auto held = std::uint32_t(seq->held.size());
  auto value_at = [&](std::uint32_t r, std::uint32_t c) { return (*seq)[column ? r : c]; };
  return column ? shape::build(std::uint32_t(n), 1, held, 1, value_at)
                : shape::build(1, std::uint32_t(n), 1, held, value_at);
}

}  // namespace

namespace {

// TAKE and DROP differ only in the span a count selects and in the error a
// zero count gives.
template <class Span>
CalcResult take_or_drop(const EvalContext& ctx, Args args, Span span, ErrorCode zero_count) {
  CalcResult a = arg_value(args[0], ctx);
  if (!a) return a.error();
  const Value& src = a.value();
  const shape::Extent own = shape::extent_of(src), held = shape::held_of(src);
  auto rows = optional_count(ctx, args, 1);
  if (!rows) return rows.error();
  auto cols = optional_count(ctx, args, 2);
  if (!cols) return cols.error();
  if ((*rows && **rows == 0) || (*cols && **cols == 0)) return zero_count;
  auto [r0, n] = *rows ? span(**rows, own.rows) : std::pair<std::uint64_t, std::uint64_t>{0, own.rows};
  auto [c0, m] = *cols ? span(**cols, own.cols) : std::pair<std::uint64_t, std::uint64_t>{0, own.cols};
  if (n == 0 || m == 0) return ErrorCode::Calc;
  if (!tailed(src) && !fits_cap(n, m)) return ErrorCode::Value;
  const std::uint64_t row0 = r0, col0 = c0;
  return shape::build(std::uint32_t(n), std::uint32_t(m), held_from(r0, held.rows, n), held_from(c0, held.cols, m),
                      [&](std::uint32_t r, std::uint32_t c) {
                        return shape::at(src, std::uint32_t(row0 + r), std::uint32_t(col0 + c));
                      });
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
  CalcResult a = arg_value(args[0], ctx);
  if (!a) return a.error();
  const Value& src = a.value();
  const shape::Extent own = shape::extent_of(src), held = shape::held_of(src);
  auto rows_arg = optional_count(ctx, args, 1);
  if (!rows_arg) return rows_arg.error();
  auto cols_arg = optional_count(ctx, args, 2);
  if (!cols_arg) return cols_arg.error();
  auto pad = pad_arg(ctx, args, 3);
  if (!pad) return pad.error();
  std::int64_t rows = rows_arg->value_or(own.rows), cols = cols_arg->value_or(own.cols);
  if (rows < std::int64_t(own.rows) || cols <= 0 || rows == 0 || cols < std::int64_t(own.cols)) return ErrorCode::Value;
  if (auto e = size_error(std::uint64_t(rows), std::uint64_t(cols), tailed(src))) return *e;
  // Padding is held; only a result of the source's own extent keeps the
  // source's tail.
  const auto R = std::uint32_t(rows), C = std::uint32_t(cols);
  return shape::build(R, C, R > own.rows ? R : held.rows, C > own.cols ? C : held.cols,
                      [&](std::uint32_t r, std::uint32_t c) -> Value {
                        return r < own.rows && c < own.cols ? shape::at(src, r, c) : *pad;
                      });
}

CalcResult fn_hstack(const EvalContext& ctx, Args args) { return stack(ctx, args, true); }
CalcResult fn_vstack(const EvalContext& ctx, Args args) { return stack(ctx, args, false); }
CalcResult fn_tocol(const EvalContext& ctx, Args args) { return to_line(ctx, args, true); }
CalcResult fn_torow(const EvalContext& ctx, Args args) { return to_line(ctx, args, false); }

CalcResult wrap_vector(const EvalContext& ctx, Args args, bool by_columns) {
  CalcResult a = arg_value(args[0], ctx);
  if (!a) return a.error();
  const Value& src = a.value();
  const shape::Extent own = shape::extent_of(src), held = shape::held_of(src);
  if (own.rows > 1 && own.cols > 1) return ErrorCode::Value;
  const bool across = own.rows == 1;  // one row: the vector runs along it
  const std::uint64_t n = across ? own.cols : own.rows, h = across ? held.cols : held.rows;
  auto w = optional_count(ctx, args, 1);
  if (!w) return w.error();
  auto pad = pad_arg(ctx, args, 2);
  if (!pad) return pad.error();
  std::int64_t wrap = w->value_or(0);
  if (wrap <= 0) return ErrorCode::Value;
  std::uint64_t width = std::uint64_t(wrap);
  std::uint64_t lines = n / width + (n % width != 0);
  std::uint64_t rows = by_columns ? width : lines, cols = by_columns ? lines : width;
  if (auto e = size_error(rows, cols, tailed(src))) return *e;
  // Whole lines of the vector's tail are alike when no line is padded.
  const std::uint64_t held_lines = n % width == 0 && h < n ? h / width + (h % width != 0) : lines;
  auto value_at = [&](std::uint32_t r, std::uint32_t c) -> Value {
    const std::uint64_t k = by_columns ? std::uint64_t(c) * width + r : std::uint64_t(r) * width + c;
    if (k >= n) return *pad;
    return across ? shape::at(src, 0, std::uint32_t(k)) : shape::at(src, std::uint32_t(k), 0);
  };
  if (by_columns)
    return shape::build(std::uint32_t(rows), std::uint32_t(cols), std::uint32_t(rows), std::uint32_t(held_lines),
                        value_at);
  return shape::build(std::uint32_t(rows), std::uint32_t(cols), std::uint32_t(held_lines), std::uint32_t(cols),
                      value_at);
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
