// Unicode character properties from generated range tables
// (tools/gen_unicode.py writes unicode.cpp) and the White_Space trim.
#pragma once

#include <string>
#include <string_view>

namespace movir::unicode {

bool is_white_space(char32_t cp);      // White_Space
bool is_alphabetic(char32_t cp);       // Alphabetic
bool is_grapheme_extend(char32_t cp);  // Grapheme_Extend
bool is_decimal_number(char32_t cp);   // general category Nd
bool is_letter_number(char32_t cp);    // general category Nl
bool is_other_number(char32_t cp);     // general category No
bool is_numeric(char32_t cp);          // Nd, Nl or No
bool is_alphanumeric(char32_t cp);     // Alphabetic or numeric
bool is_cased(char32_t cp);            // Cased
bool is_case_ignorable(char32_t cp);   // Case_Ignorable

// Full default case mappings (unconditional special casings included, no
// language rules): writes the 1 to 3 code points `cp` maps to and returns
// their count; a code point without a mapping writes itself.
int to_upper_full(char32_t cp, char32_t out[3]);
int to_lower_full(char32_t cp, char32_t out[3]);

// `s` without leading and trailing White_Space characters (UTF-8). Invalid
// bytes are not white space and stop the trim.
std::string_view trim_white_space(std::string_view s);

// `s` (UTF-8) with each code point lower-cased one for one: the first code
// point of its full lower-case mapping (only U+0130, I with a dot above, has
// a longer one, whose first code point is its one-to-one mapping, "i"), as
// table and column names are compared ignoring case. Invalid bytes become
// U+FFFD.
std::string lower_one_for_one(std::string_view s);

}  // namespace movir::unicode
