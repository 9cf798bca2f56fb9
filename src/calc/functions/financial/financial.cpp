// The financial family's registrar and argument readers. Rules every handler
// follows: arguments are read strictly in order and the first failure ends
// the call; type, basis and frequency are truncated and checked as soon as
// they are read; the remaining checks run after all arguments are read; an
// infinite or NaN result is "#NUM!". Dates reach the day-count helpers with
// the workbook's date system.
#include "calc/coerce.h"
#include "calc/functions/financial/financial_family.h"

namespace movir::calc {

namespace financial {

// Works in two stages, each with its own way to fail: arg_value yields the argument's value or an
// error, and only a good value goes on to value_to_number, whose own error is returned unchanged.
// read_numbers and optional_arg both read through here, and type_arg and basis_arg through
// optional_arg, so a change in coercion reaches every handler that uses them.
Number financial_number_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  // The error is wrapped anew because CalcResult and Number are different result types; r.value()
  // may be read only after this check.
  if (!r) return err(r.error());
  return value_to_number(r.value());
}

Number financial_scalar_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  // The test has to come before the conversion: value_to_number turns TRUE into 1, after which a
  // Boolean could no longer be told from a number. It looks at the value arg_value gave, not at
  // how the argument was written.
  if (r.value().is_boolean()) return err(ErrorCode::Value);
  return value_to_number(r.value());
}

Number optional_arg(const EvalContext& ctx, Args args, std::size_t i, double fallback) {
  // Only the argument count selects the fallback, and i counts from 0. DB reads its months with i
  // = 4 and fallback 12: four arguments give 12, while a fifth that is present but empty gives 0,
  // which DB then refuses as below 1. The check also keeps args[i] inside the span, whose indexing
  // has no bounds check.
  if (i >= args.size()) return fallback;
  // A present argument that fails to convert returns its error; the fallback never hides it.
  return financial_number_arg(ctx, args[i]);
}

Number type_arg(const EvalContext& ctx, Args args, std::size_t i) {
  auto t = optional_arg(ctx, args, i, 0);
  if (!t) return t;
  // Truncation goes toward zero and comes before the check, so 1.9 counts as 1 and -0.5 becomes
  // -0.0, which equals 0 and passes; 2 and -1 are refused.
  double v = std::trunc(*t);
  if (v != 0 && v != 1) return err(ErrorCode::Num);
  return v;
}

// Callers such as amorlinc and read_odd cast the result to std::uint8_t with no range check of
// their own, so the bounds kept here are what make that cast exact.
Number basis_arg(const EvalContext& ctx, Args args, std::size_t i) {
  auto b = optional_arg(ctx, args, i, 0);
  if (!b) return b;
  double v = std::trunc(*b);
  // After truncation 4.9 passes as 4 and -0.9 as 0, while 5 and -1 fail. Both comparisons are
  // false for NaN, so the check relies on financial_number_arg having already turned non-finite
  // numbers into an error.
  if (v < 0 || v > 4) return err(ErrorCode::Num);
  return v;
}

}  // namespace financial

