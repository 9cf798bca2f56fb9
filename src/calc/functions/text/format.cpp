// Numbers as text by a format code: TEXT, and FIXED and DOLLAR over a
// fixed-decimals code. The format-code engine is in format_code.h.
#include <algorithm>
#include <cmath>
#include <string>

#include "calc/coerce.h"
#include "calc/functions/format_code.h"
#include "calc/functions/text_family.h"

namespace movir::calc::text {

namespace {

Result<double, ErrorCode> number_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  return value_to_number(r.value());
}

// Decimals: whole-number rule, clamped into 32 bits (the range check of
// format_fixed_decimals then refuses anything that far out).
Result<std::int32_t, ErrorCode> decimals_arg(const EvalContext& ctx, Args args) {
  if (args.size() < 2) return 2;
  auto d = whole_arg(ctx, args[1]);
  if (!d) return err(d.error());
  return static_cast<std::int32_t>(std::clamp(*d, double(INT32_MIN), double(INT32_MAX)));
}

}  // namespace

CalcResult fn_text(const EvalContext& ctx, Args args) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  auto format = text_arg(ctx, args[1]);
  if (!format) return format.error();
  auto s = format_text_pattern(*x, *format, ctx.date1904);
  if (!s) return s.error();
  return Value::text(*s);
}

CalcResult fn_fixed(const EvalContext& ctx, Args args) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  auto decimals = decimals_arg(ctx, args);
  if (!decimals) return decimals.error();
  bool no_commas = false;
  if (args.size() > 2) {
    auto flag = number_arg(ctx, args[2]);
    if (!flag) return flag.error();
    no_commas = *flag != 0;
  }
  auto s = format_fixed_decimals(*x, *decimals, no_commas);
  if (!s) return s.error();
  return Value::text(*s);
}

CalcResult fn_dollar(const EvalContext& ctx, Args args) {
  static constexpr std::string_view kCurrency = "\u20B9 ";
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  auto decimals = decimals_arg(ctx, args);
  if (!decimals) return decimals.error();
  auto s = format_fixed_decimals(*x, *decimals, false);
  if (!s) return s.error();
  std::string out;
  std::string_view body = *s;
  if (!body.empty() && body.front() == '-') {
    out = "-";
    body.remove_prefix(1);
  }
  out.append(kCurrency).append(body);
  return Value::text(out);
}

}  // namespace movir::calc::text
