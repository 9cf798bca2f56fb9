#include "calc/eval.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/grid.h"
#include "calc/reach.h"
#include "calc/registry.h"
#include "calc/returned.h"

namespace movir::calc {

namespace {

// Cell-by-cell number conversion of the prefix operators.
Value unary_cell(const Value& v, bool negate) {
  switch (v.kind()) {
    case ValueKind::Number: {
      double x = v.as_number();
      if (!std::isfinite(x)) return Value::error(ErrorCode::Num);
      return Value::number(negate ? -x : x);
    }
    case ValueKind::Text: {
      auto r = text_to_number(v.as_text());
      if (!r) return Value::error(r.error());
      return Value::number(negate ? -*r : *r);
    }
    case ValueKind::Boolean:
      return Value::number(negate ? -double(v.as_boolean()) : double(v.as_boolean()));
    case ValueKind::Empty:
      return Value::number(negate ? -0.0 : 0.0);
    case ValueKind::Error:
      return v;
    case ValueKind::Array:
      break;
  }
  return Value::error(ErrorCode::Value);
}

Result<double, ErrorCode> arith_operand(const Value& v) { return value_to_number(v); }

}  // namespace

std::optional<ReachRect> area_rect(const Area& area) {
  switch (area.kind) {
    case Area::Kind::Cell:
      break;
    case Area::Kind::Cells:
      if (area.last.row < area.first.row || area.last.col < area.first.col) return std::nullopt;
      break;
    case Area::Kind::Rows:
    case Area::Kind::Columns:
      if (area.last_line < area.first_line) return std::nullopt;
      break;
  }
  const ReachRect r = rect_of(area);
  if (r.last_row >= kSheetRows || r.last_col >= kSheetCols) return std::nullopt;
  return r;
}

ReachRect held_block(const ReachRect& area, std::uint32_t last_stored_row, std::uint32_t last_stored_col) {
  ReachRect held = area;
  if (area.last_row == kSheetRows - 1)
    held.last_row = std::max(area.first_row, std::min(area.last_row, last_stored_row));
  if (area.last_col == kSheetCols - 1)
    held.last_col = std::max(area.first_col, std::min(area.last_col, last_stored_col));
  return held;
}

std::optional<Value> implicit_intersection(const ArrayValue& a, const EvalContext& ctx) {
  // The array's own shape: a whole column meets every row, blank past its
  // stored ones.
  const std::uint32_t rows = a.logical_rows(), cols = a.logical_cols();
  std::uint64_t r = 0, c = 0;
  if (a.has_origin) {
    if (rows != 1) {
      if (ctx.row < a.origin_row) return std::nullopt;
      r = ctx.row - a.origin_row;
    }
    if (cols != 1) {
      if (ctx.col < a.origin_col) return std::nullopt;
      c = ctx.col - a.origin_col;
    }
  } else {
    r = rows == 1 ? 0 : ctx.row;
    c = cols == 1 ? 0 : ctx.col;
    if (rows > 1 || cols > 1) ctx.view.mark_uncomputable();
  }
  if (r >= rows || c >= cols) return std::nullopt;
  return a.logical_at(std::uint32_t(r), std::uint32_t(c));
}

CalcResult eval_unary(UnaryOp op, Value operand, const EvalContext& ctx) {
  if (op == UnaryOp::Intersect) {
    if (!operand.is_array()) return operand;
    auto cell = implicit_intersection(operand.as_array(), ctx);
    if (!cell) return ErrorCode::Value;
    return std::move(*cell);
  }
  bool negate = op == UnaryOp::Minus;
  if (!operand.is_array()) {
    auto n = value_to_number(operand);
    if (!n) return n.error();
    return Value::number(negate ? -*n : *n);
  }
  return broadcast_cells(std::array<const Value*, 1>{&operand}, [&](const std::array<const Value*, 1>& v) {
    return unary_cell(*v[0], negate);
  });
}

CalcResult eval_percent(const Value& v) {
  if (v.is_array()) return ErrorCode::Value;
  auto n = value_to_number(v);
  if (!n) return n.error();
  return Value::number(*n / 100.0);
}

CalcResult eval_binary_scalar(BinaryOp op, const Value& left, const Value& right) {
  switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Pow: {
      auto a = arith_operand(left);
      if (!a) return a.error();
      auto b = arith_operand(right);
      if (!b) return b.error();
      double x = *a, y = *b, r = 0;
      switch (op) {
        case BinaryOp::Add: r = x + y; break;
        case BinaryOp::Sub: r = x - y; break;
        case BinaryOp::Mul: r = x * y; break;
        case BinaryOp::Div:
          if (y == 0) return ErrorCode::Div0;
          r = x / y;
          break;
        default: r = std::pow(x, y); break;
      }
      if (!std::isfinite(r)) return ErrorCode::Num;
      return Value::number(r);
    }
    case BinaryOp::Concat: {
      auto a = value_to_text(left);
      if (!a) return a.error();
      auto b = value_to_text(right);
      if (!b) return b.error();
      // Measure before joining: a text result holds at most MAX_TEXT_CHARS.
      if (a->size() + b->size() > MAX_TEXT_CHARS && !text_fits(count_chars(*a) + count_chars(*b)))
        return ErrorCode::Value;
      std::string joined;
      joined.reserve(a->size() + b->size());
      joined += *a;
      joined += *b;
      return Value::text(joined);
    }
    default: {
      auto ord = compare_values(left, right, NumberOrder::Tolerant);
      if (!ord) return ord.error();
      Ordering o = *ord;
      bool r = false;
      switch (op) {
        case BinaryOp::Eq: r = o == Ordering::Equal; break;
        case BinaryOp::Ne: r = o != Ordering::Equal; break;
        case BinaryOp::Gt: r = o == Ordering::Greater; break;
        case BinaryOp::Ge: r = o != Ordering::Less; break;
        case BinaryOp::Lt: r = o == Ordering::Less; break;
        default: r = o != Ordering::Greater; break;
      }
      return Value::boolean(r);
    }
  }
}

