// Reading an archive from its local headers: entries written whole, entries
// written as a stream (their sizes and CRC in a data descriptor, with or
// without its signature, with 4- or 8-byte sizes), Zip64 local sizes, bytes
// before the first header, and the offset where the headers break off.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/localheaders.h"

namespace {

using namespace movir::package;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

enum class Form { Whole, Signed, Unsigned, Signed64, Zip64Header };

struct Spec {
  std::string name;
  std::string data;  // stored as is (method 0)
  std::uint32_t crc;
  Form form = Form::Whole;
};

// One entry: local header, data and, for a stream, its descriptor.
void add_entry(std::string& out, const Spec& s) {
  const bool deferred = s.form == Form::Signed || s.form == Form::Unsigned || s.form == Form::Signed64;
  const bool zip64 = s.form == Form::Zip64Header;
  put32(out, 0x04034B50);
  put16(out, 20);
  put16(out, deferred ? 0x8 : 0);
  put16(out, 0);  // stored
  put32(out, 0);  // time and date
  put32(out, deferred ? 0 : s.crc);
  const auto size = static_cast<std::uint32_t>(s.data.size());
  put32(out, deferred ? 0 : zip64 ? 0xFFFFFFFF : size);
  put32(out, deferred ? 0 : zip64 ? 0xFFFFFFFF : size);
  put16(out, static_cast<std::uint16_t>(s.name.size()));
  put16(out, zip64 ? 20 : 0);
  out += s.name;
  if (zip64) {
    put16(out, 1);
    put16(out, 16);
    put64(out, s.data.size());
    put64(out, s.data.size());
  }
  out += s.data;
  if (s.form == Form::Signed || s.form == Form::Signed64) put32(out, 0x08074B50);
  if (deferred) {
    put32(out, s.crc);
    if (s.form == Form::Signed64) {
      put64(out, s.data.size());
      put64(out, s.data.size());
    } else {
      put32(out, size);
      put32(out, size);
    }
  }
}

// Entries, then a directory start (its records are not read by the walk).
std::string archive(const std::vector<Spec>& specs, std::string prefix = {}) {
  std::string out = std::move(prefix);
  for (const Spec& s : specs) add_entry(out, s);
  put32(out, 0x02014B50);
  out.append(42, '\0');
  return out;
}

TEST(LocalHeaders, EveryFormOfEntryIsWalkedWithItsOwnValues) {
  // The first stream entry's data holds a descriptor signature that does not
  // measure it, and the unsigned one a header signature inside its data.
  const std::vector<Spec> specs = {
      {"a.xml", "<a/>", 0x11111111, Form::Whole},
      {"b.xml", std::string("xPK\x07\x08", 5) + std::string(12, 'z'), 0x22222222, Form::Signed},
      {"c.bin", std::string("yPK\x03\x04", 5), 0x33333333, Form::Unsigned},
      {"d.xml", "<dd/>", 0x44444444, Form::Signed64},
      {"e.xml", "<eee/>", 0x55555555, Form::Zip64Header},
  };
  const std::string prefix = "#!stub before the archive\n";
  const std::string zip = archive(specs, prefix);
  const auto walk = walk_local_headers(zip);
  ASSERT_TRUE(walk) << walk.error().text();
  ASSERT_EQ(walk->size(), specs.size());
  std::uint64_t at = prefix.size();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const LocalEntry& e = (*walk)[i];
    const Spec& s = specs[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(e.name, s.name);
    EXPECT_EQ(e.header_offset, at);
    const std::uint64_t data = at + 30 + s.name.size() + (s.form == Form::Zip64Header ? 20 : 0);
    EXPECT_EQ(e.data_offset, data);
    EXPECT_EQ(zip.substr(e.data_offset, e.compressed_size), s.data);
    EXPECT_EQ(e.uncompressed_size, s.data.size());
    EXPECT_EQ(e.crc32, s.crc);
    EXPECT_EQ(e.method, 0);
    const std::uint64_t descriptor = s.form == Form::Signed ? 16 : s.form == Form::Unsigned ? 12
                                     : s.form == Form::Signed64 ? 24 : 0;
    at = data + s.data.size() + descriptor;
  }
}

TEST(LocalHeaders, ReadOneHeaderAndItsDescriptor) {
  const std::string zip =
      archive({{"s.xml", "<s/>", 0x01020304, Form::Signed}, {"z.xml", "<z/>", 7, Form::Zip64Header}});
  const auto stream = read_local_header(zip, 0);
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->deferred());
  EXPECT_EQ(stream->crc32, 0u);
  EXPECT_EQ(stream->compressed_size, 0u);
  const std::uint64_t end = stream->data_offset + 4;
  const auto d = data_descriptor_at(zip, end, 4);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->crc32, 0x01020304u);
  EXPECT_EQ(d->uncompressed_size, 4u);
  EXPECT_EQ(d->end, end + 16);
  // A descriptor must measure the data before it.
  EXPECT_FALSE(data_descriptor_at(zip, end, 5));
  const auto zip64 = read_local_header(zip, d->end);
  ASSERT_TRUE(zip64);
  EXPECT_EQ(zip64->compressed_size, 4u);
  EXPECT_EQ(zip64->uncompressed_size, 4u);
  EXPECT_TRUE(zip64->zip64);
  EXPECT_FALSE(read_local_header(zip, 1));
  EXPECT_FALSE(read_local_header(zip, zip.size() - 10));
}

TEST(LocalHeaders, TheWalkStopsWhereTheHeadersBreakOff) {
  const std::vector<Spec> good = {{"a.xml", "<a/>", 1}, {"b.xml", "<b/>", 2}};
  std::string zip = archive(good);
  const std::uint64_t second = 30 + 5 + 4;
  // Bytes between two entries.
  std::string gap = zip.substr(0, second) + "junk" + zip.substr(second);
  auto walk = walk_local_headers(gap);
  ASSERT_FALSE(walk);
  EXPECT_EQ(walk.error().text(), "format error: local headers break off at offset " + std::to_string(second));
  // A stream entry whose descriptor never comes.
  std::string open;
  add_entry(open, {"s.xml", "<s/>", 3, Form::Signed});
  open.resize(open.size() - 16);
  walk = walk_local_headers(open);
  ASSERT_FALSE(walk);
  EXPECT_EQ(walk.error().text(), "format error: local headers break off at offset 0");
  // Data declared past the end of the buffer.
  walk = walk_local_headers(zip.substr(0, second - 1));
  ASSERT_FALSE(walk);
  EXPECT_EQ(walk.error().text(), "format error: local headers break off at offset 0");
  // No header at all before the end records: an empty archive.
  std::string empty;
  put32(empty, 0x06054B50);
  empty.append(18, '\0');
  walk = walk_local_headers(empty);
  ASSERT_TRUE(walk);
  EXPECT_TRUE(walk->empty());
}

}  // namespace
