/*
 * Turns whole texts into integers, floats and flags, giving no value when a character is left
 * over, blanks included. The integer parsers strip the sign and share digits_to_u64, which checks
 * the digits against the target type's limit. Floats go through std::from_chars; only a result out
 * of range leads on to check_float, which checks the grammar itself and finds the magnitude, so
 * that the value becomes infinity or zero instead of failing.
 */
#include "util/numparse.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "util/ascii.h"

namespace movir::num {

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits only, accumulated with overflow detection against `max`.
std::optional<std::uint64_t> digits_to_u64(std::string_view d, std::uint64_t max) {
  if (d.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : d) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v cannot overflow. With max 255 and v 25, digit 5 passes since
    // 250 / 10 is 25, while digit 6 fails since 249 / 10 is 24.
    if (v > (max - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Strips one "+" at most. A "-" stays and fails as a non-digit, so even "-0" is refused, and a
// lone "+" leaves an empty text, refused too.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto v = digits_to_u64(s, std::numeric_limits<T>::max());
  if (!v) return std::nullopt;
  return static_cast<T>(*v);
}

template <class T>
std::optional<T> parse_signed(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  using U = std::make_unsigned_t<T>;
  // The negative side reaches one further: for 32 bits, 2147483648 is allowed after "-" but not
  // without it.
  const std::uint64_t limit = neg ? static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1
                                  : static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  auto v = digits_to_u64(s, limit);
  if (!v) return std::nullopt;
  // Negates in the unsigned type, because the magnitude of the lowest value does not fit T.
  if (neg) return static_cast<T>(static_cast<U>(0) - static_cast<U>(*v));
  return static_cast<T>(*v);
}

// Shape of a checked decimal float text.
struct FloatShape {
  enum class Kind { Invalid, Number, Inf, NaN } kind = Kind::Invalid;
  bool negative = false;
  // std::from_chars does not accept a leading "+", hence the separate view.
  std::string_view body;  // the text without a leading "+" (keeps a "-")
  // Decimal exponent of the first non-zero mantissa digit, saturated; only
  // meaningful for Number with a non-zero mantissa.
  std::int64_t lead_exponent = 0;
  bool zero_mantissa = true;
};

// Needs a non-empty s, whose front() it reads. The kind stays Invalid until the whole text has
// matched, so each early return of out below refuses the text.
FloatShape check_float(std::string_view s) {
  FloatShape out;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    out.negative = s[i] == '-';
    ++i;
  }
  out.body = s.front() == '+' ? s.substr(1) : s;
  std::string_view rest = s.substr(i);
  if (ascii::iequals(rest, "inf") || ascii::iequals(rest, "infinity")) {
    out.kind = FloatShape::Kind::Inf;
    return out;
  }
  if (ascii::iequals(rest, "nan")) {
    out.kind = FloatShape::Kind::NaN;
    return out;
  }
  std::size_t int_digits = 0, frac_digits = 0;
  std::int64_t first_nonzero = -1;  // position among all mantissa digits
  std::size_t mantissa_index = 0;
  while (i < s.size() && is_digit(s[i])) {
    if (s[i] != '0' && first_nonzero < 0) first_nonzero = static_cast<std::int64_t>(mantissa_index);
    ++int_digits, ++mantissa_index, ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      if (s[i] != '0' && first_nonzero < 0) first_nonzero = static_cast<std::int64_t>(mantissa_index);
      ++frac_digits, ++mantissa_index, ++i;
    }
  }
  // Digits on one side of the point are enough: ".5" and "5." pass, "." does not.
  if (int_digits + frac_digits == 0) return out;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      ++i;
    }
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) {
      // Stops growing at a billion, so a long run of exponent digits cannot overflow, while the
      // loop still consumes them.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    // An "e" without digits, as in "1e" or "1e+", is refused.
    if (i == start) return out;
    if (eneg) exponent = -exponent;
  }
  if (i != s.size()) return out;
  out.kind = FloatShape::Kind::Number;
  if (first_nonzero >= 0) {
    out.zero_mantissa = false;
    // "0.0025" has one integer digit and its first non-zero digit at index 3, which gives 1 - 1 -
    // 3 = -3; "123e5" gives 3 - 1 - 0 + 5 = 7.
    out.lead_exponent = static_cast<std::int64_t>(int_digits) - 1 - first_nonzero + exponent;
  }
  return out;
}

