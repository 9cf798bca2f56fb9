#include <gtest/gtest.h>
#include <zlib.h>

#include <string_view>
#include <random>
#include <string>
#include <vector>

#include "deflate_helpers.h"
#include "package/entrystream.h"
#include "package/zipmin.h"
#include "util/cancel.h"

using namespace movir::package;
using movir::Result;
using movir::ooxml::TurboError;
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

constexpr std::string_view kPart = "xl/worksheets/sheet1.xml";
const std::string kMismatch = "format error: xl/worksheets/sheet1.xml: its data do not match the archive's checksum";

// The error of a text that passes the declared size, and of one that ends
// short of it.
std::string past(std::uint64_t declared) {
  return "format error: xl/worksheets/sheet1.xml: its data run past the " + std::to_string(declared) +
         " bytes the archive lists";
}
std::string short_of(std::uint64_t actual, std::uint64_t declared) {
  return "format error: xl/worksheets/sheet1.xml: its data are " + std::to_string(actual) +
         " bytes long where the archive lists " + std::to_string(declared);
}

struct Outcome {
  bool ok = false;
  std::string text;  // the entry, or the error text
};

LocatedEntry listed(const std::string& payload, std::uint64_t declared, std::uint32_t crc,
                    std::uint16_t method = 8) {
  return LocatedEntry{payload, method, declared, crc};
}

Outcome read_all(const std::string& payload, std::uint64_t declared, std::size_t step, std::uint32_t crc,
                 std::uint16_t method = 8) {
  auto s = EntryStream::open(kPart, listed(payload, declared, crc, method));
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

Outcome read_whole(const std::string& payload, std::uint64_t declared, std::uint32_t crc, std::uint16_t method = 8) {
  auto w = read_entry(kPart, listed(payload, declared, crc, method));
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
    std::uint16_t method = 8;
  };
  const std::vector<Case> cases = {
      {"empty", "", zlib_deflate("", 6)},
      {"fixed codes", "<row r=\"1\"/>", zlib_deflate("<row r=\"1\"/>", 9)},
      {"dynamic codes", text, zlib_deflate(text, 6)},
      {"stored blocks", text, zlib_deflate(text, 0)},
      {"sync-flushed pieces", text, zlib_deflate(text, 5, Z_DEFAULT_STRATEGY, 9999)},
      {"bytes after the end", text, with_trailer},
      {"a stored entry", text, text, 0},
      {"an empty stored entry", "", "", 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(read_whole(c.payload, c.text.size(), crc_of(c.text), c.method).text, c.text) << c.name;
    for (std::size_t step : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
      const Outcome got = read_all(c.payload, c.text.size(), step, crc_of(c.text), c.method);
      ASSERT_TRUE(got.ok) << c.name << " " << got.text;
      EXPECT_EQ(got.text, c.text) << c.name << " step " << step;
    }
  }
}

TEST(EntryStream, TextThatDisagreesWithTheListingFailsAsTheWholeReadFails) {
  // A changed digit under the old CRC-32, and sizes declared one byte off
  // either way or far off: the whole read and the stream both refuse the
  // entry with the same text naming the part, stored or compressed: the
  // checksum for a changed text, the sizes for a misdeclared one.
  const std::string text = rows_text(1500);
  std::string changed = text;
  changed[changed.find("<v>") + 3] ^= 1;  // one digit to its neighbour
  const std::uint32_t crc = crc_of(text);
  struct Case {
    const char* name;
    std::string payload_text;
    std::uint64_t declared;
    std::uint32_t crc;
    std::string error;
  };
  const std::uint64_t n = text.size();
  const std::vector<Case> cases = {
      {"a changed digit", changed, n, crc, kMismatch},
      {"a wrong listed CRC", text, n, crc ^ 0x8000, kMismatch},
      {"declared one byte short", text, n - 1, crc, past(n - 1)},
      {"declared one byte long", text, n + 1, crc, short_of(n, n + 1)},
      {"declared as nothing", text, 0, crc, past(0)},
      {"declared far short", text, 100, crc, past(100)},
      {"declared twice as long", text, 2 * n, crc, short_of(n, 2 * n)},
  };
  for (const Case& c : cases) {
    for (std::uint16_t method : {0, 8}) {
      const std::string payload = method == 0 ? c.payload_text : zlib_deflate(c.payload_text, 6);
      EXPECT_EQ(read_whole(payload, c.declared, c.crc, method).text, c.error) << c.name << " method " << method;
      for (std::size_t step : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
        if (step == 1 && method == 0) continue;
        const Outcome got = read_all(payload, c.declared, step, c.crc, method);
        ASSERT_FALSE(got.ok) << c.name << " method " << method << " step " << step;
        EXPECT_EQ(got.text, c.error) << c.name << " method " << method << " step " << step;
      }
    }
  }
}

TEST(EntryStream, TextPastTheDeclaredSizeStopsTheInflateThere) {
  // Text that compresses a thousandfold, declared at 1 KiB: neither read
  // holds more than the declaration, nor inflates much further.
  const std::string text(std::size_t{16} << 20, 'a');
  const std::string payload = zlib_deflate(text, 9);
  auto whole = read_entry(kPart, listed(payload, 1024, crc_of(text)));
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().text(), past(1024));
  auto s = EntryStream::open(kPart, listed(payload, 1024, crc_of(text)));
  ASSERT_TRUE(s.ok());
  std::string out;
  Result<bool, TurboError> more = true;
  while (more.ok() && *more) more = s->read(out, 4096);
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error().text(), past(1024));
  EXPECT_LE(out.size(), 1025u);
  EXPECT_LT(s->consumed(), payload.size() / 4);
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
    const Outcome whole = read_whole(cuts[i], text.size(), crc_of(text));
    ASSERT_FALSE(whole.ok) << "cut at " << cuts[i].size();
    for (std::size_t step : {std::size_t{1}, std::size_t{1} << 20}) {
      if (step == 1 && i % 5 != 0) continue;
      const Outcome got = read_all(cuts[i], text.size(), step, crc_of(text));
      ASSERT_FALSE(got.ok) << "cut at " << cuts[i].size() << " step " << step;
      EXPECT_EQ(got.text, whole.text) << "cut at " << cuts[i].size();
    }
  }
}

