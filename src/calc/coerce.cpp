/*
 * Converts cell values to numbers and text, compares them and matches wildcard patterns.
 * Conversions return a result or an error code: an error value passes on its own code and an array
 * gives Value. Wildcard equality compares the text forms, with numbers written by number_to_text,
 * while plain equality goes through compare_values. Text comparison and matching fold the case of
 * ASCII letters only.
 */
#include "calc/coerce.h"

#include <cmath>
#include <vector>

#include "calc/chars.h"
#include "util/numparse.h"
#include "util/shortest.h"
#include "util/utf8.h"

namespace movir::calc {

Result<double, ErrorCode> value_to_number(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Number:
      if (!std::isfinite(v.as_number())) return err(ErrorCode::Num);
      return v.as_number();
    case ValueKind::Text:
      return text_to_number(v.as_text());
    case ValueKind::Boolean:
      return v.as_boolean() ? 1.0 : 0.0;
    case ValueKind::Empty:
      return 0.0;
    case ValueKind::Error:
      return err(v.as_error());
    case ValueKind::Array:
      break;
  }
  return err(ErrorCode::Value);
}

Result<double, ErrorCode> text_to_number(std::string_view t) {
  // Trailing percent signs are peeled in a loop: each divides by 100.
  std::size_t percents = 0;
  for (;;) {
    // Trimming again after each sign lets "5 % %" through as 0.0005, while a lone "%" ends up
    // empty and gives Value.
    t = trim_white_space(t);
    if (t.empty()) return err(ErrorCode::Value);
    if (t.back() != '%') break;
    t.remove_suffix(1);
    ++percents;
  }
  auto parsed = num::parse_f64(t);
  if (!parsed) return err(ErrorCode::Value);
  double x = *parsed;
  if (!std::isfinite(x)) return err(ErrorCode::Num);
  // Once x is zero further division changes nothing, so a long run of signs ends early.
  for (std::size_t i = 0; i < percents && x != 0.0; ++i) x /= 100.0;
  return x;
}

Result<std::string, ErrorCode> value_to_text(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Text:
      return std::string(v.as_text());
    case ValueKind::Number:
      return number_to_text(v.as_number());
    case ValueKind::Boolean:
      return std::string(v.as_boolean() ? "TRUE" : "FALSE");
    case ValueKind::Empty:
      return std::string();
    case ValueKind::Error:
      return err(v.as_error());
    case ValueKind::Array:
      break;
  }
  return err(ErrorCode::Value);
}

std::string number_to_text(double x) {
  // Negative zero also compares equal here, so it prints without a sign.
  if (x == 0.0) return "0";
  if (std::isnan(x)) return "#NUM!";
  if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
  shortest::Digits d = shortest::decompose(x);
  shortest::round_digits(d, 15);
  int n = d.count;
  // The value is 0.DIGITS times ten to the power e: 123.45 has digits 12345 and e = 3.
  int e = d.point;
  char* digits = d.digits;
  while (n > 1 && digits[n - 1] == '0') --n;

  // With at most 15 digits the longest result is 26 characters: a sign, "0.", 8 zeros and the
  // digits.
  char buf[48];
  int len = 0;
  if (x < 0) buf[len++] = '-';
  // 1e10 has e = 11 and prints in full, 1e11 has e = 12 and prints as 1E+11; at the small end 1e-9
  // (e = -8) is still written out and 1e-10 becomes 1E-10.
  if (e > 11 || e < -8) {
    buf[len++] = digits[0];
    if (n > 1) {
      buf[len++] = '.';
      for (int i = 1; i < n; ++i) buf[len++] = digits[i];
    }
    buf[len++] = 'E';
    // One digit stands before the decimal point here, so the exponent is one less than e.
    int ex = e - 1;
    buf[len++] = ex >= 0 ? '+' : '-';
    if (ex < 0) ex = -ex;
    char tmp[8];
    int t = 0;
    do {
      tmp[t++] = char('0' + ex % 10);
      ex /= 10;
    } while (ex > 0);
    while (t > 0) buf[len++] = tmp[--t];
  } else if (e >= n) {
    for (int i = 0; i < n; ++i) buf[len++] = digits[i];
    for (int i = 0; i < e - n; ++i) buf[len++] = '0';
  } else if (e >= 1) {
    for (int i = 0; i < e; ++i) buf[len++] = digits[i];
    buf[len++] = '.';
    for (int i = e; i < n; ++i) buf[len++] = digits[i];
  } else {
    buf[len++] = '0';
    buf[len++] = '.';
    for (int i = 0; i < -e; ++i) buf[len++] = '0';
    for (int i = 0; i < n; ++i) buf[len++] = digits[i];
  }
  return std::string(buf, std::size_t(len));
}

