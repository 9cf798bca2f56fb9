#include "util/shortest.h"

#include <charconv>
#include <cmath>

namespace movir::shortest {

Digits decompose(double v) {
  Digits d;
  d.negative = std::signbit(v);
  if (v == 0) {
    d.digits.push_back('0');
    d.exponent = 1;
    return d;
  }
  // Scientific shortest form: "d.ddddde[+-]xx".
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  int exp10 = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp10);
  d.exponent = exp10 + 1;
  return d;
}

void append_plain(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  const Digits d = decompose(v);
  if (d.negative) out.push_back('-');
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent), '0');
    out += d.digits;
  } else if (d.exponent >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.exponent));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.exponent), std::string::npos);
  }
}

std::string plain(double v) {
  std::string out;
  append_plain(out, v);
  return out;
}

}  // namespace movir::shortest
