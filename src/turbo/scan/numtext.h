// Numbers written as text by the turbo reader: the header-row form and the
// form of numbers inside mixed (text) value columns.
#pragma once

#include <string>

namespace movir::turbo {

// Shortest round-trip digits, never an exponent: 1.0 -> "1", 2.5 -> "2.5",
// 1e20 -> "100000000000000000000"; NaN -> "NaN", infinities "inf"/"-inf".
void append_plain_number(std::string& out, double v);
std::string plain_number(double v);

// Shortest round-trip digits laid out as 3.0, 12.5, 0.001, 1e16, 1.5e-7,
// -0.0; "inf", "-inf" and "NaN" for the non-finite values.
void append_mixed_number(std::string& out, double v);

}  // namespace movir::turbo