namespace {

namespace fin = financial;

// The family's records in registration order.
const FunctionSpec kFinancial[] = {
    {.name = "PV", .handler = fin::pv, .min_args = 3, .max_args = 5},
    {.name = "FV", .handler = fin::fv, .min_args = 3, .max_args = 5},
    {.name = "PMT", .handler = fin::pmt, .min_args = 3, .max_args = 5},
    {.name = "IPMT", .handler = fin::ipmt, .min_args = 4, .max_args = 6},
    {.name = "PPMT", .handler = fin::ppmt, .min_args = 4, .max_args = 6},
    {.name = "NPER", .handler = fin::nper, .min_args = 3, .max_args = 5},
    {.name = "RATE", .handler = fin::rate, .min_args = 3, .max_args = 6},
    {.name = "CUMIPMT", .handler = fin::cumipmt, .min_args = 6, .max_args = 6},
    {.name = "CUMPRINC", .handler = fin::cumprinc, .min_args = 6, .max_args = 6},
    {.name = "FVSCHEDULE", .handler = fin::fvschedule, .min_args = 2, .max_args = 2, .takes_arrays = true,
     .one_value_args = arg_bit(0)},
    {.name = "NPV", .handler = fin::npv, .min_args = 2, .max_args = kUnbounded, .takes_arrays = true,
     .one_value_args = arg_bit(0)},
    {.name = "IRR", .handler = fin::irr, .min_args = 1, .max_args = 2, .takes_arrays = true,
     .one_value_args = arg_bit(1)},
    {.name = "MIRR", .handler = fin::mirr, .min_args = 3, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(1) | arg_bit(2)},
    {.name = "XNPV", .handler = fin::xnpv, .min_args = 3, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(0), .unsettled_args = arg_bit(1) | arg_bit(2)},
    {.name = "XIRR", .handler = fin::xirr, .min_args = 2, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(2), .unsettled_args = arg_bit(0) | arg_bit(1)},
    {.name = "RRI", .handler = fin::rri, .min_args = 3, .max_args = 3},
    {.name = "PDURATION", .handler = fin::pduration, .min_args = 3, .max_args = 3},
    {.name = "ISPMT", .handler = fin::ispmt, .min_args = 4, .max_args = 4},
    {.name = "SLN", .handler = fin::sln, .min_args = 3, .max_args = 3},
    {.name = "SYD", .handler = fin::syd, .min_args = 4, .max_args = 4},
    {.name = "DB", .handler = fin::db, .min_args = 4, .max_args = 5},
    {.name = "DDB", .handler = fin::ddb, .min_args = 4, .max_args = 5},
    {.name = "VDB", .handler = fin::vdb, .min_args = 5, .max_args = 7},
    {.name = "EFFECT", .handler = fin::effect, .min_args = 2, .max_args = 2},
    {.name = "NOMINAL", .handler = fin::nominal, .min_args = 2, .max_args = 2},
    {.name = "DOLLARDE", .handler = fin::dollarde, .min_args = 2, .max_args = 2},
    {.name = "DOLLARFR", .handler = fin::dollarfr, .min_args = 2, .max_args = 2},
    {.name = "DISC", .handler = fin::disc, .min_args = 4, .max_args = 5},
    {.name = "INTRATE", .handler = fin::intrate, .min_args = 4, .max_args = 5},
    {.name = "RECEIVED", .handler = fin::received, .min_args = 4, .max_args = 5},
    {.name = "PRICEDISC", .handler = fin::pricedisc, .min_args = 4, .max_args = 5},
    {.name = "YIELDDISC", .handler = fin::yielddisc, .min_args = 4, .max_args = 5},
    {.name = "TBILLPRICE", .handler = fin::tbillprice, .min_args = 3, .max_args = 3},
    {.name = "TBILLYIELD", .handler = fin::tbillyield, .min_args = 3, .max_args = 3},
    {.name = "TBILLEQ", .handler = fin::tbilleq, .min_args = 3, .max_args = 3},
    {.name = "COUPDAYS", .handler = fin::coupdays, .min_args = 3, .max_args = 4},
    {.name = "COUPDAYBS", .handler = fin::coupdaybs, .min_args = 3, .max_args = 4},
    {.name = "COUPDAYSNC", .handler = fin::coupdaysnc, .min_args = 3, .max_args = 4},
    {.name = "COUPNUM", .handler = fin::coupnum, .min_args = 3, .max_args = 4},
    {.name = "COUPNCD", .handler = fin::coupncd, .min_args = 3, .max_args = 4},
    {.name = "COUPPCD", .handler = fin::couppcd, .min_args = 3, .max_args = 4},
    {.name = "ACCRINT", .handler = fin::accrint, .min_args = 6, .max_args = 8},
    {.name = "ACCRINTM", .handler = fin::accrintm, .min_args = 4, .max_args = 5},
    {.name = "DURATION", .handler = fin::duration, .min_args = 5, .max_args = 6},
    {.name = "MDURATION", .handler = fin::mduration, .min_args = 5, .max_args = 6},
    {.name = "PRICE", .handler = fin::price, .min_args = 6, .max_args = 7},
    {.name = "YIELD", .handler = fin::yield, .min_args = 6, .max_args = 7},
    {.name = "AMORLINC", .handler = fin::amorlinc, .min_args = 6, .max_args = 7},
    {.name = "PRICEMAT", .handler = fin::pricemat, .min_args = 5, .max_args = 6},
    {.name = "YIELDMAT", .handler = fin::yieldmat, .min_args = 5, .max_args = 6},
    {.name = "ODDFPRICE", .handler = fin::oddfprice, .min_args = 8, .max_args = 9},
    {.name = "ODDFYIELD", .handler = fin::oddfyield, .min_args = 8, .max_args = 9},
    {.name = "ODDLPRICE", .handler = fin::oddlprice, .min_args = 7, .max_args = 8},
    {.name = "ODDLYIELD", .handler = fin::oddlyield, .min_args = 7, .max_args = 8},
};

}  // namespace

// Adds the table's rows to the map from first to last. The argument limits in a row must agree
// with its handler: read_numbers indexes its N arguments without looking at the count, so min_args
// may not be below N. VDB, for example, reads five that way and two more through optional_arg,
// hence 5 and 7.
void register_financial_functions(FunctionMap& map) {
  for (const FunctionSpec& spec : kFinancial) insert_function(map, spec);
}

}  // namespace movir::calc
