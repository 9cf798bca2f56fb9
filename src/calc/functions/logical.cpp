// Logical functions: IF, IFS, AND, OR, NOT, XOR, IFERROR, IFNA, TRUE, FALSE
// and SWITCH.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "calc/coerce.h"
#include "calc/registry.h"
#include "calc/returned.h"
#include "calc/shape.h"

namespace movir::calc {

namespace {

using Args = std::span<const Arg>;

// Truth of a value; an array is judged by its first cell (looping, not
// recursing, through nested arrays).
Result<bool, ErrorCode> value_to_truth(const Value& v) {
  // The pointer walks down through nested first cells without copying a value. An array with no
  // cells counts as false, and a first cell that holds an error makes the whole array an error.
  const Value* cur = &v;
  while (cur->is_array()) {
    const ArrayValue& a = cur->as_array();
    if (a.cells.empty()) return false;
    cur = &a.cells[0];
  }
  switch (cur->kind()) {
    case ValueKind::Number:
      return cur->as_number() != 0.0;
    case ValueKind::Boolean:
      return cur->as_boolean();
    case ValueKind::Empty:
      return false;
    case ValueKind::Error:
      return err(cur->as_error());
    default:
      // Text ends up here and is not converted, so even the text "TRUE" as a condition gives
      // "#VALUE!".
      return err(ErrorCode::Value);
  }
}

// A branch read for result cell k: a scalar or 1 x 1 array everywhere, a
// larger array by position, Empty past its end.
Value unwrap_single_cell(const Value& v, std::size_t k) {
  if (!v.is_array()) return v;
  const ArrayValue& a = v.as_array();
  // The 1 x 1 test must come before the position test: with k = 3 a single-cell array would
  // otherwise read as Empty instead of repeating its one value.
  if (a.rows == 1 && a.cols == 1) return a.cells[0];
  // Only the held cells are looked at, not a tail, so callers send arrays with a tail through
  // broadcasting before they get here.
  if (k < a.cells.size()) return a.cells[k];
  return Value();
}

// IF's branches: past the end of a shorter branch array the cell is "#N/A".
Value if_branch_cell(const Value& v, std::size_t k) {
  if (v.is_array()) {
    const ArrayValue& a = v.as_array();
    // With a three-cell condition and a two-cell branch, k = 2 gives "#N/A" here, where
    // unwrap_single_cell alone would give Empty and the caller would turn that into 0.
    if (!(a.rows == 1 && a.cols == 1) && k >= a.cells.size()) return Value::error(ErrorCode::NA);
  }
  return unwrap_single_cell(v, k);
}

// Applied to results that IF and IFS pick, so a chosen blank cell shows as 0. IFERROR, IFNA and
// SWITCH pass a blank on as it is.
Value empty_as_zero(Value v) { return v.is_empty() ? Value::number(0) : v; }

// The cells must be in the order of the shape's own cells, one for each of them; only its row and
// column counts are used. The callers' loops keep to this by pushing exactly one value per cell.
CalcResult elementwise(const ArrayValue& shape, std::vector<Value>&& cells) {
  return make_array(array_from_values(std::move(cells), shape.rows, shape.cols));
}

// Tells whether the loops over `cells` would miss positions. Handlers test their operands with it
// before they choose between a plain loop and a broadcast.
bool has_tail(const Value& v) { return v.is_array() && v.as_array().has_tail(); }

// A single condition reads only the branch it selects, so an error in the other one goes
// unnoticed. An array condition may need both, so both are read first and a failed read of either
// is the whole result, even if no cell selects it.
CalcResult fn_if(const EvalContext& ctx, Args args) {
  CalcResult cond = arg_value(args[0], ctx);
  if (!cond) return cond;
  const Value& c = cond.value();
  bool has_false = args.size() > 2;
  if (!c.is_array()) {
    auto truth = value_to_truth(c);
    if (!truth) return truth.error();
    // Must come before the choice below, which would index a third argument that is not there:
    // IF(0,5) is FALSE.
    if (!*truth && !has_false) return Value::boolean(false);
    // The chosen argument is the result: a reference when one is written
    // (or returned) there.
    const Arg& chosen = args[*truth ? 1 : 2];
    CalcResult v = arg_value(chosen, ctx);
    if (!v) return v;
    // Done only after the value was read without failure, so a failed branch returns its error and
    // leaves no reference behind.
    return_argument_reference(ctx, chosen);
    return empty_as_zero(std::move(v).value());
  }
  CalcResult yes = arg_value(args[1], ctx);
  if (!yes) return yes;
  // The Empty placeholder for a missing third argument has no tail and is never picked, as both
  // paths below test has_false first.
  CalcResult no = has_false ? arg_value(args[2], ctx) : CalcResult(Value());
  if (!no) return no;
  if (has_tail(c) || has_tail(yes.value()) || has_tail(no.value())) {
    // An array with a whole column's shape (C:C="x"): the branches are
    // broadcast against it as operands are, position by position of the
    // own shape, and the tail is chosen once.
    using Three = std::array<const Value*, 3>;
    return broadcast_cells(Three{&c, &yes.value(), &no.value()}, [&](const Three& v) -> Value {
      // A null pointer stands for a position that lies outside that operand's own shape. It
      // differs from a pointer to a blank value, which is false as a condition and 0 as a branch.
      if (!v[0]) return Value::error(ErrorCode::NA);
      auto truth = value_to_truth(*v[0]);
      if (!truth) return Value::error(truth.error());
      if (!*truth && !has_false) return Value::boolean(false);
      const Value* chosen = v[*truth ? 1 : 2];
      return chosen ? empty_as_zero(*chosen) : Value::error(ErrorCode::NA);
    });
  }
  const ArrayValue& a = c.as_array();
  std::vector<Value> cells;
  cells.reserve(a.cells.size());
  for (std::size_t k = 0; k < a.cells.size(); ++k) {
    auto truth = value_to_truth(a.cells[k]);
    // An error in one condition cell stays in that cell; the other cells are still worked out.
    if (!truth) cells.push_back(Value::error(truth.error()));
    else if (*truth) cells.push_back(empty_as_zero(if_branch_cell(yes.value(), k)));
    else if (!has_false) cells.push_back(Value::boolean(false));
    else cells.push_back(empty_as_zero(if_branch_cell(no.value(), k)));
  }
  return elementwise(a, std::move(cells));
}

// Every argument is read before a condition is tested, so one that fails to read is the result
// even after a true condition. Without array conditions the first true pair gives its value whole;
// otherwise the first array condition sets the result's shape and the pairs are tried again for
// each cell.
CalcResult fn_ifs(const EvalContext& ctx, Args args) {
  // The argument limits in the table below cannot express pairs, so an odd count is refused here.
  // This also keeps values[i + 1] in range in the loops.
  if (args.size() % 2 != 0) return ErrorCode::Value;
  std::vector<Value> values;
  values.reserve(args.size());
  const Value* shape = nullptr;
  for (const Arg& a : args) {
    CalcResult v = arg_value(a, ctx);
    if (!v) return v;
    values.push_back(std::move(v).value());
  }
  // Only conditions, at the even positions, can set the shape. The pointer is taken after `values`
  // is filled, so no later push_back can move what it points to.
  for (std::size_t i = 0; i < values.size(); i += 2)
    if (values[i].is_array()) {
      shape = &values[i];
      break;
    }
  if (!shape) {
    for (std::size_t i = 0; i < values.size(); i += 2) {
      auto truth = value_to_truth(values[i]);
      if (!truth) return truth.error();
      if (*truth) return empty_as_zero(values[i + 1]);
    }
    return ErrorCode::NA;
  }
  if (std::any_of(values.begin(), values.end(), has_tail)) {
    // Arrays with a whole column's shape are broadcast as IF's branches are.
    std::vector<const Value*> operands;
    for (const Value& v : values) operands.push_back(&v);
    // The local pointer named `shape` does not get in the way of the namespace, because a name
    // before "::" is looked up among namespaces and types only.
    return shape::broadcast(operands, [&](std::span<const Value* const> v) -> Value {
      for (std::size_t i = 0; i < v.size(); i += 2) {
        if (!v[i]) return Value::error(ErrorCode::NA);
        auto truth = value_to_truth(*v[i]);
        if (!truth) return Value::error(truth.error());
        if (*truth) return v[i + 1] ? empty_as_zero(*v[i + 1]) : Value::error(ErrorCode::NA);
      }
      return Value::error(ErrorCode::NA);
    });
  }
  const ArrayValue& a = shape->as_array();
  std::vector<Value> cells;
  cells.reserve(a.cells.size());
  for (std::size_t k = 0; k < a.cells.size(); ++k) {
    // Stays "#N/A" when no condition holds for this cell. The first true or failing condition
    // replaces it and ends the search, so later pairs cannot change it.
    Value cell = Value::error(ErrorCode::NA);
    for (std::size_t i = 0; i < values.size(); i += 2) {
      // A condition array shorter than the shape reads as Empty past its end, which is false, so
      // the search moves on to the next pair.
      auto truth = value_to_truth(unwrap_single_cell(values[i], k));
      if (!truth) {
        cell = Value::error(truth.error());
        break;
      }
      if (*truth) {
        cell = empty_as_zero(unwrap_single_cell(values[i + 1], k));
        break;
      }
    }
    cells.push_back(std::move(cell));
  }
  return elementwise(a, std::move(cells));
}

// The truth values of AND, OR and XOR; texts standing alone are errors,
// texts inside arrays are skipped.
Result<std::pair<std::uint64_t, std::uint64_t>, ErrorCode> truth_aggregate(const EvalContext& ctx, Args args) {
  // `seen` counts the numbers and booleans, `trues` those that are true. Blanks and skipped texts
  // add to neither, so they cannot make AND false.
  std::uint64_t seen = 0, trues = 0;
  for (const Arg& a : args) {
    CalcResult r = arg_value(a, ctx);
    if (!r) return err(r.error());
    const Value& v = r.value();
    if (!v.is_array()) {
      // A text read from a cell is skipped as it is in a range; only one
      // typed as an argument is refused.
      if (v.is_text() && a.kind == Arg::Kind::Reference) continue;
      switch (v.kind()) {
        case ValueKind::Number:
          if (!std::isfinite(v.as_number())) return err(ErrorCode::Num);
          ++seen, trues += v.as_number() != 0.0;
          break;
        case ValueKind::Boolean:
          ++seen, trues += v.as_boolean();
          break;
        case ValueKind::Empty:
          break;
        case ValueKind::Error:
          return err(v.as_error());
        default:
          return err(ErrorCode::Value);
      }
      continue;
    }
    // Every position of the array's own shape, a whole column's rows past
    // the data at once.
    std::optional<ErrorCode> bad;
    // A run of equal cells arrives once with its length: a number 1 repeated 1,000 times adds
    // 1,000 to both counts. Since XOR depends on the parity of `trues`, the length has to be added
    // in full.
    for_each_run(v.as_array(), [&](const Value& cell, std::uint64_t times) {
      switch (cell.kind()) {
        case ValueKind::Number:
          // The counts are still raised after `bad` is set, but they are dropped, because the
          // error is returned right after the walk.
          if (!std::isfinite(cell.as_number())) bad = ErrorCode::Num;
          seen += times, trues += cell.as_number() != 0.0 ? times : 0;
          break;
        case ValueKind::Boolean:
          seen += times, trues += cell.as_boolean() ? times : 0;
          break;
        case ValueKind::Error:
          bad = cell.as_error();
          break;
        case ValueKind::Array:
          bad = ErrorCode::Value;
          break;
        default:
          break;
      }
      return !bad;
    });
    if (bad) return err(*bad);
  }
  // With nothing to judge, such as a range of blanks and texts, there is no answer. The check also
  // keeps AND from comparing 0 with 0 and giving TRUE.
  if (seen == 0) return err(ErrorCode::Value);
  return std::pair{seen, trues};
}

CalcResult fn_and(const EvalContext& ctx, Args args) {
  auto t = truth_aggregate(ctx, args);
  if (!t) return t.error();
  // AND(1,0,TRUE) has seen = 3 and trues = 2, so it is FALSE. No argument is skipped once a false
  // one is found, so a later error still wins.
  return Value::boolean(t->second == t->first);
}

CalcResult fn_or(const EvalContext& ctx, Args args) {
  auto t = truth_aggregate(ctx, args);
  if (!t) return t.error();
  return Value::boolean(t->second > 0);
}

CalcResult fn_xor(const EvalContext& ctx, Args args) {
  auto t = truth_aggregate(ctx, args);
  if (!t) return t.error();
  // True for an odd number of true values: three give TRUE, two give FALSE.
  return Value::boolean(t->second % 2 == 1);
}

CalcResult fn_not(const EvalContext& ctx, Args args) {
  CalcResult v = arg_value(args[0], ctx);
  if (!v) return v;
  auto truth = value_to_truth(v.value());
  if (!truth) return truth.error();
  return Value::boolean(!*truth);
}

CalcResult fn_true(const EvalContext&, Args) { return Value::boolean(true); }
CalcResult fn_false(const EvalContext&, Args) { return Value::boolean(false); }

// An error can come as a failed read or as a value of kind Error, and both lead to the fallback.
// For a single value the fallback is read only when needed; for an array it is read up front, and
// its failure is the whole result.
CalcResult fn_iferror(const EvalContext& ctx, Args args) {
  CalcResult first = arg_value(args[0], ctx);
  if (!first) return arg_value(args[1], ctx);
  const Value& v = first.value();
  if (v.is_array()) {
    CalcResult fallback = arg_value(args[1], ctx);
    if (!fallback) return fallback;
    if (has_tail(v) || has_tail(fallback.value())) {
      using Two = std::array<const Value*, 2>;
      return broadcast_cells(Two{&v, &fallback.value()}, [](const Two& p) -> Value {
        if (!p[0]) return Value::error(ErrorCode::NA);
        if (!p[0]->is_error()) return *p[0];
        // A fallback that does not reach this position gives Empty, the same as unwrap_single_cell
        // gives in the loop below.
        return p[1] ? *p[1] : Value();
      });
    }
    const ArrayValue& a = v.as_array();
    std::vector<Value> cells;
    cells.reserve(a.cells.size());
    for (std::size_t k = 0; k < a.cells.size(); ++k)
      cells.push_back(a.cells[k].is_error() ? unwrap_single_cell(fallback.value(), k) : a.cells[k]);
    return elementwise(a, std::move(cells));
  }
  if (v.is_error()) return arg_value(args[1], ctx);
  return first;
}

CalcResult fn_ifna(const EvalContext& ctx, Args args) {
  CalcResult first = arg_value(args[0], ctx);
  if (!first) {
    // Errors other than "#N/A" go through unchanged, and the fallback is then not read.
    if (first.error() != ErrorCode::NA) return first;
    return arg_value(args[1], ctx);
  }
  if (first.value().is_error() && first.value().as_error() == ErrorCode::NA) return arg_value(args[1], ctx);
  return first;
}

CalcResult fn_switch(const EvalContext& ctx, Args args) {
  CalcResult expr = arg_value(args[0], ctx);
  if (!expr) return expr;
  const Value& e = expr.value();
  const std::size_t n = args.size();
  // The tested value plus whole pairs make an odd count, so an even one has a default at the end:
  // four arguments are the value, one pair and the default.
  const bool has_default = n % 2 == 0;
  if (!e.is_array()) {
    // Arguments are read in order and only as far as the first match, so a failing candidate or
    // result after it has no effect. The bound i + 1 < n keeps a trailing default from being taken
    // as a candidate.
    for (std::size_t i = 1; i + 1 < n; i += 2) {
      CalcResult candidate = arg_value(args[i], ctx);
      if (!candidate) return candidate;
      auto ord = compare_values(e, candidate.value());
      if (!ord) return ord.error();
      if (*ord == Ordering::Equal) return arg_value(args[i + 1], ctx);
    }
    if (has_default) return arg_value(args[n - 1], ctx);
    return ErrorCode::NA;
  }
  // Each argument is read at most once, on first use: reading a reference
  // again for every cell would materialise it once per cell.
  std::vector<std::optional<CalcResult>> read(n);
  auto read_arg = [&](std::size_t i) -> const CalcResult& {
    if (!read[i]) read[i].emplace(arg_value(args[i], ctx));
    return *read[i];
  };
  if (has_tail(e)) {
    // A whole column's shape: every argument is broadcast against the
    // tested array as IF's branches are; one that fails to read is the
    // result only where some position needs it.
    std::vector<Value> values(n);
    std::vector<std::optional<ErrorCode>> failed(n);
    for (std::size_t i = 1; i < n; ++i) {
      const CalcResult& r = read_arg(i);
      if (r) values[i] = r.value();
      else failed[i] = r.error();
    }
    values[0] = e;
    std::vector<const Value*> operands;
    for (const Value& v : values) operands.push_back(&v);
    std::optional<ErrorCode> failure;
    // Notes the first failed argument that some position really uses. The placeholder for it in
    // `values` is Empty, so what is computed from it is meaningless and is thrown away when
    // `failure` is returned below.
    auto use = [&](std::span<const Value* const> v, std::size_t i) -> Value {
      if (failed[i] && !failure) failure = failed[i];
      return v[i] ? *v[i] : Value::error(ErrorCode::NA);
    };
    CalcResult out = shape::broadcast(operands, [&](std::span<const Value* const> v) -> Value {
      if (!v[0]) return Value::error(ErrorCode::NA);
      for (std::size_t i = 1; i + 1 < n; i += 2) {
        Value candidate = use(v, i);
        auto ord = compare_values(*v[0], candidate);
        // A comparison that fails is the result of this position only, unlike a failed argument,
        // which replaces the whole result.
        if (!ord) return Value::error(ord.error());
        if (*ord == Ordering::Equal) return use(v, i + 1);
      }
      return has_default ? use(v, n - 1) : Value::error(ErrorCode::NA);
    });
    if (failure) return *failure;
    return out;
  }
  const ArrayValue& a = e.as_array();
  std::vector<Value> cells;
  cells.reserve(a.cells.size());
  for (std::size_t k = 0; k < a.cells.size(); ++k) {
    bool done = false;
    for (std::size_t i = 1; i + 1 < n && !done; i += 2) {
      const CalcResult& candidate = read_arg(i);
      // Returns for the whole array, but only once a cell gets as far as this candidate; if every
      // cell matches an earlier one, it is never read.
      if (!candidate) return candidate;
      auto ord = compare_values(a.cells[k], unwrap_single_cell(candidate.value(), k));
      if (!ord) {
        cells.push_back(Value::error(ord.error()));
        done = true;
      } else if (*ord == Ordering::Equal) {
        const CalcResult& result = read_arg(i + 1);
        if (!result) return result;
        cells.push_back(unwrap_single_cell(result.value(), k));
        done = true;
      }
    }
    // A match or a failed comparison has already pushed this cell's value; going on to the default
    // would push a second one and shift all later cells.
    if (done) continue;
    if (has_default) {
      const CalcResult& d = read_arg(n - 1);
      if (!d) return d;
      cells.push_back(unwrap_single_cell(d.value(), k));
    } else {
      cells.push_back(Value::error(ErrorCode::NA));
    }
  }
  return elementwise(a, std::move(cells));
}

// Handlers index their arguments without checking the count, so they rely on min_args here: fn_if
// reads args[1] because IF needs two. The reference_args of IF are the two branches, the same ones
// fn_if may hand on as references.
const FunctionSpec kLogical[] = {
    {.name = "IF", .handler = fn_if, .min_args = 2, .max_args = 3, .takes_arrays = true,
     .elementwise_args = arg_bit(0), .reference_args = arg_bit(1) | arg_bit(2)},
    {.name = "IFS", .handler = fn_ifs, .min_args = 2, .max_args = kUnbounded, .takes_arrays = true,
     .elementwise_args = every_second_from(0)},
    {.name = "AND", .handler = fn_and, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "OR", .handler = fn_or, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "NOT", .handler = fn_not, .min_args = 1, .max_args = 1},
    {.name = "XOR", .handler = fn_xor, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "IFERROR", .handler = fn_iferror, .min_args = 2, .max_args = 2, .takes_arrays = true,
     .elementwise_args = arg_bit(0)},
    {.name = "IFNA", .handler = fn_ifna, .min_args = 2, .max_args = 2},
    {.name = "TRUE", .handler = fn_true, .min_args = 0, .max_args = 0},
    {.name = "FALSE", .handler = fn_false, .min_args = 0, .max_args = 0},
    {.name = "SWITCH", .handler = fn_switch, .min_args = 3, .max_args = kUnbounded, .takes_arrays = true,
     .elementwise_args = arg_bit(0)},
};

}  // namespace

// A handler in this namespace can be found by name only through its row in kLogical, so a new
// function needs both.
void register_logical_functions(FunctionMap& map) {
  for (const FunctionSpec& spec : kLogical) insert_function(map, spec);
}

}  // namespace movir::calc
