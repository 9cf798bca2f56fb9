// Handlers of the math family shared between its source files, and the
// argument rules they have in common.
#pragma once

#include <cmath>
#include <span>

#include "calc/coerce.h"
#include "calc/registry.h"

namespace movir::calc::math {

using Args = std::span<const Arg>;

// A scalar argument as a number: read through the view, then converted as
// value_to_number does (text parsed, TRUE 1, blank 0, arrays "#VALUE!").
inline Result<double, ErrorCode> number_arg(const EvalContext& ctx, const Arg& arg) {
  // The reading can fail before any conversion, so its result is tested before value() is used.
  // Handlers read their arguments in turn and return at the first failure, so with two bad
  // arguments ROUND reports the error of the number, not that of the digits.
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  // The conversion can fail as well, so callers test the result before dereferencing it. TRUE
  // arrives as a plain 1 and can no longer be told from a number; mround therefore reads its
  // arguments itself to refuse truth values.
  return value_to_number(r.value());
}


// Criteria aggregates.
CalcResult sumif(const EvalContext& ctx, Args args);
CalcResult sumifs(const EvalContext& ctx, Args args);
CalcResult countif(const EvalContext& ctx, Args args);
CalcResult countifs(const EvalContext& ctx, Args args);
CalcResult averageif(const EvalContext& ctx, Args args);
CalcResult averageifs(const EvalContext& ctx, Args args);

// Rounding to decimal places, to integers and to multiples.
CalcResult round(const EvalContext& ctx, Args args);
// Steps away from zero whatever the first dropped digit is: -1.21 at 1 place keeps the digits 12,
// raises them to 13 and gives -1.3. Without a second argument the place is 0.
CalcResult roundup(const EvalContext& ctx, Args args);
CalcResult rounddown(const EvalContext& ctx, Args args);
// Goes down the number line, so -2.5 gives -3 where rounddown gives -2.
CalcResult int_(const EvalContext& ctx, Args args);
// Halves of the quotient go away from zero: 7.5 and 3 give 2.5, then 3, then 9. A zero number is
// answered with 0 before the multiple is tested, so a zero multiple is an error only for other
// numbers.
CalcResult mround(const EvalContext& ctx, Args args);
// Whole numbers move too when they are odd: 3 gives 4 and -1 gives -2.
CalcResult even(const EvalContext& ctx, Args args);
// Steps away from zero, so -2 gives -3; zero has no sign to follow and gives 1.
CalcResult odd(const EvalContext& ctx, Args args);

// Ceilings and floors to a significance.
CalcResult ceiling(const EvalContext& ctx, Args args);
// A zero significance is a division error here, though ceiling answers 0, but a zero number gives
// 0 first. With -2.5, a significance of 2 gives -4 and one of -2 gives -2.
CalcResult floor(const EvalContext& ctx, Args args);
// The sign of the significance is dropped. For -5.5 and 2 the quotient is -2.75, giving -4 by
// default and -6 with a nonzero mode.
CalcResult ceiling_math(const EvalContext& ctx, Args args);
CalcResult floor_math(const EvalContext& ctx, Args args);
CalcResult ceiling_precise(const EvalContext& ctx, Args args);
// Unlike floor, it ignores the sign of the significance: -2.5 and -2 give -4.
CalcResult floor_precise(const EvalContext& ctx, Args args);

// Elementary functions.
CalcResult abs(const EvalContext& ctx, Args args);
CalcResult sign(const EvalContext& ctx, Args args);
// Inside this namespace an unqualified sqrt names this handler, so code working on doubles must
// write std::sqrt; the same holds for the other names shared with the math library.
CalcResult sqrt(const EvalContext& ctx, Args args);
CalcResult sqrtpi(const EvalContext& ctx, Args args);
CalcResult exp(const EvalContext& ctx, Args args);
CalcResult ln(const EvalContext& ctx, Args args);
CalcResult log10(const EvalContext& ctx, Args args);
CalcResult log(const EvalContext& ctx, Args args);
CalcResult pi(const EvalContext& ctx, Args args);
CalcResult degrees(const EvalContext& ctx, Args args);
CalcResult radians(const EvalContext& ctx, Args args);
CalcResult sin(const EvalContext& ctx, Args args);
CalcResult cos(const EvalContext& ctx, Args args);
CalcResult tan(const EvalContext& ctx, Args args);
CalcResult cot(const EvalContext& ctx, Args args);
CalcResult sec(const EvalContext& ctx, Args args);
CalcResult csc(const EvalContext& ctx, Args args);
CalcResult asin(const EvalContext& ctx, Args args);
CalcResult acos(const EvalContext& ctx, Args args);
CalcResult atan(const EvalContext& ctx, Args args);
CalcResult acot(const EvalContext& ctx, Args args);
CalcResult atan2(const EvalContext& ctx, Args args);
CalcResult sinh(const EvalContext& ctx, Args args);
CalcResult cosh(const EvalContext& ctx, Args args);
CalcResult tanh(const EvalContext& ctx, Args args);
CalcResult coth(const EvalContext& ctx, Args args);
CalcResult sech(const EvalContext& ctx, Args args);
CalcResult csch(const EvalContext& ctx, Args args);
CalcResult asinh(const EvalContext& ctx, Args args);
CalcResult acosh(const EvalContext& ctx, Args args);
CalcResult atanh(const EvalContext& ctx, Args args);
CalcResult acoth(const EvalContext& ctx, Args args);

// Whole numbers, combinatorics, remainders and powers.
CalcResult fact(const EvalContext& ctx, Args args);
CalcResult factdouble(const EvalContext& ctx, Args args);
CalcResult combin(const EvalContext& ctx, Args args);
CalcResult combina(const EvalContext& ctx, Args args);
CalcResult permut(const EvalContext& ctx, Args args);
CalcResult permutationa(const EvalContext& ctx, Args args);
CalcResult gcd(const EvalContext& ctx, Args args);
CalcResult lcm(const EvalContext& ctx, Args args);
CalcResult multinomial(const EvalContext& ctx, Args args);
CalcResult sumsq(const EvalContext& ctx, Args args);
CalcResult mod(const EvalContext& ctx, Args args);
CalcResult quotient(const EvalContext& ctx, Args args);
CalcResult power(const EvalContext& ctx, Args args);

// Random numbers from the process-wide sequence.
CalcResult rand(const EvalContext& ctx, Args args);
CalcResult randbetween(const EvalContext& ctx, Args args);

// Numbered statistics over references.
CalcResult subtotal(const EvalContext& ctx, Args args);
// Data starts at the third argument. Functions 14 to 19 take the last argument as k and need at
// least four: 14, 6, an area and 2 give the second largest number, skipping error cells.
CalcResult aggregate(const EvalContext& ctx, Args args);

// Tables: sums of products, series and matrices.
CalcResult sumproduct(const EvalContext& ctx, Args args);
CalcResult sumx2my2(const EvalContext& ctx, Args args);
CalcResult sumx2py2(const EvalContext& ctx, Args args);
CalcResult sumxmy2(const EvalContext& ctx, Args args);
CalcResult seriessum(const EvalContext& ctx, Args args);
CalcResult mmult(const EvalContext& ctx, Args args);
CalcResult mdeterm(const EvalContext& ctx, Args args);
CalcResult minverse(const EvalContext& ctx, Args args);
CalcResult munit(const EvalContext& ctx, Args args);
CalcResult transpose(const EvalContext& ctx, Args args);

// Numeral systems (math/numerals.cpp).
CalcResult roman(const EvalContext& ctx, std::span<const Arg> args);
// The parameter type is the one Args names, so these handlers have the same signature as the rest.
CalcResult arabic(const EvalContext& ctx, std::span<const Arg> args);
CalcResult base(const EvalContext& ctx, std::span<const Arg> args);
CalcResult decimal(const EvalContext& ctx, std::span<const Arg> args);

}  // namespace movir::calc::math