CalcResult eval_binary(BinaryOp op, Value left, Value right) {
  if (left.is_error()) return left.as_error();
  if (right.is_error()) return right.as_error();
  if (!left.is_array() && !right.is_array()) return eval_binary_scalar(op, left, right);

  // Broadcast over the operands' own shapes: a scalar is a 1 x 1 array; an
  // extent of 1 repeats, a longer one is followed cell by cell, and only
  // cells outside an operand's extent are "#N/A".
  return broadcast_cells(std::array<const Value*, 2>{&left, &right}, [&](const std::array<const Value*, 2>& v) {
    if (!v[0] || !v[1]) return Value::error(ErrorCode::NA);
    return eval_binary_scalar(op, *v[0], *v[1]).into_value();
  });
}

Arg reference_to_arg(const Reference& ref) { return Arg{Arg::Kind::Reference, Value(), &ref, nullptr}; }

bool is_lazy_family(std::string_view name) {
  static constexpr std::string_view kLazy[] = {"LAMBDA", "LET",   "MAP",       "REDUCE",   "SCAN",
                                               "BYROW",  "BYCOL", "MAKEARRAY", "ISOMITTED"};
  for (auto n : kLazy)
    if (ascii_iequals(n, name)) return true;
  return false;
}

bool returns_reference(std::string_view name) {
  static constexpr std::string_view kReferenceResults[] = {"IF",       "CHOOSE",  "INDEX", "OFFSET",
                                                           "INDIRECT", "XLOOKUP", "LET"};
  for (auto n : kReferenceResults)
    if (ascii_iequals(n, name)) return true;
  return false;
}

bool takes_reference(const FunctionSpec& spec, std::size_t i) {
  return in_args(spec.reference_args | spec.range_only_args, i);
}

bool reads_cells(const Expr& node) {
  switch (node.kind) {
    case ExprKind::Literal:
    case ExprKind::Missing:
      return false;
    case ExprKind::Reference:
    case ExprKind::Range:
    case ExprKind::List:
      return true;
    case ExprKind::Call:
      if (ascii_iequals(node.name, "INDIRECT") || ascii_iequals(node.name, "OFFSET")) return true;
      break;
    default:
      break;
  }
  for (const Expr& child : node.children)
    if (reads_cells(child)) return true;
  return false;
}

