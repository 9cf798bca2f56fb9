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

// One raw Deflate stream of `text` with `inserted` put in at byte `at` of
// the text, where a sync flush leaves the stream at a byte boundary: the
// blocks after it may still refer back to the text before it. Inserting
// "\x01\x00\x00\xff\xff" (an empty final stored block) makes a stream whose
// final block is followed by more blocks. `inserted_at`, when given, gets
// the byte of the stream where `inserted` begins.
inline std::string zlib_deflate_with(const std::string& text, std::size_t at, std::string_view inserted,
                                     std::size_t* inserted_at = nullptr, int level = 6,
                                     int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::string out;
  std::vector<unsigned char> buf(1 << 16);
  auto run = [&](std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  run(std::string_view(text).substr(0, at), Z_SYNC_FLUSH);
  if (inserted_at) *inserted_at = out.size();
  out += inserted;
  run(std::string_view(text).substr(at), Z_FINISH);
  deflateEnd(&z);
  return out;
}

// Raw Deflate of `text` in fixed-code blocks up to byte `at` of the text and
// in dynamic ones after it: no block a helper could begin at in between.
inline std::string zlib_deflate_fixed_then_dynamic(const std::string& text, std::size_t at) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_FIXED), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 4096, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(at);
  EXPECT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
  EXPECT_EQ(deflateParams(&z, 6, Z_DEFAULT_STRATEGY), Z_OK);
  z.avail_in += static_cast<uInt>(text.size() - at);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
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
