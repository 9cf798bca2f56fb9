/*
 * Turns doubles into text by laying out their shortest decimal digits by hand. Both appending
 * functions first let non_finite deal with NaN and the infinities, then write the sign and place
 * the point from the digit count and d.point. They differ in layout: one writes whole numbers bare
 * and has no exponent, the other marks them with .0 and uses an exponent outside a middle range.
 */
#include "turbo/scan/numtext.h"

#include <cmath>

#include "util/shortest.h"

namespace movir::turbo {

namespace {

bool non_finite(std::string& out, double v) {
  if (std::isnan(v)) out += "NaN";
  else if (std::isinf(v)) out += v > 0 ? "inf" : "-inf";
  else return false;
  return true;
}

}  // namespace

void append_plain_number(std::string& out, double v) {
  if (non_finite(out, v)) return;
  const shortest::Digits d = shortest::decompose(v);
  if (d.negative) out.push_back('-');
  const int n = d.count;
  // The value is 0.digits x 10^point. So 0.05 (digits 5, point -1) takes this branch, 1200 (12,
  // point 4) the next and 12.5 (125, point 2) the last.
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(d.digits, static_cast<std::size_t>(n));
  } else if (d.point >= n) {
    out.append(d.digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(d.point - n), '0');
  } else {
    out.append(d.digits, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out.append(d.digits + d.point, static_cast<std::size_t>(n - d.point));
  }
}

std::string plain_number(double v) {
  std::string out;
  append_plain_number(out, v);
  return out;
}

void append_mixed_number(std::string& out, double v) {
  if (non_finite(out, v)) return;
  const shortest::Digits d = shortest::decompose(v);
  if (d.negative) out.push_back('-');
  const int n = d.count;
  const int kk = d.point;  // value = 0.d1..dn x 10^kk = d1..dn x 10^(kk - n)
  const int k = kk - n;
  // 1e15 has kk 16 and is written out with .0; 1e16 has kk 17 and gets an exponent.
  if (k >= 0 && kk <= 16) {
    out.append(d.digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk >= 1 && kk <= 16) {
    out.append(d.digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(d.digits + kk, static_cast<std::size_t>(n - kk));
  } else if (kk >= -4 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(d.digits, static_cast<std::size_t>(n));
  } else {
    out.push_back(d.digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(d.digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

}  // namespace movir::turbo
