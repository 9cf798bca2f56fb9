// Byte and short-needle search tuned for XML, where a '<' comes every few
// bytes: a few bytes are looked at by hand before a longer stretch goes to
// memchr. Positions are offsets into `s`; npos when not found in [from, end).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace movir::ooxml::bytes {

inline constexpr std::size_t npos = std::string_view::npos;

inline std::size_t find_byte(std::string_view s, char c, std::size_t from, std::size_t end) {
  if (end > s.size()) end = s.size();
  const char* base = s.data();
  const std::size_t lim = std::min(end, from + 16);
  for (; from < lim; ++from)
    if (base[from] == c) return from;
  if (from >= end) return npos;
  const void* r = std::memchr(base + from, c, end - from);
  return r ? static_cast<std::size_t>(static_cast<const char*>(r) - base) : npos;
}

inline std::size_t find(std::string_view s, std::string_view needle, std::size_t from, std::size_t end) {
  if (end > s.size()) end = s.size();
  const std::size_t n = needle.size();
  if (n == 0 || from >= end || n > end - from) return npos;
  const char* base = s.data();
  const std::size_t last = end - n;
  std::size_t i = from;
  while (i <= last) {
    i = find_byte(s, needle[0], i, last + 1);
    if (i == npos) return npos;
    std::size_t k = 1;
    while (k < n && base[i + k] == needle[k]) ++k;
    if (k == n) return i;
    ++i;
  }
  return npos;
}

}  // namespace movir::ooxml::bytes
