/*
 * Stores picture bytes in an ImageTable that holds each distinct byte string once, then turns
 * entry positions into part names, relationship targets, content types and zip entries; it also
 * reads pixel sizes from picture headers. Interning has to come before placement and naming,
 * because the number in a file name is the entry's position plus one. Entries are only appended
 * here, so a position once returned stays valid. The extension follows the kind stored in the
 * entry, which is that of the first image to bring those bytes.
 */
#include "write/media.h"

#include "ooxml/xmlwrite.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

// FNV-1a over the bytes; only narrows the search, equality is decided by bytes.
std::uint64_t hash_bytes(std::string_view b) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : b) {
    h ^= c;
    // The product wraps modulo 2^64, which is part of how FNV-1a works.
    h *= 1099511628211ull;
  }
  return h;
}

// Returns the table size when nothing matches. That is also the position the next appended entry
// will take, which intern_image relies on.
std::size_t find_entry(const ImageTable& t, const std::string& bytes, std::uint64_t h) {
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    const ImageTable::Entry& e = t.entries[i];
    // The same string object needs no comparison of content, so a picture shared by many sheets is
    // found cheaply.
    if (e.bytes.get() == &bytes) return i;
    if (e.hash == h && e.bytes->size() == bytes.size() && *e.bytes == bytes) return i;
  }
  return t.entries.size();
}

// The caller checks that at + bytes lies within b. Up to four bytes fit the result: 0x01 0x02
// gives 1 * 256 + 2 = 258.
std::uint32_t big_endian(std::string_view b, std::size_t at, std::size_t bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::optional<ImageSize> png_size(std::string_view b) {
  // Signature (8), then the IHDR chunk: length 13, type, width and height first.
  if (b.size() < 8 + 4 + 4 + 13 || big_endian(b, 8, 4) != 13 || b.substr(12, 4) != "IHDR") return std::nullopt;
  // Width starts at 16, after the signature (8), the chunk length (4) and the chunk type (4).
  return ImageSize{big_endian(b, 16, 4), big_endian(b, 20, 4)};
}

std::optional<ImageSize> gif_size(std::string_view b) {
  if (b.size() < 13 || (b.substr(0, 6) != "GIF87a" && b.substr(0, 6) != "GIF89a")) return std::nullopt;
  // GIF stores its numbers low byte first: 0x40 0x01 is 64 + 256 = 320.
  const auto le16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
  };
  return ImageSize{le16(6), le16(8)};
}

