// Bitwise operations on whole numbers of at most 48 bits, and the threshold
// tests DELTA and GESTEP. The bit operations read their arguments one by one
// (a Boolean is 1 or 0); the threshold tests refuse Booleans first.
#include <cmath>
#include <cstdint>

#include "calc/coerce.h"
#include "calc/functions/engineering/engineering_family.h"

namespace movir::calc::eng {

namespace {

constexpr std::uint64_t kMaxOperand = (std::uint64_t{1} << 48) - 1;

// A whole number from 0 to 2^48 - 1, read and checked before the next
// argument is looked at.
Result<std::uint64_t, ErrorCode> bit_operand(const EvalContext& ctx, const Arg& arg) {
  auto n = number_arg(ctx, arg);
  if (!n) return err(n.error());
  const double x = *n;
  if (x != std::trunc(x) || x < 0 || x > static_cast<double>(kMaxOperand)) return err(ErrorCode::Num);
  return static_cast<std::uint64_t>(x);
}

// Any whole number; magnitudes beyond 64 bits saturate, which every shift
// treats as "64 or more".
Result<std::int64_t, ErrorCode> shift_amount(const EvalContext& ctx, const Arg& arg) {
  auto n = number_arg(ctx, arg);
  if (!n) return err(n.error());
  if (*n != std::trunc(*n)) return err(ErrorCode::Num);
  return saturating_i64(*n);
}

// The magnitude of a shift amount; INT64_MIN has no negation, but 2^63 is as
// good as any count of 64 or more.
std::uint64_t magnitude(std::int64_t k) {
  return k < 0 ? static_cast<std::uint64_t>(-(k + 1)) + 1 : static_cast<std::uint64_t>(k);
}

CalcResult shift_left(std::uint64_t n, std::uint64_t k) {
  if (k >= 64) return n == 0 ? Value::number(0) : CalcResult(ErrorCode::Num);
  // Formed in 128 bits so that no high bit is lost before the 48-bit test.
  const unsigned __int128 v = static_cast<unsigned __int128>(n) << k;
  if (v > kMaxOperand) return ErrorCode::Num;
  return Value::number(static_cast<double>(static_cast<std::uint64_t>(v)));
}

CalcResult shift_right(std::uint64_t n, std::uint64_t k) {
  if (k >= 64) return Value::number(0);
  return Value::number(static_cast<double>(n >> k));
}

template <class Op>
CalcResult bitwise(const EvalContext& ctx, Args args, Op op) {
  auto a = bit_operand(ctx, args[0]);
  if (!a) return a.error();
  auto b = bit_operand(ctx, args[1]);
  if (!b) return b.error();
  return Value::number(static_cast<double>(op(*a, *b)));
}

// left: true for BITLSHIFT, whose positive amounts shift left.
CalcResult shift(const EvalContext& ctx, Args args, bool left) {
  auto n = bit_operand(ctx, args[0]);
  if (!n) return n.error();
  auto k = shift_amount(ctx, args[1]);
  if (!k) return k.error();
  const bool go_left = (*k >= 0) == left;
  return go_left ? shift_left(*n, magnitude(*k)) : shift_right(*n, magnitude(*k));
}

// DELTA and GESTEP: the pre-check, then the number and the optional second
// number (0 when omitted).
Result<std::pair<double, double>, ErrorCode> threshold_args(const EvalContext& ctx, Args args) {
  if (auto e = first_arg_error(ctx, args)) return err(*e);
  auto a = number_arg(ctx, args[0]);
  if (!a) return err(a.error());
  double b = 0;
  if (args.size() > 1) {
    auto second = number_arg(ctx, args[1]);
    if (!second) return err(second.error());
    b = *second;
  }
  return std::pair{*a, b};
}

}  // namespace

CalcResult bitand_fn(const EvalContext& ctx, Args args) {
  return bitwise(ctx, args, [](std::uint64_t a, std::uint64_t b) { return a & b; });
}
CalcResult bitor_fn(const EvalContext& ctx, Args args) {
  return bitwise(ctx, args, [](std::uint64_t a, std::uint64_t b) { return a | b; });
}
CalcResult bitxor_fn(const EvalContext& ctx, Args args) {
  return bitwise(ctx, args, [](std::uint64_t a, std::uint64_t b) { return a ^ b; });
}
CalcResult bitlshift(const EvalContext& ctx, Args args) { return shift(ctx, args, true); }
CalcResult bitrshift(const EvalContext& ctx, Args args) { return shift(ctx, args, false); }

CalcResult delta(const EvalContext& ctx, Args args) {
  auto v = threshold_args(ctx, args);
  if (!v) return v.error();
  return Value::number(v->first == v->second ? 1 : 0);
}

CalcResult gestep(const EvalContext& ctx, Args args) {
  auto v = threshold_args(ctx, args);
  if (!v) return v.error();
  return Value::number(v->first >= v->second ? 1 : 0);
}

}  // namespace movir::calc::eng