TEST(EntryStream, MalformedCodesAreRefusedOnceTheTextDisagreesWithTheListing) {
  // The hand-made block is right: its valid twin reads "AA" everywhere.
  const std::string valid = hand_made_block(true);
  ASSERT_EQ(read_whole(valid, 2, crc_of("AA")).text, "AA");
  ASSERT_EQ(read_all(valid, 2, 1, crc_of("AA")).text, "AA");

  // After well-formed pieces, a final block whose code is incomplete: the
  // whole read refuses the entry as BadData, and so does the stream, whose
  // listing (that of the text the entry should hold) then disagrees.
  const std::string text = rows_text(300);
  const std::string payload = zlib_deflate(text, 5, Z_DEFAULT_STRATEGY, 1000, false) + hand_made_block(false);
  const Outcome whole = read_whole(payload, text.size() + 2, crc_of(text + "AB"));
  ASSERT_EQ(whole.text, "inflate error: BadData");
  for (std::size_t step : {std::size_t{1}, std::size_t{1} << 20}) {
    const Outcome got = read_all(payload, text.size() + 2, step, crc_of(text + "AB"));
    ASSERT_FALSE(got.ok) << "step " << step;
    EXPECT_EQ(got.text, whole.text);
  }
}

namespace {

template <class Buffer>
Outcome outcome_of(const Result<Buffer, TurboError>& r) {
  if (!r.ok()) return {false, r.error().text()};
  return {true, std::string(r->begin(), r->end())};
}

}  // namespace

