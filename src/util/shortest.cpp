#include "util/shortest.h"

#include <charconv>
#include <cmath>

namespace movir::shortest {

Digits shortest_digits(double x) {
  // Scientific form of the shortest representation: "d[.ddd]e[+-]XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  Digits out{};
  const char* p = buf;
  const char* end = res.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.' && out.count < int(sizeof out.digits)) out.digits[out.count++] = *p;
    ++p;
  }
  int exp10 = 0;
  if (p < end) {
    ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    std::from_chars(p, end, exp10);
    if (neg) exp10 = -exp10;
  }
  while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
  out.exponent = exp10 + 1;
  return out;
}

}  // namespace movir::shortest
