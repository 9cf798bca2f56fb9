// Cash-flow analysis: NPV and XNPV, the internal rates IRR and XIRR, and
// MIRR. Values given directly are read generously (texts parsed, TRUE 1),
// while inside a range or an array only Number cells count and an Error cell
// ends the call.
#include <cmath>
#include <vector>

#include "calc/coerce.h"
#include "calc/functions/financial/financial_family.h"

namespace movir::calc::financial {

namespace {

using Flows = std::vector<double>;

// Appends to out and returns nullopt on success. After an error, out may already hold earlier
// values, so callers must drop it.
std::optional<ErrorCode> collect_one(const EvalContext& ctx, const Arg& arg, Flows& out) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return r.error();
  const Value& v = r.value();
  switch (v.kind()) {
    case ValueKind::Array:
      for (const Value& c : v.as_array().cells) {
        // Skipped cells leave no gap: the flows after a text or empty cell move up one place,
        // which shifts their period in NPV, IRR and MIRR.
        if (c.is_number()) out.push_back(c.as_number());
        else if (c.is_error()) return c.as_error();
      }
      return std::nullopt;
    case ValueKind::Number:
      if (!std::isfinite(v.as_number())) return ErrorCode::Num;
      out.push_back(v.as_number());
      return std::nullopt;
    case ValueKind::Text: {
      auto n = text_to_number(v.as_text());
      if (!n) return n.error();
      out.push_back(*n);
      return std::nullopt;
    }
    case ValueKind::Boolean:
      out.push_back(v.as_boolean() ? 1.0 : 0.0);
      return std::nullopt;
    case ValueKind::Empty:
      // An empty value given directly counts as a zero flow and keeps its period, unlike an empty
      // cell inside an array.
      out.push_back(0.0);
      return std::nullopt;
    case ValueKind::Error:
      return v.as_error();
  }
  return ErrorCode::Value;
}

// Arguments are joined in order into one list, and the first error ends the reading. The list may
// be empty, so callers that index it must check.
Result<Flows, ErrorCode> collect_cash_flows(const EvalContext& ctx, Args args) {
  Flows out;
  for (const Arg& a : args)
    if (auto e = collect_one(ctx, a, out)) return err(*e);
  return out;
}

// Zero flows count for neither sign. Without both signs the discounted sum can't cross zero, so
// the rate searches would have no root to find.
bool has_both_signs(const Flows& flows) {
  bool neg = false, pos = false;
  for (double c : flows) {
    neg |= c < 0;
    pos |= c > 0;
  }
  return neg && pos;
}

// Day offsets of dated flows in years of 365 days from the first date.
std::vector<double> year_offsets(const Flows& dates) {
  std::vector<double> e(dates.size());
  // Needs at least one date; callers check for emptiness first. A date 73 days after the first
  // gives 0.2, and an earlier date gives a negative offset.
  double d0 = std::trunc(dates[0]);
  for (std::size_t i = 0; i < dates.size(); ++i) e[i] = (std::trunc(dates[i]) - d0) / 365.0;
  return e;
}

}  // namespace

CalcResult npv(const EvalContext& ctx, Args args) {
  auto rate = financial_number_arg(ctx, args[0]);
  if (!rate) return rate.error();
  if (*rate <= -1) return ErrorCode::Num;
  auto flows = collect_cash_flows(ctx, args.subspan(1));
  if (!flows) return flows.error();
  double sum = 0;
  // The first flow is already discounted by one period: flows 110 and 121 at 0.1 give 100 + 100 =
  // 200.
  for (std::size_t k = 0; k < flows->size(); ++k) sum += (*flows)[k] / std::pow(1 + *rate, double(k + 1));
  return finite_number(sum);
}