namespace {

// Orders values of different kinds: numbers before text before booleans. compare_values has dealt
// with errors, arrays and Empty before it calls this.
int kind_rank(ValueKind k) {
  switch (k) {
    case ValueKind::Number:
      return 0;
    case ValueKind::Text:
      return 1;
    default:
      return 2;  // Boolean
  }
}

Ordering compare_text_folded(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned, bytes of non-ASCII characters sort after ASCII even where char is
    // signed.
    auto ca = static_cast<unsigned char>(ascii_lower(a[i]));
    auto cb = static_cast<unsigned char>(ascii_lower(b[i]));
    if (ca != cb) return ca < cb ? Ordering::Less : Ordering::Greater;
  }
  if (a.size() == b.size()) return Ordering::Equal;
  return a.size() < b.size() ? Ordering::Less : Ordering::Greater;
}

}  // namespace

Result<Ordering, ErrorCode> compare_values(const Value& a, const Value& b, NumberOrder order) {
  // When both operands are errors, the first one's code is returned.
  if (a.is_error()) return err(a.as_error());
  if (b.is_error()) return err(b.as_error());
  if (a.is_array() || b.is_array()) return err(ErrorCode::Value);

  // An Empty operand takes the kind of the other one.
  ValueKind ka = a.kind(), kb = b.kind();
  bool a_empty = ka == ValueKind::Empty, b_empty = kb == ValueKind::Empty;
  if (a_empty && b_empty) return Ordering::Equal;
  // Through the borrowed kind, Empty equals 0, FALSE and the empty text alike.
  if (a_empty) ka = kb;
  if (b_empty) kb = ka;

  if (ka != kb) return kind_rank(ka) < kind_rank(kb) ? Ordering::Less : Ordering::Greater;
  switch (ka) {
    case ValueKind::Number: {
      double x = a_empty ? 0.0 : a.as_number();
      double y = b_empty ? 0.0 : b.as_number();
      return compare_numbers(x, y, order);
    }
    case ValueKind::Boolean: {
      bool x = a_empty ? false : a.as_boolean();
      bool y = b_empty ? false : b.as_boolean();
      if (x == y) return Ordering::Equal;
      return x ? Ordering::Greater : Ordering::Less;
    }
    default:
      return compare_text_folded(a_empty ? std::string_view{} : a.as_text(), b_empty ? std::string_view{} : b.as_text());
  }
}

Result<bool, ErrorCode> values_equal(const Value& a, const Value& b, bool wildcard) {
  if (!wildcard) {
    auto ord = compare_values(a, b);
    if (!ord) return err(ord.error());
    return *ord == Ordering::Equal;
  }
  // `b` is the pattern and `a` the text, so the number 12 matches the pattern "1*".
  auto ta = value_to_text(a);
  if (!ta) return err(ta.error());
  auto tb = value_to_text(b);
  if (!tb) return err(tb.error());
  return wildcard_match(*tb, *ta);
}

namespace {

// Works in code points, so that "?" matches one character and not one byte of it.
void decode_folded(std::string_view s, std::vector<char32_t>& out) {
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = utf8::decode_next(s, pos);
    if (cp >= 'A' && cp <= 'Z') cp += 32;
    out.push_back(cp);
  }
}

}  // namespace

bool wildcard_match(std::string_view pattern_text, std::string_view text_bytes) {
  std::vector<char32_t> pat, txt;
  decode_folded(pattern_text, pat);
  decode_folded(text_bytes, txt);
  std::size_t p = 0, t = 0;
  bool have_star = false;
  std::size_t star_p = 0, star_t = 0;
  while (t < txt.size()) {
    if (p < pat.size()) {
      char32_t pc = pat[p];
      if (pc == '*') {
        have_star = true;
        // The star first takes an empty run; its position is kept so that a later mismatch can
        // lengthen the run.
        star_p = ++p;
        star_t = t;
        continue;
      }
      // "~" escapes the character after it, which then matches only
      // itself: "~*" is a literal star, never a "~" followed by any run. A
      // "~" that ends the pattern has nothing to escape and is literal.
      if (pc == '~' && p + 1 < pat.size()) {
        if (pat[p + 1] == txt[t]) {
          p += 2;
          ++t;
          continue;
        }
      } else if (pc == '?' || pc == txt[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    if (!have_star) return false;
    // Backtracks to the latest star and lets it take one more character. For "a*bc" against
    // "abbc", "c" fails on the second "b"; the star then takes the first "b" and "bc" matches the
    // rest. Only the latest star needs retrying.
    p = star_p;
    t = ++star_t;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // The text is used up, so the pattern matches only if nothing but stars was left.
  return p == pat.size();
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // The call is made for its step of `pos` past one character, so a two-byte letter counts once.
    utf8::decode_next(s, pos);
    ++n;
  }
  return n;
}

}  // namespace movir::calc
