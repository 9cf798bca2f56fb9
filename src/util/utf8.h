// UTF-8 over byte spans: validation, lossy decoding (each maximal invalid
// subpart becomes one U+FFFD, as Python's errors="replace" does) and
// code-point helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace movir::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// True when `s` is well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool valid(std::string_view s);

// Where the first sequence that is not valid UTF-8 begins among the bytes
// s[from, to) (a sequence that begins there may end past `to`, within `s`);
// `to` when there is none. ASCII text is passed over eight bytes at a time.
std::size_t first_invalid(std::string_view s, std::size_t from, std::size_t to);

// The surrogate (U+D800 to U+DFFF) that the three bytes at `pos` encode the
// way UTF-8 forbids (ED A0..BF 80..BF), or 0.
char32_t encoded_surrogate(std::string_view s, std::size_t pos);

// Decodes the code point at `pos` and advances `pos` past it; a maximal
// invalid subpart gives kReplacement and is skipped whole. `pos` < s.size().
char32_t decode_next(std::string_view s, std::size_t& pos);

// Decodes the code point that ends just before `end` when the bytes there
// form a complete valid sequence; otherwise gives kReplacement and moves one
// byte. Moves `end` back to the start of what it read. `end` > 0.
char32_t decode_prev(std::string_view s, std::size_t& end);

// Appends `s` to `out` with each maximal invalid subpart replaced by U+FFFD.
void append_lossy(std::string& out, std::string_view s);

// `s` as owned valid UTF-8 (a plain copy when it already is).
std::string lossy(std::string_view s);

// Appends the UTF-8 encoding of `cp`; surrogates and values above U+10FFFF
// append nothing. Returns whether something was appended.
bool append_code_point(std::string& out, char32_t cp);

// Number of bytes the encoding of `cp` takes (0 for a surrogate or > U+10FFFF).
std::size_t encoded_length(char32_t cp);

// Valid UTF-8 `s` as a message quotes it: whole when it has at most
// `max_chars` characters, else its first `max_chars`, an ellipsis (U+2026)
// and its length ("aaa... (1048576 characters)" with the one character), so
// that a message naming a long text (a column named by a whole paragraph)
// stays readable.
std::string abbreviated(std::string_view s, std::size_t max_chars = 60);

}  // namespace movir::utf8