bool is_range_value(const Arg& a) {
  return a.kind == Arg::Kind::Value && a.from_reference && a.value.is_array() && a.value.as_array().has_origin;
}

CalcResult limit_text(CalcResult r) {
  if (r.ok() && r.value().is_text()) {
    std::string_view t = r.value().as_text();
    if (t.size() > MAX_TEXT_CHARS && !text_fits(count_chars(t))) return ErrorCode::Value;
  }
  return r;
}

CalcResult intersect_range(CalcResult r, const EvalContext& ctx) {
  if (!r || !r.value().is_array() || ctx.array_mode || !ctx.view.cuts_references()) return r;
  const ArrayValue& a = r.value().as_array();
  if (!a.has_origin) return r;
  auto cell = implicit_intersection(a, ctx);
  if (!cell) return ErrorCode::Value;
  return std::move(*cell);
}

bool reduce_array_argument(Arg& a, const EvalContext& ctx) {
  if (a.kind != Arg::Kind::Value || !a.value.is_array()) return true;
  auto cell = implicit_intersection(a.value.as_array(), ctx);
  if (!cell) return false;
  a.value = std::move(*cell);
  return true;
}

namespace {

// Whether an argument holds several cells: an array, an area, or a name
// standing for one.
bool holds_several_cells(const Arg& a, const EvalContext& ctx) {
  if (a.kind == Arg::Kind::Value) return a.value.is_array() && a.value.as_array().logical_size() > 1;
  if (a.kind != Arg::Kind::Reference) return false;
  if (const Area* area = reference_area(a)) {
    const ReachRect r = rect_of(*area);
    return r.first_row != r.last_row || r.first_col != r.last_col;
  }
  if (!std::holds_alternative<NameRef>(*a.reference)) return false;
  CalcResult v = ctx.view.reference_value(ctx.sheet, *a.reference);
  return v && v.value().is_array() && v.value().as_array().logical_size() > 1;
}

// A reference given where a function takes one value, in a formula that has
// a cell of its own: a range stands for its cell in the formula's row (when
// it spans several rows) and column (several columns). The argument becomes
// a reference to that one cell, kept in `owned`; false when the formula's row
// or column lies outside the range. Single cells, and references the view
// reads its own way, stay for the handler; a name standing for a rectangle is
// cut through the array it reads as.
bool cut_reference(Arg& arg, const EvalContext& ctx, std::vector<Reference>& owned, std::size_t room) {
  const std::string* sheet = nullptr;
  const Area* area = reference_area(arg, &sheet);
  if (!area) {
    if (!std::holds_alternative<NameRef>(*arg.reference)) return true;
    CalcResult v = ctx.view.reference_value(ctx.sheet, *arg.reference);
    if (!v || !v.value().is_array()) return true;
    auto cell = implicit_intersection(v.value().as_array(), ctx);
    if (!cell) return false;
    arg = Arg::of_value(std::move(*cell));
    return true;
  }
  if (area->kind == Area::Kind::Cell) return true;
  const ReachRect b = rect_of(*area);
  std::uint32_t r = b.first_row, c = b.first_col;
  if (b.first_row != b.last_row) {
    if (ctx.row < b.first_row || ctx.row > b.last_row) return false;
    r = ctx.row;
  }
  if (b.first_col != b.last_col) {
    if (ctx.col < b.first_col || ctx.col > b.last_col) return false;
    c = ctx.col;
  }
  if (b.first_row == b.last_row && b.first_col == b.last_col) return true;
  // Reserved once for every argument, so earlier cut references stay put.
  if (owned.capacity() == 0) owned.reserve(room);
  Area one = Area::cell(CellRef{r, std::uint16_t(c), false, false});
  if (sheet) owned.push_back(Reference{SheetAreaRef{*sheet, one}});
  else owned.push_back(Reference{LocalRef{one}});
  arg.reference = &owned.back();
  return true;
}

// An array an operator or a function computed: not read from a range, nor
// written as a constant.
bool computed_array(const Arg& a) {
  return a.kind == Arg::Kind::Value && a.computed && a.value.is_array() && !a.value.as_array().has_origin;
}

// Whether ranges met where one value is expected are intersected.
bool intersects_ranges(const EvalContext& ctx) { return !ctx.array_mode && ctx.view.cuts_references(); }

// The value of a node where one value is expected, evaluated at `depth`. A
// reference written there is cut to its one cell before anything is read, so
// a whole column intersects at any row, however few cells it holds.
CalcResult one_value(const Expr& node, const EvalContext& ctx, std::uint64_t depth) {
  if (node.kind == ExprKind::Reference && depth <= kMaxEvalDepth && intersects_ranges(ctx)) {
    Arg a = reference_to_arg(*node.reference);
    std::vector<Reference> owned;
    if (!cut_reference(a, ctx, owned, 1)) return ErrorCode::Value;
    return intersect_range(arg_value(a, ctx), ctx);
  }
  return intersect_range(evaluate_node(node, ctx, depth), ctx);
}

// An argument computed once per element of an array, in a formula that has
// a cell of its own: inside an array argument everything stays whole; a
// range, or an array read from one, stands for its cell in the formula's row
// or column (false when it lies outside); an array written as a constant or
// computed from constants only stays whole; any other computed array leaves
// the formula to the application (false).
bool prepare_lifted_argument(Arg& a, const EvalContext& ctx, std::vector<Reference>& owned, std::size_t room) {
  if (ctx.array_mode) return true;
  if (a.kind == Arg::Kind::Reference) return cut_reference(a, ctx, owned, room);
  if (a.kind != Arg::Kind::Value || !a.value.is_array()) return true;
  if (a.value.as_array().has_origin) return reduce_array_argument(a, ctx);
  if (!a.computed || a.constant) return true;
  ctx.view.mark_uncomputable();
  return false;
}

// The arguments of a function that does not take arrays, in a formula that
// has a cell of its own: array arguments reach the handler whole, and inside
// an array argument several cells given for one value leave the formula to
// the application; elsewhere they are intersected with the formula's cell.
// False when the call is "#VALUE!".
bool prepare_scalar_arguments(const FunctionSpec& spec, std::span<Arg> args, const EvalContext& ctx,
                              std::vector<Reference>& owned) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    Arg& a = args[i];
    if (in_args(spec.array_args | spec.array_mode_args, i)) continue;
    if (in_args(spec.range_args, i)) {
      if (is_range_value(a)) continue;
    } else if (in_args(spec.lifted_args, i)) {
      if (!prepare_lifted_argument(a, ctx, owned, args.size())) return false;
      continue;
    }
    const bool range = in_args(spec.range_args, i) && a.kind == Arg::Kind::Reference;
    if (ctx.array_mode && !range && holds_several_cells(a, ctx)) {
      ctx.view.mark_uncomputable();
      return false;
    }
    if (in_args(spec.range_only_args, i) && computed_array(a)) return false;
    if (!reduce_array_argument(a, ctx)) return false;
    if (a.kind == Arg::Kind::Reference && !range && !cut_reference(a, ctx, owned, args.size())) return false;
  }
  return true;
}

