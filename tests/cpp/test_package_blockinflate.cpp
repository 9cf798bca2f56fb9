// The Deflate decoder that starts at any block: the blocks it finds are the
// stream's own, its markers stand for the text before them, and it refuses
// every header a conforming inflater refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "deflate_helpers.h"
#include "package/blockinflate.h"
#include "write/deflate.h"

using namespace movir;
using namespace movir::package;
using namespace movir::package::test_support;

namespace {

// Bits written lowest first, as a Deflate stream holds them.
struct BitWriter {
  std::string bytes;
  int used = 8;
  void put(unsigned v, int n) {
    for (int i = 0; i < n; ++i) {
      if (used == 8) bytes.push_back('\0'), used = 0;
      bytes.back() = static_cast<char>(bytes.back() | (((v >> i) & 1) << used++));
    }
  }
};

// A final dynamic block with these literal/length and distance code lengths,
// sent as plain code-length symbols (the code-length code gives each length
// 0-15 a four-bit code), then the Huffman codes `body` (most significant bit
// first, as "0101").
std::string dynamic_block(const std::vector<int>& lit_lens, const std::vector<int>& dist_lens, std::string_view body) {
  BitWriter w;
  w.put(1, 1), w.put(2, 2);
  w.put(static_cast<unsigned>(lit_lens.size() - 257), 5);
  w.put(static_cast<unsigned>(dist_lens.size() - 1), 5);
  w.put(15, 4);  // 19 code-length code lengths
  const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int sym : order) w.put(sym <= 15 ? 4 : 0, 3);  // 16 symbols of 4 bits: complete
  auto length = [&](int l) {  // the canonical 4-bit code of symbol l is l itself
    for (int i = 3; i >= 0; --i) w.put((l >> i) & 1, 1);
  };
  for (int l : lit_lens) length(l);
  for (int l : dist_lens) length(l);
  for (char bit : body) w.put(bit == '1', 1);
  return w.bytes;
}

// A code of `n` symbols where symbol `a` and `b` get 1 bit each (complete).
std::vector<int> two_codes(std::size_t n, std::size_t a, std::size_t b) {
  std::vector<int> v(n, 0);
  v[a] = v[b] = 1;
  return v;
}

bool zlib_accepts(const std::string& payload) {
  z_stream z{};
  inflateInit2(&z, -15);
  std::vector<unsigned char> out(1 << 20);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  z.avail_in = static_cast<uInt>(payload.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return r == Z_STREAM_END;
}

}  // namespace

TEST(BlockDecoder, RefusesEveryHeaderAConformingInflaterRefuses) {
  // A valid twin first, so that the refusals below are about one fault each:
  // 'A' (code 0) then the end of the block (code 1).
  const std::string valid = dynamic_block(two_codes(257, 'A', 256), two_codes(2, 0, 1), "01");
  struct Case {
    const char* name;
    std::string payload;
  };
  std::vector<int> incomplete(257, 0);
  incomplete['A'] = 1, incomplete['B'] = 2, incomplete[256] = 3;  // leaves an eighth of the space unused
  std::vector<int> oversubscribed(257, 0);
  oversubscribed['A'] = oversubscribed['B'] = oversubscribed[256] = 1;
  // 'A' 0, end of block 10, length 3 (symbol 257) 11.
  std::vector<int> with_length(258, 0);
  with_length['A'] = 1, with_length[256] = 2, with_length[257] = 2;
  const std::vector<Case> cases = {
      {"incomplete literal code", dynamic_block(incomplete, two_codes(2, 0, 1), "01")},
      {"over-subscribed literal code", dynamic_block(oversubscribed, two_codes(2, 0, 1), "01")},
      {"no end-of-block code", dynamic_block(two_codes(257, 'A', 'B'), two_codes(2, 0, 1), "01")},
      {"287 literal/length codes", dynamic_block(two_codes(287, 'A', 256), two_codes(2, 0, 1), "01")},
      {"31 distance codes", dynamic_block(two_codes(257, 'A', 256), two_codes(31, 0, 1), "01")},
      {"a distance before the stream's start", dynamic_block(with_length, two_codes(2, 0, 1), "11010")},
      {"reserved block type", std::string(1, '\x07')},
      {"stored length that does not match its complement", std::string("\x01\x05\x00\xfa\xfe", 5)},
  };
  ASSERT_TRUE(zlib_accepts(valid));
  BlockDecoder d;
  ASSERT_TRUE(d.begin(valid, BlockStart{0, false}, std::string_view()));
  ASSERT_EQ(d.run(nullptr), Stop::Ended);
  ASSERT_EQ(d.output().size(), 1u);
  for (const Case& c : cases) {
    ASSERT_FALSE(zlib_accepts(c.payload)) << c.name;
    ASSERT_TRUE(d.begin(c.payload, BlockStart{0, false}, std::string_view())) << c.name;
    EXPECT_EQ(d.run(nullptr), Stop::Bad) << c.name;
  }
}

