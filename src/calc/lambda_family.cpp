// The nine functions of the lambda family over their unevaluated arguments:
// LET, LAMBDA, ISOMITTED, MAP, REDUCE, SCAN, BYROW, BYCOL and MAKEARRAY.
#include <algorithm>
#include <cmath>
#include <optional>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/lambda.h"
#include "calc/shape.h"

namespace movir::calc {

namespace {

using Args = std::span<const Expr>;

bool resolve(const Expr& node, const LambdaEnv& env, EvalLimits& limits, ClosureRef& out, LambdaResult& failure) {
  LambdaResult r = resolve_function_arg(node, env, limits);
  if (!r.is_closure()) {
    failure = std::move(r);
    return false;
  }
  out = std::move(r.closure);
  return true;
}

// A cell of MAP, SCAN and MAKEARRAY from one application.
Value cell_of(LambdaResult r) {
  switch (r.kind) {
    case LambdaResult::Kind::Value:
      return std::move(r.value);
    case LambdaResult::Kind::Closure:
      return Value::error(ErrorCode::Calc);
    case LambdaResult::Kind::Error:
      break;
  }
  return Value::error(r.code);
}

LambdaResult finish_array(std::vector<Value>&& cells, std::uint32_t rows, std::uint32_t cols) {
  return LambdaResult::of(make_array(array_from_values(std::move(cells), rows, cols)));
}

LambdaResult fn_let(Args args, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits) {
  if (args.size() < 3 || args.size() % 2 == 0) return LambdaResult::fail(ErrorCode::Value);
  LambdaEnv scope = new_child_scope(env, limits);
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const Expr& name = args[i];
    const NameRef* n = name.kind == ExprKind::Reference ? std::get_if<NameRef>(name.reference.get()) : nullptr;
    if (!n || n->sheet) return LambdaResult::fail(ErrorCode::Value);
    LambdaResult r = eval_bound_value(args[i + 1], ctx, scope, limits);
    if (r.is_error()) return r;
    LambdaValue v;
    if (r.is_closure()) {
      v.kind = LambdaValue::Kind::Closure;
      v.closure = std::move(r.closure);
    } else {
      v.value = std::move(r.value);
      v.ref = r.ref;
    }
    define_binding(*scope, n->name, std::move(v));
  }
  LambdaResult body = guard_lambda_eval(args.back(), ctx, scope, limits);
  if (body.is_closure()) return LambdaResult::fail(ErrorCode::Calc);
  return body;
}

LambdaResult fn_isomitted(Args args, const LambdaEnv& env) {
  if (args.size() != 1) return LambdaResult::fail(ErrorCode::Value);
  const Expr& x = args[0];
  bool omitted = false;
  if (x.kind == ExprKind::Reference) {
    const auto* n = std::get_if<NameRef>(x.reference.get());
    LambdaValue v;
    if (n && !n->sheet && lookup_binding(env, n->name, v)) omitted = v.kind == LambdaValue::Kind::Omitted;
  }
  return LambdaResult::of(Value::boolean(omitted));
}

LambdaResult fn_map(Args args, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits) {
  if (args.size() < 2) return LambdaResult::fail(ErrorCode::Value);
  LambdaResult failure;
  ClosureRef fn;
  if (!resolve(args.back(), env, limits, fn, failure)) return failure;
  std::vector<Value> arrays;
  arrays.reserve(args.size() - 1);
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    Value v;
    if (!lambda_value_of(args[i], ctx, env, limits, v, failure)) return failure;
    arrays.push_back(as_array(std::move(v)));
  }
  // The arrays' own shapes must agree; past every held block the positions
  // are alike (a whole column's rows past the data) and applied once.
  const shape::Extent own = shape::extent_of(arrays[0]);
  shape::Extent held{0, 0};
  for (const Value& a : arrays) {
    const shape::Extent e = shape::extent_of(a), h = shape::held_of(a);
    if (e.rows != own.rows || e.cols != own.cols) return LambdaResult::fail(ErrorCode::Value);
    held.rows = std::max(held.rows, h.rows);
    held.cols = std::max(held.cols, h.cols);
  }
  const std::uint64_t n = std::uint64_t(held.rows) * held.cols;
  if (n > MAX_ARRAY_CELLS) return LambdaResult::fail(ErrorCode::Value);
  if (!limits.cells_fit(n)) return LambdaResult::fail(ErrorCode::Num);
  std::vector<Value> call(arrays.size());
  CalcResult out = shape::build(own.rows, own.cols, held.rows, held.cols, [&](std::uint32_t r, std::uint32_t c) {
    for (std::size_t k = 0; k < arrays.size(); ++k) call[k] = shape::at(arrays[k], r, c);
    return cell_of(apply_closure(*fn, call, ctx, limits));
  });
  if (!out) return LambdaResult::fail(out.error());
  return LambdaResult::of(std::move(out).value());
}

