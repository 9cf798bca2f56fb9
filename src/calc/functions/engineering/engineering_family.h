// What the engineering family's source files share: the Boolean pre-check,
// the argument readers, complex numbers as text, base-digit parsing, the
// error function and the handlers registered from engineering.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "calc/registry.h"
#include "util/result.h"

namespace movir::calc::eng {

using Args = std::span<const Arg>;

// The first argument that is a Boolean ("#VALUE!") or an Error (its code),
// resolving references; array contents are not inspected. None when all pass.
std::optional<ErrorCode> first_arg_error(const EvalContext& ctx, Args args);

// The argument's value as a number: value_to_number after resolution.
Result<double, ErrorCode> number_arg(const EvalContext& ctx, const Arg& arg);

// The argument's value as text: value_to_text after resolution.
Result<std::string, ErrorCode> text_arg(const EvalContext& ctx, const Arg& arg);

// ---- complex numbers ------------------------------------------------------

enum class Suffix : std::uint8_t { None, I, J };

struct ComplexNumber {
  double re = 0;
  double im = 0;
  Suffix suffix = Suffix::None;
};

// Text such as "3+4i", "-j" or "2.5" (white space anywhere ignored) to its
// parts; text that is no complex number gives "#NUM!".
Result<ComplexNumber, ErrorCode> complex_parse_text(std::string_view text);
// A value read as complex text: value_to_text errors pass, then as above.
Result<ComplexNumber, ErrorCode> complex_parse(const Value& v);
// Two parts and a letter ('i' or 'j') as text; "#NUM!" for a non-finite part.
CalcResult complex_format(double re, double im, char letter);

// ---- base digits ----------------------------------------------------------

// 0 binary, 1 octal, 2 hexadecimal.
enum class Radix : std::uint8_t { Bin = 0, Oct = 1, Hex = 2 };

// 1 to 10 digits of the base after trimming white space; ten digits with the
// top bit set are negative in two's complement. "#NUM!" otherwise.
Result<__int128, ErrorCode> parse_base_digits(std::string_view text, Radix radix);

// ---- handlers -------------------------------------------------------------

CalcResult complex_fn(const EvalContext& ctx, Args args);
CalcResult imreal(const EvalContext& ctx, Args args);
CalcResult imaginary(const EvalContext& ctx, Args args);
CalcResult imconjugate(const EvalContext& ctx, Args args);
CalcResult imabs(const EvalContext& ctx, Args args);
CalcResult imargument(const EvalContext& ctx, Args args);
CalcResult imsum(const EvalContext& ctx, Args args);
CalcResult imsub(const EvalContext& ctx, Args args);
CalcResult improduct(const EvalContext& ctx, Args args);
CalcResult imdiv(const EvalContext& ctx, Args args);
CalcResult impower(const EvalContext& ctx, Args args);
CalcResult imsqrt(const EvalContext& ctx, Args args);
CalcResult imexp(const EvalContext& ctx, Args args);
CalcResult imln(const EvalContext& ctx, Args args);
CalcResult imlog10(const EvalContext& ctx, Args args);
CalcResult imlog2(const EvalContext& ctx, Args args);
CalcResult imsin(const EvalContext& ctx, Args args);
CalcResult imcos(const EvalContext& ctx, Args args);
CalcResult imtan(const EvalContext& ctx, Args args);
CalcResult imsinh(const EvalContext& ctx, Args args);
CalcResult imcosh(const EvalContext& ctx, Args args);
CalcResult imcot(const EvalContext& ctx, Args args);
CalcResult imcsc(const EvalContext& ctx, Args args);
CalcResult imsec(const EvalContext& ctx, Args args);
CalcResult imcsch(const EvalContext& ctx, Args args);
CalcResult imsech(const EvalContext& ctx, Args args);

CalcResult dec2bin(const EvalContext& ctx, Args args);
CalcResult dec2oct(const EvalContext& ctx, Args args);
CalcResult dec2hex(const EvalContext& ctx, Args args);
CalcResult bin2dec(const EvalContext& ctx, Args args);
CalcResult bin2oct(const EvalContext& ctx, Args args);
CalcResult bin2hex(const EvalContext& ctx, Args args);
CalcResult oct2dec(const EvalContext& ctx, Args args);
CalcResult oct2bin(const EvalContext& ctx, Args args);
CalcResult oct2hex(const EvalContext& ctx, Args args);
CalcResult hex2dec(const EvalContext& ctx, Args args);
CalcResult hex2bin(const EvalContext& ctx, Args args);
CalcResult hex2oct(const EvalContext& ctx, Args args);

CalcResult bitand_fn(const EvalContext& ctx, Args args);
CalcResult bitor_fn(const EvalContext& ctx, Args args);
CalcResult bitxor_fn(const EvalContext& ctx, Args args);
CalcResult bitlshift(const EvalContext& ctx, Args args);
CalcResult bitrshift(const EvalContext& ctx, Args args);
CalcResult delta(const EvalContext& ctx, Args args);
CalcResult gestep(const EvalContext& ctx, Args args);

// ---- error and Bessel functions -------------------------------------------

// The error function, for any x.
double erf_core(double x);

CalcResult erf_fn(const EvalContext& ctx, Args args);
CalcResult erf_precise(const EvalContext& ctx, Args args);
CalcResult erfc_fn(const EvalContext& ctx, Args args);  // ERFC and ERFC.PRECISE
CalcResult besselj(const EvalContext& ctx, Args args);
CalcResult bessely(const EvalContext& ctx, Args args);
CalcResult besseli(const EvalContext& ctx, Args args);
CalcResult besselk(const EvalContext& ctx, Args args);

CalcResult convert(const EvalContext& ctx, Args args);

}  // namespace movir::calc::eng
