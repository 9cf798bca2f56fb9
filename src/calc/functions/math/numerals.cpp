// Numeral systems: BASE and DECIMAL between integers below 2^53 and radix
// 2..36 numerals, ROMAN (five forms, from classic to most concise) and
// ARABIC. BASE and DECIMAL refuse with "#NUM!", ROMAN and ARABIC with
// "#VALUE!".
#include <cmath>
#include <cstdint>
#include <string>

#include "calc/coerce.h"
#include "calc/functions/math_family.h"
#include "util/unicode.h"

namespace movir::calc::math {

namespace {

// No integer at or above 2^53 is written or read: beyond it doubles skip
// integers.
constexpr double kNumeralBound = 9007199254740992.0;

Result<double, ErrorCode> truncated_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  auto n = value_to_number(r.value());
  if (!n) return err(n.error());
  return std::trunc(*n);
}

Result<std::string, ErrorCode> text_of(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  return value_to_text(r.value());
}

}  // namespace

CalcResult base(const EvalContext& ctx, std::span<const Arg> args) {
  auto number = truncated_arg(ctx, args[0]);
  if (!number) return number.error();
  auto radix = truncated_arg(ctx, args[1]);
  if (!radix) return radix.error();
  if (*number < 0 || *number >= kNumeralBound) return ErrorCode::Num;
  if (*radix < 2 || *radix > 36) return ErrorCode::Num;
  double min_length = 0;
  if (args.size() > 2) {
    auto m = truncated_arg(ctx, args[2]);
    if (!m) return m.error();
    if (*m < 0 || *m > 255) return ErrorCode::Num;
    min_length = *m;
  }
  auto n = static_cast<std::uint64_t>(*number);
  const auto r = static_cast<std::uint64_t>(*radix);
  std::string digits;
  do {
    auto d = static_cast<char>(n % r);
    digits.insert(digits.begin(), d < 10 ? char('0' + d) : char('A' + d - 10));
    n /= r;
  } while (n > 0);
  if (digits.size() < std::size_t(min_length)) digits.insert(0, std::size_t(min_length) - digits.size(), '0');
  return Value::text(digits);
}

CalcResult decimal(const EvalContext& ctx, std::span<const Arg> args) {
  auto text = text_of(ctx, args[0]);
  if (!text) return text.error();
  auto radix = truncated_arg(ctx, args[1]);
  if (!radix) return radix.error();
  if (*radix < 2 || *radix > 36) return ErrorCode::Num;
  std::string_view s = unicode::trim_white_space(*text);
  if (s.empty() || s[0] == '+' || s[0] == '-') return ErrorCode::Num;
  double acc = 0;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'Z')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 10;
    else
      return ErrorCode::Num;  // also every byte of a non-ASCII character
    if (v >= *radix) return ErrorCode::Num;
    acc = v + acc * *radix;
    if (acc >= kNumeralBound) return ErrorCode::Num;
  }
  return Value::number(acc);
}

namespace {

constexpr int kRomanValue[7] = {1000, 500, 100, 50, 10, 5, 1};
constexpr char kRomanLetter[7] = {'M', 'D', 'C', 'L', 'X', 'V', 'I'};

}  // namespace

CalcResult roman(const EvalContext& ctx, std::span<const Arg> args) {
  auto number = truncated_arg(ctx, args[0]);
  if (!number) return number.error();
  double form = 0;
  if (args.size() > 1) {
    auto f = truncated_arg(ctx, args[1]);
    if (!f) return f.error();
    form = *f;
  }
  if (*number < 0 || *number > 3999 || form < 0 || form > 4) return ErrorCode::Value;
  int n = static_cast<int>(*number);
  const int f = static_cast<int>(form);
  std::string out;
  for (int p = 0; p < 4; ++p) {
    const int place = kRomanValue[2 * p];
    const int q = n / place, r = n % place;
    if (q % 5 == 4) {
      // A subtractive pair; the more concise forms let a smaller letter
      // subtract from the larger one while the whole value allows it.
      const int u = q == 4 ? 2 * p - 1 : 2 * p - 2;
      int k = 2 * p;
      if (p < 3) {
        for (int steps = 0; steps < f && k < 6; ++steps) {
          if (kRomanValue[u] - kRomanValue[k + 1] > n) break;
          ++k;
        }
      }
      out.push_back(kRomanLetter[k]);
      out.push_back(kRomanLetter[u]);
      n -= kRomanValue[u] - kRomanValue[k];
    } else {
      if (q >= 5) out.push_back(kRomanLetter[2 * p - 1]);
      out.append(std::size_t(q % 5), kRomanLetter[2 * p]);
      n = r;
    }
  }
  return Value::text(out);
}

namespace {

// Value and repeat factor of a Roman letter; value 0 for anything else.
int roman_value(char c, int& repeat) {
  switch (c) {
    case 'M': repeat = 5; return 1000;
    case 'D': repeat = 2; return 500;
    case 'C': repeat = 5; return 100;
    case 'L': repeat = 2; return 50;
    case 'X': repeat = 5; return 10;
    case 'V': repeat = 2; return 5;
    case 'I': repeat = 5; return 1;
    default: return 0;
  }
}

}  // namespace

CalcResult arabic(const EvalContext& ctx, std::span<const Arg> args) {
  auto text = text_of(ctx, args[0]);
  if (!text) return text.error();
  std::string_view s = unicode::trim_white_space(*text);
  if (s.empty()) return ErrorCode::Value;
  bool negative = false;
  if (s[0] == '-') {
    negative = true;
    s = unicode::trim_white_space(s.substr(1));
    if (s.empty()) return ErrorCode::Value;
  }
  std::string up(s);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = char(c - 32);

  // The budget of what may still follow refuses a fifth repeat, a repeated
  // D, L or V, a fourth M, and letters too large after a subtractive pair.
  std::uint16_t budget = 3999;
  int sum = 0;
  for (std::size_t i = 0; i < up.size();) {
    int e = 0, ignored = 0;
    const int h = roman_value(up[i], e);
    if (h == 0) return ErrorCode::Value;
    int g = 0;
    if (i + 1 < up.size()) {
      g = roman_value(up[i + 1], ignored);
      if (g == 0) return ErrorCode::Value;
    }
    if (g > h) {
      if (g == 2 * h || g - h > budget) return ErrorCode::Value;
      sum += g - h;
      budget = std::uint16_t(h - 1);
      i += 2;
    } else {
      const int m = budget % (e * h);
      if (m < h) return ErrorCode::Value;
      sum += h;
      budget = std::uint16_t(m - h);
      i += 1;
    }
  }
  return Value::number(negative ? -sum : sum);
}

}  // namespace movir::calc::math