TEST(ReadInSlices, LargeEntriesReadAsTheWholeReadsReadThem) {
  const std::string text = rows_text(200000);  // about 11 MB: more than one slice
  ASSERT_GT(text.size(), std::size_t{9} << 20);
  std::string changed = text;
  changed[changed.find("<v>") + 3] ^= 1;
  const std::uint32_t crc = crc_of(text);
  const std::string deflated = zlib_deflate(text, 6);
  const std::string stored_blocks = zlib_deflate(text, 0);  // a payload past a slice too
  std::string corrupted = deflated;
  corrupted[corrupted.size() / 2] ^= 0x5A;
  struct Case {
    const char* name;
    std::string payload;
    std::uint16_t method;
    std::uint64_t declared;
    std::uint32_t crc;
  };
  const std::uint64_t n = text.size();
  const std::vector<Case> cases = {
      {"deflated", deflated, 8, n, crc},
      {"stored blocks", stored_blocks, 8, n, crc},
      {"a stored entry", text, 0, n, crc},
      {"a changed digit", zlib_deflate(changed, 6), 8, n, crc},
      {"a wrong listed CRC", deflated, 8, n, crc ^ 0x8000},
      {"declared one byte short", deflated, 8, n - 1, crc},
      {"declared one byte long", deflated, 8, n + 1, crc},
      {"stored blocks declared as nothing", stored_blocks, 8, 0, crc},
      {"stored blocks declared far short", stored_blocks, 8, 1000, crc},
      {"a stored entry declared short", text, 0, n - 1, crc},
      {"cut short", deflated.substr(0, deflated.size() / 2), 8, n, crc},
      {"stored blocks cut short", stored_blocks.substr(0, stored_blocks.size() / 2), 8, n, crc},
      {"corrupted", corrupted, 8, n, crc},
      {"an unsupported method", stored_blocks, 12, n, crc},
  };
  for (const Case& c : cases) {
    const LocatedEntry e = listed(c.payload, c.declared, c.crc, c.method);
    const Outcome whole = outcome_of(read_entry(kPart, e));
    const Outcome sliced = outcome_of(read_entry_in_slices(kPart, e));
    EXPECT_EQ(sliced.ok, whole.ok) << c.name;
    EXPECT_EQ(sliced.text, whole.text) << c.name;
    EXPECT_EQ(outcome_of(read_entry_text_in_slices(kPart, e)).text, whole.text) << c.name;

    const Outcome inflated = outcome_of(inflate_entry_whole(c.method, c.payload, c.declared));
    std::uint32_t got_crc = 0;
    const Outcome inflated_in_slices =
        outcome_of(inflate_entry_in_slices(c.method, c.payload, c.declared, c.crc, got_crc));
    EXPECT_EQ(inflated_in_slices.ok, inflated.ok) << c.name;
    EXPECT_EQ(inflated_in_slices.text, inflated.text) << c.name;
    if (inflated.ok) EXPECT_EQ(got_crc, crc_of(inflated.text)) << c.name;
  }
  EXPECT_EQ(crc32_in_slices(text), crc32_of(text));
  EXPECT_EQ(crc32_in_slices(""), 0u);
}

TEST(ReadInSlices, AStopAskedForEndsTheRead) {
  const std::string text = rows_text(200000);
  const std::string payload = zlib_deflate(text, 6);
  const LocatedEntry e = listed(payload, text.size(), crc_of(text));
  movir::cancel::Stop stop;
  movir::cancel::Scope scope(&stop, false);
  ASSERT_TRUE(read_entry_in_slices(kPart, e).ok());
  stop.request();
  EXPECT_THROW((void)read_entry_in_slices(kPart, e), movir::cancel::Interrupted);
  std::uint32_t crc = 0;
  EXPECT_THROW((void)inflate_entry_in_slices(8, e.payload, e.uncompressed_size, e.crc32, crc),
               movir::cancel::Interrupted);
  EXPECT_THROW((void)crc32_in_slices(text), movir::cancel::Interrupted);
}