// The one-value arguments of a function that takes arrays, in a formula that
// has a cell of its own: several cells leave the formula to the application
// (false), except in an intersected argument outside array arguments, which
// takes the formula's cell ("#VALUE!" when it lies outside). A cell-by-cell
// argument takes the formula's cell of a range outside array arguments and
// stays whole otherwise.
bool prepare_value_arguments(const FunctionSpec& spec, std::span<Arg> args, const EvalContext& ctx,
                             std::vector<Reference>& owned) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    Arg& a = args[i];
    if (in_args(spec.elementwise_args, i)) {
      if (ctx.array_mode) continue;
      if (a.kind == Arg::Kind::Value) {
        a.value = intersect_range(std::move(a.value), ctx).into_value();
      } else if (a.kind == Arg::Kind::Reference && holds_several_cells(a, ctx) &&
                 !cut_reference(a, ctx, owned, args.size())) {
        a = Arg::of_value(Value::error(ErrorCode::Value));
      }
      continue;
    }
    const bool intersected = in_args(spec.intersected_args, i);
    if (!intersected && !in_args(spec.one_value_args, i)) continue;
    if (!holds_several_cells(a, ctx)) continue;
    if (!intersected || ctx.array_mode) {
      ctx.view.mark_uncomputable();
      return false;
    }
    bool hit = a.kind == Arg::Kind::Value ? reduce_array_argument(a, ctx) : cut_reference(a, ctx, owned, args.size());
    if (!hit) a = Arg::of_value(Value::error(ErrorCode::Value));
  }
  return true;
}

