// What the financial family's source files share: the two argument readers,
// the reading of optional, truncated and coded arguments, the saturating
// float-to-integer conversion, the restartable Newton iteration of the
// family's solvers, and the handlers the registrar lists. Day counts and date
// serials are in serials.h.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "calc/coerce.h"
#include "calc/registry.h"
#include "util/result.h"

namespace movir::calc::financial {

using Args = std::span<const Arg>;
using Number = Result<double, ErrorCode>;

// An argument as a number: references resolved, texts parsed, TRUE 1,
// blanks 0, arrays "#VALUE!", non-finite numbers "#NUM!".
Number financial_number_arg(const EvalContext& ctx, const Arg& arg);

// As financial_number_arg, but a Boolean is "#VALUE!".
Number financial_scalar_arg(const EvalContext& ctx, const Arg& arg);

// args[i] by financial_number_arg, or `fallback` when the call has fewer
// arguments. A present but empty argument reads 0, not the fallback.
Number optional_arg(const EvalContext& ctx, Args args, std::size_t i, double fallback);

// Reads args[0..N) by financial_number_arg; the first error is returned.
template <std::size_t N>
std::optional<ErrorCode> read_numbers(const EvalContext& ctx, Args args, std::array<double, N>& out) {
  for (std::size_t i = 0; i < N; ++i) {
    auto v = financial_number_arg(ctx, args[i]);
    if (!v) return v.error();
    out[i] = *v;
  }
  return std::nullopt;
}

// The payment-timing argument at i (default 0): truncated, then 0 or 1, else "#NUM!".
Number type_arg(const EvalContext& ctx, Args args, std::size_t i);

// The day-count basis at i (default 0): truncated, then 0 to 4, else "#NUM!".
Number basis_arg(const EvalContext& ctx, Args args, std::size_t i);

// A float as a 64-bit integer, saturating at the ends of the range; none for
// NaN. Every float-to-integer conversion of the family goes through it.
inline std::optional<std::int64_t> saturating_int64(double x) {
  if (std::isnan(x)) return std::nullopt;
  return saturating_i64(x);
}


// Five start values of a solver, tried in order.
using Starts = std::span<const double>;

// Newton's method restarted from each start in turn: at most 100 steps per
// start, converged when the step is at most 1e-9 x max(|x|, 1e-12). The
// analytic variant takes `f_df(x) -> pair{f, f'}` and abandons a start that
// reaches -1 or below; a non-finite value or a zero derivative abandons a
// start.
template <class FDf>
std::optional<double> newton_with_restarts(Starts starts, FDf f_df) {
  for (double x : starts) {
    for (int step = 0; step < 100; ++step) {
      if (x <= -1) break;
      auto [f, df] = f_df(x);
      if (!std::isfinite(f) || df == 0 || !std::isfinite(df)) break;
      double d = f / df;
      x -= d;
      if (!std::isfinite(x)) break;
      // A rate at or below -1 is no answer even when the steps settle on it:
      // with payments at the beginning, f(-1) is 0 for every annuity.
      if (std::fabs(d) <= 1e-9 * std::max(std::fabs(x), 1e-12)) {
        if (x <= -1) break;
        return x;
      }
    }
  }
  return std::nullopt;
}

// The numeric variant: `f(x) -> optional<double>` (none counts as NaN), the
// derivative a forward difference with h = max(|x|, 1) x 1e-7; no bound at -1.
template <class F>
std::optional<double> newton_numeric_with_restarts(Starts starts, F f) {
  for (double x : starts) {
    for (int step = 0; step < 100; ++step) {
      std::optional<double> fx = f(x);
      if (!fx || !std::isfinite(*fx)) break;
      double h = std::max(std::fabs(x), 1.0) * 1e-7;
      std::optional<double> fh = f(x + h);
      if (!fh) break;
      double df = (*fh - *fx) / h;
      if (df == 0 || !std::isfinite(df)) break;
      double d = *fx / df;
      x -= d;
      if (!std::isfinite(x)) break;
      if (std::fabs(d) <= 1e-9 * std::max(std::fabs(x), 1e-12)) return x;
    }
  }
  return std::nullopt;
}

// Annuities and time value of money.
CalcResult pv(const EvalContext& ctx, Args args);
CalcResult fv(const EvalContext& ctx, Args args);
CalcResult pmt(const EvalContext& ctx, Args args);
CalcResult ipmt(const EvalContext& ctx, Args args);
CalcResult ppmt(const EvalContext& ctx, Args args);
CalcResult nper(const EvalContext& ctx, Args args);
CalcResult rate(const EvalContext& ctx, Args args);
CalcResult cumipmt(const EvalContext& ctx, Args args);
CalcResult cumprinc(const EvalContext& ctx, Args args);
CalcResult ispmt(const EvalContext& ctx, Args args);

// Cash flows.
CalcResult npv(const EvalContext& ctx, Args args);
CalcResult irr(const EvalContext& ctx, Args args);
CalcResult mirr(const EvalContext& ctx, Args args);
CalcResult xnpv(const EvalContext& ctx, Args args);
CalcResult xirr(const EvalContext& ctx, Args args);

// Depreciation.
CalcResult sln(const EvalContext& ctx, Args args);
CalcResult syd(const EvalContext& ctx, Args args);
CalcResult db(const EvalContext& ctx, Args args);
CalcResult ddb(const EvalContext& ctx, Args args);
CalcResult vdb(const EvalContext& ctx, Args args);
CalcResult amorlinc(const EvalContext& ctx, Args args);

// Rate conversions, growth and fractional prices.
CalcResult fvschedule(const EvalContext& ctx, Args args);
CalcResult rri(const EvalContext& ctx, Args args);
CalcResult pduration(const EvalContext& ctx, Args args);
CalcResult effect(const EvalContext& ctx, Args args);
CalcResult nominal(const EvalContext& ctx, Args args);
CalcResult dollarde(const EvalContext& ctx, Args args);
CalcResult dollarfr(const EvalContext& ctx, Args args);

// Coupon schedules.
CalcResult coupdaybs(const EvalContext& ctx, Args args);
CalcResult coupdays(const EvalContext& ctx, Args args);
CalcResult coupdaysnc(const EvalContext& ctx, Args args);
CalcResult coupncd(const EvalContext& ctx, Args args);
CalcResult coupnum(const EvalContext& ctx, Args args);
CalcResult couppcd(const EvalContext& ctx, Args args);

// Coupon bonds.
CalcResult price(const EvalContext& ctx, Args args);
CalcResult yield(const EvalContext& ctx, Args args);
CalcResult duration(const EvalContext& ctx, Args args);
CalcResult mduration(const EvalContext& ctx, Args args);

// Discounted securities and Treasury bills.
CalcResult disc(const EvalContext& ctx, Args args);
CalcResult intrate(const EvalContext& ctx, Args args);
CalcResult received(const EvalContext& ctx, Args args);
CalcResult pricedisc(const EvalContext& ctx, Args args);
CalcResult yielddisc(const EvalContext& ctx, Args args);
CalcResult tbillprice(const EvalContext& ctx, Args args);
CalcResult tbillyield(const EvalContext& ctx, Args args);
CalcResult tbilleq(const EvalContext& ctx, Args args);

// Accrued interest and securities paying at maturity.
CalcResult accrint(const EvalContext& ctx, Args args);
CalcResult accrintm(const EvalContext& ctx, Args args);
CalcResult pricemat(const EvalContext& ctx, Args args);
CalcResult yieldmat(const EvalContext& ctx, Args args);

// Odd-period bonds.
CalcResult oddfprice(const EvalContext& ctx, Args args);
CalcResult oddfyield(const EvalContext& ctx, Args args);
CalcResult oddlprice(const EvalContext& ctx, Args args);
CalcResult oddlyield(const EvalContext& ctx, Args args);

}  // namespace movir::calc::financial