// REDUCE and SCAN share their argument order: initial, array, function.
bool fold_args(Args args, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits, Value& initial,
               Value& array, ClosureRef& fn, LambdaResult& failure) {
  if (args.size() != 3) {
    failure = LambdaResult::fail(ErrorCode::Value);
    return false;
  }
  if (!lambda_value_of(args[0], ctx, env, limits, initial, failure)) return false;
  if (!lambda_value_of(args[1], ctx, env, limits, array, failure)) return false;
  array = as_array(std::move(array));
  return resolve(args[2], env, limits, fn, failure);
}

// Folds the positions of an array's own shape in row-major order: step(x)
// applies the function to the accumulator and x, and tells whether the
// accumulator changed. A run of equal positions (a whole column's rows past
// the data) stops being applied once a step leaves the accumulator as it
// was: every later step of the run would do the same, so rest(count) is
// told how many positions it stands for. False when step fails.
template <class Step, class Rest>
bool fold_runs(const ArrayValue& a, Step&& step, Rest&& rest) {
  bool ok = true;
  for_each_run(a, [&](const Value& x, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
      auto changed = step(x);
      if (!changed) return ok = false;
      if (!*changed) {
        rest(count - i - 1);
        break;
      }
    }
    return true;
  });
  return ok;
}

LambdaResult fn_reduce(Args args, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits) {
  Value acc, array;
  ClosureRef fn;
  LambdaResult failure;
  if (!fold_args(args, ctx, env, limits, acc, array, fn, failure)) return failure;
  Value pair[2];
  auto step = [&](const Value& cell) -> std::optional<bool> {
    pair[0] = acc;
    pair[1] = cell;
    LambdaResult r = apply_closure(*fn, pair, ctx, limits);
    if (r.is_closure()) r = LambdaResult::fail(ErrorCode::Calc);
    if (r.is_error()) {
      failure = std::move(r);
      return std::nullopt;
    }
    const bool changed = !shape::same_value(acc, r.value);
    acc = std::move(r.value);
    return changed;
  };
  if (!fold_runs(array.as_array(), step, [](std::uint64_t) {})) return failure;
  return LambdaResult::of(std::move(acc));
}

