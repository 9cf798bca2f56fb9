// Read-only zip reader over an archive held whole in memory: end-of-directory
// and Zip64 records, central directory, stored and Deflate entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ooxml/error.h"
#include "util/le.h"
#include "util/mem.h"
#include "util/result.h"

namespace movir::package {

// The zip format's record signatures and its 32-bit "see the Zip64 field"
// value, for every reader of directory records and local headers.
namespace zipfmt {
inline constexpr std::uint32_t kLocalSig = 0x04034B50;
inline constexpr std::uint32_t kCentralSig = 0x02014B50;
inline constexpr std::uint32_t kDescriptorSig = 0x08074B50;
inline constexpr std::uint32_t kEocdSig = 0x06054B50;
inline constexpr std::uint32_t kZip64EocdSig = 0x06064B50;
inline constexpr std::uint32_t kLocatorSig = 0x07064B50;
inline constexpr std::uint32_t kSentinel32 = 0xFFFFFFFF;

// True when [at, at + len) lies inside a buffer of `size` bytes.
inline bool fits(std::uint64_t size, std::uint64_t at, std::uint64_t len) { return at <= size && len <= size - at; }

// The Zip64 extended-information field (header id 1) of a record's extra
// field: 8-byte values in a fixed order, each present only where the record
// holds kSentinel32.
struct Zip64Field {
  std::uint64_t at = 0, end = 0;
  // The next value into `v`; false when the field holds no more.
  bool take(std::string_view zip, std::uint64_t& v) {
    if (end - at < 8) return false;
    v = le::rd64(zip, at);
    at += 8;
    return true;
  }
};
enum class ExtraLookup { Found, Missing, Corrupt };
// Finds the Zip64 field among the blocks of the extra field [extra, extra +
// length), which lies inside `zip`; Corrupt when a block before it runs past
// the extra field.
ExtraLookup find_zip64_field(std::string_view zip, std::uint64_t extra, std::uint16_t length, Zip64Field& out);
}  // namespace zipfmt

// One central-directory entry as listed.
struct ArchiveEntry {
  std::string name;  // lossy UTF-8
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint64_t data_offset = 0;  // after the local header's own name and extra
  std::uint32_t crc32 = 0;        // what read_listed_entry holds the text against
  std::uint16_t method = 0;       // 0 stored, 8 Deflate
};

// A found entry's payload, borrowed from the archive buffer.
struct LocatedEntry {
  std::string_view payload;
  std::uint16_t method = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t crc32 = 0;  // as listed in the central directory
};

struct CentralDirectory {
  std::uint64_t entry_count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

struct Zip64Values {
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
};

// A central record the tolerant listing passed over, with the error a strict
// reader gives for it, so that a strict caller can fail where it would.
struct ZipDamage {
  std::size_t entries_before = 0;  // entries listed ahead of it
  bool whole_record = false;       // signature or name unreadable: the walk cannot trust what follows
  std::string name;                // lossy UTF-8; empty for a whole-record fault
  ooxml::TurboError error;
};

struct ZipListing {
  std::vector<ArchiveEntry> entries;
  std::vector<std::string> warnings;
  std::vector<ZipDamage> damage;  // directory order
};

// Finds the end-of-central-directory record (and Zip64 records) or fails
// with Format.
Result<CentralDirectory, ooxml::TurboError> locate_central_directory(std::string_view zip);

// Whether the bytes end with an end-of-central-directory record, as every
// zip archive does: what tells a zip archive, sound or not, from other files.
bool has_end_record(std::string_view zip);

// Sizes and header offset of the central record at `record`, widened from
// the Zip64 extra field where the record holds the 0xFFFFFFFF sentinel. The
// record's fixed part and name must lie inside `zip`.
Result<Zip64Values, ooxml::TurboError> read_zip64_extra(std::string_view zip, std::uint64_t record,
                                                        std::uint16_t name_len);

// A central record as listed, before its local header is looked at.
struct CentralEntry {
  Zip64Values sizes;  // sizes and local header offset, widened
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
};

// The central record of the entry with exactly this name, the last one when
// the directory lists the name more than once (as every reader of a package
// takes it); nullopt when there is none. Walks the whole directory and fails
// at its first malformed record. Reads only the directory, not the entry's
// local header or payload.
Result<std::optional<CentralEntry>, ooxml::TurboError> find_central_entry(std::string_view zip, std::string_view name);

// Where the payload of the entry whose local header is at `offset` begins
// (after the header's own name and extra field); nullopt when the header is
// out of bounds or has another signature.
std::optional<std::uint64_t> local_data_offset(std::string_view zip, std::uint64_t offset);

// The entry with exactly this name (its last record, as find_central_entry
// finds it); nullopt when there is none. Fails at the first malformed record
// of the directory, or when the entry's local header or payload is out of
// bounds.
Result<std::optional<LocatedEntry>, ooxml::TurboError> find_zip_entry(std::string_view zip, std::string_view name);

// The output room a Deflate read of an entry gives: its declared size first,
// and when that is missing or implausibly small, a retry at eight times the
// payload (64 KiB at least; 0 when there is no retry).
struct InflateRoom {
  std::uint64_t first = 0;
  std::uint64_t retry = 0;
};

// The room for a Deflate payload of `payload_size` bytes declared to inflate
// to `declared`; Inflate error, before anything is inflated, when the
// declaration is beyond what the payload can inflate to.
Result<InflateRoom, ooxml::TurboError> deflate_room(std::uint64_t payload_size, std::uint64_t declared);

// Stored bytes copied, Deflate inflated; Inflate error otherwise. Nothing
// is held against the listing: for the readers that judge the text
// themselves (validation, repair) and for the inventories.
Result<mem::ByteVec, ooxml::TurboError> inflate_entry(std::uint16_t method, std::string_view payload,
                                                      std::uint64_t declared_size);

// inflate_entry, except that a Deflate text longer than its declared size
// (and than the retry's room) is inflated to its end, the room doubling until
// it fits, up to what the payload can inflate to: for a reader that tells a
// misdeclared size by the text's own length.
Result<mem::ByteVec, ooxml::TurboError> inflate_entry_whole(std::uint16_t method, std::string_view payload,
                                                            std::uint64_t declared_size);

// The CRC-32 of the zip format, continued from `crc` over `bytes`.
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0);

// The format error of an entry whose text is of the listed size but not of
// the listed CRC-32: "{part}: its data do not match the archive's checksum".
ooxml::TurboError checksum_error(std::string_view part);

// The format error of an entry whose text is `actual` bytes long where the
// archive lists `declared`: "{part}: its data are {actual} bytes long where
// the archive lists {declared}" for a shorter text; a longer one is stopped
// as it passes the declared size, so its own length is not told: "{part}:
// its data run past the {declared} bytes the archive lists".
ooxml::TurboError size_error(std::string_view part, std::uint64_t declared, std::uint64_t actual);

// A found entry's text, held against the archive's listing: its length must
// be the declared size (inflating stops as soon as the text passes it), else
// size_error, and its CRC-32 the listed one, else checksum_error, each
// naming `part`. A stream that does not inflate, or a declaration beyond
// what the payload can inflate to, is the Inflate error of inflate_entry.
Result<mem::ByteVec, ooxml::TurboError> read_entry(std::string_view part, const LocatedEntry& entry);

// read_entry into a string: for a part whose text a reader keeps and works
// on in place (the shared strings), with no copy to make one.
Result<std::string, ooxml::TurboError> read_entry_text(std::string_view part, const LocatedEntry& entry);

// find_zip_entry then read_entry. A part other than a sheet's, written
// under a prefix of SpreadsheetML, comes in the plain spelling without it
// (plainxml::spreadsheetml_unprefixed), for the readers that search its
// names unprefixed; a worksheet (a dialog or macro sheet) comes as stored,
// its readers reading it in place.
Result<std::optional<mem::ByteVec>, ooxml::TurboError> read_zip_entry(std::string_view zip, std::string_view name);
// read_zip_entry with the entry read by `read`, which gives read_entry's text
// and verdict in its own way.
Result<std::optional<mem::ByteVec>, ooxml::TurboError> read_zip_entry_with(
    std::string_view zip, std::string_view name,
    Result<mem::ByteVec, ooxml::TurboError> (*read)(std::string_view, const LocatedEntry&));

// Every readable entry in directory order, damage turned into warnings;
// fails only when the end-of-directory search fails.
Result<ZipListing, ooxml::TurboError> list_zip_entries(std::string_view zip);

// For each listed entry, whether a later entry of the listing has its name.
// A name is read from its last record (find_zip_entry finds that one), so a
// reader that walks a listing for the parts' contents passes over these.
std::vector<bool> superseded_entries(const std::vector<ArchiveEntry>& entries);

// A listed entry's stored payload, or the strict readers' format error when
// it passes the end of the archive.
Result<std::string_view, ooxml::TurboError> listed_payload(std::string_view zip, const ArchiveEntry& entry);

// A listed entry as found: its payload borrowed from `zip`, or the format
// error "entry payload for {name} overruns ZIP file" when it passes the end.
Result<LocatedEntry, ooxml::TurboError> located(std::string_view zip, const ArchiveEntry& entry);

// Inflates a listed entry, checking its payload bounds first; as
// inflate_entry, nothing is held against the listing.
Result<mem::ByteVec, ooxml::TurboError> inflate_listed_entry(std::string_view zip, const ArchiveEntry& entry);

// A listed entry's text as read_entry reads it, its payload bounds checked
// first.
Result<mem::ByteVec, ooxml::TurboError> read_listed_entry(std::string_view zip, const ArchiveEntry& entry);

// A read in which a part that does not inflate counts as absent (nullopt),
// for the readers that do without such a part. Every other error stands, the
// checksum error among them: text that disagrees with the archive's listing
// is refused, since reading it as absent would lose its contents without a
// word.
template <class T>
Result<std::optional<T>, ooxml::TurboError> absent_if_uninflatable(Result<T, ooxml::TurboError> read) {
  if (read) return std::optional<T>(std::move(read).value());
  if (read.error().kind == ooxml::TurboError::Kind::Inflate) return std::optional<T>();
  return err(std::move(read).error());
}

// A byte buffer viewed as text.
inline std::string_view as_text(const mem::ByteVec& v) {
  return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
}

}  // namespace movir::package
