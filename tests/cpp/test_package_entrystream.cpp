#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "deflate_helpers.h"
#include "package/entrystream.h"
#include "package/zipmin.h"

using namespace movir::package;
using namespace movir::package::test_support;

namespace {

// Sheet-like text: repetitive markup with varied numbers and words.
std::string rows_text(int rows) {
  std::mt19937 rng(7);
  std::string t = "<sheetData>";
  for (int r = 1; r <= rows; ++r)
    t += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(rng() % 1000000) + "</v></c><c t=\"s\"><v>" +
         std::to_string(rng() % 300) + "</v></c></row>";
  return t + "</sheetData>";
}

struct Outcome {
  bool ok = false;
  std::string text;  // the entry, or the error text
};

Outcome read_all(const std::string& payload, std::uint64_t declared, std::size_t step,
                 std::optional<std::uint32_t> crc = std::nullopt) {
  auto s = EntryStream::open(8, payload, declared, crc);
  if (!s.ok()) return {false, s.error().text()};
  std::string out;
  while (true) {
    auto more = s->read(out, step);
    if (!more.ok()) return {false, more.error().text()};
    if (!*more) break;
  }
  // An ended stream stays ended.
  auto again = s->read(out, step);
  EXPECT_TRUE(again.ok() && !*again);
  EXPECT_EQ(s->produced(), out.size());
  return {true, out};
}

Outcome read_whole(const std::string& payload, std::uint64_t declared) {
  auto w = inflate_entry(8, payload, declared);
  if (!w.ok()) return {false, w.error().text()};
  return {true, std::string(w->begin(), w->end())};
}

// One dynamic-Huffman final block that writes "AA", its literal/length code
// giving 2-bit codes to 'A' and end-of-block and to nothing else. With
// `complete` those codes are 1 bit long and the code is a valid one; without,
// it is incomplete, which a conforming inflater refuses as corrupt.
std::string hand_made_block(bool complete) {
  std::vector<int> bits;
  auto put = [&](unsigned v, int n) {  // fields go least significant bit first
    for (int i = 0; i < n; ++i) bits.push_back((v >> i) & 1);
  };
  auto code = [&](unsigned c, int n) {  // Huffman codes most significant bit first
    for (int i = n - 1; i >= 0; --i) bits.push_back((c >> i) & 1);
  };
  const int L = complete ? 1 : 2;
  put(1, 1), put(2, 2), put(0, 5), put(0, 5), put(14, 4);  // final, dynamic, 257 + 1 codes, 18 lengths
  const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (int sym : order) put(sym == 0 || sym == L || sym == 17 || sym == 18 ? 2 : 0, 3);
  // Code-length codes, canonical in symbol order: 0, L, 17, 18.
  auto cl = [&](int sym) { code(sym == 0 ? 0 : sym == L ? 1 : sym == 17 ? 2 : 3, 2); };
  cl(18), put(65 - 11, 7);   // literals 0..64 unused
  cl(L);                      // 'A'
  cl(18), put(138 - 11, 7);  // 66..203 unused
  cl(18), put(52 - 11, 7);   // 204..255 unused
  cl(L);                      // end of block
  cl(0);                      // the one distance code, unused
  code(0, L), code(0, L), code(1, L);
  while (bits.size() % 8) bits.push_back(0);
  std::string out;
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    int b = 0;
    for (int j = 0; j < 8; ++j) b |= bits[i + j] << j;
    out.push_back(static_cast<char>(b));
  }
  return out;
}

}  // namespace

