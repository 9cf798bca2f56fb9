// Whole numbers between bases 2, 8, 10 and 16, with negative numbers as
// ten-digit two's complement.
#include <algorithm>
#include <cmath>
#include <string>

#include "calc/coerce.h"
#include "calc/functions/engineering/engineering_family.h"
#include "util/unicode.h"

namespace movir::calc::eng {

namespace {

// Converts digit text to a signed __int128 and back, so each conversion meets in one integer form.
// Text input passes through read_digits and parse_base_digits, while numeric input is truncated
// and clamped first. The integer then leaves as a plain number, or goes through write_in, which
// checks the target's range before choosing two's complement or padding. Errors return early as
// ErrorCode values. The only shared state is this constant table, indexed by the Radix value, so
// its order must match that enum.
constexpr int kBits[] = {1, 3, 4};  // bits per digit of each radix

// 2^10, 2^30 or 2^40: the span of ten digits.
__int128 span_of(Radix r) { return __int128(1) << (10 * kBits[int(r)]); }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Larger than any base, so the d >= base test in parse_base_digits rejects the character without
  // a separate check.
  return 99;
}

// Needs v >= 0: shifting a negative value right never reaches zero, so write_in adds the span
// first. Digits come out lowest first and are then reversed. Zero is handled apart because the
// loop would give empty text.
std::string format_base_digits(__int128 v, Radix r) {
  if (v == 0) return "0";
  int bits = kBits[int(r)];
  int mask = (1 << bits) - 1;
  char buf[48];
  std::size_t n = 0;
  while (v != 0 && n < sizeof buf) {
    buf[n++] = "0123456789ABCDEF"[int(v & mask)];
    v >>= bits;
  }
  std::string out(buf, n);
  std::reverse(out.begin(), out.end());
  return out;
}

// The digits widened with leading zeros to the places argument, when given.
CalcResult pad_to_places(std::string digits, const EvalContext& ctx, Args args) {
  if (args.size() < 2) return Value::text(digits);
  auto places = number_arg(ctx, args[1]);
  if (!places) return places.error();
  double p = std::trunc(*places);
  // Phrased as a negation so that NaN fails too. Truncation came first: 10.9 counts as 10, but 0.9
  // becomes 0 and is refused.
  if (!(p >= 1 && p <= 10)) return ErrorCode::Num;
  auto width = static_cast<std::size_t>(p);
  // Too few places is an error, never a cut-off number; the test also keeps the unsigned
  // subtraction below from wrapping.
  if (width < digits.size()) return ErrorCode::Num;
  return Value::text(std::string(width - digits.size(), '0') + digits);
}

// Writes a value in the target radix: negatives as ten-digit two's
// complement (places ignored), others padded to places.
CalcResult write_in(__int128 v, Radix target, const EvalContext& ctx, Args args) {
  // Binary has a span of 1024, so half is 512 and values from -512 to 511 pass.
  __int128 half = span_of(target) / 2;
  if (v < -half || v >= half) return ErrorCode::Num;
  // In hex, -1 becomes 2^40 - 1, written FFFFFFFFFF. The sum is at least half the span, so it
  // fills all ten digits unpadded.
  if (v < 0) return Value::text(format_base_digits(v + span_of(target), target));
  return pad_to_places(format_base_digits(v, target), ctx, args);
}

// Pre-check, then the first argument read as digit text of `source`.
Result<__int128, ErrorCode> read_digits(const EvalContext& ctx, Args args, Radix source) {
  if (auto e = first_arg_error(ctx, args)) return err(*e);
  auto t = text_arg(ctx, args[0]);
  if (!t) return err(t.error());
  return parse_base_digits(*t, source);
}

CalcResult base_text_to_number(const EvalContext& ctx, Args args, Radix source) {
  auto v = read_digits(ctx, args, source);
  if (!v) return v.error();
  // Exact, since ten digits keep the magnitude within 2^39 for negatives and below it for the
  // rest.
  return Value::number(double(*v));
}

CalcResult base_to_base(const EvalContext& ctx, Args args, Radix source, Radix target) {
  auto v = read_digits(ctx, args, source);
  if (!v) return v.error();
  return write_in(*v, target, ctx, args);
}

CalcResult base_convert_from_decimal(const EvalContext& ctx, Args args, Radix target) {
  if (auto e = first_arg_error(ctx, args)) return *e;
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  double t = std::trunc(*x);
  // Far outside every range; clamping keeps the conversion defined.
  constexpr double kClamp = 1e30;
  if (t > kClamp) t = kClamp;
  if (t < -kClamp) t = -kClamp;
  return write_in(static_cast<__int128>(t), target, ctx, args);
}

}  // namespace

Result<__int128, ErrorCode> parse_base_digits(std::string_view text, Radix radix) {
  std::string_view s = unicode::trim_white_space(text);
  if (s.empty() || s.size() > 10) return err(ErrorCode::Num);
  int bits = kBits[int(radix)];
  int base = 1 << bits;
  __int128 v = 0;
  for (char c : s) {
    int d = digit_value(c);
    if (d >= base) return err(ErrorCode::Num);
    v = v * base + d;
  }
  // Only a full ten-digit text can be negative, judged by the top bit of its first digit. Binary
  // 1111111111 is 1023 - 1024 = -1, while nine ones stay 511.
  if (s.size() == 10 && (digit_value(s[0]) >> (bits - 1)) != 0) v -= span_of(radix);
  return v;
}

CalcResult bin2dec(const EvalContext& c, Args a) { return base_text_to_number(c, a, Radix::Bin); }
CalcResult oct2dec(const EvalContext& c, Args a) { return base_text_to_number(c, a, Radix::Oct); }
CalcResult hex2dec(const EvalContext& c, Args a) { return base_text_to_number(c, a, Radix::Hex); }
CalcResult bin2oct(const EvalContext& c, Args a) { return base_to_base(c, a, Radix::Bin, Radix::Oct); }
CalcResult bin2hex(const EvalContext& c, Args a) { return base_to_base(c, a, Radix::Bin, Radix::Hex); }
CalcResult oct2bin(const EvalContext& c, Args a) { return base_to_base(c, a, Radix::Oct, Radix::Bin); }
CalcResult oct2hex(const EvalContext& c, Args a) { return base_to_base(c, a, Radix::Oct, Radix::Hex); }
CalcResult hex2bin(const EvalContext& c, Args a) { return base_to_base(c, a, Radix::Hex, Radix::Bin); }
CalcResult hex2oct(const EvalContext& c, Args a) { return base_to_base(c, a, Radix::Hex, Radix::Oct); }
CalcResult dec2bin(const EvalContext& c, Args a) { return base_convert_from_decimal(c, a, Radix::Bin); }
CalcResult dec2oct(const EvalContext& c, Args a) { return base_convert_from_decimal(c, a, Radix::Oct); }
CalcResult dec2hex(const EvalContext& c, Args a) { return base_convert_from_decimal(c, a, Radix::Hex); }

}  // namespace movir::calc::eng
