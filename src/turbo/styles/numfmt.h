// Number formats of the styles part: the built-in codes that are never
// written into a file, the id-to-code rule and the date/time detection that
// tells a date serial from a plain number.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace movir::turbo {

// Custom number formats of a styles part, format code by numFmtId.
using NumFmtMap = std::map<std::uint16_t, std::string>;

// Built-in codes by id 0..49; ids 23..36 are empty (not built in).
extern const std::array<std::string_view, 50> BUILTIN_NUM_FMTS;

// Code of a cell format's numFmtId: the custom code when one is defined
// (also over a built-in id), else the built-in code, else "General".
std::string_view number_format_code(const NumFmtMap& num_fmts, std::uint16_t id);

// Whether a number-format code formats dates or times. Only the first
// section counts (cut at any ";"), quoted literals and bracket tokens other
// than the elapsed-time ones [h] [m] [s] [hh] [mm] [ss] are ignored, and a
// letter escaped by "\" or padded by "_" does not count.
bool is_date_format(std::string_view code);

}  // namespace movir::turbo
