/*
 * Reads ZIP archives held in memory: finds the end record, walks the central directory from it,
 * and hands out entries as stored, inflated, or checked against their listed size and checksum.
 * Lookup by name is strict, so one broken record fails it, while the listing notes damage and
 * carries on. Both walks parse a record's fixed fields first, then its Zip64 values, then the
 * local header that tells where the payload starts. Offsets and lengths come from the archive
 * itself, so spans are tested against its size before they are read. Payloads are views into the
 * caller's bytes, which must outlive them.
 */
#include "package/zipmin.h"

#include <isa-l/crc.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "ooxml/plainxml.h"
#include "ooxml/sheettext.h"
#include "ooxml/xml.h"
#include "util/utf8.h"
#include "util/le.h"

namespace movir::package {

using namespace movir::ooxml;

namespace {

// Every message of the zip reader, in one place.
namespace msg {
constexpr const char* kTooSmall = "ZIP file too small";
constexpr const char* kNoEocd = "EOCD signature not found";
constexpr const char* kMultidisk = "Multidisk Zip64 archives are not supported";
constexpr const char* kCorruptZip64 = "Corrupt Zip64 EOCD record";
constexpr const char* kTruncatedZip64 = "Truncated Zip64 EOCD record";
constexpr const char* kSentinelsNoZip64 = "Zip64 sentinels present without a Zip64 EOCD record";
constexpr const char* kBadDirOffset = "Invalid central directory offset";
constexpr const char* kTruncatedExtra = "Truncated central directory extra field";
constexpr const char* kCorruptExtra = "Corrupt central directory extra field";
constexpr const char* kNoZip64Value = "Zip64 sentinel without a matching extra field value";
constexpr const char* kShortUncompressed = "Zip64 extra too short for uncompressed size";
constexpr const char* kShortCompressed = "Zip64 extra too short for compressed size";
constexpr const char* kShortOffset = "Zip64 extra too short for header offset";
constexpr const char* kCorruptRecord = "Corrupt central directory record";
constexpr const char* kTruncatedName = "Truncated filename in central directory";
constexpr const char* kInvalidLocal = "Invalid local header";
constexpr const char* kOverrun = "Entry payload overruns ZIP file";
// Begins with a colon because the part's name is put in front of it, as with the two size messages
// below.
constexpr const char* kChecksum = ": its data do not match the archive's checksum";
// A text of another size than listed, shorter ("are {actual} bytes long
// where the archive lists {declared}") or longer ("run past the {declared}
// bytes the archive lists"), in pieces around the numbers.
constexpr const char* kShorter[] = {": its data are ", " bytes long where the archive lists "};
constexpr const char* kLonger[] = {": its data run past the ", " bytes the archive lists"};
}  // namespace msg

using namespace zipfmt;
using le::rd16;
using le::rd32;
using le::rd64;

TurboError fmt(std::string text) { return TurboError::format(std::move(text)); }

// The fixed fields of one central record at `at`, checked to lie inside.
struct CentralRecord {
  std::uint64_t at = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t name_len = 0, extra_len = 0, comment_len = 0;
  std::string_view name;
  // Summed in 64 bits, so the three 16-bit lengths cannot wrap. The result may lie past the end of
  // the archive; the next read_central call tests it before reading.
  std::uint64_t next() const { return at + 46 + name_len + extra_len + comment_len; }
};

// The two faults differ in how the listing goes on: after Corrupt it searches for the next
// signature, after TruncatedName it stops.
enum class RecordFault { None, Corrupt, TruncatedName };

// Needs no earlier check of `at`. On TruncatedName the lengths are already filled in but `name` is
// still empty. The span of the extra field is not tested here; read_zip64_extra does that.
RecordFault read_central(std::string_view zip, std::uint64_t at, CentralRecord& rec) {
  // The bounds test must stay first: it covers all 46 fixed bytes, so the signature and the field
  // reads below need no test of their own.
  if (!fits(zip.size(), at, 46) || rd32(zip, at) != kCentralSig) return RecordFault::Corrupt;
  rec.at = at;
  rec.method = rd16(zip, at + 10);
  rec.crc32 = rd32(zip, at + 16);
  rec.name_len = rd16(zip, at + 28);
  rec.extra_len = rd16(zip, at + 30);
  rec.comment_len = rd16(zip, at + 32);
  if (!fits(zip.size(), at + 46, rec.name_len)) return RecordFault::TruncatedName;
  rec.name = zip.substr(at + 46, rec.name_len);
  return RecordFault::None;
}

// Meant for failed results only: whatever is not a lack of space, success included, would be named
// BadData.
const char* deflate_error_text(libdeflate_result r) {
  return r == LIBDEFLATE_INSUFFICIENT_SPACE ? "InsufficientSpace" : "BadData";
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompression attempt into a zero-filled buffer of `capacity` bytes.
template <class Buffer>
libdeflate_result try_inflate(libdeflate_decompressor* d, std::string_view payload, std::uint64_t capacity,
                              Buffer& out) {
  // Assigning afresh also clears what a failed attempt left behind, so one buffer can serve
  // several attempts of growing capacity.
  out.assign(static_cast<std::size_t>(capacity), 0);
  std::size_t actual = 0;
  const auto r = libdeflate_deflate_decompress(d, payload.data(), payload.size(), out.data(), out.size(), &actual);
  // With a place given for the actual size, libdeflate counts output shorter than the buffer as
  // success, so the unused tail has to be cut off here.
  if (r == LIBDEFLATE_SUCCESS) out.resize(std::min<std::size_t>(actual, out.size()));
  return r;
}

// Its only failure is no memory for its tables: an allocation failure.
std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> new_decompressor() {
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return d;
}

// The most text `n` compressed bytes can inflate to: Deflate expands at most
// about 1032:1, and a stored block of up to 64 KiB is let through whole.
std::uint64_t deflate_bound(std::uint64_t n) {
  // The comparison keeps the product and sum from wrapping and saturates instead. For 100
  // compressed bytes the bound is 100 * 1032 + 65536 = 168736.
  return n > (UINT64_MAX - 65536) / 1032 ? UINT64_MAX : n * 1032 + 65536;
}

// How far a Deflate read goes when the text is longer than its room.
enum class PastRoom : std::uint8_t {
  Fail,    // InsufficientSpace
  Follow,  // the room doubles until the text fits, up to deflate_bound
};

// Stored data (method 0) is copied as it is and `declared` is ignored. For Deflate, `declared`
// only sizes the buffer: text that comes out shorter is returned without complaint, and no
// checksum is compared. read_checked is the strict counterpart.
template <class Buffer>
Result<Buffer, TurboError> inflate_into(std::uint16_t method, std::string_view payload, std::uint64_t declared,
                                        PastRoom past = PastRoom::Fail) {
  if (method == 0) return Buffer(payload.begin(), payload.end());
  if (method != 8) return err(TurboError::inflate("unsupported compression method " + std::to_string(method)));
  // A declared size beyond the Deflate bound is refused here, under PastRoom::Follow too.
  auto room = deflate_room(payload.size(), declared);
  if (!room) return err(std::move(room).error());
  auto d = new_decompressor();
  Buffer out;
  auto r = try_inflate(d.get(), payload, room->first, out);
  if (r == LIBDEFLATE_SUCCESS) return out;
  // The second attempt follows any failure of the first, bad data included, whereas the doubling
  // below goes on only while space is what is lacking.
  if (room->retry > 0) {
    r = try_inflate(d.get(), payload, room->retry, out);
    if (r == LIBDEFLATE_SUCCESS) return out;
  }
  if (past == PastRoom::Follow) {
    const std::uint64_t bound = deflate_bound(payload.size());
    std::uint64_t size = std::max(room->first, room->retry);
    while (r == LIBDEFLATE_INSUFFICIENT_SPACE && size < bound) {
      // Comparing with half the bound first keeps the doubling from wrapping and makes the last
      // attempt land exactly on the bound. With 100 compressed bytes and 1000 declared, the sizes
      // tried are 1000, 65536, 131072 and then 168736, where the loop ends whatever the result.
      size = size > bound / 2 ? bound : std::max<std::uint64_t>(2 * size, 65536);
      r = try_inflate(d.get(), payload, size, out);
    }
    if (r == LIBDEFLATE_SUCCESS) return out;
  }
  return err(TurboError::inflate(deflate_error_text(r)));
}

// The entry's text in a buffer of exactly its declared size: text that
// would pass it stops the inflate there.
template <class Buffer>
Result<Buffer, TurboError> read_checked(std::string_view part, const LocatedEntry& e) {
  const std::uint64_t declared = e.uncompressed_size;
  Buffer out;
  if (e.method == 0) {
    // Tested before the copy, so a stored entry of the wrong size costs no allocation.
    if (e.payload.size() != declared) return err(size_error(part, declared, e.payload.size()));
    out.assign(e.payload.begin(), e.payload.end());
  } else {
    if (e.method != 8)
      return err(TurboError::inflate("unsupported compression method " + std::to_string(e.method)));
    // Called only for its refusal of impossible sizes, which must come before the buffer is
    // allocated; the room it works out is not used, since the declared size is the exact limit
    // here.
    if (auto room = deflate_room(e.payload.size(), declared); !room) return err(std::move(room).error());
    auto d = new_decompressor();
    // One byte more than declared is allocated only so that an empty
    // declaration has a buffer; the inflate is given the declared size.
    out.assign(static_cast<std::size_t>(declared) + 1, 0);
    std::size_t actual = 0;
    const auto r = libdeflate_deflate_decompress(d.get(), e.payload.data(), e.payload.size(), out.data(),
                                                 static_cast<std::size_t>(declared), &actual);
    // The inflate stops at the limit, so the true length is unknown. One more than declared is
    // enough to make size_error choose the "run past" wording, which does not print the actual
    // size.
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return err(size_error(part, declared, declared + 1));
    if (r != LIBDEFLATE_SUCCESS) return err(TurboError::inflate(deflate_error_text(r)));
    if (actual != declared) return err(size_error(part, declared, actual));
    // Drops the spare byte; left in, it would be counted in the checksum below and returned as
    // text.
    out.resize(static_cast<std::size_t>(declared));
  }
  const std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
  if (crc32_of(text) != e.crc32) return err(checksum_error(part));
  return out;
}

}  // namespace

namespace {

// The end-of-central-directory record nearest the end, searched within the
// largest comment's reach of it; nullopt when there is none.
std::optional<std::uint64_t> find_end_record(std::string_view zip) {
  const std::uint64_t len = zip.size();
  if (len < 22) return std::nullopt;
  // 65557 is the 22 bytes of the record plus the longest comment a 16-bit length can give, 65535.
  const std::uint64_t lowest = len > 65557 ? len - 65557 : 0;
  // The test compares before the decrement, so the body sees len - 22 first and `lowest` last.
  // This lets the unsigned counter reach 0 safely: with len 22 it starts at 1, the body runs once
  // with 0, and the next test fails.
  for (std::uint64_t pos = len - 22 + 1; pos-- > lowest;)
    if (rd32(zip, pos) == kEocdSig) return pos;
  return std::nullopt;
}

// Whether a part's root is a sheet's that holds cell data: a worksheet's,
// or a dialog or macro sheet's, under any prefix.
bool sheet_part(std::string_view text) {
  // A chartsheet's root is not among these, so read_zip_entry_with offers such a part for
  // respelling like any other.
  const std::string_view root = ooxml::xml::root_local_name(text);
  return root == "worksheet" || root == "dialogsheet" || root == "macrosheet";
}

}  // namespace

// Tells only that the signature was found; the directory it points to may still be refused by
// locate_central_directory.
bool has_end_record(std::string_view zip) { return find_end_record(zip).has_value(); }

// Takes count, size and offset from the end record, or all three from the Zip64 record when a
// locator stands directly before it. On success the directory's span lies inside the archive. The
// records in it are not looked at.
Result<CentralDirectory, TurboError> locate_central_directory(std::string_view zip) {
  const std::uint64_t len = zip.size();
  if (len < 22) return err(fmt(msg::kTooSmall));
  const auto found = find_end_record(zip);
  if (!found) return err(fmt(msg::kNoEocd));
  const std::uint64_t eocd = *found;
  CentralDirectory cd{rd16(zip, eocd + 10), rd32(zip, eocd + 12), rd32(zip, eocd + 16)};
  // The Zip64 locator is 20 bytes long and is looked for only right before the end record. The
  // first comparison keeps the subtraction from wrapping in a short archive.
  if (eocd >= 20 && rd32(zip, eocd - 20) == kLocatorSig) {
    const std::uint64_t loc = eocd - 20;
    if (rd32(zip, loc + 4) != 0 || rd32(zip, loc + 16) != 1) return err(fmt(msg::kMultidisk));
    const std::uint64_t rec = rd64(zip, loc + 8);
    if (!fits(len, rec, 56) || rd32(zip, rec) != kZip64EocdSig) return err(fmt(msg::kCorruptZip64));
    // The record's own size field leaves out its signature and the field itself, 12 bytes, so the
    // fixed 56 bytes appear there as at least 44.
    if (rd64(zip, rec + 4) < 44) return err(fmt(msg::kTruncatedZip64));
    if (rd32(zip, rec + 16) != 0 || rd32(zip, rec + 20) != 0) return err(fmt(msg::kMultidisk));
    cd = CentralDirectory{rd64(zip, rec + 32), rd64(zip, rec + 40), rd64(zip, rec + 48)};
  } else if (cd.entry_count == 0xFFFF || cd.size == kSentinel32 || cd.offset == kSentinel32) {
    return err(fmt(msg::kSentinelsNoZip64));
  }
  // Written as a subtraction because offset + size, both up to 64 bits wide here, could wrap and
  // pass. The first half guarantees that the subtraction does not. An offset equal to the length
  // is refused even for an empty directory.
  if (cd.offset >= len || cd.size > len - cd.offset) return err(fmt(msg::kBadDirOffset));
  return cd;
}

// The caller must have checked that the whole extra field lies in the archive. Fields are stepped
// over by their 4-byte header and size until id 1, the Zip64 field, turns up; the first one wins.
// Fewer than 4 bytes left at the end are ignored rather than called corrupt.
ExtraLookup zipfmt::find_zip64_field(std::string_view zip, std::uint64_t extra, std::uint16_t length,
                                     Zip64Field& out) {
  std::uint64_t pos = extra;
  const std::uint64_t end = extra + length;
  while (end - pos >= 4) {
    const std::uint16_t id = rd16(zip, pos);
    const std::uint16_t size = rd16(zip, pos + 2);
    // Must precede the id test and the step: it keeps a found field inside the extra data, and
    // keeps `pos` from passing `end`, where end - pos would wrap.
    if (size > end - pos - 4) return ExtraLookup::Corrupt;
    if (id == 1) {
      out = Zip64Field{pos + 4, pos + 4 + size};
      return ExtraLookup::Found;
    }
    pos += 4 + static_cast<std::uint64_t>(size);
  }
  return ExtraLookup::Missing;
}

// `r` must be a record that read_central has accepted, since the fixed fields are read again
// without a test. Sizes and offset stay as the 32-bit fields give them unless a field holds the
// sentinel; only those are replaced from the Zip64 field.
Result<Zip64Values, TurboError> read_zip64_extra(std::string_view zip, std::uint64_t r, std::uint16_t name_len) {
  const std::uint64_t extra_start = r + 46 + name_len;
  const std::uint16_t extra_len = rd16(zip, r + 30);
  if (!fits(zip.size(), extra_start, extra_len)) return err(fmt(msg::kTruncatedExtra));
  Zip64Values v{rd32(zip, r + 20), rd32(zip, r + 24), rd32(zip, r + 42)};
  const bool want_uncompressed = v.uncompressed_size == kSentinel32;
  const bool want_compressed = v.compressed_size == kSentinel32;
  const bool want_offset = v.local_header_offset == kSentinel32;
  // With no sentinel the content of the extra field is not examined, so a malformed one does no
  // harm to an entry that does not need it.
  if (!want_uncompressed && !want_compressed && !want_offset) return v;
  Zip64Field field;
  switch (find_zip64_field(zip, extra_start, extra_len, field)) {
    case ExtraLookup::Corrupt: return err(fmt(msg::kCorruptExtra));
    case ExtraLookup::Missing: return err(fmt(msg::kNoZip64Value));
    case ExtraLookup::Found: break;
  }
  // The order of these calls is the order of the values in the field, and a value is present only
  // for a sentinel. If only the uncompressed size and the offset are sentinels, the first 8 bytes
  // are the size and the next 8 the offset.
  if (want_uncompressed && !field.take(zip, v.uncompressed_size)) return err(fmt(msg::kShortUncompressed));
  if (want_compressed && !field.take(zip, v.compressed_size)) return err(fmt(msg::kShortCompressed));
  if (want_offset && !field.take(zip, v.local_header_offset)) return err(fmt(msg::kShortOffset));
  return v;
}

// The name and extra lengths come from the local header because its extra field can differ in
// length from the central one. A header at 0 with an 8-byte name and no extra gives 38. The result
// is not tested against the archive's end; whoever cuts the payload does that.
std::optional<std::uint64_t> local_data_offset(std::string_view zip, std::uint64_t offset) {
  if (!fits(zip.size(), offset, 30) || rd32(zip, offset) != kLocalSig) return std::nullopt;
  return offset + 30 + rd16(zip, offset + 26) + rd16(zip, offset + 28);
}

// Any damaged record fails the lookup, even one of another name or one after a match. Names are
// compared byte for byte as stored, unlike the listing, which holds them after utf8::lossy.
Result<std::optional<CentralEntry>, TurboError> find_central_entry(std::string_view zip, std::string_view name) {
  auto cd = locate_central_directory(zip);
  if (!cd) return err(std::move(cd).error());
  std::optional<CentralEntry> found;
  std::uint64_t cursor = cd->offset;
  for (std::uint64_t i = 0; i < cd->entry_count; ++i) {
    CentralRecord rec;
    switch (read_central(zip, cursor, rec)) {
      case RecordFault::Corrupt: return err(fmt(msg::kCorruptRecord));
      case RecordFault::TruncatedName: return err(fmt(msg::kTruncatedName));
      case RecordFault::None: break;
    }
    auto z = read_zip64_extra(zip, cursor, rec.name_len);
    if (!z) return err(std::move(z).error());
    // The walk goes on past a match: a later record of the name replaces it.
    if (rec.name == name) found = CentralEntry{*z, rec.method, rec.crc32};
    cursor = rec.next();
  }
  return found;
}

// An absent name is a success holding an empty optional; an error means the archive could not be
// read. Only the matching entry's local header and payload span are checked.
Result<std::optional<LocatedEntry>, TurboError> find_zip_entry(std::string_view zip, std::string_view name) {
  auto found = find_central_entry(zip, name);
  if (!found) return err(std::move(found).error());
  if (!found->has_value()) return std::optional<LocatedEntry>();
  const CentralEntry& e = **found;
  const auto data = local_data_offset(zip, e.sizes.local_header_offset);
  if (!data) return err(fmt(msg::kInvalidLocal));
  if (!fits(zip.size(), *data, e.sizes.compressed_size)) return err(fmt(msg::kOverrun));
  return std::optional<LocatedEntry>(
      LocatedEntry{zip.substr(*data, e.sizes.compressed_size), e.method, e.sizes.uncompressed_size, e.crc32});
}

Result<InflateRoom, TurboError> deflate_room(std::uint64_t n, std::uint64_t declared) {
  // A declaration past what the payload can inflate to is a forged header
  // and must not drive the allocation.
  const std::uint64_t bound = deflate_bound(n);
  if (declared > bound)
    return err(TurboError::inflate("declared size " + std::to_string(declared) + " exceeds what " +
                                   std::to_string(n) + " compressed bytes can inflate to"));
  InflateRoom room;
  room.first = declared > 0 ? declared : 1;
  // A declared size under four times the payload is doubted and earns a second, larger attempt.
  // For 100 bytes declaring 300, `first` is 300 and `retry` is 65536; declaring 1000 gets no
  // retry. The test against 2^62 keeps 4 * n from wrapping.
  const bool small = n >= (std::uint64_t{1} << 62) || room.first < 4 * n;
  if (declared == 0 || small) room.retry = std::max<std::uint64_t>(8 * n, 65536);
  return room;
}

Result<mem::ByteVec, TurboError> inflate_entry(std::uint16_t method, std::string_view payload,
                                               std::uint64_t declared) {
  return inflate_into<mem::ByteVec>(method, payload, declared);
}

// Differs from inflate_entry when the text outgrows the declared size: the buffer then grows until
// the text fits or the Deflate bound is reached.
Result<mem::ByteVec, TurboError> inflate_entry_whole(std::uint16_t method, std::string_view payload,
                                                     std::uint64_t declared) {
  return inflate_into<mem::ByteVec>(method, payload, declared, PastRoom::Follow);
}

// Passing the sum of the bytes so far as `crc` continues it, so a text can be summed in pieces.
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc) {
  // ISA-L folds the sum with carry-less multiplies, many bytes a cycle.
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TurboError checksum_error(std::string_view part) { return fmt(std::string(part) + msg::kChecksum); }

// Expects sizes that differ; equal ones would be reported as shorter.
TurboError size_error(std::string_view part, std::uint64_t declared, std::uint64_t actual) {
  std::string text(part);
  if (actual > declared) return fmt(text + msg::kLonger[0] + std::to_string(declared) + msg::kLonger[1]);
  return fmt(text + msg::kShorter[0] + std::to_string(actual) + msg::kShorter[1] + std::to_string(declared));
}

Result<mem::ByteVec, TurboError> read_entry(std::string_view part, const LocatedEntry& entry) {
  return read_checked<mem::ByteVec>(part, entry);
}

Result<std::string, TurboError> read_entry_text(std::string_view part, const LocatedEntry& entry) {
  return read_checked<std::string>(part, entry);
}

Result<std::optional<mem::ByteVec>, TurboError> read_zip_entry(std::string_view zip, std::string_view name) {
  return read_zip_entry_with(zip, name, &read_entry);
}

// `read` decides how strictly the payload is checked, and gets the name for use in its messages.
// It is not called when the entry is absent. The bytes returned may differ from the archived ones,
// as a prefixed part is respelled after reading.
Result<std::optional<mem::ByteVec>, TurboError> read_zip_entry_with(
    std::string_view zip, std::string_view name,
    Result<mem::ByteVec, TurboError> (*read)(std::string_view, const LocatedEntry&)) {
  auto found = find_zip_entry(zip, name);
  if (!found) return err(std::move(found).error());
  if (!found->has_value()) return std::optional<mem::ByteVec>();
  auto bytes = read(name, **found);
  if (!bytes) return err(std::move(bytes).error());
  // Every reader of a part other than a worksheet searches unprefixed
  // SpreadsheetML names: a part written under a prefix is read in the plain
  // spelling without it. A worksheet is read in place, under whatever prefix
  // it is written, its cell data by the cell walk and the text around it
  // respelled alone (turbo::check_around): no copy of a large part is made.
  if (!sheet_part(as_text(*bytes)))
    if (auto plain = ooxml::plainxml::spreadsheetml_unprefixed(as_text(*bytes)))
      bytes->assign(plain->begin(), plain->end());
  return std::optional<mem::ByteVec>(std::move(bytes).value());
}

// Fails only when the directory itself cannot be located. Each damaged record adds a warning and a
// damage item; the item holds the number of good entries listed before it, which keeps its place
// in the order.
Result<ZipListing, TurboError> list_zip_entries(std::string_view zip) {
  auto cd = locate_central_directory(zip);
  if (!cd) return err(std::move(cd).error());
  ZipListing out;
  std::uint64_t cursor = cd->offset;
  static constexpr char kSigBytes[4] = {0x50, 0x4B, 0x01, 0x02};
  // Damaged records use up attempts too, so the loop ends after entry_count rounds however often
  // it has to search for a signature.
  for (std::uint64_t attempt = 0; attempt < cd->entry_count; ++attempt) {
    CentralRecord rec;
    const RecordFault fault = read_central(zip, cursor, rec);
    if (fault == RecordFault::Corrupt) {
      out.warnings.push_back("corrupt central directory record at offset " + std::to_string(cursor));
      out.damage.push_back({out.entries.size(), true, {}, fmt(msg::kCorruptRecord)});
      // Starting one byte on guarantees progress: a record cut short by the archive's end is also
      // Corrupt and still has its signature at `cursor`, which the search would find again.
      const std::uint64_t from = cursor + 1;
      const void* next = from < zip.size() ? memmem(zip.data() + from, zip.size() - from, kSigBytes, 4) : nullptr;
      if (next == nullptr) break;
      cursor = static_cast<std::uint64_t>(static_cast<const char*>(next) - zip.data());
      continue;
    }
    if (fault == RecordFault::TruncatedName) {
      out.warnings.push_back("truncated filename at central-directory offset " + std::to_string(cursor));
      out.damage.push_back({out.entries.size(), true, {}, fmt(msg::kTruncatedName)});
      // The name already runs past the end of the archive, so the next record would as well.
      break;
    }
    std::string name = utf8::lossy(rec.name);
    auto z = read_zip64_extra(zip, cursor, rec.name_len);
    if (!z) {
      out.warnings.push_back(name + ": " + z.error().text());
      // The lengths in the fixed fields are known here, so the walk can step over this record
      // alone. The warning has to be built first, because this line moves the name and the error
      // away.
      out.damage.push_back({out.entries.size(), false, std::move(name), std::move(z).error()});
      cursor = rec.next();
      continue;
    }
    const auto data = local_data_offset(zip, z->local_header_offset);
    if (!data) {
      out.warnings.push_back("invalid local header for entry " + name);
      out.damage.push_back({out.entries.size(), false, std::move(name), fmt(msg::kInvalidLocal)});
      cursor = rec.next();
      continue;
    }
    // The payload's span is not tested here, so an entry that overruns the archive is still
    // listed; listed_payload and located refuse it when it is read.
    out.entries.push_back(ArchiveEntry{std::move(name), z->compressed_size, z->uncompressed_size,
                                       z->local_header_offset, *data, rec.crc32, rec.method});
    cursor = rec.next();
  }
  return out;
}

// Marks entries that a later one of the same name replaces, the rule find_central_entry follows:
// names a, b, a give true, false, false. The map's keys are views into `entries`, which must stay
// unchanged meanwhile.
std::vector<bool> superseded_entries(const std::vector<ArchiveEntry>& entries) {
  std::unordered_map<std::string_view, std::size_t> last;
  last.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) last.insert_or_assign(entries[i].name, i);
  std::vector<bool> out(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) out[i] = last.find(entries[i].name)->second != i;
  return out;
}

// Gives the bytes as stored, still compressed, as a view into `zip`.
Result<std::string_view, TurboError> listed_payload(std::string_view zip, const ArchiveEntry& e) {
  if (!fits(zip.size(), e.data_offset, e.compressed_size)) return err(fmt(msg::kOverrun));
  return zip.substr(e.data_offset, e.compressed_size);
}

Result<LocatedEntry, TurboError> located(std::string_view zip, const ArchiveEntry& e) {
  if (!fits(zip.size(), e.data_offset, e.compressed_size))
    return err(fmt("entry payload for " + e.name + " overruns ZIP file"));
  return LocatedEntry{zip.substr(e.data_offset, e.compressed_size), e.method, e.uncompressed_size, e.crc32};
}

// Compares neither size nor checksum with the listing; read_listed_entry does both.
Result<mem::ByteVec, TurboError> inflate_listed_entry(std::string_view zip, const ArchiveEntry& e) {
  auto entry = located(zip, e);
  if (!entry) return err(std::move(entry).error());
  return inflate_entry(entry->method, entry->payload, entry->uncompressed_size);
}

Result<mem::ByteVec, TurboError> read_listed_entry(std::string_view zip, const ArchiveEntry& e) {
  auto entry = located(zip, e);
  if (!entry) return err(std::move(entry).error());
  return read_entry(e.name, *entry);
}

}  // namespace movir::package
