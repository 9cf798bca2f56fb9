// A zip entry's text read in bounded pieces: stored bytes sliced, Deflate
// inflated as a stream. The checks and error texts are those of
// inflate_entry, so that a streamed read fails exactly where a whole one would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "turbo/error.h"
#include "util/result.h"

namespace movir::turbo {

class EntryStream {
 public:
  // Refuses an unsupported method, and a declared size beyond what the
  // payload can inflate to, before anything is inflated.
  static Result<EntryStream, TurboError> open(std::uint16_t method, std::string_view payload,
                                              std::uint64_t declared_size);

  EntryStream(EntryStream&&) noexcept;
  EntryStream& operator=(EntryStream&&) noexcept;
  ~EntryStream();

  // Appends up to `max` (at least 1) more bytes of the entry to `out`; false
  // once the entry has ended (nothing appended then).
  Result<bool, TurboError> read(std::string& out, std::size_t max);

  // Bytes produced so far.
  std::uint64_t produced() const { return produced_; }
  // Payload bytes taken so far: the stream never reads them again.
  std::uint64_t consumed() const { return consumed_; }

 private:
  struct Inflater;
  EntryStream() = default;
  std::string_view payload_;
  std::uint64_t cap_ = 0;        // Deflate: most bytes the entry may inflate to
  std::uint64_t produced_ = 0;
  std::uint64_t consumed_ = 0;   // stored: payload bytes handed out
  bool ended_ = false;
  std::unique_ptr<Inflater> z_;  // Deflate only
};

}  // namespace movir::turbo
