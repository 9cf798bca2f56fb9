// Streams for the Deflate readers' native tests: raw Deflate made by zlib
// in the ways encoders make it, and text shaped like a worksheet's.
#pragma once

#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace movir::package::test_support {

// Raw Deflate made by zlib; a sync flush every `flush_every` input bytes (0:
// never), the stream finished unless `final` is off.
inline std::string zlib_deflate(const std::string& text, int level, int strategy = Z_DEFAULT_STRATEGY,
                                std::size_t flush_every = 0, bool final = true) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::string out;
  std::vector<unsigned char> buf(1 << 16);
  std::size_t at = 0;
  do {
    const std::size_t take = flush_every ? std::min(flush_every, text.size() - at) : text.size() - at;
    const bool last = at + take == text.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
    z.avail_in = static_cast<uInt>(take);
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, last && final ? Z_FINISH : Z_SYNC_FLUSH);
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
    at += take;
  } while (at < text.size());
  deflateEnd(&z);
  return out;
}

// The CRC-32 of a text, as a zip directory lists it.
inline std::uint32_t crc_of(std::string_view text) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Sheet-like text: markup repeated row after row around varied numbers and
// words, as a worksheet part holds.
inline std::string sheet_text(int rows, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string t = "<sheetData>";
  for (int r = 1; r <= rows; ++r) {
    const std::string R = std::to_string(r);
    t += "<row r=\"" + R + "\">";
    for (char c = 'A'; c < 'A' + 6; ++c)
      t += "<c r=\"" + std::string(1, c) + R + "\"><v>" + std::to_string(rng() % 1000000) + "." +
           std::to_string(rng() % 1000) + "</v></c>";
    t += "<c r=\"G" + R + "\" t=\"s\"><v>" + std::to_string(rng() % 300) + "</v></c></row>";
  }
  return t + "</sheetData>";
}

}  // namespace movir::package::test_support
