// The math family's registrar and the basic aggregates SUM, PRODUCT,
// AVERAGE, COUNT, COUNTA, MIN and MAX.
#include <cmath>

#include "turbo/calc/coerce.h"
#include "turbo/calc/functions/math_family.h"

namespace movir::calc {

namespace {

using Args = std::span<const Arg>;

// Picks both the step applied to each number and the finishing rule in `fold`, so a new member
// needs a case in each of the two switches there.
enum class Fold { Sum, Product, Average, Min, Max };

// "Keep walking"; any other code ends the walk with that error.
constexpr ErrorCode kDone = static_cast<ErrorCode>(255);

// Walks the arguments: a typed, computed or omitted scalar is converted
// generously; every cell reached through a reference (one cell or an area)
// and every array cell counts only when it is a Number.
template <class Direct, class Cell>
ErrorCode walk(const EvalContext& ctx, Args args, Direct direct, Cell cell) {
  // Arguments are taken left to right, so when several would fail, the error of the leftmost one
  // is the result.
  for (const Arg& a : args) {
    if (a.kind == Arg::Kind::Lazy) return ErrorCode::Value;
    // Read from the argument itself, because the value that `arg_value` returns is also used for
    // typed scalars and does not show which rule applies.
    bool through_reference = a.kind == Arg::Kind::Reference;
    CalcResult r = arg_value(a, ctx);
    if (!r) return r.error();
    const Value& v = r.value();
    // Arrays are tested first, so an array typed into the formula follows the cell rule just as a
    // referenced area does; the reference flag only matters for a single value.
    if (v.is_array()) {
      for (const Value& c : v.as_array().cells)
        if (ErrorCode e = cell(c); e != kDone) return e;
    } else if (through_reference) {
      if (ErrorCode e = cell(v); e != kDone) return e;
    } else {
      if (ErrorCode e = direct(v); e != kDone) return e;
    }
  }
  // `kDone` is also the success result, so callers compare against it and must not treat the
  // returned code as an error by itself.
  return kDone;
}

// Folds all numbers of the arguments into one accumulator and then applies the finish for `kind`.
// The two callbacks differ in what they accept: a typed TRUE and a typed 2 sum to 3, while a
// referenced area holding TRUE and 2 sums to 2.
CalcResult fold(const EvalContext& ctx, Args args, Fold kind) {
  // A product must start at 1 or it would stay 0. For Min and Max the starting 0 is a placeholder
  // that the first number replaces.
  double acc = kind == Fold::Product ? 1.0 : 0.0;
  std::size_t used = 0;
  auto use = [&](double x) {
    switch (kind) {
      case Fold::Sum:
      case Fold::Average: acc += x; break;
      case Fold::Product: acc *= x; break;
      // The first number is taken as it is; otherwise the starting 0 would take part, and the
      // minimum of 5 and 7 would come out as 0 instead of 5.
      case Fold::Min: acc = used == 0 ? x : std::min(acc, x); break;
      case Fold::Max: acc = used == 0 ? x : std::max(acc, x); break;
    }
    // Counted after the switch, since Min and Max need to see 0 while handling the first number.
    // Average later divides by this count.
    ++used;
  };
  auto direct = [&](const Value& v) -> ErrorCode {
    switch (v.kind()) {
      case ValueKind::Number:
        // Stops a directly given infinity or NaN before it reaches the accumulator; Min and Max
        // return without the finite check at the end of `fold`.
        if (!std::isfinite(v.as_number())) return ErrorCode::Num;
        use(v.as_number());
        return kDone;
      case ValueKind::Text: {
        auto n = text_to_number(v.as_text());
        // Text given directly that does not read as a number fails the whole call, whereas text in
        // a cell is skipped by `cell`.
        if (!n) return n.error();
        use(*n);
        return kDone;
      }
      case ValueKind::Boolean:
        use(v.as_boolean() ? 1 : 0);
        return kDone;
      // An omitted argument takes part as 0 and raises the count: averaging 4 and an omitted
      // argument gives 4 / 2 = 2. An empty cell is skipped and would leave the average at 4.
      case ValueKind::Empty:
        use(0);
        return kDone;
      case ValueKind::Error:
        return v.as_error();
      // `walk` sends arrays to `cell` one element at a time, so this case is here to cover the
      // enumeration.
      case ValueKind::Array:
        break;
    }
    return kDone;
  };
  auto cell = [&](const Value& v) -> ErrorCode {
    // Text, booleans and empty cells fall through without touching the accumulator or the count;
    // an error cell ends the fold with its own code.
    if (v.is_number()) use(v.as_number());
    else if (v.is_error()) return v.as_error();
    return kDone;
  };
  if (ErrorCode e = walk(ctx, args, direct, cell); e != kDone) return e;
  switch (kind) {
    case Fold::Sum:
      break;
    case Fold::Product:
      // With no numbers the accumulator still holds its starting 1, which must not be reported as
      // a product.
      if (used == 0) return Value::number(0);
      break;
    case Fold::Average:
      // Checked before the division, so an average over no numbers reports a division error rather
      // than NaN.
      if (used == 0) return ErrorCode::Div0;
      acc /= double(used);
      break;
    case Fold::Min:
    case Fold::Max:
      // With no numbers the result is 0, stated here explicitly instead of relying on the
      // placeholder in the accumulator.
      return Value::number(used == 0 ? 0 : acc);
  }
  // Finite inputs can still overflow a double: the product of 1e200 and 1e200 is infinite and ends
  // here as a Num error.
  if (!std::isfinite(acc)) return ErrorCode::Num;
  return Value::number(acc);
}

CalcResult fn_sum(const EvalContext& ctx, Args args) { return fold(ctx, args, Fold::Sum); }
CalcResult fn_product(const EvalContext& ctx, Args args) { return fold(ctx, args, Fold::Product); }
CalcResult fn_average(const EvalContext& ctx, Args args) { return fold(ctx, args, Fold::Average); }
CalcResult fn_min(const EvalContext& ctx, Args args) { return fold(ctx, args, Fold::Min); }
CalcResult fn_max(const EvalContext& ctx, Args args) { return fold(ctx, args, Fold::Max); }

// Counts what can be read as a number, without failing on what cannot: typed 1, "x" and TRUE give
// 2. Referenced and array cells count only when they are numbers, so a TRUE in a cell adds
// nothing.
CalcResult fn_count(const EvalContext& ctx, Args args) {
  double n = 0;
  auto direct = [&](const Value& v) -> ErrorCode {
    switch (v.kind()) {
      case ValueKind::Number: n += std::isfinite(v.as_number()); break;
      // Only the success of the conversion matters; its error is dropped, unlike in `fold`, where
      // the same text would end the call.
      case ValueKind::Text: n += text_to_number(v.as_text()).ok(); break;
      case ValueKind::Boolean:
      case ValueKind::Empty: n += 1; break;
      default: break;
    }
    return kDone;
  };
  auto cell = [&](const Value& v) -> ErrorCode {
    n += v.is_number();
    return kDone;
  };
  // Both callbacks return `kDone` in every case, so an error here comes from `walk` itself: a lazy
  // argument or one that `arg_value` could not deliver.
  if (ErrorCode e = walk(ctx, args, direct, cell); e != kDone) return e;
  return Value::number(n);
}

// Uses one callback for both roles, so typed values and cells follow the same rule: whatever is
// not empty adds one. That includes text, booleans and error values, so an error inside an area is
// counted instead of ending the call.
CalcResult fn_counta(const EvalContext& ctx, Args args) {
  double n = 0;
  auto count = [&](const Value& v) -> ErrorCode {
    n += !v.is_empty();
    return kDone;
  };
  if (ErrorCode e = walk(ctx, args, count, count); e != kDone) return e;
  return Value::number(n);
}

// The records built so far, in the family's registration order; the other
// math functions join as their handlers land.
const FunctionSpec kMath[] = {
    {.name = "SUM", .handler = fn_sum, .min_args = 0, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "PRODUCT", .handler = fn_product, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "AVERAGE", .handler = fn_average, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "COUNT", .handler = fn_count, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "COUNTA", .handler = fn_counta, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "MIN", .handler = fn_min, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "MAX", .handler = fn_max, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "SUMIF", .handler = math::sumif, .min_args = 2, .max_args = 3},
    {.name = "SUMIFS", .handler = math::sumifs, .min_args = 3, .max_args = kUnbounded},
    {.name = "COUNTIF", .handler = math::countif, .min_args = 2, .max_args = 2},
    {.name = "COUNTIFS", .handler = math::countifs, .min_args = 2, .max_args = kUnbounded},
    {.name = "AVERAGEIF", .handler = math::averageif, .min_args = 2, .max_args = 3},
    {.name = "AVERAGEIFS", .handler = math::averageifs, .min_args = 3, .max_args = kUnbounded},
    {.name = "ROMAN", .handler = math::roman, .min_args = 1, .max_args = 2},
    {.name = "ARABIC", .handler = math::arabic, .min_args = 1, .max_args = 1},
    {.name = "BASE", .handler = math::base, .min_args = 2, .max_args = 3},
    {.name = "DECIMAL", .handler = math::decimal, .min_args = 2, .max_args = 2},
    {.name = "RAND", .handler = math::rand, .min_args = 0, .max_args = 0, .is_volatile = true},
    {.name = "RANDBETWEEN", .handler = math::randbetween, .min_args = 2, .max_args = 2, .is_volatile = true},
};

}  // namespace

void register_math_functions(FunctionMap& map) {
  // A handler is reachable from formulas only through its record in `kMath`; declaring it in the
  // family header is not enough.
  for (const FunctionSpec& spec : kMath) insert_function(map, spec);
}

}  // namespace movir::calc