TEST(BlockDecoder, FoundBlocksAreTheStreamsOwnAndDecodeToItsText) {
  const std::string text = sheet_text(12000);
  std::string pieces;
  write::deflate_pieces(text, {}, true, write::kDeflateLevel, pieces);
  const std::vector<std::pair<const char*, std::string>> streams = {
      {"zlib level 1", zlib_deflate(text, 1)},
      {"zlib level 9", zlib_deflate(text, 9)},
      {"stored blocks", zlib_deflate(text, 0)},
      {"the writer's pieces", pieces},
  };
  for (const auto& [name, z] : streams) {
    BlockDecoder finder, whole, from;
    int found = 0;
    for (std::uint64_t at = 997; at < z.size(); at += z.size() / 5) {
      const auto start = find_block(z, at * 8, z.size() * 8, finder);
      if (!start) continue;
      ++found;
      // Decoding from the stream's start reaches exactly that block.
      ASSERT_TRUE(whole.begin(z, BlockStart{0, false}, std::string_view()));
      ASSERT_EQ(whole.run(&*start), Stop::Landed) << name << " at " << start->bit;
      const std::size_t before = whole.output().size();
      // From the block on, with the text before it unknown, the markers
      // stand for exactly the bytes the window held.
      ASSERT_TRUE(from.begin(z, *start));
      ASSERT_EQ(from.run(nullptr), Stop::Ended) << name;
      const auto out = from.output();
      ASSERT_EQ(before + out.size(), text.size()) << name;
      for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned want = static_cast<unsigned char>(text[before + i]);
        const unsigned got =
            out[i] < kMarker ? out[i] : static_cast<unsigned char>(text[before - kWindowSize + (out[i] - kMarker)]);
        ASSERT_EQ(got, want) << name << " at " << before + i;
      }
    }
    EXPECT_GE(found, 3) << name;
  }
}

// Runs repeating every 1 to 40 bytes: each copy distance the decoder treats
// its own way, and matches that read what they wrote themselves.
TEST(BlockDecoder, EveryShortCopyDistanceDecodesToItsText) {
  std::string text;
  for (int period = 1; period <= 40; ++period)
    for (int len : {3, 9, 31, 32, 33, 70, 258, 600}) {
      std::string unit;
      for (int i = 0; i < period; ++i) unit += static_cast<char>('a' + (period * 7 + i * 13 + len) % 26);
      for (int i = 0; i < len + period; ++i) text += unit[i % period];
      text += static_cast<char>('0' + period % 10);
    }
  for (int level : {1, 6, 9}) {
    const std::string z = zlib_deflate(text, level);
    BlockDecoder d;
    ASSERT_TRUE(d.begin(z, BlockStart{0, false}, std::string_view()));
    ASSERT_EQ(d.run(nullptr), Stop::Ended) << level;
    const auto out = d.output();
    ASSERT_EQ(out.size(), text.size()) << level;
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], static_cast<unsigned char>(text[i])) << "level " << level << " at " << i;
  }
}

