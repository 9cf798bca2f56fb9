// Shortest round-trip digits of a double: the fewest decimal digits that read
// back to exactly the same 64-bit value, split into digits and exponent so
// that each caller can lay them out in its own number syntax.
#pragma once

#include <cstdint>

namespace movir::shortest {

// value = 0.d1 d2 ... dn x 10^point (d1 != 0 unless the value is zero).
struct Digits {
  char digits[20];   // ASCII digits, no leading or trailing zeros ("0" for zero)
  int count = 0;     // number of digits
  int point = 0;     // position of the decimal point relative to d1
  bool negative = false;
};

// Decomposes a finite value; zero gives the single digit "0" with point 1.
Digits decompose(double value);

// Rounds the digits to at most `keep` significant ones, half up on the next
// digit (as worksheet number text rounds to 15); a carry past the first digit
// gives "1" one place higher. Trailing zeros are left for the caller.
void round_digits(Digits& d, int keep);

}  // namespace movir::shortest