// An argument of several values: an array of more than one cell.
bool holds_several_values(const Arg& a) {
  return a.kind == Arg::Kind::Value && a.value.is_array() && a.value.as_array().logical_size() > 1;
}

// A range of several cells a function returned (or a name bound to one).
bool holds_returned_range(const Arg& a) { return is_range_value(a) && a.value.as_array().logical_size() > 1; }

// Whether several references a function gave stand where the call takes
// them one at a time: only the ranges of the criteria functions (COUNTIF,
// SUMIF and their kin) do; anywhere else the call is "#VALUE!".
bool refuses_references(const FunctionSpec& spec, std::span<const Arg> args) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i].kind == Arg::Kind::References && !in_args(spec.range_only_args, i)) return true;
  return false;
}

// The arguments of a call computed once per element: several references a
// function gave (with the criteria computed once per element, taken element
// by element beside them), and, where a function that gives references is
// asked for its own, an array given where it takes one value. None for an
// ordinary call.
std::vector<std::size_t> lifted_positions(const FunctionSpec& spec, std::span<const Arg> args,
                                          const EvalContext& ctx) {
  std::vector<std::size_t> at;
  bool references = false;
  for (const Arg& a : args) references = references || a.kind == Arg::Kind::References;
  const bool gives_references = reference_wanted(ctx) && !spec.takes_arrays;
  if (!references && !gives_references) return at;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& a = args[i];
    if (a.kind == Arg::Kind::References) {
      at.push_back(i);
    } else if (holds_several_values(a)) {
      if ((references && in_args(spec.lifted_args, i)) ||
          (gives_references && !in_args(spec.range_args | spec.array_args | spec.array_mode_args, i)))
        at.push_back(i);
    }
  }
  return at;
}

// The call once per element of the arguments at `at`, broadcast as operators
// broadcast their operands (an argument of one row or column repeats it, one
// of another extent gives "#N/A" past its end): the array of the results, an
// array result "#VALUE!" in its cell. Asked for its own reference, the call
// leaves one reference per element instead, where any element gave one.
CalcResult lift_call(const FunctionSpec& spec, std::span<Arg> args, const EvalContext& ctx,
                     const std::vector<std::size_t>& at) {
  // A formula with a cell of its own reads these references there only.
  if (ctx.view.cuts_references()) return leave_uncomputed(ctx);
  auto extent = [&](const Arg& a) {
    if (a.kind == Arg::Kind::References) return std::pair{a.references->rows, a.references->cols};
    return std::pair{a.value.as_array().rows, a.value.as_array().cols};
  };
  std::uint32_t rows = 1, cols = 1;
  for (std::size_t i : at) {
    auto [r, c] = extent(args[i]);
    rows = std::max(rows, r);
    cols = std::max(cols, c);
  }
  if (std::uint64_t(rows) * cols > MAX_ARRAY_CELLS) return ErrorCode::Value;
  const bool wanted = reference_wanted(ctx);
  std::vector<std::optional<Reference>> refs;
  bool any_ref = false;
  std::vector<Value> cells;
  cells.reserve(std::size_t(rows) * cols);
  if (wanted) refs.reserve(std::size_t(rows) * cols);
  std::vector<Arg> one(args.begin(), args.end());
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      bool missing = false;
      for (std::size_t i : at) {
        auto [er, ec] = extent(args[i]);
        const std::uint32_t ri = er == 1 ? 0 : r, ci = ec == 1 ? 0 : c;
        if (ri >= er || ci >= ec) {
          missing = true;
          break;
        }
        const std::size_t k = std::size_t(ri) * ec + ci;
        if (args[i].kind == Arg::Kind::References) {
          const ReferenceArray& many = *args[i].references;
          one[i] = many.refs[k] ? reference_to_arg(*many.refs[k]) : Arg::of_computed(many.values[k]);
        } else {
          one[i] = Arg::of_computed(args[i].value.as_array().cells[k]);
        }
      }
      std::optional<Reference> ref;
      Value cell = Value::error(ErrorCode::NA);
      if (!missing) {
        ReturnedReference slot;
        EvalContext each = ctx;
        each.returned = wanted ? &slot : nullptr;
        CalcResult v = invoke_function(spec, one, each);
        if (slot.ref) ref = std::move(slot.ref);
        if (!v) cell = Value::error(v.error());
        else if (v.value().is_array() || slot.refs) cell = Value::error(ErrorCode::Value);
        else cell = std::move(v).value();
      }
      any_ref = any_ref || ref.has_value();
      if (wanted) refs.push_back(std::move(ref));
      cells.push_back(std::move(cell));
    }
  }
  if (any_ref) {
    auto many = std::make_shared<ReferenceArray>();
    many->rows = rows;
    many->cols = cols;
    many->refs = std::move(refs);
    many->values = std::move(cells);
    ctx.returned->refs = std::move(many);
    return Value();
  }
  return make_array(array_from_values(std::move(cells), rows, cols));
}

}  // namespace

