// One Deflate stream inflated on several cores: the same text as one stream
// for every chunk size and helper count, and never a text the single-stream
// reader would not give.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "deflate_helpers.h"
#include "package/entrystream.h"
#include "package/pinflate.h"
#include "util/pool.h"
#include "write/deflate.h"

using namespace movir;
using namespace movir::package;
using namespace movir::package::test_support;

namespace {

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

struct Read {
  bool complete = false;
  std::string text;
};

Read read_parallel(std::string_view payload, std::uint64_t cap, std::uint32_t crc, std::uint64_t chunk,
                   std::size_t helpers) {
  pool::JobQueue jobs(helpers);
  ParallelInflateOptions o;
  o.chunk_bytes = chunk;
  o.piece_bytes = 64 << 10;
  ParallelInflate inflate(payload, cap, crc, jobs, o);
  Read r;
  while (auto piece = inflate.next()) {
    r.text += piece->text();
    inflate.recycle(std::move(*piece));
  }
  r.complete = inflate.complete();
  return r;
}

// The single-stream reader's verdict: the text, or nothing when it fails.
std::optional<std::string> read_single(std::string_view payload, std::uint64_t declared, std::uint32_t crc) {
  auto s = EntryStream::open("sheet.xml", LocatedEntry{payload, 8, declared, crc});
  if (!s) return std::nullopt;
  std::string out;
  while (true) {
    auto more = s->read(out, 1 << 20);
    if (!more) return std::nullopt;
    if (!*more) return out;
  }
}

}  // namespace

TEST(ParallelInflate, SameTextAsOneStreamForEveryChunkSizeAndHelperCount) {
  const std::string text = sheet_text(9000);
  const std::string noise = random_bytes(300000, 5) + text.substr(0, 200000) + random_bytes(100000, 6);
  // Rows that compress about 60-fold: the chunks are cut smaller than asked,
  // to about the same text each.
  std::string repetitive;
  std::mt19937 rng(7);
  for (int r = 0; r < 300000; ++r) {
    repetitive += "<row><c t=\"s\"><v>" + std::to_string(rng() % 3) + "</v></c><c s=\"1\"><v>0</v></c><c><v>" +
                  std::to_string(rng() % 2) + ".5</v></c></row>";
  }
  // Bytes of steeply falling frequency: literal codes of every length from
  // one bit to fifteen, short ones side by side and long ones among them.
  std::string skewed;
  std::geometric_distribution<int> falling(0.35);
  for (int i = 0; i < 400000; ++i) skewed += static_cast<char>('0' + std::min(falling(rng), 200));
  std::string pieces;
  write::deflate_pieces(text, {}, true, write::kDeflateLevel, pieces);
  struct Stream {
    const char* name;
    std::string text, payload;
  };
  const std::vector<Stream> streams = {
      {"zlib level 1", text, zlib_deflate(text, 1)},
      {"zlib level 6", text, zlib_deflate(text, 6)},
      {"zlib level 9", text, zlib_deflate(text, 9)},
      {"stored blocks", text, zlib_deflate(text, 0)},
      {"incompressible runs among coded blocks", noise, zlib_deflate(noise, 6)},
      {"fixed-code blocks only", text, zlib_deflate(text, 6, Z_FIXED)},
      {"sync-flushed pieces", text, zlib_deflate(text, 6, Z_DEFAULT_STRATEGY, 50000)},
      {"the writer's pieces", text, pieces},
      {"text that compresses sixtyfold", repetitive, zlib_deflate(repetitive, 6)},
      {"literal codes of every length", skewed, zlib_deflate(skewed, 6, Z_HUFFMAN_ONLY)},
      {"a final block alone, shorter than a chunk", "<row r=\"1\"/>", zlib_deflate("<row r=\"1\"/>", 6)},
  };
  for (const Stream& s : streams) {
    ASSERT_EQ(read_single(s.payload, s.text.size(), crc_of(s.text)), s.text) << s.name;
    // Chunks from well inside a block (4 KiB against blocks of tens of KiB)
    // to larger than the whole stream.
    for (std::uint64_t chunk : {4096u, 9000u, 65536u, 1u << 20}) {
      for (std::size_t helpers : {0u, 1u, 3u, 7u}) {
        const Read got = read_parallel(s.payload, s.text.size(), crc_of(s.text), chunk, helpers);
        ASSERT_TRUE(got.complete) << s.name << " chunk " << chunk << " helpers " << helpers;
        ASSERT_TRUE(got.text == s.text) << s.name << " chunk " << chunk << " helpers " << helpers;
      }
    }
  }
}

TEST(ParallelInflate, NeverTakesWhatTheSingleStreamRefusesOrReadsOtherwise) {
  // Damage anywhere in a stream, judged against the single-stream reader:
  // whenever the parallel read calls itself complete, with the declared
  // size, the single stream reads the entry, and to the same text.
  const std::string text = sheet_text(4000, 3);
  const std::string payload = zlib_deflate(text, 6);
  const std::uint32_t crc = crc_of(text);
  std::mt19937 rng(2024);
  int completed = 0, refused = 0;
  for (int trial = 0; trial < 240; ++trial) {
    std::string damaged = payload;
    std::uint64_t declared = text.size();
    std::uint32_t listed = crc;
    switch (trial % 7) {
      case 0:
      case 1:
      case 2:  // flipped bits
        for (int k = 0; k <= trial % 3; ++k) damaged[rng() % damaged.size()] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 3:  // cut short
        damaged.resize(rng() % damaged.size());
        break;
      case 4:  // a forged size: too small, or none at all
        declared = trial % 14 == 4 ? text.size() - 1 - rng() % 1000 : 0;
        break;
      case 5:  // a wrong listed CRC
        listed ^= 1u << (rng() % 32);
        break;
      case 6:  // intact: both read it
        break;
    }
    const std::optional<std::string> single = read_single(damaged, declared, listed);
    const std::uint64_t cap = declared > 0 ? declared : 8 * damaged.size();
    for (std::size_t helpers : {0u, 3u}) {
      const Read got = read_parallel(damaged, cap, listed, 4096 + 4096 * (trial % 3), helpers);
      if (!got.complete || got.text.size() != declared) {
        ++refused;
        continue;
      }
      ++completed;
      ASSERT_TRUE(single.has_value()) << "trial " << trial;
      ASSERT_TRUE(got.text == *single) << "trial " << trial;
    }
  }
  // Both outcomes were met, so neither side of the comparison went untried.
  EXPECT_GT(completed, 0);
  EXPECT_GT(refused, 0);
}