LambdaResult fn_scan(Args args, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits) {
  Value acc, array;
  ClosureRef fn;
  LambdaResult failure;
  if (!fold_args(args, ctx, env, limits, acc, array, fn, failure)) return failure;
  const ArrayValue& a = array.as_array();
  if (a.size() > MAX_ARRAY_CELLS) return LambdaResult::fail(ErrorCode::Value);
  if (!limits.cells_fit(a.size())) return LambdaResult::fail(ErrorCode::Num);
  // The results in row-major order; a last run of one result stays a run.
  std::vector<Value> cells;
  cells.reserve(a.cells.size());
  Value last;
  std::uint64_t last_count = 0;
  Value pair[2];
  auto step = [&](const Value& cell) -> std::optional<bool> {
    pair[0] = acc;
    pair[1] = cell;
    LambdaResult r = apply_closure(*fn, pair, ctx, limits);
    bool changed = false;
    if (last_count) cells.push_back(std::move(last));
    if (r.kind == LambdaResult::Kind::Value) {
      changed = !shape::same_value(acc, r.value);
      acc = r.value;
      last = std::move(r.value);
    } else {
      last = cell_of(std::move(r));  // the accumulator keeps its value
    }
    last_count = 1;
    if (cells.size() > MAX_ARRAY_CELLS) return std::nullopt;
    return changed;
  };
  auto rest = [&](std::uint64_t count) {
    for (std::uint64_t i = 0; i < count && cells.size() <= MAX_ARRAY_CELLS; ++i) cells.push_back(last);
  };
  // A run ending the array stays one run: its copies are written out only
  // when more positions follow.
  std::uint64_t pending = 0;
  bool ok = true;
  for_each_run(a, [&](const Value& x, std::uint64_t count) {
    rest(pending);
    pending = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      auto changed = step(x);
      if (!changed) return ok = false;
      if (!*changed) {
        pending = count - i - 1;
        break;
      }
    }
    return true;
  });
  if (!ok) return LambdaResult::fail(ErrorCode::Value);
  last_count += pending;
  const std::uint32_t R = a.logical_rows(), C = a.logical_cols();
  // Positions from `held` on hold `last`: whole rows of them past the
  // array's held rows are alike.
  const std::uint64_t held = cells.size();
  const auto held_rows = std::max(a.rows, std::uint32_t(held / C + (held % C != 0)));
  CalcResult out = shape::build(R, C, held_rows, C, [&](std::uint32_t r, std::uint32_t c) -> Value {
    const std::uint64_t k = std::uint64_t(r) * C + c;
    return k < held ? cells[std::size_t(k)] : last;
  });
  if (!out) return LambdaResult::fail(out.error());
  return LambdaResult::of(std::move(out).value());
}

// BYROW (by_row) and BYCOL: one application per line on a fresh 1 x C or R x 1
// array. A line of a range is the range's row or column: it keeps its place
// on the sheet, so a function taking a range reads it as one. Lines past
// the array's held block (a whole column's rows past the data) are alike:
// the function is applied to the first of them for all.
LambdaResult fn_by_line(Args args, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits, bool by_row) {
  if (args.size() != 2) return LambdaResult::fail(ErrorCode::Value);
  LambdaResult failure;
  Value array;
  if (!lambda_value_of(args[0], ctx, env, limits, array, failure)) return failure;
  array = as_array(std::move(array));
  ClosureRef fn;
  if (!resolve(args[1], env, limits, fn, failure)) return failure;
  const ArrayValue& a = array.as_array();
  const std::uint32_t lines = by_row ? a.logical_rows() : a.logical_cols();
  const std::uint32_t held_lines = by_row ? a.rows : a.cols;
  const std::uint32_t width = by_row ? a.cols : a.rows;
  const std::uint32_t applied = held_lines + (held_lines < lines ? 1 : 0);
  if (!limits.cells_fit(applied)) return LambdaResult::fail(ErrorCode::Num);
  std::vector<Value> out;
  out.reserve(applied);
  for (std::uint32_t i = 0; i < applied; ++i) {
    if (!limits.cells_fit(width)) return LambdaResult::fail(ErrorCode::Num);
    std::vector<Value> slice;
    const bool past = i >= held_lines;
    if (past) slice = by_row ? a.tail_row : a.tail_col;
    else if (by_row) cells_of_row(a, i, 0, width, slice);
    else cells_of_column(a, i, 0, width, slice);
    ArrayValue line_cells = by_row ? array_from_values(std::move(slice), 1, width)
                                   : array_from_values(std::move(slice), width, 1);
    if (a.has_origin) {
      line_cells.has_origin = true;
      line_cells.origin_sheet = a.origin_sheet;
      line_cells.origin_row = a.origin_row + (by_row ? i : 0);
      line_cells.origin_col = a.origin_col + (by_row ? 0 : i);
    }
    // A line along a whole row (column) keeps its tail.
    if (by_row && a.tail_cols) {
      line_cells.tail_cols = a.tail_cols;
      line_cells.tail_col.push_back(past ? a.tail_corner : a.tail_col[i]);
    } else if (!by_row && a.tail_rows) {
      line_cells.tail_rows = a.tail_rows;
      line_cells.tail_row.push_back(past ? a.tail_corner : a.tail_row[i]);
    }
    Value line = make_array(std::move(line_cells));
    LambdaResult r = apply_closure(*fn, std::span<const Value>(&line, 1), ctx, limits);
    if (r.is_error()) return r;
    if (r.is_closure()) return LambdaResult::fail(ErrorCode::Calc);
    // One cell per line: a larger result is the empty-array error.
    if (r.value.is_array() && r.value.as_array().size() != 1) return LambdaResult::fail(ErrorCode::Calc);
    CalcResult single = single_value(std::move(r.value));
    if (!single) return LambdaResult::fail(single.error());
    out.push_back(std::move(single).value());
  }
  auto value_at = [&](std::uint32_t r, std::uint32_t c) { return out[by_row ? r : c]; };
  CalcResult result = by_row ? shape::build(lines, 1, held_lines, 1, value_at)
                             : shape::build(1, lines, 1, held_lines, value_at);
  if (!result) return LambdaResult::fail(result.error());
  return LambdaResult::of(std::move(result).value());
}

