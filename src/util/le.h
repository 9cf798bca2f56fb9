// Little-endian integer reads from a byte buffer. The caller has checked that
// [at, at + width) lies inside the buffer.
#pragma once

#include <cstdint>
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

}  // namespace movir::le
