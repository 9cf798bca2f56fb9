/*
 * Checks, decodes, repairs and encodes UTF-8. Every multi-byte decision rests on read_one, which
 * takes its limits from lead_info, so validation, forward and backward decoding and lossy copying
 * agree on what is valid and how many bytes a bad sequence takes. first_invalid adds fast paths
 * that skip ASCII in blocks and hands over to read_one at the first byte with its top bit set. The
 * functions share no state: a position is passed in and moved by the caller's reference.
 */
#include "util/utf8.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace movir::utf8 {

namespace {

// Plain char may be signed, and then a byte such as 0xE2 would compare as negative in the range
// tests.
inline unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Length of the sequence a lead byte announces (0 for a byte that cannot lead)
// and the allowed range of its second byte, which excludes overlongs,
// surrogates and values above U+10FFFF.
struct Lead {
  int length;
  unsigned char lo, hi;
};

inline Lead lead_info(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong ones.
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  // ED 9F BF is U+D7FF, the last code point before the surrogates, so ED A0 is already refused at
  // its second byte.
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Reads one sequence at `pos`: sets `used` to the bytes consumed and `ok` to
// whether they form a valid sequence; an invalid one consumes its maximal
// invalid subpart (at least one byte) and gives kReplacement.
inline char32_t read_one(std::string_view s, std::size_t pos, std::size_t& used, bool& ok) {
  const unsigned char b = byte_at(s, pos);
  const Lead lead = lead_info(b);
  ok = false;
  used = 1;
  if (lead.length == 1) {
    ok = true;
    return b;
  }
  if (lead.length == 0) return kReplacement;
  // The shift leaves the payload bits of the lead byte. E2 82 AC has length 3 and mask 0x0F, so cp
  // goes 0x2, 0x82, 0x20AC.
  char32_t cp = b & (0x7F >> lead.length);
  std::size_t i = 1;
  for (; i < static_cast<std::size_t>(lead.length); ++i) {
    if (pos + i >= s.size()) break;
    const unsigned char c = byte_at(s, pos + i);
    const unsigned char lo = i == 1 ? lead.lo : 0x80;
    const unsigned char hi = i == 1 ? lead.hi : 0xBF;
    if (c < lo || c > hi) break;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The byte that broke the sequence is not counted, since it may start the next one: E2 82 41
  // uses two bytes and leaves the 41 to be read as "A".
  used = i;
  ok = i == static_cast<std::size_t>(lead.length);
  return ok ? cp : kReplacement;
}

}  // namespace

// `from` must lie on a sequence boundary and `to` must not exceed s.size(), as the block loads are
// bounded by `to` alone.
std::size_t first_invalid(std::string_view s, std::size_t from, std::size_t to) {
  const char* d = s.data();
  std::size_t pos = from;
  while (pos < to) {
    // Nearly all of a part's text is ASCII: passed over 128 bytes at a time,
    // then sixteen, then eight.
#if defined(__SSE2__)
    const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at)); };
    while (to - pos >= 128) {
      const __m128i low =
          _mm_or_si128(_mm_or_si128(load(pos), load(pos + 16)), _mm_or_si128(load(pos + 32), load(pos + 48)));
      const __m128i high =
          _mm_or_si128(_mm_or_si128(load(pos + 64), load(pos + 80)), _mm_or_si128(load(pos + 96), load(pos + 112)));
      // The mask gathers the top bit of each byte, so one test covers all eight loads. A hit only
      // ends this loop; the narrower steps below then find the place.
      if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) break;
      pos += 128;
    }
    while (to - pos >= 16 && _mm_movemask_epi8(load(pos)) == 0) pos += 16;
#endif
    while (to - pos >= 8) {
      std::uint64_t w;
      // Copied rather than read through a cast pointer, since the position may be unaligned.
      __builtin_memcpy(&w, d + pos, 8);
      if (w & 0x8080808080808080ull) break;
      pos += 8;
    }
    if (pos >= to) break;
    if (byte_at(s, pos) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t used = 0;
    bool ok = false;
    read_one(s, pos, used, ok);
    if (!ok) return pos;
    pos += used;
  }
  // The last sequence may have carried pos beyond `to`, so `to` is returned and not pos; valid
  // relies on this exact value.
  return to;
}

bool valid(std::string_view s) { return first_invalid(s, 0, s.size()) == s.size(); }

char32_t encoded_surrogate(std::string_view s, std::size_t pos) {
  if (pos + 3 > s.size() || byte_at(s, pos) != 0xED) return 0;
  const unsigned char b1 = byte_at(s, pos + 1), b2 = byte_at(s, pos + 2);
  if (b1 < 0xA0 || b1 > 0xBF || b2 < 0x80 || b2 > 0xBF) return 0;
  // For ED A0 80 the middle term is 0x20 << 6 = 0x800, which gives 0xD800.
  return 0xD000 | static_cast<char32_t>((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

char32_t decode_next(std::string_view s, std::size_t& pos) {
  std::size_t used = 0;
  bool ok = false;
  const char32_t cp = read_one(s, pos, used, ok);
  pos += used;
  return cp;
}

char32_t decode_prev(std::string_view s, std::size_t& end) {
  // Walk back over at most three continuation bytes to a possible lead byte.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (byte_at(s, start) & 0xC0) == 0x80) --start;
  std::size_t used = 0;
  bool ok = false;
  const char32_t cp = read_one(s, start, used, ok);
  // The forward read must end exactly at `end`. For 41 80 the walk stops at 41, which is valid but
  // leaves the 80 over, so that byte alone is given as U+FFFD.
  if (ok && start + used == end) {
    end = start;
    return cp;
  }
  end -= 1;
  return kReplacement;
}

void append_lossy(std::string& out, std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Copy the longest valid stretch in one go.
    std::size_t good = pos;
    // Outlives the inner loop: after a failed read it holds the length of the invalid subpart,
    // which is skipped once U+FFFD is written.
    std::size_t used = 0;
    bool ok = true;
    while (good < s.size()) {
      if (byte_at(s, good) < 0x80) {
        ++good;
        continue;
      }
      read_one(s, good, used, ok);
      if (!ok) break;
      good += used;
    }
    out.append(s.data() + pos, good - pos);
    pos = good;
    if (pos < s.size()) {
      append_code_point(out, kReplacement);
      pos += used;
    }
  }
}

std::string lossy(std::string_view s) {
  if (valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  append_lossy(out, s);
  return out;
}

std::string abbreviated(std::string_view s, std::size_t max_chars) {
  std::size_t pos = 0, chars = 0, cut = 0;
  while (pos < s.size()) {
    decode_next(s, pos);
    // Only the cut is noted here; the loop runs on because the message also gives the total count.
    if (++chars == max_chars) cut = pos;
  }
  if (chars <= max_chars) return std::string(s);
  return std::string(s.substr(0, cut)) + "\xE2\x80\xA6 (" + std::to_string(chars) + " characters)";
}

std::size_t encoded_length(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  // Must come before the three-byte test, whose range includes the surrogates.
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp < 0x10000) return 3;
  if (cp <= 0x10FFFF) return 4;
  return 0;
}

bool append_code_point(std::string& out, char32_t cp) {
  switch (encoded_length(cp)) {
    case 1: out.push_back(static_cast<char>(cp)); return true;
    case 2:
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      return true;
    case 3:
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      return true;
    case 4:
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      return true;
    default: return false;
  }
}

}  // namespace movir::utf8