// A row or column count of MAKEARRAY.
Result<std::uint32_t, ErrorCode> dimension_arg(const Value& v) {
  double d = 0;
  switch (v.kind()) {
    case ValueKind::Number:
      if (!std::isfinite(v.as_number())) return err(ErrorCode::Num);
      d = v.as_number();
      break;
    case ValueKind::Text: {
      auto n = text_to_number(v.as_text());
      if (!n) return err(n.error());
      d = *n;
      break;
    }
    case ValueKind::Boolean:
      d = v.as_boolean() ? 1 : 0;
      break;
    case ValueKind::Empty:
      d = 0;
      break;
    case ValueKind::Error:
      return err(v.as_error());
    case ValueKind::Array:
      return err(ErrorCode::Value);
  }
  d = std::trunc(d);
  if (d < 1 || d > 1048576) return err(ErrorCode::Value);
  return std::uint32_t(d);
}

LambdaResult fn_makearray(Args args, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits) {
  if (args.size() != 3) return LambdaResult::fail(ErrorCode::Value);
  LambdaResult failure;
  Value v;
  if (!lambda_value_of(args[0], ctx, env, limits, v, failure)) return failure;
  auto rows = dimension_arg(v);
  if (!rows) return LambdaResult::fail(rows.error());
  if (!lambda_value_of(args[1], ctx, env, limits, v, failure)) return failure;
  auto cols = dimension_arg(v);
  if (!cols) return LambdaResult::fail(cols.error());
  ClosureRef fn;
  if (!resolve(args[2], env, limits, fn, failure)) return failure;
  std::uint64_t n = std::uint64_t(*rows) * *cols;
  if (n > MAX_ARRAY_CELLS) return LambdaResult::fail(ErrorCode::Value);
  if (!limits.cells_fit(n)) return LambdaResult::fail(ErrorCode::Num);
  std::vector<Value> cells;
  cells.reserve(n);
  Value rc[2];
  for (std::uint32_t r = 1; r <= *rows; ++r)
    for (std::uint32_t c = 1; c <= *cols; ++c) {
      rc[0] = Value::number(r);
      rc[1] = Value::number(c);
      cells.push_back(cell_of(apply_closure(*fn, rc, ctx, limits)));
    }
  return finish_array(std::move(cells), *rows, *cols);
}

}  // namespace

LambdaResult eval_lambda_family(std::string_view name, Args args, const EvalContext& ctx, const LambdaEnv& env,
                                EvalLimits& limits) {
  if (name == "LET") return fn_let(args, ctx, env, limits);
  if (name == "LAMBDA") return make_closure(args, env, limits);
  if (name == "ISOMITTED") return fn_isomitted(args, env);
  if (name == "MAP") return fn_map(args, ctx, env, limits);
  if (name == "REDUCE") return fn_reduce(args, ctx, env, limits);
  if (name == "SCAN") return fn_scan(args, ctx, env, limits);
  if (name == "BYROW") return fn_by_line(args, ctx, env, limits, true);
  if (name == "BYCOL") return fn_by_line(args, ctx, env, limits, false);
  if (name == "MAKEARRAY") return fn_makearray(args, ctx, env, limits);
  return LambdaResult::fail(ErrorCode::Value);
}

}  // namespace movir::calc