// Start-of-frame markers: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
bool is_start_of_frame(unsigned char m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// The segments before the frame header are walked by their lengths; the
// frame must come before the first scan.
std::optional<ImageSize> jpeg_size(std::string_view b) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return std::nullopt;
  std::size_t pos = 2;
  while (pos < b.size()) {
    if (at(pos) != 0xFF) return std::nullopt;
    while (pos < b.size() && at(pos) == 0xFF) ++pos;  // fill bytes
    if (pos >= b.size()) return std::nullopt;
    const unsigned char marker = at(pos++);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length of their own
    // End of image or start of scan means no frame header came first. The last test keeps the two
    // length bytes inside the buffer.
    if (marker == 0xD9 || marker == 0xDA || pos + 2 > b.size()) return std::nullopt;
    const std::uint32_t length = big_endian(b, pos, 2);
    // The length counts its own two bytes, so a smaller value cannot describe a segment.
    if (length < 2) return std::nullopt;
    if (is_start_of_frame(marker)) {
      // Length, precision, height, width.
      if (length < 8 || pos + 7 > b.size()) return std::nullopt;
      // pos is still at the length field: two bytes of length and one of precision put the height
      // at pos + 3 and the width at pos + 5.
      return ImageSize{big_endian(b, pos + 5, 2), big_endian(b, pos + 3, 2)};
    }
    // Lands on the 0xFF of the next marker. A length that runs past the end just ends the loop,
    // and no size is returned.
    pos += length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageSize> image_pixel_size(std::string_view bytes, ImageKind kind) {
  switch (kind) {
    case ImageKind::Png: return png_size(bytes);
    case ImageKind::Gif: return gif_size(bytes);
    case ImageKind::Jpeg: return jpeg_size(bytes);
  }
  return std::nullopt;
}

std::string_view image_extension(ImageKind kind) {
  switch (kind) {
    case ImageKind::Jpeg: return "jpeg";
    case ImageKind::Gif: return "gif";
    default: return "png";
  }
}

std::string_view image_content_type(ImageKind kind) {
  switch (kind) {
    case ImageKind::Jpeg: return "image/jpeg";
    case ImageKind::Gif: return "image/gif";
    default: return "image/png";
  }
}

// A null pointer counts as empty bytes, so images without data all share one entry with a real,
// empty string behind it. When the bytes are already held, the given kind is ignored.
std::size_t intern_image(ImageTable& t, const std::shared_ptr<const std::string>& bytes, ImageKind kind) {
  static const std::string kNone;
  const std::string& b = bytes ? *bytes : kNone;
  const std::uint64_t h = hash_bytes(b);
  const std::size_t at = find_entry(t, b, h);
  if (at < t.entries.size()) return at;
  t.entries.push_back({bytes ? bytes : std::make_shared<const std::string>(), h, kind});
  return at;
}

void intern_sheet_images(ImageTable& t, const std::vector<SheetModel>& sheets) {
  for (const SheetModel& s : sheets)
    for (const ImageSpec& img : s.images) intern_image(t, img.data, img.kind);
}

void interned_image_index(const SheetModel& s, const ImageTable& t, std::vector<ImagePlacement>& placements,
                          std::vector<std::string>& targets) {
  static const std::string kNone;
  const std::uint64_t k = s.charts.size();
  for (std::size_t i = 0; i < s.images.size(); ++i) {
    const ImageSpec& img = s.images[i];
    const std::string& b = img.data ? *img.data : kNone;
    const std::size_t at = find_entry(t, b, hash_bytes(b));
    if (at >= t.entries.size()) continue;  // every caller interns first
    // Counted from the image's place in the sheet, not from its table entry: with 2 charts, the
    // third image gets 5. Two uses of one picture thus have different numbers but the same target,
    // and a skipped image leaves a gap.
    const std::uint64_t n = k + 1 + i;
    placements.push_back({img.anchor, n, n});
    std::string target = "../media/image";
    write_u64(target, at + 1);
    target += '.';
    target += image_extension(t.entries[at].kind);
    targets.push_back(std::move(target));
  }
}

// The position must be below the number of entries; it is not checked here.
std::string media_part_name(const ImageTable& t, std::size_t position) {
  std::string name = "xl/media/image";
  write_u64(name, position + 1);
  name += '.';
  name += image_extension(t.entries[position].kind);
  return name;
}

std::vector<std::pair<std::string, std::string>> image_content_type_defaults(const ImageTable& t) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ImageTable::Entry& e : t.entries) {
    const std::string_view ext = image_extension(e.kind);
    bool seen = false;
    // Compared by extension, since a package declares one default content type for each extension.
    for (const auto& d : out) seen = seen || d.first == ext;
    if (!seen) out.emplace_back(std::string(ext), std::string(image_content_type(e.kind)));
  }
  return out;
}

ZipEntry media_zip_entry(const ImageTable& t, std::size_t position) {
  const std::string& b = *t.entries[position].bytes;
  ZipEntry e;
  e.name = media_part_name(t, position);
  e.data = b;
  e.compressed_size = b.size();
  e.uncompressed_size = b.size();
  e.crc32 = crc32(b);
  // Method 0 is ZIP's "stored", which is why both sizes above are the plain byte count.
  e.method = 0;
  return e;
}

}  // namespace movir::write