// Over a range, the block found is the first position of the range at which
// one is found on its own: the search looks at many positions together, and
// every edge of its groups of positions (a range's ends, the stream's end)
// keeps that order.
TEST(BlockDecoder, FindsTheFirstBlockOfARangeWhereverItsEndsFall) {
  const std::string text = sheet_text(6000);
  std::string random(4096, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : random) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  // Stored lengths with their complements planted in noise.
  for (std::size_t q : {100u, 1000u, 2500u, 4090u}) {
    const unsigned len = static_cast<unsigned>(q % 200);
    random[q] = static_cast<char>(len), random[q + 1] = static_cast<char>(len >> 8);
    random[q + 2] = static_cast<char>(~len), random[q + 3] = static_cast<char>(~len >> 8);
  }
  const std::vector<std::pair<const char*, std::string>> payloads = {
      {"zlib level 6", zlib_deflate(text, 6)}, {"stored blocks", zlib_deflate(text, 0)}, {"noise", random}};
  BlockDecoder finder;
  for (const auto& [name, p] : payloads) {
    const std::uint64_t bits = p.size() * 8;
    // Each position alone, around a block of the stream where there is one,
    // from several starts a few positions apart.
    const auto real = find_block(p, bits / 3, bits, finder);
    const std::uint64_t first = (real ? real->bit : bits / 3) - 461;
    std::vector<std::optional<BlockStart>> alone;
    for (std::uint64_t at = first; at < first + 1200; ++at) {
      alone.push_back(find_block(p, at, at + 1, finder));
      // A dynamic block begins at its header; a stored one's length field
      // begins 3 to 10 bits after it, on a byte boundary.
      if (alone.back()) {
        const BlockStart& s = *alone.back();
        if (s.stored) ASSERT_TRUE(s.bit >= at + 3 && s.bit <= at + 10 && s.bit % 8 == 0) << name << " at " << at;
        else ASSERT_EQ(s.bit, at) << name;
      }
    }
    int found = 0;
    // Starts a few positions apart, and starts and ends at the block itself
    // and next to it.
    std::vector<std::uint64_t> starts;
    for (std::uint64_t from = first; from < first + 480; from += 13) starts.push_back(from);
    const std::uint64_t b = first + 461;
    for (std::uint64_t from : {b - 64, b - 63, b - 2, b - 1, b, b + 1}) starts.push_back(from);
    for (std::uint64_t from : starts)
      for (std::uint64_t len : {1u, 2u, 63u, 64u, 65u, 130u, 700u}) {
        std::optional<BlockStart> want;
        for (std::uint64_t at = from; at < from + len && !want; ++at) want = alone[at - first];
        const auto got = find_block(p, from, from + len, finder);
        ASSERT_EQ(got.has_value(), want.has_value()) << name << " from " << from << " len " << len;
        if (got) {
          EXPECT_EQ(*got, *want) << name << " from " << from << " len " << len;
          ++found;
        }
      }
    for (std::uint64_t len : {1u, 2u, 63u, 64u, 65u, 200u}) {
      std::optional<BlockStart> want;
      for (std::uint64_t at = b - len; at < b && !want; ++at) want = alone[at - first];
      EXPECT_EQ(find_block(p, b - len, b, finder).has_value(), want.has_value()) << name << " up to the block, " << len;
    }
    if (real) {
      EXPECT_GT(found, 0) << name;
    }
    // Up to the stream's last bit.
    const auto tail = find_block(p, bits - 70, bits + 64, finder);
    std::optional<BlockStart> tail_want;
    for (std::uint64_t at = bits - 70; at < bits && !tail_want; ++at) tail_want = find_block(p, at, at + 1, finder);
    EXPECT_EQ(tail.has_value(), tail_want.has_value()) << name;
  }
}
