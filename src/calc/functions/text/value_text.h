// Reading a number out of a text as VALUE does: plain decimal numbers,
// trailing percent signs, times of day and ISO-like dates with an optional
// time, in the workbook's date system. Shared with the criteria functions,
// whose operand texts read as numbers by the same rule.
#pragma once

#include <string_view>

#include "calc/value.h"
#include "util/result.h"

namespace movir::calc::text {

// The number a text spells, or "#VALUE!" (no number) or "#NUM!" (not finite).
Result<double, ErrorCode> value_text_number(std::string_view text, bool date1904);

}  // namespace movir::calc::text
