// Shortest round-trip decimal digits of a double, from std::to_chars, and
// the plain (never exponent) text built on them.
#pragma once

#include <string>

namespace movir::shortest {

// value = 0.DIGITS x 10^exponent (digits without leading or trailing zeros),
// for a finite non-zero value; zero gives digits "0", exponent 1.
struct Digits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// The shortest digits that read back to `v` (finite values only).
Digits decompose(double v);

// Shortest text without exponent: 1.0 -> "1", 2.5 -> "2.5", 1e20 ->
// "100000000000000000000", 1e-7 -> "0.0000001"; NaN -> "NaN", infinities
// "inf" and "-inf"; -0.0 -> "-0".
std::string plain(double v);
// Appends plain(v) to `out`.
void append_plain(std::string& out, double v);

}  // namespace movir::shortest
