#include "package/localheaders.h"

#include <cstring>

#include "package/zipmin.h"
#include "util/le.h"
#include "util/utf8.h"

namespace movir::package {

namespace {

using namespace zipfmt;
using le::rd16;
using le::rd32;
using le::rd64;

// What may follow an entry: the next entry's header, or the directory or an
// end record, which close the walk.
bool ends_walk(std::uint32_t sig) { return sig == kCentralSig || sig == kEocdSig || sig == kZip64EocdSig; }
bool follows_entry(std::uint32_t sig) { return sig == kLocalSig || ends_walk(sig); }
// The headers a descriptor without signature is met right before.
bool is_header_sig(std::uint32_t sig) { return sig == kLocalSig || sig == kCentralSig; }

// The local Zip64 extra field: the uncompressed size, then the compressed
// size, each present only where the header holds the sentinel.
void read_local_zip64(std::string_view zip, std::uint64_t extra, std::uint16_t extra_len, LocalEntry& e) {
  const bool want_u = e.uncompressed_size == kSentinel32;
  const bool want_c = e.compressed_size == kSentinel32;
  if (!want_u && !want_c) return;
  Zip64Field field;
  if (find_zip64_field(zip, extra, extra_len, field) != ExtraLookup::Found) return;
  if (want_u && !field.take(zip, e.uncompressed_size)) return;
  if (want_c && !field.take(zip, e.compressed_size)) return;
  e.zip64 = true;
}

}  // namespace

std::optional<LocalEntry> read_local_header(std::string_view zip, std::uint64_t offset) {
  if (!fits(zip.size(), offset, 30) || rd32(zip, offset) != kLocalSig) return std::nullopt;
  const std::uint16_t name_len = rd16(zip, offset + 26);
  const std::uint16_t extra_len = rd16(zip, offset + 28);
  if (!fits(zip.size(), offset + 30, std::uint64_t{name_len} + extra_len)) return std::nullopt;
  LocalEntry e;
  e.name = utf8::lossy(zip.substr(offset + 30, name_len));
  e.header_offset = offset;
  e.data_offset = offset + 30 + name_len + extra_len;
  e.name_length = name_len;
  e.extra_length = extra_len;
  e.flags = rd16(zip, offset + 6);
  e.method = rd16(zip, offset + 8);
  e.crc32 = rd32(zip, offset + 14);
  e.compressed_size = rd32(zip, offset + 18);
  e.uncompressed_size = rd32(zip, offset + 22);
  read_local_zip64(zip, offset + 30 + name_len, extra_len, e);
  return e;
}

std::optional<DataDescriptor> data_descriptor_at(std::string_view zip, std::uint64_t at, std::uint64_t payload_size) {
  const bool signed_form = fits(zip.size(), at, 4) && rd32(zip, at) == kDescriptorSig;
  // With its signature first, then without; 4-byte sizes first, then the
  // Zip64 form. The low half of an 8-byte size reads as a fitting 4-byte
  // one, so a form counts only where a zip signature follows it.
  for (const std::uint64_t start : {signed_form ? at + 4 : UINT64_MAX, at}) {
    if (start == UINT64_MAX) continue;
    for (const std::uint64_t width : {std::uint64_t{4}, std::uint64_t{8}}) {
      if (!fits(zip.size(), start, 4 + 2 * width)) continue;
      const std::uint64_t csize = width == 4 ? rd32(zip, start + 4) : rd64(zip, start + 4);
      if (csize != payload_size) continue;
      const std::uint64_t end = start + 4 + 2 * width;
      if (!fits(zip.size(), end, 4) || !follows_entry(rd32(zip, end))) continue;
      const std::uint64_t usize = width == 4 ? rd32(zip, start + 4 + width) : rd64(zip, start + 4 + width);
      return DataDescriptor{rd32(zip, start), csize, usize, end};
    }
  }
  return std::nullopt;
}

namespace {

// Where the data of an entry written as a stream ends: the first "PK"
// after its data start that begins a descriptor measuring the data before
// it (or, for a descriptor without signature, a header right after one),
// with a zip signature after the descriptor.
std::optional<DataDescriptor> find_descriptor(std::string_view zip, std::uint64_t data) {
  for (std::uint64_t at = data; at < zip.size();) {
    const void* hit = memchr(zip.data() + at, 'P', zip.size() - at);
    if (hit == nullptr) return std::nullopt;
    const std::uint64_t p = static_cast<std::uint64_t>(static_cast<const char*>(hit) - zip.data());
    at = p + 1;
    if (!fits(zip.size(), p, 4) || zip[p + 1] != 'K') continue;
    const std::uint32_t sig = rd32(zip, p);
    if (sig == kDescriptorSig) {
      if (auto d = data_descriptor_at(zip, p, p - data)) return d;
    } else if (is_header_sig(sig)) {
      // A descriptor without signature ends right here: 12 or 20 bytes.
      for (const std::uint64_t len : {std::uint64_t{12}, std::uint64_t{20}}) {
        if (p < data + len) continue;
        const std::uint64_t start = p - len;
        if (auto d = data_descriptor_at(zip, start, start - data); d && d->end == p) return d;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<LocalEntry>, ooxml::TurboError> walk_local_headers(std::string_view zip) {
  static constexpr char kLocalBytes[4] = {'P', 'K', 3, 4};
  std::vector<LocalEntry> out;
  const void* first = memmem(zip.data(), zip.size(), kLocalBytes, 4);
  std::uint64_t cursor =
      first == nullptr ? 0 : static_cast<std::uint64_t>(static_cast<const char*>(first) - zip.data());
  auto broken = [&](std::uint64_t at) {
    return err(ooxml::TurboError::format("local headers break off at offset " + std::to_string(at)));
  };
  while (true) {
    if (!fits(zip.size(), cursor, 4)) return broken(cursor);
    const std::uint32_t sig = rd32(zip, cursor);
    if (ends_walk(sig)) return out;
    auto e = read_local_header(zip, cursor);
    if (!e) return broken(cursor);
    std::uint64_t next = 0;
    if (e->deferred()) {
      const auto d = find_descriptor(zip, e->data_offset);
      if (!d) return broken(cursor);
      e->crc32 = d->crc32;
      e->compressed_size = d->compressed_size;
      e->uncompressed_size = d->uncompressed_size;
      next = d->end;
    } else {
      if (!fits(zip.size(), e->data_offset, e->compressed_size)) return broken(cursor);
      next = e->data_offset + e->compressed_size;
    }
    out.push_back(std::move(*e));
    cursor = next;
  }
}

}  // namespace movir::package