CalcResult leave_uncomputed(const EvalContext& ctx) {
  ctx.view.mark_uncomputable();
  return ErrorCode::Value;
}

CalcResult invoke_function(const FunctionSpec& spec, std::span<Arg> args, const EvalContext& ctx) {
  const std::vector<std::size_t> lifted = lifted_positions(spec, args, ctx);
  if (!lifted.empty()) {
    if (refuses_references(spec, args)) return ErrorCode::Value;
    return lift_call(spec, args, ctx, lifted);
  }
  std::vector<Reference> owned;  // cut references live until the handler returns
  if (!spec.takes_arrays) {
    if (ctx.view.cuts_references()) {
      if (!prepare_scalar_arguments(spec, args, ctx, owned)) return ErrorCode::Value;
    } else {
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (in_args(spec.array_args, i)) continue;
        // A range a function returned stays whole, as the range written
        // there does (several cells for one value are the handler's error);
        // without a cell of its own, the formula computes a lifted argument
        // once per element.
        if (in_args(spec.range_args, i) ? is_range_value(args[i])
                                         : in_args(spec.lifted_args, i) || holds_returned_range(args[i]))
          continue;
        if (in_args(spec.range_only_args, i) && computed_array(args[i])) return ErrorCode::Value;
        if (!reduce_array_argument(args[i], ctx)) return ErrorCode::Value;
      }
    }
  } else if (ctx.view.cuts_references()) {
    if (spec.unsettled_args != 0)
      for (std::size_t i = 0; i < args.size(); ++i)
        if (in_args(spec.unsettled_args, i) && computed_array(args[i])) return leave_uncomputed(ctx);
    if ((spec.one_value_args | spec.intersected_args | spec.elementwise_args) != 0 &&
        !prepare_value_arguments(spec, args, ctx, owned))
      return ErrorCode::Value;
  }
  return limit_text(spec.handler(ctx, std::span<const Arg>(args.data(), args.size())));
}

bool evaluated_whole(const FunctionSpec& spec, std::size_t i) {
  return in_args(spec.array_mode_args | spec.range_only_args | spec.unsettled_args, i);
}

std::optional<EvalContext> array_argument_context(const FunctionSpec& spec, const EvalContext& ctx) {
  if ((spec.array_mode_args | spec.range_only_args | spec.unsettled_args) == 0 || ctx.array_mode)
    return std::nullopt;
  EvalContext inside = ctx;
  inside.array_mode = true;
  return inside;
}

