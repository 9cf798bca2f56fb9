// Number syntaxes of workbook XML over byte spans: unsigned and signed
// decimal integers, decimal floats in 64 and 32 bits, and the two flag rules.
// Nothing here allocates, trims or decodes entities; a malformed value is
// simply absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace movir::num {

// Optional single "+", then one or more ASCII digits, nothing else (leading
// zeros allowed). Absent when malformed or above the type's maximum.
std::optional<std::uint64_t> parse_u64(std::string_view s);
std::optional<std::uint32_t> parse_u32(std::string_view s);
std::optional<std::uint16_t> parse_u16(std::string_view s);
std::optional<std::uint8_t> parse_u8(std::string_view s);

namespace detail {
std::optional<std::uint64_t> parse_long_digits_saturating(std::string_view s);
}  // namespace detail

// One or more ASCII digits and nothing else, saturating at UINT64_MAX (a row
// or index too large to exist is still told apart from a malformed one).
// Inline: every cell's reference, format and string index is read so, and
// 19 digits or fewer never reach the saturation.
inline std::optional<std::uint64_t> parse_digits_saturating(std::string_view s) {
  if (s.empty() || s.size() > 19) return detail::parse_long_digits_saturating(s);
  std::uint64_t v = 0;
  for (const char c : s) {
    const auto d = static_cast<unsigned char>(c - '0');
    if (d > 9) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Optional "+" or "-", then one or more ASCII digits. Absent when malformed or
// outside the type's range.
std::optional<std::int64_t> parse_i64(std::string_view s);
std::optional<std::int32_t> parse_i32(std::string_view s);

// Decimal float: optional sign; the words inf, infinity or nan in any case,
// or digits with an optional point (".5" and "5." accepted, "." alone not)
// and an optional exponent. No spaces, hex or "nan(...)". Too large gives
// +-infinity, too small +-0, otherwise the nearest representable value.
std::optional<double> parse_f64(std::string_view s);
std::optional<float> parse_f32(std::string_view s);

// True when `s` reads as a decimal float (parse_f64 would give a value).
bool is_decimal_float(std::string_view s);

// Flag rule of the structural readers: exactly "true" or "1".
bool flag_exact(std::string_view s);
// Flag rule of the style and metadata readers: "1", or "true" in any ASCII case.
bool flag_any_case(std::string_view s);

}  // namespace movir::num
