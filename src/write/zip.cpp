#include "write/zip.h"

#include <libdeflate.h>

namespace movir::write {

using namespace movir::ooxml;

namespace {

constexpr std::uint64_t k32Max = 0xFFFFFFFFull;

template <class Out>
void put16(Out& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
template <class Out>
void put32(Out& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
template <class Out>
void put64(Out& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
template <class Out>
void put_bytes(Out& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

std::uint32_t clamp32(std::uint64_t v) { return v >= k32Max ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

void finish_entry(ZipEntry& e, std::string_view name, std::uint32_t crc, std::uint64_t uncompressed, DeflatedData d) {
  e.name.assign(name);
  e.crc32 = crc;
  e.uncompressed_size = uncompressed;
  e.method = d.method;
  e.data = std::move(d.bytes);
  e.compressed_size = e.data.size();
  e.local_header_offset = 0;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes, std::uint32_t state) {
  return libdeflate_crc32(state, bytes.data(), bytes.size());
}

ZipEntry make_zip_entry(std::string_view name, std::string&& bytes, int level) {
  ZipEntry e;
  if (bytes.size() >= kPieceDeflateMin) {
    std::uint32_t crc = 0;
    DeflatedData d = deflate_large_entry(bytes, level, crc);
    const std::uint64_t n = bytes.size();
    if (d.method == 0) d.bytes = std::move(bytes);
    std::string().swap(bytes);
    finish_entry(e, name, crc, n, std::move(d));
    return e;
  }
  std::uint32_t crc = crc32(bytes);
  std::uint64_t n = bytes.size();
  finish_entry(e, name, crc, n, deflate_entry(std::move(bytes), level));
  return e;
}

ZipEntry make_zip_entry_copy(std::string_view name, std::string_view bytes, int level) {
  ZipEntry e;
  std::uint32_t crc = 0;
  DeflatedData d = deflate_large_entry(bytes, level, crc);
  finish_entry(e, name, crc, bytes.size(), std::move(d));
  return e;
}

ZipEntry make_zip_entry_deflated(std::string_view name, TextDeflater&& text) {
  ZipEntry e;
  std::uint32_t crc = 0;
  const std::uint64_t n = text.size;
  DeflatedData d = text_deflater_finish(text, crc);
  finish_entry(e, name, crc, n, std::move(d));
  return e;
}

void add_zip_entry(ZipArchiveBuilder& b, std::string_view name, std::string_view bytes) {
  b.entries.push_back(make_zip_entry_copy(name, bytes, b.level));
}

void add_zip_entry_from_buffer(ZipArchiveBuilder& b, std::string_view name, XmlBuf& buffer) {
  add_zip_entry(b, name, buffer);
  buffer.clear();
}

void add_zip_entry_owned(ZipArchiveBuilder& b, std::string_view name, std::string&& bytes) {
  b.entries.push_back(make_zip_entry(name, std::move(bytes), b.level));
}

void push_raw_zip_entry(ZipArchiveBuilder& b, RawZipEntry raw) {
  ZipEntry e;
  e.name = std::move(raw.name);
  e.compressed_size = raw.data.size();
  e.data = std::move(raw.data);
  e.uncompressed_size = raw.uncompressed_size;
  e.crc32 = raw.crc32;
  e.method = raw.method;
  b.entries.push_back(std::move(e));
}

void push_zip_entry(ZipArchiveBuilder& b, ZipEntry entry) {
  entry.local_header_offset = 0;
  b.entries.push_back(std::move(entry));
}

void append_central_directory(std::string& out, const std::vector<ZipEntry>& entries, std::uint64_t cd_offset) {
  const std::size_t start = out.size();
  bool zip64 = entries.size() >= 0xFFFF;
  for (const ZipEntry& e : entries) {
    const bool big = e.compressed_size >= k32Max || e.uncompressed_size >= k32Max || e.local_header_offset >= k32Max;
    zip64 = zip64 || big;
    const std::uint16_t version = big ? 45 : 20;
    put32(out, 0x02014B50);
    put16(out, version);
    put16(out, version);
    put16(out, 0);
    put16(out, e.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, e.crc32);
    put32(out, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.compressed_size));
    put32(out, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.uncompressed_size));
    put16(out, static_cast<std::uint16_t>(e.name.size()));
    put16(out, big ? 28 : 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.local_header_offset));
    put_bytes(out, e.name);
    if (big) {
      put16(out, 0x0001);
      put16(out, 24);
      put64(out, e.uncompressed_size);
      put64(out, e.compressed_size);
      put64(out, e.local_header_offset);
    }
  }
  const std::uint64_t cd_size = out.size() - start;
  const std::uint64_t cd_end = cd_offset + cd_size;
  zip64 = zip64 || cd_offset >= k32Max || cd_size >= k32Max;
  const std::uint64_t count = entries.size();
  if (zip64) {
    put32(out, 0x06064B50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, cd_size);
    put64(out, cd_offset);
    put32(out, 0x07064B50);
    put32(out, 0);
    put64(out, cd_end);
    put32(out, 1);
  }
  const std::uint16_t count16 = count >= 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count);
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count16);
  put16(out, count16);
  put32(out, clamp32(cd_size));
  put32(out, clamp32(cd_offset));
  put16(out, 0);
}

std::string assemble_zip_archive(ZipArchiveBuilder&& builder) {
  std::vector<ZipEntry> entries = std::move(builder.entries);
  std::uint64_t reserve = 64;
  for (const ZipEntry& e : entries) reserve += e.data.size() + 2 * e.name.size() + 76;
  std::string out;
  out.reserve(reserve);
  for (ZipEntry& e : entries) {
    e.local_header_offset = out.size();
    const bool big = e.compressed_size >= k32Max || e.uncompressed_size >= k32Max;
    put32(out, 0x04034B50);
    put16(out, big ? 45 : 20);
    put16(out, 0);
    put16(out, e.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, e.crc32);
    put32(out, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.compressed_size));
    put32(out, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.uncompressed_size));
    put16(out, static_cast<std::uint16_t>(e.name.size()));
    put16(out, big ? 20 : 0);
    put_bytes(out, e.name);
    if (big) {
      put16(out, 0x0001);
      put16(out, 16);
      put64(out, e.uncompressed_size);
      put64(out, e.compressed_size);
    }
    put_bytes(out, e.data);
    std::string().swap(e.data);
  }
  append_central_directory(out, entries, out.size());
  return out;
}

}  // namespace movir::write
