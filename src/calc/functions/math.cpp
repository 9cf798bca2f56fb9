// The math family's registrar and the basic aggregates SUM, PRODUCT,
// AVERAGE, COUNT, COUNTA, MIN and MAX.
#include <cmath>

#include "calc/arrayargs.h"
#include "calc/coerce.h"
#include "calc/functions/criteria.h"
#include "calc/functions/math_family.h"

namespace movir::calc {

namespace {

using Args = std::span<const Arg>;

// The choice of fold drives two switches in fold(): how each value enters the accumulator, and how
// the result is finished. Neither switch has a default, so a new member needs a case in both.
enum class Fold { Sum, Product, Average, Min, Max };

// "Keep walking"; any other code ends the walk with that error.
constexpr ErrorCode kDone = static_cast<ErrorCode>(255);

// Walks the arguments: a typed, computed or omitted scalar is converted
// generously; every cell reached through a reference (one cell or an area)
// and every array cell counts only when it is a Number. cell(value, times)
// stands for `times` equal cells: the tail of a whole column (blank, or what
// an operator made of it) and an area's blank cells are visited once. An
// area is walked through its stored cells, never read as an array.
template <class Direct, class Cell>
ErrorCode walk(const EvalContext& ctx, Args args, Direct direct, Cell cell) {
  // Arguments are taken left to right and the first error ends the walk, so when several arguments
  // hold errors the leftmost one is returned.
  for (const Arg& a : args) {
    // A Lazy argument is not evaluated here; meeting one gives ErrorCode::Value.
    if (a.kind == Arg::Kind::Lazy) return ErrorCode::Value;
    // Declared inside the loop so that each argument starts from kDone. run writes it by
    // reference, and the code is read back after the walkers return.
    ErrorCode e = kDone;
    // The cell walkers get a plain bool, true to go on and false to stop. The error code itself
    // stays behind in e, which is why e is tested after each walker below.
    auto run = [&](const Value& c, std::uint64_t times) { return (e = cell(c, times)) == kDone; };
    // Areas are handled completely here, ahead of arg_value, so a whole column is not turned into
    // an array. NotArea means the argument still has to be evaluated below.
    if (fold_area_cells(a, ctx, run) != AreaWalk::NotArea) {
      if (e != kDone) return e;
      continue;
    }
    // The way a value was reached decides its treatment, not the value itself: the text "5" typed
    // into SUM goes to direct and adds 5, while the same text in a referenced cell goes to cell
    // and is passed over.
    bool through_reference = a.kind == Arg::Kind::Reference;
    CalcResult r = arg_value(a, ctx);
    if (!r) return r.error();
    const Value& v = r.value();
    // Tested before through_reference, so an array is walked by cell whatever kind of argument
    // gave it, and direct never receives one.
    if (v.is_array()) {
      for_each_run(v.as_array(), run);
      if (e != kDone) return e;
    } else if (through_reference) {
      if (!run(v, std::uint64_t(1))) return e;
    } else {
      // Stores the callback's code and tests it in one step; the value of a typed or computed
      // scalar stands for itself once, so no count is passed.
      if ((e = direct(v)) != kDone) return e;
    }
  }
  // Also the result for an empty argument list: SUM() reaches this at once, leaving the
  // accumulator at its starting 0.
  return kDone;
}

// Runs one walk with two callbacks that feed the same accumulator, then finishes according to
// kind. `used` counts the values taken, not the cells visited: over cells holding 2, a text and 4,
// Average ends with acc 6 and used 2, giving 3.
CalcResult fold(const EvalContext& ctx, Args args, Fold kind) {
  // Each fold starts from its neutral value, as a product started from 0 would stay 0. Min and Max
  // ignore this start, because their first value replaces it.
  double acc = kind == Fold::Product ? 1.0 : 0.0;
  std::uint64_t used = 0;
  // Takes `times` equal values in one call instead of looping: a run of three 2s adds 6 to a sum
  // and multiplies a product by 8. The default of 1 serves the scalars coming from direct.
  auto use = [&](double x, std::uint64_t times = 1) {
    switch (kind) {
      case Fold::Sum:
      case Fold::Average: acc += times == 1 ? x : x * double(times); break;
      case Fold::Product: acc *= times == 1 ? x : std::pow(x, double(times)); break;
      // The first value replaces the starting 0, otherwise the minimum of 3 and 5 would come out
      // as 0 and, for Max below, the maximum of -3 and -5 as well. Repeats cannot change an
      // extreme, so `times` plays no part in either.
      case Fold::Min: acc = used == 0 ? x : std::min(acc, x); break;
      case Fold::Max: acc = used == 0 ? x : std::max(acc, x); break;
    }
    // Must follow the switch: Min and Max recognise their first value by `used` still being 0.
    used += times;
  };
  // Conversion rules for scalars given directly. Every kind either contributes a number or ends
  // the walk with an error, in contrast to cell below, which passes over what is not a number.
  auto direct = [&](const Value& v) -> ErrorCode {
    switch (v.kind()) {
      case ValueKind::Number:
        if (!std::isfinite(v.as_number())) return ErrorCode::Num;
        use(v.as_number());
        return kDone;
      case ValueKind::Text: {
        auto n = text_to_number(v.as_text());
        // Text that does not convert ends the whole fold with the converter's own error; it is not
        // skipped as a text cell would be.
        if (!n) return n.error();
        use(*n);
        return kDone;
      }
      case ValueKind::Boolean:
        // A direct TRUE is a value of 1, so SUM(TRUE,2) is 3. A TRUE in a referenced cell is left
        // out.
        use(v.as_boolean() ? 1 : 0);
        return kDone;
      case ValueKind::Empty:
        // An omitted argument is a real value of 0 and raises `used`: AVERAGE(4,) is 4 / 2 = 2 and
        // MIN(5,) is 0. A blank cell does neither.
        use(0);
        return kDone;
      case ValueKind::Error:
        return v.as_error();
      // walk sends arrays through for_each_run, so this case is here to complete the switch over
      // the kinds.
      case ValueKind::Array:
        break;
    }
    return kDone;
  };
  // Texts, booleans and blanks fall through to kDone without touching acc or `used`, so they
  // change neither a sum nor the divisor of an average. An error cell ends the walk.
  auto cell = [&](const Value& v, std::uint64_t times) -> ErrorCode {
    if (v.is_number()) use(v.as_number(), times);
    else if (v.is_error()) return v.as_error();
    return kDone;
  };
  // An error discards whatever was accumulated before it.
  if (ErrorCode e = walk(ctx, args, direct, cell); e != kDone) return e;
  switch (kind) {
    case Fold::Sum:
      break;
    case Fold::Product:
      // Without this, a product over no numbers would return its starting 1.
      if (used == 0) return Value::number(0);
      break;
    case Fold::Average:
      // Guards the division below, for instance when every referenced cell is blank or text.
      if (used == 0) return ErrorCode::Div0;
      // `used` includes the repeats of each run, so a run of ten equal cells weighs ten in the
      // divisor as it did in acc.
      acc /= double(used);
      break;
    case Fold::Min:
    case Fold::Max:
      // With no values taken the answer is 0, not an error as for Average.
      return Value::number(used == 0 ? 0 : acc);
  }
  // Finite inputs can still overflow: 1E308 + 1E308 becomes infinity in a double, which is
  // reported as Num.
  if (!std::isfinite(acc)) return ErrorCode::Num;
  return Value::number(acc);
}

// The five handlers give fold() the signature that the kMath rows need and differ only in the kind
// they pass.
CalcResult fn_sum(const EvalContext& ctx, Args args) { return fold(ctx, args, Fold::Sum); }
CalcResult fn_product(const EvalContext& ctx, Args args) { return fold(ctx, args, Fold::Product); }
CalcResult fn_average(const EvalContext& ctx, Args args) { return fold(ctx, args, Fold::Average); }
CalcResult fn_min(const EvalContext& ctx, Args args) { return fold(ctx, args, Fold::Min); }
CalcResult fn_max(const EvalContext& ctx, Args args) { return fold(ctx, args, Fold::Max); }

// Counts what would convert to a number, using the same direct and cell split as fold(). Both
// callbacks return kDone for every value, so an error value handed to them is passed over; an
// error result can come only from walk itself.
CalcResult fn_count(const EvalContext& ctx, Args args) {
  double n = 0;
  auto direct = [&](const Value& v) -> ErrorCode {
    switch (v.kind()) {
      case ValueKind::Number: n += std::isfinite(v.as_number()); break;
      // Only the success of the conversion matters; the converted number is dropped. Text that
      // does not convert adds 0 instead of ending the walk as it does in fold().
      case ValueKind::Text: n += text_to_number(v.as_text()).ok(); break;
      case ValueKind::Boolean:
      // A direct boolean and an omitted argument each count as one, whatever their value:
      // COUNT(FALSE,) is 2.
      case ValueKind::Empty: n += 1; break;
      default: break;
    }
    return kDone;
  };
  auto cell = [&](const Value& v, std::uint64_t times) -> ErrorCode {
    // Stricter than direct: texts and booleans in cells do not count even where they could be
    // converted. A run adds its full length at once.
    if (v.is_number()) n += double(times);
    return kDone;
  };
  if (ErrorCode e = walk(ctx, args, direct, cell); e != kDone) return e;
  return Value::number(n);
}

// One callback serves as both direct and cell, the default `times` letting walk call it with one
// argument or two. Errors and texts count like numbers since only emptiness is tested, so an
// omitted argument is left out here although COUNT includes it.
CalcResult fn_counta(const EvalContext& ctx, Args args) {
  double n = 0;
  auto count = [&](const Value& v, std::uint64_t times = 1) -> ErrorCode {
    // The blank tail of a column arrives as a single run and must add nothing, however large its
    // `times` is.
    if (!v.is_empty()) n += double(times);
    return kDone;
  };
  if (ErrorCode e = walk(ctx, args, count, count); e != kDone) return e;
  return Value::number(n);
}

// The family's records in registration order. ISO.CEILING is a second name
// of CEILING.PRECISE's handler.
const FunctionSpec kMath[] = {
    {.name = "SUM", .handler = fn_sum, .min_args = 0, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "PRODUCT", .handler = fn_product, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "AVERAGE", .handler = fn_average, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "COUNT", .handler = fn_count, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "COUNTA", .handler = fn_counta, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "MIN", .handler = fn_min, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "MAX", .handler = fn_max, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "ABS", .handler = math::abs, .min_args = 1, .max_args = 1},
    {.name = "INT", .handler = math::int_, .min_args = 1, .max_args = 1},
    {.name = "MOD", .handler = math::mod, .min_args = 2, .max_args = 2},
    {.name = "POWER", .handler = math::power, .min_args = 2, .max_args = 2},
    {.name = "SQRT", .handler = math::sqrt, .min_args = 1, .max_args = 1},
    {.name = "SQRTPI", .handler = math::sqrtpi, .min_args = 1, .max_args = 1},
    {.name = "ROUND", .handler = math::round, .min_args = 2, .max_args = 2},
    {.name = "ROUNDUP", .handler = math::roundup, .min_args = 2, .max_args = 2},
    {.name = "ROUNDDOWN", .handler = math::rounddown, .min_args = 2, .max_args = 2},
    {.name = "SUMIF", .handler = math::sumif, .min_args = 2, .max_args = 3, .range_args = kIfRanges,
     .range_only_args = kIfRanges},
    {.name = "SUMIFS", .handler = math::sumifs, .min_args = 3, .max_args = kUnbounded, .range_args = kIfsRanges,
     .range_only_args = kIfsRanges},
    {.name = "COUNTIF", .handler = math::countif, .min_args = 2, .max_args = 2, .range_args = arg_bit(0),
     .range_only_args = arg_bit(0)},
    {.name = "COUNTIFS", .handler = math::countifs, .min_args = 2, .max_args = kUnbounded,
     .range_args = kCountIfsRanges, .range_only_args = kCountIfsRanges},
    {.name = "AVERAGEIF", .handler = math::averageif, .min_args = 2, .max_args = 3, .range_args = kIfRanges,
     .range_only_args = kIfRanges},
    {.name = "AVERAGEIFS", .handler = math::averageifs, .min_args = 3, .max_args = kUnbounded,
     .range_args = kIfsRanges, .range_only_args = kIfsRanges},
    {.name = "PI", .handler = math::pi, .min_args = 0, .max_args = 0},
    {.name = "EXP", .handler = math::exp, .min_args = 1, .max_args = 1},
    {.name = "LN", .handler = math::ln, .min_args = 1, .max_args = 1},
    {.name = "LOG", .handler = math::log, .min_args = 1, .max_args = 2},
    {.name = "LOG10", .handler = math::log10, .min_args = 1, .max_args = 1},
    {.name = "SIN", .handler = math::sin, .min_args = 1, .max_args = 1},
    {.name = "COS", .handler = math::cos, .min_args = 1, .max_args = 1},
    {.name = "TAN", .handler = math::tan, .min_args = 1, .max_args = 1},
    {.name = "CSC", .handler = math::csc, .min_args = 1, .max_args = 1},
    {.name = "SEC", .handler = math::sec, .min_args = 1, .max_args = 1},
    {.name = "COT", .handler = math::cot, .min_args = 1, .max_args = 1},
    {.name = "ASIN", .handler = math::asin, .min_args = 1, .max_args = 1},
    {.name = "ACOS", .handler = math::acos, .min_args = 1, .max_args = 1},
    {.name = "ATAN", .handler = math::atan, .min_args = 1, .max_args = 1},
    {.name = "ATAN2", .handler = math::atan2, .min_args = 2, .max_args = 2},
    {.name = "ACOT", .handler = math::acot, .min_args = 1, .max_args = 1},
    {.name = "SINH", .handler = math::sinh, .min_args = 1, .max_args = 1},
    {.name = "COSH", .handler = math::cosh, .min_args = 1, .max_args = 1},
    {.name = "TANH", .handler = math::tanh, .min_args = 1, .max_args = 1},
    {.name = "CSCH", .handler = math::csch, .min_args = 1, .max_args = 1},
    {.name = "SECH", .handler = math::sech, .min_args = 1, .max_args = 1},
    {.name = "COTH", .handler = math::coth, .min_args = 1, .max_args = 1},
    {.name = "ASINH", .handler = math::asinh, .min_args = 1, .max_args = 1},
    {.name = "ACOSH", .handler = math::acosh, .min_args = 1, .max_args = 1},
    {.name = "ATANH", .handler = math::atanh, .min_args = 1, .max_args = 1},
    {.name = "ACOTH", .handler = math::acoth, .min_args = 1, .max_args = 1},
    {.name = "DEGREES", .handler = math::degrees, .min_args = 1, .max_args = 1},
    {.name = "RADIANS", .handler = math::radians, .min_args = 1, .max_args = 1},
    {.name = "CEILING", .handler = math::ceiling, .min_args = 2, .max_args = 2},
    {.name = "CEILING.MATH", .handler = math::ceiling_math, .min_args = 1, .max_args = 3},
    {.name = "CEILING.PRECISE", .handler = math::ceiling_precise, .min_args = 1, .max_args = 2},
    {.name = "FLOOR", .handler = math::floor, .min_args = 2, .max_args = 2},
    {.name = "FLOOR.MATH", .handler = math::floor_math, .min_args = 1, .max_args = 3},
    {.name = "FLOOR.PRECISE", .handler = math::floor_precise, .min_args = 1, .max_args = 2},
    {.name = "MROUND", .handler = math::mround, .min_args = 2, .max_args = 2},
    {.name = "TRUNC", .handler = math::rounddown, .min_args = 1, .max_args = 2},  // TRUNC is ROUNDDOWN
    {.name = "EVEN", .handler = math::even, .min_args = 1, .max_args = 1},
    {.name = "ODD", .handler = math::odd, .min_args = 1, .max_args = 1},
    {.name = "SIGN", .handler = math::sign, .min_args = 1, .max_args = 1},
    {.name = "QUOTIENT", .handler = math::quotient, .min_args = 2, .max_args = 2},
    {.name = "ISO.CEILING", .handler = math::ceiling_precise, .min_args = 1, .max_args = 2},
    {.name = "FACT", .handler = math::fact, .min_args = 1, .max_args = 1},
    {.name = "FACTDOUBLE", .handler = math::factdouble, .min_args = 1, .max_args = 1},
    {.name = "COMBIN", .handler = math::combin, .min_args = 2, .max_args = 2},
    {.name = "COMBINA", .handler = math::combina, .min_args = 2, .max_args = 2},
    {.name = "PERMUT", .handler = math::permut, .min_args = 2, .max_args = 2},
    {.name = "PERMUTATIONA", .handler = math::permutationa, .min_args = 2, .max_args = 2},
    {.name = "MULTINOMIAL", .handler = math::multinomial, .min_args = 1, .max_args = 255, .takes_arrays = true},
    {.name = "GCD", .handler = math::gcd, .min_args = 1, .max_args = 255, .takes_arrays = true},
    {.name = "LCM", .handler = math::lcm, .min_args = 1, .max_args = 255, .takes_arrays = true},
    {.name = "SUMPRODUCT", .handler = math::sumproduct, .min_args = 1, .max_args = 255, .takes_arrays = true},
    {.name = "SUMSQ", .handler = math::sumsq, .min_args = 1, .max_args = 255, .takes_arrays = true},
    {.name = "SUMX2MY2", .handler = math::sumx2my2, .min_args = 2, .max_args = 2, .takes_arrays = true},
    {.name = "SUMX2PY2", .handler = math::sumx2py2, .min_args = 2, .max_args = 2, .takes_arrays = true},
    {.name = "SUMXMY2", .handler = math::sumxmy2, .min_args = 2, .max_args = 2, .takes_arrays = true},
    {.name = "SERIESSUM", .handler = math::seriessum, .min_args = 4, .max_args = 4, .takes_arrays = true,
     .one_value_args = arg_bit(0) | arg_bit(1) | arg_bit(2)},
    {.name = "RAND", .handler = math::rand, .min_args = 0, .max_args = 0, .is_volatile = true},
    {.name = "RANDBETWEEN", .handler = math::randbetween, .min_args = 2, .max_args = 2, .is_volatile = true},
    {.name = "ROMAN", .handler = math::roman, .min_args = 1, .max_args = 2},
    {.name = "ARABIC", .handler = math::arabic, .min_args = 1, .max_args = 1},
    {.name = "BASE", .handler = math::base, .min_args = 2, .max_args = 3},
    {.name = "DECIMAL", .handler = math::decimal, .min_args = 2, .max_args = 2},
    {.name = "SUBTOTAL", .handler = math::subtotal, .min_args = 2, .max_args = 255, .range_args = args_from(1)},
    {.name = "AGGREGATE", .handler = math::aggregate, .min_args = 3, .max_args = 255, .range_args = args_from(2)},
    {.name = "MMULT", .handler = math::mmult, .min_args = 2, .max_args = 2, .takes_arrays = true},
    {.name = "MINVERSE", .handler = math::minverse, .min_args = 1, .max_args = 1, .takes_arrays = true},
    {.name = "MDETERM", .handler = math::mdeterm, .min_args = 1, .max_args = 1, .takes_arrays = true},
    {.name = "TRANSPOSE", .handler = math::transpose, .min_args = 1, .max_args = 1, .takes_arrays = true},
    {.name = "MUNIT", .handler = math::munit, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .one_value_args = arg_bit(0)},
};

}  // namespace

// The file's one function with external linkage; the handlers above are reachable only through the
// rows it inserts, so a new function needs its row in kMath to be found. The table has static
// storage, so the records outlive this call.
void register_math_functions(FunctionMap& map) {
  for (const FunctionSpec& spec : kMath) insert_function(map, spec);
}

}  // namespace movir::calc
