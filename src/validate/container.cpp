/*
 * Tells which kind of container was given in place of a workbook package and reports it as a
 * finding. For a compound file, read_verdict loads FAT sectors named in the header, follows the
 * directory chain through them and looks at the entry names; classify_container turns the verdict
 * into one finding. For a zip, classify_zip_package goes by the entry names first and inflates the
 * mimetype entry only when those do not settle it. Its result tells the caller whether a finding
 * was pushed.
 */
#include "validate/container.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "package/cfb.h"
#include "util/le.h"

namespace movir::validate {

using namespace movir::package;

namespace {

constexpr std::uint32_t kMaxSectorNumber = 0xFFFFFFFD;  // above: a marker, not a sector
constexpr std::uint32_t kChainEnd = 0xFFFFFFEF;         // above: the chain is over
constexpr std::uint64_t kMaxFatSectors = 4096;
constexpr std::uint64_t kMaxDirectorySectors = 4096;
constexpr std::size_t kHeaderDifatSlots = 109;

// Other means the walk ended without a known name. Unreadable means it met something it could not
// follow, and it wins even if a known name was seen earlier.
enum class Verdict { Encrypted, Legacy, Other, Unreadable };

// A directory name's ASCII units as bytes, any other unit as a byte no
// ASCII letter equals, for the package's name tests.
std::string ascii_narrowing(std::u16string_view name) {
  // Filling with 0x80 first keeps the length and avoids false matches: plain narrowing would turn
  // U+0157 into 0x57, the letter "W".
  std::string out(name.size(), '\x80');
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] < 0x80) out[i] = static_cast<char>(name[i]);
  return out;
}

// The directory names of the file, or Unreadable. Only the header's DIFAT
// slots are followed: a workbook whose directory needs more FAT sectors
// than they name is large enough to be anything, and the walk stays bounded.
Verdict read_verdict(std::string_view file) {
  using le::rd16;
  using le::rd32;
  // The last DIFAT slot ends at 76 + 4 * 109 = 512, so this one test covers every header read
  // below.
  if (file.size() < 512) return Verdict::Unreadable;
  const std::uint16_t shift = rd16(file, 30);
  const std::uint32_t fat_count = rd32(file, 44);
  // A shift of at least 7 makes a sector at least 128 bytes, room for one directory entry.
  if (shift < 7 || shift > 20 || fat_count < 1 || fat_count > kMaxFatSectors) return Verdict::Unreadable;
  const std::uint64_t sector_size = std::uint64_t{1} << shift;

  std::vector<std::uint32_t> fat;
  const std::size_t slots = std::min<std::size_t>(fat_count, kHeaderDifatSlots);
  bool any_fat_sector = false;
  for (std::size_t i = 0; i < slots; ++i) {
    const std::uint32_t n = rd32(file, 76 + 4 * i);
    if (n > kMaxSectorNumber) break;
    any_fat_sector = true;
    const auto at = cfb_sector_offset(n, sector_size, file.size());
    if (!at) return Verdict::Unreadable;
    // Sectors are appended in slot order, so that fat[n] holds the successor of sector n.
    for (std::uint64_t k = 0; k < sector_size / 4; ++k) fat.push_back(rd32(file, *at + 4 * k));
  }
  if (!any_fat_sector) return Verdict::Unreadable;

  std::uint32_t sector = rd32(file, 48);
  if (sector > kMaxSectorNumber) return Verdict::Unreadable;
  bool encrypted = false;
  bool legacy = false;
  // The count bounds a chain that loops: a sector naming itself as successor is read 4096 times at
  // most.
  for (std::uint64_t read = 0; sector <= kChainEnd && read < kMaxDirectorySectors; ++read) {
    const auto at = cfb_sector_offset(sector, sector_size, file.size());
    if (!at) return Verdict::Unreadable;
    for (std::uint64_t e = 0; e + 128 <= sector_size; e += 128) {
      const std::uint64_t entry = *at + e;
      const std::uint16_t len = rd16(file, entry + 64);
      // The name field is 64 bytes long. A length that is zero, odd or larger ends the scan of
      // this sector, but the chain still goes on to the next.
      if (len == 0 || len % 2 != 0 || len > 64) break;
      std::u16string name;
      for (std::uint64_t u = 0; u < len / 2; ++u) {
        const char16_t unit = rd16(file, entry + 2 * u);
        if (unit == 0) break;
        if (unit >= 0xD800 && unit <= 0xDFFF) return Verdict::Unreadable;
        name.push_back(unit);
      }
      if (name == u"EncryptionInfo") encrypted = true;
      if (is_workbook_stream_name(ascii_narrowing(name))) legacy = true;
    }
    // A successor that is a marker, or lies beyond the FAT sectors loaded, ends the walk without
    // an error; the names found so far decide.
    if (sector >= fat.size() || fat[sector] > kMaxSectorNumber) break;
    sector = fat[sector];
  }
  // Encryption is tested first, so a file with both names counts as encrypted.
  if (encrypted) return Verdict::Encrypted;
  if (legacy) return Verdict::Legacy;
  return Verdict::Other;
}

}  // namespace