TEST(EntryStream, EveryKindOfStreamReadsBackWhole) {
  const std::string text = rows_text(1500);  // about 70 KB: more than one stored block
  std::string with_trailer = zlib_deflate(text, 6);
  with_trailer += "trailing bytes after the final block";
  struct Case {
    const char* name;
    std::string text, payload;
  };
  const std::vector<Case> cases = {
      {"empty", "", zlib_deflate("", 6)},
      {"fixed codes", "<row r=\"1\"/>", zlib_deflate("<row r=\"1\"/>", 9)},
      {"dynamic codes", text, zlib_deflate(text, 6)},
      {"stored blocks", text, zlib_deflate(text, 0)},
      {"sync-flushed pieces", text, zlib_deflate(text, 5, Z_DEFAULT_STRATEGY, 9999)},
      {"bytes after the end", text, with_trailer},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
      const Outcome got = read_all(c.payload, c.text.size(), step, crc_of(c.text));
      ASSERT_TRUE(got.ok) << c.name << " " << got.text;
      EXPECT_EQ(got.text, c.text) << c.name << " step " << step;
    }
    // Without a listed CRC, and with a wrong one: a stream the strict
    // inflater reads is read, whatever the listing says.
    for (std::optional<std::uint32_t> crc : {std::optional<std::uint32_t>(), std::optional(crc_of(c.text) ^ 1u)}) {
      const Outcome got = read_all(c.payload, c.text.size(), 4093, crc);
      ASSERT_TRUE(got.ok) << c.name << " " << got.text;
      EXPECT_EQ(got.text, c.text) << c.name;
    }
  }
}

TEST(EntryStream, EveryTruncationFailsAsTheWholeReadFails) {
  // Sync flushes leave byte-aligned points where the stream so far is
  // complete but for its final block: a cut there must not read as success.
  const std::string text = rows_text(120);
  const std::string payload = zlib_deflate(text, 5, Z_DEFAULT_STRATEGY, 700);
  const std::string unfinished = zlib_deflate(text, 5, Z_DEFAULT_STRATEGY, 700, false);
  std::vector<std::string> cuts;
  for (std::size_t n = 0; n < payload.size(); ++n) cuts.push_back(payload.substr(0, n));
  cuts.push_back(unfinished);
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const Outcome whole = read_whole(cuts[i], text.size());
    ASSERT_FALSE(whole.ok) << "cut at " << cuts[i].size();
    for (std::size_t step : {std::size_t{1}, std::size_t{1} << 20}) {
      if (step == 1 && i % 5 != 0) continue;
      const Outcome got = read_all(cuts[i], text.size(), step, crc_of(text));
      ASSERT_FALSE(got.ok) << "cut at " << cuts[i].size() << " step " << step;
      EXPECT_EQ(got.text, whole.text) << "cut at " << cuts[i].size();
    }
  }
}

TEST(EntryStream, OutputBeyondItsRoomFailsAsTheWholeReadFails) {
  const std::string text = rows_text(2000);
  const std::string payload = zlib_deflate(text, 6);
  // A declared size from four times the payload on is taken as the room.
  ASSERT_GT(text.size(), 4 * payload.size() + 1);
  for (std::uint64_t declared : {text.size() - 1, 4 * payload.size()}) {
    const Outcome whole = read_whole(payload, declared);
    ASSERT_FALSE(whole.ok);
    for (std::size_t step : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
      const Outcome got = read_all(payload, declared, step, crc_of(text));
      ASSERT_FALSE(got.ok) << declared << " step " << step;
      EXPECT_EQ(got.text, whole.text);
    }
  }
  // Exactly the room is enough.
  const Outcome exact = read_all(payload, text.size(), 1, crc_of(text));
  ASSERT_TRUE(exact.ok) << exact.text;
  EXPECT_EQ(exact.text, text);
}

TEST(EntryStream, MalformedCodesAreRefusedOnceTheListedCrcDisagrees) {
  // The hand-made block is right: its valid twin reads "AA" everywhere.
  const std::string valid = hand_made_block(true);
  ASSERT_EQ(read_whole(valid, 2).text, "AA");
  ASSERT_EQ(read_all(valid, 2, 1, crc_of("AA")).text, "AA");

  // After well-formed pieces, a final block whose code is incomplete: the
  // whole read refuses the entry, and so does the stream, whose listed CRC
  // (that of the text the entry should hold) then disagrees.
  const std::string text = rows_text(300);
  const std::string payload = zlib_deflate(text, 5, Z_DEFAULT_STRATEGY, 1000, false) + hand_made_block(false);
  const Outcome whole = read_whole(payload, text.size() + 2);
  ASSERT_FALSE(whole.ok);
  for (std::size_t step : {std::size_t{1}, std::size_t{1} << 20}) {
    const Outcome got = read_all(payload, text.size() + 2, step, crc_of(text + "AB"));
    ASSERT_FALSE(got.ok) << "step " << step;
    EXPECT_EQ(got.text, whole.text);
  }
}
