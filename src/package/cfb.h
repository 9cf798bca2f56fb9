// OLE compound files (versions 3 and 4): the directory, to recognise
// encrypted and legacy workbooks, and the bytes of one stream. The file
// itself stays with the caller; nothing here copies it whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/mem.h"

namespace movir::package {

struct CfbEntry {
  std::string name;  // from UTF-16LE up to the first NUL; lone surrogates U+FFFD
  std::uint64_t size = 0;
  std::uint32_t start_sector = 0;
  std::uint8_t kind = 0;  // 1 storage, 2 stream, 5 root storage
};

struct CompoundFile {
  std::vector<std::uint32_t> fat;
  std::vector<std::uint32_t> mini_fat;
  mem::ByteVec mini_stream;
  std::vector<CfbEntry> entries;
  std::uint64_t sector_size = 0;
  std::uint64_t mini_sector_size = 0;
  std::uint32_t mini_stream_cutoff = 0;
};

enum class CfbError : std::uint8_t { Truncated, BadHeader, BadSector, Cycle, StreamTooLarge };

// Not an OLE compound file (too short or another signature).
struct NotCfb {};

enum class CfbContent : std::uint8_t { EncryptedPackage = 0, LegacyWorkbook = 1, Other = 2 };

using CfbOpen = std::variant<NotCfb, CfbError, CompoundFile>;

// How a file that ends early is read. Strict: a sector past the end of the
// file, or a stream larger than the space that holds it, fails. Salvage (a
// reader of stream contents, which judges what it misses): the file's last
// sector may be short, a chain may run past the end of the file and a
// stream may state more bytes than the file has; what lies inside the file
// is read.
enum class CfbReading : std::uint8_t { Strict, Salvage };

// Parses the header, DIFAT, FAT, directory, mini stream and mini FAT.
CfbOpen cfb_open(std::string_view file, CfbReading how = CfbReading::Strict);

// What the streams say the file is (names compared ignoring ASCII case).
CfbContent classify_cfb(const CompoundFile& cf);

// Whether a directory name is the legacy workbook stream's: "Workbook" or
// "Book", ASCII letters in any case, as writers spell it more than one way.
bool is_workbook_stream_name(std::string_view name);

// Whether the bytes are a compound file that classify_cfb calls an
// encrypted package; a file without the signature is answered at once.
bool is_encrypted_package(std::string_view file);

// The stream entry named `name` (ASCII case ignored), or null.
const CfbEntry* cfb_find_stream(const CompoundFile& cf, std::string_view name);

struct CfbStream {
  mem::ByteVec bytes;
  bool complete = true;  // false when the file held fewer bytes than the stream states
};

// The bytes of a stream of `cf`, read from `file` (the bytes cfb_open
// parsed): along the FAT, or below the cutoff along the mini FAT in the mini
// stream, cut to the stream's declared size. A chain shorter than that size
// is Truncated, unless salvaging: then the stream is what the chain holds.
std::variant<CfbError, CfbStream> cfb_read_stream(std::string_view file, const CompoundFile& cf,
                                                  const CfbEntry& entry, CfbReading how = CfbReading::Strict);

// True when the bytes begin with the compound-file signature.
bool has_cfb_signature(std::string_view file);

// Byte offset of sector n. Sectors follow a header that fills the first
// sector and is at least 512 bytes long. Nothing when the arithmetic
// overflows or the sector does not lie whole inside `file_size` bytes.
std::optional<std::uint64_t> cfb_sector_offset(std::uint64_t n, std::uint64_t sector_size, std::uint64_t file_size);

}  // namespace movir::package
