/*
 * Turns the bytes of an OLE compound file into sector tables and a flat list of directory entries,
 * then pulls single streams out or classifies the file by its stream names. Opening is ordered by
 * need: the DIFAT finds the FAT, the FAT leads through the directory, and the root entry found
 * there leads to the mini stream. Large and small streams share one chain walk, differing only in
 * the table and the sector count handed to it. The parsed result does not hold the file, so a
 * later stream read must be given the same bytes again.
 */
#include "package/cfb.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "util/utf8.h"
#include "util/le.h"
#include "util/ascii.h"

namespace movir::package {

namespace {

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kMaxRegular = 0xFFFFFFF9;  // 0xFFFFFFFA and above end a chain

using le::rd16;
using le::rd32;
using le::rd64;

// Also describes the mini stream, with an empty `file`: chain() needs only the sector count and
// the salvage flag, and sector_at() is not called then.
struct Reader {
  std::string_view file;
  std::uint64_t sector_size = 0;
  // For a file this is its size divided by the sector size, header included, so it is an upper
  // bound. With 512-byte sectors, 1536 bytes give 3, yet sector 2 would start at 1536, the very
  // end; sector_at() makes the exact check.
  std::uint64_t sectors = 0;
  bool salvage = false;

  // Byte offset of sector n, or false when it overflows or runs past the file.
  bool sector_at(std::uint64_t n, std::uint64_t& at) const {
    const auto found = cfb_sector_offset(n, sector_size, file.size());
    if (found) at = *found;
    return found.has_value();
  }
};

// The sectors of the chain from `start` along `fat`. Salvaging, the chain
// ends at the first sector that lies past the end of the file.
std::variant<CfbError, std::vector<std::uint32_t>> chain(const Reader& r, const std::vector<std::uint32_t>& fat,
                                                         std::uint32_t start) {
  std::vector<std::uint32_t> out;
  // Both bounds matter: `s` must name a sector that can exist and must also index `fat`.
  const std::uint64_t limit = std::min<std::uint64_t>(r.sectors, fat.size());
  std::uint32_t s = start;
  while (s <= kMaxRegular) {
    if (s >= limit) {
      if (r.salvage && s < fat.size()) break;
      return CfbError::BadSector;
    }
    // Each number kept is below the sector count, so a chain longer than that count must repeat
    // one. With 3 sectors and links 0 to 1 to 0, the list reaches 0, 1, 0 and the next step
    // reports Cycle, with no set of visited sectors needed.
    if (out.size() >= r.sectors) return CfbError::Cycle;
    out.push_back(s);
    s = fat[s];
  }
  return out;
}

// A stream read along a chain: its whole sectors, concatenated. Salvaging,
// the file's last sector may be short: its bytes end the stream.
std::variant<CfbError, mem::ByteVec> read_chain(const Reader& r, const std::vector<std::uint32_t>& fat,
                                                std::uint32_t start) {
  auto c = chain(r, fat, start);
  if (auto* e = std::get_if<CfbError>(&c)) return *e;
  const auto& sectors = std::get<std::vector<std::uint32_t>>(c);
  mem::ByteVec out;
  // chain() returns at most `sectors` numbers, so this asks for no more than the file's own size.
  out.reserve(sectors.size() * r.sector_size);
  for (std::uint32_t s : sectors) {
    std::uint64_t at = 0;
    std::uint64_t take = r.sector_size;
    if (!r.sector_at(s, at)) {
      if (!r.salvage) return CfbError::BadSector;
      // chain() keeps s below the sector count, so the start is computable.
      const std::uint64_t header = r.sector_size < 512 ? 512 : r.sector_size;
      // With 512-byte sectors and a 1300-byte file, sector 1 starts at 1024 and only 276 bytes are
      // taken. In a 1024-byte file the same sector starts at the end, and the stream stops before
      // it.
      at = header + std::uint64_t{s} * r.sector_size;
      if (at >= r.file.size()) break;
      take = r.file.size() - at;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(r.file.data() + at);
    out.insert(out.end(), p, p + take);
    if (take < r.sector_size) break;
  }
  return out;
}

// Decodes up to the first NUL or the last whole unit; an odd trailing byte is ignored.
std::string utf16_name(std::string_view raw) {
  std::string out;
  std::size_t i = 0;
  while (i + 1 < raw.size()) {
    char32_t u = rd16(raw, i);
    i += 2;
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < raw.size()) {
      const char32_t lo = rd16(raw, i);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        i += 2;
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. When the second unit is no
        // low surrogate, `i` stays on it, so it is decoded by itself in the next round.
        utf8::append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = utf8::kReplacement;
    utf8::append_code_point(out, u);
  }
  return out;
}


}  // namespace

std::optional<std::uint64_t> cfb_sector_offset(std::uint64_t n, std::uint64_t sector_size, std::uint64_t file_size) {
  if (sector_size == 0) return std::nullopt;
  const std::uint64_t header = sector_size < 512 ? 512 : sector_size;
  // Dividing first keeps the product and sum below from wrapping.
  if (n > (UINT64_MAX - header) / sector_size) return std::nullopt;
  const std::uint64_t at = header + n * sector_size;
  // The first test must come before the subtraction, which would wrap for an offset past the end.
  if (at > file_size || sector_size > file_size - at) return std::nullopt;
  return at;
}

bool has_cfb_signature(std::string_view file) {
  return file.size() >= 8 && std::memcmp(file.data(), kSignature, 8) == 0;
}

CfbOpen cfb_open(std::string_view file, CfbReading how) {
  if (!has_cfb_signature(file)) return NotCfb{};
  if (file.size() < 512) return CfbError::Truncated;
  const std::uint16_t major = rd16(file, 26);
  const std::uint16_t shift = rd16(file, 30);
  const std::uint16_t mini_shift = rd16(file, 32);
  const std::uint32_t first_dir = rd32(file, 48);
  // A shift of at least 9 makes sectors 512 bytes or more, which the link arithmetic below relies
  // on; the upper bounds keep both sector sizes at 16 MiB or less.
  if ((major != 3 && major != 4) || shift < 9 || shift > 24 || mini_shift > 24) return CfbError::BadHeader;
  // Sector 0 is a sector like any other, wherever a chain starts: writers
  // put the directory, the mini stream or the mini FAT there, before the
  // allocation table.
  if (first_dir > kMaxRegular) return CfbError::BadHeader;
  CompoundFile cf;
  cf.sector_size = std::uint64_t{1} << shift;
  cf.mini_sector_size = std::uint64_t{1} << mini_shift;
  cf.mini_stream_cutoff = rd32(file, 56);
  Reader r{file, cf.sector_size, file.size() / cf.sector_size, how == CfbReading::Salvage};
  if (r.sectors == 0) return CfbError::BadHeader;
  const std::uint64_t per_sector = cf.sector_size / 4;

  std::vector<std::uint32_t> difat;
  difat.reserve(109);
  for (int i = 0; i < 109; ++i) difat.push_back(rd32(file, 76 + 4 * i));
  std::unordered_set<std::uint32_t> seen;
  // The header holds the first 109 FAT sector numbers; further ones sit in linked sectors whose
  // last four bytes name the next. A 512-byte sector thus gives 127 numbers and a link at offset
  // 508. Salvaging does not relax this: a table sector must lie whole inside the file.
  for (std::uint32_t s = rd32(file, 68); s <= kMaxRegular;) {
    if (s >= r.sectors) return CfbError::BadSector;
    if (!seen.insert(s).second) return CfbError::Cycle;
    std::uint64_t at = 0;
    if (!r.sector_at(s, at)) return CfbError::BadSector;
    for (std::uint64_t i = 0; i + 1 < per_sector; ++i) difat.push_back(rd32(file, at + 4 * i));
    s = rd32(file, at + cf.sector_size - 4);
  }

  std::uint64_t fat_sectors = 0;
  for (std::uint32_t s : difat) {
    if (s > kMaxRegular) continue;
    // Repeated numbers are not refused one by one, but the count is capped, so the FAT cannot take
    // more bytes than the file has.
    if (s >= r.sectors || fat_sectors >= r.sectors) return CfbError::BadSector;
    std::uint64_t at = 0;
    if (!r.sector_at(s, at)) return CfbError::BadSector;
    for (std::uint64_t i = 0; i < per_sector; ++i) cf.fat.push_back(rd32(file, at + 4 * i));
    ++fat_sectors;
  }

  auto dir = read_chain(r, cf.fat, first_dir);
  if (auto* e = std::get_if<CfbError>(&dir)) return *e;
  const auto& dir_bytes = std::get<mem::ByteVec>(dir);
  const std::string_view d(reinterpret_cast<const char*>(dir_bytes.data()), dir_bytes.size());
  const CfbEntry* root = nullptr;
  for (std::uint64_t at = 0; at + 128 <= d.size(); at += 128) {
    const std::uint8_t kind = static_cast<std::uint8_t>(d[at + 66]);
    const std::uint16_t name_len = rd16(d, at + 64);
    // Skipped records leave no gap, so a position in `entries` is not a directory record number.
    if (kind == 0 || name_len < 2 || name_len > 64) continue;
    cf.entries.push_back(CfbEntry{utf16_name(d.substr(at, name_len)), rd64(d, at + 120), rd32(d, at + 116), kind});
  }
  // The pointer is taken only after the list is complete, since growing the vector would move the
  // entries. With several root entries the last one counts.
  for (const auto& e : cf.entries)
    if (e.kind == 5) root = &e;

  if (root && root->size != 0 && root->start_sector <= kMaxRegular) {
    auto ms = read_chain(r, cf.fat, root->start_sector);
    if (auto* e = std::get_if<CfbError>(&ms)) return *e;
    cf.mini_stream = std::move(std::get<mem::ByteVec>(ms));
    // The chain yields whole sectors: a root size of 700 in 512-byte sectors reads 1024 bytes and
    // drops 324. A chain shorter than the root size is kept as it is, and the size check on
    // streams below then works with what was read.
    if (root->size < cf.mini_stream.size()) cf.mini_stream.resize(static_cast<std::size_t>(root->size));
  }
  const std::uint32_t first_mini_fat = rd32(file, 60);
  if (first_mini_fat <= kMaxRegular) {
    auto mf = read_chain(r, cf.fat, first_mini_fat);
    if (auto* e = std::get_if<CfbError>(&mf)) return *e;
    const auto& bytes = std::get<mem::ByteVec>(mf);
    const std::string_view m(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Without a mini FAT the table stays empty, and chain() answers BadSector for a regular start
    // sector.
    for (std::uint64_t at = 0; at + 4 <= m.size(); at += 4) cf.mini_fat.push_back(rd32(m, at));
  }
  // Salvaging, a stream may state more than the file holds: its reader takes
  // the sectors there are.
  for (const auto& e : cf.entries) {
    if (e.kind != 2 || how == CfbReading::Salvage) continue;
    const std::uint64_t room = e.size < cf.mini_stream_cutoff ? cf.mini_stream.size() : file.size();
    // Reading strictly, one oversized stream fails the whole open, even if the caller never wants
    // that stream.
    if (e.size > room) return CfbError::StreamTooLarge;
  }
  return cf;
}

// Searches the flat list, so the storage a stream sits in plays no part and the first match in
// directory order wins. The result points into `cf` and lasts only as long as its entries stay
// unchanged.
const CfbEntry* cfb_find_stream(const CompoundFile& cf, std::string_view name) {
  for (const auto& e : cf.entries)
    if (e.kind == 2 && ascii::iequals(e.name, name)) return &e;
  return nullptr;
}

std::variant<CfbError, CfbStream> cfb_read_stream(std::string_view file, const CompoundFile& cf,
                                                  const CfbEntry& entry, CfbReading how) {
  const bool salvage = how == CfbReading::Salvage;
  CfbStream out;
  // An empty stream is complete whatever its start sector holds.
  if (entry.size == 0) return out;
  if (entry.size >= cf.mini_stream_cutoff) {
    if (cf.sector_size == 0) return CfbError::BadHeader;
    const Reader r{file, cf.sector_size, file.size() / cf.sector_size, salvage};
    // The declared size alone can ask for more than the file holds.
    if (entry.size > file.size() && !salvage) return CfbError::StreamTooLarge;
    auto bytes = read_chain(r, cf.fat, entry.start_sector);
    if (auto* e = std::get_if<CfbError>(&bytes)) return *e;
    out.bytes = std::move(std::get<mem::ByteVec>(bytes));
    if (out.bytes.size() < entry.size) {
      if (!salvage) return CfbError::Truncated;
      out.complete = false;
    } else {
      out.bytes.resize(static_cast<std::size_t>(entry.size));
    }
    return out;
  }
  // Small streams live in the mini stream, in sectors numbered from its start.
  const std::uint64_t mss = cf.mini_sector_size;
  if (mss == 0) return CfbError::BadHeader;
  if (entry.size > cf.mini_stream.size() && !salvage) return CfbError::StreamTooLarge;
  // With 100 bytes and 64-byte mini sectors, a strict read sees 1 sector and a salvaging one 2,
  // the second holding 36 bytes.
  const std::uint64_t have = cf.mini_stream.size();
  // Salvaging, a short last mini sector counts: its bytes are read.
  const Reader mini{std::string_view(), mss, salvage ? (have + mss - 1) / mss : have / mss, salvage};
  auto c = chain(mini, cf.mini_fat, entry.start_sector);
  if (auto* e = std::get_if<CfbError>(&c)) return *e;
  const auto& sectors = std::get<std::vector<std::uint32_t>>(c);
  out.bytes.reserve(static_cast<std::size_t>(entry.size));
  for (std::uint32_t s : sectors) {
    if (out.bytes.size() >= entry.size) break;
    // chain() keeps s below the mini sector count, so `at` lies inside.
    const std::uint64_t at = std::uint64_t{s} * mss;
    // The smallest of three limits: a whole mini sector, what the stream still lacks, and what the
    // mini stream holds from here. A 100-byte stream takes 64 and then 36.
    const std::uint64_t take = std::min<std::uint64_t>({mss, entry.size - out.bytes.size(), have - at});
    const auto* p = cf.mini_stream.data() + at;
    out.bytes.insert(out.bytes.end(), p, p + take);
    // The mini stream ran out inside this sector. Going on would join later bytes across a gap.
    if (take < mss && out.bytes.size() < entry.size) break;
  }
  if (out.bytes.size() < entry.size) {
    if (!salvage) return CfbError::Truncated;
    out.complete = false;
  }
  return out;
}

bool is_workbook_stream_name(std::string_view name) {
  return ascii::iequals(name, "Workbook") || ascii::iequals(name, "Book");
}

CfbContent classify_cfb(const CompoundFile& cf) {
  bool legacy = false;
  for (const auto& e : cf.entries) {
    if (e.kind != 2) continue;
    // Returns at once, so this name outweighs a workbook stream listed before it.
    if (ascii::iequals(e.name, "EncryptionInfo")) return CfbContent::EncryptedPackage;
    legacy = legacy || is_workbook_stream_name(e.name);
  }
  return legacy ? CfbContent::LegacyWorkbook : CfbContent::Other;
}

bool is_encrypted_package(std::string_view file) {
  const CfbOpen opened = cfb_open(file);
  const auto* cf = std::get_if<CompoundFile>(&opened);
  // The open is strict, so a damaged compound file gives false whatever streams it has.
  return cf != nullptr && classify_cfb(*cf) == CfbContent::EncryptedPackage;
}

}  // namespace movir::package
