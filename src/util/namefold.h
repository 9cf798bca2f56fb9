// The one comparison of names ignoring case that spreadsheet applications
// make, for every name a workbook holds in one list: sheet names, table
// names, a table's column names and defined names. Two names are the same
// name when their folded forms are equal.
#pragma once

#include <string>
#include <string_view>

namespace movir::unicode {

// `s` (UTF-8) with each code point upper-cased in full ("ﬀ" to "FF", "ς" to
// "Σ"), "ß" standing for its capital "ẞ" rather than "SS", then each code
// point of that lower-cased one for one: so "ΑΣ" and "ας", "ﬀx" and "FFx"
// fold alike, while "Straße" and "STRASSE" stay apart. Invalid bytes become
// U+FFFD. Texts equal by lower_one_for_one are equal by it too.
std::string fold_name(std::string_view s);

}  // namespace movir::unicode