void classify_container(std::string_view file, ValidationReport& report) {
  // Stays as it is for both Other and Unreadable, which differ only in their message.
  FindingCode code = FindingCode::UnknownCfb;
  std::string_view message;
  switch (read_verdict(file)) {
    case Verdict::Encrypted:
      code = FindingCode::EncryptedWorkbook;
      message = "encrypted workbook (ECMA-376 OLE/CFB); validation cannot read it - use the encryption-aware path";
      break;
    case Verdict::Legacy:
      code = FindingCode::LegacyBiff;
      message = "legacy .xls (BIFF) container, not OOXML - use the legacy reader";
      break;
    case Verdict::Other:
      message = "OLE/CFB container that is neither an encrypted OOXML package nor a recognized BIFF workbook";
      break;
    case Verdict::Unreadable:
      message = "OLE/CFB container whose directory could not be read";
      break;
  }
  push_finding(report, new_finding(code, Severity::Error, "package", std::nullopt, message, false));
}

bool classify_zip_package(std::string_view file, const std::vector<ArchiveEntry>& entries, ValidationReport& report) {
  const ArchiveEntry* mimetype = nullptr;
  bool binary_workbook = false;
  bool xml_workbook = false;
  for (const ArchiveEntry& e : entries) {
    if (e.name == "mimetype" && mimetype == nullptr) mimetype = &e;
    binary_workbook |= e.name == "xl/workbook.bin";
    xml_workbook |= e.name == "xl/workbook.xml";
  }
  // With both parts present the package is not called binary, and the mimetype test still follows.
  if (binary_workbook && !xml_workbook) {
    push_finding(report, new_finding(FindingCode::BinaryWorkbook, Severity::Warning, "package", std::nullopt,
                                     "binary .xlsb workbook (BIFF12), not SpreadsheetML XML - validation does not "
                                     "check it; read it with read_excel",
                                     false));
    return true;
  }
  // The mimetype entry of an OpenDocument package is a few dozen bytes; a
  // larger one is not read.
  constexpr std::uint64_t kMimetypeMax = 256;
  if (mimetype == nullptr || mimetype->compressed_size > kMimetypeMax || mimetype->uncompressed_size > kMimetypeMax)
    return false;
  const auto text = inflate_listed_entry(file, *mimetype);
  // An entry that cannot be inflated counts as no match. Only the start is compared, so a trailing
  // newline or a longer type with this prefix matches too.
  if (!text || !as_text(*text).starts_with("application/vnd.oasis.opendocument.spreadsheet")) return false;
  push_finding(report, new_finding(FindingCode::OpendocumentSpreadsheet, Severity::Warning, "package", std::nullopt,
                                   "OpenDocument spreadsheet (.ods), not OOXML - validation does not check it; read "
                                   "it with read_excel",
                                   false));
  return true;
}

}  // namespace movir::validate
