// Numbers in words: BAHTTEXT spells an amount in Thai words with baht and
// satang, NUMBERSTRING a whole number in Chinese numerals (plain, financial
// or one glyph per digit).
//
// Both work on the decimal digits of the number written out in full (the
// shortest digits, zeros up to the point), so amounts of any size are spelt
// as they are rather than clamped into a fixed-width integer.
#include <cmath>
#include <string>

#include "calc/coerce.h"
#include "calc/functions/text_family.h"
#include "util/shortest.h"

namespace movir::calc::text {

namespace {

// Digits of a finite whole b >= 0, without exponent: "0" for zero.
std::string whole_digits(double b) {
  if (b == 0) return "0";
  shortest::Digits d = shortest::decompose(b);
  std::string s(d.digits, std::size_t(d.count));
  if (d.point > d.count) s.append(std::size_t(d.point - d.count), '0');
  return s;
}

Result<double, ErrorCode> number_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  return value_to_number(r.value());
}

constexpr const char* kThaiDigits[10] = {"ศูนย์", "หนึ่ง", "สอง", "สาม", "สี่", "ห้า", "หก", "เจ็ด", "แปด", "เก้า"};
constexpr const char* kThaiPlaces[6] = {"", "สิบ", "ร้อย", "พัน", "หมื่น", "แสน"};
constexpr std::string_view kThaiFinalOne = "เอ็ด";
constexpr std::string_view kThaiTwenty = "ยี่สิบ";
constexpr std::string_view kThaiMillion = "ล้าน";
constexpr std::string_view kThaiMinus = "ลบ";
constexpr std::string_view kBaht = "บาท";
constexpr std::string_view kBahtWhole = "บาทถ้วน";
constexpr std::string_view kSatang = "สตางค์";

bool all_zero(std::string_view digits) { return digits.find_first_not_of('0') == std::string_view::npos; }

// Thai words of a whole number given by its decimal digits, in groups of
// six from the right; each group is followed by one "million" per group
// below it.
void baht_words(std::string& out, std::string_view digits) {
  if (all_zero(digits)) {
    out += kThaiDigits[0];
    return;
  }
  const std::size_t groups = (digits.size() + 5) / 6;
  for (std::size_t g = groups; g-- > 0;) {
    // Digits of group g, most significant first, padded to six.
    std::size_t end = digits.size() - g * 6;
    std::size_t begin = end >= 6 ? end - 6 : 0;
    std::string group(6 - (end - begin), '0');
    group.append(digits.substr(begin, end - begin));
    if (all_zero(group)) continue;
    bool higher = !all_zero(std::string_view(group).substr(0, 5));
    for (int place = 5; place >= 0; --place) {
      int d = group[std::size_t(5 - place)] - '0';
      if (d == 0) continue;
      if (place == 0) {
        out += d == 1 && higher ? kThaiFinalOne : std::string_view(kThaiDigits[d]);
      } else if (place == 1) {
        if (d == 2) {
          out += kThaiTwenty;
        } else {
          if (d != 1) out += kThaiDigits[d];
          out += kThaiPlaces[1];
        }
      } else {
        out += kThaiDigits[d];
        out += kThaiPlaces[place];
      }
    }
    for (std::size_t k = 0; k < g; ++k) out += kThaiMillion;
  }
}

}  // namespace

CalcResult fn_bahttext(const EvalContext& ctx, Args args) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  double t = std::round(std::fabs(*x) * 100);
  if (!std::isfinite(t)) return ErrorCode::Num;
  std::string digits = whole_digits(t);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  std::string_view baht = std::string_view(digits).substr(0, digits.size() - 2);
  std::string_view satang = std::string_view(digits).substr(digits.size() - 2);

  std::string out;
  if (*x < 0) out += kThaiMinus;
  if (all_zero(satang)) {
    baht_words(out, baht);
    out += kBahtWhole;
  } else {
    if (!all_zero(baht)) {
      baht_words(out, baht);
      out += kBaht;
    }
    baht_words(out, satang);
    out += kSatang;
  }
  return Value::text(out);
}

namespace {

struct GlyphSet {
  const char* digits[10];
  const char* places[4];
  const char* groups[5];
  const char* tens;
};

constexpr GlyphSet kPlain = {
    {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"},
    {"", "十", "百", "千"},
    {"", "万", "亿", "兆", "京"},
    "十",
};

constexpr GlyphSet kFinancial = {
    {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"},
    {"", "拾", "佰", "仟"},
    {"", "萬", "億", "兆", "京"},
    "拾",
};

// Chinese numerals with place and group units; at most 20 digits, the
// group units ending at 10^16.
std::string numberstring_digits(std::string_view digits, const GlyphSet& set, bool drop_leading_one) {
  if (all_zero(digits)) return set.digits[0];
  const std::size_t n = digits.size();
  const std::size_t lead = digits.find_first_not_of('0');
  std::string out;
  bool zero_noted = false;
  for (std::size_t i = lead; i < n; ++i) {
    const std::size_t place = n - 1 - i;
    const int d = digits[i] - '0';
    if (d == 0) {
      zero_noted = true;
      continue;
    }
    if (zero_noted) {
      out += set.digits[0];
      zero_noted = false;
    }
    if (i == lead && drop_leading_one && d == 1 && place % 4 == 1) {
      out += set.tens;
    } else {
      out += set.digits[d];
      out += set.places[place % 4];
    }
    // The group's unit follows its lowest non-zero digit.
    bool lowest_in_group = true;
    for (std::size_t j = i + 1; j < n && (n - 1 - j) / 4 == place / 4; ++j)
      if (digits[j] != '0') lowest_in_group = false;
    if (lowest_in_group) out += set.groups[place / 4];
  }
  return out;
}

}  // namespace

CalcResult fn_numberstring(const EvalContext& ctx, Args args) {
  auto x = number_arg(ctx, args[0]);
  if (!x) return x.error();
  auto type = number_arg(ctx, args[1]);
  if (!type) return type.error();
  double kind = std::trunc(*type);
  if (kind != 1 && kind != 2 && kind != 3) return ErrorCode::Value;
  double whole = std::trunc(*x);
  std::string digits = whole_digits(std::fabs(whole));
  std::string out = whole < 0 ? "-" : "";
  if (kind == 3) {
    for (char d : digits) out += kPlain.digits[d - '0'];
    return Value::text(out);
  }
  // Group units end at 10^16: more than 20 digits cannot be written.
  if (digits.size() > 20) return ErrorCode::Num;
  out += numberstring_digits(digits, kind == 1 ? kPlain : kFinancial, kind == 1);
  return Value::text(out);
}

}  // namespace movir::calc::text
