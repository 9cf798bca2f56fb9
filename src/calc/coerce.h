// Conversions and comparisons every operator and worksheet function applies:
// values to numbers and texts, numbers to their 15-digit text, ordering and
// equality of values, and wildcard matching. Locale-free throughout.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "calc/value.h"
#include "util/result.h"

namespace movir::calc {

enum class Ordering : signed char { Less = -1, Equal = 0, Greater = 1 };

// How two numbers are ordered: exactly (lookups, sorting), or as the
// comparison operators and the criteria of the conditional aggregates order
// them, where numbers that differ only in their last bits are equal.
enum class NumberOrder : std::uint8_t { Exact, Tolerant };

// A whole number that a double holds with every integer around it: below
// 2^53 in magnitude, so a whole neighbour one apart is a different number.
inline bool is_exact_whole(double x) { return std::fabs(x) < 0x1p53 && std::trunc(x) == x; }

// Tolerant: equal when x == y or, both nonzero, when |x - y| is below 2^-48
// of |x| and of |y| (what a decimal sum such as 0.1+0.2 leaves behind);
// otherwise the exact order, so zero equals only zero. Two whole numbers
// below 2^53 that differ differ by at least one, which no rounding leaves
// behind, so they keep the exact order however large they are (1E15+1 is
// above 1E15); from 2^53 on every double is whole and the tolerance applies
// again (2^53+2 equals 2^53). NaN equals anything.
inline Ordering compare_numbers(double x, double y, NumberOrder order) {
  if (x < y || x > y) {
    if (order == NumberOrder::Tolerant && x != 0 && y != 0 && !(is_exact_whole(x) && is_exact_whole(y))) {
      const double d = std::fabs(x - y);
      if (d < std::fabs(x) * 0x1p-48 && d < std::fabs(y) * 0x1p-48) return Ordering::Equal;
    }
    return x < y ? Ordering::Less : Ordering::Greater;
  }
  return Ordering::Equal;
}

// Number of a value: Text parsed, Boolean 1/0, Empty 0, Error its code,
// Array "#VALUE!", non-finite "#NUM!".
Result<double, ErrorCode> value_to_number(const Value& v);

// Decimal text to a number: white space trimmed, trailing "%" divides by 100,
// "#VALUE!" when not a number, "#NUM!" when infinite or NaN.
Result<double, ErrorCode> text_to_number(std::string_view t);

// Text of a value: numbers through number_to_text, booleans "TRUE"/"FALSE",
// Empty "", Error its code, Array "#VALUE!".
Result<std::string, ErrorCode> value_to_text(const Value& v);

// A number as text with at most 15 significant digits ("1E+15", "0.3").
std::string number_to_text(double x);

// Ordering of a against b: errors first (a before b), numbers < texts <
// booleans, numbers by compare_numbers, texts after ASCII lower-casing.
Result<Ordering, ErrorCode> compare_values(const Value& a, const Value& b, NumberOrder order = NumberOrder::Exact);

// Equality; with `wildcard` b's text is a pattern matched against a's text.
Result<bool, ErrorCode> values_equal(const Value& a, const Value& b, bool wildcard);

// "*" any run, "?" one character, "~" escapes; ASCII case-insensitive.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Number of code points of UTF-8 text (each invalid byte counts as one).
std::size_t count_chars(std::string_view s);

// The one check of the text-length limit: "#VALUE!" when a text of `chars`
// code points would exceed MAX_TEXT_CHARS.
inline bool text_fits(std::uint64_t chars) { return chars <= MAX_TEXT_CHARS; }

// A double as a 64-bit signed integer, truncated toward zero and clamped to
// the type's range; NaN gives 0. Casting a double outside the range is
// undefined, so every count, position and tail read from a formula goes
// through here.
inline std::int64_t saturating_i64(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exact as a double; every double below it converts safely.
  if (x >= 9223372036854775808.0) return INT64_MAX;
  if (x <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(x);
}

// A computed number as a result: "#NUM!" when infinite or NaN, since no cell
// holds either.
inline CalcResult finite_number(double x) {
  if (!std::isfinite(x)) return ErrorCode::Num;
  return Value::number(x);
}

}  // namespace movir::calc
