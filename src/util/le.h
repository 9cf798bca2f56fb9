// Little-endian integer reads from a byte buffer. The caller has checked that
// [at, at + width) lies inside the buffer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace movir::le {

inline std::uint16_t rd16(std::string_view b, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t rd32(std::string_view b, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t rd64(std::string_view b, std::uint64_t at) {
  return static_cast<std::uint64_t>(rd32(b, at)) | (static_cast<std::uint64_t>(rd32(b, at + 4)) << 32);
}

// Eight (four) bytes at p as one little-endian word, in one load: for
// scanning text a word at a time.
inline std::uint64_t word64(const void* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}
inline std::uint32_t word32(const void* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  return w;
}

}  // namespace movir::le