namespace {

// A whole number picked by INDEX in a range built with ":": truncated toward
// zero and held to the 64-bit range.
Result<std::int64_t, ErrorCode> whole_number(const Expr& node, const EvalContext& ctx, std::uint64_t depth) {
  CalcResult v = one_value(node, ctx, depth);
  if (!v) return err(v.error());
  auto n = value_to_number(v.value());
  if (!n) return err(n.error());
  double t = std::trunc(*n);
  if (t >= 9.2e18) return std::int64_t(9'200'000'000'000'000'000);
  if (t <= -9.2e18) return std::int64_t(-9'200'000'000'000'000'000);
  return std::int64_t(t);
}

// A call of a function that returns references, made where an argument
// takes references: its value, and the area it gave when its result is one
// (or the areas, one per element of an array it was given).
struct ReferenceCall {
  CalcResult value;
  std::optional<Reference> ref;
  std::shared_ptr<const ReferenceArray> refs;
};

ReferenceCall call_for_reference(const Expr& node, const EvalContext& ctx, std::uint64_t depth) {
  ReturnedReference slot;
  EvalContext asking = ctx;
  asking.returned = &slot;
  CalcResult v = evaluate_node(node, asking, depth);
  return ReferenceCall{std::move(v), std::move(slot.ref), std::move(slot.refs)};
}

// One side of a range built with ":": a written area, a range built the same
// way, INDEX picking from one, or another function's result that is a
// reference (OFFSET, INDIRECT, IF, CHOOSE, XLOOKUP). A side that gives an
// error gives that error; anything else is "#REF!", as before.
Result<Reference, ErrorCode> built_reference(const Expr& node, const EvalContext& ctx, std::uint64_t depth) {
  if (depth > kMaxEvalDepth) return err(ErrorCode::Value);
  if (node.kind == ExprKind::Reference) {
    const Reference& ref = *node.reference;
    if (std::holds_alternative<LocalRef>(ref) || std::holds_alternative<SheetAreaRef>(ref)) return ref;
    return err(ErrorCode::Ref);
  }
  if (node.kind == ExprKind::Range) {
    auto left = built_reference(node.children[0], ctx, depth + 1);
    if (!left) return left;
    auto right = built_reference(node.children[1], ctx, depth + 1);
    if (!right) return right;
    return range_between(*left, *right);
  }
  if (node.kind == ExprKind::Call && ascii_iequals(node.name, "INDEX") &&
      (node.children.size() == 2 || node.children.size() == 3)) {
    auto table = built_reference(node.children[0], ctx, depth + 1);
    if (!table) return table;
    auto r = whole_number(node.children[1], ctx, depth + 1);
    if (!r) return err(r.error());
    std::optional<std::int64_t> c;
    if (node.children.size() == 3) {
      auto n = whole_number(node.children[2], ctx, depth + 1);
      if (!n) return err(n.error());
      c = *n;
    }
    auto area = index_area(sheet_area(*table), *r, c);
    if (!area) return err(area.error());
    return on_sheet_of(*table, *area);
  }
  if (node.kind == ExprKind::Call && returns_reference(node.name)) {
    ReferenceCall call = call_for_reference(node, ctx, depth + 1);
    if (call.ref) return std::move(*call.ref);
    // Several areas make no one range.
    if (call.refs) return err(ErrorCode::Value);
    if (!call.value) return err(call.value.error());
    if (call.value.value().is_error()) return err(call.value.value().as_error());
  }
  return err(ErrorCode::Ref);
}

CalcResult eval_call(const Expr& node, const EvalContext& ctx, std::uint64_t depth) {
  const FunctionSpec* spec = lookup_function(function_registry(), node.name);
  if (!spec) return ErrorCode::Name;
  std::size_t n = node.children.size();
  if (n < spec->min_args || (spec->max_args && n > *spec->max_args)) return ErrorCode::Value;
  std::vector<Arg> args;
  args.reserve(n);
  // Ranges built with ":" and references functions returned, reserved once,
  // and the references functions gave one per element of an array.
  std::vector<Reference> built;
  std::vector<std::shared_ptr<const ReferenceArray>> lifted;
  if (is_lazy_family(node.name)) {
    for (const Expr& child : node.children) args.push_back(Arg::of_node(child));
  } else {
    // Arguments never leave a reference where this call's caller asked for one.
    EvalContext plain = ctx;
    plain.returned = nullptr;
    const std::optional<EvalContext> inside = array_argument_context(*spec, plain);
    const bool mark_constants = spec->lifted_args != 0 && ctx.view.cuts_references();
    for (std::size_t i = 0; i < n; ++i) {
      const Expr& child = node.children[i];
      if (child.kind == ExprKind::Reference) {
        args.push_back(reference_to_arg(*child.reference));
      } else if (child.kind == ExprKind::Missing) {
        args.push_back(Arg::of_omitted());
      } else if (child.kind == ExprKind::Range) {
        // A range built at run time reaches the function as the reference
        // it is; kept until the handler returns.
        auto ref = built_reference(child, plain, depth + 1);
        if (!ref) {
          // A range that cannot be built is the call's error where a range
          // is taken; elsewhere a value the function may test.
          if (!spec->takes_arrays && in_args(spec->range_args, i)) return ref.error();
          args.push_back(Arg::of_computed(Value::error(ref.error())));
          continue;
        }
        if (built.capacity() == 0) built.reserve(n);
        built.push_back(std::move(*ref));
        args.push_back(reference_to_arg(built.back()));
      } else {
        const EvalContext& c = inside && evaluated_whole(*spec, i) ? *inside : plain;
        const bool returns_ref = child.kind == ExprKind::Call && returns_reference(child.name);
        Value v;
        if (returns_ref && takes_reference(*spec, i)) {
          ReferenceCall call = call_for_reference(child, c, depth + 1);
          if (call.ref) {
            if (built.capacity() == 0) built.reserve(n);
            built.push_back(std::move(*call.ref));
            args.push_back(reference_to_arg(built.back()));
            continue;
          }
          if (call.refs) {
            args.push_back(Arg::of_references(*call.refs));
            lifted.push_back(std::move(call.refs));
            continue;
          }
          v = std::move(call.value).into_value();
        } else {
          v = evaluate_node(child, c, depth + 1).into_value();
        }
        if (child.kind == ExprKind::Literal) {
          args.push_back(Arg::of_value(std::move(v)));
          continue;
        }
        Arg& a = args.emplace_back(Arg::of_computed(std::move(v)));
        a.from_reference = returns_ref && a.value.is_array() && a.value.as_array().has_origin;
        a.constant = mark_constants && in_args(spec->lifted_args, i) && !reads_cells(child);
      }
    }
  }
  return invoke_function(*spec, args, ctx);
}

}  // namespace

