/*
 * Checks ZIP output at byte level along three routes: an archive assembled in memory, a stream
 * writer that patches local headers once sizes are known, and a file writer that sends out
 * compressed pieces while the text still arrives. The routes can be compared byte for byte because
 * the compressed result depends on the text and level, not on the thread count or the slices it
 * came in. Small readers pick little-endian fields at fixed header offsets, starting from the
 * 22-byte end record, which leads to the central directory. Tests of per-thread buffers run on a
 * thread of their own, so that capacity left by other tests cannot affect them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "util/pool.h"
#include "write/deflate.h"
#include "write/zip.h"

using namespace movir::write;
using namespace movir::ooxml;

namespace {

// The top byte is widened to unsigned before the shift, because as an int a byte of 0x80 or more
// would run into the sign bit. Reading byte by byte also works at unaligned offsets.
std::uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Noise gives deflate nothing to shorten, which forces the stored form. The seed keeps it the same
// on each run.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Whole 24-byte cells are appended, so the result can exceed n: 5000 gives 209 cells, or 5016
// bytes. Use size() of the result, not n.
std::string repetitive(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "<c r=\"A1\"><v>1.0</v></c>";
  return s;
}

// Offset of the end-of-central-directory record (no comment is ever written).
std::size_t eocd(const std::string& a) { return a.size() - 22; }

std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  char buf[65536];
  std::size_t k;
  while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, k);
  std::fclose(f);
  return out;
}

std::string as_string(std::string v) { return v; }

// The process id keeps test binaries running side by side apart, and the tag does the same for
// tests within one run.
std::string temp_path(const char* tag) {
  return std::string(::testing::TempDir()) + "movir_zip_" + tag + "_" + std::to_string(::getpid());
}

}  // namespace

TEST(DeflateEntry, StoresWhenCompressionDoesNotPay) {
  // Deflate cannot make these inputs shorter, so they come back unchanged with method 0, the ZIP
  // number for stored data.
  for (std::string_view in : {std::string_view(""), std::string_view("abc")}) {
    DeflatedData d = deflate_entry(in, 5);
    EXPECT_EQ(d.method, 0);
    EXPECT_EQ(d.bytes, in);
  }
  std::string noise = random_bytes(100000, 1);
  EXPECT_EQ(deflate_entry(std::string_view(noise), 5).bytes, noise);
  std::string owned = noise;
  const char* before = owned.data();
  // Passing an rvalue hands the string over. When the data ends up stored, that same string
  // becomes the result, which the pointer check proves.
  DeflatedData d = deflate_entry(std::move(owned), 5);
  EXPECT_EQ(d.method, 0);
  EXPECT_EQ(d.bytes, noise);
  EXPECT_EQ(d.bytes.data(), before);  // the owned buffer itself, not a copy
}

TEST(DeflateEntry, CompressesRepetitiveText) {
  std::string text = repetitive(200000);
  DeflatedData d = deflate_entry(std::string_view(text), 5);
  // Method 8 is the ZIP number for deflate.
  EXPECT_EQ(d.method, 8);
  EXPECT_LT(d.bytes.size(), text.size() / 10);
}

TEST(ThreadBuffers, XmlPoolKeepsLargestWithinLimit) {
  // The pooled buffer belongs to the thread, so a new thread starts without one and the capacities
  // below come from this test alone.
  std::thread([] {
    XmlBuf four;
    four.reserve(4 << 20);
    give_xml_buffer(std::move(four));
    XmlBuf one;
    one.reserve(1 << 20);
    // Giving back a smaller buffer does not replace the larger one already pooled.
    give_xml_buffer(std::move(one));
    EXPECT_GE(pooled_xml_buffer_capacity(), std::size_t{4} << 20);
    // A taken buffer is empty but keeps its capacity, which is the whole gain of the pool.
    XmlBuf taken = take_xml_buffer();
    EXPECT_GE(taken.capacity(), std::size_t{4} << 20);
    EXPECT_TRUE(taken.empty());
    give_xml_buffer(std::move(taken));
    XmlBuf huge;
    huge.reserve(100 << 20);
    // At 100 MiB the buffer is too large to keep. The pool ends up at the capacity of a new
    // XmlBuf, so the 4 MiB buffer returned just before is gone as well.
    give_xml_buffer(std::move(huge));
    EXPECT_EQ(pooled_xml_buffer_capacity(), XmlBuf().capacity());
  }).join();
}

TEST(ThreadBuffers, ScratchShrinksOnlyAbove64MiB) {
  std::thread([] {
    std::string ten(10 << 20, 'a');
    // The scratch is sized for the input and not for the result: 10 MiB of one letter deflates to
    // very little, yet the capacity is at least 10 MiB. The shrink call leaves it alone at this
    // size.
    deflate_entry(std::string_view(ten), 5);
    shrink_deflate_scratch();
    EXPECT_GE(deflate_scratch_capacity(), std::size_t{10} << 20);
    std::string hundred(100 << 20, 'a');
    deflate_entry(std::string_view(hundred), 5);
    EXPECT_GT(deflate_scratch_capacity(), kBufferKeepLimit);
    // Above the limit the scratch is released completely, not trimmed back to the limit.
    shrink_deflate_scratch();
    EXPECT_EQ(deflate_scratch_capacity(), 0u);
  }).join();
}

TEST(ZipBuilder, EmptyArchiveIsTheEndRecord) {
  auto a = as_string(assemble_zip_archive(ZipArchiveBuilder{}));
  ASSERT_EQ(a.size(), 22u);
  auto* p = reinterpret_cast<const unsigned char*>(a.data());
  EXPECT_EQ(u32(p), 0x06054B50u);
  // After the signature come disk numbers, entry counts, directory size and offset, and the
  // comment length, all zero for an archive without entries.
  for (std::size_t i = 4; i < 22; ++i) EXPECT_EQ(p[i], 0) << i;
}

TEST(ZipBuilder, OneStoredEntry) {
  ZipArchiveBuilder b;
  add_zip_entry(b, "a.txt", "abc");
  EXPECT_EQ(b.entries[0].crc32, 0x352441C2u);
  auto a = as_string(assemble_zip_archive(std::move(b)));
  // Local header 30 + name 5 + data 3, central record 46 + name 5, end record 22: 111 bytes, with
  // no room for extra fields or a data descriptor.
  ASSERT_EQ(a.size(), 30u + 5 + 3 + 46 + 5 + 22);
  auto* p = reinterpret_cast<const unsigned char*>(a.data());
  EXPECT_EQ(u16(p + 4), 20);   // version
  EXPECT_EQ(u16(p + 8), 0);    // stored
  EXPECT_EQ(u32(p + 14), 0x352441C2u);
  EXPECT_EQ(u16(p + 28), 0);   // no extra
  EXPECT_EQ(a.substr(30, 5), "a.txt");
  EXPECT_EQ(a.substr(35, 3), "abc");
  // The central record begins right after the data, at 30 + 5 + 3 = 38.
  const unsigned char* c = p + 38;
  EXPECT_EQ(u32(c), 0x02014B50u);
  EXPECT_EQ(u16(c + 4), 20);
  EXPECT_EQ(u16(c + 30), 0);
}

TEST(ZipBuilder, OrderAndRawEntries) {
  ZipArchiveBuilder b;
  add_zip_entry(b, "one", "1");
  std::string text = repetitive(5000);
  DeflatedData d = deflate_entry(std::string_view(text), 5);
  // The record brings its own uncompressed size, CRC and method along with bytes that are already
  // deflated, so these must describe the original text and not d.bytes.
  push_raw_zip_entry(b, RawZipEntry{"raw", d.bytes, text.size(), crc32(text), 8});
  std::string owned = "three";
  add_zip_entry_owned(b, "three", std::move(owned));
  XmlBuf buf = "four";
  // The call empties the buffer it is given, so its text must not be needed afterwards.
  add_zip_entry_from_buffer(b, "four", buf);
  EXPECT_TRUE(buf.empty());
  ASSERT_EQ(b.entries.size(), 4u);
  EXPECT_EQ(b.entries[1].data, d.bytes);
  EXPECT_EQ(b.entries[1].method, 8);
  auto a = as_string(assemble_zip_archive(std::move(b)));
  EXPECT_NE(a.find(d.bytes), std::string::npos);  // raw bytes kept unchanged
  std::vector<std::string> names;
  auto* p = reinterpret_cast<const unsigned char*>(a.data());
  // The end record holds the offset of the central directory at byte 16. From there each step
  // skips 46 fixed bytes, the name and the extra field; comment lengths are not added, as these
  // records have none.
  std::size_t cd = u32(p + eocd(a) + 16);
  for (int i = 0; i < 4; ++i) {
    std::uint16_t n = u16(p + cd + 28);
    names.push_back(a.substr(cd + 46, n));
    cd += 46 + n + u16(p + cd + 30);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"one", "raw", "three", "four"}));
}

TEST(ZipBuilder, Zip64AtEntryCountLimit) {
  // The count field has 16 bits and 0xFFFF in it is the Zip64 marker, so 65534 is the largest
  // count a plain end record can state.
  for (std::size_t count : {65534u, 65535u}) {
    ZipArchiveBuilder b;
    for (std::size_t i = 0; i < count; ++i) push_raw_zip_entry(b, RawZipEntry{"e" + std::to_string(i), "", 0, 0, 0});
    auto a = as_string(assemble_zip_archive(std::move(b)));
    auto* p = reinterpret_cast<const unsigned char*>(a.data());
    const std::size_t e = eocd(a);
    // The Zip64 locator is 20 bytes long and stands directly before the end record. Without Zip64
    // those bytes belong to the last central record.
    const bool zip64 = u32(p + e - 20) == 0x07064B50u;
    EXPECT_EQ(zip64, count == 65535) << count;
    EXPECT_EQ(u16(p + e + 8), count == 65535 ? 0xFFFF : count);
    EXPECT_EQ(u16(p + e + 10), count == 65535 ? 0xFFFF : count);
  }
}

TEST(ZipBuilder, Zip64ForLargeSizes) {
  // A raw entry claiming 0xFFFFFFFF uncompressed bytes needs both Zip64 extras.
  ZipArchiveBuilder b;
  // Just the claimed size is large; the data is three bytes, so the limit is tested without 4 GiB
  // of input. 0xFFFFFFFF is itself the marker value and therefore no longer fits the 32-bit field.
  push_raw_zip_entry(b, RawZipEntry{"big", "xyz", 0xFFFFFFFFull, 1, 8});
  auto a = as_string(assemble_zip_archive(std::move(b)));
  auto* p = reinterpret_cast<const unsigned char*>(a.data());
  EXPECT_EQ(u16(p + 4), 45);
  EXPECT_EQ(u32(p + 22), 0xFFFFFFFFu);
  // The local extra field is 4 bytes of header plus two 8-byte sizes. The central one adds an
  // 8-byte offset, which makes 28.
  EXPECT_EQ(u16(p + 28), 20);
  std::size_t cd = 30 + 3 + 20 + 3;
  EXPECT_EQ(u32(p + cd), 0x02014B50u);
  EXPECT_EQ(u16(p + cd + 30), 28);
  // The offset moves to the extra field along with the sizes, although its real value is 0 and
  // would have fitted.
  EXPECT_EQ(u32(p + cd + 42), 0xFFFFFFFFu);
  EXPECT_EQ(u32(p + eocd(a) - 20), 0x07064B50u);
}

namespace {
// Writes the parts with the stream writer to a file and returns its bytes.
std::string stream_parts(const std::vector<std::pair<std::string, std::string>>& parts, const char* tag) {
  std::string path = temp_path(tag);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ZipStreamWriter w = zip_stream_new(fd);
  for (auto& [n, d] : parts) EXPECT_TRUE(zip_stream_add_entry(w, n, d, 8).ok());
  // Finishing takes the writer and returns the descriptor still open, so closing it is left to the
  // caller.
  auto r = zip_stream_finish(std::move(w));
  EXPECT_TRUE(r.ok());
  ::close(*r);
  std::string out = read_file(path);
  ::unlink(path.c_str());
  return out;
}
}  // namespace

TEST(ZipStream, PatchedHeadersAndStoredFallback) {
  std::string noise = random_bytes(5000, 7);
  std::string text = repetitive(5000);
  std::string a = stream_parts({{"noise", noise}, {"text", text}, {"empty", ""}}, "patch");
  auto* p = reinterpret_cast<const unsigned char*>(a.data());
  // noise: stored after the patch, plain bytes follow the header.
  EXPECT_EQ(u16(p + 4), 45);
  // Method 8 was requested, but the noise did not shrink, so the patched header says stored.
  EXPECT_EQ(u16(p + 8), 0);
  EXPECT_EQ(u32(p + 14), crc32(noise));
  EXPECT_EQ(u32(p + 18), 5000u);
  EXPECT_EQ(u16(p + 28), 20);
  // The data starts after 30 header bytes, the 5-byte name and the 20-byte extra.
  EXPECT_EQ(a.substr(30 + 5 + 20, 5000), noise);
  std::size_t off = 30 + 5 + 20 + 5000;
  EXPECT_EQ(u16(p + off + 8), 8);  // text: compressed
  // The compressed size is the only way to the next local header, since nothing else marks where
  // the data ends.
  std::uint32_t csize = u32(p + off + 18);
  off += 30 + 4 + 20 + csize;
  // empty: method 0, sizes 0, CRC 0, Zip64 extra in the local header.
  EXPECT_EQ(u16(p + off + 8), 0);
  EXPECT_EQ(u32(p + off + 14), 0u);
  EXPECT_EQ(u32(p + off + 18), 0u);
  EXPECT_EQ(u32(p + off + 22), 0u);
  EXPECT_EQ(u16(p + off + 28), 20);
  // Central records: version 20, no extras.
  std::size_t cd = u32(p + eocd(a) + 16);
  for (int i = 0; i < 3; ++i) {
    // By the time the directory is written the real sizes are known and small, so it needs neither
    // version 45 nor extras, unlike the local headers.
    EXPECT_EQ(u16(p + cd + 4), 20);
    EXPECT_EQ(u16(p + cd + 30), 0);
    cd += 46 + u16(p + cd + 28);
  }
}

TEST(ZipStream, CentralDirectoryMatchesBuilder) {
  std::vector<std::pair<std::string, std::string>> parts = {
      {"docProps/core.xml", repetitive(3000)}, {"noise.bin", random_bytes(800, 3)}, {"x", "abc"}, {"e", ""}};
  std::string streamed = stream_parts(parts, "match");
  ZipArchiveBuilder b;
  for (auto& [n, d] : parts) add_zip_entry(b, n, d);
  std::string built = as_string(assemble_zip_archive(std::move(b)));
  // Returns everything from the central directory to the end of the archive, with the
  // position-dependent fields set to zero.
  auto tail = [](const std::string& a) {
    auto* p = reinterpret_cast<const unsigned char*>(a.data());
    std::string t = a.substr(u32(p + eocd(a) + 16));
    // Local header offsets and the directory offset differ by the longer
    // local headers; compare everything else.
    std::string masked = t;
    std::size_t cd = 0;
    // The walk ends at the first signature that is not a central record's, which is the end
    // record.
    while (u32(reinterpret_cast<const unsigned char*>(masked.data()) + cd) == 0x02014B50u) {
      std::memset(masked.data() + cd + 42, 0, 4);
      // The extra length is left out of the step, which holds because entries this small have no
      // central extras.
      cd += 46 + u16(reinterpret_cast<const unsigned char*>(masked.data()) + cd + 28);
    }
    // The directory offset lies at byte 16 of the 22-byte end record, so 6 bytes from the end; the
    // last two hold the comment length.
    std::memset(masked.data() + masked.size() - 6, 0, 4);
    return masked;
  };
  EXPECT_EQ(tail(streamed), tail(built));
}

TEST(ZipStream, ErrorsAreReturned) {
  // The invalid descriptor does no harm here, because writing without an open entry fails before
  // any output is tried.
  ZipStreamWriter w = zip_stream_new(-1);
  auto r = zip_stream_write(w, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "no active entry");
  EXPECT_TRUE(zip_stream_finish_entry(w).ok());
  EXPECT_TRUE(zip_stream_finish_entry(w).ok());  // nothing open: nothing to do

  // On Linux this device refuses each write with ENOSPC. Starting an entry writes its header at
  // once, so the error already shows there. Systems without the device skip the block.
  int full = ::open("/dev/full", O_WRONLY);
  if (full >= 0) {
    ZipStreamWriter f = zip_stream_new(full);
    auto s = zip_stream_start_entry(f, "a", 8);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, ENOSPC);
    ::close(full);
  }
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  ZipStreamWriter pw = zip_stream_new(pipefd[1]);
  // The header fits into the pipe's buffer, so starting succeeds although nobody reads from the
  // other end.
  EXPECT_TRUE(zip_stream_start_entry(pw, "a", 0).ok());
  auto fin = zip_stream_finish_entry(pw);  // patching needs a seek, which a pipe refuses
  EXPECT_FALSE(fin.ok());
  EXPECT_EQ(fin.error().code, ESPIPE);
  ::close(pipefd[0]);
  ::close(pipefd[1]);
}

TEST(ZipStream, ThreadScratchAfterParallelCompression) {
  // Pool tasks shrink their own scratch when it grew past the limit.
  std::string big(100 << 20, 'a');
  movir::pool::for_each_index(1, [&](std::size_t) {
    deflate_entry(std::string_view(big), 5);
    shrink_deflate_scratch();
    // The capacity is checked inside the task because the scratch belongs to whichever thread ran
    // it; the calling thread might see a different one.
    EXPECT_EQ(deflate_scratch_capacity(), 0u);
  });
}

namespace {

// Sheet-like text that compresses about as real worksheets do: tags repeat,
// numbers do not.
std::string sheet_text(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n + 256);
  for (std::uint64_t r = 1; s.size() < n; ++r) {
    s += "<row r=\"" + std::to_string(r) + "\">";
    for (char c = 'A'; c <= 'H'; ++c) s += std::string("<c r=\"") + c + std::to_string(r) + "\"><v>" + std::to_string(rng() % 100000) + "</v></c>";
    s += "</row>";
  }
  // The last row is cut so that the text has exactly n bytes, possibly ending inside a tag. The
  // tests at piece boundaries rely on the exact length.
  s.resize(n);
  return s;
}

// The size must be at least the uncompressed length, or decompression fails for lack of space. A
// shorter result is accepted and the string is trimmed to it, so the caller's comparison reveals
// the difference.
std::string inflate_all(std::string_view compressed, std::size_t size) {
  std::string out(size, '\0');
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t actual = 0;
  auto r = libdeflate_deflate_decompress(d, compressed.data(), compressed.size(), out.data(), out.size(), &actual);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  out.resize(actual);
  return out;
}

}  // namespace

// Sizes around the piece boundaries: the first size compressed in pieces, a
// multiple of the piece size (the final piece is a whole one), one byte past it.
class PieceDeflate : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PieceDeflate, RoundTripsWithCombinedCrcAndCloseToWholeSize) {
  const std::string text = sheet_text(GetParam(), 5);
  std::uint32_t crc = 0;
  DeflatedData pieces = deflate_large_entry(text, kDeflateLevel, crc);
  ASSERT_EQ(pieces.method, 8);
  // The CRC comes back through the reference argument and must equal the one computed over the
  // text in a single pass.
  EXPECT_EQ(crc, crc32(text));
  EXPECT_EQ(inflate_all(pieces.bytes, text.size()), text);
  DeflatedData whole = deflate_entry(std::string_view(text), kDeflateLevel);
  // Compressing in pieces may cost up to 5 percent in size compared with one deflate run over the
  // whole text.
  EXPECT_LE(pieces.bytes.size(), whole.bytes.size() * 105 / 100);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PieceDeflate,
                         ::testing::Values(kPieceDeflateMin, 5 * kDeflatePiece, 5 * kDeflatePiece + 1,
                                           kPieceDeflateMin + 12345));

TEST(PieceDeflateOrder, SameBytesOnOneThreadAndOnThePool) {
  const std::string text = sheet_text(6 * kDeflatePiece + 777, 9);
  std::uint32_t crc_pool = 0, crc_one = 0;
  DeflatedData pooled = deflate_large_entry(text, kDeflateLevel, crc_pool);
  DeflatedData single;
  {
    // The guard acts until the end of this block, so the second compression runs inside it and the
    // first one outside.
    movir::pool::OneThread one;
    single = deflate_large_entry(text, kDeflateLevel, crc_one);
  }
  EXPECT_EQ(pooled.bytes, single.bytes);
  EXPECT_EQ(crc_pool, crc_one);
}

TEST(PieceDeflateOrder, TextCompressedAsItArrivesEqualsTheWholeTextsEntry) {
  // Slices of odd sizes, so batches never end on a piece boundary; the largest
  // text passes several batches on any core count.
  // Also the whole text in one write, so that more whole pieces wait than
  // there are slots for.
  for (std::size_t size : {std::size_t{0}, std::size_t{1000}, kPieceDeflateMin - 1, 70 * kDeflatePiece + 5}) {
    // A slice of size + 1 delivers the whole text in one write. For the empty text the loop does
    // not run at all, so finishing without a single write is covered too.
    for (std::size_t slice : {std::size_t{777'777}, size + 1}) {
      SCOPED_TRACE(std::to_string(size) + " in slices of " + std::to_string(slice));
      const std::string text = sheet_text(size, 4);
      TextDeflater d(kDeflateLevel);
      // The final substr is clamped to what remains of the text, so the last slice may be shorter.
      for (std::size_t at = 0; at < text.size(); at += slice) text_deflater_write(d, std::string_view(text).substr(at, slice));
      std::uint32_t crc = 0, whole_crc = 0;
      const DeflatedData got = text_deflater_finish(d, crc);
      const DeflatedData whole = deflate_large_entry(text, kDeflateLevel, whole_crc);
      EXPECT_EQ(got.method, whole.method);
      EXPECT_EQ(got.bytes, whole.bytes);
      EXPECT_EQ(crc, whole_crc);
      // Finishing must leave neither unread text nor undelivered output behind in the deflater.
      EXPECT_TRUE(d.pending.empty() && d.out.empty());
    }
  }
}

TEST(PieceDeflateOrder, AKnownLargeTextStartsItsPiecesEarlyWithTheSameBytes) {
  const std::string text = sheet_text(9 * kDeflatePiece + 3, 6);
  TextDeflater d(kDeflateLevel);
  // The hint is set before the first write and only has to reach the threshold; it need not be the
  // true length, which is larger here.
  d.known_size = kPieceDeflateMin;
  bool early = false;
  for (std::size_t at = 0; at < text.size(); at += 300'000) {
    text_deflater_write(d, std::string_view(text).substr(at, 300'000));
    // Records whether piecewise work had begun while the text received so far was still below the
    // threshold, where the deflater could not have known from the text alone.
    early = early || (d.piecewise && at + 300'000 < kPieceDeflateMin);
  }
  EXPECT_TRUE(early);
  std::uint32_t crc = 0, whole_crc = 0;
  const DeflatedData got = text_deflater_finish(d, crc);
  const DeflatedData whole = deflate_large_entry(text, kDeflateLevel, whole_crc);
  EXPECT_EQ(got.bytes, whole.bytes);
  EXPECT_EQ(crc, whole_crc);
}

// One byte short of the threshold the result must match the ordinary single run, so existing small
// entries keep their bytes.
TEST(PieceDeflateOrder, BelowTheThresholdTheWholeEntryIsCompressedAsBefore) {
  const std::string text = sheet_text(kPieceDeflateMin - 1, 2);
  std::uint32_t crc = 0;
  EXPECT_EQ(deflate_large_entry(text, kDeflateLevel, crc).bytes, deflate_entry(std::string_view(text), kDeflateLevel).bytes);
  EXPECT_EQ(crc, crc32(text));
}

TEST(ZipStream, LargeEntryStreamsTheSameBytesAsTheInMemoryBuild) {
  // Written in odd slices, so the buffered text never ends on a piece boundary
  // when it is flushed; the entry's stored bytes must still be the in-memory ones.
  for (std::size_t size : {20 * kDeflatePiece, 37 * kDeflatePiece + 5}) {
    const std::string text = sheet_text(size, 3);
    const std::string path = temp_path("pieces");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ZipStreamWriter w = zip_stream_new(fd);
    ASSERT_TRUE(zip_stream_start_entry(w, "big.xml", 8).ok());
    for (std::size_t at = 0; at < text.size(); at += 7777)
      ASSERT_TRUE(zip_stream_write(w, std::string_view(text).substr(at, 7777)).ok());
    // The large entry is still open at this point: adding another entry ends it first, with no
    // explicit finish call.
    ASSERT_TRUE(zip_stream_add_entry(w, "small.xml", "<a/>", 8).ok());
    auto r = zip_stream_finish(std::move(w));
    ASSERT_TRUE(r.ok());
    ::close(*r);
    const std::string file = read_file(path);
    ::unlink(path.c_str());
    auto* p = reinterpret_cast<const unsigned char*>(file.data());
    EXPECT_EQ(u16(p + 8), 8);
    EXPECT_EQ(u32(p + 14), crc32(text));
    // Header 30, the seven letters of "big.xml" and the 20-byte Zip64 extra.
    const std::size_t data = 30 + 7 + 20;
    // The Zip64 extra ends the local header: uncompressed, then compressed size.
    const std::uint64_t usize = u32(p + data - 16) | std::uint64_t(u32(p + data - 12)) << 32;
    const std::uint64_t csize = u32(p + data - 8) | std::uint64_t(u32(p + data - 4)) << 32;
    EXPECT_EQ(usize, text.size());
    const ZipEntry built = make_zip_entry_copy("big.xml", text, kDeflateLevel);
    // Comparing with the in-memory entry shows that the slices left no trace; the round trip after
    // it shows that the shared bytes are also correct.
    EXPECT_EQ(file.substr(data, csize), built.data) << size;
    EXPECT_EQ(inflate_all(built.data, text.size()), text);
  }
}

namespace {

// The archive a ZipFileWriter puts into a file: small parts before and after
// an entry compressed while its text arrives, its pieces drained as they come.
// `forged` is added to the entry's uncompressed size before it ends, so that
// its header needs the Zip64 fields only known at the end.
std::string written_by_file_writer(const std::string& text, std::uint64_t forged) {
  const std::string path = temp_path("filewriter");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ZipFileWriter w;
  w.fd = fd;
  EXPECT_TRUE(zip_file_add(w, "first.xml", repetitive(3000)).ok());
  // The entry is begun by name alone. Its pieces follow, and the end call supplies the deflater
  // with the sizes and whatever is left; another entry may be added only after that.
  zip_file_begin(w, "big.xml");
  TextDeflater d(kDeflateLevel);
  for (std::size_t at = 0; at < text.size(); at += 777'777) {
    text_deflater_write(d, std::string_view(text).substr(at, 777'777));
    // Draining after each write keeps finished pieces from piling up in d.out.
    EXPECT_TRUE(zip_file_write_pieces(w, d.out).ok());
  }
  // Adding 2^32 pushes the size past 32 bits without that much text. The change has to come before
  // the end call, which takes the deflater over.
  d.size += forged;
  EXPECT_TRUE(zip_file_end(w, std::move(d)).ok());
  EXPECT_TRUE(zip_file_add(w, "last.xml", "<a/>").ok());
  EXPECT_TRUE(zip_file_finish(w).ok());
  ::close(fd);
  const std::string file = read_file(path);
  ::unlink(path.c_str());
  return file;
}

std::string assembled_in_memory(const std::string& text, std::uint64_t forged) {
  ZipArchiveBuilder b;
  add_zip_entry(b, "first.xml", repetitive(3000));
  TextDeflater d(kDeflateLevel);
  // The slices and the forged size match those of the file writer, but the output stays in the
  // deflater until the entry is made.
  for (std::size_t at = 0; at < text.size(); at += 777'777) text_deflater_write(d, std::string_view(text).substr(at, 777'777));
  d.size += forged;
  push_zip_entry(b, make_zip_entry_deflated("big.xml", std::move(d)));
  add_zip_entry(b, "last.xml", "<a/>");
  return assemble_zip_archive(std::move(b));
}

}  // namespace

TEST(ZipFileWriter, WritesTheInMemoryArchiveAsEntriesFinish) {
  // Below the piece threshold nothing goes out before the end; above it the
  // header is filled in afterwards, and moved for Zip64 fields when needed.
  for (std::size_t size : {std::size_t{5000}, 23 * kDeflatePiece + 11}) {
    for (std::uint64_t forged : {std::uint64_t{0}, std::uint64_t{1} << 32}) {
      SCOPED_TRACE(std::to_string(size) + " + " + std::to_string(forged));
      const std::string text = sheet_text(size, 5);
      const std::string file = written_by_file_writer(text, forged);
      EXPECT_EQ(file, assembled_in_memory(text, forged));
      // Byte 10 of the end record is the total number of entries.
      EXPECT_EQ(u16(reinterpret_cast<const unsigned char*>(file.data()) + eocd(file) + 10), 3);
    }
  }
}

TEST(ZipFileWriter, ShiftMovesATailLaterByteForByte) {
  const std::string path = temp_path("shift");
  const std::string bytes = random_bytes(3 * (std::size_t{1} << 20) + 123, 9);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Bytes from 100 up to the old end move 20 further. Source and target overlap, so copying block
  // by block from the front would overwrite bytes not yet read.
  ASSERT_TRUE(shift_file_bytes(fd, 100, bytes.size(), 20).ok());
  ::close(fd);
  const std::string file = read_file(path);
  ::unlink(path.c_str());
  ASSERT_EQ(file.size(), bytes.size() + 20);
  // The first 100 bytes are untouched and the next 20 form the gap, which is not cleared.
  EXPECT_EQ(file.substr(0, 120), bytes.substr(0, 120));  // the gap keeps the old bytes
  EXPECT_EQ(file.substr(120), bytes.substr(100));
}
