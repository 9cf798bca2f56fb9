// The engineering family's registrar and the argument rules every handler of
// the family shares.
#include "calc/coerce.h"
#include "calc/functions/engineering/engineering_family.h"

namespace movir::calc {

namespace eng {

// Walks the arguments from left to right and stops at the first one that fails, so position
// decides between several bad arguments: a Boolean in the first place gives its code even if the
// second holds an error. convert and the erf handlers call this before they read any argument, so
// a Boolean in the third place of CONVERT wins over a first argument that number_arg would refuse.
std::optional<ErrorCode> first_arg_error(const EvalContext& ctx, Args args) {
  for (const Arg& a : args) {
    CalcResult r = arg_value(a, ctx);
    // An error can arrive in two ways: as a failed result, caught here, or as a successful result
    // whose value is itself an error, caught below. Both tests are needed for the caller to get
    // the code in either case.
    if (!r) return r.error();
    const Value& v = r.value();
    // The Boolean test has to look at the Value itself, because number_arg and text_arg hand back
    // only a double or a string, which no longer show what the argument was.
    if (v.is_boolean()) return ErrorCode::Value;
    if (v.is_error()) return v.as_error();
  }
  return std::nullopt;
}

// Resolves the argument afresh, since first_arg_error returns only a code and not the values it
// saw. The result may hold an error, from resolving or from converting, so a caller must test it
// before dereferencing.
Result<double, ErrorCode> number_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  // CalcResult carries a Value and this function's result a double, so the code is taken out and
  // wrapped again instead of returning r.
  if (!r) return err(r.error());
  return value_to_number(r.value());
}

// The string comes back by value and belongs to the caller. convert keeps it in a local while the
// trimmed text is looked up.
Result<std::string, ErrorCode> text_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  return value_to_text(r.value());
}

}  // namespace eng

