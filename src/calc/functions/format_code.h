// Number format codes: a number turned into text by a format code such as
// "#,##0.00", "0.0%", "0.00E+00" or "yyyy-mm-dd h:mm AM/PM". One section
// only: digit placeholders, point, thousands separators, scaling commas
// ("#,##0," in thousands), percent, exponents, quoted and escaped literals,
// "General", and date-time codes with elapsed [h], [m], [s]. Sections, text
// placeholders, fractions, colours and conditions are refused with "#VALUE!".
// Locale-free; never allocates more than the text limit allows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "calc/value.h"
#include "util/result.h"

namespace movir::calc {

// The number as `format` shows it; "#NUM!" for a non-finite number (or one
// that overflows when scaled), "#VALUE!" for a refused code, a date out of
// range or a result longer than the text limit. Dates follow `date1904`.
Result<std::string, ErrorCode> format_text_pattern(double x, std::string_view format, bool date1904);

// Fixed decimals: "#,##0.00"-style codes for FIXED and DOLLAR. `decimals`
// below zero rounds to tens, hundreds, ...; outside -127..127 "#VALUE!".
Result<std::string, ErrorCode> format_fixed_decimals(double x, std::int32_t decimals, bool no_commas);

}  // namespace movir::calc
