// Annuities: present and future value, payment, number of periods, rate, the
// interest and principal parts of payments, and the straight-line interest
// of ISPMT. Notation: r rate per period, n periods, pmt payment, pv present
// value, fv future value, t timing (0 end, 1 beginning of each period).
#include <array>
#include <cmath>

#include "calc/functions/financial/financial_family.h"

namespace movir::calc::financial {

namespace {

// Cumulative runs longer than this are refused rather than looped over.
constexpr double kMaxCumulativePeriods = 1'000'000;

// The level payment of an annuity with future value 0.
double payment_amount(double r, double n, double pv, double t) {
  // A NaN carries through all later arithmetic, so a zero period count can't pass for a real
  // payment.
  if (n == 0) return std::nan("");
  if (r == 0) return -(pv / n);
  double g = std::log1p(r);
  double h = std::exp(n * g);
  // For t = 1 the divisor is (1 + r)^(n+1) - 1 - r, which equals (1 + r)((1 + r)^n - 1). Using
  // expm1 keeps digits that subtracting 1 would lose at small rates. With r = 0.1, n = 2, pv = 100
  // it is 0.21 for t = 0, giving -57.62, and 0.231 for t = 1, giving -52.38.
  double l = t == 1 ? std::expm1((n + 1) * g) - r : std::expm1(n * g);
  return -(r * pv * h / l);
}

struct PaymentParts {
  double payment;
  double interest;
};

// Payment and interest come back together because the principal part is their difference. The
// caller must ensure per >= 1, since the balance formulas count the periods already elapsed.
PaymentParts interest_payment(double r, double per, double n, double pv, double fv, double t) {
  double payment;
  if (n == 0) {
    payment = std::nan("");
  } else if (r == 0) {
    payment = -(fv + pv) / n;
  } else {
    double g = std::log1p(r);
    double h = std::exp(n * g);
    double l = t == 1 ? std::expm1((n + 1) * g) - r : std::expm1(n * g);
    payment = -((fv + h * pv) * r / l);
  }
  double interest;
  // A payment at the very start has had no time to accrue interest; at the end of period 1
  // interest is due on the whole of pv.
  if (per == 1) {
    interest = t == 1 ? 0.0 : -pv * r;
  } else if (t == 0) {
    // The balance is what remains after per - 1 payments. With r = 0.1, pv = 100, payment = -57.62
    // and per = 2 it is 110 - 57.62 = 52.38, so the interest is -5.24.
    double q = std::pow(1 + r, per - 1);
    double balance = r == 0 ? pv + (per - 1) * payment : pv * q + payment * (q - 1) / r;
    interest = r * -balance;
  } else {
    // With payments at the start, the balance is taken after per - 2 periods and the next payment
    // is added before interest accrues. For per = 2, pv = 100 and payment = -52.38, interest runs
    // on 47.62 and comes to -4.76.
    double q = std::pow(1 + r, per - 2);
    double balance = r == 0 ? pv + (per - 2) * payment : pv * q + (1 + r) * payment * (q - 1) / r;
    interest = r * (-balance - payment);
  }
  return {payment, interest};
}

// The optional fv (index i) and type (index i + 1).
struct Tail {
  double fv = 0;
  double t = 0;
};

// An error in the first optional argument wins over one in the timing. The first slot is just a
// number: fv() takes its present value from it.
Result<Tail, ErrorCode> read_tail(const EvalContext& ctx, Args args, std::size_t i) {
  auto fv = optional_arg(ctx, args, i, 0);
  if (!fv) return err(fv.error());
  auto t = type_arg(ctx, args, i + 1);
  if (!t) return err(t.error());
  return Tail{*fv, *t};
}

CalcResult payment_part(const EvalContext& ctx, Args args, bool principal) {
  std::array<double, 4> a{};  // r, per, n, pv
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto tail = read_tail(ctx, args, 4);
  if (!tail) return tail.error();
  auto [r, per, n, pv] = a;
  // This also turns away every n below 1, as no per can then satisfy both bounds. A fractional per
  // is allowed.
  if (per < 1 || per > n) return ErrorCode::Num;
  PaymentParts p = interest_payment(r, per, n, pv, tail->fv, tail->t);
  return finite_number(principal ? p.payment - p.interest : p.interest);
}

// CUMIPMT's and CUMPRINC's arguments once checked; first and last are whole.
struct CumulativeRun {
  double r, n, pv, t;
  std::int64_t first, last;
};

// Requiring r > 0 here lets both cumulative functions divide by r without a zero-rate branch.
Result<CumulativeRun, ErrorCode> read_run(const EvalContext& ctx, Args args) {
  std::array<double, 5> a{};  // r, n, pv, first, last
  if (auto e = read_numbers(ctx, args, a)) return err(*e);
  auto t = type_arg(ctx, args, 5);
  if (!t) return err(t.error());
  auto [r, n, pv, first_raw, last_raw] = a;
  double first = std::trunc(first_raw), last = std::trunc(last_raw);
  // The truncated last period is compared with n as given, so last = 12.7 with n = 12.5 passes as
  // period 12.
  if (last > n || n <= 0 || r <= 0 || pv <= 0 || first < 1 || first > last) return err(ErrorCode::Num);
  if (last - first + 1 > kMaxCumulativePeriods) return err(ErrorCode::Num);
  // The length limit doesn't bound the period numbers themselves, so a short run at huge numbers
  // must still be checked for conversion.
  auto f = saturating_int64(first), l = saturating_int64(last);
  if (!f || !l) return err(ErrorCode::Num);
  return CumulativeRun{r, n, pv, *t, *f, *l};
}

}  // namespace

CalcResult pv(const EvalContext& ctx, Args args) {
  std::array<double, 3> a{};  // r, n, pmt
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto tail = read_tail(ctx, args, 3);
  if (!tail) return tail.error();
  auto [r, n, payment] = a;
  double fv = tail->fv, t = tail->t;
  if (r == 0) return finite_number(-(n * payment + fv));
  // Solves pv * p + pmt * (1 + r * t) * (p - 1) / r + fv = 0 for pv; the zero rate is handled
  // above because of the division by r.
  double p = std::pow(1 + r, n);
  return finite_number(-(fv + payment * (1 + r * t) * (p - 1) / r) / p);
}

CalcResult fv(const EvalContext& ctx, Args args) {
  std::array<double, 3> a{};  // r, n, pmt
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto tail = read_tail(ctx, args, 3);
  if (!tail) return tail.error();
  auto [r, n, payment] = a;
  double pv = tail->fv, t = tail->t;
  // pow(0, 0) is 1, so without this test the formula would quietly return -pv.
  if (r == -1 && n == 0) return ErrorCode::Num;
  if (r == 0) return finite_number(-(n * payment + pv));
  double g = std::pow(1 + r, n);
  return finite_number(-(payment * (1 + r * t) * (g - 1) / r + pv * g));
}

CalcResult pmt(const EvalContext& ctx, Args args) {
  std::array<double, 3> a{};  // r, n, pv
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto tail = read_tail(ctx, args, 3);
  if (!tail) return tail.error();
  auto [r, n, pv] = a;
  double fv = tail->fv, t = tail->t;
  if (n == 0) return ErrorCode::Div0;
  if (r == 0) return finite_number(-(pv + fv) / n);
  double p = std::pow(1 + r, n);
  // Payments at the start earn one more period of interest, so the factor 1 + r * t makes them
  // smaller: 57.62 becomes 52.38 at r = 0.1.
  return finite_number(-(pv * p + fv) * r / ((p - 1) * (1 + r * t)));
}

CalcResult nper(const EvalContext& ctx, Args args) {
  std::array<double, 3> a{};  // r, pmt, pv
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto tail = read_tail(ctx, args, 3);
  if (!tail) return tail.error();
  auto [r, payment, pv] = a;
  double fv = tail->fv, t = tail->t;
  // Tested before the divisions, so nothing owed means zero periods even when rate and payment are
  // both 0.
  if (pv + fv == 0) return Value::number(0);
  if (r == 0) {
    if (payment == 0) return ErrorCode::Div0;
    return finite_number(-(pv + fv) / payment);
  }
  if (1 + r <= 0) return ErrorCode::Num;
  double c = payment * (1 + r * t);
  double d = pv * r + c;
  if (d == 0) return ErrorCode::Div0;
  // x is (1 + r)^n, from which the logarithms recover n. With r = 0.1, pmt = -57.62 and pv = 100
  // it is -57.62 / -47.62 = 1.21, hence n = 2.
  double x = (c - r * fv) / d;
  // A payment too small to cover the interest ends here: r = 0.1, pv = 100, pmt = -5 gives x = -1.
  // The negated test also catches NaN.
  if (!(x > 0)) return ErrorCode::Num;
  return finite_number(std::log(x) / std::log(1 + r));
}

CalcResult rate(const EvalContext& ctx, Args args) {
  std::array<double, 3> a{};  // n, pmt, pv
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto tail = read_tail(ctx, args, 3);
  if (!tail) return tail.error();
  auto guess = optional_arg(ctx, args, 5, 0.1);
  if (!guess) return guess.error();
  auto [n, payment, pv] = a;
  double fv = tail->fv, t = tail->t;
  if (n <= 0) return ErrorCode::Num;
  const double starts[] = {*guess, 0.1, 0.5, -0.5, 2.0};
  auto root = newton_with_restarts(starts, [&](double x) -> std::pair<double, double> {
    // The general formula divides by x, so at zero the limits of the value and its slope are used
    // instead.
    if (x == 0) return {fv + pv + n * payment, pv * n + payment * (n * (n - 1) / 2 + t * n)};
    double g = std::pow(1 + x, n);
    double g1 = std::pow(1 + x, n - 1);
    double f = fv + payment * (1 + x * t) * (g - 1) / x + pv * g;
    // The slope by the product rule: the timing factor, then the annuity factor, then the growth
    // of pv.
    double df = payment * t * (g - 1) / x + payment * (1 + x * t) * (n * g1 * x - (g - 1)) / (x * x) + pv * n * g1;
    return {f, df};
  });
  if (!root) return ErrorCode::Num;
  return finite_number(*root);
}

CalcResult ipmt(const EvalContext& ctx, Args args) { return payment_part(ctx, args, false); }
CalcResult ppmt(const EvalContext& ctx, Args args) { return payment_part(ctx, args, true); }

CalcResult cumipmt(const EvalContext& ctx, Args args) {
  auto run = read_run(ctx, args);
  if (!run) return run.error();
  auto [r, n, pv, t, first, last] = *run;
  double pay = payment_amount(r, n, pv, t);
  // acc sums negated balances, and r is multiplied in once at the end. Period 1 is settled here
  // because the loop's formulas start from period 2.
  double acc = first == 1 && t == 0 ? -pv : 0.0;
  for (std::int64_t k = first == 1 ? 2 : first; k <= last; ++k) {
    if (t == 0) {
      double q = std::pow(1 + r, double(k - 1));
      acc -= pv * q + pay * (q - 1) / r;
    } else {
      double q = std::pow(1 + r, double(k - 2));
      acc += -(pv * q + (1 + r) * pay * (q - 1) / r) - pay;
    }
  }
  return finite_number(r * acc);
}

CalcResult cumprinc(const EvalContext& ctx, Args args) {
  auto run = read_run(ctx, args);
  if (!run) return run.error();
  auto [r, n, pv, t, first, last] = *run;
  double pay = payment_amount(r, n, pv, t);
  // Period 1 principal is the payment less its interest of -r * pv, or the whole payment when it
  // falls at the start.
  double acc = first == 1 ? (t == 1 ? pay : pay + r * pv) : 0.0;
  for (std::int64_t k = first == 1 ? 2 : first; k <= last; ++k) {
    if (t == 0) {
      double q = std::pow(1 + r, double(k - 1));
      acc += pay + r * (pv * q + pay * (q - 1) / r);
    } else {
      double q = std::pow(1 + r, double(k - 2));
      acc += pay - r * (-(pv * q + (1 + r) * pay * (q - 1) / r) - pay);
    }
  }
  return finite_number(acc);
}

CalcResult ispmt(const EvalContext& ctx, Args args) {
  std::array<double, 4> a{};  // r, per, n, pv
  if (auto e = read_numbers(ctx, args, a)) return *e;
  auto [r, per, n, pv] = a;
  if (n == 0) return ErrorCode::Div0;
  // per counts from 0: with r = 0.1, n = 4, pv = 1000, period 0 gives -100, period 1 gives -75 and
  // period 4 gives 0.
  return finite_number((per / n - 1) * (r * pv));
}

}  // namespace movir::calc::financial