CalcResult irr(const EvalContext& ctx, Args args) {
  auto flows = collect_cash_flows(ctx, args.first(1));
  if (!flows) return flows.error();
  auto guess = optional_arg(ctx, args, 1, 0.1);
  if (!guess) return guess.error();
  if (flows->empty() || !has_both_signs(*flows)) return ErrorCode::Num;
  const Flows& c = *flows;
  const double starts[] = {*guess, 0.1, 0.5, -0.5, 2.0};
  auto root = newton_with_restarts(starts, [&](double x) -> std::pair<double, double> {
    double f = 0, df = 0;
    for (std::size_t k = 0; k < c.size(); ++k) {
      double p = std::pow(1 + x, double(k));
      f += c[k] / p;
      // df gathers the slope with its sign turned, and the return negates it. The first flow isn't
      // discounted, so it adds nothing to the slope.
      if (k > 0) df += double(k) * c[k] / (p * (1 + x));
    }
    return {f, -df};
  });
  if (!root) return ErrorCode::Num;
  return finite_number(*root);
}

CalcResult mirr(const EvalContext& ctx, Args args) {
  auto flows = collect_cash_flows(ctx, args.first(1));
  if (!flows) return flows.error();
  auto finance = financial_number_arg(ctx, args[1]);
  if (!finance) return finance.error();
  auto reinvest = financial_number_arg(ctx, args[2]);
  if (!reinvest) return reinvest.error();
  std::size_t n = flows->size();
  // A single flow would make the root's exponent 1 / 0.
  if (n < 2 || *reinvest == -1) return ErrorCode::Div0;
  double positive = 0, negative = 0;
  for (std::size_t k = 0; k < n; ++k) {
    double c = (*flows)[k];
    // Inflows grow at the reinvestment rate to the last period, while outflows are discounted at
    // the finance rate to the first. Flows -100, 0, 121 give 121 and 100, so the result is
    // sqrt(1.21) - 1 = 0.1.
    if (c > 0) positive += c * std::pow(1 + *reinvest, double(n - 1 - k));
    else if (c < 0) negative += -c / std::pow(1 + *finance, double(k));
  }
  if (positive == 0 || negative == 0) return ErrorCode::Div0;
  return finite_number(std::pow(positive / negative, 1.0 / double(n - 1)) - 1);
}

CalcResult xnpv(const EvalContext& ctx, Args args) {
  auto rate = financial_number_arg(ctx, args[0]);
  if (!rate) return rate.error();
  if (*rate <= -1) return ErrorCode::Num;
  auto flows = collect_cash_flows(ctx, args.subspan(1, 1));
  if (!flows) return flows.error();
  auto dates = collect_cash_flows(ctx, args.subspan(2, 1));
  if (!dates) return dates.error();
  // Flows and dates are filtered separately and paired by position, so only equal counts after
  // filtering are required.
  if (flows->empty() || flows->size() != dates->size()) return ErrorCode::Num;
  std::vector<double> e = year_offsets(*dates);
  double sum = 0;
  // The first flow has offset 0 and enters undiscounted, unlike in NPV.
  for (std::size_t i = 0; i < e.size(); ++i) sum += (*flows)[i] / std::pow(1 + *rate, e[i]);
  return finite_number(sum);
}

CalcResult xirr(const EvalContext& ctx, Args args) {
  auto flows = collect_cash_flows(ctx, args.first(1));
  if (!flows) return flows.error();
  auto dates = collect_cash_flows(ctx, args.subspan(1, 1));
  if (!dates) return dates.error();
  auto guess = optional_arg(ctx, args, 2, 0.1);
  if (!guess) return guess.error();
  if (flows->empty() || flows->size() != dates->size()) return ErrorCode::Num;
  if (!has_both_signs(*flows)) return ErrorCode::Num;
  std::vector<double> e = year_offsets(*dates);
  const Flows& c = *flows;
  const double starts[] = {*guess, 0.1, 0.5, 2.0, -0.5};
  auto root = newton_with_restarts(starts, [&](double x) -> std::pair<double, double> {
    double f = 0, df = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
      double p = std::pow(1 + x, e[i]);
      f += c[i] / p;
      // As in irr, the slope is summed unsigned and negated on return, with year fractions in
      // place of whole periods.
      df += c[i] * e[i] / (p * (1 + x));
    }
    return {f, -df};
  });
  if (!root) return ErrorCode::Num;
  return finite_number(*root);
}

}  // namespace movir::calc::financial
