// A zip entry's text read in bounded pieces: stored bytes sliced, Deflate
// inflated as a stream. The checks and error texts are those of
// inflate_entry, so that a streamed read fails exactly where a whole one would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ooxml/error.h"
#include "util/result.h"

namespace movir::package {

// ISA-L sums the text one inflate call wrote at the end of the call: a call
// writes at most this much, so that the sum reads the text from the cache.
inline constexpr std::size_t kInflateCallText = std::size_t{256} << 10;

class EntryStream {
 public:
  // Refuses an unsupported method, and a declared size beyond what the
  // payload can inflate to, before anything is inflated. `listed_crc`, the
  // entry's CRC-32 from the archive, lets the end of a Deflate stream be
  // double-checked: the fast inflater accepts a few malformed streams that
  // the whole read refuses, and a CRC that does not match sends the payload
  // through a strict inflater, whose verdict is then the stream's. A listed
  // CRC alone never fails an entry the strict inflater reads.
  static Result<EntryStream, ooxml::TurboError> open(std::uint16_t method, std::string_view payload,
                                                     std::uint64_t declared_size,
                                                     std::optional<std::uint32_t> listed_crc = std::nullopt);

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
  // strict second look at a Deflate stream whose listed CRC disagrees.
  std::uint64_t consumed() const { return consumed_; }

 private:
  struct Inflater;
  EntryStream() = default;
  std::string_view payload_;
  std::uint64_t cap_ = 0;        // Deflate: most bytes the entry may inflate to
  std::uint64_t produced_ = 0;
  std::uint64_t consumed_ = 0;   // stored: payload bytes handed out
  std::optional<std::uint32_t> listed_crc_;
  bool ended_ = false;
  std::unique_ptr<Inflater> z_;  // Deflate only
};

}  // namespace movir::package
