// One raw Deflate stream inflated on several cores. A frontier, run by the
// thread that takes the text, inflates the stream in order with a fast
// inflater, the text before it always known; helpers on the pool decode the
// chunks of compressed bytes ahead of it, each from the first block they find
// in their chunk, with the text before that still unknown (markers, see
// blockinflate). When the frontier reaches a block where a helper began, it
// lands on it exactly (its input cut there and closed with an empty final
// block), takes over the helper's text, the markers resolved on the pool from
// the window it knows, and goes on from where the helper stopped: at the end
// of its chunk, or, for a helper far from it, at the block where the helper
// was asked to stop. Nothing here reports an error: when the stream does not
// read, its pieces do not fit together, or the whole text disagrees with the
// listed size or CRC-32, the read gives up, and the caller reads the entry
// with the single-stream reader, whose verdict stands. The text is the same
// for any core count.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "util/pool.h"
#include "package/pagearray.h"

namespace movir::package {

// The keys of the inflate's jobs on its queue: pieces being finished, then
// helpers. Work a consumer posts on the same queue (scanning the text) fits
// between them.
inline constexpr std::uint64_t kInflateFinishKey = std::uint64_t{1} << 40;
inline constexpr std::uint64_t kInflateScanKey = std::uint64_t{2} << 40;
inline constexpr std::uint64_t kInflateHelperKey = std::uint64_t{3} << 40;

// Inflated text in a buffer with room before it, so that the text that came
// before can be put in front of it without copying this.
struct TextPiece {
  PageArray<char> buf;
  std::size_t begin = 0, end = 0;  // the text is buf[begin, end)
  std::string_view text() const { return {buf.data() + begin, end - begin}; }
};

struct ParallelInflateOptions {
  std::uint64_t chunk_bytes = std::uint64_t{1} << 20;  // compressed bytes per helper
  std::size_t chunks_ahead = 0;                        // helper chunks ahead at most (0: the helpers and two)
  std::uint64_t text_ahead = std::uint64_t{32} << 20;  // text made but not yet taken, at most
  std::size_t piece_bytes = std::size_t{4} << 20;      // text per piece the frontier hands out
  std::size_t front_room = std::size_t{64} << 10;
  // Makes payload bytes [begin, end) readable; called from any thread before
  // they are read. False when they cannot be had.
  std::function<bool(std::uint64_t begin, std::uint64_t end)> load;
};

class ParallelInflate {
 public:
  // `listed_size` and `listed_crc`: the entry's size and CRC-32 as listed.
  // The read stops as soon as the text runs past the size.
  ParallelInflate(std::string_view payload, std::uint64_t listed_size, std::uint32_t listed_crc, pool::JobQueue& jobs,
                  ParallelInflateOptions options = {});
  ~ParallelInflate();  // stops its jobs and waits for them
  ParallelInflate(const ParallelInflate&) = delete;
  ParallelInflate& operator=(const ParallelInflate&) = delete;

  // The next piece of text, running queued jobs while it waits; nullopt once
  // the stream has ended or the read gave up.
  std::optional<TextPiece> next();
  // Hands a piece's buffer back for reuse once its text is no longer needed.
  void recycle(TextPiece&& piece);
  // After next() gave nullopt: whether the whole stream was read, to the
  // listed size and CRC-32.
  bool complete() const;
  // Compressed bytes from the start that no job reads again.
  std::uint64_t payload_done();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace movir::package
