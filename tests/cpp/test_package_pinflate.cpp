// One Deflate stream inflated on several cores: the same text as one stream
// for every chunk size and helper count, and never a text the single-stream
// reader would not give.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "deflate_helpers.h"
#include "package/blockinflate.h"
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

Read read_parallel(std::string_view payload, std::uint64_t declared, std::uint32_t crc, std::uint64_t chunk,
                   std::size_t helpers, std::function<bool(std::uint64_t, std::uint64_t)> load = {}) {
  pool::JobQueue jobs(helpers);
  ParallelInflateOptions o;
  o.chunk_bytes = chunk;
  o.piece_bytes = 64 << 10;
  o.load = std::move(load);
  ParallelInflate inflate(payload, declared, crc, jobs, o);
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

// What zlib reads of a payload: the text up to its first final block.
std::string zlib_inflate(const std::string& payload) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out;
  std::vector<unsigned char> buf(1 << 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  z.avail_in = static_cast<uInt>(payload.size());
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    r = inflate(&z, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
  }
  EXPECT_EQ(r, Z_STREAM_END);
  inflateEnd(&z);
  return out;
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
  // whenever the parallel read calls itself complete, the single stream
  // reads the entry, and to the same text, of the listed size.
  const std::string text = sheet_text(4000, 3);
  const std::string payload = zlib_deflate(text, 6);
  const std::uint32_t crc = crc_of(text);
  std::mt19937 rng(2024);
  int completed = 0, refused = 0;
  for (int trial = 0; trial < 280; ++trial) {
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
      case 4:  // a forged size: too small, too large, or none at all
        declared = trial / 7 % 3 == 0   ? text.size() - 1 - rng() % 1000
                   : trial / 7 % 3 == 1 ? 0
                                        : text.size() + 1 + rng() % 1000;
        break;
      case 5:  // a wrong listed CRC
        listed ^= 1u << (rng() % 32);
        break;
      case 6:  // intact: both read it
        break;
    }
    const std::optional<std::string> single = read_single(damaged, declared, listed);
    for (std::size_t helpers : {0u, 3u}) {
      const Read got = read_parallel(damaged, declared, listed, 4096 + 4096 * (trial % 3), helpers);
      if (!got.complete) {
        ++refused;
        continue;
      }
      ++completed;
      ASSERT_TRUE(single.has_value()) << "trial " << trial;
      ASSERT_TRUE(got.text == *single) << "trial " << trial;
      // Complete only as long as listed.
      ASSERT_EQ(got.text.size(), declared) << "trial " << trial;
    }
  }
  // Both outcomes were met, so neither side of the comparison went untried.
  EXPECT_GT(completed, 0);
  EXPECT_GT(refused, 0);
}

// A load hook under which the frontier (the calling thread) waits before
// it reaches `chunk` until that chunk's helper has had time to find its
// start and decode on, so that the frontier meets a helper that is done.
std::function<bool(std::uint64_t, std::uint64_t)> frontier_held_before(std::uint64_t chunk) {
  struct Seen {
    std::atomic<bool> helper_began{false}, waited{false};
  };
  auto seen = std::make_shared<Seen>();
  const std::thread::id caller = std::this_thread::get_id();
  return [seen, caller, chunk](std::uint64_t begin, std::uint64_t end) {
    if (std::this_thread::get_id() != caller) {
      if (begin == chunk) seen->helper_began.store(true);
    } else if (end >= chunk && !seen->waited.exchange(true)) {
      for (int i = 0; i < 500 && !seen->helper_began.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return true;
  };
}

TEST(ParallelInflate, EndsWhereTheStreamsFirstFinalBlockEnds) {
  // The single stream's text ends with the first final block, whatever
  // blocks follow it. The frontier must meet that end on its way to a
  // helper begun after it, and never land on such a helper: each case puts
  // the chunk where that end lies, and the helper's start past it.
  const std::string text = sheet_text(12000, 5);
  struct Case {
    std::string name, first, payload;
    std::uint64_t chunk = 0;
  };
  std::vector<Case> cases;
  BlockDecoder trial;
  auto helper_start = [&](const std::string& payload, std::uint64_t chunk) -> std::uint64_t {
    const auto s = find_block(payload, chunk * 8, 2 * chunk * 8, trial);
    return s ? s->bit / 8 : 0;
  };
  {
    // Two fixed-code streams, the second turning to dynamic blocks only well
    // in: the helper begins far past the first stream's end (at a dynamic
    // block, or at a stored header that fixed-code bits happen to make), and
    // the frontier meets that end while it inflates up to near the start.
    // Where the end lies decides where such false headers fall: the first
    // split that leaves 80 KiB between them is taken.
    Case c{"a stream that ends on the way to a helper far ahead"};
    for (std::size_t split = text.size() / 2; split < text.size() * 3 / 5 && !c.chunk; split += 4999) {
      c.first = text.substr(0, split);
      const std::string one = zlib_deflate(c.first, 6, Z_FIXED), second = text.substr(split);
      c.payload = one + zlib_deflate_fixed_then_dynamic(second, second.size() * 7 / 10);
      if (helper_start(c.payload, one.size() - 1000) > one.size() + (std::uint64_t{80} << 10))
        c.chunk = one.size() - 1000;
    }
    ASSERT_NE(c.chunk, 0u);
    cases.push_back(c);
  }
  {
    // Two dynamic streams: the helper begins at the second one's first
    // block, right after the first one's final block.
    Case c{"a helper begun right after the final block", text.substr(0, text.size() / 2)};
    const std::string one = zlib_deflate(c.first, 6);
    c.payload = one + zlib_deflate(text.substr(c.first.size()), 6);
    c.chunk = one.size() - 100;
    ASSERT_EQ(helper_start(c.payload, c.chunk), one.size());
    cases.push_back(c);
  }
  {
    // One stream whose first block after a sync flush is made final: the
    // helper begins at the block after it, which starts inside a byte the
    // final block ends in.
    std::size_t at = 0;
    Case c{"a helper begun right after a final block that ends inside a byte"};
    c.payload = zlib_deflate_with(text, text.size() / 2, "", &at);
    c.payload[at] |= 1;
    ASSERT_TRUE(trial.begin(c.payload, BlockStart{at * 8, false}));
    ASSERT_EQ(trial.run(nullptr), Stop::Ended);
    const std::uint64_t end = trial.position();
    ASSERT_NE(end % 8, 0u);
    c.chunk = at + 10;
    ASSERT_EQ(helper_start(c.payload, c.chunk), end / 8);
    c.first = zlib_inflate(c.payload);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    ASSERT_EQ(zlib_inflate(c.payload), c.first) << c.name;
    ASSERT_EQ(read_single(c.payload, c.first.size(), crc_of(c.first)), c.first) << c.name;
    for (std::size_t helpers : {2u, 3u}) {
      // Listed as the text up to the final block, the read is that text;
      // listed as the whole, it is not complete.
      const Read got = read_parallel(c.payload, c.first.size(), crc_of(c.first), c.chunk, helpers,
                                     frontier_held_before(c.chunk));
      EXPECT_TRUE(got.complete) << c.name << ", helpers " << helpers;
      EXPECT_TRUE(got.text == c.first) << c.name << ", helpers " << helpers;
      const Read whole = read_parallel(c.payload, text.size(), crc_of(text), c.chunk, helpers,
                                       frontier_held_before(c.chunk));
      EXPECT_FALSE(whole.complete) << c.name << ", helpers " << helpers;
    }
  }
}
