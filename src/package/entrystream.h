// A zip entry's text read in bounded pieces: stored bytes sliced, Deflate
// inflated as a stream. The checks and error texts are those of read_entry,
// so that a streamed read fails exactly where a whole one would: the text is
// held against the archive's listed size and CRC-32 as it comes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ooxml/error.h"
#include "package/zipmin.h"
#include "util/result.h"

namespace movir::package {

// ISA-L sums the text one inflate call wrote at the end of the call: a call
// writes at most this much, so that the sum reads the text from the cache.
inline constexpr std::size_t kInflateCallText = std::size_t{256} << 10;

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
