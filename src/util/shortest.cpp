/*
 * Turns a double into its shortest decimal digits with a separate point position, by parsing what
 * std::to_chars writes, and rounds such digits in place.
 */
#include "util/shortest.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace movir::shortest {

Digits decompose(double value) {
  Digits d;
  d.negative = std::signbit(value);
  if (value == 0.0) {
    d.digits[0] = '0';
    d.count = 1;
    d.point = 1;
    return d;
  }
  // Scientific form of the shortest representation: "d.ddde-XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  int exponent = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9' && d.count < 20) d.digits[d.count++] = *p;
  }
  if (p < end) {
    ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = (*p++ == '-');
    for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    if (neg) exponent = -exponent;
  }
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  // Scientific form has the point after the first digit, Digits before it: 1500 is written
  // 1.5e+03, giving digits 15 and point 4.
  d.point = exponent + 1;
  return d;
}

void round_digits(Digits& d, int keep) {
  if (d.count <= keep) return;
  const bool round_up = d.digits[keep] >= '5';
  d.count = keep;
  if (!round_up) return;
  int i = keep - 1;
  while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
  if (i >= 0) {
    ++d.digits[i];
  } else {
    // Every kept digit was a 9: 999 kept to 2 becomes the single digit 1 with the point one
    // higher.
    d.digits[0] = '1';
    d.count = 1;
    ++d.point;
  }
}

}  // namespace movir::shortest
