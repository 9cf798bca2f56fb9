// Shortest round-trip decimal digits of a double.
#pragma once

namespace movir::shortest {

// |x| = 0.D1 D2 ... Dn x 10^exponent with D1 != 0 and the fewest digits that
// read back to exactly |x| (at most 17). `x` must be finite and non-zero.
struct Digits {
  char digits[20];  // ASCII '0'..'9', not terminated
  int count;
  int exponent;
};

Digits shortest_digits(double x);

}  // namespace movir::shortest