namespace {

using namespace eng;

// In the family's listed order.
const FunctionSpec kEngineering[] = {
    {.name = "DEC2BIN", .handler = dec2bin, .min_args = 1, .max_args = 2},
    {.name = "DEC2OCT", .handler = dec2oct, .min_args = 1, .max_args = 2},
    {.name = "DEC2HEX", .handler = dec2hex, .min_args = 1, .max_args = 2},
    {.name = "BIN2DEC", .handler = bin2dec, .min_args = 1, .max_args = 1},
    {.name = "BIN2OCT", .handler = bin2oct, .min_args = 1, .max_args = 2},
    {.name = "BIN2HEX", .handler = bin2hex, .min_args = 1, .max_args = 2},
    {.name = "OCT2DEC", .handler = oct2dec, .min_args = 1, .max_args = 1},
    {.name = "OCT2BIN", .handler = oct2bin, .min_args = 1, .max_args = 2},
    {.name = "OCT2HEX", .handler = oct2hex, .min_args = 1, .max_args = 2},
    {.name = "HEX2DEC", .handler = hex2dec, .min_args = 1, .max_args = 1},
    {.name = "HEX2BIN", .handler = hex2bin, .min_args = 1, .max_args = 2},
    {.name = "HEX2OCT", .handler = hex2oct, .min_args = 1, .max_args = 2},
    {.name = "BITAND", .handler = bitand_fn, .min_args = 2, .max_args = 2},
    {.name = "BITOR", .handler = bitor_fn, .min_args = 2, .max_args = 2},
    {.name = "BITXOR", .handler = bitxor_fn, .min_args = 2, .max_args = 2},
    {.name = "BITLSHIFT", .handler = bitlshift, .min_args = 2, .max_args = 2},
    {.name = "BITRSHIFT", .handler = bitrshift, .min_args = 2, .max_args = 2},
    {.name = "DELTA", .handler = delta, .min_args = 1, .max_args = 2},
    {.name = "GESTEP", .handler = gestep, .min_args = 1, .max_args = 2},
    {.name = "ERF", .handler = erf_fn, .min_args = 1, .max_args = 2},
    {.name = "ERF.PRECISE", .handler = erf_precise, .min_args = 1, .max_args = 1},
    {.name = "ERFC", .handler = erfc_fn, .min_args = 1, .max_args = 1},
    {.name = "ERFC.PRECISE", .handler = erfc_fn, .min_args = 1, .max_args = 1},
    {.name = "COMPLEX", .handler = complex_fn, .min_args = 2, .max_args = 3},
    {.name = "IMREAL", .handler = imreal, .min_args = 1, .max_args = 1},
    {.name = "IMAGINARY", .handler = imaginary, .min_args = 1, .max_args = 1},
    {.name = "IMABS", .handler = imabs, .min_args = 1, .max_args = 1},
    {.name = "IMARGUMENT", .handler = imargument, .min_args = 1, .max_args = 1},
    {.name = "IMCONJUGATE", .handler = imconjugate, .min_args = 1, .max_args = 1},
    {.name = "IMSUM", .handler = imsum, .min_args = 1, .max_args = kUnbounded, .range_args = args_from(0)},
    {.name = "IMSUB", .handler = imsub, .min_args = 2, .max_args = 2},
    {.name = "IMPRODUCT", .handler = improduct, .min_args = 1, .max_args = kUnbounded, .range_args = args_from(0)},
    {.name = "IMDIV", .handler = imdiv, .min_args = 2, .max_args = 2},
    {.name = "IMPOWER", .handler = impower, .min_args = 2, .max_args = 2},
    {.name = "IMSQRT", .handler = imsqrt, .min_args = 1, .max_args = 1},
    {.name = "IMEXP", .handler = imexp, .min_args = 1, .max_args = 1},
    {.name = "IMLN", .handler = imln, .min_args = 1, .max_args = 1},
    {.name = "IMLOG10", .handler = imlog10, .min_args = 1, .max_args = 1},
    {.name = "IMLOG2", .handler = imlog2, .min_args = 1, .max_args = 1},
    {.name = "IMSIN", .handler = imsin, .min_args = 1, .max_args = 1},
    {.name = "IMCOS", .handler = imcos, .min_args = 1, .max_args = 1},
    {.name = "IMTAN", .handler = imtan, .min_args = 1, .max_args = 1},
    {.name = "IMSINH", .handler = imsinh, .min_args = 1, .max_args = 1},
    {.name = "IMCOSH", .handler = imcosh, .min_args = 1, .max_args = 1},
    {.name = "IMCOT", .handler = imcot, .min_args = 1, .max_args = 1},
    {.name = "IMCSC", .handler = imcsc, .min_args = 1, .max_args = 1},
    {.name = "IMCSCH", .handler = imcsch, .min_args = 1, .max_args = 1},
    {.name = "IMSEC", .handler = imsec, .min_args = 1, .max_args = 1},
    {.name = "IMSECH", .handler = imsech, .min_args = 1, .max_args = 1},
    {.name = "CONVERT", .handler = convert, .min_args = 3, .max_args = 3},
    {.name = "BESSELJ", .handler = besselj, .min_args = 2, .max_args = 2},
    {.name = "BESSELY", .handler = bessely, .min_args = 2, .max_args = 2},
    {.name = "BESSELI", .handler = besseli, .min_args = 2, .max_args = 2},
    {.name = "BESSELK", .handler = besselk, .min_args = 2, .max_args = 2},
};

}  // namespace

// Passes the rows of kEngineering to the map in table order. A new function needs its handler
// declared in engineering_family.h and a row in that table. The row's min_args has to match what
// the handler indexes: convert reads args[2] without testing the size, so its row demands three
// arguments, while erf_fn tests args.size() before it touches its optional second one.
void register_engineering_functions(FunctionMap& map) {
  for (const FunctionSpec& spec : kEngineering) insert_function(map, spec);
}

}  // namespace movir::calc
