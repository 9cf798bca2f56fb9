// A zip entry's text read in bounded pieces: stored bytes sliced, Deflate
// inflated as a stream. The checks and error texts are those of read_entry,
// so that a streamed read fails exactly where a whole one would: the text is
// held against the archive's listed size and CRC-32 as it comes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ooxml/error.h"
#include "package/zipmin.h"
#include "util/result.h"

namespace movir::package {

// ISA-L sums the text one inflate call wrote at the end of the call: a call
// writes at most this much, so that the sum reads the text from the cache.
inline constexpr std::size_t kInflateCallText = std::size_t{256} << 10;

// Whole reads of an entry made a slice at a time, the call's stop
// (util/cancel.h) looked at between slices: a part of a gigabyte inflated in
// one call would hold off Ctrl-C for as long as it inflates. Each gives the
// text and the verdict of the whole read it names; where the slices disagree
// with the listing or do not inflate, that whole read is made instead and
// its verdict stands. Small entries are read whole.

// read_entry's text and verdict.
Result<mem::ByteVec, ooxml::TurboError> read_entry_in_slices(std::string_view part, const LocatedEntry& entry);
// read_entry_text's.
Result<std::string, ooxml::TurboError> read_entry_text_in_slices(std::string_view part, const LocatedEntry& entry);
// read_zip_entry's.
Result<std::optional<mem::ByteVec>, ooxml::TurboError> read_zip_entry_in_slices(std::string_view zip,
                                                                                std::string_view name);
// inflate_entry_whole's, the text's CRC-32 in `crc` (set on success only);
// `listed_crc` is the CRC-32 the archive lists for the entry.
Result<mem::ByteVec, ooxml::TurboError> inflate_entry_in_slices(std::uint16_t method, std::string_view payload,
                                                                std::uint64_t declared_size, std::uint32_t listed_crc,
                                                                std::uint32_t& crc);
// crc32_of(bytes).
std::uint32_t crc32_in_slices(std::string_view bytes);

class EntryStream {
 public:
  // Refuses an unsupported method, a declared size beyond what the payload
  // can inflate to, and a stored payload of another size than declared,
  // before anything is read. Text that passes the declared size fails the
  // read at once, and at the end a length other than the listed one fails
  // it with size_error, a CRC-32 other than the listed one with
  // checksum_error, each naming `part`. The fast inflater
  // accepts a few malformed streams that the whole read refuses: a text that
  // disagrees with the listing at the end sends the payload through a strict
  // inflater first, and a stream it refuses is the whole read's BadData.
  static Result<EntryStream, ooxml::TurboError> open(std::string_view part, const LocatedEntry& entry);

  EntryStream(EntryStream&&) noexcept;
  EntryStream& operator=(EntryStream&&) noexcept;
  ~EntryStream();

  // Appends up to `max` (at least 1) more bytes of the entry to `out`; false
  // once the entry has ended (nothing appended then).
  Result<bool, ooxml::TurboError> read(std::string& out, std::size_t max);
  // Writes up to `max` (at least 1) more bytes of the entry at `out`: how
  // many, 0 once the entry has ended.
  Result<std::size_t, ooxml::TurboError> read(char* out, std::size_t max);

  // Bytes produced so far.
  std::uint64_t produced() const { return produced_; }
  // Payload bytes taken so far: the stream reads them again only for the
  // strict second look at a Deflate stream whose text disagrees with the
  // listing.
  std::uint64_t consumed() const { return consumed_; }

 private:
  struct Inflater;
  EntryStream() = default;
  // The end of the text: its verdict against the listing.
  Result<Unit, ooxml::TurboError> finish(std::uint32_t crc);
  std::string part_;
  std::string_view payload_;
  std::uint64_t declared_ = 0;
  std::uint32_t listed_crc_ = 0;
  std::uint64_t produced_ = 0;
  std::uint64_t consumed_ = 0;   // stored: payload bytes handed out
  std::uint32_t stored_crc_ = 0; // stored: the CRC-32 of what was handed out
  bool ended_ = false;
  std::unique_ptr<Inflater> z_;  // Deflate only
};

}  // namespace movir::package