CalcResult evaluate_cell_formula(const Expr& tree, const EvalContext& ctx) { return one_value(tree, ctx, 0); }

CalcResult evaluate_node(const Expr& node, const EvalContext& ctx, std::uint64_t depth) {
  if (depth > kMaxEvalDepth) return ErrorCode::Value;
  switch (node.kind) {
    case ExprKind::Literal:
      return node.value;
    case ExprKind::Missing:
      return Value();
    case ExprKind::Reference:
      return ctx.view.reference_value(ctx.sheet, *node.reference);
    case ExprKind::Unary: {
      CalcResult operand = one_value(node.children[0], ctx, depth + 1);
      if (!operand) return operand;
      return eval_unary(node.unary_op(), std::move(operand).value(), ctx);
    }
    case ExprKind::Percent: {
      CalcResult operand = one_value(node.children[0], ctx, depth + 1);
      if (!operand) return operand;
      return eval_percent(operand.value());
    }
    case ExprKind::Infix: {
      CalcResult left = one_value(node.children[0], ctx, depth + 1);
      if (!left) return left;
      CalcResult right = one_value(node.children[1], ctx, depth + 1);
      if (!right) return right;
      return eval_binary(node.binary_op(), std::move(left).value(), std::move(right).value());
    }
    case ExprKind::Range: {
      auto ref = built_reference(node, ctx, depth);
      if (!ref) return ref.error();
      return ctx.view.reference_value(ctx.sheet, *ref);
    }
    case ExprKind::List:
      return ErrorCode::Ref;
    case ExprKind::Call:
      return eval_call(node, ctx, depth);
  }
  return ErrorCode::Value;
}

}  // namespace movir::calc