template <class T>
std::optional<T> parse_float(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // Fast path: <charconv> accepts exactly our grammar once a leading "+" is
  // taken off, except for "nan(...)", which we refuse.
  {
    std::string_view body = s;
    if (body.front() == '+') {
      body.remove_prefix(1);
      // from_chars would accept the "-" of "+-5", so a second sign is refused here.
      if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    }
    T value{};
    const char* last = body.data() + body.size();
    const auto r = std::from_chars(body.data(), last, value, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == last) {
      if (body.back() == ')') return std::nullopt;
      return value;
    }
    // Bad syntax and leftover characters end here. Only an out-of-range result goes on, since
    // from_chars leaves value untouched then and does not say whether it was too large or too
    // small.
    if (r.ec != std::errc::result_out_of_range) return std::nullopt;
  }
  // Also catches leftovers after an out-of-range number, such as "1e999x".
  const FloatShape shape = check_float(s);
  switch (shape.kind) {
    case FloatShape::Kind::Invalid: return std::nullopt;
    case FloatShape::Kind::Inf:
      return shape.negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    case FloatShape::Kind::NaN:
      return shape.negative ? -std::numeric_limits<T>::quiet_NaN() : std::numeric_limits<T>::quiet_NaN();
    case FloatShape::Kind::Number: break;
  }
  T value{};
  const char* first = shape.body.data();
  const char* last = first + shape.body.size();
  auto r = std::from_chars(first, last, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Only a non-zero mantissa can leave the range; its leading digit's
    // decimal exponent tells which way.
    const bool overflow = !shape.zero_mantissa && shape.lead_exponent > 0;
    if (overflow) value = std::numeric_limits<T>::infinity();
    else value = T(0);
    // value is still positive here, so "-1e400" becomes minus infinity and "-1e-400" becomes -0.0.
    return shape.negative ? -value : value;
  }
  if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_u64(std::string_view s) { return parse_unsigned<std::uint64_t>(s); }
std::optional<std::uint32_t> parse_u32(std::string_view s) { return parse_unsigned<std::uint32_t>(s); }
std::optional<std::uint16_t> parse_u16(std::string_view s) { return parse_unsigned<std::uint16_t>(s); }
std::optional<std::uint8_t> parse_u8(std::string_view s) { return parse_unsigned<std::uint8_t>(s); }
std::optional<std::int64_t> parse_i64(std::string_view s) { return parse_signed<std::int64_t>(s); }
std::optional<std::int32_t> parse_i32(std::string_view s) { return parse_signed<std::int32_t>(s); }
std::optional<double> parse_f64(std::string_view s) { return parse_float<double>(s); }
// Converts straight to float, so the value is rounded once rather than first to double.
std::optional<float> parse_f32(std::string_view s) { return parse_float<float>(s); }

// Checks the grammar only: "1e999", "inf" and "nan" pass too. The empty test must come first, as
// check_float reads the first character.
bool is_decimal_float(std::string_view s) {
  return !s.empty() && check_float(s).kind != FloatShape::Kind::Invalid;
}

// Case matters here: "TRUE" counts as false, as does any other text.
bool flag_exact(std::string_view s) { return s == "true" || s == "1"; }

bool flag_any_case(std::string_view s) { return s == "1" || ascii::iequals(s, "true"); }

// Accepts digits only, without a sign, and refuses an empty text.
std::optional<std::uint64_t> detail::parse_long_digits_saturating(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Once at UINT64_MAX, v stays there, but the loop runs on so that a later non-digit still
    // refuses the text.
    v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
  }
  return v;
}

}  // namespace movir::num
